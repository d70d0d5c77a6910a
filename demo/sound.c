/* Sound of the demo: a looping tune on the tone channels (square 1 and 2
 * melody and harmony, wave channel bass, noise percussion) and a short
 * generated 8-bit sample streamed to FIFO A by DMA1, paced by timer 0. */
#include "demo/demo.h"
#include "demo/gba_regs.h"
#include "demo/tables.h"

/* Sample rate of the effect: timer 0 overflows every 1,024 cycles. */
#define SFX_RATE_RELOAD (65536u - 1024u)
#define SFX_LENGTH 4096u
/* Silence after the effect: the FIFO requests 16 bytes at a time and keeps
 * requesting until the DMA is stopped at the next frame, so the channel must
 * find quiet data there (a frame is about 274 samples). */
#define SFX_TAIL 1024u
/* Frames until the effect has played out (4,096 samples at 16,384 Hz). */
#define SFX_FRAMES 16u

static int8_t sfx_sample[SFX_LENGTH + SFX_TAIL] __attribute__((aligned(4), section(".ewram")));
static uint32_t sfx_frames_left;

/* The tune: 32 steps of 8 frames. 0 is a rest; other values are MIDI notes. */
#define STEPS 32
#define FRAMES_PER_STEP 8
static const uint8_t melody[STEPS] = {
    72, 0, 76, 0, 79, 0, 76, 0, 74, 0, 77, 0, 81, 0, 77, 0, 76, 0, 79, 0, 84, 0, 79, 0, 74, 76, 77, 79, 76, 0, 72, 0,
};
static const uint8_t harmony[STEPS] = {
    64, 0, 0, 0, 67, 0, 0, 0, 65, 0, 0, 0, 69, 0, 0, 0, 67, 0, 0, 0, 72, 0, 0, 0, 65, 0, 0, 0, 64, 0, 0, 0,
};
static const uint8_t bass[STEPS] = {
    48, 0, 48, 0, 55, 0, 55, 0, 50, 0, 50, 0, 53, 0, 53, 0, 52, 0, 52, 0, 57, 0, 57, 0, 50, 0, 55, 0, 48, 0, 48, 0,
};
/* 1 kick, 2 snare, 3 hat. */
static const uint8_t drums[STEPS] = {
    1, 3, 3, 3, 2, 3, 3, 3, 1, 3, 1, 3, 2, 3, 3, 3, 1, 3, 3, 3, 2, 3, 3, 3, 1, 3, 1, 3, 2, 3, 2, 3,
};
/* One period of the bass timbre: 32 four-bit samples, a soft saw. */
static const uint16_t bass_wave[8] = {
    0x3210, 0x7654, 0xBA98, 0xFEDC, 0xEFCD, 0xAB89, 0x6745, 0x2301,
};

static uint32_t music_frame;
static uint32_t music_step;

static uint16_t rate_of(uint8_t note) {
  if (note < NOTE_FIRST) note = NOTE_FIRST;
  if (note >= NOTE_FIRST + NOTE_COUNT) note = NOTE_FIRST + NOTE_COUNT - 1;
  return note_rate[note - NOTE_FIRST];
}

/* A decaying buzz with a falling pitch and a little noise, deterministic. */
static void make_sample(void) {
  uint32_t lfsr = 0xACE1u;
  uint32_t phase = 0;
  uint32_t i;
  for (i = 0; i < SFX_LENGTH; ++i) {
    const uint32_t step = 0x3000u - (i * 2u); /* pitch falls over time */
    const int32_t env = (int32_t)(SFX_LENGTH - i) * 100 / (int32_t)SFX_LENGTH;
    int32_t v;
    phase += step;
    lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
    v = (phase & 0x80000u) ? env : -env;
    v += (int32_t)(lfsr & 0x1Fu) - 16;
    if (v > 127) v = 127;
    if (v < -128) v = -128;
    sfx_sample[i] = (int8_t)v;
  }
  for (; i < SFX_LENGTH + SFX_TAIL; ++i) sfx_sample[i] = 0;
}

