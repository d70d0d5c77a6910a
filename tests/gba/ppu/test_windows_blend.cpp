// Native compositor: windows, the object window and colour effects.
#include <gtest/gtest.h>

#include "scene_layers.h"

namespace ppu_test {
namespace {

const Rgb kBd = rgb555(kBackdrop);

// BG0 red everywhere; windows decide where it shows (WININ/WINOUT bit 0).
Scene window_scene() {
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  solid_text_layer(s, 1, 1, kGreen);
  return s;
}

TEST(Windows, EdgesRunToTheScreenEdgeInsteadOfWrapping) {
  struct Case {
    uint16_t h, v;
    int x, y;
    bool inside;
  } cases[] = {
      {0x5010, 0x00A0, 80, 10, true},  // right 16 < left 80: runs to 240
      {0x5010, 0x00A0, 239, 10, true}, {0x5010, 0x00A0, 79, 10, false},
      {0x5010, 0x00A0, 15, 10, false},                                   // no wrap to 0-15
      {0x10F8, 0x00A0, 239, 10, true},                                   // right 248 > 240: runs to 240
      {0x1020, 0x00A0, 31, 10, true},  {0x1020, 0x00A0, 32, 10, false},  // right edge exclusive
      {0x4040, 0x00A0, 64, 10, false},                                   // equal edges: empty
      {0x00F0, 0x0AC8, 0, 9, false},                                     // bottom 200 > 160: top 10 to 159
      {0x00F0, 0x0AC8, 0, 10, true},   {0x00F0, 0x0AC8, 0, 159, true},
      {0x00F0, 0x5010, 0, 100, true},  // bottom 16 < top 80: to 160
      {0x00F0, 0x5010, 0, 10, false},  {0x00F0, 0x3030, 0, 48, false},
  };
  for (const Case& c : cases) {
    Scene s = window_scene();
    s.io16(0x40, c.h);
    s.io16(0x44, c.v);
    s.io16(0x48, 0x0001);  // WIN0: BG0
    s.io16(0x4A, 0x0002);  // outside: BG1
    s.dispcnt |= 0x2000;
    s.render();
    EXPECT_EQ(s.px(c.x, c.y), rgb555(c.inside ? kRed : kGreen))
        << std::hex << c.h << " " << c.v << std::dec << " @" << c.x << "," << c.y;
  }
}

TEST(Windows, PrecedenceWin0Win1ObjWindowOutside) {
  Scene s = window_scene();
  solid_text_layer(s, 2, 2, kBlue);
  solid_text_layer(s, 3, 3, kYellow);
  s.io16(0x40, 0x0050);  // WIN0 x 0-79
  s.io16(0x42, 0x28A0);  // WIN1 x 40-159
  s.io16(0x44, 0x00A0);
  s.io16(0x46, 0x00A0);
  s.io16(0x48, 0x0201);  // WIN0 BG0, WIN1 BG1
  s.io16(0x4A, 0x0408);  // outside BG3, OBJ window BG2
  // An OBJ-window object over x 150-157 and 200-207 of lines 0-7.
  s.obj_tile16(1, 1);
  s.set_obj(0, 0x0800, 150, 1);
  s.set_obj(1, 0x0800, 200, 1);
  s.dispcnt |= 0xE000 | 0x1000;
  s.render();
  EXPECT_EQ(s.px(50, 3), rgb555(kRed));      // WIN0 and WIN1 overlap: WIN0
  EXPECT_EQ(s.px(100, 3), rgb555(kGreen));   // WIN1 only
  EXPECT_EQ(s.px(152, 3), rgb555(kGreen));   // WIN1 over the OBJ window
  EXPECT_EQ(s.px(202, 3), rgb555(kBlue));    // OBJ window
  EXPECT_EQ(s.px(202, 8), rgb555(kYellow));  // outside
  EXPECT_EQ(s.px(230, 3), rgb555(kYellow));
  // Window objects themselves are never drawn.
  s.io16(0x4A, 0x0418);
  s.render();
  EXPECT_EQ(s.px(202, 3), rgb555(kBlue));
}

TEST(Windows, ObjWindowShapesEvenWithObjectsOff) {
  Scene s = window_scene();
  s.obj_tile16(1, 1);
  s.texel16(0x10000, 1, 3, 0, 0);  // a transparent texel leaves a hole
  s.set_obj(0, 0x0800 | 20, 30, 1);
  s.io16(0x4A, 0x0102);  // OBJ window BG0, outside BG1
  s.dispcnt |= 0x8000;   // bit 12 clear
  s.render();
  EXPECT_EQ(s.px(30, 20), rgb555(kRed));
  EXPECT_EQ(s.px(33, 20), rgb555(kGreen));
  EXPECT_EQ(s.px(33, 21), rgb555(kRed));
  EXPECT_EQ(s.px(38, 20), rgb555(kGreen));
  // An affine OBJ-window object, double size, shapes its centred texels.
  Scene t = window_scene();
  t.obj_tile16(1, 1);
  t.set_obj(0, 0x0800 | 0x0300 | 20, 30, 1);
  t.obj_affine(0, 256, 0, 0, 256);
  t.io16(0x4A, 0x0102);
  t.dispcnt |= 0x8000;
  t.render();
  EXPECT_EQ(t.px(33, 23), rgb555(kGreen));
  EXPECT_EQ(t.px(34, 24), rgb555(kRed));
  EXPECT_EQ(t.px(41, 31), rgb555(kRed));
  EXPECT_EQ(t.px(42, 31), rgb555(kGreen));
}

TEST(Windows, ObjectsAndEffectsFollowTheMask) {
  Scene s = window_scene();
  s.obj(0, solid_obj(s, 76, 0, 1, 1, kCyan));
  s.io16(0x40, 0x0050);  // WIN0 x 0-79
  s.io16(0x44, 0x00A0);
  s.io16(0x48, 0x0031);  // WIN0: BG0, objects, effects
  s.io16(0x4A, 0x0001);  // outside: BG0 only
  s.io16(0x50, 0x00C1);  // darken BG0
  s.io16(0x54, 16);
  s.dispcnt |= 0x2000 | 0x1000;
  s.render();
  EXPECT_EQ(s.px(70, 0), Rgb({0, 0, 0}));  // inside, darkened
  EXPECT_EQ(s.px(90, 0), rgb555(kRed));    // outside: no effect
  EXPECT_EQ(s.px(77, 0), rgb555(kCyan));   // object inside WIN0
  EXPECT_EQ(s.px(81, 0), rgb555(kRed));    // object masked outside
  // The backdrop's first-target bit also follows the mask bit 5.
  Scene b;
  b.io16(0x40, 0x0050);
  b.io16(0x44, 0x00A0);
  b.io16(0x48, 0x0020);
  b.io16(0x4A, 0x0000);
  b.io16(0x50, 0x00A0);  // brighten backdrop
  b.io16(0x54, 16);
  b.dispcnt = 0x2000;
  b.render();
  EXPECT_EQ(b.px(0, 0), Rgb({0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(b.px(100, 0), kBd);
}

uint32_t blend5(uint32_t a, uint32_t b, uint32_t eva, uint32_t evb) {
  const uint32_t v = (a * eva + b * evb + 8) >> 4;
  return v > 31 ? 31 : v;
}

TEST(Blending, AlphaBetweenFirstAndSecondTargets) {
  struct Case {
    uint16_t bldalpha;
    uint32_t eva, evb;  // after clamping
  } cases[] = {{0x0808, 8, 8}, {0x0410, 16, 4}, {0x1F1F, 16, 16}, {0x0010, 16, 0}, {0x0C03, 3, 12}};
  const uint16_t top = bgr(20, 10, 6), below = bgr(12, 30, 28);
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 0, 0, top);
    solid_text_layer(s, 1, 1, below);
    s.io16(0x50, 0x0241);  // effect 1, BG0 first, BG1 second
    s.io16(0x52, c.bldalpha);
    s.render();
    // Green on 6 bits with bit 15 clear: the doubled value.
    const uint32_t g6 = std::min<uint32_t>(63, (20 * c.eva + 60 * c.evb + 8) >> 4);
    EXPECT_EQ(s.px(5, 5), rgb5(blend5(20, 12, c.eva, c.evb), g6 >> 1, blend5(6, 28, c.eva, c.evb)))
        << std::hex << c.bldalpha;
  }
}

TEST(Blending, GreenUsesBitFifteenAsItsLowBit) {
  struct Case {
    uint16_t top_hi, second_hi;
    uint32_t want_g;
  } cases[] = {{0x8000, 0x8000, 11}, {0, 0, 10}, {0x8000, 0, 11}, {0, 0x8000, 11}};
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 0, 0, static_cast<uint16_t>(bgr(0, 10, 0) | c.top_hi));
    solid_text_layer(s, 1, 1, static_cast<uint16_t>(bgr(0, 11, 0) | c.second_hi));
    s.io16(0x50, 0x0241);
    s.io16(0x52, 0x0808);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb5(0, c.want_g, 0)) << std::hex << c.top_hi << " " << c.second_hi;
  }
  // 16/0 leaves the top colour as it was.
  Scene s;
  solid_text_layer(s, 0, 0, static_cast<uint16_t>(bgr(7, 9, 11) | 0x8000));
  solid_text_layer(s, 1, 1, kYellow);
  s.io16(0x50, 0x0241);
  s.io16(0x52, 0x0010);
  s.render();
  EXPECT_EQ(s.px(0, 0), rgb5(7, 9, 11));
}

