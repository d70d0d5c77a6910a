// Guest memory access of the widescreen developer probes: straight reads
// of the bus's memory arrays, without bus timing, and only inside the
// regions a probe allows; anything else reads as 0.
#pragma once

#include <cstdint>
#include <string>

#include "base/appendf.h"
#include "base/switches.h"
#include "gba/bus.h"

namespace gbakiln::ws_guest {

constexpr uint32_t kEwramBase = 0x02000000, kIwramBase = 0x03000000, kVramBase = 0x06000000;

// Pointer to n bytes at addr when all of them lie in one of the allowed
// regions (EWRAM, IWRAM, VRAM as asked), else null.
inline uint8_t* span(gba::GbaBus& bus, uint32_t addr, uint32_t n, bool ewram, bool iwram, bool vram) {
  auto inside = [&](uint32_t base, uint32_t size) {
    return addr >= base && addr - base <= size && size - (addr - base) >= n;
  };
  if (ewram && inside(kEwramBase, gba::GbaBus::kEwramSize)) return bus.ewram + (addr - kEwramBase);
  if (iwram && inside(kIwramBase, gba::GbaBus::kIwramSize)) return bus.iwram + (addr - kIwramBase);
  if (vram && inside(kVramBase, gba::GbaBus::kVramSize)) return bus.vram + (addr - kVramBase);
  return nullptr;
}

inline uint32_t load_le(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

inline void store_le(uint8_t* p, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// printf into the end of out.
using gbakiln::appendf;

// A developer switch read as a number in C base-0 notation; 0 when unset
// or not a number.
inline uint32_t env_number(switches::Id id) { return static_cast<uint32_t>(switches::number(id).value_or(0)); }
// On when set, non-empty and not starting with '0'.
inline bool env_flag(switches::Id id) { return switches::is_on(id); }

}  // namespace gbakiln::ws_guest
