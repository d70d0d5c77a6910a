#include <gtest/gtest.h>

#include <cstdlib>

#include "audio_test_util.h"
#include "gba/audio.h"
#include "tests/support/switch_env.h"

namespace {
// The switch is read once per process, at the first FIFO step or query.
const bool kTraceSet = [] {
  gktest::set_env("GBAKILN_AUDIO_FIFO_TRACE", "1");
  return true;
}();
}  // namespace

using gba::GbaAudio;

TEST(AudioTrace, RecordsEveryFifoStep) {
  ASSERT_TRUE(kTraceSet);
  EXPECT_TRUE(GbaAudio::debug_fifo_trace_enabled());
  GbaAudio a;
  audiotest::settle(a);
  EXPECT_EQ(a.debug_trace_entry(0).slots, 0u);  // never allocated yet
  a.write_io8(0x83, 0x40);                      // A on timer 0, B on timer 1
  a.write_io32(0xA0, 0x0302017Fu);
  a.write_io32(0xA4, 0x000000F0u);
  a.tick(600);
  a.timer_overflow(0);
  a.timer_overflow(1);
  ASSERT_EQ(a.trace_count, 2u);
  gba::FifoTraceEntry e0 = a.debug_trace_entry(0);
  EXPECT_EQ(e0.base, 2u);
  EXPECT_EQ(e0.fifo, 0);
  EXPECT_EQ(e0.until, 424u);
  EXPECT_EQ(e0.start, 1u);
  EXPECT_EQ(e0.slots, 2u);
  EXPECT_EQ(e0.count, 0);
  EXPECT_EQ(e0.remaining, 4);
  EXPECT_EQ(e0.sample, 0x7F);
  gba::FifoTraceEntry e1 = a.debug_trace_entry(1);
  EXPECT_EQ(e1.fifo, 1);
  EXPECT_EQ(e1.sample, -16);
  EXPECT_EQ(a.debug_trace_entry(2).slots, 0u);
}

TEST(AudioTrace, WrapsAfter1024Entries) {
  GbaAudio a;
  audiotest::settle(a);
  a.write_io8(0x83, 0x40);  // B on timer 1: only A steps
  for (uint32_t i = 0; i < 1500; ++i) {
    a.write_io32(0xA0, i & 0x7F);
    a.timer_overflow(0);
    a.timer_overflow(0);
    a.timer_overflow(0);
    a.timer_overflow(0);
  }
  EXPECT_EQ(a.trace_count, 1024u);
  EXPECT_EQ(a.trace.size(), 1024u);
  // 6,000 steps; the oldest kept is step 4,976, the first byte of word 1,244.
  gba::FifoTraceEntry oldest = a.debug_trace_entry(0);
  EXPECT_EQ(oldest.sample, static_cast<int8_t>(1244 & 0x7F));
  EXPECT_EQ(oldest.remaining, 4);
  gba::FifoTraceEntry newest = a.debug_trace_entry(1023);
  EXPECT_EQ(newest.sample, 0);
  EXPECT_EQ(newest.remaining, 1);
  EXPECT_EQ(a.debug_trace_entry(1024).slots, 0u);
}
