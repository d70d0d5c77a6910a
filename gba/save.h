// Battery-backed cartridge save chip: SRAM, serial EEPROM and command-driven
// Flash, one object carrying all three models. The game session enables
// exactly one of them; the memory map routes guest accesses here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/snapshot_stream.h"

namespace gba {

class GbaSave {
 public:
  static constexpr uint64_t kEepromCapacity = 8192;

  GbaSave();
  ~GbaSave();

  // --- SRAM ---
  void configure_sram(uint64_t size);
  uint8_t sram_read(uint32_t offset) const;
  void sram_write(uint32_t offset, uint8_t value);
  bool load_sram_bytes(const uint8_t* data, uint64_t length);
  std::vector<uint8_t> sram_bytes() const;

  // --- EEPROM ---
  void configure_eeprom(uint64_t size);
  void eeprom_write_bit(uint16_t value);
  uint16_t eeprom_read_bit();
  uint32_t command_address() const;
  void finish_eeprom_read();
  void finish_eeprom_write();
  bool load_eeprom_bytes(const uint8_t* data, uint64_t length);
  std::vector<uint8_t> eeprom_bytes() const;

  // --- Flash ---
  void configure_flash(uint64_t size);
  uint8_t flash_read(uint32_t offset) const;
  void flash_write(uint32_t offset, uint8_t value);
  bool load_flash_bytes(const uint8_t* data, uint64_t length);
  std::vector<uint8_t> flash_bytes() const;

  // --- Snapshot section "SAV0" ---
  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Validates the whole section before taking any of it: on a malformed or
  // truncated payload the chip is left exactly as it was and false is
  // returned.
  bool deserialize(gbakiln::debug::SnapshotReader& r);
  // Why a payload belongs to another chip than this one (the model enabled,
  // its size, Flash's identification bytes); empty when it names this chip
  // or is too short to name one.
  std::string chip_mismatch(gbakiln::debug::SnapshotReader r) const;

  bool sram_enabled = false;
  uint64_t sram_size = 0;
  std::vector<uint8_t> sram;

  bool eeprom_enabled = false;
  bool dirty = false;
  uint64_t eeprom_size = 0;
  uint32_t eeprom_addr_bits = 0;
  uint32_t eeprom_addr_mask = 0;
  std::array<uint8_t, kEepromCapacity> eeprom{};
  std::vector<uint8_t> eeprom_bits;
  bool eeprom_reading = false;
  uint32_t eeprom_read_addr = 0;
  uint32_t eeprom_read_pos = 0;

  bool flash_enabled = false;
  uint64_t flash_size = 0;
  uint32_t flash_banks = 1;
  uint8_t flash_manufacturer = 0xC2;
  uint8_t flash_device = 0x09;
  uint8_t flash_state = 0;
  bool flash_id_mode = false;
  uint8_t flash_bank = 0;
  std::vector<uint8_t> flash;

 private:
  uint32_t block_from_bits() const;
  void reset_eeprom_interface();
};

}  // namespace gba
