/*
 * Turns configured hotkey text and key presses into one-shot flags and slot requests on a
 * HostInput. parse_hotkey makes the bindings, apply_key_press compares each press with them, and
 * hotkey_edge links a hotkey's index to its flag for both setting and comparing. Nothing here
 * clears the flags. Gamepad codes and the rewind repeat are separate helpers.
 */
#include "host/host_input.h"

#include <SDL2/SDL_keyboard.h>

#include <cstring>
#include <strings.h>

namespace gbakiln {

// Shares its index with kHotkeyDefaults, so the two lists must keep the same order.
const char* const kHotkeyNames[kHotkeyCount] = {"Fullscreen",    "Pause",       "Turbo",      "WindowBigger",
                                                "WindowSmaller", "VolumeUp",    "VolumeDown", "DisplayPerf",
                                                "SolarBrighter", "SolarDimmer", "SolarLive"};
const char* const kHotkeyDefaults[kHotkeyCount] = {"Alt+Return", "Shift+P", "Tab", "", "", "", "", "F", "", "", ""};

const char* hotkey_default(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < kHotkeyCount; ++i)
    if (strcasecmp(name, kHotkeyNames[i]) == 0) return kHotkeyDefaults[i];
  return nullptr;
}

// Modifier prefixes are case-sensitive and may come in any order. "Shift+P" gives kModShift and
// the key P; an unknown key name drops the modifiers too and leaves the binding unset.
HotkeyBinding parse_hotkey(const char* text) {
  HotkeyBinding b;
  if (!text || !*text) return b;
  uint16_t mods = 0;
  for (;;) {
    if (std::strncmp(text, "Ctrl+", 5) == 0) {
      mods |= kModCtrl;
      text += 5;
    } else if (std::strncmp(text, "Alt+", 4) == 0) {
      mods |= kModAlt;
      text += 4;
    } else if (std::strncmp(text, "Shift+", 6) == 0) {
      mods |= kModShift;
      text += 6;
    } else {
      break;
    }
  }
  const SDL_Keycode key = *text ? SDL_GetKeyFromName(text) : SDLK_UNKNOWN;
  if (key == SDLK_UNKNOWN) return b;
  b.keycode = key;
  b.mods = mods;
  return b;
}

bool hotkey_matches(const HotkeyBinding& b, int32_t keycode, uint16_t event_mods) {
  if (b.keycode == 0 || b.keycode != keycode) return false;
  // Modifiers must match exactly, so Shift+P doesn't fire a binding for plain P. Any bit of a
  // group counts as that modifier being held.
  for (uint16_t group : {kModCtrl, kModAlt, kModShift})
    if (((event_mods & group) != 0) != ((b.mods & group) != 0)) return false;
  return true;
}

bool HostInput::*hotkey_edge(int index) {
  switch (index) {
    case kHotkeyFullscreen: return &HostInput::toggle_fullscreen;
    case kHotkeyPause: return &HostInput::toggle_pause;
    case kHotkeyWindowBigger: return &HostInput::window_bigger;
    case kHotkeyWindowSmaller: return &HostInput::window_smaller;
    case kHotkeyVolumeUp: return &HostInput::volume_up;
    case kHotkeyVolumeDown: return &HostInput::volume_down;
    case kHotkeyDisplayPerf: return &HostInput::toggle_perf;
    case kHotkeySolarBrighter: return &HostInput::solar_brighter;
    case kHotkeySolarDimmer: return &HostInput::solar_dimmer;
    case kHotkeySolarLive: return &HostInput::solar_live;
    // Callers skip an index that has no flag.
    default: return nullptr;
  }
}

void set_hotkey_edge(HostInput& in, int index) {
  if (bool HostInput::*edge = hotkey_edge(index)) in.*edge = true;
}

void apply_key_press(const InputBindings& bindings, int32_t keycode, uint16_t mods, HostInput& in) {
  // Escape and F1 to F9 return before the bindings are searched, so a hotkey bound to them never
  // fires.
  if (keycode == SDLK_ESCAPE) {
    in.quit = true;
    return;
  }
  if (keycode >= SDLK_F1 && keycode <= SDLK_F9) {
    // F3 gives slot 3; starting at 1 leaves 0 to mean no request.
    const int slot = static_cast<int>(keycode - SDLK_F1) + 1;
    if (mods & KMOD_SHIFT)
      in.save_slot = slot;
    else
      in.load_slot = slot;
    return;
  }
  for (int i = 0; i < kHotkeyCount; ++i)
    if (hotkey_matches(bindings.hotkeys[i], keycode, mods)) set_hotkey_edge(in, i);
}

// True when merging next into taken would lose a press because both carry the same request. Saves
// and loads count as one kind, whatever their slots.
bool press_waits(const HostInput& taken, const HostInput& next) {
  if ((taken.save_slot || taken.load_slot) && (next.save_slot || next.load_slot)) return true;
  for (int i = 0; i < kHotkeyCount; ++i)
    if (bool HostInput::*edge = hotkey_edge(i); edge && taken.*edge && next.*edge) return true;
  return false;
}

InputBindings InputBindings::defaults() {
  InputBindings b;
  for (int i = 0; i < kHotkeyCount; ++i) b.hotkeys[i] = parse_hotkey(kHotkeyDefaults[i]);
  return b;
}

bool assist_pad_code_down(const PadState& pad, int code) {
  if (!pad.connected) return false;
  if (code >= 1 && code <= 21) return pad.buttons[code - 1];
  // Two codes per axis, even for negative and odd for positive: 102 is axis 1 below -15999, 103 is
  // axis 1 above 15999.
  if (code >= 100 && code <= 111) {
    const int16_t v = pad.axes[(code - 100) / 2];
    return (code & 1) ? v > 15999 : v < -15999;
  }
  return false;
}

bool RewindPulse::update(bool down, uint32_t now_ms) {
  if (!down) {
    held = false;
    due_tick = 0;
    return false;
  }
  // Fires at once when pressed, then at the first call 500 ms or more after the last pulse. The
  // signed difference keeps this working when the tick counter wraps.
  if (held && static_cast<int32_t>(due_tick - now_ms) > 0) return false;
  held = true;
  due_tick = now_ms + 500;
  return true;
}

}  // namespace gbakiln
