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

}  // namespace ppu_test
