// Where the picture goes in the window: the rectangle and integer scale for
// a view size in a drawable size, in the window's three presentation modes.
#pragma once

#include <cstdint>

namespace gbakiln {

struct PresentLayout {
  int32_t drawable_w = 0, drawable_h = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t scale = 0;  // k when the rectangle is exactly the view times k, else 0
};

enum class LayoutMode {
  standard,       // 240x160 with the renderer's logical size: fit with bars
  resize_driven,  // the view follows the window: fit, rounded
  extended,       // a wider view: whole steps of its reduced aspect ratio
};

struct LayoutInput {
  LayoutMode mode = LayoutMode::standard;
  int32_t view_w = 240, view_h = 160;
  int32_t drawable_w = 0, drawable_h = 0;
  bool anchor_top = false;  // portrait: picture at the top safe inset
  int32_t top_inset = 0;
};

PresentLayout compute_layout(const LayoutInput& in);

}  // namespace gbakiln
