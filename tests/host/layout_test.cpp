#include "host/layout.h"

#include <gtest/gtest.h>

namespace gbakiln {
namespace {

TEST(Layout, Table) {
  const struct {
    const char* name;
    LayoutMode mode;
    int vw, vh, dw, dh;
    bool anchor;
    int inset;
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

}  // namespace
}  // namespace gbakiln
