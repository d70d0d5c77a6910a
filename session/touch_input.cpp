/*
 * Turns each frame's touch into active-low key bits for the emulated machine, and packs view and
 * touch data for a game's hooks. TouchKeySynthesis::run drains the hub, takes the keys from the
 * game's provider or the scripted pad, sets them on the I/O block and records a sample; during a
 * replay it synthesizes no keys. The scripted pad remembers its pointers between frames, so its
 * updates must follow frame order.
 */
#include "session/touch_input.h"

#include <algorithm>

#include "gba/io.h"
#include "gba/ppu.h"
#include "host/touch_pad.h"
#include "runtime/runtime_arm.h"
#include "session/run_options.h"

namespace gbakiln {

// The events, gestures and points are borrowed from drained, not copied, so the result is valid
// only while drained lives and stays unchanged.
GameTouchInput make_game_touch_input(uint64_t frame, const TouchFrame& drained, uint16_t host_keys,
                                     const TouchPresentation& p, const gba::GbaPpu& ppu, bool pad_visible) {
  GameTouchInput in;
  in.frame = frame;
  in.t_ms = drained.t_ms;
  in.host_keys = host_keys;
  in.view_width = p.view_w;
  in.view_height = p.view_h;
  in.margin_left = ppu.margin_left;
  in.margin_right = ppu.margin_right;
  in.margin_top = ppu.margin_top;
  in.margin_bottom = ppu.margin_bottom;
  in.drawable_width = p.drawable_w;
  in.drawable_height = p.drawable_h;
  in.game_x = p.game_x;
  in.game_y = p.game_y;
  in.game_width = p.game_w;
  in.game_height = p.game_h;
  in.scale = p.scale;
  in.px_per_mm = p.px_per_mm;
  // Converts the density from drawable pixels to view pixels: a view 240 wide drawn 960 wide at 16
  // pixels per millimetre gives 240 * 16 / 960 = 4. Without a game width, the quarter stands in
  // for a fourfold scale and avoids a division by zero.
  in.view_px_per_mm =
      p.game_w > 0 ? static_cast<float>(p.view_w) * p.px_per_mm / static_cast<float>(p.game_w) : p.px_per_mm * 0.25f;
  in.safe_left = p.inset_left;
  in.safe_top = p.inset_top;
  in.safe_right = p.inset_right;
  in.safe_bottom = p.inset_bottom;
  in.touch_pad_visible = pad_visible;
  in.events = drained.events.data();
  in.event_count = drained.events.size();
  in.gestures = drained.gestures.data();
  in.gesture_count = drained.gestures.size();
  in.points = drained.points.data();
  in.point_count = drained.points.size();
  return in;
}

FrameStartInfo make_frame_start_info(const gba::GbaPpu& ppu, const gba::GbaIo& io) {
  FrameStartInfo info;
  info.frame = ppu.frame;
  info.margin_left = ppu.margin_left;
  info.margin_right = ppu.margin_right;
  info.margin_top = ppu.margin_top;
  info.margin_bottom = ppu.margin_bottom;
  info.view_width = 240 + ppu.margin_left + ppu.margin_right;
  info.view_height = 160 + ppu.margin_top + ppu.margin_bottom;
  // Points at the live registers, so a reader sees their current values and not a copy from the
  // start of the frame.
  info.io_registers = io.regs;
  info.io_size = gba::GbaIo::kSize;
  info.state_epoch = g_runtime_state_epoch;
  return info;
}

TouchPresentation default_touch_presentation(const gba::GbaPpu& ppu) {
  // Margins widen the view on both sides: 24 left and 24 right give 288, hence a drawable width of
  // 1152.
  const int32_t w = static_cast<int32_t>(240 + ppu.margin_left + ppu.margin_right);
  const int32_t h = static_cast<int32_t>(160 + ppu.margin_top + ppu.margin_bottom);
  TouchPresentation p;
  p.drawable_w = 4 * w;
  p.drawable_h = 4 * h;
  p.game_x = 0;
  p.game_y = 0;
  p.game_w = 4 * w;
  p.game_h = 4 * h;
  p.scale = 4;
  p.view_w = w;
  p.view_h = h;
  p.margin_left = ppu.margin_left;
  p.margin_right = ppu.margin_right;
  p.margin_top = ppu.margin_top;
  p.margin_bottom = ppu.margin_bottom;
  p.px_per_mm = 16.0f;
  p.inset_left = p.inset_top = p.inset_right = p.inset_bottom = 0;
  return p;
}

uint16_t ScriptedPadKeys::update(const TouchFrame& frame, const TouchPresentation& p) {
  PadGeometry g;
  g.drawable_w = p.drawable_w;
  g.drawable_h = p.drawable_h;
  g.inset_left = p.inset_left;
  g.inset_top = p.inset_top;
  g.inset_right = p.inset_right;
  g.inset_bottom = p.inset_bottom;
  g.game_x = p.game_x;
  g.game_y = p.game_y;
  g.game_w = p.game_w;
  g.game_h = p.game_h;
  g.view_w = p.view_w;
  g.view_h = p.view_h;
  g.px_per_mm = p.px_per_mm;
  const PadLayout layout = compute_pad_layout(g, TouchPadState{});

  auto forget = [&](int32_t id) {
    pointers_.erase(std::remove_if(pointers_.begin(), pointers_.end(), [id](const auto& e) { return e.first == id; }),
                    pointers_.end());
  };
  for (const TouchEvent& e : frame.events) {
    // Moves need no handling here, since the hit test below reads each pointer's current position
    // from frame.points.
    if (e.phase == TouchPhase::move) continue;
    // Forgetting first keeps at most one entry per id: a new down replaces an old one, and any
    // other phase ends the pointer. A down outside the controls is stored as false, so sliding
    // onto a control later presses nothing.
    forget(e.pointer);
    if (e.phase == TouchPhase::down && e.source == TouchSource::tcp)
      pointers_.emplace_back(e.pointer, pad_buttons_at(layout, e.dx, e.dy, p.px_per_mm) != 0);
  }
  uint16_t held = 0;
  for (const TouchPointSnapshot& point : frame.points)
    for (const auto& [id, on_pad] : pointers_)
      if (id == point.pointer && on_pad) held |= pad_buttons_at(layout, point.dx, point.dy, p.px_per_mm);
  // A pointer the hub no longer has (ended by a cancel of everything) is gone.
  pointers_.erase(std::remove_if(pointers_.begin(), pointers_.end(),
                                 [&](const auto& e) {
                                   return std::none_of(
                                       frame.points.begin(), frame.points.end(),
                                       [&](const TouchPointSnapshot& s) { return s.pointer == e.first; });
                                 }),
                  pointers_.end());
  // Flips the held mask to active low within the ten key bits: held 0x011 returns 0x3EE, and
  // nothing held returns 0x3FF.
  return static_cast<uint16_t>(0x3FF & ~held);
}

void TouchKeySynthesis::run() {
  TouchHub& hub = TouchHub::instance();
  const uint64_t frame = ppu->frame;
  // Drained even during a replay, so touches made meanwhile are discarded and do not reach the
  // first frame after it.
  const TouchFrame drained = hub.drain(frame, touch_clock_ms());
  const uint16_t host = io->host_keys;
  uint16_t synth = 0x3FF;
  if (!*replay_active) {
    const TouchPresentation p = hub.presentation();
    if (options->touch_provider) {
      const bool visible = pad_visible && pad_visible(pad_context);
      const GameTouchInput in = make_game_touch_input(frame, drained, host, p, *ppu, visible);
      // The provider gets pointers into drained, which dies at the end of this call, so it must
      // not keep them. The mask drops everything above the ten key bits.
      synth = static_cast<uint16_t>(options->touch_provider(&in) & 0x3FF);
    } else {
      synth = scripted.update(drained, p);
    }
  }
  io->set_synthesized_keyinput(synth);
  KeySynthSample sample;
  sample.frame = frame;
  sample.host = host;
  sample.synth = synth;
  // Read after the synthesized keys are set, so the sample covers this frame. With active-low
  // bits, AND means held by either source: host 0x3FE and synthesized 0x3FD compose to 0x3FC, both
  // keys down.
  sample.composed = static_cast<uint16_t>(io->host_keys & io->synth_keys & 0x3FF);
  hub.record_key_synth(sample);
}

}  // namespace gbakiln
