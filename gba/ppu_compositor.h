// The native scanline compositor: one visible line of guest picture state
// into 240 RGB888 pixels, plus the three foreign presentation hooks a host
// may install (a replacement background picture, a small alpha overlay and
// an object focus transform). Nothing in this program installs them.
#pragma once

#include <cstdint>
#include <utility>

// Object focus record. Every field has a valid range (valid_foreign_obj_focus);
// a record that breaks one is ignored.
struct GbaForeignObjFocusTransform {
  uint32_t version;  // 9
  int16_t source_x, source_y;
  int16_t target_x, target_y;
  uint16_t half_width, half_height;  // at most 240, 160
  uint32_t flags;                    // bits 0-5
  uint16_t tile_first, tile_count;
  uint16_t alt_tile_first, alt_tile_count;
  uint16_t scale;  // 0, or 128-256 in 1/256 units
  uint16_t reserved0;
  uint64_t keep_mask_low, keep_mask_high;
  uint8_t bg_layer_mask;
  uint8_t bg_focus_enabled;
  uint16_t reserved1;
  uint16_t tile_rect_x, tile_rect_y, tile_rect_w, tile_rect_h;
  uint16_t screen_rect_x, screen_rect_y, screen_rect_w, screen_rect_h;
};

enum : uint32_t {
  kFocusCornerOnly = 0x02,
  kFocusTileRanges = 0x04,
  kFocusHideLargeOutOfRange = 0x08,
  kFocusHideAllOutOfRange = 0x10,
  kFocusHideUnkept = 0x20,
};

// Screen overlay record: width x height BGR555 colours with 0-16 weights.
struct GbaForeignScreenOverlay {
  uint32_t version;  // 1
  const uint16_t* colors;
  const uint8_t* alpha;
  int16_t x, y;
  uint16_t width;   // 1-64
  uint16_t height;  // 1-64
  uint16_t stride;  // width..64
  uint16_t reserved;
  uint32_t reserved2;
};

namespace gba {

// Process-wide foreign presentation hooks, null by default. The compositors
// only read them; the data belongs to whoever installed it.
extern const uint16_t* g_foreign_background;  // 240 x 160 BGR555, row-major
extern const GbaForeignObjFocusTransform* g_foreign_obj_focus;
extern const GbaForeignScreenOverlay* g_foreign_screen_overlay;

namespace foreign_presentation_internal {
void set_background(const uint16_t* pixels);
const uint16_t* background();
void set_obj_focus(const GbaForeignObjFocusTransform* transform);
const GbaForeignObjFocusTransform* obj_focus();
void set_screen_overlay(const GbaForeignScreenOverlay* overlay);
const GbaForeignScreenOverlay* screen_overlay();
void clear();
}  // namespace foreign_presentation_internal

// One line composited with the text layers built a chosen way, for tests that
// hold the ways against each other: kFast is the way lines are drawn (the
// vector passes where the build has them, in the AVX2 build also for the
// objects), kPortable the same steps in plain integer arithmetic,
// kPixelByPixel every text layer drawn column by column.
// kFast also fills a line that shows only the backdrop in runs of one
// colour; the other two build its stacks like any line. All three give the
// same picture. The line goes to `row` (view_width
// columns); wide selects the widened engine, which reads the widescreen
// hooks; a native line must be 0..159 with view_width 240 and left 0.
//
// The engine is built twice: kBaseline runs on every host, kAvx2 only on
// processors with AVX2 (engine_available says whether this one has them;
// render_line draws nothing with an engine it lacks); kBest is the one the
// entry points below use. Every build and way gives the same picture.
namespace compositor_internal {
enum class TextLayers { kFast, kPortable, kPixelByPixel };
enum class Engine { kBest, kBaseline, kAvx2 };
bool engine_available(Engine engine);
void render_line(Engine engine, TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt,
                 const uint8_t* io, const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                 uint32_t view_width, uint32_t left);
// The same with kBest.
void render_line(TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt, const uint8_t* io,
                 const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, uint32_t view_width, uint32_t left);
}  // namespace compositor_internal

// Object sizes (width, height) indexed by shape * 4 + size; shape 3 is not drawn.
extern const uint8_t kSpriteWH[12][2];

// Composites one line (0..159; larger returns at once) into row `line` of a
// 240-pixel framebuffer (720 bytes per row). io is the I/O register block
// (at least 0x60 bytes), vram 96 KiB, oam 1 KiB, palette 1 KiB.
void render_scanline_internal(uint8_t* framebuffer, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                              const uint8_t* vram, const uint8_t* oam, const uint8_t* palette);

// Sets mask[x] for every x in 0..239 covered on this line by an opaque pixel
// of an OBJ-window object. Never clears an entry.
void mark_obj_window_scanline(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam);

// True when transform is non-null and obeys every rule of the record.
bool valid_foreign_obj_focus(const GbaForeignObjFocusTransform* transform);

// Focus transform decision for one object. Returns (code, scale): code 0
// draw unchanged, 1 draw at the updated x and y, 2 do not draw; scale in
// 1/256 units.
std::pair<int, int> apply_foreign_obj_focus(int32_t& x, int32_t& y, int width, int height, uint32_t tile, bool regular,
                                            uint32_t index);

}  // namespace gba
