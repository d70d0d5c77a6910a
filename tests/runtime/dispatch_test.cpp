// Dispatch, the call-return stack and resumable contexts, driven through
// functions in the generated form (gen_form.c) over a small table.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen_form.h"
#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"
#include "tests/support/switch_env.h"

namespace {

// Runs small generated-form functions through the runtime's dispatcher and checks which code ran,
// using the marks it leaves in t_log. Tests set up registers, hooks or a return address, dispatch
// a guest address, then compare the log, the call-return stack and the trace events. All of this
// state is global, so the fixture resets it before each test, and a test that dispatches several
// times clears the log where it wants a fresh one. The last tests install a RuntimeArmContext,
// under which a dispatch can be suspended and failures arrive as exceptions instead of aborts.
std::vector<uint32_t> log_entries() { return std::vector<uint32_t>(t_log, t_log + t_log_len); }

// Copies the recent trace entries, oldest first, and keeps those of one kind. The ring-sized
// buffer is static to keep it off the stack; the result is a separate vector, so a later call does
// not disturb it.
std::vector<RuntimeTraceEntry> trace_of_kind(uint32_t kind) {
  static RuntimeTraceEntry buf[RUNTIME_TRACE_RING_SIZE];
  const uint32_t n = runtime_trace_copy_recent(buf, RUNTIME_TRACE_RING_SIZE);
  std::vector<RuntimeTraceEntry> out;
  for (uint32_t i = 0; i < n; ++i)
    if (buf[i].kind == kind) out.push_back(buf[i]);
  return out;
}

// Drops the environment setting, empties the ring and switches recording on, so tests can count
// events exactly from this point. Calling it again inside a loop discards the events of the
// previous case.
void enable_trace() {
  gktest::unset_env("GBAKILN_RUNTIME_TRACE");
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
}

class Dispatch : public ::testing::Test {
 protected:
  // Also called directly by GuestReturnsUnwindHostFrames between cases, so it has to work on a
  // runtime that is already initialised.
  void SetUp() override {
    g_cpu = {};
    g_cpu.cpsr = 0x1F;
    // No bus is passed. MissWithoutInterpreterAborts depends on that for its expected message.
    runtime_init(nullptr);
    g_irq_nest_depth = 0;
    g_irq_iret_depth = 0;
    g_runtime_trace_enabled = 0;
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_force_interp_hook = nullptr;
    g_runtime_ram_dispatch_hook = nullptr;
    t_reset_log();
    g_runtime_break_pc = 0;
    t_c_return_to = 0;
  }
  void TearDown() override {
    // The contexts are local variables of the test bodies and are already gone when this runs, so
    // the runtime must drop its pointer before anything else happens.
    gbakiln::runtime_set_resumable_context(nullptr);
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_force_interp_hook = nullptr;
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_trace_enabled = 0;
    runtime_shutdown();
  }
};

TEST_F(Dispatch, RowFollowsTheTBitNotBitZero) {
  struct Case {
    uint32_t t;
    bool exchange;
    uint32_t target;
    uint32_t mark;
    uint32_t t_after;
  };
  // A plain dispatch keeps the current T bit and ignores bit 0 of the target, so 0x08000001 in ARM
  // state runs the ARM row. An exchange takes the new state from bit 0 instead. The last three
  // rows probe the border between the two tables at 0x4000; 0x3FFF loses bit 0 and finds the row
  // at 0x3FFE.
  const Case cases[] = {
      {0, false, 0x08000001u, T_MARK_ARM_08000000, 0},
      {1, false, 0x08000000u, T_MARK_THUMB_08000000, CPSR_T_BIT},  // ARM row sits first
      {0, true, 0x08000001u, T_MARK_THUMB_08000000, CPSR_T_BIT},
      {1, true, 0x08000000u, T_MARK_ARM_08000000, 0},
      {1, false, 0x00003FFEu, T_MARK_BIOS_3FFE, CPSR_T_BIT},  // BIOS table
      {1, false, 0x00004000u, T_MARK_CART_4000, CPSR_T_BIT},  // game table
      {1, false, 0x00003FFFu, T_MARK_BIOS_3FFE, CPSR_T_BIT},
  };
  // Twice round: the first pass searches the tables, the second hits the cache.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      // Set again for each case because an exchange leaves a different T bit behind.
      g_cpu.cpsr = 0x1F | (c.t ? CPSR_T_BIT : 0);
      t_reset_log();
      if (c.exchange)
        runtime_dispatch_with_exchange(c.target);
      else
        runtime_dispatch(c.target);
      ASSERT_EQ(log_entries(), std::vector<uint32_t>{c.mark}) << std::hex << c.target << " pass " << pass;
      EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, c.t_after);
    }
  }
}

