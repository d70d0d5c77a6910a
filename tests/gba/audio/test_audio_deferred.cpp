// The scheduler hands the sound unit its cycles with defer; the sample
// events then run when something looks at the unit. A unit driven that way
// must give what a unit stepped event by event gives, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "audio_test_util.h"
#include "base/snapshot_stream.h"
#include "gba/audio.h"

using gba::GbaAudio;

namespace {

std::vector<uint8_t> save(const GbaAudio& a) {
  gbakiln::debug::SnapshotWriter w;
  a.serialize(w);
  return w.data();
}

std::vector<int16_t> drain(GbaAudio& a) {
  std::vector<int16_t> out(GbaAudio::kRingSize);
  out.resize(a.drain_samples(out.data(), out.size()));
  return out;
}

// Steps the unit as a scheduler with the sound unit in its horizon does:
// never past the next sample event.
void step_eagerly(GbaAudio& a, uint64_t cycles) {
  while (cycles > 0) {
    const uint64_t step = std::min<uint64_t>(cycles, a.cycles_until_next_sample());
    a.tick(static_cast<uint32_t>(step));
    cycles -= step;
  }
}

enum class Op { Write8, PushA, PushB, Overflow, Drain };

struct Pair {
  GbaAudio eager;
  GbaAudio lazy;

  void pass(uint64_t cycles) {
    step_eagerly(eager, cycles);
    lazy.defer(static_cast<uint32_t>(cycles));
  }
  void write8(uint32_t offset, uint8_t v) {
    eager.write_io8(offset, v);
    lazy.write_io8(offset, v);
  }
  void apply(Op op, uint32_t x, uint32_t y) {
    switch (op) {
      case Op::Write8: write8(x, static_cast<uint8_t>(y)); break;
      case Op::PushA:
        eager.write_io32(0xA0, y);
        lazy.write_io32(0xA0, y);
        break;
      case Op::PushB:
        eager.write_io32(0xA4, y);
        lazy.write_io32(0xA4, y);
        break;
      case Op::Overflow:
        eager.timer_overflow(static_cast<int>(x));
        lazy.timer_overflow(static_cast<int>(x));
        break;
      case Op::Drain: EXPECT_EQ(drain(eager), drain(lazy)); break;
    }
  }
};

// The two units agree in their samples, their state and their capture.
void expect_same_state(Pair& p) {
  p.lazy.settle();
  EXPECT_EQ(p.lazy.samples_generated, p.eager.samples_generated);
  EXPECT_EQ(save(p.lazy), save(p.eager));
  std::vector<GbaAudio::CapSample> ce(GbaAudio::kCaptureSize), cl(GbaAudio::kCaptureSize);
  uint64_t fe = 0, fl = 0;
  const uint64_t ne = p.eager.query_capture(0, ce.size(), ce.data(), fe);
  const uint64_t nl = p.lazy.query_capture(0, cl.size(), cl.data(), fl);
  ASSERT_EQ(ne, nl);
  EXPECT_EQ(fe, fl);
  for (uint64_t i = 0; i < ne; ++i)
    ASSERT_EQ(std::memcmp(&ce[i], &cl[i], sizeof ce[i]), 0) << "capture record " << fe + i;
}

}  // namespace

TEST(AudioDeferred, ObserversSeeTheEventsOnTime) {
  // Every kind of access that reads or changes what the sample events use,
  // at random cycles, over all four output rates.
  const uint32_t registers[] = {0x62, 0x63, 0x64, 0x65, 0x68, 0x69, 0x6C, 0x6D, 0x70, 0x72, 0x73, 0x74, 0x75,
                                0x78, 0x79, 0x7C, 0x7D, 0x80, 0x81, 0x82, 0x83, 0x84, 0x89, 0x90, 0x9F};
  std::mt19937 rng(1234);
  Pair p;
  audiotest::settle(p.eager);
  audiotest::settle(p.lazy);
  p.write8(0x84, 0x80);
  p.write8(0x80, 0x77);
  p.write8(0x81, 0xFF);
  p.write8(0x82, 0x0E);
  p.write8(0x83, 0x77);  // FIFO A on timer 0, B on timer 1, both sides
  for (int i = 0; i < 4000; ++i) {
    p.pass(rng() % 3000 + 1);
    const uint32_t pick = rng() % 10;
    const uint32_t value = rng();
    if (pick < 4) {
      uint32_t offset = registers[value % std::size(registers)];
      uint8_t v = static_cast<uint8_t>(value >> 8);
      if (offset == 0x89) v &= 0xC3;  // every output rate, bias kept small
      if (offset == 0x84) v |= 0x80;  // the master enable stays on mostly
      p.apply(Op::Write8, offset, v);
    } else if (pick < 6) {
      p.apply(Op::Overflow, value & 1, 0);
    } else if (pick < 8) {
      p.apply((value & 1) ? Op::PushA : Op::PushB, 0, value);
    } else {
      p.apply(Op::Drain, 0, 0);
    }
    if (HasFailure()) FAIL() << "diverged at step " << i;
  }
  p.apply(Op::Drain, 0, 0);
  expect_same_state(p);
}

