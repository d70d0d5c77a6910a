// Save-chip vocabulary, the save-library tag scan and the merge of the three
// sources (ROM tag, per-game configuration, environment) into one choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gba {

enum class SaveType : uint32_t {
  None = 0,
  Sram = 1,
  Flash64K = 2,
  Flash128K = 3,
  Eeprom = 4,
};

const char* save_type_name(SaveType type);

// Type of the first save-library tag in the image (lowest 4-aligned offset),
// or None. On a find, offset and tag receive where and what it was.
SaveType detect_save_type(const uint8_t* data, uint64_t size, uint32_t* offset, std::string* tag);

}  // namespace gba

namespace gbakiln {

enum class SaveTypeSource : uint32_t {
  RomSignature = 0,
  GameConfig = 1,
  Environment = 2,
};

struct SaveConfiguration {
  gba::SaveType type = gba::SaveType::None;
  uint64_t size = 0;
  SaveTypeSource source = SaveTypeSource::RomSignature;
};

bool parse_save_type(std::string_view text, gba::SaveType* out);
uint64_t default_save_size(gba::SaveType type);
bool valid_save_size(gba::SaveType type, uint64_t size);
const char* save_type_source_name(SaveTypeSource source);

bool resolve_save_configuration(gba::SaveType detected, std::optional<gba::SaveType> configured,
                                uint64_t configured_size, const char* environment, SaveConfiguration* out,
                                std::string* error);

}  // namespace gbakiln
