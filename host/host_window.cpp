/*
 * Creates the game's SDL window with its renderer and picture texture, changes their size, scale,
 * filter and full-screen mode while they live, and releases them. The live state sits in one
 * HostWindowBackend, which open fills as a local and hands to the window only once everything
 * required exists. Setters and queries check is_open first and otherwise do nothing or return a
 * default. Several setters mark redraw_pending so that a change reaches the screen without waiting
 * for a new picture. Two things are shared by all windows: the pointer host_haptic_pulse goes
 * through and the forced drawable size.
 */
#include "host/host_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/switches.h"
#include "host/host_window_backend.h"
#include "host/touch_hub.h"
#include "host/window_system_size.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

// The window opened last, not owned. Its close clears the pointer, but only if no later window has
// taken it over.
HostWindow* g_haptic_window = nullptr;
// Forced drawable size: a width of -1 means the switch has not been read yet, 0 that there is no
// override, above 0 that it applies.
int32_t s_fd_w = -1, s_fd_h = 0;

void log_display_mode(SDL_Window* w, const char* label) {
  const int display = SDL_GetWindowDisplayIndex(w);
  SDL_DisplayMode mode{};
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0)
    log("display %s: index=%d mode=%dx%d@%dHz\n", label, display, mode.w, mode.h, mode.refresh_rate);
}

// Video (with a display to show the window on), audio, controllers and
// sensors. False when there is no video.
bool init_subsystems() {
  // SDL counts initialisations per subsystem, so one that is already up is not started again. Only
  // video is required; the failures further down are logged and the window opens without that
  // device.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log("SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
    return false;
  }
  // Without a display SDL falls back to drivers that draw nowhere; a game
  // window there would be invisible, so that counts as no display unless
  // the driver was asked for by name.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      !sw::value(sw::SDL_VIDEODRIVER)) {
    log("no display to open the game window on (SDL video driver %s)\n", driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    log("SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
  // SDL_WasInit returns the subset that is running, so the result is compared with both flags:
  // having controllers but no sensors still leads to the init below.
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) {
    // The hints come before the init so that controllers found while the subsystem starts are
    // already opened with them in force.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
      log("SDL controller/sensor init failed: %s\n", SDL_GetError());
  }
  return true;
}

// The safe-area insets and the touch controls from their switches.
void read_touch_switches(HostWindowBackend* b) {
  if (const auto v = sw::value(sw::GBAKILN_SAFE_INSETS)) {
    int l = 0, t = 0, r = 0, bt = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "10,0,10,0" converts 4 items and is taken, "10,0,10,0x"
    // converts 5 and "10,0,10" only 3, and both are ignored as a whole.
    if (std::sscanf(v->c_str(), "%d,%d,%d,%d%c", &l, &t, &r, &bt, &tail) == 4) {
      b->insets[0] = std::max(0, l);
      b->insets[1] = std::max(0, t);
      b->insets[2] = std::max(0, r);
      b->insets[3] = std::max(0, bt);
    }
  }
  if (const auto& v = sw::value(sw::GBAKILN_TOUCH_CONTROLS)) {
    // An empty value or one starting with 0 turns the controls off; any other text turns them on,
    // even "no". Without the switch both fields keep their defaults.
    const bool on = !v->empty() && (*v)[0] != '0';
    b->touch.enabled = on;
    b->touch.visible = on;
  }
}

// Pixels per millimetre: the display's density, or the one the switch
// gives.
void measure_density(HostWindowBackend* b) {
  // The fallback when neither the display nor the switch gives a density of at least 40 dpi.
  float base_dpi = 96.0f;
  const int display = SDL_GetWindowDisplayIndex(b->window);
  float ddpi = 0;
  if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi >= 40.0f) {
    // The measured density is kept apart from px_per_mm, so a switch value replaces only the
    // latter. A display of 160 dpi gives 160 / 25.4, about 6.3 pixels per millimetre.
    b->display_px_per_mm = ddpi / 25.4f;
    base_dpi = ddpi;
  }
  if (const auto v = sw::value(sw::GBAKILN_TOUCH_DPI)) {
    // Text that is no number reads as 0 and fails the test below, leaving the measured density in
    // place.
    const double dpi = std::atof(v->c_str());
    if (dpi >= 40.0) {
      base_dpi = static_cast<float>(dpi);
      b->density_overridden = true;
    }
  }
  b->px_per_mm = base_dpi / 25.4f;
}