TEST_F(Dispatch, HasStaticEntry) {
  struct Case {
    uint32_t pc;
    int thumb;
    int want;
  };
  // The thumb argument counts as set for any nonzero value, such as 7, and bit 0 of the address is
  // ignored. A resume point inside a function, such as 0x08000204, counts as an entry too.
  // 0x08001100 has only a Thumb row, so asking for ARM there gives 0.
  const Case cases[] = {
      {0x08000000u, 0, 1}, {0x08000001u, 0, 1}, {0x08000000u, 1, 1}, {0x08000000u, 7, 1}, {0x08000200u, 1, 0},
      {0x08000204u, 0, 1}, {0x08001100u, 0, 0}, {0x08001100u, 1, 1}, {0x00003FFEu, 1, 1}, {0x00003FFEu, 0, 0},
      {0x00004000u, 1, 1}, {0x00003FFCu, 1, 0}, {0x08000700u, 0, 0}, {0xFFFFFFFEu, 0, 0}, {0x00000000u, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime_has_static_entry(c.pc, c.thumb), c.want) << std::hex << c.pc << " thumb " << c.thumb;
  // 0x08002004 shares the cache slot of 0x08000000 (ARM): a cached row for
  // another address must not answer for it, and the cached row still works.
  ASSERT_EQ(runtime_has_static_entry(0x08000000u, 0), 1);
  EXPECT_EQ(runtime_has_static_entry(0x08002004u, 0), 0);
  runtime_dispatch(0x08000000u);
  EXPECT_EQ(log_entries(), std::vector<uint32_t>{T_MARK_ARM_08000000});
}

uint32_t g_hook_calls[8];
uint32_t g_hook_count;
// Hooks are plain function pointers without user data, so calls are recorded in globals. Calls
// past the eighth are dropped and the count stays at 8; the test resets the count before each
// dispatch.
void record_entry_hook(uint32_t pc) {
  if (g_hook_count < 8) g_hook_calls[g_hook_count++] = pc;
}

TEST_F(Dispatch, EntryAndResumeRows) {
  struct Case {
    uint32_t target;
    // The resume address the function saw on entry; 0 means it was started from the top.
    uint32_t seen_resume;
    std::vector<uint32_t> ran;
    bool hook;
  };
  // The three targets lie in one function. Its first address starts it normally and fires the
  // entry hook; the other two are resume points, where execution begins in the middle and the hook
  // must stay silent.
  const Case cases[] = {
      {0x08000200u, 0, {0x08000200u, 0x08000204u, 0x08000208u}, true},
      {0x08000204u, 0x08000204u, {0x08000204u, 0x08000208u}, false},
      {0x08000208u, 0x08000208u, {0x08000208u}, false},
  };
  g_runtime_fn_entry_hook = record_entry_hook;
  for (const Case& c : cases) {
    t_reset_log();
    g_hook_count = 0;
    g_runtime_resume_pc = 0x12345678u;  // stale value: dispatch must set it
    runtime_dispatch(c.target);
    EXPECT_EQ(t_seen_resume, c.seen_resume) << std::hex << c.target;
    EXPECT_EQ(log_entries(), c.ran) << std::hex << c.target;
    // The resume address has to be used up by the run, or a later normal start could be mistaken
    // for a resume.
    EXPECT_EQ(g_runtime_resume_pc, 0u);
    EXPECT_EQ(g_hook_count, c.hook ? 1u : 0u);
    if (c.hook) {
      EXPECT_EQ(g_hook_calls[0], 0x08000200u);
    }
  }
}

TEST_F(Dispatch, YieldLeavesR15ForResume) {
  // The break address makes the yield poll before 0x08000204 return.
  g_runtime_break_pc = 0x08000204u;
  runtime_dispatch(0x08000200u);
  EXPECT_EQ(log_entries(), std::vector<uint32_t>{0x08000200u});
  // R15 names the instruction that has not run yet, so dispatching it continues without repeating
  // or skipping one.
  EXPECT_EQ(g_cpu.R[15], 0x08000204u);
  // The break is removed so that the second dispatch can run to the end of the function.
  g_runtime_break_pc = 0;
  t_reset_log();
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(log_entries(), (std::vector<uint32_t>{0x08000204u, 0x08000208u}));
}

TEST_F(Dispatch, GuestReturnsUnwindHostFrames) {
  // The functions call one another three deep, and the log shows each start in order before the
  // last one goes to t_c_return_to.
  const std::vector<uint32_t> head = {0x08000300u, 0x08000400u, 0x08000500u, 0x08000600u};
  struct Case {
    const char* name;
    uint32_t return_to;
    std::vector<uint32_t> tail;
  };
  // A target that matches a stacked return address unwinds to that caller, skipping the frames
  // between: 0x08000404 passes over the rest of 0x08000500 and continues at 0x08000404, then
  // 0x08000304. A target that matches none runs as a jump, and the callers' remaining code is not
  // run.
  const Case cases[] = {
      {"own caller", 0x08000504u, {0x08000504u, 0x08000404u, 0x08000304u}},
      {"caller's caller", 0x08000404u, {0x08000404u, 0x08000304u}},
      {"three frames up", 0x08000304u, {0x08000304u}},
      {"jump elsewhere", 0x08000200u, {0x08000200u, 0x08000204u, 0x08000208u}},
  };
  for (const Case& c : cases) {
    // Each case needs an empty log and a fresh runtime, since the gtest fixture resets them only
    // once per test.
    SetUp();
    t_c_return_to = c.return_to;
    runtime_dispatch(0x08000300u);
    std::vector<uint32_t> want = head;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(log_entries(), want) << c.name;
    EXPECT_EQ(runtime_call_stack_depth(), 0u) << c.name;
    // Three nested calls push three return addresses, whichever way the chain is left.
    EXPECT_EQ(runtime_call_stack_peak_depth(), 3u) << c.name;
  }
}

TEST_F(Dispatch, CallEventsOfAnUnwind) {
  enable_trace();
  t_c_return_to = 0x08000304u;
  runtime_dispatch(0x08000300u);
  const std::vector<RuntimeTraceEntry> ev = trace_of_kind(RUNTIME_TRACE_CALL);
  struct Want {
    uint32_t pc;
    uint32_t addr;
    uint32_t value;
    uint32_t aux;
  };
  // For a push, aux is 1 and value is the depth after it. The last event is the return: value 3 is
  // the depth before anything is popped, and aux 5 marks a match below the top.
  const Want want[] = {
      {0x08000304u, 0x08000304u, 1, 1},
      {0x08000404u, 0x08000404u, 2, 1},
      {0x08000504u, 0x08000504u, 3, 1},
      {0x08000304u, 0x08000304u, 3, 5},  // matched below the top
  };
  ASSERT_EQ(ev.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ev[i].pc, want[i].pc) << i;
    EXPECT_EQ(ev[i].addr, want[i].addr) << i;
    EXPECT_EQ(ev[i].value, want[i].value) << i;
    EXPECT_EQ(ev[i].aux, want[i].aux) << i;
  }
  // Dispatch events: every dispatch records kind 1 with the target.
  const std::vector<RuntimeTraceEntry> d = trace_of_kind(RUNTIME_TRACE_DISPATCH);
  // Four dispatches for four functions. Going back to 0x08000304 adds none, because the host
  // frames return to the waiting caller instead.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].pc, 0x08000300u);
  EXPECT_EQ(d[3].pc, 0x08000600u);
}

