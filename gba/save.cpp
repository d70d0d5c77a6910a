/*
 * Models three kinds of cartridge save memory, SRAM, serial EEPROM and Flash, each with its own
 * enable flag, size and contents but one shared dirty flag. A configure call enables a model and
 * blanks it to 0xFF, and has to come before the matching load call, which refuses a disabled
 * model. Guest writes then change the contents and raise dirty, through bit-by-bit requests for
 * EEPROM and an unlock sequence for Flash. Snapshots carry the contents together with any
 * half-finished command, and chip_mismatch tells beforehand whether a snapshot belongs to the same
 * chip.
 */
#include "gba/save.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/switches.h"

namespace sw = gbakiln::switches;

namespace gba {
namespace {

constexpr uint64_t kFlashBank = 65536;
// Longest request the EEPROM interface can buffer: two request bits, a
// 14-bit block number, 64 data bits and the stop bit.

// Process-wide log line counters.
int g_sram_log_lines = 0;
int g_flash_log_lines = 0;

// Accepts only what configure_eeprom can produce: 512 bytes need 6 address bits and mask 63, 8192
// bytes need 14 bits and mask 1023. Size 0 goes with zero bits and a zero mask.
bool eeprom_geometry_ok(uint64_t size, uint32_t bits, uint32_t mask) {
  if (size == 0) return bits == 0 && mask == 0;
  if (size > GbaSave::kEepromCapacity) return false;
  uint32_t want_bits = size <= 512 ? 6 : 14;
  uint32_t want_mask = static_cast<uint32_t>(size / 8) - 1u;
  return bits == want_bits && mask == want_mask;
}

// What a state must share with the running cartridge: the model enabled,
// its size and, for Flash, the identification bytes. The battery-save file
// is the enabled model's contents, so another chip would be written over
// the player's save at the next flush.
struct ChipId {
  bool eeprom = false;
  uint64_t eeprom_size = 0;
  bool flash = false;
  uint64_t flash_size = 0;
  uint8_t manufacturer = 0, device = 0;
  bool sram = false;
  uint64_t sram_size = 0;
};

bool same_chip(const ChipId& a, const ChipId& b) {
  // Once the flags agree, looking at one side's flags is enough. Sizes and identification bytes
  // count only for enabled models, so leftovers of a disabled one cause no mismatch.
  if (a.eeprom != b.eeprom || a.flash != b.flash || a.sram != b.sram) return false;
  if (a.eeprom && a.eeprom_size != b.eeprom_size) return false;
  if (a.flash && (a.flash_size != b.flash_size || a.manufacturer != b.manufacturer || a.device != b.device))
    return false;
  return !a.sram || a.sram_size == b.sram_size;
}

std::string describe(const ChipId& c) {
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : " and ") + part; };
  if (c.eeprom) add("EEPROM of " + std::to_string(c.eeprom_size) + " bytes");
  if (c.flash) {
    char id[16];
    std::snprintf(id, sizeof id, "%02X/%02X", c.manufacturer, c.device);
    add("Flash of " + std::to_string(c.flash_size) + " bytes, ID " + id);
  }
  if (c.sram) add("SRAM of " + std::to_string(c.sram_size) + " bytes");
  return out.empty() ? "no save chip" : out;
}

}  // namespace

// The EEPROM array has a fixed size and is blanked here; SRAM and Flash get their storage when
// configured.
GbaSave::GbaSave() { eeprom.fill(0xFF); }
GbaSave::~GbaSave() = default;

// ---------------------------------------------------------------- SRAM

void GbaSave::configure_sram(uint64_t size) {
  sram_enabled = true;
  // A size other than 32 or 64 KiB falls back to 32 KiB.
  sram_size = (size == 32768 || size == 65536) ? size : 32768;
  sram.assign(sram_size, 0xFF);
  dirty = false;
  if (sw::is_set(sw::GBAKILN_SAVE_LOG)) std::fprintf(stderr, "configure_sram bytes=%zu\n", size_t(sram_size));
}

uint8_t GbaSave::sram_read(uint32_t offset) const {
  if (!sram_enabled || sram.empty()) return 0xFF;
  // Offsets past the end wrap round: with 32 KiB, offset 0x8000 reads byte 0.
  return sram[offset % sram.size()];
}