// No driver hint: SDL picks the accelerated driver of the platform (OpenGL
// on Linux) when there is one, and the software renderer otherwise. False
// (with the window destroyed) when there is none.
bool create_renderer(HostWindowBackend* b, bool resize_view) {
  // The second switch wins: with both on, presentation is not synchronized.
  const bool vsync = sw::is_on(sw::GBAKILN_VSYNC) && !sw::is_on(sw::GBAKILN_NO_VSYNC);
  if (vsync) {
    b->renderer = SDL_CreateRenderer(b->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!b->renderer)
      log("synchronized renderer unavailable; falling back to unsynchronized presentation: %s\n", SDL_GetError());
  }
  // Each step runs only if the one before gave no renderer: synchronized, then plain accelerated,
  // then software.
  if (!b->renderer) b->renderer = SDL_CreateRenderer(b->window, -1, SDL_RENDERER_ACCELERATED);
  if (!b->renderer) b->renderer = SDL_CreateRenderer(b->window, -1, SDL_RENDERER_SOFTWARE);
  if (!b->renderer) {
    log("SDL_CreateRenderer failed: %s\n", SDL_GetError());
    // The window is destroyed here, so the caller must return without touching b->window again.
    SDL_DestroyWindow(b->window);
    return false;
  }
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(b->renderer, &info) == 0) {
    b->renderer_name = info.name ? info.name : "unknown";
    // The flags come from the renderer that was actually made, so vsync reads "no" after a
    // fallback even if it was asked for.
    log("renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n", b->renderer_name.c_str(), info.flags,
        (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no", resize_view ? " (adaptive)" : "",
        b->sharp ? "sharp" : (b->linear ? "linear" : "nearest"));
  }
  return true;
}

// The colour model of the screen named by the caller or the switch.
void choose_colors(HostWindowBackend* b, const char* screen) {
  runtime::ColorSettings cs;
  runtime::ScreenKind kind = runtime::ScreenKind::raw;
  if (screen) runtime::screen_kind_from_name(screen, kind);
  // Applied after the caller's name so that the switch can override it.
  if (const auto v = sw::value(sw::GBAKILN_SCREEN)) runtime::screen_kind_from_name(*v, kind);
  cs.kind = kind;
  b->colors = std::make_unique<runtime::ColorLut>(cs);
  // The buffer for converted pixels, 3 bytes each (115200 for 240x160), is needed only when the
  // colour model changes anything. Its size follows view_w and view_h, which must be set before
  // this runs.
  if (!b->colors->identity()) b->mapped.assign(static_cast<size_t>(b->view_w) * b->view_h * 3, 0);
}

}  // namespace

