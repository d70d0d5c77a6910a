// The scanline engine's common part: its constants and tables, the stack
// entries (LinePixel), the widescreen hooks of one line and the line engine
// itself, whose passes the files beside this one define
// (ppu_line_engine_body.h lists them). Compiled into each build of the
// engine, with internal linkage.
#pragma once

#include <cstdint>
#include <algorithm>
#include <utility>
#include <bit>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(GBA_LINE_ENGINE_AVX2)
#include <immintrin.h>
#endif

#include "gba/ppu_bytes.h"
#include "gba/ppu_compositor.h"
#include "gba/ppu_line_engine.h"
#include "gba/ppu_wide.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

using compositor_internal::TextLayers;

// Object sizes (width, height) indexed by shape * 4 + size (kSpriteWH).
constexpr uint8_t kObjectWH[12][2] = {
    {8, 8},  {16, 16}, {32, 32}, {64, 64},  // square
    {16, 8}, {32, 8},  {32, 16}, {64, 32},  // horizontal
    {8, 16}, {8, 32},  {16, 32}, {32, 64},  // vertical
};

constexpr uint32_t kVramBytes = 0x18000;
constexpr int kMaxView = 576;
constexpr int32_t kDepthForeign = 0x10000;
constexpr int32_t kDepthBackdrop = 0x70000000;
constexpr int32_t kDepthEmpty = 0x7FFFFFFF;
constexpr uint8_t kLayerObj = 4;
constexpr uint8_t kLayerNone = 5;

struct Expand5 {
  uint8_t v[32];
  constexpr Expand5() : v() {
    for (int c = 0; c < 32; ++c) v[c] = static_cast<uint8_t>((c << 3) | (c >> 2));
  }
};
constexpr Expand5 kExpand;

// The three output bytes of every BGR555 colour (bit 15 ignored) in bytes
// 0-2: red, green, blue.
struct Rgb888Table {
  uint32_t v[0x8000];
  constexpr Rgb888Table() : v() {
    for (int c = 0; c < 0x8000; ++c)
      v[c] = uint32_t{kExpand.v[c & 31]} | (uint32_t{kExpand.v[(c >> 5) & 31]} << 8) |
             (uint32_t{kExpand.v[(c >> 10) & 31]} << 16);
  }
};
constexpr Rgb888Table kRgb888;

inline uint32_t rgb888(uint16_t c) { return kRgb888.v[c & 0x7FFF]; }

// One entry of the per-line layer stacks, packed into 64 bits so that
// initialising, inserting and moving entries are single stores:
//   bits 0-15  colour (BGR555 as read, bit 15 included)
//   bits 16-18 layer (0-3 background, 4 object, 5 backdrop or nothing)
//   bit 20     first target, bit 21 second target, bit 22 present
//   bit 23     bits 0-7 hold a background palette index instead of the
//              colour (only in a second entry, see merge_text_layers)
//   bits 32-63 depth key (smaller is nearer the viewer)
using LinePixel = uint64_t;
constexpr LinePixel kFirst = LinePixel{1} << 20;
constexpr LinePixel kSecond = LinePixel{1} << 21;
constexpr LinePixel kPresent = LinePixel{1} << 22;
constexpr LinePixel kPaletteIndex = LinePixel{1} << 23;

constexpr LinePixel pixel_base(int32_t depth, uint8_t layer, bool second) {
  return (static_cast<LinePixel>(static_cast<uint32_t>(depth)) << 32) | (LinePixel{layer} << 16) |
         (second ? kSecond : 0) | kPresent;
}
inline uint32_t px_depth(LinePixel p) { return static_cast<uint32_t>(p >> 32); }
inline uint16_t px_color(LinePixel p) { return static_cast<uint16_t>(p); }
inline uint32_t px_layer(LinePixel p) { return static_cast<uint32_t>(p >> 16) & 7; }

constexpr LinePixel kEmptyPixel =
    (static_cast<LinePixel>(static_cast<uint32_t>(kDepthEmpty)) << 32) | (LinePixel{kLayerNone} << 16);

using ppu_bytes::rd16;
using ppu_bytes::rd32;
using ppu_bytes::sext28;

inline LinePixel make_pixel(uint16_t color, int32_t depth, uint8_t layer, bool first, bool second) {
  return pixel_base(depth, layer, second) | (first ? kFirst : 0) | color;
}

