/*
 * Turns one ARM or Thumb instruction and its address into an Instr record. Each decode() picks an
 * encoding class from the fixed bits and hands the word to that class's method, which starts from
 * a zeroed record and sets the fields its class uses. Thumb forms are mostly expressed with the
 * operations and operand fields of ARM. Direct branch targets are computed here, while
 * destinations read from a register or memory are marked indirect. No state is kept between calls,
 * so the two halves of a Thumb long branch are decoded separately. A closing helper derives
 * multiply wait cycles from an operand's value.
 */
#include "src/armv4t/decoder.h"

#include <cstring>

namespace armv4t {
namespace {

// Data-processing opcode (bits 24-21) to operation: opcode + 1.
constexpr IrOp dp_ops[16] = {
    IrOp::AND, IrOp::EOR, IrOp::SUB, IrOp::RSB, IrOp::ADD, IrOp::ADC, IrOp::SBC, IrOp::RSC,
    IrOp::TST, IrOp::TEQ, IrOp::CMP, IrOp::CMN, IrOp::ORR, IrOp::MOV, IrOp::BIC, IrOp::MVN,
};

// The field must be narrower than 32 bits, or the shift that builds the mask is undefined; the
// widest one taken here has 24.
constexpr u32 bits(u32 v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1u); }
constexpr bool bit(u32 v, unsigned n) { return (v >> n) & 1u; }
constexpr u32 ror32(u32 v, unsigned n) {
  n &= 31;
  // A rotation by 0 returns early because v << 32 would be undefined.
  return n ? (v >> n) | (v << (32 - n)) : v;
}
// Flipping the sign bit and subtracting it again extends the sign without a branch. With width 8,
// 0xFE becomes 0x7E and then 0xFFFFFFFE, which is -2. The bits of v above the width must be clear.
constexpr u32 sext(u32 v, unsigned width) {
  const u32 m = 1u << (width - 1);
  return (v ^ m) - m;
}

Instr arm_base(u32 word, u32 addr) {
  Instr in;
  // Zeroing the record gives every field a defined value, so the decoders below leave out whatever
  // is zero or false for their class.
  std::memset(&in, 0, sizeof in);
  in.addr = addr;
  in.raw = word;
  in.cond = static_cast<Cond>(word >> 28);
  return in;
}

Instr thumb_base(u16 h, u32 addr) {
  Instr in;
  std::memset(&in, 0, sizeof in);
  in.addr = addr;
  in.thumb = true;
  in.raw = h;
  in.cond = Cond::al;
  return in;
}

bool is_test_op(IrOp op) { return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN; }

// Marks a result that lands in r15. The destination is known only at run time, so the branch is
// indirect and target stays zero.
void set_pc_write(Instr& in) {
  in.is_branch = true;
  in.is_indirect = true;
  in.writes_pc = true;
}

Op2 imm_op2(u32 value) {
  Op2 o;
  std::memset(&o, 0, sizeof o);
  o.imm = value;
  // 2 means the shifter leaves the carry flag alone; 0 and 1 are the carry it produces, as
  // decode_op2 sets them for rotated immediates.
  o.imm_carry = 2;
  return o;
}

// The zeroed shift fields mean LSL by 0, so the operand is the plain register.
Op2 reg_op2(u8 rm) {
  Op2 o;
  std::memset(&o, 0, sizeof o);
  o.is_reg = true;
  o.rm = rm;
  return o;
}

}  // namespace

// ---------------------------------------------------------------- ARM

