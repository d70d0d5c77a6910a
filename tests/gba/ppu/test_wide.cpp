// Wide compositor: margins, hooks and their invariants.
#include <gtest/gtest.h>

#include "scene_layers.h"

namespace ppu_test {
namespace {

const Rgb kBd = rgb555(kBackdrop);
const Rgb kBlack = {0, 0, 0};

class Wide : public testing::Test {
 protected:
  void SetUp() override {
    gba::reset_widescreen_hooks_state();
    gba::foreign_presentation_internal::clear();
  }
  void TearDown() override {
    gba::reset_widescreen_hooks_state();
    gba::foreign_presentation_internal::clear();
  }
};

// 256-colour BG0, 256x256, whose texel at map x gx has palette index
// 1 + gx % 200, so a pixel tells the map column it came from.
void column_bg(Scene& s) {
  s.bgcnt(0, 0, 1, 30, true);
  for (uint32_t t = 0; t < 32; ++t)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) s.texel256(0x4000, t, x, y, static_cast<uint8_t>(1 + (t * 8 + x) % 200));
  for (uint32_t ty = 0; ty < 32; ++ty)
    for (uint32_t tx = 0; tx < 32; ++tx) s.map_entry(30, tx, ty, static_cast<uint16_t>(tx));
  for (uint32_t i = 1; i < 256; ++i) s.set_bg_color(i, bgr(i % 32, (i / 32) * 3, 5));
  s.dispcnt |= 0x100;
}
Rgb column_colour(uint32_t gx) {
  const uint32_t i = 1 + gx % 200;
  return rgb555(bgr(i % 32, (i / 32) * 3, 5));
}

TEST_F(Wide, TextBackgroundContinuesIntoSideMarginsAndVerticalMarginsAreBlack) {
  Scene s;
  column_bg(s);
  s.render_wide(60, 60, 4, 4);
  ASSERT_EQ(s.width, 360u);
  ASSERT_EQ(s.height, 168u);
  const uint32_t y = 4 + 10;
  EXPECT_EQ(s.px(0, y), column_colour(196));
  EXPECT_EQ(s.px(59, y), column_colour(255));
  EXPECT_EQ(s.px(60, y), column_colour(0));
  EXPECT_EQ(s.px(299, y), column_colour(239));
  EXPECT_EQ(s.px(300, y), column_colour(240));
  EXPECT_EQ(s.px(315, y), column_colour(255));
  EXPECT_EQ(s.px(316, y), column_colour(0));
  EXPECT_EQ(s.px(359, y), column_colour(43));
  for (uint32_t x : {0u, 100u, 359u}) {
    EXPECT_EQ(s.px(x, 0), kBlack);
    EXPECT_EQ(s.px(x, 3), kBlack);
    EXPECT_EQ(s.px(x, 164), kBlack);
    EXPECT_EQ(s.px(x, 167), kBlack);
  }
}

TEST_F(Wide, BitmapAndAffinePlanesSampledAcrossTheView) {
  // Mode 3 with an unrotated reference point: the margins show what is below.
  Scene s;
  s.affine(2, 256, 0, 0, 256, 0, 0);
  for (uint32_t i = 0; i < 240 * 160; ++i) s.vram16(i * 2, kRed);
  s.dispcnt = 0x0403;
  s.render_wide(20, 20, 0, 0);
  EXPECT_EQ(s.px(19, 5), kBd);
  EXPECT_EQ(s.px(20, 5), rgb555(kRed));
  EXPECT_EQ(s.px(259, 5), rgb555(kRed));
  EXPECT_EQ(s.px(260, 5), kBd);
  // Shifted reference: the bitmap reaches into the left margin.
  s.affine(2, 256, 0, 0, 256, -10 * 256, 0);
  s.render_wide(20, 20, 0, 0);
  EXPECT_EQ(s.px(29, 5), kBd);
  EXPECT_EQ(s.px(30, 5), rgb555(kRed));
  // A wrapping affine background fills the margins.
  Scene a;
  a.bgcnt(2, 0, 1, 16, false, 0, true);
  std::memset(&a.vram[0x4000 + 64], 1, 64);
  a.set_bg_color(1, kGreen);
  std::memset(&a.vram[16 * 0x800], 1, 256);
  a.affine(2, 256, 0, 0, 256, 0, 0);
  a.dispcnt = 0x0401;
  a.render_wide(30, 30, 0, 0);
  EXPECT_EQ(a.px(0, 0), rgb555(kGreen));
  EXPECT_EQ(a.px(299, 159), rgb555(kGreen));
}

TEST_F(Wide, MarginRowChoice) {
  struct Case {
    int authored;
    bool provider;
    int pillarbox;
    bool composited;
  } cases[] = {
      {0, false, 0, false}, {1, false, 0, false}, {0, true, 0, false}, {1, true, 1, false}, {1, true, 0, true},
  };
  for (const Case& c : cases) {
    gba::reset_widescreen_hooks_state();
    g_ws_authored_margin_layers = c.authored;
    g_ws_pillarbox = c.pillarbox;
    if (c.provider) g_ws_tilemap_provider = [](unsigned, int, int, uint16_t*) { return 2; };
    Scene s;
    solid_text_layer(s, 0, 0, kRed);
    s.dispcnt &= 0x0FFF;  // pillarbox needs an enabled background; keep BG0
    s.render_wide(0, 0, 2, 2);
    EXPECT_EQ(s.px(5, 0) == rgb555(kRed), c.composited) << c.authored << c.provider << c.pillarbox;
    if (!c.composited) {
      EXPECT_EQ(s.px(5, 163), kBlack);
    }
    // Forced blank: a composited margin row turns white, a skipped one stays black.
    s.dispcnt |= 0x80;
    s.render_wide(3, 3, 2, 2);
    EXPECT_EQ(s.px(0, 0), c.composited ? Rgb({0xFF, 0xFF, 0xFF}) : kBlack);
    EXPECT_EQ(s.px(0, 2), Rgb({0xFF, 0xFF, 0xFF}));  // native row, margin column
    EXPECT_EQ(s.px(245, 100), Rgb({0xFF, 0xFF, 0xFF}));
  }
}

TEST_F(Wide, WindowMaskInTheMargins) {
  struct Case {
    bool provider;
    int authored;
    uint16_t win0h;
    Rgb margin;
  } cases[] = {
      {false, 0, 0x00F0, rgb555(kGreen)},  // no provider: WINOUT
      {true, 1, 0x00F0, rgb555(kRed)},     // authored margins: background pixels there ignore windows
      {true, 0, 0x00F0, rgb555(kRed)},     // uniform native mask (WIN0 everywhere): WININ
      {true, 0, 0x0078, kBlack},           // WIN0 over half the line: margins black
  };
  for (const Case& c : cases) {
    gba::reset_widescreen_hooks_state();
    g_ws_authored_margin_layers = c.authored;
    if (c.provider) g_ws_tilemap_provider = [](unsigned, int, int, uint16_t*) { return 2; };
    Scene s;
    solid_text_layer(s, 0, 0, kRed);
    solid_text_layer(s, 1, 1, kGreen);
    s.io16(0x40, c.win0h);
    s.io16(0x44, 0x00A0);
    s.io16(0x48, 0x0001);  // WIN0: BG0
    s.io16(0x4A, 0x0002);  // outside: BG1
    s.dispcnt |= 0x2000;
    s.render_wide(16, 16, 0, 0);
    EXPECT_EQ(s.px(3, 50), c.margin) << c.provider << c.authored << std::hex << c.win0h;
    EXPECT_EQ(s.px(270, 50), c.margin) << c.provider << c.authored << std::hex << c.win0h;
    EXPECT_EQ(s.px(16, 50), rgb555(kRed));
  }
}

TEST_F(Wide, Pillarboxing) {
  struct Case {
    int all, left, right;
    bool bg_on;
    bool left_black, right_black;
  } cases[] = {
      {1, 0, 0, true, true, true},  {1, 0, 0, false, false, false}, {0, 1, 0, true, true, false},
      {0, 0, 1, true, false, true}, {0, 0, 0, true, false, false},
  };
  for (const Case& c : cases) {
    gba::reset_widescreen_hooks_state();
    g_ws_pillarbox = c.all;
    g_ws_pillarbox_left = c.left;
    g_ws_pillarbox_right = c.right;
    Scene s;
    solid_text_layer(s, 0, 0, kRed);
    if (!c.bg_on) s.dispcnt = 0;
    const Rgb shown = c.bg_on ? rgb555(kRed) : kBd;
    s.render_wide(10, 10, 0, 0);
    EXPECT_EQ(s.px(9, 0), c.left_black ? kBlack : shown) << c.all << c.left << c.right << c.bg_on;
    EXPECT_EQ(s.px(250, 0), c.right_black ? kBlack : shown) << c.all << c.left << c.right << c.bg_on;
    EXPECT_EQ(s.px(10, 0), shown);
    EXPECT_EQ(s.px(249, 0), shown);
  }
}

TEST_F(Wide, TilemapProviderAnswers) {
  Scene s;
  column_bg(s);
  s.render_wide(8, 8, 0, 0);
  const std::vector<uint8_t> plain = s.fb;
  // Always 2: the same picture as no provider (no windows, native rows).
  g_ws_tilemap_provider = [](unsigned, int, int, uint16_t*) { return 2; };
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.fb, plain);
  // 1 replaces the entry (map tile 5: texel column 40 + x & 7); 0 transparent.
  g_ws_tilemap_provider = [](unsigned, int x, int, uint16_t* e) {
    if (x < 0) {
      *e = 5;
      return 1;
    }
    return 0;
  };
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(0, 0), column_colour(40 + ((256 - 8) & 7)));
  EXPECT_EQ(s.px(8, 0), column_colour(0));  // native: not asked
  EXPECT_EQ(s.px(248, 0), kBd);             // right margin: transparent
}

