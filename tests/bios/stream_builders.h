// Small hand-made inputs for the BIOS services: byte strings written into a
// flat bus, and the compressed-stream headers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tests/support/flat_bus.h"

namespace biostest {

inline constexpr uint32_t kSrc = 0x02000000;   // compressed or source data
inline constexpr uint32_t kDst = 0x02010000;   // work RAM destination
inline constexpr uint32_t kVram = 0x06000000;  // video RAM destination
inline constexpr uint32_t kInfo = 0x03000100;  // parameter records

inline void put_bytes(gktest::FlatBus& bus, uint32_t addr, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) bus.write8(addr++, b);
}

inline void put_u32(gktest::FlatBus& bus, uint32_t addr, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    bus.write32(addr, w);
    addr += 4;
  }
}

inline void put_u16(gktest::FlatBus& bus, uint32_t addr, std::initializer_list<uint16_t> halves) {
  for (uint16_t h : halves) {
    bus.write16(addr, h);
    addr += 2;
  }
}

// Fills a destination with a marker so that stray or missing writes show.
inline void mark(gktest::FlatBus& bus, uint32_t addr, uint32_t size, uint8_t value = 0xEE) {
  for (uint32_t i = 0; i < size; ++i) bus.write8(addr + i, value);
}

// Header word followed by the payload bytes.
inline std::vector<uint8_t> stream(uint32_t type_byte, uint32_t size, const std::vector<uint8_t>& payload) {
  const uint32_t header = (size << 8) | type_byte;
  std::vector<uint8_t> out = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                              static_cast<uint8_t>(header >> 16), static_cast<uint8_t>(header >> 24)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline std::vector<uint8_t> lz77(uint32_t size, const std::vector<uint8_t>& payload) {
  return stream(0x10, size, payload);
}
inline std::vector<uint8_t> rl(uint32_t size, const std::vector<uint8_t>& payload) {
  return stream(0x30, size, payload);
}
inline std::vector<uint8_t> diff8(uint32_t size, const std::vector<uint8_t>& payload) {
  return stream(0x81, size, payload);
}
inline std::vector<uint8_t> diff16(uint32_t size, const std::vector<uint8_t>& payload) {
  return stream(0x82, size, payload);
}
inline std::vector<uint8_t> huff(uint32_t width, uint32_t size, const std::vector<uint8_t>& payload) {
  return stream(0x20 | width, size, payload);
}

// Little-endian bytes of 32-bit words (Huffman bit streams).
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace biostest