void GbaSave::sram_write(uint32_t offset, uint8_t value) {
  if (!sram_enabled || sram.empty()) return;
  if (sw::is_set(sw::GBAKILN_SAVE_LOG) && g_sram_log_lines < 40) {
    ++g_sram_log_lines;
    std::fprintf(stderr, "sram_write off=%06X val=%02X\n", offset, value);
  }
  uint8_t& slot = sram[offset % sram.size()];
  // Writing the value already stored leaves dirty alone.
  if (slot != value) {
    slot = value;
    dirty = true;
  }
}

bool GbaSave::load_sram_bytes(const uint8_t* data, uint64_t length) {
  // Everything is checked before the first byte changes. A shorter image is accepted and the rest
  // stays 0xFF; null is allowed only with length 0, which gives blank memory.
  if (!sram_enabled || (!data && length) || length > sram_size || sram.size() != sram_size) return false;
  std::fill(sram.begin(), sram.end(), 0xFF);
  if (length) std::memcpy(sram.data(), data, length);
  dirty = false;
  return true;
}

std::vector<uint8_t> GbaSave::sram_bytes() const { return sram_enabled ? sram : std::vector<uint8_t>(); }

// ---------------------------------------------------------------- EEPROM

void GbaSave::reset_eeprom_interface() {
  // Drops the request being received and the answer being sent, but leaves the contents alone.
  eeprom_bits.clear();
  eeprom_reading = false;
  eeprom_read_pos = 0;
}

void GbaSave::configure_eeprom(uint64_t size) {
  eeprom_enabled = true;
  dirty = false;
  // An unknown or oversized chip is treated as one of full capacity.
  if (size == 0 || size > kEepromCapacity) {
    eeprom_size = kEepromCapacity;
    eeprom_addr_mask = 0x3FF;
    eeprom_addr_bits = 14;
  } else {
    eeprom_size = size;
    // Masks block numbers, so it is one less than the count of 8-byte blocks. A chip of 8192 bytes
    // is sent 14 address bits, of which the mask 1023 keeps the low 10.
    eeprom_addr_mask = static_cast<uint32_t>(size / 8) - 1u;
    eeprom_addr_bits = size <= 512 ? 6 : 14;
  }
  eeprom.fill(0xFF);
  reset_eeprom_interface();
  eeprom_read_addr = 0;
}

// The block number follows the two request bits, highest bit first. Bits that have not arrived
// count as 0.
uint32_t GbaSave::block_from_bits() const {
  uint32_t block = 0;
  for (uint32_t i = 0; i < eeprom_addr_bits; ++i) {
    size_t at = 2 + size_t(i);
    uint32_t bit = at < eeprom_bits.size() ? (eeprom_bits[at] & 1u) : 0u;
    block = (block << 1) | bit;
  }
  return block;
}

uint32_t GbaSave::command_address() const {
  if (eeprom_addr_bits == 0) return 0;
  // Numbers beyond the chip wrap round: with mask 0x3FF, block 0x401 is block 1.
  return block_from_bits() & eeprom_addr_mask;
}

// Turns the block number into a byte address and starts the answer at its first bit. The buffer is
// emptied so that the next bit written opens a new request.
void GbaSave::finish_eeprom_read() {
  eeprom_read_addr = command_address() * 8u;
  eeprom_reading = true;
  eeprom_read_pos = 0;
  eeprom_bits.clear();
}

void GbaSave::finish_eeprom_write() {
  uint64_t base = uint64_t(command_address()) * 8u;
  // The 64 data bits start after the request and address bits, each byte highest bit first; the
  // stop bit behind them is not looked at.
  size_t data_at = 2 + size_t(eeprom_addr_bits);
  uint64_t limit = std::min<uint64_t>(eeprom_size, kEepromCapacity);
  for (int byte = 0; byte < 8; ++byte) {
    uint8_t v = 0;
    for (int bit = 0; bit < 8; ++bit) {
      size_t at = data_at + size_t(byte) * 8 + size_t(bit);
      v = static_cast<uint8_t>((v << 1) | (at < eeprom_bits.size() ? (eeprom_bits[at] & 1) : 0));
    }
    uint64_t pos = base + uint64_t(byte);
    // Bytes past the configured size are dropped one by one, without refusing the rest of the
    // block.
    if (pos >= limit) continue;
    if (eeprom[pos] != v) {
      eeprom[pos] = v;
      dirty = true;
    }
  }
  reset_eeprom_interface();
}

