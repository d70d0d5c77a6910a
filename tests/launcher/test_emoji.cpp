// Emoji runs in text, the colour renderer over the system's emoji font and
// the flag atlas.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/emoji_flag_sheet.h"
#include "platform/emoji_render.h"
#include "support.h"

namespace {

std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

struct Found {
  bool found;
  int start, len;
};

Found scan(const std::string& s, int from = 0) {
  Found r{false, -1, -1};
  r.found = kiln_emoji_scan(s.data(), static_cast<int>(s.size()), from, &r.start, &r.len) == 1;
  return r;
}

struct ScanCase {
  const char* name;
  std::string text;
  int from;
  bool found;
  int start, len;
};

TEST(EmojiScan, Runs) {
  const uint32_t man = 0x1F468, woman = 0x1F469, girl = 0x1F467, zwj = 0x200D, vs = 0xFE0F;
  const std::vector<ScanCase> cases = {
      {"plain text", "hello", 0, false, 0, 0},
      {"emoji after ascii", "ab" + u8({0x1F600}) + "c", 0, true, 2, 4},
      {"from past the emoji", "ab" + u8({0x1F600}) + "c", 3, false, 0, 0},
      {"second emoji from an offset", u8({0x1F600, 0x1F601}), 4, true, 4, 4},
      // Keycaps.
      {"keycap with selector", u8({'#', vs, 0x20E3}), 0, true, 0, 7},
      {"keycap without selector", u8({'7', 0x20E3}), 0, true, 0, 4},
      {"star keycap", u8({'*', vs, 0x20E3}), 0, true, 0, 7},
      {"hash and selector alone", u8({'#', vs}), 0, false, 0, 0},
      {"digit alone", "5", 0, false, 0, 0},
      {"keycap mark alone", u8({0x20E3}), 0, false, 0, 0},
      // Regional indicators.
      {"flag pair", u8({0x1F1EF, 0x1F1F5}), 0, true, 0, 8},
      {"lone indicator then a", u8({0x1F1EF}) + "a", 0, true, 0, 4},
      {"three indicators", u8({0x1F1EF, 0x1F1F5, 0x1F1FA}), 0, true, 0, 8},
      // Set P with selector and skin tone.
      {"thumbs up selector tone", u8({0x1F44D, vs, 0x1F3FD}), 0, true, 0, 11},
      {"thumbs up tone", u8({0x1F44D, 0x1F3FD}), 0, true, 0, 8},
      {"modifier takes no modifier", u8({0x1F3FB, 0x1F3FC}), 0, true, 0, 4},
      {"watch (P, BMP)", u8({0x231A}), 0, true, 0, 3},
      {"last of P", u8({0x1FAFF}), 0, true, 0, 4},
      {"just past P", u8({0x1FB00}), 0, false, 0, 0},
      // Set T needs the selector.
      {"heart alone", u8({0x2764}), 0, false, 0, 0},
      {"heart with selector", u8({0x2764, vs}), 0, true, 0, 6},
      {"copyright with selector", u8({0xA9, vs}), 0, true, 0, 5},
      {"pointing finger selector tone", u8({0x261D, vs, 0x1F3FB}), 0, true, 0, 10},
      {"pointing finger tone without selector", u8({0x261D, 0x1F3FB}), 0, true, 3, 4},
      // Tags.
      {"england flag", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}), 0, true, 0, 28},
      {"tags without cancel", u8({0x1F3F4, 0xE0067, 0xE0062}), 0, true, 0, 4},
      {"cancel tag without tags", u8({0x1F3F4, 0xE007F}), 0, true, 0, 4},
      // Joiner chains.
      {"family", u8({man, zwj, woman, zwj, girl}), 0, true, 0, 18},
      {"trailing joiner", u8({man, zwj}), 0, true, 0, 4},
      {"joiner then text", u8({man, zwj}) + "x", 0, true, 0, 4},
      {"joiner then text symbol", u8({man, zwj, 0x2764}), 0, true, 0, 4},
      {"kiss with heart", u8({woman, zwj, 0x2764, vs, zwj, 0x1F48B, zwj, man}), 0, true, 0, 27},
      {"rainbow flag", u8({0x1F3F3, vs, zwj, 0x1F308}), 0, true, 0, 14},
      // Broken UTF-8 is stepped over byte by byte.
      {"stray continuation", "\x80\x80" + u8({0x1F600}), 0, true, 2, 4},
      {"cut emoji", std::string("\xF0\x9F\x98"), 0, false, 0, 0},
      {"cut emoji before a whole one", "\xF0\x9F" + u8({0x1F600}), 0, true, 2, 4},
  };
  for (const ScanCase& c : cases) {
    const Found r = scan(c.text, c.from);
    EXPECT_EQ(r.found, c.found) << c.name;
    if (c.found && r.found) {
      EXPECT_EQ(r.start, c.start) << c.name;
      EXPECT_EQ(r.len, c.len) << c.name;
    }
  }
}

