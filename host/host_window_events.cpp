// The game window's input: the event pump with its hotkeys, touch and mouse
// gestures, the keys, controller, gyro and assists it reads, the wait in the
// background, and the input devices.
#include "host/host_window.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

#include "host/host_window_backend.h"
#include "host/input_config.h"
#include "host/touch_hub.h"

namespace gbakiln {

namespace {

std::atomic<bool> g_settings_menu_requested{false};

const SDL_GameControllerButton kControllerMap[10] = {
    SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,       SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_UP,     SDL_CONTROLLER_BUTTON_DPAD_DOWN,  SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER};

// Window pixels of a mouse event to drawable pixels.
void window_to_drawable(const HostWindowBackend* b, int x, int y, float& dx, float& dy) {
  int ww = 0, wh = 0;
  SDL_GetWindowSize(b->window, &ww, &wh);
  dx = ww > 0 ? static_cast<float>(x) * static_cast<float>(b->layout.drawable_w) / static_cast<float>(ww) : 0.0f;
  dy = wh > 0 ? static_cast<float>(y) * static_cast<float>(b->layout.drawable_h) / static_cast<float>(wh) : 0.0f;
}

// A gesture the pump makes itself (Back key, emulated multi-finger taps).
Gesture host_gesture(GestureKind kind) {
  Gesture g;
  g.kind = kind;
  g.t_ms = touch_clock_ms();
  g.fingers = 1;
  return g;
}

bool open_game_controller(HostWindowBackend* b, int index) {
  SDL_GameController* c = SDL_GameControllerOpen(index);
  if (!c) return false;
  b->controller = c;
  b->controller_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
  b->controller_gyro = false;
  if (SDL_GameControllerHasSensor(c, SDL_SENSOR_GYRO) &&
      SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
    b->controller_gyro = true;
  const char* name = SDL_GameControllerName(c);
  log("controller=%s gyro=%s\n", name ? name : "unknown", b->controller_gyro ? "yes" : "no");
  return true;
}

bool key_down(const uint8_t* state, int count, int scancode) {
  return scancode >= 1 && scancode < 512 && scancode < count && state[scancode];
}

bool mods_match(uint16_t binding, uint16_t current) {
  for (uint16_t group : {kModCtrl, kModAlt, kModShift})
    if (((current & group) != 0) != ((binding & group) != 0)) return false;
  return true;
}

PadState read_pad(SDL_GameController* c) {
  PadState p;
  if (!c || !SDL_GameControllerGetAttached(c)) return p;
  p.connected = true;
  for (int i = 0; i < 21; ++i)
    p.buttons[i] = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(i)) != 0;
  for (int i = 0; i < 6; ++i) p.axes[i] = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(i));
  return p;
}

void handle_window_event(HostWindowBackend* b, const SDL_Event& e, HostInput& in) {
  switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: b->redraw_pending = true; break;
    default: break;
  }
}

// The Back key, and Backspace under mouse emulation, are a gesture.
bool is_back_key(const HostWindowBackend* b, SDL_Keycode key) {
  return key == SDLK_AC_BACK || (key == SDLK_BACKSPACE && b->touch.mouse_emulation);
}

// Back, Escape, the save and load slots, and the hotkeys.
void handle_key_down(HostWindowBackend* b, const SDL_Event& e, HostInput& in) {
  if (e.key.repeat) return;
  if (is_back_key(b, e.key.keysym.sym)) {
    TouchHub::instance().submit_gesture(host_gesture(GestureKind::back));
    return;
  }
  apply_key_press(b->bindings, e.key.keysym.sym, e.key.keysym.mod, in);
}

// The events that end the run: the system's quit, the window's close and a
// press of a key bound to quit.
bool event_quits(const HostWindowBackend* b, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING: return true;
    case SDL_WINDOWEVENT: return e.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN: {
      if (e.key.repeat || is_back_key(b, e.key.keysym.sym)) return false;
      HostInput next;
      apply_key_press(b->bindings, e.key.keysym.sym, e.key.keysym.mod, next);
      return next.quit;
    }
    default: return false;
  }
}

