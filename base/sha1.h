// SHA-1 digest of a whole buffer (FIPS 180-4).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gba {

struct Sha1Digest {
  std::array<uint8_t, 20> bytes{};
  // 40 lower-case hexadecimal digits in digest order.
  std::string hex() const;
};

Sha1Digest sha1(const void* data, uint64_t size);

}  // namespace gba
