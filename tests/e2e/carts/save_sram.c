/* Battery SRAM: byte writes and reads over the whole 32 KiB, and the
 * mirror above it. */
#include "e2e_cart.h"

#define SRAM ((volatile uint8_t*)0x0E000000)

static uint8_t pattern(uint32_t i) { return (uint8_t)(i * 7u + (i >> 8) + 0x35u); }

static uint32_t run(void) {
  uint32_t i;
  CHECK(1, SRAM[0] == 0xFF); /* a fresh chip reads erased */
  for (i = 0; i < 0x8000; ++i) SRAM[i] = pattern(i);
  for (i = 0; i < 0x8000; ++i)
    if (SRAM[i] != pattern(i)) return 2;
  /* The 32 KiB chip repeats over the 64 KiB window. */
  CHECK(3, SRAM[0x8000 + 0x123] == pattern(0x123));
  SRAM[0x10] = 0xA5;
  CHECK(4, SRAM[0x10] == 0xA5);
  SRAM[0x10] = pattern(0x10);
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
