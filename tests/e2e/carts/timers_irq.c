/* Timer 0 overflows every 256 cycles and counts timer 1 up (cascade); timer
 * 1 overflows every fourth time and raises its interrupt, which reaches the
 * handler through the BIOS trampoline at 0x18. The cycle counter read at
 * each interrupt (REPORT[0..7]) shows the period. Then timers 0 and 1 count
 * with the 1/64 and 1/1024 prescalers (REPORT[8], REPORT[9]). */
#include "timing.h"

#define WANT 8u

static volatile uint32_t t1_irqs;
static volatile uint32_t other_irqs;

void irq_handler(void) {
  const uint16_t f = REG_IF & REG_IE;
  if (f & IRQ_TIMER(1)) {
    if (t1_irqs < WANT) REPORT[t1_irqs] = counter();
    ++t1_irqs;
  } else {
    ++other_irqs;
  }
  REG_IF = f;
  BIOS_IRQ_FLAGS |= f;
}

static uint32_t run(void) {
  uint32_t spins = 0, i;
  counter_start();
  IRQ_HANDLER = (uint32_t)irq_handler;
  REG_TMCNT_L(0) = 0xFF00;
  REG_TMCNT_L(1) = 0xFFFC;
  REG_TMCNT_H(1) = TM_ENABLE | TM_CASCADE | TM_IRQ;
  REG_IF = 0xFFFF;
  REG_IE = IRQ_TIMER(1);
  REG_IME = 1;
  REG_TMCNT_H(0) = TM_ENABLE;
  while (t1_irqs < WANT)
    if (++spins > 1000000u) return 1;
  REG_IME = 0;
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_H(1) = 0;
  CHECK(2, other_irqs == 0);
  /* Timer 1 reloads 0xFFFC at each overflow and has counted less than four
   * since the last one. */
  CHECK(3, REG_TMCNT_L(1) >= 0xFFFC);
  for (i = 1; i < WANT; ++i) CHECK(4, near(REPORT[i] - REPORT[i - 1], 1024, 48));
  /* Stopped timers stay where they are. */
  i = REG_TMCNT_L(0);
  for (spins = 0; spins < 100; ++spins) CHECK(5, REG_TMCNT_L(0) == i);

  /* Prescalers: over 131,072 cycles a 1/64 timer counts 2,048 and a
   * 1/1024 timer 128 (both start from reload 0). */
  REG_TMCNT_L(0) = 0;
  REG_TMCNT_L(1) = 0;
  {
    const uint32_t t0 = counter();
    uint32_t c0, c1;
    REG_TMCNT_H(0) = TM_ENABLE | 1u;
    REG_TMCNT_H(1) = TM_ENABLE | 3u;
    while (counter() - t0 < 131072u) {
    }
    c0 = REG_TMCNT_L(0);
    c1 = REG_TMCNT_L(1);
    REPORT[8] = c0;
    REPORT[9] = c1;
    REG_TMCNT_H(0) = 0;
    REG_TMCNT_H(1) = 0;
    CHECK(6, near(c0, 2048, 2));
    CHECK(7, near(c1, 128, 1));
  }
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
