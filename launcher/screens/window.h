// The launcher's own window: the platform window and its images, the
// automation script and screenshots, the run window's theme, texts and boot
// timing, and the frame loop.
#pragma once

#include <stdint.h>

#include "launcher/model.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;

// ---------------------------------------------------------------------------
// Platform window and images (platform_window.cpp).

typedef struct LauncherPlatform {
  struct SDL_Window* window;
  void* gl_context;
  int logical_w, logical_h;
  int drawable_w, drawable_h;
  float ui_scale;
  float window_scale;
  uint8_t closed;
} LauncherPlatform;

typedef struct LauncherTexture {
  uint32_t id;
  int width;
  int height;
} LauncherTexture;

// The starting window size for a request within a usable display area.
void launcher_platform_start_size(int req_w, int req_h, int area_w, int area_h, int* out_w, int* out_h);
int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);
void launcher_platform_set_quit_sdl(int quit);
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);
LauncherTexture* launcher_texture_load(LauncherTexture* t, const char* path);
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* t, const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* t);
// Makes every pixel within tolerance of the first pixel transparent (the
// colour key of launcher_texture_load_colorkey).
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int tolerance);

// ---------------------------------------------------------------------------
// Automation script and screenshots (debug_script.cpp).

void launcher_debug_init(void);
int launcher_debug_active(void);
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
int launcher_capture_png(const char* path, int width, int height);

// ---------------------------------------------------------------------------
// Run window helpers (run_window.cpp).

typedef struct LauncherRgba {
  float r, g, b, a;
} LauncherRgba;

typedef struct LauncherTheme {
  LauncherRgba window_bg, window_bg_alt, panel_bg, panel_bg_alt, frame_bg, frame_hover, border, accent, accent_dim,
      accent_text, link, text, text_muted, ok, warn, nav_cursor, scanline;
  float gap_xs, gap_s, gap_m, window_padding, frame_rounding, window_rounding, size_large, font_size, size_medium,
      size_small, outline_width;
  int32_t scanlines;
} LauncherTheme;

// Fills the theme chosen by a console tag (null: the neutral theme).
void launcher_theme_for_tag(const char* tag, LauncherTheme* out);
void launcher_boot_timing_mark(const char* label);
const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);

// The frame loop: runs until the model's action is set or the window is
// closed; returns the action.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

#ifdef __cplusplus
}
#endif
