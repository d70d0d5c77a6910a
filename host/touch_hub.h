// The process-wide meeting point of touch input. This build keeps only the
// presentation the window hands it at every present (the mapping between
// drawable and view pixels); pointer events, gestures and their history
// come with the touch pad.
#pragma once

#include <cstdint>
#include <mutex>

namespace gbakiln {

struct TouchPresentation {
  int32_t drawable_w = 960, drawable_h = 640;
  int32_t game_x = 0, game_y = 0, game_w = 960, game_h = 640;
  int32_t scale = 4;
  int32_t view_w = 240, view_h = 160;
  uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  float px_per_mm = 6.0f;
  int32_t inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
};

class TouchHub {
 public:
  static TouchHub& instance();
  void set_presentation(const TouchPresentation& p);
  TouchPresentation presentation() const;
  // Ends every active touch (the window went to the background).
  void cancel_all(uint32_t t_ms);

 private:
  mutable std::mutex mutex_;
  TouchPresentation presentation_;
};

// Milliseconds on the monotonic clock, the time base of touch events.
uint32_t touch_clock_ms();

}  // namespace gbakiln
