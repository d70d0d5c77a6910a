/*
 * Pins the arithmetic that places the game picture in a window. One table checks the rectangle and
 * whole-number scale for a given view and drawable size; the other checks how large the view
 * itself becomes when it follows the window, and how the extra pixels split into margins around
 * the native 240x160 picture. Both fill an input struct per row, call a single function and
 * compare its result field by field, with the row name in the message.
 */
#include "host/layout.h"

#include <gtest/gtest.h>

namespace gbakiln {
namespace {

// The view is fitted inside the drawable with its aspect kept, and the rest is split evenly. For
// 1280x720, a 240x160 view becomes 720 * 240 / 160 = 1080 wide, leaving 100 on each side. Sizes
// round to nearest: 1000 wide gives 666.67, so 667 high. An empty drawable, or one too small as in
// the 4x1 row, gives an all-zero rectangle.
TEST(Layout, Table) {
  const struct {
    const char* name;
    LayoutMode mode;
    int vw, vh, dw, dh;
    bool anchor;
    // Used only when anchor is set, where it replaces the centred y. It is limited so the picture
    // stays on screen: a 480 high picture in 1280 allows at most 800, so an inset of 1000 becomes
    // 800.
    int inset;
    // scale is the whole factor when the fit is exact, such as 960 / 240 = 4, and 0 otherwise:
    // 1280 / 400 = 3.2 gives 0. Standard mode reports 0 even for an exact fit.
    int x, y, w, h, scale;
  } cases[] = {
      {"standard 1280x720", LayoutMode::standard, 240, 160, 1280, 720, false, 0, 100, 0, 1080, 720, 0},
      {"standard same aspect", LayoutMode::standard, 240, 160, 960, 640, false, 0, 0, 0, 960, 640, 0},
      {"standard tall", LayoutMode::standard, 240, 160, 480, 640, false, 0, 0, 160, 480, 320, 0},
      {"standard empty", LayoutMode::standard, 240, 160, 0, 640, false, 0, 0, 0, 0, 0, 0},
      {"resize square", LayoutMode::resize_driven, 240, 160, 1000, 1000, false, 0, 0, 166, 1000, 667, 0},
      {"resize exact x4", LayoutMode::resize_driven, 240, 160, 960, 640, false, 0, 0, 0, 960, 640, 4},
      {"resize wide", LayoutMode::resize_driven, 240, 160, 2000, 640, false, 0, 520, 0, 960, 640, 4},
      {"extended 400x160 in 1280x720", LayoutMode::extended, 400, 160, 1280, 720, false, 0, 0, 104, 1280, 512, 0},
      {"extended 400x160 in 1200x480", LayoutMode::extended, 400, 160, 1200, 480, false, 0, 0, 0, 1200, 480, 3},
      {"extended too small", LayoutMode::extended, 400, 160, 4, 1, false, 0, 0, 0, 0, 0, 0},
      {"portrait anchored", LayoutMode::resize_driven, 240, 160, 720, 1280, true, 90, 0, 90, 720, 480, 3},
      {"portrait inset too big", LayoutMode::resize_driven, 240, 160, 720, 1280, true, 1000, 0, 800, 720, 480, 3},
      {"portrait not anchored", LayoutMode::resize_driven, 240, 160, 720, 1280, false, 90, 0, 400, 720, 480, 3},
  };
  for (const auto& c : cases) {
    LayoutInput in;
    in.mode = c.mode;
    in.view_w = c.vw;
    in.view_h = c.vh;
    in.drawable_w = c.dw;
    in.drawable_h = c.dh;
    in.anchor_top = c.anchor;
    in.top_inset = c.inset;
    const PresentLayout l = compute_layout(in);
    EXPECT_EQ(l.drawable_w, c.dw) << c.name;
    EXPECT_EQ(l.x, c.x) << c.name;
    EXPECT_EQ(l.y, c.y) << c.name;
    EXPECT_EQ(l.w, c.w) << c.name;
    EXPECT_EQ(l.h, c.h) << c.name;
    EXPECT_EQ(l.scale, c.scale) << c.name;
  }
}

// The view that follows the window: its size and margins for a drawable
// size, in aspect mode (the native picture widened or heightened to the
// window's shape) and density mode (about the same physical pixel size).
TEST(Layout, ViewSizeTable) {
  constexpr float kPpm96 = 96.0f / 25.4f;  // 3.7795 pixels per millimetre
  const struct {
    const char* name;
    // The limits are themselves bounded before use: a width limit of 1000 is cut to 576, and
    // limits of 100 are raised to the native 240x160.
    int dw, dh, max_w, max_h;
    // fixed wins over density: the row that sets both still expects the native size without
    // margins.
    bool fixed, density;
    // In density mode one view pixel covers factor * ppm * zoom drawable pixels, here 0.3 * 3.7795
    // = 1.134, so 300x200 gives 265x176. A result over the limits is shrunk and one under native
    // is enlarged, both keeping the window's shape: 200x100 gives 176x88, which grows to 320x160.
    // Factor is raised to at least 0.05 and zoom to at least 0.25.
    float factor, ppm, zoom;
    // Order is width, height, left, right, top, bottom. Margins add up to the size beyond native,
    // and an odd pixel goes to the right or bottom: 333 - 240 = 93 splits into 46 and 47.
    ViewSize want;
  } cases[] = {
      {"aspect 3:2 stays native", 720, 480, 400, 320, false, false, 0.3f, kPpm96, 1, {240, 160, 0, 0, 0, 0}},
      {"aspect wider", 1000, 480, 400, 320, false, false, 0.3f, kPpm96, 1, {333, 160, 46, 47, 0, 0}},
      {"aspect wider than the game allows",
       1600,
       480,
       400,
       320,
       false,
       false,
       0.3f,
       kPpm96,
       1,
       {400, 160, 80, 80, 0, 0}},
      {"aspect square grows the height", 600, 600, 400, 320, false, false, 0.3f, kPpm96, 1, {240, 240, 0, 0, 40, 40}},
      {"aspect tall up to the game's height",
       300,
       1000,
       400,
       320,
       false,
       false,
       0.3f,
       kPpm96,
       1,
       {240, 320, 0, 0, 80, 80}},
      {"aspect limits clamped up", 2000, 480, 1000, 2000, false, false, 0.3f, kPpm96, 1, {576, 160, 168, 168, 0, 0}},
      {"aspect limits clamped down", 1000, 480, 100, 100, false, false, 0.3f, kPpm96, 1, {240, 160, 0, 0, 0, 0}},
      {"aspect no drawable", 0, 480, 400, 320, false, false, 0.3f, kPpm96, 1, {240, 160, 0, 0, 0, 0}},
      {"fixed policy", 1000, 480, 400, 320, true, true, 0.3f, kPpm96, 1, {240, 160, 0, 0, 0, 0}},
      {"density 720x480", 720, 480, 400, 320, false, true, 0.3f, kPpm96, 1, {400, 267, 80, 80, 53, 54}},
      {"density square", 480, 480, 400, 320, false, true, 0.3f, kPpm96, 1, {320, 320, 40, 40, 80, 80}},
      {"density small window", 300, 200, 400, 320, false, true, 0.3f, kPpm96, 1, {265, 176, 12, 13, 8, 8}},
      {"density tiny window", 200, 100, 400, 320, false, true, 0.3f, kPpm96, 1, {320, 160, 40, 40, 0, 0}},
      {"density zoom 2", 900, 600, 400, 320, false, true, 0.3f, kPpm96, 2, {397, 265, 78, 79, 52, 53}},
      {"density factor at least 0.05", 40, 30, 400, 320, false, true, 0.0f, 4, 1, {240, 180, 0, 0, 10, 10}},
      {"density zoom at least 0.25", 300, 200, 400, 320, false, true, 1.0f, 4, 0.1f, {300, 200, 30, 30, 20, 20}},
      {"density no drawable", 720, 0, 400, 320, false, true, 0.3f, kPpm96, 1, {240, 160, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ViewSizeInput in;
    in.drawable_w = c.dw;
    in.drawable_h = c.dh;
    in.max_w = c.max_w;
    in.max_h = c.max_h;
    in.keep_fixed = c.fixed;
    in.density = c.density;
    in.density_factor = c.factor;
    in.px_per_mm = c.ppm;
    in.zoom = c.zoom;
    const ViewSize v = compute_view_size(in);
    EXPECT_EQ(v.width, c.want.width) << c.name;
    EXPECT_EQ(v.height, c.want.height) << c.name;
    EXPECT_EQ(v.left, c.want.left) << c.name;
    EXPECT_EQ(v.right, c.want.right) << c.name;
    EXPECT_EQ(v.top, c.want.top) << c.name;
    EXPECT_EQ(v.bottom, c.want.bottom) << c.name;
  }
}

}  // namespace
}  // namespace gbakiln
