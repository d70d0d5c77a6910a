// The affine backgrounds (as layer lines, or pixel by pixel with the wide
// view's smoothing), the bitmap modes, and the foreign background and
// screen overlay. Part of the scanline engine (ppu_line_engine_body.h).
#pragma once

#include "gba/ppu_line_engine_core.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

// Turns affine, bitmap and foreign pictures into pixels for one line. Coordinates carry 8 fraction
// bits and advance by pa and pc per column, starting `left` columns before the native picture. An
// affine layer is either decoded into a line of palette indices for the later merge, or inserted
// column by column into the top_ and second_ stacks where mask_ admits it. The foreign background
// replaces those stacks outright, while the overlay blends with what is already on top, so it has
// to run after the layers beneath it.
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
  // The filter hook gets the upper control byte (map base, wrap bit and size) and the reference x
  // as the register holds it, before any stepping to this line.
  return hooks_.affine_filter(n, static_cast<unsigned>(line_), rd16(io_, 0x08 + 2 * n) >> 8, ref_x) != 0;
}

// Unfiltered affine layer n as a layer line for merge_text_layers: view
// column i at index i, 0 where the layer is transparent or off its area.
void LineEngine::decode_affine_line(uint32_t n, uint32_t slot) {
  const uint32_t param_off = n == 2 ? 0x20 : 0x30;
  const uint16_t cnt = rd16(io_, 0x08 + 2 * n);
  // The two size bits give square areas of 128, 256, 512 or 1024 texels.
  const uint32_t size = 128u << (cnt >> 14);
  const int32_t pa = static_cast<int16_t>(rd16(io_, param_off));
  const int32_t pb = static_cast<int16_t>(rd16(io_, param_off + 2));
  const int32_t pc = static_cast<int16_t>(rd16(io_, param_off + 4));
  const int32_t pd = static_cast<int16_t>(rd16(io_, param_off + 6));
  const uint32_t line = static_cast<uint32_t>(line_);
  const uint32_t left = static_cast<uint32_t>(left_);
  // The start is computed from the line number instead of being carried over from the line before.
  // Stepping back `left` columns puts the reference point at the native picture's first column:
  // with left 40 and pa 256, view column 0 samples 40 texels before it. Unsigned arithmetic makes
  // overflow wrap instead of being undefined.
  uint32_t X = static_cast<uint32_t>(sext28(rd32(io_, param_off + 8))) + line * static_cast<uint32_t>(pb) -
               left * static_cast<uint32_t>(pa);
  uint32_t Y = static_cast<uint32_t>(sext28(rd32(io_, param_off + 12))) + line * static_cast<uint32_t>(pd) -
               left * static_cast<uint32_t>(pc);
  const uint8_t* map = vram_ + ((cnt >> 8) & 31) * 0x800u;
  const uint8_t* chars = vram_ + ((cnt >> 2) & 3) * 0x4000u;
  // The map is size / 8 entries wide, so a row step is a shift: size 256 has 32 entries, shift 5.
  const uint32_t row_shift = 4 + (cnt >> 14);
  uint8_t* out = text_index_[slot];
  text_start_[slot] = 0;
#if defined(GBA_LINE_ENGINE_AVX2)
  if (how_ == TextLayers::kFast) {
    // Eight columns a step; the line holds the padded width, a multiple of 8.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Lane k starts at X + k * pa. The low 32 bits of the product wrap just as the scalar path's
    // unsigned additions do.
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
        // Both comparisons are signed, so a lane stays set only for 0 <= t < size on both axes.
        inside = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(area, tx), _mm256_cmpgt_epi32(tx, below)),
                                  _mm256_and_si256(_mm256_cmpgt_epi32(area, ty), _mm256_cmpgt_epi32(ty, below)));
        // Lanes off the area are forced to texel 0,0 so that their gathers still read inside video
        // memory; `inside` clears what they fetched afterwards.
        tx = _mm256_and_si256(tx, inside);
        ty = _mm256_and_si256(ty, inside);
      }
      const __m256i entry_at =
          _mm256_add_epi32(_mm256_srli_epi32(tx, 3), _mm256_sll_epi32(_mm256_srli_epi32(ty, 3), shift));
      // Each gather loads four bytes from a byte address and keeps the lowest. The three extra
      // bytes stay inside the 96 KiB: the highest map entry is at 0xF800 + 0x3FFF = 0x137FF, the
      // highest texel at 0xC000 + 0x3FFF = 0xFFFF.
      const __m256i tile = _mm256_and_si256(_mm256_i32gather_epi32(map32, entry_at, 1), low_byte);
      const __m256i texel_at = _mm256_add_epi32(
          _mm256_slli_epi32(tile, 6),
          _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(ty, seven), 3), _mm256_and_si256(tx, seven)));
      const __m256i texel =
          _mm256_and_si256(_mm256_and_si256(_mm256_i32gather_epi32(chars32, texel_at, 1), low_byte), inside);
      // Packing the two halves explicitly keeps the columns in order, since a 256-bit pack would
      // work within each half. Texels are at most 255, so saturation changes nothing.
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(texel), _mm256_extracti128_si256(texel, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
      vx = _mm256_add_epi32(vx, step_x);
      vy = _mm256_add_epi32(vy, step_y);
    }
    // The last step may have written real texels beyond W_; zero makes the padding transparent for
    // the merge.
    std::memset(out + W_, 0, static_cast<size_t>(padded_width() - W_));
    return;
  }
