// The instruction emitter: one decoded guest instruction becomes the C
// statements that run it inside a generated function (the body emitter,
// codegen/emit_body.h, strings them into functions).
//
// The text is a contract with the runtime (runtime/runtime_arm.h): generated
// functions keep guest state in g_cpu, store each instruction's address in
// R15 before it runs, poll runtime_should_yield, charge cycles once per
// instruction and leave through the four GBAKILN_TAIL_* macros. The emitter
// keeps no state between calls and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/armv4t/instr.h"

namespace armv4t {

// What the statements of one instruction need to know about the function
// being emitted.
struct CodegenCtx {
  // C names of generated functions keyed by (entry address * 2) + Thumb
  // flag; null or empty means every branch out dispatches by address.
  const std::unordered_map<uint64_t, std::string>* entry_names = nullptr;
  u32 start = 0;  // first address of the function
  u32 end = 0;    // exclusive end address
  bool thumb = false;
  // The current instruction is a BX that returns to the caller.
  bool bx_returns = false;
  // Backward branches that get the idle call.
  const std::unordered_set<uint32_t>* idle_backedges = nullptr;
  // Addresses whose Thumb ALU immediate is read at run time.
  const std::unordered_set<uint32_t>* alu_imm_overrides = nullptr;
};

struct EmittedBlock {
  std::string text;
  bool unimplemented = false;  // some instruction had no translation
  uint64_t count = 0;          // instructions emitted
};

class ArmCodegen {
 public:
  // C text of one instruction. *unimplemented (when given) is set to whether
  // the instruction kind had no translation; an undefined instruction
  // leaves it false.
  static std::string emit_instr(const Instr& in, const CodegenCtx& ctx, bool* unimplemented);
  static EmittedBlock emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx);
};

// "_cyc_%08X" of the instruction's address.
std::string cyc_var_for(const Instr& in);
// The cycles an executed instruction is charged before its memory and
// multiply cycles (the value the frame gives the cycle variable).
u32 emitted_base_cycles(const Instr& in);
// Operand read of a register: "g_cpu.R[n]", or for R15 the constant address
// + 8 (ARM) or + 4 (Thumb).
std::string read_reg_expr(uint8_t reg, const Instr& in);

}  // namespace armv4t