Op2 ArmDecoder::decode_op2(u32 w) {
  Op2 o;
  std::memset(&o, 0, sizeof o);
  if (bit(w, 25)) {
    const unsigned rot = bits(w, 11, 8) * 2;
    o.imm = ror32(bits(w, 7, 0), rot);
    // A rotated immediate puts its top bit into the carry. Rotation field 4 with value 0xFF
    // rotates by 8, giving 0xFF000000 and carry 1; rotation 0 leaves the carry alone.
    o.imm_carry = rot == 0 ? 2 : static_cast<i32>(o.imm >> 31);
    return o;
  }
  o.is_reg = true;
  o.rm = static_cast<u8>(bits(w, 3, 0));
  o.shift = static_cast<u8>(bits(w, 6, 5));
  if (bit(w, 4)) {
    o.shift_by_reg = true;
    // With shift_by_reg set, shift_amount holds a register number and not a count.
    o.shift_amount = static_cast<u8>(bits(w, 11, 8));
  } else {
    o.shift_amount = static_cast<u8>(bits(w, 11, 7));
    // These eight bits are ROR with amount 0, which the encoding reserves for RRX. LSR and ASR
    // with amount 0 stand for a shift by 32; they are passed on with the 0 unchanged.
    if (bits(w, 11, 4) == 0x06) {
      o.shift = RRX;
      o.shift_amount = 0;
    }
  }
  return o;
}

Instr ArmDecoder::decode_data_processing(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  in.op = dp_ops[bits(w, 24, 21)];
  in.set_flags = bit(w, 20);
  in.rd = static_cast<u8>(bits(w, 15, 12));
  in.rn = static_cast<u8>(bits(w, 19, 16));
  in.op2 = decode_op2(w);
  // The test operations write flags and no register, so an rd field of 15 does not make them
  // branches.
  if (in.rd == 15 && !is_test_op(in.op)) set_pc_write(in);
  return in;
}

Instr ArmDecoder::decode_branch(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  const bool l = bit(w, 24);
  in.op = l ? IrOp::BL : IrOp::B;
  in.link = in.is_call = l;
  in.is_branch = true;
  // The word offset is sign-extended before scaling. 0xFFFFFE is -2, so -8 bytes; as the ARM PC
  // reads 8 ahead of the instruction, this branch targets itself.
  in.target = pc_operand(addr, false) + (sext(bits(w, 23, 0), 24) << 2);
  return in;
}

Instr ArmDecoder::decode_branch_exchange(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  in.op = IrOp::BX;
  in.rm = static_cast<u8>(bits(w, 3, 0));
  in.exchange = in.is_branch = in.is_indirect = true;
  // A jump through r14, the link register, is taken as a function return.
  in.is_return = in.rm == 14;
  return in;
}

Instr ArmDecoder::decode_single_data_transfer(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  const bool l = bit(w, 20), b = bit(w, 22);
  in.op = l ? (b ? IrOp::LDRB : IrOp::LDR) : (b ? IrOp::STRB : IrOp::STR);
  in.rd = static_cast<u8>(bits(w, 15, 12));
  in.mem_rn = static_cast<u8>(bits(w, 19, 16));
  in.mem_pre = bit(w, 24);
  in.mem_up = bit(w, 23);
  // Post-indexed transfers write the base back whatever bit 21 says, so the flag is forced when
  // mem_pre is clear.
  in.mem_writeback = bit(w, 21) || !in.mem_pre;
  in.mem_byte = b;
  // Bit 25 has the opposite sense to data processing: here a set bit selects the register offset.
  in.mem_reg_offset = bit(w, 25);
  if (in.mem_reg_offset) {
    in.mem_rm = static_cast<u8>(bits(w, 3, 0));
    in.mem_shift = static_cast<u8>(bits(w, 6, 5));
    in.mem_shift_amount = static_cast<u8>(bits(w, 11, 7));
    if (in.mem_shift == ROR && in.mem_shift_amount == 0) in.mem_shift = RRX;
  } else {
    in.mem_imm = bits(w, 11, 0);
  }
  // Only loads can change the flow; storing r15 just reads it.
  if (l && in.rd == 15) set_pc_write(in);
  return in;
}

