// Colour emoji through fontconfig, FreeType and HarfBuzz.
//
// The run is shaped with HarfBuzz over the font file (in font units), each
// glyph's colour bitmap is loaded by FreeType (premultiplied BGRA, from the
// font's bitmap strike or rendered from its colour layers), the glyphs are
// composed on one canvas the height of the font's line, and the canvas is
// resampled to the asked line height and turned into straight RGBA.
#include "platform/emoji_render.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {
namespace {

struct EmojiFont {
  bool tried = false;
  bool ok = false;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;
  hb_buffer_t* buffer = nullptr;
};

EmojiFont& font() {
  static EmojiFont f;
  return f;
}

// The file of the colour emoji font fontconfig matches for the family; empty
// when the best match is not a colour font (fontconfig always answers with
// some font, which for emoji would be the wrong one).
bool find_font_file(std::string* path, int* index) {
  if (!FcInit()) return false;
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Color Emoji"));
  FcPatternAddBool(pat, FC_COLOR, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  bool ok = false;
  FcChar8* file = nullptr;
  FcBool color = FcFalse;
  int idx = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file &&
      FcPatternGetBool(match, FC_COLOR, 0, &color) == FcResultMatch && color) {
    if (FcPatternGetInteger(match, FC_INDEX, 0, &idx) != FcResultMatch) idx = 0;
    *path = reinterpret_cast<const char*>(file);
    *index = idx;
    ok = true;
  }
  FcPatternDestroy(match);
  return ok;
}

bool open_font() {
  EmojiFont& f = font();
  if (f.tried) return f.ok;
  f.tried = true;
  std::string path;
  int index = 0;
  if (!find_font_file(&path, &index)) return false;
  if (FT_Init_FreeType(&f.library) != 0) return false;
  if (FT_New_Face(f.library, path.c_str(), index, &f.face) != 0 || !FT_HAS_COLOR(f.face)) return false;
  f.blob = hb_blob_create_from_file(path.c_str());
  if (!f.blob || hb_blob_get_length(f.blob) == 0) return false;
  f.hb_face = hb_face_create(f.blob, static_cast<unsigned>(index));
  f.hb_font = hb_font_create(f.hb_face);
  const int upem = static_cast<int>(hb_face_get_upem(f.hb_face));
  if (upem <= 0) return false;
  hb_font_set_scale(f.hb_font, upem, upem);
  f.buffer = hb_buffer_create();
  if (!hb_buffer_allocation_successful(f.buffer)) return false;
  f.ok = true;
  return true;
}

// Chooses the glyph size for a line of px pixels: the smallest bitmap strike
// at least that tall (so the canvas is only ever shrunk), else the largest;
// a scalable font is set to px itself. Returns the pixels per em.
double select_size(FT_Face face, int px) {
  if (FT_IS_SCALABLE(face) && face->num_fixed_sizes == 0) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
    return face->size->metrics.y_ppem;
  }
  int best = -1, largest = 0;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    const FT_Pos ppem = face->available_sizes[i].y_ppem;
    if (ppem > face->available_sizes[largest].y_ppem) largest = i;
    if (ppem / 64 >= px && (best < 0 || ppem < face->available_sizes[best].y_ppem)) best = i;
  }
  if (best < 0) best = largest;
  FT_Select_Size(face, best);
  return face->available_sizes[best].y_ppem / 64.0;
}

// A canvas of premultiplied colour, B G R A per pixel in floats 0..1.
struct Canvas {
  int w = 0, h = 0;
  std::vector<float> px;
  float* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

void blit(Canvas* c, const FT_Bitmap& bm, int left, int top) {
  for (unsigned row = 0; row < bm.rows; ++row) {
    const int y = top + static_cast<int>(row);
    if (y < 0 || y >= c->h) continue;
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
    for (unsigned col = 0; col < bm.width; ++col) {
      const int x = left + static_cast<int>(col);
      if (x < 0 || x >= c->w) continue;
      float s[4];
      if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
        for (int k = 0; k < 4; ++k) s[k] = src[col * 4 + k] / 255.0f;
      } else {
        const float a = src[col] / 255.0f;  // a monochrome glyph drawn white
        s[0] = s[1] = s[2] = s[3] = a;
      }
      float* d = c->at(x, y);
      for (int k = 0; k < 4; ++k) d[k] = s[k] + d[k] * (1.0f - s[3]);
    }
  }
}

// Area-weighted resampling along one axis: every destination pixel is the
// average of the source span it covers, partial source pixels weighted by
// how much of them it covers. lines lines of sn source pixels become lines
// of dn pixels; a pixel s of line o sits at o * line_step + s * step.
void resample_axis(const std::vector<float>& src, int lines, int sn, size_t src_line, size_t src_step,
                   std::vector<float>* dst, int dn, size_t dst_line, size_t dst_step) {
  const double scale = static_cast<double>(sn) / dn;
  for (int o = 0; o < lines; ++o) {
    for (int i = 0; i < dn; ++i) {
      const double a = i * scale, b = (i + 1) * scale;
      double acc[4] = {0, 0, 0, 0}, weight = 0;
      for (int s = static_cast<int>(a); s < sn && s < b; ++s) {
        const double w = std::min<double>(s + 1, b) - std::max<double>(s, a);
        if (w <= 0) continue;
        const float* p = &src[(o * src_line + s * src_step) * 4];
        for (int k = 0; k < 4; ++k) acc[k] += p[k] * w;
        weight += w;
      }
      float* d = &(*dst)[(o * dst_line + i * dst_step) * 4];
      for (int k = 0; k < 4; ++k) d[k] = weight > 0 ? static_cast<float>(acc[k] / weight) : 0.0f;
    }
  }
}

