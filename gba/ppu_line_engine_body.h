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

inline int obj_x_sext(uint32_t raw) { return raw >= 256 ? static_cast<int>(raw) - 512 : static_cast<int>(raw); }

// Palette index (within the object palette) of one object texel, 0 when
// transparent or outside video memory.
inline uint32_t obj_texel(const uint8_t* vram, uint32_t base, int col, int row, int w, bool c256, bool one_d,
                          uint32_t bank) {
  const uint32_t step = c256 ? 2 : 1;
  uint32_t tile;
  if (one_d)
    tile = base +
           (static_cast<uint32_t>(row >> 3) * static_cast<uint32_t>(w / 8) + static_cast<uint32_t>(col >> 3)) * step;
  else
    tile = base + static_cast<uint32_t>(row >> 3) * 32 + static_cast<uint32_t>(col >> 3) * step;
  uint32_t addr = 0x10000 + tile * 32;
  if (c256) {
    addr += static_cast<uint32_t>((row & 7) * 8 + (col & 7));
    if (addr >= kVramBytes) return 0;
    return vram[addr];
  }
  addr += static_cast<uint32_t>((row & 7) * 4 + (col & 7) / 2);
  if (addr >= kVramBytes) return 0;
  const uint32_t nib = (col & 1) ? (vram[addr] >> 4) : (vram[addr] & 15);
  return nib == 0 ? 0 : bank * 16 + nib;
}

// Attributes of one OAM entry as the object passes use them.
struct ObjAttrs {
  uint16_t a0, a1, a2;
  bool affine, dbl, c256;
  uint32_t mode;
  int w, h;
  int y;
  uint32_t raw_x;
  uint32_t tile, bank, prio;
};

// Decodes entry idx; false when the entry is never drawn (hidden, shape 3,
// mode 3, or a tile below 512 in the bitmap display modes).
inline bool decode_obj(const uint8_t* oam, uint32_t idx, uint16_t dispcnt, ObjAttrs& o) {
  o.a0 = rd16(oam, idx * 8);
  o.a1 = rd16(oam, idx * 8 + 2);
  o.a2 = rd16(oam, idx * 8 + 4);
  o.affine = (o.a0 & 0x100) != 0;
  if (!o.affine && (o.a0 & 0x200)) return false;
  o.dbl = o.affine && (o.a0 & 0x200);
  o.mode = (o.a0 >> 10) & 3;
  if (o.mode == 3) return false;
  const uint32_t shape = o.a0 >> 14;
  if (shape == 3) return false;
  o.tile = o.a2 & 0x3FF;
  if ((dispcnt & 7) >= 3 && o.tile < 512) return false;
  const uint32_t size = o.a1 >> 14;
  o.w = kObjectWH[shape * 4 + size][0];
  o.h = kObjectWH[shape * 4 + size][1];
  o.c256 = (o.a0 & 0x2000) != 0;
  o.y = o.a0 & 0xFF;
  if (o.y >= 160) o.y -= 256;
  o.raw_x = o.a1 & 0x1FF;
  o.bank = o.a2 >> 12;
  o.prio = (o.a2 >> 10) & 3;
  return true;
}

inline void affine_params(const uint8_t* oam, uint32_t a1, int32_t& pa, int32_t& pb, int32_t& pc, int32_t& pd) {
  const uint32_t g = (a1 >> 9) & 31;
  pa = static_cast<int16_t>(rd16(oam, (4 * g + 0) * 8 + 6));
  pb = static_cast<int16_t>(rd16(oam, (4 * g + 1) * 8 + 6));
  pc = static_cast<int16_t>(rd16(oam, (4 * g + 2) * 8 + 6));
  pd = static_cast<int16_t>(rd16(oam, (4 * g + 3) * 8 + 6));
}

// Box heights for the quick line test, indexed by attribute 0 bits 14-15
// (shape), attribute 1 bits 14-15 (size) and attribute 0 bits 8-9 (affine,
// double size); 0 for the unused shape.
struct BoxHeights {
  uint8_t v[64];
  constexpr BoxHeights() : v() {
    for (int k = 0; k < 64; ++k) {
      const int shape = k >> 4, size = (k >> 2) & 3, flags = k & 3;
      v[k] = shape == 3 ? 0 : static_cast<uint8_t>(kObjectWH[shape * 4 + size][1] * (flags == 3 ? 2 : 1));
    }
  }
};
constexpr BoxHeights kBoxHeights;

// Quick line test on the raw attributes: false only when the object's box
// (the doubled box of a double-size affine object) surely misses the line,
// or its shape is the unused one. The distance is taken modulo 256, which
// may let through a box that misses; decode_obj and the exact test follow.
inline bool obj_may_cover_line(const uint8_t* oam, uint32_t idx, int line) {
  const uint32_t a0 = rd16(oam, idx * 8);
  const uint32_t k = ((a0 >> 10) & 0x30) | ((oam[idx * 8 + 3] >> 4) & 0x0C) | ((a0 >> 8) & 3);
  return ((static_cast<uint32_t>(line) - a0) & 0xFF) < kBoxHeights.v[k];
}

// For each line, the objects whose box may cover it (the quick line test
// above), as two 64-bit sets of indices. Built from the attribute memory and
// kept until that memory differs; one per thread, so a caller may render
// from any thread. Attribute memory usually changes once a frame, so most
// lines find the sets ready.
class LineObjectSets {
 public:
  // Brings the sets and entries up to the attribute memory oam.
  void update(const uint8_t* oam) {
    if (!valid_ || std::memcmp(oam_, oam, sizeof oam_) != 0) rebuild(oam);
  }
  const uint64_t* near(int line) const { return sets_[line]; }
  // Entry idx as decode_obj gives it in display mode 0 (the only mode it
  // looks at): false when it is never drawn there.
  bool decoded(uint32_t idx, const ObjAttrs*& o) const {
    o = &attrs_[idx];
    return (drawn_[idx >> 6] >> (idx & 63)) & 1;
  }

 private:
  void rebuild(const uint8_t* oam) {
    std::memcpy(oam_, oam, sizeof oam_);
    std::memset(sets_, 0, sizeof sets_);
    drawn_[0] = drawn_[1] = 0;
    for (uint32_t idx = 0; idx < 128; ++idx) {
      if (decode_obj(oam, idx, 0, attrs_[idx])) drawn_[idx >> 6] |= uint64_t{1} << (idx & 63);
      const uint32_t a0 = rd16(oam, idx * 8);
      const uint32_t k = ((a0 >> 10) & 0x30) | ((oam[idx * 8 + 3] >> 4) & 0x0C) | ((a0 >> 8) & 3);
      const uint32_t h = kBoxHeights.v[k];
      for (uint32_t d = 0; d < h; ++d) {
        const uint32_t line = (a0 + d) & 0xFF;
        if (line < 160) sets_[line][idx >> 6] |= uint64_t{1} << (idx & 63);
      }
    }
    valid_ = true;
  }

  bool valid_ = false;
  uint8_t oam_[0x400];
  uint64_t sets_[160][2];
  ObjAttrs attrs_[128];
  uint64_t drawn_[2];
};

inline const LineObjectSets& line_object_sets(const uint8_t* oam) {
  thread_local LineObjectSets sets;
  sets.update(oam);
  return sets;
}

// The eight nibbles of a 16-colour tile row (pixel k in bits 4k..4k+3) as
// eight bytes (pixel k in byte k).
inline uint64_t spread_nibbles(uint32_t row) {
  uint64_t v = row;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
  return v;
}

// 0x01 in every byte of v that is not zero, 0x00 elsewhere; kBits is how
// many low bits of each byte may be set.
template <int kBits>
inline uint64_t nonzero_bytes(uint64_t v) {
  if constexpr (kBits > 4) v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  return v & 0x0101010101010101ull;
}

// Eight bytes in memory order (byte k at p + k).
inline uint64_t load_bytes8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline void store_bytes8(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// v with its bytes in reverse order when flip is set.
inline uint64_t reverse_bytes_if(uint64_t v, bool flip) { return flip ? __builtin_bswap64(v) : v; }

// The high nibble of a 16-colour palette bank in all eight bytes.
struct BankBytes {
  uint64_t v[16];
  constexpr BankBytes() : v() {
    for (uint64_t b = 0; b < 16; ++b) v[b] = (b << 4) * 0x0101010101010101ull;
  }
};
constexpr BankBytes kBankBytes;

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

// The tile rows of one layer line as read from video memory: per tile its map
// entry and its texel row, vertical flip applied (16 colours: four bytes of
// nibbles at 4-byte spacing; 256 colours: eight indices at 8-byte spacing).
struct TileRows {
  alignas(16) uint8_t row[kLineTiles * 8];
  alignas(16) uint16_t entry[kLineTiles];
};

// The palette indices of `tiles` tile rows (an even count) into out, with
// the palette bank, transparency and horizontal flip applied; one tile at a
// time in plain integer arithmetic.
template <bool kColor256>
void expand_tile_rows_portable(const TileRows& t, int tiles, uint8_t* out) {
  for (int k = 0; k < tiles; ++k) {
    const uint16_t entry = t.entry[k];
    uint64_t pixels;
    if constexpr (kColor256) {
      pixels = load_bytes8(t.row + k * 8);
    } else {
      const uint64_t nibbles = spread_nibbles(rd32(t.row, static_cast<uint32_t>(k) * 4));
      pixels = (nibbles | kBankBytes.v[entry >> 12]) & (nonzero_bytes<4>(nibbles) * 0xFF);
    }
    store_bytes8(out + k * 8, reverse_bytes_if(pixels, (entry & 0x400) != 0));
  }
}

#if defined(__SSE2__)
// The same, two tiles (16 columns) a step in 128-bit operations; out is
// 16-byte aligned.
template <bool kColor256>
void expand_tile_rows_sse2(const TileRows& t, int tiles, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i bank_bits = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i flip_bit = _mm_set1_epi8(0x04);
  for (int k = 0; k < tiles; k += 2) {
    // Bits 8-15 of each tile's map entry in all eight of its bytes.
    uint32_t entries;
    std::memcpy(&entries, t.entry + k, 4);
    __m128i attr = _mm_cvtsi32_si128(static_cast<int>(entries));
    attr = _mm_unpacklo_epi16(attr, attr);
    attr = _mm_unpacklo_epi32(attr, attr);
    attr = _mm_srli_epi16(attr, 8);
    attr = _mm_or_si128(attr, _mm_slli_epi16(attr, 8));
    __m128i px;
    if constexpr (kColor256) {
      px = _mm_load_si128(reinterpret_cast<const __m128i*>(t.row + k * 8));
    } else {
      // Byte b of a row holds pixel 2b in its low nibble, 2b + 1 in its high.
      const __m128i rows = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.row + k * 4));
      const __m128i lo = _mm_and_si128(rows, low_nibbles);
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(rows, 4), low_nibbles);
      px = _mm_unpacklo_epi8(lo, hi);
      const __m128i transparent = _mm_cmpeq_epi8(px, zero);
      px = _mm_andnot_si128(transparent, _mm_or_si128(px, _mm_and_si128(attr, bank_bits)));
    }
    // Mirrored tiles: the eight bytes of each half in reverse order.
    __m128i rev = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0x1B), 0x1B);
    rev = _mm_or_si128(_mm_slli_epi16(rev, 8), _mm_srli_epi16(rev, 8));
    const __m128i flip = _mm_cmpeq_epi8(_mm_and_si128(attr, flip_bit), flip_bit);
    px = _mm_or_si128(_mm_and_si128(flip, rev), _mm_andnot_si128(flip, px));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + k * 8), px);
  }
}
#endif

