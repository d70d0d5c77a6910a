/*
 * Ends frames at absolute deadlines one period apart: it sleeps until shortly before the deadline,
 * then polls the clock while yielding. Each deadline normally builds on the previous one, so small
 * wake-up delays don't add up. Larger delays restart the count from the present.
 */
#include "host/frame_pacer.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace gbakiln {

PacerClock PacerClock::system() {
  PacerClock c;
  c.now_ns = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  };
  c.sleep_until_ns = [](int64_t deadline) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000);
    // A signal interrupts the sleep; go back to it until the deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  };
  c.yield = [] { std::this_thread::yield(); };
  return c;
}

int64_t frame_period_ns(double hz) {
  // The negated test also sends NaN to the default.
  if (!(hz > 0.0)) return FramePacer::kDefaultPeriodNs;
  return static_cast<int64_t>(1e9 / hz + 0.5);
}

FramePacer::FramePacer(double hz, PacerClock clock) : period_ns_(frame_period_ns(hz)), clock_(std::move(clock)) {
  // Set in the body because clock_ is declared last and so initialised last.
  deadline_ns_ = clock_.now_ns() + period_ns_;
}

void FramePacer::reset() { deadline_ns_ = clock_.now_ns() + period_ns_; }

void FramePacer::wait_for_next_frame() {
  if (unthrottled) {
    deadline_ns_ = clock_.now_ns();
    return;
  }
  int64_t now = clock_.now_ns();
  if (deadline_ns_ + period_ns_ < now) {
    // More than a whole frame late: start counting again from here.
    deadline_ns_ = now + period_ns_;
    return;
  }
  if (now < deadline_ns_ - kSpinNs) clock_.sleep_until_ns(deadline_ns_ - kSpinNs);
  now = clock_.now_ns();
  while (now < deadline_ns_) {
    clock_.yield();
    now = clock_.now_ns();
  }
  now = clock_.now_ns();
  // Waking 1 ms late keeps the schedule and shortens the next frame; waking 2 ms late gives the
  // next frame a full period.
  deadline_ns_ = now > deadline_ns_ + kLateSlackNs ? now + period_ns_ : deadline_ns_ + period_ns_;
}

}  // namespace gbakiln
