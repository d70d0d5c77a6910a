/*
 * Tracks each touching pointer in a slot and turns its samples into gestures appended to the
 * caller's vector. The first pointer down opens a session. While it is alone, on_event reports its
 * taps, drags and swipes, and advance reports its long press. A second pointer turns the session
 * into multi-touch, which can only end in one multi-finger tap or in nothing. The session lasts
 * until the last pointer leaves, so a finger that remains after others lift doesn't begin a drag.
 */
#include "host/gesture_recognizer.h"

#include <algorithm>
#include <cmath>

namespace gbakiln {

const char* gesture_kind_name(GestureKind kind) {
  switch (kind) {
    case GestureKind::tap: return "tap";
    case GestureKind::long_press: return "long_press";
    case GestureKind::drag_begin: return "drag_begin";
    case GestureKind::drag_move: return "drag_move";
    case GestureKind::drag_end: return "drag_end";
    case GestureKind::swipe: return "swipe";
    case GestureKind::two_finger_tap: return "two_finger_tap";
    case GestureKind::three_finger_tap: return "three_finger_tap";
    case GestureKind::back: return "back";
    case GestureKind::cancel: return "cancel";
  }
  return "unknown";
}

const char* touch_phase_name(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::down: return "down";
    case TouchPhase::move: return "move";
    case TouchPhase::up: return "up";
    case TouchPhase::cancel: return "cancel";
  }
  return "unknown";
}

const char* touch_source_name(TouchSource source) {
  switch (source) {
    case TouchSource::finger: return "finger";
    case TouchSource::mouse: return "mouse";
    case TouchSource::tcp: return "tcp";
  }
  return "unknown";
}

const char* swipe_direction_name(SwipeDirection direction) {
  switch (direction) {
    case SwipeDirection::none: return "none";
    case SwipeDirection::left: return "left";
    case SwipeDirection::right: return "right";
    case SwipeDirection::up: return "up";
    case SwipeDirection::down: return "down";
  }
  return "unknown";
}

namespace {

// Release velocity in drawable pixels per second, from the newest samples:
// the oldest sample no more than 100 ms before the release.
void release_velocity(const GestureRecognizer::Pointer& p, uint32_t t, float& vx, float& vy) {
  vx = vy = 0;
  if (p.hist_count < 2) return;
  constexpr int n = GestureRecognizer::kHistory;
  // hist_head is the newest sample, so the oldest lies hist_count - 1 places behind it in the
  // ring.
  int chosen = (p.hist_head + n - (p.hist_count - 1)) % n;  // the oldest
  for (int k = 1; k < p.hist_count; ++k) {
    const int idx = (p.hist_head + n - k) % n;
    // Walks back from the release and stops at the first sample that is too old, keeping the one
    // after it. With samples at 0, 150, 190 and 200 ms and release at 200, it measures from 150.
    // If even the sample before the release is too old, the release itself is chosen, dt is 0 and
    // the velocity stays zero, so a finger that rests before lifting makes no swipe.
    if (t - p.hist_t[idx] > 100u) {
      chosen = (p.hist_head + n - (k - 1)) % n;
      break;
    }
  }
  const uint32_t dt = t - p.hist_t[chosen];
  if (dt == 0) return;
  vx = (p.dx - p.hist_x[chosen]) * 1000.0f / static_cast<float>(dt);
  vy = (p.dy - p.hist_y[chosen]) * 1000.0f / static_cast<float>(dt);
}

}  // namespace

GestureRecognizer::Pointer* GestureRecognizer::find(int32_t id) {
  for (Pointer& p : slots_)
    if (p.active && p.id == id) return &p;
  return nullptr;
}

GestureRecognizer::Pointer* GestureRecognizer::allocate(int32_t id) {
  if (Pointer* p = find(id)) return p;
  for (Pointer& p : slots_) {
    if (p.active) continue;
    // Clears the flags and history left by the slot's previous pointer. With all ten slots taken
    // the result is null, and that pointer's later samples are ignored too, since find won't know
    // its id.
    p = Pointer{};
    p.active = true;
    p.id = id;
    return &p;
  }
  return nullptr;
}

int GestureRecognizer::active_count() const {
  int n = 0;
  for (const Pointer& p : slots_) n += p.active ? 1 : 0;
  return n;
}

