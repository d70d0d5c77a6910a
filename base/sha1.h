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

// The same digest over a message given in consecutive parts: update with
// each part in order, then finish once. Lets a file be hashed while it is
// still being read.
class Sha1Stream {
 public:
  void update(const void* data, uint64_t size);
  Sha1Digest finish();

 private:
  uint32_t state_[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t partial_[64] = {};  // bytes of the block not yet complete
  uint64_t partial_size_ = 0;
  uint64_t total_ = 0;
};

// The same digest without the processor's SHA extensions, and whether
// sha1 uses them on this machine.
Sha1Digest sha1_portable(const void* data, uint64_t size);
bool sha1_uses_processor_extensions();

}  // namespace gba
