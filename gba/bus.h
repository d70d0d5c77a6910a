#pragma once

// The handheld's whole address space: work RAMs and video memories as plain
// arrays, every memory-mapped device embedded by value, the BIOS and cartridge
// images borrowed.

#include <cstdint>

#include "base/memory_map.h"
#include "gba/audio.h"
#include "gba/gpio.h"
#include "gba/io.h"
#include "gba/matrix.h"
#include "gba/ppu_generations.h"
#include "gba/rtc.h"
#include "gba/save.h"
#include "src/armv4t/instr.h"

namespace gbakiln::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace gbakiln::debug

namespace gba {

class GbaBios;

// The regions of the address map (base/memory_map.h decodes them).
enum class Region : uint8_t {
  Bios = GK_REGION_BIOS,
  Ewram = GK_REGION_EWRAM,
  Iwram = GK_REGION_IWRAM,
  Io = GK_REGION_IO,
  Palette = GK_REGION_PALETTE,
  Vram = GK_REGION_VRAM,
  Oam = GK_REGION_OAM,
  Rom = GK_REGION_ROM,
  Save = GK_REGION_SAVE,
  OpenBus = GK_REGION_OPEN_BUS,
  Unknown = GK_REGION_UNKNOWN,
};

Region classify(uint32_t addr);
uint32_t resolve_offset(uint32_t addr, Region r);
const char* region_name(Region r);

// Optional observer of bus accesses. Memory kinds of the write notification:
// 0 EWRAM, 1 IWRAM, 2 palette, 3 VRAM, 4 OAM, 5 anything else.
class BusWriteObserver {
 public:
  virtual ~BusWriteObserver();
  // Returns true to suppress the write.
  virtual bool on_bus_write(uint8_t kind, uint64_t offset, uint32_t addr, uint8_t width, uint32_t old_value,
                            uint32_t new_value) = 0;
  virtual void on_bus_read(uint32_t addr);
};

// Cartridge read hooks: a non-zero result replaces the value with *out.
using RomRead16Override = int (*)(uint32_t addr, uint16_t value, uint16_t* out);
using RomRead32Override = int (*)(uint32_t addr, uint32_t value, uint32_t* out);
extern RomRead16Override g_rom_read16_override;
extern RomRead32Override g_rom_read32_override;
// Both hooks back to none.
void reset_rom_read_overrides_state();

class MemoryBus : public armv4t::Bus {
 public:
  ~MemoryBus() override;
};

class GbaBus : public MemoryBus {
 public:
  static constexpr uint32_t kEwramSize = GK_MAP_EWRAM_SIZE;
  static constexpr uint32_t kIwramSize = GK_MAP_IWRAM_SIZE;
  static constexpr uint32_t kPaletteSize = GK_MAP_PALETTE_SIZE;
  static constexpr uint32_t kVramSize = GK_MAP_VRAM_SIZE;
  static constexpr uint32_t kOamSize = GK_MAP_OAM_SIZE;
  static constexpr uint64_t kSnapshotBytes = 395416;

  GbaBus();
  ~GbaBus() override;
  GbaBus(const GbaBus&) = delete;
  GbaBus& operator=(const GbaBus&) = delete;

  uint8_t read8(uint32_t addr) override;
  uint16_t read16(uint32_t addr) override;
  uint32_t read32(uint32_t addr) override;
  void write8(uint32_t addr, uint8_t value) override;
  void write16(uint32_t addr, uint16_t value) override;
  void write32(uint32_t addr, uint32_t value) override;
  // The fixed wait table of the address map, in line so that a caller
  // holding a GbaBus (or a bus that forwards to one) pays no call.
  uint32_t access_cycles(uint32_t addr, uint8_t width, bool sequential) const final {
    return gk_map_access_cycles(addr, width, sequential ? 1 : 0);
  }
  virtual void log_unmapped(uint32_t addr, uint32_t value, bool is_write, uint8_t width);

