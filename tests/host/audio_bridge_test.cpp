/*
 * Exercises an audio resampling bridge that takes pushed 16-bit frames at one rate and hands out
 * frames at another. Tests build a config, pass it to rab_init, then drive rab_push and rab_pull
 * and check samples, statistics or the bridge's own fields. Positions and fill are counted in
 * input frames, while fades and concealment are checked in output frames. Most expected numbers
 * come from 65536 Hz mono input with a 60 ms target fill, set up by one helper.
 */
#include "host/audio_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

rab_config window_config(double output_rate) {
  rab_config c;
  // Defaults go in first so that fields not set below, such as taps and phases, still hold usable
  // values.
  rab_config_defaults(&c);
  c.channels = 1;
  c.input_rate = 65536;
  c.output_rate = output_rate;
  c.target_fill_ms = 60;
  c.start_gate_ms = 250;
  return c;
}

// Frees the bridge on scope exit, even when an ASSERT leaves the test early. The zeroed start
// matters because rab_free also runs after a rab_init that returned an error.
struct Bridge {
  rab_bridge b{};
  ~Bridge() { rab_free(&b); }
};

TEST(AudioBridge, InitCodes) {
  const struct {
    const char* name;
    // Captureless lambdas convert to this plain function pointer. An edit breaks at most one field
    // of a valid config, so the returned code can be tied to that field.
    void (*edit)(rab_config&);
    int code;
  } cases[] = {
      {"valid", [](rab_config&) {}, RAB_OK},
      {"three channels", [](rab_config& c) { c.channels = 3; }, RAB_ERR_CHANNELS},
      {"odd taps", [](rab_config& c) { c.taps = 31; }, RAB_ERR_TAPS},
      {"two taps", [](rab_config& c) { c.taps = 2; }, RAB_ERR_TAPS},
      {"eight phases", [](rab_config& c) { c.phases = 8; }, RAB_ERR_PHASES},
      {"output rate 0", [](rab_config& c) { c.output_rate = 0; }, RAB_ERR_RATE},
      {"negative input rate", [](rab_config& c) { c.input_rate = -1; }, RAB_ERR_RATE},
  };
  for (const auto& c : cases) {
    rab_config cfg = window_config(48000);
    c.edit(cfg);
    Bridge br;
    EXPECT_EQ(rab_init(&br.b, &cfg), c.code) << c.name;
  }
  rab_config cfg = window_config(48000);
  EXPECT_EQ(rab_init(nullptr, &cfg), RAB_ERR_NULL);
  Bridge br;
  EXPECT_EQ(rab_init(&br.b, nullptr), RAB_ERR_NULL);
}

TEST(AudioBridge, WindowConfiguration) {
  Bridge br;
  rab_config cfg = window_config(48000);
  ASSERT_EQ(rab_init(&br.b, &cfg), RAB_OK);
  EXPECT_EQ(br.b.capacity, 19039);
  EXPECT_DOUBLE_EQ(br.b.gate_ms, 250);
  EXPECT_DOUBLE_EQ(br.b.read_pos, 15);
  // Input frames consumed per output frame, about 1.365 here.
  EXPECT_DOUBLE_EQ(br.b.step, 65536.0 / 48000.0);
  // Every phase has unit gain at DC.
  for (int p = 0; p < cfg.phases; p += 37) {
    double sum = 0;
    // The table is stored row by row: cfg.taps coefficients for phase 0, then those for phase 1,
    // and so on.
    for (int t = 0; t < cfg.taps; ++t) sum += br.b.table[p * cfg.taps + t];
    EXPECT_NEAR(sum, 1.0, 1e-5) << p;
  }
  Bridge d;
  rab_config defaults;
  rab_config_defaults(&defaults);
  ASSERT_EQ(rab_init(&d.b, &defaults), RAB_OK);
  EXPECT_EQ(d.b.capacity, 7234);
}

TEST(AudioBridge, GateThenFadeIn) {
  Bridge br;
  rab_config cfg = window_config(48000);
  ASSERT_EQ(rab_init(&br.b, &cfg), RAB_OK);
  std::vector<int16_t> dc(65536 / 10, 16384);  // 100 ms of a constant
  std::vector<int16_t> out(480);
  // One push is 6553 frames, about 100 ms, so the 250 ms gate opens only after the third.
  rab_push(&br.b, dc.data(), static_cast<int>(dc.size()));
  rab_pull(&br.b, out.data(), static_cast<int>(out.size()));
  for (int16_t s : out) EXPECT_EQ(s, 0);  // gate closed below 250 ms
  rab_push(&br.b, dc.data(), static_cast<int>(dc.size()));
  rab_push(&br.b, dc.data(), static_cast<int>(dc.size()));
  rab_pull(&br.b, out.data(), static_cast<int>(out.size()));
  // At frame 50 the fade gain is near 50/144, and by frame 200 it is over.
  EXPECT_TRUE(br.b.started);
  // A 3 ms fade-in: 144 frames at 48 kHz, rising, then the full value.
  EXPECT_LT(out[0], 200);
  EXPECT_GT(out[100], out[50]);
  EXPECT_NEAR(out[200], 16384, 2);
  EXPECT_NEAR(out[479], 16384, 2);
}

