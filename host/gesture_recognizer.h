// Pointer samples in, recognised gestures out: taps, long presses, drags,
// swipes, two- and three-finger taps and cancellations. Ten fixed pointer
// slots, no clock of its own (every sample carries its time; the long press
// is found only when the owner calls advance), not thread-safe: the touch hub
// owns the one instance and calls it under its lock.
//
// Distances, speeds and directions are measured in drawable pixels (the
// window's drawable surface); gestures report positions in view pixels (the
// game picture's grid) and velocities in view pixels per second.
#pragma once

#include <cstdint>
#include <vector>

namespace gbakiln {

enum class TouchPhase : uint8_t { down = 0, move = 1, up = 2, cancel = 3 };

enum class GestureKind : uint8_t {
  tap = 0,
  long_press = 1,
  drag_begin = 2,
  drag_move = 3,
  drag_end = 4,
  swipe = 5,
  two_finger_tap = 6,
  three_finger_tap = 7,
  back = 8,
  cancel = 9,
};

enum class TouchSource : uint8_t { finger = 0, mouse = 1, tcp = 2 };

enum class SwipeDirection : uint8_t { none = 0, left = 1, right = 2, up = 3, down = 4 };

// Names as the reports print them; "unknown" for any other value.
const char* gesture_kind_name(GestureKind kind);
const char* touch_phase_name(TouchPhase phase);
const char* touch_source_name(TouchSource source);
const char* swipe_direction_name(SwipeDirection direction);

struct TouchEvent {
  uint64_t seq = 0;    // assigned by the hub
  uint32_t t_ms = 0;   // touch clock
  uint64_t frame = 0;  // stamped by the hub when the event is handed out
  int32_t pointer = 0;
  TouchPhase phase = TouchPhase::down;
  TouchSource source = TouchSource::finger;
  float dx = 0, dy = 0;  // drawable position
  float vx = 0, vy = 0;  // view position
  bool in_view = false;
};

struct Gesture {
  uint64_t seq = 0;
  GestureKind kind = GestureKind::tap;
  int32_t pointer = 0;
  uint32_t t_ms = 0;
  uint64_t frame = 0;
  float x = 0, y = 0;              // current position, view
  float start_x = 0, start_y = 0;  // down position, view
  float dx = 0, dy = 0;            // current position, drawable
  float start_dx = 0, start_dy = 0;
  float velocity_x = 0, velocity_y = 0;  // view pixels per second (drag end, swipe)
  uint32_t duration_ms = 0;
  SwipeDirection swipe = SwipeDirection::none;
  uint8_t fingers = 1;
  bool start_in_view = false;
  TouchSource source = TouchSource::finger;
};

struct TouchPointSnapshot {
  int32_t pointer = 0;
  float x = 0, y = 0;    // view
  float dx = 0, dy = 0;  // drawable
  float start_x = 0, start_y = 0;
  uint32_t down_ms = 0;
  bool moved = false;
  bool long_pressed = false;
};

struct GestureConfig {
  float px_per_mm = 6.0f;
  float view_per_drawable = 0.25f;
  float slop_mm = 2.5f;
  uint32_t tap_ms = 350;  // reported, not used by recognition
  uint32_t long_press_ms = 450;
  float swipe_min_mm = 8.0f;
  float swipe_min_mm_per_s = 120.0f;
  uint32_t multi_spread_ms = 200;
  uint32_t multi_tap_max_ms = 450;
};

class GestureRecognizer {
 public:
  static constexpr int kSlots = 10;
  static constexpr int kHistory = 6;

  struct Pointer {
    bool active = false;
    int32_t id = 0;
    TouchSource source = TouchSource::finger;
    float start_dx = 0, start_dy = 0, start_vx = 0, start_vy = 0;
    float dx = 0, dy = 0, vx = 0, vy = 0;
    bool start_in_view = false;
    uint32_t down_ms = 0, last_ms = 0;
    bool moved = false, dragging = false, long_pressed = false;
    float hist_x[kHistory] = {};
    float hist_y[kHistory] = {};
    uint32_t hist_t[kHistory] = {};
    int32_t hist_count = 0;
    int32_t hist_head = 0;
  };

  // Written directly by the owner.
  GestureConfig config;

  void on_event(const TouchEvent& event, std::vector<Gesture>& out);
  // Time-driven recognition (the long press); nothing during multi-touch.
  void advance(uint32_t now_ms, std::vector<Gesture>& out);
  // Ends every active pointer.
  void cancel_all(uint32_t now_ms, std::vector<Gesture>& out);
  void snapshot(std::vector<TouchPointSnapshot>& out) const;
  int active_count() const;
  bool multi() const { return multi_; }

 private:
  Pointer* find(int32_t id);
  Pointer* allocate(int32_t id);
  Gesture make(const Pointer& p, GestureKind kind, uint32_t t_ms) const;
  void release(Pointer& p, uint32_t t_ms, std::vector<Gesture>& out);
  void end_session();

  Pointer slots_[kSlots];
  bool session_active_ = false;
  uint32_t session_start_ms_ = 0;
  int32_t max_fingers_ = 0;
  bool multi_invalid_ = false;
  bool multi_ = false;
};

}  // namespace gbakiln