TEST(EmojiScan, NullArgumentsAndBounds) {
  int a = 0, b = 0;
  const std::string s = u8({0x1F600});
  EXPECT_EQ(kiln_emoji_scan(nullptr, 4, 0, &a, &b), 0);
  EXPECT_EQ(kiln_emoji_scan(s.data(), 4, 0, nullptr, &b), 0);
  EXPECT_EQ(kiln_emoji_scan(s.data(), 4, 0, &a, nullptr), 0);
  EXPECT_EQ(kiln_emoji_scan(s.data(), 0, 0, &a, &b), 0);
  EXPECT_EQ(kiln_emoji_scan(s.data(), 4, 4, &a, &b), 0);
  // A length shorter than the text: the emoji is cut and is no run.
  EXPECT_EQ(kiln_emoji_scan(s.data(), 3, 0, &a, &b), 0);
}

// Every code point on its own and with a variation selector 16 after it:
// the presentation set (1,474 code points) and the regional indicators (26)
// are runs alone; the text-default set (133) only with the selector.
TEST(EmojiScan, SetSizes) {
  int alone = 0, with_selector_only = 0, regional = 0;
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string s = u8({cp});
    const Found r = scan(s);
    if (r.found) {
      ASSERT_EQ(r.start, 0);
      ASSERT_EQ(r.len, static_cast<int>(s.size()));
      ++alone;
      if (cp >= 0x1F1E6 && cp <= 0x1F1FF) ++regional;
      continue;
    }
    const std::string v = s + u8({0xFE0F});
    const Found rv = scan(v);
    if (rv.found && rv.start == 0 && rv.len == static_cast<int>(v.size())) ++with_selector_only;
  }
  EXPECT_EQ(regional, 26);
  EXPECT_EQ(alone - regional, 1474);
  EXPECT_EQ(with_selector_only, 133);
}

TEST(EmojiFlags, Code) {
  struct Case {
    const char* name;
    std::string text;
    int ok;
    char first, second;
  };
  const std::vector<Case> cases = {
      {"JP", u8({0x1F1EF, 0x1F1F5}), 1, 'J', 'P'},
      {"AZ edges", u8({0x1F1E6, 0x1F1FF}), 1, 'A', 'Z'},
      {"one indicator", u8({0x1F1EF}), 0, 0, 0},
      {"three indicators", u8({0x1F1EF, 0x1F1F5, 0x1F1FA}), 0, 0, 0},
      {"indicator and emoji", u8({0x1F1EF, 0x1F600}), 0, 0, 0},
      {"below the indicators", u8({0x1F1E5, 0x1F1F5}), 0, 0, 0},
      {"letters", "JPJPJPJP", 0, 0, 0},
  };
  for (const Case& c : cases) {
    char a = '?', b = '?';
    EXPECT_EQ(kiln_emoji_flags_code(c.text.data(), static_cast<int>(c.text.size()), &a, &b), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(a, c.first) << c.name;
      EXPECT_EQ(b, c.second) << c.name;
    }
  }
  const std::string jp = u8({0x1F1EF, 0x1F1F5});
  EXPECT_EQ(kiln_emoji_flags_code(jp.data(), 8, nullptr, nullptr), 1);
  EXPECT_EQ(kiln_emoji_flags_code(nullptr, 8, nullptr, nullptr), 0);
}

