// The walk of one function (with its small forward data-flow over the
// registers) and the discovery run over the worklist.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "codegen/function_finder.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/instr.h"

namespace gbakiln {

using armv4t::Instr;
using armv4t::IrOp;

namespace {

// Caps one walk at 4096 instructions, which is 16384 bytes of ARM code or 8192 bytes of Thumb
// code.
constexpr uint32_t kMaxWalkInstructions = 4096;
// Handled entries stay in the worklist, so this limits how many seeds a run queues in total, not
// how many are still waiting.
constexpr size_t kWorklistBrake = 2000000;

uint32_t rotr32(uint32_t v, uint32_t n) {
  n &= 31u;
  // The zero case is split off because a shift of a 32-bit value by 32 is undefined in C++.
  return n ? (v >> n) | (v << (32u - n)) : v;
}

// A register second operand used as it is (LSL #0, not shifted by a register).
bool plain_reg(const armv4t::Op2& o) {
  return o.is_reg && o.rm < 16 && !o.shift_by_reg && o.shift_amount == 0 && o.shift == armv4t::LSL;
}

// The value a data-processing instruction writes to the PC from its operand
// c and its first operand rnv; false when that value is not known.
bool dp_pc_result(IrOp op, uint32_t rnv, bool rn_known, uint32_t c, uint32_t* v) {
  // For the two-operand cases *v is written even when rn_known is false, so the caller may use it
  // only after a true return. MOV and MVN do not read rnv, which is why they succeed without it.
  switch (op) {
    case IrOp::MOV: *v = c; return true;
    case IrOp::MVN: *v = ~c; return true;
    case IrOp::AND: *v = rnv & c; return rn_known;
    case IrOp::EOR: *v = rnv ^ c; return rn_known;
    case IrOp::SUB: *v = rnv - c; return rn_known;
    case IrOp::RSB: *v = c - rnv; return rn_known;
    case IrOp::ADD: *v = rnv + c; return rn_known;
    case IrOp::ORR: *v = rnv | c; return rn_known;
    case IrOp::BIC: *v = rnv & ~c; return rn_known;
    default: return false;
  }
}

}  // namespace

// What one walk knows about the registers and stored words, next to the function it is building.
// While an instruction is examined, these facts describe the state before it;
// update_register_facts then moves them past it. A value field means something only while its
// known or valid flag is set.
struct FunctionFinder::Walk {
  Function fn;
  bool probe = false;
  CpuMode mode = kModeArm;
  uint32_t width = 4;

  bool cknown[16]{};
  uint32_t cval[16]{};
  // Register r holds the same value as alias_base[r] plus alias_off[r]. This lets a store through
  // a copied base and a load through the original one meet at the same slot.
  bool alias_valid[16]{};
  uint8_t alias_base[16]{};
  int32_t alias_off[16]{};
  // Inclusive upper bounds from compares: a bval of 5 means the register is at most 5, so a table
  // indexed by it has 6 entries.
  bool bknown[16]{};
  uint32_t bval[16]{};
  // The register holds another register, idx, shifted left by shift. The bound is the one idx had
  // at the time of the shift; idx is kept too, so that a compare coming after the shift can still
  // supply one.
  struct Scaled {
    bool valid = false;
    uint8_t shift = 0;
    bool bknown = false;
    uint32_t bound = 0;
    uint8_t idx = 0xFF;
  } sc[16];
  // The register holds base + index * scale, the address of one table entry. The bound applies to
  // the index, not to the address.
  struct TableAddr {
    bool valid = false;
    uint32_t base = 0;
    uint32_t scale = 0;
    bool bknown = false;
    uint32_t bound = 0;
  } ta[16];
  struct StoreSlot {
    bool valid = false;
    uint8_t base = 0;
    int32_t off = 0;
    uint32_t value = 0;
  } slots[8];
  // The last CMP of a register with an immediate. It counts only for the instruction directly
  // after it, which users check by comparing addr plus the width with the current pc.
  struct {
    uint32_t imm = 0, addr = 0;
    uint8_t reg = 0;
    bool pending = false;
  } cmp;
  // A table entry has been loaded into reg but has not reached the PC yet. dispatch_table_load
  // resolves this state or drops it.
  struct {
    bool active = false;
    uint8_t reg = 0;
    uint32_t table = 0;
    uint32_t count = 0;
    bool count_known = false;
  } tl;

  // Per instruction.
  uint32_t pc = 0;