TEST(Blending, SecondTargetMustBeDirectlyBelow) {
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  solid_text_layer(s, 1, 1, kGreen);  // not a second target, between
  solid_text_layer(s, 2, 2, kBlue);   // second target, but third deep
  s.io16(0x50, 0x0441);
  s.io16(0x52, 0x0808);
  s.render();
  EXPECT_EQ(s.px(0, 0), rgb555(kRed));
  // The backdrop can be the second target.
  Scene t;
  solid_text_layer(t, 0, 0, bgr(16, 0, 0));
  t.set_bg_color(0, bgr(0, 0, 16));
  t.io16(0x50, 0x2041);
  t.io16(0x52, 0x1010);
  t.render();
  EXPECT_EQ(t.px(0, 0), rgb5(16, 0, 16));
}

TEST(Blending, BrightenAndDarken) {
  struct Case {
    uint16_t bldcnt;
    uint16_t evy;
    uint16_t color;
    Rgb want;
  } cases[] = {
      {0x0081, 16, bgr(3, 9, 27), {0xFF, 0xFF, 0xFF}},
      {0x00C1, 16, bgr(3, 9, 27), {0, 0, 0}},
      {0x0081, 31, bgr(3, 9, 27), {0xFF, 0xFF, 0xFF}},  // clamped to 16
      {0x0081, 8, bgr(10, 20, 0), rgb5(10 + ((21 * 8 + 8) >> 4), (40 + ((23 * 8 + 8) >> 4)) >> 1, (31 * 8 + 8) >> 4)},
      {0x00C1, 4, bgr(10, 20, 31), rgb5(10 - ((40 + 7) >> 4), (40 - ((160 + 7) >> 4)) >> 1, 31 - ((124 + 7) >> 4))},
      {0x0081, 1, static_cast<uint16_t>(bgr(0, 20, 0) | 0x8000), rgb5(2, 21, 2)},  // green 41 on 6 bits
      {0x0081, 1, bgr(0, 20, 0), rgb5(2, 20, 2)},
      {0x0081, 0, bgr(3, 9, 27), rgb5(3, 9, 27)},   // EVY 0: no effect
      {0x0080, 16, bgr(3, 9, 27), rgb5(3, 9, 27)},  // BG0 not a first target
  };
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 0, 0, c.color);
    s.io16(0x50, c.bldcnt);
    s.io16(0x54, c.evy);
    s.render();
    EXPECT_EQ(s.px(9, 9), c.want) << std::hex << c.bldcnt << " evy " << c.evy;
  }
}

