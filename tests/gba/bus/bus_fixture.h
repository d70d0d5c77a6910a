#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/machine.h"

namespace gba_bus_test {

// A cartridge image whose every halfword holds its own halfword index (low
// 16 bits), so any read shows where it landed.
inline std::vector<uint8_t> patterned_rom(size_t size) {
  std::vector<uint8_t> rom(size);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint16_t h = static_cast<uint16_t>(i >> 1);
    rom[i] = static_cast<uint8_t>(h);
    rom[i + 1] = static_cast<uint8_t>(h >> 8);
  }
  return rom;
}

// A BIOS image whose byte n is (n * 7 + 3) & 0xFF.
inline std::unique_ptr<gba::GbaBios> patterned_bios() {
  auto bios = std::make_unique<gba::GbaBios>();
  for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios->data[i] = static_cast<uint8_t>(i * 7 + 3);
  bios->loaded = true;
  return bios;
}

inline uint32_t bios_word(const gba::GbaBios& b, uint32_t off) {
  return uint32_t(b.data[off]) | (uint32_t(b.data[off + 1]) << 8) | (uint32_t(b.data[off + 2]) << 16) |
         (uint32_t(b.data[off + 3]) << 24);
}

// The clock's snapshot part depends on the host time; tests that compare
// whole payloads give it a host clock that stands still.
inline bool fixed_local_time(std::tm& out) {
  out = std::tm{};
  out.tm_year = 126;
  out.tm_mon = 11;
  out.tm_mday = 19;
  out.tm_hour = 4;
  return true;
}
inline uint64_t fixed_monotonic_ns() { return 1000000000ull; }
inline void freeze_clock(gba::GbaBus& bus) { bus.rtc.set_host_clock(fixed_local_time, fixed_monotonic_ns); }

struct BusWithRom {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  std::vector<uint8_t> rom;
  gba::GbaBios* bios = &machine->bios;

  explicit BusWithRom(size_t rom_size = 8u << 20) : rom(patterned_rom(rom_size)) {
    machine->insert_cartridge(rom.data(), rom.size());
    bus->matrix.configure(rom.data(), rom.size());
    machine->install_bios(*patterned_bios());
  }
};

}  // namespace gba_bus_test
