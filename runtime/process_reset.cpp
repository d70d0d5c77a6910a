// One reset for the runtime's process-wide state: everything that a run
// leaves behind in globals goes back to how a fresh process starts, so that
// the game session and the tests may run one machine after another in one
// process.
#include "base/switches.h"
#include "gba/bus.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "runtime/widescreen_probe.h"
#include "runtime/widescreen_sidecar.h"

namespace gbakiln {

void runtime_reset_process_state() {
  // The environment switches, read again as a fresh process reads them.
  switches::reload();
  clear_active_devices();

  // Registers, dispatch and the call-return stack.
  g_cpu = ArmCpuState{};
  g_runtime_resume_pc = 0;
  runtime_call_stack_restore(nullptr, 0);
  interp_decode_cache_clear();

  // Scheduler timing and the yield rules.
  g_runtime_cycles = 0;
  g_event_budget = 0;
  g_pending_anchor = 0;
  forget_deferred_cycles();
  g_in_device_tick = false;
  g_runtime_vblank_starts = 0;
  g_runtime_yielded_vblank_start = 0;
  g_frame_present_quit = false;
  g_present_in_place_unwinds = 0;
  g_runtime_break_pc = 0;
  g_runtime_shadow_tick = 0;
  g_runtime_shadow_cycles = 0;
  g_tick_ctx = "gen";
  runtime_session_execution(false);

  // Interrupt nesting.
  g_irq_nest_depth = 0;
  g_irq_iret_depth = 0;
  g_runtime_irq_entries = 0;
  g_runtime_irq_max_depth = 0;
  g_runtime_irq_from_halt = 0;
  g_irq_unwind_pending = false;
  g_irq_unwind_pc = 0;

  // Optional hooks of dispatch, the bus and the BIOS.
  g_runtime_force_interp_hook = nullptr;
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_force_interp_step_active = 0;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_bios_hle_hook = nullptr;
  g_force_interp = 0;
  gba::g_rom_read16_override = nullptr;
  gba::g_rom_read32_override = nullptr;

  // The widescreen developer probes, disarmed with their stores.
  ws_sidecar_reset();
  ws_provenance_reset();

  // Tracing.
  g_runtime_trace_enabled = 0;
  g_runtime_insn_trace = 0;

  // Idle-loop elision's records and counters (its switch stays as read).
  g_vcount_spin_elision = -1;
  g_idle_confirmed_sites = g_idle_skipped_iters = g_idle_skipped_cycles = 0;
  g_vcount_spin_progress = 0;
  g_last_mmio_read_pc = g_last_mmio_read_addr = g_last_mmio_read_width = 0;
  g_last_mmio_read_epoch = g_last_mmio_read_steps = 0;
  g_last_mmio_read_value = 0;
  idle_sites_clear();

  // The four host hooks.
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  runtime_set_frame_start_hook({});
  runtime_set_vblank_input_hook({});
  refresh_fast_view();
}

}  // namespace gbakiln
