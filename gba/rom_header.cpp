/*
 * Turns the first 0xC0 bytes of a cartridge image into a RomHeader and asks detect_save_type about
 * the whole image. Validity rests on the entry branch, the fixed byte and the unit code, and error
 * names the first of these that fails; a wrong checksum or an implausible logo is only recorded.
 */
#include "gba/rom_header.h"

namespace gba {

RomHeader parse_rom(const uint8_t* data, uint64_t size) {
  RomHeader h;
  if (!data || size < RomHeader::kHeaderSize) {
    h.error = "rom smaller than header (need at least 0xC0 bytes)";
    return h;
  }

  h.entry_word = uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24);
  if ((h.entry_word >> 28) == 0xE && ((h.entry_word >> 25) & 7) == 5) {
    h.entry_is_branch = true;
    uint32_t field = h.entry_word & 0x00FFFFFFu;
    if (field & 0x00800000u) field |= 0xFF000000u;
    // ARM branch offsets count words from 8 bytes past the instruction: 0xEA00002E gives
    // 0x08000008 + 0xB8 = 0x080000C0.
    h.entry_address = 0x08000008u + (field << 2);
  }

  int zeros = 0, ones = 0;
  for (int i = 0x04; i <= 0x9F; ++i) {
    if (data[i] == 0x00) ++zeros;
    if (data[i] == 0xFF) ++ones;
  }
  // Of the 156 bytes, more than 140 equal to 0x00 or to 0xFF means a blanked area.
  h.logo_ok = zeros <= 140 && ones <= 140;

  int end = 12;
  while (end > 0 && (data[0xA0 + end - 1] == 0x00 || data[0xA0 + end - 1] == 0x20)) --end;
  h.title.assign(reinterpret_cast<const char*>(data + 0xA0), end);
  h.game_code.assign(reinterpret_cast<const char*>(data + 0xAC), 4);
  h.maker_code.assign(reinterpret_cast<const char*>(data + 0xB0), 2);

  h.fixed_value = data[0xB2];
  h.unit_code = data[0xB3];
  h.version = data[0xBC];
  h.header_checksum = data[0xBD];

  uint32_t sum = 0;
  for (int i = 0xA0; i <= 0xBC; ++i) sum += data[i];
  h.computed_checksum = static_cast<uint8_t>(0u - sum - 0x19u);
  h.checksum_ok = h.header_checksum == h.computed_checksum;

  h.save_type = detect_save_type(data, size, &h.save_signature_offset, &h.save_signature);

  if (!h.entry_is_branch) {
    h.error = "entry word is not an ARM B/BL";
  } else if (h.fixed_value != 0x96) {
    h.error = "fixed byte 0xB2 != 0x96";
  } else if (h.unit_code != 0) {
    h.error = "main unit code != 0";
  } else {
    h.valid = true;
  }
  return h;
}

}  // namespace gba
