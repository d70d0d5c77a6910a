// Cost of the widescreen sidecar per wide frame, next to the cost of
// compositing that frame: the scrolling-world cartridge of the widescreen
// tests runs to a steady state, then each step is timed over many frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/switches.h"
#include "gba/ppu_wide.h"
#include "runtime/runtime_arm.h"
#include "runtime/widescreen_sidecar.h"
#include "tests/e2e/machine_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kWarmFrames = 320;
constexpr uint64_t kTimedFrames = 600;

// Eight zero-padded digits after 0x make ten characters plus the terminator, so the 16-byte buffer
// holds any 32-bit value.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

struct Figures {
  double fill_us = 0;    // sidecar step per frame
  double render_us = 0;  // compositing the whole wide frame
  double calls_per_frame = 0;
};

// Builds a new machine for each call, but the sidecar, the widescreen hooks and the environment
// are process-wide, so the first two are reset here and every variable is overwritten. Exits the
// process if the image does not load or the sidecar stays disabled.
Figures measure(bool active, uint32_t margin) {
  gbakiln::ws_sidecar_reset();
  gba::reset_widescreen_hooks_state();
  e2e::Machine m;
  std::string err;
  if (!m.load_rom_file(WS_IMAGE, &err)) {
    std::fprintf(stderr, "ws_bench: %s\n", err.c_str());
    std::exit(1);
  }
  m.ppu->set_view_margins(margin, margin, 0, 0);
  // The hook globals repeat the margins given to the picture unit; the width is read back from it
  // so that the two agree.
  g_ws_extra_left = g_ws_extra_right = g_ws_extra = margin;
  g_ws_view_width = m.ppu->view_width();
  g_ws_active = 1;
  m.publish();
  m.boot_cart();
  auto sym = [](const char* n) { return hex(e2e::nm_symbol(WS_SYMS, n)); };
  // The variables must be set before the switches are reloaded, and the sidecar initialised after
  // that, or this run would start from the settings of the previous one.
  setenv("GBAKILN_WS_SIDECAR", "1", 1);
  setenv("GBAKILN_WS_SC_PAINTCELL", sym("paint_cell").c_str(), 1);
  setenv("GBAKILN_WS_SC_TILEMAP_PTRS", sym("g_tilemaps").c_str(), 1);
  setenv("GBAKILN_WS_SC_MAPHEADER", sym("g_map_header").c_str(), 1);
  setenv("GBAKILN_WS_SC_CURCOORDS", sym("g_cur_coords").c_str(), 1);
  setenv("GBAKILN_WS_SC_ACTIVE", active ? "1" : "0", 1);
  gbakiln::switches::reload();
  gbakiln::ws_sidecar_init_from_env();
  if (!gbakiln::ws_sidecar_enabled()) std::exit(1);

  auto step = [&] { active ? gbakiln::ws_sidecar_active_fill() : gbakiln::ws_sidecar_sync_frame(); };
  Clock::duration fill{}, render{};
  std::vector<uint8_t> frame(m.ppu->view_bytes());
  uint64_t calls_at_start = 0;
  uint64_t seen = m.ppu->frame;
  while (m.ppu->frame < kWarmFrames + kTimedFrames) {
    m.slice();
    // A slice need not finish a frame; the step runs only once the frame counter has moved.
    if (m.ppu->frame == seen) continue;
    seen = m.ppu->frame;
    const bool timed = seen > kWarmFrames;
    // Taken before the step of frame 321, so the difference at the end covers the calls of frames
    // 321 to 920, the same 600 that are timed.
    if (seen == kWarmFrames + 1) calls_at_start = gbakiln::ws_sidecar_stats().active_calls;
    const auto t0 = Clock::now();
    step();
    const auto t1 = Clock::now();
    // Warm-up frames still run the step, so its state is settled by the first timed frame, but
    // they skip compositing.
    if (!timed) continue;
    fill += t1 - t0;
    m.ppu->render(frame.data(), m.bus->io.read16(0), m.bus->io.regs, m.bus->vram, m.bus->oam, m.bus->palette);
    render += Clock::now() - t1;
  }
  Figures f;
  // Mean per timed frame: a total of 6 ms over 600 frames gives 10 us.
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / kTimedFrames; };
  f.fill_us = us(fill);
  f.render_us = us(render);
  f.calls_per_frame = double(gbakiln::ws_sidecar_stats().active_calls - calls_at_start) / kTimedFrames;
  return f;
}

}  // namespace

int main() {
  std::printf("widescreen sidecar per wide frame (%llu frames after %llu of warm-up, camera scrolling 1 px/frame)\n",
              static_cast<unsigned long long>(kTimedFrames), static_cast<unsigned long long>(kWarmFrames));
  std::printf("%-8s %-7s %12s %14s %10s %14s\n", "mode", "view", "sidecar_us", "composite_us", "share",
              "guest_calls/f");
  // Margins apply to both sides: 48 gives a view 336 pixels wide, 168 gives 576.
  for (uint32_t margin : {48u, 168u}) {
    for (bool active : {false, true}) {
      // The huge starting times lose to the first repetition. Each time keeps its own minimum,
      // possibly from different repetitions, while the call count is that of the last one.
      Figures best{1e30, 1e30, 0};
      for (int rep = 0; rep < 3; ++rep) {
        const Figures f = measure(active, margin);
        best.fill_us = std::min(best.fill_us, f.fill_us);
        best.render_us = std::min(best.render_us, f.render_us);
        best.calls_per_frame = f.calls_per_frame;
      }
      std::printf("%-8s %4ux160 %12.2f %14.2f %9.1f%% %14.3f\n", active ? "active" : "passive", 240 + 2 * margin,
                  best.fill_us, best.render_us, 100.0 * best.fill_us / best.render_us, best.calls_per_frame);
    }
  }
  return 0;
}
