// The builds of the scanline engine (ppu_line_engine_body.h): one for every
// host, and on x86-64 one more for processors with 256-bit integer vectors
// (AVX2), used only where the processor has them. Both draw the same picture.
#pragma once

#include <cstdint>

#include "gba/ppu_compositor.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define GBA_HAS_AVX2_LINE_ENGINE 1
#endif

namespace gba {

// One line into `row` (view_width columns, the native picture from column
// left): the checks of the compositor's entry points are the caller's.
namespace line_engine_base {
void draw_line(compositor_internal::TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt,
               const uint8_t* io, const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, int view_width,
               int left);
// The OBJ-window mask of a line (mark_obj_window_scanline); the engine
// computes its own with it.
void mark_obj_window_line(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam);
}  // namespace line_engine_base

#if defined(GBA_HAS_AVX2_LINE_ENGINE)
namespace line_engine_avx2 {
void draw_line(compositor_internal::TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt,
               const uint8_t* io, const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, int view_width,
               int left);
// The OBJ-window mask of a line (mark_obj_window_scanline); the engine
// computes its own with it.
void mark_obj_window_line(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam);
}  // namespace line_engine_avx2
#endif

}  // namespace gba
