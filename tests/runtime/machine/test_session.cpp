// Session slicing: what the scheduler, the bus and idle-loop elision do
// while session execution is on, the yield rules of its turns and slices,
// and which instructions a slice accepts.
#include <cstring>
#include <vector>

#include "machine_fixture.h"
#include "runtime/idle.h"

namespace machine_test {
namespace {

constexpr uint32_t kCode = 0x03000100;    // IWRAM code of the poll tests
constexpr uint32_t kTm0Cnt = 0x04000100;  // TM0CNT_L, TM0CNT_H at +2
constexpr uint32_t kMovR0R0 = 0xE1A00000;
constexpr uint32_t kLdrR0R1 = 0xE5910000;  // ldr r0, [r1]

class Session : public MachineTest {
 protected:
  void TearDown() override {
    gbakiln::runtime_set_return_yield(false);
    gbakiln::runtime_set_resumable_context(nullptr);
    MachineTest::TearDown();
  }
  void put_arm(uint32_t addr, uint32_t word) { m.bus->write32(addr, word); }
  // Sets R15 and polls, as generated code does before an instruction.
  bool poll_at(uint32_t pc) {
    g_cpu.R[15] = pc;
    return runtime_should_yield();
  }
  // A poll that must end the turn: suspending dispatch throws without a
  // return-yield armed.
  bool poll_throws(uint32_t pc) {
    try {
      poll_at(pc);
    } catch (const gbakiln::RuntimeDispatchYield&) {
      return true;
    }
    return false;
  }
};

// The charge only counts: no device step, no interrupt, the budget and the
// pending cycles stay; resync and catch-up do nothing.
TEST_F(Session, ChargeOnlyCountsCycles) {
  enable_irqs(0x0001);
  bus_write_u16(kDispstat, 0x0008);
  charge(100);
  gbakiln::runtime_session_execution(true);
  const int64_t budget = g_event_budget;
  const uint64_t pending = gbakiln::pending_cycles();
  const uint64_t cycles = g_runtime_cycles;
  runtime_tick(300000);  // more than a frame: VBlank would be raised and taken
  runtime_resync_horizon();
  runtime_mmio_catch_up();
  EXPECT_EQ(g_runtime_cycles, cycles + 300000);
  EXPECT_EQ(g_event_budget, budget);
  EXPECT_EQ(gbakiln::pending_cycles(), pending);
  EXPECT_EQ(m.ppu->line, 0u);
  EXPECT_EQ(g_runtime_vblank_starts, 0u);
  EXPECT_EQ(g_runtime_irq_entries, 0u);
}

// I/O reads and writes leave the devices where they are and start no
// re-synchronisation; after the mode the same read catches them up.
TEST_F(Session, BusLeavesTheDevicesBehind) {
  bus_write_u16(kTm0Cnt + 2, 0x0080);  // timer 0 on, every cycle
  charge(100);
  const uint64_t pending = gbakiln::pending_cycles();
  ASSERT_GT(pending, 0u);
  gbakiln::runtime_session_execution(true);
  const uint32_t behind = bus_read_u16(kTm0Cnt);
  EXPECT_EQ(gbakiln::pending_cycles(), pending);
  const int64_t budget = g_event_budget;
  bus_write_u16(kTm0Cnt + 6, 0x0080);  // timer 1 on: no new budget
  EXPECT_EQ(g_event_budget, budget);
  EXPECT_EQ(gbakiln::pending_cycles(), pending);
  gbakiln::runtime_session_execution(false);
  EXPECT_EQ(bus_read_u16(kTm0Cnt), behind + pending);
  EXPECT_EQ(gbakiln::pending_cycles(), 0u);
}

// The driver steps the devices; the frame loop's hooks stay quiet.
TEST_F(Session, DeviceStepsSkipTheHostHooks) {
  int vblank_hook = 0, frame_hook = 0;
  runtime_set_vblank_input_hook([&] { ++vblank_hook; });
  runtime_set_frame_start_hook([&] { ++frame_hook; });
  gbakiln::runtime_session_execution(true);
  gbakiln::runtime_session_tick_devices(2 * 280896);
  EXPECT_EQ(g_runtime_vblank_starts, 2u);
  EXPECT_EQ(m.ppu->frame, 2u);
  EXPECT_EQ(vblank_hook, 0);
  EXPECT_EQ(frame_hook, 0);
  gbakiln::runtime_session_execution(false);
  charge(280896, 1000);
  EXPECT_EQ(g_runtime_vblank_starts, 3u);
  EXPECT_EQ(vblank_hook, 1);
  EXPECT_EQ(frame_hook, 1);
}

// The devices moved while the mode was on: leaving it sets the budget to
// their next event, so that the next charge steps them there.
TEST_F(Session, LeavingTheModeSetsTheBudgetAfresh) {
  for (int i = 0; i < 100 && g_event_budget <= 2; ++i) runtime_tick(1);
  const int64_t budget = g_event_budget;
  ASSERT_GT(budget, 2);
  gbakiln::runtime_session_execution(true);
  gbakiln::runtime_session_tick_devices(static_cast<uint64_t>(budget - 2));  // the next event is 2 cycles away
  ASSERT_EQ(g_event_budget, budget);
  gbakiln::runtime_session_execution(false);
  EXPECT_EQ(g_event_budget, 2);
  EXPECT_EQ(gbakiln::pending_cycles(), 0u);
}

// Three equal arrivals at a loop head skip iterations, but not while the
// mode is on: then no site is even recorded.
TEST_F(Session, IdleElisionStandsDown) {
  const auto three_arrivals = [] {
    for (int i = 0; i < 3; ++i) {
      runtime_idle_backedge(0x08000100);
      g_runtime_cycles += 6;
    }
  };
  g_idle_elision_on = true;
  gbakiln::set_event_budget(1000);
  gbakiln::runtime_session_execution(true);
  three_arrivals();
  EXPECT_EQ(gbakiln::idle_site_count(), 0u);
  EXPECT_EQ(g_idle_skipped_iters, 0u);
  gbakiln::runtime_session_execution(false);
  gbakiln::set_event_budget(1000);
  three_arrivals();
  EXPECT_GT(g_idle_skipped_iters, 0u);
}

// Outside a slice a turn is one instruction: the first poll lets it run,
// the next suspends dispatch (a throw, or with a return-yield a true answer
// that every later poll repeats).
TEST_F(Session, OneInstructionPerTurn) {
  put_arm(kCode, kMovR0R0);
  put_arm(kCode + 4, kMovR0R0);
  gbakiln::runtime_session_execution(true);
  gbakiln::runtime_session_begin_instruction();
  EXPECT_FALSE(poll_at(kCode));
  EXPECT_TRUE(poll_throws(kCode + 4));
  EXPECT_EQ(g_cpu.R[15], kCode + 4);

  gbakiln::runtime_set_return_yield(true);
  gbakiln::runtime_session_begin_instruction();
  EXPECT_FALSE(poll_at(kCode));
  EXPECT_TRUE(poll_at(kCode + 4));
  g_cpu.R[15] = 0;
  EXPECT_TRUE(gbakiln::runtime_dispatch_suspended());
  EXPECT_EQ(g_cpu.R[15], kCode + 4);
  EXPECT_TRUE(poll_at(kCode + 8));  // still suspended
  EXPECT_EQ(g_cpu.R[15], kCode + 4);
}

// Inside a slice instructions run while they are accepted and the cycle
// count is below the deadline; a refused instruction runs only as the
// slice's first, and ends it.
TEST_F(Session, SliceRunsAcceptedInstructionsUpToTheDeadline) {
  for (uint32_t i = 0; i < 8; ++i) put_arm(kCode + 4 * i, kMovR0R0);
  put_arm(kCode + 12, kLdrR0R1);
  g_cpu.R[1] = kVcount;
  gbakiln::runtime_session_execution(true);

  // Refused after three instructions: suspended before it.
  gbakiln::runtime_session_begin_slice(g_runtime_cycles + 1000);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(poll_at(kCode + 4 * i)) << i;
    runtime_tick(1);
  }
  EXPECT_TRUE(poll_throws(kCode + 12));

