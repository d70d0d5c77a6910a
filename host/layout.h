// Where the picture goes in the window: the rectangle and integer scale for
// a view size in a drawable size, in the window's three presentation modes;
// and, for a view that follows the window, the view size and margins a
// drawable size asks for.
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

// What a view that follows the window is sized from.
struct ViewSizeInput {
  int32_t drawable_w = 0, drawable_h = 0;
  // The game's widest and tallest view; clamped to 240..576 and 160..864.
  int32_t max_w = 240, max_h = 160;
  bool keep_fixed = false;  // the game asks for the native view
  // Density mode: the picture keeps about the same physical pixel size
  // (factor x pixels per millimetre x zoom window pixels per view pixel)
  // and the view grows on both axes. Otherwise the view widens or heightens
  // to the window's aspect ratio.
  bool density = false;
  float density_factor = 0.0f;
  float px_per_mm = 0.0f;
  float zoom = 1.0f;
};

// A view size with the native 240x160 picture centred in it.
struct ViewSize {
  uint32_t width = 240, height = 160;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
};

ViewSize compute_view_size(const ViewSizeInput& in);

}  // namespace gbakiln