#if defined(GBA_LINE_ENGINE_AVX2)
// Four tiles' pixels (32 bytes) given bits 8-15 of each one's map entry in
// all its bytes: palette bank and transparency (16 colours), then the
// horizontal flip.
template <bool kColor256>
inline __m256i finish_tile_rows(__m256i px, __m256i attr) {
  if constexpr (!kColor256) {
    const __m256i transparent = _mm256_cmpeq_epi8(px, _mm256_setzero_si256());
    px = _mm256_andnot_si256(transparent, _mm256_or_si256(px, _mm256_and_si256(attr, _mm256_set1_epi8(-16))));
  }
  const __m256i reverse8 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                            0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i hflip_bit = _mm256_set1_epi8(0x04);
  const __m256i mirrored = _mm256_cmpeq_epi8(_mm256_and_si256(attr, hflip_bit), hflip_bit);
  return _mm256_blendv_epi8(px, _mm256_shuffle_epi8(px, reverse8), mirrored);
}

// The palette indices of `tiles` tile rows (a multiple of eight) of one layer
// line into out, eight tiles a step: the map entries from map_row (tile
// columns from first_tile on, wrapping at tile_mask; columns 32 on are in
// the next map block) and the texel rows are gathered from video memory,
// then palette bank, transparency and flips are applied as in the steps
// above.
template <bool kColor256>
void decode_tiles_avx2(const uint8_t* vram, uint32_t map_row, uint32_t first_tile, uint32_t tile_mask,
                       uint32_t row_plain, uint32_t row_flipped, int tiles, uint8_t* out) {
  const int* const base = reinterpret_cast<const int*>(vram);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i tile_wrap = _mm256_set1_epi32(static_cast<int>(tile_mask));
  const __m256i block_column = _mm256_set1_epi32(31);
  const __m256i map = _mm256_set1_epi32(static_cast<int>(map_row));
  const __m256i plain = _mm256_set1_epi32(static_cast<int>(row_plain));
  const __m256i flipped_delta = _mm256_set1_epi32(static_cast<int>(row_flipped - row_plain));
  const __m256i vflip_bit = _mm256_set1_epi32(0x800);
  const __m256i tile_bits = _mm256_set1_epi32(0x3FF);
  const __m256i entry_bits = _mm256_set1_epi32(0xFFFF);
  // Rows wholly inside video memory (256 colours; 16-colour rows always are).
  const __m256i row_limit = _mm256_set1_epi32(static_cast<int>(kVramBytes - 7));
  // Byte 1 (bits 8-15) of each of four entries in 32-bit lanes, eight times.
  const __m256i entry_high = _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 5, 5, 5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 9, 9, 9,
                                              13, 13, 13, 13, 13, 13, 13, 13);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  for (int k = 0; k < tiles; k += 8) {
    const __m256i column =
        _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first_tile) + k), lanes), tile_wrap);
    const __m256i entry_at =
        _mm256_add_epi32(map, _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(column, 5), 11),
                                               _mm256_slli_epi32(_mm256_and_si256(column, block_column), 1)));
    const __m256i entries = _mm256_and_si256(_mm256_i32gather_epi32(base, entry_at, 1), entry_bits);
    const __m256i vflip = _mm256_cmpeq_epi32(_mm256_and_si256(entries, vflip_bit), vflip_bit);
    const __m256i row_at = _mm256_add_epi32(_mm256_add_epi32(plain, _mm256_and_si256(vflip, flipped_delta)),
                                            _mm256_slli_epi32(_mm256_and_si256(entries, tile_bits), kColor256 ? 6 : 5));
    __m256i first4, last4;
    if constexpr (kColor256) {
      const __m256i inside = _mm256_cmpgt_epi32(row_limit, row_at);
      const auto* const base64 = reinterpret_cast<const long long*>(vram);
      first4 = _mm256_mask_i32gather_epi64(zero, base64, _mm256_castsi256_si128(row_at),
                                           _mm256_cvtepi32_epi64(_mm256_castsi256_si128(inside)), 1);
      last4 = _mm256_mask_i32gather_epi64(zero, base64, _mm256_extracti128_si256(row_at, 1),
                                          _mm256_cvtepi32_epi64(_mm256_extracti128_si256(inside, 1)), 1);
    } else {
      // Byte b of a row holds pixel 2b in its low nibble, 2b + 1 in its high.
      const __m256i rows = _mm256_i32gather_epi32(base, row_at, 1);
      const __m256i lo = _mm256_and_si256(rows, low_nibbles);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(rows, 4), low_nibbles);
      const __m256i a = _mm256_unpacklo_epi8(lo, hi);  // tiles 0, 1 | 4, 5
      const __m256i b = _mm256_unpackhi_epi8(lo, hi);  // tiles 2, 3 | 6, 7
      first4 = _mm256_permute2x128_si256(a, b, 0x20);
      last4 = _mm256_permute2x128_si256(a, b, 0x31);
    }
    const __m256i attr_first = _mm256_shuffle_epi8(_mm256_permute2x128_si256(entries, entries, 0x00), entry_high);
    const __m256i attr_last = _mm256_shuffle_epi8(_mm256_permute2x128_si256(entries, entries, 0x11), entry_high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 8), finish_tile_rows<kColor256>(first4, attr_first));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 8 + 32), finish_tile_rows<kColor256>(last4, attr_last));
  }
}
#endif

// Palette indices (within the object palette, 0 transparent) of texel row
// `row` of a regular object, o.w entries, the same values obj_texel gives;
// right to left when hflip is set.
inline void obj_row_texels(const uint8_t* vram, const ObjAttrs& o, int row, bool one_d, bool hflip, uint8_t* out) {
  const uint32_t step = o.c256 ? 2 : 1;
  const uint32_t tiles = static_cast<uint32_t>(o.w / 8);
  const uint32_t r8 = static_cast<uint32_t>(row >> 3);
  const uint64_t bank = uint64_t{static_cast<uint8_t>(o.bank << 4)} * 0x0101010101010101ull;
  for (uint32_t tc = 0; tc < tiles; ++tc) {
    const uint32_t tile = one_d ? o.tile + (r8 * tiles + tc) * step : o.tile + r8 * 32 + tc * step;
    const uint32_t addr = 0x10000 + tile * 32;
    // Rows start on a multiple of their size, which divides the end of
    // video memory: a row lies wholly inside it or wholly past it.
    uint64_t texels = 0;
    if (o.c256) {
      const uint32_t at = addr + static_cast<uint32_t>(row & 7) * 8;
      if (at + 8 <= kVramBytes) texels = load_bytes8(vram + at);
    } else {
      const uint32_t at = addr + static_cast<uint32_t>(row & 7) * 4;
      if (at + 4 <= kVramBytes) {
        const uint64_t nibbles = spread_nibbles(rd32(vram, at));
        texels = (nibbles | bank) & (nonzero_bytes<4>(nibbles) * 0xFF);
      }
    }
    if (hflip)
      store_bytes8(out + (tiles - 1 - tc) * 8, __builtin_bswap64(texels));
    else
      store_bytes8(out + tc * 8, texels);
  }
}

// The texels obj_texel gives along one line of an affine object: count
// columns from texture point (u, v) (1/256 texels from the object's centre)
// on, stepping by (pa, pc); 0 outside the object.
template <bool kColor256>
inline void affine_object_texels(const uint8_t* vram, const ObjAttrs& o, bool one_d, int32_t u, int32_t v, int32_t pa,
                                 int32_t pc, int count, uint8_t* out) {
  constexpr uint32_t kStep = kColor256 ? 2 : 1;
  const uint32_t row_tiles = one_d ? static_cast<uint32_t>(o.w / 8) * kStep : 32;
  const uint32_t base = 0x10000 + o.tile * 32;
  const uint32_t bank = o.bank * 16;
  const int half_w = o.w / 2, half_h = o.h / 2;
  const uint32_t w = static_cast<uint32_t>(o.w), h = static_cast<uint32_t>(o.h);
  for (int k = 0; k < count; ++k, u += pa, v += pc) {
    const uint32_t tx = static_cast<uint32_t>(half_w + (u >> 8));
    const uint32_t ty = static_cast<uint32_t>(half_h + (v >> 8));
    uint32_t texel = 0;
    if (tx < w && ty < h) {
      const uint32_t tile_at = base + ((ty >> 3) * row_tiles + (tx >> 3) * kStep) * 32;
      if constexpr (kColor256) {
        const uint32_t addr = tile_at + (ty & 7) * 8 + (tx & 7);
        if (addr < kVramBytes) texel = vram[addr];
      } else {
        const uint32_t addr = tile_at + (ty & 7) * 4 + (tx & 7) / 2;
        if (addr < kVramBytes) {
          const uint32_t nib = (vram[addr] >> ((tx & 1) * 4)) & 15;
          texel = nib == 0 ? 0 : bank + nib;
        }
      }
    }
    out[k] = static_cast<uint8_t>(texel);
  }
}

#if defined(GBA_LINE_ENGINE_AVX2)
// A table of 16 stack entries as the 32-bit halves of codes 0-7 and 8-15.
struct CodeTable {
  __m256i low_first, low_last, high_first, high_last;
};

inline CodeTable load_code_table(const LinePixel* table) {
  alignas(32) uint32_t low[16], high[16];
  for (int k = 0; k < 16; ++k) {
    low[k] = static_cast<uint32_t>(table[k]);
    high[k] = static_cast<uint32_t>(table[k] >> 32);
  }
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(low)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(low + 8)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(high)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(high + 8))};
}

// Entries first..last of a table at eight codes (0-15 in 32-bit lanes).
inline __m256i look_up_codes(__m256i first, __m256i last, __m256i codes) {
  const __m256i a = _mm256_permutevar8x32_epi32(first, codes);
  const __m256i b = _mm256_permutevar8x32_epi32(last, codes);
  // Bit 3 of each code to its lane's sign bit, which picks b.
  const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(codes, 28));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), upper));
}

// Eight entries table[codes] | low_bits into out (eight 64-bit entries).
inline void store_entries(const CodeTable& table, __m256i codes, __m256i low_bits, LinePixel* out) {
  const __m256i low = _mm256_or_si256(look_up_codes(table.low_first, table.low_last, codes), low_bits);
  const __m256i high = look_up_codes(table.high_first, table.high_last, codes);
  const __m256i a = _mm256_unpacklo_epi32(low, high);  // entries 0, 1 | 4, 5
  const __m256i b = _mm256_unpackhi_epi32(low, high);  // entries 2, 3 | 6, 7
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(a, b, 0x31));
}

