#include "host/touch_hub.h"

#include <chrono>

namespace gbakiln {

TouchHub& TouchHub::instance() {
  static TouchHub hub;
  return hub;
}

void TouchHub::set_presentation(const TouchPresentation& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  presentation_ = p;
}

TouchPresentation TouchHub::presentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return presentation_;
}

void TouchHub::cancel_all(uint32_t) {
  // No touches are tracked yet.
}

uint32_t touch_clock_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace gbakiln
