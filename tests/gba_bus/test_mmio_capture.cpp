#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gba/io.h"
#include "runtime/runtime_arm.h"

namespace {

// The switch is read once, on first use: turn it on before any test runs.
const int g_capture_on = [] {
  setenv("GBAKILN_MMIO_CAP", "1", 1);
  return 0;
}();

TEST(MmioCapture, RecordsEachWriteOnce) {
  ASSERT_TRUE(gba::gba_mmio_cap_enabled());
  gba::GbaIo io;
  const uint64_t start = gba::gba_mmio_cap_total();
  g_runtime_cycles = 1000;
  io.write8(0x208, 1);
  io.write16(0x200, 0x00FF);
  io.write32(0x100, 0x00C1FF00);  // captured once, not as two halves
  io.write8(0x410, 5);           // outside the area, still captured
  io.write16(0x3FF, 1);          // refused: not captured
  io.read16(0x200);
  ASSERT_EQ(gba::gba_mmio_cap_total() - start, 4u);
  std::vector<gba::MmioCapEntry> out(8);
  uint64_t first = 0;
  ASSERT_EQ(gba::gba_mmio_cap_query(start, 8, out.data(), first), 4u);
  EXPECT_EQ(first, start);
  struct Expect {
    uint32_t addr, value, size;
  } expect[] = {{0x04000208, 1, 1}, {0x04000200, 0xFF, 2}, {0x04000100, 0x00C1FF00, 4}, {0x04000410, 5, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].addr, expect[i].addr) << i;
    EXPECT_EQ(out[i].value, expect[i].value) << i;
    EXPECT_EQ(out[i].size, expect[i].size) << i;
    EXPECT_EQ(out[i].cycle, 1000u);
  }
  // At or past the total nothing is returned; max and out limit the copy.
  EXPECT_EQ(gba::gba_mmio_cap_query(start + 4, 8, out.data(), first), 0u);
  EXPECT_EQ(first, start + 4);
  EXPECT_EQ(gba::gba_mmio_cap_query(start + 1, 2, out.data(), first), 2u);
  EXPECT_EQ(out[0].addr, 0x04000200u);
  EXPECT_EQ(gba::gba_mmio_cap_query(start, 0, out.data(), first), 0u);
  EXPECT_EQ(gba::gba_mmio_cap_query(start, 4, nullptr, first), 0u);
}

TEST(MmioCapture, RingKeepsTheNewestEntries) {
  gba::GbaIo io;
  for (uint64_t i = 0; i < gba::kMmioCapEntries + 10; ++i) io.write16(0x0, static_cast<uint16_t>(i));
  const uint64_t total = gba::gba_mmio_cap_total();
  const uint64_t oldest = gba::gba_mmio_cap_oldest();
  EXPECT_EQ(oldest, total - gba::kMmioCapEntries);
  gba::MmioCapEntry e[2];
  uint64_t first = 0;
  ASSERT_EQ(gba::gba_mmio_cap_query(0, 2, e, first), 2u);
  EXPECT_EQ(first, oldest) << "a start below the oldest entry begins at the oldest";
  ASSERT_EQ(gba::gba_mmio_cap_query(total - 1, 2, e, first), 1u);
  EXPECT_EQ(e[0].value, uint32_t(uint16_t(gba::kMmioCapEntries + 9)));
}

}  // namespace
