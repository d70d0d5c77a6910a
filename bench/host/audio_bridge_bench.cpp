// The audio bridge over 60 s: the game pushes a frame's worth of 65,536 Hz
// samples every 1/59.7275 s (with a little scheduling jitter), a 48,000 Hz
// device pulls 1,024 frames per callback. Prints underruns, overflow drops,
// the fill the bridge settles at (the latency) and what the resampler costs
// per second of audio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "host/audio_bridge.h"

int main() {
  constexpr double kIn = 65536, kOut = 48000, kFrameHz = 16777216.0 / 280896.0, kSeconds = 60;
  rab_config cfg;
  rab_config_defaults(&cfg);
  // With one channel a frame is one sample, so the sizes of block and out count frames directly.
  cfg.channels = 1;
  cfg.input_rate = kIn;
  cfg.output_rate = kOut;
  cfg.target_fill_ms = 60;
  cfg.start_gate_ms = 250;
  rab_bridge b{};
  if (rab_init(&b, &cfg) != RAB_OK) {
    std::fprintf(stderr, "rab_init failed\n");
    return 1;
  }
  // A fixed seed repeats the same jitter on each run, which keeps runs comparable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.004, 0.004);
  std::vector<int16_t> block(4096), out(1024);
  double produced = 0, next_push = 0, next_pull = 0, phase = 0;
  long double pull_ns = 0;
  std::vector<double> fills, late;
  uint64_t pulls = 0;
  while (next_pull < kSeconds) {
    // Simulated time: nothing sleeps, and whichever event is due first runs. A tie goes to the
    // push, so at time 0 the bridge gets samples before the first pull.
    if (next_push <= next_pull) {
      // One frame's samples: a 440 Hz tone.
      const double want = (next_push + 1 / kFrameHz) * kIn - produced;
      // Truncation leaves the fraction owed to the next block, since produced counts whole
      // samples. Without jitter a frame is 65536 / 59.7275 = 1097.25 samples, so the blocks run
      // 1097, 1097, 1097, 1098.
      const int n = static_cast<int>(want);
      for (int i = 0; i < n; ++i) {
        block[i] = static_cast<int16_t>(8000 * std::sin(phase));
        // The phase carries over from block to block, so the tone has no jump where two pushes
        // meet.
        phase += 2 * 3.14159265358979 * 440 / kIn;
      }
      produced += n;
      rab_push(&b, block.data(), n);
      // The jitter is at most 1 ms either way, about 66 samples more or less in the next block,
      // which stays far below the 4096 that block holds.
      next_push += 1 / kFrameHz + jitter(rng) * 0.25;
      next_push = std::max(next_push, produced / kIn - 0.004);
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      rab_pull(&b, out.data(), static_cast<int>(out.size()));
      // The clock brackets the pull alone, leaving the sine generation and the push out of the
      // resampler's cost.
      pull_ns += std::chrono::duration<long double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      ++pulls;
      if (next_pull > 5) fills.push_back(rab_fill_ms(&b));
      if (next_pull > kSeconds - 10) late.push_back(rab_fill_ms(&b));
      // One callback covers 1024 / 48000 s, about 21.3 ms.
      next_pull += out.size() / kOut;
    }
  }
  rab_stats st;
  rab_get_stats(&b, &st);
  // Sorting puts the minimum at the front and the maximum at the back for the report.
  std::sort(fills.begin(), fills.end());
  double mean = 0;
  for (double f : fills) mean += f;
  mean /= fills.empty() ? 1 : fills.size();
  const double audio_seconds = static_cast<double>(st.frames_pulled) / kOut;
  std::printf("audio_bridge 65536 Hz -> 48000 Hz, %.0f s of pushes, 1024-frame pulls\n", kSeconds);
  std::printf("  underruns %llu, overflow drops %llu, concealed %llu frames in %llu events\n",
              static_cast<unsigned long long>(st.underruns), static_cast<unsigned long long>(st.overflow_drops),
              static_cast<unsigned long long>(st.stretch_frames), static_cast<unsigned long long>(st.stretch_events));
  std::printf("  fill after 5 s: mean %.1f ms, min %.1f ms, max %.1f ms (target 60 ms); rate correction %+.4f %%\n",
              mean, fills.empty() ? 0 : fills.front(), fills.empty() ? 0 : fills.back(), st.rate_correction * 100);
  double late_mean = 0;
  for (double f : late) late_mean += f;
  late_mean /= late.empty() ? 1 : late.size();
  std::printf(
      "  fill over the last 10 s: mean %.1f ms; with the device's 1,024-frame buffer about %.1f ms of latency\n",
      late_mean, late_mean + 1024 / kOut * 1000);
  std::printf("  resampler: %.2f ms of CPU per second of audio (%llu pulls)\n",
              static_cast<double>(pull_ns) / 1e6 / audio_seconds, static_cast<unsigned long long>(pulls));
  rab_free(&b);
  return 0;
}
