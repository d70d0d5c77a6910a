/* Halts that end on a requested interrupt whatever IME and the I bit say.
 * Timer 0 counts cycles from 0 while timer 1 overflows 256 cycles after it
 * starts and requests its interrupt; the halt must end there and timer 0 is
 * read right after it (REPORT[0..5]). The interrupt itself is taken only
 * once it is unmasked (REPORT[6..7]: handler entries before and after). */
#include "e2e_cart.h"

#define REG8(a) (*(volatile uint8_t*)(a))

static volatile uint32_t t1_irqs;

void irq_handler(void) {
  const uint16_t f = REG_IF & REG_IE;
  if (f & IRQ_TIMER(1)) ++t1_irqs;
  REG_IF = f;
  BIOS_IRQ_FLAGS |= f;
}

/* In ARM state, from IWRAM (halt_iwram.arm.c). */
uint16_t iwram_halt_ime_off(void);
uint16_t iwram_halt_i_set(void);

void arm_timers(void) {
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_H(1) = 0;
  REG_IF = 0xFFFF;
  REG_TMCNT_L(0) = 0;
  REG_TMCNT_L(1) = 0xFF00;
  REG_TMCNT_H(1) = TM_ENABLE | TM_IRQ;
  REG_TMCNT_H(0) = TM_ENABLE;
}

static uint16_t rom_halt_byte(void) {
  arm_timers();
  REG8(0x04000301) = 0;
  return REG_TMCNT_L(0);
}

static uint16_t rom_halt_halfword(void) {
  arm_timers();
  REG16(0x04000300) = 0x0000; /* POSTFLG 0, HALTCNT 0 */
  return REG_TMCNT_L(0);
}

static uint16_t bios_halt(void) {
  arm_timers();
  asm volatile("svc #2" : : : "r0", "r1", "r2", "r3", "memory");
  return REG_TMCNT_L(0);
}

static uint32_t run(void) {
  IRQ_HANDLER = (uint32_t)irq_handler;
  REG_IE = IRQ_TIMER(1);
  REG_IME = 0;
  REPORT[0] = rom_halt_byte();
  REPORT[1] = iwram_halt_ime_off();
  REPORT[2] = rom_halt_halfword();
  REPORT[3] = bios_halt();
  CHECK(2, t1_irqs == 0); /* IME off: requested, never taken */
  REG_TMCNT_H(1) = 0;
  REG_IF = 0xFFFF;
  REG_IME = 1;
  REPORT[4] = iwram_halt_i_set(); /* the halt ends with I set; the interrupt waits for I clear */
  REPORT[6] = t1_irqs;
  REPORT[5] = 0;
  REG_IME = 0;
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_H(1) = 0;
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
