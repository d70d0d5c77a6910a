// The interpreter bridge and forced interpretation: whole CPU cartridges
// with empty dispatch tables, and the bridge's rules on small pieces of
// guest code in IWRAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gk_carts.h"
#include "runtime/guest_fault.h"
#include "runtime/repeated_line.h"
#include "runtime/selfheal.h"
#include "selfheal_fixture.h"
#include "tests/support/switch_env.h"
#include "tests/support/cart_runner.h"

namespace {

using selfheal_test::Machine;

struct CartCase {
  const char* name;
  const char* path;
};
const CartCase kCarts[] = {GK_CPU_CART_LIST};

TEST(SelfHealCarts, BridgeAndForcedInterpretationReachThePassWordWithEqualRegisters) {
  selfheal_test::clear_env();
  for (const CartCase& c : kCarts) {
    SCOPED_TRACE(c.name);
    const gktest::CartRun ref = gktest::run_cart_file(c.path);

    ArmCpuState bridged{};
    uint32_t bridged_result = 0;
    {
      Machine m(c.path);
      gbakiln::self_heal_reset();
      ASSERT_TRUE(m.run(false)) << "bridge stopped at 0x" << std::hex << g_cpu.R[15];
      bridged = g_cpu;
      bridged_result = m.result();
      // Empty tables: the whole run is one miss at the entry, continued
      // across every return to the frame loop.
      const std::vector<gbakiln::SelfHealMiss> rows = gbakiln::self_heal_miss_rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].pc, selfheal_test::kEntry);
      EXPECT_EQ(rows[0].bridged, 1u);
      EXPECT_GT(gbakiln::self_heal_interpreted_insns(), ref.steps / 2);
    }
    {
      Machine m(c.path);
      gbakiln::self_heal_reset();
      ASSERT_TRUE(m.run(true)) << "forced run stopped at 0x" << std::hex << g_cpu.R[15];
      EXPECT_EQ(m.result(), selfheal_test::kPassWord);
      EXPECT_EQ(m.result(), bridged_result);
      for (int r = 0; r < 16; ++r) EXPECT_EQ(g_cpu.R[r], bridged.R[r]) << "r" << r;
      EXPECT_EQ(g_cpu.cpsr, bridged.cpsr);
      EXPECT_FALSE(gbakiln::self_heal_any_misses());
    }
    EXPECT_EQ(bridged_result, selfheal_test::kPassWord);
    EXPECT_EQ(bridged_result, ref.result);
  }
}

// ---- small pieces of guest code ---------------------------------------------

constexpr uint32_t kCode = 0x03000100;
constexpr uint32_t kLr = 0x03007000;  // the stop address of top-level runs

void put32(gba::GbaBus& bus, uint32_t addr, uint32_t w) { std::memcpy(&bus.iwram[addr - 0x03000000], &w, 4); }
void put16(gba::GbaBus& bus, uint32_t addr, uint16_t h) { std::memcpy(&bus.iwram[addr - 0x03000000], &h, 2); }

constexpr uint32_t kNop = 0xE1A01001;      // mov r1, r1
constexpr uint32_t kSubs = 0xE2500001;     // subs r0, r0, #1
constexpr uint32_t kBneBack = 0x1AFFFFFD;  // bne (the subs before)
constexpr uint32_t kBxLr = 0xE12FFF1E;
constexpr uint32_t kSelf = 0xEAFFFFFE;  // b .

class BridgeCode : public ::testing::Test {
 protected:
  void SetUp() override {
    selfheal_test::clear_env();
    m = std::make_unique<Machine>(GK_CART_ALU_ARM);
    gbakiln::self_heal_reset();
    g_cpu.R[14] = kLr;
  }
  void TearDown() override { m.reset(); }
  std::unique_ptr<Machine> m;
};

