// Native compositor: regular and affine objects.
#include <gtest/gtest.h>

#include "scene_layers.h"

namespace ppu_test {
namespace {

const Rgb kBd = rgb555(kBackdrop);

TEST(Objects, EveryShapeAndSizeCoversItsBox) {
  for (uint32_t shape = 0; shape < 3; ++shape) {
    for (uint32_t size = 0; size < 4; ++size) {
      Scene s;
      obj_tiles(s, 0, 64, 1);
      s.set_obj_color(1, kRed);
      Scene::Obj o;
      o.x = 10;
      o.y = 20;
      o.shape = shape;
      o.size = size;
      o.tile = 0;
      s.obj(0, o);
      s.dispcnt = 0x1040;  // objects, 1D mapping
      s.render();
      const int w = gba::kSpriteWH[shape * 4 + size][0], h = gba::kSpriteWH[shape * 4 + size][1];
      const int want_w[3][4] = {{8, 16, 32, 64}, {16, 32, 32, 64}, {8, 8, 16, 32}};
      const int want_h[3][4] = {{8, 16, 32, 64}, {8, 8, 16, 32}, {16, 32, 32, 64}};
      ASSERT_EQ(w, want_w[shape][size]);
      ASSERT_EQ(h, want_h[shape][size]);
      SCOPED_TRACE(testing::Message() << "shape " << shape << " size " << size);
      EXPECT_EQ(s.px(10, 20), rgb555(kRed));
      EXPECT_EQ(s.px(10 + w - 1, 20 + h - 1), rgb555(kRed));
      EXPECT_EQ(s.px(9, 20), kBd);
      EXPECT_EQ(s.px(10 + w, 20), kBd);
      EXPECT_EQ(s.px(10, 19), kBd);
      EXPECT_EQ(s.px(10, 20 + h), kBd);
    }
  }
}

TEST(Objects, SkippedEntries) {
  struct Case {
    const char* what;
    uint16_t a0;
    bool drawn;
  } cases[] = {
      {"normal", 0x0000, true},
      {"hidden regular", 0x0200, false},
      {"semi-transparent", 0x0400, true},
      {"obj window mode", 0x0800, false},
      {"mode 3", 0x0C00, false},
      {"shape 3", 0xC000, false},
      {"mosaic bit ignored", 0x1000, true},
  };
  for (const Case& c : cases) {
    Scene s;
    s.obj_tile16(1, 1);
    s.set_obj_color(1, kRed);
    s.set_obj(0, static_cast<uint16_t>(c.a0 | 30), 40, 1);
    s.io16(0x4C, 0xFFFF);  // mosaic register: no effect
    s.dispcnt = 0x1000;
    s.render();
    EXPECT_EQ(s.px(40, 30) == rgb555(kRed), c.drawn) << c.what;
  }
}

TEST(Objects, BitmapModesHideLowTiles) {
  struct Case {
    uint16_t mode;
    uint32_t tile;
    bool drawn;
  } cases[] = {
      {0, 5, true},  {1, 5, true},   {2, 5, true},   {3, 5, false},   {4, 511, false},
      {5, 5, false}, {3, 512, true}, {4, 600, true}, {6, 511, false}, {7, 512, true},
  };
  for (const Case& c : cases) {
    Scene s;
    s.obj_tile16(c.tile, 2);
    s.set_obj_color(2, kGreen);
    s.set_obj(0, 50, 60, static_cast<uint16_t>(c.tile));
    s.dispcnt = static_cast<uint16_t>(0x1000 | c.mode);
    s.render();
    EXPECT_EQ(s.px(60, 50) == rgb555(kGreen), c.drawn) << "mode " << c.mode << " tile " << c.tile;
  }
}

TEST(Objects, OneAndTwoDimensionalMapping) {
  // A 16x16 16-colour object at tile 0: its lower-left tile is tile 2 with
  // 1D mapping and tile 32 with 2D mapping.
  for (bool one_d : {true, false}) {
    Scene s;
    s.obj_tile16(0, 1);
    s.obj_tile16(2, 2);
    s.obj_tile16(32, 3);
    s.set_obj_color(1, kRed);
    s.set_obj_color(2, kGreen);
    s.set_obj_color(3, kBlue);
    Scene::Obj o;
    o.shape = 0;
    o.size = 1;
    o.tile = 0;
    s.obj(0, o);
    s.dispcnt = static_cast<uint16_t>(0x1000 | (one_d ? 0x40 : 0));
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb555(kRed));
    EXPECT_EQ(s.px(0, 8), rgb555(one_d ? kGreen : kBlue)) << one_d;
  }
  // 256 colours step two tile numbers per tile.
  for (bool one_d : {true, false}) {
    Scene s;
    std::memset(&s.vram[0x10000 + 2 * 32], 7, 64);   // second 8x8 column, row 0
    std::memset(&s.vram[0x10000 + 4 * 32], 8, 64);   // 1D: row 1 first column
    std::memset(&s.vram[0x10000 + 32 * 32], 9, 64);  // 2D: row 1 first column
    s.set_obj_color(7, kYellow);
    s.set_obj_color(8, kCyan);
    s.set_obj_color(9, kMagenta);
    Scene::Obj o;
    o.size = 1;
    o.tile = 0;
    o.c256 = true;
    s.obj(0, o);
    s.dispcnt = static_cast<uint16_t>(0x1000 | (one_d ? 0x40 : 0));
    s.render();
    EXPECT_EQ(s.px(8, 0), rgb555(kYellow));
    EXPECT_EQ(s.px(0, 8), rgb555(one_d ? kCyan : kMagenta)) << one_d;
  }
}

TEST(Objects, PaletteBankAndTwoFiftySixColours) {
  Scene s;
  s.obj_tile16(1, 5);
  s.set_obj_color(3 * 16 + 5, kCyan);
  s.set_obj(0, 0, 0, static_cast<uint16_t>(1 | (3 << 12)));
  std::memset(&s.vram[0x10000 + 4 * 32], 77, 64);
  s.set_obj_color(77, kYellow);
  s.set_obj(1, 0x2000 | 20, 0, static_cast<uint16_t>(4 | (3 << 12)));  // bank ignored in 256 colours
  s.dispcnt = 0x1000;
  s.render();
  EXPECT_EQ(s.px(0, 0), rgb555(kCyan));
  EXPECT_EQ(s.px(7, 27), rgb555(kYellow));
}

TEST(Objects, TexelPastVideoMemoryIsTransparent) {
  Scene s;
  // 256-colour 8x8 object at tile 1023: rows 0-3 end at 0x17FFF, rows 4-7 lie beyond.
  std::memset(&s.vram[0x17FE0], 6, 32);
  s.set_obj_color(6, kRed);
  s.set_obj(0, 0x2000, 0, 1023);
  s.dispcnt = 0x1000;
  s.render();
  EXPECT_EQ(s.px(7, 3), rgb555(kRed));
  EXPECT_EQ(s.px(0, 4), kBd);
}

TEST(Objects, FlipsAndScreenWrap) {
  Scene s;
  // 16x16 object with one texel at (0,0) and the right half of row 8-15 coloured.
  s.texel16(0x10000, 0, 0, 0, 1);
  s.set_obj_color(1, kRed);
  struct Case {
    bool h, v;
    int x, y;
  } cases[] = {{false, false, 0, 0}, {true, false, 15, 0}, {false, true, 0, 15}, {true, true, 15, 15}};
  for (const Case& c : cases) {
    Scene::Obj o;
    o.x = 100;
    o.y = 50;
    o.size = 1;
    o.tile = 0;
    o.hflip = c.h;
    o.vflip = c.v;
    s.obj(0, o);
    s.dispcnt = 0x1040;
    s.render();
    EXPECT_EQ(s.px(100 + c.x, 50 + c.y), rgb555(kRed)) << c.h << c.v;
    EXPECT_EQ(s.px(100 + 15 - c.x, 50 + 15 - c.y), kBd) << c.h << c.v;
  }

  // y 200 with height 64 shows rows 56-63 on lines 0-7.
  Scene t;
  obj_tiles(t, 0, 64, 1);
  obj_tiles(t, 56, 8, 2);  // 1D: tile row 7 of a 64x64 object
  t.set_obj_color(1, kRed);
  t.set_obj_color(2, kGreen);
  Scene::Obj big;
  big.y = 200;
  big.x = 30;
  big.size = 3;
  big.tile = 0;
  t.obj(0, big);
  t.dispcnt = 0x1040;
  t.render();
  EXPECT_EQ(t.px(30, 0), rgb555(kGreen));
  EXPECT_EQ(t.px(93, 7), rgb555(kGreen));
  EXPECT_EQ(t.px(30, 8), kBd);

  // x 500 is -12: a 16-wide object shows its columns 12-15 at x 0-3.
  Scene u;
  u.obj_tile16(0, 1);
  u.obj_tile16(1, 2);
  u.set_obj_color(1, kRed);
  u.set_obj_color(2, kBlue);
  Scene::Obj left;
  left.x = 500;
  left.y = 0;
  left.shape = 1;  // 16x8
  left.tile = 0;
  u.obj(0, left);
  u.dispcnt = 0x1040;
  u.render();
  EXPECT_EQ(u.px(0, 0), rgb555(kBlue));
  EXPECT_EQ(u.px(3, 7), rgb555(kBlue));
  EXPECT_EQ(u.px(4, 0), kBd);
}

TEST(Objects, PriorityAgainstBackgroundsAndOtherObjects) {
  struct Case {
    uint32_t bg_prio, obj0_prio, obj1_prio;
    uint16_t want;
  } cases[] = {
      {0, 0, 0, kRed},    // object in front of a background of equal priority; OAM 0 over OAM 1
      {0, 1, 1, kGrey},   // background of smaller priority value in front
      {2, 1, 0, kGreen},  // smaller priority value wins between objects
      {3, 2, 2, kRed},   {1, 2, 1, kGreen},
  };
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 0, c.bg_prio, kGrey);
    s.obj(0, solid_obj(s, 20, 20, 1, 1, kRed, c.obj0_prio));
    s.obj(1, solid_obj(s, 20, 20, 2, 2, kGreen, c.obj1_prio));
    s.dispcnt |= 0x1000;
    s.render();
    EXPECT_EQ(s.px(22, 22), rgb555(c.want)) << c.bg_prio << c.obj0_prio << c.obj1_prio;
  }
  // Objects need DISPCNT bit 12.
  Scene s;
  s.obj(0, solid_obj(s, 20, 20, 1, 1, kRed));
  s.render();
  EXPECT_EQ(s.px(22, 22), kBd);
}

