/*
 * memory_map.h: the handheld's address map, defined once for the bus
 * (gba/bus.cpp), the bus interface of generated code (runtime/bus_iface.cpp)
 * and the in-line memory paths that generated code compiles
 * (runtime/runtime_inline.h).
 *
 * A guest address is decoded by its top byte (bits 24-31) into a region and
 * by a mask into the offset inside it; the masks give the mirrors. Plain C
 * (gcc, tcc) and C++.
 */
#ifndef GBAKILN_BASE_MEMORY_MAP_H
#define GBAKILN_BASE_MEMORY_MAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Regions, numbered as gba::Region. */
enum {
  GK_REGION_BIOS = 0,
  GK_REGION_EWRAM = 1,
  GK_REGION_IWRAM = 2,
  GK_REGION_IO = 3,
  GK_REGION_PALETTE = 4,
  GK_REGION_VRAM = 5,
  GK_REGION_OAM = 6,
  GK_REGION_ROM = 7,
  GK_REGION_SAVE = 8,
  GK_REGION_OPEN_BUS = 9,
  GK_REGION_UNKNOWN = 10
};

/* Top bytes (addr >> 24) of the regions. */
#define GK_MAP_TOP_EWRAM 0x02u
#define GK_MAP_TOP_IWRAM 0x03u
#define GK_MAP_TOP_IO 0x04u
#define GK_MAP_TOP_PALETTE 0x05u
#define GK_MAP_TOP_VRAM 0x06u
#define GK_MAP_TOP_OAM 0x07u
#define GK_MAP_TOP_ROM_FIRST 0x08u
#define GK_MAP_TOP_ROM_LAST 0x0Du
#define GK_MAP_TOP_EEPROM 0x0Du /* the cartridge ROM mirror an EEPROM answers in */
#define GK_MAP_TOP_SAVE_FIRST 0x0Eu
#define GK_MAP_TOP_SAVE_LAST 0x0Fu

/* The BIOS image fills 0x00000000-0x00003FFF; the rest of the first 32 MiB
 * is open bus. */
#define GK_MAP_BIOS_LAST 0x3FFFu
#define GK_MAP_BIOS_SIZE 0x4000u

/* Sizes of the memories the bus owns, each a power of two except VRAM,
 * whose 96 KiB repeat every 128 KiB (the upper 32 KiB of each mirror read
 * as 0 and ignore writes). */
#define GK_MAP_EWRAM_SIZE 0x40000u
#define GK_MAP_IWRAM_SIZE 0x8000u
#define GK_MAP_PALETTE_SIZE 0x400u
#define GK_MAP_VRAM_SIZE 0x18000u
#define GK_MAP_VRAM_MIRROR 0x20000u
#define GK_MAP_OAM_SIZE 0x400u

/* Offset masks: the mirrors of each memory. */
#define GK_MAP_EWRAM_MASK (GK_MAP_EWRAM_SIZE - 1u)
#define GK_MAP_IWRAM_MASK (GK_MAP_IWRAM_SIZE - 1u)
#define GK_MAP_PALETTE_MASK (GK_MAP_PALETTE_SIZE - 1u)
#define GK_MAP_VRAM_MASK (GK_MAP_VRAM_MIRROR - 1u)
#define GK_MAP_VRAM_LAST (GK_MAP_VRAM_SIZE - 1u) /* last byte that exists in a mirror */
#define GK_MAP_OAM_MASK (GK_MAP_OAM_SIZE - 1u)
#define GK_MAP_ROM_MASK 0x1FFFFFFu /* the cartridge repeats every 32 MiB */
#define GK_MAP_IO_BASE 0x04000000u
#define GK_MAP_SAVE_BASE 0x0E000000u

/* I/O registers named outside the I/O block, as offsets in it: the display
 * status and line counter, the interrupt enable and request registers and
 * the master enable. */
#define GK_IO_DISPSTAT 0x004u
#define GK_IO_VCOUNT 0x006u
#define GK_IO_IE 0x200u
#define GK_IO_IF 0x202u
#define GK_IO_IME 0x208u