// fill_stacks eight columns a step as far as whole steps go; returns the
// first column not filled.
inline int fill_stacks_avx2(const CodeTable& tops, const CodeTable& seconds, const uint8_t* top_code,
                            const uint8_t* top_index, const uint8_t* second_code, const uint8_t* second_index,
                            const uint8_t* palette, LinePixel* top, LinePixel* second, int from, int to) {
  const __m256i colour_bits = _mm256_set1_epi32(0xFFFF);
  auto eight = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  int i = from;
  for (; i + 8 <= to; i += 8) {
    const __m256i index = _mm256_cvtepu8_epi32(eight(top_index + i));
    // Colour k is the 16 bits at palette + 2 * index; the gather reads 4.
    const __m256i colour =
        _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(palette), index, 2), colour_bits);
    store_entries(tops, _mm256_cvtepu8_epi32(eight(top_code + i)), colour, top + i);
    store_entries(seconds, _mm256_cvtepu8_epi32(eight(second_code + i)), _mm256_cvtepu8_epi32(eight(second_index + i)),
                  second + i);
  }
  return i;
}
#endif

#if defined(GBA_LINE_ENGINE_AVX2)
// The output colours of eight stack entries at `at` (24 bytes, and four
// more that the next columns' stores overwrite); true when one of the
// entries is a first target.
inline bool store_top_colours_avx2(const LinePixel* top, uint8_t* at) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4));
  // The low halves (colours) of entries 0-3 in lanes 0-3, of 4-7 in 4-7.
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i halves =
      _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, evens), _mm256_permutevar8x32_epi32(b, evens), 0x20);
  const __m256i colours = _mm256_and_si256(halves, _mm256_set1_epi32(0x7FFF));
  const __m256i rgb = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kRgb888.v), colours, 4);
  // Bytes 0-2 of each lane: four colours to 12 bytes in each half.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(rgb, pack);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 12), _mm256_extracti128_si256(packed, 1));
  return !_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi64x(static_cast<long long>(kFirst)));
}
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

void LineEngine::setup_windows() {
  windows_ = (dispcnt_ & 0xE000) != 0;
  const uint16_t winin = rd16(io_, 0x48), winout = rd16(io_, 0x4A);
  winin0_ = winin & 0x3F;
  winin1_ = (winin >> 8) & 0x3F;
  winout_ = winout & 0x3F;
  winobj_ = (winout >> 8) & 0x3F;
  win0h_ = rd16(io_, 0x40);
  win1h_ = rd16(io_, 0x42);
  win0_ = (dispcnt_ & 0x2000) && inside_span(rd16(io_, 0x44), line_, 160);
  win1_ = (dispcnt_ & 0x4000) && inside_span(rd16(io_, 0x46), line_, 160);
  objwin_on_ = (dispcnt_ & 0x8000) && native_line();
  if (objwin_on_) {
    std::memset(objwin_, 0, sizeof objwin_);
    mark_obj_window_scanline(objwin_, static_cast<uint32_t>(line_), dispcnt_, vram_, oam_);
  }
  // Without windows run() fills the mask, where a line needs it.
  if (!windows_) return;
  for (int x = 0; x < 240; ++x) mask_[left_ + x] = native_mask(x);
  if (W_ == 240) return;
  uint8_t margin = winout_;
  if (hooks_.tilemap != nullptr && !hooks_.authored) {
    bool uniform = true;
    for (int x = 1; x < 240 && uniform; ++x) uniform = mask_[left_ + x] == mask_[left_];
    if (uniform) {
      margin = mask_[left_];
    } else {
      margin = 0;
      margins_black_ = true;
    }
  }
  for (int i = 0; i < left_; ++i) mask_[i] = margin;
  for (int i = left_ + 240; i < W_; ++i) mask_[i] = margin;
}

uint8_t LineEngine::native_mask(int x) const {
  if (win0_ && inside_span(win0h_, x, 240)) return winin0_;
  if (win1_ && inside_span(win1h_, x, 240)) return winin1_;
  if (objwin_on_ && objwin_[x]) return winobj_;
  return winout_;
}

// Window mask at an arbitrary sample point (x native, y a line).
uint8_t LineEngine::fresh_mask(int x, int y) const {
  if ((dispcnt_ & 0x2000) && inside_span(rd16(io_, 0x44), y, 160) && inside_span(win0h_, x, 240)) return winin0_;
  if ((dispcnt_ & 0x4000) && inside_span(rd16(io_, 0x46), y, 160) && inside_span(win1h_, x, 240)) return winin1_;
  if (y == line_) {
    if (objwin_on_ && x >= 0 && x < 240 && objwin_[x]) return winobj_;
    return winout_;
  }
  return (dispcnt_ & 0x8000) ? 0 : winout_;
}

void LineEngine::draw_text_background(uint32_t n, uint32_t cnt_off, uint32_t hofs_off) {
  expand_picked();
  const uint16_t cnt = rd16(io_, cnt_off);
  const uint32_t prio = cnt & 3;
  const uint32_t cbase = ((cnt >> 2) & 3) * 0x4000u;
  const bool c256 = (cnt & 0x80) != 0;
  const uint32_t sbase = ((cnt >> 8) & 31) * 0x800u;
  const bool wide_map = (cnt & 0x4000) != 0;
  const uint32_t wmask = wide_map ? 511 : 255;
  const uint32_t hmask = (cnt & 0x8000) ? 511 : 255;
  const uint32_t hofs = rd16(io_, hofs_off) & 0x1FF;
  const uint32_t vofs = rd16(io_, hofs_off + 2) & 0x1FF;
  const int32_t depth = static_cast<int32_t>(prio * 256 + 128 + n);
  const uint8_t bit = static_cast<uint8_t>(1u << n);
  const bool first_bit = (first_set_ >> n) & 1;
  const bool second_bit = (second_set_ >> n) & 1;

  const bool ask_xy = hooks_.bg_xy != nullptr && ((hooks_.bg_xy_layers >> n) & 1);
  const bool ask_x = hooks_.bg_x != nullptr && ((hooks_.bg_x_layers >> n) & 1);
  const bool native_row = native_line();
  const bool focus = focus_on_ && ((focus_rec_->bg_layer_mask >> n) & 1);

  // Cache of the last map entry read from video memory.
  uint32_t cached_addr = 0xFFFFFFFF;
  uint16_t cached_entry = 0;

  for (int i = 0; i < W_; ++i) {
    int x = i - left_;
    int y = line_;
    const bool native_col = x >= 0 && x < 240;
    const bool bypass = hooks_.authored && (!native_row || !native_col);
    uint8_t m = mask_[i];
    bool remapped = false;
    if (ask_xy) {
      int xo = x, yo = y;
      const int r = hooks_.bg_xy(n, x, line_, &xo, &yo);
      if (r < 0) continue;
      if (r > 0) {
        remapped = true;
        x = xo;
        y = yo;
        if (windows_) {
          m = fresh_mask(x, y);
          if (!bypass && x >= 0 && x <= 239 && !(m & bit)) continue;
        }
      }
    }
    if (!remapped) {
      if (!bypass && !(m & bit)) continue;
      if (ask_x) {
        int xo = x;
        const int r = hooks_.bg_x(n, static_cast<unsigned>(i), line_, &xo);
        if (r < 0) continue;
        if (r > 0) {
          const bool was_margin = !native_col;
          x = xo;
          if (windows_ && !bypass && was_margin && x >= 0 && x <= 239 && !(fresh_mask(x, line_) & bit)) continue;
        }
      }
    }

    const uint32_t gx = (hofs + static_cast<uint32_t>(x)) & wmask;
    const uint32_t gy = (vofs + static_cast<uint32_t>(y)) & hmask;
    const uint32_t block = (gx >= 256 ? 1u : 0u) + (gy >= 256 ? (wide_map ? 2u : 1u) : 0u);
    const uint32_t maddr = sbase + ((block * 32 + ((gy >> 3) & 31)) * 32 + ((gx >> 3) & 31)) * 2;
    uint16_t entry;
    if (hooks_.tilemap != nullptr && (x < 0 || x > 239 || y < 0 || y > 159)) {
      uint16_t e = rd16(vram_, maddr);
      const int r = hooks_.tilemap(n, x, y, &e);
      if (r == 1) {
        entry = e;
      } else if (r == 2) {
        entry = rd16(vram_, maddr);
      } else {
        continue;
      }
    } else {
      if (maddr != cached_addr) {
        cached_addr = maddr;
        cached_entry = rd16(vram_, maddr);
      }
      entry = cached_entry;
    }

    const uint32_t tile = entry & 0x3FF;
    uint32_t px = gx & 7, py = gy & 7;
    if (entry & 0x400) px = 7 - px;
    if (entry & 0x800) py = 7 - py;
    uint16_t color;
    if (c256) {
      const uint32_t addr = cbase + tile * 64 + py * 8 + px;
      if (addr > 0x17FFF) continue;
      const uint8_t idx = vram_[addr];
      if (idx == 0) continue;
      color = pal(idx);
    } else {
      const uint8_t byte = vram_[cbase + tile * 32 + py * 4 + px / 2];
      const uint32_t nib = (px & 1) ? (byte >> 4) : (byte & 15);
      if (nib == 0) continue;
      color = pal((entry >> 12) * 16 + nib);
    }
    const LinePixel p = make_pixel(color, depth, static_cast<uint8_t>(n), first_bit && (m & 0x20), second_bit);
    insert(i, p);
    if (focus) {
      const uint32_t mx = gx >> 3, my = gy >> 3;
      const GbaForeignObjFocusTransform* f = focus_rec_;
      if (mx >= f->tile_rect_x && mx < uint32_t{f->tile_rect_x} + f->tile_rect_w && my >= f->tile_rect_y &&
          my < uint32_t{f->tile_rect_y} + f->tile_rect_h && x >= f->screen_rect_x &&
          x < f->screen_rect_x + f->screen_rect_w && line_ >= f->screen_rect_y &&
          line_ < f->screen_rect_y + f->screen_rect_h) {
        focus_[x] = p;
      }
    }
  }
}

// Text background n without per-pixel hooks, into layer line `slot`. First
// the map entry and texel row of every tile the view touches are read, then
// the rows are turned into palette indices, two tiles at a time.
void LineEngine::decode_text_line(uint32_t n, uint32_t slot) {
  const uint16_t cnt = rd16(io_, 0x08 + 2 * n);
  if (cnt & 0x80)
    decode_text_line<true>(n, slot, cnt);
  else
    decode_text_line<false>(n, slot, cnt);
}

