// Ready-made layers for compositor scenes.
#pragma once

#include "scene.h"

namespace ppu_test {

// Text background n covering the screen with one colour: tile n + 1 of
// character block 0 solid in nibble 1, palette bank n + 1, map in screen
// block 28 + n.
inline void solid_text_layer(Scene& s, uint32_t n, uint32_t prio, uint16_t color) {
  s.bgcnt(n, prio, 0, 28 + n);
  s.solid_tile16(0, n + 1, 1);
  s.fill_map(28 + n, static_cast<uint16_t>((n + 1) | ((n + 1) << 12)));
  s.set_bg_color((n + 1) * 16 + 1, color);
  s.dispcnt |= static_cast<uint16_t>(0x100 << n);
}

// 16-colour object tiles t..t+count-1 solid in nibble nib.
inline void obj_tiles(Scene& s, uint32_t t, uint32_t count, uint8_t nib) {
  for (uint32_t i = 0; i < count; ++i) s.obj_tile16(t + i, nib);
}

// A solid 8x8 regular object of one colour (palette bank `bank`, nibble 1).
inline Scene::Obj solid_obj(Scene& s, int x, int y, uint32_t tile, uint32_t bank, uint16_t color, uint32_t prio = 0) {
  s.obj_tile16(tile, 1);
  s.set_obj_color(bank * 16 + 1, color);
  Scene::Obj o;
  o.x = x;
  o.y = y;
  o.tile = tile;
  o.bank = bank;
  o.prio = prio;
  return o;
}

// A busy mode 0 scene: four scrolled text layers with patterned tiles in
// both colour depths, 128 objects of mixed shapes, sizes (up to max_size)
// and priorities, some semi-transparent and some affine, and alpha blending.
inline void busy_scene(Scene& s, uint32_t seed = 1, uint32_t max_size = 3) {
  uint32_t st = seed * 2654435761u + 1;
  auto rnd = [&st]() {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return st;
  };
  for (uint32_t i = 1; i < 512; ++i) s.set_bg_color(i, static_cast<uint16_t>(rnd() & 0x7FFF));
  // Character block 0: 64 16-colour tiles with diagonal stripes; block 1: 32
  // 256-colour tiles with rings.
  for (uint32_t t = 0; t < 64; ++t)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x)
        s.texel16(0, t, x, y, static_cast<uint8_t>(((x + y + t) % 5 == 0) ? 0 : (t + x) % 16));
  for (uint32_t t = 0; t < 32; ++t)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const int dx = static_cast<int>(x) - 4, dy = static_cast<int>(y) - 4;
        s.texel256(0x4000, t, x, y, static_cast<uint8_t>((dx * dx + dy * dy) % 7 == 0 ? 0 : 1 + (t * 8 + x) % 255));
      }
  for (uint32_t n = 0; n < 4; ++n) {
    const bool c256 = n == 1;
    s.bgcnt(n, 3 - n % 4, c256 ? 1 : 0, 24 + 2 * n, c256, n == 2 ? 1 : 0);
    for (uint32_t i = 0; i < 2048; ++i)
      s.vram16((24 + 2 * n) * 0x800 + i * 2,
               static_cast<uint16_t>((c256 ? rnd() % 32 : rnd() % 64) | (rnd() & 0x0C00) | ((rnd() % 16) << 12)));
    s.scroll(n, static_cast<uint16_t>(rnd() & 0x1FF), static_cast<uint16_t>(rnd() & 0x1FF));
  }
  // Object tiles: 256 16-colour tiles with checker texels.
  for (uint32_t t = 0; t < 256; ++t)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x)
        s.texel16(0x10000, t, x, y, static_cast<uint8_t>(((x ^ y) & 2) ? 0 : 1 + (t + y) % 15));
  for (int i = 0; i < 128; ++i) {
    Scene::Obj o;
    o.x = static_cast<int>(rnd() % 300) - 30;
    o.y = static_cast<int>(rnd() % 190) - 20;
    o.shape = rnd() % 3;
    o.size = rnd() % (max_size + 1);
    o.tile = rnd() % 128;
    o.prio = rnd() % 4;
    o.bank = rnd() % 16;
    o.mode = (i % 5 == 0) ? 1 : 0;
    o.affine = (i % 7 == 0);
    o.dbl = o.affine && (i % 14 == 0);
    o.group = static_cast<uint32_t>(i % 32);
    s.obj(i, o);
    s.obj_affine(i % 32, static_cast<int16_t>(200 + i), static_cast<int16_t>(i * 3 - 100),
                 static_cast<int16_t>(100 - i * 2), static_cast<int16_t>(230 + i / 2));
  }
  s.io16(0x50, 0x3E41);  // alpha: BG0 first; BG1-3, objects and backdrop second
  s.io16(0x52, 0x0A06);
  s.dispcnt = 0x1F40;  // mode 0, four layers, objects, 1D mapping
}

}  // namespace ppu_test
