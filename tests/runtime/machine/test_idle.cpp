// Idle-loop elision: the skip arithmetic at one site, and whole polling
// loops in generated form run with elision off and on.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine_fixture.h"
#include "runtime/idle.h"

namespace machine_test {
namespace {

class Idle : public MachineTest {
 protected:
  // A cartridge whose only code is the Thumb branch to itself at kSelfBranch.
  void publish_self_branch_rom() {
    static const std::vector<uint8_t> rom = [] {
      std::vector<uint8_t> r(0x800);
      r[0x400] = 0xFE;
      r[0x401] = 0xE7;
      return r;
    }();
    m.bus->rom_data = rom.data();
    m.bus->rom_size = rom.size();
    m.bus->matrix.configure(rom.data(), rom.size());
  }

  // Runs `poll` after `start` with elision off, then on, and expects the same
  // end both ways: cycles, registers, line and dot. The turns that ran per
  // device event with elision on (every skipped turn costs the same).
  template <class Start, class Poll>
  double turns_per_event_both_ways(Start start, Poll poll) {
    TearDown();
    SetUp();
    start();
    const uint64_t reference = poll();
    const ArmCpuState cpu_off = g_cpu;
    runtime_settle_devices();
    const uint32_t line_off = m.ppu->line, dot_off = m.ppu->dot;
    TearDown();
    SetUp();
    g_idle_elision_on = true;
    g_vcount_spin_elision = 1;
    start();
    const uint64_t steps_before = g_idle_device_steps;
    EXPECT_EQ(poll(), reference);
    EXPECT_EQ(std::memcmp(&cpu_off, &g_cpu, sizeof g_cpu), 0);
    runtime_settle_devices();
    EXPECT_EQ(m.ppu->line, line_off);
    EXPECT_EQ(m.ppu->dot, dot_off);
    const uint64_t events = g_idle_device_steps - steps_before;
    if (g_idle_skipped_iters == 0 || events <= 50) {
      ADD_FAILURE() << g_idle_skipped_iters << " turns skipped, " << events << " events";
      return 0;
    }
    const uint64_t cost = g_idle_skipped_cycles / g_idle_skipped_iters;
    EXPECT_EQ(cost * g_idle_skipped_iters, g_idle_skipped_cycles) << "every skipped turn costs the same";
    const uint64_t turns_run = (reference - g_idle_skipped_cycles) / cost;
    return static_cast<double>(turns_run) / static_cast<double>(events);
  }
};

// Three arrivals at one loop head `cost` cycles apart, the budget set to
// `budget` before the third. Returns the cycles skipped at the third.
uint64_t third_arrival_skip(uint64_t cost, int64_t budget) {
  g_idle_elision_on = true;
  runtime_idle_backedge(0x08000100);
  g_runtime_cycles += cost;
  runtime_idle_backedge(0x08000100);
  g_runtime_cycles += cost;
  gbakiln::set_event_budget(budget);
  const uint64_t before = g_runtime_cycles;
  runtime_idle_backedge(0x08000100);
  return g_runtime_cycles - before;
}

TEST_F(Idle, SkipArithmeticAtOneSite) {
  struct Case {
    uint64_t cost;
    int64_t budget;
    uint64_t skipped;
  };
  const Case cases[] = {
      {6, 1000, 996}, {1, 100, 99}, {10, 11, 10}, {10, 10, 0}, {10, 5, 0}, {10, 0, 0}, {7, 22, 21},
  };
  gbakiln::set_active_bus(nullptr);  // the arithmetic alone: no devices
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cost " << c.cost << " budget " << c.budget);
    reset_runtime_state();
    gbakiln::set_pending_cycles(5);
    EXPECT_EQ(third_arrival_skip(c.cost, c.budget), c.skipped);
    EXPECT_EQ(gbakiln::pending_cycles(), 5 + c.skipped);
    EXPECT_EQ(g_idle_skipped_cycles, c.skipped);
    EXPECT_EQ(g_idle_skipped_iters, c.skipped / c.cost);
    EXPECT_EQ(g_idle_confirmed_sites, c.skipped ? 1u : 0u);
    if (c.skipped) {
      EXPECT_EQ(g_event_budget, c.budget - static_cast<int64_t>(c.skipped));
    }
  }
}

TEST_F(Idle, AnythingThatDiffersBetweenArrivalsPreventsTheSkip) {
  struct Case {
    const char* name;
    void (*disturb)();
  };
  const Case cases[] = {
      {"register", [] { g_cpu.R[7] ^= 1; }},
      {"link register", [] { g_cpu.R[14] ^= 4; }},
      {"flags", [] { g_cpu.cpsr ^= CPSR_Z_BIT; }},
      {"disturb epoch", [] { ++g_idle_disturb_epoch; }},
      {"no cycles passed", [] { g_runtime_cycles -= 6; }},
      {"other cost", [] { g_runtime_cycles += 1; }},
      {"elision off", [] { g_idle_elision_on = false; }},
  };
  gbakiln::set_active_bus(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_runtime_state();
    g_idle_elision_on = true;
    runtime_idle_backedge(0x08000100);
    g_runtime_cycles += 6;
    runtime_idle_backedge(0x08000100);
    g_runtime_cycles += 6;
    c.disturb();
    gbakiln::set_event_budget(1000);
    const uint64_t before = g_runtime_cycles;
    runtime_idle_backedge(0x08000100);
    EXPECT_EQ(g_runtime_cycles, before);
    EXPECT_EQ(g_idle_confirmed_sites, 0u);
  }
}

struct RunResult {
  ArmCpuState cpu;
  uint64_t cycles, vblanks, irqs;
  uint32_t line, dot;
  uint16_t if_reg;
  double ms;
};

// Runs the work-RAM polling loop for `frames` frames: the VBlank handler
// counts into the polled word, the loop leaves, the host clears the word
// and enters the loop again.
RunResult run_poll_frames(Idle& t, bool elide, int frames) {
  g_idle_elision_on = elide;
  bus_write_u16(kDispstat, 0x0008);
  t.enable_irqs(gba::kIrqVBlank);
  g_handler.count_flag = true;
  g_cpu.cpsr = ARM_MODE_SYS;
  g_cpu.R[0] = kIwramFlag;
  g_cpu.R[15] = kPollLoop;
  const auto t0 = std::chrono::steady_clock::now();
  for (int exits = 0; exits < frames;) {
    runtime_dispatch(g_cpu.R[15]);
    if (g_cpu.R[15] == kPollExit) {
      ++exits;
      bus_write_u32(kIwramFlag, 0);
      g_cpu.R[15] = kPollLoop;
    }
  }
  const auto t1 = std::chrono::steady_clock::now();
  RunResult r{};
  r.cpu = g_cpu;
  r.cycles = g_runtime_cycles;
  r.vblanks = g_runtime_vblank_starts;
  r.irqs = g_runtime_irq_entries;
  r.line = t.m.ppu->line;
  r.dot = t.m.ppu->dot;
  r.if_reg = t.io().if_reg();
  r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  return r;
}

void expect_same(const RunResult& a, const RunResult& b) {
  EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.vblanks, b.vblanks);
  EXPECT_EQ(a.irqs, b.irqs);
  EXPECT_EQ(a.line, b.line);
  EXPECT_EQ(a.dot, b.dot);
  EXPECT_EQ(a.if_reg, b.if_reg);
}

