// Emoji in the launcher's text: every emoji run of a text shown on screen is
// replaced by one private-use character whose glyph in the font atlas is the
// run's colour picture (a sprite), and turned back into the run's own text
// where the text leaves the screens (chat sent, names stored).
//
// Sprite i owns the character U+E000 + i of the Basic Multilingual Plane's
// private use area (at most 1,024 sprites: U+E000..U+E3FF), so the
// characters fit the 16-bit characters of the installed Dear ImGui and pass
// through its text widgets and input fields unchanged.
//
// Launcher UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/screens/window.h"
#include "launcher/model.h"

struct EmojiSprite {
  std::string text;        // the run's UTF-8 bytes
  uint32_t codepoint = 0;  // kEmojiFirstCodepoint + index
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // RGBA, straight alpha
  bool ready = false;                 // rendered at the current size
  int glyph = -1;                     // custom rectangle in the font atlas, -1 until placed
};

inline constexpr uint32_t kEmojiFirstCodepoint = 0xE000;
inline constexpr int kEmojiMaxSprites = 1024;
// No new sprite once this many pixel bytes are rendered at the current size.
inline constexpr uint64_t kEmojiByteBudget = 0x7FFFFF;
// New sprites one UI frame may register (and render); runs beyond stay
// plain text this frame and are registered on a later one, so a burst of
// remote chat cannot stall a frame.
inline constexpr int kEmojiNewPerFrame = 8;
// Buffer size of a restored text (emoji_restore).
inline constexpr size_t kEmojiRestoreSize = 1024;

extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int> g_emoji_lookup;
// Pixel size the sprites are rendered at (0: colour emoji off), the bytes
// rendered at that size, and whether a new sprite waits for the font atlas.
extern int g_emoji_px;
extern uint64_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;

// Converts UTF-8 text for display into out (size bytes with the NUL, at
// least 1): emoji runs become their sprite characters where a sprite is
// ready, everything else is copied. Text that does not fit is cut at a
// character boundary. Returns the terminating NUL in out.
char* emoji_display(const char* text, char* out, size_t size);

// The reverse: sprite characters back to their runs, into out of
// kEmojiRestoreSize bytes (at most 1,023 bytes of text, cut before the
// first piece that does not fit).
void emoji_restore(const char* text, char* out);

// Dear ImGui input callback for fields that show typed and pasted emoji in
// colour; acts on edit events only and returns 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// The characters of the installed Dear ImGui are 16 bits wide, so an emoji
// above U+FFFF that reaches it as text is lost (it becomes U+FFFD). Typed
// text is converted before the UI library sees it (a text input event's
// bytes, in place, size bytes with the NUL), and the clipboard is read and
// written through the conversion (emoji_clipboard_install, after the
// platform backend has set its clipboard functions).
void emoji_text_input(char* text, size_t size);
void emoji_clipboard_install(ImGuiIO* io);

// A two-letter country code as a flag (from the flag atlas or the emoji
// renderer), or "[XY]" in the muted colour when neither has it; nothing for
// a code that is not two letters.
void np_draw_country_flag(const LauncherTheme* theme, const char* code);

// The font rebuild's part (frame loop). Renders every sprite again at px
// when px differs from the current size, within the byte budget.
void emoji_sprites_render_at(int px);
// Reserves a custom glyph in font for every ready sprite, for a font of
// font_px pixels. Call before the atlas is built.
void emoji_sprites_reserve(ImFontAtlas* atlas, ImFont* font, float font_px);
// Copies the sprites into the built atlas's RGBA pixels and marks their
// glyphs as coloured (drawn untinted). Call after the atlas is built.
void emoji_sprites_upload(ImFontAtlas* atlas, ImFont* font);
