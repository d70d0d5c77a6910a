#include "runtime/loop_entry.h"

namespace gbakiln {
namespace {

constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kNZ = kN | kZ, kNZCV = kN | kZ | kC | kV;

// Registers and flags read and written so far in the run, in order: a value
// written before it was read is dead at the start.
struct Run {
  uint32_t read = 0, dead = 0;              // registers, bit n for rn
  uint32_t flags_read = 0, flags_dead = 0;  // status-word bits
  bool conditional = false;                 // the current instruction may not run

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
    case 0x0:
    case 0x1: return kZ;
    case 0x2:
    case 0x3: return kC;
    case 0x4:
    case 0x5: return kN;
    case 0x6:
    case 0x7: return kV;
    case 0x8:
    case 0x9: return kC | kZ;
    case 0xA:
    case 0xB: return kN | kV;
    case 0xC:
    case 0xD: return kN | kZ | kV;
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
      case 0x0:
      case 0x1:
      case 0xC:
      case 0xE:  // and, eor, orr, bic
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
      case 0xA:
      case 0xB:  // cmp, cmn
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
    if (opc != 13 && opc != 15) r.use(rn);                  // mov and mvn have no first operand
    if (opc == 5 || opc == 6 || opc == 7) r.use_flags(kC);  // adc, sbc, rsc
    if (!test) r.def(rd);
    const bool logical =
        opc == 0 || opc == 1 || opc == 8 || opc == 9 || opc == 12 || opc == 13 || opc == 14 || opc == 15;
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

// Thumb: the loaded register of an unsigned load without write-back whose
// address registers differ from it, or -1.
int thumb_plain_load(uint32_t op) {
  const uint32_t rd = op & 7, rb = (op >> 3) & 7, ro = (op >> 6) & 7;
  const uint32_t top5 = op >> 11, top7 = op >> 9;
  if (top5 == 0x0D || top5 == 0x0F || top5 == 0x11)
    return rd != rb ? static_cast<int>(rd) : -1;     // ldr, ldrb, ldrh #imm
  if (top7 == 0x2C || top7 == 0x2D || top7 == 0x2E)  // ldr, ldrh, ldrb by register
    return rd != rb && rd != ro ? static_cast<int>(rd) : -1;
  return -1;
}

// ARM: the same for an always-executed ldr, ldrb or ldrh with pre-indexing.
int arm_plain_load(uint32_t w) {
  if ((w >> 28) != 0xE) return -1;
  const uint32_t rn = (w >> 16) & 15, rd = (w >> 12) & 15, rm = w & 15;
  const bool pre = ((w >> 24) & 1) != 0, wb = ((w >> 21) & 1) != 0, load = ((w >> 20) & 1) != 0;
  if (!pre || wb || !load || rd == 15 || rd == rn) return -1;
  if (((w >> 26) & 3) == 1) {  // ldr, ldrb
    const bool by_reg = ((w >> 25) & 1) != 0;
    if (by_reg && (((w >> 4) & 1) != 0 || rm == rd)) return -1;
    return static_cast<int>(rd);
  }
  if (((w >> 25) & 7) == 0 && (w & 0xF0u) == 0xB0u) {  // ldrh
    const bool by_imm = ((w >> 22) & 1) != 0;
    if (!by_imm && rm == rd) return -1;
    return static_cast<int>(rd);
  }
  return -1;
}

}  // namespace

LoopPollTest loop_poll_test(uint32_t head, bool thumb, LoopCodeFetch fetch, void* ctx) {
  LoopPollTest out;
  const uint32_t step = thumb ? 2 : 4;
  uint32_t insn[3];
  for (uint32_t i = 0; i < 3; ++i)
    if (!fetch(head + i * step, thumb, &insn[i], ctx)) return out;
  if (thumb) {
    const uint32_t load = insn[0] & 0xFFFFu, test = insn[1] & 0xFFFFu, br = insn[2] & 0xFFFFu;
    const int v = thumb_plain_load(load);
    if (v < 0) return out;
    const uint32_t rv = static_cast<uint32_t>(v);
    if ((test & 0xFFC0u) == 0x4200u) {  // tst rn, rm
      const uint32_t rn = test & 7, rm = (test >> 3) & 7;
      if (rn != rv && rm != rv) return out;
      const uint32_t other = rn == rv ? rm : rn;
      if (other != rv) {
        out.mask_in_reg = true;
        out.mask_reg = other;
      }
    } else if ((test >> 11) == 0 && ((test >> 6) & 31) != 0 && (test & 7) == rv && ((test >> 3) & 7) == rv) {
      out.shift = (test >> 6) & 31;  // lsls rv, rv, #shift
      out.mask = 0xFFFFFFFFu >> (out.shift - 1);
    } else {
      return out;
    }
    const uint32_t cond = (br >> 8) & 15;
    if ((br >> 12) != 0xD || cond >= 14) return out;
    const int32_t off = static_cast<int8_t>(br & 0xFFu) * 2;
    if (head + 2 * step + 4 + static_cast<uint32_t>(off) != head) return out;
    out.value_reg = rv;
  } else {
    const int v = arm_plain_load(insn[0]);
    if (v < 0) return out;
    const uint32_t rv = static_cast<uint32_t>(v), w = insn[1];
    // tst: always executed, opcode 8 with the S bit.
    if ((w >> 28) != 0xE || ((w >> 26) & 3) != 0 || ((w >> 21) & 15) != 8 || ((w >> 20) & 1) == 0) return out;
    const uint32_t rn = (w >> 16) & 15;
    if (((w >> 25) & 1) != 0) {  // tst rn, #imm
      if (rn != rv) return out;
      const uint32_t rot = ((w >> 8) & 15) * 2, imm = w & 0xFFu;
      out.mask = rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
    } else {
      if ((w & 0xFF0u) != 0) return out;  // only an unshifted register
      const uint32_t rm = w & 15;
      if ((rn != rv && rm != rv) || rn == 15 || rm == 15) return out;
      const uint32_t other = rn == rv ? rm : rn;
      if (other != rv) {
        out.mask_in_reg = true;
        out.mask_reg = other;
      }
    }
    const uint32_t br = insn[2], cond = br >> 28;
    if (((br >> 25) & 7) != 5 || ((br >> 24) & 1) != 0 || cond >= 14) return out;
    const int32_t off = (static_cast<int32_t>(br << 8) >> 8) * 4;
    if (head + 2 * step + 8 + static_cast<uint32_t>(off) != head) return out;
    out.value_reg = rv;
  }
  out.known = true;
  return out;
}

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
