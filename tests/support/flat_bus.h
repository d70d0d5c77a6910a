// A plain memory map for running guest programs in tests: every region is a
// host array, no devices, no wait states. Addresses are reduced to their
// region by the top byte and mirrored inside it by masks, so no guest address
// can reach outside the arrays.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/armv4t/instr.h"

namespace gktest {

class FlatBus : public armv4t::Bus {
 public:
  using u8 = armv4t::u8;
  using u16 = armv4t::u16;
  using u32 = armv4t::u32;

  static constexpr u32 kBiosSize = 16 * 1024;
  static constexpr u32 kEwramSize = 256 * 1024;
  static constexpr u32 kIwramSize = 32 * 1024;
  static constexpr u32 kIoSize = 0x400;
  static constexpr u32 kPaletteSize = 1024;
  static constexpr u32 kVramSize = 96 * 1024;
  static constexpr u32 kOamSize = 1024;
  static constexpr u32 kMaxRomSize = 32 * 1024 * 1024;

  FlatBus();

  // Loads a cartridge image (1 byte to 32 MiB). On failure the bus keeps its
  // previous ROM and *err says why.
  bool load_rom_file(const std::string& path, std::string* err = nullptr);
  bool load_rom(std::vector<u8> image, std::string* err = nullptr);
  // Copies up to 16 KiB into the BIOS area; the rest stays zero.
  bool load_bios(const std::vector<u8>& image, std::string* err = nullptr);

  const std::vector<u8>& rom() const { return rom_; }

  u8 read8(u32 addr) override;
  u16 read16(u32 addr) override;
  u32 read32(u32 addr) override;
  void write8(u32 addr, u8 value) override;
  void write16(u32 addr, u16 value) override;
  void write32(u32 addr, u32 value) override;
  u32 access_cycles(u32 addr, u8 width, bool sequential) const override { return 1; }

 private:
  // Host byte for a guest address, or nullptr when nothing is mapped there.
  // ROM is read-only: writable is false for it.
  u8* locate(u32 addr, bool for_write);
  u8 rom_byte(u32 addr) const;

  std::vector<u8> bios_;
  std::vector<u8> ewram_;
  std::vector<u8> iwram_;
  std::vector<u8> io_;
  std::vector<u8> palette_;
  std::vector<u8> vram_;
  std::vector<u8> oam_;
  std::vector<u8> rom_;
};

}  // namespace gktest
