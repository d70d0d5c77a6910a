// The instruction fetch of the interpreter's callers: the word or halfword
// at the PC, as the bus reads it. Work RAM and the plain cartridge image
// are read in place (those reads have no side effects); the BIOS, whose
// fetch latches the open-bus word, and everything with a hook or a device
// behind it go through the bus.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/memory_map.h"
#include "gba/bus.h"

namespace gbakiln {

inline uint32_t interp_fetch(gba::GbaBus& bus, uint32_t a, bool thumb) {
  const uint32_t width = thumb ? 2u : 4u;
  const uint8_t* p = nullptr;
  const uint32_t top = a >> 24;
  // Tests rather than a jump table: the regions code runs from come first.
  if (top == GK_MAP_TOP_IWRAM) {
    if ((a & GK_MAP_IWRAM_MASK) + width <= GK_MAP_IWRAM_SIZE) p = bus.iwram + (a & GK_MAP_IWRAM_MASK);
  } else if (top - 0x8u <= 0xCu - 0x8u) {
    const uint32_t off = a & GK_MAP_ROM_MASK;
    const bool hooked = thumb ? gba::g_rom_read16_override != nullptr : gba::g_rom_read32_override != nullptr;
    if (!hooked && !bus.matrix.enabled && bus.rom_data != nullptr && uint64_t{off} + width <= bus.matrix.rom_size &&
        !gk_map_gpio_port(off, width))
      p = bus.rom_data + off;
  } else if (top == GK_MAP_TOP_EWRAM) {
    if ((a & GK_MAP_EWRAM_MASK) + width <= GK_MAP_EWRAM_SIZE) p = bus.ewram + (a & GK_MAP_EWRAM_MASK);
  }
  if (p == nullptr) return thumb ? bus.read16(a) : bus.read32(a);
  if (thumb) return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The same fetch for a run of instructions, with the work-RAM area of the
// previous fetch remembered: while the run stays in that area its code is
// read in place without working the area out again. Everything else goes
// to interp_fetch.
class FetchWindow {
 public:
  uint32_t fetch(gba::GbaBus& bus, uint32_t a, bool thumb) {
    const uint32_t off = a - lo_;
    if (off < span_) {
      const uint8_t* p = base_ + off;
      if (thumb) return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    return refill(bus, a, thumb);
  }

 private:
  uint32_t refill(gba::GbaBus& bus, uint32_t a, bool thumb) {
    const uint32_t top = a >> 24;
    span_ = 0;
    if (top == GK_MAP_TOP_IWRAM) set(a & ~GK_MAP_IWRAM_MASK, bus.iwram, GK_MAP_IWRAM_SIZE);
    if (top == GK_MAP_TOP_EWRAM) set(a & ~GK_MAP_EWRAM_MASK, bus.ewram, GK_MAP_EWRAM_SIZE);
    return interp_fetch(bus, a, thumb);
  }
  // The window covers the offsets a whole word can be read at.
  void set(uint32_t lo, const uint8_t* base, uint32_t size) {
    lo_ = lo;
    base_ = base;
    span_ = size - 3u;
  }

  uint32_t lo_ = 0;
  uint32_t span_ = 0;
  const uint8_t* base_ = nullptr;
};

}  // namespace gbakiln
