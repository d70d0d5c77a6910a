/*
 * Routes reads and writes of 1, 2 or 4 bytes to memories, devices, cartridge and save hardware.
 * The public accessors go through read_any and write_any, which handle work RAM and plain
 * cartridge reads directly and pass the rest to read_general and write_general, where the address
 * becomes a region and an offset. An observer may suppress a write, and changes to video memory
 * move a counter. BIOS and open-bus reads depend on who is reading, so the pending read_record is
 * taken in first. Snapshots carry the memories, then the clock and the mapper, in a fixed order.
 */
#include "gba/bus.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/memory_map.h"
#include "base/snapshot_stream.h"
#include "base/switches.h"
#include "gba/bios.h"

namespace sw = gbakiln::switches;

namespace gba {

// The hooks are shared by every bus in the process. Setting one takes cartridge reads of its width
// off the fast path, because plain_rom_read tests these pointers; byte reads have no hook.
RomRead16Override g_rom_read16_override = nullptr;
RomRead32Override g_rom_read32_override = nullptr;

void reset_rom_read_overrides_state() {
  g_rom_read16_override = nullptr;
  g_rom_read32_override = nullptr;
}

// The cast holds because each enumerator takes its value from the matching GK_REGION constant.
Region classify(uint32_t addr) { return static_cast<Region>(gk_map_region(addr)); }

uint32_t resolve_offset(uint32_t addr, Region r) { return gk_map_offset(addr, static_cast<int>(r)); }

const char* region_name(Region r) {
  switch (r) {
    case Region::Bios: return "BIOS";
    case Region::Ewram: return "EWRAM";
    case Region::Iwram: return "IWRAM";
    case Region::Io: return "IO";
    case Region::Palette: return "PAL";
    case Region::Vram: return "VRAM";
    case Region::Oam: return "OAM";
    case Region::Rom: return "ROM";
    case Region::Save: return "SAVE";
    case Region::OpenBus: return "OPENBUS";
    case Region::Unknown: return "UNKNOWN";
  }
  return "??";
}

BusWriteObserver::~BusWriteObserver() = default;
// Empty by default, so an observer interested only in writes need not override it.
void BusWriteObserver::on_bus_read(uint32_t) {}

MemoryBus::~MemoryBus() = default;

namespace {

// Little-endian load of W bytes that are known to lie inside their memory.
template <unsigned W>
inline uint32_t load_at(const uint8_t* p) {
  if constexpr (W == 1) return p[0];
  if constexpr (W == 2) return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
  // memcpy permits any alignment of p. It takes the word in host order, so this path relies on a
  // little-endian host.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Little-endian load/store of W bytes at off in a power-of-two sized array.
// An access that would run past the end wraps to the start, as the next
// mirror of the memory would.
template <unsigned W>
inline uint32_t load(const uint8_t* a, uint32_t size, uint32_t off) {
  // In a 1 KiB array, a 4-byte load at 0x3FE fails this test and collects bytes 0x3FE, 0x3FF, 0
  // and 1. The mask in the loop works only for power-of-two sizes.
  if (off + W <= size) return load_at<W>(a + off);
  uint32_t v = 0;
  for (unsigned i = 0; i < W; ++i) v |= uint32_t(a[(off + i) & (size - 1)]) << (8 * i);
  return v;
}

template <unsigned W>
inline void store(uint8_t* a, uint32_t size, uint32_t off, uint32_t value) {
  if (off + W <= size) {
    if constexpr (W == 4) {
      std::memcpy(a + off, &value, 4);
      return;
    }
    for (unsigned i = 0; i < W; ++i) a[off + i] = uint8_t(value >> (8 * i));
    return;
  }
  for (unsigned i = 0; i < W; ++i) a[(off + i) & (size - 1)] = uint8_t(value >> (8 * i));
}

template <unsigned W>
constexpr uint32_t width_mask() {
  // Four bytes need their own case, because shifting a 32-bit one by 32 is undefined.
  return W == 4 ? 0xFFFFFFFFu : ((1u << (8 * W)) - 1);
}

// store<W> into one of the picture memories; its change counter moves only
// when a byte changes, so rewriting the same contents (a DMA that copies an
// unchanged object table every frame) leaves the drawn lines valid.
template <unsigned W>
inline void store_video(uint8_t* a, uint32_t size, uint32_t off, uint32_t value, uint64_t& generation) {
  if (load<W>(a, size, off) == (value & width_mask<W>())) return;
  store<W>(a, size, off, value);
  ++generation;
}

// Shift of a narrower read out of a 32-bit open-bus word.
template <unsigned W>
inline uint32_t open_bus_lane(uint32_t word, uint32_t addr) {
  // From the word 0xAABBCCDD, an address ending in 2 gives the byte 0xBB or the halfword 0xAABB.
  // Halfwords ignore address bit 0.
  if constexpr (W == 1) return (word >> (8 * (addr & 3))) & 0xFF;
  if constexpr (W == 2) return (word >> (8 * (addr & 2))) & 0xFFFF;
  return word;
}

constexpr uint32_t kVramVisible = GK_MAP_VRAM_LAST;  // last byte that exists in each 128 KiB mirror

}  // namespace

// The I/O block reaches the sound unit through a pointer to this object's own member. A copied bus
// would still point at the source's unit, which is why the class forbids copying.
GbaBus::GbaBus() { io.audio = &audio; }

GbaBus::~GbaBus() = default;

// Regions without a plain array give null and size 0; observe_write relies on that to skip reading
// an old value.
uint8_t* GbaBus::array_for(Region r, uint32_t* size) {
  switch (r) {
    case Region::Ewram: *size = kEwramSize; return ewram;
    case Region::Iwram: *size = kIwramSize; return iwram;
    case Region::Palette: *size = kPaletteSize; return palette;
    case Region::Vram: *size = kVramSize; return vram;
    case Region::Oam: *size = kOamSize; return oam;
    default: *size = 0; return nullptr;
  }
}

template <unsigned W>
uint32_t GbaBus::read_rom(uint32_t addr, uint32_t off) {
  // The port covers the image only while its readable bit is set; otherwise the image bytes
  // beneath it are read. This test comes before the EEPROM and image cases, so an active port
  // wins.
  if (gk_map_gpio_port(off, W) && gpio.active() && (gpio.readable & 1)) {
    uint32_t v = 0;
    for (unsigned i = 0; i < W; ++i) v |= uint32_t(gpio.read(off + i)) << (8 * i);
    return v;
  }
  // The EEPROM is serial: each read, whatever its width or address in this range, fetches one bit.
  if (save.eeprom_enabled && (addr >> 24) == GK_MAP_TOP_EEPROM) return save.eeprom_read_bit() & width_mask<W>();
  uint64_t phys = 0;
  // translate turns the cartridge offset into a position in the image. When it refuses, control
  // falls through to the open-bus value below.
  if (rom_data != nullptr && matrix.translate(off, W, &phys)) {
    const uint8_t* p = rom_data + phys;
    uint32_t v = 0;
    for (unsigned i = 0; i < W; ++i) v |= uint32_t(p[i]) << (8 * i);
    if constexpr (W == 2) {
      uint16_t out = 0;
      if (g_rom_read16_override && g_rom_read16_override(addr, uint16_t(v), &out)) v = out;
    } else if constexpr (W == 4) {
      uint32_t out = 0;
      if (g_rom_read32_override && g_rom_read32_override(addr, v, &out)) v = out;
    }
    return v;
  }
  // Past the end of the image the cartridge bus shows the halfword address.
  const uint32_t h = off >> 1;
  // For offset 0x1234568, h is 0x91A2B4: a halfword read gives 0xA2B4 and a word read 0xA2B5A2B4.
  // Bytes give 0xB4 at that offset and 0xA2 at the next.
  if constexpr (W == 1) return (off & 1) ? ((h >> 8) & 0xFF) : (h & 0xFF);
  if constexpr (W == 2) return h & 0xFFFF;
  return (h & 0xFFFF) | (((h + 1) & 0xFFFF) << 16);
}

template <unsigned W>
uint32_t GbaBus::read_general(uint32_t addr) {
  const Region r = classify(addr);
  const uint32_t off = resolve_offset(addr, r);
  switch (r) {
    case Region::Bios:
      // Must run before bios_readable is tested, since it sets that flag from the newest recorded
      // PC. Otherwise the access would be judged by an older reader.
      take_read_record();
      if (bios != nullptr && bios_readable) {
        if constexpr (W == 1) return bios->read8(off);
        if constexpr (W == 2) return bios->read16(off);
        last_bios_word = bios->read32(off);
        return last_bios_word;
      }
      // Code running outside the BIOS gets the word that latch_bios_fetch kept, cut to the part
      // the address selects.
      return open_bus_lane<W>(bios_open_bus, addr);
    case Region::Ewram: return load<W>(ewram, kEwramSize, off);
    case Region::Iwram: return load<W>(iwram, kIwramSize, off);
    case Region::Palette: return load<W>(palette, kPaletteSize, off);
    case Region::Oam: return load<W>(oam, kOamSize, off);
    case Region::Vram:
      // The test is on the last byte of the access, so one that only partly leaves the existing
      // memory also reads 0 as a whole.
      if (off + W - 1 > kVramVisible) return 0;
      return load<W>(vram, kVramSize, off);
    case Region::Io:
      // Only I/O reads are reported to the observer; reads of memories and cartridge pass
      // silently.
      if (observer != nullptr) observer->on_bus_read(addr);
      if constexpr (W == 1) return io.read8(off);
      if constexpr (W == 2) return io.read16(off);
      return io.read32(off);
    case Region::Rom: return read_rom<W>(addr, off);
    case Region::Save: {
      uint32_t b;
      if (save.sram_enabled) {
        b = save.sram_read(off);
      } else if (save.flash_enabled) {
        b = save.flash_read(off);
      } else {
        log_unmapped(addr, 0, false, W);
        return 0;
      }
      // Save memory has an 8-bit data bus, so wider reads see the byte repeated: 0x5A becomes
      // 0x5A5A or 0x5A5A5A5A.
      return (b * 0x01010101u) & width_mask<W>();
    }
    default: {
      take_read_record();
      // An address nobody answers shows the word the processor prefetched last, which is worked
      // out from the reader's PC.
      const uint32_t v = prefetch_word(last_pc, last_thumb);
      log_unmapped(addr, v, false, W);
      return open_bus_lane<W>(v, addr);
    }
  }
}

bool GbaBus::observe_write(Region r, uint64_t offset, uint32_t addr, uint8_t width, uint32_t value) {
  if (observer == nullptr) return false;
  uint8_t kind = 5;
  switch (r) {
    case Region::Ewram: kind = 0; break;
    case Region::Iwram: kind = 1; break;
    case Region::Palette: kind = 2; break;
    case Region::Vram: kind = 3; break;
    case Region::Oam: kind = 4; break;
    default: break;
  }
  uint32_t old = 0;
  uint32_t size = 0;
  const uint8_t* a = array_for(r, &size);
  // The old value is gathered only if the whole access lies inside a plain array. For I/O,
  // cartridge and save writes the observer receives 0 as the old value.
  if (a != nullptr && width <= 4 && offset + width <= size) {
    for (unsigned i = 0; i < width; ++i) old |= uint32_t(a[offset + i]) << (8 * i);
  }
  return observer->on_bus_write(kind, offset, addr, width, old, value);
}

template <unsigned W>
void GbaBus::write_general(uint32_t addr, uint32_t value) {
  const Region r = classify(addr);
  const uint32_t off = resolve_offset(addr, r);
  // Asked before anything is stored; if the observer returns true, neither the memory nor its
  // change counter moves.
  if (observer != nullptr && observe_write(r, off, addr, W, value)) return;
  switch (r) {
    case Region::Bios: return;
    case Region::Ewram: store<W>(ewram, kEwramSize, off, value); return;
    case Region::Iwram: store<W>(iwram, kIwramSize, off, value); return;
    case Region::Palette: store_video<W>(palette, kPaletteSize, off, value, video_generations.palette); return;
    case Region::Oam: store_video<W>(oam, kOamSize, off, value, video_generations.oam); return;
    case Region::Vram:
      if (off + W - 1 <= kVramVisible) store_video<W>(vram, kVramSize, off, value, video_generations.vram);
      return;
    case Region::Io:
      if constexpr (W == 1) io.write8(off, uint8_t(value));
      if constexpr (W == 2) io.write16(off, uint16_t(value));
      if constexpr (W == 4) io.write32(off, value);
      return;
    case Region::Rom:
      // Mapper registers take precedence over the GPIO port and the EEPROM, and accept only
      // halfwords and words. A byte written to one skips the other devices and ends in
      // log_unmapped.
      if (matrix.enabled && GbaMatrixMemory::is_register_address(addr)) {
        if constexpr (W == 2) {
          matrix.write16(addr, uint16_t(value));
          return;
        } else if constexpr (W == 4) {
          matrix.write32(addr, value);
          return;
        }
      } else if (gk_map_gpio_port(off, W) && gpio.active()) {
        gpio.write(off, uint8_t(value));
        return;
      } else if (save.eeprom_enabled && (addr >> 24) == GK_MAP_TOP_EEPROM) {
        save.eeprom_write_bit(uint16_t(value));
        return;
      }
      log_unmapped(addr, value, true, W);
      return;
    case Region::Save:
      if (save.sram_enabled) {
        save.sram_write(off, uint8_t(value));
      } else if (save.flash_enabled) {
        save.flash_write(off, uint8_t(value));
      } else {
        log_unmapped(addr, value, true, W);
      }
      return;
    default: log_unmapped(addr, value, true, W); return;
  }
}

// Work RAM and the plain cartridge image, the memories code reads most,
// answer before the region is decoded; the rest takes the general path.
template <unsigned W>
inline uint32_t GbaBus::read_any(uint32_t addr) {
  const uint32_t top = addr >> 24;
  if (top == GK_MAP_TOP_IWRAM) return load<W>(iwram, kIwramSize, addr & GK_MAP_IWRAM_MASK);
  if (top == GK_MAP_TOP_EWRAM) return load<W>(ewram, kEwramSize, addr & GK_MAP_EWRAM_MASK);
  // One unsigned comparison checks both ends of the range: a top byte below the first wraps to a
  // huge number and fails as well.
  if (top - GK_MAP_TOP_ROM_FIRST <= GK_MAP_TOP_ROM_LAST - GK_MAP_TOP_ROM_FIRST) {
    const uint32_t off = addr & GK_MAP_ROM_MASK;
    // plain_rom_read has established that off + W lies inside the image, so the load needs no
    // bounds check or wrap.
    if (plain_rom_read<W>(addr, off)) return load_at<W>(rom_data + off);
  }
  return read_general<W>(addr);
}

// Unwatched work RAM is written at once.
template <unsigned W>
inline void GbaBus::write_any(uint32_t addr, uint32_t value) {
  const uint32_t top = addr >> 24;
  // With an observer attached even work RAM takes the general path, since only that path lets it
  // see and suppress writes.
  if (observer == nullptr) {
    if (top == GK_MAP_TOP_IWRAM) return store<W>(iwram, kIwramSize, addr & GK_MAP_IWRAM_MASK, value);
    if (top == GK_MAP_TOP_EWRAM) return store<W>(ewram, kEwramSize, addr & GK_MAP_EWRAM_MASK, value);
  }
  write_general<W>(addr, value);
}

uint8_t GbaBus::read8(uint32_t addr) { return uint8_t(read_any<1>(addr)); }
uint16_t GbaBus::read16(uint32_t addr) { return uint16_t(read_any<2>(addr)); }
uint32_t GbaBus::read32(uint32_t addr) { return read_any<4>(addr); }
void GbaBus::write8(uint32_t addr, uint8_t value) { write_any<1>(addr, value); }
void GbaBus::write16(uint32_t addr, uint16_t value) { write_any<2>(addr, value); }
void GbaBus::write32(uint32_t addr, uint32_t value) { write_any<4>(addr, value); }

void GbaBus::log_unmapped(uint32_t addr, uint32_t value, bool is_write, uint8_t width) {
  // Counts every such access, whether or not logging is switched on; the total is saved in
  // snapshots.
  ++unmapped_count;
  if (sw::is_set(sw::GBAKILN_LOG_UNMAPPED)) {
    std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", is_write ? "W" : "R", unsigned(width), addr,
                 value);
  }
}

// The pipeline fetches two instructions ahead of the one executing, hence pc + 8 for ARM code and
// pc + 4 for Thumb.
uint32_t GbaBus::prefetch_word(uint32_t pc, bool thumb) const {
  uint64_t phys = 0;
  if (!thumb) {
    const uint32_t t = pc + 8;
    if (t <= 0x3FFF) return bios != nullptr ? bios->read32(t) : 0;
    // These limits are on pc, not on the fetched address: 0x07FFFFF8 + 8 is 0x08000000, the first
    // cartridge address, and 0x0DFFFFF7 + 8 is 0x0DFFFFFF, the last.
    if (rom_data != nullptr && pc >= 0x07FFFFF8u && pc <= 0x0DFFFFF7u) {
      // The mask folds the cartridge mirrors onto one image, so 0x0A000100 becomes offset 0x100.
      if (!matrix.translate(t & 0x1FFFFFF, 4, &phys)) return 0;
      const uint8_t* p = rom_data + phys;
      return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    return 0;
  }
  const uint32_t t = pc + 4;
  if (t <= 0x3FFF) return bios != nullptr ? uint32_t(bios->read16(t)) * 0x00010001u : 0;
  if (rom_data != nullptr && pc >= 0x07FFFFFCu && pc <= 0x0DFFFFFBu) {
    if (!matrix.translate(t & 0x1FFFFFF, 2, &phys)) return 0;
    const uint8_t* p = rom_data + phys;
    // A Thumb fetch is 16 bits wide and fills both halves of the bus, so 0x4770 reads as
    // 0x47704770.
    return (uint32_t(p[0]) | (uint32_t(p[1]) << 8)) * 0x00010001u;
  }
  return 0;
}

namespace {
constexpr size_t kMemoryBytes =
    size_t(GbaBus::kEwramSize) + GbaBus::kIwramSize + GbaBus::kPaletteSize + GbaBus::kVramSize + GbaBus::kOamSize;
}

void GbaBus::serialize(gbakiln::debug::SnapshotWriter& w) const {
  w.bytes(ewram, sizeof ewram);
  w.bytes(iwram, sizeof iwram);
  w.bytes(palette, sizeof palette);
  w.bytes(vram, sizeof vram);
  w.bytes(oam, sizeof oam);
  w.u32(last_bios_word);
  // This method is const and cannot take in the pending record, so it stores the flag as
  // take_read_record would set it.
  w.u8(bios_readable_now() ? 1 : 0);
  w.u64(unmapped_count);
  // Clock and mapper come last because deserialize accepts a payload that ends before either of
  // them.
  rtc.serialize(w);
  matrix.serialize(w);
}

bool GbaBus::deserialize(gbakiln::debug::SnapshotReader& r) {
  // Decode into temporaries; the bus changes only once everything checked out.
  std::unique_ptr<uint8_t[]> mem(new uint8_t[kMemoryBytes]);
  // Reads the five memories as one block in the order serialize wrote them; the copies below step
  // p through it in that same order.
  r.bytes(mem.get(), kMemoryBytes);
  const uint32_t s_last_bios_word = r.u32();
  const bool s_bios_readable = r.u8() != 0;
  const uint64_t s_unmapped = r.u64();
  if (!r.ok()) return false;

  // The device parts decode into copies, so a refusal halfway leaves the live clock and mapper as
  // they were.
  GbaRtc s_rtc = rtc;
  GbaMatrixMemory s_matrix = matrix;
  bool have_rtc = false;
  bool have_matrix = false;
  // A payload may stop here or after the clock, and the parts it lacks keep their present state. A
  // mapper part can only follow a clock part.
  if (r.remaining() > 0) {
    if (!s_rtc.deserialize(r) || !r.ok()) return false;
    have_rtc = true;
    if (r.remaining() > 0) {
      if (!s_matrix.deserialize(r) || !r.ok()) return false;
      have_matrix = true;
    }
  }

  const uint8_t* p = mem.get();
  std::memcpy(ewram, p, sizeof ewram);
  p += sizeof ewram;
  std::memcpy(iwram, p, sizeof iwram);
  p += sizeof iwram;
  std::memcpy(palette, p, sizeof palette);
  p += sizeof palette;
  std::memcpy(vram, p, sizeof vram);
  p += sizeof vram;
  std::memcpy(oam, p, sizeof oam);
  // The memcpy calls bypass store_video, so the counters must be moved by hand, or lines drawn
  // from the old contents would still count as valid.
  video_generations.touch_all();
  last_bios_word = s_last_bios_word;
  // A record left pending would later replace the restored bios_readable with one based on a PC
  // from before the load.
  if (read_record != nullptr) *read_record = 0;  // the state's reader is the newest
  bios_readable = s_bios_readable;
  unmapped_count = s_unmapped;
  if (have_rtc) rtc = s_rtc;
  if (have_matrix) matrix = s_matrix;
  return true;
}

}  // namespace gba