/* Cartridge GPIO port: its data, direction and control registers answer at
 * ROM offsets 0xC4-0xC9 while a device is connected. The bytes 0xC0-0xCB
 * around them count as changing by themselves: the bus interface treats a
 * read there as disturbing a polling loop, so the in-line read path never
 * serves them from the image. */
#define GK_MAP_GPIO_PORT_FIRST 0xC4u
#define GK_MAP_GPIO_PORT_LAST 0xC9u
#define GK_MAP_GPIO_VOLATILE_FIRST 0xC0u
#define GK_MAP_GPIO_VOLATILE_LAST 0xCBu

/* The region of a guest address. */
static inline int gk_map_region(uint32_t addr) {
  if (addr > 0x0FFFFFFFu) return GK_REGION_OPEN_BUS;
  switch (addr >> 24) {
    case 0x0: return addr <= GK_MAP_BIOS_LAST ? GK_REGION_BIOS : GK_REGION_OPEN_BUS;
    case GK_MAP_TOP_EWRAM: return GK_REGION_EWRAM;
    case GK_MAP_TOP_IWRAM: return GK_REGION_IWRAM;
    case GK_MAP_TOP_IO: return GK_REGION_IO;
    case GK_MAP_TOP_PALETTE: return GK_REGION_PALETTE;
    case GK_MAP_TOP_VRAM: return GK_REGION_VRAM;
    case GK_MAP_TOP_OAM: return GK_REGION_OAM;
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD: return GK_REGION_ROM;
    case 0xE:
    case 0xF: return GK_REGION_SAVE;
    default: return GK_REGION_OPEN_BUS;
  }
}

/* The offset of addr inside region r (0 for regions without storage). */
static inline uint32_t gk_map_offset(uint32_t addr, int r) {
  switch (r) {
    case GK_REGION_BIOS: return addr;
    case GK_REGION_EWRAM: return addr & GK_MAP_EWRAM_MASK;
    case GK_REGION_IWRAM: return addr & GK_MAP_IWRAM_MASK;
    case GK_REGION_IO: return addr - GK_MAP_IO_BASE;
    case GK_REGION_PALETTE: return addr & GK_MAP_PALETTE_MASK;
    case GK_REGION_VRAM: return addr & GK_MAP_VRAM_MASK;
    case GK_REGION_OAM: return addr & GK_MAP_OAM_MASK;
    case GK_REGION_ROM: return addr & GK_MAP_ROM_MASK;
    case GK_REGION_SAVE: return addr - GK_MAP_SAVE_BASE;
    default: return 0;
  }
}

/* Whether a cartridge offset lies among the bytes that change by themselves. */
static inline int gk_map_rom_volatile(uint32_t rom_offset) {
  return rom_offset >= GK_MAP_GPIO_VOLATILE_FIRST && rom_offset <= GK_MAP_GPIO_VOLATILE_LAST;
}

/* Whether an access of width bytes at a cartridge offset lies inside the
 * GPIO registers. */
static inline int gk_map_gpio_port(uint32_t rom_offset, uint32_t width) {
  return rom_offset >= GK_MAP_GPIO_PORT_FIRST && rom_offset + width - 1u <= GK_MAP_GPIO_PORT_LAST;
}

/* Wait states: cycles of one access of width bytes (1, 2 or 4) at addr, by
 * region (bits 24-27), then halfword-or-byte / word, then non-sequential /
 * sequential. The fixed table of the cartridge's default timing; WAITCNT is
 * not modelled. */
static inline uint32_t gk_map_access_cycles(uint32_t addr, uint32_t width, int sequential) {
  static const uint8_t kCycles[16][2][2] = {
      {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, {{3, 3}, {6, 6}}, {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, {{1, 1}, {2, 2}},
      {{1, 1}, {2, 2}}, {{1, 1}, {1, 1}}, {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}},
      {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}}, {{5, 5}, {5, 5}}, {{1, 1}, {1, 1}},
  };
  return kCycles[(addr >> 24) & 0xFu][width == 4][sequential != 0];
}

#ifdef __cplusplus
}
#endif

#endif /* GBAKILN_BASE_MEMORY_MAP_H */
