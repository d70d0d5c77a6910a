// Writes a few composed scenes as PNG files next to the test binary, for a
// person to look at. Each scene must show what it is meant to show (a
// minimum of distinct colours) and be written.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "scene_layers.h"

namespace ppu_test {
namespace {

size_t distinct_colours(const Scene& s) {
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < s.fb.size(); i += 3) seen.insert(uint32_t{s.fb[i]} << 16 | s.fb[i + 1] << 8 | s.fb[i + 2]);
  return seen.size();
}

void dump(const Scene& s, const char* name, size_t min_colours) {
  EXPECT_GE(distinct_colours(s), min_colours) << name;
  const std::string path = std::string(PPU_PNG_DIR) + "/" + name + ".png";
  EXPECT_TRUE(write_png(path, s.fb.data(), s.width, s.height)) << path;
}

// A patterned 16-colour tile set (character block 2) for one text layer.
void patterned_text(Scene& s, uint32_t n, uint32_t screen_block) {
  s.bgcnt(n, n, 2, screen_block, false, 3);
  for (uint32_t t = 0; t < 16; ++t)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x)
        s.texel16(0x8000, t, x, y, static_cast<uint8_t>((x == 0 || y == 0) ? 0 : 1 + (t + (x ^ y)) % 15));
  for (uint32_t i = 1; i < 256; ++i)
    if (i % 16 != 1) s.set_bg_color(i, bgr(i % 32, (i * 3) % 32, (i * 7) % 32));
  for (uint32_t b = 0; b < 4; ++b)
    for (uint32_t ty = 0; ty < 32; ++ty)
      for (uint32_t tx = 0; tx < 32; ++tx)
        s.vram16((screen_block + b) * 0x800 + (ty * 32 + tx) * 2,
                 static_cast<uint16_t>(((tx + ty) % 16) | ((b * 4 + (tx / 8)) % 16) << 12));
  s.dispcnt |= static_cast<uint16_t>(0x100 << n);
}

TEST(PngDump, ComposedScenes) {
  {
    Scene s;
    patterned_text(s, 0, 24);
    s.scroll(0, 137, 301);
    s.render();
    dump(s, "text_scroll", 16);
  }
  {
    Scene s;
    s.bgcnt(2, 0, 1, 16, false, 1, true);
    for (uint32_t t = 1; t < 8; ++t)
      for (uint32_t i = 0; i < 64; ++i)
        s.vram[0x4000 + t * 64 + i] = static_cast<uint8_t>(t * 16 + (i % 8 + i / 8) % 16);
    for (uint32_t i = 0; i < 32 * 32; ++i)
      s.vram[16 * 0x800 + i] = static_cast<uint8_t>(1 + ((i % 32) / 4 + (i / 32) / 4) % 7);
    for (uint32_t i = 1; i < 256; ++i) s.set_bg_color(i, bgr((i * 5) % 32, (i / 8) % 32, 31 - i % 32));
    const double a = 0.5;
    s.affine(2, static_cast<int16_t>(std::cos(a) * 200), static_cast<int16_t>(-std::sin(a) * 200),
             static_cast<int16_t>(std::sin(a) * 200), static_cast<int16_t>(std::cos(a) * 200), 40 * 256, -20 * 256);
    s.dispcnt = 0x0401;
    s.render();
    dump(s, "affine_rotated", 16);
  }
  {
    Scene s;
    for (uint32_t y = 0; y < 160; ++y)
      for (uint32_t x = 0; x < 240; ++x)
        s.vram16((y * 240 + x) * 2, bgr(x * 31 / 239, y * 31 / 159, ((x / 16 + y / 16) & 1) * 20));
    s.affine(2, 256, 0, 0, 256, 0, 0);
    s.dispcnt = 0x0403;
    s.render();
    dump(s, "bitmap_mode3", 500);
  }
  {
    Scene s;
    busy_scene(s, 7);
    s.io16(0x50, 0);
    s.dispcnt = 0x1040;  // objects only
    s.render();
    dump(s, "sprites", 16);
  }
  {
    Scene s;
    solid_text_layer(s, 0, 0, kRed);
    patterned_text(s, 1, 24);
    s.io16(0x40, 0x2878);  // WIN0 x 40-119
    s.io16(0x44, 0x1464);  // lines 20-99
    s.io16(0x42, 0x64DC);  // WIN1 x 100-219
    s.io16(0x46, 0x3C96);  // lines 60-149
    s.io16(0x48, 0x0201);  // WIN0: BG0, WIN1: BG1
    s.io16(0x4A, 0x0000);  // outside: backdrop
    s.dispcnt |= 0x6000;
    s.render();
    dump(s, "windows", 4);
  }
  {
    // Red bars (BG0) blended 10/6 over the pattern (BG1) and semi-transparent
    // green squares blended over both; colour effects only in the lower
    // part (WIN0), the rest shows the layers unblended.
    Scene s;
    patterned_text(s, 1, 24);
    solid_text_layer(s, 0, 0, kRed);
    for (uint32_t y = 0; y < 8; ++y) s.texel16(0, 1, 0, y, 0), s.texel16(0, 1, 1, y, 0), s.texel16(0, 1, 2, y, 0);
    for (int i = 0; i < 6; ++i) {
      Scene::Obj o = solid_obj(s, 20 + i * 36, 30 + (i % 2) * 50, 1, 1, kGreen);
      o.mode = 1;
      o.size = 2;  // 32x32, all tiles solid
      o.tile = 1;
      s.obj(i, o);
    }
    obj_tiles(s, 1, 64, 1);
    s.dispcnt |= 0x1040 | 0x2000;
    s.io16(0x40, 0x00F0);
    s.io16(0x44, 0x6AA0);  // WIN0: lines 106-159
    s.io16(0x48, 0x003F);
    s.io16(0x4A, 0x001F);  // outside: no effects
    s.io16(0x50, 0x0341);
    s.io16(0x52, 0x060A);
    s.render();
    dump(s, "blending", 32);
    busy_scene(s, 3);
    s.render_wide(60, 60, 8, 8);
    dump(s, "wide_margins", 64);
  }
}

}  // namespace
}  // namespace ppu_test
