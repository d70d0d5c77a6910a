// The interpreter's decoded instructions stay true to code in RAM whatever
// rewrites it: a bus store, a store of generated code in place, DMA and a
// state load.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/snapshot_stream.h"
#include "gba/machine.h"
#include "runtime/interp_fetch.h"
#include "src/armv4t/decode_cache.h"

using namespace armv4t;

namespace {

constexpr u32 kCode = 0x03000000;
constexpr u32 kSource = 0x02000000;

u32 mov_r0(u32 imm) { return 0xE3A00000u | imm; }

class CodeChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = std::make_unique<gba::Machine>();
    bus = &machine->bus;
    s.cpsr.mode = 0x1F;
  }

  // Runs the ARM instruction at kCode through the cache; returns r0.
  u32 run() {
    s.r[15] = kCode;
    s.r[0] = 0;
    const CachedInstr& e = cache.lookup(kCode, false, gbakiln::interp_fetch(*bus, kCode, false));
    EXPECT_EQ(Interpreter::execute(s, *bus, e.in, e.handler, nullptr), StepResult::Ok);
    return s.r[0];
  }

  std::unique_ptr<gba::Machine> machine;
  gba::GbaBus* bus = nullptr;
  DecodeCache cache;
  CPUState s{};
};

}  // namespace

TEST_F(CodeChanges, BusStore) {
  bus->write32(kCode, mov_r0(1));
  EXPECT_EQ(run(), 1u);
  bus->write32(kCode, mov_r0(2));
  EXPECT_EQ(run(), 2u);
}

TEST_F(CodeChanges, StoreInPlace) {
  bus->write32(kCode, mov_r0(1));
  EXPECT_EQ(run(), 1u);
  const u32 word = mov_r0(3);  // as generated code stores to work RAM
  std::memcpy(bus->iwram + (kCode & 0x7FFF), &word, 4);
  EXPECT_EQ(run(), 3u);
}

TEST_F(CodeChanges, Dma) {
  bus->write32(kCode, mov_r0(1));
  EXPECT_EQ(run(), 1u);
  bus->write32(kSource, mov_r0(4));
  bus->write32(0x040000D4, kSource);               // DMA3 source
  bus->write32(0x040000D8, kCode);                 // destination
  bus->write32(0x040000DC, 1u | (0x8400u << 16));  // one word, 32-bit, now
  ASSERT_EQ(bus->read32(kCode), mov_r0(4));
  EXPECT_EQ(run(), 4u);
}

TEST_F(CodeChanges, StateLoad) {
  bus->write32(kCode, mov_r0(5));
  gbakiln::debug::SnapshotWriter w;
  bus->serialize(w);
  bus->write32(kCode, mov_r0(6));
  EXPECT_EQ(run(), 6u);
  gbakiln::debug::SnapshotReader r(w.data());
  ASSERT_TRUE(bus->deserialize(r));
  EXPECT_EQ(run(), 5u);
}

TEST_F(CodeChanges, FetchReadsLikeTheBus) {
  // Work RAM (a misaligned ARM fetch included), the end of IWRAM, the
  // cartridge image and past it, and the BIOS, whose word fetch latches.
  std::vector<uint8_t> rom(0x400);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + 1);
  machine->insert_cartridge(rom.data(), rom.size());
  bus->matrix.configure(rom.data(), rom.size());
  machine->install_bios(machine->bios);
  for (u32 i = 0; i < 16; ++i) bus->write32(kCode + 4 * i, 0x11223344u * (i + 1));
  const u32 addrs[] = {kCode,      kCode + 2,  kCode + 6,  0x03007FFE, 0x02000010, 0x08000000,
                       0x08000102, 0x080003FE, 0x08000400, 0x0A000010, 0x00000008};
  for (const u32 a : addrs) {
    for (const bool thumb : {false, true}) {
      const u32 want = thumb ? bus->read16(a) : bus->read32(a);
      bus->last_bios_word = 0;
      EXPECT_EQ(gbakiln::interp_fetch(*bus, a, thumb), want) << std::hex << a << " thumb " << thumb;
      if (a == 0x00000008 && !thumb) {
        EXPECT_EQ(bus->last_bios_word, want);
      }
    }
  }
}

namespace {

// A device that keeps the cartridge's GPIO port live.
class LivePins : public gba::GpioDevice {
 public:
  bool gpio_active() const override { return true; }
  void gpio_write(uint8_t) override {}
  int gpio_drive(uint8_t pin) const override { return pin == 0 ? 1 : -1; }
};

int invert16(uint32_t, uint16_t v, uint16_t* out) {
  *out = static_cast<uint16_t>(~v);
  return 1;
}
int invert32(uint32_t, uint32_t v, uint32_t* out) {
  *out = ~v;
  return 1;
}

}  // namespace

// Cartridge fetches that must see what the bus sees rather than the image:
// the live GPIO registers (and the image just around them), and read hooks.
TEST_F(CodeChanges, FetchSeesGpioAndReadHooksLikeTheBus) {
  std::vector<uint8_t> rom(0x400);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + 1);
  machine->insert_cartridge(rom.data(), rom.size());
  bus->matrix.configure(rom.data(), rom.size());
  LivePins pins;
  bus->gpio.attach(&pins);
  bus->gpio.readable = 1;
  bus->gpio.direction = 0x0E;
  bus->gpio.data = 0x0A;
  bus->gpio.latch_driven();
  struct Hooks {
    const char* name;
    gba::RomRead16Override h16;
    gba::RomRead32Override h32;
  };
  const Hooks hooks[] = {
      {"no hook", nullptr, nullptr}, {"halfword hook", invert16, nullptr}, {"word hook", nullptr, invert32}};
  const u32 addrs[] = {0x080000C0, 0x080000C2, 0x080000C4, 0x080000C6, 0x080000C8, 0x080000CA, 0x08000100};
  for (const Hooks& h : hooks) {
    SCOPED_TRACE(h.name);
    gba::g_rom_read16_override = h.h16;
    gba::g_rom_read32_override = h.h32;
    for (const u32 a : addrs) {
      for (const bool thumb : {false, true}) {
        const u32 want = thumb ? bus->read16(a) : bus->read32(a);
        EXPECT_EQ(gbakiln::interp_fetch(*bus, a, thumb), want) << std::hex << a << " thumb " << thumb;
      }
    }
  }
  gba::g_rom_read16_override = nullptr;
  gba::g_rom_read32_override = nullptr;
  // The port does differ from the image there, so the rows above test it.
  EXPECT_NE(bus->read16(0x080000C4), static_cast<u32>(rom[0xC4] | (rom[0xC5] << 8)));
}
