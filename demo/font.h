/* The demo's own 8x8 font. */
#ifndef DEMO_FONT_H
#define DEMO_FONT_H

#include <stdint.h>

#define FONT_FIRST 0x20
#define FONT_GLYPHS 64

extern const uint8_t font_glyphs[FONT_GLYPHS][8];

#endif
