/*
 * Hands the picture unit's margins and width on to the widescreen globals and the arguments, and
 * settles whether the view grows by density.
 */
#include "session/view_layout.h"

#include <algorithm>
#include <cstdio>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/ppu_wide.h"
#include "session/frame_loop.h"
#include "session/run_args.h"
#include "session/run_options.h"
#include "session/touch_input.h"

namespace gbakiln {

void publish_view_margins(const gba::GbaPpu& ppu, Args& args) {
  g_ws_extra_left = ppu.margin_left;
  g_ws_extra_right = ppu.margin_right;
  // One-sided margins count too: 8 on the left and 24 on the right publish 24.
  g_ws_extra = std::max(ppu.margin_left, ppu.margin_right);
  g_ws_view_width = ppu.view_width();
  g_ws_active = ppu.has_margins() ? 1 : 0;
  args.view_width = static_cast<int32_t>(ppu.view_width());
}

bool density_view(const Args& args, const RunOptions& options) {
  return args.view_density || options.default_view_density == 1;
}

}  // namespace gbakiln
