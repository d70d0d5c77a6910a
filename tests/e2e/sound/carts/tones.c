/* Plays one sound source at a time, each for SEGMENT_FRAMES frames, and
 * publishes the number of the segment playing:
 *   1  square channel 1, sweep off, f = 1792, volume 15, duty 50 %
 *   2  square channel 2, f = 1920, volume 8, duty 50 %
 *   3  wave channel, f = 1856, a triangle over one 32-sample bank, volume 1/1
 *   4  noise channel, 7-bit LFSR, r = 4, s = 4, volume 10
 *   5  Direct Sound A at full volume: a 32-step sine (amplitude 100) fed by
 *      DMA1 in FIFO mode, one byte per overflow of timer 0 (reload 0xFC00)
 *   6  master enable off
 * PSG volumes 7/7 at 100 % throughout. */
#include "sound_regs.h"

#ifndef SEGMENT_FRAMES
#define SEGMENT_FRAMES 30
#endif

static const int8_t kSine[32] = {0, 20,  38,  56,  71,  83,  92,  98,  100,  98,  92,  83,  71,  56,  38,  20,
                                 0, -20, -38, -56, -71, -83, -92, -98, -100, -98, -92, -83, -71, -56, -38, -20};

/* Enough sine periods for a whole segment (one byte per 1,024 cycles). */
#define PCM_BYTES 16384
static int8_t pcm[PCM_BYTES] __attribute__((section(".ewram"), aligned(4)));

static void wait_frames(uint32_t n) {
  while (n--) {
    while (REG_VCOUNT == 160) {
    }
    while (REG_VCOUNT != 160) {
    }
  }
}

int main(void) {
  for (uint32_t i = 0; i < PCM_BYTES; ++i) pcm[i] = kSine[i & 31];

  REG_SOUNDCNT_X = 0x0080; /* master enable */
  REG_SOUNDCNT_H = 0x0002; /* PSG at 100 % */
  wait_frames(1);

  /* 1: channel 1. */
  REG_SOUND1CNT_L = 0x0000;        /* sweep time 0: sweep off */
  REG_SOUND1CNT_H = 0xF080;        /* volume 15, no envelope, duty 2 */
  REG_SOUND1CNT_X = 0x8000 | 1792; /* trigger, no length */
  REG_SOUNDCNT_L = 0x1177;         /* channel 1 on both sides, volumes 7/7 */
  SEGMENT = 1;
  wait_frames(SEGMENT_FRAMES);

  /* 2: channel 2. */
  REG_SOUND2CNT_L = 0x8080; /* volume 8, duty 2 */
  REG_SOUND2CNT_H = 0x8000 | 1920;
  REG_SOUNDCNT_L = 0x2277;
  SEGMENT = 2;
  wait_frames(SEGMENT_FRAMES);

  /* 3: channel 3. Wave RAM writes go to the bank not being played, so
   * select bank 1 while filling bank 0, then play bank 0. */
  REG_SOUND3CNT_L = 0x0040;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t a = i < 8 ? 2 * i : 31 - 2 * i; /* nibbles 0..15, 15..0 */
    const uint32_t b = i < 8 ? 2 * i + 1 : 30 - 2 * i;
    REG_WAVE_RAM(i) = (uint8_t)((a << 4) | b);
  }
  REG_SOUND3CNT_L = 0x0080; /* DAC on, bank 0, 32 samples */
  REG_SOUND3CNT_H = 0x2000; /* volume code 1: full */
  REG_SOUND3CNT_X = 0x8000 | 1856;
  REG_SOUNDCNT_L = 0x4477;
  SEGMENT = 3;
  wait_frames(SEGMENT_FRAMES);

  /* 4: channel 4. */
  REG_SOUND4CNT_L = 0xA000; /* volume 10, no envelope */
  REG_SOUND4CNT_H = 0x8000 | (4 << 4) | 0x08 | 4;
  REG_SOUNDCNT_L = 0x8877;
  SEGMENT = 4;
  wait_frames(SEGMENT_FRAMES);

  /* 5: Direct Sound A alone. */
  REG_SOUNDCNT_L = 0x0077; /* no PSG channel on either side */
  REG_SOUNDCNT_H = 0x0B06; /* A full volume, both sides, timer 0, queue reset */
  REG_DMA1SAD = (uint32_t)pcm;
  REG_DMA1DAD = FIFO_A_ADDR;
  REG_DMA1CNT_L = 4;
  REG_DMA1CNT_H = 0xB640; /* enable, FIFO timing, 32-bit, repeat, fixed destination */
  REG_TM0CNT_L = 0xFC00;  /* 1,024 cycles per byte */
  REG_TM0CNT_H = 0x0080;
  SEGMENT = 5;
  wait_frames(SEGMENT_FRAMES);

  /* 6: master enable off. */
  REG_SOUNDCNT_X = 0x0000;
  SEGMENT = 6;
  wait_frames(SEGMENT_FRAMES);

  RESULT = PASS_WORD;
  SEGMENT = 7;
  return 0;
}
