// Reference interpreter: executes one decoded instruction on a register state
// of its own through the abstract bus. It keeps no state; the callers copy the
// global register file in and out around each step or run.
#pragma once

#include <cstring>

#include "src/armv4t/instr.h"

namespace armv4t {

// Decoded status word in one 32-bit slot. Flags in bits 0-6 of the first
// byte, the mode in the second byte; the other bits are never changed.
struct CPSR {
  u32 n : 1;
  u32 z : 1;
  u32 c : 1;
  u32 v : 1;
  u32 i : 1;
  u32 f : 1;
  u32 t : 1;
  u32 : 1;
  u32 mode : 5;
  u32 : 19;
};
static_assert(sizeof(CPSR) == 4);

// ARM layout: N 31, Z 30, C 29, V 28, I 7, F 6, T 5, mode 4-0.
u32 cpsr_pack(const CPSR& p);
// Reads the same bits into `p`, keeping the slot's other bits.
void cpsr_unpack(CPSR& p, u32 value);

// Bank of a mode: 0 User/System (and invalid modes), 1 FIQ, 2 IRQ,
// 3 Supervisor, 4 Abort, 5 Undefined.
u32 mode_bank(u32 mode);

struct CPUState {
  u32 r[16];
  CPSR cpsr;
  u32 r13_bank[6];
  u32 r14_bank[6];
  u32 spsr_bank[6];
  u32 r8_r12_usr[5];
  u32 r8_r12_fiq[5];
  bool thumb;
};

enum class StepResult : u8 {
  Ok = 0,
  Branch = 1,
  ExceptionReturn = 2,
  Swi = 3,
  Undefined = 4,
  NotImplemented = 5,
};

// Value an STM stores for register 15.
u32 stm_pc_store_value(const CPUState& s, const Instr& in);

class Interpreter {
 public:
  using StepResult = armv4t::StepResult;

  // Executes one instruction whose condition has passed; each class of
  // instruction has its own.
  using Handler = StepResult (*)(CPUState& s, Bus& bus, const Instr& in, u32* cycles);

  // Executes `in`; r[15] must hold in.addr. `cycles` (may be null) receives
  // the instruction's cost.
  static StepResult step(CPUState& s, Bus& bus, const Instr& in, u32* cycles) {
    return execute(s, bus, in, handler_for(in), cycles);
  }

  // The same with the handler chosen beforehand (see DecodeCache).
  static StepResult execute(CPUState& s, Bus& bus, const Instr& in, Handler h, u32* cycles) {
    if (in.cond != Cond::al && !passes(in.cond, s.cpsr)) {  // most instructions always run
      s.r[15] = in.addr + (in.thumb ? 2u : 4u);
      if (cycles) *cycles = 1;
      return StepResult::Ok;
    }
    return h(s, bus, in, cycles);
  }

  // The handler of a record: by operation, or the undefined one.
  static Handler handler_for(const Instr& in);

  // Register as an operand: r15 reads addr+8 (ARM) or addr+4 (Thumb).
  static u32 read_reg(const CPUState& s, u8 reg, const Instr& in);

  static bool cond_passes(Cond c, const CPSR& p);
  // The same by table: bit n of an entry is the answer for the flags
  // n = N | Z << 1 | C << 2 | V << 3 (the low nibble of the CPSR slot).
  static bool passes(Cond c, const CPSR& p) {
    u8 flags;  // one byte: the flag writes before it are byte-sized too
    std::memcpy(&flags, &p, sizeof flags);
    return (kCondTable[static_cast<u8>(c) & 15] >> (flags & 15)) & 1u;
  }
  static const u16 kCondTable[16];

  static void enter_irq(CPUState& s, u32 return_addr);
  static void enter_swi(CPUState& s, u32 return_addr, bool thumb);

  // Restores CPSR from the current mode's SPSR with the bank swap, then
  // sets r15 = value (only r15 in User/System mode).
  static void exception_return(CPUState& s, u32 value);
  static void restore_cpsr_from_spsr(CPUState& s);

  struct ShiftOut {
    u32 value;
    bool carry;
  };
  static ShiftOut eval_op2(const CPUState& s, const Instr& in);
};

}  // namespace armv4t
