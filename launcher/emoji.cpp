// Emoji runs in UTF-8 text, the flag atlas and the entry point that renders
// one run through the atlas or the system renderer.
#include "launcher/emoji.h"

#include <stb_image.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/emoji_render.h"
#include "platform/file_read.h"

namespace {

// ---------------------------------------------------------------------------
// Characters.

struct Range {
  // Both ends are inclusive; a single code point has lo equal to hi.
  uint32_t lo, hi;
};

// Shown as emoji by default.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Shown as text unless a variation selector 16 follows.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},   {0x23ED, 0x23EF}, {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},   {0x25C0, 0x25C0}, {0x25FB, 0x25FC},
    {0x2600, 0x2604},   {0x260E, 0x260E},   {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C}, {0x26A0, 0x26A0},
    {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},   {0x26CF, 0x26CF},   {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26EB, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764}, {0x27A1, 0x27A1},
    {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// The sets are sorted and disjoint: a binary search finds the one range
// that may hold cp.
template <size_t N>
bool in(const Range (&set)[N], uint32_t cp) {
  // The half-open span [lo, hi) holds the ranges still in question. Each step drops the middle
  // range with all those on its wrong side, so a table that is out of order would hide entries.
  size_t lo = 0, hi = N;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (cp > set[mid].hi) {
      lo = mid + 1;
    } else if (cp < set[mid].lo) {
      hi = mid;
    } else {
      return true;
    }
  }
  return false;
}

// Selector 16 asks for the emoji form, the keycap mark encloses the character before it, the
// joiner glues elements into one picture, and the cancel tag closes a tag sequence.
constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kCancelTag = 0xE007F;
// The 26 regional indicators stand for A to Z; two in a row make a flag.
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
// The five skin tones. They also lie inside the 0x1F300 range of kPresentation, so one standing
// alone is an emoji of its own.
bool is_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// Stops short of 0xE007F, the cancel tag, which scan_element tests separately as the end mark.
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Lenient UTF-8: overlong forms and surrogates pass; anything that is not a
// whole sequence is U+FFFD of one byte. n is at least 1.
int decode(const unsigned char* s, int n, uint32_t* cp) {
  // F0 9F 98 80 takes the last branch: 0x1F << 12 plus 0x18 << 6 gives 0x1F600.
  const unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  // The length is tested before the following bytes are read, so a sequence cut off by the end of
  // the text is not read beyond it.
  if ((b & 0xE0) == 0xC0 && n >= 2 && cont(s[1])) {
    *cp = (uint32_t(b & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if ((b & 0xF0) == 0xE0 && n >= 3 && cont(s[1]) && cont(s[2])) {
    *cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  if ((b & 0xF8) == 0xF0 && n >= 4 && cont(s[1]) && cont(s[2]) && cont(s[3])) {
    *cp = (uint32_t(b & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) | (uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  *cp = 0xFFFD;
  // One byte is consumed even for bad input, so a loop that advances by the result makes progress.
  return 1;
}

// The code point at s[at] when at < n (and its length), else 0 / length 0.
uint32_t peek(const unsigned char* s, int n, int at, int* len) {
  // Code point 0 is none of the marks scan_element looks for, so its lookaheads need no end test
  // of their own.
  if (at >= n) {
    *len = 0;
    return 0;
  }
  uint32_t cp = 0;
  *len = decode(s + at, n - at, &cp);
  return cp;
}

// The length of the emoji element at the start of s, 0 when none starts
// there.
int scan_element(const unsigned char* s, int n) {
  if (n <= 0) return 0;
  int l0 = 0, l = 0;
  const uint32_t cp = peek(s, n, 0, &l0);
  // Digits, '#' and '*' are plain text unless a keycap mark follows, with or without selector 16
  // between. "1" with both is 1 + 3 + 3 = 7 bytes.
  if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
    int at = 1;
    if (peek(s, n, at, &l) == kVs16) at += l;
    if (peek(s, n, at, &l) == kKeycap) return at + l;
    return 0;
  }
  // A pair is 8 bytes and a lone indicator 4. Of three in a row, the first two form one element
  // and the third is left for the next.
  if (is_regional(cp)) return is_regional(peek(s, n, l0, &l)) ? l0 + l : l0;
  if (in(kPresentation, cp)) {
    int at = l0;
    if (peek(s, n, at, &l) == kVs16) at += l;
    // A skin tone does not take another one: two in a row are two elements.
    if (!is_modifier(cp) && is_modifier(peek(s, n, at, &l))) at += l;
    // Tags are counted on a separate index and join the element only if the cancel tag closes
    // them. An unfinished tag sequence leaves the length at the base emoji.
    int tags = at;
    while (is_tag(peek(s, n, tags, &l))) tags += l;
    if (tags > at && peek(s, n, tags, &l) == kCancelTag) at = tags + l;
    return at;
  }
  if (in(kTextDefault, cp)) {
    // U+2764 alone gives 0 and stays text; followed by selector 16 it is an element of 3 + 3 = 6
    // bytes.
    if (peek(s, n, l0, &l) != kVs16) return 0;
    int at = l0 + l;
    if (is_modifier(peek(s, n, at, &l))) at += l;
    return at;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Renderer state.

// What the emoji service keeps for the process: whether the renderer was
// probed and answered, and the flag atlas (its pixels, width and cell size,
// and which of the 26 x 26 letter pairs it holds).
struct EmojiState {
  bool probed = false;
  bool backend = false;
  // Memory from stb_image, owned here until another atlas replaces it; null means no atlas is
  // loaded.
  unsigned char* sheet = nullptr;
  int sheet_w = 0;
  int cell_w = 0, cell_h = 0;
  // Indexed by first letter * 26 + second letter, both counted from A = 0.
  unsigned char present[676] = {};
};
EmojiState g_emoji;

// Draws U+1F600 at 16 pixels once and remembers the answer for the process. A failure is
// remembered as well, so the renderer is not tried again.
bool probe() {
  if (!g_emoji.probed) {
    g_emoji.probed = true;
    EmojiBitmap b{};
    g_emoji.backend = kiln_emoji_render_win32("\xF0\x9F\x98\x80", 4, 16, &b) == 1;
    // Fine after a failed draw too: the render call cleared the bitmap first, and free accepts
    // null.
    kiln_emoji_free(&b);
  }
  return g_emoji.backend;
}

// Forgets the pixels without freeing them. The render functions call this on entry, so a bitmap
// that still owns pixels has to go through kiln_emoji_free before it is reused.
void clear(EmojiBitmap* out) {
  out->width = out->height = 0;
  out->pixels = nullptr;
}

// ---------------------------------------------------------------------------
// Flag atlas.

int letter(char c) {
  // Either case counts, 'g' and 'G' both giving 6; anything but an ASCII letter gives -1.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

}  // namespace

extern "C" {

// Finds the first run at or after from and reports its byte offset and length. Callers can go on
// from start plus length until 0 comes back. A negative from begins at 0.
int kiln_emoji_scan(const char* text, int len, int from, int* out_start, int* out_len) {
  if (!text || !out_start || !out_len || len <= 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int i = from < 0 ? 0 : from;
  while (i < len) {
    const int e = scan_element(s + i, len - i);
    if (e > 0) {
      int end = i + e;
      int l = 0;
      // A joiner extends the run only when another element follows; a trailing one stays outside.
      // Two 4-byte emoji with a joiner between make one run of 4 + 3 + 4 = 11 bytes.
      while (peek(s, len, end, &l) == kZwj) {
        const int next = scan_element(s + end + l, len - end - l);
        if (next == 0) break;
        end += l + next;
      }
      *out_start = i;
      *out_len = end - i;
      return 1;
    }
    uint32_t cp = 0;
    // Steps over a whole code point, so the next try does not begin inside a multi-byte character.
    i += decode(s + i, len - i, &cp);
  }
  return 0;
}

const char* kiln_emoji_backend_name(void) { return probe() ? platform::emoji_system_name() : "none"; }

int kiln_emoji_backend_available(void) { return probe() ? 1 : 0; }

// Tries the atlas first and the system renderer second. On 1, out owns its pixels; on 0 it is
// empty.
int kiln_emoji_render(const char* text, int len, int px, EmojiBitmap* out) {
  if (!out) return 0;
  clear(out);
  if (!text || len <= 0 || px <= 0) return 0;
  char a = 0, b = 0;
  // A flag pair that the atlas lacks falls through to the system renderer, while one it holds is
  // drawn even where that renderer is missing.
  if (kiln_emoji_flags_code(text, len, &a, &b) && kiln_emoji_flags_has(a, b))
    return kiln_emoji_flags_render(a, b, px, out);
  if (!probe()) return 0;
  return kiln_emoji_render_win32(text, len, px, out);
}

// Clearing the bitmap after the release makes a second call on it harmless.
void kiln_emoji_free(EmojiBitmap* bitmap) {
  if (!bitmap) return;
  std::free(bitmap->pixels);
  clear(bitmap);
}

// Despite the name it goes through the platform's system renderer. The raster's vector dies with
// this call, so its bytes are copied to memory that kiln_emoji_free can release.
int kiln_emoji_render_win32(const char* text, int len, int px, EmojiBitmap* out) {
  if (!out) return 0;
  clear(out);
  if (!text || len <= 0 || px <= 0) return 0;
  platform::EmojiRaster r;
  if (!platform::emoji_system_render(text, static_cast<size_t>(len), px, &r)) return 0;
  auto* pixels = static_cast<unsigned char*>(std::calloc(r.rgba.size(), 1));
  if (!pixels) return 0;
  std::memcpy(pixels, r.rgba.data(), r.rgba.size());
  out->width = r.width;
  out->height = r.height;
  out->pixels = pixels;
  return 1;
}

int kiln_emoji_render_freetype(const char* text, int len, int px, EmojiBitmap* out) {
  return kiln_emoji_render_win32(text, len, px, out);
}

// Asks the platform directly and leaves the probe flags alone.
const char* kiln_emoji_freetype_name(void) {
  return platform::emoji_system_ready() ? platform::emoji_system_name() : "none";
}

// Reads, decodes and checks the new image before touching the state, so a failed load leaves an
// earlier atlas in use.
int kiln_emoji_flags_load(const char* path) {
  if (!path || !*path) return 0;
  std::vector<uint8_t> file;
  if (!platform::read_regular_file(path, platform::kMaxImageBytes, file) || file.empty()) return 0;
  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb_image deliver RGBA whatever the file holds; the pixel offsets in this
  // file count on four bytes.
  unsigned char* px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
  if (!px) return 0;
  // The sheet is a grid of 26 x 26 equal cells: 832 x 624 gives cells of 32 x 24. A remainder
  // would shift the later cells.
  if (w < 26 || h < 26 || w % 26 != 0 || h % 26 != 0) {
    stbi_image_free(px);
    return 0;
  }
  stbi_image_free(g_emoji.sheet);
  g_emoji.sheet = px;
  g_emoji.sheet_w = w;
  g_emoji.cell_w = w / 26;
  g_emoji.cell_h = h / 26;
  std::memset(g_emoji.present, 0, sizeof g_emoji.present);
  // The row is the first letter and the column the second, so DE is row 3, column 4 and index 82.
  // A cell counts as present once one of its pixels is not fully transparent.
  for (int row = 0; row < 26; ++row) {
    for (int col = 0; col < 26; ++col) {
      bool any = false;
      for (int y = 0; y < g_emoji.cell_h && !any; ++y) {
        const unsigned char* line =
            g_emoji.sheet + (static_cast<size_t>(row * g_emoji.cell_h + y) * w + col * g_emoji.cell_w) * 4;
        for (int x = 0; x < g_emoji.cell_w; ++x) {
          if (line[x * 4 + 3] != 0) {
            any = true;
            break;
          }
        }
      }
      g_emoji.present[row * 26 + col] = any ? 1 : 0;
    }
  }
  return 1;
}

int kiln_emoji_flags_available(void) { return g_emoji.sheet ? 1 : 0; }

int kiln_emoji_flags_has(char first, char second) {
  const int a = letter(first), b = letter(second);
  if (!g_emoji.sheet || a < 0 || b < 0) return 0;
  return g_emoji.present[a * 26 + b];
}

// Accepts exactly two regional indicators of four bytes each. They share F0 9F 87, and the last
// byte runs from A6 for A to BF for Z, so A9 and AA give 'D' and 'E'.
int kiln_emoji_flags_code(const char* text, int len, char* out_first, char* out_second) {
  if (!text || len != 8) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (int half = 0; half < 2; ++half) {
    const unsigned char* p = s + half * 4;
    if (p[0] != 0xF0 || p[1] != 0x9F || p[2] != 0x87 || p[3] < 0xA6 || p[3] > 0xBF) return 0;
  }
  // Written only after both halves have passed; either pointer may be null.
  if (out_first) *out_first = static_cast<char>('A' + (s[3] - 0xA6));
  if (out_second) *out_second = static_cast<char>('A' + (s[7] - 0xA6));
  return 1;
}

// Scales one atlas cell to px rows by averaging the source pixels under each output pixel.
int kiln_emoji_flags_render(char first, char second, int px, EmojiBitmap* out) {
  if (!out) return 0;
  clear(out);
  const int a = letter(first), b = letter(second);
  if (a < 0 || b < 0 || !g_emoji.sheet || !g_emoji.present[a * 26 + b] || px <= 0) return 0;
  // The width keeps the cell's proportions, rounded to the nearest pixel: a 32 x 24 cell at px 12
  // gives 16.
  const int w = static_cast<int>(
      static_cast<float>(g_emoji.cell_w) * static_cast<float>(px) / static_cast<float>(g_emoji.cell_h) + 0.5f);
  // A very narrow cell can round to width 0. The upper limit on both sides also bounds the
  // allocation below.
  if (w <= 0 || w > platform::kEmojiMaxSide || px > platform::kEmojiMaxSide) return 0;
  auto* pixels = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(w) * px * 4, 1));
  if (!pixels) return 0;
  // Source span [lo, hi) of output index i out of n over a cell side of
  // cell pixels; never empty, so an enlargement still covers one pixel.
  auto span = [](int i, int n, int cell, int* lo, int* hi) {
    *lo = static_cast<int>(static_cast<long long>(i) * cell / n);
    // Going from 24 rows to 12, index 5 covers [10, 12); from 24 to 48 it covers [2, 3). The
    // product is formed in long long so that it cannot overflow int.
    const int end = static_cast<int>(static_cast<long long>(i + 1) * cell / n);
    *hi = end > *lo + 1 ? end : *lo + 1;
    if (*hi > cell) *hi = cell;
  };
  for (int i = 0; i < px; ++i) {
    int y0 = 0, y1 = 0;
    span(i, px, g_emoji.cell_h, &y0, &y1);
    for (int j = 0; j < w; ++j) {
      int x0 = 0, x1 = 0;
      span(j, w, g_emoji.cell_w, &x0, &x1);
      float sa = 0, sr = 0, sg = 0, sb = 0;
      int count = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const unsigned char* p =
              g_emoji.sheet +
              (static_cast<size_t>(a * g_emoji.cell_h + y) * g_emoji.sheet_w + b * g_emoji.cell_w + x) * 4;
          // Colours are summed weighted by alpha, so the hidden colour of transparent pixels does
          // not tint the edges.
          const float al = p[3] / 255.0f;
          sa += al;
          sr += p[0] * al;
          sg += p[1] * al;
          sb += p[2] * al;
          ++count;
        }
      }
      unsigned char* d = pixels + (static_cast<size_t>(i) * w + j) * 4;
      // Avoids a division by zero; calloc has already made the pixel transparent black.
      if (count == 0 || sa == 0) continue;
      // Colour is divided by the alpha sum, alpha by the pixel count. One opaque red pixel and one
      // transparent pixel give red 255 with alpha 128.
      d[0] = static_cast<unsigned char>(static_cast<int>(sr / sa + 0.5f));
      d[1] = static_cast<unsigned char>(static_cast<int>(sg / sa + 0.5f));
      d[2] = static_cast<unsigned char>(static_cast<int>(sb / sa + 0.5f));
      d[3] = static_cast<unsigned char>(static_cast<int>(sa / static_cast<float>(count) * 255.0f + 0.5f));
    }
  }
  // Filled in last, so that the failing returns above leave out empty.
  out->width = w;
  out->height = px;
  out->pixels = pixels;
  return 1;
}

}  // extern "C"