  // R15 as the walk knows it: the base of a PC-relative load.
  uint32_t pc_value() const { return armv4t::pc_relative_base(pc, is_thumb(mode)); }
  // A stored PC is asked for separately from pc_value(), because the value a store writes for R15
  // need not be the base of a PC-relative load.
  uint32_t pc_store_value() const { return armv4t::pc_store_value(pc, is_thumb(mode)); }
  bool value(unsigned r, uint32_t* v) const {
    if (r == 15) {
      *v = pc_value();
      return true;
    }
    if (r < 16 && cknown[r]) {
      *v = cval[r];
      return true;
    }
    return false;
  }
  // After MOV r7, sp, the key (7, 4) becomes (13, 4). One step is enough, since constant_facts
  // copies the root of an existing alias instead of chaining to the copy.
  void resolve_key(uint8_t& b, int32_t& off) const {
    if (b < 16 && alias_valid[b]) {
      off += alias_off[b];
      b = alias_base[b];
    }
  }
  void upsert(uint8_t b, int32_t off, uint32_t v) {
    resolve_key(b, off);
    for (auto& s : slots)
      if (s.valid && s.base == b && s.off == off) {
        s.value = v;
        return;
      }
    // No slot has this key yet, so take a free one. With all eight in use, slot 0 is replaced,
    // which loses a known value but does not invent one.
    for (auto& s : slots)
      if (!s.valid) {
        s = {true, b, off, v};
        return;
      }
    slots[0] = {true, b, off, v};
  }
  // For a store of an unknown value: the old value at this key no longer holds.
  void drop_key(uint8_t b, int32_t off) {
    resolve_key(b, off);
    for (auto& s : slots)
      if (s.valid && s.base == b && s.off == off) s.valid = false;
  }
  bool lookup(uint8_t b, int32_t off, uint32_t* v) const {
    resolve_key(b, off);
    for (const auto& s : slots)
      if (s.valid && s.base == b && s.off == off) {
        *v = s.value;
        return true;
      }
    return false;
  }
  // Used when a store may have hit an address the slots cannot tell apart from their own, so none
  // of the remembered values can be relied on.
  void drop_all_slots() {
    for (auto& s : slots) s.valid = false;
  }
  // Once r changes, offsets measured from it name other addresses, and registers recorded as
  // copies of it no longer equal it. Both kinds of fact must go together.
  void drop_based_on(unsigned r) {
    for (auto& s : slots)
      if (s.valid && s.base == r) s.valid = false;
    for (unsigned i = 0; i < 16; ++i)
      if (alias_valid[i] && alias_base[i] == r) alias_valid[i] = false;
  }
  // The store slots after one instruction (a block store in the second).
  void track_stores(const Instr& in);
  void track_block_store(const Instr& in);
  // Clears what is known about r and what was keyed on it. The bound is separate, so a caller can
  // choose to keep it.
  void forget(unsigned r, bool with_bound) {
    cknown[r] = false;
    alias_valid[r] = false;
    sc[r] = Scaled{};
    ta[r] = TableAddr{};
    if (with_bound) bknown[r] = false;
    drop_based_on(r);
  }
};

void FunctionFinder::note_target(Walk& w, uint32_t address, CpuMode m) {
  // Addresses 0 and 1 are rejected before bit 0 is cleared, so an empty pointer with or without
  // the Thumb bit does not become a target.
  if (address <= 1) return;
  uint32_t a = address & ~1u;
  if (!can_read_at(a, is_thumb(m) ? 2 : 4)) return;
  if (addr_in_data_range(a)) {
    record_collision(a, w.fn.start, w.fn.name, "branch");
    return;
  }
  // run() queues fn.targets in the function's own mode, so a target in the other instruction set
  // cannot go there. It becomes a seed that carries its own mode and the probe flag of this walk.
  if (is_thumb(m) == is_thumb(w.mode)) {
    w.fn.targets.push_back(a);
  } else {
    FunctionSeed s;
    s.addr = a;
    s.mode = m;
    s.probe = w.probe;
    pending_call_seeds.push_back(s);
  }
  ++stats[kStatTargetsRecorded];
}

// A source of 0 asks for the image position to be worked out from the address. The method adds one
// function or none; run() compares functions.size() before and after to see which happened.
void FunctionFinder::discover_one(uint32_t entry, CpuMode mode, const std::string& name, uint32_t source, bool probe) {
  if (source != 0) {
    if (!in_image(source)) return;
  } else if (!map_addr_to_source(entry, &source)) {
    return;
  }
  const uint64_t key = mode_key(entry, mode);
  // Address and mode together identify a function, so the same address may be walked once as ARM
  // and once as Thumb.
  if (index_by_key.count(key)) return;
  probing = probe;
  probe_collided = false;

  Walk w;
  w.probe = probe;
  w.mode = is_thumb(mode) ? kModeThumb : kModeArm;
  w.width = is_thumb(mode) ? 2 : 4;
  w.fn.start = entry;
  w.fn.source = source;
  w.fn.mode = mode;
  if (name.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s_%08X", is_thumb(mode) ? "tfunc" : "afunc", entry);
    w.fn.name = buf;
  } else {
    w.fn.name = name;
  }
  w.fn.end = entry;
  // Registered before the walk, with the index the push_back below will give the function. Nothing
  // may append to functions in between, or the index would point at the wrong one.
  index_by_key[key] = functions.size();
  walk_mode_ = w.mode;
  // A conditional branch to this entry may have left a register bound here (see
  // note_compare_bounds). Starting with it lets a jump table in the branch target know its entry
  // count.
  auto sb = seed_bounds.find(entry);
  if (sb != seed_bounds.end() && sb->second.reg < 16) {
    w.bknown[sb->second.reg] = true;
    w.bval[sb->second.reg] = sb->second.bound;
  }

  walk_instructions(w);

  // A probe that ran into data is undone as a whole: its key is freed, so a later seed may try
  // again, and the seeds it gathered are dropped before run() can queue them.
  if (probe_collided) {
    index_by_key.erase(key);
    pending_call_seeds.clear();
    pending_literal_seeds.clear();
    pending_table_seeds.clear();
    probe_collided = false;
    return;
  }
  // sort_and_trim may shorten end later; walk_end keeps how far the walk itself got.
  w.fn.walk_end = w.fn.end;
  functions.push_back(std::move(w.fn));
}

// The register facts one instruction leaves in its destination, computed
// from the state before it and then written.
struct FunctionFinder::RegFacts {
  bool known = false;
  uint32_t value = 0;
  bool alias = false;
  uint8_t alias_base = 0;
  int32_t alias_off = 0;
  Walk::Scaled sc{};
  Walk::TableAddr ta{};
  bool literal = false;  // the value was loaded from the literal pool
};

bool FunctionFinder::walk_position_ok(uint64_t p, uint32_t width) const {
  // p is compared with base before the subtraction, since p - base would wrap to a huge value for
  // a smaller p. The last test keeps the whole instruction inside the image, not just its first
  // byte.
  return p < (uint64_t(1) << 32) && p >= base && p - base < image_size && p - base + width <= image_size;
}

// Padding: a run of filler bytes is where the code plainly ends.
bool FunctionFinder::padding_ends_walk(const Walk& w, uint64_t p, uint32_t pc) {
  const uint8_t* b = image + (p - base);
  const uint64_t left = image_size - (p - base);
  // Near the end of the image fewer bytes remain than a full run, and those are then enough,
  // provided they cover two instructions: 4 bytes in Thumb, 8 in ARM.
  const uint64_t n = left < kPaddingRunBytes ? left : kPaddingRunBytes;
  const uint8_t fill = b[0];
  bool run = (fill == 0x00 || fill == 0xFF) && n >= 2 * w.width;
  for (uint64_t k = 1; run && k < n; ++k) run = b[k] == fill;
  if (!run) return false;
  // The stop is already decided; the scan goes on to report the full length of the padding.
  uint64_t len = n;
  while (len < left && b[len] == fill) ++len;
  ++stats[kStatPaddingStops];
  code_ends.push_back({pc, w.mode, w.fn.start, fill ? "padding of 0xFF" : "padding of 0x00", len});
  return true;
}

// Decodes the instruction at image position p; false (with the code end
// recorded) for an encoding that is not code.
bool FunctionFinder::decode_walk_instruction(const Walk& w, uint64_t p, uint32_t pc, Instr* in) {
  const bool thumb = is_thumb(w.mode);
  const uint8_t* b = image + (p - base);
  *in = thumb ? armv4t::ThumbDecoder().decode(uint16_t(b[0] | b[1] << 8), pc)
              : armv4t::ArmDecoder().decode(
                    uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24, pc);
  if (in->undefined) {
    ++stats[kStatUndefinedStops];
    code_ends.push_back({pc, w.mode, w.fn.start, "undefined encoding", 0});
    return false;
  }
  if (!thumb && in->cond == armv4t::Cond::nv) {
    // Never executed on this processor: not code.
    ++stats[kStatNeverStops];
    code_ends.push_back({pc, w.mode, w.fn.start, "never condition", 0});
    return false;
  }
  return true;
}

// Direct targets (a half of a Thumb BL pair has none of its own).
void FunctionFinder::note_direct_target(Walk& w, const Instr& in) {
  // The halves are left to note_bl_pair, which adds both parts of the offset; one half alone would
  // give a wrong address.
  const bool bl_half = is_thumb(w.mode) && (in.op == IrOp::BL_HI || in.op == IrOp::BL_LO);
  if (!in.is_branch || in.is_indirect || in.target == 0 || bl_half) return;
  if (addr_in_data_range(in.target)) {
    record_collision(in.target, w.fn.start, w.fn.name, "branch");
  } else {
    w.fn.targets.push_back(in.target);
    ++stats[kStatTargetsRecorded];
  }
}

// Thumb BL pair: the target of the two halves and the return address after
// them. True (with the pair's target) when the next halfword completes one.
bool FunctionFinder::note_bl_pair(Walk& w, const Instr& in, uint64_t p, uint32_t* target) {
  // The second halfword must lie inside the image before its two bytes are read.
  if (!is_thumb(w.mode) || in.op != IrOp::BL_HI || !walk_position_ok(p + 2, w.width)) return false;
  const uint8_t* nb = image + (p + 2 - base);
  Instr lo = armv4t::ThumbDecoder().decode(uint16_t(nb[0] | nb[1] << 8), w.pc + 2);
  if (lo.op != IrOp::BL_LO) return false;
  // The first half's target already includes the high part of the offset, and aux_imm of the
  // second half supplies the rest. Bit 0 is then cleared to give a halfword address.
  uint32_t t = in.target + lo.aux_imm;
  uint32_t a = t & ~1u;
  *target = a;
  if (t >= 2 && can_read_at(a, 2)) {
    if (addr_in_data_range(a)) {
      record_collision(a, w.fn.start, w.fn.name, "branch");
    } else {
      w.fn.targets.push_back(a);
      ++stats[kStatTargetsRecorded];
    }
  }
  // The address after both halfwords is where the callee returns, so it is recorded as an entry of
  // its own.
  if (can_read_at(w.pc + 4, 2)) note_target(w, w.pc + 4, w.mode);
  return true;
}

// Indirect branches whose destination the register facts know.
void FunctionFinder::note_indirect_targets(Walk& w, const Instr& in) {
  ++stats[kStatIndirectBranches];
  w.fn.has_indirect = true;
  const IrOp op = in.op;
  uint32_t rnv = 0;
  bool rn_known = false;
  // R15 as a data-processing operand is read through pc_operand, not through value(), which would
  // give the base for PC-relative loads.
  if (in.rn == 15) {
    rnv = armv4t::pc_operand(w.pc, is_thumb(w.mode));
    rn_known = true;
  } else {
    rn_known = w.value(in.rn, &rnv);
  }
  if (armv4t::is_dp_writing(op) && in.rd == 15) {
    uint32_t c = 0;
    bool have = false, use_mode_bit = false;
    if (!in.op2.is_reg) {
      c = in.op2.imm;
      have = true;
      // With an immediate operand and a base other than R15, bit 0 of the result selects Thumb. In
      // the other forms the target keeps the mode of the walk.
      use_mode_bit = in.rn != 15;
    } else if (plain_reg(in.op2) && w.value(in.op2.rm, &c)) {
      have = true;
    }
    uint32_t v = 0;
    if (have && dp_pc_result(op, rnv, rn_known, c, &v))
      note_target(w, v, (use_mode_bit && (v & 1u)) ? kModeThumb : w.mode);
  } else if (op == IrOp::LDR && in.rd == 15 && !in.mem_reg_offset) {
    // A post-indexed load reads at the unchanged base, so its offset is 0 here.
    const int32_t off = in.mem_pre ? (in.mem_up ? int32_t(in.mem_imm) : -int32_t(in.mem_imm)) : 0;
    uint32_t bv = 0;
    bool resolved = false;
    if (w.value(in.mem_rn, &bv)) {
      uint32_t addr = bv + uint32_t(off);
      if (can_read_at(addr, 4) && can_read_at(addr & ~3u, 4)) {
        // ARMv4T rotates a word loaded from an unaligned address: for an address ending in 1, the
        // aligned word is turned right by 8 bits.
        uint32_t v = rotr32(read_u32(addr & ~3u), 8 * (addr & 3u));
        note_target(w, v, (v & 1u) ? kModeThumb : w.mode);
        resolved = true;
      }
    }
    uint32_t v = 0;
    // The image does not hold the word, so try a value stored earlier in this walk, for example a
    // return address saved on the stack.
    if (!resolved && in.mem_rn < 15 && w.lookup(in.mem_rn, off, &v)) note_target(w, v, (v & 1u) ? kModeThumb : w.mode);
  } else if (op == IrOp::LDM && in.block_load && (in.block_list == 0 || (in.block_list & 0x8000u)) &&
             in.block_rn < 15) {
    int32_t off;
    // An empty register list on ARMv4T transfers R15 alone but moves the base by 64 bytes, as if
    // sixteen registers were listed. That is where -64 and -60 come from.
    if (in.block_list == 0) {
      off = in.block_up ? (in.block_pre ? 4 : 0) : (in.block_pre ? -64 : -60);
    } else {
      // R15 has the highest number and so the highest address, above the n other registers. For
      // POP {r4, pc}, n is 1 and the PC is read at sp + 4; a descending load finds it at -4 or 0
      // whatever n is.
      int n = __builtin_popcount(in.block_list & 0x7FFFu);
      off = in.block_up ? (in.block_pre ? 4 : 0) + 4 * n : (in.block_pre ? -4 : 0);
    }
    uint32_t v = 0;
    // The mode stays that of the walk, because on ARMv4T loading the PC from a block does not
    // switch the instruction set.
    if (w.lookup(in.block_rn, off, &v)) note_target(w, v, w.mode);
  } else if (op == IrOp::BX) {
    uint32_t c = 0;
    if (in.rm == 15) {
      // BX PC reads an address with bit 0 clear, so it enters ARM state.
      note_target(w, w.pc_value(), kModeArm);
    } else if (in.rm < 15 && w.cknown[in.rm]) {
      c = w.cval[in.rm];
      note_target(w, c, (c & 1u) ? kModeThumb : kModeArm);
    }
    // With LR known, as after MOV lr, pc, a BX through another register is a call, and LR tells
    // where it comes back.
    if (in.rm != 14 && w.cknown[14]) {
      uint32_t l = w.cval[14];
      note_target(w, l, (l & 1u) ? kModeThumb : kModeArm);
    }
  }
}

// Dispatch through a pending table load: the loaded register reaches the
// PC (by a write, a BX, or a call of a BX veneer), or is overwritten.
void FunctionFinder::dispatch_table_load(Walk& w, const Instr& in, bool bl_pair, uint32_t bl_pair_target) {
  // A Thumb call through a register goes to a small stub whose first instruction is BX of that
  // register. Calling the stub amounts to branching to the loaded table entry.
  auto veneer_bx_of = [&](uint32_t t, unsigned reg) {
    if (!can_read_at(t, 2)) return false;
    Instr v = armv4t::ThumbDecoder().decode(read_u16(t), t);
    return v.op == IrOp::BX && v.rm == reg;
  };
  const IrOp op = in.op;
  const unsigned r = w.tl.reg;
  // A count of 0 stands for unknown.
  const uint32_t cnt = w.tl.count_known ? w.tl.count : 0;
  int how = -1;  // -1 none, 0 write to pc, 1 via BX
  if (in.rd == 15 && in.op2.is_reg && !in.op2.shift_by_reg && in.op2.shift_amount == 0 && in.op2.rm == r &&
      armv4t::is_dp_writing(op))
    how = 0;
  else if (op == IrOp::BX && in.rm == r)
    how = 1;
  else if (!is_thumb(w.mode) && in.link && in.target != 0 && veneer_bx_of(in.target, r))
    how = 1;
  else if (bl_pair && veneer_bx_of(bl_pair_target, r))
    how = 1;
  // The pending state is cleared first, so one table load leads to at most one jump table attempt.
  if (how >= 0) {
    ++stats[kStatJumpTableCandidates];
    w.tl.active = false;
    try_jump_table(w.tl.table, 4, w.pc, how == 1, cnt);
  } else if (in.rd == r) {
    w.tl.active = false;
  }
}

// Table-load recognition: an LDR from a table in the image indexed by a
// register scaled by 4, either dispatching at once or pending.
void FunctionFinder::recognise_table_load(Walk& w, const Instr& in) {
  bool found = false;
  uint32_t table = 0, count = 0;
  bool count_known = false;
  if (in.mem_reg_offset && in.mem_rm < 16 && in.mem_shift == armv4t::LSL && in.mem_rn < 16) {
    uint32_t t = 0;
    const unsigned ri = in.mem_rm;
    if (in.mem_shift_amount == 2 && w.value(in.mem_rn, &t) && in_image(t)) {
      // [Rb, Ri, LSL #2] with a known table base.
      found = true;
      table = t;
      count_known = w.bknown[ri];
      // The bound is inclusive: after CMP r0, #5 and BHI, the fall-through has r0 at most 5, which
      // makes 6 entries.
      count = w.bval[ri] + 1;
    } else if (in.mem_shift_amount == 0) {
      // [Rb, Ri] where one register is the table base and the other an
      // index already scaled by 4 (the compiler's usual Thumb form).
      const unsigned rb = in.mem_rn;
      // Addition is symmetric, so the base may be in either register. The second pass swaps the
      // roles.
      for (int pass = 0; pass < 2 && !found; ++pass) {
        unsigned tb = pass ? ri : rb, ix = pass ? rb : ri;
        if (w.value(tb, &t) && in_image(t) && ix < 16 && w.sc[ix].valid && w.sc[ix].shift == 2) {
          found = true;
          table = t;
          const auto& s = w.sc[ix];
          // Prefer the bound copied at the shift; otherwise take the one the index register has
          // now, for code that shifts first and compares afterwards.
          count_known = s.bknown || (s.idx < 16 && w.bknown[s.idx]);
          count = (s.bknown ? s.bound : (s.idx < 16 ? w.bval[s.idx] : 0)) + 1;
        }
      }
    }
  } else if (!in.mem_reg_offset && in.mem_rn < 16 && w.ta[in.mem_rn].valid && w.ta[in.mem_rn].scale == 4) {
    // The entry address was formed by an earlier ADD, so the load has just an immediate offset.
    // That offset moves the start of the table: base 0x08001000 with #8 gives 0x08001008.
    const auto& t = w.ta[in.mem_rn];
    found = true;
    table = t.base + (in.mem_pre ? (in.mem_up ? in.mem_imm : uint32_t(-int32_t(in.mem_imm))) : 0u);
    count_known = t.bknown;
    count = t.bound + 1;
  }
  if (!found) return;
  if (in.rd == 15) {
    // LDRcc pc, [table, index]: the load itself dispatches. Under LS or
    // CC straight after the compare, the compare bounds the index.
    ++stats[kStatJumpTableCandidates];
    uint32_t cnt = count_known ? count : 0;
    // In CMP r0, #5 followed by LDRLS pc, [pc, r0, LSL #2] no branch has set a bound, so the
    // condition of the load gives it: LS allows 0 to 5, 6 entries, while CC allows 0 to 4, 5
    // entries.
    if (!cnt && w.cmp.pending && w.cmp.addr + w.width == w.pc && w.cmp.reg == in.mem_rm) {
      if (in.cond == armv4t::Cond::ls) cnt = w.cmp.imm + 1;
      if (in.cond == armv4t::Cond::cc) cnt = w.cmp.imm;
    }
    try_jump_table(table, 4, w.pc, false, cnt);
  } else {
    // The entry went into an ordinary register; wait for the instruction that moves it to the PC.
    w.tl = {true, in.rd, table, count, count_known};
  }
}

// Compare bounds: a conditional branch straight after CMP Rn, #imm bounds Rn
// on the fall-through path or at the branch target.
void FunctionFinder::note_compare_bounds(Walk& w, const Instr& in) {
  if (w.cmp.pending && in.is_branch && w.pc == w.cmp.addr + w.width) {
    bool have = false;
    uint32_t bound = 0;
    const auto c = in.cond;
    // HI and LS split at the immediate itself, so the lower side includes it. CS and CC split just
    // below it, hence imm - 1, and an immediate of 0 is left out because that would wrap.
    if (c == armv4t::Cond::hi || c == armv4t::Cond::ls) {
      bound = w.cmp.imm;
      have = true;
    } else if ((c == armv4t::Cond::cs || c == armv4t::Cond::cc) && w.cmp.imm != 0) {
      bound = w.cmp.imm - 1;
      have = true;
    }
    if (have && w.cmp.reg < 16) {
      // HI and CS jump away with the large values, so the bound holds on the fall-through path. LS
      // and CC jump with the small ones, so the bound belongs to the target and is left for
      // discover_one to pick up when it walks there.
      if (c == armv4t::Cond::hi || c == armv4t::Cond::cs) {
        w.bknown[w.cmp.reg] = true;
        w.bval[w.cmp.reg] = bound;
      } else if (in.target != 0) {
        seed_bounds[in.target] = SeedBound{w.cmp.reg, bound};
      }
    }
  }
  if (in.op == IrOp::CMP && !in.op2.is_reg && in.rn < 16)
    w.cmp = {in.op2.imm, w.pc, in.rn, true};
  else
    w.cmp.pending = false;
}

// Store slots: the known values stored at a base register and offset.
void FunctionFinder::Walk::track_stores(const Instr& in) {
  const IrOp op = in.op;
  if (op == IrOp::STR) {
    uint32_t v = 0;
    bool known = false;
    if (in.rd == 15) {
      v = pc_store_value();
      known = true;
    } else if (in.rd < 16 && cknown[in.rd]) {
      v = cval[in.rd];
      known = true;
    }
    // A slot is recorded just for a known word at a plain immediate offset. Other word stores
    // might overwrite a remembered word, so the slots are emptied.
    if (!in.mem_writeback && !in.mem_reg_offset && in.mem_rn < 15 && known)
      upsert(in.mem_rn, in.mem_up ? int32_t(in.mem_imm) : -int32_t(in.mem_imm), v);
    else
      drop_all_slots();
  } else if (op == IrOp::STRB || op == IrOp::STRH) {
    // A byte or halfword store can change part of a remembered word, and the slots hold whole
    // words.
    drop_all_slots();
  } else if (op == IrOp::STM) {
    track_block_store(in);
  }
}

// Records the words a block store writes at offsets from the base as it is after the instruction,
// so that a later block load from that base finds them.
void FunctionFinder::Walk::track_block_store(const Instr& in) {
  const unsigned rn = in.block_rn;
  if (rn >= 15 || in.block_list == 0) {
    drop_all_slots();
    return;
  }
  if (in.block_writeback) {
    // With writeback the base stops being equal to the register it was copied from, while upsert
    // would still resolve to that register. Dropping the slots avoids storing under the wrong key.
    if (alias_valid[rn]) {
      drop_all_slots();
      return;
    }
    for (auto& s : slots)
      if (s.valid && s.base == rn) s.valid = false;
  }
  const int n = __builtin_popcount(in.block_list);
  // Offset of the lowest word from the old base; writeback then shifts it to the new base. PUSH
  // {r4, lr} has n = 2: f is -8, plus 8 gives 0, so r4 sits at 0 and lr at 4. POP {r4, pc} looks
  // up offset 4 and finds the return address.
  int32_t f = in.block_up ? (in.block_pre ? 4 : 0) : -4 * n + (in.block_pre ? 0 : 4);
  if (in.block_writeback) f += in.block_up ? -4 * n : 4 * n;
  int k = 0;
  // Lower registers go to lower addresses whichever direction the store has, so k counts upward
  // with r. Registers of unknown value still take their place and clear the slot there.
  for (unsigned r = 0; r < 15; ++r) {
    if (!(in.block_list & (1u << r))) continue;
    if (cknown[r])
      upsert(uint8_t(rn), f + 4 * k, cval[r]);
    else
      drop_key(uint8_t(rn), f + 4 * k);
    ++k;
  }
  if (in.block_list & 0x8000u) upsert(uint8_t(rn), f + 4 * k, pc_store_value());
}

// Constants and aliases: moves, additions of an immediate, loads from a
// known address.
void FunctionFinder::constant_facts(const Walk& w, const Instr& in, RegFacts& f) const {
  const IrOp op = in.op;
  const unsigned d = in.rd & 15u;
  if (op == IrOp::MOV && !in.op2.is_reg) {
    f.known = true;
    f.value = in.op2.imm;
  } else if (op == IrOp::MOV && plain_reg(in.op2)) {
    const unsigned m = in.op2.rm;
    if (m == 15) {
      f.known = true;
      f.value = w.pc_value();
    } else {
      f.known = w.cknown[m];
      f.value = w.cval[m];
      f.alias = true;
      // Point at the root of an existing alias, so resolve_key needs a single step.
      if (w.alias_valid[m]) {
        f.alias_base = w.alias_base[m];
        f.alias_off = w.alias_off[m];
      } else {
        f.alias_base = uint8_t(m);
        f.alias_off = 0;
      }
      // A copy also carries the scaled index or table address along.
      if (m != d) {
        f.sc = w.sc[m];
        f.ta = w.ta[m];
      }
    }
  } else if ((op == IrOp::ADD || op == IrOp::SUB) && !in.op2.is_reg && in.rn < 16) {
    uint32_t c = 0;
    if (in.rn == 15 && op == IrOp::ADD) {
      f.known = true;
      f.value = w.pc_value() + in.op2.imm;
    } else if (in.rn < 15 && w.cknown[in.rn]) {
      c = w.cval[in.rn];
      f.known = true;
      f.value = op == IrOp::ADD ? c + in.op2.imm : c - in.op2.imm;
    }
  } else if (op == IrOp::LDR && !in.mem_reg_offset && in.mem_pre && !in.mem_writeback) {
    // A load from a fixed image address gives a constant, with the same unaligned rotation as in
    // note_indirect_targets. It counts as a literal just when the base was the PC.
    uint32_t bv = 0;
    if (w.value(in.mem_rn, &bv)) {
      uint32_t addr = in.mem_up ? bv + in.mem_imm : bv - in.mem_imm;
      if (can_read_at(addr, 4) && can_read_at(addr & ~3u, 4)) {
        f.known = true;
        f.value = rotr32(read_u32(addr & ~3u), 8 * (addr & 3u));
        f.literal = in.mem_rn == 15;
      }
    }
  }
}

// Scaled index and table address.
void FunctionFinder::index_facts(const Walk& w, const Instr& in, RegFacts& f) const {
  const IrOp op = in.op;
  const unsigned d = in.rd & 15u;
  auto holds_image_pointer = [&](unsigned r, uint32_t* v) { return w.value(r, v) && in_image(*v); };
  if (op == IrOp::MOV && in.op2.is_reg && !in.op2.shift_by_reg && in.op2.rm < 16 && in.op2.shift == armv4t::LSL &&
      in.op2.shift_amount >= 1) {
    const unsigned m = in.op2.rm;
    // LSL r1, r0, #2 records for r1 a shift of 2, index register 0 and the bound r0 has at this
    // point.
    f.sc = Walk::Scaled{true, in.op2.shift_amount, w.bknown[m], w.bval[m], uint8_t(m)};
  } else if (op == IrOp::ADD && in.op2.is_reg && !in.op2.shift_by_reg && in.rn < 16 && in.op2.rm < 16) {
    const unsigned n = in.rn, m = in.op2.rm;
    uint32_t v = 0;
    if (in.op2.shift == armv4t::LSL && in.op2.shift_amount >= 1) {
      if (holds_image_pointer(n, &v))
        f.ta = Walk::TableAddr{true, v, 1u << in.op2.shift_amount, w.bknown[m], w.bval[m]};
    } else if (in.op2.shift_amount == 0) {
      // The two-step form: the index was shifted by an earlier instruction, and base and scaled
      // index are now added in either order. A shift of 2 gives a scale of 4.
      for (int pass = 0; pass < 2 && !f.ta.valid; ++pass) {
        unsigned tb = pass ? m : n, ix = pass ? n : m;
        if (holds_image_pointer(tb, &v) && w.sc[ix].valid) {
          const auto& s = w.sc[ix];
          bool bk = s.bknown || (s.idx < 16 && w.bknown[s.idx]);
          uint32_t bd = s.bknown ? s.bound : (s.idx < 16 ? w.bval[s.idx] : 0);
          f.ta = Walk::TableAddr{true, v, 1u << s.shift, bk, bd};
        }
      }
    }
  } else if (!(op == IrOp::MOV && plain_reg(in.op2) && in.op2.rm != d)) {
    f.sc = Walk::Scaled{};
    f.ta = Walk::TableAddr{};
  }
}

// Register facts. Everything is computed from the state before this
// instruction and then written. True when the instruction loaded a value
// from the literal pool (*literal receives it).
bool FunctionFinder::update_register_facts(Walk& w, const Instr& in, uint32_t* literal) const {
  // Gathering the facts first matters when destination and operand are the same register: ADD r0,
  // r0, r1 must still see the old r0.
  RegFacts f;
  constant_facts(w, in, f);
  index_facts(w, in, f);
  const IrOp op = in.op;
  const unsigned d = in.rd & 15u;
  // Facts that depend on the old value of d must go before the new ones are written.
  w.drop_based_on(d);
  w.cknown[d] = f.known;
  w.cval[d] = f.value;
  w.alias_valid[d] = f.alias;
  w.alias_base[d] = f.alias_base;
  w.alias_off[d] = f.alias_off;
  w.sc[d] = f.sc;
  w.ta[d] = f.ta;
  // A branch leaves the bound alone, since note_compare_bounds may have set it earlier in this
  // same step.
  if (!in.is_branch) w.bknown[d] = false;
  if (op == IrOp::LDM && in.block_load) {
    // Loaded registers get unknown values, bounds included, and a written-back base no longer has
    // its old value.
    for (unsigned r = 0; r < 16; ++r)
      if (in.block_list & (1u << r)) w.forget(r, true);
    if (in.block_writeback && in.block_rn < 16) w.forget(in.block_rn, true);
  }
  if ((armv4t::is_single_load(op) || armv4t::is_single_store(op)) && in.mem_writeback && in.mem_rn < 16)
    w.forget(in.mem_rn, false);
  *literal = f.value;
  return f.literal;
}

// Literal-pool code pointers: a loaded word that points at code in the image
// becomes a probe seed; the word may also start a pointer table.
void FunctionFinder::follow_literal(uint32_t v) {
  if (follow_literal_pc) {
    ++stats[kStatLiteralLoadsChecked];
    bool cand = true;
    uint32_t a = v;
    CpuMode m = kModeArm;
    if (v & 1u) {
      a = v & ~1u;
      // An odd word is a Thumb pointer. An even one with bit 1 set is not word-aligned and cannot
      // be an ARM entry.
      m = kModeThumb;
    } else if (v & 2u) {
      cand = false;
    }
    // An ARM candidate must also show a function prologue at the address or one instruction later;
    // a Thumb candidate needs just the code test.
    if (cand && in_image(a) && !addr_in_data_range(a) && map_addr_to_source(a, nullptr) &&
        looks_like_code(a, m, true) && (is_thumb(m) || is_arm_func_prologue(a) || is_arm_func_prologue(a + 4))) {
      ++stats[kStatLiteralSeeds];
      FunctionSeed s;
      s.addr = a;
      s.mode = m;
      // A literal may be plain data that resembles a pointer, so it is marked as a probe and its
      // walk can be undone on a collision.
      s.probe = true;
      pending_literal_seeds.push_back(s);
    }
  }
  // This runs for the raw word even when following literals as code is switched off.
  harvest_aot_pointer_table(v);
}

// One instruction after another from the entry until the code plainly ends
// or leaves without returning here; each phase reads and updates the walk's
// register facts.
void FunctionFinder::walk_instructions(Walk& w) {
  const uint32_t width = w.width;
  const uint32_t entry = w.fn.start;
  uint64_t offset = 0;
  for (uint32_t count = 0; count < kMaxWalkInstructions; ++count, offset += width) {
    const uint32_t pc = uint32_t(entry + offset);
    // pc is 32 bits wide and wraps to a small value past the top, which this comparison detects.
    if (offset && pc < entry) break;  // ran past the top of the address space
    // The image position moves in step with the address. For code that runs from a copy, bytes are
    // read at p while targets are worked out from pc.
    const uint64_t p = uint64_t(w.fn.source) + offset;
    if (!walk_position_ok(p, width)) break;
    if (addr_in_data_range(pc)) {
      record_collision(pc, entry, w.fn.name, "branch");
      break;
    }
    if (padding_ends_walk(w, p, pc)) break;
    Instr in;
    if (!decode_walk_instruction(w, p, pc, &in)) break;
    w.pc = pc;

    note_direct_target(w, in);
    uint32_t bl_pair_target = 0;
    const bool bl_pair = note_bl_pair(w, in, p, &bl_pair_target);
    // The code after a software interrupt is recorded as an entry, in the same way as the return
    // address of a call.
    if (in.op == IrOp::SWI) note_target(w, pc + width, w.mode);
    if (in.is_indirect) note_indirect_targets(w, in);
    // Must come before recognise_table_load: the load that sets up the pending state writes that
    // same register and would otherwise cancel it at once.
    if (w.tl.active) dispatch_table_load(w, in, bl_pair, bl_pair_target);
    if (jump_table_detection_enabled() && in.op == IrOp::LDR) recognise_table_load(w, in);
    note_compare_bounds(w, in);
    // Must come before update_register_facts, as the stored value is the one the register held on
    // entry to the instruction.
    w.track_stores(in);
    uint32_t literal = 0;
    if (update_register_facts(w, in, &literal)) follow_literal(literal);

    // End of the instruction.
    w.fn.end = pc + width;
    const uint32_t next = pc + width;
    if (in.is_return || in.is_indirect) {
      // A conditional return or jump can fall through. The walk still ends, and the next
      // instruction becomes a target to be walked as its own function.
      if (in.cond != armv4t::Cond::al) note_target(w, next, w.mode);
      break;
    }
    // Conditional branches and calls go on to the next instruction; an unconditional branch
    // without link does not.
    if (in.is_branch && in.cond == armv4t::Cond::al && !in.link) break;
  }
}

// ---------------------------------------------------------------------------
// The discovery run

namespace {

bool resume_entry(const std::unordered_set<uint64_t>& keys, const Function& f) {
  return keys.count(mode_key(f.start, f.mode)) != 0;
}

// Same instruction set, and the same distance between address and image
// position (the same code copy or none).
bool same_space(const Function& a, const Function& b) {
  // The difference is signed because a copy may lie below or above its source. Functions of one
  // copy share the same difference.
  auto space = [](const Function& f) { return int64_t(f.source) - int64_t(f.start); };
  return is_thumb(a.mode) == is_thumb(b.mode) && space(a) == space(b);
}

}  // namespace

// Functions at excluded addresses are dropped.
void FunctionFinder::drop_excluded() {
  if (excluded.empty()) return;
  size_t before = functions.size();
  functions.erase(std::remove_if(functions.begin(), functions.end(),
                                 [&](const Function& f) { return excluded.count(f.start) != 0; }),
                  functions.end());
  stats[kStatExcludedRemoved] = before - functions.size();
}

// By address, and each function ends where the next one of its space
// begins (resume entries neither end nor are ended).
void FunctionFinder::sort_and_trim() {
  std::stable_sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
    // Where an ARM and a Thumb function share an address, the mode fixes their order.
    if (a.start != b.start) return a.start < b.start;
    return a.mode < b.mode;
  });
  for (size_t i = 0; i < functions.size(); ++i) {
    Function& f = functions[i];
    if (resume_entry(resume_keys, f)) continue;
    for (size_t j = i + 1; j < functions.size(); ++j) {
      const Function& g = functions[j];
      if (same_space(f, g) && !resume_entry(resume_keys, g)) {
        // The minimum means a function can shrink here but not grow; a gap before the next
        // function stays a gap.
        f.end = std::min(f.end, g.start);
        break;
      }
    }
  }
}

