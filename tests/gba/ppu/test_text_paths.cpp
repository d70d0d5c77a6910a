// The text layers of a line are built in tile rows and merged in wide
// operations (with a plain-integer twin of every vector step); drawn column
// by column they must give the same picture. Random picture state, every
// line, native and widened views of several widths, in every build of the
// engine this processor runs (the 256-bit one gathers the tile rows and
// merges 32 columns a step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "scene_layers.h"

namespace {

using gba::compositor_internal::Engine;
using gba::compositor_internal::TextLayers;
using ppu_test::Scene;

// This file's random scenes.
struct Rng : ppu_test::Rng {
  explicit Rng(uint32_t seed) : ppu_test::Rng(seed, 2654435761u, 0x51ED270Bu) {}
};

// Random video memory (with transparent tiles, rows and nibbles), palette,
// objects and registers, in display mode 0 or 1 with text layers on. With
// all_objects every object stays as drawn (most are visible) and the object
// layer is on.
void random_text_scene(Scene& s, uint32_t seed, bool all_objects = false) {
  Rng r(seed);
  for (auto& b : s.vram) b = static_cast<uint8_t>(r.next());
  for (int k = 0; k < 800; ++k) {
    const uint32_t at = r.below(0x18000 / 32) * 32;
    std::memset(&s.vram[at], 0, r.below(2) ? 32 : 4);
  }
  for (int k = 0; k < 4000; ++k) s.vram[r.below(0x18000)] &= static_cast<uint8_t>(r.below(2) ? 0xF0 : 0x0F);
  for (uint32_t i = 0; i < 512; ++i) s.set_bg_color(i, static_cast<uint16_t>(r.next()));
  for (int i = 0; i < 128; ++i) {
    // Most objects hidden so that the backgrounds show.
    uint16_t a0 = static_cast<uint16_t>(r.next());
    if (!all_objects && r.below(4) != 0) a0 = static_cast<uint16_t>((a0 & ~0x0100u) | 0x0200u);
    s.set_obj(i, a0, static_cast<uint16_t>(r.next()), static_cast<uint16_t>(r.next()));
  }
  for (uint32_t off = 0x08; off < 0x56; off += 2) s.io16(off, static_cast<uint16_t>(r.next()));
  // Effects mostly alpha blending, whose second entries the text merge makes.
  if (r.below(3) != 0) s.io16(0x50, static_cast<uint16_t>((r.next() & 0x3F3F) | 0x0040));
  const uint16_t mode = static_cast<uint16_t>(r.below(2));
  // Windows in about half the scenes, objects in about half.
  s.dispcnt = static_cast<uint16_t>((r.next() & 0xEF50) | 0x0F00 | mode);
  if (r.below(2) == 0) s.dispcnt &= 0x1FFF;
  if (r.below(3) == 0) s.dispcnt &= static_cast<uint16_t>(~(0x0100u << r.below(4)));
  if (all_objects) s.dispcnt |= 0x1000;
}

struct View {
  bool wide;
  uint32_t width, left;
};

// Native, and widened views whose widths are and are not multiples of 16.
const View kViews[] = {{false, 240, 0}, {true, 240, 0}, {true, 360, 60}, {true, 250, 3}, {true, 576, 168}};

std::vector<uint8_t> render(const Scene& s, const View& v, TextLayers how, Engine engine = Engine::kBaseline) {
  std::vector<uint8_t> out(size_t{v.width} * 3 * 160, 0xAB);
  for (int32_t y = 0; y < 160; ++y)
    gba::compositor_internal::render_line(engine, how, v.wide,
                                          out.data() + size_t{v.width} * 3 * static_cast<size_t>(y), y, s.dispcnt,
                                          s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), v.width, v.left);
  return out;
}

// The builds of the engine this processor runs, each with a name.
struct EngineCase {
  Engine engine;
  const char* name;
};
std::vector<EngineCase> engines() {
  std::vector<EngineCase> out{{Engine::kBaseline, "baseline"}};
  if (gba::compositor_internal::engine_available(Engine::kAvx2))
    out.push_back({Engine::kAvx2, "avx2"});
  else
    std::printf("this processor has no AVX2: its build of the engine is not tried\n");
  return out;
}

using ppu_test::distinct_colours;
using ppu_test::first_difference;

