// Memory-map snapshot loader: arbitrary "BUS0" payloads, then accesses
// across the whole address space. A refused payload must leave the bus as it
// was; an accepted one must leave a bus that still works.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/snapshot_stream.h"
#include "gba/bus.h"
#include "gba/machine.h"

namespace {

constexpr size_t kMemoryPart = 395264;  // the five memories

const std::vector<uint8_t>& mapped_rom() {
  // Just above 32 MiB with a game code starting with 'M': the mapper is on.
  static const std::vector<uint8_t> rom = [] {
    std::vector<uint8_t> r((32u << 20) + 0x1000, 0x5A);
    r[0xAC] = 'M';
    return r;
  }();
  return rom;
}

std::vector<uint8_t> save(const gba::GbaBus& bus) {
  gbakiln::debug::SnapshotWriter w;
  bus.serialize(w);
  return w.data();
}

bool fixed_time(std::tm& out) {
  out = std::tm{};
  out.tm_year = 100;
  out.tm_mday = 1;
  return true;
}
uint64_t fixed_ns() { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  bus->rtc.set_host_clock(fixed_time, fixed_ns);
  const std::vector<uint8_t>& rom = mapped_rom();
  bus->rom_data = rom.data();
  bus->rom_size = rom.size();
  bus->matrix.configure(rom.data(), rom.size());

  // Mode bit 0: the input is the payload after a zero memory image, so that
  // the counters, clock and mapper parts are reached.
  std::vector<uint8_t> payload;
  if (data[0] & 1) payload.assign(kMemoryPart, 0);
  payload.insert(payload.end(), data + 1, data + size);

  const std::vector<uint8_t> before = save(*bus);
  gbakiln::debug::SnapshotReader r(payload);
  if (!bus->deserialize(r)) {
    if (save(*bus) != before) std::abort();
    return 0;
  }
  // Walk the cartridge window and a few accesses in every region.
  for (uint32_t off = 0; off < 0x2000; off += 0x1FE) {
    (void)bus->read32(0x08000000 + off);
    (void)bus->read16(0x0A000000 + off + 1);
  }
  for (uint32_t region = 0; region < 16; ++region) {
    const uint32_t addr = (region << 24) | 0x00FFFFFD;
    (void)bus->read32(addr);
    (void)bus->read16(addr);
    bus->write32(addr, 0xFFFFFFFF);
    bus->write16(addr, 0xFFFF);
  }
  (void)bus->prefetch_word(0x08000000, false);
  (void)bus->prefetch_word(0x08000000, true);
  return 0;
}