TEST_F(Dispatch, ExchangeRecordsBothEvents) {
  enable_trace();
  runtime_dispatch_with_exchange(0x08000001u);
  static RuntimeTraceEntry buf[8];
  // The exchange event comes first, then the dispatch it leads to. In both, pc has bit 0 cleared
  // while addr keeps the target as it was passed.
  ASSERT_EQ(runtime_trace_copy_recent(buf, 8), 2u);
  EXPECT_EQ(buf[0].kind, RUNTIME_TRACE_EXCHANGE);
  EXPECT_EQ(buf[0].pc, 0x08000000u);
  EXPECT_EQ(buf[0].addr, 0x08000001u);
  EXPECT_EQ(buf[1].kind, RUNTIME_TRACE_DISPATCH);
  EXPECT_EQ(buf[1].pc, 0x08000000u);
  EXPECT_EQ(buf[1].addr, 0x08000001u);
  // The T bit is already set in the dispatch event, so the state switch happens before that event
  // is recorded.
  EXPECT_EQ(buf[1].cpsr & CPSR_T_BIT, CPSR_T_BIT);
  EXPECT_EQ(buf[1].value, 0u);
  EXPECT_EQ(buf[1].aux, 0u);
}

TEST_F(Dispatch, CallStackFloorAndSearch) {
  const uint32_t entries[5] = {0x08000010u, 0x08000020u, 0x08000030u, 0x08000040u, 0x08000050u};
  struct Case {
    uint32_t pc;
    int want;
    uint32_t depth_after;
    uint32_t aux;
    uint32_t addr;
  };
  // With the floor at 3, only indexes 3 and 4 can match. 0x08000040 at index 3 pops itself and the
  // entry above it, leaving depth 3; 0x08000020 at index 1 is not found and the depth stays 5. In
  // the event, aux is 2 for a match at the top, 5 for one deeper and 3 for none, and addr is the
  // matched entry, or the top entry if nothing matched.
  const Case cases[] = {
      {0x08000020u, 0, 5, 3, 0x08000050u},                                       // only below the floor: invisible
      {0x08000010u, 0, 5, 3, 0x08000050u}, {0x08000051u, 1, 4, 2, 0x08000050u},  // top entry, bit 0 ignored
      {0x08000040u, 1, 3, 5, 0x08000040u},                                       // below the top
      {0x08000060u, 0, 5, 3, 0x08000050u},
  };
  for (const Case& c : cases) {
    enable_trace();
    // A match pops entries, so the stack is refilled for each case. The floor is set separately
    // because a restore does not touch it.
    runtime_call_stack_restore(entries, 5);
    g_call_return_floor = 3;
    EXPECT_EQ(runtime_call_should_return(c.pc), c.want) << std::hex << c.pc;
    EXPECT_EQ(runtime_call_stack_depth(), c.depth_after) << std::hex << c.pc;
    const std::vector<RuntimeTraceEntry> ev = trace_of_kind(RUNTIME_TRACE_CALL);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].aux, c.aux);
    EXPECT_EQ(ev[0].addr, c.addr);
    // The depth before the search, so it is 5 even when entries were popped.
    EXPECT_EQ(ev[0].value, 5u);
  }
  // An empty stack reports 0xFFFFFFFF as its top.
  enable_trace();
  // The floor goes back to 0 along with the emptied stack, so that it does not lie above the
  // depth.
  g_call_return_floor = 0;
  runtime_call_stack_restore(nullptr, 0);
  EXPECT_EQ(runtime_call_should_return(0x08000010u), 0);
  ASSERT_EQ(trace_of_kind(RUNTIME_TRACE_CALL).size(), 1u);
  EXPECT_EQ(trace_of_kind(RUNTIME_TRACE_CALL)[0].addr, 0xFFFFFFFFu);
}

