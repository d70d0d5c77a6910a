// The scanline engine, compiled once per instruction set: every unit that
// includes this file defines GBA_LINE_ENGINE_NS (the namespace the build's
// entry points live in, see ppu_line_engine.h) and, for the build that may
// use 256-bit integer vectors, GBA_LINE_ENGINE_AVX2. Everything else here has
// internal linkage, so the builds never share a function.
//
// Per pixel the engine keeps the two nearest drawn pixels (top and second,
// ordered by depth key); the colour-effect pass then resolves each column.
// A line is built in three steps: the text layers are decoded a tile row at
// a time into lines of palette indices (0 transparent) and merged with the
// backdrop in one pass that picks the top two of every column, 16 columns
// at a time where the build has SSE2 (32 in the 256-bit build); affine,
// bitmap, foreign and object pixels are then inserted one by one (the stacks
// are filled from the picked entries first); last the output pass converts
// the top pixels and applies the colour effects, straight from the picked
// entries when nothing else was inserted.
//
// The engine is one file per pass, each included here: the common part
// (ppu_line_engine_core.h), the text layers, the affine and bitmap layers
// with the foreign picture, the objects, the windows and colour effects,
// and the output. This file puts the passes of one line in order.
#pragma once

#include "gba/ppu_line_engine_core.h"
#include "gba/ppu_line_engine_text.h"
#include "gba/ppu_line_engine_affine.h"
#include "gba/ppu_line_engine_objects.h"
#include "gba/ppu_line_engine_windows.h"
#include "gba/ppu_line_engine_output.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

// n entries from p on set to v, four entries (32 bytes) a store.
inline void fill_pixels(LinePixel* p, int n, LinePixel v) {
  const LinePixel four[4] = {v, v, v, v};
  int i = 0;
  for (; i + 4 <= n; i += 4) std::memcpy(p + i, four, sizeof four);
  for (; i < n; ++i) p[i] = v;
}

// Every top entry the backdrop, every second entry nothing.
void LineEngine::init_backdrop() {
  const bool bd_first = (bldcnt_ >> 5) & 1;
  const LinePixel bd = make_pixel(pal(0), kDepthBackdrop, kLayerNone, false, (bldcnt_ >> 13) & 1);
  const int width = W_;
  if (!windows_) {
    const LinePixel v = bd | (bd_first ? kFirst : 0);
    fill_pixels(top_, width, v);
    fill_pixels(second_, width, kEmptyPixel);
  } else {
    for (int i = 0; i < width; ++i) {
      top_[i] = bd | ((bd_first && (mask_[i] & 0x20)) ? kFirst : 0);
      second_[i] = kEmptyPixel;
    }
  }
}

// The backdrop and the background layers of the display mode. Text layers
// without hooks and affine layers the wide view does not filter are decoded
// into layer lines and merged with the backdrop in one pass; the other
// layers are then inserted pixel by pixel. Depth keys are
// unique, so the order of insertion does not change the stacks; the layers
// drawn pixel by pixel keep the documented order (mode 0: BG3, BG2, BG1, BG0;
// mode 1: BG2 affine, BG1, BG0; mode 2: BG3, BG2 affine), because on the
// focus line the last layer drawn wins.
void LineEngine::draw_backgrounds() {
  const uint32_t mode = dispcnt_ & 7;
  const bool native_row = native_line();
  auto enabled = [&](uint32_t n) { return ((dispcnt_ >> (8 + n)) & 1) != 0; };
  if (mode >= 3) {
    init_backdrop();
    if (mode <= 5 && enabled(2) && native_row) draw_bitmap();
    return;
  }

  struct Layer {
    uint32_t n;
    bool affine;
  } order[4];
  int count = 0;
  auto add = [&](uint32_t n, bool affine) {
    if (enabled(n) && (!affine || native_row)) order[count++] = {n, affine};
  };
  if (mode == 0) {
    add(3, false), add(2, false), add(1, false), add(0, false);
  } else if (mode == 1) {
    add(2, true), add(1, false), add(0, false);
  } else {
    add(3, true), add(2, true);
  }

  // Text layers without hooks and affine layers without the filter become
  // layer lines, nearest first; the rest are drawn pixel by pixel after.
  bool filtered[4] = {};
  bool in_lines[4] = {};
  uint32_t merged[4];
  uint32_t merged_depth[4];
  bool merged_affine[4];
  uint32_t merged_count = 0;
  for (int k = 0; k < count; ++k) {
    const uint32_t n = order[k].n;
    if (order[k].affine) filtered[k] = affine_filtered(n);
    if (how_ == TextLayers::kPixelByPixel) continue;
    if (order[k].affine ? filtered[k] : !text_without_hooks(n)) continue;
    in_lines[k] = true;
    const uint32_t depth = (rd16(io_, 0x08 + 2 * n) & 3u) * 256 + 128 + n;
    uint32_t at = merged_count++;
    for (; at > 0 && merged_depth[at - 1] > depth; --at) {
      merged[at] = merged[at - 1];
      merged_depth[at] = merged_depth[at - 1];
      merged_affine[at] = merged_affine[at - 1];
    }
    merged[at] = n;
    merged_depth[at] = depth;
    merged_affine[at] = order[k].affine;
  }
  if (merged_count == 0) {
    init_backdrop();
  } else {
    for (uint32_t j = 0; j < merged_count; ++j) {
      if (merged_affine[j])
        decode_affine_line(merged[j], j);
      else
        decode_text_line(merged[j], j);
    }
    if (windows_)
      merge_text_layers<false>(merged, merged_count);
    else
      merge_text_layers<true>(merged, merged_count);
  }

  for (int k = 0; k < count; ++k) {
    const uint32_t n = order[k].n;
    if (in_lines[k]) continue;
    if (order[k].affine)
      draw_affine_background(n, 0x08 + 2 * n, n == 2 ? 0x20 : 0x30, filtered[k]);
    else
      draw_text_background(n, 0x08 + 2 * n, 0x10 + 4 * n);
  }
}

