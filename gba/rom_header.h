// Cartridge header parser: entry branch, title and codes, complement
// checksum, logo plausibility and the save-library tag.
#pragma once

#include <cstdint>
#include <string>

#include "gba/save_config.h"

namespace gba {

struct RomHeader {
  static constexpr uint64_t kHeaderSize = 0xC0;

  uint32_t entry_word = 0;
  uint32_t entry_address = 0;
  bool entry_is_branch = false;
  std::string title;
  std::string game_code;
  std::string maker_code;
  uint8_t fixed_value = 0;
  uint8_t unit_code = 0;
  uint8_t version = 0;
  uint8_t header_checksum = 0;
  uint8_t computed_checksum = 0;
  bool checksum_ok = false;
  bool logo_ok = false;
  SaveType save_type = SaveType::None;
  uint32_t save_signature_offset = 0;
  std::string save_signature;
  bool valid = false;
  std::string error;
};

RomHeader parse_rom(const uint8_t* data, uint64_t size);

}  // namespace gba