Instr ArmDecoder::decode_halfword_transfer(u32 w, u32 addr) {
  const bool l = bit(w, 20);
  const u32 sh = bits(w, 6, 5);
  IrOp op;
  if (l) {
    // Checked before the record is built: a load with code 0 and a store with a code other than 1
    // are not halfword transfers in this instruction set.
    if (sh == 0) return decode_undefined(w, addr);
    op = sh == 1 ? IrOp::LDRH : sh == 2 ? IrOp::LDRSB : IrOp::LDRSH;
  } else {
    if (sh != 1) return decode_undefined(w, addr);
    op = IrOp::STRH;
  }
  Instr in = arm_base(w, addr);
  in.op = op;
  in.rd = static_cast<u8>(bits(w, 15, 12));
  in.mem_rn = static_cast<u8>(bits(w, 19, 16));
  in.mem_pre = bit(w, 24);
  in.mem_up = bit(w, 23);
  in.mem_writeback = bit(w, 21) || !in.mem_pre;
  if (bit(w, 22)) {
    // The 8-bit offset is split around the fixed bits: high nibble 1 and low nibble 4 give 0x14.
    in.mem_imm = (bits(w, 11, 8) << 4) | bits(w, 3, 0);
  } else {
    in.mem_reg_offset = true;
    in.mem_rm = static_cast<u8>(bits(w, 3, 0));
  }
  return in;
}

Instr ArmDecoder::decode_block_data_transfer(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  const bool l = bit(w, 20);
  in.op = l ? IrOp::LDM : IrOp::STM;
  in.block_rn = static_cast<u8>(bits(w, 19, 16));
  in.block_pre = bit(w, 24);
  in.block_up = bit(w, 23);
  in.block_user = bit(w, 22);
  in.block_writeback = bit(w, 21);
  in.block_load = l;
  in.block_list = static_cast<u16>(bits(w, 15, 0));
  // An empty register list on a load is treated as loading r15, as the ARM7TDMI does, so it ends
  // the straight-line flow too. block_list itself stays 0.
  if (l && (in.block_list == 0 || (in.block_list & 0x8000))) {
    set_pc_write(in);
    in.is_return = true;
  }
  return in;
}

Instr ArmDecoder::decode_swap(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  in.op = bit(w, 22) ? IrOp::SWPB : IrOp::SWP;
  in.rd = static_cast<u8>(bits(w, 15, 12));
  in.rn = static_cast<u8>(bits(w, 19, 16));
  in.rm = static_cast<u8>(bits(w, 3, 0));
  return in;
}

Instr ArmDecoder::decode_multiply(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  in.op = bit(w, 21) ? IrOp::MLA : IrOp::MUL;
  in.set_flags = bit(w, 20);
  // Multiplies place rd in bits 19-16 and the accumulator rn in bits 15-12, the reverse of data
  // processing.
  in.rd = static_cast<u8>(bits(w, 19, 16));
  in.rn = static_cast<u8>(bits(w, 15, 12));
  in.rs = static_cast<u8>(bits(w, 11, 8));
  in.rm = static_cast<u8>(bits(w, 3, 0));
  return in;
}

Instr ArmDecoder::decode_multiply_long(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  // Relies on the four long multiplies being consecutive in IrOp, from UMULL on: bit 21
  // (accumulate) adds 1 and bit 22 (signed) adds 2, so both set select the entry 3 after UMULL.
  in.op = static_cast<IrOp>(static_cast<u16>(IrOp::UMULL) + bit(w, 21) + (bit(w, 22) ? 2 : 0));
  in.set_flags = bit(w, 20);
  // rd receives the high half of the 64-bit result and rn the low half.
  in.rd = static_cast<u8>(bits(w, 19, 16));
  in.rn = static_cast<u8>(bits(w, 15, 12));
  in.rs = static_cast<u8>(bits(w, 11, 8));
  in.rm = static_cast<u8>(bits(w, 3, 0));
  return in;
}

Instr ArmDecoder::decode_psr_transfer(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  in.psr_spsr = bit(w, 22);
  if (!bit(w, 21)) {
    in.op = IrOp::MRS;
    in.rd = static_cast<u8>(bits(w, 15, 12));
    return in;
  }
  in.op = IrOp::MSR;
  in.psr_mask = static_cast<u8>(bits(w, 19, 16));
  // The register form takes the plain register, so bits 11-4 are not read as a shift.
  in.op2 = bit(w, 25) ? decode_op2(w) : reg_op2(static_cast<u8>(bits(w, 3, 0)));
  return in;
}

Instr ArmDecoder::decode_software_interrupt(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  in.op = IrOp::SWI;
  in.aux_imm = bits(w, 23, 0);
  return in;
}

Instr ArmDecoder::decode_undefined(u32 w, u32 addr) {
  Instr in = arm_base(w, addr);
  // op stays at its zeroed value, so a consumer must test undefined before it looks at op.
  in.undefined = true;
  return in;
}