// A polling loop in IWRAM run by the bridge ends in the same state with the
// idle rule on and off, and the rule skips only loops that may be skipped.
TEST_F(BridgeCode, PollingLoopsGetTheIdleRule) {
  struct Case {
    const char* name;
    std::vector<uint32_t> code;  // at kCode; ends in bx lr
    bool skips;
  };
  const Case cases[] = {
      {"VCOUNT poll",
       {0xE3A02301 /* mov r2,#0x04000000 */, 0xE1D230B6 /* L: ldrh r3,[r2,#6] */, 0xE3530064 /* cmp r3,#100 */,
        0x1AFFFFFC /* bne L */, kBxLr},
       true},
      {"work-RAM poll",
       {0xE59F2010 /* ldr r2,[pc,#16] */, 0xE5923000 /* L: ldr r3,[r2] */, 0xE3530000 /* cmp r3,#0 */,
        0x0AFFFFFC /* beq L */, kBxLr, 0, 0x03000800},
       true},
      {"a store in the loop",
       {0xE3A02301 /* mov r2,#0x04000000 */, 0xE1D230B6 /* L: ldrh r3,[r2,#6] */, 0xE5843000 /* str r3,[r4] */,
        0xE3530064 /* cmp r3,#100 */, 0x1AFFFFFB /* bne L */, kBxLr},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct End {
      ArmCpuState cpu;
      uint64_t cycles, skipped;
      uint32_t line, dot;
    };
    auto run = [&](bool elide) {
      m.reset();  // its clean-up unpublishes the devices
      m = std::make_unique<Machine>(GK_CART_ALU_ARM);
      gbakiln::self_heal_reset();
      g_vcount_spin_elision = 1;  // the machine started from a fresh runtime state
      g_idle_elision_on = elide;
      for (size_t i = 0; i < c.code.size(); ++i) put32(*m->bus, kCode + 4 * static_cast<uint32_t>(i), c.code[i]);
      g_cpu.R[4] = 0x03000900;
      g_cpu.R[14] = kLr;
      g_cpu.cpsr = ARM_MODE_SYS;
      if (std::strcmp(c.name, "work-RAM poll") == 0) {
        // The flag the loop waits for is set by a DMA at the next VBlank.
        put32(*m->bus, 0x03000880, 1);
        bus_write_u32(0x040000D4, 0x03000880);  // DMA3 source
        bus_write_u32(0x040000D8, 0x03000800);  // destination
        bus_write_u32(0x040000DC, 0x90000001);  // one halfword at VBlank, enabled
      }
      EXPECT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, 0), 1);
      // A run that gave the frame loop its turn at a VBlank goes on where it
      // stopped.
      for (int turn = 0; turn < 100 && g_cpu.R[15] != kLr; ++turn) runtime_dispatch(g_cpu.R[15]);
      return End{g_cpu, g_runtime_cycles, g_idle_skipped_iters, m->ppu->line, m->ppu->dot};
    };
    const End off = run(false);
    const End on = run(true);
    EXPECT_EQ(off.skipped, 0u);
    EXPECT_EQ(on.skipped > 0, c.skips);
    EXPECT_EQ(on.cycles, off.cycles);
    EXPECT_EQ(on.line, off.line);
    EXPECT_EQ(on.dot, off.dot);
    EXPECT_EQ(std::memcmp(&on.cpu, &off.cpu, sizeof on.cpu), 0);
    EXPECT_EQ(on.cpu.R[15], kLr);
  }
}

// Decoded instructions are reused only while the code is the same.
TEST_F(BridgeCode, CodeWrittenBetweenRunsIsDecodedAgain) {
  for (uint32_t value : {1u, 2u, 3u}) {
    put32(*m->bus, kCode, 0xE3A00000 | value);  // mov r0,#value
    put32(*m->bus, kCode + 4, kBxLr);
    g_cpu.R[14] = kLr;
    g_cpu.cpsr = ARM_MODE_SYS;
    EXPECT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, 0), 1);
    EXPECT_EQ(g_cpu.R[0], value);
  }
}

