// The launcher's automation script (HWY_SCRIPT): one command per frame, for
// unattended tests and documentation shots, and PNG screenshots of the
// launcher window.
#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/switches.h"
#include "launcher/screens/window.h"
#include "launcher/binds.h"
#include "launcher/model.h"
#include "launcher/util.h"

namespace sw = gbakiln::switches;

namespace {

// The parsed script and its place in it. The entries of commands point into text, so a filled
// Script must stay where it is: a copy would still point at the first one's buffer.
struct Script {
  bool active = false;
  char text[2048] = {};
  const char* commands[64] = {};
  int count = 0;
  int next = 0;
  int wait = 0;
  char last_text[256] = {};
};

Script s_script;

// Sets *rest to the text after the prefix, and only on a match. With "wait:30" and the prefix
// "wait:" it points at "30".
bool starts_with(const char* s, const char* prefix, const char** rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

void push_event(SDL_Event& e) { SDL_PushEvent(&e); }

// Queues a motion, a press and a release at one window position; fractions of x and y are dropped.
// The UI sees them when the event queue is next polled, not during this call.
void click(LauncherPlatform* platform, float x, float y) {
  if (!platform || !platform->window) return;
  const Uint32 window_id = SDL_GetWindowID(platform->window);
  SDL_WarpMouseInWindow(platform->window, static_cast<int>(x), static_cast<int>(y));
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id;
  e.motion.x = static_cast<Sint32>(x);
  e.motion.y = static_cast<Sint32>(y);
  push_event(e);
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = window_id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  e.button.x = static_cast<Sint32>(x);
  e.button.y = static_cast<Sint32>(y);
  push_event(e);
  // The release reuses the press event, so window, button and position are the same. SDL_PushEvent
  // copies the event, which makes changing it here harmless to the queued press.
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  push_event(e);
}

void key(LauncherPlatform* platform, const char* name) {
  const SDL_Keycode code = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
  if (code == SDLK_UNKNOWN) {
    std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    return;
  }
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.windowID = (platform && platform->window) ? SDL_GetWindowID(platform->window) : 0;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = code;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(code);
  push_event(e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  push_event(e);
}

// The whole string goes out as a single text input event, with no key events; 32 is the size of
// SDL's text field in that event.
void text(LauncherPlatform* platform, const char* t) {
  launcher_util::copy_text(s_script.last_text, sizeof s_script.last_text, t);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  e.text.windowID = (platform && platform->window) ? SDL_GetWindowID(platform->window) : 0;
  launcher_util::copy_text(e.text.text, 32, t);
  push_event(e);
}

// Returns -1 for a name not in the table, and the view command then leaves the view as it is.
int view_by_name(const char* name) {
  struct Entry {
    const char* name;
    int view;
  } static const kViews[] = {{"dashboard", 0},    {"settings", 1}, {"controller", 2}, {"netplay", 3},
                             {"assist_tools", 5}, {"credits", 6},  {"lobby", 7},      {"netplay_mode", 8}};
  for (const Entry& e : kViews) {
    if (std::strcmp(e.name, name) == 0) return e.view;
  }
  return -1;
}

}  // namespace

extern "C" {

void launcher_debug_init(void) {
  // Starts from an empty script, so a second call drops the old commands, position and wait.
  s_script = Script{};
  const auto& v = sw::value(sw::HWY_SCRIPT);
  if (!v || v->empty()) return;
  // strtok_r writes NULs over the separators, so it works on this copy and not on the switch's own
  // string.
  launcher_util::copy_text(s_script.text, sizeof s_script.text, v->c_str());
  char* save = nullptr;
  // Leading spaces and empty pieces are skipped, but trailing spaces stay in the command. "
  // view:settings;; quit" gives two commands, "view:settings" and "quit". An argument cannot
  // contain a semicolon.
  for (char* piece = strtok_r(s_script.text, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (!*piece) continue;
    if (s_script.count >= 64) break;
    s_script.commands[s_script.count++] = piece;
  }
  s_script.active = s_script.count > 0;
  if (s_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_script.count);
}

// Stays 1 after the last command has run; only launcher_debug_init clears it.
int launcher_debug_active(void) { return s_script.active ? 1 : 0; }

// Runs at most one command per call, and none while the model has an action pending.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
  if (!s_script.active || !model || model->action != 0) return;
  // After "wait:30" the next 30 calls only count down, and the 31st runs the following command. A
  // zero or non-numeric argument does not wait.
  if (s_script.wait > 0) {
    --s_script.wait;
    return;
  }
  // A script that runs out ends the same way as the quit command.
  if (s_script.next >= s_script.count) {
    model->action = 2;
    return;
  }
  // The position advances before the command runs, so an unknown or failing one is not tried
  // again.
  const char* cmd = s_script.commands[s_script.next++];
  const char* arg = nullptr;
  if (starts_with(cmd, "view:", &arg)) {
    const int v = view_by_name(arg);
    if (v == 3) model->np_listing = 0;
    if (v >= 0) launcher_model_set_view(model, v);
  } else if (starts_with(cmd, "player:", &arg)) {
    model->config_player = launcher_util::clamp(std::atoi(arg), 0, 7);
  } else if (starts_with(cmd, "capbtn:", &arg)) {
    launcher_model_begin_capture(model, std::atoi(arg));
  } else if (starts_with(cmd, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(model, std::atoi(arg));
  } else if (starts_with(cmd, "size:", &arg)) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform && platform->window) {
      SDL_SetWindowSize(platform->window, w, h);
      launcher_platform_refresh_metrics(platform);
    }
  } else if (starts_with(cmd, "click:", &arg)) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) == 2) click(platform, x, y);
  } else if (starts_with(cmd, "key:", &arg)) {
    key(platform, arg);
  } else if (starts_with(cmd, "text:", &arg)) {
    text(platform, arg);
  } else if (starts_with(cmd, "wait:", &arg)) {
    s_script.wait = std::atoi(arg);
  } else if (starts_with(cmd, "shot:", &arg)) {
    // glReadPixels counts framebuffer pixels, hence the drawable size, which on high-DPI displays
    // can differ from the window size.
    if (platform && platform->drawable_w > 0 && platform->drawable_h > 0) {
      launcher_capture_png(arg, platform->drawable_w, platform->drawable_h);
    }
  } else if (std::strcmp(cmd, "quit") == 0) {
    model->action = 2;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

// Needs the GL context current on the calling thread and reads whatever the current read buffer
// holds. Returns 1 once the PNG is written, 0 otherwise.
int launcher_capture_png(const char* path, int width, int height) {
  if (!path || !*path || width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  std::vector<unsigned char> rgba, rgb;
  // A failed allocation becomes a 0 result, so no exception leaves this C-linkage function.
  try {
    rgba.resize(w * h * 4);
    rgb.resize(w * h * 3);
  } catch (...) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return 0;
  }
  // Rows must come without padding, as the offsets below assume. The setting stays in the GL
  // context after the call.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (size_t y = 0; y < h; ++y) {
    // OpenGL's first row is the bottom one and PNG's the top, so rows are flipped: with h = 3,
    // output row 0 reads source row 2. Alpha is dropped, which leaves the image opaque.
    const unsigned char* src = rgba.data() + (h - 1 - y) * w * 4;
    unsigned char* dst = rgb.data() + y * w * 3;
    for (size_t x = 0; x < w; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
    }
  }
  if (!stbi_write_png(path, width, height, 3, rgb.data(), width * 3)) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return 0;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return 1;
}

}  // extern "C"