// Collects one request bit per call and recognises the end of a request by its length alone: a + 3
// bits for a read, a + 67 for a write, where a is the address width. With 6 address bits these are
// 9 and 73.
void GbaSave::eeprom_write_bit(uint16_t value) {
  if (!eeprom_enabled) return;
  eeprom_bits.push_back(static_cast<uint8_t>(value & 1));
  if (eeprom_bits.size() < 2) return;
  size_t a = eeprom_addr_bits;
  // Requests built up from an empty buffer finish by this length. The bound empties a buffer that
  // passed its end unnoticed, such as a restored read request with too many bits.
  if (eeprom_bits.size() > a + 67) {
    reset_eeprom_interface();
    return;
  }
  int request = eeprom_bits[0] * 2 + eeprom_bits[1];
  if (request == 3) {
    if (eeprom_bits.size() == a + 3) finish_eeprom_read();
  } else if (request == 2) {
    if (eeprom_bits.size() == a + 67) finish_eeprom_write();
  } else {
    // Both valid requests begin with a 1, so a leading 0 is discarded here together with the bit
    // after it. This also ends an answer in progress.
    reset_eeprom_interface();
  }
}

uint16_t GbaSave::eeprom_read_bit() {
  // Reads 1 when no answer is pending, which a guest polling after a write takes as finished;
  // writes complete at once here.
  if (!eeprom_enabled || !eeprom_reading) return 1;
  uint32_t p = eeprom_read_pos;
  uint16_t bit = 0;
  // An answer is 4 leading zero bits and then 64 data bits, highest first. Position 4 is bit 7 of
  // the first byte and position 67 bit 0 of the eighth.
  if (p >= 4) {
    uint64_t addr = uint64_t(eeprom_read_addr) + (p - 4) / 8;
    if (addr < eeprom_size && addr < kEepromCapacity) bit = (eeprom[addr] >> (7 - ((p - 4) % 8))) & 1;
  }
  ++p;
  // The answer ends after 68 bits, and further reads give 1 until the next read request.
  if (p > 67) {
    eeprom_reading = false;
    p = 0;
  }
  eeprom_read_pos = p;
  return bit;
}

bool GbaSave::load_eeprom_bytes(const uint8_t* data, uint64_t length) {
  // Null is accepted only with length 0. The second limit protects the fixed array, whatever size
  // is configured.
  if (!eeprom_enabled || (!data && length) || length > eeprom_size || length > kEepromCapacity) return false;
  eeprom.fill(0xFF);
  if (length) std::memcpy(eeprom.data(), data, length);
  reset_eeprom_interface();
  eeprom_read_addr = 0;
  dirty = false;
  return true;
}

std::vector<uint8_t> GbaSave::eeprom_bytes() const {
  if (!eeprom_enabled) return {};
  // The array is always full size, so only the configured part is handed out.
  size_t n = static_cast<size_t>(std::min<uint64_t>(eeprom_size, kEepromCapacity));
  return std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + n);
}

// ---------------------------------------------------------------- Flash

void GbaSave::configure_flash(uint64_t size) {
  flash_enabled = true;
  dirty = false;
  // Any size other than 64 KiB becomes 128 KiB in two banks. The device byte differs between the
  // two, as a guest may tell the chips apart by it.
  if (size == 65536) {
    flash_size = 65536;
    flash_banks = 1;
    flash_device = 0x1C;
  } else {
    flash_size = 131072;
    flash_banks = 2;
    flash_device = 0x09;
  }
  flash_manufacturer = 0xC2;
  if (auto id = sw::value(sw::GBAKILN_FLASH_ID)) {
    unsigned m = 0, d = 0;
    // Takes two hexadecimal numbers with a slash between them. Both must parse, or the
    // identification chosen above stays.
    if (std::sscanf(id->c_str(), "%x/%x", &m, &d) == 2) {
      flash_manufacturer = static_cast<uint8_t>(m);
      flash_device = static_cast<uint8_t>(d);
    }
  }
  flash_bank = 0;
  flash_state = 0;
  flash_id_mode = false;
  flash.assign(flash_size, 0xFF);
}