TEST_F(Dispatch, CancelPopsOnlyItsOwnTopEntry) {
  const uint32_t entries[4] = {0x08000010u, 0x08000020u, 0x08000030u, 0x08000040u};
  struct Case {
    uint32_t floor;
    uint32_t pc;
    uint32_t depth_after;
  };
  // Unlike the search for a return, a cancel looks only at the top entry and only if it lies above
  // the floor. With four entries, a floor of 4 protects the top one while a floor of 3 lets it go.
  const Case cases[] = {
      {0, 0x08000041u, 3},  // top, bit 0 ignored
      {0, 0x08000030u, 4},  // not the top
      {4, 0x08000040u, 4},  // depth at the floor
      {3, 0x08000040u, 3},
  };
  for (const Case& c : cases) {
    runtime_call_stack_restore(entries, 4);
    g_call_return_floor = c.floor;
    runtime_call_cancel_return(c.pc);
    EXPECT_EQ(runtime_call_stack_depth(), c.depth_after) << c.floor << " " << std::hex << c.pc;
  }
}

TEST_F(Dispatch, RestoreKeepsAtMostCapacity) {
  std::vector<uint32_t> big(2000);
  for (uint32_t i = 0; i < 2000; ++i) big[i] = 0x08000000u + 4 * i;
  g_call_return_floor = 2;
  // The stack holds 1024 entries. A longer list is cut at the end, so the first 1024 are kept and
  // the rest ignored.
  runtime_call_stack_restore(big.data(), 2000);
  ASSERT_EQ(runtime_call_stack_depth(), 1024u);
  EXPECT_EQ(runtime_call_stack_data()[0], big[0]);
  EXPECT_EQ(runtime_call_stack_data()[1023], big[1023]);
  EXPECT_EQ(g_call_return_floor, 2u);  // restore leaves the floor alone
  // A second restore replaces the contents instead of adding to them.
  runtime_call_stack_restore(big.data() + 5, 3);
  ASSERT_EQ(runtime_call_stack_depth(), 3u);
  EXPECT_EQ(runtime_call_stack_data()[0], big[5]);
}

