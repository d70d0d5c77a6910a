/*
 * Runs decoded ARM and Thumb instructions on a CPUState and a Bus. handler_for turns a record into
 * a function pointer through kHandlerChoices; data processing and single transfers pick a template
 * instance from the record's fields, so the handler itself skips those tests. A handler reads its
 * operands, does the work, writes flags and registers, then ends in done or done_op, which set r15
 * and report the cost. The current mode's registers live in s.r and the other modes' copies in the
 * bank arrays, so a mode change has to exchange them, and s.thumb has to follow cpsr.t. SWI,
 * undefined and unimplemented instructions change no state and are reported to the caller through
 * StepResult.
 */
#include "src/armv4t/interpreter.h"

#include <cstring>

#include "src/armv4t/decoder.h"

namespace armv4t {
namespace {

constexpr u32 kModeUser = 0x10;
constexpr u32 kModeFiq = 0x11;
constexpr u32 kModeIrq = 0x12;
constexpr u32 kModeSvc = 0x13;
constexpr u32 kModeSystem = 0x1F;

// The zero case is split off because v << 32 is undefined in C++. For example, 0x11223344 rotated
// by 8 gives 0x44112233.
constexpr u32 ror32(u32 v, unsigned n) {
  n &= 31;
  return n ? (v >> n) | (v << (32 - n)) : v;
}
// Narrowing to a signed type and widening again copies the sign bit upwards: 0x80 becomes
// 0xFFFFFF80.
constexpr u32 sext8(u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<int8_t>(v & 0xFF))); }
constexpr u32 sext16(u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<int16_t>(v & 0xFFFF))); }

bool user_or_system(const CPSR& p) { return p.mode == kModeUser || p.mode == kModeSystem; }

// Moves r8-r12, r13 and r14 from the bank of `old_mode` to that of `new_mode`.
void swap_banks(CPUState& s, u32 old_mode, u32 new_mode) {
  // Both modes are parameters because the callers have already overwritten s.cpsr.mode. Everything
  // is saved before anything is loaded, so when the two modes share a bank the load returns the
  // values just stored.
  const u32 ob = mode_bank(old_mode), nb = mode_bank(new_mode);
  s.r13_bank[ob] = s.r[13];
  s.r14_bank[ob] = s.r[14];
  // FIQ has its own r8-r12 and the other modes share one set, so a change from IRQ to Supervisor
  // stores and reloads the same five values.
  u32* save = old_mode == kModeFiq ? s.r8_r12_fiq : s.r8_r12_usr;
  for (int i = 0; i < 5; ++i) save[i] = s.r[8 + i];
  s.r[13] = s.r13_bank[nb];
  s.r[14] = s.r14_bank[nb];
  const u32* load = new_mode == kModeFiq ? s.r8_r12_fiq : s.r8_r12_usr;
  for (int i = 0; i < 5; ++i) s.r[8 + i] = load[i];
}

struct Shifted {
  u32 value;
  bool carry;
};

// Barrel shifter. `by_reg`: the amount came from a register (0 keeps the
// value); otherwise LSR/ASR by 0 stand for 32.
[[gnu::always_inline]] inline Shifted shift_c(u32 v, u8 type, u32 amount, bool by_reg, bool c) {
  switch (type) {
    case LSL:
      // A shift by 0 keeps the old carry, and the test also keeps 32 - amount below 32. LSL by 4
      // of 0x10000001 gives 0x10, with bit 28 going to the carry.
      if (amount == 0) return {v, c};
      if (amount < 32) return {v << amount, ((v >> (32 - amount)) & 1u) != 0};
      if (amount == 32) return {0, (v & 1u) != 0};
      return {0, false};
    case LSR:
      if (amount == 0) {
        if (by_reg) return {v, c};
        amount = 32;
      }
      if (amount < 32) return {v >> amount, ((v >> (amount - 1)) & 1u) != 0};
      // A shift by exactly 32 still passes bit 31 to the carry. Larger amounts, which need a
      // register-specified shift, clear both value and carry.
      if (amount == 32) return {0, (v >> 31) != 0};
      return {0, false};
    case ASR:
      if (amount == 0) {
        if (by_reg) return {v, c};
        amount = 32;
      }
      if (amount < 32) return {static_cast<u32>(static_cast<i32>(v) >> amount), ((v >> (amount - 1)) & 1u) != 0};
      // From 32 upwards the value is 32 copies of the sign bit, and the carry is that bit too.
      return {(v >> 31) ? 0xFFFFFFFFu : 0u, (v >> 31) != 0};
    case ROR: {
      // The test is on the whole amount, not on its low five bits. A register amount of 32 leaves
      // the value as it is but still sets the carry from bit 31, while 0 keeps the old carry.
      if (amount == 0) return {v, c};
      const u32 r = ror32(v, amount & 31);
      return {r, (r >> 31) != 0};
    }
    // A 33-bit rotation through the carry: C enters at bit 31 and bit 0 leaves as the new carry.
    // With v = 3 and C clear, the result is 1 with carry set.
    case RRX: return {(static_cast<u32>(c) << 31) | (v >> 1), (v & 1u) != 0};
    default: return {v, c};
  }
}

// The four condition flags share the low nibble of the slot's first byte
// (N bit 0 to V bit 3). They are written with one byte store, which the
// condition test of the next instruction reads back at once.
[[gnu::always_inline]] inline void write_nzcv(CPSR& p, u32 nzcv_keep_mask, u32 nzcv) {
  // Flags set in nzcv_keep_mask survive, and nzcv must be zero in those positions because it is
  // ORed in. With keep mask 0xC, old flags 0x6 (Z and C) and nzcv 1, the nibble becomes 0x5 (N and
  // C). The upper four bits, which hold I, F and T, are untouched. This relies on the bit-fields
  // of CPSR starting at bit 0 of the first byte.
  u8 b;
  std::memcpy(&b, &p, 1);
  b = static_cast<u8>((b & ~(0xFu & ~nzcv_keep_mask)) | nzcv);
  std::memcpy(&p, &b, 1);
}

