// Interrupt delivery through the scheduler and SWI entry, with the handler
// and the SWI vector in generated form (guest_code.cpp).
#include <pthread.h>

#include <cstdlib>
#include <string>

#include "machine_fixture.h"
#include "runtime/repeated_line.h"
#include "tests/support/switch_env.h"

namespace machine_test {
namespace {

using Irq = MachineTest;
using Swi = MachineTest;

void set_scratch(uint32_t base) {
  for (int r : {0, 1, 2, 3, 12}) g_cpu.R[r] = base + static_cast<uint32_t>(r);
}
void expect_scratch(uint32_t base) {
  for (int r : {0, 1, 2, 3, 12}) EXPECT_EQ(g_cpu.R[r], base + static_cast<uint32_t>(r)) << "r" << r;
}

TEST_F(Irq, MaskedInterruptWaitsForTheIBit) {
  enable_irqs(gba::kIrqVBlank);
  io().request_irq(gba::kIrqVBlank);
  g_cpu.cpsr = ARM_MODE_SYS | CPSR_I_BIT;
  g_cpu.R[15] = 0x08000400;
  charge(1000, 1);
  EXPECT_EQ(g_runtime_irq_entries, 0u);
  g_cpu.cpsr = ARM_MODE_SYS;
  runtime_tick(1);
  ASSERT_EQ(g_handler_log.size(), 1u);
  EXPECT_EQ(g_handler_log[0].lr, 0x08000404u);
  EXPECT_EQ(g_handler_log[0].acked, gba::kIrqVBlank);
  EXPECT_EQ(io().if_reg() & gba::kIrqVBlank, 0);
}

TEST_F(Irq, EntryAndReturnRestoreTheInterruptedState) {
  struct Case {
    const char* name;
    uint32_t cpsr;
    uint32_t ret;
  };
  const Case cases[] = {
      {"system arm", ARM_MODE_SYS | CPSR_Z_BIT, 0x08000400},
      {"user thumb", ARM_MODE_USR | CPSR_T_BIT | CPSR_C_BIT, 0x08000402},
      {"supervisor arm, F set", ARM_MODE_SVC | CPSR_F_BIT, 0x00000200},
      {"system thumb in work RAM", ARM_MODE_SYS | CPSR_T_BIT | CPSR_N_BIT, 0x03000106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    enable_irqs(gba::kIrqVBlank);
    g_cpu.cpsr = c.cpsr;
    if ((c.cpsr & CPSR_MODE_MASK) == ARM_MODE_SVC) g_cpu.R[13] = g_cpu.r13_bank[ARM_BANK_SVC];
    const uint32_t sp = g_cpu.R[13];
    g_cpu.R[14] = 0x11112222;
    g_cpu.R[15] = c.ret;
    set_scratch(0x5000);
    io().request_irq(gba::kIrqVBlank);
    runtime_tick(1);
    ASSERT_EQ(g_handler_log.size(), 1u);
    const HandlerEntry& e = g_handler_log[0];
    EXPECT_EQ(e.depth, 1u);
    EXPECT_EQ(e.lr, c.ret + 4);
    EXPECT_EQ(e.cpsr, (c.cpsr & ~0xFFu) | (c.cpsr & CPSR_F_BIT) | CPSR_I_BIT | ARM_MODE_IRQ);
    EXPECT_EQ(e.spsr, c.cpsr);
    EXPECT_EQ(e.r13, 0x03007FA0u);
    EXPECT_EQ(g_cpu.R[15], c.ret);
    EXPECT_EQ(g_cpu.cpsr, c.cpsr);
    EXPECT_EQ(g_cpu.R[13], sp);
    EXPECT_EQ(g_cpu.R[14], 0x11112222u);
    expect_scratch(0x5000);
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_EQ(g_call_return_floor, 0u);
  }
}

TEST_F(Irq, HandlerThatReenablesInterruptsNests) {
  g_handler.reenable = true;
  enable_irqs(gba::kIrqVBlank | gba::kIrqHBlank);
  g_cpu.cpsr = ARM_MODE_SYS;
  g_cpu.R[15] = 0x08000400;
  set_scratch(0x7000);
  io().request_irq(gba::kIrqVBlank | gba::kIrqHBlank);
  runtime_tick(1);
  ASSERT_EQ(g_handler_log.size(), 2u);
  const HandlerEntry& outer = g_handler_log[0];
  const HandlerEntry& inner = g_handler_log[1];
  EXPECT_EQ(outer.depth, 1u);
  EXPECT_EQ(outer.acked, gba::kIrqVBlank);
  EXPECT_EQ(inner.depth, 2u);
  EXPECT_EQ(inner.acked, gba::kIrqHBlank);
  // Taken in IRQ mode: no bank swap, R14 and the saved status overwritten.
  EXPECT_EQ(inner.r13, outer.r13);
  EXPECT_EQ(inner.spsr, ARM_MODE_IRQ);
  EXPECT_EQ(inner.lr, 0x24u + 4);
  EXPECT_EQ(g_cpu.r13_bank[ARM_BANK_USR], 0x03007F00u);
  EXPECT_EQ(g_runtime_irq_max_depth, 2u);
  EXPECT_EQ(g_runtime_irq_entries, 2u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_cpu.cpsr, static_cast<uint32_t>(ARM_MODE_SYS));
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  expect_scratch(0x7000);
}

TEST_F(Irq, HaltedCpuWakesOnTheInterruptAndPaysSevenCycles) {
  bus_write_u16(kDispstat, 0x0008);
  enable_irqs(gba::kIrqVBlank);
  g_cpu.R[15] = 0x08000400;
  bus_write_u8(kHaltcnt, 0);
  ASSERT_TRUE(io().halted);
  EXPECT_TRUE(runtime_should_yield());
  uint64_t before = 0;
  for (int i = 0; i < 300000 && io().halted; ++i) {
    before = g_runtime_cycles;
    runtime_tick(1);
  }
  ASSERT_FALSE(io().halted);
  ASSERT_EQ(g_handler_log.size(), 1u);
  EXPECT_EQ(g_handler_log[0].cycles, before + 1 + 7);
  EXPECT_EQ(g_runtime_irq_from_halt, 1u);
  RuntimeIrqLogEntry rec{};
  ASSERT_EQ(runtime_irq_log_copy_recent(&rec, 1), 1u);
  EXPECT_EQ(rec.from_halt, 1u);
  EXPECT_EQ(rec.src, gba::kIrqVBlank);
  EXPECT_EQ(rec.ret, 0x08000400u);
  EXPECT_TRUE(runtime_should_yield());  // for the new VBlank, not the halt
  EXPECT_FALSE(runtime_should_yield());
}

TEST_F(Irq, HaltEndsOnAnEnabledRequestEvenWhenTheInterruptIsMasked) {
  // The halt ends once IE & IF is non-zero; the interrupt is taken only when
  // IME is set and the I bit clear. With nothing in IE it never ends.
  struct Case {
    const char* name;
    uint16_t ie;
    uint16_t ime;
    uint32_t cpsr;
    bool ends;
  };
  const Case cases[] = {
      {"IME off", gba::kIrqVBlank, 0, ARM_MODE_SYS, true},
      {"I bit set", gba::kIrqVBlank, 1, ARM_MODE_SYS | CPSR_I_BIT, true},
      {"supervisor with I set, IME off", gba::kIrqVBlank, 0, ARM_MODE_SVC | CPSR_I_BIT, true},
      {"nothing in IE", 0, 1, ARM_MODE_SYS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bus_write_u16(kDispstat, 0x0008);
    bus_write_u16(kIe, c.ie);
    bus_write_u16(kIme, c.ime);
    g_cpu.cpsr = c.cpsr;
    bus_write_u8(kHaltcnt, 0);
    ASSERT_TRUE(io().halted);
    charge(280896);
    EXPECT_EQ(io().halted, c.ends ? 0 : 1);
    EXPECT_EQ(g_runtime_irq_entries, 0u);
    if (c.ends) {
      EXPECT_NE(io().if_reg() & gba::kIrqVBlank, 0);  // still requested, not taken
    }
  }
}

TEST_F(Irq, HalfwordAndWordWritesToPostflgHalt) {
  struct Case {
    const char* name;
    void (*write)();
  };
  const Case cases[] = {
      {"byte at HALTCNT", [] { bus_write_u8(kHaltcnt, 0); }},
      {"halfword at POSTFLG", [] { bus_write_u16(kHaltcnt - 1, 0x0001); }},
      {"word at POSTFLG", [] { bus_write_u32(kHaltcnt - 1, 0x00000001); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.write();
    EXPECT_TRUE(io().halted);
  }
  // The halfword write keeps POSTFLG's low byte.
  EXPECT_EQ(bus_read_u8(kHaltcnt - 1), 1u);
}

TEST_F(Irq, HaltInsideTheHandlerAdvancesTheDevicesUntilAnInterruptIsRequested) {
  g_handler.halt_once = true;
  bus_write_u16(kDispstat, 0x0010);  // HBlank requests end the halt
  enable_irqs(gba::kIrqVBlank | gba::kIrqHBlank);
  g_cpu.R[15] = 0x08000400;
  set_scratch(0x9000);
  io().request_irq(gba::kIrqVBlank);
  const uint64_t start = g_runtime_cycles;
  runtime_tick(1);
  EXPECT_FALSE(io().halted);
  EXPECT_EQ(g_handler_log.size(), 1u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_FALSE(g_irq_unwind_pending);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_cpu.cpsr, static_cast<uint32_t>(ARM_MODE_SYS));
  expect_scratch(0x9000);
  // It waited for the HBlank at cycle 1008, not for millions of steps.
  EXPECT_GE(g_runtime_cycles, 1008u);
  EXPECT_LT(g_runtime_cycles - start, 1232u);
  EXPECT_NE(io().if_reg() & gba::kIrqHBlank, 0);
}

TEST_F(Irq, QuitBreakOrEndlessHaltInsideTheHandlerUnwindsToTheFrameLoop) {
  struct Case {
    const char* name;
    void (*arm)();
    bool halted_after;
  };
  const Case cases[] = {
      {"quit", [] { g_handler.quit = true; }, false},
      {"break", [] { g_runtime_break_pc = 0x24; }, false},
      {"halt with nothing enabled", [] { g_handler.halt_once = g_handler.clear_ie = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    enable_irqs(gba::kIrqVBlank);
    g_cpu.R[15] = 0x08000400;
    set_scratch(0xA000);
    c.arm();
    io().request_irq(gba::kIrqVBlank);
    runtime_tick(1);
    EXPECT_EQ(g_handler_spins, 0u);
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_EQ(g_call_return_floor, 0u);
    EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, static_cast<uint32_t>(ARM_MODE_IRQ));
    EXPECT_EQ(static_cast<bool>(io().halted), c.halted_after);
    ASSERT_TRUE(g_irq_unwind_pending);
    // The interrupted code's next poll stops it and hands back the handler's place.
    g_cpu.R[15] = 0x08000400;
    EXPECT_TRUE(runtime_should_yield());
    EXPECT_EQ(g_cpu.R[15], 0x24u);
    EXPECT_EQ(g_cpu.R[0], 0xDEAD0000u);  // the handler's registers are kept
  }
  // After the break, the frame loop resumes the handler where it stood.
  TearDown();
  SetUp();
  enable_irqs(gba::kIrqVBlank);
  g_cpu.R[15] = 0x08000400;
  g_runtime_break_pc = 0x24;
  io().request_irq(gba::kIrqVBlank);
  runtime_tick(1);
  ASSERT_TRUE(runtime_should_yield());
  g_runtime_break_pc = 0;
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_cpu.cpsr, static_cast<uint32_t>(ARM_MODE_SYS));
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
}

TEST_F(Irq, HandlerThatNeverReturnsIsAbandoned) {
  g_handler.spin_forever = true;
  enable_irqs(gba::kIrqVBlank);
  g_cpu.R[15] = 0x08000400;
  set_scratch(0xB000);
  io().request_irq(gba::kIrqVBlank);
  testing::internal::CaptureStderr();
  runtime_tick(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("runtime_irq: handler at depth 1 did not iret after 4000000 dispatches (R15=0x00000024"),
            std::string::npos)
      << err.substr(0, 300);
  EXPECT_EQ(g_handler_spins, 4000000u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, static_cast<uint32_t>(ARM_MODE_IRQ));
  EXPECT_FALSE(g_irq_unwind_pending);
  expect_scratch(0xB000);
}

// A guest that keeps taking interrupts whose handler never returns: the
// line (with its trace events) is shown a bounded number of times, then
// counted, and the flush at the run's end gives the count.
TEST_F(Irq, HandlersAbandonedAgainAndAgainAreReportedBoundedly) {
  g_handler.spin_forever = true;
  enable_irqs(gba::kIrqVBlank);
  constexpr uint64_t kShown = gbakiln::RepeatedLine::kShownRepeats;
  testing::internal::CaptureStderr();
  for (uint64_t i = 0; i < kShown + 2; ++i) {
    // Each abandoned handler leaves the CPU in IRQ mode: back to the code
    // it interrupted, to take the next one.
    g_cpu.cpsr = ARM_MODE_SYS;
    g_cpu.R[15] = 0x08000400;
    io().request_irq(gba::kIrqVBlank);
    runtime_tick(1);
  }
  gbakiln::flush_repeated_lines();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_runtime_irq_entries, kShown + 2);
  auto count = [&err](const std::string& what) {
    size_t n = 0;
    for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  const std::string line = "runtime_irq: handler at depth 1 did not iret after 4000000 dispatches (R15=0x00000024";
  EXPECT_EQ(count(line), kShown + 1) << err.substr(0, 300);  // the shown ones and the count
  EXPECT_EQ(count("runtime_trace: last "), kShown);
  EXPECT_NE(err.find(" [repeated: " + std::to_string(kShown + 2) + " times in all, the last 2 not shown]\n"),
            std::string::npos)
      << err.substr(err.size() > 600 ? err.size() - 600 : 0);
}

// Delivers one interrupt from code at 0x08000400 and returns what went to
// standard error.
std::string deliver_one_interrupt() {
  g_cpu.R[15] = 0x08000400;
  bus_write_u16(kIe, gba::kIrqVBlank);
  bus_write_u16(kIme, 1);
  gbakiln::active_bus()->io.request_irq(gba::kIrqVBlank);
  testing::internal::CaptureStderr();
  runtime_tick(1);
  return testing::internal::GetCapturedStderr();
}

// At the limit the run stops (as on quit, with the message, the newest trace
// events and the fault recorded) instead of taking the interrupt.
void expect_stopped_at_nesting_limit(const std::string& err, uint32_t depth) {
  const std::string reached = "runtime_irq: nesting depth " + std::to_string(depth) + " reached (entries=";
  const size_t at = err.find(reached);
  ASSERT_NE(at, std::string::npos) << err.substr(0, 400);
  const size_t dump = err.find("runtime_trace: last ", at);
  EXPECT_NE(dump, std::string::npos) << err.substr(at, 400);
  EXPECT_NE(err.find("guest stopped: interrupts nested " + std::to_string(depth) + " deep", dump), std::string::npos)
      << err.substr(at, 400);
  EXPECT_TRUE(gbakiln::guest_faulted());
  EXPECT_TRUE(g_frame_present_quit);
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

TEST_F(Irq, NestingLimitSwitchStopsTheRun) {
  // The switch is read once per process: a fresh one reads it here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        gktest::set_env("GBAKILN_ABORT_ON_IRQ_DEPTH", "1");
        const std::string err = deliver_one_interrupt();
        std::fputs(err.c_str(), stderr);
        expect_stopped_at_nesting_limit(err, 1);
        const bool untouched = g_handler_log.empty() && g_cpu.R[15] == 0x08000400u && g_cpu.cpsr == ARM_MODE_SYS;
        std::exit(untouched && !testing::Test::HasFailure() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "runtime_irq: nesting depth 1 reached \\(entries=1\\)");
}

// A handler that takes its own interrupt again at every level nests without
// end; the host stack of the thread that runs the guest sets the limit, on
// the main thread as on a thread with a small stack.
TEST_F(Irq, EndlessNestingStopsBeforeTheHostStackRunsOut) {
  struct Case {
    const char* name;
    size_t stack_bytes;  // 0: this thread
  };
  const Case cases[] = {{"this thread", 0}, {"a thread with a 1 MiB stack", 1u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    g_handler.storm = true;
    std::string err;
    if (c.stack_bytes == 0) {
      err = deliver_one_interrupt();
    } else {
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstacksize(&attr, c.stack_bytes), 0);
      pthread_t thread;
      auto body = [](void* out) -> void* {
        *static_cast<std::string*>(out) = deliver_one_interrupt();
        return nullptr;
      };
      ASSERT_EQ(pthread_create(&thread, &attr, body, &err), 0);
      pthread_join(thread, nullptr);
      pthread_attr_destroy(&attr);
    }
    const uint32_t deepest = static_cast<uint32_t>(g_runtime_irq_max_depth);
    ASSERT_GT(deepest, 2u) << err.substr(0, 400);
    EXPECT_EQ(g_handler_log.size(), deepest - 1);  // every level below the limit ran its handler
    expect_stopped_at_nesting_limit(err, deepest);
  }
}

int g_hle_result = 0;
std::vector<uint32_t> g_hle_calls;
int record_hle(uint32_t fn) {
  g_hle_calls.push_back(fn);
  return g_hle_result;
}

TEST_F(Swi, HighLevelHookOrSupervisorEntryAtVector8) {
  struct Case {
    const char* name;
    uint32_t cpsr;
    uint32_t imm;
    bool hook;
    int hook_result;
    uint32_t fn;  // number the hook sees
    bool enters_vector;
  };
  const Case cases[] = {
      {"arm, hook handles", ARM_MODE_SYS, 0x060000, true, 1, 6, false},
      {"thumb, hook handles", ARM_MODE_SYS | CPSR_T_BIT, 0x06, true, 1, 6, false},
      {"arm, hook declines", ARM_MODE_USR | CPSR_C_BIT, 0x0B1234, true, 0, 0x0B, true},
      {"thumb, no hook", ARM_MODE_SYS | CPSR_T_BIT | CPSR_F_BIT, 0x05, false, 0, 0, true},
      {"supervisor", ARM_MODE_SVC | CPSR_Z_BIT, 0x020000, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    g_hle_calls.clear();
    g_hle_result = c.hook_result;
    g_bios_hle_hook = c.hook ? record_hle : nullptr;
    g_cpu.cpsr = c.cpsr;
    const bool svc = (c.cpsr & CPSR_MODE_MASK) == ARM_MODE_SVC;
    if (svc) g_cpu.R[13] = 0x03007FE0;
    g_cpu.spsr_bank[ARM_BANK_SVC] = 0xFFFFFFFF;
    const uint32_t ret = (c.cpsr & CPSR_T_BIT) ? 0x08000502u : 0x08000504u;
    g_cpu.R[15] = ret;
    g_cpu.R[14] = 0x33334444;
    const uint32_t sp = g_cpu.R[13];
    const uint64_t cycles = g_runtime_cycles;
    runtime_swi(c.imm);
    if (c.hook) {
      ASSERT_EQ(g_hle_calls.size(), 1u);
      EXPECT_EQ(g_hle_calls[0], c.fn);
    }
    if (!c.enters_vector) {
      EXPECT_TRUE(g_swi_log.empty());
      EXPECT_EQ(g_cpu.cpsr, c.cpsr);
      EXPECT_EQ(g_cpu.R[14], 0x33334444u);
      EXPECT_EQ(g_runtime_cycles, cycles);
      continue;
    }
    ASSERT_EQ(g_swi_log.size(), 1u);
    const SwiEntry& e = g_swi_log[0];
    EXPECT_EQ(e.cpsr, (c.cpsr & ~0xFFu) | (c.cpsr & CPSR_F_BIT) | CPSR_I_BIT | ARM_MODE_SVC);
    EXPECT_EQ(e.lr, ret);
    EXPECT_EQ(e.spsr, c.cpsr);
    EXPECT_EQ(e.r13, svc ? sp : 0x03007FE0u);
    EXPECT_EQ(g_runtime_cycles, cycles + 3 + 3);
    EXPECT_EQ(g_cpu.R[15], ret);
    EXPECT_EQ(g_cpu.cpsr, c.cpsr);
    EXPECT_EQ(g_cpu.R[13], sp);
    if (!svc) {
      EXPECT_EQ(g_cpu.R[14], 0x33334444u);
    }
  }
}

}  // namespace
}  // namespace machine_test