template <bool kColor256>
void LineEngine::decode_text_line(uint32_t n, uint32_t slot, uint16_t cnt) {
  const uint8_t* const vram = vram_;
  const uint32_t hofs = rd16(io_, 0x10 + 4 * n) & 0x1FF;
  const uint32_t vofs = rd16(io_, 0x12 + 4 * n) & 0x1FF;
  const uint32_t cbase = ((cnt >> 2) & 3) * 0x4000u;
  const uint32_t sbase = ((cnt >> 8) & 31) * 0x800u;
  const bool wide_map = (cnt & 0x4000) != 0;
  const uint32_t wmask = wide_map ? 511 : 255;
  const uint32_t hmask = (cnt & 0x8000) ? 511 : 255;
  const uint32_t gy = (vofs + static_cast<uint32_t>(line_)) & hmask;
  // Map row of this line in the left 256-pixel block; the right block is
  // 0x800 bytes on.
  const uint32_t map_row = sbase + ((gy >= 256 ? (wide_map ? 2u : 1u) : 0u) * 32 + ((gy >> 3) & 31)) * 64;
  // Offset of this line's texel row within a tile, unflipped and flipped.
  constexpr uint32_t kRowBytes = kColor256 ? 8 : 4;
  const uint32_t row_plain = cbase + (gy & 7) * kRowBytes;
  const uint32_t row_flipped = cbase + (7 - (gy & 7)) * kRowBytes;
  auto entry_at = [&](uint32_t tc) { return map_row + (tc >= 32 ? 0x800u : 0u) + (tc & 31) * 2; };
  const uint32_t tile_mask = wmask >> 3;

  // The tile holding the view's first column, then enough tiles to cover
  // the padded view, a multiple of kTileStep of them.
  const uint32_t gx = (hofs - static_cast<uint32_t>(left_)) & wmask;
  const int first_px = static_cast<int>(gx & 7);
  const int tiles = ((first_px + padded_width() + 7) / 8 + kTileStep - 1) / kTileStep * kTileStep;
  text_start_[slot] = static_cast<uint32_t>(first_px);
#if defined(GBA_LINE_ENGINE_AVX2)
  if (how_ == TextLayers::kFast) {
    decode_tiles_avx2<kColor256>(vram, map_row, gx >> 3, tile_mask, row_plain, row_flipped, tiles, text_index_[slot]);
    return;
  }
#endif
  TileRows t;
  uint32_t tc = gx >> 3;
  for (int k = 0; k < tiles;) {
    // A run of consecutive map entries, up to the end of a 32-tile block.
    const int run = std::min(32 - static_cast<int>(tc & 31), tiles - k);
    const uint8_t* entries = vram + entry_at(tc);
    for (int r = 0; r < run; ++r, ++k, entries += 2) {
      const uint16_t entry = rd16(entries, 0);
      t.entry[k] = entry;
      const uint32_t at = ((entry & 0x800) ? row_flipped : row_plain) + (entry & 0x3FFu) * kRowBytes * 8;
      if constexpr (kColor256) {
        // Rows are 8-byte aligned and 0x18000 is a multiple of 8: a row lies
        // wholly inside video memory or wholly past it (transparent).
        uint64_t row = 0;
        if (at + 8 <= kVramBytes) std::memcpy(&row, vram + at, 8);
        std::memcpy(t.row + k * 8, &row, 8);
      } else {
        // Always inside: at most 0xC000 + 0x3FF * 32 + 28.
        std::memcpy(t.row + k * 4, vram + at, 4);
      }
    }
    tc = (tc + static_cast<uint32_t>(run)) & tile_mask;
  }
#if defined(__SSE2__)
  if (how_ == TextLayers::kFast) {
    expand_tile_rows_sse2<kColor256>(t, tiles, text_index_[slot]);
    return;
  }
#endif
  expand_tile_rows_portable<kColor256>(t, tiles, text_index_[slot]);
}

// The top two entries of every column from the text layer lines (slots 0 to
// count - 1, nearest first) and the backdrop. kUniform: no window is on.
//
// Each entry is chosen as a code and a palette index: the code is the slot
// (4 the backdrop, 5 nothing; the backdrop's index is 0, its colour) plus 8
// where the window lets colour effects act. The codes give the entries'
// fixed parts from a table. A top entry is never nothing, so its colour is
// looked up. Most second entries are never shown, so they keep their
// palette index and the output looks the colour up where a blend needs it;
// nothing keeps colour 0. The stacks are filled from the picked entries
// only when another layer is inserted (expand_picked); a line of text
// layers alone goes to the output straight from them.
template <bool kUniform>
void LineEngine::merge_text_layers(const uint32_t* layer_of_slot, uint32_t count) {
  LinePixel base[kSlots];
  uint32_t first_bits = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t n = layer_of_slot[j];
    const uint32_t depth = (rd16(io_, 0x08 + 2 * n) & 3) * 256 + 128 + n;
    base[j] = pixel_base(static_cast<int32_t>(depth), static_cast<uint8_t>(n), (second_set_ >> n) & 1);
    first_bits |= ((first_set_ >> n) & 1u) << j;
  }
  for (uint32_t j = count; j < kBackdropSlot; ++j) base[j] = kEmptyPixel;  // never chosen
  base[kBackdropSlot] = pixel_base(kDepthBackdrop, kLayerNone, (bldcnt_ >> 13) & 1);
  first_bits |= ((bldcnt_ >> 5) & 1u) << kBackdropSlot;
  base[kNothingSlot] = kEmptyPixel;
  for (uint32_t code = 0; code < 16; ++code) {
    const uint32_t j = code & 7;
    const LinePixel b = j < kSlots ? base[j] : kEmptyPixel;
    const LinePixel first = ((code & 8) && j < kSlots && ((first_bits >> j) & 1)) ? kFirst : 0;
    top_of_code_[code] = b | first;
    second_of_code_[code] = b | first | (j == kNothingSlot || j >= kSlots ? 0 : kPaletteIndex);
  }
  picked_ = true;
  static_assert(kMaxView / 16 < 64, "a bit for every group of 16 columns");
  unfilled_groups_ = (uint64_t{1} << ((W_ + 15) / 16)) - 1;
#if defined(GBA_LINE_ENGINE_AVX2)
  code_tables_loaded_ = false;
#endif
  first_codes_ = 0;
  for (uint32_t code = 0; code < 16; ++code)
    if (top_of_code_[code] & kFirst) first_codes_ |= 1u << code;
  uint8_t layer_bit[4];
  for (uint32_t j = 0; j < count; ++j) layer_bit[j] = static_cast<uint8_t>(1u << layer_of_slot[j]);

#if defined(GBA_LINE_ENGINE_AVX2)
  if (how_ == TextLayers::kFast) {
    switch (count) {
      case 1: pick_text_entries_avx2<kUniform, 1>(layer_bit); break;
      case 2: pick_text_entries_avx2<kUniform, 2>(layer_bit); break;
      case 3: pick_text_entries_avx2<kUniform, 3>(layer_bit); break;
      default: pick_text_entries_avx2<kUniform, 4>(layer_bit); break;
    }
    return;
  }
#elif defined(__SSE2__)
  if (how_ == TextLayers::kFast) {
    switch (count) {
      case 1: pick_text_entries_sse2<kUniform, 1>(layer_bit); break;
      case 2: pick_text_entries_sse2<kUniform, 2>(layer_bit); break;
      case 3: pick_text_entries_sse2<kUniform, 3>(layer_bit); break;
      default: pick_text_entries_sse2<kUniform, 4>(layer_bit); break;
    }
    return;
  }
#endif
  const int width = W_;
  const uint8_t* lines[4];
  for (uint32_t j = 0; j < count; ++j) lines[j] = text_index_[j] + text_start_[j];
  const uint8_t* const mask = mask_;
  for (int i = 0; i < width; ++i) {
    const uint32_t effects = kUniform ? 8u : (mask[i] & 0x20u) >> 2;
    uint32_t top_code = kBackdropSlot | effects, second_code = kNothingSlot | effects;
    uint32_t top_index = 0, second_index = 0;
    for (uint32_t j = count; j-- > 0;) {
      const uint32_t v = lines[j][i];
      if (v == 0 || (!kUniform && !(mask[i] & layer_bit[j]))) continue;
      second_code = top_code;
      second_index = top_index;
      top_code = j | effects;
      top_index = v;
    }
    top_code_[i] = static_cast<uint8_t>(top_code);
    top_index_[i] = static_cast<uint8_t>(top_index);
    second_code_[i] = static_cast<uint8_t>(second_code);
    second_index_[i] = static_cast<uint8_t>(second_index);
  }
}

// The stacks from the entries merge_text_layers picked, before any other
// layer is inserted or the stacks are read: every column not yet filled.
void LineEngine::expand_picked() {
  if (!picked_) return;
  expand_groups(unfilled_groups_);
  picked_ = false;
}

// The stacks of the groups of 16 columns that hold columns from..from+count-1
// (inside the view), where still unfilled.
void LineEngine::expand_columns(int from, int count) {
  if (!picked_ || count <= 0) return;
  const int first = from / 16, last = (from + count - 1) / 16;
  const uint64_t span = ((uint64_t{2} << (last - first)) - 1) << first;
  if ((unfilled_groups_ & span) != 0) expand_groups(unfilled_groups_ & span);
}

// Columns from..to-1 of the stacks from the picked entries (see
// merge_text_layers).
inline void fill_stacks(const LinePixel* __restrict top_of_code, const LinePixel* __restrict second_of_code,
                        const uint8_t* __restrict top_code, const uint8_t* __restrict top_index,
                        const uint8_t* __restrict second_code, const uint8_t* __restrict second_index,
                        const uint8_t* __restrict palette, LinePixel* __restrict top, LinePixel* __restrict second,
                        int from, int to) {
#pragma GCC unroll 4
  for (int i = from; i < to; ++i) {
    top[i] = top_of_code[top_code[i]] | rd16(palette, size_t{top_index[i]} * 2);
    second[i] = second_of_code[second_code[i]] | second_index[i];
  }
}

void LineEngine::expand_groups(uint64_t groups) {
  unfilled_groups_ &= ~groups;
  while (groups != 0) {
    // A run of consecutive groups at a time.
    const int g = std::countr_zero(groups);
    const int run = std::countr_one(groups >> g);
    groups = run + g >= 64 ? 0 : groups & (~uint64_t{0} << (g + run));
    int from = g * 16;
    const int to = std::min(W_, (g + run) * 16);
#if defined(GBA_LINE_ENGINE_AVX2)
    if (how_ == TextLayers::kFast && !code_tables_loaded_) {
      top_table_ = load_code_table(top_of_code_);
      second_table_ = load_code_table(second_of_code_);
      code_tables_loaded_ = true;
    }
    if (how_ == TextLayers::kFast)
      from = fill_stacks_avx2(top_table_, second_table_, top_code_, top_index_, second_code_, second_index_, pal_, top_,
                              second_, from, to);
#endif
    fill_stacks(top_of_code_, second_of_code_, top_code_, top_index_, second_code_, second_index_, pal_, top_, second_,
                from, to);
  }
}

#if defined(__SSE2__)
// The codes and indices of the top two entries (see merge_text_layers) for
// 16 columns a step, from the farthest layer to the nearest: where a layer
// is shown, the top entry moves to second and the layer becomes the top.
template <bool kUniform, uint32_t kCount>
void LineEngine::pick_text_entries_sse2(const uint8_t* layer_bit) {
  const __m128i zero = _mm_setzero_si128();
  auto select = [](__m128i keep, __m128i old_v, __m128i new_v) {
    return _mm_or_si128(_mm_and_si128(keep, old_v), _mm_andnot_si128(keep, new_v));
  };
  const uint8_t* lines[kCount];
  __m128i bits[kCount], slot[kCount];
  for (uint32_t j = 0; j < kCount; ++j) {
    lines[j] = text_index_[j] + text_start_[j];
    bits[j] = _mm_set1_epi8(static_cast<char>(layer_bit[j]));
    slot[j] = _mm_set1_epi8(static_cast<char>(j));
  }
  const __m128i effects_bit = _mm_set1_epi8(0x20);
  const __m128i backdrop = _mm_set1_epi8(kBackdropSlot), nothing = _mm_set1_epi8(kNothingSlot);
  const int width = padded_width();
  for (int i = 0; i < width; i += 16) {
    __m128i m = zero, effects;
    if constexpr (kUniform) {
      effects = _mm_set1_epi8(8);
    } else {
      m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask_ + i));
      // Bit 5 of each mask byte to bit 3; nothing crosses into the next byte.
      effects = _mm_srli_epi16(_mm_and_si128(m, effects_bit), 2);
    }
    __m128i top_code = _mm_or_si128(backdrop, effects);
    __m128i second_code = _mm_or_si128(nothing, effects);
    __m128i top_index = zero, second_index = zero;
    auto layer = [&](uint32_t j) __attribute__((always_inline)) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[j] + i));
      __m128i hidden = _mm_cmpeq_epi8(v, zero);
      if constexpr (!kUniform) hidden = _mm_or_si128(hidden, _mm_cmpeq_epi8(_mm_and_si128(m, bits[j]), zero));
      const __m128i code = _mm_or_si128(slot[j], effects);
      second_code = select(hidden, second_code, top_code);
      second_index = select(hidden, second_index, top_index);
      top_code = select(hidden, top_code, code);
      top_index = select(hidden, top_index, v);
    };
    if constexpr (kCount > 3) layer(3);
    if constexpr (kCount > 2) layer(2);
    if constexpr (kCount > 1) layer(1);
    layer(0);
    _mm_store_si128(reinterpret_cast<__m128i*>(top_code_ + i), top_code);
    _mm_store_si128(reinterpret_cast<__m128i*>(top_index_ + i), top_index);
    _mm_store_si128(reinterpret_cast<__m128i*>(second_code_ + i), second_code);
    _mm_store_si128(reinterpret_cast<__m128i*>(second_index_ + i), second_index);
  }
}
#endif

