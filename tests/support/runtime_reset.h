// Puts the runtime's process-wide state back to how a fresh process starts,
// so that tests may build one machine after another in the same process.
#pragma once

#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"

namespace gktest {

// Registers, scheduler timing, interrupt nesting, break address, the optional
// hooks and the four host hooks.
inline void reset_runtime_globals() {
  g_cpu = ArmCpuState{};
  g_runtime_cycles = 0;
  g_event_budget = 0;
  g_pending_anchor = 0;
  g_runtime_vblank_starts = 0;
  g_runtime_yielded_vblank_start = 0;
  g_irq_nest_depth = 0;
  g_irq_iret_depth = 0;
  g_runtime_irq_entries = 0;
  g_runtime_irq_max_depth = 0;
  g_runtime_irq_from_halt = 0;
  g_frame_present_quit = false;
  g_present_in_place_unwinds = 0;
  g_irq_unwind_pending = false;
  g_runtime_break_pc = 0;
  g_runtime_resume_pc = 0;
  g_runtime_force_interp_hook = nullptr;
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_force_interp_step_active = 0;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_bios_hle_hook = nullptr;
  g_force_interp = 0;
  g_runtime_trace_enabled = 0;
  g_runtime_insn_trace = 0;
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  runtime_set_frame_start_hook({});
  runtime_set_vblank_input_hook({});
}

// Idle-loop elision off, its records and counters cleared; the VCOUNT-spin
// elision as the test wants it.
inline void reset_idle_state(int vcount_spin_elision) {
  g_idle_elision_on = false;
  g_vcount_spin_elision = vcount_spin_elision;
  g_idle_confirmed_sites = g_idle_skipped_iters = g_idle_skipped_cycles = 0;
  g_vcount_spin_progress = 0;
  g_last_mmio_read_pc = g_last_mmio_read_addr = g_last_mmio_read_width = 0;
  gbakiln::idle_sites_clear();
}

}  // namespace gktest
