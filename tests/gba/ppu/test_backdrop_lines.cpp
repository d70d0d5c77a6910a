// A line that shows nothing but the backdrop is filled in runs of one
// colour; built like any other line (the portable and column-by-column
// ways) it must give the same picture. Random registers: brightness and
// blending, windows (the object window too), forced blank, display modes
// whose layers do not reach the margin rows, objects on and off, the
// pillarbox flags, every view width, margin rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gba/ppu_compositor.h"
#include "gba/ppu_wide.h"
#include "scene.h"

namespace {

using gba::compositor_internal::TextLayers;
using ppu_test::Scene;

// This file's random scenes.
struct Rng : ppu_test::Rng {
  explicit Rng(uint32_t seed) : ppu_test::Rng(seed, 2246822519u, 0x3C6EF372u) {}
};

// Layer bits a scene of display mode `mode` may set while (on the native
// rows, or at least on the margin rows) only the backdrop shows.
uint16_t layers_leaving_backdrop(Rng& r, uint16_t mode) {
  switch (mode) {
    case 0: return 0;
    case 1: return r.below(2) ? 0x0400 : 0;                   // the affine layer stays off the margin rows
    case 2: return static_cast<uint16_t>(r.next() & 0x0F00);  // only the margin rows are bare
    default:
      // Bitmap modes draw layer 2 only on the native rows; 6 and 7 nothing.
      return static_cast<uint16_t>(r.next() & (mode >= 6 ? 0x0F00 : 0x0B00)) |
             static_cast<uint16_t>(r.below(3) == 0 ? 0x0400 : 0);
  }
}

// Random picture state in which many lines (and every margin row) have
// nothing to show but the backdrop.
void random_bare_scene(Scene& s, uint32_t seed) {
  Rng r(seed);
  for (auto& b : s.vram) b = static_cast<uint8_t>(r.next());
  for (uint32_t i = 0; i < 512; ++i) s.set_bg_color(i, static_cast<uint16_t>(r.next()));
  for (int i = 0; i < 128; ++i) {
    // Some objects of the object window, most hidden.
    uint16_t a0 = static_cast<uint16_t>(r.next());
    if (r.below(3) != 0) a0 = static_cast<uint16_t>((a0 & ~0x0100u) | 0x0200u);
    s.set_obj(i, a0, static_cast<uint16_t>(r.next()), static_cast<uint16_t>(r.next()));
  }
  for (uint32_t off = 0x08; off < 0x56; off += 2) s.io16(off, static_cast<uint16_t>(r.next()));
  // Effects: mostly brightness up or down, sometimes blending or none, with
  // the backdrop a first target in most scenes.
  uint16_t bld = static_cast<uint16_t>(r.next() & 0x3F3F);
  const uint32_t pick = r.below(8);
  bld = static_cast<uint16_t>((bld & ~0x00C0u) | (pick < 3 ? 0x0080 : pick < 6 ? 0x00C0 : pick == 6 ? 0x0040 : 0));
  if (r.below(4) != 0) bld |= 0x0020;
  s.io16(0x50, bld);
  s.io16(0x54, static_cast<uint16_t>(r.below(24)));  // 16 and more saturate
  const uint16_t mode = static_cast<uint16_t>(r.below(8));
  // Windows in about half the scenes, objects in about a third, forced
  // blank now and then.
  uint16_t dispcnt = static_cast<uint16_t>(mode | layers_leaving_backdrop(r, mode));
  if (r.below(2) == 0) dispcnt |= static_cast<uint16_t>(r.next() & 0xE000);
  if (r.below(3) == 0) dispcnt |= 0x1000;
  if (r.below(10) == 0) dispcnt |= 0x0080;
  dispcnt |= static_cast<uint16_t>(r.next() & 0x0040);
  s.dispcnt = dispcnt;
}

struct View {
  bool wide;
  uint32_t width, left;
};

// Native, and widened views whose widths are and are not multiples of 16.
const View kViews[] = {{false, 240, 0}, {true, 240, 0}, {true, 360, 60}, {true, 250, 3}, {true, 576, 168}};
constexpr int32_t kMarginRows = 6;

// Rows -6..165 of a widened view (the native rows of a native one).
std::vector<uint8_t> render(const Scene& s, const View& v, TextLayers how) {
  const int32_t from = v.wide ? -kMarginRows : 0;
  const int32_t to = v.wide ? 160 + kMarginRows : 160;
  const size_t stride = size_t{v.width} * 3;
  std::vector<uint8_t> out(stride * static_cast<size_t>(to - from), 0xAB);
  for (int32_t y = from; y < to; ++y)
    gba::compositor_internal::render_line(how, v.wide, out.data() + stride * static_cast<size_t>(y - from), y,
                                          s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), v.width,
                                          v.left);
  return out;
}

