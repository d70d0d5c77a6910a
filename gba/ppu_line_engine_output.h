// The output pass: the top entries to RGB888 with the colour effects,
// straight from the picked entries or from the stacks, the black margins,
// and the line that shows only the backdrop. Part of the scanline engine
// (ppu_line_engine_body.h).
#pragma once

#include "gba/ppu_line_engine_core.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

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

}  // namespace

}  // namespace gba::GBA_LINE_ENGINE_NS