// Takes printf arguments; the caller supplies the newline. Flushing each time keeps the lines in
// order with other output and on record if the process dies.
void log(const char* fmt, ...) {
  std::fputs("host_window: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

HostWindow::HostWindow() = default;
HostWindow::~HostWindow() { close(); }

bool HostWindow::open(int scale, int width, int height, const char* title, const char* screen, bool linear, bool sharp,
                      bool resize_view, bool resizable) {
  // A window that is already open is kept as it is, and the arguments of this call are ignored.
  if (open_ && backend_) return true;
  if (width < 1) width = 240;
  if (height < 1) height = 160;
  if (scale < 1) scale = 1;
  if (!init_subsystems()) return false;

  // Until the hand-over at the end the backend is local, so an early return leaves this object
  // closed. It holds raw SDL pointers, though, so each failure path has to destroy what was
  // created before it.
  auto b = std::make_unique<HostWindowBackend>();
  b->view_w = width;
  b->view_h = height;
  b->extended = width != 240 || height != 160;
  b->scale = scale;
  b->resize_driven = resize_view;
  b->resizable = resizable;
  b->sharp = sharp;
  // Sharp scaling excludes the linear filter; with both requested, sharp wins.
  b->linear = linear && !sharp;
  b->bindings = InputBindings::defaults();
  b->title = title ? title : "gbakiln";
  read_touch_switches(b.get());
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");

  Uint32 flags = SDL_WINDOW_SHOWN;
  // Any one reason is enough to allow resizing: a view that is not 240x160, a view that follows
  // the window, or the caller's wish.
  if (b->extended || resize_view || resizable) flags |= SDL_WINDOW_RESIZABLE;
  b->window = SDL_CreateWindow(b->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                               height * scale, flags);
  if (!b->window) {
    log("SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  // Needs the window, because the density is that of the display the window is on.
  measure_density(b.get());
  if (!create_renderer(b.get(), resize_view)) return false;
  log_display_mode(b->window, "open");
  if (sw::is_on(sw::GBAKILN_PRESENT_CADENCE)) start_cadence_record(b.get());

  // Every mode places the picture in its own rectangle. (The renderer's
  // logical size would letterbox the native view itself, but at a scale that
  // is not whole it rounds its viewport down to 239x159 and loses a row and
  // a column of the picture.)
  SDL_SetRenderDrawColor(b->renderer, 0, 0, 0, 255);
  b->texture = SDL_CreateTexture(b->renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!b->texture) {
    log("SDL_CreateTexture failed: %s\n", SDL_GetError());
    SDL_DestroyRenderer(b->renderer);
    SDL_DestroyWindow(b->window);
    return false;
  }
  // Set on the texture itself, which overrides the hint given earlier: with sharp and linear both
  // requested the hint says linear, but this texture uses nearest.
  SDL_SetTextureScaleMode(b->texture, b->linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);

  open_input_devices(b.get());
  // Audio may have failed to start without stopping open, so the device is opened only if the
  // subsystem is running.
  if (SDL_WasInit(SDL_INIT_AUDIO)) open_audio(b.get());
  choose_colors(b.get(), screen);

  backend_ = std::move(b);
  open_ = true;
  g_haptic_window = this;
  return true;
}

// May be called repeatedly and on a window that never opened. The SDL subsystems are left running,
// so a later open finds them up.
void HostWindow::close() {
  if (backend_) {
    HostWindowBackend* b = backend_.get();
    dump_cadence(b);
    close_audio(b);
    close_controller(b);
    if (b->gyro) SDL_SensorClose(b->gyro);
    if (b->haptic) SDL_HapticClose(b->haptic);
    if (g_haptic_window == this) g_haptic_window = nullptr;
    // Textures go before the renderer and the renderer before the window: destroying a renderer
    // frees its textures, and a later SDL_DestroyTexture would be handed a dead pointer.
    if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
    if (b->texture) SDL_DestroyTexture(b->texture);
    if (b->renderer) SDL_DestroyRenderer(b->renderer);
    if (b->window) SDL_DestroyWindow(b->window);
    backend_.reset();
  }
  open_ = false;
}

void HostWindow::set_title(const char* title) {
  if (!is_open() || !title) return;
  backend_->title = title;
  SDL_SetWindowTitle(backend_->window, title);
}

// Changes the size of the picture, not of the window. An unchanged size returns true without a
// redraw.
bool HostWindow::set_surface_size(int width, int height) {
  if (!is_open() || width <= 0 || height <= 0) return false;
  HostWindowBackend* b = backend_.get();
  if (width == b->view_w && height == b->view_h) return true;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, b->linear ? "linear" : "nearest");
  // The new texture is made before the old one is destroyed, so on failure the old picture and
  // size remain usable.
  SDL_Texture* t = SDL_CreateTexture(b->renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!t) {
    log("dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetTextureScaleMode(t, b->linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  SDL_DestroyTexture(b->texture);
  b->texture = t;
  // The sharp target was made for the old view, so it is dropped; a null pointer with zero sizes
  // marks it as absent.
  if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
  b->sharp_target = nullptr;
  b->sharp_w = b->sharp_h = 0;
  b->view_w = width;
  b->view_h = height;
  b->extended = width != 240 || height != 160;
  b->redraw_pending = true;
  // Must keep pace with the view size, or converted rows would no longer fit the buffer.
  if (b->colors && !b->colors->identity()) b->mapped.assign(static_cast<size_t>(width) * height * 3, 0);
  return true;
}

bool HostWindow::drawable_size(int* width, int* height) const {
  if (!is_open() || !width || !height) return false;
  // The switch is read once per process. Storing 0 first means that a missing or malformed value
  // is not parsed again, while "1280x720" is reported for every window from then on.
  if (s_fd_w < 0) {
    s_fd_w = 0;
    if (const auto v = sw::value(sw::GBAKILN_FORCE_DRAWABLE)) {
      int w = 0, h = 0;
      if (std::sscanf(v->c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
        s_fd_w = w;
        s_fd_h = h;
      }
    }
  }
  if (s_fd_w > 0) {
    *width = s_fd_w;
    *height = s_fd_h;
    return true;
  }
  // The window's size is preferred; the renderer's output size is the fallback when SDL gives a
  // width or height that is not positive. On false the outputs may still have been written.
  SDL_GetWindowSize(backend_->window, width, height);
  if (*width > 0 && *height > 0) return true;
  return SDL_GetRendererOutputSize(backend_->renderer, width, height) == 0 && *width > 0 && *height > 0;
}

namespace {

// After a full-screen change SDL reports the size it asked for, which the
// window system may not have granted: an X server without a window manager
// leaves the window as it is, and the picture laid out for the display's
// size would be cropped, in full screen and after it. Without a window
// manager the window's size is final: a full screen is refused and goes back
// to windowed, and SDL takes the window's real size. (A window manager's
// answer reaches SDL as the window system's own events.)
void settle_window_size(HostWindowBackend* b) {
  // In this function sw is the width SDL holds and hides the switches alias; rw and rh are what
  // the window system reports.
  int sw = 0, sh = 0, rw = 0, rh = 0;
  SDL_GetWindowSize(b->window, &sw, &sh);
  // Nothing to settle if the real size can't be had, if both agree, or if a window manager is
  // there to answer.
  if (!window_system_size(b->window, &rw, &rh) || (rw == sw && rh == sh) || window_manager_present(b->window)) return;
  if (SDL_GetWindowFlags(b->window) & SDL_WINDOW_FULLSCREEN) {
    SDL_SetWindowFullscreen(b->window, 0);
    b->fullscreen = 0;
    log("full screen refused by the window system: the window stays %dx%d\n", rw, rh);
  }
  // Comes after leaving full screen, so that it sets the windowed size. If SDL holds 1920x1080 and
  // the real window is 720x480, SDL ends up at 720x480.
  SDL_SetWindowSize(b->window, rw, rh);
}

}  // namespace

void HostWindow::set_fullscreen(int mode) {
  if (!is_open()) return;
  // Out-of-range modes go to the nearest end: -1 acts as 0 (windowed), 5 as 2 (exclusive); 1 is
  // borderless at the desktop's resolution.
  mode = std::clamp(mode, 0, 2);
  HostWindowBackend* b = backend_.get();
  if (mode == b->fullscreen) return;
  const Uint32 flags = mode == 0 ? 0 : (mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN);
  // The mode is recorded only after SDL accepts it, so a failed change leaves fullscreen() correct
  // and can be tried again.
  if (SDL_SetWindowFullscreen(b->window, flags) != 0) return;
  b->fullscreen = mode;
  b->redraw_pending = true;
  b->layout_log_due = true;
  log_display_mode(b->window, mode == 0 ? "windowed" : (mode == 1 ? "fullscreen-borderless" : "fullscreen-exclusive"));
  // Runs last because it may put fullscreen back to 0; callers should ask fullscreen() rather than
  // assume they got the mode they requested.
  settle_window_size(b);
}
int HostWindow::fullscreen() const { return is_open() ? backend_->fullscreen : 0; }

void HostWindow::adjust_scale(int delta) {
  if (!is_open() || backend_->fullscreen != 0) return;
  HostWindowBackend* b = backend_.get();
  // Scale stays within 1 to 8, so stepping up at 8 changes nothing and returns below without
  // moving the window. A step from 3 to 4 with a 240x160 view makes the window 960x640 and centres
  // it again.
  const int s = std::clamp(b->scale + delta, 1, 8);
  if (s == b->scale) return;
  b->scale = s;
  b->redraw_pending = true;
  SDL_SetWindowSize(b->window, b->view_w * s, b->view_h * s);
  SDL_SetWindowPosition(b->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}
int HostWindow::window_scale() const { return is_open() ? backend_->scale : 1; }

void HostWindow::set_linear_filter(bool on) {
  if (!is_open()) return;
  HostWindowBackend* b = backend_.get();
  b->linear = on;
  // Turning linear on ends sharp scaling, as the two exclude each other; turning it off leaves
  // sharp as it is.
  if (on && b->sharp) {
    b->sharp = false;
    if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
    b->sharp_target = nullptr;
    b->sharp_w = b->sharp_h = 0;
  }
  SDL_SetTextureScaleMode(b->texture, on ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  b->redraw_pending = true;
}
bool HostWindow::linear_filter() const { return is_open() && backend_->linear; }

void HostWindow::set_resize_driven_view(bool on) {
  if (!is_open()) return;
  HostWindowBackend* b = backend_.get();
  b->resize_driven = on;
  // Switching the mode off fixes the window's size only if neither an extended view nor the
  // caller's choice at open still calls for resizing.
  SDL_SetWindowResizable(b->window, (on || b->extended || b->resizable) ? SDL_TRUE : SDL_FALSE);
}

void HostWindow::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  if (!is_open()) return;
  // The order is left, right, top, bottom, unlike insets, which holds left, top, right, bottom.
  backend_->margins[0] = left;
  backend_->margins[1] = right;
  backend_->margins[2] = top;
  backend_->margins[3] = bottom;
}

void HostWindow::set_host_overlay(void (*overlay)(HostOverlay*)) {
  if (!is_open() || backend_->overlay == overlay) return;
  backend_->overlay = overlay;
  backend_->redraw_pending = true;
}
float HostWindow::px_per_mm() const { return is_open() ? backend_->px_per_mm : kDefaultPxPerMm; }
void HostWindow::set_presentation_anchor_top(bool on) {
  if (is_open()) backend_->anchor_top = on;
}

void HostWindow::configure_touch(bool game_policy, unsigned claims, int pad_mode, bool mouse_emulation) {
  if (!is_open()) return;
  HostWindowBackend* b = backend_.get();
  TouchPadState& t = b->touch;
  t.game_policy = game_policy;
  t.claims = claims;
  t.mouse_emulation = mouse_emulation;
  // Emulated touches come from the mouse, so the touch controls are enabled even if their switch
  // turned them off. Passing false later does not disable them again.
  if (mouse_emulation) {
    SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
    t.enabled = true;
  }
  // Has to follow the block above, since it reads enabled. A saved choice of visibility takes
  // precedence over pad_mode.
  if (!t.visibility_saved) t.visible = pad_mode > 0 && t.enabled;
  TouchHub& hub = TouchHub::instance();
  // The hub gets no claims without a game policy, although the touch state keeps the value passed
  // in.
  hub.set_claims(game_policy ? claims : 0);
  // The second time is 450 only when a game policy is on and claims the long press; a claim
  // without the policy still gives 650.
  hub.set_timing(350, game_policy && (claims & TouchHub::kClaimLongPress) ? 450 : 650);
  log("touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
      game_policy ? "game" : "none", claims, t.visible ? "visible" : "hidden", t.visibility_saved ? "saved" : "default",
      mouse_emulation ? "on" : "off", static_cast<double>(b->px_per_mm), b->insets[0], b->insets[1], b->insets[2],
      b->insets[3]);
}

void HostWindow::set_touch_config_dir(const char* dir) {
  if (!is_open() || !dir) return;
  // Stored first because read_touch_config is handed only the touch state and has no other way to
  // learn the directory.
  backend_->touch.config_dir = dir;
  read_touch_config(backend_->touch);
}

bool HostWindow::touch_pad_visible() const { return is_open() && backend_->touch.visible; }

void HostWindow::set_touch_pad_visible(bool visible) {
  if (!is_open()) return;
  const bool was = backend_->touch.visible;
  pad_set_visible(backend_->touch, visible);
  // Compares the state before and after instead of trusting the argument, so a call that changes
  // nothing asks for no redraw.
  if (backend_->touch.visible != was) backend_->redraw_pending = true;
}

bool HostWindow::redraw_pending() const { return is_open() && backend_->redraw_pending; }

void HostWindow::haptic_pulse(int duration_ms, float strength) {
  if (!is_open() || duration_ms <= 0) return;
  HostWindowBackend* b = backend_.get();
  // The device is looked for on the first pulse and only once per open window; if none is found,
  // later pulses return quietly without searching again.
  if (!b->haptics_probed) {
    b->haptics_probed = true;
    if (!SDL_WasInit(SDL_INIT_HAPTIC)) SDL_InitSubSystem(SDL_INIT_HAPTIC);
    if (SDL_NumHaptics() > 0) {
      b->haptic = SDL_HapticOpen(0);
      // A device that can't rumble is closed and forgotten, so that the null check at the end
      // covers it too.
      if (b->haptic && SDL_HapticRumbleInit(b->haptic) != 0) {
        SDL_HapticClose(b->haptic);
        b->haptic = nullptr;
      }
    }
    log("haptics %s\n", b->haptic ? "available" : "unavailable");
  }
  if (b->haptic) SDL_HapticRumblePlay(b->haptic, std::clamp(strength, 0.0f, 1.0f), static_cast<Uint32>(duration_ms));
}

// The pointer refers to the backend's own string and is dead after close.
const char* HostWindow::renderer_name() const { return is_open() ? backend_->renderer_name.c_str() : ""; }

// For code that has no window at hand: goes to the window opened last and does nothing when there
// is none.
void host_haptic_pulse(int duration_ms, float strength) {
  if (g_haptic_window && g_haptic_window->is_open()) g_haptic_window->haptic_pulse(duration_ms, strength);
}

}  // namespace gbakiln
