// The run's end from inside an interrupt handler: a handler that does not
// come back for the VBlank at which the frame loop would end the run (its
// frame limit, its last slice, a quit) is left where it stands there, as on
// quit; a handler that comes back leaves the end to the loop.
#include <string>
#include <thread>

#include "machine_fixture.h"

namespace machine_test {
namespace {

using RunEnd = MachineTest;

TEST_F(RunEnd, AHandlerThatDoesNotComeBackEndsTheRunAtItsLimit) {
  struct Case {
    const char* name;
    bool spin;            // the handler never reaches its exception return
    uint64_t end_frame;   // the frame limit, from frame 0
    bool last_slice;      // the slice running is the run's last
    bool quit;            // another thread asks the run to end
    bool ends;            // the runtime ends the run
    uint64_t frame;       // ... at this frame
    uint32_t line;        // ... and line
    const char* message;  // the line on standard error, or null
  };
  const Case cases[] = {
      {"handler running since before the limit's frame", true, 1, false, false, true, 1, 160,
       "[gbakiln:runtime] an interrupt handler has run for the whole frame at the run's limit; the run ends at "
       "frame 1\n"},
      {"handler entered in the limit's frame", true, 0, false, false, true, 1, 0,
       "[gbakiln:runtime] an interrupt handler is still running a frame after the run's limit; the run ends at "
       "frame 1\n"},
      {"last slice", true, UINT64_MAX, true, false, true, 1, 0,
       "[gbakiln:runtime] an interrupt handler is still running a frame after the run's limit; the run ends at "
       "frame 1\n"},
      {"quit", true, UINT64_MAX, false, true, true, 1, 0, nullptr},
      {"handler that comes back", false, 0, false, false, false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh machine for each case
    SetUp();
    ASSERT_EQ(m.ppu->frame, 0u);
    gbakiln::set_run_end(c.end_frame, c.last_slice);
    if (c.quit) std::thread([] { gbakiln::request_run_end(); }).join();
    g_handler.spin_forever = c.spin;
    enable_irqs(gba::kIrqVBlank);
    g_cpu.R[15] = 0x08000400;
    io().request_irq(gba::kIrqVBlank);
    testing::internal::CaptureStderr();
    runtime_tick(1);  // the handler runs inside this charge
    if (!c.spin) charge(2 * 280896);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_frame_present_quit, c.ends) << err;
    EXPECT_FALSE(gbakiln::guest_faulted());
    if (c.ends) {
      EXPECT_EQ(m.ppu->frame, c.frame);
      EXPECT_EQ(m.ppu->line, c.line);
      EXPECT_LT(g_handler_spins, 4000000u);  // not abandoned by the handler's own limit
      EXPECT_EQ(g_irq_nest_depth, 0u);
      EXPECT_TRUE(g_irq_unwind_pending);  // left where it stands
    } else {
      EXPECT_EQ(g_runtime_irq_entries, 1u);
      EXPECT_EQ(m.ppu->frame, 2u);
    }
    if (c.message) {
      EXPECT_EQ(err, c.message);
    } else {
      EXPECT_EQ(err.find("[gbakiln:runtime]"), std::string::npos) << err;
    }
    gbakiln::clear_run_end();
  }
}

}  // namespace
}  // namespace machine_test
