// What one input pump reports, the hotkey table and the bindings the pump
// matches against, with their defaults.
#pragma once

#include <array>
#include <cstdint>

namespace gbakiln {

// The result of one HostWindow::pump.
struct HostInput {
  bool quit = false;
  uint16_t keys = 0x03FF;  // KEYINPUT form, active low: A B Select Start Right Left Up Down R L
  int32_t save_slot = 0;   // 1-9: Shift+F1..F9
  int32_t load_slot = 0;   // 1-9: F1..F9
  bool solar_brighter = false;
  bool solar_dimmer = false;
  bool solar_live = false;
  bool turbo = false;   // held
  bool rewind = false;  // pulse, every 500 ms while held
  bool toggle_fullscreen = false;
  bool toggle_pause = false;
  bool window_bigger = false;
  bool window_smaller = false;
  bool volume_up = false;
  bool volume_down = false;
  bool toggle_perf = false;
  int32_t mouse_dx = 0;
  bool mouse_drag = false;
  float gyro_rate = 0.0f;  // rad/s about z
  bool entered_background = false;
  bool terminating = false;
};

// A keyboard binding: SDL keycode (0 = unbound) and the modifier groups that
// must be held: Ctrl 0x00C0, Alt 0x0300, Shift 0x0003.
struct HotkeyBinding {
  int32_t keycode = 0;
  uint16_t mods = 0;
};

constexpr uint16_t kModCtrl = 0x00C0;
constexpr uint16_t kModAlt = 0x0300;
constexpr uint16_t kModShift = 0x0003;

enum HotkeyIndex : int {
  kHotkeyFullscreen = 0,
  kHotkeyPause,
  kHotkeyTurbo,
  kHotkeyWindowBigger,
  kHotkeyWindowSmaller,
  kHotkeyVolumeUp,
  kHotkeyVolumeDown,
  kHotkeyDisplayPerf,
  kHotkeySolarBrighter,
  kHotkeySolarDimmer,
  kHotkeySolarLive,
  kHotkeyCount
};

// The game window's hotkeys by HotkeyIndex: their config.ini [KeyMap] names
// and the bindings they have until [KeyMap] says otherwise ("" = unbound:
// window bigger and smaller, volume up and down and the light sensor keys).
// The one table of these defaults; the window, the launcher's profile and
// the docs take them from here.
extern const char* const kHotkeyNames[kHotkeyCount];
extern const char* const kHotkeyDefaults[kHotkeyCount];
// The default binding of the hotkey with this [KeyMap] name (any letter
// case), "" when it is unbound by default; null for a name the game window
// has no hotkey of (Reset, Rewind, ...).
const char* hotkey_default(const char* name);

// "Ctrl+", "Alt+" and "Shift+" prefixes (case-sensitive, any order, may
// repeat) then an SDL key name. Empty, "None" or an unknown name: unbound.
HotkeyBinding parse_hotkey(const char* text);
// A bound hotkey matches a press of keycode when every modifier group is
// held exactly when the binding has it.
bool hotkey_matches(const HotkeyBinding& binding, int32_t keycode, uint16_t event_mods);

// Everything the pump matches input against.
struct InputBindings {
  // SDL scancodes by KEYINPUT bit (0 = unbound): X Z RShift Return Right Left Up Down V C.
  std::array<int32_t, 10> keys{27, 29, 229, 40, 79, 80, 82, 81, 25, 6};
  std::array<HotkeyBinding, kHotkeyCount> hotkeys{};
  bool assist_tools = true;
  int32_t ff_multiplier = 4;
  int32_t assist_rewind_key = 30;   // "1"
  int32_t assist_fast_key = 31;     // "2"
  int32_t assist_rewind_pad = 109;  // left trigger
  int32_t assist_fast_pad = 111;    // right trigger
  // The built-in defaults, hotkeys parsed from kHotkeyDefaults.
  static InputBindings defaults();
};

// The HostInput field a hotkey sets; null for Turbo, which sets nothing.
bool HostInput::*hotkey_edge(int index);
// Sets the HostInput field of a hotkey (Turbo sets nothing).
void set_hotkey_edge(HostInput& in, int index);
// The edges a key press gives a pump's result: the slot keys, Escape and
// the hotkeys (a Back key is a gesture and gives none).
void apply_key_press(const InputBindings& bindings, int32_t keycode, uint16_t mods, HostInput& in);
// A pump that has gathered `taken` leaves a press giving `next` to the next
// pump when it would set one of the same edges again, or a second slot key:
// so every press acts once and in order.
bool press_waits(const HostInput& taken, const HostInput& next);

// Assist pad codes: 1..21 controller button code - 1; 100..111 axis
// (code - 100) / 2 beyond +15999 (odd) or -15999 (even).
struct PadState {
  bool connected = false;
  bool buttons[21] = {};
  int16_t axes[6] = {};
};
bool assist_pad_code_down(const PadState& pad, int code);

// The rewind pulse: on the first pump a held input is seen, then at the first
// pump at or after every further 500 ms.
struct RewindPulse {
  bool held = false;
  uint32_t due_tick = 0;
  bool update(bool down, uint32_t now_ms);
};

}  // namespace gbakiln
