// Process-wide widescreen hooks read by the wide scanline compositor.
#include "gba/ppu_wide.h"

extern "C" {
GbaWsTilemapProvider g_ws_tilemap_provider = nullptr;
GbaWsBgXProvider g_ws_bg_x_provider = nullptr;
uint32_t g_ws_bg_x_provider_layers = 15;
GbaWsBgXYProvider g_ws_bg_xy_provider = nullptr;
uint32_t g_ws_bg_xy_provider_layers = 15;
int g_ws_affine_filter_enabled = 0;
GbaWsAffineFilterProvider g_ws_affine_filter_provider = nullptr;
int g_ws_authored_margin_layers = 0;
int g_ws_pillarbox = 0;
int g_ws_pillarbox_left = 0;
int g_ws_pillarbox_right = 0;
GbaWsObjAttrXProvider g_ws_obj_attr_x_provider = nullptr;
GbaWsObjXProvider g_ws_obj_x_provider = nullptr;
int g_ws_obj_native_clip = 0;
GbaWsObjMarginProvider g_ws_obj_margin_provider = nullptr;

unsigned g_ws_view_width = 240;
unsigned g_ws_extra_left = 0;
unsigned g_ws_extra_right = 0;
unsigned g_ws_extra = 0;
int g_ws_active = 0;
}

namespace gba {

void ws_reset_hooks() {
  g_ws_tilemap_provider = nullptr;
  g_ws_bg_x_provider = nullptr;
  g_ws_bg_x_provider_layers = 15;
  g_ws_bg_xy_provider = nullptr;
  g_ws_bg_xy_provider_layers = 15;
  g_ws_affine_filter_enabled = 0;
  g_ws_affine_filter_provider = nullptr;
  g_ws_authored_margin_layers = 0;
  g_ws_pillarbox = 0;
  g_ws_pillarbox_left = 0;
  g_ws_pillarbox_right = 0;
  g_ws_obj_attr_x_provider = nullptr;
  g_ws_obj_x_provider = nullptr;
  g_ws_obj_native_clip = 0;
  g_ws_obj_margin_provider = nullptr;
  g_ws_view_width = 240;
  g_ws_extra_left = 0;
  g_ws_extra_right = 0;
  g_ws_extra = 0;
  g_ws_active = 0;
}

}  // namespace gba
