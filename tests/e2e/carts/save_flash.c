/* Command-driven Flash: chip identification, byte programming, sector and
 * chip erase, and (FLASH_BANKS 2) the bank switch of the 128 KiB chip. The
 * identification bytes go to REPORT[0] and REPORT[1] for the host. */
#include "e2e_cart.h"

#ifndef FLASH_BANKS
#error "FLASH_BANKS must be 1 or 2"
#endif

#define FLASH ((volatile uint8_t*)0x0E000000)

static void cmd(uint8_t c) {
  FLASH[0x5555] = 0xAA;
  FLASH[0x2AAA] = 0x55;
  FLASH[0x5555] = c;
}

static void program(uint32_t off, uint8_t v) {
  cmd(0xA0);
  FLASH[off] = v;
}

static void erase_sector(uint32_t off) {
  cmd(0x80);
  FLASH[0x5555] = 0xAA;
  FLASH[0x2AAA] = 0x55;
  FLASH[off & 0xF000u] = 0x30;
}

static void erase_chip(void) {
  cmd(0x80);
  cmd(0x10);
}

#if FLASH_BANKS == 2
static void bank(uint8_t b) {
  cmd(0xB0);
  FLASH[0] = b;
}
#endif

static uint32_t run(void) {
  uint32_t i;
  cmd(0x90);
  REPORT[0] = FLASH[0];
  REPORT[1] = FLASH[1];
  cmd(0xF0);
  CHECK(1, REPORT[0] != 0xFF || REPORT[1] != 0xFF);
  CHECK(2, FLASH[0] == 0xFF); /* back in read mode, erased */

  for (i = 0; i < 64; ++i) program(0x1000 + i, (uint8_t)(i ^ 0x5A));
  for (i = 0; i < 64; ++i) CHECK(3, FLASH[0x1000 + i] == (uint8_t)(i ^ 0x5A));
  program(0x2000, 0x11);
  /* A write without the program command changes nothing. */
  FLASH[0x2001] = 0x22;
  CHECK(4, FLASH[0x2001] == 0xFF);

  erase_sector(0x1000);
  for (i = 0; i < 64; ++i) CHECK(5, FLASH[0x1000 + i] == 0xFF);
  CHECK(6, FLASH[0x2000] == 0x11); /* the next sector is kept */

#if FLASH_BANKS == 2
  bank(1);
  program(0x0100, 0xB1);
  bank(0);
  program(0x0100, 0xB0);
  CHECK(7, FLASH[0x0100] == 0xB0);
  bank(1);
  CHECK(8, FLASH[0x0100] == 0xB1);
  CHECK(9, FLASH[0x2000] == 0xFF); /* bank 1 has its own sector 2 */
  bank(0);
  CHECK(10, FLASH[0x2000] == 0x11);
#endif

  erase_chip();
  CHECK(11, FLASH[0x2000] == 0xFF);
#if FLASH_BANKS == 2
  bank(1);
  CHECK(12, FLASH[0x0100] == 0xFF);
  program(0x0200, 0xC1);
  bank(0);
#endif
  program(0x0300, 0xC0);
  return 0;
}

int main(void) {
  const uint32_t r = run();
  RESULT = r ? r : PASS_WORD;
  return 0;
}
