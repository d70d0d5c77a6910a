/*
 * Settles which save chip a game gets and how large it is. detect_save_type scans the ROM image
 * for a library tag, and resolve_save_configuration weighs that result against a per-game choice
 * and an environment string, then checks the size against the chip. The helpers are stateless, so
 * calls may come in any order. A refused merge leaves the output untouched and explains itself
 * through the optional error string.
 */
#include "gba/save_config.h"

#include <cctype>
#include <cstring>

namespace gba {
namespace {

struct SaveSignature {
  const char* tag;
  SaveType type;
};

// No tag is a prefix of another, so at most one can match at a given offset and row order does not
// affect the result.
constexpr SaveSignature kSaveSignatures[] = {
    {"EEPROM_V", SaveType::Eeprom},     {"SRAM_F_V", SaveType::Sram},       {"SRAM_V", SaveType::Sram},
    {"FLASH1M_V", SaveType::Flash128K}, {"FLASH512_V", SaveType::Flash64K}, {"FLASH_V", SaveType::Flash64K},
};

}  // namespace

const char* save_type_name(SaveType type) {
  switch (type) {
    case SaveType::None: return "unknown";
    case SaveType::Sram: return "SRAM";
    case SaveType::Flash64K: return "Flash 64KB (512 Kbit)";
    case SaveType::Flash128K: return "Flash 128KB (1 Mbit)";
    case SaveType::Eeprom: return "EEPROM";
  }
  return "?";
}

SaveType detect_save_type(const uint8_t* data, uint64_t size, uint32_t* offset, std::string* tag) {
  if (!data || size < 17) return SaveType::None;
  for (uint64_t p = 0;; p += 4) {
    for (const SaveSignature& sig : kSaveSignatures) {
      size_t len = std::strlen(sig.tag);
      if (p + len <= size && std::memcmp(data + p, sig.tag, len) == 0) {
        if (offset) *offset = static_cast<uint32_t>(p);
        if (tag) *tag = sig.tag;
        return sig.type;
      }
    }
    // Each offset tried has at least 17 bytes after it, more than the longest tag needs. In a
    // 64-byte image the last offset tried is 44, because 44 + 20 reaches the size.
    if (p + 20 >= size) break;
  }
  return SaveType::None;
}

}  // namespace gba

namespace gbakiln {

using gba::SaveType;

// Ignores case. None has no spelling here, and out keeps its old value when nothing matches.
bool parse_save_type(std::string_view text, SaveType* out) {
  if (!out) return false;
  std::string lower;
  lower.reserve(text.size());
  // std::tolower is undefined for negative values other than EOF, so a char must pass through
  // unsigned char first.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  SaveType t;
  if (lower == "sram")
    t = SaveType::Sram;
  else if (lower == "eeprom")
    t = SaveType::Eeprom;
  else if (lower == "flash512")
    t = SaveType::Flash64K;
  else if (lower == "flash1m")
    t = SaveType::Flash128K;
  else
    return false;
  *out = t;
  return true;
}

uint64_t default_save_size(SaveType type) {
  switch (type) {
    case SaveType::Sram: return 32768;
    case SaveType::Flash64K: return 65536;
    case SaveType::Flash128K: return 131072;
    // The larger of the two valid EEPROM sizes; a 512-byte chip has to be configured explicitly.
    case SaveType::Eeprom: return 8192;
    default: return 0;
  }
}

bool valid_save_size(SaveType type, uint64_t size) {
  switch (type) {
    case SaveType::None: return size == 0;
    case SaveType::Sram: return size == 32768;
    case SaveType::Flash64K: return size == 65536;
    case SaveType::Flash128K: return size == 131072;
    case SaveType::Eeprom: return size == 512 || size == 8192;
  }
  return false;
}

const char* save_type_source_name(SaveTypeSource source) {
  switch (source) {
    case SaveTypeSource::RomSignature: return "rom-signature";
    case SaveTypeSource::GameConfig: return "game-config";
    case SaveTypeSource::Environment: return "environment";
  }
  return "unknown";
}

namespace {

const char* expected_size_text(SaveType type) {
  switch (type) {
    case SaveType::Sram: return "32768";
    case SaveType::Flash64K: return "65536";
    case SaveType::Flash128K: return "131072";
    case SaveType::Eeprom: return "512 or 8192";
    default: return "0";
  }
}

}  // namespace

// The environment beats the configured type, which beats the detected one. An unrecognised
// environment value is an error and does not fall back to the other sources.
bool resolve_save_configuration(SaveType detected, std::optional<SaveType> configured, uint64_t configured_size,
                                const char* environment, SaveConfiguration* out, std::string* error) {
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    return false;
  };
  if (!out) return fail("save configuration output is null");

  SaveType type;
  SaveTypeSource source;
  if (environment) {
    if (!parse_save_type(environment, &type)) {
      return fail(std::string("unknown GBAKILN_SAVE_TYPE=\"") + environment +
                  "\" (expected sram|eeprom|flash512|flash1m)");
    }
    source = SaveTypeSource::Environment;
  } else if (configured) {
    type = *configured;
    source = SaveTypeSource::GameConfig;
  } else {
    type = detected;
    source = SaveTypeSource::RomSignature;
  }

  // Zero means no size was configured. A nonzero size applies even when the environment picks the
  // type, so 131072 together with "sram" is refused.
  uint64_t size = configured_size == 0 ? default_save_size(type) : configured_size;
  if (!valid_save_size(type, size)) {
    return fail("save size " + std::to_string(size) + " is incompatible with " + gba::save_type_name(type) +
                " (expected " + expected_size_text(type) + ")");
  }
  out->type = type;
  out->size = size;
  out->source = source;
  return true;
}

}  // namespace gbakiln
