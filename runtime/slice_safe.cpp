// Which instructions may run inside a slice of session execution: those
// whose effect on the machine does not depend on the devices having been
// caught up (work RAM, the picture unit's memories, cartridge reads, and
// anything that touches no memory). Everything that reaches I/O, the BIOS,
// the save chip or a software interrupt ends the slice.
#include "base/memory_map.h"
#include "gba/bios.h"
#include "gba/bus.h"
#include "runtime/runtime_arm.h"
#include "src/armv4t/decode_cache.h"
#include "runtime/reset_groups.h"

namespace gbakiln {
namespace {

using armv4t::Instr;
using armv4t::IrOp;

// Decoded instructions by (pc, Thumb), each checked against the word read now.
armv4t::DecodeCache& decode_cache() {
  static armv4t::DecodeCache cache;
  return cache;
}

inline uint32_t load_le(const uint8_t* p, bool thumb) {
  const uint32_t half = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
  return thumb ? half : half | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The instruction word at pc without side effects: the BIOS image, the
// cartridge through the bus's mapper, work RAM from its arrays.
bool fetch(const gba::GbaBus& bus, uint32_t pc, bool thumb, uint32_t* word) {
  const uint32_t top = pc >> 24;
  const uint32_t width = thumb ? 2u : 4u;
  if (pc <= GK_MAP_BIOS_LAST) {
    if (bus.bios == nullptr) return false;
    *word = thumb ? bus.bios->read16(pc) : bus.bios->read32(pc);
    return true;
  }
  if (top >= GK_MAP_TOP_ROM_FIRST && top <= GK_MAP_TOP_ROM_LAST) {
    uint64_t phys = 0;
    if (bus.rom_data == nullptr || !bus.matrix.translate(pc & GK_MAP_ROM_MASK, width, &phys)) return false;
    *word = load_le(bus.rom_data + phys, thumb);
    return true;
  }
  if (top == GK_MAP_TOP_EWRAM) {
    *word = load_le(bus.ewram + (pc & GK_MAP_EWRAM_MASK), thumb);
    return true;
  }
  if (top == GK_MAP_TOP_IWRAM) {
    *word = load_le(bus.iwram + (pc & GK_MAP_IWRAM_MASK), thumb);
    return true;
  }
  return false;
}

const Instr& decoded(uint32_t pc, bool thumb, uint32_t word) { return decode_cache().lookup(pc, thumb, word).in; }

// A register as a transfer reads it for its address: R15 is the base of a
// PC-relative load.
uint32_t reg(const ArmCpuState& cpu, const Instr& in, uint32_t r) {
  if (r != 15) return cpu.R[r & 15];
  return armv4t::pc_relative_base(in.addr, in.thumb);
}

enum class Span { None, Ram, Video, Rom };

Span span_of(uint32_t addr) {
  if (addr >= 0x02000000u && addr <= 0x03FFFFFFu) return Span::Ram;
  if (addr >= 0x05000000u && addr <= 0x07FFFFFFu) return Span::Video;
  if (addr > 0x080000FFu && addr < 0x0A000000u) return Span::Rom;
  return Span::None;
}

bool span_allows(Span s, bool load) { return s == Span::Ram || s == Span::Video || (s == Span::Rom && load); }

// The offset register after its immediate shift, when the shift is by at
// most 4 (a larger one is refused: false).
bool shifted_offset(const ArmCpuState& cpu, const Instr& in, uint32_t* out) {
  const uint32_t v = reg(cpu, in, in.mem_rm);
  const uint32_t n = in.mem_shift_amount;
  switch (in.mem_shift) {
    case armv4t::LSL:
      if (n > 4) return false;
      *out = v << n;
      return true;
    case armv4t::LSR:
    case armv4t::ASR:
      if (n == 0 || n > 4) return false;  // 0 encodes a shift by 32
      *out = in.mem_shift == armv4t::LSR ? v >> n : static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
      return true;
    case armv4t::ROR:
      if (n > 4) return false;
      *out = n == 0 ? v : (v >> n) | (v << (32 - n));
      return true;
    case armv4t::RRX: *out = (v >> 1) | ((cpu.cpsr & CPSR_C_BIT) ? 0x80000000u : 0u); return true;
    default: return false;
  }
}

bool single_transfer_safe(const ArmCpuState& cpu, const Instr& in) {
  uint32_t addr = reg(cpu, in, in.mem_rn);
  if (in.mem_pre) {
    uint32_t offset = in.mem_imm;
    if (in.mem_reg_offset && !shifted_offset(cpu, in, &offset)) return false;
    addr = in.mem_up ? addr + offset : addr - offset;
  }
  return span_allows(span_of(addr), armv4t::is_single_load(in.op));
}

bool block_transfer_safe(const ArmCpuState& cpu, const Instr& in) {
  const uint32_t base = reg(cpu, in, in.block_rn);
  const Span lo = span_of(base - 64), hi = span_of(base + 64);
  return lo == hi && span_allows(lo, in.block_load);
}

}  // namespace

bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu) {
  const bool thumb = (cpu.cpsr & CPSR_T_BIT) != 0;
  const uint32_t pc = cpu.R[15] & ~(thumb ? 1u : 3u);
  uint32_t word = 0;
  if (!fetch(bus, pc, thumb, &word)) return false;
  const Instr& in = decoded(pc, thumb, word);
  if (in.undefined) return false;
  const IrOp op = in.op;
  if (armv4t::is_data_processing(op) || armv4t::is_branch_op(op) || armv4t::is_multiply(op) ||
      armv4t::is_psr_transfer(op))
    return true;
  if (armv4t::is_single_transfer(op)) return single_transfer_safe(cpu, in);
  if (armv4t::is_block_transfer(op)) return block_transfer_safe(cpu, in);
  return false;  // swaps, software interrupts
}

}  // namespace gbakiln

namespace gbakiln {

void reset_slice_safe_state() { decode_cache().clear(); }

}  // namespace gbakiln