// Code is read from the area (and mirror) it runs in, also when a run goes
// from one work-RAM area to the other: the same offsets hold other code in
// each.
TEST_F(BridgeCode, CodeIsReadFromTheAreaItRunsIn) {
  struct Case {
    uint32_t iwram_code, ewram_code;
  };
  for (const Case c : {Case{0x03000100, 0x02000100}, Case{0x03FF8100, 0x02FC0100}}) {
    SCOPED_TRACE(c.iwram_code);
    gbakiln::self_heal_reset();
    put32(*m->bus, 0x03000100, 0xE3A00001);  // mov r0, #1
    put32(*m->bus, 0x03000104, 0xE12FFF13);  // bx r3
    const uint32_t ewram[2] = {0xE2800004 /* add r0, r0, #4 */, kBxLr};
    std::memcpy(&m->bus->ewram[0x100], ewram, sizeof ewram);
    g_cpu.R[3] = c.ewram_code;
    g_cpu.cpsr = ARM_MODE_SYS;
    EXPECT_EQ(gbakiln::bridge_interpret(c.iwram_code, 0, 0, 100), 1);
    EXPECT_EQ(g_cpu.R[15], kLr);
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), 4u);
  }
}

TEST_F(BridgeCode, HeavyRunsAreReportedAboveOneThousandInstructions) {
  struct Case {
    bool nop;
    uint32_t count;
    uint64_t insns;
    bool heavy;
  };
  const Case cases[] = {{true, 499, 1000, false}, {false, 500, 1001, true}, {false, 3, 7, false}};
  for (const Case& c : cases) {
    gbakiln::self_heal_reset();
    uint32_t a = kCode;
    if (c.nop) {
      put32(*m->bus, a, kNop);
      a += 4;
    }
    put32(*m->bus, a, kSubs);
    put32(*m->bus, a + 4, kBneBack);
    put32(*m->bus, a + 8, kBxLr);
    g_cpu.R[0] = c.count;
    g_cpu.R[14] = kLr;
    g_cpu.cpsr = ARM_MODE_SYS;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, 0), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[15], kLr);
    EXPECT_EQ(g_cpu.R[0], 0u);
    EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), c.insns);
    EXPECT_EQ(err.find("[bridge-heavy]") != std::string::npos, c.heavy) << err;
    if (c.heavy) {
      EXPECT_NE(err.find("insns=1001"), std::string::npos) << err;
    }
  }
}

TEST_F(BridgeCode, ExplicitLimitReturnsZeroOnceExceeded) {
  put32(*m->bus, kCode, kSelf);
  struct Case {
    uint64_t limit;
  };
  for (const Case c : {Case{5}, Case{1}}) {
    gbakiln::self_heal_reset();
    EXPECT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, c.limit), 0);
    EXPECT_EQ(g_cpu.R[15], kCode);
    EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), 0u);  // not counted
  }
}

TEST_F(BridgeCode, EmptyRamIsAnEmptySubroutine) {
  const uint32_t stack[2] = {0x08000100, 0x03000401};
  runtime_call_stack_restore(stack, 2);
  const ArmCpuState before = g_cpu;
  testing::internal::CaptureStderr();
  EXPECT_EQ(gbakiln::bridge_interpret(0x03000200, 0, 0, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dispatch into empty RAM pc=0x03000200"), std::string::npos) << err;
  EXPECT_NE(err.find("stop_pc=0x03000400"), std::string::npos) << err;
  EXPECT_EQ(g_cpu.R[15], 0x03000400u);
  for (int r = 0; r < 15; ++r) EXPECT_EQ(g_cpu.R[r], before.R[r]);
  ASSERT_EQ(runtime_call_stack_depth(), 1u);
  EXPECT_EQ(runtime_call_stack_data()[0], 0x08000100u);
  EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), 0u);
}

// Returns from empty RAM. A guest that comes back to the same empty address
// with nothing run in between can never go on: it stops through the stop
// path after 64 of them. A guest that runs code between them (a game that
// calls an empty hook every frame), or that goes somewhere else in between,
// goes on. Either way the line is printed 8 times, and its count once more
// when the run ends.
constexpr uint32_t kEmpty = 0x03007F00, kOtherEmpty = 0x03007E00, kCaller = 0x03000400;

