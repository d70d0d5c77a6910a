/* A program for runs cut into slices: guest calls nested deep (recursion),
 * reads of a table in the cartridge, sorting in EWRAM, writes to palette
 * and VRAM, timer and VCOUNT reads, polling loops on VCOUNT and on the
 * VBlank flag of DISPSTAT. No interrupt, no halt, no DMA. It ends spinning
 * on a read of KEYINPUT at finish_spin, an instruction that reads I/O. */
#include "timing.h"

#define WORDS 48

static const uint32_t kTable[WORDS] = {
    0x9E3779B9u, 0x7F4A7C15u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu, 0x165667B1u, 0xD3A2646Cu, 0xFD7046C5u,
    0xB55A4F09u, 0x94D049BBu, 0xBF58476Du, 0x1CE4E5B9u, 0x369DEA0Fu, 0xDB4F0B91u, 0x4F1BBCDCu, 0x2545F491u,
    0x9E3779B1u, 0x61C88647u, 0xE6546B64u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB4Fu, 0x165667C5u, 0x4CF5AD43u,
    0x2127599Bu, 0xF8A0F2E5u, 0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
    0x6A09E667u, 0xBB67AE85u, 0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu, 0x59F111F1u,
    0x923F82A4u, 0xAB1C5ED5u, 0xD807AA98u, 0x12835B01u, 0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu,
};

static uint32_t work[WORDS]; /* EWRAM (.bss) */

void finish(void);
__asm__(
    "  .text\n"
    "  .thumb\n"
    "  .align 2\n"
    "  .global finish\n"
    "  .thumb_func\n"
    "  .type finish, %function\n"
    "finish:\n"
    "  ldr r0, =0x04000130\n"
    "  .global finish_spin\n"
    "finish_spin:\n"
    "  ldrh r1, [r0]\n"
    "  b finish_spin\n"
    "  .pool\n");

__attribute__((noinline)) static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static void sort_work(void) {
  for (uint32_t i = 1; i < WORDS; ++i) {
    const uint32_t v = work[i];
    uint32_t j = i;
    while (j > 0 && work[j - 1] > v) {
      work[j] = work[j - 1];
      --j;
    }
    work[j] = v;
  }
}

__attribute__((noinline)) static uint32_t wait_lines(uint32_t lines) {
  uint32_t sum = 0;
  for (uint32_t n = 0; n < lines; ++n) {
    const uint16_t v = REG_VCOUNT;
    while (REG_VCOUNT == v) {
    }
    sum += counter();
  }
  return sum;
}

int main(void) {
  volatile uint16_t* palette = (volatile uint16_t*)0x05000000;
  volatile uint32_t* vram = (volatile uint32_t*)0x06000000;
  uint32_t acc = 0;
  counter_start();
  for (uint32_t i = 0; i < WORDS; ++i) work[i] = kTable[i] ^ (i * 0x01010101u);
  sort_work();
  for (uint32_t i = 0; i < WORDS; ++i) {
    acc = acc * 31u + work[i];
    palette[i] = (uint16_t)work[i];
    vram[i] = work[i] + acc;
  }
  acc ^= fib(14);
  acc += wait_lines(5);
  while ((REG_DISPSTAT & 1u) == 0) {
  }
  acc += counter();
  acc += REG_VCOUNT;
  REPORT[0] = acc;
  RESULT = PASS_WORD;
  finish();
  return 0;
}