uint8_t GbaSave::flash_read(uint32_t offset) const {
  if (!flash_enabled || sw::is_set(sw::GBAKILN_FLASH_DUMB)) return 0xFF;
  uint32_t low = offset & 0xFFFF;
  // Identification mode hides the contents in both banks until 0xF0 is written.
  if (flash_id_mode) {
    if (low == 0) return flash_manufacturer;
    if (low == 1) return flash_device;
    return 0xFF;
  }
  // The guest sees 64 KiB at a time: offset 0x1234 in bank 1 is position 0x11234.
  uint64_t pos = uint64_t(flash_bank) * kFlashBank + low;
  return pos < flash.size() ? flash[pos] : 0xFF;
}

void GbaSave::flash_write(uint32_t offset, uint8_t value) {
  if (!flash_enabled || sw::is_set(sw::GBAKILN_FLASH_DUMB)) return;
  uint32_t low = offset & 0xFFFF;
  if (sw::is_set(sw::GBAKILN_FLASH_LOG) && g_flash_log_lines < 32) {
    ++g_flash_log_lines;
    std::fprintf(stderr, "flash_write off=%04X val=%02X state=%d\n", low, value, int(flash_state));
  }
  // 0xF0 abandons a command and leaves identification mode from any state but 6, where it is a
  // data byte to be programmed.
  if (value == 0xF0 && flash_state != 6) {
    flash_state = 0;
    flash_id_mode = false;
    return;
  }
  // States 0 and 1 expect the unlock pair, 0xAA at 0x5555 and 0x55 at 0x2AAA; state 2 takes the
  // command. States 3 and 4 expect the pair again before an erase, 5 takes the erase kind, 6 the
  // byte to program and 7 the bank. A wrong step goes back to 0, so stray writes do not alter the
  // contents.
  switch (flash_state) {
    case 0: flash_state = (value == 0xAA && low == 0x5555) ? 1 : 0; break;
    case 1: flash_state = (value == 0x55 && low == 0x2AAA) ? 2 : 0; break;
    case 2:
      flash_state = 0;
      if (low != 0x5555) break;
      if (value == 0x80)
        flash_state = 3;
      else if (value == 0x90)
        flash_id_mode = true;
      else if (value == 0xA0)
        flash_state = 6;
      else if (value == 0xB0)
        flash_state = 7;
      break;
    case 3: flash_state = (value == 0xAA && low == 0x5555) ? 4 : 0; break;
    case 4: flash_state = (value == 0x55 && low == 0x2AAA) ? 5 : 0; break;
    case 5:
      // Erases both banks, whichever one is selected.
      if (value == 0x10 && low == 0x5555) {
        std::fill(flash.begin(), flash.end(), 0xFF);
        dirty = true;
      } else if (value == 0x30) {
        // The top four offset bits pick a 4 KiB sector in the current bank: offset 0x3ABC in bank
        // 1 clears 0x13000 to 0x13FFF.
        uint64_t start = uint64_t(flash_bank) * kFlashBank + (low & 0xF000);
        for (uint64_t i = start; i < start + 4096 && i < flash.size(); ++i) flash[i] = 0xFF;
        dirty = true;
      }
      flash_state = 0;
      break;
    case 6: {
      uint64_t pos = uint64_t(flash_bank) * kFlashBank + low;
      if (pos < flash.size() && flash[pos] != value) {
        flash[pos] = value;
        dirty = true;
      }
      flash_state = 0;
      break;
    }
    case 7:
      // The mask works because the bank count is a power of two: with two banks, value 3 selects
      // bank 1. A single-bank chip stays on bank 0.
      flash_bank = flash_banks > 1 ? static_cast<uint8_t>(value & (flash_banks - 1)) : 0;
      flash_state = 0;
      break;
    default: flash_state = 0; break;
  }
}

bool GbaSave::load_flash_bytes(const uint8_t* data, uint64_t length) {
  if (!flash_enabled || (!data && length) || length > flash_size || flash.size() != flash_size) return false;
  std::fill(flash.begin(), flash.end(), 0xFF);
  if (length) std::memcpy(flash.data(), data, length);
  // New contents also start with an idle command interface, so no half-entered command carries
  // over.
  flash_bank = 0;
  flash_state = 0;
  flash_id_mode = false;
  dirty = false;
  return true;
}