void LineEngine::run(uint8_t* row) {
  const size_t row_bytes = static_cast<size_t>(W_) * 3;
  if (wide_) {
    hooks_.tilemap = g_ws_tilemap_provider;
    hooks_.bg_x = g_ws_bg_x_provider;
    hooks_.bg_x_layers = g_ws_bg_x_provider_layers;
    hooks_.bg_xy = g_ws_bg_xy_provider;
    hooks_.bg_xy_layers = g_ws_bg_xy_provider_layers;
    hooks_.affine_filter = g_ws_affine_filter_provider;
    hooks_.authored = g_ws_authored_margin_layers != 0;
    hooks_.pillarbox = g_ws_pillarbox != 0;
    hooks_.pillarbox_left = g_ws_pillarbox_left != 0;
    hooks_.pillarbox_right = g_ws_pillarbox_right != 0;
    hooks_.obj_attr_x = g_ws_obj_attr_x_provider;
    hooks_.obj_x = g_ws_obj_x_provider;
    hooks_.obj_native_clip = g_ws_obj_native_clip != 0;
    hooks_.obj_margin = g_ws_obj_margin_provider;
    if (!native_line() && !(hooks_.authored && hooks_.tilemap != nullptr && !hooks_.pillarbox)) {
      std::memset(row, 0, row_bytes);
      return;
    }
  }
  if (dispcnt_ & 0x80) {
    std::memset(row, 0xFF, row_bytes);
    return;
  }

  bldcnt_ = rd16(io_, 0x50);
  first_set_ = bldcnt_ & 0x3F;
  second_set_ = (bldcnt_ >> 8) & 0x3F;
  setup_windows();
  if (how_ == TextLayers::kFast && shows_backdrop_only()) {
    output_backdrop(row);
    return;
  }
  if (!windows_) std::memset(mask_, 0x3F, static_cast<size_t>(W_));

  if (!wide_) {
    focus_rec_ = g_foreign_obj_focus;
    focus_on_ = valid_foreign_obj_focus(focus_rec_) && focus_rec_->bg_focus_enabled == 1;
    if (g_foreign_background != nullptr)
      for (int x = 0; x < 240; ++x) focus_[x] = kEmptyPixel;
  }
  draw_backgrounds();

  if (g_foreign_background != nullptr) {
    if (!wide_) draw_foreign_background();
  } else if (g_foreign_screen_overlay != nullptr) {
    draw_screen_overlay();
  }

  if (dispcnt_ & 0x1000) {
    if (native_line()) draw_objects();
    if (wide_ && hooks_.obj_margin != nullptr && !hooks_.pillarbox) draw_object_margin();
  }

  output(row);
}

}  // namespace

void draw_line(TextLayers how, bool wide, uint8_t* row, int32_t line, uint16_t dispcnt, const uint8_t* io,
               const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, int view_width, int left) {
  LineEngine engine(wide, line, dispcnt, io, vram, oam, palette, view_width, left, how);
  engine.run(row);
}

}  // namespace gba::GBA_LINE_ENGINE_NS
