// Little-endian guest values in the picture unit's memories and registers;
// one load or store each on a little-endian host. The AVX2 build of the
// scanline engine includes this before it switches its target, so the
// copies the linker keeps suit every processor.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gba::ppu_bytes {

inline uint16_t rd16(const uint8_t* p, size_t off) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
  }
  return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}

inline uint32_t rd32(const uint8_t* p, size_t off) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  }
  return uint32_t{p[off]} | (uint32_t{p[off + 1]} << 8) | (uint32_t{p[off + 2]} << 16) | (uint32_t{p[off + 3]} << 24);
}

inline void wr32(uint8_t* p, size_t off, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p + off, &v, 4);
    return;
  }
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
  p[off + 2] = static_cast<uint8_t>(v >> 16);
  p[off + 3] = static_cast<uint8_t>(v >> 24);
}

// A 28-bit reference point register as a signed value.
inline int32_t sext28(uint32_t v) {
  v &= 0x0FFFFFFF;
  return (v & 0x08000000) ? static_cast<int32_t>(v | 0xF0000000u) : static_cast<int32_t>(v);
}

}  // namespace gba::ppu_bytes