#if defined(GBA_LINE_ENGINE_AVX2)
// The same, 32 columns a step.
template <bool kUniform, uint32_t kCount>
void LineEngine::pick_text_entries_avx2(const uint8_t* layer_bit) {
  const __m256i zero = _mm256_setzero_si256();
  const uint8_t* lines[kCount];
  __m256i bits[kCount], slot[kCount];
  for (uint32_t j = 0; j < kCount; ++j) {
    lines[j] = text_index_[j] + text_start_[j];
    bits[j] = _mm256_set1_epi8(static_cast<char>(layer_bit[j]));
    slot[j] = _mm256_set1_epi8(static_cast<char>(j));
  }
  const __m256i effects_bit = _mm256_set1_epi8(0x20);
  const __m256i backdrop = _mm256_set1_epi8(kBackdropSlot), nothing = _mm256_set1_epi8(kNothingSlot);
  const int width = padded_width();
  for (int i = 0; i < width; i += 32) {
    __m256i m = zero, effects;
    if constexpr (kUniform) {
      effects = _mm256_set1_epi8(8);
    } else {
      m = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask_ + i));
      effects = _mm256_srli_epi16(_mm256_and_si256(m, effects_bit), 2);
    }
    __m256i top_code = _mm256_or_si256(backdrop, effects);
    __m256i second_code = _mm256_or_si256(nothing, effects);
    __m256i top_index = zero, second_index = zero;
    auto layer = [&](uint32_t j) __attribute__((always_inline)) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[j] + i));
      __m256i hidden = _mm256_cmpeq_epi8(v, zero);
      if constexpr (!kUniform) hidden = _mm256_or_si256(hidden, _mm256_cmpeq_epi8(_mm256_and_si256(m, bits[j]), zero));
      const __m256i code = _mm256_or_si256(slot[j], effects);
      // Where the layer is hidden the entries stay, else it becomes the top.
      second_code = _mm256_blendv_epi8(top_code, second_code, hidden);
      second_index = _mm256_blendv_epi8(top_index, second_index, hidden);
      top_code = _mm256_blendv_epi8(code, top_code, hidden);
      top_index = _mm256_blendv_epi8(v, top_index, hidden);
    };
    if constexpr (kCount > 3) layer(3);
    if constexpr (kCount > 2) layer(2);
    if constexpr (kCount > 1) layer(1);
    layer(0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(top_code_ + i), top_code);
    _mm256_store_si256(reinterpret_cast<__m256i*>(top_index_ + i), top_index);
    _mm256_store_si256(reinterpret_cast<__m256i*>(second_code_ + i), second_code);
    _mm256_store_si256(reinterpret_cast<__m256i*>(second_index_ + i), second_index);
  }
}
#endif

bool LineEngine::affine_texel(uint32_t sbase, uint32_t cbase, int size, bool wrap, int tx, int ty,
                              uint8_t& index) const {
  if (wrap) {
    tx &= size - 1;
    ty &= size - 1;
  } else if (tx < 0 || ty < 0 || tx >= size || ty >= size) {
    return false;
  }
  const uint32_t tile =
      vram_[sbase + static_cast<uint32_t>(tx >> 3) + static_cast<uint32_t>(ty >> 3) * static_cast<uint32_t>(size / 8)];
  index = vram_[cbase + tile * 64 + static_cast<uint32_t>((ty & 7) * 8 + (tx & 7))];
  return index != 0;
}

// Whether the wide view's filter smooths affine layer n on this line.
bool LineEngine::affine_filtered(uint32_t n) const {
  if (!wide_ || g_ws_affine_filter_enabled == 0 || hooks_.affine_filter == nullptr) return false;
  const uint32_t param_off = n == 2 ? 0x20 : 0x30;
  const int32_t ref_x = sext28(rd32(io_, param_off + 8));
  return hooks_.affine_filter(n, static_cast<unsigned>(line_), rd16(io_, 0x08 + 2 * n) >> 8, ref_x) != 0;
}

// Unfiltered affine layer n as a layer line for merge_text_layers: view
// column i at index i, 0 where the layer is transparent or off its area.
void LineEngine::decode_affine_line(uint32_t n, uint32_t slot) {
  const uint32_t param_off = n == 2 ? 0x20 : 0x30;
  const uint16_t cnt = rd16(io_, 0x08 + 2 * n);
  const uint32_t size = 128u << (cnt >> 14);
  const int32_t pa = static_cast<int16_t>(rd16(io_, param_off));
  const int32_t pb = static_cast<int16_t>(rd16(io_, param_off + 2));
  const int32_t pc = static_cast<int16_t>(rd16(io_, param_off + 4));
  const int32_t pd = static_cast<int16_t>(rd16(io_, param_off + 6));
  const uint32_t line = static_cast<uint32_t>(line_);
  const uint32_t left = static_cast<uint32_t>(left_);
  uint32_t X = static_cast<uint32_t>(sext28(rd32(io_, param_off + 8))) + line * static_cast<uint32_t>(pb) -
               left * static_cast<uint32_t>(pa);
  uint32_t Y = static_cast<uint32_t>(sext28(rd32(io_, param_off + 12))) + line * static_cast<uint32_t>(pd) -
               left * static_cast<uint32_t>(pc);
  const uint8_t* map = vram_ + ((cnt >> 8) & 31) * 0x800u;
  const uint8_t* chars = vram_ + ((cnt >> 2) & 3) * 0x4000u;
  const uint32_t row_shift = 4 + (cnt >> 14);
  uint8_t* out = text_index_[slot];
  text_start_[slot] = 0;
#if defined(GBA_LINE_ENGINE_AVX2)
  if (how_ == TextLayers::kFast) {
    // Eight columns a step; the line holds the padded width, a multiple of 8.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i vx =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(X)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(pa)));
    __m256i vy =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(Y)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(pc)));
    const __m256i step_x = _mm256_set1_epi32(static_cast<int>(8u * static_cast<uint32_t>(pa)));
    const __m256i step_y = _mm256_set1_epi32(static_cast<int>(8u * static_cast<uint32_t>(pc)));
    const __m256i area = _mm256_set1_epi32(static_cast<int>(size));
    const __m256i wrap_bits = _mm256_set1_epi32(static_cast<int>(size - 1));
    const __m256i below = _mm256_set1_epi32(-1);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(row_shift));
    const bool wrap = (cnt & 0x2000) != 0;
    const auto* const map32 = reinterpret_cast<const int*>(map);
    const auto* const chars32 = reinterpret_cast<const int*>(chars);
    for (int i = 0; i < W_; i += 8) {
      __m256i tx = _mm256_srai_epi32(vx, 8);
      __m256i ty = _mm256_srai_epi32(vy, 8);
      __m256i inside = below;
      if (wrap) {
        tx = _mm256_and_si256(tx, wrap_bits);
        ty = _mm256_and_si256(ty, wrap_bits);
      } else {
        inside = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(area, tx), _mm256_cmpgt_epi32(tx, below)),
                                  _mm256_and_si256(_mm256_cmpgt_epi32(area, ty), _mm256_cmpgt_epi32(ty, below)));
        tx = _mm256_and_si256(tx, inside);
        ty = _mm256_and_si256(ty, inside);
      }
      const __m256i entry_at =
          _mm256_add_epi32(_mm256_srli_epi32(tx, 3), _mm256_sll_epi32(_mm256_srli_epi32(ty, 3), shift));
      const __m256i tile = _mm256_and_si256(_mm256_i32gather_epi32(map32, entry_at, 1), low_byte);
      const __m256i texel_at = _mm256_add_epi32(
          _mm256_slli_epi32(tile, 6),
          _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(ty, seven), 3), _mm256_and_si256(tx, seven)));
      const __m256i texel =
          _mm256_and_si256(_mm256_and_si256(_mm256_i32gather_epi32(chars32, texel_at, 1), low_byte), inside);
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(texel), _mm256_extracti128_si256(texel, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
      vx = _mm256_add_epi32(vx, step_x);
      vy = _mm256_add_epi32(vy, step_y);
    }
    std::memset(out + W_, 0, static_cast<size_t>(padded_width() - W_));
    return;
  }
#endif
  auto run = [&](auto wrapped) {
    for (int i = 0; i < W_; ++i, X += static_cast<uint32_t>(pa), Y += static_cast<uint32_t>(pc)) {
      uint32_t tx = static_cast<uint32_t>(static_cast<int32_t>(X) >> 8);
      uint32_t ty = static_cast<uint32_t>(static_cast<int32_t>(Y) >> 8);
      if constexpr (decltype(wrapped)::value) {
        tx &= size - 1;
        ty &= size - 1;
      } else if (tx >= size || ty >= size) {
        out[i] = 0;
        continue;
      }
      const uint32_t tile = map[(tx >> 3) + ((ty >> 3) << row_shift)];
      out[i] = chars[tile * 64 + (ty & 7) * 8 + (tx & 7)];
    }
  };
  if (cnt & 0x2000)
    run(std::true_type{});
  else
    run(std::false_type{});
  std::memset(out + W_, 0, static_cast<size_t>(padded_width() - W_));
}