// Horizontal and vertical window edges: a far edge below the near edge, or
// beyond the screen, runs to the screen edge.
inline bool inside_span(uint16_t reg, int v, int limit) {
  const int lo = reg >> 8;
  int hi = reg & 0xFF;
  if (hi < lo || hi > limit) hi = limit;
  return lo <= v && v < hi;
}

// Text layer lines. A layer line holds one text layer of a line as
// background-palette indices, 0 where the layer is transparent, one byte per
// column of whole tiles from the tile holding the view's first column. It has
// room for the widest view, the partial tile before it and the rounding of
// the view to the columns the vector passes work in (kPickColumns) and of the
// tiles to the decoding step (kTileStep).
#if defined(GBA_LINE_ENGINE_AVX2)
constexpr int kPickColumns = 32;
constexpr int kTileStep = 8;
#else
constexpr int kPickColumns = 16;
constexpr int kTileStep = 2;
#endif
constexpr int kLineTiles = 80;
constexpr int kLineBytes = kLineTiles * 8;
static_assert(kMaxView % kPickColumns == 0 && (7 + kMaxView + 7) / 8 <= kLineTiles - kTileStep + 1);

#if defined(GBA_LINE_ENGINE_AVX2)
// A table of 16 stack entries as the 32-bit halves of codes 0-7 and 8-15.
struct CodeTable {
  __m256i low_first, low_last, high_first, high_last;
};

#endif

// Widescreen hooks as one line sees them; all null for the native line.
struct WideHooks {
  GbaWsTilemapProvider tilemap = nullptr;
  GbaWsBgXProvider bg_x = nullptr;
  uint32_t bg_x_layers = 0;
  GbaWsBgXYProvider bg_xy = nullptr;
  uint32_t bg_xy_layers = 0;
  GbaWsAffineFilterProvider affine_filter = nullptr;
  bool authored = false;
  bool pillarbox = false, pillarbox_left = false, pillarbox_right = false;
  GbaWsObjAttrXProvider obj_attr_x = nullptr;
  GbaWsObjXProvider obj_x = nullptr;
  bool obj_native_clip = false;
  GbaWsObjMarginProvider obj_margin = nullptr;
};

class LineEngine {
 public:
  LineEngine(bool wide, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
             const uint8_t* palette, int view_width, int left, TextLayers how = TextLayers::kFast)
      : how_(how),
        wide_(wide),
        line_(line),
        dispcnt_(dispcnt),
        io_(io),
        vram_(vram),
        oam_(oam),
        pal_(palette),
        W_(view_width),
        left_(left) {}

  void run(uint8_t* row);

 private:
  uint16_t pal(uint32_t index) const { return rd16(pal_, index * 2); }
  bool native_line() const { return line_ >= 0 && line_ < 160; }
  // The view width rounded up to the columns the vector passes work in.
  int padded_width() const { return (W_ + kPickColumns - 1) & ~(kPickColumns - 1); }

  void setup_windows();
  uint8_t native_mask(int x) const;
  uint8_t fresh_mask(int x, int y) const;
  void insert(int i, LinePixel p) { insert_at_depth(i, p, px_depth(p)); }
  // Insertion with the depth given apart; a depth of 0xFFFFFFFF inserts
  // nothing. Written with masks rather than branches: which layer wins at a
  // pixel is unpredictable, so a branch would be mispredicted often.
  void insert_at_depth(int i, LinePixel p, uint32_t d) {
    const LinePixel t = top_[i], s = second_[i];
    const LinePixel front = LinePixel{0} - LinePixel{d < px_depth(t)};
    const LinePixel middle = LinePixel{0} - LinePixel{d < px_depth(s)};
    const LinePixel behind_top = s ^ ((s ^ p) & middle);  // second when p is not in front
    second_[i] = behind_top ^ ((behind_top ^ t) & front);
    top_[i] = t ^ ((t ^ p) & front);
  }

