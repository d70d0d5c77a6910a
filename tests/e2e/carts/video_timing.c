/* VCOUNT advances by one every 1,232 cycles and wraps after line 227; the
 * VBlank flag of IF rises every 280,896 cycles with VCOUNT at 160. */
#include "timing.h"

#define LINES 8
#define FRAMES 3

static uint32_t run(void) {
  uint32_t at[LINES + 1];
  uint16_t line[LINES + 1];
  uint32_t vb[FRAMES];
  uint32_t i, spins;
  uint16_t v;
  counter_start();

  /* Across the wrap from line 227 to line 0 as well. */
  while (REG_VCOUNT != 224) {
  }
  for (i = 0; i <= LINES; ++i) {
    v = REG_VCOUNT;
    while (REG_VCOUNT == v) {
    }
    at[i] = counter();
    line[i] = REG_VCOUNT;
  }
  for (i = 1; i <= LINES; ++i) {
    CHECK(1, line[i] == (line[i - 1] + 1) % 228);
    REPORT[i - 1] = at[i] - at[i - 1];
    CHECK(2, near(at[i] - at[i - 1], 1232, 40));
  }
  CHECK(3, line[LINES] < line[0]); /* wrapped */

  REG_IME = 0;
  REG_IE = 0;
  REG_DISPSTAT = 0x0008; /* VBlank interrupt request on */
  REG_IF = 0xFFFF;
  for (i = 0; i < FRAMES; ++i) {
    spins = 0;
    while ((REG_IF & IRQ_VBLANK) == 0)
      if (++spins > 2000000u) return 4;
    vb[i] = counter();
    CHECK(5, REG_VCOUNT == 160);
    CHECK(6, (REG_DISPSTAT & 1u) != 0); /* in VBlank */
    REG_IF = IRQ_VBLANK;
    CHECK(7, (REG_IF & IRQ_VBLANK) == 0);
  }
  for (i = 1; i < FRAMES; ++i) {
    REPORT[8 + i - 1] = vb[i] - vb[i - 1];
    CHECK(8, near(vb[i] - vb[i - 1], 280896, 64));
  }
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