TEST_F(Dispatch, FullStackAcceptsExactlyCapacity) {
  for (uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000001u + 4 * i);
  EXPECT_EQ(runtime_call_stack_depth(), 1024u);
  EXPECT_EQ(runtime_call_stack_peak_depth(), 1024u);
  EXPECT_EQ(runtime_call_stack_data()[0], 0x08000000u);  // bit 0 cleared
}

TEST_F(Dispatch, PushBeyondCapacityAborts) {
  // EXPECT_DEATH runs the block in a child process, so the overfull stack and the abort do not
  // reach this one. The last address is odd, and the message shows it with bit 0 cleared.
  EXPECT_DEATH(
      {
        for (uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000000u + 4 * i);
        runtime_call_push_return(0x08000125u);
      },
      "runtime_arm: generated call-return stack overflow at return_pc=0x08000124\n");
}

TEST_F(Dispatch, Fe24Counters) {
  uint64_t p0 = 0, o0 = 0, c0 = 0;
  // The counters keep running across tests, so starting values are taken and only differences are
  // checked.
  runtime_call_stack_get_fe24_stats(&p0, &o0, &c0);
  // Bit 0 is cleared before the address is compared, so this push is counted together with the
  // even one below.
  runtime_call_push_return(0x0806FE25u);
  runtime_call_push_return(0x08000100u);
  EXPECT_EQ(runtime_call_should_return(0x0806FE24u), 1);  // pops both
  runtime_call_push_return(0x0806FE24u);
  runtime_call_cancel_return(0x0806FE24u);
  runtime_call_push_return(0x08000100u);
  runtime_call_cancel_return(0x08000100u);  // other address: not counted
  uint64_t p = 0, o = 0, c = 0;
  runtime_call_stack_get_fe24_stats(&p, &o, &c);
  // Two pushes of the counted address, one pop by a matching return and one cancel. The pushes of
  // 0x08000100 do not show in these numbers.
  EXPECT_EQ(p - p0, 2u);
  EXPECT_EQ(o - o0, 1u);
  EXPECT_EQ(c - c0, 1u);
  // Null is accepted for a counter the caller does not want.
  runtime_call_stack_get_fe24_stats(nullptr, &o, nullptr);
  EXPECT_EQ(o - o0, 1u);
}

TEST_F(Dispatch, MissWithoutInterpreterAborts) {
  g_cpu.cpsr = 0x1F;
  // No table has this address, so the dispatch falls through to the interpreter, which cannot run
  // without a bus.
  EXPECT_DEATH(runtime_dispatch(0x08005001u), "bridge interpret for pc=0x08005000 with no active bus");
}

TEST_F(Dispatch, StrictStaticMissAborts) {
  // System mode with the T bit set, which is why the message ends in (thumb).
  g_cpu.cpsr = 0x3F;
  // The variable is set inside the death-test block, so only the child process sees it and later
  // tests keep the default behaviour.
  EXPECT_DEATH(
      {
        gktest::set_env("GBAKILN_STRICT_STATIC", "1");
        runtime_dispatch(0x08005000u);
      },
      "STRICT_STATIC dispatch miss for pc=0x08005000 \\(thumb\\)");
}

