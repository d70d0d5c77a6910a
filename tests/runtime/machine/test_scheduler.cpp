// The device scheduler over a real memory map and picture unit: frame and
// line timing, interrupt requests from the picture unit, catch-up on I/O
// access, DMA cycle stealing, the scanline render and the frame latch.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/snapshot_stream.h"
#include "machine_fixture.h"
#include "runtime/idle.h"
#include "runtime/runtime_inline.h"

namespace machine_test {
namespace {

using Sched = MachineTest;

// Cycle counts at which IF bit `bit` rose during `total` charged cycles.
std::vector<uint64_t> rises_of(Sched& t, uint16_t bit, uint64_t total) {
  std::vector<uint64_t> at;
  for (uint64_t done = 0; done < total; done += 4) {
    runtime_tick(4);
    if (t.io().if_reg() & bit) {
      at.push_back(g_runtime_cycles);
      bus_write_u16(kIf, bit);  // acknowledge
    }
  }
  return at;
}

TEST_F(Sched, PictureUnitInterruptRequestsFollowDispstat) {
  struct Case {
    const char* name;
    uint16_t dispstat;
    uint16_t bit;
    uint64_t first;   // cycle of the first request (rounded up to the 4-cycle step)
    uint64_t period;  // cycles between requests
    size_t count;     // requests within three frames
  };
  constexpr uint64_t kLine = 1232, kFrame = 280896;
  const Case cases[] = {
      {"vblank", 0x0008, gba::kIrqVBlank, 160 * kLine, kFrame, 3},
      {"hblank", 0x0010, gba::kIrqHBlank, 1008, kLine, 3 * 228},
      {"vcount match line 100", 0x6420, gba::kIrqVCount, 100 * kLine, kFrame, 3},
      {"vblank disabled", 0x0000, gba::kIrqVBlank, 0, 0, 0},
      {"hblank disabled", 0x0008, gba::kIrqHBlank, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    bus_write_u16(kDispstat, c.dispstat);
    const std::vector<uint64_t> at = rises_of(*this, c.bit, 3 * kFrame);
    ASSERT_EQ(at.size(), c.count);
    for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], c.first + i * c.period) << "request " << i;
  }
}

TEST_F(Sched, VBlankStartsAreCountedAndTheFrameIsLatched) {
  int frame_starts = 0, vblank_inputs = 0;
  runtime_set_frame_start_hook([&] { ++frame_starts; });
  runtime_set_vblank_input_hook([&] { ++vblank_inputs; });
  charge(2 * 280896 + 160 * 1232);
  EXPECT_EQ(g_runtime_vblank_starts, 3u);
  EXPECT_EQ(vblank_inputs, 3);
  EXPECT_EQ(frame_starts, 2);
  EXPECT_TRUE(m.ppu->latched);
}

TEST_F(Sched, VcountAdvancesEveryLineAndReadsCatchTheDevicesUp) {
  for (uint32_t line = 0; line < 230; ++line) {
    ASSERT_EQ(bus_read_u16(kVcount), line % 228) << "after " << g_runtime_cycles << " cycles";
    charge(1232, 1);
  }
  // A read with cycles pending hands them over first, though no event is
  // due; a timer counter reads what the devices count.
  charge(2000, 1);
  ASSERT_NE(gbakiln::pending_cycles(), 0u);
  bus_read_u16(0x04000100);
  EXPECT_EQ(gbakiln::pending_cycles(), 0u);
  EXPECT_EQ(m.ppu->dot, (g_runtime_cycles / 4) % 308);
  EXPECT_EQ(m.ppu->line, (g_runtime_cycles / 1232) % 228);
}

// The polled display and interrupt registers change only at device events
// and CPU writes, so while no event is due they are read without the
// catch-up: the value must be the one a caught-up read gives, at every cycle
// around the HBlank, line, VBlank and VCOUNT-match edges.
TEST_F(Sched, PolledRegistersReadTheSameWithoutTheCatchUp) {
  constexpr uint64_t kLine = 1232;
  const uint32_t regs[] = {kDispstat, kVcount, kIe, kIf};
  struct Span {
    const char* name;
    uint64_t from, to;  // cycles since power-on
  };
  const Span spans[] = {
      {"into HBlank", 1000, 1016},
      {"line end", kLine - 8, kLine + 8},
      {"VCOUNT match", 159 * kLine - 8, 159 * kLine + 8},
      {"VBlank start", 160 * kLine - 8, 160 * kLine + 8},
      {"frame end", 228 * kLine - 8, 228 * kLine + 8},
  };
  for (const Span& sp : spans) {
    SCOPED_TRACE(sp.name);
    TearDown();
    SetUp();
    bus_write_u16(kDispstat, 0x9F38);  // every display interrupt, VCOUNT match on line 159
    bus_write_u16(kIe, 0x0007);
    charge(sp.from - g_runtime_cycles, 1);
    while (g_runtime_cycles < sp.to) {
      runtime_tick(1);
      for (const uint32_t r : regs) {
        const uint64_t pending = gbakiln::pending_cycles();
        const uint32_t lazy = bus_read_u16(r);
        EXPECT_EQ(gbakiln::pending_cycles(), g_event_budget > 0 ? pending : 0u) << "the catch-up only when due";
        runtime_mmio_catch_up();
        EXPECT_EQ(bus_read_u16(r), lazy) << std::hex << r << " at cycle " << std::dec << g_runtime_cycles;
      }
    }
  }
}

// A charge that runs past a device event steps the devices to the event
// and leaves the cycles beyond it pending (one device step, not two), unless
// a further event falls inside them. Settling, or any catch-up, gives them
// over: the devices then stand where small charges that never overshoot
// leave them, and the budget is the same either way.
TEST_F(Sched, AnOvershootStaysPendingUntilTheDevicesSettle) {
  struct State {
    uint16_t timer;
    uint32_t line, dot;
    uint16_t if_reg;
    int64_t budget;
  };
  const auto state = [this] {
    return State{io().timer_cnt[0], m.ppu->line, m.ppu->dot, io().if_reg(), g_event_budget};
  };
  const auto start = [this] {
    bus_write_u16(kDispstat, 0x0010);   // HBlank interrupt requests
    bus_write_u16(0x04000102, 0x0080);  // timer 0 counts every cycle
    charge(16, 1);                      // past the events of power-on
  };
  struct Case {
    const char* name;
    uint32_t past;     // cycles the last charge runs past the first event
    uint64_t pending;  // left pending by it
    bool settle;       // settled (else caught up by a timer read)
  };
  const Case cases[] = {
      {"three cycles past HBlank, settled", 3, 3, true},
      {"three cycles past HBlank, read", 3, 3, false},
      {"past HBlank and the line end", 300, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    const int64_t to_event = g_event_budget;
    ASSERT_GT(to_event, 8);
    const uint64_t total = static_cast<uint64_t>(to_event) + c.past;
    charge(total, 1);  // never runs past an event
    runtime_mmio_catch_up();
    const State reference = state();

    TearDown();
    SetUp();
    start();
    runtime_tick(static_cast<uint32_t>(to_event - 1));
    runtime_tick(c.past + 1);
    EXPECT_EQ(g_runtime_cycles, 16 + total);
    EXPECT_EQ(gbakiln::pending_cycles(), c.pending);
    EXPECT_EQ(io().if_reg(), reference.if_reg) << "the event itself was stepped";
    EXPECT_EQ(g_event_budget, reference.budget);
    if (c.settle)
      runtime_settle_devices();
    else
      bus_read_u16(0x04000100);
    EXPECT_EQ(gbakiln::pending_cycles(), 0u);
    const State after = state();
    EXPECT_EQ(after.timer, reference.timer);
    EXPECT_EQ(after.line, reference.line);
    EXPECT_EQ(after.dot, reference.dot);
    EXPECT_EQ(after.budget, reference.budget);
    runtime_settle_devices();  // nothing left to settle
    EXPECT_EQ(io().timer_cnt[0], reference.timer);
  }
}

TEST_F(Sched, ReadsBumpTheDisturbEpochByRegion) {
  struct Case {
    uint32_t addr;
    bool bumps;
    bool catches_up;
  };
  const Case cases[] = {
      {0x02000000, false, false},
      {0x03000100, false, false},
      {0x00000100, false, false},
      {0x080000CC, false, false},
      {0x080000C4, true, false},
      {0x0A0000C8, true, false},
      {0x05000000, true, false},
      {0x06000000, true, false},
      {0x07000000, true, false},
      {0x0E000000, true, false},
      {0x04000100, true, true},
      {0x00004000, true, false},
      // The polled registers read without the catch-up while no event is due.
      {0x04000004, true, false},
      {0x04000202, true, false},
      {0x04000006, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    charge(10, 1);
    const uint64_t pending = gbakiln::pending_cycles();
    ASSERT_NE(pending, 0u);
    const uint64_t epoch = g_idle_disturb_epoch;
    bus_read_u16(c.addr);
    // A catch-up is itself one device step, which bumps the epoch too.
    EXPECT_EQ(g_idle_disturb_epoch - epoch, (c.bumps ? 1u : 0u) + (c.catches_up ? 1u : 0u));
    EXPECT_EQ(gbakiln::pending_cycles(), c.catches_up ? 0u : pending);
  }
  EXPECT_EQ(g_last_mmio_read_addr, 0x04000006u);
  EXPECT_EQ(g_last_mmio_read_width, 2u);
}

TEST_F(Sched, UnmappedReadIsTracedWithItsWidth) {
  g_runtime_trace_enabled = 1;
  g_cpu.R[15] = 0x08001234;
  for (uint32_t width : {1u, 2u, 4u}) {
    if (width == 1) bus_read_u8(0x0E000000);
    if (width == 2) bus_read_u16(0x0E000000);
    if (width == 4) bus_read_u32(0x0E000000);
    RuntimeTraceEntry e{};
    ASSERT_EQ(runtime_trace_copy_recent(&e, 1), 1u);
    EXPECT_EQ(e.kind, RUNTIME_TRACE_MEM_READ);
    EXPECT_EQ(e.addr, 0x0E000000u);
    EXPECT_EQ(e.pc, 0x08001234u);
    EXPECT_EQ(e.aux, width);
  }
  const uint32_t seq_before = [] {
    RuntimeTraceEntry e{};
    runtime_trace_copy_recent(&e, 1);
    return e.seq;
  }();
  bus_read_u32(0x02000000);  // work RAM is never traced
  RuntimeTraceEntry e{};
  runtime_trace_copy_recent(&e, 1);
  EXPECT_EQ(e.seq, seq_before);
}

TEST_F(Sched, TimerStartShortensTheEventBudget) {
  charge(100, 1);
  bus_write_u32(0x04000100, 0x0080FFF0u);  // reload 0xFFF0, start, prescale 1
  EXPECT_GE(g_event_budget, 1);
  EXPECT_LE(g_event_budget, 16);
}

TEST_F(Sched, TickOfZeroChangesNothingAndDeliversNothing) {
  enable_irqs(gba::kIrqVBlank);
  io().request_irq(gba::kIrqVBlank);
  const uint64_t cycles = g_runtime_cycles, pending = gbakiln::pending_cycles();
  const int64_t budget = g_event_budget;
  runtime_tick(0);
  EXPECT_EQ(g_runtime_cycles, cycles);
  EXPECT_EQ(gbakiln::pending_cycles(), pending);
  EXPECT_EQ(g_event_budget, budget);
  EXPECT_EQ(g_runtime_irq_entries, 0u);
  runtime_tick(1);
  EXPECT_EQ(g_runtime_irq_entries, 1u);
}

TEST_F(Sched, NothingRunsWithoutBothDevices) {
  gbakiln::set_active_ppu(nullptr);
  runtime_tick(1000);
  EXPECT_EQ(g_runtime_cycles, 0u);
  EXPECT_EQ(runtime_mem_cycles(0x08000000, 4, 0), m.bus->access_cycles(0x08000000, 4, false));
  gbakiln::set_active_bus(nullptr);
  EXPECT_EQ(runtime_mem_cycles(0x08000000, 4, 0), 1u);
  EXPECT_EQ(bus_read_u32(0x03000000), 0u);
  bus_write_u32(0x03000000, 0x12345678);  // dropped
  gbakiln::set_active_bus(m.bus);
  EXPECT_EQ(bus_read_u32(0x03000000), 0u);
}

TEST_F(Sched, WritesAreTruncatedToTheirWidth) {
  bus_write_u8(0x02000000, 0x1234ABCDu);
  bus_write_u16(0x02000004, 0x1234ABCDu);
  EXPECT_EQ(bus_read_u32(0x02000000), 0xCDu);
  EXPECT_EQ(bus_read_u32(0x02000004), 0xABCDu);
}

TEST_F(Sched, HBlankDmaStallsTheCpuInTheSameTick) {
  bus_write_u32(0x03000000, 0xCAFEF00Du);
  bus_write_u32(0x040000B0, 0x03000000);  // DMA0 source
  bus_write_u32(0x040000B4, 0x02000000);  // destination
  bus_write_u16(0x040000B8, 1);           // one unit
  bus_write_u16(0x040000BA, 0xA600);      // enable, HBlank timing, 32-bit, repeat
  const uint64_t cost = io().dma_transfer_cost(0x03000000, 0x02000000, true, 1);
  ASSERT_GT(cost, 0u);
  charge(1007 - g_runtime_cycles, 1);
  const uint64_t before = g_runtime_cycles;
  runtime_tick(2);  // crosses dot 252 of line 0
  EXPECT_EQ(g_runtime_cycles, before + 2 + cost);
  EXPECT_EQ(bus_read_u32(0x02000000), 0xCAFEF00Du);
  EXPECT_EQ(io().dma_pending_cycles, 0u);
}

TEST_F(Sched, TimerOverflowsFeedTheFifoThroughSoundDma) {
  bus_write_u16(0x04000084, 0x0080);  // master enable
  bus_write_u16(0x04000082, 0x0B00);  // FIFO A on both sides, timer 0, reset
  bus_write_u32(0x040000BC, 0x02000000);
  bus_write_u32(0x040000C0, 0x040000A0);
  bus_write_u16(0x040000C4, 4);
  bus_write_u16(0x040000C6, 0xB640);       // enable, sound timing, 32-bit, repeat, fixed destination
  bus_write_u32(0x04000100, 0x0080FF00u);  // timer 0: overflow every 256 cycles
  const uint64_t cost = io().dma_transfer_cost(0x02000000, 0x040000A0, true, 4);
  const uint64_t start = g_runtime_cycles;
  constexpr uint64_t kCharged = 256 * 200;
  charge(kCharged);
  const uint64_t transfers = io().dma_transfers[1];
  // 200 samples at one byte each, 16 bytes per refill.
  EXPECT_GE(transfers, 11u);
  EXPECT_LE(transfers, 14u);
  EXPECT_EQ(g_runtime_cycles - start, kCharged + transfers * cost);
  EXPECT_EQ(io().dma_pending_cycles, 0u);
}

TEST_F(Sched, VisibleLinesAreRenderedAndLatchedAtVBlank) {
  bus_write_u16(kDispcnt, 0x0403);    // mode 3, BG2 on
  bus_write_u16(0x04000020, 0x0100);  // BG2PA = 1.0
  bus_write_u16(0x04000026, 0x0100);  // BG2PD = 1.0
  const uint16_t colours[] = {0x001F, 0x03E0, 0x7C00};
  const uint32_t pixels[][2] = {{0, 0}, {239, 80}, {17, 159}};
  for (int i = 0; i < 3; ++i) bus_write_u16(0x06000000 + 2 * (pixels[i][1] * 240 + pixels[i][0]), colours[i]);
  charge(160 * 1232 + 4);
  ASSERT_EQ(g_runtime_vblank_starts, 1u);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* p = &m.ppu->latched_framebuffer[(pixels[i][1] * 240 + pixels[i][0]) * 3];
    const uint8_t r = (colours[i] & 0x1F) << 3 | (colours[i] & 0x1F) >> 2;
    const uint8_t g = ((colours[i] >> 5) & 0x1F) << 3 | ((colours[i] >> 5) & 0x1F) >> 2;
    const uint8_t b = ((colours[i] >> 10) & 0x1F) << 3 | ((colours[i] >> 10) & 0x1F) >> 2;
    EXPECT_EQ(p[0], r) << i;
    EXPECT_EQ(p[1], g) << i;
    EXPECT_EQ(p[2], b) << i;
  }
}

// The host is served at a cadence of guest cycles, charged in line with the
// attention word down, and only once enough steady-clock time has passed
// since the last service.
TEST_F(Sched, HostServiceRunsEvery16384CyclesOnceEnoughTimeHasPassed) {
  std::vector<uint64_t> at;
  runtime_set_host_service_hook([&] {
    at.push_back(g_runtime_cycles);
    std::this_thread::sleep_for(std::chrono::milliseconds(9));  // each next service point is late enough
  });
  gbakiln::refresh_attention();
  ASSERT_EQ(g_runtime_fast.attention, 0u) << "the hook alone keeps charges in line";
  // Past the first service point (the first in the process only takes the
  // reference time), then long enough for the next one to call.
  while (g_runtime_cycles < 18000) rt_fast_tick(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(9));
  at.clear();
  while (g_runtime_cycles < 7 * 16384) rt_fast_tick(4);
  ASSERT_GE(at.size(), 4u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 16384u) << "service " << i;
  // Without the time passing, the points go by without a call: past the
  // first (the last call was one hook's sleep ago), a call needs 8 ms of
  // the clock since the one before, however few or many a loaded machine
  // lets pass while the points go by.
  runtime_set_host_service_hook([&] { at.push_back(g_runtime_cycles); });
  const size_t calls = at.size();
  const uint64_t start = g_runtime_cycles;
  const auto from = std::chrono::steady_clock::now();
  while (g_runtime_cycles < start + 4 * 16384) rt_fast_tick(4);
  const auto took = std::chrono::steady_clock::now() - from;
  const size_t allowed = 1 + static_cast<size_t>(took / std::chrono::nanoseconds(7999999));
  EXPECT_LE(at.size(), calls + allowed) << "points served without the time passing";
}

// A service point between two device events leaves the devices where they
// are: the cycles stay pending until the next event.
TEST_F(Sched, HostServicePointStepsNoDevice) {
  int calls = 0;
  runtime_set_host_service_hook([&] { ++calls; });
  // Up to a budget that ends at the service point, short of the event.
  const auto ends_short = [&] {
    return static_cast<uint64_t>(g_event_budget) + gbakiln::pending_cycles() < gbakiln::event_horizon(*m.machine);
  };
  for (int i = 0; i < 40000 && !ends_short(); ++i) charge(1, 1);
  ASSERT_TRUE(ends_short());
  const uint64_t steps = g_idle_device_steps, pending = gbakiln::pending_cycles();
  const int64_t budget = g_event_budget;
  charge(static_cast<uint64_t>(budget), 1);
  EXPECT_EQ(g_idle_device_steps, steps);
  EXPECT_EQ(gbakiln::pending_cycles(), pending + static_cast<uint64_t>(budget));
  EXPECT_GT(g_event_budget, 0);
}

// The scheduler keeps the devices' next event times between its readings;
// after every change that moves an event, and at every charge after it, its
// answer is the one asking every device gives.
class FakeLink : public gba::GbaSerialDevice {
 public:
  uint16_t read16(uint32_t) override { return 0; }
  void write16(uint32_t, uint16_t, uint16_t) override {}
  void tick(uint32_t) override {}
  uint32_t cycles_until_next_event() override { return next; }
  void reset() override {}
  uint32_t next = 500;  // moved by the other end of the cable, unannounced
};

TEST_F(Sched, KeptEventTimesFollowEveryChangeThatMovesAnEvent) {
  FakeLink link;
  gbakiln::debug::SnapshotWriter saved;
  struct Case {
    const char* name;
    std::function<void(Sched&)> before;  // run, then the table is read
    std::function<void(Sched&)> change;
  };
  const auto nothing = [](Sched&) {};
  const Case cases[] = {
      {"timer started by two 16-bit writes", nothing,
       [](Sched&) {
         bus_write_u16(0x04000100, 0xFF00);
         bus_write_u16(0x04000102, 0x0080);
       }},
      {"timer started by one 32-bit write", nothing, [](Sched&) { bus_write_u32(0x04000104, 0x0081FFF0u); }},
      {"timer stopped", [](Sched&) { bus_write_u32(0x04000100, 0x0080FFF0u); },
       [](Sched&) { bus_write_u16(0x04000102, 0x0000); }},
      {"prescaler changed", [](Sched&) { bus_write_u32(0x04000100, 0x0080FC00u); },
       [](Sched&) { bus_write_u16(0x04000102, 0x0081); }},
      {"serial transfer started", nothing, [](Sched&) { bus_write_u16(0x04000128, 0x0081); }},
      {"timer started by HBlank DMA",
       [](Sched&) {
         bus_write_u32(0x03000000, 0x0080FFF0u);
         bus_write_u32(0x040000B0, 0x03000000);  // DMA0 from IWRAM
         bus_write_u32(0x040000B4, 0x04000100);  // to TM0
         bus_write_u16(0x040000B8, 1);
         bus_write_u16(0x040000BA, 0xA400);  // enable, HBlank timing, 32-bit
       },
       nothing},
      {"timer state loaded",
       [&](Sched& t) {
         bus_write_u32(0x04000100, 0x0080FF00u);
         t.charge(40);
         saved = {};
         t.m.machine->section("IO_0")->serialize(saved);
         bus_write_u16(0x04000102, 0x0000);
       },
       [&](Sched& t) {
         gbakiln::debug::SnapshotReader r(saved.data());
         ASSERT_TRUE(t.m.machine->section("IO_0")->deserialize(r));
       }},
      {"picture unit state loaded",
       [&](Sched& t) {
         t.charge(1300);  // past line 0's HBlank and end
         saved = {};
         t.m.machine->section("PPU0")->serialize(saved);
         t.charge(900);  // the next charges pass line 1's HBlank
       },
       [&](Sched& t) {
         gbakiln::debug::SnapshotReader r(saved.data());
         ASSERT_TRUE(t.m.machine->section("PPU0")->deserialize(r));
       }},
      // The halted cases read the table in line 0's HBlank, where the
      // picture unit's next seen event is not its next event.
      {"halt begins", [](Sched& t) { t.charge(1000); }, [](Sched&) { bus_write_u8(kHaltcnt, 0); }},
      {"HBlank interrupt enabled while halted",
       [](Sched& t) {
         t.charge(1000);
         bus_write_u8(kHaltcnt, 0);
       },
       [](Sched&) { bus_write_u16(kDispstat, 0x0010); }},
      {"VCOUNT-match interrupt enabled while halted",
       [](Sched& t) {
         t.charge(1000);
         bus_write_u8(kHaltcnt, 0);
       },
       [](Sched&) { bus_write_u16(kDispstat, 0x0520); }},
      {"an enabled interrupt requested while halted",
       [](Sched& t) {
         t.charge(1000);
         bus_write_u16(kIe, gba::kIrqTimer0);
         bus_write_u8(kHaltcnt, 0);
       },
       [](Sched& t) { t.io().request_irq(gba::kIrqTimer0); }},
      {"link device moves its event", [&](Sched& t) { t.io().set_serial_device(&link); },
       [&](Sched&) { link.next = 30; }},
      {"another machine published", [](Sched& t) { t.charge(1100); },
       [](Sched& t) {
         gbakiln::set_active_machine(nullptr);
         t.m.machine.reset();  // the new one may take its place in memory
         t.m.renew();
         gbakiln::set_active_machine(t.m.machine.get());
         runtime_init(t.m.bus);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    link.next = 500;
    c.before(*this);
    charge(100);
    (void)gbakiln::event_horizon(*m.machine);  // the table is read here
    c.change(*this);
    for (int i = 0; i < 2000; ++i) {
      const uint32_t kept = gbakiln::event_horizon(*m.machine);
      const uint32_t asked = gbakiln::event_horizon_uncached(*m.machine);
      if (kept != asked) {
        ADD_FAILURE() << "after " << g_runtime_cycles << " cycles: kept " << kept << ", asked " << asked;
        break;
      }
      charge(4);
    }
    io().set_serial_device(nullptr);
  }
}

TEST_F(Sched, ExceptionFromAHookLeavesTheDeviceTickFlagAsItWas) {
  runtime_set_vblank_input_hook([] { throw std::runtime_error("host failed"); });
  EXPECT_THROW(charge(160 * 1232 + 4), std::runtime_error);
  EXPECT_FALSE(g_in_device_tick);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
}

TEST_F(Sched, RestoringATimingContextForgetsIdleSites) {
  gbakiln::RuntimeTimingContext saved;
  charge(5000, 1);
  gbakiln::runtime_capture_timing_context(saved);
  EXPECT_EQ(saved.cycles, 5000u);
  EXPECT_EQ(saved.pending_cycles, gbakiln::pending_cycles());
  EXPECT_EQ(saved.event_budget, g_event_budget);
  g_idle_elision_on = true;
  runtime_idle_backedge(0x08000100);
  ASSERT_EQ(gbakiln::idle_site_count(), 1u);
  charge(300000);
  g_vcount_spin_progress = 3;
  const uint64_t epoch = g_idle_disturb_epoch, state_epoch = g_runtime_state_epoch;
  gbakiln::runtime_restore_timing_context(saved);
  EXPECT_EQ(g_runtime_cycles, 5000u);
  EXPECT_EQ(g_runtime_vblank_starts, 0u);
  EXPECT_EQ(gbakiln::pending_cycles(), saved.pending_cycles);
  EXPECT_EQ(g_event_budget, saved.event_budget);
  EXPECT_EQ(gbakiln::idle_site_count(), 0u);
  EXPECT_EQ(g_idle_disturb_epoch, epoch + 1);
  EXPECT_EQ(g_runtime_state_epoch, state_epoch + 1);
  EXPECT_EQ(g_vcount_spin_progress, 0u);
  EXPECT_EQ(g_last_mmio_read_width, 0u);
}

// While the CPU is halted and only a device event can wake it, the halted
// turn steps over the picture unit's events that nobody sees (line ends, the
// HBlanks below the picture) unless DISPSTAT asks for their interrupts: it
// wakes at the cycle of the event, with every visible line rendered on its
// HBlank, in about one step per rendered line.
TEST_F(Sched, HaltedTurnsStepOnlyToEventsSomethingSees) {
  constexpr uint64_t kLine = 1232, kFrame = 280896;
  struct Case {
    const char* name;
    uint64_t start;  // cycles run before the halt
    uint16_t dispstat;
    uint16_t ie;
    uint64_t event;        // cycle of the event that wakes the CPU
    uint32_t vcount;       // the line it falls on
    uint32_t first, last;  // the lines rendered during the halt
    uint64_t most_steps;   // device steps the halt may take
    bool at_first_event;   // the event is the first of any kind after the halt, sound samples included
    uint16_t reload = 0;   // timer 0's, for the timer cases
  };
  const Case cases[] = {
      {"VBlank from the VBlank lines", 170 * kLine + 40, 0x0008, gba::kIrqVBlank, kFrame + 160 * kLine, 160, 0, 159,
       165, false},
      {"VBlank from a visible line", 20 * kLine, 0x0008, gba::kIrqVBlank, 160 * kLine, 160, 20, 159, 145, false},
      {"HBlank interrupt", 8, 0x0010, gba::kIrqHBlank, 1008, 0, 0, 0, 3, true},
      // A sound sample event falls before the HBlank: it takes the lag up.
      {"HBlank interrupt from the VBlank lines", 200 * kLine, 0x0010, gba::kIrqHBlank, 200 * kLine + 1008, 200, 1, 0, 3,
       false},
      {"VCOUNT match in the VBlank lines", 8, 0xC820, gba::kIrqVCount, 200 * kLine, 200, 0, 159, 402, false},
      {"timer overflow", 8, 0x0000, gba::kIrqTimer0, 8 + 65536, 53, 0, 52, 60, false},
      {"timer overflow after a line end", 1100, 0x0000, gba::kIrqTimer0, 1100 + 256, 1, 1, 0, 3, false, 0xFF00},
  };
  // The halting instruction's own cycles, charged after its write, leave
  // the devices behind by that much: as when every event stops the steps,
  // the first event after the halt takes the lag up.
  for (const uint32_t lag : {0u, 3u})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", lag " << lag);
      TearDown();
      SetUp();
      charge(c.start);
      LineLog log;
      m.ppu->observer = &log;
      bus_write_u16(kDispstat, c.dispstat);
      bus_write_u16(kIe, c.ie);
      if (c.ie == gba::kIrqTimer0) bus_write_u32(0x04000100, 0x00C00000u | c.reload);  // start, interrupt
      bus_write_u8(kHaltcnt, 0);
      if (lag != 0) runtime_tick(lag);
      const uint64_t steps = g_idle_device_steps;
      for (int turn = 0; io().halted != 0 && turn < 10; ++turn) gbakiln::idle_run_halted(*m.bus, *m.ppu, 1u << 20);
      m.ppu->observer = nullptr;
      ASSERT_EQ(io().halted, 0);
      EXPECT_EQ(g_runtime_cycles, c.event + (c.at_first_event ? lag : 0) + 7);  // the wake-up costs 7 cycles
      EXPECT_EQ(bus_read_u16(kVcount), c.vcount);
      std::vector<uint32_t> expected;
      for (uint32_t line = c.first; line <= c.last; ++line) expected.push_back(line);
      EXPECT_EQ(log.lines, expected);
      EXPECT_LE(g_idle_device_steps - steps, c.most_steps);
    }
}

}  // namespace
}  // namespace machine_test

