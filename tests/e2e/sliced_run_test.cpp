// A translated cartridge run through the session slicing interface ends
// where the frame loop's run ends: the same registers, memory, device state
// and cycle count, whether its turns are single instructions or slices up
// to the next device event, and whether a turn ends by a throw unwinding
// the generated code or by a return-yield. Idle-loop elision stands down
// while the mode is on.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/snapshot_stream.h"
#include "machine_harness.h"
#include "runtime/machine_internal.h"
#include "tests/support/fixed_clock.h"

namespace {

constexpr uint64_t kMaxSlices = 20'000'000;

struct EndState {
  ArmCpuState cpu{};
  uint64_t cycles = 0;
  std::vector<std::vector<uint8_t>> sections;  // every snapshot section of the machine
  uint64_t skipped_iters = 0;
  uint32_t result = 0;  // the cartridge's pass word or failing check
  bool reached = false;
};

enum class Turn { Instruction, Slice };

struct SliceStats {
  uint64_t turns = 0;
  uint64_t throws = 0;
  uint64_t throws_in_calls = 0;      // with guest calls (and their host frames) open
  uint64_t throws_outside_code = 0;  // at an address without a generated function
};

class SlicedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_ = e2e::nm_symbol(KILN_SYMS, "finish_spin");
    ASSERT_NE(stop_, 0u) << "finish_spin missing from " << KILN_SYMS;
  }

  // A fresh machine with the cartridge, booted as the BIOS leaves it.
  std::unique_ptr<e2e::Machine> boot(bool elision) {
    auto m = std::make_unique<e2e::Machine>();
    std::string err;
    EXPECT_TRUE(m->load_rom_file(KILN_IMAGE, &err)) << err;
    m->bus->rtc.set_host_clock(test_clock::fixed_local_time, test_clock::fixed_monotonic_ns);
    m->boot_cart();
    g_idle_elision_on = elision;
    g_vcount_spin_elision = elision ? 1 : 0;
    return m;
  }

  static EndState capture(e2e::Machine& m, bool reached) {
    EndState s;
    s.reached = reached;
    s.cpu = g_cpu;
    s.cycles = g_runtime_cycles;
    s.skipped_iters = g_idle_skipped_iters;
    s.result = m.result_word();
    for (const gba::Device* d : m.machine->sections()) {
      gbakiln::debug::SnapshotWriter w;
      d->serialize(w);
      s.sections.push_back(w.data());
    }
    return s;
  }

  // The frame loop's way: slices that end at VBlank, stopped by a break at
  // finish_spin; then the devices take the cycles still pending.
  EndState run_frame_loop(bool elision) {
    auto m = boot(elision);
    g_runtime_break_pc = stop_;
    const e2e::Machine::RunStop r = m->run_until_pc(stop_, kMaxSlices);
    g_runtime_break_pc = 0;
    runtime_mmio_catch_up();
    return capture(*m, r.reached);
  }

  // The slicing driver: every turn starts with the devices current, runs
  // one instruction or a slice up to the next device event, and hands the
  // cycles it took to the devices.
  EndState run_sliced(bool elision, Turn turn, bool return_yield, SliceStats* stats) {
    auto m = boot(elision);
    gbakiln::runtime_session_execution(true);
    uint64_t stepped = g_runtime_cycles;
    while (g_cpu.R[15] != stop_ && stats->turns < kMaxSlices) {
      ++stats->turns;
      if (turn == Turn::Instruction)
        gbakiln::runtime_session_begin_instruction();
      else
        gbakiln::runtime_session_begin_slice(g_runtime_cycles + gbakiln::event_horizon(*m->machine));
      gbakiln::runtime_set_return_yield(return_yield);
      try {
        runtime_dispatch(g_cpu.R[15]);
      } catch (const gbakiln::RuntimeDispatchYield&) {
        ++stats->throws;
        if (runtime_call_stack_depth() > 0) ++stats->throws_in_calls;
        if (!runtime_has_static_entry(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0)) ++stats->throws_outside_code;
      }
      gbakiln::runtime_session_tick_devices(g_runtime_cycles - stepped);
      stepped = g_runtime_cycles;
    }
    gbakiln::runtime_set_return_yield(false);
    gbakiln::runtime_session_execution(false);
    return capture(*m, g_cpu.R[15] == stop_);
  }

  uint32_t stop_ = 0;
};

void expect_same_end(const EndState& a, const EndState& b) {
  ASSERT_TRUE(a.reached);
  ASSERT_TRUE(b.reached);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(a.cpu.R[r], b.cpu.R[r]) << "r" << r;
  EXPECT_EQ(a.cpu.cpsr, b.cpu.cpsr);
  EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << "banked registers";
  EXPECT_EQ(a.cycles, b.cycles);
  static const char* const kNames[] = {"BUS0", "IO_0", "AUD0", "SAV0", "PPU0"};
  ASSERT_EQ(a.sections.size(), b.sections.size());
  for (size_t i = 0; i < a.sections.size(); ++i) {
    const std::vector<uint8_t>&x = a.sections[i], &y = b.sections[i];
    EXPECT_EQ(x.size(), y.size()) << kNames[i];
    size_t first = 0;
    while (first < x.size() && first < y.size() && x[first] == y[first]) ++first;
    EXPECT_TRUE(x == y) << kNames[i] << " differs from byte " << first;
  }
}

TEST_F(SlicedRun, EndsAsTheFrameLoopRunEnds) {
  const EndState reference = run_frame_loop(false);
  ASSERT_TRUE(reference.reached);
  EXPECT_EQ(reference.cpu.R[15], stop_);
  EXPECT_EQ(reference.result, e2e::kPassWord);
  struct Case {
    const char* name;
    Turn turn;
    bool return_yield;
  };
  const Case cases[] = {
      {"slices, turns end by a throw", Turn::Slice, false},
      {"slices, turns end by a return-yield", Turn::Slice, true},
      {"single instructions, return-yield", Turn::Instruction, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SliceStats stats;
    const EndState sliced = run_sliced(false, c.turn, c.return_yield, &stats);
    expect_same_end(reference, sliced);
    EXPECT_GT(stats.turns, 100u);
    if (!c.return_yield) {
      // The yield unwinds generated code: thrown from its polls, through
      // the host frames of open guest calls.
      EXPECT_GT(stats.throws, 100u);
      EXPECT_GT(stats.throws_in_calls, 0u);
      EXPECT_EQ(stats.throws_outside_code, 0u);
    } else {
      EXPECT_EQ(stats.throws, 0u);
    }
  }
}

// With elision on, the frame loop's run skips polling turns and still ends
// the same; the sliced run skips none.
TEST_F(SlicedRun, IdleElisionStandsDownWhileSliced) {
  const EndState reference = run_frame_loop(false);
  const EndState elided = run_frame_loop(true);
  EXPECT_GT(elided.skipped_iters, 0u) << "the cartridge's polling loops give elision nothing to do";
  expect_same_end(reference, elided);
  SliceStats stats;
  const EndState sliced = run_sliced(true, Turn::Slice, false, &stats);
  EXPECT_EQ(sliced.skipped_iters, 0u);
  expect_same_end(reference, sliced);
}

}  // namespace
