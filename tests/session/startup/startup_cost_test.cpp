#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>

#include "gba/machine.h"

namespace {

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Each page first touched costs a fault; a machine that clears buffers the
// system already hands out zeroed (its framebuffers alone are 2.9 MB, 730
// pages) pays for them before the first frame. What it must touch is well
// under 512 pages.
TEST(StartupCost, BuildingTheMachineTouchesFewPages) {
  std::unique_ptr<gba::Machine> warm = std::make_unique<gba::Machine>();  // the allocator's own set-up
  warm.reset();
  const long before = minor_faults();
  auto machine = std::make_unique<gba::Machine>();
  const long touched = minor_faults() - before;
  EXPECT_LT(touched, 512) << touched << " pages first touched";

  // What was not touched still reads as the zero a fresh machine has.
  const gba::GbaPpu& ppu = machine->ppu;
  for (size_t i = 0; i < gba::GbaPpu::kFramebufferBytes; i += 4093) {
    ASSERT_EQ(ppu.framebuffer[i], 0) << i;
    ASSERT_EQ(ppu.latched_framebuffer[i], 0) << i;
  }
  EXPECT_EQ(ppu.framebuffer[gba::GbaPpu::kFramebufferBytes - 1], 0);
}

}  // namespace
