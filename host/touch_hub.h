// The process-wide meeting point of touch input. Producers on several
// threads (the window's input pump, the debugging service's touch commands)
// hand it pointer samples or ready-made gestures; it runs the gesture
// recogniser, numbers every event and gesture, keeps history rings for the
// reports, plays scripted touches back in emulated-frame time, and hands the
// game session each frame's events and gestures (drain). Gestures the game
// does not claim are also collected as host actions.
//
// One mutex guards everything; every public method holds it for its whole
// body, never calls another public method and never calls out of the hub.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/zeroed_buffer.h"
#include "host/gesture_recognizer.h"

namespace gbakiln {

// The mapping between the window's drawable pixels and the view.
struct TouchPresentation {
  int32_t drawable_w = 960, drawable_h = 640;
  int32_t game_x = 0, game_y = 0, game_w = 960, game_h = 640;
  int32_t scale = 4;
  int32_t view_w = 240, view_h = 160;
  uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  float px_per_mm = 6.0f;
  int32_t inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
};

// Key masks of one emulated frame, active low, 10 bits: from host input,
// synthesised from touch, and what the game saw.
struct KeySynthSample {
  uint64_t frame = 0;
  uint16_t host = 0x3FF;
  uint16_t synth = 0x3FF;
  uint16_t composed = 0x3FF;
};

// One scripted pointer sample, f frames after the script's first frame.
struct TouchScriptStep {
  uint32_t f = 0;
  TouchPhase phase = TouchPhase::down;
  int32_t pointer = 0;
  float x = 0, y = 0;
  bool drawable = false;  // coordinates in drawable pixels, else view pixels
};

// What one drain hands the game session.
struct TouchFrame {
  std::vector<TouchEvent> events;
  std::vector<Gesture> gestures;
  std::vector<TouchPointSnapshot> points;
  uint32_t t_ms = 0;
};

class TouchHub {
 public:
  static constexpr size_t kEventRing = 8192;
  static constexpr size_t kGestureRing = 4096;
  static constexpr size_t kSynthRing = 16384;
  static constexpr size_t kHostActions = 64;
  static constexpr uint32_t kClaimLongPress = 0x02;
  static constexpr uint32_t kClaimBack = 0x20;

  TouchHub();
  TouchHub(const TouchHub&) = delete;
  TouchHub& operator=(const TouchHub&) = delete;

  static TouchHub& instance();

  void set_presentation(const TouchPresentation& p);
  TouchPresentation presentation() const;
  void set_claims(uint32_t mask);
  uint32_t claims() const;
  void set_timing(uint32_t tap_ms, uint32_t long_press_ms);
  GestureConfig gesture_config() const;
  std::vector<TouchPointSnapshot> points() const;
  // Outputs may be null. drawable_to_view tells whether the point is in the
  // view; both write zeros when the presentation has an empty rectangle.
  bool drawable_to_view(float x, float y, float* vx, float* vy) const;
  void view_to_drawable(float x, float y, float* dx, float* dy) const;

  void submit(const TouchEvent& event);
  void submit_gesture(const Gesture& gesture);
  // The long-press timer on the caller's clock; nothing while a script
  // drives the clock.
  void advance(uint32_t now_ms);
  void cancel_all(uint32_t now_ms);
  std::vector<Gesture> take_host_actions();
  bool script_active() const;
  void record_key_synth(const KeySynthSample& sample);
  // Once per emulated frame: plays due script steps, runs the long-press
  // timer, stamps the frame's events and gestures with the frame number and
  // hands them over.
  TouchFrame drain(uint64_t frame, uint32_t now_ms);
  // Replaces the pending script; it starts at the next drain.
  void queue_script(std::vector<TouchScriptStep> steps);
  // Back to the state of a new hub (presentation and timing kept).
  void reset_for_tests();

  // Reports, single-line JSON.
  std::string events_json(uint64_t since, uint64_t limit) const;
  std::string gestures_json(uint64_t since, uint64_t limit) const;
  std::string key_synth_json(uint64_t since_frame, uint64_t limit) const;
  std::string status_json() const;
  // The four above in one object; four consecutive snapshots.
  std::string diagnostics_json() const;

 private:
  void update_config_locked();
  bool drawable_to_view_locked(float x, float y, float* vx, float* vy) const;
  void view_to_drawable_locked(float x, float y, float* dx, float* dy) const;
  void submit_locked(TouchEvent ev);
  void push_gestures_locked(std::vector<Gesture>& list);
  TouchEvent event_from_step_locked(const TouchScriptStep& step, uint32_t t) const;
  void fill_rings_locked();

  mutable std::mutex mutex_;
  GestureRecognizer recognizer_;
  TouchPresentation presentation_;
  uint32_t claims_ = 0;
  uint64_t next_event_seq_ = 1;
  uint64_t next_gesture_seq_ = 1;
  uint64_t events_total_ = 0;
  uint64_t gestures_total_ = 0;
  uint64_t synth_count_ = 0;
  // History rings. Only slots already written are ever read, so they start
  // as untouched zero pages: a run that never touches costs no memory here.
  ZeroedBuffer<TouchEvent> event_ring_{kEventRing};
  ZeroedBuffer<Gesture> gesture_ring_{kGestureRing};
  ZeroedBuffer<KeySynthSample> synth_ring_{kSynthRing};
  std::vector<TouchEvent> frame_events_;
  std::vector<Gesture> game_gestures_;
  std::vector<Gesture> host_actions_;
  std::deque<TouchScriptStep> script_;
  bool script_running_ = false;
  uint64_t script_base_frame_ = 0;
  uint32_t script_base_ms_ = 0;
  bool script_clock_ = false;
  uint32_t script_ms_ = 0;
};

// Milliseconds since the first call, on the monotonic clock, in 32 bits: the
// time base of every touch event and gesture.
uint32_t touch_clock_ms();

// The touch commands of the debugging service. True when the line was one of
// them; reply then holds the answer.
bool touch_tcp_command(const std::string& line, std::string& reply);

}  // namespace gbakiln
