// Process-wide widescreen hooks read by the wide scanline compositor.
#include "gba/ppu_wide.h"

// Every hook with its default, once: the definitions and the reset below are
// both made from this list.
#define GBA_WS_HOOKS(X)                                              \
  X(GbaWsTilemapProvider, g_ws_tilemap_provider, nullptr)            \
  X(GbaWsBgXProvider, g_ws_bg_x_provider, nullptr)                   \
  X(uint32_t, g_ws_bg_x_provider_layers, 15)                         \
  X(GbaWsBgXYProvider, g_ws_bg_xy_provider, nullptr)                 \
  X(uint32_t, g_ws_bg_xy_provider_layers, 15)                        \
  X(int, g_ws_affine_filter_enabled, 0)                              \
  X(GbaWsAffineFilterProvider, g_ws_affine_filter_provider, nullptr) \
  X(int, g_ws_authored_margin_layers, 0)                             \
  X(int, g_ws_pillarbox, 0)                                          \
  X(int, g_ws_pillarbox_left, 0)                                     \
  X(int, g_ws_pillarbox_right, 0)                                    \
  X(GbaWsObjAttrXProvider, g_ws_obj_attr_x_provider, nullptr)        \
  X(GbaWsObjXProvider, g_ws_obj_x_provider, nullptr)                 \
  X(int, g_ws_obj_native_clip, 0)                                    \
  X(GbaWsObjMarginProvider, g_ws_obj_margin_provider, nullptr)       \
  X(unsigned, g_ws_view_width, 240)                                  \
  X(unsigned, g_ws_extra_left, 0)                                    \
  X(unsigned, g_ws_extra_right, 0)                                   \
  X(unsigned, g_ws_extra, 0)                                         \
  X(int, g_ws_active, 0)

// Carries its own semicolon, because the list puts nothing between its entries.
#define GBA_WS_DEFINE(type, name, value) type name = value;
// Leaves the type out on purpose: with it, each entry would declare a local variable hiding the
// hook, and the global would keep its old value.
#define GBA_WS_RESET(type, name, value) name = value;

extern "C" {
// The values are constants, so the hooks hold their defaults before any dynamic initialiser runs.
GBA_WS_HOOKS(GBA_WS_DEFINE)
}

namespace gba {

// Plain assignments without a lock, so no other thread may be compositing lines meanwhile.
// Installed providers are only forgotten, not called or released; whoever installed one must
// install it again after a reset.
void reset_widescreen_hooks_state() { GBA_WS_HOOKS(GBA_WS_RESET) }

}  // namespace gba
