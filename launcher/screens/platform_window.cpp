// The launcher's own SDL window with an OpenGL 3.3 core context, its sizes
// and UI scale, and the pictures it shows (window icon, textures).
#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/switches.h"
#include "launcher/screens/window.h"
#include "launcher/model.h"
#include "launcher/util.h"
#include "platform/file_read.h"

namespace sw = gbakiln::switches;

namespace {

// Read by quit_sdl_if_owned on each failed open after SDL_Init has succeeded and on each close.
// Neither open nor close resets it, so a value set once holds for the later runs of the process
// too.
int s_quit_sdl = 1;

// HWY_FORCE_SCALE when it holds a number above 1 and at most 4, else 0.
float forced_scale() {
  // strtof reads only the leading number, so "2x" counts as 2, while plain text gives 0 and falls
  // out of the range. Exactly 1 also returns 0, which callers take as not forced.
  const auto& v = sw::value(sw::HWY_FORCE_SCALE);
  if (!v || v->empty()) return 0.0f;
  const float f = std::strtof(v->c_str(), nullptr);
  return (f > 1.0f && f <= 4.0f) ? f : 0.0f;
}

// The area comes as width, x, height, for example "1280x720". The outputs are written only on
// success, so a caller's own values survive a false return.
bool forced_bounds(int* w, int* h) {
  const auto& v = sw::value(sw::HWY_FORCE_USABLE_BOUNDS);
  if (!v || v->empty()) return false;
  int a = 0, b = 0;
  if (std::sscanf(v->c_str(), "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

// Controllers stay open between runs while SDL does; they are closed before
// SDL goes.
void quit_sdl_if_owned() {
  if (!s_quit_sdl) return;
  launcher_input_shutdown();
  SDL_Quit();
}

}  // namespace

extern "C" {

// The starting size for a request within a usable area (room = area - 64
// in each direction), before the window exists.
void launcher_platform_start_size(int req_w, int req_h, int area_w, int area_h, int* out_w, int* out_h) {
  // A request that fits the room, or a room that is not positive, leaves the size as asked.
  // Otherwise both sides shrink by the smaller ratio: 1100x880 in a 1366x768 area has a room of
  // 1302x704, ratios 1.18 and 0.8, and becomes 880x704.
  int w = req_w, h = req_h;
  const int room_w = area_w - 64, room_h = area_h - 64;
  if (room_w > 0 && room_h > 0 && (req_w > room_w || req_h > room_h)) {
    const double rw = static_cast<double>(room_w) / req_w;
    const double rh = static_cast<double>(room_h) / req_h;
    const double r = rw < rh ? rw : rh;
    if (r < 1.0) {
      // The small bias keeps an exact fit from truncating one pixel short.
      const int sw = static_cast<int>(req_w * r + 1e-9);
      const int sh = static_cast<int>(req_h * r + 1e-9);
      h = sh < room_h ? sh : room_h;
      // The width is held at 820 where the room allows, even if that breaks the proportions. In a
      // 1024x600 area the room is 960x536 and the ratio 0.609, so 670x536 becomes 820x536.
      if (sw < 820 && room_w >= 820) {
        w = 820;
      } else {
        w = sw < room_w ? sw : room_w;
      }
      // The height has a floor of 600 in the same way: a 700x1000 area scales 1100x880 to 636x508,
      // and the result is 636x600.
      if (room_h >= 600 && sh < 600) h = 600;
    }
  }
  *out_w = w;
  *out_h = h;
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit; }

// Returns 1 with the window shown or hidden as asked, its context current and the metrics filled.
// On 0 the window and context pointers are null, because the struct is cleared first and a
// half-made window is destroyed.
int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
  if (!p) return 0;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("kui:platform_open:begin");
  // Tells SDL that the program has its own main; it has to come before SDL_Init.
  SDL_SetMainReady();
  // These hints are read while the video driver starts, so they go before SDL_Init. With
  // per-monitor awareness and SDL's own scaling off, Windows sizes are in real pixels, and
  // launcher_platform_refresh_metrics has to find the scale from the DPI.
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
  // At default priority these three give way to a value set by the environment or, at a higher
  // priority, by the host program.
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0", SDL_HINT_DEFAULT);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  // With no display SDL falls back to its offscreen driver: a window there
  // would be invisible and the run would never end. Only a driver asked for
  // by name is used that way.
  const char* driver = SDL_GetCurrentVideoDriver();
  // The hint also reflects the SDL_VIDEODRIVER environment variable, so a driver chosen there
  // counts as asked for.
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      !(asked && SDL_strcasecmp(asked, driver) == 0)) {
    std::fprintf(stderr, "[launcher] no display: SDL found only its %s video driver\n", driver);
    quit_sdl_if_owned();
    return 0;
  }
  SDL_version v;
  SDL_GetVersion(&v);
  std::fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());

  // SDL uses these attributes when it creates the window and context, so they must be set before
  // SDL_CreateWindow.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  // A first guess: no window exists yet, so display 0 stands for the one it will open on. The
  // block after the first metrics refresh corrects the size for the real display and its scale.
  int w = width, h = height;
  if (width > 0 && height > 0) {
    int aw = 0, ah = 0;
    SDL_Rect r;
    if (forced_bounds(&aw, &ah)) {
      launcher_platform_start_size(width, height, aw, ah, &w, &h);
    } else if (SDL_GetDisplayUsableBounds(0, &r) == 0) {
      launcher_platform_start_size(width, height, r.w, r.h, &w, &h);
    }
  }
  const float forced = forced_scale();
  // A forced scale replaces the fitted size and starts again from the request, so 1100x880 at 2
  // opens as 2200x1760 before the later fit to the usable area.
  if (forced > 0.0f) {
    w = static_cast<int>(static_cast<float>(width) * forced);
    h = static_cast<int>(static_cast<float>(height) * forced);
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // Hiding needs both switches; the test switch alone still shows the window.
  const bool hidden = sw::is_set(sw::HWY_SCRIPT) && sw::is_set(sw::HWY_TEST_HIDDEN);
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_sdl_if_owned();
    return 0;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_owned();
    return 0;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  if (!hidden) SDL_RaiseWindow(p->window);
  // The sizing below needs window_scale, so the metrics are read once before it and again after
  // each resize.
  launcher_platform_refresh_metrics(p);

  if (width > 0 && height > 0) {
    // The request is in logical units and g turns it into window units. At 144 DPI with
    // pixel-sized windows, an 1100 wide window has g of about 1.5, so 1100x880 becomes about
    // 1650x1320.
    const float g = p->window_scale > 0.0f ? p->window_scale : 1.0f;
    const int want_w = static_cast<int>(static_cast<float>(width) * g);
    const int want_h = static_cast<int>(static_cast<float>(height) * g);
    SDL_Rect area{0, 0, 0, 0};
    bool have_area = forced_bounds(&area.w, &area.h);
    // Forced bounds fill only the width and height, so that area starts at 0,0.
    if (!have_area) {
      const int display = SDL_GetWindowDisplayIndex(p->window);
      have_area = display >= 0 && SDL_GetDisplayUsableBounds(display, &area) == 0 && area.w > 0 && area.h > 0;
    }
    if (!have_area) {
      if (g != 1.0f) {
        SDL_SetWindowSize(p->window, want_w, want_h);
        SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        launcher_platform_refresh_metrics(p);
      }
    } else {
      int top = 0, left = 0, bottom = 0, right = 0;
      SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
      // The margin is 16 logical units on each side, scaled: with g at 1.5 it takes 48 from each
      // direction.
      const int margin = 2 * static_cast<int>(16.0f * g);
      const int free_w = area.w - left - right - margin;
      const int free_h = area.h - top - bottom - margin;
      int set_w = want_w, set_h = want_h;
      bool maximise = false;
      // The wanted size stands when it fits, and also when borders and margin leave no free area
      // to clamp to. Otherwise each side is clamped by itself and the window is maximised:
      // 1650x1320 in a borderless 1920x1040 area with a margin of 48 becomes 1650x992.
      if (!(free_w <= 0 || free_h <= 0 || (want_w <= free_w && want_h <= free_h))) {
        set_w = want_w < free_w ? want_w : free_w;
        set_h = want_h < free_h ? want_h : free_h;
        maximise = true;
      }
      SDL_SetWindowSize(p->window, set_w, set_h);
      int x = area.x + (area.w - set_w) / 2;
      int y = area.y + (area.h - set_h) / 2;
      // SDL positions the client area, not the frame, so the top left corner is kept at least one
      // border inside the area. Without this the title bar could end up above the screen.
      if (x < area.x + left) x = area.x + left;
      if (y < area.y + top) y = area.y + top;
      SDL_SetWindowPosition(p->window, x, y);
      if (maximise) SDL_MaximizeWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  }
  launcher_boot_timing_mark("kui:platform_open:window+gl_ready");
  return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  SDL_GL_GetDrawableSize(p->window, &p->drawable_w, &p->drawable_h);
  float s = (p->drawable_w > 0 && w > 0) ? static_cast<float>(p->drawable_w) / static_cast<float>(w) : 1.0f;
  // A ratio near 1 means the window size is already in pixels, so the scale is taken from the
  // display's DPI instead: 144 / 96 gives 1.5. The DPI can only raise the scale.
  if (s <= 1.001f) {
    float hdpi = 0.0f;
    const int display = SDL_GetWindowDisplayIndex(p->window);
    if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0.0f) {
      const float dpi_scale = hdpi / 96.0f;
      if (dpi_scale > s) s = dpi_scale;
    }
  }
  const float forced = forced_scale();
  if (forced > 0.0f) s = forced;
  p->ui_scale = s;
  p->window_scale = 1.0f;
  p->logical_w = w;
  p->logical_h = h;
  // Where the window is measured in pixels, the logical size is the drawable divided by the scale:
  // 1650x1320 at 1.5 gives 1100x880 and a window_scale of 1.5. Where the system already scales, as
  // with a 1100 window and a 2200 drawable, the window size is the logical size and window_scale
  // stays 1.
  if (w > 0 && s > 1.0f && ((w == p->drawable_w && h == p->drawable_h) || forced > 0.0f)) {
    p->logical_w = static_cast<int>(static_cast<float>(p->drawable_w) / s);
    p->logical_h = static_cast<int>(static_cast<float>(p->drawable_h) / s);
    if (p->logical_w > 0) p->window_scale = static_cast<float>(w) / static_cast<float>(p->logical_w);
  }
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// The context goes before its window, and both before SDL. Textures must be freed earlier, while
// the context still exists.
void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  if (p->gl_context) {
    SDL_GL_DeleteContext(p->gl_context);
    p->gl_context = nullptr;
  }
  if (p->window) {
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  // Keeps the 3.3 core settings from carrying over to a window the host makes next when SDL stays
  // up.
  SDL_GL_ResetAttributes();
  quit_sdl_if_owned();
}

// The caller owns the returned pixels and gives them back through launcher_image_free. Width and
// height are written only on success.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
  if (!path || !*path) return nullptr;
  std::string file;
  if (launcher_util::read_file(path, file, platform::kMaxImageBytes) != launcher_util::FileRead::Read || file.empty() ||
      file.size() > static_cast<size_t>(INT32_MAX))
    return nullptr;
  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb_image expand any picture to RGBA, whatever channel count the file has.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(file.data()),
                                                static_cast<int>(file.size()), &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

void launcher_image_free(unsigned char* pixels) {
  if (pixels) stbi_image_free(pixels);
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return;
  // The surface borrows the pixels instead of copying them, so they are freed only after it. The
  // masks read the bytes as R, G, B, A on a little-endian machine.
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, w * 4, 0x000000ffu, 0x0000ff00u, 0x00ff0000u, 0xff000000u);
  if (surface) {
    SDL_SetWindowIcon(p->window, surface);
    SDL_FreeSurface(surface);
  }
  launcher_image_free(pixels);
}

// Takes the top left pixel as the key and clears the alpha of each pixel whose largest channel
// difference is within the tolerance. With key 255,0,255 and tolerance 8, 250,6,255 differs by 6
// and turns transparent, while 240,0,255 differs by 15 and stays.
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int tolerance) {
  if (!rgba || width <= 0 || height <= 0) return;
  if (tolerance < 0) tolerance = 0;
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) {
    unsigned char* px = rgba + 4 * i;
    const int dr = std::abs(px[0] - kr), dg = std::abs(px[1] - kg), db = std::abs(px[2] - kb);
    int d = dr > dg ? dr : dg;
    if (db > d) d = db;
    if (d <= tolerance) px[3] = 0;
  }
}

// Needs a current GL context. The struct is zeroed before loading, so a failed load shows as id 0,
// and a texture it already holds must be freed beforehand or its id is lost.
static LauncherTexture* texture_load(LauncherTexture* t, const char* path, bool key, int tolerance) {
  if (!t) return t;
  std::memset(t, 0, sizeof *t);
  int w = 0, h = 0;
  unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return t;
  if (key) launcher_image_apply_colorkey(pixels, w, h, tolerance);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps; without a plain
  // filter the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  // glTexImage2D has taken its copy by now, so the pixels can go.
  launcher_image_free(pixels);
  t->id = id;
  t->width = w;
  t->height = h;
  return t;
}

LauncherTexture* launcher_texture_load(LauncherTexture* t, const char* path) { return texture_load(t, path, false, 0); }

LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* t, const char* path, int tolerance) {
  return texture_load(t, path, true, tolerance);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || t->id == 0) return;
  GLuint id = t->id;
  glDeleteTextures(1, &id);
  // A zero id makes a second free do nothing.
  t->id = 0;
}

}  // extern "C"