TEST(Objects, NoPerLineLimit) {
  Scene s;
  s.obj_tile16(1, 1);
  s.set_obj_color(1, kRed);
  // 128 objects of 64x32 on one line cover 128 x 64 pixels of object time;
  // every one of them is drawn.
  for (int i = 0; i < 128; ++i)
    s.set_obj(i, static_cast<uint16_t>(0x4000 | 10), static_cast<uint16_t>(0xC000 | (i * 2)), 1);
  s.dispcnt = 0x1000;
  s.render();
  for (int x = 0; x < 240; ++x) ASSERT_EQ(s.px(x, 10), rgb555(kRed)) << x;
}

// 16x16 affine object whose texel colour tells the texel column: 256
// colours, texel (c, r) has index 1 + c.
void column_texture(Scene& s) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      const uint32_t tile = static_cast<uint32_t>(((r >> 3) * 2 + (c >> 3)) * 2);  // 1D, 256 colours
      s.vram[0x10000 + tile * 32 + (r & 7) * 8 + (c & 7)] = static_cast<uint8_t>(1 + c);
    }
  for (int c = 0; c < 16; ++c) s.set_obj_color(1 + c, static_cast<uint16_t>(bgr(c, 31 - c, 7)));
}

Rgb column_colour(int c) { return rgb555(bgr(c, 31 - c, 7)); }