Instr ArmDecoder::decode(u32 w, u32 addr) {
  // BX has to be tested first: its bits also fit the PSR transfer class below (S clear, opcode 9),
  // which would turn it into an MSR. The mask ignores the condition and the register.
  if ((w & 0x0FFFFFF0u) == 0x012FFF10u) return decode_branch_exchange(w, addr);
  if (bits(w, 27, 25) == 0b101) return decode_branch(w, addr);
  if (bits(w, 27, 24) == 0b1111) return decode_software_interrupt(w, addr);
  if (bits(w, 27, 25) == 0b100) return decode_block_data_transfer(w, addr);
  if (bits(w, 27, 26) == 0b01) {
    // A register offset is shifted by a constant only, so bit 4 set here belongs to the undefined
    // space.
    if (bit(w, 25) && bit(w, 4)) return decode_undefined(w, addr);
    return decode_single_data_transfer(w, addr);
  }
  if (bits(w, 27, 26) == 0b00) {
    // Multiplies and swaps sit inside the data-processing space. A register-specified shift needs
    // bit 7 clear, so bits 7 and 4 both set cannot be an ordinary operand.
    if (!bit(w, 25) && bits(w, 7, 4) == 0b1001) {
      const u32 top = bits(w, 27, 23);
      if (top == 0b00000) return decode_multiply(w, addr);
      if (top == 0b00001) return decode_multiply_long(w, addr);
      if (top == 0b00010 && bits(w, 21, 20) == 0) return decode_swap(w, addr);
      // With bits 7-4 equal to 1001 the transfer code is 0, so whatever is left here comes back as
      // undefined.
      return decode_halfword_transfer(w, addr);
    }
    if (!bit(w, 25) && bit(w, 7) && bit(w, 4)) return decode_halfword_transfer(w, addr);
    const u32 opc = bits(w, 24, 21);
    // Opcodes 8 to 11 are the tests, which would do nothing without the S bit; the encoding uses
    // that gap for MRS and MSR.
    if (!bit(w, 20) && opc >= 8 && opc <= 11) return decode_psr_transfer(w, addr);
    return decode_data_processing(w, addr);
  }
  // What remains is the coprocessor space, decoded as undefined.
  return decode_undefined(w, addr);
}

// ---------------------------------------------------------------- Thumb

namespace {
constexpr IrOp fmt3_ops[4] = {IrOp::MOV, IrOp::CMP, IrOp::ADD, IrOp::SUB};
// The shifts at 2, 3, 4 and 7 are MOV with a shifted operand, and the negate at 9 is RSB from
// zero; fmt4_alu_reg sets up their operands.
constexpr IrOp fmt4_ops[16] = {
    IrOp::AND, IrOp::EOR, IrOp::MOV, IrOp::MOV, IrOp::MOV, IrOp::ADC, IrOp::SBC, IrOp::MOV,
    IrOp::TST, IrOp::RSB, IrOp::CMP, IrOp::CMN, IrOp::ORR, IrOp::MUL, IrOp::BIC, IrOp::MVN,
};
// Shift type of the register-shift entries of format 4 (LSL, LSR, ASR at
// 2-4, ROR at 7); other entries are not shifts.
constexpr u8 fmt4_shift[8] = {0, 0, LSL, LSR, ASR, 0, 0, ROR};

u8 lo3(u32 h, unsigned lo) { return static_cast<u8>(bits(h, lo + 2, lo)); }
}  // namespace

Instr ThumbDecoder::fmt1_shift_imm(u16 h, u32 addr) {
  const u32 code = bits(h, 12, 11);
  if (code == 3) return undefined(h, addr);
  Instr in = thumb_base(h, addr);
  in.op = IrOp::MOV;
  in.set_flags = true;
  in.rd = lo3(h, 0);
  in.op2 = reg_op2(lo3(h, 3));
  // Codes 0 to 2 are LSL, LSR and ASR in the same numbering as the ARM shift field, so no table is
  // needed.
  in.op2.shift = static_cast<u8>(code);
  in.op2.shift_amount = static_cast<u8>(bits(h, 10, 6));
  return in;
}

