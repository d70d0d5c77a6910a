// Native compositor: line rules, backdrop, text, affine and bitmap backgrounds.
#include <gtest/gtest.h>

#include "scene_layers.h"

namespace ppu_test {
namespace {

TEST(CompositorLine, LineAbove159WritesNothingAndForcedBlankIsWhite) {
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  std::vector<uint8_t> fb(241 * 720, 0xAB);
  for (uint32_t line : {160u, 161u, 227u, 0xFFFFFFFFu})
    gba::render_scanline_internal(fb.data(), line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  for (uint8_t b : fb) ASSERT_EQ(b, 0xAB);

  gba::render_scanline_internal(fb.data(), 5, s.dispcnt | 0x80, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  for (int i = 0; i < 720; ++i) ASSERT_EQ(fb[5 * 720 + i], 0xFF) << i;
  EXPECT_EQ(fb[4 * 720], 0xAB);
  EXPECT_EQ(fb[6 * 720], 0xAB);
}

TEST(CompositorLine, BackdropColourWhenNoLayerIsEnabled) {
  struct Case {
    uint16_t color;
    Rgb want;
  } cases[] = {
      {0x7FFF, {0xFF, 0xFF, 0xFF}}, {0x001F, {0xFF, 0x00, 0x00}},       {0x03E0, {0x00, 0xFF, 0x00}},
      {0x0000, {0x00, 0x00, 0x00}}, {bgr(1, 2, 3), {0x08, 0x10, 0x18}}, {bgr(16, 0, 0), {0x84, 0, 0}},
  };
  for (const Case& c : cases) {
    Scene s;
    s.set_bg_color(0, c.color);
    s.dispcnt = 0x1F00;  // layers "enabled" but with empty maps: transparent
    s.render();
    EXPECT_EQ(s.px(0, 0), c.want) << std::hex << c.color;
    EXPECT_EQ(s.px(239, 159), c.want) << std::hex << c.color;
  }
}

// Four 256x256 screen blocks, each mapped to a tile of its own colour.
void quad_map(Scene& s, uint32_t n, uint32_t size) {
  s.bgcnt(n, 0, 0, 8, false, size);
  const uint16_t colors[4] = {kRed, kGreen, kBlue, kYellow};
  for (uint32_t b = 0; b < 4; ++b) {
    s.solid_tile16(0, 1 + b, 1);
    s.set_bg_color((1 + b) * 16 + 1, colors[b]);
    for (uint32_t i = 0; i < 1024; ++i)
      s.vram16((8 + b) * 0x800 + i * 2, static_cast<uint16_t>((1 + b) | ((1 + b) << 12)));
  }
  s.dispcnt |= static_cast<uint16_t>(0x100 << n);
}

TEST(TextBackground, ScrollPicksScreenBlockForEachMapSize) {
  struct Case {
    uint32_t size;
    uint16_t hofs, vofs;
    uint32_t x, y;
    uint16_t want;
  } cases[] = {
      {0, 0, 0, 0, 0, kRed},        {0, 300, 300, 0, 0, kRed},      // 256x256 wraps at 256
      {1, 300, 0, 0, 0, kGreen},                                    // 512 wide: second block on the right
      {1, 200, 0, 55, 0, kRed},                                     // gx = 255
      {1, 200, 0, 56, 0, kGreen},                                   // gx = 256
      {1, 0x1FF, 0, 1, 0, kRed},                                    // wraps at 512
      {2, 0, 260, 0, 0, kGreen},                                    // 512 high: second block below
      {2, 300, 0, 0, 0, kRed},                                      // width 256 wraps
      {3, 300, 0, 0, 0, kGreen},    {3, 0, 300, 0, 0, kBlue},       // 512x512: below is block 2
      {3, 300, 300, 0, 0, kYellow}, {3, 0x3FF, 0x3FF, 1, 1, kRed},  // scroll registers use 9 bits
  };
  for (const Case& c : cases) {
    Scene s;
    quad_map(s, 1, c.size);
    s.scroll(1, c.hofs, c.vofs);
    s.render();
    EXPECT_EQ(s.px(c.x, c.y), rgb555(c.want)) << "size " << c.size << " hofs " << c.hofs << " vofs " << c.vofs;
  }
}

TEST(TextBackground, PixelScrollFlipAndColourDepth) {
  Scene s;
  s.bgcnt(0, 0, 1, 20);
  // Tile 1: only texel (0,0) set to nibble 3; tile 2 the same in 256 colours.
  s.texel16(0x4000, 1, 0, 0, 3);
  s.set_bg_color(2 * 16 + 3, kCyan);  // bank 2
  s.map_entry(20, 0, 0, static_cast<uint16_t>(1 | (2 << 12)));
  s.map_entry(20, 1, 0, static_cast<uint16_t>(1 | 0x400 | (2 << 12)));  // h flip
  s.map_entry(20, 2, 0, static_cast<uint16_t>(1 | 0x800 | (2 << 12)));  // v flip
  s.map_entry(20, 3, 0, static_cast<uint16_t>(1 | 0xC00 | (2 << 12)));  // both
  s.dispcnt = 0x100;
  s.render();
  const Rgb on = rgb555(kCyan), off = rgb555(kBackdrop);
  EXPECT_EQ(s.px(0, 0), on);
  EXPECT_EQ(s.px(1, 0), off);
  EXPECT_EQ(s.px(15, 0), on);
  EXPECT_EQ(s.px(8, 0), off);
  EXPECT_EQ(s.px(16, 7), on);
  EXPECT_EQ(s.px(16, 0), off);
  EXPECT_EQ(s.px(31, 7), on);

  // Scrolling by (3, 5) moves the texel to (-3, -5): map tile (1,1) holds
  // the same tile, its texel lands at (8-3, 8-5).
  s.map_entry(20, 1, 1, static_cast<uint16_t>(1 | (2 << 12)));
  s.scroll(0, 3, 5);
  s.render();
  EXPECT_EQ(s.px(5, 3), on);
  EXPECT_EQ(s.px(4, 3), off);
  EXPECT_EQ(s.px(5, 2), off);

  // 256 colours: byte index straight into the palette.
  Scene t;
  t.bgcnt(0, 0, 1, 20, true);
  t.texel256(0x4000, 2, 7, 0, 200);
  t.set_bg_color(200, kMagenta);
  t.map_entry(20, 0, 0, 2);
  t.dispcnt = 0x100;
  t.render();
  EXPECT_EQ(t.px(7, 0), rgb555(kMagenta));
  EXPECT_EQ(t.px(6, 0), rgb555(kBackdrop));
}

TEST(TextBackground, TwoFiftySixColourTilePastVideoMemoryIsTransparent) {
  Scene s;
  s.bgcnt(0, 0, 3, 20, true);
  // Tile 767 of character block 3 ends exactly at 0x17FFF; tile 768 starts past it.
  std::memset(&s.vram[0xC000 + 767 * 64], 9, 64);
  s.set_bg_color(9, kGreen);
  s.map_entry(20, 0, 0, 767);
  s.map_entry(20, 1, 0, 768);
  s.dispcnt = 0x100;
  s.render();
  EXPECT_EQ(s.px(7, 7), rgb555(kGreen));
  EXPECT_EQ(s.px(8, 0), rgb555(kBackdrop));
}

TEST(Priorities, BackgroundsByPriorityThenNumber) {
  struct Case {
    uint32_t p0, p1, p2, p3;
    uint16_t want;
  } cases[] = {
      {0, 0, 0, 0, kRed},  // equal: lowest number
      {1, 0, 0, 0, kGreen}, {3, 2, 1, 0, kYellow}, {3, 3, 2, 2, kBlue}, {2, 1, 1, 3, kGreen},
  };
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 0, c.p0, kRed);
    solid_text_layer(s, 1, c.p1, kGreen);
    solid_text_layer(s, 2, c.p2, kBlue);
    solid_text_layer(s, 3, c.p3, kYellow);
    s.render();
    EXPECT_EQ(s.px(100, 100), rgb555(c.want)) << c.p0 << c.p1 << c.p2 << c.p3;
  }
}

TEST(Priorities, DisabledLayersAndDisplayModes) {
  struct Case {
    uint16_t mode;
    uint16_t want;  // nearest visible text layer, or the backdrop
  } cases[] = {
      {0, kRed}, {1, kRed}, {2, kBackdrop}, {6, kBackdrop}, {7, kBackdrop},
  };
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 0, 0, kRed);
    solid_text_layer(s, 1, 1, kGreen);
    s.dispcnt |= c.mode;
    s.render();
    EXPECT_EQ(s.px(10, 10), rgb555(c.want)) << "mode " << c.mode;
  }
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  solid_text_layer(s, 1, 1, kGreen);
  s.dispcnt &= static_cast<uint16_t>(~0x100);
  s.render();
  EXPECT_EQ(s.px(10, 10), rgb555(kGreen));
}