int g_ram_hook_calls;
uint32_t g_ram_hook_pc;
// Returning 1 tells the dispatcher that the code has been run, so no table row is looked up
// afterwards.
int ram_hook_handles(uint32_t pc, int) {
  ++g_ram_hook_calls;
  g_ram_hook_pc = pc;
  return 1;
}
int g_force_hook_calls;
// Returning 0 lets the dispatch go on as usual; the hook only counts how often it is asked.
int force_hook_declines(uint32_t, int) {
  ++g_force_hook_calls;
  return 0;
}

TEST_F(Dispatch, RamAndForceHooks) {
  g_ram_hook_calls = 0;
  g_force_hook_calls = 0;
  g_runtime_ram_dispatch_hook = ram_hook_handles;
  g_runtime_force_interp_hook = force_hook_declines;
  runtime_dispatch(0x03000101u);  // RAM: the hook runs the code
  EXPECT_EQ(g_ram_hook_calls, 1);
  // The hook receives the address with bit 0 already cleared.
  EXPECT_EQ(g_ram_hook_pc, 0x03000100u);
  runtime_dispatch(0x02000000u);
  EXPECT_EQ(g_ram_hook_calls, 2);
  runtime_dispatch(0x08000000u);  // ROM: not offered to the RAM hook
  EXPECT_EQ(g_ram_hook_calls, 2);
  // Three dispatches ask the force hook, and so does the yield poll of the
  // one generated instruction that ran.
  EXPECT_EQ(g_force_hook_calls, 4);
  EXPECT_EQ(log_entries(), std::vector<uint32_t>{T_MARK_ARM_08000000});
}

// ---- Endless jump chains -----------------------------------------------

struct ChainRun {
  // Passed to the thread and back: the test fills in limit, the thread writes hops and depth.
  uint64_t limit;
  uint64_t hops;
  uint32_t depth;
};

// Runs on the small-stack thread. The hop count and call depth are copied into the argument here,
// and the test reads them after the join.
void* run_chain(void* arg) {
  ChainRun* run = static_cast<ChainRun*>(arg);
  t_chain_hops = 0;
  t_chain_limit = run->limit;
  g_cpu.cpsr = 0x1F;
  runtime_dispatch(0x08001000u);
  run->hops = t_chain_hops;
  run->depth = runtime_call_stack_depth();
  return nullptr;
}

// Ten million guest jumps through dispatch, exchange and calls by name on
// a 64 KiB host stack: only sibling calls keep this from overflowing.
TEST_F(Dispatch, EndlessJumpChainRunsInConstantStack) {
  ChainRun run{10'000'000, 0, 0};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // ASSERT matters here: if the system refused this size, the thread would get the default stack
  // and the test would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, run_chain, &run), 0);
  ASSERT_EQ(pthread_join(th, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.hops, 10'000'000u);
  // The calls by name in the chain must not leave return addresses behind, however long it runs.
  EXPECT_EQ(run.depth, 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08001300u);  // hop 10,000,000 lands in the fourth function
}

// ---- Resumable contexts --------------------------------------------------

TEST_F(Dispatch, ContextRestoreValidates) {
  struct Case {
    const char* name;
    void (*make)(gbakiln::RuntimeArmContext&);
    const char* what;
  };
  // Each entry breaks one rule of a valid context: at most 1024 stacked addresses, a floor not
  // above the stack depth, as many continuations as the nesting depth, and for each continuation
  // floor_before <= depth_at_entry <= stack depth. The fourth case has floor 3 over depth 2, the
  // fifth depth 5 over a stack of 4.
  const Case cases[] = {
      {"stack too big", [](gbakiln::RuntimeArmContext& c) { c.call_stack.resize(1025); },
       "invalid runtime execution context"},
      {"floor above stack",
       [](gbakiln::RuntimeArmContext& c) {
         c.call_stack.resize(2);
         c.call_floor = 3;
       },
       "invalid runtime execution context"},
      {"continuations != nesting", [](gbakiln::RuntimeArmContext& c) { c.irq_nest_depth = 1; },
       "invalid runtime execution context"},
      {"continuation floor above depth",
       [](gbakiln::RuntimeArmContext& c) {
         c.call_stack.resize(4);
         c.irq_nest_depth = 1;
         c.irq_continuations.push_back({});
         c.irq_continuations[0].floor_before = 3;
         c.irq_continuations[0].depth_at_entry = 2;
       },
       "invalid IRQ continuation"},
      {"continuation depth above stack",
       [](gbakiln::RuntimeArmContext& c) {
         c.call_stack.resize(4);
         c.irq_nest_depth = 1;
         c.irq_continuations.push_back({});
         c.irq_continuations[0].depth_at_entry = 5;
       },
       "invalid IRQ continuation"},
  };
  for (const Case& c : cases) {
    gbakiln::RuntimeArmContext ctx;
    c.make(ctx);
    // A marker value that the context does not contain. If it survives, the checks ran before
    // anything was copied.
    g_cpu.R[0] = 0x5555u;
    // Caught by hand instead of with EXPECT_THROW because the message is checked as well.
    try {
      gbakiln::runtime_restore_arm_context(ctx);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.what) << c.name;
    }
    EXPECT_EQ(g_cpu.R[0], 0x5555u) << c.name << ": state changed by a refused restore";
  }
}

