// Software interrupts: a guest SWI either goes to the high-level BIOS calls
// or enters Supervisor mode and runs the translated BIOS from vector 0x08.
#include "runtime/machine_internal.h"

extern "C" void runtime_swi(uint32_t imm) {
  const uint32_t ret = g_cpu.R[15];
  const uint32_t old = g_cpu.cpsr;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_SWI, ret, imm, old, 0);
  const uint32_t iwflags = bus_read_u32(0x03007FF8u);
  runtime_swi_log_record(imm, ret, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14], iwflags);
  if (g_bios_hle_hook != nullptr) {
    const uint32_t fn = (old & CPSR_T_BIT) ? (imm & 0xFFu) : ((imm >> 16) & 0xFFu);
    if (g_bios_hle_hook(fn) != 0) {
      gbakiln::refresh_attention();  // a high-level call may halt or raise an interrupt
      return;
    }
  }
  gbakiln::enter_exception_mode(old, ARM_MODE_SVC);
  g_cpu.spsr_bank[ARM_BANK_SVC] = old;
  g_cpu.R[14] = ret;
  g_cpu.R[15] = 0x08u;
  runtime_tick(3);
  runtime_dispatch(0x08u);
}
