/* Start-up and build check in C: the start-up code must have copied .data,
 * .ewram and the IWRAM code, cleared .bss and entered main in Thumb state;
 * libgcc must provide division; ARM code placed in IWRAM must be callable
 * from Thumb code in ROM. Stores the number of the first failing check, or
 * the pass word, at the result address and returns to the start-up code,
 * which halts. */
#include <stdint.h>

#define RESULT (*(volatile uint32_t*)0x03007FF0)
#define PASS_WORD 0x600DC0DEu

int data_val = 1234;
uint32_t bss_val[4];
const uint16_t table[4] = {3, 1, 4, 1};
__attribute__((section(".ewram"))) uint32_t ewram_val = 0xE3E3E3E3u;

__attribute__((long_call)) uint32_t iwram_mul_add(uint32_t a, uint32_t b);

static volatile uint32_t divisor = 7;

static uint32_t is_thumb(void) {
  uint32_t pc;
  /* In Thumb state bit 0 of a function's address is set. */
  pc = (uint32_t)(uintptr_t)&is_thumb;
  return pc & 1u;
}

int main(void) {
  uint32_t n = 0;
  uint32_t i;

  ++n;
  if (data_val != 1234) goto fail;
  ++n;
  for (i = 0; i < 4; ++i)
    if (bss_val[i] != 0) goto fail;
  ++n;
  if (ewram_val != 0xE3E3E3E3u) goto fail;
  ++n;
  if (table[0] + table[1] + table[2] + table[3] != 9) goto fail;
  ++n;
  if (!is_thumb()) goto fail;
  ++n;
  if (((uint32_t)(uintptr_t)&iwram_mul_add >> 24) != 0x03) goto fail;
  ++n;
  if (iwram_mul_add(6, 7) != 43) goto fail;
  ++n;
  if (1000u / divisor != 142u || 1000u % divisor != 6u) goto fail;
  ++n;
  if (-1000 / (int32_t)divisor != -142) goto fail;
  ++n;
  data_val += 1;
  bss_val[2] = 5;
  ewram_val ^= 0xFFu;
  if (data_val != 1235 || bss_val[2] != 5 || ewram_val != 0xE3E3E31Cu) goto fail;

  RESULT = PASS_WORD;
  return 0;
fail:
  RESULT = n;
  return 1;
}
