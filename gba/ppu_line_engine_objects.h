// Objects: their attributes and texels, the objects near each line, the
// object pass with the focus transform and the wide view's placement, the
// object margin provider, and the OBJ-window mask. Part of the scanline
// engine (ppu_line_engine_body.h).
#pragma once

#include "gba/ppu_line_engine_core.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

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

}  // namespace

// Every object in OBJ-window mode, visited as the object pass visits objects
// (without the focus transform, scaling or window tests): each opaque texel
// at 0 <= x < 240 sets mask[x].
void mark_obj_window_line(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam) {
  if (line > 159) return;
  const int ln = static_cast<int>(line);
  const bool one_d = (dispcnt & 0x40) != 0;
  for (int idx = 127; idx >= 0; --idx) {
    if (!obj_may_cover_line(oam, static_cast<uint32_t>(idx), ln)) continue;
    ObjAttrs o;
    if (!decode_obj(oam, static_cast<uint32_t>(idx), dispcnt, o)) continue;
    if (o.mode != 2) continue;
    const int bw = o.dbl ? o.w * 2 : o.w;
    const int bh = o.dbl ? o.h * 2 : o.h;
    const int x = obj_x_sext(o.raw_x);
    const int dy_line = ln - o.y;
    if (o.affine) {
      if (dy_line < 0 || dy_line >= bh) continue;
      int32_t pa, pb, pc, pd;
      affine_params(oam, o.a1, pa, pb, pc, pd);
      const int32_t dy = dy_line - bh / 2;
      int32_t u = dy * pb - (bw / 2) * pa;
      int32_t v = dy * pd - (bw / 2) * pc;
      for (int i = 0; i < bw; ++i, u += pa, v += pc) {
        const int sx = x + i;
        if (sx < 0 || sx >= 240) continue;
        const int tx = o.w / 2 + (u >> 8);
        const int ty = o.h / 2 + (v >> 8);
        if (tx < 0 || ty < 0 || tx >= o.w || ty >= o.h) continue;
        if (obj_texel(vram, o.tile, tx, ty, o.w, o.c256, one_d, o.bank) != 0) mask[sx] = true;
      }
    } else {
      if (dy_line < 0 || dy_line >= o.h) continue;
      int row = dy_line;
      if (o.a1 & 0x2000) row = o.h - 1 - row;
      for (int i = 0; i < o.w; ++i) {
        const int sx = x + i;
        if (sx < 0 || sx >= 240) continue;
        const int col = (o.a1 & 0x1000) ? o.w - 1 - i : i;
        if (obj_texel(vram, o.tile, col, row, o.w, o.c256, one_d, o.bank) != 0) mask[sx] = true;
      }
    }
  }
}

}  // namespace gba::GBA_LINE_ENGINE_NS
