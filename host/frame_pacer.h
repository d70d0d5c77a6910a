// Holds the windowed game to the handheld's frame rate: sleeps most of the
// time left in a frame on the monotonic clock, then yields the processor for
// the last part, so the frame ends close to its deadline without spinning
// through the whole frame.
#pragma once

#include <cstdint>
#include <functional>

namespace gbakiln {

// What the pacer needs of the operating system. The default is the monotonic
// clock and clock_nanosleep; tests pass a scripted clock.
struct PacerClock {
  std::function<int64_t()> now_ns;              // monotonic nanoseconds
  std::function<void(int64_t)> sleep_until_ns;  // absolute monotonic deadline
  std::function<void()> yield;                  // give up the processor briefly
  static PacerClock system();
};

class FramePacer {
 public:
  // The handheld's rate: its clock divided by the cycles of one frame.
  static constexpr double kGbaHz = 16777216.0 / 280896.0;
  // A period of 1 / 59.7275 s, used for a rate that is not positive.
  static constexpr int64_t kDefaultPeriodNs = 16742706;
  // Wake-ups later than this keep their lateness; earlier ones don't move
  // the following deadlines.
  static constexpr int64_t kLateSlackNs = 1500000;
  // The kernel sleep stops this long before the deadline; the rest is spent
  // yielding. Linux high-resolution timers wake within tens of microseconds.
  static constexpr int64_t kSpinNs = 300000;

  explicit FramePacer(double hz, PacerClock clock = PacerClock::system());
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  // The next frame ends one period from now.
  void reset();
  // Ends the current frame: waits for its deadline and sets the next one.
  void wait_for_next_frame();

  int64_t period_ns() const { return period_ns_; }
  int64_t deadline_ns() const { return deadline_ns_; }
  // When set, wait_for_next_frame never waits.
  bool unthrottled = false;

 private:
  int64_t period_ns_;
  int64_t deadline_ns_;
  PacerClock clock_;
};

// 1e9 / hz rounded to the nearest nanosecond; kDefaultPeriodNs for hz <= 0.
int64_t frame_period_ns(double hz);

}  // namespace gbakiln