TEST_F(BridgeCode, EmptyRamReturnsWithoutProgressStopTheRun) {
  struct Case {
    const char* name;
    void (*turn)();  // one turn of the host's loop
    bool stops;
    int returns;  // returns from empty RAM in all
  };
  const Case cases[] = {
      {"returns to itself", [] { runtime_dispatch(g_cpu.R[15]); }, true, 64},
      {"a hook called by running code",
       [] {
         // What generated code does for a call: link, push, charge, dispatch.
         g_cpu.R[14] = kCaller;
         runtime_call_push_return(kCaller);
         runtime_tick(3);
         runtime_dispatch(kEmpty);
         EXPECT_EQ(g_cpu.R[15], kCaller);
         EXPECT_EQ(runtime_call_stack_depth(), 0u);
       },
       false, 200},
      {"another empty address in between",
       [] {
         for (uint32_t a : {kEmpty, kOtherEmpty}) {
           g_cpu.R[14] = a;
           runtime_dispatch(a);
         }
       },
       false, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gbakiln::clear_guest_fault();
    gbakiln::self_heal_reset();
    g_cpu.cpsr = ARM_MODE_SYS;
    g_cpu.R[14] = kEmpty;
    g_cpu.R[15] = kEmpty;
    testing::internal::CaptureStderr();
    for (int turn = 0; turn < 200 && !gbakiln::guest_faulted(); ++turn) c.turn();
    gbakiln::flush_repeated_lines();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gbakiln::guest_faulted(), c.stops) << err;
    size_t lines = 0;
    for (size_t at = err.find("treating as empty subroutine"); at != std::string::npos;
         at = err.find("treating as empty subroutine", at + 1))
      ++lines;
    EXPECT_EQ(lines, gbakiln::RepeatedLine::kShownRepeats + 1) << err;
    EXPECT_NE(err.find("[repeated: " + std::to_string(c.returns) + " times in all, the last " +
                       std::to_string(c.returns - gbakiln::RepeatedLine::kShownRepeats) + " not shown]\n"),
              std::string::npos)
        << err;
    if (c.stops) {
      EXPECT_NE(err.find("runtime_arm: dispatch into empty RAM pc=0x03007F00 returned to stop_pc=0x03007F00 64 "
                         "times in a row without running an instruction"),
                std::string::npos)
          << err;
      EXPECT_EQ(gbakiln::guest_fault_message(),
                "the guest returned 64 times in a row from empty RAM at 0x03007F00 to 0x03007F00 without running "
                "an instruction");
      EXPECT_TRUE(g_frame_present_quit);
    }
  }
  gbakiln::clear_guest_fault();
}

// The run's end reached while the bridge runs (here a quit asked for by
// another thread, met at the next frame start) cuts the run: the bridge
// parks where it stands, and dispatching that address again continues it
// instead of counting a new miss.
TEST_F(BridgeCode, TheRunsEndCutsTheBridgeWithoutANewMiss) {
  put32(*m->bus, kCode, kSelf);
  g_cpu.cpsr = ARM_MODE_SVC | CPSR_I_BIT;  // no VBlank turn for a whole frame
  gbakiln::request_run_end();
  EXPECT_EQ(runtime_dispatch_miss(kCode), 1);
  EXPECT_FALSE(gbakiln::guest_faulted());
  EXPECT_TRUE(g_frame_present_quit);
  EXPECT_EQ(g_cpu.R[15], kCode);
  EXPECT_EQ(m->ppu->frame, 1u);
  EXPECT_EQ(m->ppu->line, 0u);
  EXPECT_GT(gbakiln::self_heal_interpreted_insns(), 0u);
  EXPECT_EQ(runtime_dispatch_miss(kCode), 1);
  const std::vector<gbakiln::SelfHealMiss> rows = gbakiln::self_heal_miss_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bridged, 1u);
  gbakiln::clear_run_end();
}

TEST_F(BridgeCode, StopsAtTheCallStackTopAndPopsIt) {
  put32(*m->bus, kCode, kNop);
  put32(*m->bus, kCode + 4, kBxLr);
  const uint32_t stack[1] = {0x03000300};
  runtime_call_stack_restore(stack, 1);
  g_cpu.R[14] = 0x03000300;
  EXPECT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, 0), 1);
  EXPECT_EQ(g_cpu.R[15], 0x03000300u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), 2u);
}