#endif
  // The edge rule is a compile-time argument, so the loop does not test it for every column.
  auto run = [&](auto wrapped) {
    for (int i = 0; i < W_; ++i, X += static_cast<uint32_t>(pa), Y += static_cast<uint32_t>(pc)) {
      // The signed shift rounds down, so X = -1 gives texel -1, not 0. Held as unsigned that is a
      // huge number, and the single comparison with size below rejects both ends.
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

// Inserts affine layer n straight into the stacks, by a nearest-texel loop or, with `filter`, by
// bilinear smoothing. The stepping and edge rules must match decode_affine_line, or a layer would
// shift depending on the path that drew it.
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
  // Priority dominates and the layer number breaks ties: priority 1 on layer 2 gives 256 + 128 + 2
  // = 386.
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
    // Everything but the colour is the same along the line, so it is built once and the palette
    // colour is merged in per column.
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
        // The first-target mark also needs mask bit 0x20 in this column; the second-target mark
        // does not depend on the mask.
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
      // Smoothing needs all four texels opaque and on the area. Otherwise the nearest colour
      // stands, so a layer's outline does not pick up colour from transparent neighbours.
      if (affine_texel(sbase, cbase, size, wrap, tx + 1, ty, i10) &&
          affine_texel(sbase, cbase, size, wrap, tx, ty + 1, i01) &&
          affine_texel(sbase, cbase, size, wrap, tx + 1, ty + 1, i11)) {
        const uint32_t fx = static_cast<uint32_t>(sx) & 0xFF, fy = static_cast<uint32_t>(sy) & 0xFF;
        // The weights add up to 65536, so a channel cannot exceed 31. With fx = 128 and fy = 0,
        // channels 10 and 21 weigh 32768 each; adding 0x8000 rounds 15.5 up to 16.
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

// Draws the bitmap as layer 2, through the same affine stepping as the tiled layers but without
// wrapping: columns outside the picture stay untouched.
void LineEngine::draw_bitmap() {
  const uint32_t mode = dispcnt_ & 7;
  const uint16_t cnt = rd16(io_, 0x0C);
  const int32_t depth = static_cast<int32_t>((cnt & 3) * 256 + 130);
  const int width = mode == 5 ? 160 : 240;
  const int height = mode == 5 ? 128 : 160;
  const uint32_t bpp = mode == 4 ? 1 : 2;
  // Mode 3 ignores the page bit, because its 240 x 160 x 2 = 76800 bytes run past 0xA000. A mode 5
  // page, 160 x 128 x 2, fills exactly 0xA000 bytes.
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
    // Only the palette mode has a transparent value, index 0. In the 16-bit modes a stored 0 is
    // drawn as black.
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

// Works on the native line only: it covers 240 columns, and line_ must be 0 to 159 with a picture
// installed, since the pointer is indexed unchecked.
void LineEngine::draw_foreign_background() {
  expand_picked();
  const uint16_t* pic = g_foreign_background;
  const bool first_bit = (bldcnt_ >> 2) & 1;
  const bool second_bit = (bldcnt_ >> 10) & 1;
  for (int x = 0; x < 240; ++x) {
    // A focus pixel takes the place of the picture in its column. The mask is not consulted for
    // visibility here, only for the picture's first-target mark.
    if (focus_[x] & kPresent) {
      top_[x] = focus_[x];
    } else {
      top_[x] = make_pixel(pic[line_ * 240 + x], kDepthForeign, 2, first_bit && (mask_[x] & 0x20), second_bit);
    }
    // Emptying the second entry discards whatever an earlier layer left in the stack.
    second_[x] = kEmptyPixel;
  }
}

// The limits keep the largest index at 63 * 64 + 63 = 4095. Both arrays must hold (height - 1) *
// stride + width entries, which cannot be checked here.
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
    // The overlay's x is in native columns, so `left_` moves it into the view; parts beyond either
    // edge are clipped.
    const int c = left_ + o->x + m;
    if (c < 0 || c >= W_) continue;
    if (!(mask_[c] & 0x04)) continue;
    const uint32_t k = static_cast<uint32_t>(r) * o->stride + static_cast<uint32_t>(m);
    const uint32_t a = o->alpha[k];
    // Weight 0 leaves the column's stack as it was, and a weight above 16 is skipped because 16 -
    // a would wrap in unsigned arithmetic.
    if (a < 1 || a > 16) continue;
    const uint16_t oc = o->colors[k];
    const uint16_t tc = px_color(top_[c]);
    // Adding 8 rounds to nearest: t = 10, v = 20 and a = 4 give (120 + 80 + 8) >> 4 = 13.
    auto mix5 = [a](uint32_t t, uint32_t v) {
      const uint32_t s = (t * (16 - a) + v * a + 8) >> 4;
      return s > 31 ? 31u : s;
    };
    const uint32_t rr = mix5(tc & 31, oc & 31);
    const uint32_t bb = mix5((tc >> 10) & 31, (oc >> 10) & 31);
    // Green is mixed with six bits, bit 15 of the colour being its lowest: a green of 10 with bit
    // 15 set counts as 21. The mixed colour keeps only the upper five, leaving bit 15 clear.
    const uint32_t tg = (((tc >> 5) & 31) << 1) | (tc >> 15);
    const uint32_t og = (((oc >> 5) & 31) << 1) | (oc >> 15);
    uint32_t g6 = (tg * (16 - a) + og * a + 8) >> 4;
    if (g6 > 63) g6 = 63;
    const uint16_t mixed = static_cast<uint16_t>(rr | ((g6 >> 1) << 5) | (bb << 10));
    // The old top moves down before it is overwritten, so a later colour effect can blend the
    // overlay with the pixel it covered. The previous second entry is lost.
    second_[c] = top_[c];
    top_[c] = make_pixel(mixed, kDepthForeign, 2, first_bit && (mask_[c] & 0x20), second_bit);
  }
}

}  // namespace

}  // namespace gba::GBA_LINE_ENGINE_NS