Instr ThumbDecoder::fmt2_add_sub(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = bit(h, 9) ? IrOp::SUB : IrOp::ADD;
  in.set_flags = true;
  in.rd = lo3(h, 0);
  in.rn = lo3(h, 3);
  // The same three bits are either a register number or an immediate from 0 to 7.
  in.op2 = bit(h, 10) ? imm_op2(bits(h, 8, 6)) : reg_op2(lo3(h, 6));
  return in;
}

Instr ThumbDecoder::fmt3_alu_imm(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = fmt3_ops[bits(h, 12, 11)];
  in.set_flags = true;
  in.rd = in.rn = lo3(h, 8);
  in.op2 = imm_op2(bits(h, 7, 0));
  return in;
}

Instr ThumbDecoder::fmt4_alu_reg(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const u32 idx = bits(h, 9, 6);
  in.op = fmt4_ops[idx];
  in.set_flags = true;
  const u8 rd = lo3(h, 0), rs = lo3(h, 3);
  in.rd = in.rn = rd;
  // MUL takes its factors from rs and rm, like the ARM multiply, and not from op2.
  if (idx == 13) {
    in.rs = rs;
    in.rm = rd;
  } else if (idx == 9) {
    // Negation is 0 - rs, written as RSB with rs as the first operand and an immediate 0.
    in.rn = rs;
    in.op2 = imm_op2(0);
  } else if (idx == 2 || idx == 3 || idx == 4 || idx == 7) {
    // The destination register is also the value being shifted, and rs supplies the count, so
    // shift_amount carries its register number.
    in.op2 = reg_op2(rd);
    in.op2.shift = fmt4_shift[idx];
    in.op2.shift_by_reg = true;
    in.op2.shift_amount = rs;
  } else {
    in.op2 = reg_op2(rs);
  }
  return in;
}

Instr ThumbDecoder::fmt5_hi_reg(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const u32 code = bits(h, 9, 8);
  const u8 src = static_cast<u8>(bits(h, 6, 3));
  // Bit 7 extends the destination to r8-r15: set, with low bits 7, it gives 8 + 7 = 15. The source
  // has its extension bit next to its low bits, so one field covers it.
  const u8 dst = static_cast<u8>(bit(h, 7) * 8 + bits(h, 2, 0));
  if (code == 3) {
    in.op = IrOp::BX;
    in.rm = src;
    in.exchange = in.is_branch = in.is_indirect = true;
    in.is_return = src == 14;
    return in;
  }
  in.op = code == 0 ? IrOp::ADD : code == 1 ? IrOp::CMP : IrOp::MOV;
  // Of the three operations here, CMP alone changes the flags, unlike the low-register forms.
  in.set_flags = code == 1;
  in.rd = in.rn = dst;
  in.op2 = reg_op2(src);
  if (code != 1 && dst == 15) set_pc_write(in);
  return in;
}

Instr ThumbDecoder::fmt6_pc_rel_load(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = IrOp::LDR;
  in.rd = lo3(h, 8);
  // The base is recorded as r15 and not resolved. Thumb clears bit 1 of the PC for this load, and
  // no field set here carries that adjustment.
  in.mem_rn = 15;
  in.mem_pre = in.mem_up = true;
  in.mem_imm = bits(h, 7, 0) * 4;
  return in;
}

Instr ThumbDecoder::fmt7_ldst_reg(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const bool l = bit(h, 11), b = bit(h, 10);
  in.op = l ? (b ? IrOp::LDRB : IrOp::LDR) : (b ? IrOp::STRB : IrOp::STR);
  in.rd = lo3(h, 0);
  in.mem_rn = lo3(h, 3);
  in.mem_pre = in.mem_up = true;
  in.mem_byte = b;
  in.mem_reg_offset = true;
  in.mem_rm = lo3(h, 6);
  return in;
}

