/*
 * Loads a 16 KiB BIOS image from disk and serves little-endian reads from it. A load needs exactly
 * that size and, if a hash was given, the same SHA-1 before the image counts as loaded. Until then
 * reads return 0, as they do past the end.
 */
#include "gba/bios.h"

#include <algorithm>
#include <vector>

#include "base/sha1.h"
#include "platform/file_read.h"

namespace gba {

GbaBios::GbaBios() = default;
GbaBios::~GbaBios() = default;

// A failed load also drops an earlier image, because loaded is cleared first. After a hash
// mismatch sha1_hex still names the refused file.
bool GbaBios::load_from_file(const std::string& path, const std::string& expected_sha1_hex, std::string* error) {
  loaded = false;
  sha1_hex.clear();

  // Regular files only, read through one descriptor; anything far larger
  // than an image is refused before it is read.
  std::vector<uint8_t> bytes;
  platform::ReadError why;
  if (!platform::read_regular_file(path, kSize * 64, bytes, &why)) {
    if (error) {
      *error = why.kind == platform::ReadFailure::TooLarge ? "BIOS size mismatch: expected 16384 bytes, " + why.message
                                                           : "open failed: " + why.message;
    }
    return false;
  }
  if (bytes.size() != kSize) {
    if (error) *error = "BIOS size mismatch: expected 16384 bytes, got " + std::to_string(bytes.size());
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), data.begin());

  sha1_hex = sha1(data.data(), kSize).hex();
  if (expected_sha1_hex.empty() || expected_sha1_hex == sha1_hex) {
    loaded = true;
    return true;
  }
  if (error) *error = "BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected_sha1_hex;
  return false;
}

uint8_t GbaBios::read8(uint32_t off) const {
  if (!loaded || off >= kSize) return 0;
  return data[off];
}

uint16_t GbaBios::read16(uint32_t off) const {
  // Subtracting from the constant avoids the overflow that off + 2 could have; 16382 is the last
  // offset accepted.
  if (!loaded || off > kSize - 2) return 0;
  return static_cast<uint16_t>(data[off] | (data[off + 1] << 8));
}

uint32_t GbaBios::read32(uint32_t off) const {
  if (!loaded || off > kSize - 4) return 0;
  return uint32_t(data[off]) | (uint32_t(data[off + 1]) << 8) | (uint32_t(data[off + 2]) << 16) |
         (uint32_t(data[off + 3]) << 24);
}

}  // namespace gba