void sound_init(void) {
  uint32_t i;
  REG_SOUNDCNT_X = SOUND_MASTER_ON;
  REG_SOUNDCNT_L = 0xFF77u; /* channels 1-4 on both sides, full volume */
  REG_SOUNDCNT_H = SOUND_PSG_FULL | SOUND_A_FULL | SOUND_A_LEFT | SOUND_A_RIGHT | SOUND_A_RESET;
  REG_SOUND1CNT_L = 0x0008u; /* no sweep */

  /* Load the bass timbre: with bank 1 playing, writes go to bank 0, which
   * then plays. */
  REG_SOUND3CNT_L = WAVE_BANK1;
  for (i = 0; i < 8; ++i) WAVE_RAM[i] = bass_wave[i];
  REG_SOUND3CNT_L = WAVE_ENABLE;
  REG_SOUND3CNT_H = 0x2000u; /* full volume */

  make_sample();
  REG_TM0CNT_H = 0;
  REG_TM0CNT_L = (uint16_t)SFX_RATE_RELOAD;
  REG_TM0CNT_H = TM_ENABLE;
  music_frame = 0;
  music_step = 0;
  sfx_frames_left = 0;
}

static void play_drum(uint8_t kind) {
  switch (kind) {
    case 1: /* kick: low, long, loud */
      REG_SOUND4CNT_L = 0xF200u;
      REG_SOUND4CNT_H = SOUND_RESTART | (6u << 4) | 3u;
      break;
    case 2: /* snare */
      REG_SOUND4CNT_L = 0xC200u;
      REG_SOUND4CNT_H = SOUND_RESTART | (2u << 4) | 1u;
      break;
    case 3: /* hat: short and quiet, short noise register */
      REG_SOUND4CNT_L = 0x6100u;
      REG_SOUND4CNT_H = SOUND_RESTART | 0x0008u | (1u << 4);
      break;
    default: break;
  }
}

void music_tick(void) {
  if (music_frame == 0) {
    const uint8_t m = melody[music_step];
    const uint8_t h = harmony[music_step];
    const uint8_t b = bass[music_step];
    if (m) {
      REG_SOUND1CNT_H = 0xB000u | 0x0300u | 0x0080u; /* volume 11, decay 3, duty 50% */
      REG_SOUND1CNT_X = SOUND_RESTART | rate_of(m);
    }
    if (h) {
      REG_SOUND2CNT_L = 0x7000u | 0x0500u | 0x0040u; /* volume 7, decay 5, duty 25% */
      REG_SOUND2CNT_H = SOUND_RESTART | rate_of(h);
    }
    if (b) {
      REG_SOUND3CNT_X = SOUND_RESTART | rate_of(b);
    }
    play_drum(drums[music_step]);
    music_step = (music_step + 1u) % STEPS;
  }
  music_frame = (music_frame + 1u) % FRAMES_PER_STEP;
}

void sfx_play(void) {
  REG_DMA1CNT_H = 0;
  REG_SOUNDCNT_H = REG_SOUNDCNT_H | SOUND_A_RESET;
  REG_DMA1SAD = (uint32_t)(uintptr_t)sfx_sample;
  REG_DMA1DAD = FIFO_A_ADDR;
  REG_DMA1CNT_H = DMA_ENABLE | DMA_START_SPECIAL | DMA_32BIT | DMA_REPEAT | DMA_DEST_FIXED;
  sfx_frames_left = SFX_FRAMES;
}

/* Once per frame: stops the stream once the sample has played out. */
void sfx_tick(void) {
  if (sfx_frames_left == 0) return;
  if (--sfx_frames_left == 0) {
    REG_DMA1CNT_H = 0;
    REG_SOUNDCNT_H = REG_SOUNDCNT_H | SOUND_A_RESET;
  }
}