// The stop address counts however control gets there: running on into it
// as well as by a branch. Past it the code would spin.
TEST_F(BridgeCode, StopsAtTheCallStackTopReachedByRunningOn) {
  struct Case {
    bool thumb;
    uint32_t stop;
  };
  for (const Case c : {Case{false, kCode + 8}, Case{true, kCode + 4}}) {
    SCOPED_TRACE(c.thumb ? "thumb" : "arm");
    gbakiln::self_heal_reset();
    if (c.thumb) {
      put16(*m->bus, kCode, 0x46C0);      // mov r8, r8
      put16(*m->bus, kCode + 2, 0x46C0);  // mov r8, r8
      put16(*m->bus, kCode + 4, 0xE7FE);  // b .
    } else {
      put32(*m->bus, kCode, kNop);
      put32(*m->bus, kCode + 4, kNop);
      put32(*m->bus, kCode + 8, kSelf);
    }
    const uint32_t stack[1] = {c.stop};
    runtime_call_stack_restore(stack, 1);
    g_cpu.cpsr = ARM_MODE_SYS | (c.thumb ? CPSR_T_BIT : 0);
    EXPECT_EQ(gbakiln::bridge_interpret(kCode, c.thumb ? 1 : 0, 0, 100), 1);
    EXPECT_EQ(g_cpu.R[15], c.stop);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), 2u);
  }
}

// A change of state without a jump (bx to the next address) reaches the
// bus: the load after it is seen as made in Thumb state.
TEST_F(BridgeCode, StateChangeOntoTheNextAddressReachesTheBus) {
  put32(*m->bus, kCode, 0xE28F0001);      // add r0, pc, #1 (kCode + 9)
  put32(*m->bus, kCode + 4, 0xE12FFF10);  // bx r0
  put16(*m->bus, kCode + 8, 0x8811);      // ldrh r1, [r2]
  put16(*m->bus, kCode + 10, 0x4770);     // bx lr
  put16(*m->bus, 0x03000900, 0xBEEF);
  g_cpu.R[2] = 0x03000900;
  g_cpu.cpsr = ARM_MODE_SYS;
  m->bus->last_thumb = false;
  EXPECT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, 100), 1);
  EXPECT_EQ(g_cpu.R[15], kLr);
  EXPECT_EQ(g_cpu.R[1], 0xBEEFu);
  EXPECT_TRUE(m->bus->last_thumb);
  EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), 4u);
}

TEST_F(BridgeCode, RepeatedMissCountsWithoutNewDiagnostics) {
  put32(*m->bus, kCode, kBxLr);
  gktest::set_env("GBAKILN_SELFHEAL_VERBOSE", "1");
  for (int i = 1; i <= 3; ++i) {
    g_cpu.R[14] = kLr;
    testing::internal::CaptureStderr();
    runtime_dispatch_miss(kCode | 1u);  // bit 0 ignored; ARM from the CPSR
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("SELF-HEAL dispatch miss for pc=0x03000100") != std::string::npos, i == 1) << err;
    EXPECT_EQ(err.find("bridge entered at top level") != std::string::npos, i == 1) << err;
    const auto rows = gbakiln::self_heal_miss_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bridged, static_cast<uint64_t>(i));
    EXPECT_EQ(rows[0].thumb, 0u);
    EXPECT_EQ(g_cpu.R[15], kLr);
  }
}

TEST_F(BridgeCode, TraceOnMissFollowsTheAddressRule) {
  put32(*m->bus, kCode, kBxLr);
  struct Case {
    const char* value;
    bool dump;
  };
  const Case cases[] = {{"1", true},   {"0x03000100", true},  {"50331904", true},
                        {"01", false}, {"0x03000104", false}, {"", false}};
  for (const Case& c : cases) {
    gbakiln::self_heal_reset();
    gktest::set_env("GBAKILN_TRACE_ON_DISPATCH_MISS", c.value);
    gktest::set_env("GBAKILN_TRACE_DUMP_DEPTH", "3");
    g_cpu.R[14] = kLr;
    testing::internal::CaptureStderr();
    runtime_dispatch_miss(kCode);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("runtime_trace: dispatch-miss trace for pc=0x03000100") != std::string::npos, c.dump) << c.value;
  }
  gktest::unset_env("GBAKILN_TRACE_ON_DISPATCH_MISS");
  gktest::unset_env("GBAKILN_TRACE_DUMP_DEPTH");
}