  // The same instruction first in a slice runs, and the slice ends after it.
  gbakiln::runtime_session_begin_slice(g_runtime_cycles + 1000);
  EXPECT_FALSE(poll_at(kCode + 12));
  runtime_tick(3);
  EXPECT_TRUE(poll_throws(kCode + 16));

  // The deadline: polls at 0, 4 and 8 cycles in run, the one at 12 does not.
  gbakiln::runtime_session_begin_slice(g_runtime_cycles + 10);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(poll_at(kCode + 16 + 4 * i)) << i;
    runtime_tick(4);
  }
  EXPECT_TRUE(poll_throws(kCode + 28));
}

// A RAM dispatch boundary: before the turn's first instruction it leaves the
// slice (one instruction runs); after it, it ends the turn at the target.
TEST_F(Session, RamDispatchBoundary) {
  for (uint32_t i = 0; i < 4; ++i) put_arm(kCode + 4 * i, kMovR0R0);
  gbakiln::runtime_session_ram_dispatch_boundary(0x02000000);  // mode off: nothing

  gbakiln::runtime_session_execution(true);
  gbakiln::runtime_session_begin_slice(g_runtime_cycles + 1000);
  gbakiln::runtime_session_ram_dispatch_boundary(kCode);
  EXPECT_FALSE(poll_at(kCode));
  EXPECT_TRUE(poll_throws(kCode + 4));  // accepted, but the slice was left

  gbakiln::runtime_session_begin_slice(g_runtime_cycles + 1000);
  EXPECT_FALSE(poll_at(kCode));
  g_cpu.R[15] = kCode + 4;
  try {
    gbakiln::runtime_session_ram_dispatch_boundary(0x02000100);
    ADD_FAILURE() << "the boundary did not end the turn";
  } catch (const gbakiln::RuntimeDispatchYield&) {
  }
  EXPECT_EQ(g_cpu.R[15], 0x02000100u);
}