TEST(AudioDeferred, SilenceInLongStretchesIsTheSameSilence) {
  // With the unit off the lazy unit runs the events of a stretch in one go.
  // The stretches cross a partly mixed event, fill the output ring past its
  // size without a drain and wrap the capture ring, at every output rate.
  struct Case {
    uint8_t rate;         // SOUNDBIAS bits 14-15
    uint32_t into_event;  // cycles into an event when the unit is switched off
    uint64_t silent;      // cycles then passed in stretches of a frame
  };
  const Case cases[] = {{0, 0, 280896}, {0, 700, 9000000}, {1, 300, 4000000}, {2, 1000, 3000000}, {3, 100, 17500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << int{c.rate} << " into " << c.into_event);
    Pair p;
    audiotest::settle(p.eager);
    audiotest::settle(p.lazy);
    p.write8(0x89, static_cast<uint8_t>(0x02 | (c.rate << 6)));
    p.write8(0x84, 0x80);
    p.write8(0x80, 0x77);
    p.write8(0x81, 0x22);
    p.write8(0x82, 0x0E);
    p.write8(0x83, 0x33);
    p.write8(0x68, 0x80);
    p.write8(0x69, 0xF0);
    p.write8(0x6C, 0x00);
    p.write8(0x6D, 0x87);  // channel 2 plays
    p.apply(Op::PushA, 0, 0x7F40C080u);
    p.apply(Op::Overflow, 0, 0);
    p.pass(3 * GbaAudio::kEventCycles + c.into_event);
    p.write8(0x63, 0x00);  // mixes the slots already due, then the unit goes off
    p.write8(0x84, 0x00);
    for (uint64_t left = c.silent; left > 0;) {
      const uint64_t step = std::min<uint64_t>(left, 280896);
      p.pass(step);
      left -= step;
    }
    p.lazy.settle();
    EXPECT_EQ(p.lazy.ring_read, p.eager.ring_read);
    EXPECT_EQ(p.lazy.ring_write, p.eager.ring_write);
    EXPECT_EQ(p.lazy.ring, p.eager.ring);
    // Back on, both go on alike.
    p.write8(0x84, 0x80);
    p.write8(0x6D, 0x87);
    p.pass(50000);
    p.apply(Op::Drain, 0, 0);
    expect_same_state(p);
  }
}

TEST(AudioDeferred, UnitLeavesTheHorizonAndSettlesEachFrame) {
  Pair p;
  audiotest::settle(p.eager);
  audiotest::settle(p.lazy);
  EXPECT_EQ(p.lazy.cycles_until_next_event(), 0xFFFFFFFFu);
  // Short of a frame nothing runs until something looks; a frame's worth of
  // cycles runs its events even when nothing does.
  const uint64_t before = p.lazy.samples_generated;
  p.pass(1000);
  EXPECT_EQ(p.lazy.samples_generated, before);
  EXPECT_EQ(p.lazy.deferred_cycles, 1000u);
  p.pass(280896 - 1000);
  EXPECT_EQ(p.lazy.deferred_cycles, 0u);
  EXPECT_EQ(p.lazy.samples_generated, p.eager.samples_generated);
  EXPECT_EQ(p.lazy.cycle_accum, p.eager.cycle_accum);
  // A load replaces the unit: cycles deferred before it are dropped.
  const std::vector<uint8_t> state = save(p.eager);
  p.lazy.defer(5000);
  gbakiln::debug::SnapshotReader r(state);
  ASSERT_TRUE(p.lazy.deserialize(r));
  EXPECT_EQ(p.lazy.deferred_cycles, 0u);
  EXPECT_EQ(save(p.lazy), state);
}