// True when the pump must leave this event, and all behind it, for the next
// pump: it is a press that would set again an edge this pump has set.
bool event_waits(const HostWindowBackend* b, const SDL_Event& e, const HostInput& taken) {
  if (e.type != SDL_KEYDOWN || e.key.repeat || is_back_key(b, e.key.keysym.sym)) return false;
  HostInput next;
  apply_key_press(b->bindings, e.key.keysym.sym, e.key.keysym.mod, next);
  return press_waits(taken, next);
}

void handle_finger(HostWindowBackend* b, const SDL_Event& e) {
  if (!pad_takes_fingers(b->touch)) return;
  PadFinger f;
  f.phase = e.type == SDL_FINGERDOWN ? PadFingerPhase::down
                                     : (e.type == SDL_FINGERUP ? PadFingerPhase::up : PadFingerPhase::motion);
  f.finger = e.tfinger.fingerId;
  f.mouse = e.tfinger.touchId == SDL_MOUSE_TOUCHID;
  f.x = e.tfinger.x;
  f.y = e.tfinger.y;
  pad_handle_finger(b->touch, pad_geometry(b), f, TouchHub::instance(), touch_clock_ms());
  // The pad shows its pressed buttons and its own visibility.
  if ((b->touch.visible && b->touch.enabled) || pad_toggle_live(b->touch)) b->redraw_pending = true;
}

// With mouse emulation, the right and middle buttons are two- and
// three-finger taps at the pointer.
void handle_mouse_button(HostWindowBackend* b, const SDL_Event& e) {
  if (!b->touch.mouse_emulation || e.button.which == SDL_TOUCH_MOUSEID) return;
  if (e.button.button != SDL_BUTTON_RIGHT && e.button.button != SDL_BUTTON_MIDDLE) return;
  const bool two = e.button.button == SDL_BUTTON_RIGHT;
  Gesture g = host_gesture(two ? GestureKind::two_finger_tap : GestureKind::three_finger_tap);
  g.fingers = two ? 2 : 3;
  g.source = TouchSource::mouse;
  float dx = 0, dy = 0;
  window_to_drawable(b, e.button.x, e.button.y, dx, dy);
  g.dx = g.start_dx = dx;
  g.dy = g.start_dy = dy;
  const PresentLayout& l = b->layout;
  if (l.w > 0 && l.h > 0 && b->view_w > 0 && b->view_h > 0) {
    g.x = g.start_x = (dx - static_cast<float>(l.x)) * static_cast<float>(b->view_w) / static_cast<float>(l.w);
    g.y = g.start_y = (dy - static_cast<float>(l.y)) * static_cast<float>(b->view_h) / static_cast<float>(l.h);
    g.start_in_view =
        g.x >= 0 && g.y >= 0 && g.x < static_cast<float>(b->view_w) && g.y < static_cast<float>(b->view_h);
  }
  TouchHub::instance().submit_gesture(g);
}