TEST(AffineObjects, IdentityDoubleSizeAndScaling) {
  struct Case {
    bool dbl;
    int16_t pa;
    int first_x, last_x;  // drawn screen columns relative to the object's x
    int first_col, last_col;
  } cases[] = {
      {false, 256, 0, 15, 0, 15}, {true, 256, 8, 23, 0, 15},   // once, centred in a box twice its size
      {false, 128, 0, 15, 4, 11},                              // zoomed 2x, clipped by the box
      {true, 128, 0, 31, 0, 15},  {false, 512, 4, 11, 0, 14},  // half size: every other texel
  };
  for (const Case& c : cases) {
    Scene s;
    column_texture(s);
    Scene::Obj o;
    o.x = 50;
    o.y = 40;
    o.size = 1;
    o.tile = 0;
    o.c256 = true;
    o.affine = true;
    o.dbl = c.dbl;
    o.group = 3;
    s.obj(5, o);
    s.obj_affine(3, c.pa, 0, 0, 256);
    s.dispcnt = 0x1040;
    s.render();
    const int line = c.dbl ? 40 + 8 : 40;
    SCOPED_TRACE(testing::Message() << "dbl " << c.dbl << " pa " << c.pa);
    EXPECT_EQ(s.px(50 + c.first_x, line), column_colour(c.first_col));
    EXPECT_EQ(s.px(50 + c.last_x, line), column_colour(c.last_col));
    EXPECT_EQ(s.px(50 + c.first_x - 1, line), kBd);
    EXPECT_EQ(s.px(50 + c.last_x + 1, line), kBd);
  }
}