// A resume entry inside another function becomes one of its resume points.
void FunctionFinder::fold_resume_entries() {
  uint64_t count = 0;
  for (size_t i = 0; i < functions.size(); ++i) {
    Function& p = functions[i];
    if (!resume_entry(resume_keys, p)) continue;
    Function* best = nullptr;
    for (Function& c : functions) {
      if (&c == &p || resume_entry(resume_keys, c) || !same_space(c, p)) continue;
      // Strictly inside, by the trimmed ends. Among several candidates the one starting closest
      // before the resume entry wins.
      if (c.start < p.start && p.start < c.end && (!best || c.start > best->start)) best = &c;
    }
    if (best) {
      best->resume_pcs.push_back(p.start);
      // Just marked here, because erasing now would shift the elements both loops are going over.
      p.folded = true;
      ++count;
    }
  }
  uint64_t with = 0;
  for (Function& f : functions) {
    std::sort(f.resume_pcs.begin(), f.resume_pcs.end());
    if (!f.resume_pcs.empty()) ++with;
  }
  stats[kStatResumePoints] = count;
  stats[kStatFunctionsWithResume] = with;
  functions.erase(std::remove_if(functions.begin(), functions.end(), [](const Function& f) { return f.folded; }),
                  functions.end());
}

// Every instruction after the entry is a resume point.
void FunctionFinder::add_every_resume_point() {
  uint64_t total = 0, with = 0;
  for (Function& f : functions) {
    const uint64_t step = is_thumb(f.mode) ? 2 : 4;
    // The 64-bit counter keeps the loop from wrapping when a function reaches the top of the
    // address space.
    for (uint64_t a = uint64_t(f.start) + step; a < f.end && a < (uint64_t(1) << 32); a += step)
      f.resume_pcs.push_back(uint32_t(a));
    std::sort(f.resume_pcs.begin(), f.resume_pcs.end());
    // Points already folded in would otherwise appear twice.
    f.resume_pcs.erase(std::unique(f.resume_pcs.begin(), f.resume_pcs.end()), f.resume_pcs.end());
    total += f.resume_pcs.size();
    if (!f.resume_pcs.empty()) ++with;
  }
  stats[kStatResumePoints] = total;
  stats[kStatFunctionsWithResume] = with;
}

