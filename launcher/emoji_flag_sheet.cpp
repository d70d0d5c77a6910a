// Composing the flag atlas: every pair of regional indicators the emoji font
// joins into one flag is rendered, cropped to its visible pixels and fitted,
// centred and with its proportions kept, into its cell.
#include "launcher/emoji_flag_sheet.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/emoji_render.h"

namespace {

// Region codes that share one flag (a territory shown with its country's
// flag) stay far below this.
constexpr int kMaxAliases = 8;

// Area-averaged scaling of a straight-alpha rectangle (sx, sy, sw, sh) of
// src (row length src_w) into dst at (dx, dy) of dw x dh, in premultiplied
// space so transparent pixels do not darken the edges.
void fit(const platform::EmojiRaster& src, int sx, int sy, int sw, int sh, std::vector<uint8_t>* dst, int dst_w, int dx,
         int dy, int dw, int dh) {
  const double kx = static_cast<double>(sw) / dw, ky = static_cast<double>(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    const double y0 = y * ky, y1 = (y + 1) * ky;
    for (int x = 0; x < dw; ++x) {
      const double x0 = x * kx, x1 = (x + 1) * kx;
      double acc[4] = {0, 0, 0, 0}, area = 0;
      for (int v = static_cast<int>(y0); v < sh && v < y1; ++v) {
        const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
        for (int u = static_cast<int>(x0); u < sw && u < x1; ++u) {
          const double w = wy * (std::min<double>(u + 1, x1) - std::max<double>(u, x0));
          if (w <= 0) continue;
          const uint8_t* p = &src.rgba[(static_cast<size_t>(sy + v) * src.width + sx + u) * 4];
          const double a = p[3] / 255.0;
          for (int k = 0; k < 3; ++k) acc[k] += p[k] * a * w;
          acc[3] += a * w;
          area += w;
        }
      }
      uint8_t* d = &(*dst)[(static_cast<size_t>(dy + y) * dst_w + dx + x) * 4];
      if (area <= 0 || acc[3] <= 0) continue;
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::clamp(std::lround(acc[k] / acc[3]), 0L, 255L));
      d[3] = static_cast<uint8_t>(std::clamp(std::lround(acc[3] / area * 255.0), 0L, 255L));
    }
  }
}

}  // namespace

bool emoji_flag_sheet_build(int cell_w, int cell_h, std::vector<uint8_t>* rgba, int* drawn) {
  if (drawn) *drawn = 0;
  if (!rgba || cell_w < 1 || cell_h < 1 || cell_w > 256 || cell_h > 256 || !platform::emoji_system_ready())
    return false;
  const int sheet_w = cell_w * 26, sheet_h = cell_h * 26;
  rgba->assign(static_cast<size_t>(sheet_w) * sheet_h * 4, 0);
  // Rendered well above the cell size so the fitted flag is a reduction.
  const int px = std::min(platform::kEmojiMaxSide, std::max(cell_w, cell_h) * 3);
  // A pair the font has no flag for may still come out as one glyph: the
  // font's picture of an unknown flag, shared by hundreds of pairs. A glyph
  // that many pairs share is that picture, not a flag.
  auto pair_text = [](int row, int col, char* out) {
    // U+1F1E6 + letter, as UTF-8: F0 9F 87 A6+letter.
    const char bytes[8] = {'\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + row),
                           '\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + col)};
    std::copy(bytes, bytes + 8, out);
  };
  std::vector<uint32_t> glyph(676, 0);
  std::map<uint32_t, int> uses;
  for (int i = 0; i < 676; ++i) {
    char pair[8];
    pair_text(i / 26, i % 26, pair);
    std::vector<uint32_t> ids;
    if (platform::emoji_system_glyph_count(pair, 8, &ids) == 1) {
      glyph[static_cast<size_t>(i)] = ids[0];
      ++uses[ids[0]];
    }
  }
  int count = 0;
  for (int row = 0; row < 26; ++row) {
    for (int col = 0; col < 26; ++col) {
      const uint32_t g = glyph[static_cast<size_t>(row * 26 + col)];
      if (g == 0 || uses[g] > kMaxAliases) continue;
      char pair[8];
      pair_text(row, col, pair);
      platform::EmojiRaster r;
      if (!platform::emoji_system_render(pair, 8, px, &r)) continue;
      int x0 = r.width, y0 = r.height, x1 = -1, y1 = -1;
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
          if (r.rgba[(static_cast<size_t>(y) * r.width + x) * 4 + 3] != 0) {
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
          }
      if (x1 < 0) continue;
      const int sw = x1 - x0 + 1, sh = y1 - y0 + 1;
      const double k = std::min(static_cast<double>(cell_w) / sw, static_cast<double>(cell_h) / sh);
      const int dw = std::clamp(static_cast<int>(std::lround(sw * k)), 1, cell_w);
      const int dh = std::clamp(static_cast<int>(std::lround(sh * k)), 1, cell_h);
      fit(r, x0, y0, sw, sh, rgba, sheet_w, col * cell_w + (cell_w - dw) / 2, row * cell_h + (cell_h - dh) / 2, dw, dh);
      ++count;
    }
  }
  if (drawn) *drawn = count;
  return true;
}
