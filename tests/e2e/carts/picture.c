/* Two pictures for the host to look at. Scene 1, mode 0: text background 0
 * (red band over the top 80 lines, one half-green tile at map cell (0, 12),
 * blue backdrop elsewhere) with one white 16x16 sprite at (50, 100). Scene
 * 2, mode 3: a bitmap whose red grows to the right and blue downwards.
 * REPORT[0] says which scene is on screen (after two whole frames of it);
 * the cartridge goes on when the host writes the same number to REPORT[1]. */
#include "e2e_cart.h"

#define PAL_BG ((volatile uint16_t*)0x05000000)
#define PAL_OBJ ((volatile uint16_t*)0x05000200)
#define VRAM16 ((volatile uint16_t*)0x06000000)
#define VRAM32 ((volatile uint32_t*)0x06000000)
#define OBJ_TILES32 ((volatile uint32_t*)0x06010000)
#define MAP ((volatile uint16_t*)0x0600F800)
#define OAM16 ((volatile uint16_t*)0x07000000)
#define REG_BG0CNT REG16(0x04000008)

static void wait_frames(uint32_t n) {
  while (n--) {
    while (REG_VCOUNT == 160) {
    }
    while (REG_VCOUNT != 160) {
    }
  }
}

static void show(uint32_t scene) {
  wait_frames(2);
  REPORT[0] = scene;
  while (REPORT[1] != scene) {
  }
}

int main(void) {
  uint32_t i, x, y;
  REG_DISPCNT = 0x0080;                                 /* forced blank while drawing */
  PAL_BG[0] = 0x7C00;                                   /* blue */
  PAL_BG[1] = 0x001F;                                   /* red */
  PAL_BG[2] = 0x03E0;                                   /* green */
  PAL_OBJ[1] = 0x7FFF;                                  /* white */
  for (i = 0; i < 8; ++i) VRAM32[8 + i] = 0x11111111u;  /* tile 1: red */
  for (i = 0; i < 8; ++i) VRAM32[16 + i] = 0x11112222u; /* tile 2: green, then red */
  for (i = 0; i < 32 * 32; ++i) MAP[i] = (i / 32 < 10) ? 1 : 0;
  MAP[12 * 32 + 0] = 2;
  for (i = 0; i < 4 * 8; ++i) OBJ_TILES32[i] = 0x11111111u; /* tiles 0-3 */
  for (i = 0; i < 128; ++i) {
    OAM16[i * 4 + 0] = 0x0200; /* hidden */
    OAM16[i * 4 + 1] = 0;
    OAM16[i * 4 + 2] = 0;
  }
  OAM16[0] = 100;         /* y, square, 16 colours */
  OAM16[1] = 0x4000 | 50; /* x, 16x16 */
  OAM16[2] = 0;           /* tile 0, priority 0, palette 0 */
  REG_BG0CNT = 0x1F00;    /* screen block 31, character block 0 */
  REG_DISPCNT = 0x1140;   /* mode 0, BG0, objects, 1D object tiles */
  show(1);

  REG_DISPCNT = 0x0080;
  for (y = 0; y < 160; ++y)
    for (x = 0; x < 240; ++x) VRAM16[y * 240 + x] = (uint16_t)((x * 31u / 239u) | ((y * 31u / 159u) << 10));
  REG16(0x04000020) = 0x0100; /* BG2PA, BG2PD: one texel per pixel */
  REG16(0x04000026) = 0x0100;
  REG_DISPCNT = 0x0403; /* mode 3, BG2 */
  show(2);

  RESULT = PASS_WORD;
  return 0;
}
