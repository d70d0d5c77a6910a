// Regression net for the compositors: varied busy scenes built from a fixed
// seed (every display mode, windows, colour effects, affine layers and
// objects, widened views), each rendered and reduced to a 64-bit hash. The
// hashes were taken from the compositor as verified by the pixel tests; a
// change to any pixel of any scene changes its hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "scene_layers.h"

namespace {

using ppu_test::Scene;

// This file's random scenes.
struct Rng : ppu_test::Rng {
  explicit Rng(uint32_t seed) : ppu_test::Rng(seed, 2654435761u, 0x9E3779B9u) {}
};

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

uint16_t rd_io(const Scene& s, uint32_t off) { return static_cast<uint16_t>(s.io[off] | (s.io[off + 1] << 8)); }

// Random picture state: video memory with runs of transparent tiles, a full
// palette, all 128 objects in random (mostly visible) shapes and modes, and
// random layer, scroll, affine, window and effect registers.
void random_scene(Scene& s, uint32_t seed, uint32_t mode) {
  Rng r(seed);
  for (auto& b : s.vram) b = static_cast<uint8_t>(r.next());
  // Transparent stretches: whole tiles and single rows cleared.
  for (int k = 0; k < 600; ++k) {
    const uint32_t at = r.below(0x18000 / 32) * 32;
    std::memset(&s.vram[at], 0, r.below(2) ? 32 : 4);
  }
  for (int k = 0; k < 3000; ++k) s.vram[r.below(0x18000)] &= static_cast<uint8_t>(r.below(2) ? 0xF0 : 0x0F);
  for (uint32_t i = 0; i < 512; ++i) s.set_bg_color(i, static_cast<uint16_t>(r.next()));
  for (int i = 0; i < 128; ++i) {
    uint16_t a0 = static_cast<uint16_t>(r.next());
    // Mostly regular or affine objects that are shown, some hidden or of
    // the unused shape and mode.
    if (r.below(8) != 0) a0 = static_cast<uint16_t>(a0 & ~0x0200u) | (r.below(3) == 0 ? 0x0300 : 0);
    if (r.below(6) != 0 && ((a0 >> 10) & 3) == 3) a0 = static_cast<uint16_t>(a0 & ~0x0800u);
    if (r.below(6) != 0 && (a0 >> 14) == 3) a0 = static_cast<uint16_t>(a0 & 0x7FFF);
    uint16_t a2 = static_cast<uint16_t>(r.next());
    if (mode >= 3 && r.below(4) != 0) a2 |= 0x200;
    s.set_obj(i, a0, static_cast<uint16_t>(r.next()), a2);
  }
  for (int g = 0; g < 32; ++g)
    s.obj_affine(g, static_cast<int16_t>(128 + r.below(384)),
                 static_cast<int16_t>(static_cast<int>(r.below(257)) - 128),
                 static_cast<int16_t>(static_cast<int>(r.below(257)) - 128), static_cast<int16_t>(128 + r.below(384)));
  for (uint32_t off = 0x08; off < 0x56; off += 2) s.io16(off, static_cast<uint16_t>(r.next()));
  // Affine transforms near identity so the layers show texture.
  for (uint32_t n = 2; n < 4; ++n) {
    const int16_t pa = static_cast<int16_t>(static_cast<int>(r.below(512)) - 128);
    const int16_t pb = static_cast<int16_t>(static_cast<int>(r.below(160)) - 80);
    const int16_t pc = static_cast<int16_t>(static_cast<int>(r.below(160)) - 80);
    const int16_t pd = static_cast<int16_t>(static_cast<int>(r.below(512)) - 128);
    s.affine(n, pa, pb, pc, pd, static_cast<int32_t>(r.below(0x20000)) - 0x8000,
             static_cast<int32_t>(r.below(0x20000)) - 0x8000);
  }
  // Outside the windows at least BG2 and the objects show.
  s.io16(0x4A, static_cast<uint16_t>(rd_io(s, 0x4A) | 0x0014));
  uint16_t dispcnt = static_cast<uint16_t>((r.next() & 0xFF70) | mode);
  dispcnt |= 0x1000;  // objects on
  s.dispcnt = dispcnt;
}

struct GoldenCase {
  const char* name;
  uint32_t kind;  // 0 random scene, 1 busy scene, 2 busy scene with windows
  uint32_t seed;
  uint32_t mode;
  uint32_t margins[4];  // left, right, top, bottom; all 0 = native compositor
  uint64_t hash;
};

const GoldenCase kCases[] = {
    {"random_mode0_a", 0, 1, 0, {0, 0, 0, 0}, 0x68a28b87fc79269bull},
    {"random_mode0_b", 0, 2, 0, {0, 0, 0, 0}, 0xa53e7a249643c757ull},
    {"random_mode0_c", 0, 3, 0, {0, 0, 0, 0}, 0xac7a7a8287dbb6cfull},
    {"random_mode1_a", 0, 4, 1, {0, 0, 0, 0}, 0x2b2df9e20161bff3ull},
    {"random_mode1_b", 0, 5, 1, {0, 0, 0, 0}, 0xed53a6428714b044ull},
    {"random_mode2_a", 0, 6, 2, {0, 0, 0, 0}, 0xedbd6cd741ded35bull},
    {"random_mode2_b", 0, 7, 2, {0, 0, 0, 0}, 0xbf94bb927c8c4759ull},
    {"random_mode3", 0, 8, 3, {0, 0, 0, 0}, 0xfd1667b08c0a1b6dull},
    {"random_mode4", 0, 9, 4, {0, 0, 0, 0}, 0xe1fcb6242da480a9ull},
    {"random_mode5", 0, 10, 5, {0, 0, 0, 0}, 0x539f5d2a1c2fbc87ull},
    {"random_mode0_wide", 0, 11, 0, {60, 60, 8, 8}, 0x1c8e8507749d831eull},
    {"random_mode1_wide", 0, 12, 1, {37, 91, 0, 5}, 0x40756b90b01bea9eull},
    {"random_mode2_wide", 0, 13, 2, {168, 168, 2, 0}, 0xda45673f47e1d155ull},
    {"random_mode3_wide", 0, 14, 3, {20, 0, 0, 0}, 0xfd1834cd658566d6ull},
    {"busy_small", 1, 11, 1, {0, 0, 0, 0}, 0xc9b9b61b7e333d0cull},
    {"busy_large", 1, 12, 3, {0, 0, 0, 0}, 0xb7130f9452a061e6ull},
    {"busy_windows", 2, 13, 2, {0, 0, 0, 0}, 0xa3af3b297af57fb1ull},
    {"busy_windows_brighten", 2, 14, 3, {0, 0, 0, 0}, 0x52b46dde3174f5b8ull},
    {"busy_wide", 1, 15, 1, {60, 60, 0, 0}, 0xe1ba5a72da4e06b3ull},
    {"busy_windows_wide", 2, 16, 2, {48, 72, 4, 4}, 0x40406beed7a3ca89ull},
};

void build(Scene& s, const GoldenCase& c) {
  if (c.kind == 0) {
    random_scene(s, c.seed, c.mode);
    return;
  }
  // c.mode carries the largest object size here.
  ppu_test::busy_scene(s, c.seed, c.mode);
  if (c.kind == 2) {
    Rng r(c.seed);
    s.io16(0x40, static_cast<uint16_t>((20 + r.below(60)) << 8 | (120 + r.below(100))));
    s.io16(0x42, static_cast<uint16_t>((r.below(200)) << 8 | r.below(240)));
    s.io16(0x44, static_cast<uint16_t>((10 + r.below(40)) << 8 | (80 + r.below(70))));
    s.io16(0x46, static_cast<uint16_t>((r.below(100)) << 8 | r.below(160)));
    s.io16(0x48, static_cast<uint16_t>(r.next() & 0x3F3F));
    s.io16(0x4A, static_cast<uint16_t>(r.next() & 0x3F3F));
    s.dispcnt |= 0xE000;
    // Some objects become window objects.
    for (int i = 0; i < 128; i += 3) s.oam[i * 8 + 1] = static_cast<uint8_t>((s.oam[i * 8 + 1] & 0xF3) | 0x08);
    s.io16(0x50, static_cast<uint16_t>(r.next() & 0x3FFF));
    s.io16(0x54, static_cast<uint16_t>(r.below(17)));
  }
}

TEST(PpuGolden, ScenesRenderToTheirRecordedHashes) {
  gba::reset_widescreen_hooks_state();
  bool all_known = true;
  for (const GoldenCase& c : kCases) {
    Scene s;
    build(s, c);
    const uint32_t* m = c.margins;
    if ((m[0] | m[1] | m[2] | m[3]) == 0)
      s.render();
    else
      s.render_wide(m[0], m[1], m[2], m[3]);
    const uint64_t h = fnv1a(s.fb);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64 "ull", h);
    EXPECT_EQ(h, c.hash) << c.name << " now hashes to " << text;
    all_known = all_known && c.hash != 0;
  }
  EXPECT_TRUE(all_known);
}

// The scenes must be busy enough to mean something: many distinct colours
// in every scene.
TEST(PpuGolden, ScenesAreBusy) {
  gba::reset_widescreen_hooks_state();
  for (const GoldenCase& c : kCases) {
    Scene s;
    build(s, c);
    s.render();
    std::vector<uint32_t> seen;
    for (size_t p = 0; p + 2 < s.fb.size(); p += 3)
      seen.push_back(uint32_t{s.fb[p]} | (uint32_t{s.fb[p + 1]} << 8) | (uint32_t{s.fb[p + 2]} << 16));
    std::sort(seen.begin(), seen.end());
    const auto distinct = std::unique(seen.begin(), seen.end()) - seen.begin();
    EXPECT_GT(distinct, 100) << c.name;
  }
}

}  // namespace
