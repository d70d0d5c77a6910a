// What the game session does with touch: once per emulated frame (at each
// VBlank) it drains the touch hub, turns the frame's touch into synthesized
// keys and records the key sample; it describes the view to a game's
// frame-start hook; and before a window exists it gives the hub a default
// presentation.
//
// The synthesized keys come from the game's touch and input provider when
// it has one. Without one (this program), touches injected by the debugging
// service act on the on-screen touch pad's controls as a finger would: a
// scripted touch that goes down on a control holds it, sliding re-runs the
// hit test, lifting releases it. Fingers on the window need nothing of this:
// the pad already turns them into host keys.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/touch_hub.h"

namespace gba {
class GbaIo;
class GbaPpu;
}  // namespace gba

namespace gbakiln {

struct RunOptions;

// The view description handed to a game's frame-start hook.
struct FrameStartInfo {
  uint64_t frame = 0;
  uint32_t view_width = 240;
  uint32_t margin_left = 0, margin_right = 0;
  uint32_t view_height = 160;
  uint32_t margin_top = 0, margin_bottom = 0;
  const uint8_t* io_registers = nullptr;
  uint64_t io_size = 1024;
  uint64_t state_epoch = 0;
};

// The frame's touch input handed to a game's touch and input provider.
struct GameTouchInput {
  uint64_t frame = 0;
  uint32_t t_ms = 0;
  uint16_t host_keys = 0x3FF;
  uint16_t reserved = 0;
  int32_t view_width = 240, view_height = 160;
  uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  int32_t drawable_width = 0, drawable_height = 0;
  int32_t game_x = 0, game_y = 0, game_width = 0, game_height = 0;
  int32_t scale = 0;
  float px_per_mm = 0;
  float view_px_per_mm = 0;
  int32_t safe_left = 0, safe_top = 0, safe_right = 0, safe_bottom = 0;
  bool touch_pad_visible = false;
  const TouchEvent* events = nullptr;
  uint64_t event_count = 0;
  const Gesture* gestures = nullptr;
  uint64_t gesture_count = 0;
  const TouchPointSnapshot* points = nullptr;
  uint64_t point_count = 0;
};

GameTouchInput make_game_touch_input(uint64_t frame, const TouchFrame& drained, uint16_t host_keys,
                                     const TouchPresentation& p, const gba::GbaPpu& ppu, bool pad_visible);
FrameStartInfo make_frame_start_info(const gba::GbaPpu& ppu, const gba::GbaIo& io);

// The presentation of a session without a window: the view drawn at four
// times its size, 16 pixels per millimetre, no insets.
TouchPresentation default_touch_presentation(const gba::GbaPpu& ppu);

// Scripted touches on the pad's controls, frame by frame.
class ScriptedPadKeys {
 public:
  // The keys held this frame, active low; the frame's events say which
  // pointers came from the debugging service and where they went down.
  uint16_t update(const TouchFrame& frame, const TouchPresentation& p);

 private:
  std::vector<std::pair<int32_t, bool>> pointers_;  // id, went down on a control
};

// One frame's key synthesis, the runtime's VBlank-input hook.
struct TouchKeySynthesis {
  const RunOptions* options = nullptr;
  gba::GbaIo* io = nullptr;
  const gba::GbaPpu* ppu = nullptr;
  const bool* replay_active = nullptr;
  // Whether the on-screen pad is shown; none while there is no window.
  bool (*pad_visible)(void* context) = nullptr;
  void* pad_context = nullptr;
  ScriptedPadKeys scripted;

  void run();
};

}  // namespace gbakiln
