/*
 * Gathers pointer samples from live input and scripts, turns them into gestures and hands both
 * over once per emulated frame. A sample passes through submit_locked, which numbers it, stores it
 * in the history ring and the current frame's list, and feeds the recogniser; gestures go through
 * push_gestures_locked in the same way. drain then stamps both lists with the frame number and
 * empties them. Times come from the caller's clock until a script starts, then from a synthetic
 * one. Methods ending in _locked must not call the public ones, because mutex_ is not recursive.
 */
#include "host/touch_hub.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace gbakiln {

namespace {

// One frame of the handheld in milliseconds.
constexpr double kFrameMs = 16.7427;

// The synthetic clock's advance for a number of frames, rounded half away
// from zero and wrapped to 32 bits.
uint32_t frames_to_ms(uint64_t frames) {
  // Three frames give 50.2281 ms, rounded to 50. Scaling the whole count, not adding a rounded
  // step per frame, keeps the error from growing.
  const double ms = static_cast<double>(frames) * kFrameMs;
  if (ms < 9.0e18) return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(ms)));
  return static_cast<uint32_t>(std::fmod(std::round(ms), 4294967296.0));
}

// Keeps the newest cap entries. Lists are allowed to grow to twice their
// cap between trims so that a long run without a drain costs one move per
// cap entries, not one per entry.
template <typename T>
void trim_newest(std::vector<T>& list, size_t cap, bool exact) {
  // With cap 4096 and exact false, the list is cut back to 4096 when it reaches 8193 entries; with
  // exact true, at 4097.
  if (list.size() > (exact ? cap : 2 * cap))
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap));
}

}  // namespace

TouchHub::TouchHub() {
  recognizer_.config = GestureConfig{};
  update_config_locked();
}

TouchHub& TouchHub::instance() {
  static TouchHub hub;
  return hub;
}

void TouchHub::fill_rings_locked() {
  event_ring_ = ZeroedBuffer<TouchEvent>(kEventRing);
  gesture_ring_ = ZeroedBuffer<Gesture>(kGestureRing);
  synth_ring_ = ZeroedBuffer<KeySynthSample>(kSynthRing);
}

// Rewrites the recogniser's two scales and leaves its time limits alone, so set_timing's values
// survive a new presentation. A 240-wide view shown 960 wide gives 0.25 view pixels per drawable
// pixel.
void TouchHub::update_config_locked() {
  const float p = presentation_.px_per_mm;
  recognizer_.config.px_per_mm = p > 0.5f ? p : 0.5f;  // NaN compares false
  recognizer_.config.view_per_drawable =
      presentation_.game_w > 0 ? static_cast<float>(presentation_.view_w) / static_cast<float>(presentation_.game_w)
                               : 0.25f;
}

void TouchHub::set_presentation(const TouchPresentation& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  presentation_ = p;
  update_config_locked();
}

TouchPresentation TouchHub::presentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presentation_;
}

void TouchHub::set_claims(uint32_t mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  claims_ = mask;
}

uint32_t TouchHub::claims() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claims_;
}

void TouchHub::set_timing(uint32_t tap_ms, uint32_t long_press_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  recognizer_.config.tap_ms = tap_ms;
  recognizer_.config.long_press_ms = long_press_ms;
  update_config_locked();
}

GestureConfig TouchHub::gesture_config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recognizer_.config;
}

std::vector<TouchPointSnapshot> TouchHub::points() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TouchPointSnapshot> out;
  recognizer_.snapshot(out);
  return out;
}

// With the game 960 wide at game_x 100 and a 240-wide view, drawable 580 maps to (580 - 100) * 240
// / 960 = 120. Points outside the view still get their mapped values, which may be negative.
bool TouchHub::drawable_to_view_locked(float x, float y, float* vx, float* vy) const {
  const TouchPresentation& p = presentation_;
  if (p.game_w <= 0 || p.game_h <= 0 || p.view_w <= 0 || p.view_h <= 0) {
    if (vx) *vx = 0;
    if (vy) *vy = 0;
    return false;
  }
  const float ox = (x - static_cast<float>(p.game_x)) * static_cast<float>(p.view_w) / static_cast<float>(p.game_w);
  const float oy = (y - static_cast<float>(p.game_y)) * static_cast<float>(p.view_h) / static_cast<float>(p.game_h);
  if (vx) *vx = ox;
  if (vy) *vy = oy;
  return ox >= 0 && oy >= 0 && ox < static_cast<float>(p.view_w) && oy < static_cast<float>(p.view_h);
}

