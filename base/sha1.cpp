#include "base/sha1.h"

#include <cstdio>
#include <cstring>

namespace gba {
namespace {

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void process_block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
           uint32_t(block[4 * i + 3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

Sha1Digest sha1(const void* data, uint64_t size) {
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p) size = 0;

  uint64_t full = size / 64;
  for (uint64_t i = 0; i < full; ++i) process_block(state, p + i * 64);

  // Tail: the remaining bytes, 0x80, zero padding and the bit length.
  uint8_t tail[128] = {};
  uint64_t rest = size - full * 64;
  if (rest) std::memcpy(tail, p + full * 64, rest);
  tail[rest] = 0x80;
  size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = size * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  process_block(state, tail);
  if (tail_len == 128) process_block(state, tail + 64);

  Sha1Digest out;
  for (int i = 0; i < 5; ++i) {
    out.bytes[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out.bytes[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out.bytes[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out.bytes[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  return out;
}

std::string Sha1Digest::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(40);
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

}  // namespace gba
