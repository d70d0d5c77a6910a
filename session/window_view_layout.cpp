// The view layout while the game window is open (window module side).
#include "session/view_layout.h"

#include <algorithm>
#include <cstdio>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/ppu_wide.h"
#include "host/host_window.h"
#include "host/layout.h"
#include "host/touch_hub.h"
#include "session/frame_loop.h"
#include "session/run_args.h"
#include "session/run_options.h"
#include "session/touch_input.h"

namespace gbakiln {

namespace {

// The size the window's drawable asks for; false when the window cannot
// say how large it is.
bool target_view(const ViewLayoutEnv& env, bool keep_fixed, int* w, int* h, ViewSize* out) {
  if (!env.window->drawable_size(w, h)) return false;
  const RunOptions& options = *env.options;
  ViewSizeInput in;
  in.drawable_w = *w;
  in.drawable_h = *h;
  in.max_w = options.resize_max_width;
  in.max_h = options.resize_max_height;
  in.keep_fixed = keep_fixed;
  in.density = density_view(*env.args, options);
  in.density_factor = options.density_factor;
  in.px_per_mm = env.window->px_per_mm();
  in.zoom = env.args->view_zoom;
  *out = compute_view_size(in);
  return true;
}

}  // namespace

// True means the view changed size and the PPU, the window and the frame buffer were brought in
// line with it. Each false return leaves the PPU's view as it was, so a repeated call at an
// unchanged size stops early.
bool lay_out_view(const ViewLayoutEnv& env) {
  HostWindow& window = *env.window;
  if (!window.is_open()) return false;
  const RunOptions& options = *env.options;
  ViewPolicy policy{};
  if (options.view_policy) options.view_policy(&policy);
  // The anchor is set before the resize test, so it also reaches a session whose view does not
  // follow the window size.
  window.set_presentation_anchor_top(policy.anchor_top != 0);

  GameSession& s = *env.session;
  if (!s.resize_driven) return false;
  int w = 0, h = 0;
  ViewSize v;
  if (!target_view(env, policy.native_view != 0, &w, &h, &v)) return false;
  gba::GbaPpu& ppu = *env.ppu;
  if (v.width == ppu.view_width() && v.height == ppu.view_height()) return false;
  // The surface is resized before the PPU's margins change. If the window refuses, the PPU still
  // has its old size, so the comparison above differs again on the next call at this size.
  if (!window.set_surface_size(static_cast<int>(v.width), static_cast<int>(v.height))) return false;
  ppu.set_view_margins(v.left, v.right, v.top, v.bottom);
  window.set_view_margins(ppu.margin_left, ppu.margin_right, ppu.margin_top, ppu.margin_bottom);
  if (options.touch_provider && !s.host_window) TouchHub::instance().set_presentation(default_touch_presentation(ppu));

  Args& args = *env.args;
  publish_view_margins(ppu, args);
  // The flag stays clear while the view has no margins, so the callback comes with the first
  // layout that has them and is not repeated by later ones.
  if (ppu.has_margins() && !s.margins_announced && options.margins_callback) {
    options.margins_callback(ppu.margin_left, ppu.margin_right);
    s.margins_announced = true;
  }
  if (options.frame_start_hook) {
    const FrameStartInfo info = make_frame_start_info(ppu, *env.io);
    options.frame_start_hook(&info);
  }
  // After a shrink the buffer keeps its larger size, so its size() can exceed the view's byte
  // count.
  if (env.frame->size() < ppu.view_bytes()) env.frame->assign(ppu.view_bytes(), 0);
  // Printed also in quiet mode: every windowed run is quiet, and the layout
  // runs only with a window.
  std::fprintf(stderr, "[gbakiln:runtime] resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n", w, h,
               v.width, v.height, ppu.margin_left, ppu.margin_right);
  std::fflush(stderr);
  return true;
}

}  // namespace gbakiln
