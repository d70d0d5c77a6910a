// Scanline compositors. One engine serves both the native 240-pixel line and
// a line of the widened view: the view is W columns wide with the native
// picture starting at column `left`; the native compositor is the engine with
// W = 240, left = 0, the widescreen hooks ignored, plus the foreign
// background pass and the focus line that only the native line has. The
// engine (ppu_line_engine_body.h) is built here for every host and in
// ppu_compositor_avx2.cpp for processors with AVX2; the entry points below
// pick the build once.
#include <cstdint>
#include <algorithm>
#include <utility>
#include <bit>
#include <cstring>
#include <type_traits>

#include "gba/ppu_compositor.h"

#include "base/switches.h"
#include "gba/ppu_line_engine.h"
#include "gba/ppu_wide.h"

#define GBA_LINE_ENGINE_NS line_engine_base
#include "gba/ppu_line_engine_body.h"

namespace gba {

// Declared extern in the header; constexpr so the check below can use it.
constexpr uint8_t kSpriteWH[12][2] = {
    {8, 8},  {16, 16}, {32, 32}, {64, 64},  // square
    {16, 8}, {32, 8},  {32, 16}, {64, 32},  // horizontal
    {8, 16}, {8, 32},  {16, 32}, {32, 64},  // vertical
};

namespace {

constexpr bool same_object_sizes() {
  for (int k = 0; k < 12; ++k)
    for (int d = 0; d < 2; ++d)
      if (kSpriteWH[k][d] != line_engine_base::kObjectWH[k][d]) return false;
  return true;
}
static_assert(same_object_sizes(), "the engine's object sizes are the published ones");

using compositor_internal::Engine;
using compositor_internal::TextLayers;

bool avx2_usable() {
#if defined(GBA_HAS_AVX2_LINE_ENGINE)
  static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return usable;
#else
  return false;
#endif
}

// The build kBest picks, settled at start-up: the base one under
// GBAKILN_EXACT.
const bool kBestIsAvx2 = [] {
  __builtin_cpu_init();  // before the processor's features are asked at start-up
  return avx2_usable() && !gbakiln::switches::exact_mode();
}();

void draw_line(Engine engine, TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt,
               const uint8_t* io, const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, int view_width,
               int left) {
#if defined(GBA_HAS_AVX2_LINE_ENGINE)
  if (engine == Engine::kAvx2 || (engine == Engine::kBest && kBestIsAvx2)) {
    line_engine_avx2::draw_line(how, wide, row, line, dispcnt, io, vram, oam, palette, view_width, left);
    return;
  }
#endif
  line_engine_base::draw_line(how, wide, row, line, dispcnt, io, vram, oam, palette, view_width, left);
}

}  // namespace

void render_scanline_internal(uint8_t* framebuffer, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                              const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) {
  if (line > 159) return;
  draw_line(Engine::kBest, TextLayers::kFast, false, framebuffer + size_t{line} * 720, static_cast<int32_t>(line),
            dispcnt, io, vram, oam, palette, 240, 0);
}

void render_scanline_wide(uint8_t* framebuffer, int32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette, uint32_t view_width, uint32_t left,
                          uint32_t top) {
  // The view is at most 576 columns with the native picture inside it, and
  // the row must exist; anything else is a caller error that draws nothing.
  if (view_width > static_cast<uint32_t>(line_engine_base::kMaxView) || left > view_width || view_width - left < 240)
    return;
  if (int64_t{line} + top < 0) return;
  draw_line(Engine::kBest, TextLayers::kFast, true,
            framebuffer + static_cast<size_t>(int64_t{line} + top) * view_width * 3, line, dispcnt, io, vram, oam,
            palette, static_cast<int>(view_width), static_cast<int>(left));
}

namespace compositor_internal {

bool engine_available(Engine engine) { return engine != Engine::kAvx2 || avx2_usable(); }

void render_line(Engine engine, TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt,
                 const uint8_t* io, const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                 uint32_t view_width, uint32_t left) {
  if (!engine_available(engine)) return;
  if (view_width > static_cast<uint32_t>(line_engine_base::kMaxView) || left > view_width || view_width - left < 240)
    return;
  if (!wide && (line < 0 || line > 159 || view_width != 240 || left != 0)) return;
  draw_line(engine, how, wide, row, line, dispcnt, io, vram, oam, palette, static_cast<int>(view_width),
            static_cast<int>(left));
}

void render_line(TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt, const uint8_t* io,
                 const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, uint32_t view_width, uint32_t left) {
  render_line(Engine::kBest, how, wide, row, line, dispcnt, io, vram, oam, palette, view_width, left);
}

}  // namespace compositor_internal

void mark_obj_window_scanline(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam) {
  line_engine_base::mark_obj_window_line(mask, line, dispcnt, vram, oam);
}

}  // namespace gba
