// The decoded-instruction record shared by the decoders, the reference
// interpreter, the instruction text, the function finder and the C emitter.
// Field order and the operation numbering are a contract with generated code.
#pragma once

#include <cstdint>

namespace armv4t {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using i32 = int32_t;

enum class Cond : u8 {
  eq = 0,
  ne = 1,
  cs = 2,
  cc = 3,
  mi = 4,
  pl = 5,
  vs = 6,
  vc = 7,
  hi = 8,
  ls = 9,
  ge = 10,
  lt = 11,
  gt = 12,
  le = 13,
  al = 14,
  nv = 15,
};

enum class IrOp : u16 {
  UND = 0,
  AND = 1,
  EOR,
  SUB,
  RSB,
  ADD,
  ADC,
  SBC,
  RSC,
  TST,
  TEQ,
  CMP,
  CMN,
  ORR,
  MOV,
  BIC,
  MVN,  // 1..16
  B = 17,
  BL = 18,
  BX = 19,
  BLX = 20,
  BL_HI = 21,
  BL_LO = 22,
  LDR = 23,
  STR = 24,
  LDRB = 25,
  STRB = 26,
  LDRH = 27,
  STRH = 28,
  LDRSB = 29,
  LDRSH = 30,
  LDM = 31,
  STM = 32,
  SWP = 33,
  SWPB = 34,
  MUL = 35,
  MLA = 36,
  UMULL = 37,
  UMLAL = 38,
  SMULL = 39,
  SMLAL = 40,
  SWI = 41,
  MRS = 42,
  MSR = 43,
};

// How many operations there are: tables indexed by the operation have this
// many entries.
constexpr unsigned kIrOpCount = static_cast<unsigned>(IrOp::MSR) + 1;

enum ShiftType : u8 { LSL = 0, LSR = 1, ASR = 2, ROR = 3, RRX = 4 };

// An immediate shift as it acts: the encodings' zero amounts stand for
// LSR #32 (Zero), ASR #32 (SignFill) and RRX; LSL #0 leaves the value as it
// is (Keep).
enum class ShiftForm : u8 { Keep, Lsl, Lsr, Asr, Ror, Zero, SignFill, Rrx };

constexpr ShiftForm imm_shift_form(u8 shift, u8 amount) {
  switch (shift) {
    case LSL: return amount == 0 ? ShiftForm::Keep : ShiftForm::Lsl;
    case LSR: return amount == 0 ? ShiftForm::Zero : ShiftForm::Lsr;
    case ASR: return amount == 0 ? ShiftForm::SignFill : ShiftForm::Asr;
    case ROR: return amount == 0 ? ShiftForm::Rrx : ShiftForm::Ror;
    default: return ShiftForm::Rrx;
  }
}

struct Op2 {
  bool is_reg;
  u32 imm;        // immediate, already rotated
  i32 imm_carry;  // 0 or 1, or 2: the current C flag is the carry-out
  u8 rm;
  u8 shift;  // ShiftType
  bool shift_by_reg;
  u8 shift_amount;  // 0-31, or the register holding the amount when shift_by_reg
};

struct Instr {
  u32 addr;
  bool thumb;
  u32 raw;
  Cond cond;
  IrOp op;
  bool set_flags;
  u8 rd;
  u8 rn;
  u8 rs;
  u8 rm;
  Op2 op2;
  u8 mem_rn;
  bool mem_pre;
  bool mem_up;
  bool mem_writeback;
  bool mem_byte;
  bool mem_reg_offset;
  u32 mem_imm;
  u8 mem_rm;
  u8 mem_shift;
  u8 mem_shift_amount;
  u8 block_rn;
  bool block_pre;
  bool block_up;
  bool block_user;
  bool block_writeback;
  bool block_load;
  u16 block_list;
  u32 target;
  bool link;
  bool exchange;
  u32 aux_imm;
  u8 psr_mask;
  bool psr_spsr;
  bool is_branch;
  bool is_call;
  bool is_return;
  bool is_indirect;
  bool writes_pc;
  bool undefined;
};

// ---------------------------------------------------------------------------
// Instruction classes. The one place that knows how the operations are
// numbered: everything else asks these.
// ---------------------------------------------------------------------------

// AND .. MVN.
constexpr bool is_data_processing(IrOp op) { return op >= IrOp::AND && op <= IrOp::MVN; }
// TST, TEQ, CMP, CMN: data processing that writes only the flags.
constexpr bool is_test(IrOp op) { return op >= IrOp::TST && op <= IrOp::CMN; }
// Data processing that writes its destination register.
constexpr bool is_dp_writing(IrOp op) { return is_data_processing(op) && !is_test(op); }
// Data processing that reads its first operand (all but MOV and MVN).
constexpr bool dp_reads_rn(IrOp op) { return is_data_processing(op) && op != IrOp::MOV && op != IrOp::MVN; }
// The data-processing operations whose flags come from an addition or a
// subtraction (C and V from the arithmetic, not from the shifter).
constexpr bool is_arith(IrOp op) { return (op >= IrOp::SUB && op <= IrOp::RSC) || op == IrOp::CMP || op == IrOp::CMN; }
// LDR .. LDRSH: one register to or from memory.
constexpr bool is_single_transfer(IrOp op) { return op >= IrOp::LDR && op <= IrOp::LDRSH; }
constexpr bool is_single_load(IrOp op) {
  return op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH || op == IrOp::LDRSB || op == IrOp::LDRSH;
}
constexpr bool is_single_store(IrOp op) { return op == IrOp::STR || op == IrOp::STRB || op == IrOp::STRH; }
// Bytes one single transfer moves.
constexpr u32 single_transfer_width(IrOp op) {
  if (op == IrOp::LDRB || op == IrOp::STRB || op == IrOp::LDRSB) return 1;
  if (op == IrOp::LDRH || op == IrOp::STRH || op == IrOp::LDRSH) return 2;
  return 4;
}
constexpr bool is_block_transfer(IrOp op) { return op == IrOp::LDM || op == IrOp::STM; }
constexpr bool is_swap(IrOp op) { return op == IrOp::SWP || op == IrOp::SWPB; }
// MUL .. SMLAL.
constexpr bool is_multiply(IrOp op) { return op >= IrOp::MUL && op <= IrOp::SMLAL; }
// MUL, MLA: a 32-bit result.
constexpr bool is_word_multiply(IrOp op) { return op == IrOp::MUL || op == IrOp::MLA; }
// UMULL .. SMLAL: a 64-bit result in RdHi (rd) and RdLo (rn).
constexpr bool is_long_multiply(IrOp op) { return op >= IrOp::UMULL && op <= IrOp::SMLAL; }
// B, BL, BX and the two halves of the Thumb BL pair (BLX has a number but
// no encoding on this architecture).
constexpr bool is_branch_op(IrOp op) {
  return op == IrOp::B || op == IrOp::BL || op == IrOp::BX || op == IrOp::BL_HI || op == IrOp::BL_LO;
}
constexpr bool is_psr_transfer(IrOp op) { return op == IrOp::MRS || op == IrOp::MSR; }

// ---------------------------------------------------------------------------
// R15 read as an operand.
// ---------------------------------------------------------------------------

// The instruction's address plus 8 in ARM state, plus 4 in Thumb state.
constexpr u32 pc_operand(u32 addr, bool thumb) { return addr + (thumb ? 4u : 8u); }
// One fetch later: what an ARM data-processing instruction with a
// register-specified shift reads (+ 12), and the register holding the shift
// amount when that is R15.
constexpr u32 pc_operand_late(u32 addr, bool thumb) { return pc_operand(addr, thumb) + 4u; }
// The base of a PC-relative load or of ADR: in Thumb state the operand
// value with its bit 1 cleared (pc_relative_aligns).
constexpr bool pc_relative_aligns(bool thumb) { return thumb; }
constexpr u32 pc_relative_base(u32 addr, bool thumb) {
  return pc_relative_aligns(thumb) ? pc_operand(addr, thumb) & ~3u : pc_operand(addr, thumb);
}
// R15 as a store writes it (STR of R15, STM with R15 in the list or an
// empty list).
constexpr u32 pc_store_value(u32 addr, bool thumb) { return thumb ? ((addr + 4u) & ~2u) + 4u : addr + 12u; }

// ---------------------------------------------------------------------------
// Operands of the decoded record.
// ---------------------------------------------------------------------------

// The value R15 has as a register operand of the instruction.
constexpr u32 pc_operand(const Instr& in) { return pc_operand(in.addr, in.thumb); }
// R15 as the first operand (Rn) of a data-processing instruction: late with
// an ARM register-specified shift, word-aligned for Thumb's ADR.
constexpr bool dp_rn_pc_late(const Instr& in) { return !in.thumb && in.op2.is_reg && in.op2.shift_by_reg; }
constexpr bool dp_rn_pc_aligned(const Instr& in) { return in.thumb && !in.op2.is_reg; }
constexpr u32 dp_rn_pc_value(const Instr& in) {
  if (dp_rn_pc_late(in)) return pc_operand_late(in.addr, in.thumb);
  if (dp_rn_pc_aligned(in)) return pc_relative_base(in.addr, in.thumb);
  return pc_operand(in);
}
// R15 as the shifted register (Rm) of the second operand.
constexpr u32 op2_rm_pc_value(const Instr& in) {
  return !in.thumb && in.op2.shift_by_reg ? pc_operand_late(in.addr, false) : pc_operand(in);
}
// R15 as the base of a single transfer.
constexpr u32 mem_base_pc_value(const Instr& in) { return pc_relative_base(in.addr, in.thumb); }
constexpr u32 pc_store_value(const Instr& in) { return pc_store_value(in.addr, in.thumb); }

// Instructions that do not end a loop body for the idle rules (the
// generated code's backward branches and the miss path's polling loops): data
// processing, compares, single loads, multiplies and MRS that leave the PC
// alone. Everything else (stores, block transfers, swaps, branches, MSR, SWI)
// does.
constexpr bool idle_neutral(const Instr& in) {
  if (is_test(in.op)) return true;
  if (is_dp_writing(in.op) || is_single_load(in.op) || is_word_multiply(in.op) || in.op == IrOp::MRS)
    return in.rd != 15;
  if (is_long_multiply(in.op)) return in.rd != 15 && in.rn != 15;
  return false;
}

// Abstract memory interface of the interpreter, the DMA engine and the
// memory map.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual u8 read8(u32 addr) = 0;
  virtual u16 read16(u32 addr) = 0;
  virtual u32 read32(u32 addr) = 0;
  virtual void write8(u32 addr, u8 value) = 0;
  virtual void write16(u32 addr, u16 value) = 0;
  virtual void write32(u32 addr, u32 value) = 0;
  virtual u32 access_cycles(u32 addr, u8 width, bool sequential) const { return 1; }
};

}  // namespace armv4t