namespace machine_test {
namespace {

// A sound DMA that a timer starts during a quiet halt may write DISPSTAT
// (its destination is any address). The halted step that ends at the
// timer's overflow may already have passed an HBlank nobody saw, or the
// start of a line: the interrupts the new DISPSTAT enables are not
// requested for those. The halt ends where steps to every picture event
// end it.
TEST_F(Sched, ATimerStartedDmaThatWritesDispstatInAQuietHaltRaisesNoPastInterrupt) {
  constexpr uint64_t kLine = 1232;
  struct Case {
    const char* name;
    uint32_t dispstat;  // what the DMA writes
    uint16_t ie;
  };
  const Case cases[] = {
      {"HBlank interrupt enabled", 0x00000018u, gba::kIrqVBlank | gba::kIrqHBlank},
      {"VCOUNT match on the line just begun", 0x0000AB28u, gba::kIrqVBlank | gba::kIrqVCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct End {
      uint64_t cycles;
      uint32_t vcount;
      uint16_t if_reg;
    } ends[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
      TearDown();
      SetUp();
      m.machine->quiet_horizon = quiet != 0;
      charge(170 * kLine + 100);
      bus_write_u32(0x02000000, c.dispstat);
      bus_write_u16(kDispstat, 0x0008);
      bus_write_u16(kIe, c.ie);
      bus_write_u16(0x04000082, 0x0300);  // FIFO A to both sides, timer 0
      bus_write_u32(0x040000BC, 0x02000000);  // DMA1 from EWRAM
      bus_write_u32(0x040000C0, kDispstat);   // to DISPSTAT
      bus_write_u32(0x040000C4, 0xB7000000u);  // enabled, sound timing, 32-bit, repeat, source fixed
      bus_write_u32(0x04000100, 0x00800000u | (0x10000u - 1200u));  // timer 0: overflow in 1,200 cycles
      bus_write_u8(kHaltcnt, 0);
      for (int turn = 0; io().halted != 0 && turn < 10; ++turn) gbakiln::idle_run_halted(*m.bus, *m.ppu, 1u << 20);
      ASSERT_EQ(io().halted, 0) << (quiet ? "quiet" : "stepped") << " DISPSTAT " << std::hex << io().dispstat()
                                << " IF " << io().if_reg();
      runtime_settle_devices();
      ends[quiet] = {g_runtime_cycles, bus_read_u16(kVcount), io().if_reg()};
    }
    EXPECT_EQ(ends[1].cycles, ends[0].cycles);
    EXPECT_EQ(ends[1].vcount, ends[0].vcount);
    EXPECT_EQ(ends[1].if_reg, ends[0].if_reg);
  }
}

}  // namespace
}  // namespace machine_test
