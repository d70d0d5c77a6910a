#include "runtime/loop_entry.h"

namespace gbakiln {
namespace {

constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kNZ = kN | kZ, kNZCV = kN | kZ | kC | kV;

// Registers and flags read and written so far in the run, in order: a value
// written before it was read is dead at the start.
struct Run {
  uint32_t read = 0, dead = 0;            // registers, bit n for rn
  uint32_t flags_read = 0, flags_dead = 0;  // status-word bits
  bool conditional = false;               // the current instruction may not run

  static uint32_t bit(uint32_t r) { return r < 15 ? 1u << r : 0u; }  // r15 is not a register of the state compared
  void use(uint32_t r) { read |= bit(r) & ~dead; }
  void def(uint32_t r) {
    if (!conditional) dead |= bit(r) & ~read;
  }
  void use_flags(uint32_t f) { flags_read |= f & ~flags_dead; }
  void def_flags(uint32_t f) {
    if (!conditional) flags_dead |= f & ~flags_read;
  }
};

uint32_t flags_of_condition(uint32_t cond) {
  switch (cond) {
    case 0x0: case 0x1: return kZ;
    case 0x2: case 0x3: return kC;
    case 0x4: case 0x5: return kN;
    case 0x6: case 0x7: return kV;
    case 0x8: case 0x9: return kC | kZ;
    case 0xA: case 0xB: return kN | kV;
    case 0xC: case 0xD: return kN | kZ | kV;
    default: return 0;
  }
}

// One Thumb instruction; false where the run ends (the flow may change, or
// the form is not one understood here).
bool thumb_step(uint32_t op, Run& r) {
  const uint32_t lo_d = op & 7, lo_s = (op >> 3) & 7;
  if ((op >> 13) == 0 && ((op >> 11) & 3) != 3) {  // shift by an immediate
    r.use(lo_s);
    r.def(lo_d);
    r.def_flags(kNZ);  // the carry may pass through: left as it is
    return true;
  }
  if ((op >> 11) == 0x03) {  // add/subtract, register or 3-bit immediate
    r.use(lo_s);
    if (((op >> 10) & 1) == 0) r.use((op >> 6) & 7);
    r.def(lo_d);
    r.def_flags(kNZCV);
    return true;
  }
  if ((op >> 13) == 1) {  // move/compare/add/subtract an 8-bit immediate
    const uint32_t rd = (op >> 8) & 7, opc = (op >> 11) & 3;
    if (opc != 0) r.use(rd);
    if (opc != 1) r.def(rd);
    r.def_flags(opc == 0 ? kNZ : kNZCV);
    return true;
  }
  if ((op >> 10) == 0x10) {  // data processing on low registers
    switch ((op >> 6) & 15) {
      case 0x0: case 0x1: case 0xC: case 0xE:  // and, eor, orr, bic
        r.use(lo_d);
        r.use(lo_s);
        r.def(lo_d);
        r.def_flags(kNZ);
        return true;
      case 0xF:  // mvn
        r.use(lo_s);
        r.def(lo_d);
        r.def_flags(kNZ);
        return true;
      case 0x8:  // tst
        r.use(lo_d);
        r.use(lo_s);
        r.def_flags(kNZ);
        return true;
      case 0x9:  // neg
        r.use(lo_s);
        r.def(lo_d);
        r.def_flags(kNZCV);
        return true;
      case 0xA: case 0xB:  // cmp, cmn
        r.use(lo_d);
        r.use(lo_s);
        r.def_flags(kNZCV);
        return true;
      default: return false;
    }
  }
  if ((op >> 10) == 0x11) {  // high-register add, compare, move; bx
    const uint32_t opc = (op >> 8) & 3;
    const uint32_t rs = ((op >> 3) & 7) | ((op >> 3) & 8), rd = (op & 7) | ((op >> 4) & 8);
    if (opc == 3 || (opc != 1 && rd == 15)) return false;
    if (opc != 2) r.use(rd);
    r.use(rs);
    if (opc == 1)
      r.def_flags(kNZCV);
    else
      r.def(rd);
    return true;
  }
  if ((op >> 11) == 0x09) {  // load from the literal pool
    r.def((op >> 8) & 7);
    return true;
  }
  if ((op >> 12) == 0x5) {  // load/store with a register offset
    const bool load = ((op >> 9) & 1) != 0 ? ((op >> 10) & 3) != 0 : ((op >> 11) & 1) != 0;
    r.use(lo_s);
    r.use((op >> 6) & 7);
    if (load)
      r.def(lo_d);
    else
      r.use(lo_d);
    return true;
  }
  if ((op >> 13) == 3 || (op >> 12) == 0x8) {  // load/store with an immediate offset
    r.use(lo_s);
    if (((op >> 11) & 1) != 0)
      r.def(lo_d);
    else
      r.use(lo_d);
    return true;
  }
  if ((op >> 12) == 0x9) {  // load/store relative to sp
    const uint32_t rd = (op >> 8) & 7;
    r.use(13);
    if (((op >> 11) & 1) != 0)
      r.def(rd);
    else
      r.use(rd);
    return true;
  }
  if ((op >> 12) == 0xA) {  // address from pc or sp
    if (((op >> 11) & 1) != 0) r.use(13);
    r.def((op >> 8) & 7);
    return true;
  }
  if ((op >> 12) == 0xD && ((op >> 8) & 15) < 14) r.use_flags(flags_of_condition((op >> 8) & 15));
  return false;  // a branch, or a form not understood here
}

bool arm_shifted_register(uint32_t w, Run& r) {
  if ((w & 0x10u) != 0) return false;  // shift by a register
  r.use(w & 15);
  if (((w >> 5) & 3) == 3 && ((w >> 7) & 31) == 0) r.use_flags(kC);  // rrx
  return true;
}

// One ARM instruction; false where the run ends.
bool arm_step(uint32_t w, Run& r) {
  const uint32_t cond = w >> 28;
  if (cond == 0xF) return false;
  r.conditional = cond != 0xE;
  r.use_flags(flags_of_condition(cond));
  const uint32_t rn = (w >> 16) & 15, rd = (w >> 12) & 15;
  if (((w >> 25) & 7) == 0 && (w & 0x90u) == 0x90u) {  // multiply, swap, halfword and signed transfers
    if (((w >> 5) & 3) == 0) return false;
    if (((w >> 24) & 1) == 0 || ((w >> 21) & 1) != 0 || rd == 15) return false;  // write-back
    r.use(rn);
    if (((w >> 22) & 1) == 0) r.use(w & 15);
    if (((w >> 20) & 1) != 0)
      r.def(rd);
    else
      r.use(rd);
    return true;
  }
  if (((w >> 26) & 3) == 0) {  // data processing
    const uint32_t opc = (w >> 21) & 15;
    const bool sets = ((w >> 20) & 1) != 0;
    const bool test = opc >= 8 && opc <= 11;
    if (test && !sets) return false;  // status transfers and bx
    if (!test && rd == 15) return false;
    if (((w >> 25) & 1) == 0 && !arm_shifted_register(w, r)) return false;
    if (opc != 13 && opc != 15) r.use(rn);  // mov and mvn have no first operand
    if (opc == 5 || opc == 6 || opc == 7) r.use_flags(kC);  // adc, sbc, rsc
    if (!test) r.def(rd);
    const bool logical = opc == 0 || opc == 1 || opc == 8 || opc == 9 || opc == 12 || opc == 13 || opc == 14 ||
                         opc == 15;
    if (sets) r.def_flags(logical ? kNZ : kNZCV);  // a logical carry may come from the old one
    return true;
  }
  if (((w >> 26) & 3) == 1) {  // single load/store
    if (((w >> 25) & 1) != 0 && ((w >> 4) & 1) != 0) return false;
    if (((w >> 24) & 1) == 0 || ((w >> 21) & 1) != 0 || rd == 15) return false;  // write-back
    r.use(rn);
    if (((w >> 25) & 1) != 0 && !arm_shifted_register(w, r)) return false;
    if (((w >> 20) & 1) != 0)
      r.def(rd);
    else
      r.use(rd);
    return true;
  }
  if (((w >> 25) & 7) == 5) r.use_flags(flags_of_condition(cond));  // a branch ends the run
  return false;
}

}  // namespace

LoopEntryDead loop_entry_dead(uint32_t head, bool thumb, LoopCodeFetch fetch, void* ctx, int max_insns) {
  Run r;
  uint32_t addr = head;
  for (int i = 0; i < max_insns; ++i) {
    uint32_t insn = 0;
    if (!fetch(addr, thumb, &insn, ctx)) break;
    if (!(thumb ? thumb_step(insn & 0xFFFFu, r) : arm_step(insn, r))) break;
    addr += thumb ? 2 : 4;
  }
  LoopEntryDead out;
  out.registers = static_cast<uint16_t>(r.dead & 0x7FFFu);
  out.flags = r.flags_dead & kNZCV;
  return out;
}

}  // namespace gbakiln