TEST_F(Wide, BackgroundRemapProviders) {
  Scene s;
  column_bg(s);
  // x remap: native x + 100 for view columns 0-3, transparent for 4, unchanged otherwise.
  g_ws_bg_x_provider = [](unsigned, unsigned view_x, int, int* x) {
    if (view_x < 4) {
      *x += 100;
      return 1;
    }
    return view_x == 4 ? -1 : 0;
  };
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(0, 0), column_colour(92));
  EXPECT_EQ(s.px(4, 0), kBd);
  EXPECT_EQ(s.px(5, 0), column_colour(253));
  // Layer mask without BG0: not asked.
  g_ws_bg_x_provider_layers = 0xE;
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(4, 0), column_colour(252));

  // xy remap: sample one row down and 3 columns right; the map here only
  // changes by column, so the colour shows the x.
  g_ws_bg_xy_provider = [](unsigned, int x, int line, int* xo, int* yo) {
    if (x < 0) return -1;
    *xo = x + 3;
    *yo = line + 1;
    return 1;
  };
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(7, 0), kBd);
  EXPECT_EQ(s.px(8, 0), column_colour(3));
  EXPECT_EQ(s.px(247, 0), column_colour(242));
}

TEST_F(Wide, RemappedSamplesTakeTheWindowAtTheirNewPoint) {
  Scene s;
  column_bg(s);
  s.io16(0x40, 0x0078);  // WIN0 x 0-119
  s.io16(0x44, 0x00A0);
  s.io16(0x48, 0x0001);  // inside: BG0
  s.io16(0x4A, 0x0000);  // outside: nothing
  s.dispcnt |= 0x2000;
  g_ws_bg_xy_provider = [](unsigned, int x, int line, int* xo, int* yo) {
    *yo = line;
    if (x < 0) {
      *xo = x - 1000;  // far outside the native screen: no window bit needed
    } else {
      *xo = x < 120 ? x + 120 : x - 120;
    }
    return 1;
  };
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(8 + 10, 5), kBd);                 // inside WIN0, sampled outside it
  EXPECT_EQ(s.px(8 + 130, 5), column_colour(10));  // outside WIN0, sampled inside it
  EXPECT_EQ(s.px(8 - 5, 5), column_colour(19));    // x' = -1005
  // A remap to another line with the OBJ window on gets mask 0 there.
  g_ws_bg_xy_provider = [](unsigned, int x, int line, int* xo, int* yo) {
    *xo = x;
    *yo = line + 1;
    return 1;
  };
  s.io16(0x40, 0x0000);  // WIN0 empty
  s.io16(0x4A, 0x0101);  // outside and OBJ window: BG0
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(8 + 50, 5), column_colour(50));
  s.dispcnt |= 0x8000;
  s.render_wide(8, 8, 0, 0);
  EXPECT_EQ(s.px(8 + 50, 5), kBd);
}

