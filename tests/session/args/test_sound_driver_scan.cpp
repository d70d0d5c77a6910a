// The sound-driver scan beside start-up: its hits handed over once, and a
// scan still running given up when the session ends.
#include "session/sound_driver_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

void put32(std::vector<uint8_t>& img, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) img[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(SoundDriverScan, HitsHandedOverOnce) {
  std::vector<uint8_t> image(1 << 16, 0);
  const uint32_t pool[] = {0x03007FF0u, 0x68736D53u, 0x03001235u, 0x04000006u, 0x350u};
  for (int i = 0; i < 5; ++i) put32(image, 0x1000 + 4 * i, pool[i]);

  gbakiln::SoundDriverScan never;
  EXPECT_FALSE(never.pending());
  EXPECT_TRUE(never.take().empty());

  gbakiln::SoundDriverScan scan;
  scan.start(image.data(), image.size());
  EXPECT_TRUE(scan.pending());
  const std::vector<gba::Mp2kSig> hits = scan.take();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].sound_main_off, 0x1000u);
  EXPECT_EQ(hits[0].sound_main_ram, 0x03001235u);
  EXPECT_FALSE(scan.pending());
  EXPECT_TRUE(scan.take().empty()) << "handed over twice";
}

// A blank image of the largest size takes both scans over all of it; a scan
// destroyed while it runs gives up instead of finishing first.
TEST(SoundDriverScan, GivenUpWhenDestroyedWhileRunning) {
  const std::vector<uint8_t> image(64u << 20, 0);
  const auto now = [] { return std::chrono::steady_clock::now(); };
  const auto t0 = now();
  gbakiln::SoundDriverScan whole;
  whole.start(image.data(), image.size());
  EXPECT_TRUE(whole.take().empty());
  const auto full = now() - t0;
  const auto t1 = now();
  {
    gbakiln::SoundDriverScan scan;
    scan.start(image.data(), image.size());
  }
  const auto given_up = now() - t1;
  EXPECT_LT(given_up, full / 2) << "full scan " << std::chrono::duration<double, std::milli>(full).count() << " ms";
}

}  // namespace
