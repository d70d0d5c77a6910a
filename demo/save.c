/* The boot counter in the 32 KiB battery SRAM, read and written a byte at a
 * time (the chip sits on an 8-bit bus). Layout: "TWK1" at 0, then the count
 * as a little-endian word. A chip without the mark (a fresh one reads 0xFF
 * throughout) starts from zero. */
#include "demo/demo.h"
#include "demo/gba_regs.h"

/* The save library's identification text: it tells the console's loader
 * which save chip this cartridge carries. Word-aligned, as it is looked for
 * at word offsets only. */
static const char save_chip_id[12] __attribute__((aligned(4))) = "SRAM_V113";

static const uint8_t save_mark[4] = {'T', 'W', 'K', '1'};

uint32_t save_count_boot(void) {
  uint32_t count = 0;
  uint32_t i;
  int marked = 1;
  /* Keep the identification text in the image: the linker drops data that
   * nothing refers to. */
  volatile const char* id = save_chip_id;
  (void)id[0];

  for (i = 0; i < 4; ++i)
    if (SRAM[i] != save_mark[i]) marked = 0;
  if (marked)
    for (i = 0; i < 4; ++i) count |= (uint32_t)SRAM[4 + i] << (8 * i);
  ++count;
  for (i = 0; i < 4; ++i) SRAM[4 + i] = (uint8_t)(count >> (8 * i));
  for (i = 0; i < 4; ++i) SRAM[i] = save_mark[i];
  return count;
}
