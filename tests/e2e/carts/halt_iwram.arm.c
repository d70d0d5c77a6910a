/* The halts of halt.c that run in ARM state from IWRAM. */
#include "e2e_cart.h"

#define REG8(a) (*(volatile uint8_t*)(a))

void arm_timers(void);

__attribute__((section(".iwram"), noinline)) uint16_t iwram_halt_ime_off(void) {
  arm_timers();
  REG8(0x04000301) = 0;
  return REG_TMCNT_L(0);
}

/* IME on, CPSR.I set around the halt; REPORT[7] holds the handler entries
 * seen while I was still set. */
__attribute__((section(".iwram"), noinline)) uint16_t iwram_halt_i_set(void) {
  uint32_t psr;
  uint16_t t;
  asm volatile("mrs %0, cpsr\n\torr %0, %0, #0x80\n\tmsr cpsr_c, %0" : "=r"(psr) : : "memory");
  arm_timers();
  REG8(0x04000301) = 0;
  t = REG_TMCNT_L(0);
  REG_TMCNT_H(1) = 0;                            /* one request only */
  REPORT[7] = (REG_IF & IRQ_TIMER(1)) ? 1u : 0u; /* requested, not yet taken */
  asm volatile("mrs %0, cpsr\n\tbic %0, %0, #0x80\n\tmsr cpsr_c, %0" : "=r"(psr) : : "memory");
  return t;
}