// Affine BG2 of size 128 (16x16 tiles): map tile k = tile 1 + (k % 4),
// each solid in its own colour, so the colour tells the map column.
void affine_scene(Scene& s, bool wrap, uint32_t mode = 1, uint32_t n = 2) {
  s.bgcnt(n, 0, 1, 16, false, 0, wrap);
  const uint16_t colors[4] = {kRed, kGreen, kBlue, kYellow};
  for (uint32_t t = 0; t < 4; ++t) {
    std::memset(&s.vram[0x4000 + (t + 1) * 64], static_cast<int>(t + 1), 64);
    s.set_bg_color(t + 1, colors[t]);
  }
  for (uint32_t i = 0; i < 16 * 16; ++i) s.vram[16 * 0x800 + i] = static_cast<uint8_t>(1 + (i % 16) % 4);
  s.affine(n, 256, 0, 0, 256, 0, 0);
  s.dispcnt = static_cast<uint16_t>(mode | (0x100 << n));
}

TEST(AffineBackground, WrapAndNoWrap) {
  struct Case {
    bool wrap;
    int32_t ref_x;
    uint32_t x;
    uint16_t want;
  } cases[] = {
      {false, 0, 0, kRed},          {false, 0, 8, kGreen},  {false, 0, 127, kYellow},        {false, 0, 128, kBackdrop},
      {true, 0, 128, kRed},         {true, 0, 136, kGreen}, {false, -8 * 256, 0, kBackdrop}, {false, -8 * 256, 8, kRed},
      {true, -8 * 256, 0, kYellow},  // tile column 15
  };
  for (const Case& c : cases) {
    Scene s;
    affine_scene(s, c.wrap);
    s.affine(2, 256, 0, 0, 256, c.ref_x, 0);
    s.render();
    EXPECT_EQ(s.px(c.x, 3), rgb555(c.want)) << "wrap " << c.wrap << " ref " << c.ref_x << " x " << c.x;
  }
  // Below the plane without wrap: transparent; with wrap: repeats.
  Scene s;
  affine_scene(s, false);
  s.render();
  EXPECT_EQ(s.px(0, 127), rgb555(kRed));
  EXPECT_EQ(s.px(0, 128), rgb555(kBackdrop));
  affine_scene(s, true);
  s.render();
  EXPECT_EQ(s.px(0, 128), rgb555(kRed));
}