// How colourful a bitmap is: the largest channel spread of a visible pixel.
int colourfulness(const EmojiBitmap& b) {
  int best = 0;
  for (int i = 0; i < b.width * b.height; ++i) {
    const unsigned char* p = b.pixels + i * 4;
    if (p[3] < 128) continue;
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    best = std::max(best, hi - lo);
  }
  return best;
}

int visible(const EmojiBitmap& b) {
  int n = 0;
  for (int i = 0; i < b.width * b.height; ++i) n += b.pixels[i * 4 + 3] != 0;
  return n;
}

TEST(EmojiRender, GrinningFaceInColour) {
  EXPECT_STREQ(kiln_emoji_backend_name(), "freetype");
  EXPECT_EQ(kiln_emoji_backend_available(), 1);
  EXPECT_STREQ(kiln_emoji_freetype_name(), "freetype");
  EmojiBitmap b{};
  const std::string s = u8({0x1F600});
  ASSERT_EQ(kiln_emoji_render(s.data(), 4, 16, &b), 1);
  EXPECT_EQ(b.height, 16);
  EXPECT_GE(b.width, 12);
  EXPECT_LE(b.width, 1024);
  EXPECT_GT(visible(b), 16 * 16 / 3);
  EXPECT_GT(colourfulness(b), 100);  // the yellow face is far from grey
  kiln_emoji_free(&b);
  EXPECT_EQ(b.pixels, nullptr);
  EXPECT_EQ(b.width, 0);
  kiln_emoji_free(nullptr);
}

// Straight alpha: an edge pixel that is half covered keeps the face's
// yellow instead of a darkened one.
TEST(EmojiRender, EdgesAreNotPremultiplied) {
  EmojiBitmap b{};
  const std::string s = u8({0x1F600});
  ASSERT_EQ(kiln_emoji_render(s.data(), 4, 64, &b), 1);
  int checked = 0;
  for (int i = 0; i < b.width * b.height; ++i) {
    const unsigned char* p = b.pixels + i * 4;
    if (p[3] > 40 && p[3] < 160 && p[0] > p[2] + 60) {  // a yellow-ish partly covered pixel
      EXPECT_GT(std::max(p[0], p[1]), p[3]) << "colour darkened by its alpha at pixel " << i;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
  kiln_emoji_free(&b);
}

TEST(EmojiRender, SequencesAreOneGlyph) {
  const uint32_t zwj = 0x200D, vs = 0xFE0F;
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"family", u8({0x1F468, zwj, 0x1F469, zwj, 0x1F467})},
      {"skin tone", u8({0x1F44D, 0x1F3FD})},
      {"keycap", u8({'#', vs, 0x20E3})},
      {"flag", u8({0x1F1EF, 0x1F1F5})},
      {"heart", u8({0x2764, vs})},
      {"england", u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F})},
  };
  EmojiBitmap single{};
  const std::string face = u8({0x1F600});
  ASSERT_EQ(kiln_emoji_render(face.data(), 4, 32, &single), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(platform::emoji_system_glyph_count(c.text.data(), c.text.size()), 1) << c.name;
    EmojiBitmap b{};
    ASSERT_EQ(kiln_emoji_render_win32(c.text.data(), static_cast<int>(c.text.size()), 32, &b), 1) << c.name;
    EXPECT_EQ(b.height, 32) << c.name;
    EXPECT_NEAR(b.width, single.width, 4) << c.name;
    kiln_emoji_free(&b);
  }
  // The same people without joiners are three pictures, three times as wide.
  const std::string three = u8({0x1F468, 0x1F469, 0x1F467});
  EXPECT_EQ(platform::emoji_system_glyph_count(three.data(), three.size()), 3);
  EmojiBitmap b{};
  ASSERT_EQ(kiln_emoji_render(three.data(), static_cast<int>(three.size()), 32, &b), 1);
  EXPECT_NEAR(b.width, 3 * single.width, 6);
  kiln_emoji_free(&b);
  kiln_emoji_free(&single);
}