void TouchHub::view_to_drawable_locked(float x, float y, float* dx, float* dy) const {
  const TouchPresentation& p = presentation_;
  if (p.game_w <= 0 || p.game_h <= 0 || p.view_w <= 0 || p.view_h <= 0) {
    if (dx) *dx = 0;
    if (dy) *dy = 0;
    return;
  }
  if (dx) *dx = static_cast<float>(p.game_w) * x / static_cast<float>(p.view_w) + static_cast<float>(p.game_x);
  if (dy) *dy = static_cast<float>(p.game_h) * y / static_cast<float>(p.view_h) + static_cast<float>(p.game_y);
}

bool TouchHub::drawable_to_view(float x, float y, float* vx, float* vy) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drawable_to_view_locked(x, y, vx, vy);
}

void TouchHub::view_to_drawable(float x, float y, float* dx, float* dy) const {
  std::lock_guard<std::mutex> lock(mutex_);
  view_to_drawable_locked(x, y, dx, dy);
}

void TouchHub::submit_locked(TouchEvent ev) {
  ev.seq = next_event_seq_++;
  // Sequence numbers start at 1 and the ring size is a power of two, so the mask picks the slot:
  // seq 1 goes to slot 0 and seq 8193 overwrites it.
  event_ring_[(ev.seq - 1) & (kEventRing - 1)] = ev;
  events_total_ += 1;
  frame_events_.push_back(ev);
  trim_newest(frame_events_, kEventRing, false);
  std::vector<Gesture> out;
  recognizer_.on_event(ev, out);
  push_gestures_locked(out);
}

void TouchHub::push_gestures_locked(std::vector<Gesture>& list) {
  for (Gesture& g : list) {
    g.seq = next_gesture_seq_++;
    gesture_ring_[(g.seq - 1) & (kGestureRing - 1)] = g;
    gestures_total_ += 1;
    game_gestures_.push_back(g);
    // A claimed long press or back goes to the game alone; an unclaimed one goes to both lists. A
    // three-finger tap can't be claimed.
    const bool host = g.kind == GestureKind::three_finger_tap ||
                      (g.kind == GestureKind::long_press && !(claims_ & kClaimLongPress)) ||
                      (g.kind == GestureKind::back && !(claims_ & kClaimBack));
    if (host) host_actions_.push_back(g);
  }
  trim_newest(game_gestures_, kGestureRing, false);
  trim_newest(host_actions_, kHostActions, true);
}

void TouchHub::submit(const TouchEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  submit_locked(event);
}

void TouchHub::submit_gesture(const Gesture& gesture) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Gesture> one{gesture};
  push_gestures_locked(one);
}

void TouchHub::advance(uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Script events carry synthetic times; feeding in real time between them would mix two unrelated
  // clocks in the recogniser.
  if (script_clock_) return;
  std::vector<Gesture> out;
  recognizer_.advance(now_ms, out);
  push_gestures_locked(out);
}

void TouchHub::cancel_all(uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Gesture> out;
  recognizer_.cancel_all(now_ms, out);
  push_gestures_locked(out);
}

std::vector<Gesture> TouchHub::take_host_actions() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Gesture> out;
  out.swap(host_actions_);
  return out;
}

// Stays true after the last step until a drain finds no active pointer and gives up the synthetic
// clock.
bool TouchHub::script_active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !script_.empty() || script_clock_;
}

void TouchHub::record_key_synth(const KeySynthSample& sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  synth_ring_[synth_count_ & (kSynthRing - 1)] = sample;
  synth_count_ += 1;
}