std::vector<uint8_t> GbaSave::flash_bytes() const { return flash_enabled ? flash : std::vector<uint8_t>(); }

// ---------------------------------------------------------------- Snapshot

void GbaSave::serialize(gbakiln::debug::SnapshotWriter& w) const {
  // Sections go out as EEPROM, Flash, SRAM, and deserialize and chip_mismatch depend on this
  // order. The shared dirty flag travels in the first section.
  w.u8(eeprom_enabled ? 1 : 0);
  w.u8(dirty ? 1 : 0);
  w.u64(eeprom_size);
  w.u32(eeprom_addr_bits);
  w.u32(eeprom_addr_mask);
  // Written at full capacity whatever the configured size, which lets the readers use a fixed
  // length.
  w.bytes(eeprom.data(), eeprom.size());
  w.u32(static_cast<uint32_t>(eeprom_bits.size()));
  w.bytes(eeprom_bits.data(), eeprom_bits.size());
  w.u8(eeprom_reading ? 1 : 0);
  w.u32(eeprom_read_addr);
  w.u32(eeprom_read_pos);

  w.u8(flash_enabled ? 1 : 0);
  w.u64(flash_size);
  w.u32(flash_banks);
  w.u8(flash_manufacturer);
  w.u8(flash_device);
  w.u8(flash_state);
  w.u8(flash_id_mode ? 1 : 0);
  w.u8(flash_bank);
  w.u32(static_cast<uint32_t>(flash.size()));
  w.bytes(flash.data(), flash.size());

  w.u8(sram_enabled ? 1 : 0);
  w.u64(sram_size);
  w.u32(static_cast<uint32_t>(sram.size()));
  w.bytes(sram.data(), sram.size());
}

