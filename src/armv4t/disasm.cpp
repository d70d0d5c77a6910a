/*
 * Builds the one-line text of a decoded instruction by appending to a single string. format_ir
 * writes the address, state letter, mnemonic, condition and flag suffix, then picks the operand
 * layout by operation; append_op2 and append_mem write the operand shapes that several operations
 * share. Mnemonics and conditions come from fixed tables indexed by enum value, with a bounds
 * check in front of the lookup. Nothing is kept between calls.
 */
#include "src/armv4t/disasm.h"

#include <cstdio>

#include "base/appendf.h"

namespace armv4t {
namespace {

// Indexed by the numeric value of IrOp, so the order here must follow the enum; inserting an
// operation in one place alone shifts the names after it.
constexpr const char* op_names[kIrOpCount] = {
    "UND",   "and",  "eor", "sub",  "rsb",   "add",   "adc",   "sbc",   "rsc",   "tst", "teq",
    "cmp",   "cmn",  "orr", "mov",  "bic",   "mvn",   "b",     "bl",    "bx",    "blx", "bl.hi",
    "bl.lo", "ldr",  "str", "ldrb", "strb",  "ldrh",  "strh",  "ldrsb", "ldrsh", "ldm", "stm",
    "swp",   "swpb", "mul", "mla",  "umull", "umlal", "smull", "smlal", "swi",   "mrs", "msr",
};

constexpr const char* cond_names[16] = {
    "eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "", "nv",
};

using gbakiln::appendf;
const char* shift_name(u8 shift) {
  switch (shift) {
    case LSL: return "lsl";
    case LSR: return "lsr";
    case ASR: return "asr";
    case ROR: return "ror";
    case RRX: return "rrx";
    default: return "?";
  }
}

// An unshifted register, held as LSL by constant 0, prints as the bare register with no shift
// text.
void append_op2(std::string& s, const Op2& o) {
  if (!o.is_reg) {
    appendf(s, "#0x%x", o.imm);
    return;
  }
  appendf(s, "r%u", unsigned{o.rm});
  if (o.shift == LSL && !o.shift_by_reg && o.shift_amount == 0) return;
  s += ',';
  s += shift_name(o.shift);
  // RRX shifts by one bit through the carry and has no amount to print.
  if (o.shift == RRX) return;
  // shift_amount has two meanings: a register number when shift_by_reg is set, otherwise a bit
  // count.
  if (o.shift_by_reg)
    appendf(s, " r%u", unsigned{o.shift_amount});
  else
    appendf(s, " #%u", unsigned{o.shift_amount});
}

void append_mem(std::string& s, const Instr& in) {
  appendf(s, "r%u,[r%u", unsigned{in.rd}, unsigned{in.mem_rn});
  // The place of the closing bracket tells the addressing mode: "[r1],#0x4" is post-indexed,
  // "[r1,#0x4]" is pre-indexed, and "!" marks writeback of the latter.
  if (!in.mem_pre) s += ']';
  if (in.mem_reg_offset)
    appendf(s, ",%sr%u", in.mem_up ? "+" : "-", unsigned{in.mem_rm});
  else if (in.mem_imm != 0)
    appendf(s, ",#%s0x%x", in.mem_up ? "" : "-", in.mem_imm);
  if (in.mem_pre) {
    s += ']';
    if (in.mem_writeback) s += '!';
  }
}

}  // namespace

const char* cond_text(Cond c) {
  const unsigned v = static_cast<unsigned>(c);
  return v < 16 ? cond_names[v] : "??";
}

const char* ir_op_name(IrOp op) {
  const unsigned v = static_cast<unsigned>(op);
  return v < kIrOpCount ? op_names[v] : "?";
}

std::string format_ir(const Instr& in) {
  std::string s;
  s.reserve(48);
  // An ARM ADD at 0x08000100 with condition EQ, flags set, rd 0, rn 1 and immediate 4 gives
  // "08000100 A addeqs r0,r1,#0x4"; the "s" follows the condition.
  appendf(s, "%08x %s %s%s%s ", in.addr, in.thumb ? "T" : "A", ir_op_name(in.op), cond_text(in.cond),
          in.set_flags ? "s" : "");
  if (in.undefined) {
    appendf(s, "raw=0x%08x", in.raw);
    return s;
  }
  switch (in.op) {
    case IrOp::AND:
    case IrOp::EOR:
    case IrOp::SUB:
    case IrOp::RSB:
    case IrOp::ADD:
    case IrOp::ADC:
    case IrOp::SBC:
    case IrOp::RSC:
    case IrOp::ORR:
    case IrOp::BIC:
      appendf(s, "r%u,r%u,", unsigned{in.rd}, unsigned{in.rn});
      append_op2(s, in.op2);
      break;
    case IrOp::TST:
    case IrOp::TEQ:
    case IrOp::CMP:
    case IrOp::CMN:
      appendf(s, "r%u,", unsigned{in.rn});
      append_op2(s, in.op2);
      break;
    case IrOp::MOV:
    case IrOp::MVN:
      appendf(s, "r%u,", unsigned{in.rd});
      append_op2(s, in.op2);
      break;
    case IrOp::B:
    case IrOp::BL:
    case IrOp::BL_HI:
    case IrOp::BL_LO: appendf(s, "0x%08x", in.target); break;
    case IrOp::BX:
    case IrOp::BLX: appendf(s, "r%u", unsigned{in.rm}); break;
    case IrOp::LDR:
    case IrOp::STR:
    case IrOp::LDRB:
    case IrOp::STRB:
    case IrOp::LDRH:
    case IrOp::STRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH: append_mem(s, in); break;
    case IrOp::LDM:
    case IrOp::STM: {
      appendf(s, "r%u%s%s,{", unsigned{in.block_rn}, in.block_writeback ? "!" : "", in.block_user ? "^" : "");
      bool first = true;
      for (unsigned r = 0; r < 16; ++r) {
        if (!(in.block_list & (1u << r))) continue;
        if (!first) s += ',';
        appendf(s, "r%u", r);
        first = false;
      }
      s += '}';
      break;
    }
    case IrOp::MUL: appendf(s, "r%u,r%u,r%u", unsigned{in.rd}, unsigned{in.rm}, unsigned{in.rs}); break;
    case IrOp::MLA:
      appendf(s, "r%u,r%u,r%u,r%u", unsigned{in.rd}, unsigned{in.rm}, unsigned{in.rs}, unsigned{in.rn});
      break;
    case IrOp::SWI: appendf(s, "#0x%x", in.aux_imm); break;
    case IrOp::MRS: appendf(s, "r%u,%s", unsigned{in.rd}, in.psr_spsr ? "spsr" : "cpsr"); break;
    case IrOp::MSR: {
      s += in.psr_spsr ? "spsr_" : "cpsr_";
      static constexpr char letters[4] = {'c', 'x', 's', 'f'};
      // Mask bits 0 to 3 add c, x, s, f in that order, so mask 9 on CPSR prints "cpsr_cf".
      for (unsigned b = 0; b < 4; ++b)
        if (in.psr_mask & (1u << b)) s += letters[b];
      s += ',';
      if (in.op2.is_reg)
        appendf(s, "r%u", unsigned{in.op2.rm});
      else
        appendf(s, "#0x%x", in.op2.imm);
      break;
    }
    // Operations without a layout of their own, such as SWP and the long multiplies, show the raw
    // encoding instead.
    default: appendf(s, "raw=0x%08x", in.raw); break;
  }
  return s;
}

}  // namespace armv4t