void handle_event(HostWindowBackend* b, const SDL_Event& e, HostInput& in) {
  if (event_quits(b, e)) in.quit = true;
  switch (e.type) {
    case SDL_APP_TERMINATING: in.terminating = true; break;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      if (!b->in_background) {
        b->in_background = true;
        in.entered_background = true;
      }
      break;
    case SDL_WINDOWEVENT: handle_window_event(b, e, in); break;
    case SDL_CONTROLLERDEVICEADDED:
      if (!b->controller && e.cdevice.which >= 0 && SDL_IsGameController(e.cdevice.which))
        open_game_controller(b, e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (b->controller && e.cdevice.which == b->controller_id) {
        close_controller(b);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
          if (SDL_IsGameController(i) && open_game_controller(b, i)) break;
      }
      break;
    case SDL_KEYDOWN: handle_key_down(b, e, in); break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: handle_finger(b, e); break;
    case SDL_MOUSEBUTTONDOWN: handle_mouse_button(b, e); break;
    default: break;
  }
}

// KEYINPUT (a bit clear for a pressed button) from the keyboard, the game
// controller and the touch pad.
uint16_t held_keys(const HostWindowBackend* b, const uint8_t* state, int count, const PadState& pad) {
  uint16_t keys = 0x03FF;
  for (int i = 0; i < 10; ++i)
    if (key_down(state, count, b->bindings.keys[i])) keys &= static_cast<uint16_t>(~(1u << i));
  if (pad.connected)
    for (int i = 0; i < 10; ++i)
      if (pad.buttons[kControllerMap[i]]) keys &= static_cast<uint16_t>(~(1u << i));
  keys &= static_cast<uint16_t>(~pad_held_buttons(b->touch) & 0x03FF);
  return keys;
}

// The turn rate about the screen's axis from the device's gyro, or the
// controller's when it has one.
void read_gyro(HostWindowBackend* b, HostInput& in) {
  float data[3] = {0, 0, 0};
  if (b->gyro && SDL_SensorGetData(b->gyro, data, 3) == 0) {
    if (std::fabs(data[2]) >= 0.025f) {
      in.gyro_rate = data[2];
      if (!b->gyro_logged) log("device gyro input active z=%.3f rad/s\n", data[2]);
      b->gyro_logged = true;
    } else {
      in.gyro_rate = 0;
    }
  }
  if (b->controller && b->controller_gyro &&
      SDL_GameControllerGetSensorData(b->controller, SDL_SENSOR_GYRO, data, 3) == 0)
    in.gyro_rate = std::fabs(data[2]) >= 0.035f ? data[2] : 0.0f;
}

// Turbo (the hotkey or the assist's fast key) and rewind while held.
void read_assists(HostWindowBackend* b, const uint8_t* state, int count, const PadState& pad, HostInput& in) {
  const HotkeyBinding& turbo = b->bindings.hotkeys[kHotkeyTurbo];
  if (turbo.keycode != 0 && key_down(state, count, SDL_GetScancodeFromKey(turbo.keycode)) &&
      mods_match(turbo.mods, static_cast<uint16_t>(SDL_GetModState())))
    in.turbo = true;
  if (key_down(state, count, b->bindings.assist_fast_key) || assist_pad_code_down(pad, b->bindings.assist_fast_pad))
    in.turbo = true;
  const bool rewind_down =
      key_down(state, count, b->bindings.assist_rewind_key) || assist_pad_code_down(pad, b->bindings.assist_rewind_pad);
  in.rewind = b->rewind.update(rewind_down, SDL_GetTicks());
}

}  // namespace

// The first game controller and the first gyro sensor.
void open_input_devices(HostWindowBackend* b) {
  if (!b->controller) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_IsGameController(i) && open_game_controller(b, i)) break;
  }
  if (!b->gyro) {
    for (int i = 0; i < SDL_NumSensors(); ++i) {
      if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
      b->gyro = SDL_SensorOpen(i);
      if (b->gyro) {
        const char* name = SDL_SensorGetName(b->gyro);
        log("device gyro=%s\n", name ? name : "available");
      }
      break;
    }
  }
}