  void draw_text_background(uint32_t n, uint32_t cnt_off, uint32_t hofs_off);
  bool text_without_hooks(uint32_t n) const;
  bool affine_filtered(uint32_t n) const;
  void decode_affine_line(uint32_t n, uint32_t slot);
  void decode_text_line(uint32_t n, uint32_t slot);
  template <bool kColor256>
  void decode_text_line(uint32_t n, uint32_t slot, uint16_t cnt);
  template <bool kUniform>
  void merge_text_layers(const uint32_t* layer_of_slot, uint32_t count);
  void expand_picked();
  void expand_columns(int from, int count);
  void expand_groups(uint64_t groups);
  LinePixel picked_top(int i) const { return top_of_code_[top_code_[i]] | pal(top_index_[i]); }
  LinePixel picked_second(int i) const { return second_of_code_[second_code_[i]] | second_index_[i]; }
#if defined(__SSE2__)
  template <bool kUniform, uint32_t kCount>
  void pick_text_entries_sse2(const uint8_t* layer_bit);
#endif
#if defined(GBA_LINE_ENGINE_AVX2)
  template <bool kUniform, uint32_t kCount>
  void pick_text_entries_avx2(const uint8_t* layer_bit);
#endif
  void init_backdrop();
  void draw_backgrounds();
  void draw_affine_background(uint32_t n, uint32_t cnt_off, uint32_t param_off, bool filter);
  void draw_bitmap();
  void draw_foreign_background();
  void draw_screen_overlay();
  void draw_objects();
  template <bool kUniform>
  void put_object_texels(int col, const uint8_t* texels, int count, uint32_t depth, bool semi);
#if defined(GBA_LINE_ENGINE_AVX2)
  template <bool kUniform>
  int put_object_texels_avx2(int col, const uint8_t* texels, int count, LinePixel base, LinePixel base_first);
#endif
  void draw_object_margin();
  struct Effects {
    uint32_t eva, evb, evy, effect;
    bool bright;
  };
  Effects effects() const;
  bool effect_color(LinePixel t, LinePixel s, const Effects& fx, uint32_t& r, uint32_t& g, uint32_t& b) const;
  void output(uint8_t* row);
  void blacken_margins(uint8_t* row) const;
  bool shows_backdrop_only() const;
  void output_backdrop(uint8_t* row) const;
  void output_stacks(uint8_t* row, const Effects& fx, int from, int to);
  void output_picked(uint8_t* row, const Effects& fx, int from, int to, const uint16_t* first_columns);
  void mark_first_columns(uint16_t* words) const;

  bool affine_texel(uint32_t sbase, uint32_t cbase, int size, bool wrap, int tx, int ty, uint8_t& index) const;

  const TextLayers how_;
  const bool wide_;
  const int line_;
  const uint16_t dispcnt_;
  const uint8_t* const io_;
  const uint8_t* const vram_;
  const uint8_t* const oam_;
  const uint8_t* const pal_;
  const int W_;
  const int left_;

  WideHooks hooks_;
  bool windows_ = false;
  bool win0_ = false, win1_ = false;
  bool objwin_on_ = false;
  bool margins_black_ = false;
  bool focus_on_ = false;
  uint16_t win0h_ = 0, win1h_ = 0;
  uint8_t winin0_ = 0, winin1_ = 0, winout_ = 0, winobj_ = 0;
  uint16_t bldcnt_ = 0;
  uint8_t first_set_ = 0, second_set_ = 0;
  const GbaForeignObjFocusTransform* focus_rec_ = nullptr;
  bool objwin_[240];
  alignas(32) uint8_t mask_[kMaxView];
  LinePixel top_[kMaxView];
  LinePixel second_[kMaxView];
  LinePixel focus_[240];
  // Text layers drawn without per-pixel hooks: slots 0-3 hold their layer
  // lines, nearest first, view column i at text_start_[slot] + i. Two more
  // slots stand for the backdrop and for nothing, so that every column finds
  // two entries; then the codes and indices merge_text_layers chose.
  static constexpr uint32_t kBackdropSlot = 4, kNothingSlot = 5, kSlots = 6;
  alignas(32) uint8_t text_index_[4][kLineBytes];
  uint32_t text_start_[4] = {};
  alignas(32) uint8_t top_code_[kMaxView];
  alignas(32) uint8_t top_index_[kMaxView];
  alignas(32) uint8_t second_code_[kMaxView];
  alignas(32) uint8_t second_index_[kMaxView];
  LinePixel top_of_code_[16], second_of_code_[16];
#if defined(GBA_LINE_ENGINE_AVX2)
  CodeTable top_table_, second_table_;  // the two tables for the vector passes,
  bool code_tables_loaded_ = false;     // loaded when first needed
#endif
  uint32_t first_codes_ = 0;  // bit c: a top entry of code c is a first target
  bool picked_ = false;       // the stacks are still to be filled from the above
  // While picked_: bit g set where columns 16g..16g+15 are still only in the
  // picked entries (the object pass fills the stacks of the groups it draws
  // in; columns past the view count as filled).
  uint64_t unfilled_groups_ = 0;
};

}  // namespace

}  // namespace gba::GBA_LINE_ENGINE_NS