TEST_F(Idle, PollingLoopEndsInTheSameStateWithElisionOnAndOff) {
  constexpr int kFrames = 12;
  const RunResult off = run_poll_frames(*this, false, kFrames);
  EXPECT_EQ(g_idle_skipped_iters, 0u);
  TearDown();
  SetUp();
  const RunResult on = run_poll_frames(*this, true, kFrames);
  EXPECT_GT(g_idle_skipped_iters, 0u);
  expect_same(off, on);
  EXPECT_EQ(off.vblanks, static_cast<uint64_t>(kFrames));
  std::printf(
      "[idle] %d frames of a work-RAM polling loop: elision off %.2f ms, on %.2f ms (%.1fx); "
      "%llu iterations (%llu cycles) skipped in %llu skips\n",
      kFrames, off.ms, on.ms, on.ms > 0 ? off.ms / on.ms : 0.0, static_cast<unsigned long long>(g_idle_skipped_iters),
      static_cast<unsigned long long>(g_idle_skipped_cycles), static_cast<unsigned long long>(g_idle_confirmed_sites));
}

TEST_F(Idle, StoreInsideTheLoopNeverSkips) {
  g_poll_loop_stores = true;
  g_cpu.R[3] = 0x02000100;
  run_poll_frames(*this, true, 2);
  EXPECT_EQ(g_idle_skipped_iters, 0u);
  EXPECT_EQ(g_idle_confirmed_sites, 0u);
}