// Coordinates are mapped when the step plays, so a window change after queueing is taken into
// account.
TouchEvent TouchHub::event_from_step_locked(const TouchScriptStep& step, uint32_t t) const {
  TouchEvent ev;
  ev.t_ms = t;
  ev.pointer = step.pointer;
  ev.phase = step.phase;
  ev.source = TouchSource::tcp;
  if (step.drawable) {
    ev.dx = step.x;
    ev.dy = step.y;
    ev.in_view = drawable_to_view_locked(step.x, step.y, &ev.vx, &ev.vy);
  } else {
    ev.vx = step.x;
    ev.vy = step.y;
    view_to_drawable_locked(step.x, step.y, &ev.dx, &ev.dy);
    ev.in_view = step.x >= 0 && step.y >= 0 && step.x < static_cast<float>(presentation_.view_w) &&
                 step.y < static_cast<float>(presentation_.view_h);
  }
  return ev;
}

TouchFrame TouchHub::drain(uint64_t frame, uint32_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t t = now_ms;
  if (!script_.empty()) {
    uint64_t elapsed = 0;
    // The first drain after queue_script fixes the script's base frame and time, so steps with f =
    // 0 play in this same call.
    if (!script_running_) {
      script_running_ = true;
      script_base_frame_ = frame;
      if (script_clock_) t = script_ms_;  // the synthetic clock continues
      script_base_ms_ = t;
      script_clock_ = true;
    } else {
      // Counts frames, not calls: with base 100, a drain for frame 103 plays the remaining steps
      // up to f = 3, stamped base + 50 ms.
      elapsed = frame - script_base_frame_;
      t = script_base_ms_;
    }
    t += frames_to_ms(elapsed);
    script_ms_ = t;
    while (!script_.empty() && script_.front().f <= elapsed) {
      const TouchScriptStep step = script_.front();
      script_.pop_front();
      submit_locked(event_from_step_locked(step, t));
    }
  } else if (script_clock_) {
    // The script is used up but a pointer may still be down, so synthetic time goes on by 17 ms a
    // drain. Once none is active, the next drain returns to now_ms.
    t = script_ms_ + 17;
    script_ms_ = t;
    if (recognizer_.active_count() == 0) script_clock_ = false;
  }
  if (!recognizer_.multi()) {
    std::vector<Gesture> out;
    recognizer_.advance(t, out);
    push_gestures_locked(out);
  }
  trim_newest(frame_events_, kEventRing, true);
  trim_newest(game_gestures_, kGestureRing, true);
  for (TouchEvent& ev : frame_events_) {
    ev.frame = frame;
    TouchEvent& stored = event_ring_[(ev.seq - 1) & (kEventRing - 1)];
    // The ring holds its own copy, which needs the frame number too; the seq test makes sure the
    // slot still holds this event.
    if (stored.seq == ev.seq) stored.frame = frame;
  }
  for (Gesture& g : game_gestures_) {
    g.frame = frame;
    Gesture& stored = gesture_ring_[(g.seq - 1) & (kGestureRing - 1)];
    if (stored.seq == g.seq) stored.frame = frame;
  }
  TouchFrame result;
  result.events.swap(frame_events_);
  result.gestures.swap(game_gestures_);
  recognizer_.snapshot(result.points);
  result.t_ms = t;
  return result;
}

// The stable sort keeps steps of the same frame in queued order, so a down stays before its up.
// script_clock_ is left as it is: a script replaced midway continues in synthetic time instead of
// jumping back to the real clock.
void TouchHub::queue_script(std::vector<TouchScriptStep> steps) {
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TouchScriptStep& a, const TouchScriptStep& b) { return a.f < b.f; });
  std::lock_guard<std::mutex> lock(mutex_);
  script_.assign(steps.begin(), steps.end());
  script_running_ = false;
}

// The gestures that cancelling yields are thrown away. The script's base and clock values need no
// reset, as drain writes them again before it next reads them.
void TouchHub::reset_for_tests() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Gesture> discarded;
  recognizer_.cancel_all(0, discarded);
  synth_count_ = 0;
  events_total_ = 0;
  gestures_total_ = 0;
  next_event_seq_ = 1;
  next_gesture_seq_ = 1;
  fill_rings_locked();
  frame_events_.clear();
  game_gestures_.clear();
  host_actions_.clear();
  script_.clear();
  script_running_ = false;
  script_clock_ = false;
  claims_ = 0;
}

uint32_t touch_clock_ms() {
  using clock = std::chrono::steady_clock;
  // Set on the first call, so the clock starts near 0; the 32-bit result wraps after about 49.7
  // days.
  static const clock::time_point start = clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ns) / 1000000u);
}

}  // namespace gbakiln
