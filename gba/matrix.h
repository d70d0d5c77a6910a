#pragma once

// Page mapper of large cartridges: a movable 8 KiB window at the start of the
// cartridge space made of sixteen 512-byte pages. Every cartridge read goes
// through translate(), which also bounds-checks the offset against the image.

#include <cstdint>

namespace gbakiln::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace gbakiln::debug

namespace gba {

class GbaMatrixMemory {
 public:
  static constexpr uint32_t kPageSize = 0x200;
  static constexpr uint32_t kWindowSize = 0x2000;
  static constexpr int kPages = 16;
  static constexpr uint64_t kMinMappedRom = 0x2000000;  // images above 32 MiB
  static constexpr uint64_t kSnapshotBytes = 97;

  void configure(const uint8_t* rom, uint64_t size);
  void reset();
  bool translate(uint64_t offset, uint64_t width, uint64_t* out) const {
    if (out == nullptr || width == 0) return false;
    if (enabled && offset < kWindowSize) offset = (offset & (kPageSize - 1)) + pages[offset >> 9];
    if (offset > rom_size || rom_size - offset < width) return false;
    *out = offset;
    return true;
  }
  static bool is_register_address(uint32_t addr);
  void write16(uint32_t addr, uint16_t value);
  void write32(uint32_t addr, uint32_t value);
  void write_register(uint32_t reg, uint32_t value);
  bool remap();

  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Reads the mapper payload; false when it was short or inconsistent, in
  // which case the mapper is left exactly as it was.
  bool deserialize(gbakiln::debug::SnapshotReader& r);

  bool enabled = false;
  uint64_t rom_size = 0;
  uint32_t command = 0;
  uint32_t source = 0;
  uint32_t dest = 0;
  uint32_t length = 0;
  uint32_t remap_count = 0;
  uint32_t mapped_end = 0;
  uint32_t pages[kPages] = {};

 private:
  void set_disabled_registers();
  void install_boot_map();
  bool command_remap();
};

}  // namespace gba
