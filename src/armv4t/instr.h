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

enum ShiftType : u8 { LSL = 0, LSR = 1, ASR = 2, ROR = 3, RRX = 4 };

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
