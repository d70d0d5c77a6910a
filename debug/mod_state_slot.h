// Slot files that mods keep beside the save states: "GBAMODS1" header, an
// identity text binding the file to its owner, the payload and a CRC-32 over
// the whole file. Writes go through key.tmp (synced to disk) and keep the
// previous file as key.bak; reads fall back to the backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gbakiln::debug {

inline constexpr size_t kModSlotHeaderBytes = 24;
inline constexpr size_t kModSlotMaxKey = 48;
inline constexpr size_t kModSlotMaxIdentity = 256;
inline constexpr size_t kModSlotMaxPayload = 16777216;

struct ModSlotHeader {
  char magic[8];  // "GBAMODS1"
  uint32_t version;
  uint32_t identity_length;
  uint32_t payload_length;
  uint32_t crc;  // CRC-32 of the whole file with this field zero
};

// Validates a slot key and folds it to lowercase; *out is untouched on failure.
bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* err);

// Writes the slot file for key in dir, keeping the previous one as the backup.
bool write_mod_state_slot(const std::filesystem::path& dir, const std::string& key, const std::string& identity,
                          const std::vector<uint8_t>& payload, std::string* err);

// Reads the slot for key from dir, falling back to the backup when the main
// file is missing or damaged. Never changes any file.
bool read_mod_state_slot(const std::filesystem::path& dir, const std::string& key, const std::string& identity,
                         std::vector<uint8_t>* out, std::string* err);

}  // namespace gbakiln::debug
