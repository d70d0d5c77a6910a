/*
 * Drives TouchHub directly, mostly on a fresh hub per test, and checks what comes out of its four
 * exits: drained frames, host actions, coordinate mappings and JSON reports. Submitted events and
 * gestures are numbered, kept in a ring for the reports and listed for the next drain, which
 * stamps them with its frame number. Some gestures also go to a host list, depending on the
 * claims. While a script runs or one of its pointers is down, the hub's time is computed from
 * frame numbers, so the order and the numbers of the drains decide the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/touch_hub.h"

namespace gbakiln {
namespace {

// Sets the drawable position only. submit() keeps the view position and in_view as given: the
// first report below shows in_view false, although drawable (0, 0) lies on the default picture.
TouchEvent event(TouchPhase phase, int32_t pointer, uint32_t t, float x = 0, float y = 0) {
  TouchEvent e;
  e.phase = phase;
  e.pointer = pointer;
  e.t_ms = t;
  e.dx = x;
  e.dy = y;
  return e;
}

Gesture gesture(GestureKind kind) {
  Gesture g;
  g.kind = kind;
  return g;
}

std::string kinds(const std::vector<Gesture>& gs) {
  std::string s;
  for (const Gesture& g : gs) s += std::string(s.empty() ? "" : " ") + gesture_kind_name(g.kind);
  return s;
}

TEST(TouchHub, SequenceNumbersAndRingOverwrite) {
  auto hub = std::make_unique<TouchHub>();
  // Until a drain takes it, an event is reported with frame 0.
  hub->submit(event(TouchPhase::move, 1, 5));
  EXPECT_EQ(hub->events_json(0, 1),
            "{\"ok\":true,\"total\":1,\"oldest\":1,\"newest\":1,\"events\":[{\"seq\":1,\"t_ms\":5,\"frame\":0,"
            "\"pointer\":1,\"phase\":\"move\",\"source\":\"finger\",\"dx\":0.0,\"dy\":0.0,\"vx\":0.00,\"vy\":0.00,"
            "\"in_view\":false}]}");
  // 8192 more moves after the first make 8193, one more than the ring holds.
  for (int i = 1; i < 8193; ++i) hub->submit(event(TouchPhase::move, 2, static_cast<uint32_t>(i)));
  // Event 8193 took ring entry 0: the oldest kept is 2.
  const std::string page = hub->events_json(0, 1);
  EXPECT_NE(page.find("\"total\":8193,\"oldest\":2,\"newest\":8193"), std::string::npos) << page;
  EXPECT_NE(page.find("[{\"seq\":2,"), std::string::npos) << page;
  // The frame's list also keeps only the newest 8192.
  TouchFrame f = hub->drain(1, 0);
  ASSERT_EQ(f.events.size(), 8192u);
  EXPECT_EQ(f.events.front().seq, 2u);
  EXPECT_EQ(f.events.back().seq, 8193u);
  EXPECT_EQ(f.events.back().frame, 1u);
  // The drain stamps the frame on the ring's copy too, not just on the events it hands out, so
  // reports made later can tell in which frame an event was consumed.
  EXPECT_NE(hub->events_json(8192, 1).find("\"frame\":1,"), std::string::npos);
}

// Long press and back go to the host unless the game has claimed them. A three-finger tap stays
// with the host even with the low eight claim bits set, and one-finger and two-finger taps are not
// host actions.
TEST(TouchHub, HostActionsFollowClaims) {
  const struct {
    uint32_t claims;
    GestureKind kind;
    bool host;
  } cases[] = {
      {0, GestureKind::long_press, true},
      {TouchHub::kClaimLongPress, GestureKind::long_press, false},
      {0, GestureKind::back, true},
      {TouchHub::kClaimBack, GestureKind::back, false},
      {0xFF, GestureKind::three_finger_tap, true},
      {0, GestureKind::two_finger_tap, false},
      {0, GestureKind::tap, false},
  };
  for (const auto& c : cases) {
    TouchHub hub;
    hub.set_claims(c.claims);
    hub.submit_gesture(gesture(c.kind));
    const TouchFrame f = hub.drain(7, 0);
    // A claim decides about the host list alone; the game's frame gets the gesture in every case.
    ASSERT_EQ(f.gestures.size(), 1u) << gesture_kind_name(c.kind);
    EXPECT_EQ(f.gestures[0].frame, 7u);
    EXPECT_EQ(hub.take_host_actions().size(), c.host ? 1u : 0u) << gesture_kind_name(c.kind) << " " << c.claims;
    // Taking the actions empties the list, so the host does not act twice on one gesture.
    EXPECT_TRUE(hub.take_host_actions().empty());
  }
}

TEST(TouchHub, LongPressFromTheTimerIsAHostAction) {
  TouchHub hub;
  hub.submit(event(TouchPhase::down, 1, 1000));
  // The default long press time is 450 ms: a finger down at 1000 is one millisecond short at 1449
  // and fires at 1450, without a further event.
  hub.advance(1449);
  EXPECT_TRUE(hub.take_host_actions().empty());
  hub.advance(1450);
  const std::vector<Gesture> actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, GestureKind::long_press);
  // The gesture that the timer found waits for the game's next drain as well. It appears once, so
  // the drain at 1500 does not recognise the same press again.
  EXPECT_EQ(kinds(hub.drain(3, 1500).gestures), "long_press");
}

// The host may stop collecting for a while. The list then drops its oldest entry for the newest,
// so after 65 taps it holds numbers 2 to 65.
TEST(TouchHub, AtMost64HostActions) {
  TouchHub hub;
  for (int i = 0; i < 65; ++i) hub.submit_gesture(gesture(GestureKind::three_finger_tap));
  const std::vector<Gesture> actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 64u);
  EXPECT_EQ(actions.front().seq, 2u);  // the first is gone
  EXPECT_EQ(actions.back().seq, 65u);
}

// f counts frames from the drain that starts the script, and x and y are view coordinates.
TouchScriptStep step(uint32_t f, TouchPhase phase, int32_t pointer, float x = 120, float y = 80) {
  TouchScriptStep s;
  s.f = f;
  s.phase = phase;
  s.pointer = pointer;
  s.x = x;
  s.y = y;
  return s;
}

TEST(TouchHub, ScriptPlaysInFrameTime) {
  TouchHub hub;
  hub.queue_script({step(4, TouchPhase::up, 1), step(0, TouchPhase::down, 1)});  // sorted by the hub
  EXPECT_TRUE(hub.script_active());
  // This drain starts the script: frame 100 becomes its frame 0 and 5000 its start time. The step
  // with f 4 is therefore due at frame 104.
  TouchFrame f = hub.drain(100, 5000);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].phase, TouchPhase::down);
  EXPECT_EQ(f.events[0].t_ms, 5000u);
  EXPECT_EQ(f.events[0].frame, 100u);
  EXPECT_EQ(f.events[0].source, TouchSource::tcp);
  EXPECT_EQ(f.t_ms, 5000u);
  ASSERT_EQ(f.points.size(), 1u);
  // View (120, 80) on the default 960x640 presentation of a 240x160 view.
  EXPECT_FLOAT_EQ(f.events[0].dx, 480.0f);
  EXPECT_FLOAT_EQ(f.events[0].dy, 320.0f);
  EXPECT_TRUE(f.events[0].in_view);
  for (uint64_t frame = 101; frame < 104; ++frame) {
    f = hub.drain(frame, 999999);  // the caller's clock is not used while the script runs
    EXPECT_TRUE(f.events.empty());
    // The elapsed frames are multiplied first and rounded once, giving 17, 33 and 50 ms. Adding up
    // a rounded 17 per frame would give 51 at the third and drift further from there.
    EXPECT_EQ(f.t_ms, 5000u + static_cast<uint32_t>(std::llround((frame - 100) * 16.7427)));
  }
  // The finger is still down, so taking 999999 as the time here would turn the tap into a long
  // press.
  hub.advance(999999);  // the window's timer does nothing under the script's clock
  EXPECT_TRUE(hub.take_host_actions().empty());
  f = hub.drain(104, 999999);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].phase, TouchPhase::up);
  EXPECT_EQ(f.events[0].t_ms, 5067u);  // llround(4 x 16.7427) = 67
  EXPECT_EQ(kinds(f.gestures), "tap");
  EXPECT_EQ(f.gestures[0].duration_ms, 67u);
  // No pointer left down: one more drain on the synthetic clock, then the
  // caller's clock again.
  f = hub.drain(105, 999999);
  EXPECT_EQ(f.t_ms, 5084u);
  EXPECT_FALSE(hub.script_active());
  // With the script over, the caller's clock counts again, even though 777 is earlier than the
  // synthetic time just reported.
  EXPECT_EQ(hub.drain(106, 777).t_ms, 777u);
}

TEST(TouchHub, ScriptClockRunsWhileAPointerIsDown) {
  TouchHub hub;
  hub.queue_script({step(0, TouchPhase::down, 1)});
  hub.drain(10, 1000);
  // No step is left, but the pointer is still down, so time goes on by frames: 1000 + 17. Going
  // back to the caller's 0 would put the time before the press.
  EXPECT_EQ(hub.drain(11, 0).t_ms, 1017u);
  EXPECT_TRUE(hub.script_active());
  // The long press comes from the drains' synthetic time.
  std::string got;
  // 450 ms are reached 27 frames after frame 10, at round(27 x 16.7427) = 452 ms. The loop's bound
  // of 60 only ends a failing run.
  for (uint64_t frame = 12; frame < 60 && got.empty(); ++frame) got = kinds(hub.drain(frame, 0).gestures);
  EXPECT_EQ(got, "long_press");
  // A new script starts from the synthetic time rather than the caller's.
  const uint32_t before = hub.drain(70, 0).t_ms;
  hub.queue_script({step(0, TouchPhase::up, 1)});
  // The up carries the time of the last drain, not the caller's 5. The finger was put down in
  // synthetic time, so its up must not be stamped earlier than that.
  const TouchFrame f = hub.drain(71, 5);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].t_ms, before);
}

TEST(TouchHub, NewScriptReplacesPendingStepsAndFrameBehindBase) {
  TouchHub hub;
  hub.queue_script({step(0, TouchPhase::down, 1), step(10, TouchPhase::up, 1)});
  // Plays the first down. The up of pointer 1 is still pending when the next script replaces the
  // queue, so that pointer is not lifted by it.
  hub.drain(50, 0);
  hub.queue_script({step(0, TouchPhase::down, 2), step(3, TouchPhase::up, 2), step(5, TouchPhase::down, 3)});
  TouchFrame f = hub.drain(51, 0);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].pointer, 2);
  EXPECT_EQ(f.points.size(), 2u);  // pointer 1 stays down
  // A frame number below the script's first frame makes every step due.
  f = hub.drain(40, 0);
  // The script began at frame 51, so frame 40 has no valid offset. The hub plays all that is left
  // in order, instead of waiting for the frame count to catch up.
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0].pointer, 2);
  EXPECT_EQ(f.events[1].pointer, 3);
}

TEST(TouchHub, PresentationAndMappings) {
  TouchHub hub;
  TouchPresentation p;
  p.game_x = 100;
  p.game_y = 20;
  p.game_w = 480;
  p.game_h = 320;
  p.px_per_mm = 0.2f;
  hub.set_presentation(p);
  GestureConfig c = hub.gesture_config();
  // 0.2 px/mm is raised to the recogniser's minimum of 0.5. The other factor is view width over
  // picture width, 240 / 480.
  EXPECT_FLOAT_EQ(c.px_per_mm, 0.5f);
  EXPECT_FLOAT_EQ(c.view_per_drawable, 0.5f);
  float vx = -1, vy = -1;
  EXPECT_TRUE(hub.drawable_to_view(100, 20, &vx, &vy));
  EXPECT_FLOAT_EQ(vx, 0);
  // The left and top edges belong to the picture and the right edge does not: x 580 is 100 + 480
  // and maps to view 240, one past the last column. The position is written even when the result
  // is false, and an output that is not wanted may be null.
  EXPECT_FALSE(hub.drawable_to_view(580, 100, &vx, nullptr));
  EXPECT_FLOAT_EQ(vx, 240);
  float dx = 0, dy = 0;
  // The picture has scale 2 and starts at (100, 20): 100 + 120 x 2 = 340 and 20 + 80 x 2 = 180.
  hub.view_to_drawable(120, 80, &dx, &dy);
  EXPECT_FLOAT_EQ(dx, 340);
  EXPECT_FLOAT_EQ(dy, 180);

  // A picture without width would make the mapping divide by zero. The recogniser then gets a
  // fixed 0.25, and a px_per_mm that is not a number becomes the minimum of 0.5.
  p.game_w = 0;
  p.px_per_mm = NAN;
  hub.set_presentation(p);
  c = hub.gesture_config();
  EXPECT_FLOAT_EQ(c.view_per_drawable, 0.25f);
  EXPECT_FLOAT_EQ(c.px_per_mm, 0.5f);
  // The 9 shows that both mappings write zeros when there is no picture, instead of leaving old
  // values in the caller's variables.
  vx = vy = dx = dy = 9;
  EXPECT_FALSE(hub.drawable_to_view(100, 100, &vx, &vy));
  hub.view_to_drawable(10, 10, &dx, &dy);
  EXPECT_EQ(vx + vy + dx + dy, 0.0f);

  hub.set_timing(350, 650);
  EXPECT_EQ(hub.gesture_config().long_press_ms, 650u);
}

TEST(TouchHub, ResetForTests) {
  TouchHub hub;
  // Every kind of state that the status counts is made nonzero before the reset, so a field the
  // reset forgets would show.
  hub.set_claims(0x22);
  hub.submit(event(TouchPhase::down, 1, 0));
  hub.submit_gesture(gesture(GestureKind::back));
  hub.record_key_synth(KeySynthSample{3, 0x3FE, 0x3FF, 0x3FE});
  hub.queue_script({step(0, TouchPhase::down, 4)});
  hub.reset_for_tests();
  // rfind from position 0 compares the start of the string only; what follows the drawable size is
  // not checked here.
  EXPECT_EQ(hub.status_json().rfind(
                "{\"ok\":true,\"claims\":0,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,"
                "\"events\":0,\"gestures\":0,\"synth_frames\":0,\"drawable\":[960,640],",
                0),
            0u);
  EXPECT_TRUE(hub.take_host_actions().empty());
  EXPECT_TRUE(hub.drain(1, 0).events.empty());
  // Numbering starts at 1 again, so a reader that pages with since has to start over after a
  // reset.
  hub.submit(event(TouchPhase::down, 1, 0));
  EXPECT_NE(hub.events_json(0, 0).find("\"seq\":1,"), std::string::npos);
}

// Reports.

TEST(TouchReports, EmptyHub) {
  TouchHub hub;
  EXPECT_EQ(hub.events_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]}");
  EXPECT_EQ(hub.gestures_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"gestures\":[]}");
  EXPECT_EQ(hub.key_synth_json(0, 0), "{\"ok\":true,\"total\":0,\"samples\":[]}");
  EXPECT_EQ(hub.status_json(),
            "{\"ok\":true,\"claims\":0,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,\"events\":0,"
            "\"gestures\":0,\"synth_frames\":0,\"drawable\":[960,640],\"layout\":[0,0,960,640],\"view\":[240,160],"
            "\"margins\":[0,0,0,0],\"px_per_mm\":6.000,\"insets\":[0,0,0,0]}");
  // The diagnostics are the four reports joined as they are, each with its default page size.
  EXPECT_EQ(hub.diagnostics_json(), "{\"status\":" + hub.status_json() + ",\"events\":" + hub.events_json(0, 0) +
                                        ",\"gestures\":" + hub.gestures_json(0, 0) +
                                        ",\"key_synth\":" + hub.key_synth_json(0, 0) + "}");
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// 10000 events in a ring of 8192 leave 1809 to 10000. since is exclusive and is moved up to the
// oldest event kept; a limit of 0 means 512, and a larger limit ends at what the ring holds.
TEST(TouchReports, EventPages) {
  auto hub = std::make_unique<TouchHub>();
  for (int i = 0; i < 10000; ++i) hub->submit(event(TouchPhase::move, 5, static_cast<uint32_t>(i)));
  const struct {
    uint64_t since, limit;
    const char* first;  // first entry's seq, or nullptr for an empty list
    size_t entries;
  } cases[] = {
      {0, 0, "1809", 512},    {0, 3, "1809", 3},      {5000, 2, "5001", 2},      {9998, 0, "9999", 2},
      {10000, 0, nullptr, 0}, {20000, 0, nullptr, 0}, {0, 100000, "1809", 8192},
  };
  for (const auto& c : cases) {
    const std::string page = hub->events_json(c.since, c.limit);
    // The counts in the header describe the whole ring, so they stay the same whichever page was
    // asked for, even an empty one.
    EXPECT_EQ(page.rfind("{\"ok\":true,\"total\":10000,\"oldest\":1809,\"newest\":10000,\"events\":[", 0), 0u);
    EXPECT_EQ(count(page, "\"seq\":"), c.entries) << c.since << " " << c.limit;
    if (c.first)
      EXPECT_NE(page.find(std::string("[{\"seq\":") + c.first + ","), std::string::npos) << page.substr(0, 120);
    else
      EXPECT_NE(page.find("\"events\":[]}"), std::string::npos);
  }
  // Page 1809..2320 ends at 2320.
  const std::string page = hub->events_json(0, 0);
  EXPECT_NE(page.find("{\"seq\":2320,"), std::string::npos);
  EXPECT_EQ(page.find("{\"seq\":2321,"), std::string::npos);
}

TEST(TouchReports, GestureAndKeySynthEntries) {
  TouchHub hub;
  Gesture g;
  g.kind = GestureKind::swipe;
  g.pointer = -3;
  g.t_ms = 77;
  g.x = 1.234f;
  g.y = 2;
  g.start_x = 3;
  g.start_y = 4;
  // Printed with one decimal as -150.2: the value lies exactly between two results, and the tie
  // goes to the even digit.
  g.velocity_x = -150.25f;
  g.velocity_y = NAN;  // reported as 0: the page stays JSON
  g.duration_ms = 90;
  g.swipe = SwipeDirection::left;
  g.fingers = 1;
  g.start_in_view = true;
  g.source = TouchSource::mouse;
  hub.submit_gesture(g);
  EXPECT_EQ(
      hub.gestures_json(0, 0),
      "{\"ok\":true,\"total\":1,\"oldest\":1,\"newest\":1,\"gestures\":[{\"seq\":1,\"kind\":\"swipe\",\"t_ms\":77,"
      "\"frame\":0,\"pointer\":-3,\"x\":1.23,\"y\":2.00,\"start_x\":3.00,\"start_y\":4.00,\"velocity_x\":-150.2,"
      "\"velocity_y\":0.0,\"duration_ms\":90,\"swipe\":\"left\",\"fingers\":1,\"start_in_view\":true,"
      "\"source\":\"mouse\"}]}");

  for (uint64_t f = 0; f < 20000; ++f) hub.record_key_synth(KeySynthSample{f, 0x3FF, 0x3FE, 0x3FE});
  // 20000 samples in a ring of 16384 leave frames 3616 to 19999, so a request from 0 starts at
  // 3616.
  std::string page = hub.key_synth_json(0, 2);
  EXPECT_EQ(page,
            "{\"ok\":true,\"total\":20000,\"samples\":[{\"frame\":3616,\"host\":1023,\"synth\":1022,\"composed\":1022},"
            "{\"frame\":3617,\"host\":1023,\"synth\":1022,\"composed\":1022}]}");
  // A limit of 0 means 1024 samples here, not the 512 used for events.
  EXPECT_EQ(count(hub.key_synth_json(0, 0), "\"frame\""), 1024u);
  // since_frame is inclusive: 19990 to 19999 are ten samples, and 20000 is past the last one.
  EXPECT_EQ(count(hub.key_synth_json(19990, 0), "\"frame\""), 10u);
  EXPECT_EQ(hub.key_synth_json(20000, 0), "{\"ok\":true,\"total\":20000,\"samples\":[]}");
}

TEST(TouchReports, StatusFollowsThePresentationAndCounts) {
  TouchHub hub;
  TouchPresentation p;
  p.drawable_w = 1080;
  p.drawable_h = 2340;
  p.game_x = 0;
  p.game_y = 100;
  p.game_w = 1080;
  p.game_h = 720;
  p.view_w = 240;
  p.view_h = 160;
  p.margin_left = 1;
  p.margin_right = 2;
  p.margin_top = 3;
  p.margin_bottom = 4;
  p.px_per_mm = 0.2f;  // reported as given, not the recogniser's bound
  p.inset_left = 5;
  p.inset_top = 6;
  p.inset_right = 7;
  p.inset_bottom = 8;
  hub.set_presentation(p);
  hub.set_claims(0x22);
  hub.submit(event(TouchPhase::down, 1, 0));
  // The step is pending, but the script's clock starts with the first drain, so script_clock is
  // still false in the status.
  hub.queue_script({step(9, TouchPhase::up, 1)});
  hub.record_key_synth(KeySynthSample{});
  EXPECT_EQ(hub.status_json(),
            "{\"ok\":true,\"claims\":34,\"active_pointers\":1,\"script_pending\":1,\"script_clock\":false,\"events\":1,"
            "\"gestures\":0,\"synth_frames\":1,\"drawable\":[1080,2340],\"layout\":[0,100,1080,720],\"view\":[240,160],"
            "\"margins\":[1,2,3,4],\"px_per_mm\":0.200,\"insets\":[5,6,7,8]}");
}

}  // namespace
}  // namespace gbakiln
