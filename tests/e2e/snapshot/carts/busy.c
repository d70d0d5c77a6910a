/* A cartridge that keeps every part of the machine busy and never ends:
 * timer 0 interrupts at a fast rate and timer 1 counts its overflows
 * (cascade), the VBlank handler copies a palette and an object table with
 * DMA 3, the main loop draws a moving band into a mode 3 bitmap, sweeps the
 * square-wave channel's pitch, writes one byte of battery SRAM per frame and
 * waits for the next VBlank in the BIOS (halted). The host stops it at
 * sram_written() and at irq_handler(). */
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_BG2PA REG16(0x04000020)
#define REG_BG2PD REG16(0x04000026)
#define REG_SOUND2CNT_L REG16(0x04000068)
#define REG_SOUND2CNT_H REG16(0x0400006C)
#define REG_SOUNDCNT_L REG16(0x04000080)
#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define REG_DMA3SAD REG32(0x040000D4)
#define REG_DMA3DAD REG32(0x040000D8)
#define REG_DMA3CNT REG32(0x040000DC)
#define REG_TMCNT_L(n) REG16(0x04000100 + 4 * (n))
#define REG_TMCNT_H(n) REG16(0x04000102 + 4 * (n))
#define REG_IE REG16(0x04000200)
#define REG_IF REG16(0x04000202)
#define REG_IME REG16(0x04000208)
#define IRQ_HANDLER REG32(0x03007FFC)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8)

#define VRAM16 ((volatile uint16_t*)0x06000000)
#define PAL_BG ((volatile uint16_t*)0x05000000)
#define OAM32 ((volatile uint32_t*)0x07000000)
#define SRAM ((volatile uint8_t*)0x0E000000)

#define IRQ_VBLANK 0x0001u
#define IRQ_TIMER0 0x0008u

static volatile uint32_t timer_irqs;
static volatile uint32_t vblank_irqs;
static uint16_t palette_src[256];
static uint32_t oam_src[256];

void irq_handler(void) {
  const uint16_t f = REG_IF & REG_IE;
  if (f & IRQ_TIMER0) ++timer_irqs;
  if (f & IRQ_VBLANK) {
    ++vblank_irqs;
    REG_DMA3SAD = (uint32_t)palette_src;
    REG_DMA3DAD = 0x05000000;
    REG_DMA3CNT = 0x80000000u | 128u; /* 16-bit units, now */
    REG_DMA3SAD = (uint32_t)oam_src;
    REG_DMA3DAD = 0x07000000;
    REG_DMA3CNT = 0x84000000u | 256u; /* 32-bit units, now */
  }
  REG_IF = f;
  BIOS_IRQ_FLAGS |= f;
}

/* Reached right after each save-chip write; the host breaks here. */
__attribute__((noinline)) void sram_written(uint32_t at) { REG32(0x03007C00) = at; }

static void vblank_intr_wait(void) { asm volatile("svc #5" : : : "r0", "r1", "r2", "r3", "memory"); }

int main(void) {
  uint32_t frame = 0, i, x;
  for (i = 0; i < 256; ++i) {
    palette_src[i] = (uint16_t)(i * 0x0421u);
    oam_src[i] = i * 0x01010101u;
  }
  REG_SOUNDCNT_X = 0x0080;
  REG_SOUNDCNT_L = 0x2277;
  REG_SOUNDCNT_H = 0x0002;
  REG_SOUND2CNT_L = 0xF080;
  REG_SOUND2CNT_H = 0x8000 | 1792;

  REG_BG2PA = 0x0100;
  REG_BG2PD = 0x0100;
  REG_DISPCNT = 0x0403;  /* mode 3, BG2 */
  REG_DISPSTAT = 0x0008; /* VBlank interrupt */

  IRQ_HANDLER = (uint32_t)irq_handler;
  REG_TMCNT_L(0) = 0xF000; /* 4,096 cycles a period */
  REG_TMCNT_L(1) = 0;
  REG_TMCNT_H(1) = 0x0084; /* cascade */
  REG_TMCNT_H(0) = 0x00C0; /* enable, interrupt */
  REG_IF = 0xFFFF;
  REG_IE = IRQ_VBLANK | IRQ_TIMER0;
  REG_IME = 1;

  for (;;) {
    const uint32_t band = (frame * 3u) % 160u;
    for (x = 0; x < 240; ++x) {
      VRAM16[band * 240 + x] = (uint16_t)((x + frame) * 0x0421u);
      VRAM16[((band + 80u) % 160u) * 240 + x] = (uint16_t)(frame ^ x ^ timer_irqs);
    }
    palette_src[frame & 255u] ^= (uint16_t)timer_irqs;
    oam_src[frame & 255u] += vblank_irqs;
    REG_SOUND2CNT_H = (uint16_t)(1536u + (frame * 37u) % 480u);
    SRAM[frame & 0x7FFFu] = (uint8_t)(frame * 13u + REG_TMCNT_L(1));
    sram_written(frame);
    ++frame;
    vblank_intr_wait();
  }
  return 0;
}