TEST_F(BridgeCode, RamDumpOnlyForTheRealArea) {
  const std::string path = std::string(SELFHEAL_TMP) + "/ewram.bin";
  std::remove(path.c_str());
  {
    std::string mk = std::string("mkdir -p ") + SELFHEAL_TMP;
    ASSERT_EQ(std::system(mk.c_str()), 0);
  }
  gktest::set_env("GBAKILN_MISS_EWRAM_DUMP", path.c_str());
  const uint32_t w = kBxLr;
  std::memcpy(&m->bus->ewram[0], &w, 4);
  m->bus->ewram[0x100] = 0x5A;
  g_cpu.R[14] = kLr;
  runtime_dispatch_miss(0x02040000);  // a mirror: no dump
  EXPECT_TRUE(selfheal_test::read_file(path).empty());
  g_cpu.R[14] = kLr;
  runtime_dispatch_miss(0x02000000);
  const std::vector<uint8_t> dump = selfheal_test::read_file(path);
  ASSERT_EQ(dump.size(), 262144u);
  EXPECT_EQ(dump[0x100], 0x5A);
  gktest::unset_env("GBAKILN_MISS_EWRAM_DUMP");
}

TEST_F(BridgeCode, SwiSeesTheReturnAddress) {
  static uint32_t seen_pc;
  static uint32_t seen_fn;
  g_bios_hle_hook = [](uint32_t fn) {
    seen_pc = g_cpu.R[15];
    seen_fn = fn;
    return 1;
  };
  struct Case {
    bool thumb;
    bool forced;
    uint32_t want_pc;
    uint32_t want_fn;
  };
  const Case cases[] = {{false, true, kCode + 4, 0x12},
                        {true, true, kCode + 2, 0x05},
                        {false, false, kCode + 4, 0x12},
                        {true, false, kCode + 2, 0x05}};
  for (const Case& c : cases) {
    seen_pc = seen_fn = 0;
    if (c.thumb) {
      put16(*m->bus, kCode, 0xDF05);      // swi 5
      put16(*m->bus, kCode + 2, 0x4770);  // bx lr
    } else {
      put32(*m->bus, kCode, 0xEF120000);  // swi 0x120000
      put32(*m->bus, kCode + 4, kBxLr);
    }
    g_cpu.cpsr = ARM_MODE_SYS | (c.thumb ? CPSR_T_BIT : 0);
    g_cpu.R[15] = kCode;
    g_cpu.R[14] = kLr;
    if (c.forced) {
      runtime_force_interp_step();
    } else {
      gbakiln::bridge_interpret(kCode, c.thumb, 0, 0);
    }
    EXPECT_EQ(seen_pc, c.want_pc) << c.thumb << c.forced;
    EXPECT_EQ(seen_fn, c.want_fn) << c.thumb << c.forced;
  }
  g_bios_hle_hook = nullptr;
}

TEST_F(BridgeCode, ForcedStepYieldsBeforeExecuting) {
  put32(*m->bus, kCode, 0xE3A00007);  // mov r0, #7
  g_cpu.R[15] = kCode;
  g_cpu.R[0] = 1;
  g_runtime_break_pc = kCode;
  const ArmCpuState before = g_cpu;
  const uint64_t cycles = g_runtime_cycles;
  runtime_force_interp_step();
  EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof g_cpu), 0);
  EXPECT_EQ(g_runtime_cycles, cycles);
  g_runtime_break_pc = 0;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 7u);
  EXPECT_EQ(g_cpu.R[15], kCode + 4);
  EXPECT_GT(g_runtime_cycles, cycles);
}

TEST_F(BridgeCode, ForcedStepDropsReservedStatusBits) {
  put32(*m->bus, kCode, 0xE12FF000);  // msr cpsr_fsxc, r0
  g_cpu.R[15] = kCode;
  g_cpu.R[0] = 0xAFFFFF1Fu;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.cpsr & 0x0FFFFF00u, 0u);
  EXPECT_EQ(g_cpu.cpsr & 0xF000001Fu, 0xA000001Fu);
}

