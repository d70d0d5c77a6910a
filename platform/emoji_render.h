// The system's colour emoji renderer: one run of emoji text (UTF-8) shaped
// and drawn with the desktop's colour emoji font into a straight-alpha RGBA
// bitmap. On Linux the font is the one fontconfig names for "Noto Color
// Emoji"; FreeType loads its colour glyphs and HarfBuzz shapes the run, so a
// joiner sequence, a skin tone, a keycap or a flag comes out as one glyph.
//
// Everything is created on the first call and kept for the life of the
// process; the first call that fails to find or open the font makes every
// later call fail too. One thread only (the launcher's UI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct EmojiRaster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, R G B A, straight alpha, rows top to bottom
};

// The largest bitmap side a render may produce, and the longest text it
// takes.
inline constexpr int kEmojiMaxSide = 1024;
inline constexpr size_t kMaxRunBytes = 4096;

// Renders len bytes of UTF-8 at a line height of px pixels. False (and an
// empty raster) when the font is missing, the text has a character the font
// cannot draw, px is not above 0, or the result would be empty or larger
// than kEmojiMaxSide on a side.
bool emoji_system_render(const char* text, size_t len, int px, EmojiRaster* out);

// How many glyphs the text shapes into (a joined sequence the font draws as
// one picture counts once); 0 when the font is missing or cannot draw every
// character of the text.
// ids (when given) receives the font's glyph numbers in order.
int emoji_system_glyph_count(const char* text, size_t len, std::vector<uint32_t>* ids = nullptr);

// True when the colour emoji font was found and opened (tries once).
bool emoji_system_ready();

// The renderer's name: "freetype".
const char* emoji_system_name();

}  // namespace platform