TEST(AffineBackground, ScaleRotationAndPerLineStep) {
  Scene s;
  affine_scene(s, false);
  // PA = 128: every texel covers two pixels, so map column 1 starts at x 16.
  s.affine(2, 128, 0, 0, 256, 0, 0);
  s.render();
  EXPECT_EQ(s.px(15, 0), rgb555(kRed));
  EXPECT_EQ(s.px(16, 0), rgb555(kGreen));
  // Rotation by 90 degrees: PA = 0, PC = 256 walks Y along the line, PB = 256
  // walks X down the lines. Pixel (x, y) samples texel (y, x).
  s.affine(2, 0, 256, 256, 0, 0, 0);
  s.render();
  EXPECT_EQ(s.px(100, 0), rgb555(kRed));  // texel (0, 100)
  EXPECT_EQ(s.px(0, 8), rgb555(kGreen));  // texel (8, 0)
  EXPECT_EQ(s.px(0, 16), rgb555(kBlue));
  // The 28-bit reference sign: 0x0FFFF800 is -8.0.
  s.affine(2, 256, 0, 0, 256, 0, 0);
  s.io32(0x28, 0x0FFFF800);
  s.render();
  EXPECT_EQ(s.px(7, 0), rgb555(kBackdrop));
  EXPECT_EQ(s.px(8, 0), rgb555(kRed));
}

