// Process-wide runtime state shared by generated code, the runtime and the
// devices. Defined once here; the other runtime units only use them.
#include "runtime/runtime_arm.h"
#include "runtime/reset_groups.h"

extern "C" {

ArmCpuState g_cpu = {};

// Set by runtime_dispatch_inner before each row's function runs: the row's address if it is marked
// resume, else 0.
uint32_t g_runtime_resume_pc = 0;
void (*g_runtime_fn_entry_hook)(uint32_t) = nullptr;
int g_runtime_insn_trace = 0;
int g_runtime_trace_enabled = 0;

int (*g_runtime_force_interp_hook)(uint32_t, int) = nullptr;
int (*g_runtime_ram_dispatch_hook)(uint32_t, int) = nullptr;

// Has to match the number of stored IRQ continuations, or a captured context cannot be restored.
uint32_t g_irq_nest_depth = 0;
uint32_t g_irq_iret_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint64_t g_runtime_irq_max_depth = 0;
uint32_t g_runtime_irq_from_halt = 0;
int (*g_bios_hle_hook)(uint32_t) = nullptr;

uint64_t g_runtime_cycles = 0;
uint64_t g_runtime_vblank_starts = 0;
uint64_t g_runtime_state_epoch = 0;
uint32_t g_runtime_break_pc = 0;
// Names what is charging cycles; forced interpretation switches it to "finterp" around its tick
// and then back to "gen".
const char* g_tick_ctx = "gen";
int g_runtime_shadow_tick = 0;
uint64_t g_runtime_shadow_cycles = 0;

int (*g_runtime_bus_read_override)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) = nullptr;
uint32_t g_last_mmio_read_pc = 0;
uint32_t g_last_mmio_read_addr = 0;
// Zero means no usable read is recorded, and the idle rule then sees no polling loop.
uint32_t g_last_mmio_read_width = 0;

}  // extern "C"

namespace gbakiln {
uint32_t (*g_runtime_thumb_alu_imm_override)(uint32_t, uint32_t) = nullptr;
bool g_session_execution = false;
}  // namespace gbakiln

namespace gbakiln {

void reset_cpu_state() {
  g_cpu = ArmCpuState{};
  g_runtime_resume_pc = 0;
}

void reset_timing_state() {
  g_runtime_cycles = 0;
  g_runtime_vblank_starts = 0;
  g_runtime_break_pc = 0;
  g_tick_ctx = "gen";
  g_runtime_shadow_tick = 0;
  g_runtime_shadow_cycles = 0;
}

// The continuation list is cleared by reset_dispatch_state, so both resets are needed to keep it
// in step with the nest depth.
void reset_interrupts_state() {
  g_irq_nest_depth = 0;
  g_irq_iret_depth = 0;
  g_runtime_irq_entries = 0;
  g_runtime_irq_max_depth = 0;
  g_runtime_irq_from_halt = 0;
}

// With these hooks null and no context set, runtime_dispatch_inner goes straight to the static
// tables.
void reset_hooks_state() {
  g_runtime_force_interp_hook = nullptr;
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_bios_hle_hook = nullptr;
}

void reset_trace_switches_state() {
  g_runtime_trace_enabled = 0;
  g_runtime_insn_trace = 0;
}

// Clearing the width keeps a loop from being matched with a read made before the reset.
void reset_mmio_read_state() {
  g_last_mmio_read_pc = 0;
  g_last_mmio_read_addr = 0;
  g_last_mmio_read_width = 0;
}

}  // namespace gbakiln