TEST(EmojiRender, RefusedArgumentsLeaveAnEmptyRecord) {
  const std::string face = u8({0x1F600});
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += face;  // 40 faces at 32 px: wider than 1,024
  struct Case {
    const char* name;
    const char* text;
    int len, px;
  };
  const std::vector<Case> cases = {
      {"null text", nullptr, 4, 16},
      {"zero length", face.data(), 0, 16},
      {"zero size", face.data(), 4, 0},
      {"negative size", face.data(), 4, -5},
      {"taller than 1024", face.data(), 4, 1025},
      {"wider than 1024", wide.data(), static_cast<int>(wide.size()), 32},
      {"letters the font lacks", "abc", 3, 16},
  };
  for (const Case& c : cases) {
    EmojiBitmap b{7, 7, reinterpret_cast<unsigned char*>(1)};
    EXPECT_EQ(kiln_emoji_render(c.text, c.len, c.px, &b), 0) << c.name;
    EXPECT_EQ(b.width, 0) << c.name;
    EXPECT_EQ(b.height, 0) << c.name;
    EXPECT_EQ(b.pixels, nullptr) << c.name;
  }
  EXPECT_EQ(kiln_emoji_render(face.data(), 4, 16, nullptr), 0);
  EmojiBitmap b{};
  ASSERT_EQ(kiln_emoji_render(face.data(), 4, 960, &b), 1);
  EXPECT_EQ(b.height, 960);
  EXPECT_LE(b.width, 1024);
  kiln_emoji_free(&b);
}

// ---------------------------------------------------------------------------
// Flag atlas.

// Writes a PNG of w x h pixels; cell (row, col) of a 26 x 26 grid gets
// colour c when paint says so, everything else is transparent.
std::string write_sheet(const lt::TempDir& dir, const char* name, int w, int h,
                        const std::vector<std::pair<int, int>>& cells, const unsigned char rgba[4]) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 0);
  const int cw = w / 26, ch = h / 26;
  for (auto [row, col] : cells)
    for (int y = row * ch; y < (row + 1) * ch; ++y)
      for (int x = col * cw; x < (col + 1) * cw; ++x)
        std::copy(rgba, rgba + 4, &px[(static_cast<size_t>(y) * w + x) * 4]);
  const std::string path = dir.str(name);
  EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
  return path;
}

int cell(char c) { return c - 'A'; }