  uint32_t prefetch_word(uint32_t pc, bool thumb) const;
  // BIOS reads outside the BIOS return the BIOS word fetched last: called
  // with each new PC, it latches that word while pc is in the BIOS.
  void latch_bios_fetch(uint32_t pc, bool thumb) {
    if (pc <= GK_MAP_BIOS_LAST) bios_open_bus = prefetch_word(pc, thumb);
  }

  // Whether a cartridge read of W bytes at off (addr's offset in the
  // image) is a plain read of the image: inside it, outside the GPIO port,
  // with no mapper, EEPROM or read hook that could answer instead.
  template <unsigned W>
  bool plain_rom_read(uint32_t addr, uint32_t off) const {
    if (matrix.enabled || rom_data == nullptr || uint64_t{off} + W > matrix.rom_size) return false;
    if (gk_map_gpio_port(off, W)) return false;
    if (save.eeprom_enabled && (addr >> 24) == GK_MAP_TOP_EEPROM) return false;
    if constexpr (W == 2) return g_rom_read16_override == nullptr;
    if constexpr (W == 4) return g_rom_read32_override == nullptr;
    return true;
  }
  bool observe_write(Region r, uint64_t offset, uint32_t addr, uint8_t width, uint32_t value);

  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Reads a "BUS0" payload. A payload whose memories or counters are cut
  // short, or whose clock or mapper part does not check out, is refused:
  // false, and the bus is left as it was.
  bool deserialize(gbakiln::debug::SnapshotReader& r);

  const GbaBios* bios = nullptr;
  const uint8_t* rom_data = nullptr;
  uint64_t rom_size = 0;
  bool bios_readable = true;
  bool shadow_default = false;
  uint32_t bios_open_bus = 0;
  uint32_t last_pc = 0;
  bool last_thumb = false;
  // Where the driver leaves the newest read it served without the bus (0:
  // none since the bus last learnt who read): bit 31 set, bit 28 the Thumb
  // state, the PC below. take_read_record brings the three fields above up
  // to date from it; everything here that reads them calls it first.
  uint32_t* read_record = nullptr;
  void take_read_record() {
    if (read_record == nullptr || *read_record == 0) return;
    const uint32_t r = *read_record;
    *read_record = 0;
    last_pc = r & 0x0FFFFFFFu;
    last_thumb = (r & 0x10000000u) != 0;
    bios_readable = last_pc <= 0x3FFFu;
  }
  // bios_readable as take_read_record would leave it.
  bool bios_readable_now() const {
    if (read_record == nullptr || *read_record == 0) return bios_readable;
    return (*read_record & 0x0FFFFFFFu) <= 0x3FFFu;
  }
  uint8_t ewram[kEwramSize] = {};
  uint8_t iwram[kIwramSize] = {};
  uint8_t palette[kPaletteSize] = {};
  uint8_t vram[kVramSize] = {};
  uint8_t oam[kOamSize] = {};
  GbaIo io;
  GbaAudio audio;
  GbaSave save;
  GbaMatrixMemory matrix;
  GbaRtc rtc;
  GbaGyro gyro;
  GpioPort gpio;
  GbaSolarSensor solar;
  uint32_t last_bios_word = 0;
  uint64_t unmapped_count = 0;
  BusWriteObserver* observer = nullptr;
  // Moved by every change to palette, vram or oam; a writer that bypasses
  // the write functions moves them itself.
  VideoMemoryGenerations video_generations;

 private:
  template <unsigned W>
  uint32_t read_rom(uint32_t addr, uint32_t off);
  template <unsigned W>
  uint32_t read_any(uint32_t addr);
  template <unsigned W>
  [[gnu::noinline]] uint32_t read_general(uint32_t addr);
  template <unsigned W>
  void write_any(uint32_t addr, uint32_t value);
  template <unsigned W>
  [[gnu::noinline]] void write_general(uint32_t addr, uint32_t value);
  uint8_t* array_for(Region r, uint32_t* size);
};

}  // namespace gba