// A pending interrupt that the CPU does not mask is delivered by the poll,
// before the instruction; with a resumable context its entry suspends
// dispatch at the vector. A masked one waits.
TEST_F(Session, PollDeliversPendingInterrupts) {
  put_arm(kCode, kMovR0R0);
  enable_irqs(0x0001);
  m.bus->io.request_irq(0x0001);
  gbakiln::RuntimeArmContext ctx;
  gbakiln::runtime_set_resumable_context(&ctx);
  gbakiln::runtime_set_return_yield(true);
  gbakiln::runtime_session_execution(true);

  g_cpu.cpsr = ARM_MODE_SYS | CPSR_I_BIT;
  gbakiln::runtime_session_begin_instruction();
  EXPECT_FALSE(poll_at(kCode));
  EXPECT_EQ(g_runtime_irq_entries, 0u);

  for (const bool slice : {false, true}) {
    SCOPED_TRACE(slice ? "slice" : "one instruction");
    gbakiln::runtime_set_return_yield(true);
    g_irq_nest_depth = 0;
    g_runtime_irq_entries = 0;
    g_cpu.cpsr = ARM_MODE_SYS;
    if (slice)
      gbakiln::runtime_session_begin_slice(g_runtime_cycles + 1000);
    else
      gbakiln::runtime_session_begin_instruction();
    EXPECT_TRUE(poll_at(kCode));
    EXPECT_EQ(g_runtime_irq_entries, 1u);
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(g_cpu.R[14], kCode + 4);
    EXPECT_EQ(g_cpu.cpsr & CPSR_MODE_MASK, uint32_t(ARM_MODE_IRQ));
    g_cpu.cpsr = ARM_MODE_SYS;  // back in the interrupted mode
  }
}

// The instruction word at each pc and the registers it reads; the table
// says whether a slice takes it.
struct SafeCase {
  const char* name;
  uint32_t pc;
  bool thumb;
  uint32_t word;
  uint32_t r1, r2;
  bool safe;
};

