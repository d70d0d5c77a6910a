/*
 * Checks the byte layout of the sound unit's snapshot and the rules for loading one. A unit is
 * saved to a byte vector, sometimes altered at a fixed offset, and loaded into a second unit,
 * which is saved again for comparison. Equal vectors prove equal stored state only, so what the
 * snapshot leaves out is checked through members or later output. The offsets are literals: 214
 * bytes of fields, the ring samples, then 60 bytes of fields, so a layout change means updating
 * them together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio_test_util.h"
#include "base/snapshot_stream.h"
#include "gba/audio.h"

using gba::GbaAudio;
using gbakiln::debug::SnapshotReader;
using gbakiln::debug::SnapshotWriter;
using namespace audiotest;

namespace {

std::vector<uint8_t> save(const GbaAudio& a) {
  SnapshotWriter w;
  a.serialize(w);
  return w.data();
}

// Returns false when the payload is refused; the unit must then be as it was before the call.
bool load(GbaAudio& a, const std::vector<uint8_t>& bytes) {
  SnapshotReader r(bytes);
  return a.deserialize(r);
}

// Stores the low `size` bytes of `v`, lowest first, without a bounds check: 500 in 4 bytes becomes
// F4 01 00 00. The range must lie inside `b`.
void put(std::vector<uint8_t>& b, size_t off, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes taken by the 16-bit ring samples. Fields behind them are addressed as a literal plus
// kRing.
constexpr size_t kRing = 2 * GbaAudio::kRingSize;

// A unit with something in every stored part.
void busy(GbaAudio& a) {
  settle(a);
  a.write_io8(0x84, 0x80);
  a.write_io8(0x80, 0x75);
  a.write_io8(0x81, 0xFF);
  a.write_io8(0x82, 0x0E);
  a.write_io8(0x83, 0x47);
  a.write_io8(0x60, 0x2B);
  a.write_io8(0x62, 0x45);
  a.write_io8(0x63, 0xA3);
  a.write_io8(0x64, 0x34);
  a.write_io8(0x65, 0xC5);
  a.write_io8(0x68, 0xC1);
  a.write_io8(0x69, 0x79);
  a.write_io8(0x6C, 0x90);
  a.write_io8(0x6D, 0x86);
  for (uint32_t i = 0; i < 6; ++i) a.write_io32(0xA0, 0x11223344u * (i + 1));
  for (uint32_t i = 0; i < 3; ++i) a.write_io32(0xA4, 0x55667788u + i);
  // Both FIFOs follow timer 1 (0x47 above), so five overflows use up one word and a byte of the
  // next, leaving 3 bytes in play. The 3800 cycles in total are three events of 1024 plus 728, so
  // the unit ends inside an event.
  for (int i = 0; i < 5; ++i) {
    a.tick(700);
    a.timer_overflow(0);
    a.timer_overflow(1);
  }
  a.tick(300);
}

}  // namespace

TEST(AudioSnapshot, SizeAndResetRoundTrip) {
  GbaAudio a;
  std::vector<uint8_t> bytes = save(a);
  ASSERT_EQ(bytes.size(), GbaAudio::kSnapshotSize);
  // 214 + 32768 + 60. The literal makes the test fail if kSnapshotSize and the written size change
  // together.
  ASSERT_EQ(bytes.size(), 33042u);
  GbaAudio b;
  // Loading over a busy unit shows that the stored fields are really overwritten; a fresh one
  // would already hold these power-on values.
  busy(b);
  ASSERT_TRUE(load(b, bytes));
  EXPECT_EQ(b.cycle_accum, 1024u);
  EXPECT_EQ(b.cycles_per_sample, 512u);
  EXPECT_EQ(b.soundbias, 0x200);
  EXPECT_EQ(b.ch1.duty, 2);
  EXPECT_EQ(b.ch1.length, 64);
  EXPECT_EQ(b.volume_left, 7);
  EXPECT_EQ(b.psg_ratio, 1);
  EXPECT_EQ(save(b), bytes);
}

TEST(AudioSnapshot, BusyRoundTripContinuesIdentically) {
  GbaAudio a;
  busy(a);
  std::vector<uint8_t> bytes = save(a);
  EXPECT_EQ(bytes.size(), GbaAudio::kSnapshotSize);
  GbaAudio b;
  ASSERT_TRUE(load(b, bytes));
  EXPECT_EQ(save(b), bytes);
  // Channels 1 and 2 and the FIFOs go on exactly as in the original.
  a.write_io8(0x81, 0x33);
  // 0x33 enables only channels 1 and 2 on both sides, so the enables of 3 and 4, which a load does
  // not carry over, are equal in both units.
  b.write_io8(0x81, 0x33);
  for (int i = 0; i < 40; ++i) {
    a.tick(512);
    b.tick(512);
    if (i % 3 == 0) {
      a.timer_overflow(0);
      b.timer_overflow(0);
    }
  }
  // The ring belongs to the state, so this also compares the samples busy() made before the save.
  std::vector<int16_t> oa(4096), ob(4096);
  uint64_t na = a.drain_samples(oa.data(), oa.size());
  uint64_t nb = b.drain_samples(ob.data(), ob.size());
  ASSERT_EQ(na, nb);
  oa.resize(na);
  ob.resize(nb);
  EXPECT_EQ(oa, ob);
}

TEST(AudioSnapshot, ChannelsThreeAndFourAreNotRestored) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  a.write_io8(0x81, 0xFF);
  a.write_io8(0x62, 0x80);
  a.write_io8(0x63, 0xF0);
  a.write_io8(0x64, 0xE0);
  a.write_io8(0x65, 0x87);
  a.write_io8(0x70, 0x40);
  a.write_io8(0x90, 0xAB);
  a.write_io8(0x70, 0x80);
  a.write_io8(0x73, 0x20);
  a.write_io8(0x75, 0x87);
  a.write_io8(0x79, 0xF0);
  a.write_io8(0x7D, 0x80);
  run(a, 10);
  // Both channels must be running at the save, or finding them stopped after the load would prove
  // nothing.
  ASSERT_EQ(a.ch3.playing, 1);
  ASSERT_EQ(a.ch4.playing, 1);
  std::vector<uint8_t> bytes = save(a);

  GbaAudio b;
  b.write_io8(0x81, 0x40);  // only channel 3 left before the load
  b.write_io8(0x70, 0x80);
  // With bank 0 selected this write reaches bank 1, so the load has a non-zero wave byte to clear.
  b.write_io8(0x95, 0x77);
  ASSERT_TRUE(load(b, bytes));
  EXPECT_EQ(b.ch3.playing, 0);
  EXPECT_EQ(b.ch4.playing, 0);
  EXPECT_EQ(b.ch3.length, 256);
  EXPECT_EQ(b.ch4.length, 64);
  EXPECT_EQ(b.ch4.lfsr, 0x7FFF);
  for (uint8_t v : b.ch3.wave_ram) EXPECT_EQ(v, 0);
  // Enables of channels 1 and 2 come from the state; 3 and 4 stay as before.
  const bool want[8] = {true, true, true, true, true, false, false, false};
  // Two entries per channel, left first: index 4 is channel 3 left, set by the 0x40 above. Indexes
  // 5 to 7 stay off although the saved unit had them on.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.side_enable[i], want[i]) << i;
  // Channel 1 carries on where it was.
  std::vector<int16_t> sa = run(a, 64);
  std::vector<int16_t> sb = run(b, 64);
  // The channel 1 taps are compared instead of the mixed output, because `a` still mixes channels
  // 3 and 4 and `b` does not.
  std::vector<GbaAudio::CapSample> ca(64), cb(64);
  uint64_t first;
  a.query_capture(a.samples_generated - 64, 64, ca.data(), first);
  b.query_capture(b.samples_generated - 64, 64, cb.data(), first);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(ca[i].ch1, cb[i].ch1) << i;
    EXPECT_EQ(cb[i].ch3, 0);
    EXPECT_EQ(cb[i].ch4, 0);
  }
}

TEST(AudioSnapshot, RateComesFromTheStoredCyclesPerSample) {
  GbaAudio a;
  std::vector<uint8_t> bytes = save(a);
  // Offset 202 holds the cycles per sample. 64 gives 1024 / 64 = 16 samples per event, while
  // soundbias keeps 0x200, whose rate bits stand for 512.
  put(bytes, 202, 64, 4);
  GbaAudio b;
  ASSERT_TRUE(load(b, bytes));
  EXPECT_EQ(b.soundbias, 0x200);
  EXPECT_EQ(b.cycles_per_sample, 64u);
  EXPECT_EQ(b.samples_per_event(), 16u);
  // Any non-zero byte of a flag reads as 1.
  bytes[64] = 0x55;
  bytes[192] = 0xFF;
  ASSERT_TRUE(load(b, bytes));
  EXPECT_TRUE(b.master_enable);
  EXPECT_EQ(b.fifo_flags[0], 1);
  // Saving writes the normalised 1, so a payload with other non-zero flag bytes does not come back
  // byte for byte.
  EXPECT_EQ(save(b)[64], 1);
}

TEST(AudioSnapshot, RejectsUnusableFieldsAndKeepsTheUnit) {
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    int size;
  };
  // Several values sit just past a limit: 1025 cycles in an event of 1024, index 16384 in a ring
  // of 16384, 9 words in a queue of 8. 500 is refused because it is none of 512, 256, 128 and 64.
  const Case cases[] = {
      {"ring length", 210, 16383, 4},
      {"ring length huge", 210, 0xFFFFFFFFu, 4},
      {"write index", 214 + kRing, 16384, 8},
      {"read index", 222 + kRing, 1ull << 40, 8},
      {"samples done", 270 + kRing, 17, 4},
      {"cycles per sample 0", 202, 0, 4},
      {"cycles per sample 500", 202, 500, 4},
      {"cycle accumulator", 206, 1025, 4},
      {"FIFO A write", 72 + 32, 8, 1},
      {"FIFO A read", 72 + 33, 200, 1},
      {"FIFO A count", 72 + 34, 9, 1},
      {"FIFO A bytes remaining", 72 + 40, 5, 1},
      {"FIFO B count", 132 + 34, 9, 1},
      {"channel 1 duty", 1, 4, 1},
      {"channel 1 duty step", 16, 8, 1},
      {"channel 1 sweep shift", 28, 40, 1},
      {"channel 2 frequency", 36 + 8, 0x800, 2},
      {"channel 2 volume", 36 + 7, 16, 1},
      {"PSG ratio", 71, 4, 1},
      {"volume left", 65, 8, 1},
  };
  GbaAudio src;
  busy(src);
  const std::vector<uint8_t> good = save(src);
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    put(bad, c.offset, c.value, c.size);
    GbaAudio b;
    busy(b);
    // Without this `b` would equal `src`, and a load that copied good fields before refusing would
    // go unnoticed. 728 + 333 cycles also complete another event.
    b.tick(333);
    const std::vector<uint8_t> before = save(b);
    EXPECT_FALSE(load(b, bad)) << c.what;
    EXPECT_EQ(save(b), before) << c.what;
  }
}

TEST(AudioSnapshot, ShortPayloadsAreRejected) {
  GbaAudio src;
  busy(src);
  const std::vector<uint8_t> good = save(src);
  // Cuts fall at and around field borders, inside the ring samples and, with 273 + kRing, one byte
  // short of the full size.
  const size_t lengths[] = {
      0,           1,           35,         36, 63, 64, 199, 210, 213, 214, 1000, 214 + kRing - 1, 214 + kRing + 7,
      238 + kRing, 270 + kRing, 273 + kRing};
  for (size_t len : lengths) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + len);
    GbaAudio b;
    const std::vector<uint8_t> before = save(b);
    EXPECT_FALSE(load(b, cut)) << len;
    EXPECT_EQ(save(b), before) << len;
  }
}

TEST(AudioSnapshot, RandomPayloadsNeverBreakTheUnit) {
  std::mt19937 rng(12345);
  GbaAudio src;
  busy(src);
  const std::vector<uint8_t> good = save(src);
  int accepted = 0;
  for (int iter = 0; iter < 200; ++iter) {
    std::vector<uint8_t> bytes;
    if (iter % 2 == 0) {
      bytes.resize(rng() % (good.size() + 64));
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      // One to eight bytes change, only in the 214 before or the 60 behind the ring samples, where
      // the checked fields are.
      bytes = good;
      int flips = 1 + rng() % 8;
      for (int i = 0; i < flips; ++i)
        bytes[rng() % 2 ? rng() % 214 : 214 + kRing + rng() % 60] = static_cast<uint8_t>(rng());
    }
    GbaAudio a;
    const std::vector<uint8_t> before = save(a);
    bool ok = load(a, bytes);
    if (!ok) {
      ASSERT_EQ(save(a), before) << iter;
      continue;
    }
    accepted++;
    ASSERT_LT(a.ring_write, GbaAudio::kRingSize);
    ASSERT_LT(a.ring_read, GbaAudio::kRingSize);
    // An accepted payload must also leave a unit that can run on, through FIFO steps and random
    // rate changes.
    for (int i = 0; i < 8; ++i) {
      a.tick(300);
      a.timer_overflow(i & 1);
      a.write_io8(0x89, static_cast<uint8_t>(rng()));
    }
    int16_t out[2048];
    a.drain_samples(out, 2048);
  }
  // If nothing were accepted, the checks after a successful load would never have run.
  EXPECT_GT(accepted, 0);
}
