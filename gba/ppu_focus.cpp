// Foreign presentation hooks and the object focus transform.
#include <cstdint>

#include "gba/ppu_compositor.h"

namespace gba {

// Holds the three process-wide hook pointers and decides, one object at a time, whether the focus
// transform leaves it alone, moves it or hides it. The setters store bare pointers without
// checking them, so the installed data must stay alive while the hook is set. The record is
// validated at each decision, so one edited in place is judged afresh for the next object, and a
// broken or null one means "draw unchanged".
const uint16_t* g_foreign_background = nullptr;
const GbaForeignObjFocusTransform* g_foreign_obj_focus = nullptr;
const GbaForeignScreenOverlay* g_foreign_screen_overlay = nullptr;

namespace foreign_presentation_internal {
void set_background(const uint16_t* pixels) { g_foreign_background = pixels; }
const uint16_t* background() { return g_foreign_background; }
void set_obj_focus(const GbaForeignObjFocusTransform* transform) { g_foreign_obj_focus = transform; }
const GbaForeignObjFocusTransform* obj_focus() { return g_foreign_obj_focus; }
void set_screen_overlay(const GbaForeignScreenOverlay* overlay) { g_foreign_screen_overlay = overlay; }
const GbaForeignScreenOverlay* screen_overlay() { return g_foreign_screen_overlay; }
void clear() {
  g_foreign_background = nullptr;
  g_foreign_obj_focus = nullptr;
  g_foreign_screen_overlay = nullptr;
}
}  // namespace foreign_presentation_internal

namespace {

// The range must end within the 1024 tile numbers: first 1000 with count 24 passes, count 25
// fails.
bool valid_tile_range(uint32_t first, uint32_t count) { return count >= 1 && first <= 1023 && first + count <= 1024; }

}  // namespace

bool valid_foreign_obj_focus(const GbaForeignObjFocusTransform* t) {
  if (t == nullptr) return false;
  if (t->version != 9) return false;
  if (t->half_width > 240 || t->half_height > 160) return false;
  if (t->flags > 63) return false;
  const bool ranges = (t->flags & kFocusTileRanges) != 0;
  // Range fields are checked only when the flag is set; the decision below reads them under the
  // same flag.
  if (ranges) {
    if (!valid_tile_range(t->tile_first, t->tile_count)) return false;
    if (t->alt_tile_count != 0 && !valid_tile_range(t->alt_tile_first, t->alt_tile_count)) return false;
  }
  // A scale takes effect only for objects inside a tile range, so one without ranges is rejected.
  if (t->scale != 0) {
    if (t->scale < 128 || t->scale > 256) return false;
    if (!ranges) return false;
  }
  if ((t->flags & kFocusHideUnkept) && !ranges) return false;
  if (t->reserved0 != 0 || t->reserved1 != 0) return false;
  if (t->bg_layer_mask > 15) return false;
  // With background focus off, its mask and both rectangles must be zero.
  if (t->bg_focus_enabled == 0) {
    if (t->bg_layer_mask != 0) return false;
    if (t->tile_rect_x | t->tile_rect_y | t->tile_rect_w | t->tile_rect_h) return false;
    if (t->screen_rect_x | t->screen_rect_y | t->screen_rect_w | t->screen_rect_h) return false;
  } else if (t->bg_focus_enabled == 1) {
    if (t->bg_layer_mask == 0) return false;
    if (t->tile_rect_x > 63 || t->tile_rect_y > 63) return false;
    if (t->tile_rect_w < 1 || t->tile_rect_h < 1) return false;
    // The 16-bit fields are added as int, so a huge width cannot wrap round and pass.
    if (t->tile_rect_x + t->tile_rect_w > 64 || t->tile_rect_y + t->tile_rect_h > 64) return false;
    if (t->screen_rect_x > 239 || t->screen_rect_y > 159) return false;
    if (t->screen_rect_w < 1 || t->screen_rect_h < 1) return false;
    if (t->screen_rect_x + t->screen_rect_w > 240 || t->screen_rect_y + t->screen_rect_h > 160) return false;
  } else {
    return false;
  }
  return true;
}

namespace {

// d * scale / 256 with halves rounded away from zero.
int32_t scaled_offset(int64_t d, int64_t scale) {
  const int64_t v = d * scale;
  if (v >= 0) return static_cast<int32_t>((v + 128) >> 8);
  // Negating before the shift keeps rounding symmetric: -384 gives -2, as 384 gives 2, where
  // shifting -384 + 128 directly would give -1.
  return static_cast<int32_t>(-((128 - v) >> 8));
}

}  // namespace

std::pair<int, int> apply_foreign_obj_focus(int32_t& x, int32_t& y, int width, int height, uint32_t tile, bool regular,
                                            uint32_t index) {
  const GbaForeignObjFocusTransform* t = g_foreign_obj_focus;
  if (!valid_foreign_obj_focus(t)) return {0, 256};
  const int64_t cx = t->source_x, cy = t->source_y;
  const int64_t hw = t->half_width, hh = t->half_height;
  // Both edges are inclusive, so a half size of zero still matches the source point itself.
  auto inside = [&](int64_t px, int64_t py) {
    return cx - hw <= px && px <= cx + hw && cy - hh <= py && py <= cy + hh;
  };
  const bool origin_in = inside(x, y);
  const bool centre_in = inside(int64_t{x} + (width >> 1), int64_t{y} + (height >> 1));
  const bool corner_only = (t->flags & kFocusCornerOnly) != 0;
  const bool moves = origin_in || (centre_in && !corner_only);

  int scale = 256;
  if (t->flags & kFocusTileRanges) {
    const bool in_range =
        (tile >= t->tile_first && tile < uint32_t{t->tile_first} + t->tile_count) ||
        (t->alt_tile_count != 0 && tile >= t->alt_tile_first && tile < uint32_t{t->alt_tile_first} + t->alt_tile_count);
    if (!in_range) {
      // This rule comes before any position test, so an unkept object is hidden wherever it
      // stands. Index 70 reads bit 6 of the high word; 128 and above count as unkept.
      if (t->flags & kFocusHideUnkept) {
        const uint64_t word = index < 64 ? t->keep_mask_low : t->keep_mask_high;
        const bool kept = index < 128 && ((word >> (index & 63)) & 1) != 0;
        return kept ? std::pair<int, int>{0, 256} : std::pair<int, int>{2, 256};
      }
      if (!origin_in && !centre_in) return {0, 256};
      if ((t->flags & kFocusHideAllOutOfRange) ||
          ((t->flags & kFocusHideLargeOutOfRange) && (width > 31 || height > 31)))
        return {2, 256};
      return {0, 256};
    }
    if (regular && t->scale != 0) scale = t->scale;
  }
  if (!moves) return {0, 256};
  // With source 120, target 60 and scale 128, x = 100 becomes 60 - 10 = 50. x and y are written
  // only on this path, so the other codes leave the caller's position intact.
  x = static_cast<int32_t>(t->target_x + scaled_offset(int64_t{x} - cx, scale));
  y = static_cast<int32_t>(t->target_y + scaled_offset(int64_t{y} - cy, scale));
  return {1, scale};
}

}  // namespace gba
