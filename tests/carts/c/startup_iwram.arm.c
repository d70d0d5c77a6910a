/* ARM-state code that runs from IWRAM after the start-up copy. */
#include <stdint.h>

__attribute__((section(".iwram"), noinline)) uint32_t iwram_mul_add(uint32_t a, uint32_t b) { return a * b + 1; }
