/* Square-wave channel 2 at 131072 / (2048 - 1792) = 512 Hz, 50% duty, full
 * envelope volume, on both sides; held for 40 frames (longer than the host keeps). */
#include "e2e_cart.h"

#define REG_SOUND2CNT_L REG16(0x04000068)
#define REG_SOUND2CNT_H REG16(0x0400006C)
#define REG_SOUNDCNT_L REG16(0x04000080)
#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)

int main(void) {
  uint32_t n = 40;
  REG_SOUNDCNT_X = 0x0080;  /* master enable */
  REG_SOUNDCNT_L = 0x2277;  /* volume 7 both sides, channel 2 both sides */
  REG_SOUNDCNT_H = 0x0002;  /* tone channels at 100% */
  REG_SOUND2CNT_L = 0xF080; /* envelope 15, no decay, 50% duty */
  REG_SOUND2CNT_H = 0x8000 | 1792;
  REPORT[0] = 1;
  while (n--) {
    while (REG_VCOUNT == 160) {
    }
    while (REG_VCOUNT != 160) {
    }
  }
  RESULT = PASS_WORD;
  return 0;
}
