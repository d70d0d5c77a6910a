#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>

#include "gba/machine.h"
#include "host/touch_hub.h"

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

// The touch hub is made at start-up whether or not anything ever touches;
// its history rings (about 1 MB, 240 pages) must not be written before they
// are used. What it may touch (under the address sanitizer, the rings'
// shadow too) is well under half that. Reports of the rings still see only
// what was recorded.
TEST(StartupCost, MakingTheTouchHubTouchesFewPages) {
  std::make_unique<gbakiln::TouchHub>().reset();  // the allocator's own set-up
  const long before = minor_faults();
  auto hub = std::make_unique<gbakiln::TouchHub>();
  const long touched = minor_faults() - before;
  EXPECT_LT(touched, 100) << touched << " pages first touched";

  EXPECT_EQ(hub->key_synth_json(0, 0), "{\"ok\":true,\"total\":0,\"samples\":[]}");
  hub->record_key_synth(gbakiln::KeySynthSample{7, 0x3FE, 0x3FF, 0x3FE});
  EXPECT_EQ(hub->key_synth_json(0, 0),
            "{\"ok\":true,\"total\":1,\"samples\":[{\"frame\":7,\"host\":1022,\"synth\":1023,\"composed\":1022}]}");
  const std::string events = hub->events_json(0, 0);
  EXPECT_NE(events.find("\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]"), std::string::npos) << events;
}

}  // namespace