void LineEngine::draw_affine_background(uint32_t n, uint32_t cnt_off, uint32_t param_off, bool filter) {
  expand_picked();
  const uint16_t cnt = rd16(io_, cnt_off);
  const uint32_t prio = cnt & 3;
  const uint32_t cbase = ((cnt >> 2) & 3) * 0x4000u;
  const uint32_t sbase = ((cnt >> 8) & 31) * 0x800u;
  const bool wrap = (cnt & 0x2000) != 0;
  const int size = 128 << (cnt >> 14);
  const int32_t pa = static_cast<int16_t>(rd16(io_, param_off));
  const int32_t pb = static_cast<int16_t>(rd16(io_, param_off + 2));
  const int32_t pc = static_cast<int16_t>(rd16(io_, param_off + 4));
  const int32_t pd = static_cast<int16_t>(rd16(io_, param_off + 6));
  const int32_t ref_x = sext28(rd32(io_, param_off + 8));
  const int32_t ref_y = sext28(rd32(io_, param_off + 12));
  const int32_t depth = static_cast<int32_t>(prio * 256 + 128 + n);
  const uint8_t bit = static_cast<uint8_t>(1u << n);
  const bool first_bit = (first_set_ >> n) & 1;
  const bool second_bit = (second_set_ >> n) & 1;

  const uint32_t line = static_cast<uint32_t>(line_);
  const uint32_t left = static_cast<uint32_t>(left_);
  uint32_t X = static_cast<uint32_t>(ref_x) + line * static_cast<uint32_t>(pb) - left * static_cast<uint32_t>(pa);
  uint32_t Y = static_cast<uint32_t>(ref_y) + line * static_cast<uint32_t>(pd) - left * static_cast<uint32_t>(pc);
  if (!filter) {
    // The common case in one tight loop per edge rule: the map is
    // size / 8 = 16 << (cnt >> 14) entries wide, so rows are a shift apart.
    const LinePixel base = pixel_base(depth, static_cast<uint8_t>(n), second_bit);
    const LinePixel first = base | kFirst;
    const uint8_t* map = vram_ + sbase;
    const uint8_t* chars = vram_ + cbase;
    const uint32_t row_shift = 4 + (cnt >> 14);
    const uint32_t d = px_depth(base);
    auto run = [&](auto wrapped) {
      for (int i = 0; i < W_; ++i, X += static_cast<uint32_t>(pa), Y += static_cast<uint32_t>(pc)) {
        const uint8_t m = mask_[i];
        if (!(m & bit)) continue;
        uint32_t tx = static_cast<uint32_t>(static_cast<int32_t>(X) >> 8);
        uint32_t ty = static_cast<uint32_t>(static_cast<int32_t>(Y) >> 8);
        if constexpr (decltype(wrapped)::value) {
          tx &= static_cast<uint32_t>(size - 1);
          ty &= static_cast<uint32_t>(size - 1);
        } else if (tx >= static_cast<uint32_t>(size) || ty >= static_cast<uint32_t>(size)) {
          continue;
        }
        const uint32_t tile = map[(tx >> 3) + ((ty >> 3) << row_shift)];
        const uint8_t idx = chars[tile * 64 + (ty & 7) * 8 + (tx & 7)];
        if (idx == 0) continue;
        insert_at_depth(i, ((first_bit && (m & 0x20)) ? first : base) | pal(idx), d);
      }
    };
    if (wrap)
      run(std::true_type{});
    else
      run(std::false_type{});
    return;
  }
  for (int i = 0; i < W_; ++i, X += static_cast<uint32_t>(pa), Y += static_cast<uint32_t>(pc)) {
    const uint8_t m = mask_[i];
    if (!(m & bit)) continue;
    const int32_t sx = static_cast<int32_t>(X), sy = static_cast<int32_t>(Y);
    const int tx = sx >> 8, ty = sy >> 8;
    uint8_t idx;
    if (!affine_texel(sbase, cbase, size, wrap, tx, ty, idx)) continue;
    uint16_t color = pal(idx);
    if (filter) {
      uint8_t i10, i01, i11;
      if (affine_texel(sbase, cbase, size, wrap, tx + 1, ty, i10) &&
          affine_texel(sbase, cbase, size, wrap, tx, ty + 1, i01) &&
          affine_texel(sbase, cbase, size, wrap, tx + 1, ty + 1, i11)) {
        const uint32_t fx = static_cast<uint32_t>(sx) & 0xFF, fy = static_cast<uint32_t>(sy) & 0xFF;
        const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
        const uint16_t c00 = color, c10 = pal(i10), c01 = pal(i01), c11 = pal(i11);
        uint16_t out = 0;
        for (int shift = 0; shift <= 10; shift += 5) {
          const uint32_t v = (((c00 >> shift) & 31) * w00 + ((c10 >> shift) & 31) * w10 + ((c01 >> shift) & 31) * w01 +
                              ((c11 >> shift) & 31) * w11 + 0x8000) >>
                             16;
          out = static_cast<uint16_t>(out | (v << shift));
        }
        color = out;
      }
    }
    insert(i, make_pixel(color, depth, static_cast<uint8_t>(n), first_bit && (m & 0x20), second_bit));
  }
}

void LineEngine::draw_bitmap() {
  const uint32_t mode = dispcnt_ & 7;
  const uint16_t cnt = rd16(io_, 0x0C);
  const int32_t depth = static_cast<int32_t>((cnt & 3) * 256 + 130);
  const int width = mode == 5 ? 160 : 240;
  const int height = mode == 5 ? 128 : 160;
  const uint32_t bpp = mode == 4 ? 1 : 2;
  const uint32_t frame = (mode != 3 && (dispcnt_ & 0x10)) ? 0xA000 : 0;
  const bool first_bit = (first_set_ >> 2) & 1;
  const bool second_bit = (second_set_ >> 2) & 1;
  const int32_t pa = static_cast<int16_t>(rd16(io_, 0x20));
  const int32_t pb = static_cast<int16_t>(rd16(io_, 0x22));
  const int32_t pc = static_cast<int16_t>(rd16(io_, 0x24));
  const int32_t pd = static_cast<int16_t>(rd16(io_, 0x26));
  const int32_t ref_x = sext28(rd32(io_, 0x28));
  const int32_t ref_y = sext28(rd32(io_, 0x2C));
  const uint32_t line = static_cast<uint32_t>(line_);
  const uint32_t left = static_cast<uint32_t>(left_);
  uint32_t X = static_cast<uint32_t>(ref_x) + line * static_cast<uint32_t>(pb) - left * static_cast<uint32_t>(pa);
  uint32_t Y = static_cast<uint32_t>(ref_y) + line * static_cast<uint32_t>(pd) - left * static_cast<uint32_t>(pc);
  for (int i = 0; i < W_; ++i, X += static_cast<uint32_t>(pa), Y += static_cast<uint32_t>(pc)) {
    const uint8_t m = mask_[i];
    if (!(m & 0x04)) continue;
    const int tx = static_cast<int32_t>(X) >> 8, ty = static_cast<int32_t>(Y) >> 8;
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
    const uint32_t off =
        (static_cast<uint32_t>(ty) * static_cast<uint32_t>(width) + static_cast<uint32_t>(tx)) * bpp + frame;
    if (off + bpp > kVramBytes) continue;
    uint16_t color;
    if (bpp == 1) {
      const uint8_t idx = vram_[off];
      if (idx == 0) continue;
      color = pal(idx);
    } else {
      color = rd16(vram_, off);
    }
    insert(i, make_pixel(color, depth, 2, first_bit && (m & 0x20), second_bit));
  }
}

void LineEngine::draw_foreign_background() {
  expand_picked();
  const uint16_t* pic = g_foreign_background;
  const bool first_bit = (bldcnt_ >> 2) & 1;
  const bool second_bit = (bldcnt_ >> 10) & 1;
  for (int x = 0; x < 240; ++x) {
    if (focus_[x] & kPresent) {
      top_[x] = focus_[x];
    } else {
      top_[x] = make_pixel(pic[line_ * 240 + x], kDepthForeign, 2, first_bit && (mask_[x] & 0x20), second_bit);
    }
    second_[x] = kEmptyPixel;
  }
}

bool valid_overlay(const GbaForeignScreenOverlay* o) {
  return o != nullptr && o->version == 1 && o->colors != nullptr && o->alpha != nullptr && o->width >= 1 &&
         o->width <= 64 && o->height >= 1 && o->height <= 64 && o->stride >= o->width && o->stride <= 64 &&
         o->reserved == 0 && o->reserved2 == 0;
}

void LineEngine::draw_screen_overlay() {
  expand_picked();
  const GbaForeignScreenOverlay* o = g_foreign_screen_overlay;
  if (!valid_overlay(o)) return;
  const int r = line_ - o->y;
  if (r < 0 || r >= o->height) return;
  const bool first_bit = (bldcnt_ >> 2) & 1;
  const bool second_bit = (bldcnt_ >> 10) & 1;
  for (int m = 0; m < o->width; ++m) {
    const int c = left_ + o->x + m;
    if (c < 0 || c >= W_) continue;
    if (!(mask_[c] & 0x04)) continue;
    const uint32_t k = static_cast<uint32_t>(r) * o->stride + static_cast<uint32_t>(m);
    const uint32_t a = o->alpha[k];
    if (a < 1 || a > 16) continue;
    const uint16_t oc = o->colors[k];
    const uint16_t tc = px_color(top_[c]);
    auto mix5 = [a](uint32_t t, uint32_t v) {
      const uint32_t s = (t * (16 - a) + v * a + 8) >> 4;
      return s > 31 ? 31u : s;
    };
    const uint32_t rr = mix5(tc & 31, oc & 31);
    const uint32_t bb = mix5((tc >> 10) & 31, (oc >> 10) & 31);
    const uint32_t tg = (((tc >> 5) & 31) << 1) | (tc >> 15);
    const uint32_t og = (((oc >> 5) & 31) << 1) | (oc >> 15);
    uint32_t g6 = (tg * (16 - a) + og * a + 8) >> 4;
    if (g6 > 63) g6 = 63;
    const uint16_t mixed = static_cast<uint16_t>(rr | ((g6 >> 1) << 5) | (bb << 10));
    second_[c] = top_[c];
    top_[c] = make_pixel(mixed, kDepthForeign, 2, first_bit && (mask_[c] & 0x20), second_bit);
  }
}

// Object texels (object palette indices, 0 transparent) into the columns
// from col on. kUniform: no window is on. Transparent texels, and texels
// outside the object window bit, are inserted as an entry behind everything
// rather than skipped: which texels are transparent is irregular, so a
// branch would be mispredicted often.
template <bool kUniform>
void LineEngine::put_object_texels(int col, const uint8_t* texels, int count, uint32_t depth, bool semi) {
  const uint8_t* const obj_pal = pal_ + 512;
  const LinePixel base = pixel_base(static_cast<int32_t>(depth), kLayerObj, (bldcnt_ >> 12) & 1);
  const LinePixel base_first = base | (semi ? kFirst : 0);
  const uint8_t* const mask = mask_ + col;
  LinePixel* const top = top_ + col;
  LinePixel* const second = second_ + col;
  int k = 0;
#if defined(GBA_LINE_ENGINE_AVX2)
  if (how_ == TextLayers::kFast) k = put_object_texels_avx2<kUniform>(col, texels, count, base, base_first);
#endif
  for (; k < count; ++k) {
    const uint32_t texel = texels[k];
    LinePixel p;
    bool drawn;
    if constexpr (kUniform) {
      p = base_first | rd16(obj_pal, texel * 2);
      drawn = texel != 0;
    } else {
      const uint8_t m = mask[k];
      p = ((m & 0x20) ? base_first : base) | rd16(obj_pal, texel * 2);
      drawn = (texel != 0) & ((m & 0x10) != 0);
    }
    // An entry not drawn becomes all ones, behind everything. No entry
    // shares an object's depth key, so whole entries compare as their keys.
    p |= LinePixel{0} - LinePixel{!drawn};
    const LinePixel t = top[k], s = second[k];
    const LinePixel behind_top = p < s ? p : s;
    second[k] = p < t ? t : behind_top;
    top[k] = p < t ? p : t;
  }
}

