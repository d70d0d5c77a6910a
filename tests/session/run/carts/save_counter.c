/* Session test cartridge: counts its boots in battery SRAM and draws, every
 * frame, a mode 3 picture made of the boot count and the keys held. */
#include <stdint.h>

#define REG16(a) (*(volatile uint16_t*)(a))
#define SRAM ((volatile uint8_t*)0x0E000000)
#define VRAM16 ((volatile uint16_t*)0x06000000)
#define REG_DISPCNT REG16(0x04000000)
#define REG_VCOUNT REG16(0x04000006)
#define REG_KEYINPUT REG16(0x04000130)

/* The save-type signature the header scan looks for. */
const char save_signature[] __attribute__((used, aligned(4))) = "SRAM_V113";

static void wait_vblank(void) {
  while (REG_VCOUNT >= 160) {
  }
  while (REG_VCOUNT < 160) {
  }
}

static void fill_rect(int x0, int y0, int w, int h, uint16_t colour) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) VRAM16[y * 240 + x] = colour;
}

int main(void) {
  uint8_t boots = 0;
  if (SRAM[0] == 'G' && SRAM[1] == 'K' && SRAM[2] == 'S' && SRAM[3] == 'V') boots = SRAM[4];
  boots = (uint8_t)(boots + 1);
  SRAM[0] = 'G';
  SRAM[1] = 'K';
  SRAM[2] = 'S';
  SRAM[3] = 'V';
  SRAM[4] = boots;
  /* Keep the signature in the image. */
  if (((volatile const char*)save_signature)[0] != 'S') return 1;

  REG16(0x04000020) = 0x100; /* BG2 at scale 1: the bitmap maps 1:1 */
  REG16(0x04000026) = 0x100;
  REG_DISPCNT = 0x0403; /* mode 3, BG2 on */
  fill_rect(0, 0, 240, 160, 0);
  for (;;) {
    wait_vblank();
    const uint16_t keys = (uint16_t)(~REG_KEYINPUT & 0x3FF);
    /* One 24x16 cell per key: white while held, dark blue otherwise. */
    for (int k = 0; k < 10; ++k) fill_rect(k * 24, 0, 24, 16, (keys & (1u << k)) ? 0x7FFF : 0x2800);
    /* The boot count as a band of green shades. */
    fill_rect(0, 32, 240, 16, (uint16_t)((boots & 31u) << 5));
  }
}