TEST_F(Dispatch, ContextCaptureRestoreRoundTrip) {
  for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100u + i;
  g_cpu.cpsr = 0x6000001Fu;
  const uint32_t stack[3] = {0x08000010u, 0x08000020u, 0x08000030u};
  runtime_call_stack_restore(stack, 3);
  g_call_return_floor = 1;
  g_runtime_resume_pc = 0x08000204u;
  gbakiln::RuntimeArmContext ctx;
  gbakiln::runtime_capture_arm_context(ctx);
  EXPECT_EQ(ctx.call_stack, std::vector<uint32_t>(stack, stack + 3));

  // The live state is wiped after the capture, so the values checked below can only come from the
  // context.
  g_cpu = {};
  runtime_call_stack_restore(nullptr, 0);
  g_call_return_floor = 0;
  g_runtime_resume_pc = 0;
  // Restoring must clear this flag, so it is set beforehand to make that visible.
  g_runtime_force_interp_step_active = 1;
  gbakiln::runtime_restore_arm_context(ctx);
  EXPECT_EQ(g_cpu.R[7], 0x107u);
  EXPECT_EQ(g_cpu.cpsr, 0x6000001Fu);
  EXPECT_EQ(runtime_call_stack_depth(), 3u);
  EXPECT_EQ(runtime_call_stack_data()[2], 0x08000030u);
  EXPECT_EQ(g_call_return_floor, 1u);
  EXPECT_EQ(g_runtime_resume_pc, 0x08000204u);
  EXPECT_EQ(g_runtime_force_interp_step_active, 0);
  // The fixture does not assign this variable itself, so it is cleared here to keep the resume
  // address out of the next test.
  g_runtime_resume_pc = 0;
}

TEST_F(Dispatch, SuspendedDispatchOnlyWritesR15) {
  gbakiln::RuntimeArmContext ctx;
  gbakiln::runtime_set_resumable_context(&ctx);
  EXPECT_TRUE(gbakiln::runtime_has_resumable_context());
  // With return-yield off, suspending leaves the host frames by throwing, and the dispatcher does
  // not count as suspended afterwards.
  EXPECT_THROW(gbakiln::runtime_suspend_dispatch(), gbakiln::RuntimeDispatchYield);
  EXPECT_FALSE(gbakiln::runtime_dispatch_suspended());

  gbakiln::runtime_set_return_yield(true);
  g_cpu.R[15] = 0x08000204u;
  // With return-yield on, the call returns true instead of throwing and remembers the current R15.
  // Until the suspension ends, each dispatch only puts that address back, so generated code can
  // return through its frames without losing the place to resume.
  EXPECT_TRUE(gbakiln::runtime_suspend_dispatch());
  runtime_call_push_return(0x08000100u);
  g_cpu.R[15] = 0;
  runtime_dispatch(0x08000000u);
  EXPECT_EQ(g_cpu.R[15], 0x08000204u);
  g_cpu.R[15] = 0;
  runtime_dispatch_with_exchange(0x08000001u);
  EXPECT_EQ(g_cpu.R[15], 0x08000204u);
  // The odd target would normally switch to Thumb. While suspended the exchange must not do so, or
  // the code would resume in the wrong state.
  EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, 0u);
  // Normally this would pop the matching top entry. It has to stay while suspended, because the
  // call it belongs to is not finished.
  runtime_call_cancel_return(0x08000100u);
  EXPECT_EQ(runtime_call_stack_depth(), 1u);
  EXPECT_EQ(t_log_len, 0u);
  g_cpu.R[15] = 0;
  // Asking whether dispatch is suspended also writes the remembered address back to R15.
  EXPECT_TRUE(gbakiln::runtime_dispatch_suspended());
  EXPECT_EQ(g_cpu.R[15], 0x08000204u);

  // Switching return-yield off ends the suspension, and dispatch runs code again.
  gbakiln::runtime_set_return_yield(false);
  EXPECT_FALSE(gbakiln::runtime_dispatch_suspended());
  runtime_dispatch(0x08000000u);
  EXPECT_EQ(log_entries(), std::vector<uint32_t>{T_MARK_ARM_08000000});
}

