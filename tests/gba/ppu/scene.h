// A small picture scene for compositor tests: the I/O register block, video
// memory, OAM and palette, with helpers that set them up the way a game
// would, and a rendered frame to read pixels from.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gba/ppu.h"
#include "gba/ppu_compositor.h"
#include "gba/ppu_wide.h"

namespace ppu_test {

// A small xorshift generator for random scenes. Each test file mixes the
// seed with its own constants, so that its scenes stay the ones its expected
// values were taken from.
struct Rng {
  uint32_t st;
  Rng(uint32_t seed, uint32_t mul, uint32_t add) : st(seed * mul + add) {}
  uint32_t next() {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return st;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// First differing pixel of two RGB pictures as "x,y", or "" when they are
// the same.
inline std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width) {
  for (size_t p = 0; p < a.size(); p += 3)
    if (a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2]) {
      char text[32];
      std::snprintf(text, sizeof text, "%zu,%zu", (p / 3) % width, (p / 3) / width);
      return text;
    }
  return "";
}

// How many colours an RGB picture holds.
inline size_t distinct_colours(const std::vector<uint8_t>& rgb) {
  std::vector<uint32_t> seen;
  for (size_t p = 0; p + 2 < rgb.size(); p += 3)
    seen.push_back(uint32_t{rgb[p]} | (uint32_t{rgb[p + 1]} << 8) | (uint32_t{rgb[p + 2]} << 16));
  std::sort(seen.begin(), seen.end());
  return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// The 8-bit output of a BGR555 colour.
inline uint8_t x8(uint32_t c5) { return static_cast<uint8_t>((c5 << 3) | (c5 >> 2)); }
inline Rgb rgb555(uint16_t c) { return {x8(c & 31), x8((c >> 5) & 31), x8((c >> 10) & 31)}; }
inline Rgb rgb5(uint32_t r, uint32_t g, uint32_t b) { return {x8(r), x8(g), x8(b)}; }
constexpr uint16_t bgr(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }

// Colours used in scenes; all distinct.
constexpr uint16_t kRed = bgr(31, 0, 0);
constexpr uint16_t kGreen = bgr(0, 31, 0);
constexpr uint16_t kBlue = bgr(0, 0, 31);
constexpr uint16_t kYellow = bgr(31, 31, 0);
constexpr uint16_t kCyan = bgr(0, 31, 31);
constexpr uint16_t kMagenta = bgr(31, 0, 31);
constexpr uint16_t kGrey = bgr(16, 16, 16);
constexpr uint16_t kBackdrop = bgr(2, 4, 6);

struct Scene {
  std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
  std::vector<uint8_t> oam = std::vector<uint8_t>(0x400, 0);
  std::vector<uint8_t> pal = std::vector<uint8_t>(0x400, 0);
  uint16_t dispcnt = 0;
  std::vector<uint8_t> fb;
  uint32_t width = 240, height = 160;

  Scene() {
    set_bg_color(0, kBackdrop);
    // Hide every object: attribute 0 bit 9 on a regular object.
    for (int i = 0; i < 128; ++i) set_obj(i, 0x0200, 0, 0);
  }

  void io16(uint32_t off, uint16_t v) {
    io[off] = static_cast<uint8_t>(v);
    io[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void io32(uint32_t off, uint32_t v) {
    io16(off, static_cast<uint16_t>(v));
    io16(off + 2, static_cast<uint16_t>(v >> 16));
  }
  void vram16(uint32_t off, uint16_t v) {
    vram[off] = static_cast<uint8_t>(v);
    vram[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void set_bg_color(uint32_t index, uint16_t c) {
    pal[index * 2] = static_cast<uint8_t>(c);
    pal[index * 2 + 1] = static_cast<uint8_t>(c >> 8);
  }
  void set_obj_color(uint32_t index, uint16_t c) { set_bg_color(256 + index, c); }

  // BGnCNT from its fields.
  void bgcnt(uint32_t n, uint32_t prio, uint32_t char_block, uint32_t screen_block, bool c256 = false,
             uint32_t size = 0, bool wrap = false) {
    io16(0x08 + 2 * n, static_cast<uint16_t>(prio | (char_block << 2) | (c256 ? 0x80 : 0) | (wrap ? 0x2000 : 0) |
                                             (screen_block << 8) | (size << 14)));
  }
  void scroll(uint32_t n, uint16_t h, uint16_t v) {
    io16(0x10 + 4 * n, h);
    io16(0x12 + 4 * n, v);
  }
  // 16-colour tile filled with one nibble value.
  void solid_tile16(uint32_t char_block, uint32_t tile, uint8_t nib) {
    std::memset(&vram[char_block * 0x4000 + tile * 32], nib | (nib << 4), 32);
  }
  void solid_tile256(uint32_t char_block, uint32_t tile, uint8_t idx) {
    const uint32_t at = char_block * 0x4000 + tile * 64;
    if (at + 64 <= vram.size()) std::memset(&vram[at], idx, 64);
  }
  // Sets one texel of a 16-colour tile.
  void texel16(uint32_t base, uint32_t tile, uint32_t x, uint32_t y, uint8_t nib) {
    uint8_t& b = vram[base + tile * 32 + y * 4 + x / 2];
    b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | (nib << 4)) : static_cast<uint8_t>((b & 0xF0) | nib);
  }
  void texel256(uint32_t base, uint32_t tile, uint32_t x, uint32_t y, uint8_t idx) {
    vram[base + tile * 64 + y * 8 + x] = idx;
  }
  // Text map entry at map tile (tx, ty) of a 256x256 screen block.
  void map_entry(uint32_t screen_block, uint32_t tx, uint32_t ty, uint16_t entry) {
    vram16(screen_block * 0x800 + (ty * 32 + tx) * 2, entry);
  }
  void fill_map(uint32_t screen_block, uint16_t entry, uint32_t blocks = 1) {
    for (uint32_t i = 0; i < 1024 * blocks; ++i) vram16(screen_block * 0x800 + i * 2, entry);
  }
  // Affine background transform: identity unless given.
  void affine(uint32_t n, int16_t pa, int16_t pb, int16_t pc, int16_t pd, int32_t x, int32_t y) {
    const uint32_t base = n == 2 ? 0x20 : 0x30;
    io16(base, static_cast<uint16_t>(pa));
    io16(base + 2, static_cast<uint16_t>(pb));
    io16(base + 4, static_cast<uint16_t>(pc));
    io16(base + 6, static_cast<uint16_t>(pd));
    io32(base + 8, static_cast<uint32_t>(x) & 0x0FFFFFFF);
    io32(base + 12, static_cast<uint32_t>(y) & 0x0FFFFFFF);
  }
  void set_obj(int i, uint16_t a0, uint16_t a1, uint16_t a2) {
    oam[i * 8] = static_cast<uint8_t>(a0);
    oam[i * 8 + 1] = static_cast<uint8_t>(a0 >> 8);
    oam[i * 8 + 2] = static_cast<uint8_t>(a1);
    oam[i * 8 + 3] = static_cast<uint8_t>(a1 >> 8);
    oam[i * 8 + 4] = static_cast<uint8_t>(a2);
    oam[i * 8 + 5] = static_cast<uint8_t>(a2 >> 8);
  }
  // Affine parameter group g.
  void obj_affine(int g, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
    const int16_t v[4] = {pa, pb, pc, pd};
    for (int k = 0; k < 4; ++k) {
      oam[(4 * g + k) * 8 + 6] = static_cast<uint8_t>(v[k]);
      oam[(4 * g + k) * 8 + 7] = static_cast<uint8_t>(static_cast<uint16_t>(v[k]) >> 8);
    }
  }
  // Regular object: shape/size, position, tile, priority, palette bank, flags.
  struct Obj {
    int x = 0, y = 0;
    uint32_t shape = 0, size = 0, tile = 512, prio = 0, bank = 0, mode = 0;
    bool c256 = false, hflip = false, vflip = false, affine = false, dbl = false;
    uint32_t group = 0;
  };
  void obj(int i, const Obj& o) {
    uint16_t a0 = static_cast<uint16_t>((o.y & 0xFF) | (o.mode << 10) | (o.c256 ? 0x2000 : 0) | (o.shape << 14));
    if (o.affine) a0 |= 0x100;
    if (o.dbl) a0 |= 0x200;
    uint16_t a1 = static_cast<uint16_t>((o.x & 0x1FF) | (o.size << 14));
    if (o.affine)
      a1 |= static_cast<uint16_t>(o.group << 9);
    else
      a1 |= static_cast<uint16_t>((o.hflip ? 0x1000 : 0) | (o.vflip ? 0x2000 : 0));
    set_obj(i, a0, a1, static_cast<uint16_t>(o.tile | (o.prio << 10) | (o.bank << 12)));
  }
  // 16-colour object tile data: tile t filled with one nibble.
  void obj_tile16(uint32_t t, uint8_t nib) { std::memset(&vram[0x10000 + t * 32], nib | (nib << 4), 32); }

  // Renders the whole native frame through the native compositor.
  void render() {
    width = 240;
    height = 160;
    fb.assign(240 * 160 * 3, 0xAB);
    for (uint32_t y = 0; y < 160; ++y)
      gba::render_scanline_internal(fb.data(), y, dispcnt, io.data(), vram.data(), oam.data(), pal.data());
  }
  // Renders the whole view through a picture unit with margins.
  void render_wide(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    gba::GbaPpu ppu;
    ppu.set_view_margins(left, right, top, bottom);
    width = ppu.view_width();
    height = ppu.view_height();
    fb.assign(ppu.view_bytes(), 0xAB);
    ppu.render(fb.data(), dispcnt, io.data(), vram.data(), oam.data(), pal.data());
  }
  // Pixel of the last render, x and y in view coordinates.
  Rgb px(uint32_t x, uint32_t y) const {
    const uint8_t* p = &fb[(size_t{y} * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Writes an RGB888 picture as PNG; false when the file cannot be written.
bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace ppu_test
