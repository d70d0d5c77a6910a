/*
 * Drives a GestureRecognizer with scripted touch samples and clock ticks, and checks which
 * gestures come out, in what order and with what fields. A script goes through run, which passes
 * its steps one by one to the recognizer and gathers what they emit; kinds then flattens that into
 * a string that a table can compare. The recognizer belongs to the caller and keeps its pointers
 * between runs, so a test can stop halfway, look at the active count and go on. Time comes from
 * the steps alone, so nothing here waits or depends on the real clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gesture_recognizer.h"

namespace gbakiln {
namespace {

// One scripted input: d/m/u/c a pointer sample, a = advance, x = cancel_all.
struct Step {
  char op;
  int id;
  uint32_t t;
  // Drawable pixels. The zero defaults let a script leave out positions that don't matter; an 'a'
  // or 'x' step uses nothing but its time.
  float x = 0, y = 0;
};

// The list is new on each call while r carries on from the last one, so a result holds just the
// gestures of these steps, even when they finish a touch begun in an earlier run.
std::vector<Gesture> run(const std::vector<Step>& steps, GestureRecognizer& r) {
  std::vector<Gesture> out;
  for (const Step& s : steps) {
    if (s.op == 'a') {
      r.advance(s.t, out);
      continue;
    }
    if (s.op == 'x') {
      r.cancel_all(s.t, out);
      continue;
    }
    TouchEvent e;
    e.pointer = s.id;
    e.t_ms = s.t;
    // A letter other than d, m, u, a or x ends up as a cancel, so a typo in a script shows as a
    // missing or cancelled gesture, not as an error.
    e.phase = s.op == 'd'   ? TouchPhase::down
              : s.op == 'm' ? TouchPhase::move
              : s.op == 'u' ? TouchPhase::up
                            : TouchPhase::cancel;
    e.dx = s.x;
    e.dy = s.y;
    // View coordinates are a quarter of the drawable ones, as on a picture shown at scale 4. The
    // different sizes let the tests tell which of the two a gesture field was taken from.
    e.vx = s.x / 4;
    e.vy = s.y / 4;
    e.in_view = true;
    r.on_event(e, out);
  }
  return out;
}

// No gestures give an empty string, which is how the table below says that a script must stay
// silent.
std::string kinds(const std::vector<Gesture>& gs) {
  std::string s;
  for (const Gesture& g : gs) {
    if (!s.empty()) s += ' ';
    s += gesture_kind_name(g.kind);
  }
  return s;
}

// Default tuning: 6 px/mm, so the slop is 15 px, a swipe needs 48 px and
// 720 px/s.
TEST(GestureRecognizer, ScriptedSequences) {
  // The numbers sit close to the limits. 40 px in 10 ms is fast enough but under 48 px, so no
  // swipe; 60 px in 100 ms is far enough but only 600 px/s, below 720. A second finger at 150 ms
  // still makes a pair and one at 250 ms doesn't; a pair lifted at 300 ms is a tap and one lifted
  // at 500 ms isn't.
  const struct {
    const char* name;
    std::vector<Step> steps;
    const char* expect;
  } cases[] = {
      {"tap", {{'d', 1, 0, 100, 100}, {'u', 1, 100, 104, 100}}, "tap"},
      {"movement of exactly the slop is no movement", {{'d', 1, 0, 0, 0}, {'u', 1, 100, 15, 0}}, "tap"},
      {"just beyond the slop is a drag", {{'d', 1, 0, 0, 0}, {'u', 1, 400, 15.1f, 0}}, "drag_begin drag_end"},
      {"long press before its time", {{'d', 1, 0, 50, 50}, {'a', 0, 449}, {'u', 1, 449, 50, 50}}, "tap"},
      {"long press, then movement and the lift say nothing",
       {{'d', 1, 0, 50, 50}, {'a', 0, 450}, {'a', 0, 900}, {'m', 1, 950, 150, 50}, {'u', 1, 990, 150, 50}},
       "long_press"},
      {"drag with moves",
       {{'d', 1, 0, 0, 0}, {'m', 1, 50, 30, 0}, {'m', 1, 60, 40, 0}, {'u', 1, 400, 40, 0}},
       "drag_begin drag_move drag_end"},
      {"one far up with no move: begin, end and swipe",
       {{'d', 1, 0, 0, 0}, {'u', 1, 50, 100, 0}},
       "drag_begin drag_end swipe"},
      {"pause of more than 100 ms before the lift",
       {{'d', 1, 0, 0, 0}, {'m', 1, 50, 100, 0}, {'u', 1, 200, 100, 0}},
       "drag_begin drag_end"},
      {"diagonal at 45 degrees never swipes", {{'d', 1, 0, 0, 0}, {'u', 1, 20, 300, 300}}, "drag_begin drag_end"},
      {"exactly twice as far on one axis swipes",
       {{'d', 1, 0, 0, 0}, {'u', 1, 50, 100, 50}},
       "drag_begin drag_end swipe"},
      {"too short to swipe", {{'d', 1, 0, 0, 0}, {'u', 1, 10, 40, 0}}, "drag_begin drag_end"},
      {"too slow to swipe", {{'d', 1, 0, 0, 0}, {'u', 1, 100, 60, 0}}, "drag_begin drag_end"},
      {"two-finger tap",
       {{'d', 1, 0, 10, 10}, {'d', 2, 150, 60, 10}, {'u', 1, 250, 10, 10}, {'u', 2, 300, 60, 10}},
       "two_finger_tap"},
      {"second finger too late",
       {{'d', 1, 0, 10, 10}, {'d', 2, 250, 60, 10}, {'u', 1, 260, 10, 10}, {'u', 2, 300, 60, 10}},
       ""},
      {"two fingers held too long",
       {{'d', 1, 0, 10, 10}, {'d', 2, 150, 60, 10}, {'u', 1, 250, 10, 10}, {'u', 2, 500, 60, 10}},
       ""},
      {"a finger of a pair moving",
       {{'d', 1, 0, 10, 10},
        {'d', 2, 100, 60, 10},
        {'m', 1, 150, 40, 10},
        {'u', 1, 200, 40, 10},
        {'u', 2, 250, 60, 10}},
       ""},
      {"three-finger tap",
       {{'d', 1, 0, 10, 10},
        {'d', 2, 20, 30, 10},
        {'d', 3, 40, 50, 10},
        {'u', 1, 100, 10, 10},
        {'u', 2, 110, 30, 10},
        {'u', 3, 120, 50, 10}},
       "three_finger_tap"},
      {"four fingers count as a three-finger tap",
       {{'d', 1, 0},
        {'d', 2, 10},
        {'d', 3, 20},
        {'d', 4, 30},
        {'u', 4, 100},
        {'u', 3, 100},
        {'u', 2, 100},
        {'u', 1, 100}},
       "three_finger_tap"},
      {"second finger while the first drags cancels the drag",
       {{'d', 1, 0, 0, 0}, {'m', 1, 50, 50, 0}, {'d', 2, 100, 200, 0}, {'u', 1, 150, 60, 0}, {'u', 2, 200, 200, 0}},
       "drag_begin cancel"},
      {"second finger after a long press cancels it",
       {{'d', 1, 0, 0, 0}, {'a', 0, 460}, {'d', 2, 470, 200, 0}, {'u', 1, 480}, {'u', 2, 490}},
       "long_press cancel"},
      {"no long press during multi-touch",
       {{'d', 1, 0}, {'d', 2, 10}, {'a', 0, 1000}, {'u', 1, 1000}, {'u', 2, 1000}},
       ""},
      {"cancel of a dragging pointer", {{'d', 1, 0, 0, 0}, {'m', 1, 50, 50, 0}, {'c', 1, 60}}, "drag_begin cancel"},
      {"cancel of a still pointer says nothing", {{'d', 1, 0, 0, 0}, {'c', 1, 60}, {'u', 1, 70}}, ""},
      {"cancel during multi-touch", {{'d', 1, 0}, {'d', 2, 20}, {'c', 1, 50}, {'c', 2, 60}}, ""},
      {"cancel during multi-touch never ends in a multi-finger tap",
       {{'d', 1, 0}, {'d', 2, 20}, {'c', 1, 50}, {'u', 2, 60}},
       ""},
      {"cancel_all ends a drag and a long press",
       {{'d', 1, 0, 0, 0}, {'a', 0, 500}, {'x', 0, 600}, {'u', 1, 700}},
       "long_press cancel"},
      {"samples of unknown pointers", {{'m', 7, 0, 5, 5}, {'u', 7, 10}, {'c', 7, 20}}, ""},
      {"a down again for an active id keeps its long press",
       {{'d', 1, 0, 0, 0}, {'a', 0, 500}, {'d', 1, 600, 0, 0}, {'u', 1, 620, 0, 0}},
       "long_press"},
  };
  for (const auto& c : cases) {
    // A new recognizer for each case keeps a pointer left over by one script from changing the
    // next.
    GestureRecognizer r;
    EXPECT_EQ(kinds(run(c.steps, r)), c.expect) << c.name;
    // Each script lifts or cancels the pointers it puts down, so a count above zero means that a
    // slot was not given back. A new case has to end the same way.
    EXPECT_EQ(r.active_count(), 0) << c.name;
  }
}

TEST(GestureRecognizer, TapAndMultiTapFields) {
  // One recognizer serves the three scripts. That works because each lifts all its fingers, and it
  // shows that a finished touch leaves nothing behind, even though the times start again at 0.
  GestureRecognizer r;
  std::vector<Gesture> g = run({{'d', 3, 1000, 100, 100}, {'u', 3, 1120, 104, 100}}, r);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].pointer, 3);
  EXPECT_EQ(g[0].fingers, 1);
  EXPECT_EQ(g[0].duration_ms, 120u);
  EXPECT_EQ(g[0].t_ms, 1120u);
  // The finger did move 4 px, but within the slop, and a tap reports no speed.
  EXPECT_EQ(g[0].velocity_x, 0.0f);
  EXPECT_FLOAT_EQ(g[0].x, 26.0f);
  EXPECT_FLOAT_EQ(g[0].start_x, 25.0f);
  // dx is the position of the lift in drawable pixels, not a distance: 104, where x is the same
  // point in view pixels, 104 / 4 = 26.
  EXPECT_FLOAT_EQ(g[0].dx, 104.0f);
  EXPECT_TRUE(g[0].start_in_view);

  g = run({{'d', 1, 0}, {'d', 2, 150}, {'u', 1, 250}, {'u', 2, 300}}, r);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].fingers, 2);
  // Counted from the first finger's down at 0 to the last lift at 300, not from the second
  // finger's down at 150.
  EXPECT_EQ(g[0].duration_ms, 300u);
  EXPECT_EQ(g[0].pointer, 2);  // built from the pointer released last

  g = run(
      {{'d', 1, 0}, {'d', 2, 10}, {'d', 3, 20}, {'d', 4, 30}, {'u', 1, 90}, {'u', 2, 90}, {'u', 3, 90}, {'u', 4, 90}},
      r);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].kind, GestureKind::three_finger_tap);
  // The kind stops at three fingers, while this field keeps the real number.
  EXPECT_EQ(g[0].fingers, 4);
}

TEST(GestureRecognizer, LongPressTiming) {
  GestureRecognizer r;
  std::vector<Gesture> g = run({{'d', 1, 1000, 0, 0}, {'a', 0, 1500}}, r);
  ASSERT_EQ(g.size(), 1u);
  // The time is that of the advance that noticed the hold, not the moment the 450 ms were reached
  // (1450), so a late tick gives a later and longer press.
  EXPECT_EQ(g[0].t_ms, 1500u);
  EXPECT_EQ(g[0].duration_ms, 500u);
  // A clock behind the down time (a wrap of the subtraction) is no hold.
  GestureRecognizer behind;
  // 900 - 1000 in unsigned 32-bit arithmetic is 4294967196, which would pass for a hold far beyond
  // 450 ms.
  EXPECT_TRUE(run({{'d', 1, 1000, 0, 0}, {'a', 0, 900}}, behind).empty());
}

TEST(GestureRecognizer, ReleaseVelocityAndSwipe) {
  GestureRecognizer r;
  // Samples 10 ms apart; the oldest within 100 ms of the lift is the first
  // move at t 20 (the down at 0 is 110 ms old).
  std::vector<Gesture> g = run({{'d', 1, 0, 0, 0},
                                {'m', 1, 20, 0, 20},
                                {'m', 1, 40, 0, 60},
                                {'m', 1, 60, 0, 100},
                                {'m', 1, 80, 0, 140},
                                {'u', 1, 110, 0, 200}},
                               r);
  // The move to 20 px passes the slop and begins the drag, the other three are drag moves, and the
  // lift gives both the end and the swipe. The check must stop the test on a mismatch, as g[4] and
  // g[5] are read next.
  ASSERT_EQ(kinds(g), "drag_begin drag_move drag_move drag_move drag_end swipe");
  // Refers into g, which the loop below assigns anew, so it must not be used from there on.
  const Gesture& end = g[4];
  // (200 - 20) px in 90 ms = 2000 px/s, a quarter of that in view pixels.
  EXPECT_FLOAT_EQ(end.velocity_y, 500.0f);
  EXPECT_FLOAT_EQ(end.velocity_x, 0.0f);
  // y grows downwards, so a rising y is a swipe down.
  EXPECT_EQ(g[5].swipe, SwipeDirection::down);
  EXPECT_FLOAT_EQ(g[5].velocity_y, 500.0f);

  const struct {
    float x, y;
    SwipeDirection dir;
  } dirs[] = {{-100, 0, SwipeDirection::left},
              {100, 0, SwipeDirection::right},
              {0, -100, SwipeDirection::up},
              {0, 100, SwipeDirection::down}};
  for (const auto& d : dirs) {
    GestureRecognizer one;
    // 100 px in 50 ms is 2000 px/s along one axis, well past both swipe limits. The single far
    // lift gives begin, end and swipe, hence index 2 below.
    g = run({{'d', 1, 0, 0, 0}, {'u', 1, 50, d.x, d.y}}, one);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[2].swipe, d.dir);
    EXPECT_EQ(g[0].swipe, SwipeDirection::none);
  }
}

TEST(GestureRecognizer, TenSlots) {
  GestureRecognizer r;
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i) steps.push_back({'d', i, 0, 10.0f * i, 0});
  run(steps, r);
  EXPECT_EQ(r.active_count(), 10);
  // The eleventh pointer's samples are ignored while ten are down.
  EXPECT_TRUE(run({{'d', 99, 5, 0, 0}, {'m', 99, 6, 90, 0}, {'u', 99, 7, 90, 0}}, r).empty());
  EXPECT_EQ(r.active_count(), 10);
  std::vector<TouchPointSnapshot> snap;
  r.snapshot(snap);
  ASSERT_EQ(snap.size(), 10u);
  // The snapshot lists the pointers in the order they went down, which here equals their ids.
  for (size_t i = 0; i < snap.size(); ++i) EXPECT_EQ(snap[i].pointer, static_cast<int>(i));
  steps.clear();
  for (int i = 0; i < 10; ++i) steps.push_back({'u', i, 100, 10.0f * i, 0});
  std::vector<Gesture> g = run(steps, r);
  // Ten lifts make one gesture, given when the last finger leaves.
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].kind, GestureKind::three_finger_tap);
  EXPECT_EQ(g[0].fingers, 10);
  // A freed slot takes a new pointer again.
  run({{'d', 99, 200, 0, 0}}, r);
  EXPECT_EQ(r.active_count(), 1);
}

TEST(GestureRecognizer, Names) {
  EXPECT_STREQ(gesture_kind_name(GestureKind::three_finger_tap), "three_finger_tap");
  // The casts make values without a name; the functions must still return a printable string for
  // them.
  EXPECT_STREQ(gesture_kind_name(static_cast<GestureKind>(10)), "unknown");
  EXPECT_STREQ(touch_phase_name(TouchPhase::cancel), "cancel");
  EXPECT_STREQ(touch_phase_name(static_cast<TouchPhase>(4)), "unknown");
  EXPECT_STREQ(touch_source_name(TouchSource::tcp), "tcp");
  EXPECT_STREQ(touch_source_name(static_cast<TouchSource>(3)), "unknown");
  EXPECT_STREQ(swipe_direction_name(SwipeDirection::down), "down");
}

TEST(GestureRecognizer, PhaseBeyondCancelIsIgnored) {
  GestureRecognizer r;
  std::vector<Gesture> out;
  TouchEvent e;
  e.pointer = 1;
  // The event's default phase acts as a down, which the count of 1 below relies on.
  r.on_event(e, out);
  e.phase = static_cast<TouchPhase>(7);
  r.on_event(e, out);
  // Still one: the odd phase on an active pointer neither releases it nor emits a gesture.
  EXPECT_EQ(r.active_count(), 1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace gbakiln
