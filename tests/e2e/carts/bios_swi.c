/* Software interrupts served by the BIOS: Div, and VBlankIntrWait, which
 * halts until the VBlank interrupt handler (entered through the BIOS
 * trampoline) reports VBlank in the BIOS flag word. */
#include "timing.h"

static volatile uint32_t vblanks;

void irq_handler(void) {
  const uint16_t f = REG_IF & REG_IE;
  if (f & IRQ_VBLANK) ++vblanks;
  /* Writing the set bits back to IF acknowledges just the requests seen here. The BIOS wait checks
     its own flag word, so without the OR below svc #5 would keep halting. */
  REG_IF = f;
  BIOS_IRQ_FLAGS |= f;
}

static int32_t bios_div(int32_t n, int32_t d, int32_t* rem) {
  register int32_t r0 asm("r0") = n;
  register int32_t r1 asm("r1") = d;
  register int32_t r3 asm("r3");
  /* The BIOS leaves the quotient in r0, the remainder in r1 and the absolute quotient in r3, so r3
     is an output although its value is unused. */
  asm volatile("svc #6" : "+r"(r0), "+r"(r1), "=r"(r3) : : "r2", "memory");
  *rem = r1;
  return r0;
}

static void vblank_intr_wait(void) { asm volatile("svc #5" : : : "r0", "r1", "r2", "r3", "memory"); }

/* Division truncates toward zero and the remainder takes the sign of n: -100 / 7 gives -14 and -2. */
static const struct {
  int32_t n, d, q, r;
} kDivs[] = {
    {100, 7, 14, 2},    {-100, 7, -14, -2}, {100, -7, -14, 2},
    {-100, -7, 14, -2}, {0, 5, 0, 0},       {0x7FFFFFFF, 1, 0x7FFFFFFF, 0},
    {6, 9, 0, 6},
};

static uint32_t run(void) {
  uint32_t i, at[3];
  int32_t rem = 0;
  for (i = 0; i < sizeof kDivs / sizeof kDivs[0]; ++i) {
    CHECK(1 + i, bios_div(kDivs[i].n, kDivs[i].d, &rem) == kDivs[i].q && rem == kDivs[i].r);
  }

  counter_start();
  IRQ_HANDLER = (uint32_t)irq_handler;
  REG_DISPSTAT = 0x0008;
  /* Drops stale requests before interrupts are enabled, with the handler already installed. */
  REG_IF = 0xFFFF;
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;
  for (i = 0; i < 3; ++i) {
    const uint32_t before = vblanks;
    vblank_intr_wait();
    at[i] = counter();
    CHECK(20, vblanks == before + 1);
    CHECK(21, REG_VCOUNT == 160);
  }
  REG_IME = 0;
  for (i = 1; i < 3; ++i) {
    REPORT[i - 1] = at[i] - at[i - 1];
    /* One frame is 228 lines of 1,232 cycles, 280,896 in all. */
    CHECK(22, near(at[i] - at[i - 1], 280896, 256));
  }
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
