/*
 * Backs guest memory with one zero-filled host array per region, plus a cartridge image that the
 * loaders swap in. Wide accesses align the address and split into bytes, low byte first, so each
 * one ends in read8 or write8. Those two turn an address into a host byte through locate;
 * cartridge reads branch off to rom_byte before that. Unmapped reads give 0 and unmapped writes
 * are dropped.
 */
#include "tests/support/flat_bus.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace gktest {

using armv4t::u16;
using armv4t::u32;
using armv4t::u8;

FlatBus::FlatBus()
    : bios_(kBiosSize, 0),
      ewram_(kEwramSize, 0),
      iwram_(kIwramSize, 0),
      io_(kIoSize, 0),
      palette_(kPaletteSize, 0),
      vram_(kVramSize, 0),
      oam_(kOamSize, 0) {}

bool FlatBus::load_rom_file(const std::string& path, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "cannot open " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 on failure, so the sign is tested before the cast to unsigned.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxRomSize) {
    if (err) *err = path + ": not a cartridge image of at most 32 MiB";
    return false;
  }
  in.seekg(0, std::ios::beg);
  std::vector<u8> data(static_cast<size_t>(size));
  // An empty file skips the read and is refused by load_rom.
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) {
    if (err) *err = "cannot read " + path;
    return false;
  }
  return load_rom(std::move(data), err);
}

bool FlatBus::load_rom(std::vector<u8> image, std::string* err) {
  if (image.empty() || image.size() > kMaxRomSize) {
    if (err) *err = "cartridge image must be 1 byte to 32 MiB";
    return false;
  }
  rom_ = std::move(image);
  return true;
}

bool FlatBus::load_bios(const std::vector<u8>& image, std::string* err) {
  if (image.size() > kBiosSize) {
    if (err) *err = "BIOS image larger than 16 KiB";
    return false;
  }
  // Clears the tail an earlier, longer image would leave behind.
  std::fill(bios_.begin(), bios_.end(), 0);
  std::copy(image.begin(), image.end(), bios_.begin());
  return true;
}

// Cartridge addresses fall to the default case, so writes to them are dropped; for_write matters
// only for the BIOS.
u8* FlatBus::locate(u32 addr, bool for_write) {
  switch (addr >> 24) {
    case 0x00:
      if (for_write || addr >= kBiosSize) return nullptr;
      return &bios_[addr];
    case 0x02: return &ewram_[addr & (kEwramSize - 1)];
    case 0x03: return &iwram_[addr & (kIwramSize - 1)];
    case 0x04: {
      u32 off = addr & 0x00FFFFFF;
      // I/O is not mirrored: offsets from 0x400 up are unmapped.
      return off < kIoSize ? &io_[off] : nullptr;
    }
    case 0x05: return &palette_[addr & (kPaletteSize - 1)];
    case 0x06: {
      // 128 KiB window: 96 KiB of VRAM, the last 32 KiB mirror the upper 32 KiB.
      u32 off = addr & 0x1FFFF;
      // For example, 0x06018000 has offset 0x18000 and lands on 0x10000.
      if (off >= kVramSize) off -= 0x8000;
      return &vram_[off];
    }
    case 0x07: return &oam_[addr & (kOamSize - 1)];
    default: return nullptr;
  }
}

// The mask folds 0x08, 0x0A and 0x0C onto the same image. Past its end, 0x08001235 gives halfword
// 0x091A, and the odd address picks 0x09.
u8 FlatBus::rom_byte(u32 addr) const {
  u32 off = addr & (kMaxRomSize - 1);
  if (off < rom_.size()) return rom_[off];
  // Past the end of the image the cartridge bus returns the low bits of the
  // halfword address.
  u32 half = (off >> 1) & 0xFFFF;
  return static_cast<u8>((off & 1) ? half >> 8 : half);
}

u8 FlatBus::read8(u32 addr) {
  u32 region = addr >> 24;
  if (region >= 0x08 && region <= 0x0D) return rom_byte(addr);
  u8* p = locate(addr, false);
  return p ? *p : 0;
}

u16 FlatBus::read16(u32 addr) {
  // A misaligned address is rounded down; the value is not rotated.
  addr &= ~1u;
  return static_cast<u16>(read8(addr) | (read8(addr + 1) << 8));
}

u32 FlatBus::read32(u32 addr) {
  addr &= ~3u;
  return static_cast<u32>(read16(addr)) | (static_cast<u32>(read16(addr + 2)) << 16);
}

void FlatBus::write8(u32 addr, u8 value) {
  if (u8* p = locate(addr, true)) *p = value;
}

void FlatBus::write16(u32 addr, u16 value) {
  addr &= ~1u;
  write8(addr, static_cast<u8>(value));
  write8(addr + 1, static_cast<u8>(value >> 8));
}

void FlatBus::write32(u32 addr, u32 value) {
  addr &= ~3u;
  write16(addr, static_cast<u16>(value));
  write16(addr + 2, static_cast<u16>(value >> 16));
}

}  // namespace gktest
