// Small helpers shared by the sound unit tests: a unit that has already run
// its power-on sample event, and register set-ups for single tones.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "gba/audio.h"

namespace audiotest {

// Runs the power-on event so that the unit sits at the start of an event with
// an empty output ring.
inline void settle(gba::GbaAudio& a) {
  a.tick(0);
  int16_t sink[16];
  while (a.drain_samples(sink, 16) != 0) {
  }
}

// Produces `n` samples (whole events) and returns them.
inline std::vector<int16_t> run(gba::GbaAudio& a, uint64_t n) {
  const uint32_t s = a.samples_per_event();
  std::vector<int16_t> out;
  out.reserve(n);
  int16_t buf[2048];
  for (uint64_t done = 0; done < n; done += s) {
    a.tick(gba::GbaAudio::kEventCycles);
    uint64_t got = a.drain_samples(buf, 2048);
    out.insert(out.end(), buf, buf + got);
  }
  out.resize(n);
  return out;
}

// Master on, PSG volumes 7/7, ratio 100 %, the channel (1-4) on both sides.
inline void mixer_for(gba::GbaAudio& a, int channel) {
  a.write_io8(0x84, 0x80);
  a.write_io8(0x80, 0x77);
  uint8_t bit = static_cast<uint8_t>(1u << (channel - 1));
  a.write_io8(0x81, static_cast<uint8_t>(bit | (bit << 4)));
  a.write_io8(0x82, 0x02);
}

inline int zero_crossings(const std::vector<int16_t>& v) {
  int n = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if ((v[i - 1] < 0) != (v[i] < 0)) n++;
  return n;
}

inline double rms(const std::vector<int16_t>& v) {
  double s = 0;
  for (int16_t x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace audiotest
