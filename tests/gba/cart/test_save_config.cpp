/*
 * Checks how a save type and size are chosen for a game. Tags found in the ROM image suggest a
 * type, a configured type or an environment value can replace it, and the size is then checked
 * against the result. The tests are mostly tables of inputs and expected outputs. Output variables
 * are filled with marker values beforehand to show that a failed call leaves them alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "gba/save_config.h"

namespace {

using gba::SaveType;
using gbakiln::SaveConfiguration;
using gbakiln::SaveTypeSource;

TEST(SaveConfig, TypeNamesAndSizes) {
  // The types are given as raw numbers so that values outside the enum, 5 and 0xFFFFFFFF, can be
  // tested too. Those give the name ? and size 0.
  const struct {
    uint32_t raw;
    const char* name;
    uint64_t def;
  } cases[] = {
      {0, "unknown", 0},
      {1, "SRAM", 32768},
      {2, "Flash 64KB (512 Kbit)", 65536},
      {3, "Flash 128KB (1 Mbit)", 131072},
      {4, "EEPROM", 8192},
      {5, "?", 0},
      {0xFFFFFFFF, "?", 0},
  };
  for (const auto& c : cases) {
    auto t = static_cast<SaveType>(c.raw);
    EXPECT_STREQ(gba::save_type_name(t), c.name);
    EXPECT_EQ(gbakiln::default_save_size(t), c.def);
  }
  EXPECT_STREQ(gbakiln::save_type_source_name(SaveTypeSource::RomSignature), "rom-signature");
  EXPECT_STREQ(gbakiln::save_type_source_name(SaveTypeSource::GameConfig), "game-config");
  EXPECT_STREQ(gbakiln::save_type_source_name(SaveTypeSource::Environment), "environment");
  EXPECT_STREQ(gbakiln::save_type_source_name(static_cast<SaveTypeSource>(7)), "unknown");
}

TEST(SaveConfig, ValidSizes) {
  // SRAM and Flash types accept one size each, and EEPROM accepts 512 or 8192. Size 0 is valid for
  // type 0 but not for the out-of-range type 5.
  const struct {
    uint32_t raw;
    uint64_t size;
    bool ok;
  } cases[] = {
      {0, 0, true},       {0, 512, false},   {1, 32768, true},  {1, 65536, false}, {2, 65536, true},
      {2, 131072, false}, {3, 131072, true}, {3, 65536, false}, {4, 512, true},    {4, 8192, true},
      {4, 4096, false},   {4, 0, false},     {5, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gbakiln::valid_save_size(static_cast<SaveType>(c.raw), c.size), c.ok) << c.raw << " " << c.size;
  }
}

TEST(SaveConfig, ParseSaveType) {
  // Upper and lower case are treated alike, but the whole text must match. Spaces are not trimmed,
  // and flash is refused because it does not say which size is meant.
  const struct {
    const char* text;
    std::optional<SaveType> type;
  } cases[] = {
      {"SRAM", SaveType::Sram},         {"Eeprom", SaveType::Eeprom}, {"FLASH1M", SaveType::Flash128K},
      {"flash512", SaveType::Flash64K}, {"sram", SaveType::Sram},     {" sram", std::nullopt},
      {"sram ", std::nullopt},          {"flash", std::nullopt},      {"flash128", std::nullopt},
      {"none", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // 99 is not a real type. Finding it afterwards proves that a failed parse did not write to the
    // output.
    SaveType out = static_cast<SaveType>(99);
    bool ok = gbakiln::parse_save_type(c.text, &out);
    EXPECT_EQ(ok, c.type.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(out, c.type.value_or(static_cast<SaveType>(99))) << '"' << c.text << '"';
  }
  // A null output makes the call fail even though the name itself is valid.
  EXPECT_FALSE(gbakiln::parse_save_type("sram", nullptr));
}

TEST(SaveConfig, ResolveMerge) {
  // The environment value wins over the configured type, which wins over the detected one. With
  // SRAM detected, Flash64K configured and FLASH1M in the environment, the result is Flash128K
  // with source Environment.
  const struct {
    SaveType detected;
    std::optional<SaveType> configured;
    // 0 asks for the default size of the chosen type, so EEPROM becomes 8192. Any other size must
    // suit the final type: 32768 fits the detected SRAM but fails once the environment selects
    // EEPROM.
    uint64_t size;
    // Null means the variable is not set. An empty text counts as set and is refused as an unknown
    // type.
    const char* env;
    bool ok;
    SaveType type;
    uint64_t out_size;
    SaveTypeSource source;
    const char* error;
  } cases[] = {
      {SaveType::Flash128K, std::nullopt, 0, nullptr, true, SaveType::Flash128K, 131072, SaveTypeSource::RomSignature,
       ""},
      {SaveType::None, std::nullopt, 0, nullptr, true, SaveType::None, 0, SaveTypeSource::RomSignature, ""},
      {SaveType::None,
       std::nullopt,
       8192,
       nullptr,
       false,
       {},
       0,
       {},
       "save size 8192 is incompatible with unknown (expected 0)"},
      {SaveType::Sram, SaveType::Eeprom, 512, nullptr, true, SaveType::Eeprom, 512, SaveTypeSource::GameConfig, ""},
      {SaveType::Sram, SaveType::Eeprom, 0, nullptr, true, SaveType::Eeprom, 8192, SaveTypeSource::GameConfig, ""},
      {SaveType::Sram,
       std::nullopt,
       32768,
       "eeprom",
       false,
       {},
       0,
       {},
       "save size 32768 is incompatible with EEPROM (expected 512 or 8192)"},
      {SaveType::Sram, SaveType::Flash64K, 0, "FLASH1M", true, SaveType::Flash128K, 131072, SaveTypeSource::Environment,
       ""},
      {SaveType::Sram,
       std::nullopt,
       0,
       "",
       false,
       {},
       0,
       {},
       "unknown GBAKILN_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)"},
      {SaveType::Sram,
       std::nullopt,
       0,
       "flash",
       false,
       {},
       0,
       {},
       "unknown GBAKILN_SAVE_TYPE=\"flash\" (expected sram|eeprom|flash512|flash1m)"},
      {SaveType::Sram,
       std::nullopt,
       65536,
       nullptr,
       false,
       {},
       0,
       {},
       "save size 65536 is incompatible with SRAM (expected 32768)"},
      {SaveType::Flash64K,
       std::nullopt,
       131072,
       nullptr,
       false,
       {},
       0,
       {},
       "save size 131072 is incompatible with Flash 64KB (512 Kbit) (expected 65536)"},
      {SaveType::Sram,
       static_cast<SaveType>(9),
       0,
       nullptr,
       false,
       {},
       0,
       {},
       "save size 0 is incompatible with ? (expected 0)"},
  };
  for (const auto& c : cases) {
    // The output and the error text start with marker values. Success must leave the error text
    // alone, and failure must leave the type and size alone.
    SaveConfiguration out{static_cast<SaveType>(77), 12345, static_cast<SaveTypeSource>(66)};
    std::string error = "previous";
    bool ok = gbakiln::resolve_save_configuration(c.detected, c.configured, c.size, c.env, &out, &error);
    EXPECT_EQ(ok, c.ok) << c.error;
    if (c.ok) {
      EXPECT_EQ(out.type, c.type);
      EXPECT_EQ(out.size, c.out_size);
      EXPECT_EQ(out.source, c.source);
      EXPECT_EQ(error, "previous");
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(out.type, static_cast<SaveType>(77));
      EXPECT_EQ(out.size, 12345u);
    }
  }
}

TEST(SaveConfig, ResolveNullOutput) {
  // The missing output is reported through the error text. The second call passes null for that as
  // well and must still just return false.
  std::string error;
  EXPECT_FALSE(gbakiln::resolve_save_configuration(SaveType::Sram, std::nullopt, 0, nullptr, nullptr, &error));
  EXPECT_EQ(error, "save configuration output is null");
  EXPECT_FALSE(gbakiln::resolve_save_configuration(SaveType::Sram, std::nullopt, 0, nullptr, nullptr, nullptr));
}

std::vector<uint8_t> image_with(size_t size, std::initializer_list<std::pair<size_t, const char*>> tags) {
  // The filler is 0x20, and the tags are copied without their terminating zero. Each tag must fit
  // between its offset and the end of the image, as nothing here checks that.
  std::vector<uint8_t> img(size, 0x20);
  for (auto [at, text] : tags) std::memcpy(&img[at], text, std::strlen(text));
  return img;
}

TEST(SaveConfig, DetectTags) {
  // Tags are found at offsets that are multiples of 4, so 0x41 is missed. An offset is tested only
  // if offset + 16 is below the image size: with 100 bytes, 80 passes (96) and 84 does not (100),
  // and a 16-byte image has no position to test.
  const struct {
    std::vector<uint8_t> image;
    SaveType type;
    uint32_t offset;
    // The reported tag is the fixed prefix without the version digits, so SRAM_V113 gives SRAM_V.
    const char* tag;
  } cases[] = {
      {image_with(0x400, {{0x100, "SRAM_V113"}, {0x200, "EEPROM_V124"}}), SaveType::Sram, 0x100, "SRAM_V"},
      {image_with(0x400, {{0x40, "EEPROM_V124"}}), SaveType::Eeprom, 0x40, "EEPROM_V"},
      {image_with(0x400, {{0x40, "SRAM_F_V100"}}), SaveType::Sram, 0x40, "SRAM_F_V"},
      {image_with(0x400, {{0x40, "FLASH1M_V103"}}), SaveType::Flash128K, 0x40, "FLASH1M_V"},
      {image_with(0x400, {{0x40, "FLASH512_V131"}}), SaveType::Flash64K, 0x40, "FLASH512_V"},
      {image_with(0x400, {{0x40, "FLASH_V123"}}), SaveType::Flash64K, 0x40, "FLASH_V"},
      {image_with(0x400, {{0x41, "SRAM_V113"}}), SaveType::None, 0, ""},     // unaligned
      {image_with(100, {{80, "SRAM_V"}}), SaveType::Sram, 80, "SRAM_V"},     // last tested position
      {image_with(100, {{84, "SRAM_V"}}), SaveType::None, 0, ""},            // beyond it
      {image_with(17, {{0, "EEPROM_V"}}), SaveType::Eeprom, 0, "EEPROM_V"},  // shortest scanned image
      {image_with(16, {{0, "EEPROM_V"}}), SaveType::None, 0, ""},            // too short
      {image_with(0x400, {{0x40, "SRAM_"}}), SaveType::None, 0, ""},         // partial tag
  };
  for (const auto& c : cases) {
    // With no tag found, both outputs must keep these marker values.
    uint32_t offset = 0xDEAD;
    std::string tag = "untouched";
    SaveType t = gba::detect_save_type(c.image.data(), c.image.size(), &offset, &tag);
    EXPECT_EQ(t, c.type) << c.tag;
    if (c.type == SaveType::None) {
      EXPECT_EQ(offset, 0xDEADu);
      EXPECT_EQ(tag, "untouched");
    } else {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(tag, c.tag);
    }
  }
  // A null image gives None despite the length of 1000, and both output pointers may be null, also
  // when a tag is found.
  EXPECT_EQ(gba::detect_save_type(nullptr, 1000, nullptr, nullptr), SaveType::None);
  auto img = image_with(0x100, {{0x10, "SRAM_V"}});
  EXPECT_EQ(gba::detect_save_type(img.data(), img.size(), nullptr, nullptr), SaveType::Sram);
}

}  // namespace
