/*
 * Feeds scripted touches frame by frame to ScriptedPadKeys and compares the key word that comes
 * back, then checks the records that hand touches and view sizes to a game. Touch positions are
 * taken from the computed pad layout, so they follow the pad if it moves. A frame carries events,
 * which are the changes, and points, which are the touches still down after them. Holds last from
 * one frame to the next, so frames must be fed in order to one object. Keys are active low: 0x3FF
 * means none held, and a held key clears its bit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gba/io.h"
#include "gba/ppu.h"
#include "host/touch_pad.h"
#include "session/touch_input.h"

namespace gbakiln {
namespace {

// The source defaults to tcp, the scripted kind that presses keys here; a finger has to be asked
// for.
TouchEvent ev(TouchPhase phase, int32_t id, float x, float y, TouchSource source = TouchSource::tcp) {
  TouchEvent e;
  e.phase = phase;
  e.pointer = id;
  e.dx = x;
  e.dy = y;
  e.source = source;
  return e;
}

TouchPointSnapshot at(int32_t id, float x, float y) {
  TouchPointSnapshot p;
  p.pointer = id;
  p.dx = x;
  p.dy = y;
  return p;
}

// Scripted touches act on the pad as fingers would: only a touch that went
// down on a control holds anything, sliding re-runs the hit test.
TEST(ScriptedPadKeys, FollowTheFramesTouches) {
  gba::GbaPpu ppu;
  const TouchPresentation p = default_touch_presentation(ppu);
  PadGeometry g;
  g.drawable_w = p.drawable_w;
  g.drawable_h = p.drawable_h;
  g.game_w = p.game_w;
  g.game_h = p.game_h;
  g.px_per_mm = p.px_per_mm;
  // The layout is built from the same sizes that update receives, so the points below land on the
  // controls it tests against.
  const PadLayout l = compute_pad_layout(g, TouchPadState{});
  const float rx = l.dpad_x + 0.8f * l.dpad_radius, ry = l.dpad_y;  // the D-pad's right arm
  const float ux = l.dpad_x, uy = l.dpad_y - 0.4f * l.dpad_radius;  // its up arm, below L's touch margin
  const float off_x = p.drawable_w / 2.0f, off_y = 20;              // no control
  const uint16_t none = 0x3FF, right = 0x3FF & ~kPadRight, up = 0x3FF & ~kPadUp;

  struct Frame {
    std::vector<TouchEvent> events;
    std::vector<TouchPointSnapshot> points;
    uint16_t keys;
  };
  const struct {
    const char* name;
    std::vector<Frame> frames;
  } cases[] = {
      {"down on Right, held, lifted",
       {{{ev(TouchPhase::down, 1, rx, ry)}, {at(1, rx, ry)}, right},
        {{}, {at(1, rx, ry)}, right},
        {{ev(TouchPhase::up, 1, rx, ry)}, {}, none}}},
      {"sliding from Right to Up",
       {{{ev(TouchPhase::down, 1, rx, ry)}, {at(1, rx, ry)}, right},
        {{ev(TouchPhase::move, 1, ux, uy)}, {at(1, ux, uy)}, up}}},
      {"down off the pad and slid onto it",
       {{{ev(TouchPhase::down, 2, off_x, off_y)}, {at(2, off_x, off_y)}, none},
        {{ev(TouchPhase::move, 2, rx, ry)}, {at(2, rx, ry)}, none}}},
      {"a finger's touch is the pad's own business",
       {{{ev(TouchPhase::down, 3, rx, ry, TouchSource::finger)}, {at(3, rx, ry)}, none}}},
      {"a cancel releases",
       {{{ev(TouchPhase::down, 1, rx, ry)}, {at(1, rx, ry)}, right}, {{ev(TouchPhase::cancel, 1, rx, ry)}, {}, none}}},
      {"a pointer the hub let go of",
       {{{ev(TouchPhase::down, 1, rx, ry)}, {at(1, rx, ry)}, right}, {{}, {}, none}, {{}, {at(1, rx, ry)}, none}}},
      {"down and up within one frame", {{{ev(TouchPhase::down, 1, rx, ry), ev(TouchPhase::up, 1, rx, ry)}, {}, none}}},
  };
  for (const auto& c : cases) {
    // A new object for each case drops old holds. In the case of the pointer let go, the point
    // vanishes without an up event, which ends the hold, and its return in the third frame presses
    // nothing because no new down came with it.
    ScriptedPadKeys keys;
    int n = 0;
    for (const Frame& f : c.frames) {
      TouchFrame tf;
      tf.events = f.events;
      tf.points = f.points;
      EXPECT_EQ(keys.update(tf, p), f.keys) << c.name << " frame " << n;
      ++n;
    }
  }
}

TEST(TouchInput, DefaultPresentationAndRecords) {
  gba::GbaPpu ppu;
  ppu.set_view_margins(8, 8, 0, 0);
  const TouchPresentation p = default_touch_presentation(ppu);
  // The margins are read back from the PPU, so the test does not assume that it kept the 8 it was
  // given.
  EXPECT_EQ(p.view_w, 240 + ppu.margin_left + ppu.margin_right);
  EXPECT_EQ(p.drawable_w, 4 * p.view_w);
  EXPECT_EQ(p.game_h, 4 * 160);
  EXPECT_EQ(p.scale, 4);
  EXPECT_FLOAT_EQ(p.px_per_mm, 16.0f);
  EXPECT_EQ(p.margin_left, ppu.margin_left);

  TouchFrame drained;
  drained.t_ms = 77;
  drained.events.resize(2);
  const GameTouchInput in = make_game_touch_input(9, drained, 0x3F0, p, ppu, true);
  EXPECT_EQ(in.frame, 9u);
  EXPECT_EQ(in.t_ms, 77u);
  EXPECT_EQ(in.host_keys, 0x3F0);
  EXPECT_EQ(in.event_count, 2u);
  // The events are not copied: the record points into drained, which must outlive it and keep its
  // size.
  EXPECT_EQ(in.events, drained.events.data());
  // 16 drawable pixels per mm divided by the scale of 4 gives 4 view pixels per mm.
  EXPECT_FLOAT_EQ(in.view_px_per_mm, 4.0f);  // a quarter of a drawable pixel per view pixel
  EXPECT_TRUE(in.touch_pad_visible);
  TouchPresentation empty = p;
  // A game width of 0 gives no scale to work from, and the result must still be the usable 4.
  empty.game_w = 0;
  EXPECT_FLOAT_EQ(make_game_touch_input(0, drained, 0, empty, ppu, false).view_px_per_mm, 4.0f);

  gba::GbaIo io;
  const FrameStartInfo info = make_frame_start_info(ppu, io);
  EXPECT_EQ(info.view_width, 240 + ppu.margin_left + ppu.margin_right);
  EXPECT_EQ(info.view_height, 160u);
  // This is the register block itself, not a copy, so io must outlive the record.
  EXPECT_EQ(info.io_registers, io.regs);
  EXPECT_EQ(info.io_size, 1024u);
}

}  // namespace
}  // namespace gbakiln
