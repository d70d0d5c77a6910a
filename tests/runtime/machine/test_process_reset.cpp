// The process reset: a run after it repeats a run from a clean start byte
// for byte, and the records a machine snapshot does not hold are gone.
#include <functional>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu_wide.h"
#include "machine_fixture.h"
#include "runtime/bios_hle.h"
#include "runtime/guest_fault.h"
#include "runtime/selfheal.h"
#include "tests/support/runtime_reset.h"

namespace machine_test {
namespace {

constexpr uint32_t kIwramCode = 0x03000100;
constexpr uint32_t kBxLr = 0xE12FFF1E;

class ProcessReset : public MachineTest {
 protected:
  // The reset alone, with the settings every machine test starts from, and
  // a machine from power-on published: none of the fixture's own clears.
  void reset_and_renew() {
    gbakiln::set_active_machine(nullptr);
    gbakiln::runtime_reset_process_state();
    machine_test_settings();
    reset_guest_code();
    m.renew();
    gbakiln::set_active_machine(m.machine.get());
    runtime_init(m.bus);
    runtime_resync_horizon();
  }

  // `frames` frames of the work-RAM polling loop with idle elision and the
  // trace ring on: the VBlank handler counts into the polled word, the loop
  // leaves, the host clears the word and enters the loop again. One miss
  // goes through the interpreter bridge first.
  runtime_reset::Fields run_frames(int frames) {
    g_idle_elision_on = true;
    g_runtime_trace_enabled = 1;
    bus_write_u32(kIwramCode, kBxLr);
    g_cpu.cpsr = ARM_MODE_SYS;
    g_cpu.R[14] = kPollLoop;
    runtime_dispatch_miss(kIwramCode);
    bus_write_u16(kDispstat, 0x0008);
    enable_irqs(gba::kIrqVBlank);
    g_handler.count_flag = true;
    g_cpu.R[0] = kIwramFlag;
    g_cpu.R[15] = kPollLoop;
    for (int exits = 0; exits < frames;) {
      runtime_dispatch(g_cpu.R[15]);
      if (g_cpu.R[15] == kPollExit) {
        ++exits;
        bus_write_u32(kIwramFlag, 0);
        g_cpu.R[15] = kPollLoop;
      }
    }
    runtime_settle_devices();
    return runtime_reset::capture(*m.machine);
  }
};

TEST_F(ProcessReset, ARunAfterTheResetRepeatsTheFirstByteForByte) {
  constexpr int kFrames = 8;
  const runtime_reset::Fields first = run_frames(kFrames);
  reset_and_renew();
  const runtime_reset::Fields second = run_frames(kFrames);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].first, second[i].first);
    EXPECT_TRUE(first[i].second == second[i].second) << first[i].first << " differs after the reset";
  }
  // The run did leave records for the reset to clear.
  EXPECT_EQ(g_runtime_vblank_starts, static_cast<uint64_t>(kFrames));
  EXPECT_GT(g_idle_skipped_iters, 0u);
  EXPECT_EQ(gbakiln::self_heal_distinct_misses(), 1u);
}

// Records of a run that no machine snapshot holds: each is left by a run,
// and none is there after the reset.
TEST_F(ProcessReset, RecordsOutsideTheSnapshotAreGone) {
  struct Case {
    const char* name;
    std::function<void()> leave;
    std::function<uint64_t()> count;
  };
  const std::vector<Case> cases = {
      {"recorded guest fault", [] { gbakiln::raise_guest_fault("", 0, "stopped by the test"); },
       [] { return uint64_t(gbakiln::guest_faulted() ? 1 : 0); }},
      {"trace ring",
       [] {
         g_runtime_trace_enabled = 1;
         for (uint32_t i = 0; i < 3; ++i) runtime_trace_event(1, 0x08000000 + i, 0, 0, 0);
       },
       [] {
         static RuntimeTraceEntry recent[RUNTIME_TRACE_RING_SIZE];
         return uint64_t(runtime_trace_copy_recent(recent, RUNTIME_TRACE_RING_SIZE));
       }},
      {"idle sites",
       [] {
         g_idle_elision_on = true;
         runtime_idle_backedge(kPollLoop);
         runtime_idle_backedge(kPollLoop);
       },
       [] { return uint64_t(gbakiln::idle_site_count()); }},
      {"miss records",
       [this] {
         bus_write_u32(kIwramCode, kBxLr);
         g_cpu.R[14] = kPollLoop;
         runtime_dispatch_miss(kIwramCode);
       },
       [] { return uint64_t(gbakiln::self_heal_distinct_misses()); }},
      {"call-return peak depth",
       [] {
         runtime_call_push_return(0x08000101);
         runtime_call_push_return(0x08000201);
       },
       [] { return uint64_t(runtime_call_stack_peak_depth()); }},
      {"high-level BIOS calls", [] { gba::bios_hle_set_mode(gba::kBiosHleHigh); },
       [] { return uint64_t(gba::bios_hle_mode() == gba::kBiosHleHigh ? 1 : 0); }},
      {"cartridge read overrides",
       [] {
         gba::g_rom_read16_override = [](uint32_t, uint16_t, uint16_t*) { return 0; };
         gba::g_rom_read32_override = [](uint32_t, uint32_t, uint32_t*) { return 0; };
       },
       [] {
         return uint64_t(gba::g_rom_read16_override != nullptr) + uint64_t(gba::g_rom_read32_override != nullptr);
       }},
      {"widescreen hooks",
       [] {
         g_ws_tilemap_provider = [](unsigned, int, int, uint16_t*) { return 2; };
         g_ws_bg_x_provider_layers = 3;
         g_ws_pillarbox = 1;
         g_ws_affine_filter_enabled = 1;
         g_ws_view_width = 400;
         g_ws_extra = 80;
         g_ws_active = 1;
       },
       [] {
         return uint64_t(g_ws_tilemap_provider != nullptr) + uint64_t(g_ws_bg_x_provider_layers != 15) +
                uint64_t(g_ws_pillarbox != 0) + uint64_t(g_ws_affine_filter_enabled != 0) +
                uint64_t(g_ws_view_width != 240) + uint64_t(g_ws_extra != 0) + uint64_t(g_ws_active != 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave();
    ASSERT_NE(c.count(), 0u) << "the case left nothing to clear";
    reset_and_renew();
    EXPECT_EQ(c.count(), 0u);
  }
}

}  // namespace
}  // namespace machine_test
