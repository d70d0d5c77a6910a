#include "gba/bios.h"

#include <sys/stat.h>

#include <cstdio>

#include "gba/sha1.h"

namespace gba {

GbaBios::GbaBios() = default;
GbaBios::~GbaBios() = default;

bool GbaBios::load_from_file(const std::string& path, const std::string& expected_sha1_hex, std::string* error) {
  loaded = false;
  sha1_hex.clear();

  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A folder opens for reading here but is not a file to load.
  struct stat st {};
  if (f && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    f = nullptr;
  }
  if (!f) {
    if (error) *error = "open failed: " + path;
    return false;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size != static_cast<long>(kSize)) {
    if (error) {
      *error = "BIOS size mismatch: expected 16384 bytes, got " +
               (size < 0 ? std::string("<seek failed>") : std::to_string(size));
    }
    std::fclose(f);
    return false;
  }
  size_t got = 0;
  if (std::fseek(f, 0, SEEK_SET) == 0) got = std::fread(data.data(), 1, kSize, f);
  std::fclose(f);
  if (got != kSize) {
    if (error) *error = "short read from BIOS file: " + path;
    return false;
  }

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
  if (!loaded || off > kSize - 2) return 0;
  return static_cast<uint16_t>(data[off] | (data[off + 1] << 8));
}

uint32_t GbaBios::read32(uint32_t off) const {
  if (!loaded || off > kSize - 4) return 0;
  return uint32_t(data[off]) | (uint32_t(data[off + 1]) << 8) | (uint32_t(data[off + 2]) << 16) |
         (uint32_t(data[off + 3]) << 24);
}

}  // namespace gba
