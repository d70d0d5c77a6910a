/* Serial EEPROM through DMA3: write two 8-byte blocks, read them back, and
 * read an untouched block as erased. EEPROM_BITS (6 or 14) is the address
 * width of the chip the host configured. */
#include "e2e_cart.h"

#ifndef EEPROM_BITS
#error "EEPROM_BITS must be 6 or 14"
#endif

#define EEPROM_PORT 0x0D000000u
#define DMA_ENABLE 0x80000000u
#define DMA_16 0x00000000u

/* One halfword per serial bit, carried in bit 0: two request bits, the address, 64 data bits and a
   stop bit, 73 halfwords for a 6-bit address. */
static uint16_t stream[2 + EEPROM_BITS + 64 + 1];
static uint16_t in_bits[68];

static void dma3_halfwords(const volatile void* src, volatile void* dst, uint32_t count) {
  REG_DMA3SAD = (uint32_t)src;
  REG_DMA3DAD = (uint32_t)dst;
  /* Setting the enable bit starts the transfer, so both addresses must be written first. The
     hardware clears the bit when the count is done. */
  REG_DMA3CNT = DMA_ENABLE | DMA_16 | count;
  while (REG_DMA3CNT & DMA_ENABLE) {
  }
}

/* Sends request 2 as bits 1, 0 (write) and 3 as 1, 1 (read), then the address with its highest bit
   first. Returns the index of the next free slot, where the caller appends data or the stop bit. */
static uint32_t put_header(uint32_t request, uint32_t block) {
  uint32_t n = 0;
  int i;
  stream[n++] = (uint16_t)((request >> 1) & 1u);
  stream[n++] = (uint16_t)(request & 1u);
  for (i = EEPROM_BITS - 1; i >= 0; --i) stream[n++] = (uint16_t)((block >> i) & 1u);
  return n;
}

static int eeprom_write(uint32_t block, const uint8_t* data) {
  uint32_t n = put_header(2, block);
  int byte, bit;
  /* Bounds the ready poll, so a chip that never answers 1 makes the write return 0 instead of
     hanging. */
  uint32_t spins = 0;
  for (byte = 0; byte < 8; ++byte)
    for (bit = 7; bit >= 0; --bit) stream[n++] = (uint16_t)((data[byte] >> bit) & 1u);
  stream[n++] = 0;
  dma3_halfwords(stream, (volatile void*)EEPROM_PORT, n);
  /* Ready when the chip answers 1. */
  while ((REG16(EEPROM_PORT) & 1u) == 0)
    if (++spins > 100000u) return 0;
  return 1;
}

static void eeprom_read(uint32_t block, uint8_t* out) {
  uint32_t n = put_header(3, block);
  int byte, bit;
  /* A read request carries no data, just this stop bit: 2 + 6 + 1 = 9 halfwords for a 6-bit
     address. */
  stream[n++] = 0;
  dma3_halfwords(stream, (volatile void*)EEPROM_PORT, n);
  dma3_halfwords((const volatile void*)EEPROM_PORT, in_bits, 68);
  for (byte = 0; byte < 8; ++byte) {
    uint8_t v = 0;
    /* The first four of the 68 received bits are skipped; data bits follow, highest first, so byte
       1 starts at in_bits[12]. */
    for (bit = 0; bit < 8; ++bit) v = (uint8_t)((v << 1) | (in_bits[4 + byte * 8 + bit] & 1u));
    out[byte] = v;
  }
}

static const uint8_t first[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
static const uint8_t second[8] = {0xC0, 0xFF, 0xEE, 0x00, 0x5A, 0xA5, 0x3C, 0x96};
/* The last block of the chip: 63 for 512 bytes, 1023 for 8 KiB. */
#define LAST_BLOCK (EEPROM_BITS == 6 ? 63u : 1023u)

static uint32_t run(void) {
  uint8_t got[8];
  int i;
  CHECK(1, eeprom_write(2, first));
  CHECK(2, eeprom_write(LAST_BLOCK, second));
  eeprom_read(2, got);
  for (i = 0; i < 8; ++i) CHECK(3, got[i] == first[i]);
  eeprom_read(LAST_BLOCK, got);
  for (i = 0; i < 8; ++i) CHECK(4, got[i] == second[i]);
  eeprom_read(5, got);
  for (i = 0; i < 8; ++i) CHECK(5, got[i] == 0xFF);
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
