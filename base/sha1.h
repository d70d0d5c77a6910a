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

// The same digest without the processor's SHA extensions, and whether
// sha1 uses them on this machine.
Sha1Digest sha1_portable(const void* data, uint64_t size);
bool sha1_uses_processor_extensions();

}  // namespace gba
