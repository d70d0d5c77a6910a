// The wide scanline compositor for the widened view, and the process-wide
// widescreen hooks (g_ws_*) it reads on every line.
#pragma once

#include <cstdint>

// One object margin pixel: colour (bit 15 set = no pixel), priority (0-3,
// larger = no pixel), order (bits 0-6 used as the object part of the depth).
struct GbaWsObjMarginPixel {
  uint16_t color;
  uint8_t priority;
  uint8_t order;
};
static_assert(sizeof(GbaWsObjMarginPixel) == 4, "margin records are 4 bytes");

extern "C" {

typedef int (*GbaWsTilemapProvider)(unsigned bg, int x, int y, uint16_t* entry);
typedef int (*GbaWsBgXProvider)(unsigned bg, unsigned view_x, int line, int* x);
typedef int (*GbaWsBgXYProvider)(unsigned bg, int x, int line, int* x_out, int* y_out);
typedef int (*GbaWsAffineFilterProvider)(unsigned bg, unsigned line, unsigned bgcnt_high, int ref_x);
typedef int (*GbaWsObjAttrXProvider)(unsigned index, uint16_t attr0, uint16_t attr1, uint16_t attr2, int* x);
typedef int (*GbaWsObjXProvider)(unsigned raw_x, int* x);
typedef const GbaWsObjMarginPixel* (*GbaWsObjMarginProvider)(int line, int* start_x, int* count, int pillarbox);

// Map entry of a text background sample point outside the native screen:
// 1 use *entry, 2 use the entry from video memory, anything else transparent.
extern GbaWsTilemapProvider g_ws_tilemap_provider;
// Per-pixel horizontal remap of a text background (negative transparent,
// 0 unchanged, positive use *x), asked for the backgrounds in the mask.
extern GbaWsBgXProvider g_ws_bg_x_provider;
extern uint32_t g_ws_bg_x_provider_layers;
// Per-pixel remap of a text background sample point.
extern GbaWsBgXYProvider g_ws_bg_xy_provider;
extern uint32_t g_ws_bg_xy_provider_layers;
// Bilinear smoothing of affine backgrounds, asked once per layer and line.
extern int g_ws_affine_filter_enabled;
extern GbaWsAffineFilterProvider g_ws_affine_filter_provider;
// Margins carry authored content.
extern int g_ws_authored_margin_layers;
// Black side margins (either side, or one side only).
extern int g_ws_pillarbox;
extern int g_ws_pillarbox_left;
extern int g_ws_pillarbox_right;
// Object x placement in native coordinates.
extern GbaWsObjAttrXProvider g_ws_obj_attr_x_provider;
extern GbaWsObjXProvider g_ws_obj_x_provider;
// Object pixels only in native columns.
extern int g_ws_obj_native_clip;
// Object pixels for one row outside the native area.
extern GbaWsObjMarginProvider g_ws_obj_margin_provider;

// Published view geometry (written by the game session, read elsewhere).
extern unsigned g_ws_view_width;
extern unsigned g_ws_extra_left;
extern unsigned g_ws_extra_right;
extern unsigned g_ws_extra;
extern int g_ws_active;

}  // extern "C"

namespace gba {

// Providers null, flags 0, both layer masks 15, view geometry 240 wide with
// no margins: the state a game session starts from. The game session calls
// it as it starts, and the runtime's process reset does.
void reset_widescreen_hooks_state();

// Composites view row top + line (line from -top to 159 + bottom) of a view
// view_width pixels wide whose native picture starts at column left.
void render_scanline_wide(uint8_t* framebuffer, int32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette, uint32_t view_width, uint32_t left, uint32_t top);

}  // namespace gba
