/*
 * Implements the register block at 0x04000000. The array regs holds the plain bytes, while reads
 * overlay live display and timer values and writes are routed to sound, DMA, timers, interrupts,
 * keypad or the serial port. A write first bumps timing_changes if it may move an event, and is
 * logged in the capture ring, when that is on, before its register changes. Word reads, and word
 * writes outside sound, are split into two halfwords, low half first. An attached serial device
 * takes over both the serial registers and the port's timing.
 */
#include "gba/io.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "base/snapshot_stream.h"
#include "base/switches.h"
#include "gba/audio.h"
#include "gba/io_ppu.h"

namespace sw = gbakiln::switches;

namespace gba {

// ---------------------------------------------------------------- capture ring

MmioCapEntry* g_mmio_ring = nullptr;
// Counts captures without wrapping; masking it with kMmioCapEntries - 1 gives the slot, which
// needs a power-of-two ring size.
uint64_t g_mmio_write = 0;
bool g_mmio_split = false;

namespace {

std::unique_ptr<MmioCapEntry[]> g_mmio_ring_owner;

bool mmio_cap_enabled() {
  static const bool on = [] {
    if (sw::is_on(sw::GBAKILN_MMIO_CAP)) return true;
    const auto dump = sw::value(sw::GBAKILN_MMIO_DUMP);
    return dump.has_value() && !dump->empty();
  }();
  return on;
}

// The ring is allocated at the first capture, so a run without capture never pays for it. If
// allocation fails, the entry is dropped and g_mmio_write stays put.
void mmio_cap_append(const CpuTime* cpu, uint32_t offset, uint32_t value, uint32_t width) {
  if (g_mmio_ring == nullptr) {
    g_mmio_ring_owner.reset(new (std::nothrow) MmioCapEntry[kMmioCapEntries]());
    g_mmio_ring = g_mmio_ring_owner.get();
    if (g_mmio_ring == nullptr) return;  // tried again at the next capture
  }
  MmioCapEntry& e = g_mmio_ring[g_mmio_write & (kMmioCapEntries - 1)];
  e.cycle = cpu != nullptr ? cpu->cycles() : 0;
  e.addr = 0x04000000u + offset;
  e.value = value;
  e.size = width;
  e.pc = cpu != nullptr ? cpu->current_pc() : 0;
  ++g_mmio_write;
}

// While write32 sends its halves through write16, g_mmio_split keeps them out, as the word already
// has its own entry.
inline void capture(const CpuTime* cpu, uint32_t offset, uint32_t value, uint32_t width) {
  if (!g_mmio_split && mmio_cap_enabled()) mmio_cap_append(cpu, offset, value, width);
}

constexpr uint32_t kDispstat = GK_IO_DISPSTAT;
constexpr uint32_t kVcount = GK_IO_VCOUNT;
constexpr uint32_t kSoundcntH = 0x082;
constexpr uint32_t kSiodata32 = 0x120;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kKeyinput = 0x130;
constexpr uint32_t kKeycnt = 0x132;
constexpr uint32_t kIf = GK_IO_IF;
constexpr uint32_t kWaitcnt = 0x204;
constexpr uint32_t kPostflg = 0x300;
constexpr uint32_t kHaltcnt = 0x301;

inline bool serial_register(uint32_t offset) {
  return (offset >= 0x120 && offset <= 0x12B) || offset == 0x134 || offset == 0x135;
}
inline bool sound_register(uint32_t offset) { return offset >= 0x060 && offset <= 0x0AF; }

// Whether a write of `width` bytes at offset may move a device's next event
// or what the scheduler makes of it: DISPSTAT (the LYC setting and the
// interrupt enables), sound, DMA, timers, the serial port, IE, IF, IME and
// HALTCNT. The others (display set-up, keypad, wait states) leave every
// event where it was.
inline bool moves_events(uint32_t offset, uint32_t width) {
  struct Range {
    uint32_t lo, hi;
  };
  static constexpr Range kRanges[] = {{0x004, 0x005}, {0x060, 0x0DF}, {0x100, 0x10F}, {0x120, 0x12F},
                                      {0x134, 0x135}, {0x200, 0x203}, {0x208, 0x209}, {0x300, 0x301}};
  // The ranges are inclusive and an overlap is enough: a four-byte write at 0x134 ends at 0x137
  // but touches 0x134-0x135 and counts, while one at 0x204 ends at 0x207 and does not.
  const uint32_t last = offset + width - 1;
  for (const Range& r : kRanges)
    if (offset <= r.hi && last >= r.lo) return true;
  return false;
}

}  // namespace

bool gba_mmio_cap_enabled() { return mmio_cap_enabled(); }
uint64_t gba_mmio_cap_total() { return g_mmio_write; }
uint64_t gba_mmio_cap_oldest() {
  if (!mmio_cap_enabled()) return 0;
  return g_mmio_write < kMmioCapEntries ? 0 : g_mmio_write - kMmioCapEntries;
}

// Copies up to max entries from number start on and sets first to the number of out[0]. A start
// already overwritten moves up to the oldest entry kept, so a caller can spot the gap by comparing
// first with start. With 12 captured in a ring not yet full, start 5 and max 4 give entries 5 to
// 8.
uint64_t gba_mmio_cap_query(uint64_t start, uint64_t max, MmioCapEntry* out, uint64_t& first) {
  first = start;
  if (!mmio_cap_enabled() || g_mmio_ring == nullptr || max == 0 || out == nullptr) return 0;
  uint64_t i = start < gba_mmio_cap_oldest() ? gba_mmio_cap_oldest() : start;
  first = i;
  if (i >= g_mmio_write) return 0;
  const uint64_t n = max < g_mmio_write - i ? max : g_mmio_write - i;
  for (uint64_t k = 0; k < n; ++k) out[k] = g_mmio_ring[(i + k) & (kMmioCapEntries - 1)];
  return n;
}

// ---------------------------------------------------------------- serial device

GbaSerialDevice::~GbaSerialDevice() {
  // Keeps the GbaIo from holding a dead pointer. The derived part is already destroyed at this
  // point, so no derived override of connection_changed runs.
  if (io != nullptr && io->serial_device == this) io->set_serial_device(nullptr);
}

void GbaSerialDevice::request_irq() {
  if (io != nullptr) io->request_irq(kIrqSerial);
}

// ---------------------------------------------------------------- construction

GbaIo::GbaIo() {
  set_reg16(kKeyinput, 0x03FF);
  regs[0x089] = 0x02;  // SOUNDBIAS reads 0x0200
}

// Clears the device's io pointer, which would otherwise outlive this object.
GbaIo::~GbaIo() { set_serial_device(nullptr); }

void GbaIo::set_reg16(uint32_t offset, uint16_t value) {
  regs[offset] = static_cast<uint8_t>(value);
  regs[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint8_t GbaIo::display_flags() const {
  uint8_t flags = 0;
  if (ppu_line(*ppu) > 159) flags |= 1;
  if (ppu_dot(*ppu) > 251) flags |= 2;
  if (regs[kDispstat + 1] == ppu_vcount(*ppu)) flags |= 4;
  return flags;
}

void GbaIo::note_affine(uint32_t offset) {
  if (ppu == nullptr) return;
  if (offset >= 0x028 && offset <= 0x02F)
    ppu_note_affine_reference_write(*ppu, 2, offset > 0x02B);
  else if (offset >= 0x038 && offset <= 0x03F)
    ppu_note_affine_reference_write(*ppu, 3, offset > 0x03B);
}

// ---------------------------------------------------------------- reads

uint8_t GbaIo::read8(uint32_t offset) {
  if (serial_device != nullptr && serial_register(offset)) {
    return static_cast<uint8_t>(serial_device->read16(offset & ~1u) >> (8 * (offset & 1)));
  }
  if (offset > kSize - 1) {
    warn_unhandled(offset, 0, false, 1);
    return 0;
  }
  if (ppu != nullptr) {
    if (offset == kDispstat) return static_cast<uint8_t>((regs[kDispstat] & 0xF8) | display_flags());
    if (offset == kVcount) return static_cast<uint8_t>(ppu_vcount(*ppu));
  }
  if (offset == kPostflg) return regs[kPostflg] & 1;
  return regs[offset];
}

uint16_t GbaIo::read16(uint32_t offset) {
  if (serial_device != nullptr && serial_register(offset)) return serial_device->read16(offset);
  if (offset > kSize - 2) {
    warn_unhandled(offset, 0, false, 2);
    return 0;
  }
  if (offset == kDispstat) {
    if (ppu == nullptr) return reg16(kDispstat);
    return static_cast<uint16_t>((reg16(kDispstat) & 0xFFF8) | display_flags());
  }
  if (offset == kVcount) return ppu != nullptr ? ppu_vcount(*ppu) : 0;
  // The counters live in timer_cnt, not in regs: 0x108 gives (0x108 - 0x100) >> 2 = 2.
  if (offset >= 0x100 && offset <= 0x10C && (offset & 3) == 0) return timer_cnt[(offset - 0x100) >> 2];
  return reg16(offset);
}

uint32_t GbaIo::read32(uint32_t offset) {
  if (offset > kSize - 4) {
    warn_unhandled(offset, 0, false, 4);
    return 0;
  }
  // Going through read16 gives each half its live value: a word at 0x004 yields DISPSTAT below and
  // VCOUNT above.
  return uint32_t(read16(offset)) | (uint32_t(read16(offset + 2)) << 16);
}

// ---------------------------------------------------------------- writes

void GbaIo::write8(uint32_t offset, uint8_t value) {
  if (moves_events(offset, 1)) ++timing_changes;
  if (serial_device != nullptr && serial_register(offset)) {
    // The mask tells the device which half is meant: 0x5A at 0x121 becomes 0x5A00 with mask
    // 0xFF00. This path returns before capture, so it leaves no ring entry.
    const unsigned s = (offset & 1) ? 8 : 0;
    serial_device->write16(offset & ~1u, static_cast<uint16_t>(value << s), static_cast<uint16_t>(0xFF << s));
    return;
  }
  // Accepted and captured, but neither stored nor counted as unhandled.
  if (offset == 0x410) {
    capture(cpu, offset, value, 1);
    return;
  }
  if (offset > kSize - 1) {
    warn_unhandled(offset, value, true, 1);
    return;
  }
  capture(cpu, offset, value, 1);
  if (audio != nullptr && sound_register(offset)) {
    audio->write_io8(offset, value);
    regs[offset] = value;
    return;
  }
  if (offset <= 0x12F) {
    regs[offset] = value;
    note_affine(offset);
    return;
  }
  switch (offset) {
    case 0x130:
    case 0x131: return;  // KEYINPUT is read-only
    case 0x202:
    // Writing 1 acknowledges an interrupt: with 0x05 pending, writing 0x01 leaves 0x04.
    case 0x203: regs[offset] &= static_cast<uint8_t>(~value); return;
    case kPostflg: regs[offset] = value & 1; return;
    case kHaltcnt:
      halted = 1;
      regs[offset] = value;
      return;
    default: regs[offset] = value; return;
  }
}

void GbaIo::write16(uint32_t offset, uint16_t value) {
  if (moves_events(offset, 2)) ++timing_changes;
  if (serial_device != nullptr && serial_register(offset)) {
    serial_device->write16(offset, value, 0xFFFF);
    return;
  }
  if (offset > kSize - 2) {
    warn_unhandled(offset, value, true, 2);
    return;
  }
  capture(cpu, offset, value, 2);
  if (sound_register(offset)) {
    if (audio != nullptr) audio->write_io16(offset, value);
    // The audio unit gets the full value first; the stored copy of 0x082 drops bits 11 and 15, so
    // 0x880E is kept as 0x000E.
    set_reg16(offset, offset == kSoundcntH ? static_cast<uint16_t>(value & 0x77FF) : value);
    return;
  }
  switch (offset) {
    case kDispstat: set_reg16(kDispstat, static_cast<uint16_t>((value & 0xFFF8) | (reg16(kDispstat) & 7))); return;
    case kVcount: return;
    case kKeyinput: return;
    case kSiocnt: write_sio_cnt(value); return;
    case kKeycnt:
      set_reg16(kKeycnt, value);
      // Keys already held can satisfy the new condition, so it is checked now and not only at the
      // next key change.
      check_key_irq();
      return;
    case kIf: set_reg16(kIf, static_cast<uint16_t>(reg16(kIf) & ~value)); return;
    case kPostflg:
      // POSTFLG and HALTCNT share a halfword: the high byte halts the CPU.
      regs[kPostflg] = static_cast<uint8_t>(value);
      regs[kHaltcnt] = static_cast<uint8_t>(value >> 8);
      halted = 1;
      return;
    case 0x0BA: write_dma_cnt_h(0, value); return;
    case 0x0C6: write_dma_cnt_h(1, value); return;
    case 0x0D2: write_dma_cnt_h(2, value); return;
    case 0x0DE: write_dma_cnt_h(3, value); return;
    default: break;
  }
  if (offset >= 0x100 && offset <= 0x10E && (offset & 1) == 0) {
    write_timer16(offset, value);
    return;
  }
  set_reg16(offset, value);
  note_affine(offset);
}

void GbaIo::write32(uint32_t offset, uint32_t value) {
  // Only a change of this counter carries meaning, not its step: a word write to 0x100 adds 3, one
  // here and one for each half.
  if (moves_events(offset, 4)) ++timing_changes;
  if (offset > kSize - 4) {
    warn_unhandled(offset, value, true, 4);
    return;
  }
  capture(cpu, offset, value, 4);
  if (audio != nullptr && sound_register(offset)) {
    audio->write_io32(offset, value);
    uint32_t stored = value;
    if (offset == 0x080) stored = (value & 0x0000FFFFu) | ((value & 0x77FF0000u));
    for (unsigned i = 0; i < 4; ++i) regs[offset + i] = static_cast<uint8_t>(stored >> (8 * i));
    return;
  }
  const bool outer = g_mmio_split;
  g_mmio_split = true;
  // With the low half first, a word at 0x0B8 has its lower halfword in regs by the time 0x0BA
  // reaches write_dma_cnt_h.
  write16(offset, static_cast<uint16_t>(value));
  write16(offset + 2, static_cast<uint16_t>(value >> 16));
  g_mmio_split = outer;
}

// ---------------------------------------------------------------- interrupts

void GbaIo::request_irq(uint16_t mask) { set_reg16(kIf, static_cast<uint16_t>(reg16(kIf) | mask)); }
uint16_t GbaIo::dispstat() const { return reg16(kDispstat); }

// ---------------------------------------------------------------- keypad

void GbaIo::set_keyinput(uint16_t keys) {
  host_keys = keys & 0x3FF;
  // Either source can press a key, as a pressed key reads 0: host 0x3FE and synthesized 0x3F7
  // combine to 0x3F6, two keys down.
  set_reg16(kKeyinput, static_cast<uint16_t>(host_keys & synth_keys));
  check_key_irq();
}

void GbaIo::set_synthesized_keyinput(uint16_t keys) {
  synth_keys = keys & 0x3FF;
  set_reg16(kKeyinput, static_cast<uint16_t>(host_keys & synth_keys));
  check_key_irq();
}

// Bit 14 enables the interrupt and bit 15 asks for all chosen keys instead of one. With keys 0 and
// 1 chosen and only key 0 down, 0x4003 fires and 0xC003 does not. An empty choice returns early,
// since 0 == 0 would pass the all-keys test. The condition is a level: each call while it holds
// sets the flag again.
void GbaIo::check_key_irq() {
  const uint16_t c = reg16(kKeycnt);
  const uint16_t m = c & 0x3FF;
  if ((c & 0x4000) == 0 || m == 0) return;
  const uint16_t pressed = (reg16(kKeyinput) ^ 0x3FF) & m;
  const bool hit = (c & 0x8000) ? pressed == m : pressed != 0;
  if (hit) request_irq(kIrqKeypad);
}

// ---------------------------------------------------------------- serial port

void GbaIo::write_sio_cnt(uint16_t value) {
  const uint16_t old = reg16(kSiocnt);
  set_reg16(kSiocnt, value);
  // Only a 0-to-1 change of bit 7 with bit 0 (internal clock) set starts the countdown, so
  // rewriting the register mid-transfer does not restart it. Bit 12 adds 2 and bit 1 adds 1 to the
  // table index: 0x1083 picks kSioCycles[3].
  if ((old & 0x80) == 0 && (value & 0x80) && (value & 1) && !sio_busy) {
    sio_busy = 1;
    sio_countdown = kSioCycles[((value & 0x1000) ? 2 : 0) + ((value & 2) ? 1 : 0)];
  }
}

void GbaIo::tick_sio(uint32_t cycles) {
  if (serial_device != nullptr) {
    serial_device->tick(cycles);
    return;
  }
  if (!sio_busy) return;
  // Reaching the countdown exactly completes the transfer: with 10 left, a tick of 9 leaves 1 and
  // a tick of 10 finishes.
  if (cycles < sio_countdown) {
    sio_countdown -= cycles;
    return;
  }
  // Nothing is connected: the transfer shifts in all ones.
  sio_busy = 0;
  sio_countdown = 0;
  for (unsigned i = 0; i < 4; ++i) regs[kSiodata32 + i] = 0xFF;
  const uint16_t cnt = static_cast<uint16_t>(reg16(kSiocnt) & ~0x80);
  set_reg16(kSiocnt, cnt);
  if (cnt & 0x4000) request_irq(kIrqSerial);
}

uint32_t GbaIo::cycles_until_next_sio_event() const {
  if (serial_device != nullptr) return serial_device->cycles_until_next_event();
  if (!sio_busy) return 0xFFFFFFFFu;
  return sio_countdown == 0 ? 1 : sio_countdown;
}

void GbaIo::set_serial_device(GbaSerialDevice* device) {
  if (device == serial_device) return;
  // Thrown before anything changes, so existing links stay intact. A device must be detached from
  // its owner first.
  if (device != nullptr && device->io != nullptr) throw std::logic_error("serial device already belongs to a GBA");
  ++timing_changes;
  if (serial_device != nullptr) {
    GbaSerialDevice* old = serial_device;
    // Both pointers are cleared before the callback, so connection_changed finds the device
    // already detached; attaching below likewise sets both first.
    serial_device = nullptr;
    old->io = nullptr;
    old->connection_changed();
  }
  sio_busy = 0;
  sio_countdown = 0;
  if (device != nullptr) {
    serial_device = device;
    device->io = this;
    device->connection_changed();
  }
}

// ---------------------------------------------------------------- unhandled

void GbaIo::warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint32_t width) {
  ++io_unhandled;
  static const bool verbose = sw::is_on(sw::GBAKILN_VERBOSE_IO_WARNINGS);
  if (!verbose) return;
  static std::unordered_set<uint64_t> seen;
  static bool suppressed_notice = false;
  // One warning per offset, width and direction, up to 64 in the whole process, as the set is
  // shared by all GbaIo objects. A two-byte read at 0x500 gives the key 0x05000200.
  const uint64_t key = (uint64_t(offset) << 16) | (uint64_t(width) << 8) | (is_write ? 1 : 0);
  if (seen.count(key) != 0) return;
  if (seen.size() >= 64) {
    if (!suppressed_notice) {
      suppressed_notice = true;
      std::fprintf(stderr,
                   "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter "
                   "remains available\n");
    }
    return;
  }
  seen.insert(key);
  std::fprintf(stderr, "[gba:io] unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n", is_write ? "W" : "R", width,
               0x04000000u + offset, is_write ? value : 0u, cpu != nullptr ? cpu->current_pc() : 0u,
               static_cast<unsigned long long>(cpu != nullptr ? cpu->cycles() : 0u));
}

// ---------------------------------------------------------------- snapshot

void GbaIo::serialize(gbakiln::debug::SnapshotWriter& w) const {
  w.bytes(regs, sizeof regs);
  w.u8(halted ? 1 : 0);
  w.u64(io_unhandled);
  for (uint64_t v : dma_transfers) w.u64(v);
  for (uint64_t v : dma_units) w.u64(v);
  for (uint16_t v : timer_rld) w.u16(v);
  for (uint16_t v : timer_cnt) w.u16(v);
  for (uint16_t v : timer_ctl) w.u16(v);
  for (uint32_t v : timer_acc) w.u32(v);
  for (uint32_t v : dma_src) w.u32(v);
  for (uint32_t v : dma_dst) w.u32(v);
}

bool GbaIo::deserialize(gbakiln::debug::SnapshotReader& r) {
  // Everything lands in a local copy first, so a refused payload leaves the object as it was.
  struct State {
    uint8_t regs[kSize];
    uint8_t halted;
    uint64_t io_unhandled;
    uint64_t dma_transfers[4], dma_units[4];
    uint16_t timer_rld[4], timer_cnt[4], timer_ctl[4];
    uint32_t timer_acc[4], dma_src[4], dma_dst[4];
  } s;
  r.bytes(s.regs, sizeof s.regs);
  s.halted = r.u8() != 0 ? 1 : 0;
  s.io_unhandled = r.u64();
  for (uint64_t& v : s.dma_transfers) v = r.u64();
  for (uint64_t& v : s.dma_units) v = r.u64();
  for (uint16_t& v : s.timer_rld) v = r.u16();
  for (uint16_t& v : s.timer_cnt) v = r.u16();
  for (uint16_t& v : s.timer_ctl) v = r.u16();
  for (uint32_t& v : s.timer_acc) v = r.u32();
  for (uint32_t& v : s.dma_src) v = r.u32();
  for (uint32_t& v : s.dma_dst) v = r.u32();
  if (!r.ok()) return false;
  // A prescaler accumulator never reaches the largest prescaler.
  for (uint32_t v : s.timer_acc) {
    if (v >= kPrescale[3]) return false;
  }
  std::copy(std::begin(s.regs), std::end(s.regs), regs);
  halted = s.halted;
  io_unhandled = s.io_unhandled;
  for (int i = 0; i < 4; ++i) {
    dma_transfers[i] = s.dma_transfers[i];
    dma_units[i] = s.dma_units[i];
    timer_rld[i] = s.timer_rld[i];
    timer_cnt[i] = s.timer_cnt[i];
    timer_ctl[i] = s.timer_ctl[i];
    timer_acc[i] = s.timer_acc[i];
    dma_src[i] = s.dma_src[i];
    dma_dst[i] = s.dma_dst[i];
  }
  return true;
}

// ---------------------------------------------------------------- reference-model hooks

uint64_t GbaIo::cosim_hash() const {
  uint64_t h = 0x14650FB0739D0383ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  auto mix_le = [&mix](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) mix(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint8_t b : regs) mix(b);
  mix(halted);
  for (uint16_t v : timer_rld) mix_le(v, 2);
  for (uint16_t v : timer_cnt) mix_le(v, 2);
  for (uint16_t v : timer_ctl) mix_le(v, 2);
  for (uint32_t v : timer_acc) mix_le(v, 4);
  for (uint32_t v : dma_src) mix_le(v, 4);
  for (uint32_t v : dma_dst) mix_le(v, 4);
  return h;
}

int GbaIo::cosim_dump(char* buf, int size) const {
  if (buf == nullptr || size <= 0) return 0;
  int used = 0;
  auto room = [&]() { return used < size; };
  auto put = [&](int n) {
    // snprintf returns the length it wanted, so used can pass size; room() then stops further
    // writes before size - used goes negative. With size 40 the 57-character header puts used at
    // 57, and returning 57 shows the text was cut.
    if (n > 0) used += n;
  };
  put(std::snprintf(buf, size_t(size), "ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d", ie(), if_reg(),
                    ime() ? 1 : 0, dispstat(), reg16(kWaitcnt), halted ? 1 : 0));
  for (int n = 0; n < 4 && room(); ++n) {
    put(std::snprintf(buf + used, size_t(size - used), " t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", n,
                      timer_cnt[n], n, timer_rld[n], n, timer_ctl[n], n, timer_acc[n]));
  }
  for (int n = 0; n < 4 && room(); ++n) {
    put(std::snprintf(buf + used, size_t(size - used), " d%d_src %08x d%d_dst %08x", n, dma_src[n], n, dma_dst[n]));
  }
  if (room()) put(std::snprintf(buf + used, size_t(size - used), "\n"));
  return used;
}

}  // namespace gba