TEST_F(Session, SliceSafeInstructions) {
  std::vector<uint8_t> rom(0x1000, 0);
  m.machine->insert_cartridge(rom.data(), rom.size());
  m.bus->matrix.configure(rom.data(), rom.size());
  m.machine->bios.loaded = true;
  m.machine->install_bios(m.machine->bios);
  constexpr uint32_t kRom = 0x08000200, kIw = 0x03000000;
  const SafeCase cases[] = {
      // ARM: no memory, branches, multiplies, status transfers.
      {"mov", kIw, false, 0xE1A00001, 0, 0, true},
      {"adds imm", kIw, false, 0xE2910001, 0, 0, true},
      {"b", kIw, false, 0xEAFFFFFE, 0, 0, true},
      {"bl", kIw, false, 0xEB000000, 0, 0, true},
      {"bx lr", kIw, false, 0xE12FFF1E, 0, 0, true},
      {"mul", kIw, false, 0xE0000291, 0, 0, true},
      {"umull", kIw, false, 0xE0810392, 0, 0, true},
      {"mrs", kIw, false, 0xE10F0000, 0, 0, true},
      {"msr", kIw, false, 0xE121F000, 0, 0, true},
      {"swp", kIw, false, 0xE1020091, 0, kIw, false},
      {"swi", kIw, false, 0xEF000000, 0, 0, false},
      {"undefined", kIw, false, 0xE7F000F0, 0, 0, false},
      // Single transfers: where the effective address lies.
      {"ldr iwram", kIw, false, 0xE5910000, 0x03001000, 0, true},
      {"ldr ewram", kIw, false, 0xE5910000, 0x02000000, 0, true},
      {"ldr vram", kIw, false, 0xE5910000, 0x06000000, 0, true},
      {"ldr oam end", kIw, false, 0xE5910000, 0x07FFFFFC, 0, true},
      {"ldr i/o", kIw, false, 0xE5910000, 0x04000006, 0, false},
      {"ldr bios", kIw, false, 0xE5910000, 0x00000100, 0, false},
      {"ldr save", kIw, false, 0xE5910000, 0x0E000000, 0, false},
      {"ldr rom", kIw, false, 0xE5910000, 0x08000100, 0, true},
      {"ldr rom top", kIw, false, 0xE5910000, 0x09FFFFFC, 0, true},
      {"ldr rom header", kIw, false, 0xE5910000, 0x080000FF, 0, false},
      {"ldr rom gpio", kIw, false, 0xE5910000, 0x080000C4, 0, false},
      {"ldr rom mirror", kIw, false, 0xE5910000, 0x0A000000, 0, false},
      {"str rom", kIw, false, 0xE5810000, 0x08000100, 0, false},
      {"str palette", kIw, false, 0xE5810000, 0x05000000, 0, true},
      {"ldr pre-indexed into i/o", kIw, false, 0xE5910008, 0x03FFFFFC, 0, false},
      {"ldr pre-indexed", kIw, false, 0xE5910008, 0x03000000, 0, true},
      {"ldr post-indexed: the base", kIw, false, 0xE4910008, 0x03FFFFFC, 0, true},
      {"ldr pc-relative", kRom, false, 0xE59F0000, 0, 0, true},
      {"ldr pc-relative into the header", kRom, false, 0xE51F0110, 0, 0, false},
      {"ldr reg lsl 2", kIw, false, 0xE7910102, 0x03000000, 0x100, true},
      {"ldr reg lsl 2 into i/o", kIw, false, 0xE7910102, 0x02000000, 0x00800000, false},
      {"ldr reg lsl 5", kIw, false, 0xE7910282, 0x03000000, 0, false},
      {"ldr reg, -lsr 4", kIw, false, 0xE7110222, 0x03000100, 0x1000, true},
      {"ldrh i/o", kIw, false, 0xE1D100B2, 0x04000004, 0, false},
      {"ldrh iwram", kIw, false, 0xE1D100B2, 0x03000000, 0, true},
      // Block transfers: the window base - 64 .. base + 64.
      {"ldm iwram", kIw, false, 0xE8910005, 0x03000040, 0, true},
      {"ldm below ewram", kIw, false, 0xE8910005, 0x02000020, 0, false},
      {"ldm into i/o", kIw, false, 0xE8910005, 0x03FFFFF0, 0, false},
      {"ldm rom", kIw, false, 0xE8910005, 0x08000200, 0, true},
      {"stm rom", kIw, false, 0xE8810005, 0x08000200, 0, false},
      {"stm palette", kIw, false, 0xE8810005, 0x05000040, 0, true},
      // Thumb.
      {"thumb movs", kIw, true, 0x2001, 0, 0, true},
      {"thumb b", kIw, true, 0xE7FE, 0, 0, true},
      {"thumb bl high", kIw, true, 0xF000, 0, 0, true},
      {"thumb bl low", kIw, true, 0xF830, 0, 0, true},
      {"thumb ldr pc-relative", kRom + 2, true, 0x4801, 0, 0, true},
      {"thumb ldr i/o", kIw, true, 0x6808, 0x04000000, 0, false},
      {"thumb ldr reg into i/o", kIw, true, 0x5888, 0x03000000, 0x01000000, false},
      {"thumb ldr reg", kIw, true, 0x5888, 0x03000000, 0x100, true},
      {"thumb push", kIw, true, 0xB501, 0, 0, true},
      {"thumb swi", kIw, true, 0xDF01, 0, 0, false},
      // Code the check cannot read.
      {"pc in i/o", 0x04000000, false, 0, 0, 0, false},
      {"pc past the cartridge", 0x08001000, false, 0, 0, 0, false},
      // The BIOS image.
      {"bios ldr iwram", 0x100, false, 0xE5910000, 0x03000000, 0, true},
      {"bios swi", 0x104, false, 0xEF000000, 0, 0, false},
  };
  for (const SafeCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bytes[4] = {uint8_t(c.word), uint8_t(c.word >> 8), uint8_t(c.word >> 16), uint8_t(c.word >> 24)};
    const uint32_t n = c.thumb ? 2 : 4;
    if (c.pc <= 0x3FFF)
      std::memcpy(m.machine->bios.data.data() + c.pc, bytes, n);
    else if ((c.pc >> 24) == 0x08 && c.pc < 0x08001000)
      std::memcpy(rom.data() + (c.pc & 0xFFF), bytes, n);
    else if ((c.pc >> 24) == 0x03)
      std::memcpy(m.bus->iwram + (c.pc & 0x7FFF), bytes, n);
    ArmCpuState cpu{};
    cpu.cpsr = ARM_MODE_SYS | (c.thumb ? CPSR_T_BIT : 0u);
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    cpu.R[13] = 0x03007F00;
    cpu.R[15] = c.pc;
    EXPECT_EQ(gbakiln::multiplayer_slice_safe(*m.bus, cpu), c.safe);
  }
}

// The decoded form is kept per address and state, but code that changes
// under it is decoded again; a stack near the end of IWRAM is refused.
TEST_F(Session, SliceSafeFollowsChangedCode) {
  ArmCpuState cpu{};
  cpu.cpsr = ARM_MODE_SYS;
  cpu.R[15] = kCode;
  put_arm(kCode, kMovR0R0);
  EXPECT_TRUE(gbakiln::multiplayer_slice_safe(*m.bus, cpu));
  put_arm(kCode, 0xEF000000);  // swi
  EXPECT_FALSE(gbakiln::multiplayer_slice_safe(*m.bus, cpu));
  // The same word read as Thumb is another instruction: movs r0, r0.
  put_arm(kCode, 0x00000000);
  cpu.cpsr |= CPSR_T_BIT;
  EXPECT_TRUE(gbakiln::multiplayer_slice_safe(*m.bus, cpu));
  m.bus->write16(kCode, 0xB501);  // push {r0, lr}
  cpu.R[13] = 0x03FFFFF0;
  EXPECT_FALSE(gbakiln::multiplayer_slice_safe(*m.bus, cpu));
}

}  // namespace
}  // namespace machine_test
