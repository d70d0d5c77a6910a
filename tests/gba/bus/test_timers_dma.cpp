/*
 * Drives the timers and DMA channels through register writes and checks counters, interrupt flags,
 * copied memory and the cycles charged. Timer tests set a reload value and a control word, then
 * advance time with tick_timers. DMA tests write the control half last, since its enable edge
 * either starts an immediate transfer or arms one that waits for run_timed_dma or a sound FIFO
 * refill. The tests build their own GbaIo or Machine, so register state does not pass from one to
 * the next.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bus_fixture.h"

using gba::GbaBus;
using gba::GbaIo;

namespace {

// Control bits of a timer. The low two bits, written as plain numbers below, select 1, 64, 256 or
// 1024 cycles per count.
constexpr uint16_t kEnable = 0x80, kIrq = 0x40, kCountUp = 0x04;

// The reload value must go first: the enable edge in the control write copies it into the live
// counter. Timers are 4 bytes apart, so timer 2 uses 0x108 and 0x10A.
void start_timer(GbaIo& io, int n, uint16_t reload, uint16_t ctl) {
  io.write16(0x100 + 4 * n, reload);
  io.write16(0x102 + 4 * n, ctl);
}

TEST(Timers, OverflowWithLargePrescaler) {
  GbaIo io;
  start_timer(io, 0, 0xFF00, kEnable | kIrq | 3);
  EXPECT_EQ(io.read16(0x100), 0xFF00u);
  // From 0xFF00 the counter needs 0x10000 - 0xFF00 = 256 counts of 1024 cycles, 262144 in all, so
  // the tick below ends exactly on the overflow with no cycles left over.
  EXPECT_EQ(io.cycles_until_next_timer_event(), 256u * 1024);
  io.tick_timers(262144);
  EXPECT_EQ(io.timer_cnt[0], 0xFF00u);
  EXPECT_EQ(io.timer_acc[0], 0u);
  // Timer n raises interrupt bit 3 + n, so timer 0 gives 0x0008.
  EXPECT_EQ(io.if_reg(), 0x0008u);
  // Without the interrupt bit the overflow raises nothing.
  GbaIo quiet;
  start_timer(quiet, 2, 0xFF00, kEnable | 3);
  quiet.tick_timers(262144);
  EXPECT_EQ(quiet.timer_cnt[2], 0xFF00u);
  EXPECT_EQ(quiet.if_reg(), 0u);
}

TEST(Timers, PrescalerAccumulates) {
  struct Case {
    uint16_t sel;
    uint32_t cycles;
    uint16_t cnt;
    // Cycles left over below one prescaler step: 1000 cycles at 256 per count give 3 counts and
    // 1000 - 768 = 232 left.
    uint32_t acc;
  } cases[] = {
      {0, 100, 100, 0}, {1, 100, 1, 36}, {1, 63, 0, 63}, {2, 1000, 3, 232}, {3, 5000, 4, 904},
  };
  for (const auto& c : cases) {
    GbaIo io;
    start_timer(io, 1, 0, kEnable | c.sel);
    io.tick_timers(c.cycles);
    EXPECT_EQ(io.timer_cnt[1], c.cnt) << c.sel << " " << c.cycles;
    EXPECT_EQ(io.timer_acc[1], c.acc);
    EXPECT_EQ(io.read16(0x104), c.cnt);
    EXPECT_EQ(io.read8(0x104), c.cnt & 0xFF) << "the image follows the counter";
  }
  // Ticks in pieces add up to the same as one call.
  GbaIo io;
  start_timer(io, 0, 0, kEnable | 1);
  // No single piece reaches the 64 cycles of one count, so this passes only if the remainder is
  // kept between calls.
  for (int i = 0; i < 10; ++i) io.tick_timers(10);
  EXPECT_EQ(io.timer_cnt[0], 1u);
  EXPECT_EQ(io.timer_acc[0], 36u);
}

TEST(Timers, CascadeCountsOverflows) {
  GbaIo io;
  start_timer(io, 0, 0xFFFF, kEnable | kIrq);
  start_timer(io, 1, 0, kEnable | kCountUp);
  // With reload 0xFFFF and no prescaling timer 0 overflows on each cycle. One call must therefore
  // pass ten overflows on to timer 1, not just one.
  io.tick_timers(10);
  EXPECT_EQ(io.timer_cnt[0], 0xFFFFu);
  EXPECT_EQ(io.timer_cnt[1], 10u);
  EXPECT_EQ(io.if_reg(), 0x0008u);

  // A count-up timer does not move when its predecessor did not overflow.
  GbaIo slow;
  start_timer(slow, 0, 0, kEnable | 3);
  start_timer(slow, 1, 0, kEnable | kCountUp);
  slow.tick_timers(1000000);
  EXPECT_EQ(slow.timer_cnt[1], 0u);
  // 976 counts, far from the 65536 needed to overflow, so nothing reaches timer 1.
  EXPECT_EQ(slow.timer_cnt[0], 1000000u / 1024);

  // A chain of three: timer 3 overflows once and raises its interrupt.
  GbaIo chain;
  start_timer(chain, 1, 0xFFF0, kEnable);
  start_timer(chain, 2, 0xFFFF, kEnable | kCountUp);
  start_timer(chain, 3, 0xFFFE, kEnable | kCountUp | kIrq);
  // Timer 1 needs 16 cycles per overflow. Its two overflows each make timer 2 overflow from
  // 0xFFFF, and those two take timer 3 from 0xFFFE through 0xFFFF to its single overflow and back
  // to its reload.
  chain.tick_timers(0x10 * 2);  // timer 1 overflows twice
  EXPECT_EQ(chain.timer_cnt[2], 0xFFFFu);
  EXPECT_EQ(chain.timer_cnt[3], 0xFFFEu);
  EXPECT_EQ(chain.if_reg(), 0x0040u);
  // Count-up is ignored for timer 0.
  GbaIo t0;
  start_timer(t0, 0, 0, kEnable | kCountUp);
  t0.tick_timers(5);
  EXPECT_EQ(t0.timer_cnt[0], 5u);
}

TEST(Timers, ControlWrites) {
  GbaIo io;
  // A write here sets only the reload value. A 16-bit read returns the live counter, while a byte
  // read returns the stored register image, so the two differ until the timer starts.
  io.write16(0x100, 0x1234);
  EXPECT_EQ(io.read16(0x100), 0u) << "stopped: the live counter";
  EXPECT_EQ(io.read8(0x100), 0x34u) << "the image shows the reload value";
  io.write16(0x102, kEnable | 1);
  EXPECT_EQ(io.read16(0x100), 0x1234u);
  io.tick_timers(100);
  EXPECT_EQ(io.timer_cnt[0], 0x1235u);
  EXPECT_EQ(io.timer_acc[0], 36u);
  // Rewriting a running timer's control neither reloads nor clears.
  io.write16(0x102, kEnable | 1);
  EXPECT_EQ(io.timer_cnt[0], 0x1235u);
  EXPECT_EQ(io.timer_acc[0], 36u);
  // Stopping freezes it; starting again reloads.
  io.write16(0x102, 1);
  io.tick_timers(100000);
  EXPECT_EQ(io.timer_cnt[0], 0x1235u);
  // Off to on is the edge that reloads, and it also drops the 36 cycles left from the earlier run.
  io.write16(0x102, kEnable);
  EXPECT_EQ(io.timer_cnt[0], 0x1234u);
  EXPECT_EQ(io.timer_acc[0], 0u);
  // Byte writes only store.
  GbaIo b;
  b.write8(0x102, kEnable);
  b.tick_timers(10);
  EXPECT_EQ(b.timer_cnt[0], 0u);
}

TEST(Timers, NextEvent) {
  struct Case {
    uint16_t cnt0_reload;
    uint16_t ctl0;
    uint16_t ctl1;
    uint32_t pre_tick;
    // Cycles until the first overflow, with the part of a count already elapsed taken off: 16
    // counts of 64 less 10 gives 1014. 0xFFFFFFFF means no overflow is due, and a count-up timer
    // adds no time of its own.
    uint32_t expect;
  } cases[] = {
      {0, 0, 0, 0, 0xFFFFFFFFu},  // nothing running
      {0xFFF0, kEnable | 1, 0, 10, 16 * 64 - 10},
      {0xFFFF, kEnable, 0, 0, 1},
      {0, 0, kEnable | kCountUp, 0, 0xFFFFFFFFu},  // only count-up
      {0, kEnable | 3, 0, 1023, 0x10000u * 1024 - 1023},
  };
  for (const auto& c : cases) {
    GbaIo io;
    start_timer(io, 0, c.cnt0_reload, c.ctl0);
    if (c.ctl1) start_timer(io, 1, 0, c.ctl1);
    io.tick_timers(c.pre_tick);
    EXPECT_EQ(io.cycles_until_next_timer_event(), c.expect) << c.cnt0_reload << " " << c.ctl0;
  }
  GbaIo io;
  start_timer(io, 0, 0, kEnable | 3);
  // Two counts from overflow at one cycle each, against 0x10000 * 1024 cycles for timer 0.
  start_timer(io, 2, 0xFFFE, kEnable);
  EXPECT_EQ(io.cycles_until_next_timer_event(), 2u) << "the nearest of several";
}

// A plain memory where every access costs the base one cycle.
class FlatBus : public armv4t::Bus {
 public:
  // The accessors mask addresses to 16 bits, so 0x08000000 and 0x02000000 both land on offset 0
  // and no region has a cost of its own.
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 16);
  uint8_t read8(uint32_t a) override { return mem[a & 0xFFFF]; }
  uint16_t read16(uint32_t a) override { return uint16_t(read8(a) | (read8(a + 1) << 8)); }
  uint32_t read32(uint32_t a) override { return read16(a) | (uint32_t(read16(a + 2)) << 16); }
  void write8(uint32_t a, uint8_t v) override { mem[a & 0xFFFF] = v; }
  void write16(uint32_t a, uint16_t v) override {
    write8(a, uint8_t(v));
    write8(a + 1, uint8_t(v >> 8));
  }
  void write32(uint32_t a, uint32_t v) override {
    write16(a, uint16_t(v));
    write16(a + 2, uint16_t(v >> 16));
  }
};

TEST(Dma, TransferCost) {
  gba_bus_test::BusWithRom f;
  GbaIo& io = f.bus->io;
  struct Case {
    uint32_t src, dst;
    bool word;
    uint32_t n;
    // The first unit pays a non-sequential read, a write and 2 cycles of overhead; later units pay
    // the sequential read and the write. For 100 words that is 16 + 12 * 99 = 1204. Zero units
    // cost nothing, not even the overhead.
    uint32_t cost;
  } cases[] = {
      {0x08000000, 0x02000000, true, 100, (8 + 6 + 2) + (6 + 6) * 99},
      {0x08000000, 0x02000000, false, 100, (5 + 3 + 2) + (3 + 3) * 99},
      {0x03000000, 0x06000000, true, 1, 1 + 2 + 2},
      {0x03000000, 0x03000000, false, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(io.dma_transfer_cost(c.src, c.dst, c.word, c.n), c.cost);
  FlatBus flat;
  GbaIo plain;
  plain.bus = &flat;
  // 100 reads and 100 writes at one cycle each, plus the 2 cycles of overhead.
  EXPECT_EQ(plain.dma_transfer_cost(0x08000000, 0x02000000, true, 100), 202u);
  GbaIo none;
  EXPECT_EQ(none.dma_transfer_cost(0x08000000, 0x02000000, true, 100), 0u);
}

// Channels are 12 bytes apart, so channel 3 starts at 0xD4 and its control half is at 0xDE. The
// control half must be written last, because its enable edge takes up the addresses and count
// written before it.
void set_dma(GbaIo& io, int ch, uint32_t sad, uint32_t dad, uint16_t count, uint16_t cnt_h) {
  const uint32_t base = 0xB0 + 12 * ch;
  io.write32(base, sad);
  io.write32(base + 4, dad);
  io.write16(base + 8, count);
  io.write16(base + 10, cnt_h);
}

constexpr uint16_t kDmaEnable = 0x8000, kDmaIrq = 0x4000, kDmaWord = 0x0400, kDmaRepeat = 0x0200;
// Start timing in bits 12 and 13; zero is immediate. The mode passed to run_timed_dma is this
// field's number: 1 for VBlank, 2 for HBlank.
constexpr uint16_t kVBlank = 0x1000, kHBlank = 0x2000, kSpecial = 0x3000;
constexpr uint16_t dst_ctl(int c) { return uint16_t(c << 5); }
constexpr uint16_t src_ctl(int c) { return uint16_t(c << 7); }

TEST(Dma, ImmediateAddressControls) {
  struct Case {
    int sctl, dctl;
    // Control 0 steps up, 1 steps down and 2 stays. Control 3 steps up on either side here, unlike
    // in the timed transfers below.
    int32_t sstep, dstep;  // in units
  } cases[] = {
      {0, 0, 1, 1}, {1, 0, -1, 1}, {2, 0, 0, 1}, {3, 0, 1, 1}, {0, 1, 1, -1}, {0, 2, 1, 0}, {0, 3, 1, 1},
  };
  for (bool word : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "word " << word << " s" << c.sctl << " d" << c.dctl);
      auto machine = std::make_unique<gba::Machine>();
      gba::GbaBus* bus = &machine->bus;
      GbaIo& io = bus->io;
      const uint32_t size = word ? 4 : 2;
      // Neighbouring bytes differ, so a unit read from the wrong address shows up. The source sits
      // in the middle of the filled area, which leaves room for the decrementing case.
      for (uint32_t i = 0; i < 0x400; ++i) bus->iwram[i] = uint8_t(i * 3 + 1);
      const uint32_t src = 0x03000200, dst = 0x02000200;
      set_dma(io, 3, src, dst, 5,
              uint16_t(kDmaEnable | kDmaIrq | (word ? kDmaWord : 0) | src_ctl(c.sctl) | dst_ctl(c.dctl)));
      for (int k = 0; k < 5; ++k) {
        // For words with a decrementing source, unit 4 comes from 0x03000200 - 16 = 0x030001F0.
        const uint32_t s = src + uint32_t(c.sstep * k * int32_t(size));
        const uint32_t d = dst + uint32_t(c.dstep * k * int32_t(size));
        if (c.dstep == 0 && k != 4) continue;  // fixed destination keeps the last unit
        if (word) {
          EXPECT_EQ(bus->read32(d), bus->read32(s)) << "unit " << k;
        } else {
          EXPECT_EQ(bus->read16(d), bus->read16(s)) << "unit " << k;
        }
      }
      EXPECT_EQ(io.read16(0xDE) & kDmaEnable, 0) << "disabled after the transfer";
      // Channel n raises interrupt bit 8 + n, so channel 3 gives 0x0800.
      EXPECT_EQ(io.if_reg(), 0x0800u);
      EXPECT_EQ(io.dma_transfers[3], 1u);
      EXPECT_EQ(io.dma_units[3], 5u);
      EXPECT_EQ(io.dma_pending_cycles, io.dma_transfer_cost(src, dst, word, 5));
      EXPECT_EQ(io.read32(0xD4), src) << "the registers stay as they were";
    }
  }
}

TEST(Dma, ImmediateUnitCountsAndAlignment) {
  struct Case {
    int ch;
    uint16_t count;
    // A count of zero means the largest transfer: 0x10000 units on channel 3 and 0x4000 on the
    // others. A non-zero count is taken whole, so 0xFFFF on channel 1 is not cut to 14 bits.
    uint64_t units;
  } cases[] = {{3, 0, 0x10000}, {0, 0x8000, 0x8000}, {0, 0, 0x4000}, {2, 0, 0x4000}, {1, 0xFFFF, 0xFFFF}};
  for (const auto& c : cases) {
    auto machine = std::make_unique<gba::Machine>();
    gba::GbaBus* bus = &machine->bus;
    // The fixed destination lies just past the 0x20000 bytes that the longest transfer reads, so
    // the copy never overwrites its own source.
    set_dma(bus->io, c.ch, 0x02000000, 0x02020000, c.count, kDmaEnable | dst_ctl(2));
    EXPECT_EQ(bus->io.dma_units[c.ch], c.units) << c.ch << " " << c.count;
  }
  // A 16-bit transfer from an odd source reads the even address below it.
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  bus->write16(0x02000100, 0xBEEF);
  // The odd destination is aligned down as well, which is why the value is read back from
  // 0x02000200.
  set_dma(bus->io, 0, 0x02000101, 0x02000201, 1, kDmaEnable);
  EXPECT_EQ(bus->read16(0x02000200), 0xBEEFu);
  // Without a bus, enabling only stores the register.
  GbaIo io;
  set_dma(io, 3, 0x02000000, 0x02000100, 4, kDmaEnable);
  EXPECT_EQ(io.read16(0xDE), kDmaEnable);
  EXPECT_EQ(io.dma_transfers[3], 0u);
}

TEST(Dma, ImmediateRepeatRunsOnceAndNeedsAnEdge) {
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  GbaIo& io = bus->io;
  // Repeat leaves the enable bit set after an immediate transfer, so the next identical write has
  // no edge and starts nothing. Only clearing the bit first lets it run again.
  set_dma(io, 3, 0x02000000, 0x02001000, 4, kDmaEnable | kDmaRepeat);
  EXPECT_EQ(io.dma_transfers[3], 1u);
  EXPECT_EQ(io.read16(0xDE) & kDmaEnable, kDmaEnable);
  io.write16(0xDE, kDmaEnable | kDmaRepeat);
  EXPECT_EQ(io.dma_transfers[3], 1u);
  io.write16(0xDE, 0);
  io.write16(0xDE, kDmaEnable);
  EXPECT_EQ(io.dma_transfers[3], 2u);
  // Byte writes start nothing.
  io.write8(0xDF, 0);
  io.write8(0xDF, 0x80);
  EXPECT_EQ(io.dma_transfers[3], 2u);
}

TEST(Dma, ImmediateTransferThatReenablesItselfDoesNotRecurse) {
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  GbaIo& io = bus->io;
  // Source halfwords alternate "disable" and "enable" for channel 3's own
  // control register, which is the fixed destination.
  for (int i = 0; i < 64; ++i) bus->write16(0x02000000 + 2 * i, (i & 1) ? kDmaEnable : 0);
  set_dma(io, 3, 0x02000000, 0x040000DE, 64, kDmaEnable | dst_ctl(2));
  EXPECT_EQ(io.dma_transfers[3], 1u);
  EXPECT_EQ(io.dma_units[3], 64u);
}

TEST(Dma, TimedTransfers) {
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  GbaIo& io = bus->io;
  for (uint32_t i = 0; i < 64; ++i) bus->write32(0x02000000 + 4 * i, 0x1000 + i);

  // HBlank, repeat, destination reload: every HBlank starts at DAD again.
  set_dma(io, 0, 0x02000000, 0x03000000, 2, kDmaEnable | kHBlank | kDmaRepeat | kDmaWord | dst_ctl(3));
  // HBlank, repeat, destination increment: continues where it stopped.
  set_dma(io, 1, 0x02000000, 0x03000100, 2, kDmaEnable | kHBlank | kDmaRepeat | kDmaWord | dst_ctl(0));
  // VBlank, once, source control 3 is fixed for timed transfers.
  set_dma(io, 2, 0x02000010, 0x03000200, 3, kDmaEnable | kVBlank | kDmaWord | src_ctl(3) | kDmaIrq);
  EXPECT_EQ(io.dma_transfers[0] + io.dma_transfers[1] + io.dma_transfers[2], 0u) << "nothing before its timing";

  // Each HBlank moves two words on channels 0 and 1. The source runs on in both, so the second
  // HBlank delivers words 2 and 3, 0x1002 and 0x1003, whatever the destination does.
  io.run_timed_dma(2);
  io.run_timed_dma(2);
  EXPECT_EQ(bus->read32(0x03000000), 0x1002u) << "second HBlank rewrote the start";
  EXPECT_EQ(bus->read32(0x03000004), 0x1003u);
  EXPECT_EQ(bus->read32(0x03000108), 0x1002u) << "second HBlank continued";
  EXPECT_EQ(bus->read32(0x0300010C), 0x1003u);
  EXPECT_EQ(io.dma_src[0], 0x02000010u);
  EXPECT_EQ(io.dma_dst[0], 0x03000000u);
  EXPECT_EQ(io.dma_dst[1], 0x03000110u);
  EXPECT_EQ(io.dma_transfers[2], 0u);
  EXPECT_EQ(io.dma_pending_cycles, 4 * io.dma_transfer_cost(0x02000000, 0x03000000, true, 2));

  // Channel 2 reads the word at 0x02000010, index 4, three times, while its destination moves on
  // 12 bytes to 0x0300020C.
  io.run_timed_dma(1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bus->read32(0x03000200 + 4 * k), 0x1004u) << "fixed source";
  EXPECT_EQ(io.read16(0xD2) & kDmaEnable, 0) << "no repeat: disabled";
  EXPECT_EQ(io.if_reg(), 0x0400u);
  EXPECT_EQ(io.dma_dst[2], 0x0300020Cu);
  io.run_timed_dma(1);
  EXPECT_EQ(io.dma_transfers[2], 1u);
  io.run_timed_dma(3);  // never a timed mode
  io.run_timed_dma(0);
  // Still the two HBlank runs: modes 3 and 0 started nothing, though channel 0 remains armed.
  EXPECT_EQ(io.dma_transfers[0], 2u);
}

TEST(Dma, SoundFifoRefill) {
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  GbaIo& io = bus->io;
  for (uint32_t i = 0; i < 16; ++i) bus->write32(0x02000000 + 4 * i, 0x01010101u * i);
  io.write16(0x084, 0x0080);  // sound on
  io.write16(0x082, 0x0B0F);  // FIFO A on both sides, timer 0
  set_dma(io, 1, 0x02000000, 0x040000A0, 0, kDmaEnable | kSpecial | kDmaWord | kDmaRepeat | dst_ctl(2) | kDmaIrq);
  EXPECT_EQ(io.dma_transfers[1], 0u) << "sound timing does not start at once";
  start_timer(io, 0, 0xFFFF, kEnable);
  // One cycle overflows timer 0, which clocks FIFO A; the empty FIFO then asks channel 1 for data.
  io.tick_timers(1);
  EXPECT_EQ(io.dma_transfers[1], 1u);
  // A refill moves four words whatever the count register holds; zero would mean 0x4000 units in
  // another mode. The source therefore advances 16 bytes, while the destination stays on the FIFO.
  EXPECT_EQ(io.dma_units[1], 4u);
  EXPECT_EQ(io.dma_src[1], 0x02000010u);
  EXPECT_EQ(io.dma_dst[1], 0x040000A0u);
  EXPECT_EQ(bus->audio.fifo_a.count, 4u);
  EXPECT_EQ(io.if_reg(), 0x0200u);
  EXPECT_EQ(io.dma_pending_cycles, io.dma_transfer_cost(0x02000000, 0x040000A0, true, 4));
  EXPECT_EQ(io.read16(0xC6) & kDmaEnable, kDmaEnable) << "stays enabled";

  // Decrementing source; channels other than 1 and 2, or without the
  // required bits, move nothing.
  set_dma(io, 2, 0x02000030, 0x040000A4, 0, kDmaEnable | kSpecial | kDmaWord | src_ctl(1));
  // Called directly, without a timer. Four words downwards take the source from 0x02000030 to
  // 0x02000020.
  io.run_sound_fifo_dma(2);
  EXPECT_EQ(io.dma_src[2], 0x02000020u);
  EXPECT_EQ(bus->audio.fifo_b.count, 4u);
  set_dma(io, 0, 0x02000000, 0x040000A0, 0, kDmaEnable | kSpecial | kDmaWord);
  io.run_sound_fifo_dma(0);
  io.run_sound_fifo_dma(3);
  EXPECT_EQ(io.dma_transfers[0], 0u);
  // Channel 2 was refilled without the repeat bit, so it is the missing word bit that stops
  // channel 1 here.
  io.write16(0xC6, kDmaEnable | kSpecial);  // 16-bit units: refused
  const uint64_t before = io.dma_transfers[1];
  io.run_sound_fifo_dma(1);
  EXPECT_EQ(io.dma_transfers[1], before);
}

}  // namespace