// Shapes the text into the font's buffer; false when it is empty or holds a
// character the font has no glyph for.
bool shape(const char* text, size_t len, unsigned* count) {
  EmojiFont& f = font();
  hb_buffer_clear_contents(f.buffer);
  hb_buffer_set_flags(f.buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  hb_buffer_add_utf8(f.buffer, text, static_cast<int>(len), 0, static_cast<int>(len));
  hb_buffer_guess_segment_properties(f.buffer);
  hb_shape(f.hb_font, f.buffer, nullptr, 0);
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(f.buffer, count);
  if (*count == 0) return false;
  for (unsigned i = 0; i < *count; ++i)
    if (info[i].codepoint == 0) return false;
  return true;
}

}  // namespace

int emoji_system_glyph_count(const char* text, size_t len, std::vector<uint32_t>* ids) {
  if (ids) ids->clear();
  if (!text || len == 0 || len > kMaxRunBytes || !open_font()) return 0;
  unsigned count = 0;
  if (!shape(text, len, &count)) return 0;
  if (ids) {
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(font().buffer, nullptr);
    for (unsigned i = 0; i < count; ++i) ids->push_back(info[i].codepoint);
  }
  return static_cast<int>(count);
}

bool emoji_system_ready() { return open_font(); }

const char* emoji_system_name() { return "freetype"; }

bool emoji_system_render(const char* text, size_t len, int px, EmojiRaster* out) {
  if (!out) return false;
  *out = EmojiRaster{};
  if (!text || len == 0 || len > kMaxRunBytes || px <= 0 || px > kEmojiMaxSide) return false;
  if (!open_font()) return false;
  EmojiFont& f = font();

  unsigned count = 0;
  if (!shape(text, len, &count)) return false;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(f.buffer, nullptr);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(f.buffer, nullptr);

  const double ppem = select_size(f.face, px);
  const double upem = hb_face_get_upem(f.hb_face);
  const double k = ppem / upem;  // font units to canvas pixels
  // The line: the font's ascender down to its descender; the pen moves by
  // the shaped advances.
  // (A bitmap-only font has its line in the selected size's metrics.)
  double ascender = f.face->size->metrics.ascender / 64.0, descender = f.face->size->metrics.descender / 64.0;
  if (ascender <= descender) {
    ascender = ppem * 0.95;
    descender = -ppem * 0.25;
  }
  double pen = 0;
  struct Placed {
    unsigned glyph;
    double x, y;
  };
  std::vector<Placed> placed;
  for (unsigned i = 0; i < count; ++i) {
    placed.push_back({info[i].codepoint, pen + pos[i].x_offset * k, pos[i].y_offset * k});
    pen += pos[i].x_advance * k;
  }
  const int baseline = static_cast<int>(std::ceil(ascender));
  Canvas c;
  c.w = static_cast<int>(std::ceil(pen));
  c.h = baseline + static_cast<int>(std::ceil(-descender));
  if (c.w <= 0 || c.h <= 0 || c.w > 16 * kEmojiMaxSide || c.h > 4 * kEmojiMaxSide) return false;
  c.px.assign(static_cast<size_t>(c.w) * c.h * 4, 0.0f);
  bool drew = false;
  for (const Placed& p : placed) {
    if (FT_Load_Glyph(f.face, p.glyph, FT_LOAD_COLOR) != 0) return false;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    if (bm.width == 0 || bm.rows == 0) continue;
    blit(&c, bm, static_cast<int>(std::lround(p.x)) + slot->bitmap_left,
         baseline - slot->bitmap_top - static_cast<int>(std::lround(p.y)));
    drew = true;
  }
  if (!drew) return false;

  const int out_h = px;
  const int out_w = std::max(1, static_cast<int>(std::lround(static_cast<double>(c.w) * px / c.h)));
  if (out_w > kEmojiMaxSide || out_h > kEmojiMaxSide) return false;
  std::vector<float> wide(static_cast<size_t>(out_w) * c.h * 4), done(static_cast<size_t>(out_w) * out_h * 4);
  resample_axis(c.px, c.h, c.w, c.w, 1, &wide, out_w, out_w, 1);
  resample_axis(wide, out_w, c.h, 1, out_w, &done, out_h, 1, out_w);

  // Premultiplied BGRA to straight RGBA: a pixel that is fully clear or
  // fully solid only swaps blue and red; any other has its colour divided
  // by its alpha.
  out->width = out_w;
  out->height = out_h;
  out->rgba.assign(static_cast<size_t>(out_w) * out_h * 4, 0);
  for (size_t i = 0; i < static_cast<size_t>(out_w) * out_h; ++i) {
    const float* s = &done[i * 4];
    int bgra[4];
    for (int j = 0; j < 4; ++j) bgra[j] = std::clamp(static_cast<int>(std::lround(s[j] * 255.0f)), 0, 255);
    const int a = bgra[3];
    uint8_t* d = &out->rgba[i * 4];
    if (a == 0 || a == 255) {
      d[0] = static_cast<uint8_t>(bgra[2]);
      d[1] = static_cast<uint8_t>(bgra[1]);
      d[2] = static_cast<uint8_t>(bgra[0]);
    } else {
      d[0] = static_cast<uint8_t>(std::min(255, bgra[2] * 255 / a));
      d[1] = static_cast<uint8_t>(std::min(255, bgra[1] * 255 / a));
      d[2] = static_cast<uint8_t>(std::min(255, bgra[0] * 255 / a));
    }
    d[3] = static_cast<uint8_t>(a);
  }
  return true;
}

}  // namespace platform