TEST_F(Wide, ObjectsReachIntoTheMarginsAndPlacementProviders) {
  Scene s;
  s.obj_tile16(0, 1);
  s.obj_tile16(1, 2);
  s.set_obj_color(1, kRed);
  s.set_obj_color(2, kBlue);
  Scene::Obj o;
  o.x = 500;  // native -12, 16 wide
  o.shape = 1;
  o.tile = 0;
  s.obj(0, o);
  s.dispcnt = 0x1040;
  s.render_wide(20, 20, 0, 0);
  EXPECT_EQ(s.px(7, 0), kBd);
  EXPECT_EQ(s.px(8, 0), rgb555(kRed));
  EXPECT_EQ(s.px(16, 0), rgb555(kBlue));
  EXPECT_EQ(s.px(23, 0), rgb555(kBlue));
  EXPECT_EQ(s.px(24, 0), kBd);
  g_ws_obj_native_clip = 1;
  s.render_wide(20, 20, 0, 0);
  EXPECT_EQ(s.px(8, 0), kBd);
  EXPECT_EQ(s.px(19, 0), kBd);
  EXPECT_EQ(s.px(20, 0), rgb555(kBlue));
  g_ws_obj_native_clip = 0;

  // The attribute provider wins; the raw-x provider is asked when it declines.
  g_ws_obj_attr_x_provider = [](unsigned index, uint16_t, uint16_t, uint16_t, int* x) {
    if (index != 0) return 0;
    *x = 250;
    return 1;
  };
  g_ws_obj_x_provider = [](unsigned raw, int* x) {
    *x = static_cast<int>(raw) - 520;
    return 1;
  };
  s.render_wide(20, 20, 0, 0);
  EXPECT_EQ(s.px(270, 0), rgb555(kRed));
  EXPECT_EQ(s.px(279, 0), rgb555(kBlue));  // cut at the view's right edge
  g_ws_obj_attr_x_provider = [](unsigned, uint16_t, uint16_t, uint16_t, int*) { return 0; };
  s.render_wide(20, 20, 0, 0);
  EXPECT_EQ(s.px(0, 0), rgb555(kRed));  // native -20
  EXPECT_EQ(s.px(8, 0), rgb555(kBlue));
}

