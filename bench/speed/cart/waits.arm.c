/* The VCOUNT wait in ARM state, once in IWRAM and once in the cartridge. */
#include <stdint.h>

#define REG_VCOUNT (*(volatile uint16_t*)0x04000006)

__attribute__((section(".iwram"), noinline)) void wait_vcount_iwram(void) {
  while (REG_VCOUNT >= 160) {
  }
  while (REG_VCOUNT < 160) {
  }
}

__attribute__((noinline)) void wait_vcount_rom(void) {
  while (REG_VCOUNT >= 160) {
  }
  while (REG_VCOUNT < 160) {
  }
}
