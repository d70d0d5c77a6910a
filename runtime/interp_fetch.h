// The instruction fetch of the interpreter's callers: the word or halfword
// at the PC, as the bus reads it. Work RAM and the plain cartridge image
// are read in place (those reads have no side effects); the BIOS, whose
// fetch latches the open-bus word, and everything with a hook or a device
// behind it go through the bus.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/memory_map.h"
#include "gba/bus.h"
#include "src/armv4t/interpreter_run.h"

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
    if (thumb ? bus.plain_rom_read<2>(a, off) : bus.plain_rom_read<4>(a, off)) p = bus.rom_data + off;
  } else if (top == GK_MAP_TOP_EWRAM) {
    if ((a & GK_MAP_EWRAM_MASK) + width <= GK_MAP_EWRAM_SIZE) p = bus.ewram + (a & GK_MAP_EWRAM_MASK);
  }
  if (p == nullptr) return thumb ? bus.read16(a) : bus.read32(a);
  if (thumb) return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The work-RAM area holding a, as a window of code read in place; empty
// outside work RAM.
inline armv4t::CodeWindow work_ram_window(const gba::GbaBus& bus, uint32_t a) {
  const uint32_t top = a >> 24;
  if (top == GK_MAP_TOP_IWRAM) return {bus.iwram, a & ~GK_MAP_IWRAM_MASK, GK_MAP_IWRAM_SIZE};
  if (top == GK_MAP_TOP_EWRAM) return {bus.ewram, a & ~GK_MAP_EWRAM_MASK, GK_MAP_EWRAM_SIZE};
  return {};
}

// The code memory around a that interp_fetch reads in place: the work-RAM
// area, or one 16 MiB block of a cartridge mirror cut at the end of the
// image while no hook or mapper is active (in the first block only what
// lies above the GPIO port; the header below it is left to the full fetch).
// A caller keeps the window only while nothing can remap the cartridge.
inline armv4t::CodeWindow code_window(const gba::GbaBus& bus, uint32_t a) {
  if ((a >> 24) - 0x8u > 0xCu - 0x8u) return work_ram_window(bus, a);
  if (gba::g_rom_read16_override != nullptr || gba::g_rom_read32_override != nullptr || bus.matrix.enabled ||
      bus.rom_data == nullptr)
    return {};
  const uint32_t off = a & GK_MAP_ROM_MASK;
  const uint32_t block = off & 0x1000000u;
  const uint64_t lo = block != 0 ? block : GK_MAP_GPIO_PORT_LAST + 1u;
  const uint64_t hi = std::min<uint64_t>(block + 0x1000000u, bus.matrix.rom_size);
  if (off < lo || off >= hi) return {};
  return {bus.rom_data + lo, (a & ~GK_MAP_ROM_MASK) + static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo)};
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
  // The window covers the offsets a whole word can be read at.
  uint32_t refill(gba::GbaBus& bus, uint32_t a, bool thumb) {
    const armv4t::CodeWindow w = work_ram_window(bus, a);
    lo_ = w.first;
    base_ = w.host;
    span_ = w.size >= 4 ? w.size - 3u : 0;
    return interp_fetch(bus, a, thumb);
  }

  uint32_t lo_ = 0;
  uint32_t span_ = 0;
  const uint8_t* base_ = nullptr;
};

}  // namespace gbakiln