// An instruction the interpreter cannot execute, met by the bridge or by a
// forced step, stops the run: its report, the newest trace events, then the
// stop line; the process goes on.
TEST_F(BridgeCode, DeadEndsStopTheRunWithTheirReportAndTheTraceDump) {
  constexpr uint32_t kUndefined = 0xE7F000F0;
  struct Case {
    const char* name;
    void (*run)();
    const char* report;
  };
  const Case cases[] = {
      {"bridge", [] { EXPECT_EQ(runtime_bridge_interpret(kCode, 0, 0, 0), 1); },
       "runtime_arm: SELF-HEAL bridge hit interpreter Undefined at pc=0x03000104 while bridging dispatch miss "
       "0x03000100. thumb=0 cpsr=0x0000001F insn=0xE7F000F0 R13=0x"},
      {"dispatch miss", [] { EXPECT_EQ(runtime_dispatch_miss(kCode), 1); },
       "runtime_arm: SELF-HEAL bridge hit interpreter Undefined at pc=0x03000104 while bridging dispatch miss "
       "0x03000100."},
      {"forced step",
       [] {
         g_cpu.R[15] = kCode + 4;
         runtime_force_interp_step();
       },
       "runtime_arm: FORCE-INTERP hit interpreter Undefined at pc=0x03000104. The reference interpreter cannot "
       "execute this op; add its lowering in src/armv4t/interpreter.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gbakiln::clear_guest_fault();
    gbakiln::self_heal_reset();
    put32(*m->bus, kCode, kNop);
    put32(*m->bus, kCode + 4, kUndefined);
    g_cpu.cpsr = 0x1F;
    testing::internal::CaptureStderr();
    c.run();
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t at = err.find(c.report);
    ASSERT_NE(at, std::string::npos) << err;
    const size_t dump = err.find("runtime_trace: last ", at);
    EXPECT_NE(dump, std::string::npos) << err;
    EXPECT_NE(err.find("[gbakiln:runtime] guest stopped: the interpreter cannot execute the instruction at "
                       "pc=0x03000104",
                       dump),
              std::string::npos)
        << err;
    EXPECT_TRUE(gbakiln::guest_faulted());
    EXPECT_TRUE(g_frame_present_quit);
  }
  gbakiln::clear_guest_fault();
}

TEST(SelfHealConversion, RoundTripKeepsRegistersAndDropsReservedBits) {
  const uint32_t cpsrs[] = {0x0000001F, 0xF00000FF, 0x600000D2, 0x0FFFFF10, 0x80000031};
  for (const uint32_t cpsr : cpsrs) {
    ArmCpuState a{};
    uint32_t* w = reinterpret_cast<uint32_t*>(&a);
    for (int i = 0; i < 45; ++i) w[i] = 0x1000u * static_cast<uint32_t>(i) + 7u;
    a.cpsr = cpsr;
    armv4t::CPUState s{};
    gbakiln::load_arm_cpu_into_interp(a, s);
    EXPECT_EQ(s.thumb, (cpsr & CPSR_T_BIT) != 0);
    ArmCpuState b{};
    gbakiln::store_interp_into_arm_cpu(s, b);
    const uint32_t* v = reinterpret_cast<const uint32_t*>(&b);
    for (int i = 0; i < 45; ++i) {
      if (i == 16) continue;
      EXPECT_EQ(v[i], w[i]) << "word " << i;
    }
    EXPECT_EQ(b.cpsr, cpsr & 0xF00000FFu) << std::hex << cpsr;
  }
}

TEST(SelfHealDeath, StrictStaticAbortsOnTheFirstMiss) {
  Machine m(GK_CART_ALU_ARM);
  gbakiln::self_heal_reset();
  g_cpu.cpsr = ARM_MODE_SYS | CPSR_T_BIT;
  EXPECT_DEATH(
      {
        gktest::set_env("GBAKILN_STRICT_STATIC", "1");
        runtime_dispatch(0x08005001u);
      },
      "runtime_arm: STRICT_STATIC dispatch miss for pc=0x08005000 \\(thumb\\)");
  EXPECT_FALSE(gbakiln::self_heal_any_misses());
}

TEST(SelfHealDeath, BridgeWithoutBusAborts) {
  gbakiln::set_active_bus(nullptr);
  EXPECT_DEATH(gbakiln::bridge_interpret(0x08000000, 0, 0, 0), "bridge interpret for pc=0x08000000 with no active bus");
}

}  // namespace
