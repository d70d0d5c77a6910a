/*
 * Checks the page mapper that lets images above 32 MiB show chosen parts in the first 8 KiB of the
 * cartridge space. The window has sixteen pages of 0x200 bytes, each holding the image offset it
 * displays. Source, destination and length are written first, and a write to the command register
 * then applies them. Some tests drive the mapper directly with a small buffer, others go through a
 * bus to see the mapped bytes, and the last one covers snapshots.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bus_fixture.h"
#include "base/snapshot_stream.h"
#include "gba/matrix.h"

using gba::GbaMatrixMemory;

namespace {

// Each halfword of the pattern holds its offset / 2, cut to 16 bits, so a value read shows which
// part of the image is visible.
std::vector<uint8_t> big_rom(char first_code_letter) {
  std::vector<uint8_t> rom = gba_bus_test::patterned_rom(64u << 20);
  rom[0xAC] = static_cast<uint8_t>(first_code_letter);
  return rom;
}

TEST(Matrix, EnabledOnlyForLargeImagesWithCodeM) {
  struct Case {
    uint64_t size;
    char letter;
    bool enabled;
  } cases[] = {
      {64u << 20, 'M', true},
      {(32u << 20) + 1, 'M', true},
      {32u << 20, 'M', false},
      {64u << 20, 'B', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.letter);
    std::vector<uint8_t> rom(0x100, 0);
    rom[0xAC] = static_cast<uint8_t>(c.letter);
    GbaMatrixMemory m;
    m.configure(rom.data(), c.size);  // only byte 0xAC is read
    EXPECT_EQ(m.enabled, c.enabled);
    EXPECT_EQ(m.rom_size, c.size);
    EXPECT_EQ(m.length, 0x1000u);
    if (!c.enabled) {
      for (uint32_t p : m.pages) EXPECT_EQ(p, 0u);
      // Register writes are ignored and translate only bounds-checks.
      m.write32(0x08800104, 0x100);
      m.write32(0x08800100, 1);
      EXPECT_EQ(m.source, 0u);
      EXPECT_EQ(m.remap_count, 0u);
      uint64_t phys = 0;
      ASSERT_TRUE(m.translate(0x1234, 2, &phys));
      EXPECT_EQ(phys, 0x1234u);
    }
  }
  GbaMatrixMemory m;
  // A missing image disables the mapper even though the stated size would qualify.
  m.configure(nullptr, 64u << 20);
  EXPECT_FALSE(m.enabled);
}

TEST(Matrix, BootMapThroughTheBus) {
  std::vector<uint8_t> rom = big_rom('M');
  auto bus = std::make_unique<gba::GbaBus>();
  bus->rom_data = rom.data();
  bus->rom_size = rom.size();
  bus->matrix.configure(rom.data(), rom.size());
  ASSERT_TRUE(bus->matrix.enabled);
  // The boot source 0x200 plus the boot length 0x1000.
  EXPECT_EQ(bus->matrix.mapped_end, 0x1200u);
  // Page 9 backs 0x1200-0x13FF with image offset 0x0400.
  EXPECT_EQ(bus->read8(0x08001234), rom[0x0434]);
  EXPECT_EQ(bus->read16(0x08001234), rom[0x0434] | (rom[0x0435] << 8));
  EXPECT_EQ(bus->read16(0x0A001234), rom[0x0434] | (rom[0x0435] << 8)) << "window repeats in each mirror";
  EXPECT_EQ(bus->read16(0x08000234), rom[0x0234] | (rom[0x0235] << 8)) << "first 4 KiB map to themselves";
  EXPECT_EQ(bus->read16(0x08002000), 0x1000u) << "outside the window: the image itself";
}

TEST(Matrix, RemapThroughRegisterWrites) {
  std::vector<uint8_t> rom = big_rom('M');
  auto bus = std::make_unique<gba::GbaBus>();
  bus->rom_data = rom.data();
  bus->rom_size = rom.size();
  bus->matrix.configure(rom.data(), rom.size());
  bus->write32(0x08800104, 0x100);
  bus->write32(0x08800108, 0x1000);
  bus->write32(0x0880010C, 8);
  bus->write32(0x08800100, 1);
  const GbaMatrixMemory& m = bus->matrix;
  EXPECT_EQ(m.remap_count, 1u);
  // The source need not be a multiple of the page size; each following page simply shows the next
  // 0x200 bytes.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(m.pages[8 + k], 0x100u + 0x200u * k);
  EXPECT_EQ(bus->read16(0x08001000), 0x100u / 2);
  // Page 15 starts at 0x100 + 7 * 0x200 = 0xF00, and 0x1FE into it is 0x10FE.
  EXPECT_EQ(bus->read16(0x08001FFE), (0x10FEu) / 2);
  EXPECT_EQ(m.mapped_end, 0x1200u) << "max of the old end and 0x1100";
  EXPECT_EQ(bus->unmapped_count, 0u);

  // Command 0x11 also remaps; a byte write never reaches the mapper.
  bus->write32(0x08800104, 0x4000000 - 0x200);  // masked to 26 bits
  bus->write32(0x08800108, 0);
  bus->write32(0x0880010C, 1);
  // The register block answers in the next cartridge mirror as well.
  bus->write32(0x0A800100, 0x11);
  EXPECT_EQ(m.remap_count, 2u);
  EXPECT_EQ(m.pages[0], 0x3FFFE00u);
  // 0x3FFFE00 plus one page of 0x200 is the new end, as it exceeds the old 0x1200.
  EXPECT_EQ(m.mapped_end, 0x4000000u);
  bus->write8(0x08800100, 1);
  EXPECT_EQ(m.remap_count, 2u);
  EXPECT_EQ(bus->unmapped_count, 1u);
  // The source lies inside the image, so the window shows it.
  EXPECT_EQ(bus->read16(0x08000000), (0x3FFFE00u / 2) & 0xFFFF);
}

// A remap is applied only if the destination is page-aligned and the range ends by 0x2000: 0x1E00
// with one page fits, with two it reaches 0x2200. Sixteen pages from 0 would end exactly at 0x2000
// but are refused too. A refused command leaves the page table as it was.
TEST(Matrix, RemapRejections) {
  std::vector<uint8_t> rom(0x100, 0);
  rom[0xAC] = 'M';
  struct Case {
    uint32_t dest;
    uint32_t length_units;
    bool accepted;
  } cases[] = {
      {0x1000, 8, true},  {0x1000, 9, false},  {0x1E00, 1, true},  {0x1E00, 2, false},
      {0x0100, 1, false}, {0x0000, 16, false}, {0x2000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dest << " " << c.length_units);
    GbaMatrixMemory m;
    m.configure(rom.data(), 64u << 20);
    uint32_t before[16];
    std::copy(std::begin(m.pages), std::end(m.pages), before);
    m.write32(0x08800104, 0x8000);
    m.write32(0x08800108, c.dest);
    m.write32(0x0880010C, c.length_units);
    m.write32(0x08800100, 1);
    EXPECT_EQ(m.remap_count, c.accepted ? 1u : 0u);
    if (!c.accepted) {
      EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(m.pages)));
    }
    // The command register keeps what was written even when the remap was refused.
    EXPECT_EQ(m.command, 1u);
  }
  // A zero length register leaves the length as it was.
  GbaMatrixMemory m;
  m.configure(rom.data(), 64u << 20);
  m.write32(0x0880010C, 0);
  EXPECT_EQ(m.length, 0x1000u);
  // 16-bit writes act on the low halfword; upper-halfword offsets alias it.
  m.write16(0x08800106, 0x1234);
  EXPECT_EQ(m.source, 0x1234u) << "boot source 0x200 has no upper bits";
  m.write16(0x0880010C, 2);
  // Two units of 0x200 bytes.
  EXPECT_EQ(m.length, 0x400u);
  m.write16(0x08800200, 1);  // outside the register block
  EXPECT_EQ(m.remap_count, 0u);
}

// The access must have a nonzero width and end within the image. An offset of ~0 plus 4 wraps to 3
// in 64 bits, so a plain comparison of the sum would let it through.
TEST(Matrix, TranslateBounds) {
  GbaMatrixMemory m;
  m.rom_size = 0x1000;
  uint64_t phys = 7;
  struct Case {
    uint64_t offset;
    uint64_t width;
    bool ok;
  } cases[] = {
      {0, 4, true},       {0xFFC, 4, true}, {0xFFE, 4, false}, {0xFFE, 2, true},
      {0x1000, 1, false}, {0xFFF, 1, true}, {0, 0, false},     {~0ull, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offset << " w" << c.width);
    EXPECT_EQ(m.translate(c.offset, c.width, &phys), c.ok);
  }
  EXPECT_FALSE(m.translate(0, 1, nullptr));
}

// A snapshot made with another image size is still consumed successfully, but the mapper ends up
// disabled with default values instead of pages meant for a different image.
TEST(Matrix, SnapshotKeepsStateOnlyForTheSameImage) {
  std::vector<uint8_t> rom(0x100, 0);
  rom[0xAC] = 'M';
  GbaMatrixMemory a;
  a.configure(rom.data(), 64u << 20);
  a.write32(0x08800104, 0x400);
  a.write32(0x08800108, 0);
  a.write32(0x0880010C, 2);
  a.write32(0x08800100, 1);
  gbakiln::debug::SnapshotWriter w;
  a.serialize(w);
  ASSERT_EQ(w.size(), GbaMatrixMemory::kSnapshotBytes);

  GbaMatrixMemory same;
  same.configure(rom.data(), 64u << 20);
  gbakiln::debug::SnapshotReader r(w.data());
  ASSERT_TRUE(same.deserialize(r));
  EXPECT_TRUE(same.enabled);
  EXPECT_EQ(same.remap_count, 1u);
  EXPECT_TRUE(std::equal(std::begin(a.pages), std::end(a.pages), std::begin(same.pages)));

  GbaMatrixMemory other;
  other.configure(rom.data(), 48u << 20);
  gbakiln::debug::SnapshotReader r2(w.data());
  // The mapper was enabled by configure, so the checks below see it being switched off by the
  // load.
  ASSERT_TRUE(other.deserialize(r2));
  EXPECT_FALSE(other.enabled);
  EXPECT_EQ(other.length, 0x1000u);
  EXPECT_EQ(other.remap_count, 0u);
  EXPECT_EQ(other.rom_size, 48u << 20) << "the size is never taken from a snapshot";

  // A short payload is refused and changes nothing.
  std::vector<uint8_t> cut(w.data().begin(), w.data().end() - 1);
  GbaMatrixMemory keep;
  keep.configure(rom.data(), 64u << 20);
  gbakiln::debug::SnapshotReader r3(cut);
  EXPECT_FALSE(keep.deserialize(r3));
  // Still the boot mapping, not the one from the refused payload.
  EXPECT_EQ(keep.pages[8], 0x200u);
  EXPECT_EQ(keep.remap_count, 0u);
}

}  // namespace
