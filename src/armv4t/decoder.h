// ARM and Thumb decoders of the ARMv4T instruction set, and the cycle tables
// shared by the reference interpreter and generated code.
//
// Every decoder function clears the record, fills the fields its class uses
// and never fails: an encoding it does not accept comes back with
// `undefined` set. None of them reads memory or keeps state.
#pragma once

#include "src/armv4t/instr.h"

namespace armv4t {

class ArmDecoder {
 public:
  static Instr decode(u32 word, u32 addr);

  // One class each; they do not check that the word belongs to the class.
  static Instr decode_data_processing(u32 word, u32 addr);
  static Instr decode_branch(u32 word, u32 addr);
  static Instr decode_branch_exchange(u32 word, u32 addr);
  static Instr decode_single_data_transfer(u32 word, u32 addr);
  static Instr decode_halfword_transfer(u32 word, u32 addr);
  static Instr decode_block_data_transfer(u32 word, u32 addr);
  static Instr decode_swap(u32 word, u32 addr);
  static Instr decode_multiply(u32 word, u32 addr);
  static Instr decode_multiply_long(u32 word, u32 addr);
  static Instr decode_psr_transfer(u32 word, u32 addr);
  static Instr decode_software_interrupt(u32 word, u32 addr);
  static Instr decode_undefined(u32 word, u32 addr);

  // Second operand of data processing (bit 25 selects immediate/register).
  static Op2 decode_op2(u32 word);
};

class ThumbDecoder {
 public:
  static Instr decode(u16 halfword, u32 addr);

  static Instr fmt1_shift_imm(u16 h, u32 addr);
  static Instr fmt2_add_sub(u16 h, u32 addr);
  static Instr fmt3_alu_imm(u16 h, u32 addr);
  static Instr fmt4_alu_reg(u16 h, u32 addr);
  static Instr fmt5_hi_reg(u16 h, u32 addr);
  static Instr fmt6_pc_rel_load(u16 h, u32 addr);
  static Instr fmt7_ldst_reg(u16 h, u32 addr);
  static Instr fmt8_ldst_sext_reg(u16 h, u32 addr);
  static Instr fmt9_ldst_imm(u16 h, u32 addr);
  static Instr fmt10_ldst_halfword_imm(u16 h, u32 addr);
  static Instr fmt11_sp_rel(u16 h, u32 addr);
  static Instr fmt12_load_address(u16 h, u32 addr);
  static Instr fmt13_add_sub_sp(u16 h, u32 addr);
  static Instr fmt14_pushpop(u16 h, u32 addr);
  static Instr fmt15_multi_ldst(u16 h, u32 addr);
  static Instr fmt16_cond_branch(u16 h, u32 addr);
  static Instr fmt17_swi(u16 h, u32 addr);
  static Instr fmt18_uncond_branch(u16 h, u32 addr);
  static Instr fmt19_long_branch(u16 h, u32 addr);
  static Instr undefined(u16 h, u32 addr);
};

// Base cycle cost of an operation (before memory, multiplier and PC-write
// extras).
constexpr u32 instr_cycle_base(IrOp op) {
  switch (op) {
    case IrOp::B:
    case IrOp::BL:
    case IrOp::BX:
    case IrOp::BLX:
    case IrOp::BL_LO:
    case IrOp::SWP:
    case IrOp::SWPB:
    case IrOp::SWI: return 3;
    case IrOp::LDR:
    case IrOp::LDRB:
    case IrOp::LDRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH:
    case IrOp::LDM: return 2;
    default: return 1;
  }
}

// Multiplier cycles: base + 1..4 depending on how many significant bytes
// `operand` has. With `signed_rule` leading all-ones bytes count as empty.
u32 mul_wait_cycles(u32 operand, bool signed_rule, u32 base);

}  // namespace armv4t