// The totals by instruction set and by origin (1 seeded, 2 discovered).
void FunctionFinder::count_functions(const std::unordered_map<uint64_t, uint8_t>& origin) {
  stats[kStatFunctionsTotal] = functions.size();
  stats[kStatFunctionsArm] = 0;
  stats[kStatFunctionsThumb] = 0;
  for (const Function& f : functions) {
    ++stats[is_thumb(f.mode) ? kStatFunctionsThumb : kStatFunctionsArm];
    auto o = origin.find(mode_key(f.start, f.mode));
    // The two origin bits combine to 3 for a function that was both given as a seed and reached
    // from code.
    uint8_t v = o == origin.end() ? 0 : o->second;
    if (v == 2) ++stats[kStatDiscoveredOnly];
    if (v == 3) ++stats[kStatSeededAndDiscovered];
    if (v == 1) ++stats[kStatSeededOnly];
  }
}

// Seeds given by the caller and what is reached from them are required and are walked even beyond
// the limit; the limit holds back the rest. Newly found seeds go directly after the current entry,
// so a function's targets are handled before the remaining seeds.
void FunctionFinder::run(uint64_t limit) {
  struct QueuedSeed {
    FunctionSeed s;
    bool required;
  };
  // Taken before the code copy seeds are appended, so an index below n marks a seed from the
  // caller.
  const size_t n = seeds.size();
  std::unordered_set<uint64_t> caller_keys, enqueued;
  std::unordered_map<uint64_t, FunctionSeed> first_seed;
  std::unordered_map<uint64_t, uint8_t> origin;
  for (const FunctionSeed& s : seeds) caller_keys.insert(mode_key(s.addr, s.mode));

  std::vector<FunctionSeed> copies = collect_code_copy_seeds();
  stats[kStatCopySeeds] = copies.size();
  for (FunctionSeed& s : copies) seeds.push_back(std::move(s));

  for (const FunctionSeed& s : seeds)
    if (addr_in_data_range(s.addr)) record_collision(s.addr, 0, s.name, "seed");
  for (const FunctionSeed& s : seeds) {
    uint64_t k = mode_key(s.addr, s.mode);
    enqueued.insert(k);
    // emplace keeps the first seed for a key, so with duplicates the earliest name and source win.
    first_seed.emplace(k, s);
  }
  stats[kStatCallerSeeds] = n;

  std::vector<QueuedSeed> worklist;
  worklist.reserve(seeds.size());
  for (size_t i = 0; i < seeds.size(); ++i) {
    worklist.push_back({seeds[i], i < n});
    origin[mode_key(seeds[i].addr, seeds[i].mode)] |= (i < n) ? 1 : 2;
  }
  // Counts the required entries not yet handled. The loop may stop at the limit once this reaches
  // 0.
  uint64_t pending = n;
  size_t pos = 0;

  while (pos < worklist.size()) {
    if (functions.size() >= limit && pending == 0) break;
    if (worklist.size() > kWorklistBrake) {
      std::fprintf(stderr,
                   "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) \xE2\x80\x94 halting; discovery is not "
                   "converging\n",
                   worklist.size(), pos, functions.size());
      std::fflush(stderr);
      break;
    }
    // A copy, because the insertion below can move the worklist's storage.
    QueuedSeed e = worklist[pos];
    if (e.required && pending > 0) --pending;
    const uint64_t ekey = mode_key(e.s.addr, e.s.mode);
    const bool req = e.required || caller_keys.count(ekey);
    if (!req && functions.size() >= limit) {
      ++pos;
      continue;
    }
    auto fs = first_seed.find(ekey);
    if (fs != first_seed.end()) {
      if (!fs->second.name.empty()) e.s.name = fs->second.name;
      if (e.s.source == 0) e.s.source = fs->second.source;
    }
    const size_t before = functions.size();
    discover_one(e.s.addr, e.s.mode, e.s.name, e.s.source, e.s.probe);
    // Nothing was added: the key was already known, the address has no image position, or a probe
    // collided.
    if (functions.size() == before) {
      ++pos;
      continue;
    }
    const Function& f = functions.back();
    std::vector<QueuedSeed> batch;
    for (uint32_t t : f.targets) {
      uint64_t k = mode_key(t, f.mode);
      origin[k] |= 2;
      // The origin bit is set before this test, so a caller's seed that is also reached from code
      // gets both bits even though it is not queued again.
      if (!enqueued.insert(k).second) continue;
      uint32_t s = 0;
      // In a code copy, the target's source lies as far from the function's source as the target
      // from its start: start 0x03000000, source 0x08010000 and target 0x03000040 give 0x08010040.
      // Outside the image s stays 0, and discover_one maps the address itself.
      if (f.source != f.start) {
        int64_t sv = int64_t(t) - int64_t(f.start) + int64_t(f.source);
        if (sv >= 0 && sv <= int64_t(UINT32_MAX) && in_image(uint64_t(sv))) s = uint32_t(sv);
      }
      FunctionSeed ns;
      ns.addr = t;
      ns.mode = f.mode;
      ns.source = s;
      ns.probe = e.s.probe;
      batch.push_back({std::move(ns), req});
    }
    for (std::vector<FunctionSeed>* v : {&pending_call_seeds, &pending_literal_seeds, &pending_table_seeds}) {
      for (FunctionSeed& s : *v) {
        uint64_t k = mode_key(s.addr, s.mode);
        origin[k] |= 2;
        if (!enqueued.insert(k).second) continue;
        batch.push_back({std::move(s), req});
      }
      // The lists are shared by the walks, so they must be empty before the next one starts.
      v->clear();
    }
    if (req) pending += batch.size();
    worklist.insert(worklist.begin() + std::ptrdiff_t(pos) + 1, std::make_move_iterator(batch.begin()),
                    std::make_move_iterator(batch.end()));
    ++pos;
  }

  // Post-processing.
  drop_excluded();
  // Exclusion comes first, so a dropped function does not cut the one before it. Folding comes
  // after trimming, since it uses the final ends to find the enclosing function.
  sort_and_trim();
  if (!resume_keys.empty()) fold_resume_entries();
  // Runs after folding and overwrites its two resume statistics with totals that include the
  // folded points.
  if (all_resume) add_every_resume_point();
  count_functions(origin);
}

}  // namespace gbakiln