TEST_F(Wide, ObjectMarginProvider) {
  static GbaWsObjMarginPixel recs[576];
  for (int k = 0; k < 576; ++k) recs[k] = {kGreen, 0, 5};
  recs[3].color = 0x8000 | kGreen;  // no pixel
  recs[4].priority = 4;             // no pixel
  g_ws_obj_margin_provider = [](int, int* start, int* count, int) -> const GbaWsObjMarginPixel* {
    *start = -10;
    *count = 255;
    return recs;
  };
  Scene s;
  solid_text_layer(s, 0, 1, kRed);
  s.dispcnt |= 0x1000;
  s.render_wide(10, 10, 0, 0);
  EXPECT_EQ(s.px(0, 50), rgb555(kGreen));  // native -10: record 0, in front of priority 1
  EXPECT_EQ(s.px(3, 50), rgb555(kRed));    // bit 15
  EXPECT_EQ(s.px(4, 50), rgb555(kRed));    // priority above 3
  EXPECT_EQ(s.px(10, 50), rgb555(kRed));   // native columns belong to real objects
  EXPECT_EQ(s.px(249, 50), rgb555(kRed));
  EXPECT_EQ(s.px(250, 50), rgb555(kGreen));  // native 240 = record 250
  EXPECT_EQ(s.px(254, 50), rgb555(kGreen));  // native 244, the last record
  EXPECT_EQ(s.px(255, 50), rgb555(kRed));    // past the span
  // Needs DISPCNT bit 12, and pillarboxing stops it.
  s.dispcnt &= static_cast<uint16_t>(~0x1000);
  s.render_wide(10, 10, 0, 0);
  EXPECT_EQ(s.px(0, 50), rgb555(kRed));
  s.dispcnt |= 0x1000;
  g_ws_pillarbox = 1;
  s.dispcnt = 0x1000;  // no background, so the pillarbox does not black the margins
  s.render_wide(10, 10, 0, 0);
  EXPECT_EQ(s.px(0, 50), kBd);
  g_ws_pillarbox = 0;
  // On a composited margin row every record inside the view is used.
  g_ws_authored_margin_layers = 1;
  g_ws_tilemap_provider = [](unsigned, int, int, uint16_t*) { return 2; };
  s.render_wide(10, 10, 2, 0);
  EXPECT_EQ(s.px(100, 0), rgb555(kGreen));
  // Bad spans add nothing.
  g_ws_obj_margin_provider = [](int, int* start, int* count, int) -> const GbaWsObjMarginPixel* {
    *start = -600;
    *count = 10;
    return recs;
  };
  s.render_wide(10, 10, 2, 0);
  EXPECT_EQ(s.px(100, 0), kBd);
  g_ws_obj_margin_provider = [](int, int* start, int* count, int) -> const GbaWsObjMarginPixel* {
    *start = 0;
    *count = 577;
    return recs;
  };
  s.render_wide(10, 10, 2, 0);
  EXPECT_EQ(s.px(100, 0), kBd);
}