Gesture GestureRecognizer::make(const Pointer& p, GestureKind kind, uint32_t t_ms) const {
  Gesture g;
  g.kind = kind;
  g.pointer = p.id;
  g.t_ms = t_ms;
  g.x = p.vx;
  g.y = p.vy;
  g.start_x = p.start_vx;
  g.start_y = p.start_vy;
  g.dx = p.dx;
  g.dy = p.dy;
  g.start_dx = p.start_dx;
  g.start_dy = p.start_dy;
  // Unsigned subtraction keeps durations right when the millisecond clock wraps.
  g.duration_ms = t_ms - p.down_ms;
  g.fingers = 1;
  g.start_in_view = p.start_in_view;
  g.source = p.source;
  return g;
}

// multi_invalid_ and max_fingers_ keep their values here; the next session's first down resets
// them.
void GestureRecognizer::end_session() {
  session_active_ = false;
  multi_ = false;
}

// The pointer leaves; the last one out ends the session, with a multi-finger
// tap when the session qualified for one.
void GestureRecognizer::release(Pointer& p, uint32_t t, std::vector<Gesture>& out) {
  // Cleared first, so active_count sees only the pointers that remain.
  p.active = false;
  if (active_count() > 0) return;
  if (multi_ && !multi_invalid_ && t - session_start_ms_ <= config.multi_tap_max_ms) {
    // Uses the session's peak count, because fingers lift one by one and only the last gets here.
    // Four fingers report three_finger_tap with fingers set to 4; position and pointer id are
    // those of the last finger.
    Gesture g = make(p, max_fingers_ > 2 ? GestureKind::three_finger_tap : GestureKind::two_finger_tap, t);
    g.fingers = static_cast<uint8_t>(max_fingers_ & 0xFF);
    g.duration_ms = t - session_start_ms_;
    out.push_back(g);
  }
  end_session();
}

void GestureRecognizer::on_event(const TouchEvent& ev, std::vector<Gesture>& out) {
  const uint32_t t = ev.t_ms;
  switch (ev.phase) {
    case TouchPhase::down: {
      Pointer* p = allocate(ev.pointer);
      if (!p) return;
      p->source = ev.source;
      p->start_dx = p->dx = ev.dx;
      p->start_dy = p->dy = ev.dy;
      p->start_vx = p->vx = ev.vx;
      p->start_vy = p->vy = ev.vy;
      p->start_in_view = ev.in_view;
      p->down_ms = p->last_ms = t;
      p->hist_x[0] = ev.dx;
      p->hist_y[0] = ev.dy;
      p->hist_t[0] = t;
      p->hist_count = 1;
      p->hist_head = 0;
      const int n = active_count();
      if (!session_active_) {
        session_active_ = true;
        session_start_ms_ = t;
        multi_ = false;
        multi_invalid_ = false;
        max_fingers_ = std::max(1, n);
      } else if (n > 1) {
        // The first extra finger cancels a drag or long press already reported, so its receiver
        // isn't left waiting for an end.
        if (!multi_) {
          for (Pointer& other : slots_) {
            if (!other.active || &other == p) continue;
            if (other.dragging || other.long_pressed) out.push_back(make(other, GestureKind::cancel, t));
            other.dragging = false;
          }
        }
        multi_ = true;
        // Fingers landing at 0 and 250 ms are too far apart for a tap at the default spread of 200
        // ms.
        if (t - session_start_ms_ > config.multi_spread_ms) multi_invalid_ = true;
      }
      max_fingers_ = std::max(max_fingers_, n);
      return;
    }
    case TouchPhase::move:
    case TouchPhase::up: {
      Pointer* p = find(ev.pointer);
      if (!p) return;
      const bool up = ev.phase == TouchPhase::up;
      p->dx = ev.dx;
      p->dy = ev.dy;
      p->vx = ev.vx;
      p->vy = ev.vy;
      p->last_ms = t;
      // Stored before the gesture is judged, so release_velocity finds the release as the newest
      // sample.
      p->hist_head = (p->hist_head + 1) % kHistory;
      p->hist_count = std::min(p->hist_count + 1, kHistory);
      p->hist_x[p->hist_head] = ev.dx;
      p->hist_y[p->hist_head] = ev.dy;
      p->hist_t[p->hist_head] = t;

      const float ddx = p->dx - p->start_dx, ddy = p->dy - p->start_dy;
      const float slop = config.slop_mm * config.px_per_mm;
      // Compares squares to save a root. At the defaults slop is 15 pixels: a shift of (9, 12) is
      // exactly 15 and doesn't count, while (10, 12) does. The flag stays set, so returning to the
      // start doesn't make a tap.
      if (!p->moved && ddx * ddx + ddy * ddy > slop * slop) {
        p->moved = true;
        multi_invalid_ = true;
      }
      if (multi_) {
        if (up) release(*p, t, out);
        return;
      }
      if (p->moved && !p->long_pressed) {
        // Also runs on release, so a flick whose first large movement arrives with the up sample
        // still gets a begin before its end.
        if (!p->dragging) {
          p->dragging = true;
          out.push_back(make(*p, GestureKind::drag_begin, t));
        } else if (!up) {
          out.push_back(make(*p, GestureKind::drag_move, t));
        }
      }
      if (!up) return;

      if (p->dragging) {
        float vx = 0, vy = 0;
        release_velocity(*p, t, vx, vy);
        Gesture end = make(*p, GestureKind::drag_end, t);
        end.velocity_x = vx * config.view_per_drawable;
        end.velocity_y = vy * config.view_per_drawable;
        out.push_back(end);
        const float dist = std::sqrt(ddx * ddx + ddy * ddy);
        const float speed = std::sqrt(vx * vx + vy * vy);
        const float ax = std::fabs(ddx), ay = std::fabs(ddy);
        // Thresholds use drawable pixels, unlike the reported velocity. The defaults ask for 48
        // pixels and 720 pixels per second, with one axis at least twice the other: (60, 20) can
        // be a swipe, (60, 40) can't. The swipe follows drag_end and doesn't replace it.
        if (dist >= config.swipe_min_mm * config.px_per_mm && speed >= config.swipe_min_mm_per_s * config.px_per_mm &&
            (ax >= 2 * ay || ay >= 2 * ax)) {
          Gesture swipe = end;
          swipe.kind = GestureKind::swipe;
          if (ax > ay)
            swipe.swipe = ddx < 0 ? SwipeDirection::left : SwipeDirection::right;
          else
            swipe.swipe = ddy < 0 ? SwipeDirection::up : SwipeDirection::down;
          out.push_back(swipe);
        }
      } else if (!p->moved && !p->long_pressed) {
        // The length of the press isn't checked here; only a long press already found by advance
        // prevents the tap.
        out.push_back(make(*p, GestureKind::tap, t));
      }
      release(*p, t, out);
      return;
    }
    case TouchPhase::cancel: {
      Pointer* p = find(ev.pointer);
      if (!p) return;
      // In multi-touch, the arrival of the second finger has already reported the cancellation.
      if (!multi_ && (p->dragging || p->long_pressed)) out.push_back(make(*p, GestureKind::cancel, t));
      // A session that lost a pointer to a cancel is no multi-finger tap,
      // however the other pointers end.
      multi_invalid_ = true;
      p->active = false;
      if (active_count() == 0) end_session();
      return;
    }
  }
  // Phase values beyond cancel are ignored.
}