void close_controller(HostWindowBackend* b) {
  if (!b->controller) return;
  if (b->controller_gyro) SDL_GameControllerSetSensorEnabled(b->controller, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(b->controller);
  b->controller = nullptr;
  b->controller_id = -1;
  b->controller_gyro = false;
}

HostInput HostWindow::pump() {
  HostInput in;
  if (!is_open()) {
    in.quit = true;
    return in;
  }
  HostWindowBackend* b = backend_.get();
  // The events queued now, in order, up to a press that waits for the next
  // pump (a stalled game thread finds both presses of a toggle here).
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && !event_waits(b, e, in)) {
    SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    handle_event(b, e, in);
  }
  g_settings_menu_requested.exchange(false);
  if (pad_takes_fingers(b->touch)) {
    TouchHub& hub = TouchHub::instance();
    hub.advance(touch_clock_ms());
    // Gestures the game leaves to the host have no host action here yet.
    hub.take_host_actions();
  }

  int count = 0;
  const uint8_t* state = b->key_state ? b->key_state(&count) : SDL_GetKeyboardState(&count);
  const PadState pad = read_pad(b->controller);
  in.keys = held_keys(b, state, count, pad);

  int rel_x = 0;
  const Uint32 buttons = SDL_GetRelativeMouseState(&rel_x, nullptr);
  if ((buttons & SDL_BUTTON_LMASK) && !pad_takes_fingers(b->touch)) {
    in.mouse_drag = true;
    in.mouse_dx = rel_x;
  }
  read_gyro(b, in);
  read_assists(b, state, count, pad, in);
  return in;
}

void HostWindow::service_events() {
  if (is_open()) SDL_PumpEvents();
}

bool HostWindow::quit_waiting() const {
  if (!is_open()) return false;
  const HostWindowBackend* b = backend_.get();
  // By kind, so that a flood of other events does not hide a quit; a quit
  // key behind more presses than one look takes is found at the next pump.
  constexpr int kLook = 64;
  SDL_Event events[kLook];
  const std::pair<Uint32, Uint32> kinds[] = {
      {SDL_QUIT, SDL_APP_TERMINATING}, {SDL_WINDOWEVENT, SDL_WINDOWEVENT}, {SDL_KEYDOWN, SDL_KEYDOWN}};
  for (const auto& [first, last] : kinds) {
    const int n = SDL_PeepEvents(events, kLook, SDL_PEEKEVENT, first, last);
    for (int i = 0; i < n; ++i)
      if (event_quits(b, events[i])) return true;
  }
  return false;
}

bool HostWindow::wait_for_foreground() {
  if (!is_open()) return false;
  HostWindowBackend* b = backend_.get();
  log("background \xE2\x80\x94 emulation suspended\n");
  if (b->audio) SDL_PauseAudioDevice(b->audio, 1);
  TouchHub::instance().cancel_all(touch_clock_ms());
  pad_release_all(b->touch);
  SDL_Event e;
  for (;;) {
    if (!SDL_WaitEvent(&e) || e.type == SDL_QUIT || e.type == SDL_APP_TERMINATING) {
      b->in_background = false;
      log("%s\n", "terminated while suspended");
      return false;
    }
    if (e.type == SDL_APP_DIDENTERFOREGROUND) {
      b->in_background = false;
      if (b->audio) {
        if (b->direct_audio) {
          SDL_ClearQueuedAudio(b->audio);
          if (b->direct_stream) SDL_AudioStreamClear(b->direct_stream);
          b->direct_playing = false;
        } else {
          SDL_PauseAudioDevice(b->audio, 0);
        }
      }
      log("%s\n", "foreground \xE2\x80\x94 emulation resumed");
      return true;
    }
  }
}

void HostWindow::load_input_config(const char* dir, bool assist_default, int ff_multiplier) {
  if (!is_open() || !dir) return;
  gbakiln::load_input_config(backend_->bindings, dir, assist_default, ff_multiplier);
}
bool HostWindow::assist_tools_enabled() const { return is_open() ? backend_->bindings.assist_tools : true; }
int HostWindow::fast_forward_multiplier() const { return is_open() ? backend_->bindings.ff_multiplier : 4; }

void HostWindow::set_key_state_provider(const uint8_t* (*provider)(int*)) {
  if (is_open()) backend_->key_state = provider;
}

void host_request_settings_menu() { g_settings_menu_requested.store(true); }

}  // namespace gbakiln