TEST(AffineObjects, DoubleSizeBoxFromYOneSixtyWrapsToTheTop) {
  // y 160 is -96: a 128-high box covers lines 0-31 with its rows 96-127.
  // PD = -256 walks the texture upward, so box row 96 shows texel row 0.
  Scene s;
  obj_tiles(s, 0, 64, 1);
  s.set_obj_color(1, kRed);
  Scene::Obj o;
  o.y = 160;
  o.size = 3;
  o.tile = 0;
  o.affine = true;
  o.dbl = true;
  o.group = 2;
  s.obj(0, o);
  s.obj_affine(2, 256, 0, 0, -256);
  s.dispcnt = 0x1040;
  s.render();
  EXPECT_EQ(s.px(40, 0), rgb555(kRed));
  EXPECT_EQ(s.px(40, 1), kBd);
  EXPECT_EQ(s.px(31, 0), kBd);
}

TEST(AffineObjects, RotationAndFlipBitsIgnored) {
  Scene s;
  column_texture(s);
  Scene::Obj o;
  o.x = 50;
  o.y = 40;
  o.size = 1;
  o.tile = 0;
  o.c256 = true;
  o.affine = true;
  o.group = 24;  // sets attribute 1 bits 12-13, the flip bits of a regular object
  s.obj(0, o);
  // Horizontal mirror through PA = -256: screen column i shows texel 16 - i.
  s.obj_affine(24, -256, 0, 0, 256);
  s.dispcnt = 0x1040;
  s.render();
  EXPECT_EQ(s.px(51, 45), column_colour(15));
  EXPECT_EQ(s.px(65, 45), column_colour(1));
  // 90-degree rotation: PA = 0, PC = 256, PB = -256, PD = 0; texel column
  // then follows the screen line.
  s.obj_affine(24, 0, -256, 256, 0);
  s.render();
  EXPECT_EQ(s.px(58, 40), kBd);  // texel column 16: outside
  EXPECT_EQ(s.px(58, 41), column_colour(15));
  EXPECT_EQ(s.px(50, 55), column_colour(1));
}

}  // namespace
}  // namespace ppu_test
