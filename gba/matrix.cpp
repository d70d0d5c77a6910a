/*
 * Redirects the first 8 KiB of cartridge offsets through sixteen page bases that the game moves by
 * register writes. configure() decides whether the mapper is active; write16() and write32()
 * ignore addresses outside the register range and otherwise latch source, dest and length until a
 * command write runs remap(). Only the page bases affect translate(), so a new source or dest has
 * no effect on reads before that command. serialize() and deserialize() must keep the same field
 * order.
 */
#include "gba/matrix.h"

#include <algorithm>

#include "base/snapshot_stream.h"

namespace gba {

void GbaMatrixMemory::set_disabled_registers() {
  for (uint32_t& p : pages) p = 0;
  command = 0;
  source = 0;
  dest = 0;
  length = 0x1000;
  remap_count = 0;
  mapped_end = 0;
}

void GbaMatrixMemory::install_boot_map() {
  // First 4 KiB map to themselves; the second 4 KiB show image 0x0200-0x11FF.
  for (int i = 0; i < 8; ++i) pages[i] = uint32_t(i) * kPageSize;
  // Page 8 gets 0x200 and page 15 gets 0x1000, the layout remap() would produce from the registers
  // set below.
  for (int i = 8; i < 16; ++i) pages[i] = uint32_t(i - 7) * kPageSize;
  source = 0x200;
  dest = 0x1000;
  length = 0x1000;
  mapped_end = 0x1200;
  command = 0;
  remap_count = 0;
}

void GbaMatrixMemory::configure(const uint8_t* rom, uint64_t size) {
  rom_size = size;
  // The size test comes before the header byte, so a short image never has offset 0xAC read.
  enabled = rom != nullptr && size > kMinMappedRom && rom[0xAC] == 'M';
  set_disabled_registers();
  if (enabled) install_boot_map();
}

void GbaMatrixMemory::reset() {
  set_disabled_registers();
  if (enabled) install_boot_map();
}

bool GbaMatrixMemory::is_register_address(uint32_t addr) { return (addr & 0x1FFFF00u) == 0x800100u; }

bool GbaMatrixMemory::remap() {
  // Both values must be multiples of 0x200 below 0x2000, and the range must end inside the window.
  // Dest 0x1000 with length 0x1000 ends at 0x1FFF and passes; dest 0x1200 with that length is
  // refused before a page changes.
  if (((dest | length) & ~0x1E00u) != 0 || length == 0 || dest + length - 1 > 0x1FFF) return false;
  const uint32_t first = dest / kPageSize;
  for (uint32_t k = 0; k < length / kPageSize; ++k) pages[(first + k) & 15] = source + kPageSize * k;
  const uint64_t end = std::min<uint64_t>(uint64_t(source) + length, 0xFFFFFFFFull);
  mapped_end = std::max<uint32_t>(mapped_end, uint32_t(end));
  return true;
}

bool GbaMatrixMemory::command_remap() {
  if (!remap()) return false;
  ++remap_count;
  return true;
}

void GbaMatrixMemory::write_register(uint32_t reg, uint32_t value) {
  switch (reg) {
    case 0x0:
      command = value;
      // Bit 4 is ignored, so 0x01 and 0x11 both start a remap.
      if ((value & ~0x10u) == 1) command_remap();
      break;
    case 0x4: source = value & 0x3FFFFFFu; break;
    case 0x8: dest = value & 0x7FFFFFu; break;
    case 0xC:
      // The value counts 512-byte units: 8 becomes 0x1000. Zero keeps the previous length.
      if (value != 0) length = value << 9;
      break;
    default: break;
  }
}

void GbaMatrixMemory::write32(uint32_t addr, uint32_t value) {
  if (!enabled || !is_register_address(addr)) return;
  write_register(addr & 0x3C, value);
}

void GbaMatrixMemory::write16(uint32_t addr, uint16_t value) {
  if (!enabled || !is_register_address(addr)) return;
  // Only address bits 2-5 select the register, so a write to the upper
  // halfword of a register lands on its lower halfword.
  switch (addr & 0x3C) {
    case 0x0:
      command = (command & 0xFFFF0000u) | value;
      if ((command & ~0x10u) == 1) command_remap();
      break;
    case 0x4: source = (source & 0x3FF0000u) | value; break;
    case 0x8: dest = (dest & 0x7F0000u) | value; break;
    case 0xC: {
      const uint32_t c = (length & 0xFFFF0000u) | value;
      if (c != 0) length = c << 9;
      break;
    }
    default: break;
  }
}

void GbaMatrixMemory::serialize(gbakiln::debug::SnapshotWriter& w) const {
  w.u8(enabled ? 1 : 0);
  w.u64(rom_size);
  w.u32(command);
  w.u32(source);
  w.u32(dest);
  w.u32(length);
  w.u32(remap_count);
  w.u32(mapped_end);
  for (uint32_t p : pages) w.u32(p);
}

bool GbaMatrixMemory::deserialize(gbakiln::debug::SnapshotReader& r) {
  GbaMatrixMemory t = *this;
  const bool loaded_enabled = r.u8() != 0;
  const uint64_t loaded_size = r.u64();
  t.command = r.u32();
  t.source = r.u32();
  t.dest = r.u32();
  t.length = r.u32();
  t.remap_count = r.u32();
  t.mapped_end = r.u32();
  for (uint32_t& p : t.pages) p = r.u32();
  if (!r.ok()) return false;
  // Registers outside their widths cannot come from this mapper.
  if ((t.source & ~0x3FFFFFFu) != 0 || (t.dest & ~0x7FFFFFu) != 0) return false;
  // rom_size stays that of the current image. A snapshot with another size still loads, but with
  // the mapper off and its registers reset.
  t.enabled = loaded_enabled && loaded_size == rom_size && rom_size > kMinMappedRom;
  if (!t.enabled) t.set_disabled_registers();
  *this = t;
  return true;
}

}  // namespace gba
