/* A 32-bit cycle counter from timers 2 (every cycle) and 3 (cascaded). */
#ifndef E2E_TIMING_H
#define E2E_TIMING_H

#include "e2e_cart.h"

static inline void counter_start(void) {
  REG_TMCNT_H(2) = 0;
  REG_TMCNT_H(3) = 0;
  REG_TMCNT_L(2) = 0;
  REG_TMCNT_L(3) = 0;
  /* Enabled before timer 2, so that no overflow is missed. */
  REG_TMCNT_H(3) = TM_ENABLE | TM_CASCADE;
  REG_TMCNT_H(2) = TM_ENABLE;
}

static inline uint32_t counter(void) {
  uint16_t hi, lo;
  /* Retries if timer 2 overflowed between the reads, which would pair an old high half with a new
     low one. */
  do {
    hi = REG_TMCNT_L(3);
    lo = REG_TMCNT_L(2);
  } while (hi != REG_TMCNT_L(3));
  return ((uint32_t)hi << 16) | lo;
}

static inline uint32_t near(uint32_t value, uint32_t target, uint32_t slack) {
  /* Adding slack on either side avoids unsigned underflow. */
  return value + slack >= target && value <= target + slack;
}

#endif
