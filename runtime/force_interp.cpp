// Forced interpretation: one guest instruction at a time on the reference
// interpreter, and the conversion of the register file between the form
// generated code uses and the interpreter's own.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "gba/bus.h"
#include "runtime/runtime_arm.h"
#include "runtime/guest_fault.h"
#include "runtime/interp_fetch.h"
#include "runtime/runtime_internal.h"
#include "runtime/selfheal.h"
#include "runtime/selfheal_internal.h"
#include "src/armv4t/decoder.h"
#include "runtime/reset_groups.h"
#include "src/armv4t/decode_cache.h"

extern "C" {
int g_force_interp = 0;
int g_runtime_force_interp_step_active = 0;
}

namespace gbakiln {

armv4t::DecodeCache& interp_decode_cache() {
  static armv4t::DecodeCache cache;
  return cache;
}

void interp_decode_cache_clear() { interp_decode_cache().clear(); }

// Both register files keep the same 45 words in the same order; only the
// status word differs in form. So each conversion is one block copy and the
// status word.
static_assert(offsetof(armv4t::CPUState, r) == offsetof(ArmCpuState, R));
static_assert(offsetof(armv4t::CPUState, cpsr) == offsetof(ArmCpuState, cpsr));
static_assert(offsetof(armv4t::CPUState, r13_bank) == offsetof(ArmCpuState, r13_bank));
static_assert(offsetof(armv4t::CPUState, r14_bank) == offsetof(ArmCpuState, r14_bank));
static_assert(offsetof(armv4t::CPUState, spsr_bank) == offsetof(ArmCpuState, spsr_bank));
static_assert(offsetof(armv4t::CPUState, r8_r12_usr) == offsetof(ArmCpuState, r8_r12_usr));
static_assert(offsetof(armv4t::CPUState, r8_r12_fiq) == offsetof(ArmCpuState, r8_r12_fiq));
static_assert(offsetof(armv4t::CPUState, thumb) >= sizeof(ArmCpuState));

void load_arm_cpu_into_interp(const ArmCpuState& cpu, armv4t::CPUState& s) {
  const armv4t::CPSR kept = s.cpsr;
  std::memcpy(static_cast<void*>(&s), &cpu, sizeof cpu);
  s.cpsr = kept;
  armv4t::cpsr_unpack(s.cpsr, cpu.cpsr);
  s.thumb = s.cpsr.t != 0;
}

void store_interp_into_arm_cpu(const armv4t::CPUState& s, ArmCpuState& cpu) {
  std::memcpy(&cpu, static_cast<const void*>(&s), sizeof cpu);
  cpu.cpsr = armv4t::cpsr_pack(s.cpsr);
}

}  // namespace gbakiln

extern "C" void runtime_force_interp_step(void) {
  gba::GbaBus* bus = gbakiln::active_bus();
  if (bus == nullptr) return;
  if (gba_mod_function_entry(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0, &g_cpu) != 0) return;
  g_runtime_force_interp_step_active = 1;
  const bool yield = runtime_should_yield();
  g_runtime_force_interp_step_active = 0;
  if (yield) return;

  // Every other word comes from the register file: only the status word
  // starts from a known value.
  armv4t::CPUState s;
  s.cpsr = armv4t::CPSR{};
  gbakiln::load_arm_cpu_into_interp(g_cpu, s);
  const uint32_t a = s.r[15];
  const uint32_t mode_before = s.cpsr.mode;
  bus->take_read_record();
  bus->bios_readable = a <= 0x3FFFu;
  if (g_runtime_insn_trace) runtime_insn_fp();

  const armv4t::CachedInstr& e =
      gbakiln::interp_decode_cache().lookup(a, s.thumb, gbakiln::interp_fetch(*bus, a, s.thumb));
  const armv4t::Instr& in = e.in;
  // Taken now: what runs after the step may interpret and reuse the entry.
  const uint32_t swi_number = in.aux_imm;
  gbakiln::CatchUpBus cbus(bus);
  uint32_t cycles = 1;
  const armv4t::StepResult r = armv4t::Interpreter::execute(s, cbus, in, e.handler, &cycles);
  if (r == armv4t::StepResult::Undefined || r == armv4t::StepResult::NotImplemented) {
    gbakiln::store_interp_into_arm_cpu(s, g_cpu);
    char report[256];
    std::snprintf(report, sizeof report,
                  "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter cannot "
                  "execute this op; add its lowering in src/armv4t/interpreter.\n",
                  r == armv4t::StepResult::Undefined ? "Undefined" : "NotImplemented", a);
    char text[256];
    std::snprintf(text, sizeof text,
                  "the interpreter cannot execute the instruction at pc=0x%08X (%s, thumb=%d cpsr=0x%08X) in forced "
                  "interpretation",
                  a, r == armv4t::StepResult::Undefined ? "undefined" : "not implemented", s.thumb ? 1 : 0,
                  armv4t::cpsr_pack(s.cpsr));
    gbakiln::raise_guest_fault(report, 96, text);
    return;
  }
  if (r == armv4t::StepResult::Swi) {
    const uint32_t ret = s.thumb ? a + 2u : a + 4u;
    gbakiln::store_interp_into_arm_cpu(s, g_cpu);
    g_cpu.R[15] = ret;
    runtime_swi(swi_number);
  } else {
    gbakiln::store_interp_into_arm_cpu(s, g_cpu);
    if (r == armv4t::StepResult::ExceptionReturn) runtime_note_interpreted_exception_return(mode_before);
    g_tick_ctx = "finterp";
    runtime_tick(cycles);
    g_tick_ctx = "gen";
  }
  bus->take_read_record();
  bus->bios_readable = g_cpu.R[15] <= 0x3FFFu;
  if (bus->io.halted != 0) bus->latch_bios_fetch(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

namespace gbakiln {

void reset_force_interp_state() {
  g_force_interp = 0;
  g_runtime_force_interp_step_active = 0;
  interp_decode_cache_clear();
}

}  // namespace gbakiln
