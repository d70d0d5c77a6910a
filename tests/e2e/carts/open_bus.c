/* A DMA from unmapped memory reads the open bus, the word the CPU
 * prefetched after its newest read (open_bus_dma.s): in ARM state the word
 * 8 bytes after the load, in Thumb state the halfword 4 bytes after it, in
 * both halves. Each case runs a few times; REPORT[n] holds what case n's
 * last DMA copied. */
#include "e2e_cart.h"

#define OPEN_BUS_CASE(name)                                        \
  void name(volatile uint32_t* dst, const volatile uint32_t* src); \
  extern const uint16_t name##_load[]

OPEN_BUS_CASE(open_bus_arm_ldr);
OPEN_BUS_CASE(open_bus_arm_ldm);
OPEN_BUS_CASE(open_bus_thumb_ldr);
OPEN_BUS_CASE(open_bus_thumb_ldm);

static volatile uint32_t loaded = 0x5EEDF00Du;

static uint32_t arm_prefetch(const uint16_t* load) { return (uint32_t)load[4] | ((uint32_t)load[5] << 16); }
static uint32_t thumb_prefetch(const uint16_t* load) { return (uint32_t)load[2] * 0x00010001u; }

/* Case n: the routine, called directly, and the word its DMA must copy. */
#define RUN_CASE(n, name, want)                     \
  for (k = 0; k < 4; ++k) {                         \
    REPORT[n] = 0;                                  \
    name(&REPORT[n], &loaded);                      \
    CHECK(1 + (n), REPORT[n] == want(name##_load)); \
  }

static uint32_t run(void) {
  uint32_t k;
  REG_IME = 0;
  RUN_CASE(0, open_bus_arm_ldr, arm_prefetch);
  RUN_CASE(1, open_bus_arm_ldm, arm_prefetch);
  RUN_CASE(2, open_bus_thumb_ldr, thumb_prefetch);
  RUN_CASE(3, open_bus_thumb_ldm, thumb_prefetch);
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