TEST_F(Wide, ForeignBackgroundDrawsNothingAndSuppressesTheOverlay) {
  static uint16_t pic[240 * 160];
  for (auto& p : pic) p = kYellow;
  static uint16_t colors[4] = {kCyan, kCyan, kCyan, kCyan};
  static uint8_t alpha[4] = {16, 16, 16, 16};
  static GbaForeignScreenOverlay ov = {1, colors, alpha, 0, 0, 2, 2, 2, 0, 0};
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  gba::foreign_presentation_internal::set_screen_overlay(&ov);
  s.render_wide(4, 4, 0, 0);
  EXPECT_EQ(s.px(4, 0), rgb555(kCyan));  // overlay shifted by left
  EXPECT_EQ(s.px(6, 0), rgb555(kRed));
  gba::foreign_presentation_internal::set_background(pic);
  s.render_wide(4, 4, 0, 0);
  EXPECT_EQ(s.px(4, 0), rgb555(kRed));
  EXPECT_EQ(s.px(100, 100), rgb555(kRed));
}

TEST_F(Wide, AffineSmoothing) {
  Scene s;
  s.bgcnt(2, 0, 1, 16, false, 0, false);
  // Tiles 1 (colour 1) and 2 (colour 2) side by side on map row 0; tile 3
  // (transparent) after them.
  std::memset(&s.vram[0x4000 + 64], 1, 64);
  std::memset(&s.vram[0x4000 + 128], 2, 64);
  s.vram[16 * 0x800 + 0] = 1;
  s.vram[16 * 0x800 + 1] = 2;
  for (int i = 16; i < 32; ++i) s.vram[16 * 0x800 + i] = static_cast<uint8_t>(i == 16 ? 1 : 2);
  s.set_bg_color(1, bgr(0, 0, 0));
  s.set_bg_color(2, bgr(16, 8, 4));
  s.dispcnt = 0x0401;
  s.affine(2, 256, 0, 0, 256, 0x80, 0);  // half a texel to the right
  g_ws_affine_filter_enabled = 1;
  static std::vector<int> asked;
  asked.clear();
  g_ws_affine_filter_provider = [](unsigned bg, unsigned line, unsigned, int ref_x) {
    if (line == 0) asked.push_back(static_cast<int>(bg) * 1000 + ref_x);
    return 1;
  };
  s.render_wide(1, 1, 0, 0);
  EXPECT_EQ(asked, std::vector<int>{2 * 1000 + 0x80});
  // Native x 7: texel 7 (colour 1) with right neighbour texel 8 (colour 2),
  // rows 0 and 1 the same: half of each channel.
  EXPECT_EQ(s.px(1 + 7, 0),
            rgb5((16 * 128 * 256 + 0x8000) >> 16, (8 * 128 * 256 + 0x8000) >> 16, (4 * 128 * 256 + 0x8000) >> 16));
  // Native x 15: right neighbour texel 16 lies in map tile 2 (index 0 here: transparent): unfiltered.
  EXPECT_EQ(s.px(1 + 15, 0), rgb555(bgr(16, 8, 4)));
  // Without the switch the provider is not asked and nothing is smoothed.
  g_ws_affine_filter_enabled = 0;
  asked.clear();
  s.render_wide(1, 1, 0, 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(s.px(1 + 7, 0), rgb555(0));
}

TEST_F(Wide, NativeColumnsMatchTheNativeCompositor) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Scene s;
    busy_scene(s, seed);
    if (seed == 2) {  // windows and brightness
      s.io16(0x40, 0x1090);
      s.io16(0x44, 0x2080);
      s.io16(0x48, 0x3F1F);
      s.io16(0x4A, 0x3B15);
      s.io16(0x50, 0x00BF);
      s.io16(0x54, 9);
      s.dispcnt |= 0xA000;
    }
    if (seed == 3) {  // affine mode 1
      s.dispcnt = static_cast<uint16_t>((s.dispcnt & ~7) | 1);
      s.bgcnt(2, 1, 0, 24, false, 2, true);
      s.affine(2, 200, 40, -30, 220, 1234, -5678);
    }
    s.render();
    const std::vector<uint8_t> native = s.fb;
    s.render_wide(37, 11, 5, 3);
    for (uint32_t y = 0; y < 160; ++y)
      ASSERT_EQ(0, std::memcmp(&native[y * 720], &s.fb[((5 + y) * s.width + 37) * 3], 720))
          << "seed " << seed << " line " << y;
    // A wide call with no margins is the native compositor.
    std::vector<uint8_t> fb(240 * 160 * 3, 0);
    for (int y = 0; y < 160; ++y)
      gba::render_scanline_wide(fb.data(), y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), 240, 0,
                                0);
    ASSERT_EQ(fb, native) << "seed " << seed;
  }
}

TEST_F(Wide, BadGeometryDrawsNothing) {
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  std::vector<uint8_t> fb(577 * 3 * 4, 0xAB);
  gba::render_scanline_wide(fb.data(), 0, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), 577, 0, 0);
  gba::render_scanline_wide(fb.data(), 0, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), 300, 100,
                            0);
  gba::render_scanline_wide(fb.data(), -3, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), 240, 0,
                            2);
  for (uint8_t b : fb) ASSERT_EQ(b, 0xAB);
}

}  // namespace
}  // namespace ppu_test