#if defined(GBA_LINE_ENGINE_AVX2)
// The same steps four columns a step, as far as whole steps go; returns the
// number of columns done. The entries compare as unsigned 64-bit numbers.
template <bool kUniform>
int LineEngine::put_object_texels_avx2(int col, const uint8_t* texels, int count, LinePixel base,
                                       LinePixel base_first) {
  const uint8_t* const obj_pal = pal_ + 512;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(LinePixel{1} << 63));
  const __m256i plain = _mm256_set1_epi64x(static_cast<long long>(base));
  const __m256i lit = _mm256_set1_epi64x(static_cast<long long>(base_first));
  const __m256i effects_bit = _mm256_set1_epi64x(0x20), obj_bit = _mm256_set1_epi64x(0x10);
  LinePixel* const top = top_ + col;
  LinePixel* const second = second_ + col;
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const uint8_t* const tx = texels + k;
    int32_t four;
    std::memcpy(&four, tx, 4);
    const __m128i index = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    // Colour k is the 16 bits at obj_pal + 2 * index; the gather reads 4.
    const __m256i colour = _mm256_cvtepu32_epi64(
        _mm_and_si128(_mm_i32gather_epi32(reinterpret_cast<const int*>(obj_pal), index, 2), _mm_set1_epi32(0xFFFF)));
    __m256i hidden = _mm256_cmpeq_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four)), zero);
    __m256i p;
    if constexpr (kUniform) {
      p = _mm256_or_si256(lit, colour);
    } else {
      int32_t mask4;
      std::memcpy(&mask4, mask_ + col + k, 4);
      const __m256i m = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(mask4));
      const __m256i effects = _mm256_cmpeq_epi64(_mm256_and_si256(m, effects_bit), effects_bit);
      p = _mm256_or_si256(_mm256_blendv_epi8(plain, lit, effects), colour);
      hidden = _mm256_or_si256(hidden, _mm256_cmpeq_epi64(_mm256_and_si256(m, obj_bit), zero));
    }
    p = _mm256_or_si256(p, hidden);
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + k));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + k));
    const __m256i p_signed = _mm256_xor_si256(p, sign);
    const __m256i in_front = _mm256_cmpgt_epi64(_mm256_xor_si256(t, sign), p_signed);
    const __m256i before_second = _mm256_cmpgt_epi64(_mm256_xor_si256(s, sign), p_signed);
    const __m256i behind_top = _mm256_blendv_epi8(s, p, before_second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + k), _mm256_blendv_epi8(behind_top, t, in_front));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(top + k), _mm256_blendv_epi8(t, p, in_front));
  }
  return k;
}
#endif

void LineEngine::draw_objects() {
  const bool one_d = (dispcnt_ & 0x40) != 0;
  const bool focus_valid = valid_foreign_obj_focus(g_foreign_obj_focus);
  auto draw_decoded = [&](int idx, const ObjAttrs& o) {
    if (o.mode == 2) return;
    const int bw = o.dbl ? o.w * 2 : o.w;
    const int bh = o.dbl ? o.h * 2 : o.h;

    auto place_x = [&]() -> int32_t {
      int px = static_cast<int>(o.raw_x);
      if (hooks_.obj_attr_x != nullptr && hooks_.obj_attr_x(static_cast<unsigned>(idx), o.a0, o.a1, o.a2, &px) != 0)
        return px;
      px = static_cast<int>(o.raw_x);
      if (hooks_.obj_x != nullptr && hooks_.obj_x(o.raw_x, &px) != 0) return px;
      return obj_x_sext(o.raw_x);
    };

    int32_t x = 0, y = o.y;
    int scale = 256;
    const int full_w = o.affine ? bw : o.w;
    const int full_h = o.affine ? bh : o.h;
    if (!focus_valid) {
      if (line_ - y < 0 || line_ - y >= full_h) return;
      x = place_x();
    } else {
      x = place_x();
      const auto res = apply_foreign_obj_focus(x, y, full_w, full_h, o.tile, !o.affine, static_cast<uint32_t>(idx));
      if (res.first == 2) return;
      scale = o.affine ? 256 : res.second;
    }

    int sw = bw, sh = bh;
    if (!o.affine) {
      sw = o.w * scale > 383 ? (o.w * scale + 128) >> 8 : 1;
      sh = o.h * scale > 383 ? (o.h * scale + 128) >> 8 : 1;
    }
    const int dy_line = line_ - y;
    if (dy_line < 0 || dy_line >= sh) return;

    // Only the screen columns that can land in the view are visited.
    int64_t lo = int64_t{-left_} - x, hi = int64_t{W_ - left_} - x;  // i range [lo, hi)
    if (wide_ && hooks_.obj_native_clip) {
      lo = std::max<int64_t>(lo, -int64_t{x});
      hi = std::min<int64_t>(hi, 240 - int64_t{x});
    }
    const int draw_w = o.affine ? bw : sw;
    const int i0 = static_cast<int>(std::max<int64_t>(lo, 0));
    const int i1 = static_cast<int>(std::min<int64_t>(hi, draw_w));
    if (i0 >= i1) return;

    // The texel of every drawn column i0..i1-1 (object palette index, 0
    // transparent), then the columns in one pass.
    uint8_t texels[128];
    uint8_t row_texels[64];
    const uint8_t* drawn = texels;
    if (o.affine) {
      int32_t pa, pb, pc, pd;
      affine_params(oam_, o.a1, pa, pb, pc, pd);
      const int32_t dy = dy_line - bh / 2;
      const int32_t u = dy * pb - (bw / 2) * pa + i0 * pa;
      const int32_t v = dy * pd - (bw / 2) * pc + i0 * pc;
      if (o.c256)
        affine_object_texels<true>(vram_, o, one_d, u, v, pa, pc, i1 - i0, texels);
      else
        affine_object_texels<false>(vram_, o, one_d, u, v, pa, pc, i1 - i0, texels);
    } else {
      int row = sh == o.h ? dy_line : ((dy_line * 2 + 1) * o.h) / (2 * sh);
      if (o.a1 & 0x2000) row = o.h - 1 - row;
      obj_row_texels(vram_, o, row, one_d, (o.a1 & 0x1000) != 0, row_texels);
      if (sw == o.w) {
        drawn = row_texels + i0;
      } else {
        for (int i = i0; i < i1; ++i) texels[i - i0] = row_texels[((2 * i + 1) * o.w) / (2 * sw)];
      }
    }
    const uint32_t depth = o.prio * 256 + static_cast<uint32_t>(idx);
    const int first_col = static_cast<int>(int64_t{left_} + x + i0);
    expand_columns(first_col, i1 - i0);
    if (windows_)
      put_object_texels<false>(first_col, drawn, i1 - i0, depth, o.mode == 1);
    else
      put_object_texels<true>(first_col, drawn, i1 - i0, depth, o.mode == 1);
  };

  // Nearest last: objects are visited from the highest index down.
  if (focus_valid) {
    // The focus transform may move any object onto this line.
    for (int idx = 127; idx >= 0; --idx) {
      ObjAttrs o;
      if (decode_obj(oam_, static_cast<uint32_t>(idx), dispcnt_, o)) draw_decoded(idx, o);
    }
    return;
  }
  // The entries decoded once for as long as the attribute memory stays;
  // the bitmap modes leave out tiles below 512 (see decode_obj).
  const LineObjectSets& sets = line_object_sets(oam_);
  const bool bitmap_mode = (dispcnt_ & 7) >= 3;
  const uint64_t* const near = sets.near(line_);
  for (int word = 1; word >= 0; --word) {
    for (uint64_t bits = near[word]; bits != 0;) {
      const int b = 63 - std::countl_zero(bits);
      bits &= ~(uint64_t{1} << b);
      const ObjAttrs* o;
      if (sets.decoded(static_cast<uint32_t>(word * 64 + b), o) && !(bitmap_mode && o->tile < 512))
        draw_decoded(word * 64 + b, *o);
    }
  }
}

void LineEngine::draw_object_margin() {
  expand_picked();
  int start = 0, count = 0;
  const GbaWsObjMarginPixel* recs = hooks_.obj_margin(line_, &start, &count, 0);
  if (recs == nullptr || count < 1 || count > 576 || start < -576 || start > 576) return;
  const bool second_bit = (bldcnt_ >> 12) & 1;
  const bool native_row = native_line();
  for (int k = 0; k < count; ++k) {
    const int x = start + k;
    if (native_row && x >= 0 && x <= 239) continue;
    const int col = left_ + x;
    if (col < 0 || col >= W_) continue;
    const GbaWsObjMarginPixel& p = recs[k];
    if ((p.color & 0x8000) || p.priority > 3) continue;
    if (!hooks_.authored && !(mask_[col] & 0x10)) continue;
    insert(col, make_pixel(p.color, static_cast<int32_t>(p.priority * 256u + (p.order & 0x7Fu)), kLayerObj, false,
                           second_bit));
  }
}

// The colour-effect result of one column whose top entry t is a first
// target, as a 5-bit colour; false when no effect acts on it.
bool LineEngine::effect_color(LinePixel t, LinePixel s, const Effects& fx, uint32_t& r, uint32_t& g,
                              uint32_t& b) const {
  const bool t_obj = px_layer(t) == kLayerObj;
  const bool s_under = (s & kPresent) && (s & kSecond);
  int op = 0;  // 0 plain, 1 alpha, 2 brightness
  if (fx.effect == 1) {
    if (s_under && !(t_obj && px_layer(s) == kLayerObj)) op = 1;
  } else if (t_obj) {
    if (s_under && px_layer(s) != kLayerObj)
      op = 1;
    else if (fx.bright)
      op = 2;
  } else if (fx.bright) {
    op = 2;
  }
  if (op == 0) return false;
  const uint16_t tcol = px_color(t);
  const uint32_t tr = tcol & 31, tb = (tcol >> 10) & 31;
  const uint32_t tg6 = (((tcol >> 5) & 31u) << 1) | (tcol >> 15);
  if (op == 1) {
    const uint16_t scol = (s & kPaletteIndex) ? pal(px_color(s)) : px_color(s);
    const uint32_t sr = scol & 31, sb = (scol >> 10) & 31;
    const uint32_t sg6 = (((scol >> 5) & 31u) << 1) | (scol >> 15);
    r = std::min<uint32_t>(31, (tr * fx.eva + sr * fx.evb + 8) >> 4);
    b = std::min<uint32_t>(31, (tb * fx.eva + sb * fx.evb + 8) >> 4);
    g = std::min<uint32_t>(63, (tg6 * fx.eva + sg6 * fx.evb + 8) >> 4) >> 1;
  } else if (fx.effect == 2) {
    r = tr + (((31 - tr) * fx.evy + 8) >> 4);
    b = tb + (((31 - tb) * fx.evy + 8) >> 4);
    g = (tg6 + (((63 - tg6) * fx.evy + 8) >> 4)) >> 1;
  } else {
    r = tr - ((tr * fx.evy + 7) >> 4);
    b = tb - ((tb * fx.evy + 7) >> 4);
    g = (tg6 - ((tg6 * fx.evy + 7) >> 4)) >> 1;
  }
  return true;
}