void GestureRecognizer::advance(uint32_t now_ms, std::vector<Gesture>& out) {
  if (multi_) return;
  for (Pointer& p : slots_) {
    if (!p.active || p.moved || p.long_pressed) continue;
    const uint32_t e = now_ms - p.down_ms;
    // The upper bound rejects a time slightly before the down: now 100 and down 105 wrap to
    // 4294967291, which would otherwise pass as a very long press.
    if (e >= config.long_press_ms && e < 0x80000000u) {
      p.long_pressed = true;
      out.push_back(make(p, GestureKind::long_press, now_ms));
    }
  }
}

void GestureRecognizer::cancel_all(uint32_t now_ms, std::vector<Gesture>& out) {
  for (Pointer& p : slots_) {
    if (!p.active) continue;
    if (!multi_ && (p.dragging || p.long_pressed)) out.push_back(make(p, GestureKind::cancel, now_ms));
    p.active = false;
  }
  end_session();
}

// Replaces the contents of out, where the gesture methods append. Points come in slot order, which
// needn't be the order of touching.
void GestureRecognizer::snapshot(std::vector<TouchPointSnapshot>& out) const {
  out.clear();
  for (const Pointer& p : slots_) {
    if (!p.active) continue;
    TouchPointSnapshot s;
    s.pointer = p.id;
    s.x = p.vx;
    s.y = p.vy;
    s.dx = p.dx;
    s.dy = p.dy;
    s.start_x = p.start_vx;
    s.start_y = p.start_vy;
    s.down_ms = p.down_ms;
    s.moved = p.moved;
    s.long_pressed = p.long_pressed;
    out.push_back(s);
  }
}

}  // namespace gbakiln