Instr ThumbDecoder::fmt8_ldst_sext_reg(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const bool s = bit(h, 10), hh = bit(h, 11);
  // Bit 10 asks for sign extension and bit 11 for a halfword; with both clear the slot is the
  // store STRH, not a load.
  in.op = s ? (hh ? IrOp::LDRSH : IrOp::LDRSB) : (hh ? IrOp::LDRH : IrOp::STRH);
  in.rd = lo3(h, 0);
  in.mem_rn = lo3(h, 3);
  in.mem_pre = in.mem_up = true;
  in.mem_reg_offset = true;
  in.mem_rm = lo3(h, 6);
  return in;
}

Instr ThumbDecoder::fmt9_ldst_imm(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const bool l = bit(h, 11), b = bit(h, 12);
  in.op = l ? (b ? IrOp::LDRB : IrOp::LDR) : (b ? IrOp::STRB : IrOp::STR);
  in.rd = lo3(h, 0);
  in.mem_rn = lo3(h, 3);
  in.mem_pre = in.mem_up = true;
  // The offset counts in units of the access size: field 31 reaches byte 31, or 124 for a word.
  in.mem_imm = bits(h, 10, 6) * (b ? 1 : 4);
  return in;
}

Instr ThumbDecoder::fmt10_ldst_halfword_imm(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = bit(h, 11) ? IrOp::LDRH : IrOp::STRH;
  in.rd = lo3(h, 0);
  in.mem_rn = lo3(h, 3);
  in.mem_pre = in.mem_up = true;
  in.mem_imm = bits(h, 10, 6) * 2;
  return in;
}

Instr ThumbDecoder::fmt11_sp_rel(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = bit(h, 11) ? IrOp::LDR : IrOp::STR;
  in.rd = lo3(h, 8);
  in.mem_rn = 13;
  in.mem_pre = in.mem_up = true;
  in.mem_imm = bits(h, 7, 0) * 4;
  return in;
}

Instr ThumbDecoder::fmt12_load_address(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = IrOp::ADD;
  in.rd = lo3(h, 8);
  // Either base gives an ADD that leaves the flags alone, since set_flags stays clear.
  in.rn = bit(h, 11) ? 13 : 15;
  in.op2 = imm_op2(bits(h, 7, 0) * 4);
  return in;
}

Instr ThumbDecoder::fmt13_add_sub_sp(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = bit(h, 7) ? IrOp::SUB : IrOp::ADD;
  in.rd = in.rn = 13;
  // The offset is a magnitude with its sign in bit 7, so the reach is 508 bytes either way.
  in.op2 = imm_op2(bits(h, 6, 0) * 4);
  return in;
}

Instr ThumbDecoder::fmt14_pushpop(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const bool l = bit(h, 11), r = bit(h, 8);
  in.op = l ? IrOp::LDM : IrOp::STM;
  // Push is a store with decrement before and pop a load with increment after, which keeps the
  // stack full and descending.
  in.block_pre = !l;
  in.block_up = l;
  in.block_rn = 13;
  in.block_writeback = true;
  in.block_load = l;
  in.block_list = static_cast<u16>(bits(h, 7, 0));
  if (r) {
    // The extra bit adds r14 to a push but r15 to a pop. 0xB510 stores list 0x4010 (r4 and lr),
    // while 0xBD10 loads 0x8010 (r4 and pc) and so is a return.
    in.block_list |= l ? 0x8000 : 0x4000;
    if (l) {
      set_pc_write(in);
      in.is_return = true;
    }
  }
  return in;
}

Instr ThumbDecoder::fmt15_multi_ldst(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  const bool l = bit(h, 11);
  in.op = l ? IrOp::LDM : IrOp::STM;
  in.block_rn = lo3(h, 8);
  in.block_up = true;
  in.block_writeback = true;
  in.block_load = l;
  in.block_list = static_cast<u16>(bits(h, 7, 0));
  return in;
}

Instr ThumbDecoder::fmt16_cond_branch(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = IrOp::B;
  in.cond = static_cast<Cond>(bits(h, 11, 8));
  // The offset counts halfwords and the Thumb PC reads 4 ahead: 0xFE is -2, so -4 bytes, a branch
  // to itself.
  in.target = pc_operand(addr, true) + (sext(bits(h, 7, 0), 8) << 1);
  in.is_branch = true;
  return in;
}

Instr ThumbDecoder::fmt17_swi(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = IrOp::SWI;
  in.aux_imm = bits(h, 7, 0);
  return in;
}

