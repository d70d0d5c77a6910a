/* Shared definitions of the end-to-end test cartridges. Each cartridge
 * stores the pass word, or the number of its first failing check, at
 * RESULT and returns from main; the start-up code then spins at _exit_loop.
 * Values for the host to look at go to the words from REPORT on. */
#ifndef E2E_CART_H
#define E2E_CART_H

#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define RESULT REG32(0x03007FF0)
#define PASS_WORD 0x600DC0DEu
#define REPORT ((volatile uint32_t*)0x03007C00)

#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_VCOUNT REG16(0x04000006)
#define REG_TMCNT_L(n) REG16(0x04000100 + 4 * (n))
#define REG_TMCNT_H(n) REG16(0x04000102 + 4 * (n))
#define REG_IE REG16(0x04000200)
#define REG_IF REG16(0x04000202)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)
#define REG_DMA3SAD REG32(0x040000D4)
#define REG_DMA3DAD REG32(0x040000D8)
#define REG_DMA3CNT REG32(0x040000DC)

#define IRQ_HANDLER REG32(0x03007FFC)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8)

#define TM_ENABLE 0x0080u
#define TM_IRQ 0x0040u
#define TM_CASCADE 0x0004u

#define IRQ_VBLANK 0x0001u
#define IRQ_TIMER(n) (0x0008u << (n))

/* Marks check n: the caller returns n when cond is false. */
#define CHECK(n, cond)       \
  do {                       \
    if (!(cond)) return (n); \
  } while (0)

#endif
