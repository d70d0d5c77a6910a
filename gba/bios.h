// The user's 16 KiB console BIOS image: loaded from a file, identified by
// its SHA-1 and read by the memory map.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gba {

class GbaBios {
 public:
  static constexpr uint32_t kSize = 16384;

  GbaBios();
  ~GbaBios();

  bool load_from_file(const std::string& path, const std::string& expected_sha1_hex, std::string* error);

  uint8_t read8(uint32_t off) const;
  uint16_t read16(uint32_t off) const;
  uint32_t read32(uint32_t off) const;

  bool loaded = false;
  std::array<uint8_t, kSize> data{};
  std::string sha1_hex;
};

}  // namespace gba