TEST(EmojiFlags, AtlasLoadRenderAndFallback) {
  lt::TempDir dir;
  const unsigned char red[4] = {200, 20, 30, 255};
  const unsigned char half[4] = {10, 200, 40, 128};
  EXPECT_EQ(kiln_emoji_flags_load(nullptr), 0);
  EXPECT_EQ(kiln_emoji_flags_load(""), 0);
  EXPECT_EQ(kiln_emoji_flags_load(dir.str("missing.png").c_str()), 0);
  EXPECT_EQ(kiln_emoji_flags_load(dir.str().c_str()), 0);  // a folder
  lt::write_bytes(dir.path() / "junk.png", std::vector<uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(kiln_emoji_flags_load(dir.str("junk.png").c_str()), 0);
  EXPECT_EQ(kiln_emoji_flags_available(), 0);
  EXPECT_EQ(kiln_emoji_flags_has('J', 'P'), 0);

  const std::string good =
      write_sheet(dir, "good.png", 1040, 780, {{cell('J'), cell('P')}, {cell('D'), cell('E')}}, red);
  ASSERT_EQ(kiln_emoji_flags_load(good.c_str()), 1);
  EXPECT_EQ(kiln_emoji_flags_available(), 1);
  EXPECT_EQ(kiln_emoji_flags_has('J', 'P'), 1);
  EXPECT_EQ(kiln_emoji_flags_has('j', 'p'), 1);
  EXPECT_EQ(kiln_emoji_flags_has('P', 'J'), 0);  // row is the first letter
  EXPECT_EQ(kiln_emoji_flags_has('U', 'S'), 0);  // transparent cell
  EXPECT_EQ(kiln_emoji_flags_has('1', 'P'), 0);

  // 52 x 39 is refused (39 is no multiple of 26); the loaded atlas stays.
  const std::string bad = write_sheet(dir, "bad.png", 52, 39, {}, red);
  EXPECT_EQ(kiln_emoji_flags_load(bad.c_str()), 0);
  const std::string tiny = write_sheet(dir, "tiny.png", 13, 26, {}, red);
  EXPECT_EQ(kiln_emoji_flags_load(tiny.c_str()), 0);
  EXPECT_EQ(kiln_emoji_flags_has('J', 'P'), 1);

  // A 40 x 30 cell at 24 px is 32 x 24, the cell's colour throughout.
  EmojiBitmap b{};
  ASSERT_EQ(kiln_emoji_flags_render('j', 'P', 24, &b), 1);
  EXPECT_EQ(b.width, 32);
  EXPECT_EQ(b.height, 24);
  for (int i = 0; i < b.width * b.height; ++i) ASSERT_TRUE(std::equal(red, red + 4, b.pixels + i * 4)) << "pixel " << i;
  kiln_emoji_free(&b);
  // Enlarged past the cell: every pixel still covers one source pixel.
  ASSERT_EQ(kiln_emoji_flags_render('D', 'E', 90, &b), 1);
  EXPECT_EQ(b.width, 120);
  EXPECT_TRUE(std::equal(red, red + 4, b.pixels + (89 * 120 + 119) * 4));
  kiln_emoji_free(&b);
  for (auto [a, c, px] : std::vector<std::tuple<char, char, int>>{{'U', 'S', 24}, {'J', 'P', 0}, {'#', 'P', 24}})
    EXPECT_EQ(kiln_emoji_flags_render(a, c, px, &b), 0) << a << c << px;

  // kiln_emoji_render takes the pair from the atlas when it holds it, and
  // from the system renderer when it does not.
  const std::string jp = u8({0x1F1EF, 0x1F1F5}), us = u8({0x1F1FA, 0x1F1F8});
  ASSERT_EQ(kiln_emoji_render(jp.data(), 8, 24, &b), 1);
  EXPECT_EQ(b.width, 32);
  EXPECT_TRUE(std::equal(red, red + 4, b.pixels));
  kiln_emoji_free(&b);
  ASSERT_EQ(kiln_emoji_render(us.data(), 8, 24, &b), 1);
  EXPECT_GT(colourfulness(b), 60);
  kiln_emoji_free(&b);

  // Alpha-weighted colour, plain average alpha: a cell half transparent,
  // half solid gives the solid half's colour at half its alpha... here a
  // uniform half-alpha cell keeps colour and alpha.
  const std::string semi = write_sheet(dir, "semi.png", 260, 260, {{cell('F'), cell('R')}}, half);
  ASSERT_EQ(kiln_emoji_flags_load(semi.c_str()), 1);
  EXPECT_EQ(kiln_emoji_flags_has('J', 'P'), 0);  // replaced
  ASSERT_EQ(kiln_emoji_flags_render('F', 'R', 5, &b), 1);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.pixels[0], 10);
  EXPECT_EQ(b.pixels[1], 200);
  EXPECT_EQ(b.pixels[3], 128);
  kiln_emoji_free(&b);
}

// The sheet the build makes from the emoji renderer: real flags where a
// region code has one, nothing where it has none.
TEST(EmojiFlags, GeneratedSheet) {
  std::vector<uint8_t> rgba;
  int drawn = 0;
  ASSERT_TRUE(emoji_flag_sheet_build(40, 30, &rgba, &drawn));
  EXPECT_GT(drawn, 200);  // every country and a few more regions
  EXPECT_LT(drawn, 676);
  lt::TempDir dir;
  const std::string path = dir.str("flags.png");
  ASSERT_TRUE(stbi_write_png(path.c_str(), 1040, 780, 4, rgba.data(), 1040 * 4));
  ASSERT_EQ(kiln_emoji_flags_load(path.c_str()), 1);
  for (const char* code : {"JP", "DE", "FR", "US", "BR", "GB"})
    EXPECT_EQ(kiln_emoji_flags_has(code[0], code[1]), 1) << code;
  for (const char* code : {"AA", "ZZ", "QQ", "XY"}) EXPECT_EQ(kiln_emoji_flags_has(code[0], code[1]), 0) << code;
  EmojiBitmap b{};
  ASSERT_EQ(kiln_emoji_flags_render('J', 'P', 24, &b), 1);
  EXPECT_EQ(b.width, 32);
  EXPECT_EQ(b.height, 24);
  EXPECT_GT(colourfulness(b), 100);  // the red disc
  kiln_emoji_free(&b);
}

}  // namespace