[[gnu::always_inline]] inline void set_nz(CPSR& p, u32 result) {
  write_nzcv(p, 0xCu, (result >> 31) | (u32{result == 0} << 1));
}

// User-mode view of register i from a privileged mode (LDM/STM with S).
u32* user_reg_slot(CPUState& s, unsigned i) {
  // Only registers that the current mode replaces have their User copy in a bank. In IRQ mode r13
  // comes from r13_bank[0], but r9 is still the live s.r[9].
  if (i >= 8 && i <= 12 && s.cpsr.mode == kModeFiq) return &s.r8_r12_usr[i - 8];
  if ((i == 13 || i == 14) && !user_or_system(s.cpsr)) return i == 13 ? &s.r13_bank[0] : &s.r14_bank[0];
  return &s.r[i & 15];
}

}  // namespace

// Bits 8 to 27 have no field in CPSR and come out as zero.
u32 cpsr_pack(const CPSR& p) {
  return (u32{p.n} << 31) | (u32{p.z} << 30) | (u32{p.c} << 29) | (u32{p.v} << 28) | (u32{p.i} << 7) | (u32{p.f} << 6) |
         (u32{p.t} << 5) | (u32{p.mode} & 0x1F);
}

void cpsr_unpack(CPSR& p, u32 v) {
  // This changes the status fields alone. A caller that may change the mode or T must also swap
  // the banks and update s.thumb, as restore_cpsr_from_spsr and exec_msr do.
  p.n = (v >> 31) & 1;
  p.z = (v >> 30) & 1;
  p.c = (v >> 29) & 1;
  p.v = (v >> 28) & 1;
  p.i = (v >> 7) & 1;
  p.f = (v >> 6) & 1;
  p.t = (v >> 5) & 1;
  p.mode = v & 0x1F;
}