TEST(AffineBackground, ModeTwoDrawsBothAffineLayers) {
  Scene s;
  affine_scene(s, false, 2, 3);
  // BG2 uses the same plane shifted by 72 pixels: transparent left of x 72.
  s.bgcnt(2, 1, 1, 16);
  s.affine(2, 256, 0, 0, 256, -72 * 256, 0);
  s.dispcnt |= 0x400;
  s.bgcnt(3, 0, 1, 16);
  s.render();
  EXPECT_EQ(s.px(80, 0), rgb555(kBlue));  // BG3 (priority 0) texel 80: map column 10
  s.bgcnt(3, 2, 1, 16);
  s.render();
  EXPECT_EQ(s.px(80, 0), rgb555(kGreen));  // BG2 in front now: texel 8
  EXPECT_EQ(s.px(0, 0), rgb555(kRed));     // BG2 transparent there: BG3 texel 0
}

void bitmap_identity(Scene& s, uint16_t mode) {
  s.affine(2, 256, 0, 0, 256, 0, 0);
  s.dispcnt = static_cast<uint16_t>(mode | 0x400);
}

TEST(BitmapModes, ModeThreeDirectColourAlwaysOpaque) {
  Scene s;
  bitmap_identity(s, 3);
  s.vram16((5 * 240 + 7) * 2, kMagenta);
  s.vram16((159 * 240 + 239) * 2, kCyan);
  s.render();
  EXPECT_EQ(s.px(7, 5), rgb555(kMagenta));
  EXPECT_EQ(s.px(239, 159), rgb555(kCyan));
  EXPECT_EQ(s.px(8, 5), Rgb({0, 0, 0}));  // colour 0 is opaque black, not the backdrop
  // The page bit has no effect in mode 3.
  s.dispcnt |= 0x10;
  s.render();
  EXPECT_EQ(s.px(7, 5), rgb555(kMagenta));
}

TEST(BitmapModes, ModeFourPaletteIndexPageFlipAndTransparency) {
  Scene s;
  bitmap_identity(s, 4);
  s.set_bg_color(3, kRed);
  s.set_bg_color(4, kGreen);
  s.vram[10 * 240 + 20] = 3;           // page 0
  s.vram[0xA000 + 10 * 240 + 20] = 4;  // page 1
  s.render();
  EXPECT_EQ(s.px(20, 10), rgb555(kRed));
  EXPECT_EQ(s.px(21, 10), rgb555(kBackdrop));  // index 0 shows what is below
  s.dispcnt |= 0x10;
  s.render();
  EXPECT_EQ(s.px(20, 10), rgb555(kGreen));
}

TEST(BitmapModes, ModeFiveAreaAndPageFlip) {
  Scene s;
  bitmap_identity(s, 5);
  for (uint32_t i = 0; i < 160 * 128; ++i) {
    s.vram16(i * 2, kBlue);
    s.vram16(0xA000 + i * 2, kYellow);
  }
  s.render();
  EXPECT_EQ(s.px(0, 0), rgb555(kBlue));
  EXPECT_EQ(s.px(159, 127), rgb555(kBlue));
  EXPECT_EQ(s.px(160, 0), rgb555(kBackdrop));
  EXPECT_EQ(s.px(0, 128), rgb555(kBackdrop));
  s.dispcnt |= 0x10;
  s.render();
  EXPECT_EQ(s.px(159, 127), rgb555(kYellow));
}

TEST(BitmapModes, ReferencePointScalingAndLayerEnable) {
  Scene s;
  bitmap_identity(s, 3);
  for (uint32_t x = 0; x < 240; ++x) s.vram16(x * 2, static_cast<uint16_t>(x < 10 ? kRed : kGreen));
  s.affine(2, 512, 0, 0, 0, 0, 0);  // two source pixels per screen pixel, every line samples row 0
  s.render();
  EXPECT_EQ(s.px(4, 50), rgb555(kRed));
  EXPECT_EQ(s.px(5, 50), rgb555(kGreen));
  EXPECT_EQ(s.px(119, 0), rgb555(kGreen));
  EXPECT_EQ(s.px(120, 0), rgb555(kBackdrop));  // source x 240 is outside
  s.dispcnt &= static_cast<uint16_t>(~0x400);
  s.render();
  EXPECT_EQ(s.px(0, 0), rgb555(kBackdrop));
}

}  // namespace
}  // namespace ppu_test
