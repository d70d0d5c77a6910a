/*
 * Sets three environment switches, then checks the diagnostics they turn on: warnings for
 * unhandled I/O, a ring of captured register writes, and a watch on one DMA destination. The tests
 * drive a GbaIo through its register offsets and read back either stderr or the capture queries.
 * The ring and the set of reported warnings outlive a GbaIo, so a test sees what earlier ones
 * left; the warning test depends on its place, and the first capture test counts from a starting
 * total.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/machine.h"
#include "gba/io.h"
#include "gba/cpu_time.h"
#include "tests/support/switch_env.h"

namespace {

// The switches are read once, on first use: turn them on before any test runs.
const int g_switches_on = [] {
  gktest::set_env("GBAKILN_MMIO_CAP", "1");
  gktest::set_env("GBAKILN_VERBOSE_IO_WARNINGS", "1");
  gktest::set_env("GBAKILN_DMA_WATCH_ADDR", "0x02000104");
  return 0;
}();

// The processor's time as the I/O block sees it.
class FixedTime final : public gba::CpuTime {
 public:
  uint64_t cycles() const override { return cycles_; }
  uint32_t current_pc() const override { return 0x08000100u; }
  uint64_t cycles_ = 0;
};

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// First in this program: the set of reported keys is process-wide.
TEST(VerboseIoWarnings, EachKeyOnceAndAtMost64) {
  gba::GbaIo io;
  testing::internal::CaptureStderr();
  io.read16(0x500);
  io.read16(0x500);           // same key: nothing more
  io.write16(0x500, 0x1234);  // a write is another key
  // The accesses at 0x500 already used two keys, so 62 of these 70 are printed; the other eight
  // and the read at 0x700 share one suppression line. The counter still reaches 2 + 1 + 70 + 1 =
  // 74.
  for (uint32_t i = 0; i < 70; ++i) io.read8(0x600 + i);
  io.read8(0x700);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(io.io_unhandled, 74u) << "the counter counts every access";
  EXPECT_EQ(count_of(err, "[gba:io] unhandled "), 64);
  EXPECT_NE(err.find("[gba:io] unhandled R2 @ 0x04000500 = 0x0 pc="), std::string::npos);
  EXPECT_NE(err.find("[gba:io] unhandled W2 @ 0x04000500 = 0x1234 pc="), std::string::npos);
  EXPECT_EQ(count_of(err, "further unhandled-I/O warnings suppressed"), 1);
}

TEST(MmioCapture, RecordsEachWriteOnce) {
  ASSERT_TRUE(gba::gba_mmio_cap_enabled());
  gba::GbaIo io;
  FixedTime time;
  io.cpu = &time;
  // Entry numbers run on across GbaIo objects, so the expected ones are relative to this total.
  const uint64_t start = gba::gba_mmio_cap_total();
  time.cycles_ = 1000;
  io.write8(0x208, 1);
  io.write16(0x200, 0x00FF);
  io.write32(0x100, 0x00C1FF00);  // captured once, not as two halves
  io.write8(0x410, 5);            // outside the area, still captured
  io.write16(0x3FF, 1);           // refused: not captured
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
  // Ten writes more than the ring holds, so earlier captures are overwritten and the valid entry
  // numbers are total - kMmioCapEntries up to total - 1.
  for (uint64_t i = 0; i < gba::kMmioCapEntries + 10; ++i) io.write16(0x0, static_cast<uint16_t>(i));
  const uint64_t total = gba::gba_mmio_cap_total();
  const uint64_t oldest = gba::gba_mmio_cap_oldest();
  EXPECT_EQ(oldest, total - gba::kMmioCapEntries);
  gba::MmioCapEntry e[2];
  uint64_t first = 0;
  ASSERT_EQ(gba::gba_mmio_cap_query(0, 2, e, first), 2u);
  EXPECT_EQ(first, oldest) << "a start below the oldest entry begins at the oldest";
  ASSERT_EQ(gba::gba_mmio_cap_query(total - 1, 2, e, first), 1u);
  // The last i is kMmioCapEntries + 9, cut to 16 bits by the write, so the expected value is cut
  // the same way.
  EXPECT_EQ(e[0].value, uint32_t(uint16_t(gba::kMmioCapEntries + 9)));
}

TEST(DmaWatch, ImmediateAndTimedTransfersReportTheWatchedDestination) {
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaIo& io = bus->io;
  for (uint32_t i = 0; i < 8; ++i) bus->write32(0x03000000 + 4 * i, 0xA0 + i);
  testing::internal::CaptureStderr();
  io.write32(0xD4, 0x03000000);
  io.write32(0xD8, 0x02000100);
  io.write16(0xDC, 4);
  // The enable bit starts the copy inside this write. Word 1 of 4 goes to 0x02000100 + 4, the
  // watched address, and carries 0xA1.
  io.write16(0xDE, 0x8400);  // immediate, words
  io.write32(0xB0, 0x03000000);
  io.write32(0xB4, 0x02000104);
  io.write16(0xB8, 2);
  io.write16(0xBA, 0x9000);  // VBlank, halfwords
  // Mode 1 is VBlank, which the second transfer waits for. Its halfword 0 hits the watched
  // address; halfword 1 goes to 0x02000106 and adds no line.
  io.run_timed_dma(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dma-watch] ch=3 dad=0x02000100 (hit 0x02000104) src=0x03000004 val=0x000000A1 size=4 "
                     "word=1/4 cnt_h=0x8400\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[dma-watch:timed] mode=1 ch=0 dad=0x02000104 src=0x03000000 val=0x000000A0 size=2 "
                     "word=0/2 cnt_h=0x9000\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(count_of(err, "[dma-watch"), 2);
}

}  // namespace
