/*
 * Saves bus and I/O state to byte vectors, loads them into a second object and saves that again,
 * so equal payloads stand for equal state. The refusal tests save the target before the load and
 * compare afterwards, which shows that a failed load left the saved state alone. A bus payload
 * holds the five memory arrays (395264 bytes), 13 bytes of counters up to 395277, 42 bytes of
 * clock up to 395319, and then the mapper. It may stop at 395277 or 395319, and the missing parts
 * then keep the target's own state.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bus_fixture.h"
#include "base/snapshot_stream.h"

using gba::GbaBus;
using gba::GbaIo;
using gbakiln::debug::SnapshotReader;
using gbakiln::debug::SnapshotWriter;

namespace {

std::vector<uint8_t> save_bus(const GbaBus& bus) {
  SnapshotWriter w;
  bus.serialize(w);
  return w.data();
}

std::vector<uint8_t> save_io(const GbaIo& io) {
  SnapshotWriter w;
  io.serialize(w);
  return w.data();
}

std::vector<uint8_t> mapped_rom() {
  std::vector<uint8_t> rom = gba_bus_test::patterned_rom(40u << 20);
  rom[0xAC] = 'M';
  return rom;
}

// A bus whose page mapper is enabled, which takes an image above 32 MiB with 'M' at 0xAC; hence
// the 40 MiB. The bus keeps a raw pointer into rom, so rom is declared first and is destroyed
// last.
struct MappedBus {
  std::vector<uint8_t> rom = mapped_rom();
  std::unique_ptr<GbaBus> bus = std::make_unique<GbaBus>();
  MappedBus() {
    // The clock is part of the payload, and payloads saved at different moments are compared byte
    // for byte.
    gba_bus_test::freeze_clock(*bus);
    bus->rom_data = rom.data();
    bus->rom_size = rom.size();
    bus->matrix.configure(rom.data(), rom.size());
  }
};

// Fills the memories with values that depend on the seed, so that two buses with different seeds
// differ. The strides spread 4096 writes over each large array without leaving it: 64 * 4095 =
// 262080 in EWRAM, 8 * 4095 = 32760 in IWRAM, 24 * 4095 = 98280 in VRAM.
void scribble(GbaBus& bus, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto* a : {&bus.ewram[0], &bus.iwram[0], &bus.palette[0], &bus.vram[0], &bus.oam[0]}) a[rng() % 1024] = 1;
  for (uint32_t i = 0; i < 4096; ++i) {
    bus.write32(0x02000000 + 64 * i, rng());
    bus.write32(0x03000000 + 8 * i, rng());
    bus.write16(0x05000000 + 2 * (i & 0x1FF), uint16_t(rng()));
    bus.write16(0x06000000 + 24 * i, uint16_t(rng()));
    bus.write16(0x07000000 + 2 * (i & 0x1FF), uint16_t(rng()));
  }
  // Set after the writes above, so the counter has a known value whatever they did to it.
  bus.last_bios_word = rng();
  bus.bios_readable = false;
  bus.unmapped_count = 12345;
  // Maps two 0x200-byte pages at 0x400 to image offset 0x600. The command register comes last
  // because writing it starts the remap with the source, destination and length set before.
  bus.matrix.write32(0x08800104, 0x600);
  bus.matrix.write32(0x08800108, 0x400);
  bus.matrix.write32(0x0880010C, 2);
  bus.matrix.write32(0x08800100, 1);
}

TEST(BusSnapshot, RoundTrip) {
  MappedBus a;
  scribble(*a.bus, 1);
  const std::vector<uint8_t> payload = save_bus(*a.bus);
  ASSERT_EQ(payload.size(), GbaBus::kSnapshotBytes);

  MappedBus b;
  SnapshotReader r(payload);
  ASSERT_TRUE(b.bus->deserialize(r));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(save_bus(*b.bus), payload);
  EXPECT_FALSE(b.bus->bios_readable);
  EXPECT_EQ(b.bus->unmapped_count, 12345u);
  EXPECT_EQ(b.bus->matrix.remap_count, 1u);
  // The remapped page shows image offset 0x600, where the pattern holds 0x600 / 2 = 0x300; without
  // the loaded mapper it would be 0x200.
  EXPECT_EQ(b.bus->read16(0x08000400), 0x600u / 2);
}

TEST(BusSnapshot, PayloadEndingAfterTheCountersKeepsClockAndMapper) {
  MappedBus a;
  scribble(*a.bus, 2);
  std::vector<uint8_t> payload = save_bus(*a.bus);
  payload.resize(395277);

  MappedBus b;
  b.bus->matrix.write32(0x08800104, 0x800);
  b.bus->matrix.write32(0x08800100, 1);
  SnapshotWriter clock_before;
  b.bus->rtc.serialize(clock_before);
  // Both buses have remapped once, so remap_count alone cannot tell whose mapper state is present;
  // a page entry is compared too.
  const uint32_t page0 = b.bus->matrix.pages[0];
  SnapshotReader r(payload);
  ASSERT_TRUE(b.bus->deserialize(r));
  EXPECT_EQ(b.bus->matrix.pages[0], page0);
  EXPECT_EQ(b.bus->matrix.remap_count, 1u);
  SnapshotWriter clock_after;
  b.bus->rtc.serialize(clock_after);
  EXPECT_EQ(clock_after.data(), clock_before.data());
  EXPECT_EQ(b.bus->unmapped_count, 12345u);
  EXPECT_EQ(b.bus->ewram[64], a.bus->ewram[64]);

  // With the clock but no mapper part, the mapper stays as it was too.
  std::vector<uint8_t> with_clock = save_bus(*a.bus);
  with_clock.resize(395277 + 42);
  MappedBus c;
  SnapshotReader r2(with_clock);
  ASSERT_TRUE(c.bus->deserialize(r2));
  // Bus a has remapped once, so a mapper taken from the payload would show 1 here.
  EXPECT_EQ(c.bus->matrix.remap_count, 0u);
}

TEST(BusSnapshot, TruncatedOrDamagedPayloadsChangeNothing) {
  MappedBus a;
  scribble(*a.bus, 3);
  const std::vector<uint8_t> payload = save_bus(*a.bus);
  // Cuts around the part boundaries: 262143 is one byte short of EWRAM's size, 395264 has the
  // arrays but no counters, 395278 and 395318 split the clock, and 395320 and 395415 split the
  // mapper.
  const size_t cuts[] = {0,      1,      262143,     262144,      394239,     395264,     395266,
                         395268, 395270, 395277 + 1, 395277 + 41, 395319 + 1, 395319 + 96};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    MappedBus b;
    // A different seed from the payload's, so even a partly applied load would show in the
    // comparison.
    scribble(*b.bus, 4);
    const std::vector<uint8_t> before = save_bus(*b.bus);
    std::vector<uint8_t> part(payload.begin(), payload.begin() + long(cut));
    SnapshotReader r(part);
    EXPECT_FALSE(b.bus->deserialize(r));
    EXPECT_EQ(save_bus(*b.bus), before);
  }
}

TEST(BusSnapshot, RandomPayloadsNeverCrash) {
  std::mt19937 rng(20261219);
  MappedBus b;
  for (int iter = 0; iter < 60; ++iter) {
    std::vector<uint8_t> payload;
    if (iter % 3 == 0) {
      payload.resize(rng() % 512);
    } else {
      payload = save_bus(*b.bus);
      // At most 149 bytes are removed, which leaves the size above 395264, so the modulus on the
      // next line is never zero.
      payload.resize(payload.size() - (rng() % 150));  // cut inside the clock or mapper part
      for (int k = 0; k < 32; ++k) payload[395264 + rng() % (payload.size() - 395264)] = uint8_t(rng());
    }
    for (auto& v : payload) {
      if (iter % 3 == 0) v = uint8_t(rng());
    }
    // Accepted payloads stay loaded, so each iteration starts from whatever the previous ones left
    // behind.
    const std::vector<uint8_t> before = save_bus(*b.bus);
    SnapshotReader r(payload);
    if (!b.bus->deserialize(r)) {
      ASSERT_EQ(save_bus(*b.bus), before) << "iteration " << iter;
    }
    // Whatever was accepted leaves a bus that still works.
    (void)b.bus->read32(0x08000000 + (rng() & 0x3FFC));
    (void)b.bus->prefetch_word(0x08000000 + (rng() & 0x1FFC), false);
  }
}

// Puts interrupts, halt, timers and DMA into states that differ from a new block, so that a field
// lost in the snapshot shows up.
void busy_io(GbaIo& io) {
  io.write16(0x200, 0x3FFF);
  io.write16(0x208, 1);
  io.request_irq(0x0102);
  io.write8(0x301, 0);
  io.write16(0x100, 0xFF00);
  io.write16(0x102, 0x81);
  io.write16(0x104, 0x1234);
  io.write16(0x106, 0x84);
  // Timer 0 counts once per 64 cycles, so 1000 cycles give 15 counts and leave 40 in its
  // accumulator. Reloaded with 0xFF00, it is still far from overflow.
  io.tick_timers(1000);
  io.write32(0xB0, 0x02000000);
  io.write32(0xB4, 0x03000000);
  io.write16(0xBA, 0xA000);  // HBlank, enabled: latches set
  io.dma_transfers[2] = 7;
  // Larger than 32 bits, so a counter cut to a word would not survive the round trip.
  io.dma_units[3] = 0x123456789ull;
  io.io_unhandled = 99;
}

TEST(IoSnapshot, RoundTrip) {
  GbaIo a;
  busy_io(a);
  const std::vector<uint8_t> payload = save_io(a);
  ASSERT_EQ(payload.size(), GbaIo::kSnapshotBytes);
  GbaIo b;
  b.set_keyinput(0x3F0);
  SnapshotReader r(payload);
  ASSERT_TRUE(b.deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(save_io(b), payload);
  EXPECT_EQ(b.halted, 1u);
  EXPECT_EQ(b.timer_acc[0], 1000u % 64);
  EXPECT_EQ(b.dma_src[0], 0x02000000u);
  EXPECT_EQ(b.host_keys, 0x3F0u) << "host keys are not part of the snapshot";
  EXPECT_EQ(b.cosim_hash(), a.cosim_hash());
}

TEST(IoSnapshot, BadPayloadsChangeNothing) {
  GbaIo a;
  busy_io(a);
  const std::vector<uint8_t> payload = save_io(a);
  std::vector<std::vector<uint8_t>> bad;
  for (size_t cut : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1030), size_t(1168)}) {
    bad.emplace_back(payload.begin(), payload.begin() + long(cut));
  }
  std::vector<uint8_t> acc = payload;
  // Byte 1 of the third 32-bit accumulator, which starts at 1121 + 8 = 1129. The largest prescaler
  // is 1024, so a valid remainder is at most 1023.
  acc[1121 + 4 * 2 + 1] = 0x04;  // timer 2 accumulator 0x400: beyond any prescaler
  bad.push_back(acc);
  for (size_t i = 0; i < bad.size(); ++i) {
    GbaIo b;
    b.write16(0x200, 0x0042);
    const std::vector<uint8_t> before = save_io(b);
    SnapshotReader r(bad[i]);
    EXPECT_FALSE(b.deserialize(r)) << "case " << i;
    EXPECT_EQ(save_io(b), before) << "case " << i;
  }
}

TEST(IoSnapshot, RandomPayloadsNeverCrash) {
  std::mt19937 rng(7);
  // A whole machine, because the timers and DMA run after an accepted load need a bus behind the
  // I/O block.
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  GbaIo& io = bus->io;
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<uint8_t> payload(rng() % (GbaIo::kSnapshotBytes + 40));
    for (auto& v : payload) v = uint8_t(rng());
    // Clearing the upper three bytes of the four accumulators leaves values up to 255; a random
    // 32-bit word would nearly always exceed the prescaler limit and be refused.
    if (iter & 1) {
      // Plausible timer state so that the section is accepted more often.
      for (size_t k = 1121; k + 4 <= payload.size() && k < 1137; k += 4)
        payload[k + 1] = payload[k + 2] = payload[k + 3] = 0;
    }
    const std::vector<uint8_t> before = save_io(io);
    SnapshotReader r(payload);
    if (!io.deserialize(r)) {
      ASSERT_EQ(save_io(io), before) << "iteration " << iter;
      continue;
    }
    // An accepted section must leave a block whose devices still run.
    io.tick_timers(rng() % 100000);
    (void)io.cycles_until_next_timer_event();
    io.run_timed_dma(1 + int(rng() % 2));
    // The block is reused in the next iteration, so the DMA cost is dropped rather than added up.
    io.dma_pending_cycles = 0;
  }
}

}  // namespace
