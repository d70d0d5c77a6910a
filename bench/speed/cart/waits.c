/* Speed benchmark cartridge: one frame of light work, then a wait for the
 * next frame in the way the battery save's first byte chooses:
 *   0 (or a blank save) the BIOS's VBlank wait (halting),
 *   1 an interrupt handler does the work while the main loop sits in `b .`,
 *   2 polling IF for the VBlank flag with interrupts masked,
 *   3 polling DISPSTAT for the VBlank flag,
 *   4 an ARM routine copied to IWRAM at start-up that polls VCOUNT,
 *   5 the same routine run from the cartridge. */
#include <stdint.h>

#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))
#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_IE REG16(0x04000200)
#define REG_IF REG16(0x04000202)
#define REG_IME REG16(0x04000208)
#define IRQ_HANDLER REG32(0x03007FFC)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8)
#define PALETTE16 ((volatile uint16_t*)0x05000000)
#define SRAM ((volatile uint8_t*)0x0E000000)

/* The save-type signature the header scan looks for. */
const char save_signature[] __attribute__((used, aligned(4))) = "SRAM_V113";

void idle_forever(void);      /* b . (idle.s) */
void wait_vcount_iwram(void); /* waits.arm.c, run from IWRAM */
void wait_vcount_rom(void);   /* waits.arm.c, run from the cartridge */

static volatile uint32_t frames;

static void frame_work(void) {
  const uint32_t n = ++frames;
  PALETTE16[0] = (uint16_t)(n & 0x7FFF);
}

static void irq_handler(void) {
  const uint16_t pending = REG_IF & REG_IE;
  if (pending & 1u) frame_work();
  REG_IF = pending;
  BIOS_IRQ_FLAGS = BIOS_IRQ_FLAGS | pending;
}

int main(void) {
  if (((volatile const char*)save_signature)[0] != 'S') return 1;
  const uint8_t mode = SRAM[0];
  REG_DISPCNT = 0x0000; /* mode 0, no layers: the backdrop colour only */
  REG_IME = 0;
  IRQ_HANDLER = (uint32_t)(uintptr_t)irq_handler;
  REG_DISPSTAT = 0x0008; /* VBlank interrupt */
  REG_IF = 0xFFFF;
  REG_IE = 1;
  switch (mode) {
    case 1:
      REG_IME = 1;
      idle_forever();
      break;
    case 2:
      for (;;) {
        while ((REG_IF & 1u) == 0) {
        }
        REG_IF = 1;
        frame_work();
      }
    case 3:
      for (;;) {
        while (REG_DISPSTAT & 1u) {
        }
        while ((REG_DISPSTAT & 1u) == 0) {
        }
        frame_work();
      }
    case 4:
      for (;;) {
        wait_vcount_iwram();
        frame_work();
      }
    case 5:
      for (;;) {
        wait_vcount_rom();
        frame_work();
      }
    default:
      REG_IME = 1;
      for (;;) {
        __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "r12", "memory");
        frame_work();
      }
  }
  return 0;
}
