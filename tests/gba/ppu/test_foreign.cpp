// Foreign presentation hooks: focus transform rules, replacement background,
// screen overlay.
#include <gtest/gtest.h>

#include "scene_layers.h"

namespace ppu_test {
namespace {

// Expected colour wherever no layer, object or overlay covers the backdrop.
const Rgb kBd = rgb555(kBackdrop);

// A valid record with no flags set, which each case then edits. Source minus target is (50, 40),
// so a plain move subtracts 50 from x and 40 from y. The half sizes make the source region x 80 to
// 120 and y 60 to 100, both ends included.
GbaForeignObjFocusTransform base_focus() {
  GbaForeignObjFocusTransform t{};
  t.version = 9;
  t.source_x = 100;
  t.source_y = 80;
  t.target_x = 50;
  t.target_y = 40;
  t.half_width = 20;
  t.half_height = 20;
  return t;
}

// The hooks are global state, so they are cleared on both sides of each test. The tests install
// addresses of local records, and clearing afterwards keeps a later test from meeting one that is
// gone.
class Foreign : public testing::Test {
 protected:
  void SetUp() override { gba::foreign_presentation_internal::clear(); }
  void TearDown() override { gba::foreign_presentation_internal::clear(); }
};

TEST_F(Foreign, FocusRecordValidity) {
  using T = GbaForeignObjFocusTransform;
  // Each edit breaks or stretches one rule of an otherwise valid record, so a wrong answer points
  // at that rule.
  struct Case {
    const char* what;
    void (*edit)(T&);
    bool valid;
  } cases[] = {
      {"base", [](T&) {}, true},
      {"version", [](T& t) { t.version = 8; }, false},
      {"half width", [](T& t) { t.half_width = 241; }, false},
      {"half height", [](T& t) { t.half_height = 161; }, false},
      {"flags", [](T& t) { t.flags = 64; }, false},
      {"bit 0 allowed", [](T& t) { t.flags = 1; }, true},
      {"ranges ok",
       [](T& t) {
         // Flag 4 turns the tile ranges on. 1000 + 24 = 1024 ends exactly at the limit and is
         // still accepted.
         t.flags = 4;
         t.tile_first = 1000;
         t.tile_count = 24;
       },
       true},
      {"range count 0",
       [](T& t) {
         t.flags = 4;
         t.tile_count = 0;
       },
       false},
      {"range end",
       [](T& t) {
         // 1000 + 25 = 1025, one tile past the limit.
         t.flags = 4;
         t.tile_first = 1000;
         t.tile_count = 25;
       },
       false},
      {"range unchecked without 0x04",
       [](T& t) {
         // With flag 4 clear the range fields are not looked at, so even an empty range starting
         // at 5000 passes.
         t.tile_count = 0;
         t.tile_first = 5000;
       },
       true},
      {"alt range",
       [](T& t) {
         // The second range may be left empty, but once it has a count it obeys the same limit:
         // 1024 + 1 is too far.
         t.flags = 4;
         t.tile_count = 1;
         t.alt_tile_first = 1024;
         t.alt_tile_count = 1;
       },
       false},
      {"scale low",
       [](T& t) {
         // A scale of 0 passes in the cases above, while a nonzero one must lie in 128 to 256. 127
         // is just below.
         t.flags = 4;
         t.tile_count = 1;
         t.scale = 127;
       },
       false},
      {"scale high",
       [](T& t) {
         t.flags = 4;
         t.tile_count = 1;
         t.scale = 257;
       },
       false},
      {"scale ok",
       [](T& t) {
         t.flags = 4;
         t.tile_count = 1;
         t.scale = 128;
       },
       true},
      {"scale needs ranges", [](T& t) { t.scale = 200; }, false},
      {"0x20 needs ranges", [](T& t) { t.flags = 0x20; }, false},
      {"reserved0", [](T& t) { t.reserved0 = 1; }, false},
      {"reserved1", [](T& t) { t.reserved1 = 1; }, false},
      {"mask without focus", [](T& t) { t.bg_layer_mask = 1; }, false},
      {"rect without focus", [](T& t) { t.tile_rect_w = 1; }, false},
      {"enabled 2", [](T& t) { t.bg_focus_enabled = 2; }, false},
      {"focus ok",
       [](T& t) {
         // Every field sits at its limit: 60 + 4 = 64 tile columns, 64 tile rows, 200 + 40 = 240
         // pixels across, 159 + 1 = 160 lines, and a mask of all four layers.
         t.bg_focus_enabled = 1;
         t.bg_layer_mask = 15;
         t.tile_rect_x = 60;
         t.tile_rect_w = 4;
         t.tile_rect_h = 64;
         t.screen_rect_x = 200;
         t.screen_rect_w = 40;
         t.screen_rect_y = 159;
         t.screen_rect_h = 1;
       },
       true},
      {"focus mask 0",
       [](T& t) {
         // Both rectangles are made valid so that only the empty layer mask can cause the
         // rejection.
         t.bg_focus_enabled = 1;
         t.tile_rect_w = t.tile_rect_h = 1;
         t.screen_rect_w = t.screen_rect_h = 1;
       },
       false},
      {"focus mask 16",
       [](T& t) {
         t.bg_focus_enabled = 1;
         t.bg_layer_mask = 16;
         t.tile_rect_w = t.tile_rect_h = 1;
         t.screen_rect_w = t.screen_rect_h = 1;
       },
       false},
      {"tile rect past 64",
       [](T& t) {
         // 63 + 2 = 65 runs over the 64 tile columns; it does not wrap round.
         t.bg_focus_enabled = 1;
         t.bg_layer_mask = 1;
         t.tile_rect_x = 63;
         t.tile_rect_w = 2;
         t.tile_rect_h = 1;
         t.screen_rect_w = t.screen_rect_h = 1;
       },
       false},
      {"screen rect past 240",
       [](T& t) {
         t.bg_focus_enabled = 1;
         t.bg_layer_mask = 1;
         t.tile_rect_w = t.tile_rect_h = 1;
         t.screen_rect_x = 200;
         t.screen_rect_w = 41;
         t.screen_rect_h = 1;
       },
       false},
      {"empty screen rect",
       [](T& t) {
         // The screen rectangle's height stays 0, which makes it empty.
         t.bg_focus_enabled = 1;
         t.bg_layer_mask = 1;
         t.tile_rect_w = t.tile_rect_h = 1;
         t.screen_rect_w = 1;
       },
       false},
  };
  EXPECT_FALSE(gba::valid_foreign_obj_focus(nullptr));
  for (const Case& c : cases) {
    T t = base_focus();
    c.edit(t);
    EXPECT_EQ(gba::valid_foreign_obj_focus(&t), c.valid) << c.what;
  }
}

TEST_F(Foreign, FocusDecision) {
  using T = GbaForeignObjFocusTransform;
  // The code is 0 for left alone, 1 for moved and 2 for hidden; scale 256 means full size. In the
  // centre case the origin x of 70 is outside the region, but 70 + 32 / 2 = 86 is inside, so the
  // object moves.
  struct Case {
    const char* what;
    void (*edit)(T&);
    int x, y, w, h;
    uint32_t tile, index;
    bool regular;
    int code, scale, want_x, want_y;
  } cases[] = {
      {"origin inside moves", [](T&) {}, 90, 70, 8, 8, 0, 0, true, 1, 256, 40, 30},
      {"centre inside moves", [](T&) {}, 70, 70, 32, 32, 0, 0, true, 1, 256, 20, 30},
      {"centre ignored with 0x02", [](T& t) { t.flags = 2; }, 70, 70, 32, 32, 0, 0, true, 0, 256, 70, 70},
      {"outside", [](T&) {}, 0, 0, 8, 8, 0, 0, true, 0, 256, 0, 0},
      {"edge inclusive", [](T&) {}, 120, 100, 8, 8, 0, 0, true, 1, 256, 70, 60},
      {"in range scaled",
       [](T& t) {
         // Tile 15 is within 10 to 19. The offset from the source, (-10, -10), is halved to (-5,
         // -5) and added to the target, giving (45, 35).
         t.flags = 4;
         t.tile_first = 10;
         t.tile_count = 10;
         t.scale = 128;
       },
       90, 70, 8, 8, 15, 0, true, 1, 128, 45, 35},
      {"halves away from zero",
       [](T& t) {
         // The offsets are -3 and 3, whose halves -1.5 and 1.5 round to -2 and 2: 50 - 2 = 48 and
         // 40 + 2 = 42.
         t.flags = 4;
         t.tile_first = 10;
         t.tile_count = 10;
         t.scale = 128;
       },
       97, 83, 8, 8, 15, 0, true, 1, 128, 48, 42},
      {"affine keeps 256",
       [](T& t) {
         // Same record and place as the scaled case, but the object is not regular, so the scale
         // is ignored and the plain move gives (40, 30).
         t.flags = 4;
         t.tile_first = 10;
         t.tile_count = 10;
         t.scale = 128;
       },
       90, 70, 8, 8, 15, 0, false, 1, 256, 40, 30},
      {"alt range",
       [](T& t) {
         // Tile 104 misses the first range and is the last tile of the second, 100 to 104.
         // Matching either range is enough.
         t.flags = 4;
         t.tile_first = 10;
         t.tile_count = 1;
         t.alt_tile_first = 100;
         t.alt_tile_count = 5;
       },
       90, 70, 8, 8, 104, 0, true, 1, 256, 40, 30},
      {"out of range stays",
       [](T& t) {
         t.flags = 4;
         t.tile_first = 10;
         t.tile_count = 1;
       },
       90, 70, 8, 8, 5, 0, true, 0, 256, 90, 70},
      {"out of range hidden",
       [](T& t) {
         // 0x14 is flag 4 with 0x10, which hides objects inside the region whose tile is in
         // neither range. The position is left as it was.
         t.flags = 0x14;
         t.tile_first = 10;
         t.tile_count = 1;
       },
       90, 70, 8, 8, 5, 0, true, 2, 256, 90, 70},
      {"out of range outside kept",
       [](T& t) {
         t.flags = 0x14;
         t.tile_first = 10;
         t.tile_count = 1;
       },
       0, 0, 8, 8, 5, 0, true, 0, 256, 0, 0},
      {"large hidden",
       [](T& t) {
         // 0x0C is flag 4 with 8, which hides unmatched objects by size. A width of 32 is enough,
         // although the height is only 8.
         t.flags = 0x0C;
         t.tile_first = 10;
         t.tile_count = 1;
       },
       90, 70, 32, 8, 5, 0, true, 2, 256, 90, 70},
      {"small not hidden",
       [](T& t) {
         t.flags = 0x0C;
         t.tile_first = 10;
         t.tile_count = 1;
       },
       90, 70, 31, 31, 5, 0, true, 0, 256, 90, 70},
      {"keep mask kept",
       [](T& t) {
         // Flag 0x20 consults the keep masks by object index. The high mask starts at index 64, so
         // bit 6 stands for object 70.
         t.flags = 0x24;
         t.tile_count = 1;
         t.keep_mask_high = 1ull << 6;
       },
       0, 0, 8, 8, 5, 70, true, 0, 256, 0, 0},
      {"keep mask hides anywhere",
       [](T& t) {
         // Object 71 has no keep bit, so it is hidden even at (0, 0), outside the region.
         t.flags = 0x24;
         t.tile_count = 1;
         t.keep_mask_high = 1ull << 6;
       },
       0, 0, 8, 8, 5, 71, true, 2, 256, 0, 0},
  };
  for (const Case& c : cases) {
    T t = base_focus();
    c.edit(t);
    ASSERT_TRUE(gba::valid_foreign_obj_focus(&t)) << c.what;
    gba::foreign_presentation_internal::set_obj_focus(&t);
    // The call rewrites the position in place, so it works on copies of the case's values.
    int32_t x = c.x, y = c.y;
    const auto r = gba::apply_foreign_obj_focus(x, y, c.w, c.h, c.tile, c.regular, c.index);
    EXPECT_EQ(r.first, c.code) << c.what;
    EXPECT_EQ(r.second, c.scale) << c.what;
    EXPECT_EQ(x, c.want_x) << c.what;
    EXPECT_EQ(y, c.want_y) << c.what;
  }
  // Drops the last loop record, then checks the answer with none installed: code 0 at full scale.
  gba::foreign_presentation_internal::clear();
  int32_t x = 90, y = 70;
  EXPECT_EQ(gba::apply_foreign_obj_focus(x, y, 8, 8, 0, true, 0), (std::pair<int, int>{0, 256}));
}

TEST_F(Foreign, FocusMovesAndScalesObjectsInTheCompositor) {
  GbaForeignObjFocusTransform t = base_focus();
  t.flags = 4;
  t.tile_first = 1;
  t.tile_count = 1;
  t.scale = 128;
  gba::foreign_presentation_internal::set_obj_focus(&t);
  Scene s;
  s.obj_tile16(1, 1);
  s.set_obj_color(1, kRed);
  Scene::Obj o;
  // The object's origin is the source point itself, so its offset is zero and it lands exactly on
  // the target, (50, 40).
  o.x = 100;
  o.y = 80;
  o.size = 1;  // 16x16 drawn at half size around the target
  o.tile = 1;
  s.obj(0, o);
  s.dispcnt = 0x1000;  // 2D mapping: tile 1 and 2 on row 0; only tile 1 is solid
  s.render();
  EXPECT_EQ(s.px(50, 40), rgb555(kRed));
  EXPECT_EQ(s.px(53, 43), rgb555(kRed));
  EXPECT_EQ(s.px(54, 40), kBd);  // texel column 8 onward: tile 2, empty
  EXPECT_EQ(s.px(50, 48), kBd);  // drawn 8 high
  EXPECT_EQ(s.px(100, 80), kBd);
}

TEST_F(Foreign, ReplacementBackgroundAndFocusLine) {
  static uint16_t pic[240 * 160];
  // The colour changes with both column and row, repeating every 32, so a picture shifted by a
  // pixel would show.
  for (int i = 0; i < 240 * 160; ++i) pic[i] = static_cast<uint16_t>(bgr(i % 240 % 32, (i / 240) % 32, 9));
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  s.obj(0, solid_obj(s, 100, 100, 1, 1, kCyan, 3));
  s.dispcnt |= 0x1000;
  gba::foreign_presentation_internal::set_background(pic);
  s.render();
  EXPECT_EQ(s.px(7, 9), rgb555(pic[9 * 240 + 7]));
  EXPECT_EQ(s.px(100, 100), rgb555(kCyan));  // objects stay in front
  // Colour effects use the background-2 target bits.
  s.io16(0x50, 0x00C4);
  // 0x00C4 selects darkening with background 2 as target, and a weight of 16 out of 16 turns the
  // picture black. With 0x00C1 below, only background 0 is a target and the picture keeps its
  // colours, though it stands in for that layer.
  s.io16(0x54, 16);
  s.render();
  EXPECT_EQ(s.px(7, 9), Rgb({0, 0, 0}));
  s.io16(0x50, 0x00C1);
  s.render();
  EXPECT_EQ(s.px(7, 9), rgb555(pic[9 * 240 + 7]));
  s.io16(0x50, 0);

  // The focus line puts focused background pixels back on top.
  GbaForeignObjFocusTransform t = base_focus();
  // Two tile columns cover x 0 to 15 of the unscrolled layer. A pixel must lie in both the tile
  // and the screen rectangle to come back on top.
  t.bg_focus_enabled = 1;
  t.bg_layer_mask = 1;
  t.tile_rect_x = 0;
  t.tile_rect_y = 0;
  t.tile_rect_w = 2;
  t.tile_rect_h = 64;
  t.screen_rect_x = 0;
  t.screen_rect_y = 0;
  t.screen_rect_w = 100;
  t.screen_rect_h = 100;
  gba::foreign_presentation_internal::set_obj_focus(&t);
  s.render();
  EXPECT_EQ(s.px(5, 5), rgb555(kRed));                  // tile column 0, in the screen rectangle
  EXPECT_EQ(s.px(16, 5), rgb555(pic[5 * 240 + 16]));    // tile column 2
  EXPECT_EQ(s.px(5, 120), rgb555(pic[120 * 240 + 5]));  // below the screen rectangle
  // The record is not installed again: the hook keeps its address, so this edit reaches the next
  // render.
  t.bg_layer_mask = 2;                                  // BG1 only: BG0 not focused
  s.render();
  EXPECT_EQ(s.px(5, 5), rgb555(pic[5 * 240 + 5]));
}

TEST_F(Foreign, ScreenOverlay) {
  static uint16_t colors[64 * 2];
  static uint8_t alpha[64 * 2];
  for (int i = 0; i < 128; ++i) {
    colors[i] = kBlue;
    alpha[i] = 8;
  }
  alpha[1] = 0;   // skipped
  alpha[2] = 17;  // skipped
  alpha[3] = 16;  // overlay colour alone
  static GbaForeignScreenOverlay ov = {1, colors, alpha, -2, 10, 6, 2, 64, 0, 0};
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  gba::foreign_presentation_internal::set_screen_overlay(&ov);
  s.render();
  EXPECT_EQ(s.px(0, 10), rgb555(kRed));   // m = 2: alpha 17
  EXPECT_EQ(s.px(1, 10), rgb555(kBlue));  // m = 3: alpha 16
  // Alpha 8 of 16 mixes overlay and layer half and half.
  EXPECT_EQ(s.px(2, 10), rgb5(16, 0, 16));
  EXPECT_EQ(s.px(3, 10), rgb5(16, 0, 16));
  EXPECT_EQ(s.px(4, 10), rgb555(kRed));     // past width 6
  EXPECT_EQ(s.px(2, 11), rgb5(16, 0, 16));  // second row, stride 64
  EXPECT_EQ(s.px(2, 12), rgb555(kRed));
  EXPECT_EQ(s.px(2, 9), rgb555(kRed));
  // Window bit 2 is needed.
  s.io16(0x4A, 0x0001);
  // With window 0 on, the outside register at 0x4A applies to this pixel. Its value 1 admits
  // background 0 but not bit 2, so the red layer shows without the overlay.
  s.dispcnt |= 0x2000;
  s.render();
  EXPECT_EQ(s.px(2, 10), rgb555(kRed));
  // Windows go off again, or the red expected from the broken records could come from the window
  // instead.
  s.dispcnt &= static_cast<uint16_t>(~0x2000);
  // Broken records are ignored.
  struct Case {
    const char* what;
    void (*edit)(GbaForeignScreenOverlay&);
  } bad[] = {
      {"version", [](GbaForeignScreenOverlay& o) { o.version = 2; }},
      {"width 0", [](GbaForeignScreenOverlay& o) { o.width = 0; }},
      {"width 65",
       [](GbaForeignScreenOverlay& o) {
         // The stride grows too, so the record fails on its width and not on a stride shorter than
         // the width.
         o.width = 65;
         o.stride = 65;
       }},
      {"height 65", [](GbaForeignScreenOverlay& o) { o.height = 65; }},
      {"stride below width", [](GbaForeignScreenOverlay& o) { o.stride = 5; }},
      {"reserved", [](GbaForeignScreenOverlay& o) { o.reserved = 1; }},
      {"reserved2", [](GbaForeignScreenOverlay& o) { o.reserved2 = 1; }},
      {"no colours", [](GbaForeignScreenOverlay& o) { o.colors = nullptr; }},
  };
  for (const Case& c : bad) {
    // A fresh copy keeps one case's damage out of the next.
    GbaForeignScreenOverlay o = ov;
    c.edit(o);
    gba::foreign_presentation_internal::set_screen_overlay(&o);
    s.render();
    EXPECT_EQ(s.px(2, 10), rgb555(kRed)) << c.what;
  }
}

}  // namespace
}  // namespace ppu_test
