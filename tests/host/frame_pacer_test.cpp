/*
 * Checks the pacer that holds a loop to a fixed frame rate by sleeping until shortly before a
 * deadline and then yielding until it is reached. Most tests inject a fake clock, so arrival times
 * and late wake-ups are exact and no real time passes. The last one runs on the system clock.
 */
#include "host/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace gbakiln {
namespace {

// A clock that moves only when the pacer sleeps or yields.
struct FakeClock {
  int64_t now = 1000000000;
  int64_t oversleep = 0;  // how late the kernel wakes the sleeper
  std::vector<int64_t> sleeps;
  int yields = 0;
  // The callbacks capture this, so the FakeClock must stay in place and outlive the pacer; the
  // tests declare it first.
  PacerClock clock() {
    PacerClock c;
    c.now_ns = [this] { return now; };
    c.sleep_until_ns = [this](int64_t t) {
      sleeps.push_back(t);
      if (t > now) now = t;
      now += oversleep;
    };
    c.yield = [this] {
      ++yields;
      // Yielding has to advance time, or the pacer's spin would never end.
      now += 1000;
    };
    return c;
  }
};

// Zero and negative rates fall back to the GBA rate. Periods are rounded to the nearest
// nanosecond: 60 Hz gives 16666667.
TEST(FramePacer, PeriodFromRate) {
  const struct {
    double hz;
    int64_t period;
  } cases[] = {{0, 16742706}, {-5, 16742706}, {60, 16666667}, {FramePacer::kGbaHz, 16742706}, {59.7275, 16742706}};
  for (const auto& c : cases) EXPECT_EQ(frame_period_ns(c.hz), c.period) << c.hz;
}

// Small lateness is absorbed by keeping deadlines one period apart; larger lateness restarts the
// cadence from the present. At 20 ms late, the old deadline plus 16.7 ms would already be 3.3 ms
// in the past.
TEST(FramePacer, WaitCases) {
  const int64_t p = 16742706;
  struct Case {
    const char* name;
    int64_t offset;     // arrival relative to the deadline (positive: late)
    int64_t oversleep;  // kernel lateness
    bool sleeps;
    int64_t sleep_to;  // relative to the deadline
    int64_t next;      // next deadline relative to the old one, or relative to the return time when late
    bool next_from_now;
  };
  const Case cases[] = {
      {"20 ms late resynchronises", 20000000, 0, false, 0, p, true},
      {"1 ms late keeps the cadence", 1000000, 0, false, 0, p, false},
      {"10 ms early sleeps then spins", -10000000, 0, true, -FramePacer::kSpinNs, p, false},
      {"50 ns early only spins", -50, 0, false, 0, p, false},
      {"woken 2 ms late moves the next deadline", -10000000, 2000000 + FramePacer::kSpinNs, true, -FramePacer::kSpinNs,
       p, true},
      {"woken 1 ms late keeps the cadence", -10000000, 1000000 + FramePacer::kSpinNs, true, -FramePacer::kSpinNs, p,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock fc;
    FramePacer pacer(FramePacer::kGbaHz, fc.clock());
    const int64_t deadline = pacer.deadline_ns();
    EXPECT_EQ(deadline, fc.now + p);
    fc.now = deadline + c.offset;
    // The sleep targets kSpinNs before the deadline, so the table adds kSpinNs to make the wake-up
    // land exactly 1 or 2 ms after it.
    fc.oversleep = c.oversleep;
    pacer.wait_for_next_frame();
    ASSERT_EQ(fc.sleeps.size(), c.sleeps ? 1u : 0u);
    if (c.sleeps) {
      EXPECT_EQ(fc.sleeps[0], deadline + c.sleep_to);
    }
    if (c.offset < 0) {
      EXPECT_GE(fc.now, deadline);  // never returns before the deadline
    }
    const int64_t expected = c.next_from_now ? fc.now + c.next : deadline + c.next;
    EXPECT_EQ(pacer.deadline_ns(), expected);
  }
}

TEST(FramePacer, ResetWaitsAFullPeriodFromTheReset) {
  FakeClock fc;
  FramePacer pacer(FramePacer::kGbaHz, fc.clock());
  fc.now += 5000000000;  // a long pause
  // Without the reset the pacer would be almost 5 s late and return at once.
  pacer.reset();
  const int64_t reset_at = fc.now;
  pacer.wait_for_next_frame();
  EXPECT_GE(fc.now, reset_at + pacer.period_ns());
  EXPECT_LT(fc.now, reset_at + pacer.period_ns() + 5000);
  ASSERT_EQ(fc.sleeps.size(), 1u);
}

TEST(FramePacer, UnthrottledNeverWaits) {
  FakeClock fc;
  FramePacer pacer(60, fc.clock());
  pacer.unthrottled = true;
  const int64_t before = fc.now;
  pacer.wait_for_next_frame();
  EXPECT_EQ(fc.now, before);
  // The deadline, first set one period ahead, is pulled back to the current time.
  EXPECT_EQ(pacer.deadline_ns(), before);
  EXPECT_TRUE(fc.sleeps.empty());
}

TEST(FramePacer, SystemClockHoldsTheRate) {
  FramePacer pacer(FramePacer::kGbaHz);
  const PacerClock c = PacerClock::system();
  const int64_t start = c.now_ns();
  for (int i = 0; i < 6; ++i) pacer.wait_for_next_frame();
  const int64_t elapsed = c.now_ns() - start;
  // The first deadline was set slightly before start was read, so six periods may measure a little
  // short; 100 µs covers that. There is no upper bound because a busy machine can wake the thread
  // late.
  EXPECT_GE(elapsed, 6 * pacer.period_ns() - 100000);
}

}  // namespace
}  // namespace gbakiln
