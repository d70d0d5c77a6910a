/*
 * Sends JSON command lines to touch_tcp_command and checks two results of each: the reply string,
 * and what the process-wide TouchHub then reports or hands out. Direct touches enter the hub at
 * once and come out of the next drain, while taps, drags and scripts are queued as steps that
 * successive drains play in frame time. Tests therefore choose the frame numbers themselves and
 * drain in rising order. Since the hub is shared by the whole process, the fixture resets it
 * before each test, and ScriptedGestures does so again between its cases.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "host/touch_hub.h"

namespace gbakiln {
namespace {

class TouchCommands : public ::testing::Test {
 protected:
  // The commands act on the singleton, so events, queued steps or claims left by one test would
  // show up in the next. The default presentation is put back as well, because
  // DirectEventsInBothSpaces replaces it and later expectations count on the default mapping.
  void SetUp() override {
    hub().reset_for_tests();
    hub().set_presentation(TouchPresentation{});
  }
  static TouchHub& hub() { return TouchHub::instance(); }

  // The reply of a line that must be handled.
  static std::string handled(const std::string& line) {
    // A command that returned true without writing its reply would hand this marker back, and the
    // caller's comparison would then fail.
    std::string reply = "untouched";
    EXPECT_TRUE(touch_tcp_command(line, reply)) << line;
    return reply;
  }

  // Drains frames from..to (inclusive) and collects what they hand out.
  static TouchFrame drain_frames(uint64_t from, uint64_t to) {
    // Only events and gestures are gathered; the result's points and t_ms keep their defaults. The
    // 1000 is the caller's clock, which the hub uses for the first drain of a script and then
    // replaces with time counted from frames.
    TouchFrame all;
    for (uint64_t f = from; f <= to; ++f) {
      TouchFrame one = hub().drain(f, 1000);
      all.events.insert(all.events.end(), one.events.begin(), one.events.end());
      all.gestures.insert(all.gestures.end(), one.gestures.begin(), one.gestures.end());
    }
    return all;
  }
};

// A line that is not a touch command must return false and leave the reply as it was, so that the
// caller can still offer the line to another handler. The command is recognised by the parsed cmd
// value, not by searching the text for a name.
TEST_F(TouchCommands, LinesThatAreNotTouchCommands) {
  std::vector<std::string> lines = {
      "",
      "{}",
      "{\"cmd\":\"ping\"}",
      "{\"cmd\":\"ping\",\"note\":\"touch_status\"}",  // mentions one, names another
      "{\"cmd\":\"touch_status\"",                     // not valid JSON
      "{\"cmd\":\"touch_status\"} x",                  // trailing characters
      "{\"cmd\":\"touch_status\"}{}",
      "[\"touch_status\"]",                           // not an object
      "{\"cmd\":[\"touch_status\"]}",                 // cmd not a string
      "{\"cmd\":\"Touch_status\",\"x\":\"touch_\"}",  // letter case counts
      "{\"cmd\":\"key_synthx\",\"a\":\"key_synth\"}",
  };
  // Nested deeper than the reader's 64 levels.
  lines.push_back("{\"cmd\":\"touch_status\",\"a\":" + std::string(70, '[') + std::string(70, ']') + "}");
  for (const std::string& line : lines) {
    std::string reply = "untouched";
    EXPECT_FALSE(touch_tcp_command(line, reply)) << line;
    EXPECT_EQ(reply, "untouched") << line;
  }
  // None of the rejected lines may have had a side effect before the refusal: the hub has still
  // counted no event.
  EXPECT_NE(hub().status_json().find("\"events\":0,"), std::string::npos);
}

// The cases run one after another on the same hub without a drain. queued_steps counts the steps
// of that one command, not all that are pending: the long press right after the tap still answers
// 2. A tap is a down and an up per finger, so three fingers give 6. A drag of n points gives n + 1
// steps, one down, n - 1 moves and one up, so three points give 4.
TEST_F(TouchCommands, RepliesAndErrors) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {" {\"cmd\":\"touch_back\"}\r\n", "{\"ok\":true}"},
      {"{\"cmd\":\"touch_down\",\"x\":10,\"y\":20}", "{\"ok\":true}"},
      {"{\"cmd\":\"touch_move\",\"x\":10,\"y\":20}", "{\"ok\":true}"},
      {"{\"cmd\":\"touch_up\",\"x\":10,\"y\":20}", "{\"ok\":true}"},
      {"{\"cmd\":\"touch_cancel\"}", "{\"ok\":true}"},
      {"{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}", "{\"ok\":true,\"queued_steps\":2}"},
      {"{\"cmd\":\"touch_long_press\"}", "{\"ok\":true,\"queued_steps\":2}"},
      {"{\"cmd\":\"touch_two_finger_tap\"}", "{\"ok\":true,\"queued_steps\":4}"},
      {"{\"cmd\":\"touch_three_finger_tap\"}", "{\"ok\":true,\"queued_steps\":6}"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[3,4],[5,6]]}", "{\"ok\":true,\"queued_steps\":4}"},
      {"{\"cmd\":\"touch_script\",\"steps\":[]}", "{\"ok\":true,\"queued_steps\":0}"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"f\":\"0x10\",\"phase\":\"up\"}]}",
       "{\"ok\":true,\"queued_steps\":2}"},
      {"{\"cmd\":\"touch_drag\"}", "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[10,10]]}",
       "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
      {"{\"cmd\":\"touch_drag\",\"points\":{\"a\":1}}",
       "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],[20]]}",
       "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],[20,\"5\"]]}",
       "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],7]}",
       "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
      {"{\"cmd\":\"touch_script\"}", "{\"ok\":false,\"error\":\"touch_script needs steps:[{f,phase,pointer,x,y}]\"}"},
      {"{\"cmd\":\"touch_script\",\"steps\":{}}",
       "{\"ok\":false,\"error\":\"touch_script needs steps:[{f,phase,pointer,x,y}]\"}"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"hover\"}]}",
       "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},3]}",
       "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"f\":1}]}",
       "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
      {"{\"cmd\":\"touch_\"}", "{\"ok\":false,\"error\":\"unknown touch command\"}"},
      {"{\"cmd\":\"touch_swipe\"}", "{\"ok\":false,\"error\":\"unknown touch command\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(handled(c.line), c.reply) << c.line;
}

// A refused command must leave the pending script alone. The bad script here starts with a valid
// step, so the whole list has to be checked before anything replaces the queue; otherwise the
// tap's two steps would be lost.
TEST_F(TouchCommands, ErrorsQueueNothing) {
  handled("{\"cmd\":\"touch_tap\"}");
  handled("{\"cmd\":\"touch_drag\",\"points\":[[10,10],[20]]}");
  handled("{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"phase\":\"sideways\"}]}");
  EXPECT_NE(hub().status_json().find("\"script_pending\":2,"), std::string::npos);  // the tap is still queued
  // An empty script clears what was pending.
  handled("{\"cmd\":\"touch_script\",\"steps\":[]}");
  EXPECT_NE(hub().status_json().find("\"script_pending\":0,"), std::string::npos);
}

TEST_F(TouchCommands, ReportCommands) {
  EXPECT_EQ(handled("{\"cmd\":\"touch_status\"}"), hub().status_json());
  // Five moves get sequence numbers 1 to 5. Pointer 9 was never put down, but its moves are
  // recorded as events all the same.
  for (int i = 0; i < 5; ++i) handled("{\"cmd\":\"touch_move\",\"pointer\":9}");
  // since is exclusive, so 3 asks for events 4 and 5. With no limit in the line, the page size is
  // 512.
  EXPECT_EQ(handled("{\"cmd\":\"touch_events\",\"since\":3}"), hub().events_json(3, 512));
  // Numbers may also be given as strings: since "1" with limit 2 gives events 2 and 3.
  EXPECT_EQ(handled("{\"cmd\":\"touch_events\",\"since\":\"1\",\"limit\":2}"), hub().events_json(1, 2));
  // A negative since is held at 0 instead of turning into a huge unsigned number that would skip
  // every event.
  EXPECT_EQ(handled("{\"cmd\":\"touch_events\",\"since\":-4}"), hub().events_json(0, 512));
  hub().submit_gesture(Gesture{});
  EXPECT_EQ(handled("{\"cmd\":\"touch_gestures\"}"), hub().gestures_json(0, 512));
  hub().record_key_synth(KeySynthSample{12, 0x3FF, 0x3FE, 0x3FE});
  // since_frame is inclusive, unlike since: the sample of frame 12 is listed for 12 and gone for
  // 13.
  EXPECT_EQ(handled("{\"cmd\":\"key_synth\",\"since_frame\":12}"),
            "{\"ok\":true,\"total\":1,\"samples\":[{\"frame\":12,\"host\":1023,\"synth\":1022,\"composed\":1022}]}");
  EXPECT_EQ(handled("{\"cmd\":\"key_synth\",\"since_frame\":13}"), "{\"ok\":true,\"total\":1,\"samples\":[]}");
}

TEST_F(TouchCommands, DirectEventsInBothSpaces) {
  TouchPresentation p;
  // The 240x160 view is shown at scale 2 with its left edge at drawable x 60. View (120, 80) is
  // then drawable (60 + 240, 160), that is (300, 160), and drawable x 10 is view (10 - 60) / 2 =
  // -25.
  p.game_x = 60;
  p.game_y = 0;
  p.game_w = 480;
  p.game_h = 320;
  hub().set_presentation(p);
  handled("{\"cmd\":\"touch_down\",\"x\":120,\"y\":80,\"pointer\":4}");
  handled("{\"cmd\":\"touch_move\",\"x\":300,\"y\":160,\"pointer\":4,\"space\":\"drawable\"}");
  handled("{\"cmd\":\"touch_up\",\"x\":300,\"y\":160,\"pointer\":4,\"space\":\"Drawable\"}");  // view space
  handled("{\"cmd\":\"touch_down\",\"x\":10,\"y\":10,\"pointer\":5,\"space\":\"drawable\"}");  // left of the view
  // Direct events do not wait for a frame of their own, so one drain returns all four in the order
  // they were sent.
  const TouchFrame f = hub().drain(1, 0);
  ASSERT_EQ(f.events.size(), 4u);
  EXPECT_FLOAT_EQ(f.events[0].dx, 300);
  EXPECT_FLOAT_EQ(f.events[0].dy, 160);
  EXPECT_TRUE(f.events[0].in_view);
  EXPECT_EQ(f.events[0].source, TouchSource::tcp);
  EXPECT_FLOAT_EQ(f.events[1].vx, 120);
  EXPECT_FLOAT_EQ(f.events[1].vy, 80);
  EXPECT_FLOAT_EQ(f.events[2].vx, 300);  // view (300, 160) is outside the 240x160 view
  EXPECT_FALSE(f.events[2].in_view);
  EXPECT_FLOAT_EQ(f.events[3].vx, -25);
  EXPECT_FALSE(f.events[3].in_view);
  // Down and up 120 view px apart: a drag of pointer 4.
  ASSERT_GE(f.gestures.size(), 2u);
  EXPECT_EQ(f.gestures[0].kind, GestureKind::drag_begin);
  EXPECT_EQ(f.gestures[0].pointer, 4);
}

TEST_F(TouchCommands, TapPlaysAcrossFrames) {
  handled("{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}");
  // The first drain after queueing ties the script to frame 10 and clock 1000. With the default
  // hold of 4 frames the up is due at frame 14, so the drains of 11 to 13 bring nothing.
  TouchFrame f = hub().drain(10, 1000);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].phase, TouchPhase::down);
  f = drain_frames(11, 13);
  EXPECT_TRUE(f.events.empty());
  f = hub().drain(14, 1000);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].phase, TouchPhase::up);
  ASSERT_EQ(f.gestures.size(), 1u);
  EXPECT_EQ(f.gestures[0].kind, GestureKind::tap);
  EXPECT_EQ(f.gestures[0].source, TouchSource::tcp);
  // The up is stamped in script time: 1000 + round(4 x 16.7427) = 1067, although the caller passed
  // 1000 again.
  EXPECT_NE(handled("{\"cmd\":\"touch_gestures\"}").find("\"kind\":\"tap\",\"t_ms\":1067,\"frame\":14,"),
            std::string::npos);

  handled("{\"cmd\":\"touch_tap\",\"hold_frames\":0}");  // holds one frame
  EXPECT_EQ(hub().drain(20, 0).events.size(), 1u);
  EXPECT_EQ(hub().drain(21, 0).events.size(), 1u);
}

// Each case plays one command to its end and compares the names of the recognised gestures in
// order. The last script lists its up before its down, so it gives a tap only if the steps are
// sorted by f.
TEST_F(TouchCommands, ScriptedGestures) {
  const struct {
    const char* line;
    uint64_t frames;
    const char* kinds;
  } cases[] = {
      {"{\"cmd\":\"touch_long_press\",\"x\":50,\"y\":50}", 45, "long_press"},
      {"{\"cmd\":\"touch_two_finger_tap\",\"x\":50,\"y\":50}", 6, "two_finger_tap"},
      {"{\"cmd\":\"touch_three_finger_tap\",\"x\":50,\"y\":50}", 6, "three_finger_tap"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],[60,10],[110,10]],\"frames_per_point\":1}", 5,
       "drag_begin drag_move drag_end swipe"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"f\":3,\"phase\":\"up\",\"pointer\":2,\"x\":5,\"y\":5},"
       "{\"f\":0,\"phase\":\"down\",\"pointer\":2,\"x\":5,\"y\":5}]}",
       5, "tap"},
  };
  uint64_t frame = 100;
  for (const auto& c : cases) {
    hub().reset_for_tests();
    handled(c.line);
    // The range includes both ends, so frames counts the frames after the first: the long press is
    // drained over 100 to 145, and the next case starts at 146.
    const TouchFrame f = drain_frames(frame, frame + c.frames);
    frame += c.frames + 1;
    std::string got;
    for (const Gesture& g : f.gestures) got += std::string(got.empty() ? "" : " ") + gesture_kind_name(g.kind);
    EXPECT_EQ(got, c.kinds) << c.line;
    // A finger left down would mean the command's last step was not played within the given
    // frames.
    EXPECT_EQ(hub().points().size(), 0u) << c.line;
  }
}

TEST_F(TouchCommands, ArgumentsAreClampedToTheirRanges) {
  // Coordinates are held to plus or minus 1e6 and pointer ids to the 32-bit range. The bounds have
  // to be applied while the value is still a double, since converting an out-of-range double to an
  // integer is undefined in C++.
  handled("{\"cmd\":\"touch_down\",\"x\":1e300,\"y\":-1e300,\"pointer\":1e20}");
  handled("{\"cmd\":\"touch_tap\",\"x\":5,\"y\":5,\"pointer\":-1e20,\"hold_frames\":-7}");
  TouchFrame f = hub().drain(1, 0);
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_FLOAT_EQ(f.events[0].vx, 1.0e6f);
  EXPECT_FLOAT_EQ(f.events[0].vy, -1.0e6f);
  EXPECT_EQ(f.events[0].pointer, INT32_MAX);
  EXPECT_EQ(f.events[1].pointer, INT32_MIN);
  // A negative hold is no hold, which counts as one frame.
  EXPECT_EQ(hub().drain(2, 0).events.size(), 1u);
  // Frame offsets beyond 32 bits are held at the last frame.
  EXPECT_EQ(handled("{\"cmd\":\"touch_drag\",\"points\":[[0,0],[1,1]],\"frames_per_point\":1e15,"
                    "\"hold_end_frames\":99999999999}"),
            "{\"ok\":true,\"queued_steps\":3}");
  // Frame 10 plays the down alone. Had the large offsets been cut to 32 bits, the move or the up
  // could have come due early.
  EXPECT_EQ(hub().drain(10, 0).events.size(), 1u);
  EXPECT_TRUE(hub().drain(11, 0).events.empty());
}

}  // namespace
}  // namespace gbakiln