// Bytes 0-2 of v (red, green, blue) at p; byte 3 at p + 3 is written too.
inline void store_rgb4(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Bit k of words[w] set where the picked top entry of column 16w + k is a
// first target; bits past the view may be set too.
void LineEngine::mark_first_columns(uint16_t* words) const {
  const int width = padded_width();
#if defined(GBA_LINE_ENGINE_AVX2)
  if (how_ == TextLayers::kFast) {
    // At most one code a slot is a first target.
    __m256i codes[kSlots];
    uint32_t count = 0;
    for (uint32_t left = first_codes_; left != 0 && count < kSlots; left &= left - 1)
      codes[count++] = _mm256_set1_epi8(static_cast<char>(__builtin_ctz(left)));
    for (int i = 0; i < width; i += 32) {
      const __m256i top_code = _mm256_load_si256(reinterpret_cast<const __m256i*>(top_code_ + i));
      __m256i first = _mm256_setzero_si256();
      for (uint32_t q = 0; q < count; ++q) first = _mm256_or_si256(first, _mm256_cmpeq_epi8(top_code, codes[q]));
      const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(first));
      words[i / 16] = static_cast<uint16_t>(bits);
      words[i / 16 + 1] = static_cast<uint16_t>(bits >> 16);
    }
    return;
  }
#elif defined(__SSE2__)
  if (how_ == TextLayers::kFast) {
    // At most one code a slot is a first target.
    __m128i codes[kSlots];
    uint32_t count = 0;
    for (uint32_t left = first_codes_; left != 0 && count < kSlots; left &= left - 1)
      codes[count++] = _mm_set1_epi8(static_cast<char>(__builtin_ctz(left)));
    for (int i = 0; i < width; i += 16) {
      const __m128i top_code = _mm_load_si128(reinterpret_cast<const __m128i*>(top_code_ + i));
      __m128i first = _mm_setzero_si128();
      for (uint32_t q = 0; q < count; ++q) first = _mm_or_si128(first, _mm_cmpeq_epi8(top_code, codes[q]));
      words[i / 16] = static_cast<uint16_t>(_mm_movemask_epi8(first));
    }
    return;
  }
#endif
  for (int w = 0; w * 16 < width; ++w) {
    uint32_t bits = 0;
    for (int k = 0; k < 16 && w * 16 + k < W_; ++k) bits |= ((first_codes_ >> top_code_[w * 16 + k]) & 1u) << k;
    words[w] = static_cast<uint16_t>(bits);
  }
}

// Bytes 0-2 of v at p; the byte after them is kept.
inline void store_rgb3(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// Columns from..to-1 straight from the entries merge_text_layers picked:
// the plain colours, then the effects at the first targets (first_columns
// as mark_first_columns gives them). Columns are
// stored four bytes at a time, whose fourth byte the next column's store
// overwrites; the last column of the row is stored byte by byte so that
// nothing is written past the row. `from` is a multiple of 16.
void LineEngine::output_picked(uint8_t* row, const Effects& fx, int from, int to, const uint16_t* first_columns) {
  // Locals: the byte stores below could otherwise alias the members.
  const uint8_t* const palette = pal_;
  const uint8_t* const top_index = top_index_;
  const int plain_end = std::min(to, W_ - 1);
#pragma GCC unroll 8
  for (int k = from; k < plain_end; ++k) store_rgb4(row + k * 3, rgb888(rd16(palette, size_t{top_index[k]} * 2)));
  if (plain_end < to) store_rgb3(row + plain_end * 3, rgb888(rd16(palette, size_t{top_index[plain_end]} * 2)));
  for (int w = from / 16; w * 16 < to; ++w) {
    for (uint32_t bits = first_columns[w]; bits != 0; bits &= bits - 1) {
      const int k = w * 16 + __builtin_ctz(bits);
      if (k >= to) break;
      uint32_t r, gr, b;
      if (!effect_color(picked_top(k), picked_second(k), fx, r, gr, b)) continue;
      uint8_t* const at = row + k * 3;
      at[0] = kExpand.v[r];
      at[1] = kExpand.v[gr];
      at[2] = kExpand.v[b];
    }
  }
}

// Columns from..to-1 from the top two entries of their stacks, stored as in
// output_picked. Effects act only where the top pixel is a first target, so
// each group of eight columns notes whether it holds one.
void LineEngine::output_stacks(uint8_t* row, const Effects& fx, int from, int to) {
  auto top_at = [this](int k) { return top_[k]; };
  auto second_at = [this](int k) { return second_[k]; };
  const int last = W_ - 1;
  for (int j = from; j < to; j += 8) {
    const int end = std::min(to, j + 8);
    LinePixel any = 0;
#if defined(GBA_LINE_ENGINE_AVX2)
    if (how_ == TextLayers::kFast && end == j + 8 && j + 10 <= W_) {
      any = store_top_colours_avx2(top_ + j, row + j * 3) ? kFirst : 0;
    } else
#endif
        if (end == j + 8 && end <= last) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        const LinePixel t = top_at(j + k);
        any |= t;
        store_rgb4(row + (j + k) * 3, rgb888(px_color(t)));
      }
    } else {
      for (int k = j; k < end; ++k) {
        const LinePixel t = top_at(k);
        any |= t;
        if (k < last)
          store_rgb4(row + k * 3, rgb888(px_color(t)));
        else
          store_rgb3(row + k * 3, rgb888(px_color(t)));
      }
    }
    if (!(any & kFirst)) continue;
    for (int k = j; k < end; ++k) {
      const LinePixel t = top_at(k);
      if (!(t & kFirst)) continue;
      uint32_t r, gr, b;
      if (!effect_color(t, second_at(k), fx, r, gr, b)) continue;
      uint8_t* const at = row + k * 3;
      at[0] = kExpand.v[r];
      at[1] = kExpand.v[gr];
      at[2] = kExpand.v[b];
    }
  }
}

LineEngine::Effects LineEngine::effects() const {
  const uint16_t bldalpha = rd16(io_, 0x52);
  Effects fx;
  fx.eva = std::min<uint32_t>(16, bldalpha & 31);
  fx.evb = std::min<uint32_t>(16, (bldalpha >> 8) & 31);
  fx.evy = std::min<uint32_t>(16, rd16(io_, 0x54) & 31);
  fx.effect = (bldcnt_ >> 6) & 3;
  fx.bright = (fx.effect == 2 || fx.effect == 3) && fx.evy != 0;
  return fx;
}

// The line from the picked entries where its stacks were not filled, from
// the stacks elsewhere; left to right, in runs of groups of 16 columns.
void LineEngine::output(uint8_t* row) {
  const Effects fx = effects();
  if (!picked_) {
    output_stacks(row, fx, 0, W_);
  } else {
    uint16_t first_columns[kMaxView / 16];
    mark_first_columns(first_columns);
    const int groups = (W_ + 15) / 16;
    for (int g = 0; g < groups;) {
      const uint64_t rest = unfilled_groups_ >> g;
      const bool unfilled = rest & 1;
      const int end = std::min(groups, g + (unfilled ? std::countr_one(rest) : std::countr_zero(rest)));
      const int from = g * 16, to = std::min(W_, end * 16);
      if (unfilled)
        output_picked(row, fx, from, to, first_columns);
      else
        output_stacks(row, fx, from, to);
      g = end;
    }
  }
  blacken_margins(row);
}

// Black margin columns, whatever the effects gave them.
void LineEngine::blacken_margins(uint8_t* row) const {
  if (!wide_) return;
  const bool any_bg = (dispcnt_ & 0x0F00) != 0;
  const bool black_left = margins_black_ || (any_bg && (hooks_.pillarbox || hooks_.pillarbox_left));
  const bool black_right = margins_black_ || (any_bg && (hooks_.pillarbox || hooks_.pillarbox_right));
  if (black_left) std::memset(row, 0, static_cast<size_t>(left_) * 3);
  if (black_right) std::memset(row + (left_ + 240) * 3, 0, static_cast<size_t>(W_ - left_ - 240) * 3);
}

// n columns from p on set to the colour in bytes 0-2 of v, sixteen columns
// (48 bytes) a copy.
inline void fill_rgb(uint8_t* p, int n, uint32_t v) {
  // Sixteen columns in four-byte stores, the last one's fourth byte spare.
  uint8_t sixteen[49];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) store_rgb4(sixteen + k * 3, v);
  int i = 0;
  for (; i + 16 <= n; i += 16) std::memcpy(p + i * 3, sixteen, 48);
  std::memcpy(p + i * 3, sixteen, static_cast<size_t>(n - i) * 3);
}

// True when nothing but the backdrop can reach this line: no background the
// mode draws here, no object pass and no foreign picture or overlay. Every
// column is then the backdrop, or the backdrop with the brightness effect
// where it applies (blending needs a second target under it, and the
// backdrop has none).
bool LineEngine::shows_backdrop_only() const {
  if (g_foreign_background != nullptr || g_foreign_screen_overlay != nullptr) return false;
  const uint32_t mode = dispcnt_ & 7;
  const uint32_t bg = (dispcnt_ >> 8) & 15;
  const bool native_row = native_line();
  if (mode == 0 && bg != 0) return false;
  if (mode == 1 && ((bg & 3) != 0 || ((bg & 4) != 0 && native_row))) return false;
  if (mode == 2 && (bg & 12) != 0 && native_row) return false;
  if (mode >= 3 && mode <= 5 && (bg & 4) != 0 && native_row) return false;
  if (dispcnt_ & 0x1000) {
    if (native_row) return false;
    if (wide_ && hooks_.obj_margin != nullptr && !hooks_.pillarbox) return false;
  }
  return true;
}

// A line that shows only the backdrop, filled in runs of one colour.
void LineEngine::output_backdrop(uint8_t* row) const {
  const uint16_t bd = pal(0);
  const uint32_t plain = rgb888(bd);
  const Effects fx = effects();
  const bool bd_first = (bldcnt_ >> 5) & 1;
  uint32_t r, g, b;
  const LinePixel t = make_pixel(bd, kDepthBackdrop, kLayerNone, true, (bldcnt_ >> 13) & 1);
  if (!bd_first || !effect_color(t, kEmptyPixel, fx, r, g, b)) {
    fill_rgb(row, W_, plain);
  } else {
    const uint32_t bright = uint32_t{kExpand.v[r]} | (uint32_t{kExpand.v[g]} << 8) | (uint32_t{kExpand.v[b]} << 16);
    if (!windows_) {
      fill_rgb(row, W_, bright);
    } else {
      for (int i = 0; i < W_;) {
        const uint8_t lit = mask_[i] & 0x20;
        int end = i + 1;
        while (end < W_ && (mask_[end] & 0x20) == lit) ++end;
        fill_rgb(row + i * 3, end - i, lit ? bright : plain);
        i = end;
      }
    }
  }
  blacken_margins(row);
}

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

// True when no per-pixel hook or focus line concerns text background n.
bool LineEngine::text_without_hooks(uint32_t n) const {
  const bool ask_xy = hooks_.bg_xy != nullptr && ((hooks_.bg_xy_layers >> n) & 1);
  const bool ask_x = hooks_.bg_x != nullptr && ((hooks_.bg_x_layers >> n) & 1);
  const bool focus = focus_on_ && ((focus_rec_->bg_layer_mask >> n) & 1);
  return !ask_xy && !ask_x && hooks_.tilemap == nullptr && !hooks_.authored && !focus;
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
