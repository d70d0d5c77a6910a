/*
 * Builds small ROM images in memory and checks what parse_rom() makes of them. make_header()
 * returns an image that passes, in which the tests overwrite the bytes they are about. The size,
 * the entry branch, the byte at 0xB2 and the unit code decide valid; the logo and checksum
 * verdicts are reported beside it and don't change it. A test may therefore edit bytes under the
 * checksum without updating it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/rom_header.h"

namespace {

// A minimal well-formed header: entry branch, fixed byte, unit code 0, a
// non-blank logo area and the correct complement checksum.
std::vector<uint8_t> make_header(size_t size = 0xC0) {
  std::vector<uint8_t> rom(size, 0);
  const uint32_t entry = 0xEA00002E;
  for (int i = 0; i < 4; ++i) rom[i] = static_cast<uint8_t>(entry >> (8 * i));
  // These values repeat only after 256 bytes, so the area has one 0x00 and one 0xFF, far below the
  // 140 of either that the logo verdict accepts.
  for (int i = 0x04; i <= 0x9F; ++i) rom[i] = static_cast<uint8_t>(i * 7 + 1);
  std::memcpy(&rom[0xA0], "KILNTEST", 8);
  std::memcpy(&rom[0xAC], "AKLE", 4);
  std::memcpy(&rom[0xB0], "01", 2);
  rom[0xB2] = 0x96;
  rom[0xBC] = 3;
  uint32_t sum = 0;
  for (int i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  // Computed last because it covers 0xA0 to 0xBC, which includes the title, codes and version set
  // above.
  rom[0xBD] = static_cast<uint8_t>(0u - sum - 0x19u);
  return rom;
}

void set_entry(std::vector<uint8_t>& rom, uint32_t word) {
  for (int i = 0; i < 4; ++i) rom[i] = static_cast<uint8_t>(word >> (8 * i));
}

TEST(RomHeader, WellFormedHeaderParses) {
  auto rom = make_header();
  gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.error, "");
  EXPECT_EQ(h.entry_word, 0xEA00002Eu);
  // The branch offset counts words from the address 8 past the entry: 0x08000000 + 8 + 0x2E * 4 =
  // 0x080000C0.
  EXPECT_EQ(h.entry_address, 0x080000C0u);
  EXPECT_EQ(h.title, "KILNTEST");
  EXPECT_EQ(h.game_code, "AKLE");
  EXPECT_EQ(h.maker_code, "01");
  EXPECT_EQ(h.fixed_value, 0x96);
  EXPECT_EQ(h.version, 3);
  EXPECT_TRUE(h.checksum_ok);
  EXPECT_EQ(h.computed_checksum, h.header_checksum);
  EXPECT_TRUE(h.logo_ok);
  EXPECT_EQ(h.save_type, gba::SaveType::None);
  EXPECT_EQ(h.save_signature, "");
}

TEST(RomHeader, TooSmallImage) {
  auto rom = make_header();
  for (const uint8_t* data : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(rom.data())}) {
    gba::RomHeader h = gba::parse_rom(data, data ? 191 : 0);
    EXPECT_FALSE(h.valid);
    EXPECT_EQ(h.error, "rom smaller than header (need at least 0xC0 bytes)");
    EXPECT_EQ(h.entry_word, 0u);
    EXPECT_EQ(h.title, "");
  }
}

TEST(RomHeader, EntryWordDecoding) {
  // The low 24 bits are a signed word count. 0xFFFFFE is -2, so the target is 8 - 8 = 0 bytes into
  // the ROM; 0x7FFFFF gives 0x1FFFFFC + 8 = 0x2000004. A target outside the ROM area still passes,
  // since only the form of the instruction is checked.
  const struct {
    uint32_t word;
    bool branch;
    uint32_t address;
  } cases[] = {
      {0xEA00002E, true, 0x080000C0},  // B forward
      {0xEBFFFFFE, true, 0x08000000},  // BL backwards
      {0xEA7FFFFF, true, 0x0A000004},  // largest forward offset
      {0xEA800000, true, 0x06000008},  // largest backward offset
      {0xE3A00000, false, 0},          // MOV, not a branch
      {0x0A000010, false, 0},          // conditional branch
      {0xFA000000, false, 0},          // BLX encoding: condition 0xF
      {0xEE000000, false, 0},          // coprocessor, bits 27-25 = 111
  };
  for (const auto& c : cases) {
    auto rom = make_header();
    set_entry(rom, c.word);
    gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
    EXPECT_EQ(h.entry_is_branch, c.branch) << std::hex << c.word;
    EXPECT_EQ(h.entry_address, c.address) << std::hex << c.word;
    EXPECT_EQ(h.valid, c.branch) << std::hex << c.word;
    if (!c.branch) {
      EXPECT_EQ(h.error, "entry word is not an ARM B/BL");
    }
  }
}

TEST(RomHeader, StructuralChecksInOrder) {
  // Each row is right up to one point and wrong after it, so the text shows which check comes
  // first.
  const struct {
    uint32_t entry;
    uint8_t fixed;
    uint8_t unit;
    const char* error;
  } cases[] = {
      {0xE3A00000, 0x00, 0x01, "entry word is not an ARM B/BL"},
      {0xEA00002E, 0x95, 0x01, "fixed byte 0xB2 != 0x96"},
      {0xEA00002E, 0x96, 0x01, "main unit code != 0"},
      {0xEA00002E, 0x96, 0x00, ""},
  };
  for (const auto& c : cases) {
    auto rom = make_header();
    set_entry(rom, c.entry);
    rom[0xB2] = c.fixed;
    rom[0xB3] = c.unit;
    gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
    EXPECT_EQ(h.error, c.error);
    EXPECT_EQ(h.valid, std::string(c.error).empty());
    EXPECT_EQ(h.fixed_value, c.fixed);
    EXPECT_EQ(h.unit_code, c.unit);
  }
}

TEST(RomHeader, TitleTrimsTrailingBlanksOnly) {
  const struct {
    const char bytes[12];
    // An expected title may hold a zero byte, so that row passes its length; a plain literal would
    // end at the first zero.
    std::string title;
  } cases[] = {
      {{'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "ABC"},
      {{'A', ' ', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, "A B"},
      {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, ""},
      {{'A', 0, 'B', 0, ' ', 0, ' ', 0, 0, 0, 0, 0}, std::string("A\0B", 3)},
      {{'T', 'W', 'E', 'L', 'V', 'E', 'C', 'H', 'A', 'R', 'S', '!'}, "TWELVECHARS!"},
  };
  for (const auto& c : cases) {
    auto rom = make_header();
    std::memcpy(&rom[0xA0], c.bytes, 12);
    EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).title, c.title);
  }
}

TEST(RomHeader, LogoVerdictCountsBlankBytes) {
  // Zeros and 0xFF bytes are counted apart, each up to 140: 78 of both passes although all 156
  // bytes are blank.
  const struct {
    int zeros;
    int ones;
    bool ok;
  } cases[] = {{140, 0, true}, {141, 0, false}, {0, 140, true}, {0, 141, false}, {78, 78, true}, {156, 0, false}};
  for (const auto& c : cases) {
    auto rom = make_header();
    for (int i = 0; i < 156; ++i) {
      uint8_t v = 0x42;
      if (i < c.zeros)
        v = 0x00;
      else if (i < c.zeros + c.ones)
        v = 0xFF;
      rom[0x04 + i] = v;
    }
    gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
    EXPECT_EQ(h.logo_ok, c.ok) << c.zeros << "/" << c.ones;
    EXPECT_TRUE(h.valid);  // the logo verdict is reported only
  }
}

TEST(RomHeader, ComplementChecksum) {
  auto rom = make_header();
  // With bytes 0xA0 to 0xBC zero the sum is 0, and 0 - 0x19 is 0xE7 in eight bits. This also wipes
  // the fixed byte, so valid isn't checked here.
  std::memset(&rom[0xA0], 0, 0xBD - 0xA0);
  rom[0xBD] = 0xE7;
  gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_EQ(h.computed_checksum, 0xE7);
  EXPECT_TRUE(h.checksum_ok);

  auto bad = make_header();
  bad[0xBD] ^= 0x01;
  gba::RomHeader hb = gba::parse_rom(bad.data(), bad.size());
  EXPECT_FALSE(hb.checksum_ok);
  EXPECT_TRUE(hb.valid);
}

TEST(RomHeader, SaveTagFromWholeImage) {
  auto rom = make_header(0x400);
  // The tag lies beyond the 0xC0-byte header. The signature ends with _V; the three version digits
  // are left out.
  std::memcpy(&rom[0x300], "FLASH1M_V103", 12);
  gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_EQ(h.save_type, gba::SaveType::Flash128K);
  EXPECT_EQ(h.save_signature_offset, 0x300u);
  EXPECT_EQ(h.save_signature, "FLASH1M_V");
}

}  // namespace