u32 mode_bank(u32 mode) {
  // Indexed by mode - 0x11, so Supervisor, 0x13, finds entry 2 and gets bank 3. System mode, 0x1F,
  // lies above the range and shares bank 0 with User.
  static constexpr u8 table[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
  if (mode < 0x11 || mode > 0x1B) return 0;
  return table[mode - 0x11];
}

u32 stm_pc_store_value(const CPUState& s, const Instr& in) { return pc_store_value(in); }

u32 Interpreter::read_reg(const CPUState& s, u8 reg, const Instr& in) {
  if ((reg & 15) == 15) return pc_operand(in);
  return s.r[reg & 15];
}

// The signed tests compare N with V so that overflow does not mislead them. Comparing 0x80000000
// with 1 gives 0x7FFFFFFF, with N clear and V set, so lt passes. The answers must agree with
// cond_row, which builds the table used by passes().
bool Interpreter::cond_passes(Cond c, const CPSR& p) {
  switch (c) {
    case Cond::eq: return p.z;
    case Cond::ne: return !p.z;
    case Cond::cs: return p.c;
    case Cond::cc: return !p.c;
    case Cond::mi: return p.n;
    case Cond::pl: return !p.n;
    case Cond::vs: return p.v;
    case Cond::vc: return !p.v;
    case Cond::hi: return p.c && !p.z;
    case Cond::ls: return !p.c || p.z;
    case Cond::ge: return p.n == p.v;
    case Cond::lt: return p.n != p.v;
    case Cond::gt: return !p.z && p.n == p.v;
    case Cond::le: return p.z || p.n != p.v;
    case Cond::al: return true;
    default: return false;
  }
}

void Interpreter::enter_irq(CPUState& s, u32 return_addr) {
  const u32 b = mode_bank(s.cpsr.mode);
  s.r13_bank[b] = s.r[13];
  s.r14_bank[b] = s.r[14];
  s.spsr_bank[2] = cpsr_pack(s.cpsr);
  s.r[13] = s.r13_bank[2];
  s.r[14] = return_addr + 4;
  s.thumb = false;
  s.r[15] = 0x18;
  s.cpsr.mode = kModeIrq;
  s.cpsr.i = 1;
  s.cpsr.t = 0;
}

// Here r14 is return_addr itself, so MOVS pc, lr resumes exactly there. The bool is ignored: the
// caller's instruction set is remembered through cpsr.t, packed into SPSR before T is cleared.
void Interpreter::enter_swi(CPUState& s, u32 return_addr, bool) {
  const u32 b = mode_bank(s.cpsr.mode);
  s.r13_bank[b] = s.r[13];
  s.r14_bank[b] = s.r[14];
  s.spsr_bank[3] = cpsr_pack(s.cpsr);
  s.r[13] = s.r13_bank[3];
  s.r[14] = return_addr;
  s.thumb = false;
  s.r[15] = 0x08;
  s.cpsr.mode = kModeSvc;
  s.cpsr.i = 1;
  s.cpsr.t = 0;
}

// User and System mode have no SPSR, so nothing happens there. The old mode is noted first because
// unpacking overwrites it, and it is needed both to find the SPSR and to save the outgoing
// registers.
void Interpreter::restore_cpsr_from_spsr(CPUState& s) {
  if (user_or_system(s.cpsr)) return;
  const u32 old_mode = s.cpsr.mode;
  cpsr_unpack(s.cpsr, s.spsr_bank[mode_bank(old_mode)]);
  s.thumb = s.cpsr.t;
  swap_banks(s, old_mode, s.cpsr.mode);
}

// The caller must have worked out value before the call, since the bank swap replaces registers.
// In MOVS pc, lr the address is the r14 of the mode being left.
void Interpreter::exception_return(CPUState& s, u32 value) {
  restore_cpsr_from_spsr(s);
  s.r[15] = value;
}

Interpreter::ShiftOut Interpreter::eval_op2(const CPUState& s, const Instr& in) {
  const Op2& o = in.op2;
  const bool c = s.cpsr.c;
  // An imm_carry of 2 means that the immediate leaves C as it is; other values are the carry
  // itself.
  if (!o.is_reg) return {o.imm, o.imm_carry == 2 ? c : o.imm_carry != 0};
  u32 v;
  if ((o.rm & 15) == 15)
    v = op2_rm_pc_value(in);
  else
    v = s.r[o.rm & 15];
  u32 amount = o.shift_amount;
  if (o.shift_by_reg) {
    // With shift_by_reg, shift_amount holds a register number, not a distance.
    const u32 rs = (o.shift_amount & 15) == 15 ? pc_operand_late(in.addr, in.thumb) : s.r[o.shift_amount & 15];
    // Only the low byte of the register counts: 0x100 gives an amount of 0, which keeps both value
    // and carry.
    amount = rs & 0xFF;
  }
  const Shifted r = shift_c(v, o.shift, amount, o.shift_by_reg, c);
  return {r.value, r.carry};
}

namespace {

// Ends an instruction without moving r15, so the caller still finds it at the instruction that was
// reported.
[[gnu::always_inline]] inline StepResult finish(u32* cycles, StepResult r, u32 cost) {
  if (cycles) *cycles = cost;
  return r;
}

// Cost of an instruction that ran: its base, the extra memory or multiplier
// cycles, one for a register-specified shift, two for a write of r15 by
// anything but a branch.
constexpr bool is_branch_op(u32 op_num) { return op_num >= 17 && op_num <= 22; }

[[gnu::always_inline]] inline u32 cost_of(const Instr& in, u32 extra, bool wrote_pc) {
  u32 cost = instr_cycle_base(in.op) + extra;
  if (in.op2.is_reg && in.op2.shift_by_reg) cost += 1;
  // The range 17 to 22 in is_branch_op relies on the numbering of IrOp, the same order that
  // kHandlerChoices follows.
  if (wrote_pc && !is_branch_op(static_cast<u32>(in.op))) cost += 2;
  return cost;
}

// The same for a handler of one operation; SHIFT_BY_REG false where the
// second operand is known to have no register-specified shift.
template <IrOp OP, bool SHIFT_BY_REG>
[[gnu::always_inline]] inline u32 cost_of_op(const Instr& in, u32 extra, bool wrote_pc) {
  constexpr u32 base = instr_cycle_base(OP);
  constexpr u32 pc_write = is_branch_op(static_cast<u32>(OP)) ? 0 : 2;
  u32 cost = base + extra + (wrote_pc ? pc_write : 0);
  // The record is still tested because the Shifted form also covers r15 operands that have no
  // register-specified shift.
  if constexpr (SHIFT_BY_REG) cost += in.op2.is_reg && in.op2.shift_by_reg ? 1 : 0;
  return cost;
}

// The common end: r15 advances unless the instruction wrote it.
[[gnu::always_inline]] inline StepResult done(CPUState& s, const Instr& in, u32* cycles, StepResult r, u32 extra,
                                              bool wrote_pc) {
  // The next address comes from in.addr, not from the current r15. A handler that has set r15 must
  // pass wrote_pc as true, or its target is overwritten here.
  if (!wrote_pc) s.r[15] = in.addr + (in.thumb ? 2u : 4u);
  if (cycles) *cycles = cost_of(in, extra, wrote_pc);
  return r;
}

// The same for a handler of one operation in one instruction set (see
// cost_of_op).
template <IrOp OP, bool THUMB, bool SHIFT_BY_REG = true>
[[gnu::always_inline]] inline StepResult done_op(CPUState& s, const Instr& in, u32* cycles, StepResult r, u32 extra,
                                                 bool wrote_pc) {
  if (!wrote_pc) s.r[15] = in.addr + (THUMB ? 2u : 4u);
  if (cycles) *cycles = cost_of_op<OP, SHIFT_BY_REG>(in, extra, wrote_pc);
  return r;
}

StepResult exec_undefined(CPUState&, Bus&, const Instr&, u32* cycles) {
  return finish(cycles, StepResult::Undefined, 1);
}

StepResult exec_not_implemented(CPUState&, Bus&, const Instr&, u32* cycles) {
  return finish(cycles, StepResult::NotImplemented, 1);
}

// The builtin reports whether the signed result fits in 32 bits: 0x80000000 - 1 does not, so V
// would be set. The difference in r is discarded.
[[gnu::always_inline]] inline bool signed_sub_overflows(u32 x, u32 y) {
  i32 r;
  return __builtin_sub_overflow(static_cast<i32>(x), static_cast<i32>(y), &r);
}
[[gnu::always_inline]] inline bool signed_add_overflows(u32 x, u32 y) {
  i32 r;
  return __builtin_add_overflow(static_cast<i32>(x), static_cast<i32>(y), &r);
}

// First operand of data processing, with the PC rules of each state.
// RN_NOT_PC: the record's first operand is known not to be r15.
template <bool THUMB, bool RN_NOT_PC>
[[gnu::always_inline]] inline u32 dp_first_operand(const CPUState& s, const Instr& in, bool arith) {
  if (RN_NOT_PC || (in.rn & 15) != 15) return s.r[in.rn & 15];
  if constexpr (THUMB) {
    return (arith && !in.op2.is_reg) ? pc_relative_base(in.addr, true) : pc_operand(in.addr, true);
  }
  // A register-specified shift makes ARM state read r15 later, in the same way as eval_op2 does
  // for the register holding the amount.
  return (in.op2.is_reg && in.op2.shift_by_reg) ? pc_operand_late(in.addr, false) : pc_operand(in.addr, false);
}

// The forms of the operands that have handlers of their own. The first two
// also have a first operand other than r15.
enum class Operand : u8 {
  Immediate,
  PlainRegister,   // a register other than r15, unshifted
  ImmediateShift,  // a register other than r15 shifted by an immediate amount
  Shifted,         // anything else
};

constexpr Operand operand_form(const Instr& in) {
  const Op2& o = in.op2;
  // Tested first, so that even an immediate with r15 as first operand goes to the general form.
  // The other forms can then read s.r[rn] without a check.
  if ((in.rn & 15) == 15) return Operand::Shifted;
  if (!o.is_reg) return Operand::Immediate;
  if (o.shift_by_reg || (o.rm & 15) == 15) return Operand::Shifted;
  // Only LSL by 0 is a plain register. LSR or ASR by an immediate 0 means 32 and has to reach the
  // shifter.
  if (o.shift == LSL && o.shift_amount == 0) return Operand::PlainRegister;
  return Operand::ImmediateShift;
}

// Data processing, one instance per operation, form of operand and
// instruction set.
template <IrOp OP, Operand FORM, bool THUMB>
StepResult exec_data_processing(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  // Both operands are fetched before rd or any flag is written, so rd may be the same register as
  // either operand, and SBC or ADC sees the old C.
  constexpr bool arith = is_arith(OP);
  const Op2& o = in.op2;
  Interpreter::ShiftOut sh;
  if constexpr (FORM == Operand::Immediate)
    sh = {o.imm, o.imm_carry == 2 ? s.cpsr.c != 0 : o.imm_carry != 0};
  else if constexpr (FORM == Operand::PlainRegister)
    sh = {s.r[o.rm & 15], s.cpsr.c != 0};
  else if constexpr (FORM == Operand::ImmediateShift) {
    const Shifted r = shift_c(s.r[o.rm & 15], o.shift, o.shift_amount, false, s.cpsr.c != 0);
    sh = {r.value, r.carry};
  } else
    sh = Interpreter::eval_op2(s, in);
  // Only the shifted form can shift by a register.
  const auto finish_dp = [&](StepResult r, bool wrote_pc) {
    return done_op<OP, THUMB, FORM == Operand::Shifted>(s, in, cycles, r, 0, wrote_pc);
  };
  const u32 a = dp_first_operand<THUMB, FORM != Operand::Shifted>(s, in, arith);
  const u32 b = sh.value;
  u32 res = 0;
  bool c = sh.carry, v = s.cpsr.v;
  if constexpr (arith) {
    constexpr bool subtract =
        OP == IrOp::SUB || OP == IrOp::CMP || OP == IrOp::RSB || OP == IrOp::SBC || OP == IrOp::RSC;
    if constexpr (OP == IrOp::SUB || OP == IrOp::CMP || OP == IrOp::RSB) {
      // x - y as x + NOT y + 1: carry is "no borrow".
      const u32 x = OP == IrOp::RSB ? b : a, y = OP == IrOp::RSB ? a : b;
      res = x - y;
      // Unsigned comparison gives "no borrow" directly: 5 - 3 sets C, while 3 - 5 gives 0xFFFFFFFE
      // and clears it.
      c = x >= y;
      v = signed_sub_overflows(x, y);
    } else if constexpr (OP == IrOp::ADD || OP == IrOp::CMN) {
      res = a + b;
      // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives 1, so C
      // is set.
      c = res < a;
      v = signed_add_overflows(a, b);
    } else {
      // ADC, SBC and RSC share one addition with carry in; the subtractions invert the operand
      // taken away. SBC of 5 and 3 with C clear adds 5 + 0xFFFFFFFC + 0, giving 1 with carry out,
      // which is 5 - 3 - 1 without a borrow.
      u32 x = a, y = b;
      if constexpr (OP == IrOp::SBC) {
        y = ~b;
      } else if constexpr (OP == IrOp::RSC) {
        x = b;
        y = ~a;
      }
      // The sum needs 64 bits because comparing the result with an operand fails with a carry in:
      // 1 + 0xFFFFFFFF + 1 gives 1, not less than 1, although it carried.
      const uint64_t sum = uint64_t{x} + uint64_t{y} + s.cpsr.c;
      res = static_cast<u32>(sum);
      c = (sum >> 32) != 0;
      // Signed overflow means that both addends have the same sign and the result has the other
      // one.
      v = (((x ^ res) & (y ^ res)) >> 31) != 0;
    }
#ifdef ARMV4T_MUTANT_SUB_CARRY
    // With this macro defined, the five subtracting operations report C inverted, so the "no
    // borrow" sense above holds in builds without it.
    if (subtract) c = !c;
#endif
    (void)subtract;
  } else if constexpr (OP == IrOp::AND || OP == IrOp::TST) {
    res = a & b;
  } else if constexpr (OP == IrOp::EOR || OP == IrOp::TEQ) {
    res = a ^ b;
  } else if constexpr (OP == IrOp::ORR) {
    res = a | b;
  } else if constexpr (OP == IrOp::MOV) {
    res = b;
  } else if constexpr (OP == IrOp::BIC) {
    res = a & ~b;
  } else if constexpr (OP == IrOp::MVN) {
    res = ~b;
  }
  // Arithmetic replaces all four flags. Logical operations keep V through mask 0x8, and C comes
  // from the shifter or the immediate.
  auto write_flags = [&] {
    const u32 nz = (res >> 31) | (u32{res == 0} << 1);
    if constexpr (arith)
      write_nzcv(s.cpsr, 0, nz | (u32{c} << 2) | (u32{v} << 3));
    else if constexpr (FORM == Operand::PlainRegister)
      write_nzcv(s.cpsr, 0xCu, nz);  // the unshifted register keeps C
    else
      write_nzcv(s.cpsr, 0x8u, nz | (u32{c} << 2));
  };
  const u8 rd = in.rd & 15;
  if constexpr (OP == IrOp::TST || OP == IrOp::TEQ || OP == IrOp::CMP || OP == IrOp::CMN) {
    // Comparisons have no result register. The flags go first, so that a CPSR reload for
    // destination 15 replaces them.
    write_flags();
    // The old P forms (TEQP and friends, destination field 15) reload CPSR
    // from SPSR in an ARM privileged mode, as the generated code does.
    if (!THUMB && rd == 15 && !user_or_system(s.cpsr)) Interpreter::restore_cpsr_from_spsr(s);
    return finish_dp(StepResult::Ok, false);
  } else {
    if (rd != 15) {
      s.r[rd] = res;
      if (in.set_flags) write_flags();
      return finish_dp(StepResult::Ok, false);
    }
    // Without S this is a plain jump: the low address bits are dropped, and neither the flags nor
    // the instruction set change. In ARM state 0x08000102 becomes 0x08000100.
    if (!in.set_flags) {
      s.r[15] = res & (THUMB ? ~1u : ~3u);
      return finish_dp(StepResult::Branch, true);
    }
    // With no SPSR to restore in these modes, the S bit just sets the flags as usual.
    if (user_or_system(s.cpsr)) {
      write_flags();
      s.r[15] = res & (THUMB ? ~1u : ~3u);
      return finish_dp(StepResult::Branch, true);
    }
    // In other modes S with r15 as destination is an exception return. The result's flags are not
    // written, as the whole CPSR comes from SPSR.
    Interpreter::exception_return(s, res);
    return finish_dp(StepResult::ExceptionReturn, true);
  }
}

// Single transfers, one instance per operation, kind of offset and
// instruction set. SIMPLE: pre-indexed upwards without write-back and
// without a register-specified shift in op2, the only form Thumb has.
template <IrOp OP, bool REG_OFFSET, bool THUMB, bool SIMPLE>
StepResult exec_single_transfer(CPUState& s, Bus& bus, const Instr& in, u32* cycles) {
  const u8 rn = in.mem_rn & 15, rd = in.rd & 15;
  const u32 base = rn == 15 ? pc_relative_base(in.addr, THUMB) : s.r[rn];
  u32 off = in.mem_imm;
  if constexpr (REG_OFFSET) {
    const u32 rm = s.r[in.mem_rm & 15];
    // C is passed in because RRX shifts it into the value. The shifter's carry out is dropped,
    // since transfers leave the flags alone.
    off = in.mem_shift == LSL && in.mem_shift_amount == 0
              ? rm
              : shift_c(rm, in.mem_shift, in.mem_shift_amount, false, s.cpsr.c).value;
  }
  // `moved` is the base after the offset, `address` the place accessed. With base 0x100 and offset
  // 4, pre-indexing accesses 0x104 and post-indexing 0x100. In both cases the base becomes 0x104
  // only if mem_writeback is set.
  const u32 moved = SIMPLE || in.mem_up ? base + off : base - off;
  const u32 address = SIMPLE || in.mem_pre ? moved : base;
  constexpr u8 width = (OP == IrOp::LDRH || OP == IrOp::STRH || OP == IrOp::LDRSH)   ? 2
                       : (OP == IrOp::LDRB || OP == IrOp::STRB || OP == IrOp::LDRSB) ? 1
                                                                                     : 4;
  const u32 extra = bus.access_cycles(address, width, false);
  if constexpr (is_single_load(OP)) {
    u32 val = 0;
    if constexpr (OP == IrOp::LDR) {
      // A misaligned word load reads the aligned word and rotates the addressed byte to the
      // bottom: 0x11223344 read through an address ending in 2 gives 0x33441122.
      val = ror32(bus.read32(address & ~3u), 8 * (address & 3));
    } else if constexpr (OP == IrOp::LDRB) {
      val = bus.read8(address);
    } else if constexpr (OP == IrOp::LDRH) {
      // An odd address reads the halfword below it and rotates by 8: 0xBBAA gives 0xAA0000BB.
      if (address & 1) {
        const u32 h = bus.read16(address - 1);
        val = (h >> 8) | (h << 24);
      } else {
        val = bus.read16(address);
      }
    } else if constexpr (OP == IrOp::LDRSB) {
      val = sext8(bus.read8(address));
    } else {
      // At an odd address LDRSH behaves as LDRSB: a byte of 0x80 there gives 0xFFFFFF80.
      val = (address & 1) ? sext8(bus.read8(address)) : sext16(bus.read16(address));
    }
    // Write-back into r15 is unpredictable on the hardware; the program
    // counter is left to the normal advance instead.
    if (!SIMPLE && in.mem_writeback && rd != rn && rn != 15) s.r[rn] = moved;
    if (rd == 15) {
      s.r[15] = val & (THUMB ? ~1u : ~3u);
      return done_op<OP, THUMB, !SIMPLE>(s, in, cycles, StepResult::Branch, extra, true);
    }
    // When rd is also the base, the loaded value wins, because the write-back above was skipped.
    s.r[rd] = val;
  } else {
    // Read before the write-back below, so storing the base register itself stores its old value.
    const u32 val = rd == 15 ? pc_store_value(in.addr, THUMB) : s.r[rd];
    if constexpr (OP == IrOp::STR)
      bus.write32(address & ~3u, val);
    else if constexpr (OP == IrOp::STRH)
      bus.write16(address & ~1u, static_cast<u16>(val));
    else
      bus.write8(address, static_cast<u8>(val));
    if (!SIMPLE && in.mem_writeback && rn != 15) s.r[rn] = moved;
  }
  return done_op<OP, THUMB, !SIMPLE>(s, in, cycles, StepResult::Ok, extra, false);
}

// r15 loaded by LDM: an exception return with S outside User/System mode.
StepResult ldm_load_pc(CPUState& s, const Instr& in, u32* cycles, u32 val, bool privileged, u32 extra) {
  val &= ~1u;
  // In User or System mode, or without S, the load is a plain branch that leaves CPSR and the
  // instruction set unchanged.
  if (in.block_user && privileged) {
    Interpreter::exception_return(s, val);
    return done(s, in, cycles, StepResult::ExceptionReturn, extra, true);
  }
  s.r[15] = val;
  return done(s, in, cycles, StepResult::Branch, extra, true);
}

// An empty register list moves r15 alone over a 0x40-byte span.
template <bool LOAD>
StepResult exec_block_empty(CPUState& s, Bus& bus, const Instr& in, u32* cycles) {
  const u8 rn = in.block_rn & 15;
  const u32 b = s.r[rn];
  u32 address, final_base;
  // These are the addresses of a transfer of 16 registers. From a base of 0x1000, upwards and
  // post-indexed uses 0x1000 and ends at 0x1040; downwards and post-indexed uses 0xFC4 and ends at
  // 0xFC0.
  if (in.block_up) {
    address = in.block_pre ? b + 4 : b;
    final_base = b + 0x40;
  } else {
    address = in.block_pre ? b - 0x40 : b - 0x3C;
    final_base = b - 0x40;
  }
  const u32 extra = bus.access_cycles(address & ~3u, 4, false);
  if constexpr (LOAD) {
    const u32 val = bus.read32(address & ~3u);
    if (in.block_writeback && rn != 15) s.r[rn] = final_base;
    return ldm_load_pc(s, in, cycles, val, !user_or_system(s.cpsr), extra);
  } else {
    bus.write32(address & ~3u, stm_pc_store_value(s, in));
    if (in.block_writeback && rn != 15) s.r[rn] = final_base;
    return done(s, in, cycles, StepResult::Ok, extra, false);
  }
}

template <bool LOAD>
StepResult exec_block_transfer(CPUState& s, Bus& bus, const Instr& in, u32* cycles) {
  const u16 list = in.block_list;
  if (list == 0) return exec_block_empty<LOAD>(s, bus, in, cycles);
  const u8 rn = in.block_rn & 15;
  const u32 b = s.r[rn];
  const bool privileged = !user_or_system(s.cpsr);
  const u32 n = static_cast<u32>(__builtin_popcount(list));
  u32 address, final_base;
  // Words are moved in ascending order in every mode, so a downward transfer starts at its lowest
  // address. For three registers and base 0x1000, post-indexed down uses 0xFF8 to 0x1000,
  // pre-indexed down 0xFF4 to 0xFFC, and both leave the base at 0xFF4.
  if (in.block_up) {
    address = in.block_pre ? b + 4 : b;
    final_base = b + 4 * n;
  } else {
    address = in.block_pre ? b - 4 * n : b - 4 * n + 4;
    final_base = b - 4 * n;
  }
  const bool has_pc = (list & 0x8000) != 0;
  // For a load that includes r15, S asks for an exception return instead, so the other registers
  // go to the current mode's set.
  const bool user_regs = in.block_user && !(LOAD && has_pc);
  bool first = true;
  u32 pc_value = 0;
  u32 extra = 0;
  // Each round takes the lowest set bit and clears it: list 0x13 moves r0, r1 and r4, the lowest
  // register at the lowest address.
  for (u32 rest = list; rest != 0; rest &= rest - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(rest));
    const u32 a = address & ~3u;
    extra += bus.access_cycles(a, 4, !first);
    first = false;
    if constexpr (LOAD) {
      const u32 val = bus.read32(a);
      // r15 is held back until the loop and the write-back are over, because loading it can switch
      // the mode and its registers.
      if (i == 15)
        pc_value = val;
      else
        *(user_regs ? user_reg_slot(s, i) : &s.r[i]) = val;
    } else {
      u32 val;
      // A base that is the first register stored is written with its old value, otherwise with the
      // final one. STM r1!, {r1, r2} stores the old r1, while STM r1!, {r0, r1} stores it plus 8.
      if (in.block_writeback && i == rn)
        val = (list & ((1u << i) - 1u)) ? final_base : b;
      else if (i == 15)
        val = stm_pc_store_value(s, in);
      else
        val = user_regs ? *user_reg_slot(s, i) : s.r[i];
      bus.write32(a, val);
    }
    address += 4;
  }
  // A load that names the base in its list keeps the loaded value. This must come before
  // ldm_load_pc: with r13 as base, the new value has to land in the mode being left, before its
  // bank is saved.
  if (in.block_writeback && rn != 15 && !(LOAD && (list & (1u << rn)))) s.r[rn] = final_base;
  if (LOAD && has_pc) return ldm_load_pc(s, in, cycles, pc_value, privileged, extra);
  return done(s, in, cycles, StepResult::Ok, extra, false);
}

template <bool BYTE>
StepResult exec_swap(CPUState& s, Bus& bus, const Instr& in, u32* cycles) {
  const u32 a = s.r[in.rn & 15];
  const u32 src = s.r[in.rm & 15];
  u32 val;
  if constexpr (!BYTE) {
    // A misaligned word is rotated on reading as for LDR, while the store goes unrotated to the
    // aligned address.
    val = ror32(bus.read32(a & ~3u), 8 * (a & 3));
    bus.write32(a & ~3u, src);
  } else {
    val = bus.read8(a);
    bus.write8(a, static_cast<u8>(src));
  }
  // A swap into r15 is unpredictable; only a general register is written.
  if ((in.rd & 15) != 15) s.r[in.rd & 15] = val;
  return done(s, in, cycles, StepResult::Ok, 0, false);
}

StepResult exec_multiply(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  const u32 m = s.r[in.rm & 15], r = s.r[in.rs & 15];
  // The cycle count depends on the value of one factor, taken from rm in Thumb state and from rs
  // in ARM state.
  const u32 operand = in.thumb ? m : r;
  const bool signed_rule = in.op == IrOp::MUL || in.op == IrOp::MLA || in.op == IrOp::SMULL || in.op == IrOp::SMLAL;
  const u32 base = in.op == IrOp::MUL ? 0 : (in.op == IrOp::UMLAL || in.op == IrOp::SMLAL) ? 2 : 1;
  const u32 extra = mul_wait_cycles(operand, signed_rule, base);
  const u8 rd = in.rd & 15, rn = in.rn & 15;
  if (in.op == IrOp::MUL || in.op == IrOp::MLA) {
    // The low 32 bits of a product are the same for signed and unsigned factors, so one wrapping
    // multiplication serves both.
    u32 res = m * r;
    if (in.op == IrOp::MLA) res += s.r[rn];
    if (rd != 15) s.r[rd] = res;
    if (in.set_flags) set_nz(s.cpsr, res);
  } else {
    uint64_t res;
    if (in.op == IrOp::UMULL || in.op == IrOp::UMLAL)
      res = uint64_t{m} * uint64_t{r};
    else
      res = static_cast<uint64_t>(int64_t{static_cast<i32>(m)} * int64_t{static_cast<i32>(r)});
    // The 64-bit accumulator has its high half in rd and its low half in rn, and both are read
    // before either is replaced.
    if (in.op == IrOp::UMLAL || in.op == IrOp::SMLAL) res += (uint64_t{s.r[rd]} << 32) | s.r[rn];
    if (rn != 15) s.r[rn] = static_cast<u32>(res);
    if (rd != 15) s.r[rd] = static_cast<u32>(res >> 32);
    // N is bit 63 and Z covers all 64 bits: a result of 0x100000000 has a zero low word but leaves
    // Z clear. C and V are kept.
    if (in.set_flags) {
      s.cpsr.n = static_cast<u32>(res >> 63);
      s.cpsr.z = res == 0;
    }
  }
  return done(s, in, cycles, StepResult::Ok, extra, false);
}

StepResult exec_b(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  s.r[15] = in.target;
  return done(s, in, cycles, StepResult::Branch, 0, true);
}

StepResult exec_bl(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  s.r[14] = in.addr + (in.thumb ? 2 : 4);
  s.r[15] = in.target;
  return done(s, in, cycles, StepResult::Branch, 0, true);
}

StepResult exec_bx(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  const u32 val = Interpreter::read_reg(s, in.rm, in);
  // Bit 0 of the target selects the instruction set, and both copies of the state bit are set
  // together. A value of 0x08000101 continues in Thumb state at 0x08000100.
  s.thumb = val & 1;
  s.cpsr.t = val & 1;
  s.r[15] = val & ~1u;
  return done(s, in, cycles, StepResult::Branch, 0, true);
}

StepResult exec_bl_hi(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  // The first half of a Thumb BL parks a partial target in r14 and simply advances; exec_bl_lo
  // adds the rest.
  s.r[14] = in.target;
  return done(s, in, cycles, StepResult::Ok, 0, false);
}

StepResult exec_bl_lo(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  // r14 is read before it becomes the return address. That address has bit 0 set so that BX lr
  // comes back in Thumb state: with this half at 0x08000102, r14 becomes 0x08000105.
  const u32 lr = s.r[14];
  s.r[14] = (in.addr + 2) | 1u;
  s.r[15] = (lr + in.aux_imm) & ~1u;
  return done(s, in, cycles, StepResult::Branch, 0, true);
}

StepResult exec_swi(CPUState&, Bus&, const Instr&, u32* cycles) { return finish(cycles, StepResult::Swi, 3); }

StepResult exec_mrs(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  // In User and System mode the SPSR index is 0, a slot that neither enter_irq nor enter_swi
  // fills.
  const u32 val = in.psr_spsr ? s.spsr_bank[mode_bank(s.cpsr.mode)] : cpsr_pack(s.cpsr);
  // MRS into r15 is unpredictable; the program counter is not written.
  if ((in.rd & 15) != 15) s.r[in.rd & 15] = val;
  return done(s, in, cycles, StepResult::Ok, 0, false);
}

StepResult exec_msr(CPUState& s, Bus&, const Instr& in, u32* cycles) {
  const u32 val = in.op2.is_reg ? s.r[in.op2.rm & 15] : in.op2.imm;
  // Each of the four mask bits opens one byte of the status word; bytes left closed keep their
  // present value.
  u32 mask = 0;
  if (in.psr_mask & 1) mask |= 0x000000FFu;
  if (in.psr_mask & 2) mask |= 0x0000FF00u;
  if (in.psr_mask & 4) mask |= 0x00FF0000u;
  if (in.psr_mask & 8) mask |= 0xFF000000u;
  if (in.psr_spsr) {
    u32& slot = s.spsr_bank[mode_bank(s.cpsr.mode)];
    slot = (val & mask) | (slot & ~mask);
  } else {
    const u32 old_mode = s.cpsr.mode;
    // User mode can change just the top byte, which holds the flags, so it cannot alter its mode,
    // the interrupt bits or T.
    if (old_mode == kModeUser) mask &= 0xFF000000u;
    cpsr_unpack(s.cpsr, (val & mask) | (cpsr_pack(s.cpsr) & ~mask));
    s.thumb = s.cpsr.t;
    const u32 new_mode = s.cpsr.mode;
    // The swap follows the unpacking, hence the saved old_mode. User and System share a bank, so
    // moving between them needs no exchange.
    if (new_mode != old_mode && mode_bank(new_mode) != mode_bank(old_mode)) swap_banks(s, old_mode, new_mode);
  }
  return done(s, in, cycles, StepResult::Ok, 0, false);
}

using Handler = Interpreter::Handler;

template <IrOp OP, bool THUMB>
Handler data_processing_handler_in(const Instr& in) {
  // The instance chosen leaves out checks that this record makes needless, so it is valid only for
  // records of the same form and instruction set.
  switch (operand_form(in)) {
    case Operand::Immediate: return exec_data_processing<OP, Operand::Immediate, THUMB>;
    case Operand::PlainRegister: return exec_data_processing<OP, Operand::PlainRegister, THUMB>;
    case Operand::ImmediateShift: return exec_data_processing<OP, Operand::ImmediateShift, THUMB>;
    default: return exec_data_processing<OP, Operand::Shifted, THUMB>;
  }
}

template <IrOp OP>
Handler data_processing_handler(const Instr& in) {
  return in.thumb ? data_processing_handler_in<OP, true>(in) : data_processing_handler_in<OP, false>(in);
}

template <IrOp OP, bool THUMB, bool SIMPLE>
Handler single_transfer_handler_in(const Instr& in) {
  return in.mem_reg_offset ? exec_single_transfer<OP, true, THUMB, SIMPLE>
                           : exec_single_transfer<OP, false, THUMB, SIMPLE>;
}

template <IrOp OP>
Handler single_transfer_handler(const Instr& in) {
  // SIMPLE handlers ignore the direction, indexing and write-back fields and never charge for a
  // register-specified shift, so each of these must be ruled out here.
  const bool simple = in.mem_pre && in.mem_up && !in.mem_writeback && !(in.op2.is_reg && in.op2.shift_by_reg);
  if (in.thumb)
    return simple ? single_transfer_handler_in<OP, true, true>(in) : single_transfer_handler_in<OP, true, false>(in);
  return simple ? single_transfer_handler_in<OP, false, true>(in) : single_transfer_handler_in<OP, false, false>(in);
}

template <Handler H>
Handler always(const Instr&) {
  // Gives a fixed handler the signature of HandlerChoice, so that the table can mix it with the
  // functions that inspect the record.
  return H;
}

// The choice of handler by operation number 0-43.
using HandlerChoice = Handler (*)(const Instr&);
// Entries must stand in the numeric order of IrOp, because handler_for indexes by that number. An
// operation added in the middle also moves the range tested by is_branch_op.
constexpr HandlerChoice kHandlerChoices[kIrOpCount] = {
    always<exec_not_implemented>,
    data_processing_handler<IrOp::AND>,
    data_processing_handler<IrOp::EOR>,
    data_processing_handler<IrOp::SUB>,
    data_processing_handler<IrOp::RSB>,
    data_processing_handler<IrOp::ADD>,
    data_processing_handler<IrOp::ADC>,
    data_processing_handler<IrOp::SBC>,
    data_processing_handler<IrOp::RSC>,
    data_processing_handler<IrOp::TST>,
    data_processing_handler<IrOp::TEQ>,
    data_processing_handler<IrOp::CMP>,
    data_processing_handler<IrOp::CMN>,
    data_processing_handler<IrOp::ORR>,
    data_processing_handler<IrOp::MOV>,
    data_processing_handler<IrOp::BIC>,
    data_processing_handler<IrOp::MVN>,
    always<exec_b>,
    always<exec_bl>,
    always<exec_bx>,
    always<exec_not_implemented>,  // blx
    always<exec_bl_hi>,
    always<exec_bl_lo>,
    single_transfer_handler<IrOp::LDR>,
    single_transfer_handler<IrOp::STR>,
    single_transfer_handler<IrOp::LDRB>,
    single_transfer_handler<IrOp::STRB>,
    single_transfer_handler<IrOp::LDRH>,
    single_transfer_handler<IrOp::STRH>,
    single_transfer_handler<IrOp::LDRSB>,
    single_transfer_handler<IrOp::LDRSH>,
    always<exec_block_transfer<true>>,
    always<exec_block_transfer<false>>,
    always<exec_swap<false>>,
    always<exec_swap<true>>,
    always<exec_multiply>,
    always<exec_multiply>,
    always<exec_multiply>,
    always<exec_multiply>,
    always<exec_multiply>,
    always<exec_multiply>,
    always<exec_swi>,
    always<exec_mrs>,
    always<exec_msr>,
};

// The condition table: bit n answers for the flags n = N | Z<<1 | C<<2 | V<<3.
constexpr u16 cond_row(unsigned c) {
  // For condition 0, eq, the passing flag sets are those with bit 1 set: 2, 3, 6, 7, 10, 11, 14
  // and 15, which makes the row 0xCCCC.
  u16 row = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const bool n = f & 1, z = f & 2, cf = f & 4, v = f & 8;
    bool pass = false;
    switch (c) {
      case 0: pass = z; break;
      case 1: pass = !z; break;
      case 2: pass = cf; break;
      case 3: pass = !cf; break;
      case 4: pass = n; break;
      case 5: pass = !n; break;
      case 6: pass = v; break;
      case 7: pass = !v; break;
      case 8: pass = cf && !z; break;
      case 9: pass = !cf || z; break;
      case 10: pass = n == v; break;
      case 11: pass = n != v; break;
      case 12: pass = !z && n == v; break;
      case 13: pass = z || n != v; break;
      case 14: pass = true; break;
      default: pass = false; break;
    }
    if (pass) row = static_cast<u16>(row | (1u << f));
  }
  return row;
}

}  // namespace

// passes() indexes this by the numeric value of Cond. Row 14 has all bits set, and row 15 is zero,
// so that condition never passes.
const u16 Interpreter::kCondTable[16] = {
    cond_row(0), cond_row(1), cond_row(2),  cond_row(3),  cond_row(4),  cond_row(5),  cond_row(6),  cond_row(7),
    cond_row(8), cond_row(9), cond_row(10), cond_row(11), cond_row(12), cond_row(13), cond_row(14), cond_row(15)};

Interpreter::Handler Interpreter::handler_for(const Instr& in) {
  // The undefined mark is tested before the operation number, which is then ignored. The choice
  // depends on the record alone, not on the CPU state, so a handler can be kept for as long as its
  // record is unchanged.
  if (in.undefined) return exec_undefined;
  const u32 op_num = static_cast<u32>(in.op);
  if (op_num >= kIrOpCount) return exec_not_implemented;
  return kHandlerChoices[op_num](in);
}

}  // namespace armv4t
