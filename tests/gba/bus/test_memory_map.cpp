/*
 * Checks how guest addresses reach memory, from region and offset decoding to access times,
 * mirrors, array ends and open bus. The cartridge tests rely on an image whose halfwords hold
 * their own offset / 2, so an expected value can be computed from the address. Several answers can
 * replace the image: EEPROM, GPIO port, read hooks and page mapper, each tested alone and then
 * against image_read as the reference. The read hooks are globals, so a test that installs them
 * must clear them before it ends. unmapped_count serves throughout to tell a logged access from a
 * silently handled one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bus_fixture.h"

using gba::GbaBus;
using gba::Region;
using gba_bus_test::BusWithRom;

namespace {

// Offsets are reduced to the size of the mirror: EWRAM repeats every 0x40000 bytes, so 0x02040005
// gives 5. VRAM repeats every 0x20000 although only 0x18000 bytes exist, so 0x06018000 keeps
// offset 0x18000. I/O and save offsets are not folded to the size of their storage.
TEST(MemoryMap, ClassifyAndResolveOffset) {
  struct Case {
    uint32_t addr;
    Region region;
    uint32_t offset;
  } cases[] = {
      {0x00000000, Region::Bios, 0x0},       {0x00003FFF, Region::Bios, 0x3FFF},   {0x00004000, Region::OpenBus, 0},
      {0x00FFFFFF, Region::OpenBus, 0},      {0x01000000, Region::OpenBus, 0},     {0x02000000, Region::Ewram, 0},
      {0x0203FFFF, Region::Ewram, 0x3FFFF},  {0x02040005, Region::Ewram, 5},       {0x02FFFFFF, Region::Ewram, 0x3FFFF},
      {0x03000000, Region::Iwram, 0},        {0x03007FFC, Region::Iwram, 0x7FFC},  {0x03FF8010, Region::Iwram, 0x10},
      {0x04000000, Region::Io, 0},           {0x04000410, Region::Io, 0x410},      {0x04FFFFFF, Region::Io, 0xFFFFFF},
      {0x05000000, Region::Palette, 0},      {0x05000400, Region::Palette, 0},     {0x050007FE, Region::Palette, 0x3FE},
      {0x06000000, Region::Vram, 0},         {0x06017FFF, Region::Vram, 0x17FFF},  {0x06018000, Region::Vram, 0x18000},
      {0x06020004, Region::Vram, 4},         {0x07000000, Region::Oam, 0},         {0x07000404, Region::Oam, 4},
      {0x08000000, Region::Rom, 0},          {0x09FFFFFF, Region::Rom, 0x1FFFFFF}, {0x0A000010, Region::Rom, 0x10},
      {0x0DFFFFFE, Region::Rom, 0x1FFFFFE},  {0x0E000000, Region::Save, 0},        {0x0E00FFFF, Region::Save, 0xFFFF},
      {0x0F000001, Region::Save, 0x1000001}, {0x10000000, Region::OpenBus, 0},     {0xFFFFFFFF, Region::OpenBus, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr);
    EXPECT_EQ(gba::classify(c.addr), c.region);
    EXPECT_EQ(gba::resolve_offset(c.addr, c.region), c.offset);
  }
  EXPECT_EQ(gba::resolve_offset(0x02000010, Region::Unknown), 0u);
}

TEST(MemoryMap, RegionNames) {
  const char* names[] = {"BIOS", "EWRAM", "IWRAM", "IO", "PAL", "VRAM", "OAM", "ROM", "SAVE", "OPENBUS", "UNKNOWN"};
  for (int i = 0; i <= 10; ++i) EXPECT_STREQ(gba::region_name(static_cast<Region>(i)), names[i]);
  EXPECT_STREQ(gba::region_name(static_cast<Region>(11)), "??");
  EXPECT_STREQ(gba::region_name(static_cast<Region>(255)), "??");
}

// A word on a 16-bit bus costs two halfword accesses: 3 + 3 = 6 in EWRAM, and in ROM 5 + 3 = 8 for
// a first access or 3 + 3 = 6 for a sequential one. Save space costs 5 at any width.
TEST(MemoryMap, AccessCycles) {
  GbaBus* bus = new GbaBus;
  struct Case {
    uint32_t addr;
    uint8_t width;
    bool seq;
    uint32_t cycles;
  } cases[] = {
      {0x00000000, 4, false, 1}, {0x00000000, 2, true, 1},  {0x01000000, 4, false, 1}, {0x02000000, 4, false, 6},
      {0x02000000, 4, true, 6},  {0x02000000, 2, false, 3}, {0x02000000, 1, true, 3},  {0x03000000, 4, false, 1},
      {0x04000000, 4, false, 1}, {0x05000000, 4, false, 2}, {0x05000000, 2, false, 1}, {0x06000000, 4, true, 2},
      {0x06000000, 1, false, 1}, {0x07000000, 4, false, 1}, {0x08000000, 4, true, 6},  {0x08000000, 4, false, 8},
      {0x0D000000, 2, true, 3},  {0x0C000000, 2, false, 5}, {0x0A000000, 1, false, 5}, {0x0E000000, 4, false, 5},
      {0x0E000000, 1, true, 5},  {0x0F000000, 4, false, 1}, {0x12000000, 4, false, 6},  // bits 24-27 only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " w" << int(c.width) << " s" << c.seq);
    EXPECT_EQ(bus->access_cycles(c.addr, c.width, c.seq), c.cycles);
  }
  delete bus;
}

// BIOS bytes are readable only while bios_readable is set. Otherwise a read returns bios_open_bus,
// with the low address bits choosing the part: in 0xA1B2C3D4, byte 3 is 0xA1 and the halfword at 2
// is 0xA1B2.
TEST(MemoryMap, BiosReadsAndProtection) {
  BusWithRom f;
  GbaBus& bus = *f.bus;
  const uint32_t w = gba_bus_test::bios_word(*f.bios, 0x100);
  EXPECT_EQ(bus.read32(0x100), w);
  EXPECT_EQ(bus.last_bios_word, w);
  EXPECT_EQ(bus.read16(0x102), w >> 16);
  EXPECT_EQ(bus.read8(0x101), (w >> 8) & 0xFF);

  // Outside the BIOS: the last prefetched word, 0 before any.
  bus.bios_readable = false;
  EXPECT_EQ(bus.read32(0x100), 0u);
  bus.bios_open_bus = 0xA1B2C3D4;
  EXPECT_EQ(bus.read32(0x200), 0xA1B2C3D4u);
  EXPECT_EQ(bus.read8(0x00000003), 0xA1u);
  EXPECT_EQ(bus.read8(0x00000001), 0xC3u);
  EXPECT_EQ(bus.read16(0x00000002), 0xA1B2u);
  EXPECT_EQ(bus.read16(0x00000000), 0xC3D4u);
  EXPECT_EQ(bus.last_bios_word, w) << "protected reads do not update the latch";

  // Writes to the BIOS are dropped; unaligned reads at its end stay inside.
  bus.bios_readable = true;
  bus.write32(0x100, 0);
  EXPECT_EQ(bus.read32(0x100), w);
  // A word at 0x3FFE would run two bytes past the 16 KiB image and gives 0; the halfword there
  // still fits.
  EXPECT_EQ(bus.read32(0x3FFE), 0u);
  EXPECT_EQ(bus.read16(0x3FFE), uint32_t(f.bios->data[0x3FFE] | (f.bios->data[0x3FFF] << 8)));
  EXPECT_EQ(bus.unmapped_count, 0u);

  bus.bios = nullptr;
  bus.bios_open_bus = 0x11223344;
  EXPECT_EQ(bus.read32(0x100), 0x11223344u) << "without a BIOS image the open-bus word shows";
}

// The prefetched word lies two instructions ahead: pc + 8 in ARM state and pc + 4 in Thumb state,
// where the one halfword fills both halves. For pc 0x08000100 that is offset 0x108, giving
// 0x00850084, or offset 0x104, giving 0x00820082.
TEST(MemoryMap, PrefetchWord) {
  BusWithRom f;
  GbaBus& bus = *f.bus;
  const uint32_t rom_word = uint32_t(0x108 / 2) | (uint32_t(0x108 / 2 + 1) << 16);
  struct Case {
    uint32_t pc;
    bool thumb;
    uint32_t expect;
  } cases[] = {
      {0x08000100, false, rom_word},
      {0x0A000100, false, rom_word},                                 // ROM mirror
      {0x08000100, true, (0x104u / 2) * 0x00010001u},                // halfword replicated
      {0x00000100, false, gba_bus_test::bios_word(*f.bios, 0x108)},  // inside the BIOS
      {0x00000100, true, (gba_bus_test::bios_word(*f.bios, 0x104) & 0xFFFF) * 0x00010001u},
      {0x03000100, false, 0},  // code in RAM
      {0x02000000, true, 0},
      {0x087FFFF8, false, 0},                                    // past the 8 MiB image
      {0x07FFFFF8, false, uint32_t(0) | (1u << 16)},             // t wraps into ROM offset 0
      {0xFFFFFFF8, false, gba_bus_test::bios_word(*f.bios, 0)},  // 32-bit wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pc << " thumb " << c.thumb);
    EXPECT_EQ(bus.prefetch_word(c.pc, c.thumb), c.expect);
  }
}

// A read with nothing behind it returns the word prefetched for last_pc, shifted to the accessed
// bytes, and adds one to the count. Writes are dropped and counted as well.
TEST(MemoryMap, UnmappedReadsShowPrefetchAndCount) {
  BusWithRom f;
  GbaBus& bus = *f.bus;
  bus.last_pc = 0x08000100;
  bus.last_thumb = false;
  const uint32_t v = bus.prefetch_word(0x08000100, false);
  ASSERT_NE(v, 0u);
  EXPECT_EQ(bus.read32(0x00004000), v);
  EXPECT_EQ(bus.unmapped_count, 1u);
  EXPECT_EQ(bus.read32(0x10000000), v);
  EXPECT_EQ(bus.read16(0x01000002), v >> 16);
  EXPECT_EQ(bus.read8(0x01000001), (v >> 8) & 0xFF);
  EXPECT_EQ(bus.unmapped_count, 4u);
  bus.write32(0x10000000, 5);
  bus.write8(0x00004000, 5);
  EXPECT_EQ(bus.unmapped_count, 6u);
  // Code running from RAM has no prefetch word in this model, so the open bus reads 0.
  bus.last_pc = 0x03000000;
  EXPECT_EQ(bus.read32(0x00004000), 0u);
}

// Past the image a halfword read returns the low 16 bits of offset / 2. For 0x09000010 that is
// 0x1000010 / 2 = 0x800008, so 0x0008, and a word read adds the next halfword, 0x0009.
TEST(MemoryMap, CartridgeReadsAndOpenBus) {
  BusWithRom f;  // 8 MiB
  GbaBus& bus = *f.bus;
  EXPECT_EQ(bus.read16(0x08000010), 0x0008u);
  EXPECT_EQ(bus.read32(0x08000010), 0x00090008u);
  EXPECT_EQ(bus.read32(0x0A000010), 0x00090008u) << "wait-state mirror";
  EXPECT_EQ(bus.read8(0x08000011), 0x00u);
  EXPECT_EQ(bus.read16(0x087FFFFE), 0xFFFFu);
  // Past the image: the halfword address shows.
  EXPECT_EQ(bus.read32(0x09000010), 0x00090008u);
  EXPECT_EQ(bus.read16(0x09000010), 0x0008u);
  EXPECT_EQ(bus.read8(0x09000010), 0x08u);
  EXPECT_EQ(bus.read8(0x09000011), 0x00u);
  EXPECT_EQ(bus.read32(0x0DFFFFFC), 0xFFFFFFFEu);
  // Offset 0x81FFFE / 2 is 0x40FFFF, giving 0xFFFF; the next halfword is 0x410000, whose low 16
  // bits are 0.
  EXPECT_EQ(bus.read32(0x0881FFFE), 0x0000FFFFu) << "the upper halfword wraps to 0";
  // A word that straddles the end of the image is open bus, not a partial read.
  EXPECT_EQ(bus.read32(0x087FFFFE), 0xFFFFu | (0x0000u << 16));
  EXPECT_EQ(bus.unmapped_count, 0u) << "cartridge open bus logs nothing";
  // Without an image every read is open bus.
  bus.rom_data = nullptr;
  // The open-bus rule gives the same number as the image pattern at this offset.
  EXPECT_EQ(bus.read16(0x08000010), 0x0008u);
}

uint32_t g_hook_calls = 0;
// Replaces the value at a single address. Returning 0 declines, and the bus then keeps the image's
// own value without looking at out.
int hook16(uint32_t addr, uint16_t value, uint16_t* out) {
  ++g_hook_calls;
  if (addr != 0x08000020) return 0;
  *out = static_cast<uint16_t>(value ^ 0xFFFF);
  return 1;
}
int hook32(uint32_t, uint32_t value, uint32_t* out) {
  ++g_hook_calls;
  *out = value + 1;
  return 1;
}

// A hook sees the value read from the image and may replace it. The 16-bit and 32-bit hooks are
// separate, so a word read goes through hook32 alone and gives 0x00110010 + 1.
TEST(MemoryMap, RomReadHooks) {
  BusWithRom f;
  GbaBus& bus = *f.bus;
  gba::g_rom_read16_override = hook16;
  gba::g_rom_read32_override = hook32;
  EXPECT_EQ(bus.read16(0x08000020), 0x0010u ^ 0xFFFF);
  EXPECT_EQ(bus.read16(0x08000022), 0x0011u);
  EXPECT_EQ(bus.read32(0x08000020), 0x00110010u + 1);
  EXPECT_EQ(bus.read8(0x08000020), 0x10u) << "byte reads are not hooked";
  // Reset here so that only the open-bus read below could raise it.
  g_hook_calls = 0;
  EXPECT_EQ(bus.read32(0x09000010), 0x00090008u) << "open bus is not hooked";
  EXPECT_EQ(g_hook_calls, 0u);
  // The hooks are global and would alter cartridge reads in later tests.
  gba::g_rom_read16_override = nullptr;
  gba::g_rom_read32_override = nullptr;
}

// Writes a word at the base and reads it in the mirror, then changes the upper half through the
// mirror and reads it at the base, so both directions are covered.
TEST(MemoryMap, MirrorsReachTheSameBytes) {
  auto bus = std::make_unique<GbaBus>();
  struct Case {
    uint32_t base;
    uint32_t mirror;
  } cases[] = {
      {0x02000100, 0x02040100}, {0x02000100, 0x02FC0100}, {0x03000100, 0x03008100},
      {0x03007FF0, 0x03FFFFF0}, {0x05000010, 0x05000410}, {0x05000010, 0x05FFFC10},
      {0x06000010, 0x06020010}, {0x06010010, 0x06FF0010}, {0x07000010, 0x07000410},
  };
  uint32_t value = 0x12345678;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " " << c.mirror);
    bus->write32(c.base, value);
    EXPECT_EQ(bus->read32(c.mirror), value);
    bus->write16(c.mirror + 2, 0xBEEF);
    EXPECT_EQ(bus->read32(c.base), (value & 0xFFFF) | 0xBEEF0000u);
    // A new value for each pair keeps leftovers of an earlier case from passing.
    value += 0x01010101;
  }
}

// A word that starts in the last three bytes of an array continues at the array's beginning. With
// 0xA1B2C3D4 at the last byte, 0xD4 stays at the end and 0xC3, 0xB2 and 0xA1 go to indices 0, 1
// and 2.
TEST(MemoryMap, MisalignedAccessesAtArrayEndsWrapInsideTheArray) {
  auto bus = std::make_unique<GbaBus>();
  struct Case {
    const char* name;
    uint32_t last;  // guest address of the last byte of the array
    uint8_t* array;
    uint32_t size;
  } cases[] = {
      {"EWRAM", 0x0203FFFF, bus->ewram, GbaBus::kEwramSize},
      {"IWRAM", 0x03007FFF, bus->iwram, GbaBus::kIwramSize},
      {"palette", 0x050003FF, bus->palette, GbaBus::kPaletteSize},
      {"OAM", 0x070003FF, bus->oam, GbaBus::kOamSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neighbouring members must not change: the arrays sit next to each
    // other inside the bus, where the address sanitizer cannot see an overrun.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(bus.get()), reinterpret_cast<uint8_t*>(&bus->io));
    for (uint32_t back = 0; back < 3; ++back) {
      const uint32_t addr = c.last - back;
      bus->write32(addr, 0xA1B2C3D4);
      EXPECT_EQ(bus->read32(addr), 0xA1B2C3D4u);
      const uint32_t off = c.size - 1 - back;
      // The word is little-endian, so byte i is the value shifted right by 8 * i, and the modulus
      // follows the wrap.
      for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.array[(off + i) % c.size], uint8_t(0xA1B2C3D4u >> (8 * i))) << "byte " << i;
      }
    }
    bus->write16(c.last, 0x5A6B);
    EXPECT_EQ(bus->read16(c.last), 0x5A6Bu);
    EXPECT_EQ(c.array[c.size - 1], 0x6B);
    EXPECT_EQ(c.array[0], 0x5A);
    // Only this array's first and last bytes changed.
    const uint8_t* now = reinterpret_cast<const uint8_t*>(bus.get());
    const size_t array_begin = size_t(c.array - reinterpret_cast<uint8_t*>(bus.get()));
    for (size_t i = 0; i < before.size(); ++i) {
      const bool inside = i >= array_begin && i < array_begin + c.size;
      // The writes reach at most index 2 and back to size - 3, so four bytes at either end cover
      // them.
      const bool touched = inside && ((i - array_begin) < 4 || (i - array_begin) >= c.size - 4);
      if (!touched) {
        ASSERT_EQ(now[i], before[i]) << "byte " << i << " of the bus changed";
      }
    }
  }
}

// VRAM has 0x18000 bytes inside a 0x20000-byte mirror, and the remaining 0x8000 hold nothing.
// Unlike the other arrays, VRAM does not wrap an access that crosses its end.
TEST(MemoryMap, VramUpperRangeReadsZeroAndIgnoresWrites) {
  auto bus = std::make_unique<GbaBus>();
  // A nonzero fill, so a read of 0 cannot have come from the array.
  std::memset(bus->vram, 0x77, sizeof bus->vram);
  std::vector<uint8_t> oam_before(bus->oam, bus->oam + sizeof bus->oam);
  for (uint32_t addr : {0x06018000u, 0x0601FFFCu, 0x06038000u, 0x06FFFFFCu}) {
    SCOPED_TRACE(testing::Message() << std::hex << addr);
    bus->write32(addr, 0xFFFFFFFF);
    bus->write16(addr, 0xFFFF);
    bus->write8(addr, 0xFF);
    EXPECT_EQ(bus->read32(addr), 0u);
    EXPECT_EQ(bus->read16(addr + 2), 0u);
    EXPECT_EQ(bus->read8(addr + 3), 0u);
  }
  // An access that starts in range but ends past it is refused whole.
  EXPECT_EQ(bus->read32(0x06017FFE), 0u);
  bus->write32(0x06017FFE, 0);
  EXPECT_EQ(bus->vram[0x17FFE], 0x77);
  EXPECT_EQ(bus->read16(0x06017FFE), 0x7777u);
  EXPECT_EQ(std::vector<uint8_t>(bus->oam, bus->oam + sizeof bus->oam), oam_before);
  EXPECT_EQ(bus->unmapped_count, 0u);
}

// A byte write to palette, VRAM or OAM changes that one byte and leaves the other half of its
// halfword alone.
TEST(MemoryMap, ByteWritesStoreOneByte) {
  auto bus = std::make_unique<GbaBus>();
  bus->write8(0x05000001, 0xAB);
  EXPECT_EQ(bus->palette[0], 0x00);
  EXPECT_EQ(bus->palette[1], 0xAB);
  EXPECT_EQ(bus->palette[2], 0x00);
  bus->write8(0x06000003, 0xCD);
  EXPECT_EQ(bus->read32(0x06000000), 0xCD000000u);
  bus->write8(0x07000002, 0xEF);
  EXPECT_EQ(bus->read16(0x07000002), 0x00EFu);
}

// With no save type configured, reads give 0 and both directions are counted. SRAM is a byte-wide
// memory: wider writes store only their low byte, and wider reads repeat one byte, so 0x34 reads
// as 0x34343434.
TEST(MemoryMap, SaveSpace) {
  auto bus = std::make_unique<GbaBus>();
  EXPECT_EQ(bus->read8(0x0E000000), 0u);
  bus->write8(0x0E000000, 1);
  EXPECT_EQ(bus->unmapped_count, 2u);
  bus->save.configure_sram(32768);
  bus->write8(0x0E000010, 0x5C);
  bus->write16(0x0E000011, 0x1234);  // low byte only
  EXPECT_EQ(bus->read8(0x0E000010), 0x5Cu);
  EXPECT_EQ(bus->read16(0x0E000010), 0x5C5Cu);
  EXPECT_EQ(bus->read32(0x0E000011), 0x34343434u);
  EXPECT_EQ(bus->unmapped_count, 2u);
}

// With EEPROM configured, addresses 0x0D000000 and up carry its serial bit instead of image data.
// Writes there belong to the EEPROM and are not logged, while a write to the mirror below still
// counts as unmapped.
TEST(MemoryMap, EepromAnswersInTheTopCartridgeMirror) {
  BusWithRom f;
  GbaBus& bus = *f.bus;
  bus.save.configure_eeprom(512);
  EXPECT_EQ(bus.read16(0x0D000000), bus.save.eeprom_read_bit());
  EXPECT_EQ(bus.read32(0x0DFFFF00) >> 16, 0u) << "zero-extended";
  EXPECT_EQ(bus.read16(0x0C000010), 0x0008u) << "other mirrors still read the image";
  const uint64_t before = bus.unmapped_count;
  bus.write16(0x0D000000, 1);
  EXPECT_EQ(bus.unmapped_count, before);
  bus.write16(0x0C000000, 1);
  EXPECT_EQ(bus.unmapped_count, before + 1);
}

// An active device that records the pins written to it. Its gpio_drive returns -1, and the port
// then reads back the value that was written.
class PinDevice : public gba::GpioDevice {
 public:
  bool gpio_active() const override { return true; }
  void gpio_write(uint8_t pins) override { last_pins = pins; }
  int gpio_drive(uint8_t) const override { return -1; }
  uint8_t last_pins = 0xFF;
};

// The port occupies offsets 0xC4 to 0xC9 with data, direction and control, one halfword each. It
// takes writes as soon as an active device is attached, but reads show the image until bit 0 of
// control is set.
TEST(MemoryMap, GpioWindowInTheCartridgeSpace) {
  BusWithRom f;
  GbaBus& bus = *f.bus;
  // No active device: the window is plain cartridge bytes and writes log.
  EXPECT_EQ(bus.read16(0x080000C8), 0xC8u / 2);
  bus.write16(0x080000C8, 1);
  EXPECT_EQ(bus.unmapped_count, 1u);
  EXPECT_EQ(bus.gpio.readable, 0);

  PinDevice dev;
  bus.gpio.attach(&dev);
  EXPECT_EQ(bus.read16(0x080000C8), 0xC8u / 2) << "write-only until the control bit is set";
  // Direction comes before data, so the pins are already outputs when 0x05 is written and it
  // reaches the device.
  bus.write16(0x080000C6, 0x0F);  // all pins output
  bus.write16(0x080000C4, 0x05);
  EXPECT_EQ(dev.last_pins, 0x05);
  bus.write16(0x080000C8, 1);
  EXPECT_EQ(bus.unmapped_count, 1u);
  struct Case {
    int width;
    uint32_t addr;
    uint32_t expect;
  } cases[] = {
      {1, 0x080000C4, 0x05},       {1, 0x080000C9, 0x00},       {2, 0x080000C4, 0x0005}, {2, 0x080000C8, 0x0001},
      {4, 0x080000C4, 0x000F0005}, {4, 0x080000C6, 0x0001000F}, {2, 0x0A0000C6, 0x000F}, {1, 0x080000C3, 0xC2 / 2 >> 8},
      {4, 0x080000C8, 0x00650064}, {2, 0x080000CA, 0xCAu / 2},
  };
  // A word at 0xC4 joins data and direction to 0x000F0005. A word at 0xC8 would end at 0xCB,
  // outside the port, so it comes from the image as 0x00650064.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << std::hex << c.addr);
    uint32_t v = 0;
    if (c.width == 1) v = bus.read8(c.addr);
    if (c.width == 2) v = bus.read16(c.addr);
    if (c.width == 4) v = bus.read32(c.addr);
    EXPECT_EQ(v, c.expect);
  }
}

// What a cartridge read of w bytes should give when only the image (and the
// open bus past its end) answers.
uint32_t image_read(const std::vector<uint8_t>& rom, uint32_t addr, unsigned w) {
  const uint32_t off = addr & 0x1FFFFFFu;
  // The whole access must fit; one that crosses the end is answered as open bus from its first
  // byte on.
  if (uint64_t{off} + w <= rom.size()) {
    uint32_t v = 0;
    for (unsigned i = 0; i < w; ++i) v |= uint32_t(rom[off + i]) << (8 * i);
    return v;
  }
  const uint32_t h = off >> 1;
  // The open-bus halfword is split by the lowest address bit, with the odd address taking its high
  // byte.
  if (w == 1) return (off & 1) ? ((h >> 8) & 0xFF) : (h & 0xFF);
  if (w == 2) return h & 0xFFFF;
  return (h & 0xFFFF) | (((h + 1) & 0xFFFF) << 16);
}

uint32_t bus_read(GbaBus& bus, uint32_t addr, unsigned w) {
  if (w == 1) return bus.read8(addr);
  if (w == 2) return bus.read16(addr);
  return bus.read32(addr);
}

// Unlike hook16, this accepts every address, so each halfword read that reaches the hook shows a
// change.
int flip16(uint32_t, uint16_t value, uint16_t* out) {
  *out = static_cast<uint16_t>(value ^ 0xFFFF);
  return 1;
}
int plus_one32(uint32_t, uint32_t value, uint32_t* out) {
  *out = value + 1;
  return 1;
}

// The image is read directly only where no device, hook or mapper answers
// instead: every width at the image's end, around the GPIO port, in the
// mirrors and in the EEPROM mirror, with each of them in turn switched on.
TEST(MemoryMap, CartridgeReadsHandOverToWhatAnswersInstead) {
  enum class State { Plain, Eeprom, Hooks, Gpio };
  // A 17 MiB image: the EEPROM mirror's lower part still lies inside it.
  constexpr size_t kImage = 0x1100000;
  // Offsets around the port, including accesses that start before it or end after it, and around
  // the image's end at 0x1100000, where 0x090FFFFC is the last word. Some repeat in other mirrors;
  // 0x0D000010 is offset 0x1000010 and so would read the image if no EEPROM were present.
  const uint32_t addrs[] = {0x08000000, 0x080000BE, 0x080000C2, 0x080000C3, 0x080000C4, 0x080000C5,
                            0x080000C6, 0x080000C8, 0x080000C9, 0x080000CA, 0x090FFFFC, 0x090FFFFD,
                            0x090FFFFE, 0x090FFFFF, 0x09100000, 0x0A0000C4, 0x0A000010, 0x0C0FFFFE,
                            0x0D000010, 0x0D0000C4, 0x0D0FFFFE, 0x0DFFFFFC, 0x09800000};
  // The port's bytes 0xC4-0xC9 once the pins are outputs driven to 5 and
  // the port is readable: data, direction, control.
  const uint8_t port[6] = {0x05, 0x00, 0x0F, 0x00, 0x01, 0x00};
  // Declared outside the loop so that it outlives the bus it is attached to.
  PinDevice dev;
  for (State st : {State::Plain, State::Eeprom, State::Hooks, State::Gpio}) {
    // A new bus for each state, so nothing switched on earlier carries over.
    BusWithRom f(kImage);
    GbaBus& bus = *f.bus;
    if (st == State::Eeprom) bus.save.configure_eeprom(512);
    if (st == State::Hooks) {
      gba::g_rom_read16_override = flip16;
      gba::g_rom_read32_override = plus_one32;
    }
    if (st == State::Gpio) {
      bus.gpio.attach(&dev);
      bus.write16(0x080000C6, 0x0F);
      bus.write16(0x080000C4, 0x05);
      bus.write16(0x080000C8, 1);
    }
    for (uint32_t addr : addrs) {
      for (unsigned w : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "state " << int(st) << " " << std::hex << addr << " w" << w);
        const uint32_t off = addr & 0x1FFFFFFu;
        const bool in_image = uint64_t{off} + w <= f.rom.size();
        // The word case is separate because shifting a 32-bit value by 32 is undefined.
        const uint32_t mask = w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1;
        // Start from the plain image or open-bus value; the branches below override it where
        // something else answers.
        uint32_t expect = image_read(f.rom, addr, w);
        if (st == State::Eeprom && (addr >> 24) == 0x0D) {
          // The EEPROM's bit is zero-extended to the width of the read, whether or not the image
          // covers the offset.
          expect = bus.save.eeprom_read_bit() & mask;
        } else if (st == State::Gpio && off >= 0xC4 && off + w - 1 <= 0xC9) {
          expect = 0;
          for (unsigned i = 0; i < w; ++i) expect |= uint32_t(port[off - 0xC4 + i]) << (8 * i);
        } else if (st == State::Hooks && in_image && w == 2) {
          expect ^= 0xFFFF;
        } else if (st == State::Hooks && in_image && w == 4) {
          expect += 1;
        }
        EXPECT_EQ(bus_read(bus, addr, w), expect);
      }
    }
    // Cleared at the end of each state, since the next one expects unhooked reads.
    gba::g_rom_read16_override = nullptr;
    gba::g_rom_read32_override = nullptr;
  }
}

// With the page mapper on, the first 8 KiB of every mirror read through
// its pages (the boot map shows image 0x200 at 0x1000), at every width.
TEST(MemoryMap, CartridgeReadsFollowTheMapperWindow) {
  BusWithRom f(48u << 20);
  // Set before configure, which looks at this byte to decide whether the mapper is enabled.
  f.rom[0xAC] = 'M';
  GbaBus& bus = *f.bus;
  bus.matrix.configure(f.rom.data(), f.rom.size());
  ASSERT_TRUE(bus.matrix.enabled);
  const struct {
    uint32_t addr, image_off;
  } cases[] = {{0x08000010, 0x10},      {0x08001000, 0x200},  {0x08001FFC, 0x11FC},   {0x0A001002, 0x202},
               {0x09001000, 0x1001000}, {0x08002000, 0x2000}, {0x08123456, 0x123456}, {0x0C001400, 0x600}};
  for (const auto& c : cases) {
    for (unsigned w : {1u, 2u, 4u}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.addr << " w" << w);
      EXPECT_EQ(bus_read(bus, c.addr, w), image_read(f.rom, c.image_off, w));
    }
  }
}

// Keeps the arguments of the latest write and, when suppress is set, returns true so that the bus
// drops the write.
class RecordingObserver : public gba::BusWriteObserver {
 public:
  bool on_bus_write(uint8_t kind, uint64_t offset, uint32_t addr, uint8_t width, uint32_t old_value,
                    uint32_t new_value) override {
    last = {kind, offset, addr, width, old_value, new_value};
    ++writes;
    return suppress;
  }
  void on_bus_read(uint32_t addr) override { last_read = addr; }
  struct Seen {
    uint8_t kind;
    uint64_t offset;
    uint32_t addr;
    uint8_t width;
    uint32_t old_value;
    uint32_t new_value;
  } last{};
  int writes = 0;
  bool suppress = false;
  uint32_t last_read = 0;
};

// The observer is called before the write takes effect, so it receives the old value and can still
// prevent the change. The kind numbers seen here are 0 for EWRAM, 1 for IWRAM, 3 for VRAM and 5
// for I/O, which differ from the Region values.
TEST(MemoryMap, ObserverSeesOldValuesAndCanSuppress) {
  auto bus = std::make_unique<GbaBus>();
  RecordingObserver obs;
  bus->observer = &obs;
  bus->write32(0x03000010, 0x11223344);
  EXPECT_EQ(obs.last.kind, 1);
  EXPECT_EQ(obs.last.old_value, 0u);
  bus->write16(0x03008012, 0xAAAA);
  EXPECT_EQ(obs.last.kind, 1);
  // The offset is folded to the array, while the address is reported as the guest used it.
  EXPECT_EQ(obs.last.offset, 0x12u);
  EXPECT_EQ(obs.last.addr, 0x03008012u);
  EXPECT_EQ(obs.last.width, 2);
  // The upper half of the 0x11223344 written before, as 0x12 is two bytes into that word.
  EXPECT_EQ(obs.last.old_value, 0x1122u);
  EXPECT_EQ(obs.last.new_value, 0xAAAAu);
  obs.suppress = true;
  bus->write8(0x02000000, 9);
  EXPECT_EQ(obs.last.kind, 0);
  EXPECT_EQ(bus->ewram[0], 0);
  bus->write32(0x0601FFFC, 1);  // past the VRAM array: old value 0
  EXPECT_EQ(obs.last.kind, 3);
  EXPECT_EQ(obs.last.old_value, 0u);
  bus->write32(0x0203FFFE, 1);  // would run past the array: old value 0
  EXPECT_EQ(obs.last.old_value, 0u);
  bus->write16(0x04000200, 1);
  EXPECT_EQ(obs.last.kind, 5);
  // The suppressed write never reached the interrupt enable register.
  EXPECT_EQ(bus->io.ie(), 0u);
  (void)bus->read16(0x04000130);
  EXPECT_EQ(obs.last_read, 0x04000130u);
  // The six writes above, suppressed ones included; the read is reported separately.
  EXPECT_EQ(obs.writes, 6);
}

}  // namespace