// Runs one of the Thumb polling loops from `entry` until it leaves at `exit`,
// with r0 = the register polled and r2 = what the loop compares or tests
// against; the cycle count at its exit.
uint64_t run_poll_loop(uint32_t entry, uint32_t exit, uint32_t reg, uint32_t r2) {
  g_cpu.cpsr = ARM_MODE_SYS | CPSR_T_BIT;
  g_cpu.R[0] = reg;
  g_cpu.R[2] = r2;
  g_cpu.R[15] = entry;
  while (g_cpu.R[15] != exit) runtime_dispatch(g_cpu.R[15]);
  return g_runtime_cycles;
}

// Runs a Thumb VCOUNT-polling loop until line 100.
uint64_t run_until_line_100(uint32_t entry, uint32_t exit) { return run_poll_loop(entry, exit, kVcount, 100); }

TEST_F(Idle, VcountSpinIsSkippedOnlyWhenTheLoopHeadReadsVcount) {
  struct Case {
    const char* name;
    uint32_t entry, exit;
    int spin_variant;
    bool skips;
  };
  const Case cases[] = {
      {"vcount read at the head", kVcountSpin, kVcountSpinExit, 1, true},
      {"spin variant off", kVcountSpin, kVcountSpinExit, 0, false},
      {"vcount read in the second instruction", kVcountLate, kVcountLateExit, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const uint64_t reference = run_until_line_100(c.entry, c.exit);
    ASSERT_GE(reference, 100u * 1232);
    ASSERT_LT(reference, 101u * 1232);
    const ArmCpuState cpu_off = g_cpu;
    TearDown();
    SetUp();
    g_idle_elision_on = true;
    g_vcount_spin_elision = c.spin_variant;
    EXPECT_EQ(run_until_line_100(c.entry, c.exit), reference);
    EXPECT_EQ(std::memcmp(&cpu_off, &g_cpu, sizeof g_cpu), 0);
    EXPECT_EQ(g_idle_skipped_iters > 0, c.skips);
    EXPECT_EQ(g_vcount_spin_progress > 0, c.skips);
  }
}

// Runs the Thumb polling loop at kVcountSpin (ldrh r1,[r0]; cmp r1,r2; bne)
// until the halfword at `reg` equals `value`; the cycle count at its exit.
uint64_t poll_until(uint32_t reg, uint32_t value) { return run_poll_loop(kVcountSpin, kVcountSpinExit, reg, value); }

TEST_F(Idle, PollingDeviceRegistersIsSkippedUpToTheEventThatEndsIt) {
  struct Case {
    const char* name;
    void (*setup)();
    uint32_t start_line, reg, value;
    int spin_variant;
    bool skips;
  };
  const Case cases[] = {
      {"IF until VBlank",
       [] {
         bus_write_u16(kDispstat, 0x0008);
         bus_write_u16(kIe, 1);
       },
       0, kIf, 1, 1, true},
      {"IF until a timer overflows",
       [] {
         bus_write_u16(kIe, 8);
         bus_write_u16(0x04000100, 0x0000);
         bus_write_u16(0x04000102, 0x00C0);
       },
       0, kIf, 8, 1, true},
      {"DISPSTAT until VBlank", [] {}, 0, kDispstat, 1, 1, true},
      {"DISPSTAT until an HBlank", [] {}, 3, kDispstat, 2, 1, true},
      {"spin variant off",
       [] {
         bus_write_u16(kDispstat, 0x0008);
         bus_write_u16(kIe, 1);
       },
       0, kIf, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup();
    while (m.ppu->line < c.start_line) runtime_tick(4);
    const uint64_t reference = poll_until(c.reg, c.value);
    const ArmCpuState cpu_off = g_cpu;
    const uint16_t if_off = io().if_reg();
    const uint32_t line_off = m.ppu->line, dot_off = m.ppu->dot;
    TearDown();
    SetUp();
    g_idle_elision_on = true;
    g_vcount_spin_elision = c.spin_variant;
    c.setup();
    while (m.ppu->line < c.start_line) runtime_tick(4);
    EXPECT_EQ(poll_until(c.reg, c.value), reference);
    EXPECT_EQ(std::memcmp(&cpu_off, &g_cpu, sizeof g_cpu), 0);
    EXPECT_EQ(io().if_reg(), if_off);
    EXPECT_EQ(m.ppu->line, line_off);
    EXPECT_EQ(m.ppu->dot, dot_off);
    EXPECT_EQ(g_idle_skipped_iters > 0, c.skips);
    EXPECT_EQ(g_vcount_spin_progress, 0u) << "only VCOUNT spins count as progress";
  }
}

// After a device event that leaves the polled register as the loop read it,
// the loop's next turn repeats its last one: the rule skips at that arrival,
// so about one turn runs per event. An event that changes the value (the
// HBlank flag in DISPSTAT) lets the turns that read it run first: two when
// the rule can read the loop's code and so knows that the register holding
// the value is overwritten before it is read, three otherwise. Either way
// the loop ends where it ends without elision. The sound unit has no events
// of its own, so in a wait for VBlank nearly every event is a picture-unit
// event that changes DISPSTAT, and the turns per event come close to those
// two or three; the turn that leaves the loop adds a little.
TEST_F(Idle, AnEventThatLeavesThePolledValueSkipsAtOnce) {
  // The loop's own instructions in the cartridge: ldrh r1,[r0]; cmp r1,r2;
  // bne (what the idle rule reads to learn that r1 and the flags are
  // overwritten before they are read).
  static std::vector<uint8_t> rom(0x400);
  const uint8_t code[] = {0x01, 0x88, 0x91, 0x42, 0xFC, 0xD1};
  std::copy(std::begin(code), std::end(code), rom.begin() + 0x200);
  struct Case {
    const char* name;
    uint32_t reg, value;
    bool code_in_cartridge;
    double most_turns_per_event, fewest_turns_per_event;
  };
  const Case cases[] = {
      {"IF until a timer overflows", kIf, 8, false, 1.1, 0},
      {"DISPSTAT until VBlank", kDispstat, 1, false, 3.0, 2.0},
      {"DISPSTAT until VBlank, the loop's code readable", kDispstat, 1, true, 2.0, 0},
  };
  bool with_code = false;
  const auto start = [this, &with_code] {
    if (with_code) {
      m.bus->rom_data = rom.data();
      m.bus->rom_size = rom.size();
      m.bus->matrix.configure(rom.data(), rom.size());
    }
    bus_write_u16(kIe, 8);
    bus_write_u16(0x04000100, 0x0000);
    bus_write_u16(0x04000102, 0x00C0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_code = c.code_in_cartridge;
    const double per_event = turns_per_event_both_ways(start, [&] { return poll_until(c.reg, c.value); });
    EXPECT_LE(per_event, c.most_turns_per_event);
    EXPECT_GE(per_event, c.fewest_turns_per_event);
  }
}

// A loop that tests one bit of a register it polls does the same whatever the
// other bits read: the events that change only those need no extra turn once
// the loop's code can be read (and the register the loop loads into ends as
// it would have).
TEST_F(Idle, ALoopThatTestsOneBitSkipsPastEventsThatChangeOthers) {
  static std::vector<uint8_t> rom(0x800);
  const uint8_t code[] = {0x01, 0x88, 0x11, 0x42, 0xFC, 0xD0};  // ldrh r1,[r0]; tst r1,r2; beq
  std::copy(std::begin(code), std::end(code), rom.begin() + 0x500);
  const auto poll_vblank = [] { return run_poll_loop(kBitPoll, kBitPollExit, kDispstat, 1); };
  struct Case {
    const char* name;
    bool code_in_cartridge;
    double most_turns_per_event, fewest_turns_per_event;
  };
  const Case cases[] = {
      {"the loop's code readable", true, 1.15, 0},
      {"the loop's code unknown", false, 3.05, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = [&] {
      if (!c.code_in_cartridge) return;
      m.bus->rom_data = rom.data();
      m.bus->rom_size = rom.size();
      m.bus->matrix.configure(rom.data(), rom.size());
    };
    const double per_event = turns_per_event_both_ways(start, poll_vblank);
    EXPECT_LE(per_event, c.most_turns_per_event);
    EXPECT_GE(per_event, c.fewest_turns_per_event);
  }
}

// A branch to itself returns to its caller at every turn. Runs `turns` turns
// as the frame loop does, letting the idle rule skip turns when `grant`; the
// cycle count at the end.
uint64_t run_self_branch_turns(uint64_t turns, bool grant, uint64_t* taken) {
  g_cpu.cpsr = ARM_MODE_SYS | CPSR_T_BIT;
  g_cpu.R[15] = kSelfBranch;
  uint64_t done = 0, calls = 0;
  while (done < turns) {
    gbakiln::idle_allow_turn_skips(grant ? turns - done - 1 : 0);
    runtime_dispatch(g_cpu.R[15]);
    ++calls;
    done += 1 + gbakiln::idle_take_skipped_turns();
  }
  gbakiln::idle_allow_turn_skips(0);
  EXPECT_EQ(done, turns) << "a skip never runs past the turns allowed";
  if (taken) *taken = calls;
  return g_runtime_cycles;
}

TEST_F(Idle, SkippedTurnsOfABranchToItselfAreCountedExactly) {
  static std::vector<uint8_t> rom(0x800);
  rom[0x400] = 0xFE;
  rom[0x401] = 0xE7;
  const auto publish_rom = [this] {
    m.bus->rom_data = rom.data();
    m.bus->rom_size = rom.size();
    m.bus->matrix.configure(rom.data(), rom.size());
  };
  struct Case {
    const char* name;
    uint64_t turns;
    bool grant;
    bool irqs = false;  // VBlank interrupts taken from the loop
  };
  const Case cases[] = {
      {"within one line", 300, true},
      {"over three frames", 3 * 280896 / 3 + 17, true},
      {"over three frames with interrupts", 3 * 280896 / 3 + 17, true, true},
      {"no turns granted", 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    publish_rom();
    bus_write_u16(kDispstat, 0x0008);
    if (c.irqs) enable_irqs(gba::kIrqVBlank);
    uint64_t calls_off = 0, calls_on = 0;
    const uint64_t reference = run_self_branch_turns(c.turns, c.grant, &calls_off);
    const uint64_t vblanks_off = g_runtime_vblank_starts, irqs_off = g_runtime_irq_entries;
    if (c.irqs) {
      EXPECT_GE(irqs_off, 2u);
    }
    EXPECT_EQ(calls_off, c.turns) << "elision off: every turn runs";
    TearDown();
    SetUp();
    publish_rom();
    bus_write_u16(kDispstat, 0x0008);
    if (c.irqs) enable_irqs(gba::kIrqVBlank);
    g_idle_elision_on = true;
    EXPECT_EQ(run_self_branch_turns(c.turns, c.grant, &calls_on), reference);
    EXPECT_EQ(g_runtime_vblank_starts, vblanks_off);
    EXPECT_EQ(g_runtime_irq_entries, irqs_off);
    EXPECT_EQ(g_cpu.R[15], kSelfBranch);
    if (c.grant) {
      EXPECT_LT(calls_on * 20, c.turns) << "skipping saves most turns";
    } else {
      EXPECT_EQ(calls_on, c.turns);
      EXPECT_EQ(g_idle_skipped_iters, 0u);
    }
  }
}

// A timer interrupt requested while a branch to itself goes on through the
// device events is taken where the stepped turns take it: at the same cycle,
// with the same return address, the interrupt acknowledged the same, and
// the run ends on the same cycle.
TEST_F(Idle, TimerInterruptsReachABranchToItselfAsInTheSteppedTurns) {
  struct Case {
    const char* name;
    uint32_t control;  // timer 0's control and reload word
  };
  const Case cases[] = {
      {"every 4,096 cycles", 0x00C0F000u},
      {"every 1,000 cycles", 0x00C0FC18u},
      {"prescaler 64, every 1,024 cycles", 0x00C1FFF0u},
      {"prescaler 1,024, every 16,384 cycles", 0x00C3FFF0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct End {
      uint64_t cycles;
      std::vector<HandlerEntry> log;
    } ends[2];
    for (int elide = 0; elide < 2; ++elide) {
      TearDown();
      SetUp();
      publish_self_branch_rom();
      enable_irqs(gba::kIrqTimer0);
      bus_write_u32(0x04000100, c.control);
      g_idle_elision_on = elide != 0;
      run_self_branch_turns(280896 / 3 + 11, true, nullptr);
      runtime_settle_devices();
      ends[elide] = {g_runtime_cycles, g_handler_log};
    }
    ASSERT_GE(ends[0].log.size(), 10u);
    EXPECT_EQ(ends[1].cycles, ends[0].cycles);
    ASSERT_EQ(ends[1].log.size(), ends[0].log.size());
    for (size_t i = 0; i < ends[0].log.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "interrupt " << i);
      EXPECT_EQ(ends[1].log[i].cycles, ends[0].log[i].cycles);
      EXPECT_EQ(ends[1].log[i].lr, ends[0].log[i].lr);
      EXPECT_EQ(ends[1].log[i].acked, ends[0].log[i].acked);
    }
    EXPECT_GT(g_idle_skipped_iters, 0u) << "the turns went on through the events";
  }
}

// A loop that reads nothing, or only IE and IF, cannot see the picture
// unit's events that only move its counters (the line ends, the HBlanks
// below the picture): a skip runs past them, so about one skip is made per
// rendered line rather than two, and the loop still ends where it ends
// without elision, every line rendered once. A branch to itself goes on
// through the events up to the interrupt, the devices stepping about once
// per rendered line as in a halt.
TEST_F(Idle, AWaitThatCannotSeeLineEndsSkipsPastThem) {
  struct Case {
    const char* name;
    bool self_branch;     // Thumb b . with VBlank interrupts, else a poll of IF until VBlank
    uint64_t most_skips;  // skip operations allowed
    uint64_t most_steps;  // device steps allowed
  };
  const Case cases[] = {{"branch to itself over two frames", true, 2 * 175, 2 * 170},
                        {"IF poll until VBlank", false, 175, 330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct End {
      uint64_t cycles, vblanks, irqs, steps;
      uint32_t line, dot;
      std::vector<uint32_t> lines;
    } ends[2];
    for (int elide = 0; elide < 2; ++elide) {
      TearDown();
      SetUp();
      publish_self_branch_rom();
      LineLog log;
      m.ppu->observer = &log;
      bus_write_u16(kDispstat, 0x0008);
      const uint64_t steps = g_idle_device_steps;
      if (c.self_branch) {
        enable_irqs(gba::kIrqVBlank);
        g_idle_elision_on = elide != 0;
        uint64_t calls = 0;
        run_self_branch_turns(2 * 280896 / 3 + 5, true, &calls);
        // A turn runs at each interrupt and each new frame, not at each event.
        if (elide != 0) {
          EXPECT_LE(calls, 20u);
        }
      } else {
        bus_write_u16(kIe, gba::kIrqVBlank);
        g_idle_elision_on = elide != 0;
        poll_until(kIf, 1);
      }
      runtime_settle_devices();
      m.ppu->observer = nullptr;
      ends[elide] = {g_runtime_cycles,
                     g_runtime_vblank_starts,
                     g_runtime_irq_entries,
                     g_idle_device_steps - steps,
                     m.ppu->line,
                     m.ppu->dot,
                     log.lines};
    }
    EXPECT_EQ(ends[1].cycles, ends[0].cycles);
    EXPECT_EQ(ends[1].vblanks, ends[0].vblanks);
    EXPECT_EQ(ends[1].irqs, ends[0].irqs);
    EXPECT_EQ(ends[1].line, ends[0].line);
    EXPECT_EQ(ends[1].dot, ends[0].dot);
    EXPECT_EQ(ends[1].lines, ends[0].lines);
    EXPECT_GT(g_idle_confirmed_sites, 0u);
    EXPECT_LE(g_idle_confirmed_sites, c.most_skips);
    EXPECT_LE(ends[1].steps, c.most_steps) << "elision off: " << ends[0].steps;
  }
}

}  // namespace
}  // namespace machine_test
