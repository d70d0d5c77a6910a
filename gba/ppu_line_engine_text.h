// The text layers: the layer lines decoded a tile row at a time, the pass
// that merges them with the backdrop into the top two entries of every
// column, the stacks filled from those entries, and the text background
// drawn pixel by pixel where a hook or the focus line concerns it. Part of
// the scanline engine (ppu_line_engine_body.h).
#pragma once

#include "gba/ppu_line_engine_core.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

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

#if defined(GBA_LINE_ENGINE_AVX2)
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

// True when no per-pixel hook or focus line concerns text background n.
bool LineEngine::text_without_hooks(uint32_t n) const {
  const bool ask_xy = hooks_.bg_xy != nullptr && ((hooks_.bg_xy_layers >> n) & 1);
  const bool ask_x = hooks_.bg_x != nullptr && ((hooks_.bg_x_layers >> n) & 1);
  const bool focus = focus_on_ && ((focus_rec_->bg_layer_mask >> n) & 1);
  return !ask_xy && !ask_x && hooks_.tilemap == nullptr && !hooks_.authored && !focus;
}

}  // namespace

}  // namespace gba::GBA_LINE_ENGINE_NS
