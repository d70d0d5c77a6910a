// Instruction emitter: the frame every instruction shares and the
// translators of each instruction class.
#include <cstdio>
#include <string>

#include "base/appendf.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/disasm.h"
#include "src/armv4t/emit.h"

namespace armv4t {

namespace {

using gbakiln::appendf;

// Temporary name: stem followed by "_%08X" of the instruction's address.
std::string tmp(const char* stem, const Instr& in) {
  // The address suffix keeps temporaries of different instructions apart when their statements end
  // up in one C function. Stems must stay short: the suffix takes 9 of the 48 bytes and snprintf
  // cuts off what does not fit.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s_%08X", stem, in.addr);
  return buf;
}

std::string hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

u32 width_of(const Instr& in) { return in.thumb ? 2u : 4u; }
u32 next_of(const Instr& in) { return in.addr + width_of(in); }

// Any mode but User and System.
constexpr const char* kPrivileged = "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";

// ---------------------------------------------------------------------------
// Data processing
// ---------------------------------------------------------------------------

struct Op2Code {
  // Statements that must be emitted before value or carry is used, because those two may name
  // temporaries declared here.
  std::string code;
  // C expression for the operand itself, either a temporary or a constant.
  std::string value;
  // C expression for the shifter's carry out; the flag update of the logical operations uses it.
  std::string carry;
};

void line(std::string& out, const char* indent, const std::string& text) {
  out += indent;
  out += text;
  out += '\n';
}

// R15 as a base or first operand: the Thumb word alignment stays in the C
// text, as "<operand> & ~3u".
std::string aligned_pc_expr(const Instr& in) { return hex(pc_operand(in)) + " & ~3u"; }

std::string dp_rn_expr(const Instr& in) {
  // R15 never gets read from g_cpu here: its operand value depends on the instruction's address
  // alone, so it is written out as a constant.
  if (in.rn != 15) return read_reg_expr(in.rn, in);
  return dp_rn_pc_aligned(in) ? aligned_pc_expr(in) : hex(dp_rn_pc_value(in));
}

std::string mem_base_expr(const Instr& in) {
  if (in.mem_rn != 15) return read_reg_expr(in.mem_rn, in);
  return pc_relative_aligns(in.thumb) ? aligned_pc_expr(in) : hex(mem_base_pc_value(in));
}

// Emits three temporaries, the source register, the shifted operand and the carry out, then the
// statements that fill the last two. Every path below must assign both, since the caller uses them
// without knowing which shift was chosen.
Op2Code op2_register(const Instr& in, const char* indent) {
  Op2Code r;
  const Op2& o = in.op2;
  const std::string rm = tmp("_rm", in);
  const std::string op2 = tmp("_op2", in);
  const std::string co = tmp("_co", in);
  const std::string src = o.rm == 15 ? hex(op2_rm_pc_value(in)) : read_reg_expr(o.rm, in);
  line(r.code, indent, "uint32_t " + rm + " = " + src + ";");
  line(r.code, indent, "uint32_t " + op2 + ";");
  line(r.code, indent, "uint32_t " + co + ";");

  if (o.shift_by_reg) {
    const std::string cnt = tmp("_cnt", in);
    // For a shift by register this field holds the number of the register that supplies the count,
    // not the count.
    const u8 s = o.shift_amount;
    std::string cs;
    if (s == 15)
      cs = hex(pc_operand_late(in.addr, in.thumb));
    else
      cs = "g_cpu.R[" + std::to_string(s) + "]";
    // The low byte of the register is the count, so it ranges over 0 to 255 and 0x101 shifts by 1.
    line(r.code, indent, "uint32_t " + cnt + " = (" + cs + ") & 0xFFu;");
    // The count is known only at run time, so the generated code tests its range. A C shift of a
    // 32-bit value by 32 or more is undefined, hence the separate arms for 32 and above.
    const std::string h0 = "if (" + cnt + " == 0)      { ";
    const std::string h1 = "else if (" + cnt + " < 32) { ";
    const std::string h2 = "else if (" + cnt + " == 32){ ";
    const std::string h3 = "else                                { ";
    // A zero count passes the register through and leaves the carry flag as it was.
    const std::string keep = op2 + " = " + rm + "; " + co + " = cpsr_c();";
    switch (o.shift) {
      case LSL:
        // For LSL the carry is the last bit pushed out at the top. With 0xF0000001 and count 4 the
        // operand is 0x10 and the carry is bit 28, which is 1.
        line(r.code, indent, h0 + keep + " }");
        line(r.code, indent,
             h1 + op2 + " = " + rm + " << " + cnt + "; " + co + " = (" + rm + " >> (32u - " + cnt + ")) & 1u; }");
        // At exactly 32 the result is zero but the last bit out is still a real one, bit 0; beyond
        // 32 the carry is zero too.
        line(r.code, indent, h2 + op2 + " = 0u; " + co + " = " + rm + " & 1u; }");
        line(r.code, indent, h3 + op2 + " = 0u; " + co + " = 0u; }");
        break;
      case LSR:
        // For LSR the last bit out is bit count - 1, so a count of 32 takes bit 31 as the carry.
        line(r.code, indent, h0 + keep + " }");
        line(r.code, indent,
             h1 + op2 + " = " + rm + " >> " + cnt + "; " + co + " = (" + rm + " >> (" + cnt + " - 1u)) & 1u; }");
        line(r.code, indent, h2 + op2 + " = 0u; " + co + " = (" + rm + " >> 31) & 1u; }");
        line(r.code, indent, h3 + op2 + " = 0u; " + co + " = 0u; }");
        break;
      case ASR:
        // The signed cast makes the right shift copy the sign bit. No arm for 32 is needed: from
        // 32 upwards result and carry are both copies of bit 31, so the final else covers it.
        line(r.code, indent, h0 + keep + " }");
        line(r.code, indent,
             h1 + op2 + " = (uint32_t)((int32_t)" + rm + " >> " + cnt + "); " + co + " = (" + rm + " >> (" + cnt +
                 " - 1u)) & 1u; }");
        line(r.code, indent,
             h3 + op2 + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u; " + co + " = (" + rm + " >> 31) & 1u; }");
        break;
      case ROR:
        line(r.code, indent, h0 + keep + " }");
        // Rotation repeats every 32 bits, so a count of 36 rotates by 4. A nonzero multiple of 32
        // leaves the value alone but still sets the carry from bit 31; testing _n for zero also
        // avoids a C shift by 32.
        line(r.code, indent,
             "else { uint32_t _n = " + cnt + " & 31u; if (_n == 0) { " + op2 + " = " + rm + "; " + co + " = (" + rm +
                 " >> 31) & 1u; } else { " + op2 + " = (" + rm + " >> _n) | (" + rm + " << (32u - _n)); " + co +
                 " = (" + op2 + " >> 31) & 1u; } }");
        break;
      default: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "runtime_unimplemented_op(\"reg-shift RRX\", 0x%xu);", in.addr);
        line(r.code, indent, buf);
        // Both temporaries still get a value, so the generated function stays well defined if the
        // runtime call returns.
        line(r.code, indent, op2 + " = 0u; " + co + " = 0u;");
        break;
      }
    }
  } else {
    const int n = o.shift_amount;
    const std::string ns = std::to_string(n);
    // These strings are built for any amount, including 0, but are used just by the Lsl, Lsr, Asr
    // and Ror forms, where the amount has to lie in 1 to 31 for the C shifts to be valid.
    const std::string n32 = std::to_string(32 - n);
    const std::string n1 = std::to_string(n - 1);
    switch (imm_shift_form(o.shift, o.shift_amount)) {
      case ShiftForm::Keep:
        line(r.code, indent, op2 + " = " + rm + ";");
        line(r.code, indent, co + " = cpsr_c();");
        break;
      case ShiftForm::Lsl:
        line(r.code, indent, op2 + " = " + rm + " << " + ns + ";");
        line(r.code, indent, co + " = (" + rm + " >> (" + n32 + ")) & 1u;");
        break;
      // Result of a logical right shift by a full 32: nothing is left, and bit 31 was the last bit
      // out.
      case ShiftForm::Zero:
        line(r.code, indent, op2 + " = 0u;");
        line(r.code, indent, co + " = (" + rm + " >> 31) & 1u;");
        break;
      case ShiftForm::Lsr:
        line(r.code, indent, op2 + " = " + rm + " >> " + ns + ";");
        line(r.code, indent, co + " = (" + rm + " >> (" + n1 + ")) & 1u;");
        break;
      // Result of an arithmetic right shift by 32: each bit becomes the sign bit, and so does the
      // carry. It is written as a choice because the C shift would be undefined.
      case ShiftForm::SignFill:
        line(r.code, indent, op2 + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;");
        line(r.code, indent, co + " = (" + rm + " >> 31) & 1u;");
        break;
      case ShiftForm::Asr:
        line(r.code, indent, op2 + " = (uint32_t)((int32_t)" + rm + " >> " + ns + ");");
        line(r.code, indent, co + " = (" + rm + " >> (" + n1 + ")) & 1u;");
        break;
      case ShiftForm::Ror:
        line(r.code, indent, op2 + " = (" + rm + " >> " + ns + ") | (" + rm + " << (" + n32 + "));");
        line(r.code, indent, co + " = (" + op2 + " >> 31) & 1u;");
        break;
      default:  // RRX
        // A 33-bit rotation by one: the old carry enters at bit 31 and bit 0 becomes the new
        // carry. The value 3 with carry set gives 0x80000001 and carry 1.
        line(r.code, indent, op2 + " = (" + rm + " >> 1) | (cpsr_c() << 31);");
        line(r.code, indent, co + " = " + rm + " & 1u;");
        break;
    }
  }
  r.value = op2;
  r.carry = co;
  return r;
}

Op2Code op2_immediate(const Instr& in, const CodegenCtx& ctx, const char* indent) {
  Op2Code r;
  // For a listed address the operand comes from a runtime call that receives the address and the
  // decoded immediate; otherwise the immediate is a constant in the generated text.
  if (ctx.alu_imm_overrides && ctx.alu_imm_overrides->count(in.addr)) {
    const std::string imm = tmp("_imm", in);
    line(r.code, indent,
         "uint32_t " + imm + " = runtime_thumb_alu_immediate(" + hex(in.addr) + ", " + hex(in.op2.imm) + ");");
    r.value = imm;
  } else {
    r.value = hex(in.op2.imm);
  }
  // The value 2 means the immediate leaves the carry flag alone; 0 and 1 are the carry itself,
  // already known at decode time.
  if (in.op2.imm_carry == 2)
    r.carry = "cpsr_c()";
  else
    r.carry = (in.op2.imm_carry & 1) ? "1u" : "0u";
  return r;
}

bool emit_data_processing(std::string& out, const Instr& in, const CodegenCtx& ctx, const char* indent) {
  if (!is_data_processing(in.op)) return false;
  const Op2Code o2 = in.op2.is_reg ? op2_register(in, indent) : op2_immediate(in, ctx, indent);
  // The operand statements go first because the expressions below refer to the temporaries they
  // declare.
  out += o2.code;

  const std::string rn = tmp("_rn", in);
  const std::string r = tmp("_r", in);
  const std::string cyc = cyc_var_for(in);
  const std::string& v = o2.value;
  // Operations that do not read a first operand get no _rn temporary. Giving it a declaration of
  // its own also keeps an aligned PC text such as "0x08000108u & ~3u" from mixing with the
  // operator that follows, as + binds tighter than &.
  if (dp_reads_rn(in.op)) {
    line(out, indent, "uint32_t " + rn + " = " + dp_rn_expr(in) + ";");
  }
  line(out, indent, "uint32_t " + r + ";");

  std::string res;
  switch (in.op) {
    case IrOp::AND:
    case IrOp::TST: res = rn + " & " + v; break;
    case IrOp::EOR:
    case IrOp::TEQ: res = rn + " ^ " + v; break;
    case IrOp::SUB:
    case IrOp::CMP: res = rn + " - " + v; break;
    case IrOp::RSB: res = v + " - " + rn; break;
    case IrOp::ADD:
    case IrOp::CMN: res = rn + " + " + v; break;
    case IrOp::ADC: res = rn + " + " + v + " + cpsr_c()"; break;
    // A clear carry means a borrow. With 5 and 3 the result is 2 when the carry is set and 1 when
    // it is clear.
    case IrOp::SBC: res = rn + " - " + v + " - (1u - cpsr_c())"; break;
    case IrOp::RSC: res = v + " - " + rn + " - (1u - cpsr_c())"; break;
    case IrOp::ORR: res = rn + " | " + v; break;
    case IrOp::MOV: res = v; break;
    case IrOp::BIC: res = rn + " & ~(" + v + ")"; break;
    default: res = "~(" + v + ")"; break;  // MVN
  }
  // The result has to be computed before any flag helper runs, because ADC, SBC and RSC read the
  // old carry in it.
  line(out, indent, r + " = " + res + ";");

  const bool test = is_test(in.op);
  const std::string ind4 = std::string(indent) + "    ";
  if (in.set_flags) {
    // A flag-setting write to R15 is an exception return in modes that have an SPSR. That path
    // charges its cycles and leaves the function, so the ordinary flag update and jump below run
    // just in User and System mode.
    if (!test && in.rd == 15) {
      line(out, indent, std::string("if (") + kPrivileged + ") {");
      line(out, ind4.c_str(), "runtime_tick(" + cyc + ");");
      line(out, ind4.c_str(), "runtime_exception_return(" + r + ");");
      line(out, ind4.c_str(), "return;");
      line(out, indent, "}");
    }
    switch (in.op) {
      case IrOp::SUB:
      case IrOp::CMP: line(out, indent, "arm_set_nzcv_sub(" + rn + ", " + v + ", " + r + ");"); break;
      // Reverse subtraction computes operand minus register, so the arguments are swapped;
      // otherwise carry and overflow would describe the wrong subtraction. RSC does the same
      // below.
      case IrOp::RSB: line(out, indent, "arm_set_nzcv_sub(" + v + ", " + rn + ", " + r + ");"); break;
      case IrOp::ADD:
      case IrOp::CMN: line(out, indent, "arm_set_nzcv_add(" + rn + ", " + v + ", " + r + ");"); break;
      // The old carry is passed as an argument, so it is read before the helper changes the flags.
      case IrOp::ADC: line(out, indent, "arm_set_nzcv_adc(" + rn + ", " + v + ", cpsr_c(), " + r + ");"); break;
      case IrOp::SBC: line(out, indent, "arm_set_nzcv_sbc(" + rn + ", " + v + ", cpsr_c(), " + r + ");"); break;
      case IrOp::RSC: line(out, indent, "arm_set_nzcv_sbc(" + v + ", " + rn + ", cpsr_c(), " + r + ");"); break;
      default: line(out, indent, "arm_set_nzc_logic(" + r + ", " + o2.carry + ");"); break;
    }
    // The old P forms (TEQP and friends) reload CPSR from SPSR. Only ARM
    // state has them: the Thumb high-register CMP that names R15 is a plain
    // compare on the hardware.
    if (test && in.rd == 15 && !in.thumb) {
      // Emitted after the compare's own flag update, so the CPSR taken from SPSR is what remains.
      line(out, indent, std::string("if (") + kPrivileged + ") {");
      line(out, ind4.c_str(), "runtime_restore_cpsr_from_spsr();");
      line(out, indent, "}");
    }
  }

  // Compares and tests have no destination; a register number of 15 in them must not turn into a
  // jump.
  if (test) return true;
  if (in.rd != 15) {
    line(out, indent, "g_cpu.R[" + std::to_string(in.rd) + "] = " + r + ";");
    return true;
  }
  const std::string pc = tmp("_pc", in);
  // A result written to R15 is a jump in the current state: the low bits are cleared to the
  // instruction size and the T bit is not touched, so 0x08000103 becomes 0x08000100 in ARM state.
  line(out, indent, "uint32_t " + pc + " = " + r + (in.thumb ? " & ~1u;" : " & ~3u;"));
  line(out, indent, "g_cpu.R[15] = " + pc + ";");
  line(out, indent, "runtime_tick(" + cyc + ");");
  // An unshifted move from R14 is the usual function return, so the runtime is asked first whether
  // a generated caller is waiting at this address. If so, a plain C return resumes it; otherwise
  // the jump is dispatched.
  if (in.op == IrOp::MOV && in.op2.is_reg && in.op2.rm == 14 && !in.op2.shift_by_reg && in.op2.shift_amount == 0)
    line(out, indent, "if (runtime_call_should_return(" + pc + ")) return;");
  line(out, indent, "GBAKILN_TAIL_DISPATCH(" + pc + ");");
  return true;
}

// ---------------------------------------------------------------------------
// Single transfers
// ---------------------------------------------------------------------------

bool emit_memory(std::string& out, const Instr& in, const char* indent) {
  // Works in a fixed order: base and offset, effective address, memory cycles, bus access, then
  // base writeback and destination. The base is copied to a temporary first, so later register
  // writes cannot alter the address.
  if (!is_single_transfer(in.op)) return false;
  const std::string base = tmp("_base", in);
  const std::string off = tmp("_off", in);
  const std::string morm = tmp("_morm", in);
  const std::string ea = tmp("_ea", in);
  const std::string post = tmp("_post", in);
  const std::string v = tmp("_v", in);
  const std::string cyc = cyc_var_for(in);
  const std::string sign = in.mem_up ? " + " : " - ";

  line(out, indent, "uint32_t " + base + " = " + mem_base_expr(in) + ";");
  line(out, indent, "uint32_t " + off + ";");
  // An immediate offset is a constant. A register offset goes through the same shift forms as a
  // data processing operand, but no carry out is produced.
  if (!in.mem_reg_offset) {
    line(out, indent, off + " = " + hex(in.mem_imm) + ";");
  } else {
    line(out, indent, "uint32_t " + morm + " = " + read_reg_expr(in.mem_rm, in) + ";");
    const int n = in.mem_shift_amount;
    const std::string ns = std::to_string(n);
    const std::string n32 = std::to_string(32 - n);
    switch (imm_shift_form(in.mem_shift, in.mem_shift_amount)) {
      case ShiftForm::Keep: line(out, indent, off + " = " + morm + ";"); break;
      case ShiftForm::Lsl: line(out, indent, off + " = " + morm + " << " + ns + ";"); break;
      case ShiftForm::Zero: line(out, indent, off + " = 0u;"); break;
      case ShiftForm::Lsr: line(out, indent, off + " = " + morm + " >> " + ns + ";"); break;
      case ShiftForm::SignFill: line(out, indent, off + " = (" + morm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;"); break;
      case ShiftForm::Asr: line(out, indent, off + " = (uint32_t)((int32_t)" + morm + " >> " + ns + ");"); break;
      case ShiftForm::Ror:
        line(out, indent, off + " = (" + morm + " >> " + ns + ") | (" + morm + " << (" + n32 + "));");
        break;
      default: line(out, indent, off + " = (" + morm + " >> 1) | (cpsr_c() << 31);"); break;  // RRX
    }
  }
  // Pre-indexed transfers use base plus or minus offset as the address; post-indexed ones use the
  // bare base. The _post temporary holds the moved base for the latter.
  line(out, indent, "uint32_t " + ea + " = " + (in.mem_pre ? base + sign + off : base) + ";");
  line(out, indent, "uint32_t " + post + " = " + base + sign + off + ";");

  const u32 w = single_transfer_width(in.op);
  line(out, indent, cyc + " += runtime_mem_cycles(" + ea + ", " + std::to_string(w) + "u, 0u);");

  const bool load = is_single_load(in.op);
  const std::string basereg = std::to_string(in.mem_rn);
  const std::string wbval = in.mem_pre ? ea : post;
  if (load) {
    line(out, indent, "uint32_t " + v + ";");
    switch (in.op) {
      case IrOp::LDR:
        // An unaligned word load reads the aligned word and rotates the addressed byte to the
        // bottom. With 0x11223344 in memory and address bits 10 the rotation is 16 and the result
        // 0x33441122. The zero case is separate because it would shift left by 32.
        line(out, indent,
             "{ uint32_t _w = bus_read_u32(" + ea + " & ~3u); uint32_t _rot = (" + ea + " & 3u) * 8u; " + v +
                 " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }");
        break;
      case IrOp::LDRB: line(out, indent, v + " = bus_read_u8(" + ea + ");"); break;
      case IrOp::LDRH:
        // A halfword load from an odd address rotates the aligned halfword right by 8 within 32
        // bits: 0x1234 loads as 0x34000012.
        line(out, indent,
             "{ uint32_t _h = bus_read_u16(" + ea + " & ~1u); if (" + ea + " & 1u) " + v +
                 " = ((_h >> 8) | (_h << 24)); else " + v + " = _h; }");
        break;
      case IrOp::LDRSB: line(out, indent, v + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + ea + ");"); break;
      default:  // LDRSH
        // From an odd address the signed halfword load acts as a signed byte load of that address.
        line(out, indent, "if (" + ea + " & 1u) " + v + " = (uint32_t)(int32_t)(int8_t)bus_read_u8(" + ea + ");");
        line(out, indent, "else " + v + " = (uint32_t)(int32_t)(int16_t)bus_read_u16(" + ea + ");");
        break;
    }
    // Post-indexing implies writeback even without the flag. The generated test compares two
    // constants and skips the update when base and destination are the same register, so the
    // loaded value wins.
    if (in.mem_writeback || !in.mem_pre)
      line(out, indent,
           "if (" + basereg + "u != " + std::to_string(in.rd) + "u) g_cpu.R[" + basereg + "] = " + wbval + ";");
    if (in.rd != 15) {
      line(out, indent, "g_cpu.R[" + std::to_string(in.rd) + "] = " + v + ";");
    } else {
      // Loading R15 jumps without changing state: bit 0 is dropped and the T bit stays. Cycles are
      // charged before the tail exit, since the frame's closing tick is not reached.
      line(out, indent, "g_cpu.R[15] = " + v + " & ~1u;");
      line(out, indent, "runtime_tick(" + cyc + ");");
      line(out, indent, "GBAKILN_TAIL_DISPATCH(" + v + " & ~1u);");
    }
    return true;
  }

  // A stored R15 is a constant derived from the address. Any other register is read in the store
  // statement, ahead of the writeback, so storing the base register itself stores its old value.
  const std::string value = in.rd == 15 ? hex(pc_store_value(in)) : "g_cpu.R[" + std::to_string(in.rd) + "]";
  const std::string trace =
      "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + hex(in.addr) + ", ";
  switch (in.op) {
    case IrOp::STR:
      // The trace event precedes the write and reports the aligned address that the bus will see,
      // not the raw effective address.
      line(out, indent, trace + ea + " & ~3u, " + value + ", 4u);");
      line(out, indent, "bus_write_u32(" + ea + " & ~3u, " + value + ");");
      break;
    case IrOp::STRB:
      line(out, indent, trace + ea + ", (uint32_t)(" + value + " & 0xFFu), 1u);");
      line(out, indent, "bus_write_u8(" + ea + ", (uint8_t)(" + value + " & 0xFFu));");
      break;
    default:  // STRH
      line(out, indent, trace + ea + " & ~1u, (uint32_t)(" + value + " & 0xFFFFu), 2u);");
      line(out, indent, "bus_write_u16(" + ea + " & ~1u, (uint16_t)(" + value + " & 0xFFFFu));");
      break;
  }
  if (in.mem_writeback || !in.mem_pre) line(out, indent, "g_cpu.R[" + basereg + "] = " + wbval + ";");
  return true;
}

// ---------------------------------------------------------------------------
// Block transfers
// ---------------------------------------------------------------------------

void emit_block_transfer(std::string& out, const Instr& in, const char* indent) {
  // Registers are transferred one by one from the lowest number at the lowest address, with the
  // loop unrolled here, so the generated code holds one group of statements per listed register.
  // Address direction matters just for the start address and the final base.
  const std::string b = tmp("_b", in);
  const std::string a = tmp("_a", in);
  const std::string fb = tmp("_fb", in);
  const std::string pc = tmp("_pc", in);
  const std::string cyc = cyc_var_for(in);
  const u16 list = in.block_list;
  const unsigned base = in.block_rn;
  const std::string basereg = "g_cpu.R[" + std::to_string(base) + "]";
  const bool load = in.block_load;
  const bool user = in.block_user;
  const u32 pc_store = pc_store_value(in);
  const std::string trace = "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " +
                            hex(in.addr) + ", " + a + " & ~3u, ";
  // Refers to the _pc temporary, so it may be emitted only after the loaded PC has been declared.
  const std::string exc_test = std::string("if (") + kPrivileged + ") { runtime_tick(" + cyc +
                               "); runtime_exception_return(" + pc + " & ~1u); return; }";

  // The base is captured once, because a load may overwrite the register while later addresses and
  // the final base still depend on it.
  line(out, indent, "uint32_t " + b + " = " + basereg + ";");

  // An empty list transfers R15 alone but moves the base by 0x40, as if sixteen registers were
  // listed. Going down from 0x03007F00, the word is at 0x03007EC0 when pre-indexed and 0x03007EC4
  // otherwise, and the base ends at 0x03007EC0.
  if (list == 0) {
    if (in.block_up) {
      line(out, indent, "uint32_t " + a + " = " + b + (in.block_pre ? " + 4u" : "") + ";");
      line(out, indent, "uint32_t " + fb + " = " + b + " + 0x40u;");
    } else {
      line(out, indent, "uint32_t " + a + " = " + b + (in.block_pre ? " - 0x40u" : " - 0x3Cu") + ";");
      line(out, indent, "uint32_t " + fb + " = " + b + " - 0x40u;");
    }
    line(out, indent, cyc + " += runtime_mem_cycles(" + a + " & ~3u, 4u, 0u);");
    if (load) {
      line(out, indent, "uint32_t " + pc + " = bus_read_u32(" + a + " & ~3u);");
      // Writeback comes before the exception return, which leaves the function and may switch
      // register banks.
      if (in.block_writeback) line(out, indent, basereg + " = " + fb + ";");
      if (user) line(out, indent, exc_test);
      line(out, indent, "g_cpu.R[15] = " + pc + " & ~1u;");
      line(out, indent, "runtime_tick(" + cyc + ");");
      line(out, indent, "GBAKILN_TAIL_DISPATCH(g_cpu.R[15]);");
    } else {
      line(out, indent, trace + hex(pc_store) + ", 4u);");
      line(out, indent, "bus_write_u32(" + a + " & ~3u, " + hex(pc_store) + ");");
      if (in.block_writeback) line(out, indent, basereg + " = " + fb + ";");
    }
    return;
  }

  unsigned n = 0;
  for (unsigned i = 0; i < 16; ++i) n += (list >> i) & 1u;
  if (in.block_up) {
    line(out, indent, "uint32_t " + a + " = " + b + (in.block_pre ? " + 4u" : "") + ";");
  } else {
    // Downward transfers also run upwards in memory, starting at the lowest address. Three
    // registers from 0x1000 start at 0xFF4 when pre-decremented and 0xFF8 when post-decremented;
    // the final base is 0xFF4 in both. The count is at least 1 here, so n - 1 cannot wrap.
    const unsigned start_off = in.block_pre ? n * 4 : (n - 1) * 4;
    line(out, indent, "uint32_t " + a + " = " + b + " - " + std::to_string(start_off) + "u;");
  }
  line(out, indent, "uint32_t " + fb + " = " + b + (in.block_up ? " + " : " - ") + std::to_string(n * 4) + "u;");

  const bool has_pc = (list >> 15) & 1u;
  const bool has_base = (list >> base) & 1u;
  // A load that includes the base register keeps the loaded value, so its writeback is dropped.
  const bool writeback = in.block_writeback && !(load && has_base);
  bool written_back = false;
  bool first = true;
  for (unsigned i = 0; i < 16; ++i) {
    if (!((list >> i) & 1u)) continue;
    // The last argument sets the first transfer of the block apart from those that follow, for the
    // cycle count.
    line(out, indent, cyc + " += runtime_mem_cycles(" + a + " & ~3u, 4u, " + (first ? "0u" : "1u") + ");");
    if (load) {
      if (i == 15) {
        line(out, indent, "uint32_t " + pc + " = bus_read_u32(" + a + " & ~3u);");
        // R15 is the last register of the loop, so the others are loaded by now. With the user bit
        // the function may leave here by exception return, hence the early writeback; written_back
        // stops a second one after the loop.
        if (user) {
          if (writeback) {
            line(out, indent, basereg + " = " + fb + ";");
            written_back = true;
          }
          line(out, indent, exc_test);
        }
        line(out, indent, "g_cpu.R[15] = " + pc + " & ~1u;");
      } else if (user && !has_pc) {
        line(out, indent, "runtime_write_user_reg(" + std::to_string(i) + "u, bus_read_u32(" + a + " & ~3u));");
      } else {
        line(out, indent, "g_cpu.R[" + std::to_string(i) + "] = bus_read_u32(" + a + " & ~3u);");
      }
    } else {
      std::string value;
      if (i == 15)
        value = hex(pc_store);
      else if (in.block_writeback && i == base && (list & ((1u << i) - 1u)))
        value = fb;
      else if (user)
        value = "runtime_read_user_reg(" + std::to_string(i) + "u)";
      else
        value = "g_cpu.R[" + std::to_string(i) + "]";
      line(out, indent, trace + value + ", 4u);");
      line(out, indent, "bus_write_u32(" + a + " & ~3u, " + value + ");");
    }
    line(out, indent, a + " += 4u;");
    first = false;
  }
  if (writeback && !written_back) line(out, indent, basereg + " = " + fb + ";");
  if (load && has_pc) {
    line(out, indent, "runtime_tick(" + cyc + ");");
    // A load of R15 through the stack pointer is the usual function epilogue, so it gets the same
    // return check as a move from R14.
    if (base == 13) line(out, indent, "if (runtime_call_should_return(g_cpu.R[15])) return;");
    line(out, indent, "GBAKILN_TAIL_DISPATCH(g_cpu.R[15]);");
  }
}

// ---------------------------------------------------------------------------
// Multiplies
// ---------------------------------------------------------------------------

bool emit_multiply(std::string& out, const Instr& in, const char* indent) {
  if (!is_multiply(in.op)) return false;
  const std::string cyc = cyc_var_for(in);
  auto reg = [](unsigned n) { return "g_cpu.R[" + std::to_string(n) + "]"; };
  const std::string r = tmp("_r", in);
  const std::string p = tmp("_p", in);
  const std::string acc = tmp("_acc", in);
  const std::string sum = tmp("_sum", in);

  // m is the register whose value decides how long the multiplier runs. The defaults, rs and the
  // signed rule, suit MUL, MLA and the signed long forms.
  unsigned m = in.rs;
  const char* sgn = "1u";
  const char* extra = "0u";
  switch (in.op) {
    // The Thumb form takes its timing from rm instead of rs; the product is the same either way.
    case IrOp::MUL: m = in.thumb ? in.rm : in.rs; break;
    case IrOp::MLA: extra = "1u"; break;
    case IrOp::UMULL:
      sgn = "0u";
      extra = "1u";
      break;
    case IrOp::UMLAL:
      sgn = "0u";
      extra = "2u";
      break;
    case IrOp::SMULL: extra = "1u"; break;
    default: extra = "2u"; break;  // SMLAL
  }
  // Emitted before the product, because the destination may be the very register whose old value
  // sets the cycle count.
  line(out, indent, cyc + " += runtime_mul_cycles(" + reg(m) + ", " + sgn + ", " + extra + ");");

  // For the long forms rn names the low half and rd the high half; in MLA rn is the value added.
  const std::string lo = reg(in.rn);
  const std::string hi = reg(in.rd);
  switch (in.op) {
    case IrOp::MUL:
      line(out, indent, "uint32_t " + r + " = " + reg(in.rm) + " * " + reg(in.rs) + ";");
      line(out, indent, reg(in.rd) + " = " + r + ";");
      break;
    case IrOp::MLA:
      line(out, indent, "uint32_t " + r + " = " + reg(in.rm) + " * " + reg(in.rs) + " + " + reg(in.rn) + ";");
      line(out, indent, reg(in.rd) + " = " + r + ";");
      break;
    case IrOp::UMULL:
    case IrOp::UMLAL:
      line(out, indent, "uint64_t " + p + " = (uint64_t)" + reg(in.rm) + " * (uint64_t)" + reg(in.rs) + ";");
      if (in.op == IrOp::UMULL) {
        line(out, indent, lo + " = (uint32_t)(" + p + " & 0xFFFFFFFFu);");
        line(out, indent, hi + " = (uint32_t)(" + p + " >> 32);");
      } else {
        // The accumulator is gathered from both halves before either is overwritten.
        line(out, indent, "uint64_t " + acc + " = ((uint64_t)" + hi + " << 32) | " + lo + ";");
        line(out, indent, "uint64_t " + sum + " = " + acc + " + " + p + ";");
        line(out, indent, lo + " = (uint32_t)(" + sum + " & 0xFFFFFFFFu);");
        line(out, indent, hi + " = (uint32_t)(" + sum + " >> 32);");
      }
      break;
    default:  // SMULL, SMLAL
      // The inner cast to int32_t makes the widening copy the sign; going straight to 64 bits
      // would treat 0xFFFFFFFF as 4294967295 instead of -1.
      line(out, indent,
           "int64_t " + p + " = (int64_t)(int32_t)" + reg(in.rm) + " * (int64_t)(int32_t)" + reg(in.rs) + ";");
      if (in.op == IrOp::SMULL) {
        line(out, indent, lo + " = (uint32_t)((uint64_t)" + p + " & 0xFFFFFFFFu);");
        line(out, indent, hi + " = (uint32_t)((uint64_t)" + p + " >> 32);");
      } else {
        line(out, indent, "uint64_t " + acc + " = ((uint64_t)" + hi + " << 32) | " + lo + ";");
        // Adding as unsigned lets the sum wrap modulo 2^64; a signed overflow would be undefined
        // in C.
        line(out, indent, "uint64_t " + sum + " = " + acc + " + (uint64_t)" + p + ";");
        line(out, indent, lo + " = (uint32_t)(" + sum + " & 0xFFFFFFFFu);");
        line(out, indent, hi + " = (uint32_t)(" + sum + " >> 32);");
      }
      break;
  }

  if (in.set_flags) {
    if (in.op == IrOp::MUL || in.op == IrOp::MLA) {
      line(out, indent, "arm_set_nz(" + r + ");");
    } else {
      // N and Z of a long multiply cover all 64 bits, so they are set here instead of by
      // arm_set_nz. The other CPSR bits keep their values.
      std::string xn, xz;
      if (in.op == IrOp::UMULL) {
        xn = xz = p;
      } else if (in.op == IrOp::SMULL) {
        xn = "(uint64_t)" + p;
        xz = p;
      } else {
        xn = xz = sum;
      }
      line(out, indent,
           "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (" + xn + " >> 63) _c |= CPSR_N_BIT; if (" + xz +
               " == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }");
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Branches and exits
// ---------------------------------------------------------------------------

std::string emit_direct_branch(u32 target, u32 pc, bool link, u32 ret, bool thumb, const CodegenCtx& ctx,
                               const char* indent, const std::string& cyc) {
  // Sets R14 and R15 first, then chooses the cheapest way to go: fall through, a goto inside the
  // function, a direct call of a known function, or a dispatch by address. For B the caller passes
  // ret as 0, and it goes unused.
  std::string out;
  const u32 r0 = ret & ~1u;
  // In Thumb state bit 0 of the link value is set, so that a later BX to it stays in Thumb.
  if (link) line(out, indent, "g_cpu.R[14] = " + hex(ret | (thumb ? 1u : 0u)) + ";");
  line(out, indent, "g_cpu.R[15] = " + hex(target) + ";");
  // A call to the very next instruction just loads R14 and goes on; the frame then charges the
  // cycles, and no return is pushed.
  if (link && target == ret) return out;
  if (link) {
    line(out, indent, "runtime_call_push_return(" + hex(r0) + ");");
  } else {
    // The limit is the smaller of the function's end and this instruction, so a goto is used for
    // backward targets alone. With start 0x100, end 0x140 and a branch at 0x120, target 0x110 is a
    // goto while 0x130 goes through the exits below.
    const u32 limit = ctx.end < pc ? ctx.end : pc;
    if (ctx.start <= target && target < limit) {
      line(out, indent,
           "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, " + hex(pc) + ", " + hex(target) +
               ", 0u, 0u);");
      // The goto skips the tick at the end of the frame, so the cycles are charged here.
      line(out, indent, "runtime_tick(" + cyc + ");");
      if (ctx.idle_backedges && ctx.idle_backedges->count(pc))
        line(out, indent, "runtime_idle_backedge(" + hex(target) + ");");
      char lab[32];
      // The label text must match exactly what the body emitter places in front of the target
      // instruction.
      std::snprintf(lab, sizeof lab, "goto L_%08X;", target);
      line(out, indent, lab);
      return out;
    }
  }
  line(out, indent, "runtime_tick(" + cyc + ");");
  // The call's cycles have just been charged. Zeroing the variable makes the frame's closing tick
  // add nothing when the callee comes back.
  if (link) line(out, indent, cyc + " = 0u;");
  const std::string* name = nullptr;
  if (ctx.entry_names) {
    // The 64-bit multiplication keeps the top address bit that 32 bits would lose. Thumb target
    // 0x08000100 has the key 0x10000201.
    auto it = ctx.entry_names->find(uint64_t(target) * 2u + (ctx.thumb ? 1u : 0u));
    if (it != ctx.entry_names->end()) name = &it->second;
  }
  if (!link) {
    // Reached when the branch targets its own address at the start of the function, as the goto
    // range excludes the instruction itself. R15 already holds the target, so a plain return is
    // enough.
    if (target == ctx.start) {
      if (ctx.idle_backedges && ctx.idle_backedges->count(pc))
        line(out, indent, "runtime_idle_backedge(" + hex(target) + ");");
      line(out, indent, "return;");
    } else if (name)
      line(out, indent, "GBAKILN_TAIL_CALL(" + *name + ");");
    else
      line(out, indent, "GBAKILN_TAIL_DISPATCH(" + hex(target) + ");");
    return out;
  }
  if (name)
    line(out, indent, *name + "();");
  else
    line(out, indent, "runtime_dispatch(" + hex(target) + ");");
  // The callee may come back with R15 somewhere other than the return address. Going on would then
  // run the wrong code, so the pushed return is cancelled and this function returns as well,
  // leaving R15 to its caller.
  line(out, indent, "if (g_cpu.R[15] != " + hex(r0) + ") { runtime_call_cancel_return(" + hex(r0) + "); return; }");
  return out;
}

void emit_untranslatable(std::string& out, const Instr& in, const char* indent) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "runtime_unimplemented_op(\"%s\", 0x%08Xu);", ir_op_name(in.op), in.addr);
  line(out, indent, buf);
  line(out, indent, "return;");
}

u32 base_cycles(const Instr& in) {
  u32 c = instr_cycle_base(in.op);
  // Taking the shift count from a register costs one cycle more.
  if (in.op2.is_reg && in.op2.shift_by_reg) c += 1;
  // Writing R15 adds two cycles: a plain move to it costs 1 + 2 = 3, a single load 2 + 2 = 4.
  if ((is_dp_writing(in.op) || is_single_load(in.op)) && in.rd == 15) c += 2;
  // As a signed 16-bit number the list is negative when bit 15, R15, is set and zero when it is
  // empty. Both cases load R15; 0x8001 takes the extra two cycles and 0x7FFF does not.
  if (in.op == IrOp::LDM && static_cast<int16_t>(in.block_list) <= 0) c += 2;
  return c;
}

}  // namespace

std::string cyc_var_for(const Instr& in) { return tmp("_cyc", in); }

u32 emitted_base_cycles(const Instr& in) { return base_cycles(in); }

std::string read_reg_expr(uint8_t reg, const Instr& in) {
  if (reg == 15) return hex(pc_operand(in));
  return "g_cpu.R[" + std::to_string(reg) + "]";
}

std::string ArmCodegen::emit_instr(const Instr& in, const CodegenCtx& ctx, bool* unimplemented) {
  if (unimplemented) *unimplemented = false;
  std::string out;
  // An undefined instruction gets no frame: just the report and a return, with no yield check, R15
  // update or tick.
  if (in.undefined) {
    appendf(out, "    /* undefined instruction at 0x%x */\n", in.addr);
    appendf(out, "    runtime_unimplemented_op(\"undefined\", 0x%08Xu);\n", in.addr);
    out += "    return;\n";
    return out;
  }
  const u32 next = next_of(in);
  // Never runs its operation but still passes through the trace hook with its own address in R15,
  // steps on and costs one cycle.
  if (in.cond == Cond::nv) {
    out += "    /* cond NV: never executes */\n";
    appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", in.addr);
    out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", next);
    out += "    runtime_tick(1u);\n";
    return out;
  }

  const std::string cyc = cyc_var_for(in);
  // R15 must name this instruction before the yield check: a return there leaves it as the next
  // one to run, with nothing of it done yet.
  appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", in.addr);
  out += "    if (runtime_should_yield()) return;\n";
  out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
  // One cycle is the price of an instruction whose condition fails; the real base cost replaces it
  // inside the condition.
  out += "    uint32_t " + cyc + " = 1u;\n";
  const bool conditional = in.cond != Cond::al;
  const char* indent = conditional ? "        " : "    ";
  if (conditional) appendf(out, "    if (arm_cond_passes(0x%xu)) {\n", static_cast<unsigned>(in.cond));
  if (in.op != IrOp::SWI) appendf(out, "%s%s = %uu;\n", indent, cyc.c_str(), base_cycles(in));

  bool untranslatable = false;
  if (is_data_processing(in.op)) {
    untranslatable = !emit_data_processing(out, in, ctx, indent);
  } else if (in.op == IrOp::B || in.op == IrOp::BL) {
    const bool link = in.op == IrOp::BL;
    out += emit_direct_branch(in.target, in.addr, link, link ? next : 0u, in.thumb, ctx, indent, cyc);
  } else if (in.op == IrOp::BX) {
    const std::string bx = tmp("_bxt", in);
    // The target is copied before R15 changes, and its bit 0 is kept for the T flag and the
    // exchange macro while R15 gets the address without it.
    line(out, indent, "uint32_t " + bx + " = " + read_reg_expr(in.rm, in) + ";");
    line(out, indent, "g_cpu.R[15] = " + bx + " & ~1u;");
    line(out, indent, "if (" + bx + " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;");
    line(out, indent, "runtime_tick(" + cyc + ");");
    if (in.rm == 14 || ctx.bx_returns) line(out, indent, "if (runtime_call_should_return(g_cpu.R[15])) return;");
    line(out, indent, "GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(" + bx + ");");
  } else if (in.op == IrOp::BL_HI) {
    // First half of a Thumb long call: the partial target is parked in R14 for BL_LO to complete.
    // No jump takes place.
    line(out, indent, "g_cpu.R[14] = " + hex(in.target) + ";");
  } else if (in.op == IrOp::BL_LO) {
    const std::string bl = tmp("_blt", in);
    const u32 r0 = in.addr + 2;
    // Reads the parked value before R14 is replaced by the return address. The target is thus
    // known only at run time, and the call is always dispatched by address.
    line(out, indent, "uint32_t " + bl + " = (g_cpu.R[14] + " + hex(in.aux_imm) + ") & ~1u;");
    // The address is even, so adding 3 gives the next instruction with the Thumb bit set.
    line(out, indent, "g_cpu.R[14] = " + hex(in.addr + 3) + ";");
    line(out, indent, "g_cpu.R[15] = " + bl + ";");
    line(out, indent, "runtime_call_push_return(" + hex(r0) + ");");
    line(out, indent, "runtime_tick(" + cyc + ");");
    line(out, indent, cyc + " = 0u;");
    line(out, indent, "runtime_dispatch(" + bl + ");");
    line(out, indent, "if (g_cpu.R[15] != " + hex(r0) + ") { runtime_call_cancel_return(" + hex(r0) + "); return; }");
  } else if (is_single_transfer(in.op)) {
    untranslatable = !emit_memory(out, in, indent);
  } else if (is_block_transfer(in.op)) {
    emit_block_transfer(out, in, indent);
  } else if (is_swap(in.op)) {
    const std::string a = tmp("_a", in);
    const std::string o = tmp("_o", in);
    const std::string rm = "g_cpu.R[" + std::to_string(in.rm) + "]";
    // The old memory value stays in a temporary until rm has been stored, so the swap still works
    // when rd and rm, or rd and rn, are the same register.
    line(out, indent, "uint32_t " + a + " = g_cpu.R[" + std::to_string(in.rn) + "];");
    const std::string trace =
        "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, " + hex(in.addr) + ", ";
    if (in.op == IrOp::SWP) {
      line(out, indent, "uint32_t " + o + " = bus_read_u32(" + a + " & ~3u);");
      line(out, indent,
           "{ uint32_t _rot = (" + a + " & 3u) * 8u; if (_rot) " + o + " = (" + o + " >> _rot) | (" + o +
               " << (32u - _rot)); }");
      line(out, indent, trace + a + " & ~3u, " + rm + ", 4u);");
      line(out, indent, "bus_write_u32(" + a + " & ~3u, " + rm + ");");
    } else {
      line(out, indent, "uint8_t " + o + " = bus_read_u8(" + a + ");");
      line(out, indent, trace + a + ", (uint32_t)(" + rm + " & 0xFFu), 1u);");
      line(out, indent, "bus_write_u8(" + a + ", (uint8_t)(" + rm + " & 0xFFu));");
    }
    line(out, indent, "g_cpu.R[" + std::to_string(in.rd) + "] = " + o + ";");
  } else if (is_multiply(in.op)) {
    untranslatable = !emit_multiply(out, in, indent);
  } else if (in.op == IrOp::SWI) {
    // R15 points past the SWI before the exit, so that the runtime finds the address to resume at.
    line(out, indent, "g_cpu.R[15] = " + hex(next) + ";");
    line(out, indent, "GBAKILN_TAIL_SWI(" + hex(in.aux_imm) + ");");
  } else if (in.op == IrOp::MRS) {
    line(out, indent,
         "g_cpu.R[" + std::to_string(in.rd) + "] = " + (in.psr_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr") + "();");
  } else if (in.op == IrOp::MSR) {
    const std::string v = tmp("_msrv", in);
    line(out, indent, "uint32_t " + v + ";");
    if (in.op2.is_reg)
      line(out, indent, v + " = g_cpu.R[" + std::to_string(in.op2.rm) + "];");
    else
      line(out, indent, v + " = " + hex(in.op2.imm) + ";");
    line(out, indent,
         std::string(in.psr_spsr ? "runtime_msr_spsr" : "runtime_msr_cpsr") + "(" + v + ", " +
             std::to_string(in.psr_mask) + "u);");
  } else {
    untranslatable = true;
  }
  // The report and return go inside the condition block, so an instruction whose condition fails
  // still passes over an operation without translation.
  if (untranslatable) {
    emit_untranslatable(out, in, indent);
    if (unimplemented) *unimplemented = true;
  }

  if (conditional) out += "    }\n";
  // Shared by instructions that fell through and those whose condition failed. Taken jumps have
  // left by now, and a call that returned adds zero cycles in the tick below.
  appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", next);
  out += "    runtime_tick(" + cyc + ");\n";
  return out;
}

EmittedBlock ArmCodegen::emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx) {
  EmittedBlock b;
  for (const Instr& in : instrs) {
    // A fresh flag for each instruction, because emit_instr resets it; the block's flag, once set,
    // stays set. Undefined instructions are counted but do not set it.
    bool unimpl = false;
    b.text += emit_instr(in, ctx, &unimpl);
    if (unimpl) b.unimplemented = true;
    ++b.count;
  }
  return b;
}

}  // namespace armv4t