TEST(Blending, ObjectsAsFirstTargets) {
  // Object pixel over BG1 (a second target).
  const uint16_t obj_color = bgr(20, 0, 0), bg_color = bgr(0, 0, 20);
  const Rgb mixed = rgb5(10, 0, 10), bright = rgb5(31, 31, 31), plain = rgb555(obj_color);
  struct Case {
    const char* what;
    uint32_t obj_mode;
    uint16_t bldcnt;
    Rgb want;
  } cases[] = {
      {"normal object, BLDCNT bit 4, effect 1", 0, 0x0250, plain},
      {"semi-transparent, effect 1", 1, 0x0240, mixed},
      {"semi-transparent, effect 0", 1, 0x0200, mixed},
      {"semi-transparent, effect 2", 1, 0x0280, mixed},
      {"semi-transparent, effect 3", 1, 0x02C0, mixed},
      {"semi-transparent, BG1 not second, effect 2", 1, 0x0080, bright},
      {"semi-transparent, BG1 not second, effect 1", 1, 0x0040, plain},
      {"normal object, effect 2 with bit 4", 0, 0x0090, plain},
  };
  for (const Case& c : cases) {
    Scene s;
    solid_text_layer(s, 1, 1, bg_color);
    Scene::Obj o = solid_obj(s, 0, 0, 1, 1, obj_color);
    o.mode = c.obj_mode;
    s.obj(0, o);
    s.dispcnt |= 0x1000;
    s.io16(0x50, c.bldcnt);
    s.io16(0x52, 0x0808);
    s.io16(0x54, 16);
    s.render();
    EXPECT_EQ(s.px(3, 3), c.want) << c.what;
  }
}

TEST(Blending, SemiTransparentObjectOverObjectIsNotBlended) {
  for (uint16_t bldcnt : {0x1040, 0x1000}) {
    Scene s;
    Scene::Obj front = solid_obj(s, 0, 0, 1, 1, bgr(20, 0, 0));
    front.mode = 1;
    s.obj(0, front);
    s.obj(1, solid_obj(s, 0, 0, 2, 2, bgr(0, 0, 20)));
    s.dispcnt = 0x1000;
    s.io16(0x50, bldcnt);  // objects as second target
    s.io16(0x52, 0x0808);
    s.render();
    EXPECT_EQ(s.px(3, 3), rgb555(bgr(20, 0, 0))) << std::hex << bldcnt;
  }
}

}  // namespace
}  // namespace ppu_test