TEST_F(Dispatch, ContextErrorsAndCallbacks) {
  gbakiln::RuntimeArmContext ctx;
  gbakiln::runtime_set_resumable_context(&ctx);
  g_cpu.cpsr = 0x3F;
  try {
    // The same kind of miss that aborts without a context is reported here as an exception, so the
    // caller can handle it.
    runtime_dispatch(0x08005001u);
    ADD_FAILURE() << "no exception for a missing entry";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "multiplayer native dispatch entry is missing: 08005000 (Thumb)");
  }

  // This address has a table row, but the hook insists on the interpreter, which is not allowed
  // while a context is installed.
  g_runtime_force_interp_hook = [](uint32_t, int) { return 1; };
  try {
    runtime_dispatch(0x08000000u);
    ADD_FAILURE() << "no exception for forced interpretation";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "multiplayer requires native dispatch coverage");
  }
  g_runtime_force_interp_hook = nullptr;

  int callback_calls = 0;
  // The callback is asked before the tables. The T bit is still set from above, so thumb is 1 for
  // both dispatches; the first is taken and the second declined.
  ctx.dispatch_callback = [&](uint32_t pc, int thumb) {
    ++callback_calls;
    return pc == 0x08000000u && thumb == 1 ? 1 : 0;
  };
  runtime_dispatch(0x08000000u);  // handled by the callback
  EXPECT_EQ(t_log_len, 0u);
  runtime_dispatch(0x00004000u);  // declined: the table row runs
  EXPECT_EQ(log_entries(), std::vector<uint32_t>{T_MARK_CART_4000});
  EXPECT_EQ(callback_calls, 2);
}

// The RAM hook runs with the return-yield flag cleared, restored after.
bool g_hook_saw_throw;
// Suspending throws only when return-yield is off, so catching the exception proves that the flag
// was cleared while the hook ran.
int suspend_probe_hook(uint32_t, int) {
  try {
    gbakiln::runtime_suspend_dispatch();
    g_hook_saw_throw = false;
  } catch (const gbakiln::RuntimeDispatchYield&) {
    g_hook_saw_throw = true;
  }
  return 1;
}

TEST_F(Dispatch, RamHookPredicateNotifierAndYieldFlag) {
  gbakiln::RuntimeArmContext ctx;
  std::vector<uint32_t> told;
  // Returning false keeps an address away from the RAM hook, here just 0x02000100.
  ctx.ram_dispatch_predicate = [](uint32_t pc, int) { return pc != 0x02000100u; };
  ctx.ram_dispatch_notifier = [&](uint32_t pc) { told.push_back(pc); };
  gbakiln::runtime_set_resumable_context(&ctx);
  // Switched on beforehand, so that the hook finding it off must be the dispatcher's doing.
  gbakiln::runtime_set_return_yield(true);
  g_runtime_ram_dispatch_hook = suspend_probe_hook;
  g_hook_saw_throw = false;
  runtime_dispatch(0x02000000u);
  EXPECT_TRUE(g_hook_saw_throw);
  EXPECT_EQ(told, std::vector<uint32_t>{0x02000000u});
  // Skipped by the predicate: looked up in the game table, which has no row.
  EXPECT_THROW(runtime_dispatch(0x02000100u), std::logic_error);
  // The notifier hears only of addresses handed to the hook, so the skipped one adds nothing.
  EXPECT_EQ(told.size(), 1u);
  // The flag is back: suspension works again.
  EXPECT_TRUE(gbakiln::runtime_suspend_dispatch());
}

}  // namespace