bool GbaSave::deserialize(gbakiln::debug::SnapshotReader& r) {
  // Everything is decoded and checked into locals first; the object changes
  // only once the whole section has proved sound.
  bool e_enabled = r.u8() != 0;
  bool e_dirty = r.u8() != 0;
  uint64_t e_size = r.u64();
  uint32_t e_bits_n = r.u32();
  uint32_t e_mask = r.u32();
  std::array<uint8_t, kEepromCapacity> e_data;
  r.bytes(e_data.data(), e_data.size());
  uint32_t n = r.u32();
  if (!r.ok() || !eeprom_geometry_ok(e_size, e_bits_n, e_mask) || (e_enabled && e_size == 0)) return false;
  // Checked before the vector is allocated, so a corrupt count cannot request a huge buffer. No
  // request is longer than the address bits plus 67.
  if (n > r.remaining() || n > e_bits_n + 67) return false;
  std::vector<uint8_t> e_bits(n);
  r.bytes(e_bits.data(), n);
  for (uint8_t b : e_bits) {
    if (b > 1) return false;
  }
  bool e_reading = r.u8() != 0;
  uint32_t e_read_addr = r.u32();
  uint32_t e_read_pos = r.u32();
  if (!r.ok() || e_read_pos > 67 || (e_read_addr % 8) != 0) return false;
  // The highest block a command can name: with 14 bits and mask 1023 it is 1023, which limits the
  // read address to 8184.
  uint32_t max_block = e_bits_n ? (((1u << e_bits_n) - 1u) & e_mask) : 0u;
  if (e_read_addr > max_block * 8u) return false;

  // Holds the assignments back until the checks are done. It moves from the local buffer, so it
  // may run only once.
  auto commit_eeprom = [&] {
    eeprom_enabled = e_enabled;
    dirty = e_dirty;
    eeprom_size = e_size;
    eeprom_addr_bits = e_bits_n;
    eeprom_addr_mask = e_mask;
    eeprom = e_data;
    eeprom_bits = std::move(e_bits);
    eeprom_reading = e_reading;
    eeprom_read_addr = e_read_addr;
    eeprom_read_pos = e_read_pos;
  };
  // A payload may end after the EEPROM section; the Flash and SRAM models then stay as they are.
  if (r.remaining() == 0) {
    commit_eeprom();
    return true;
  }

  bool f_enabled = r.u8() != 0;
  uint64_t f_size = r.u64();
  uint32_t f_banks = r.u32();
  uint8_t f_manufacturer = r.u8();
  uint8_t f_device = r.u8();
  uint8_t f_state = r.u8();
  bool f_id_mode = r.u8() != 0;
  uint8_t f_bank = r.u8();
  uint32_t m = r.u32();
  if (!r.ok()) return false;
  if (f_size != 0 && f_size != 65536 && f_size != 131072) return false;
  if (f_enabled && f_size == 0) return false;
  // Size 0 still has to state one bank, and the bank must lie below the count, or flash_read would
  // look past the contents.
  if (f_banks != (f_size == 131072 ? 2u : 1u) || f_state > 7 || f_bank >= f_banks) return false;
  // The stored length must equal the chip size, because load_flash_bytes refuses a model whose
  // buffer and size differ.
  if (m != f_size || m > r.remaining()) return false;
  std::vector<uint8_t> f_data(m);
  r.bytes(f_data.data(), m);
  if (!r.ok()) return false;

  auto commit_flash = [&] {
    flash_enabled = f_enabled;
    flash_size = f_size;
    flash_banks = f_banks;
    flash_manufacturer = f_manufacturer;
    flash_device = f_device;
    flash_state = f_state;
    flash_id_mode = f_id_mode;
    flash_bank = f_bank;
    flash = std::move(f_data);
  };
  // A payload may also end here, leaving the SRAM model untouched.
  if (r.remaining() == 0) {
    commit_eeprom();
    commit_flash();
    return true;
  }

  bool s_enabled = r.u8() != 0;
  uint64_t s_size = r.u64();
  uint32_t k = r.u32();
  if (!r.ok()) return false;
  if (s_size != 0 && s_size != 32768 && s_size != 65536) return false;
  if ((s_enabled && s_size == 0) || k != s_size || k > r.remaining()) return false;
  std::vector<uint8_t> s_data(k);
  r.bytes(s_data.data(), k);
  if (!r.ok()) return false;

  // The last check has passed, so from here the three sections replace the live state together.
  commit_eeprom();
  commit_flash();
  sram_enabled = s_enabled;
  sram_size = s_size;
  sram = std::move(s_data);
  return true;
}

// Reads only the fields that name the chip; the contents are skipped. A
// payload too short to name it gets no verdict here: deserialize refuses it.
std::string GbaSave::chip_mismatch(gbakiln::debug::SnapshotReader r) const {
  auto skip = [&r](uint64_t n) {
    // Checked before allocating, since a count read from a corrupt payload could ask for almost 4
    // GiB.
    if (n > r.remaining()) {
      r.fail();
      return;
    }
    std::vector<uint8_t> scratch(static_cast<size_t>(n));
    r.bytes(scratch.data(), scratch.size());
  };
  const ChipId live{eeprom_enabled,     eeprom_size,  flash_enabled, flash_size,
                    flash_manufacturer, flash_device, sram_enabled,  sram_size};
  // Starts as a copy of the running chip, so sections the payload does not contain compare equal,
  // just as deserialize leaves those models alone.
  ChipId state = live;
  state.eeprom = r.u8() != 0;
  r.u8();  // dirty
  state.eeprom_size = r.u64();
  // Address width, address mask and the full-capacity contents.
  skip(4 + 4 + kEepromCapacity);
  skip(r.u32());    // buffered bits
  skip(1 + 4 + 4);  // the answer in progress
  if (r.ok() && r.remaining() != 0) {
    state.flash = r.u8() != 0;
    state.flash_size = r.u64();
    r.u32();  // banks
    state.manufacturer = r.u8();
    state.device = r.u8();
    skip(3);  // state, identification mode, bank
    skip(r.u32());
    if (r.ok() && r.remaining() != 0) {
      state.sram = r.u8() != 0;
      state.sram_size = r.u64();
    }
  }
  // An empty text means no mismatch was found.
  if (!r.ok() || same_chip(state, live)) return {};
  return "the state's save chip (" + describe(state) + ") is not the cartridge's (" + describe(live) + ")";
}

}  // namespace gba