TEST(TextLayerPaths, TileRowsAndWideMergeMatchColumnByColumn) {
  gba::reset_widescreen_hooks_state();
  int busy_pictures = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Scene s;
    random_text_scene(s, seed);
    for (const View& v : kViews) {
      const auto reference = render(s, v, TextLayers::kPixelByPixel);
      for (const EngineCase& e : engines()) {
        for (TextLayers how : {TextLayers::kFast, TextLayers::kPortable}) {
          const auto got = render(s, v, how, e.engine);
          EXPECT_EQ(first_difference(got, reference, v.width), "")
              << "seed " << seed << ", view " << v.width << " at " << v.left << ", " << e.name << " engine, "
              << (how == TextLayers::kFast ? "fast" : "portable") << " way, dispcnt " << std::hex << s.dispcnt;
        }
      }
      if (distinct_colours(reference) > 200) ++busy_pictures;
    }
  }
  // The scenes must show their layers: most pictures hold many colours.
  EXPECT_GT(busy_pictures, 150);
}

// Objects are inserted four columns a step in the fast way of the 256-bit
// build, and over text layers only the groups of columns they touch leave
// the picked entries: scenes full of objects (every shape, size, flip,
// colour depth and mode, affine and double-size ones, windows in half the
// scenes) against the pixel-by-pixel way, which inserts every pixel.
TEST(TextLayerPaths, ManyObjectsMatchOneByOneInsertion) {
  gba::reset_widescreen_hooks_state();
  int busy_pictures = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    Scene s;
    random_text_scene(s, seed + 1000, true);
    for (const View& v : kViews) {
      const auto reference = render(s, v, TextLayers::kPixelByPixel);
      for (const EngineCase& e : engines())
        for (TextLayers how : {TextLayers::kFast, TextLayers::kPortable})
          EXPECT_EQ(first_difference(render(s, v, how, e.engine), reference, v.width), "")
              << "seed " << seed << ", view " << v.width << " at " << v.left << ", " << e.name << " engine, "
              << (how == TextLayers::kFast ? "fast" : "portable") << " way, dispcnt " << std::hex << s.dispcnt;
      if (distinct_colours(reference) > 200) ++busy_pictures;
    }
  }
  EXPECT_GT(busy_pictures, 90);
}

// A hand-made case of every tile form side by side: both colour depths,
// each flip, palette banks, a transparent nibble and a 256-colour row past
// video memory, scrolled so that no tile starts on a 16-column boundary.
TEST(TextLayerPaths, FlipsBanksAndEdgesMatchColumnByColumn) {
  gba::reset_widescreen_hooks_state();
  for (uint32_t hofs : {0u, 3u, 7u, 13u, 250u, 511u}) {
    Scene s;
    Rng r(hofs + 100);
    for (uint32_t t = 0; t < 16; ++t)
      for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
          s.texel16(0, t, x, y, static_cast<uint8_t>((x * 3 + y + t) % 16));
          s.texel256(0xC000, t, x, y, static_cast<uint8_t>((x * 7 + y * 3 + t) % 256));
        }
    for (uint32_t i = 0; i < 512; ++i) s.set_bg_color(i, static_cast<uint16_t>(r.next()));
    s.bgcnt(0, 1, 0, 28, false, 1);  // 512 wide
    s.bgcnt(1, 0, 3, 30, true);
    for (uint32_t tx = 0; tx < 64; ++tx)
      for (uint32_t ty = 0; ty < 32; ++ty) {
        const uint16_t flips = static_cast<uint16_t>(((tx + ty) & 3) << 10);
        s.map_entry(28 + tx / 32, tx % 32, ty, static_cast<uint16_t>((tx % 16) | flips | ((tx * 5 % 16) << 12)));
        // Tiles 0x300 and up of block 3 lie past video memory.
        const uint16_t tile = (tx % 5 == 4) ? static_cast<uint16_t>(0x3F0 + tx % 16) : static_cast<uint16_t>(tx % 16);
        if (tx < 32) s.map_entry(30, tx, ty, static_cast<uint16_t>(tile | flips));
      }
    s.scroll(0, static_cast<uint16_t>(hofs), 5);
    s.scroll(1, static_cast<uint16_t>(hofs * 3), 2);
    s.io16(0x50, 0x0341);
    s.io16(0x52, 0x0808);
    s.dispcnt = 0x0300;
    for (const View& v : kViews) {
      const auto reference = render(s, v, TextLayers::kPixelByPixel);
      for (const EngineCase& e : engines()) {
        EXPECT_EQ(first_difference(render(s, v, TextLayers::kFast, e.engine), reference, v.width), "")
            << "hofs " << hofs << ", " << e.name << " engine";
        EXPECT_EQ(first_difference(render(s, v, TextLayers::kPortable, e.engine), reference, v.width), "")
            << "hofs " << hofs << ", " << e.name << " engine";
      }
    }
  }
}

}  // namespace
