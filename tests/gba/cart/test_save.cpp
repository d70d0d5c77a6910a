/*
 * Drives a GbaSave through its SRAM, EEPROM and Flash interfaces and checks the returned values
 * along with its public fields. A chip ignores traffic until its configure call, so the tests
 * configure first unless the unconfigured behaviour is the subject. EEPROM requests are built as
 * bit vectors and sent one bit per write, while Flash commands go through helpers that write the
 * unlock sequence. The three chips share one dirty flag, which some tests clear by hand to isolate
 * the next write. The last group serializes the whole object, edits or cuts the bytes, and checks
 * what deserialize restores or refuses.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "cart_test_util.h"
#include "gba/save.h"

namespace {

using carttest::ScopedEnv;
using gba::GbaSave;

// ---------------------------------------------------------------- SRAM

TEST(SaveSram, ConfigureSizes) {
  // Of these sizes just 65536 and 32768 are kept. The others, including 0 and the too large
  // 131072, fall back to 32768.
  const struct {
    uint64_t asked;
    uint64_t got;
  } cases[] = {{65536, 65536}, {32768, 32768}, {0, 32768}, {131072, 32768}, {40000, 32768}};
  for (const auto& c : cases) {
    GbaSave s;
    // Set by hand so the check below shows that configuring clears the flag, not that it was clear
    // from the start.
    s.dirty = true;
    s.configure_sram(c.asked);
    EXPECT_TRUE(s.sram_enabled);
    EXPECT_EQ(s.sram_size, c.got);
    EXPECT_EQ(s.sram.size(), c.got);
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(s.sram_read(0), 0xFF);
  }
}

// Offsets wrap at the chip size. With 32768 bytes, 0x8005 and 0x18005 both reduce to 5 (offset &
// 0x7FFF), so they reach the same byte.
TEST(SaveSram, MirrorsAndDirty) {
  GbaSave s;
  s.configure_sram(32768);
  s.sram_write(0x8005, 0x42);
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.sram[5], 0x42);
  EXPECT_EQ(s.sram_read(5), 0x42);
  EXPECT_EQ(s.sram_read(0x18005), 0x42);
  s.dirty = false;
  s.sram_write(5, 0x42);  // unchanged value
  EXPECT_FALSE(s.dirty);
  // Erased bytes hold 0xFF, so writing 0x00 is a real change. 0x7FFF is the last byte of the chip,
  // and 0xFFFF is its mirror.
  s.sram_write(0x7FFF, 0x00);
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.sram_read(0xFFFF), 0x00);
}

TEST(SaveSram, DisabledChipReadsFFAndIgnoresWrites) {
  GbaSave s;
  // No configure call has been made, so there is no storage behind offset 0. The write must
  // neither allocate any nor mark the save dirty.
  s.sram_write(0, 1);
  EXPECT_EQ(s.sram_read(0), 0xFF);
  EXPECT_FALSE(s.dirty);
  EXPECT_TRUE(s.sram_bytes().empty());
  uint8_t b = 0;
  EXPECT_FALSE(s.load_sram_bytes(&b, 1));
}

TEST(SaveSram, WriteLogShowsUnreducedOffset) {
  ScopedEnv log("GBAKILN_SAVE_LOG", "");
  GbaSave s;
  // Capturing starts before configure_sram because that call logs a line of its own, which is
  // checked too.
  testing::internal::CaptureStderr();
  s.configure_sram(32768);
  s.sram_write(0x8005, 0xA5);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("configure_sram bytes=32768\n"), std::string::npos) << err;
  // The log has the offset as the caller gave it, 008005, although the byte lands at index 5.
  EXPECT_NE(err.find("sram_write off=008005 val=A5\n"), std::string::npos) << err;
}

TEST(SaveSram, LoadBytes) {
  GbaSave s;
  s.configure_sram(32768);
  std::vector<uint8_t> file(100, 0x11);
  // Offset 200 lies past the 100 bytes loaded next. Unless loading erased the remainder, this 0
  // would survive it.
  s.sram_write(200, 0);
  EXPECT_TRUE(s.load_sram_bytes(file.data(), file.size()));
  // Loaded contents count as already saved, so the flag raised by the write above is cleared.
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.sram_read(99), 0x11);
  EXPECT_EQ(s.sram_read(100), 0xFF);
  EXPECT_EQ(s.sram_read(200), 0xFF);  // rest of the chip erased
  std::vector<uint8_t> copy = s.sram_bytes();
  ASSERT_EQ(copy.size(), 32768u);
  EXPECT_EQ(copy[0], 0x11);

  // One byte more than the chip holds. The load is refused as a whole, not cut to fit.
  std::vector<uint8_t> big(32769, 0);
  EXPECT_FALSE(s.load_sram_bytes(big.data(), big.size()));
  EXPECT_EQ(s.sram_read(0), 0x11);  // unchanged
  // A null pointer is refused when a length is given but accepted with length 0. That empty load
  // still erases the chip, so byte 0 goes from 0x11 to 0xFF.
  EXPECT_FALSE(s.load_sram_bytes(nullptr, 4));
  EXPECT_TRUE(s.load_sram_bytes(nullptr, 0));
  EXPECT_EQ(s.sram_read(0), 0xFF);
}

// ---------------------------------------------------------------- EEPROM

std::vector<int> bits_of(uint32_t v, int n) {
  // The most significant bit comes first, the order the chip expects: bits_of(5, 6) gives 0, 0, 0,
  // 1, 0, 1.
  std::vector<int> out;
  for (int i = n - 1; i >= 0; --i) out.push_back((v >> i) & 1);
  return out;
}

// The bit stream a DMA transfer of halfwords sends for each request.
std::vector<int> read_request(uint32_t block, int addr_bits, int stop = 0) {
  // A read starts with 1, 1, then the block number and a stop bit. That makes 2 + 6 + 1 = 9 bits
  // on a 512-byte chip and 2 + 14 + 1 = 17 on an 8 KiB one.
  std::vector<int> b = {1, 1};
  for (int x : bits_of(block, addr_bits)) b.push_back(x);
  b.push_back(stop);
  return b;
}

// Builds a write, which starts with 1, 0 and carries 64 data bits between the address and the stop
// bit. The length is 73 bits with a 6-bit address and 81 with a 14-bit one.
std::vector<int> write_request(uint32_t block, int addr_bits, const std::array<uint8_t, 8>& bytes, int stop = 0) {
  std::vector<int> b = {1, 0};
  for (int x : bits_of(block, addr_bits)) b.push_back(x);
  for (uint8_t v : bytes)
    for (int x : bits_of(v, 8)) b.push_back(x);
  b.push_back(stop);
  return b;
}

// Feeds the bits in order, one write each. The upper 15 bits are set on purpose: a 0 arrives as
// 0xFFFE, so a chip that tested the whole halfword for zero would fail.
void send(GbaSave& s, const std::vector<int>& bits) {
  // Only bit 0 of each halfword matters.
  for (int b : bits) s.eeprom_write_bit(static_cast<uint16_t>(0xFFFE | b));
}

// Each read shifts out one bit and moves the position on, so calling this twice continues the
// answer instead of repeating it. The default of 68 is a full answer: 4 leading bits plus 64 data
// bits.
std::vector<int> read_answer(GbaSave& s, int n = 68) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(s.eeprom_read_bit());
  return out;
}

// Four zero bits come before the data, and the eight bytes follow in address order with the high
// bit first.
std::vector<int> expected_answer(const std::array<uint8_t, 8>& bytes) {
  std::vector<int> out = {0, 0, 0, 0};
  for (uint8_t v : bytes)
    for (int x : bits_of(v, 8)) out.push_back(x);
  return out;
}

TEST(SaveEeprom, ConfigureGeometry) {
  // The mask is the number of 8-byte blocks minus one: 512 / 8 - 1 = 0x3F, 4096 / 8 - 1 = 511,
  // 8192 / 8 - 1 = 0x3FF. Among these sizes just 512 gets 6 address bits, and both 0 and 9000
  // become 8192.
  const struct {
    uint64_t asked;
    uint64_t size;
    uint32_t bits;
    uint32_t mask;
  } cases[] = {
      {512, 512, 6, 0x3F},   {8192, 8192, 14, 0x3FF}, {0, 8192, 14, 0x3FF},
      {4096, 4096, 14, 511}, {9000, 8192, 14, 0x3FF},
  };
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_eeprom(c.asked);
    EXPECT_TRUE(s.eeprom_enabled);
    EXPECT_EQ(s.eeprom_size, c.size);
    EXPECT_EQ(s.eeprom_addr_bits, c.bits);
    EXPECT_EQ(s.eeprom_addr_mask, c.mask);
    EXPECT_EQ(s.eeprom_bytes().size(), c.size);
  }
}

TEST(SaveEeprom, WriteThenReadBothWidths) {
  // stored_block is the block after masking. A 14-bit address can name more blocks than the chip
  // has, so 0x7FF & 0x3FF gives 0x3FF, the block that starts at byte 8184.
  const struct {
    uint64_t size;
    int addr_bits;
    uint32_t block;
    uint32_t stored_block;
  } cases[] = {
      {512, 6, 0x3F, 0x3F},                                                          // last block: bytes 504-511
      {512, 6, 0x00, 0x00},     {8192, 14, 0x3FF, 0x3FF}, {8192, 14, 0x7FF, 0x3FF},  // above the mask: wraps
      {8192, 14, 0x123, 0x123},
  };
  const std::array<uint8_t, 8> payload = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_eeprom(c.size);
    // The value of the stop bit does not matter, but the bit must arrive for the request to
    // complete. The second pass writes the same payload, so dirty is still set from the first.
    for (int stop : {0, 1}) {
      send(s, write_request(c.block, c.addr_bits, payload, stop));
      EXPECT_TRUE(s.dirty);
      // A completed request empties the bit buffer. Leftover bits would be taken as the start of
      // the next request.
      EXPECT_TRUE(s.eeprom_bits.empty());
      std::vector<uint8_t> bytes = s.eeprom_bytes();
      for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[c.stored_block * 8 + i], payload[i]) << c.block;
      EXPECT_EQ(s.eeprom_read_bit(), 1);  // ready between requests

      // The read request alone returns nothing. It sets the reading flag and the byte address, and
      // the answer is then fetched bit by bit.
      send(s, read_request(c.block, c.addr_bits, stop));
      EXPECT_TRUE(s.eeprom_reading);
      EXPECT_EQ(s.eeprom_read_addr, c.stored_block * 8);
      EXPECT_EQ(read_answer(s), expected_answer(payload));
      // Taking the 68th bit ends the answer, after which the line reads 1 again as it does when
      // idle.
      EXPECT_FALSE(s.eeprom_reading);
      EXPECT_EQ(s.eeprom_read_bit(), 1);  // the 69th read
    }
  }
}

TEST(SaveEeprom, ReadOfErasedBlockAndRequestLengths) {
  GbaSave s;
  s.configure_eeprom(512);
  auto req = read_request(5, 6);
  ASSERT_EQ(req.size(), 9u);
  // A request one bit short has not completed yet.
  send(s, std::vector<int>(req.begin(), req.end() - 1));
  EXPECT_FALSE(s.eeprom_reading);
  // A read in the middle of a request gives the idle value 1 and leaves the buffered bits alone,
  // so the one bit sent next is enough to complete it.
  EXPECT_EQ(s.eeprom_read_bit(), 1);
  send(s, {req.back()});
  EXPECT_TRUE(s.eeprom_reading);
  std::vector<int> erased = {0, 0, 0, 0};
  // Resizing pads with 64 ones after the four leading zeros, which matches eight erased bytes of
  // 0xFF.
  erased.resize(68, 1);
  EXPECT_EQ(read_answer(s), erased);
}

TEST(SaveEeprom, RewritingSameBytesLeavesDirtyClear) {
  GbaSave s;
  s.configure_eeprom(8192);
  const std::array<uint8_t, 8> ff = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  send(s, write_request(7, 14, ff));
  EXPECT_FALSE(s.dirty);
  // Differs from the erased block in the lowest bit of its last byte, so the comparison must cover
  // all eight bytes. That byte is at index 7 * 8 + 7 = 63.
  const std::array<uint8_t, 8> one = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  send(s, write_request(7, 14, one));
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.eeprom[7 * 8 + 7], 0xFE);
}

TEST(SaveEeprom, MalformedRequestIsDiscarded) {
  // A request has to begin with a 1. After a leading 0 the buffer is dropped once the second bit
  // is in, whichever value that bit has.
  for (int second : {0, 1}) {
    GbaSave s;
    s.configure_eeprom(512);
    send(s, {0, second});
    EXPECT_TRUE(s.eeprom_bits.empty());
    // The interface is usable immediately afterwards.
    send(s, read_request(1, 6));
    EXPECT_TRUE(s.eeprom_reading);
  }
}

TEST(SaveEeprom, WidthComesFromConfigurationNotRequestLength) {
  // A 6-bit-address request sent to an 8 KiB chip is only a prefix of a
  // 14-bit one: nothing completes.
  GbaSave s;
  s.configure_eeprom(8192);
  send(s, read_request(1, 6));
  EXPECT_FALSE(s.eeprom_reading);
  // The nine bits stay buffered. A 14-bit read needs 17, so the chip is still waiting for eight
  // more.
  EXPECT_EQ(s.eeprom_bits.size(), 9u);
}

TEST(SaveEeprom, DisabledChip) {
  GbaSave s;
  // Without configure_eeprom the bit is dropped instead of buffered, and the line reads as idle.
  s.eeprom_write_bit(1);
  EXPECT_TRUE(s.eeprom_bits.empty());
  EXPECT_EQ(s.eeprom_read_bit(), 1);
  EXPECT_TRUE(s.eeprom_bytes().empty());
  uint8_t b = 0;
  EXPECT_FALSE(s.load_eeprom_bytes(&b, 1));
}

TEST(SaveEeprom, LoadBytes) {
  GbaSave s;
  s.configure_eeprom(512);
  // Loading new contents must also drop a partly received request. Otherwise the next request
  // would be appended to these three bits.
  send(s, {1, 1, 0});  // request in progress
  std::vector<uint8_t> file(16, 0x5A);
  EXPECT_TRUE(s.load_eeprom_bytes(file.data(), file.size()));
  EXPECT_TRUE(s.eeprom_bits.empty());
  EXPECT_FALSE(s.dirty);
  std::vector<uint8_t> bytes = s.eeprom_bytes();
  // The 16-byte file does not shrink the chip. Bytes 0 to 15 come from the file and byte 16 onward
  // is erased to 0xFF.
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(bytes[15], 0x5A);
  EXPECT_EQ(bytes[16], 0xFF);
  std::vector<uint8_t> big(513, 0);
  EXPECT_FALSE(s.load_eeprom_bytes(big.data(), big.size()));
  EXPECT_EQ(s.eeprom_bytes()[0], 0x5A);
  EXPECT_FALSE(s.load_eeprom_bytes(nullptr, 1));
}

// ---------------------------------------------------------------- Flash

void flash_cmd(GbaSave& s, uint8_t cmd) {
  // Two unlock writes take the chip out of idle and the third, back at 0x5555, carries the
  // command. A wrong address or value on the way returns it to idle.
  s.flash_write(0x5555, 0xAA);
  s.flash_write(0x2AAA, 0x55);
  s.flash_write(0x5555, cmd);
}

// Command 0xA0 makes the chip take the next write as data for that offset. It covers one byte, so
// each byte needs the whole sequence again.
void flash_program(GbaSave& s, uint32_t offset, uint8_t value) {
  flash_cmd(s, 0xA0);
  s.flash_write(offset, value);
}

// After 0xB0 the next write at offset 0 is taken as the bank number rather than as data.
void flash_bank(GbaSave& s, uint8_t bank) {
  flash_cmd(s, 0xB0);
  s.flash_write(0, bank);
}

// Erasing takes six writes: an unlock with 0x80, a second unlock, then the final command. 0x30
// erases the 4 KiB sector that holds the offset, and 0x10 erases the whole chip if it is written
// to 0x5555.
void flash_erase(GbaSave& s, uint32_t offset, uint8_t cmd) {
  flash_cmd(s, 0x80);
  s.flash_write(0x5555, 0xAA);
  s.flash_write(0x2AAA, 0x55);
  s.flash_write(offset, cmd);
}

TEST(SaveFlash, IdentificationMode) {
  // Each size has its own device ID and bank count. Sizes other than 65536 and 131072 become
  // 131072 with two banks.
  const struct {
    uint64_t asked;
    uint64_t size;
    uint32_t banks;
    uint8_t device;
  } cases[] = {{65536, 65536, 1, 0x1C}, {131072, 131072, 2, 0x09}, {0, 131072, 2, 0x09}, {12345, 131072, 2, 0x09}};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_flash(c.asked);
    EXPECT_EQ(s.flash_size, c.size);
    EXPECT_EQ(s.flash_banks, c.banks);
    EXPECT_EQ(s.flash.size(), c.size);
    flash_cmd(s, 0x90);
    EXPECT_TRUE(s.flash_id_mode);
    EXPECT_EQ(s.flash_read(0), 0xC2);
    EXPECT_EQ(s.flash_read(1), c.device);
    EXPECT_EQ(s.flash_read(2), 0xFF);
    EXPECT_EQ(s.flash_read(0x10001), c.device);  // low 16 bits compared
    // A single 0xF0 leaves identification mode without any unlock writes, here at an arbitrary
    // offset. Reads then return the stored bytes again.
    s.flash_write(0x1234, 0xF0);
    EXPECT_FALSE(s.flash_id_mode);
    EXPECT_EQ(s.flash_read(0), 0xFF);

    flash_cmd(s, 0x90);
    flash_cmd(s, 0xF0);  // the full exit sequence
    EXPECT_FALSE(s.flash_id_mode);
    EXPECT_EQ(s.flash_state, 0);
  }
}

TEST(SaveFlash, IdOverrideFromEnvironment) {
  // The value is read as manufacturer/device in hex, and the low 8 bits of each are kept: 1bf/2d4
  // gives 0xBF and 0xD4. If the slash is missing or a part is not hex, both IDs keep their
  // defaults.
  const struct {
    const char* value;
    uint8_t man;
    uint8_t dev;
  } cases[] = {{"BF/D4", 0xBF, 0xD4}, {"BF", 0xC2, 0x09}, {"1bf/2d4", 0xBF, 0xD4}, {"zz/11", 0xC2, 0x09}};
  for (const auto& c : cases) {
    ScopedEnv env("GBAKILN_FLASH_ID", c.value);
    GbaSave s;
    s.configure_flash(131072);
    EXPECT_EQ(s.flash_manufacturer, c.man) << c.value;
    EXPECT_EQ(s.flash_device, c.dev) << c.value;
  }
}

// Programming stores the byte as given and raises dirty only if the stored value changes. The flag
// is cleared by hand before the repeated write so the check covers that write alone.
TEST(SaveFlash, ProgramReplacesByteAndSetsDirty) {
  GbaSave s;
  s.configure_flash(65536);
  flash_program(s, 0x1000, 0x00);
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.flash_read(0x1000), 0x00);
  s.dirty = false;
  flash_program(s, 0x1000, 0x00);  // same value
  EXPECT_FALSE(s.dirty);
  flash_program(s, 0x1000, 0xFF);  // no AND with the old value
  EXPECT_EQ(s.flash_read(0x1000), 0xFF);
  EXPECT_TRUE(s.dirty);
  flash_program(s, 0x2000, 0xF0);  // 0xF0 is data in the program state
  EXPECT_EQ(s.flash_read(0x2000), 0xF0);
  EXPECT_EQ(s.flash_state, 0);
  // A plain write without the command prefix changes nothing.
  s.flash_write(0x3000, 0x12);
  EXPECT_EQ(s.flash_read(0x3000), 0xFF);
}

TEST(SaveFlash, BankSwitch) {
  GbaSave s;
  s.configure_flash(131072);
  flash_bank(s, 1);
  EXPECT_EQ(s.flash_bank, 1);
  flash_program(s, 0x0010, 0x77);
  // The bank selects a 64 KiB half of the array: 1 * 0x10000 + 0x0010 = 0x10010. The same offset
  // in bank 0 stays erased.
  EXPECT_EQ(s.flash[0x10010], 0x77);
  EXPECT_EQ(s.flash[0x00010], 0xFF);
  EXPECT_EQ(s.flash_read(0x0010), 0x77);
  flash_bank(s, 2);  // masked to the two banks
  EXPECT_EQ(s.flash_bank, 0);
  EXPECT_EQ(s.flash_read(0x0010), 0xFF);

  // With a single bank the number is masked to 0, so asking for bank 1 cannot point past the 65536
  // bytes.
  GbaSave one;
  one.configure_flash(65536);
  flash_bank(one, 1);
  EXPECT_EQ(one.flash_bank, 0);
}

TEST(SaveFlash, SectorAndChipErase) {
  GbaSave s;
  s.configure_flash(131072);
  // Starting from zeros makes erased bytes stand out as 0xFF. The bank is chosen after the load
  // because loading sets it back to 0.
  std::vector<uint8_t> zeros(131072, 0x00);
  ASSERT_TRUE(s.load_flash_bytes(zeros.data(), zeros.size()));
  flash_bank(s, 1);
  flash_erase(s, 0x1234, 0x30);
  EXPECT_TRUE(s.dirty);
  for (uint32_t i = 0; i < 131072; ++i) {
    // With bank 1 selected, 0x1234 rounds down to sector 0x1000, so the erased range is 0x10000 +
    // 0x1000 up to 0x11FFF. All other bytes must still be 0x00.
    bool erased = i >= 0x11000 && i <= 0x11FFF;
    ASSERT_EQ(s.flash[i], erased ? 0xFF : 0x00) << std::hex << i;
  }
  // 0x10 at an offset other than 0x5555 is not a chip erase.
  flash_erase(s, 0x1234, 0x10);
  EXPECT_EQ(s.flash[0], 0x00);
  EXPECT_EQ(s.flash_state, 0);
  // A chip erase covers both banks, although bank 1 is still the selected one.
  flash_erase(s, 0x5555, 0x10);
  for (uint8_t b : s.flash) ASSERT_EQ(b, 0xFF);
}

TEST(SaveFlash, BrokenSequencesReturnToIdle) {
  // The scripts fail at different steps: a wrong second unlock address, a wrong command address,
  // an unknown command, bad values in the second unlock, an unknown erase command, and 0xF0 in
  // place of the second unlock.
  const std::vector<std::vector<std::pair<uint32_t, uint8_t>>> scripts = {
      {{0x5555, 0xAA}, {0x1234, 0x55}},
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x1234, 0xA0}},
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x42}},
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0x11}},
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x54}},
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x0000, 0x77}},
      {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xF0}},
  };
  for (const auto& script : scripts) {
    GbaSave s;
    s.configure_flash(65536);
    // With zeros loaded, a script that erased the sector at 0x1234 by mistake would show up as
    // 0xFF there.
    std::vector<uint8_t> zeros(65536, 0);
    s.load_flash_bytes(zeros.data(), zeros.size());
    for (auto [off, v] : script) s.flash_write(off, v);
    EXPECT_EQ(s.flash_state, 0) << script.size();
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(s.flash_read(0x1234), 0x00);
    // Idle again: a real program command works.
    flash_program(s, 0x1234, 0x5A);
    EXPECT_EQ(s.flash_read(0x1234), 0x5A);
  }
}

TEST(SaveFlash, DumbModeAndDisabledChip) {
  GbaSave s;
  EXPECT_EQ(s.flash_read(0), 0xFF);
  s.flash_write(0x5555, 0xAA);
  EXPECT_EQ(s.flash_state, 0);
  s.configure_flash(65536);
  {
    // While this variable is set, even to 0, Flash writes have no effect. The reads after the
    // scope ends show that they were dropped, not held back.
    ScopedEnv dumb("GBAKILN_FLASH_DUMB", "0");
    flash_program(s, 0x10, 0x00);
    EXPECT_EQ(s.flash_read(0x10), 0xFF);
  }
  EXPECT_EQ(s.flash_read(0x10), 0xFF);
  EXPECT_FALSE(s.dirty);
}

TEST(SaveFlash, WriteLogShowsLowOffsetAndPriorState) {
  ScopedEnv log("GBAKILN_FLASH_LOG", "");
  GbaSave s;
  s.configure_flash(65536);
  // Capturing starts after configure_flash because the output is compared as a whole, so an extra
  // line would fail the test.
  testing::internal::CaptureStderr();
  s.flash_write(0x15555, 0xAA);
  s.flash_write(0x2AAA, 0x55);
  std::string err = testing::internal::GetCapturedStderr();
  // 0x15555 is cut to its low 16 bits, 5555, and accepted as the first unlock address. The logged
  // state is the one before the write, so the first line shows 0 and the second shows 1.
  EXPECT_EQ(err, "flash_write off=5555 val=AA state=0\nflash_write off=2AAA val=55 state=1\n");
}

TEST(SaveFlash, LoadBytes) {
  GbaSave s;
  s.configure_flash(131072);
  std::vector<uint8_t> half(65536, 0x33);
  // Bank 1 and identification mode are set up first so that the load has something to reset.
  flash_bank(s, 1);
  flash_cmd(s, 0x90);
  EXPECT_TRUE(s.load_flash_bytes(half.data(), half.size()));
  EXPECT_EQ(s.flash_bank, 0);
  EXPECT_FALSE(s.flash_id_mode);
  EXPECT_EQ(s.flash[0xFFFF], 0x33);
  // Half-size data fills bank 0 and leaves bank 1 erased.
  EXPECT_EQ(s.flash[0x10000], 0xFF);
  std::vector<uint8_t> big(131073, 0x44);
  EXPECT_FALSE(s.load_flash_bytes(big.data(), big.size()));
  EXPECT_EQ(s.flash[0], 0x33);
  EXPECT_EQ(s.flash_bytes().size(), 131072u);
}

// ---------------------------------------------------------------- Snapshot

std::vector<uint8_t> save_bytes(const GbaSave& s) {
  gbakiln::debug::SnapshotWriter w;
  s.serialize(w);
  return w.data();
}

TEST(SaveSnapshot, PayloadLayout) {
  GbaSave s;
  s.configure_flash(131072);
  std::vector<uint8_t> p = save_bytes(s);
  // With no EEPROM bits buffered and SRAM off, the fixed fields take 8258 bytes, and the Flash
  // contents add 131072.
  EXPECT_EQ(p.size(), 8258u + 131072u);
  // B = 8214 with no buffered bits: flash_enabled, then flash_size.
  EXPECT_EQ(p[8214 + 9], 1);
  // The size is stored with its low byte first. 131072 is 0x020000, so the three bytes are 0, 0
  // and 2.
  EXPECT_EQ(p[8214 + 10] | (p[8214 + 11] << 8) | (p[8214 + 12] << 16), 131072);
  EXPECT_EQ(p[8214 + 22], 0xC2);
}

// Puts all three chips in the middle of some work, saves, restores into a fresh object and
// compares the bytes. It then carries on with both objects, since a field missing from the format
// would go unnoticed in a byte comparison.
TEST(SaveSnapshot, RoundTripEveryField) {
  GbaSave s;
  s.configure_sram(65536);
  s.configure_eeprom(8192);
  s.configure_flash(131072);
  s.sram_write(3, 9);
  const std::array<uint8_t, 8> payload = {1, 2, 3, 4, 5, 6, 7, 8};
  send(s, write_request(0x11, 14, payload));
  send(s, read_request(0x11, 14));
  read_answer(s, 10);        // answer half shifted out
  // The new bits are buffered while 58 answer bits are still unread, so both kinds of EEPROM state
  // are in the snapshot. They do not move the read position, which stays at 10.
  send(s, {1, 0, 0, 1, 1});  // half-received request
  flash_bank(s, 1);
  flash_program(s, 0x20, 0x21);
  s.flash_write(0x5555, 0xAA);  // command in progress
  std::vector<uint8_t> first = save_bytes(s);

  GbaSave t;
  gbakiln::debug::SnapshotReader r(first);
  ASSERT_TRUE(t.deserialize(r));
  EXPECT_EQ(save_bytes(t), first);
  EXPECT_EQ(t.eeprom_bits, s.eeprom_bits);
  EXPECT_EQ(t.eeprom_read_pos, 10u);
  EXPECT_EQ(t.flash_state, 1);
  EXPECT_EQ(t.flash_bank, 1);
  EXPECT_TRUE(t.dirty);

  // The restored chip continues the interrupted work exactly like the original.
  for (GbaSave* x : {&s, &t}) {
    // The 0xAA written before the snapshot left state 1. These two writes finish the sequence with
    // command 0x90, which works on the copy only if that state was restored.
    x->flash_write(0x2AAA, 0x55);
    x->flash_write(0x5555, 0x90);
  }
  EXPECT_EQ(t.flash_id_mode, s.flash_id_mode);
  EXPECT_EQ(read_answer(t, 58), read_answer(s, 58));
  EXPECT_EQ(save_bytes(t), save_bytes(s));
}

TEST(SaveSnapshot, PayloadEndingEarlyKeepsLaterChips) {
  GbaSave src;
  src.configure_eeprom(512);
  std::vector<uint8_t> full = save_bytes(src);
  // With no bits buffered, the EEPROM part is 8214 + 9 bytes long. A payload that stops exactly
  // there is accepted, and Flash and SRAM in the target keep what they had.
  std::vector<uint8_t> eeprom_only(full.begin(), full.begin() + 8214 + 9);

  GbaSave dst;
  dst.configure_flash(65536);
  flash_program(dst, 0x42, 0x24);
  dst.configure_sram(32768);
  dst.sram_write(1, 2);
  gbakiln::debug::SnapshotReader r(eeprom_only);
  ASSERT_TRUE(dst.deserialize(r));
  EXPECT_TRUE(dst.eeprom_enabled);
  EXPECT_EQ(dst.eeprom_size, 512u);
  EXPECT_TRUE(dst.flash_enabled);
  EXPECT_EQ(dst.flash_read(0x42), 0x24);
  EXPECT_EQ(dst.sram_read(1), 2);

  // Ending right after the Flash contents keeps SRAM.
  std::vector<uint8_t> up_to_flash(full.begin(), full.end() - 13);
  GbaSave dst2;
  dst2.configure_sram(32768);
  dst2.sram_write(7, 7);
  gbakiln::debug::SnapshotReader r2(up_to_flash);
  ASSERT_TRUE(dst2.deserialize(r2));
  EXPECT_FALSE(dst2.flash_enabled);
  EXPECT_EQ(dst2.sram_read(7), 7);
}

// Overwrites four bytes with the low byte first, the order the snapshot uses. The caller must
// leave room for at + 4 bytes.
void put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(SaveSnapshot, RejectsInconsistentSectionsAndKeepsState) {
  GbaSave src;
  src.configure_eeprom(512);
  src.configure_flash(65536);
  src.configure_sram(32768);
  send(src, {1, 1, 0});
  const std::vector<uint8_t> good = save_bytes(src);
  // The three bits sent above are stored one byte each from 8214, which moves the following fields
  // up by 3. C is where the SRAM part begins, after 31 bytes of fields and the Flash contents.
  const size_t B = 8214 + 3;
  const size_t C = B + 31 + 65536;

  struct Mutation {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  // Each entry spoils one field of a valid snapshot, several just past a limit. 74 is one more
  // than the 73 bits of a 6-bit-address write, position 68 is one past the last answer bit, and
  // address 512 follows the last block at 504.
  const Mutation cases[] = {
      {"eeprom size above 8 KiB",
       [](auto& p) {
         // Bytes 2 and 3 are the low bytes of the EEPROM size, so these two assignments make it
         // 0x4001, or 16385.
         p[2] = 0x01;
         p[3] = 0x40;
       }},  // 0x4001
      {"eeprom size 0 while enabled",
       [](auto& p) {
         p[2] = 0;
         p[3] = 0;
       }},
      {"address bits not matching size", [](auto& p) { put32(p, 10, 14); }},
      {"mask not matching size", [](auto& p) { put32(p, 14, 0xFFFF); }},
      {"bit count beyond the longest request", [](auto& p) { put32(p, 8210, 74); }},
      {"bit count beyond the payload", [](auto& p) { put32(p, 8210, 0xFFFFFFF0u); }},
      {"bit value other than 0/1", [](auto& p) { p[8214] = 2; }},
      {"read position beyond the answer", [&](auto& p) { put32(p, B + 5, 68); }},
      {"read address unaligned", [&](auto& p) { put32(p, B + 1, 4); }},
      {"read address beyond the chip", [&](auto& p) { put32(p, B + 1, 512); }},
      {"flash size invalid", [&](auto& p) { p[B + 10] = 0x01; }},
      {"flash banks wrong", [&](auto& p) { put32(p, B + 18, 2); }},
      {"flash state out of range", [&](auto& p) { p[B + 24] = 8; }},
      {"flash bank out of range", [&](auto& p) { p[B + 26] = 1; }},
      {"flash length disagrees with size", [&](auto& p) { put32(p, B + 27, 65535); }},
      {"sram size invalid", [&](auto& p) { p[C + 1] = 0x01; }},
      {"sram length disagrees with size", [&](auto& p) { put32(p, C + 9, 65536); }},
  };
  for (const Mutation& m : cases) {
    std::vector<uint8_t> bad = good;
    m.apply(bad);
    GbaSave dst;
    // The target differs from the snapshot and holds a programmed byte. If deserialize stored some
    // fields before it found the bad one, the bytes compared below would differ.
    dst.configure_flash(131072);
    flash_program(dst, 5, 0x55);
    const std::vector<uint8_t> before = save_bytes(dst);
    gbakiln::debug::SnapshotReader r(bad);
    EXPECT_FALSE(dst.deserialize(r)) << m.what;
    EXPECT_EQ(save_bytes(dst), before) << m.what;
  }
}

TEST(SaveSnapshot, TruncatedInsideAFieldIsRejected) {
  GbaSave src;
  src.configure_eeprom(8192);
  src.configure_flash(65536);
  src.configure_sram(32768);
  const std::vector<uint8_t> good = save_bytes(src);
  const size_t eeprom_end = 8214 + 9;
  const size_t flash_end = eeprom_end + 31 + 65536;
  // Unlike a payload that ends on a chip boundary, these cuts must be refused. Length 17 stops
  // inside the address mask, 8210 stops before the buffered-bit count, and the last one lacks a
  // single SRAM byte.
  for (size_t len : {size_t(0), size_t(1), size_t(17), size_t(8210), eeprom_end - 1, eeprom_end + 1, eeprom_end + 30,
                     flash_end - 1, flash_end + 1, good.size() - 1}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + len);
    GbaSave dst;
    dst.configure_sram(65536);
    dst.sram_write(9, 9);
    const std::vector<uint8_t> before = save_bytes(dst);
    gbakiln::debug::SnapshotReader r(cut);
    EXPECT_FALSE(dst.deserialize(r)) << len;
    EXPECT_EQ(save_bytes(dst), before) << len;
  }
}

}  // namespace
