// Colour emoji for the launcher's screens: finding emoji runs in UTF-8
// text and rasterising one run into a straight-alpha RGBA bitmap, either
// from the flag atlas (a 26 x 26 sheet of country flags, row = first letter
// of the region code, column = second) or from the system's colour emoji
// renderer. Plain C functions; 1 means success or yes, 0 failure or no.
// Launcher UI thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A render result, owned by the caller and released with kiln_emoji_free.
// pixels holds width * height RGBA pixels, rows top to bottom, straight
// alpha. Every render clears it first, so a failed one leaves it empty.
typedef struct EmojiBitmap {
  int32_t width;
  int32_t height;
  unsigned char* pixels;
} EmojiBitmap;

// The first emoji run at or after byte offset from in len bytes of UTF-8:
// its byte offset and length. 0 when there is none or an argument is null.
int kiln_emoji_scan(const char* text, int len, int from, int* out_start, int* out_len);

// "freetype" when the system renderer works, else "none". The first call of
// these two or of kiln_emoji_render probes the renderer once per process.
const char* kiln_emoji_backend_name(void);
int kiln_emoji_backend_available(void);

// Renders one run (as kiln_emoji_scan returns it) at a line height of px
// pixels: a region-indicator pair from the flag atlas when it holds the
// flag, anything else from the system renderer.
int kiln_emoji_render(const char* text, int len, int px, EmojiBitmap* out);
void kiln_emoji_free(EmojiBitmap* bitmap);

// The system renderer itself, without flags or probe. On this platform it
// is FreeType with HarfBuzz over the desktop's colour emoji font, so both
// entry points reach it.
int kiln_emoji_render_win32(const char* text, int len, int px, EmojiBitmap* out);
int kiln_emoji_render_freetype(const char* text, int len, int px, EmojiBitmap* out);
// "freetype" when that renderer works, else "none" (no probe).
const char* kiln_emoji_freetype_name(void);

// The flag atlas: a PNG whose sides are multiples of 26 (at least 26).
// A refused file leaves the previous atlas loaded.
int kiln_emoji_flags_load(const char* path);
int kiln_emoji_flags_available(void);
// 1 when the atlas holds a flag for the two letters (either case).
int kiln_emoji_flags_has(char first, char second);
// 1 when text is exactly one region-indicator pair (8 bytes); the letters,
// upper-case, go to the out pointers that are not null.
int kiln_emoji_flags_code(const char* text, int len, char* out_first, char* out_second);
// One atlas cell scaled to a height of px pixels.
int kiln_emoji_flags_render(char first, char second, int px, EmojiBitmap* out);

#ifdef __cplusplus
}
#endif