// The error is relative to the 60 ms target: (90 - 60) / 60 = 0.5. Fills of 60.5 and 59.2 ms lie
// close enough to count as no error.
TEST(AudioBridge, RateControl) {
  const struct {
    double fill_ms;
    double error;
  } cases[] = {{60.5, 0.0}, {59.2, 0.0}, {90, 0.5}, {30, -0.5}};
  for (const auto& c : cases) {
    Bridge br;
    rab_config cfg = window_config(48000);
    cfg.start_gate_ms = 0;
    ASSERT_EQ(rab_init(&br.b, &cfg), RAB_OK);
    // The 15 extra frames keep the read position set below from falling before the start of the
    // input.
    const int frames = static_cast<int>(c.fill_ms * 65536 / 1000) + 15;
    std::vector<int16_t> in(static_cast<size_t>(frames), 0);
    rab_push(&br.b, in.data(), frames);
    br.b.read_pos = static_cast<double>(br.b.write_pos) - c.fill_ms * 65536 / 1000;
    // Pulling zero frames runs the rate control once without consuming input.
    rab_pull(&br.b, nullptr, 0);
    const double smoothed = 12.0 / 87.0 * c.error;
    EXPECT_NEAR(br.b.smoothed_error, smoothed, 1e-3) << c.fill_ms;
    // For 90 ms, smoothed is about 0.069 and desired about 0.00138, inside the 0.005 limit. A
    // single update may move the correction by only 0.00009, so that is the value expected.
    const double desired = std::fmax(-0.005, std::fmin(0.005, 0.02 * smoothed));
    EXPECT_NEAR(br.b.correction, std::fmax(-0.00009, std::fmin(0.00009, desired)), 1e-9) << c.fill_ms;
  }
}

TEST(AudioBridge, OverflowDropsTheOldest) {
  Bridge br;
  rab_config cfg = window_config(48000);
  ASSERT_EQ(rab_init(&br.b, &cfg), RAB_OK);
  std::vector<int16_t> in(static_cast<size_t>(br.b.capacity) + 500, 1);
  rab_push(&br.b, in.data(), static_cast<int>(in.size()));
  rab_stats st;
  rab_get_stats(&br.b, &st);
  // Frames are dropped once a new one is capacity - 1 ahead of the read
  // position, which starts at 15.
  const uint64_t room = static_cast<uint64_t>(br.b.capacity - 1) + 15;
  // With capacity 19039, 19539 frames are pushed and 19053 fit, which leaves 486 drops. Dropped
  // frames still count as pushed.
  EXPECT_EQ(st.overflow_drops, in.size() - room);
  EXPECT_EQ(st.frames_pushed, in.size());
  EXPECT_NEAR(rab_fill_ms(&br.b), static_cast<double>(br.b.capacity - 1) * 1000 / 65536, 0.05);
}

TEST(AudioBridge, SaturatesAtTheInt16Range) {
  Bridge br;
  rab_config cfg = window_config(65536);
  cfg.start_gate_ms = 0;
  ASSERT_EQ(rab_init(&br.b, &cfg), RAB_OK);
  // A full-scale square wave overshoots through the filter's ripple.
  std::vector<int16_t> in(65536 / 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 8) % 2 ? 32767 : -32768;
  rab_push(&br.b, in.data(), static_cast<int>(in.size()));
  std::vector<int16_t> out(8000);
  rab_pull(&br.b, out.data(), static_cast<int>(out.size()));
  int high = 0, low = 0;
  for (int16_t s : out) {
    // Counts samples sitting exactly on the limits, which shows that overshoot is clamped there.
    high += s == 32767;
    low += s == -32768;
  }
  EXPECT_GT(high, 0);
  EXPECT_GT(low, 0);
}

TEST(AudioBridge, ConcealsAnUnderrunWithTheLastPeriod) {
  Bridge br;
  rab_config cfg;
  rab_config_defaults(&cfg);
  cfg.channels = 1;
  cfg.input_rate = 48000;
  cfg.output_rate = 48000;
  ASSERT_EQ(rab_init(&br.b, &cfg), RAB_OK);
  // 100 ms of a sine of period 10 ms (480 frames).
  std::vector<int16_t> in(4800);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 480.0));
  rab_push(&br.b, in.data(), static_cast<int>(in.size()));
  std::vector<int16_t> out(4800 + 3840 + 1000);
  // Asks for far more than the 4800 frames pushed, so one pull passes through normal output,
  // concealment and underrun in turn.
  rab_pull(&br.b, out.data(), static_cast<int>(out.size()));
  rab_stats st;
  rab_get_stats(&br.b, &st);
  EXPECT_EQ(st.stretch_events, 1u);
  EXPECT_DOUBLE_EQ(br.b.conceal_period, 480);  // the smallest of the equally good lags 10 and 20 ms
  EXPECT_EQ(st.stretch_frames, 3840u);         // 80 ms at most
  // Normal output ran until the filter ran out of future input.
  const size_t normal = out.size() - 3840 - st.underruns;
  // Reading starts at frame 15 and the filter needs about 16 frames ahead, so roughly 4769 frames
  // come out normally.
  EXPECT_NEAR(static_cast<double>(normal), 4800 - 15 - 16, 2);
  // The concealed stretch keeps the sine going with its own period.
  for (size_t n = normal + 600; n < normal + 3000; n += 97) EXPECT_NEAR(out[n], out[n - 480], 400) << n;
  // The points are a quarter period (120 frames) apart, so a sine cannot be near zero at both.
  // This rules out silence, which the periodicity check above would accept.
  EXPECT_GT(std::abs(out[normal + 1000]) + std::abs(out[normal + 1120]), 4000);
  // After it, the last value fades to silence within 3 ms while underruns count.
  EXPECT_EQ(st.underruns, out.size() - normal - 3840);
  for (size_t n = normal + 3840 + 144; n < out.size(); ++n) ASSERT_EQ(out[n], 0) << n;
}

}  // namespace