using ppu_test::distinct_colours;
using ppu_test::first_difference;

// A map provider that leaves every margin sample transparent: with
// authored margins the margin rows are composited, not blacked out.
int no_margin_tiles(unsigned, int, int, uint16_t*) { return 0; }

struct Hooks {
  int pillarbox, left, right, authored;
};
const Hooks kHooks[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 1, 1, 1}};

TEST(BackdropLines, OneColourFillMatchesOrdinaryDrawing) {
  int lit_and_plain = 0;  // pictures with the brightened and the plain backdrop side by side
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Scene s;
    random_bare_scene(s, seed);
    const Hooks& h = kHooks[seed % 6];
    gba::reset_widescreen_hooks_state();
    g_ws_pillarbox = h.pillarbox;
    g_ws_pillarbox_left = h.left;
    g_ws_pillarbox_right = h.right;
    g_ws_authored_margin_layers = h.authored;
    if (h.authored) g_ws_tilemap_provider = no_margin_tiles;
    for (const View& v : kViews) {
      const auto reference = render(s, v, TextLayers::kPortable);
      EXPECT_EQ(first_difference(render(s, v, TextLayers::kFast), reference, v.width), "")
          << "seed " << seed << ", view " << v.width << " at " << v.left << ", dispcnt " << std::hex << s.dispcnt
          << ", bldcnt " << s.io[0x50] + 256 * s.io[0x51] << ", bldy " << int{s.io[0x54]};
      EXPECT_EQ(first_difference(render(s, v, TextLayers::kPixelByPixel), reference, v.width), "") << "seed " << seed;
      if (distinct_colours(reference) >= 2) ++lit_and_plain;
    }
  }
  gba::reset_widescreen_hooks_state();
  // Windows must split lines between the effect and none in many pictures,
  // or the runs of the fill go untried.
  EXPECT_GT(lit_and_plain, 60);
}

// Hand-made: a window splits the line into runs of every length around the
// 16-column steps of the fill, brightness on inside only.
TEST(BackdropLines, WindowRunsAtEveryEdge) {
  gba::reset_widescreen_hooks_state();
  for (uint32_t x0 : {0u, 1u, 15u, 16u, 17u, 100u, 239u}) {
    for (uint32_t x1 : {1u, 16u, 31u, 48u, 200u, 240u}) {
      Scene s;
      s.set_bg_color(0, 0x1234);
      s.io16(0x40, static_cast<uint16_t>((x0 << 8) | x1));
      s.io16(0x44, 0x00A0);
      s.io16(0x48, 0x0020);  // inside: effects
      s.io16(0x4A, 0x0000);  // outside: none
      s.io16(0x50, 0x00A0);  // brightness up, backdrop first target
      s.io16(0x54, 9);
      s.dispcnt = 0x2000;
      for (const View& v : kViews) {
        const auto reference = render(s, v, TextLayers::kPortable);
        EXPECT_EQ(first_difference(render(s, v, TextLayers::kFast), reference, v.width), "")
            << "window " << x0 << ".." << x1 << ", view " << v.width;
      }
    }
  }
}

}  // namespace
