// The on-screen touch pad: a D-pad, A and B, the shoulders, Select and
// Start drawn over the picture, with a small toggle button that shows or
// hides it. Its layout is in millimetres (landscape and portrait), fingers
// on a control hold the matching keys, every other finger goes to the touch
// hub. The shown/hidden choice and the toggle's place are kept in the
// [Touch] section of config.ini. All positions are drawable pixels.
//
// The window owns one TouchPadState and calls these on the game thread.
#pragma once

#include <cstdint>
#include <string>

namespace gbakiln {

class HostOverlay;
class TouchHub;

// KEYINPUT bits the pad holds (bit set = held).
constexpr uint16_t kPadA = 0x001, kPadB = 0x002, kPadSelect = 0x004, kPadStart = 0x008, kPadRight = 0x010,
                   kPadLeft = 0x020, kPadUp = 0x040, kPadDown = 0x080, kPadR = 0x100, kPadL = 0x200;

struct PadRect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct PadLayout {
  float dpad_x = 0, dpad_y = 0;
  float dpad_radius = 0;  // half the length of each arm
  float dpad_arm = 0;     // arm width
  float a_x = 0, a_y = 0, a_radius = 0;
  float b_x = 0, b_y = 0, b_radius = 0;
  PadRect l, r, select, start, toggle;
};

struct PadPointer {
  int64_t finger = 0;
  float x = 0, y = 0;
  uint16_t buttons = 0;
  bool active = false;
  bool on_pad = false;
  bool toggle_drag = false;
  bool moved = false;
  float start_x = 0, start_y = 0;
  float grab_x = 0, grab_y = 0;
  bool forwarded = false;
};

struct TouchPadState {
  bool enabled = false;
  bool visible = false;
  bool visibility_saved = false;
  bool custom_toggle = false;
  float toggle_x = 0, toggle_y = 0;  // fractions of the safe area
  std::string config_dir;
  bool game_policy = false;
  uint32_t claims = 0;
  bool mouse_emulation = false;
  PadPointer pointers[10];
};

// What the window knows of the surface the pad lies on.
struct PadGeometry {
  int32_t drawable_w = 0, drawable_h = 0;
  int32_t inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
  int32_t game_x = 0, game_y = 0, game_w = 0, game_h = 0;
  int32_t view_w = 240, view_h = 160;
  float px_per_mm = 3.7795277f;
};

PadLayout compute_pad_layout(const PadGeometry& g, const TouchPadState& s);
// Held KEYINPUT bits at a point; px_per_mm unclamped.
uint16_t pad_buttons_at(const PadLayout& layout, float x, float y, float px_per_mm);
// The OR of every finger's held buttons (0 while the pad is disabled).
uint16_t pad_held_buttons(const TouchPadState& s);
// The toggle button exists (and is drawn and touchable).
bool pad_toggle_live(const TouchPadState& s);
// Finger events go through the pad at all.
bool pad_takes_fingers(const TouchPadState& s);

enum class PadFingerPhase { down, motion, up };
struct PadFinger {
  PadFingerPhase phase = PadFingerPhase::down;
  int64_t finger = 0;
  bool mouse = false;  // SDL's mouse touch id
  float x = 0, y = 0;  // 0..1 of the window, as SDL reports fingers
};

// One finger event: pad controls, the toggle, or a sample for the hub.
void pad_handle_finger(TouchPadState& s, const PadGeometry& g, const PadFinger& f, TouchHub& hub, uint32_t t_ms);
// Shows or hides the pad (only while enabled); releases held pad buttons,
// saves the [Touch] section and says so on standard error.
void pad_set_visible(TouchPadState& s, bool visible);
// Forgets every finger (the application went to the background).
void pad_release_all(TouchPadState& s);

// config.ini [Touch]: read from s.config_dir, and rewritten with the section
// last through a temporary file. A file that exists but cannot be read is
// left alone. False when nothing was written.
void read_touch_config(TouchPadState& s);
bool save_touch_config(const TouchPadState& s);
// The file's new text: every line but the [Touch] sections (any letter
// case) kept as it was, trailing empty lines dropped, then the section.
std::string touch_config_text(const std::string& old_text, const TouchPadState& s);

// Drawing over the picture (drawable pixels): the pad when it is shown, and
// the toggle button when it exists.
void draw_touch_pad(HostOverlay& overlay, const TouchPadState& s, const PadLayout& layout, float px_per_mm);
void draw_touch_toggle(HostOverlay& overlay, const TouchPadState& s, const PadLayout& layout);
// The pad's line for the presentation log.
std::string pad_layout_log_line(const PadGeometry& g, const PadLayout& layout);

}  // namespace gbakiln