Instr ThumbDecoder::fmt18_uncond_branch(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.op = IrOp::B;
  in.target = pc_operand(addr, true) + (sext(bits(h, 10, 0), 11) << 1);
  in.is_branch = true;
  return in;
}

Instr ThumbDecoder::fmt19_long_branch(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.link = in.is_branch = in.is_call = true;
  if (!bit(h, 11)) {
    in.op = IrOp::BL_HI;
    // The first half gives an intermediate address, not the destination: the PC plus the upper
    // offset bits. Execution must carry it over to the second half.
    in.target = pc_operand(addr, true) + (sext(bits(h, 10, 0), 11) << 12);
  } else {
    in.op = IrOp::BL_LO;
    // The second half knows only the low offset bits, so target stays zero. After a first half
    // with offset 0 at addr, a field of 2 adds 4 to addr + 4 and the call goes to addr + 8.
    in.aux_imm = bits(h, 10, 0) * 2;
  }
  return in;
}

Instr ThumbDecoder::undefined(u16 h, u32 addr) {
  Instr in = thumb_base(h, addr);
  in.undefined = true;
  return in;
}

Instr ThumbDecoder::decode(u16 h, u32 addr) {
  switch (h >> 13) {
    // Code 3 would be a fourth shift type; the encoding uses it for add and subtract instead.
    case 0: return bits(h, 12, 11) == 3 ? fmt2_add_sub(h, addr) : fmt1_shift_imm(h, addr);
    case 1: return fmt3_alu_imm(h, addr);
    case 2:
      if (bits(h, 12, 10) == 0) return fmt4_alu_reg(h, addr);
      if (bits(h, 12, 10) == 1) return fmt5_hi_reg(h, addr);
      if (bits(h, 12, 11) == 1) return fmt6_pc_rel_load(h, addr);
      return bit(h, 9) ? fmt8_ldst_sext_reg(h, addr) : fmt7_ldst_reg(h, addr);
    case 3: return fmt9_ldst_imm(h, addr);
    case 4: return bit(h, 12) ? fmt11_sp_rel(h, addr) : fmt10_ldst_halfword_imm(h, addr);
    case 5:
      if (!bit(h, 12)) return fmt12_load_address(h, addr);
      // The mask leaves out bits 11 and 8, which tell push from pop and add the extra register, so
      // the four forms all match.
      if ((h & 0x1600) == 0x1400) return fmt14_pushpop(h, addr);
      if ((h & 0x1F00) == 0x1000) return fmt13_add_sub_sp(h, addr);
      return undefined(h, addr);
    case 6:
      if (!bit(h, 12)) return fmt15_multi_ldst(h, addr);
      // Condition 15 is the software interrupt, so it must be taken out before the conditional
      // branch.
      if (bits(h, 11, 8) == 0xF) return fmt17_swi(h, addr);
      return fmt16_cond_branch(h, addr);
    default:
      if (bits(h, 12, 11) == 0) return fmt18_uncond_branch(h, addr);
      // This pattern is a BLX suffix on later architectures and undefined on ARMv4T.
      if (bits(h, 12, 11) == 1) return undefined(h, addr);
      return fmt19_long_branch(h, addr);
  }
}

// ---------------------------------------------------------------- cycles

u32 mul_wait_cycles(u32 operand, bool signed_rule, u32 base) {
  u32 m;
  // The multiplier stops early when the upper bytes of the operand carry no information. The
  // signed rule accepts all zeros or all ones, the unsigned rule zeros only: 0xFFFFFF80 costs 1
  // extra cycle under the first and 4 under the second.
  if (signed_rule) {
    auto uniform = [operand](unsigned top_bits) {
      const u32 t = operand >> (32 - top_bits);
      return t == 0 || t == (1u << top_bits) - 1u;
    };
    m = uniform(24) ? 1 : uniform(16) ? 2 : uniform(8) ? 3 : 4;
  } else {
    m = operand <= 0xFFu ? 1 : operand <= 0xFFFFu ? 2 : operand <= 0xFFFFFFu ? 3 : 4;
  }
  return base + m;
}

}  // namespace armv4t
