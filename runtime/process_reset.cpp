// One reset for the runtime's process-wide state: everything that a run
// leaves behind in globals goes back to how a fresh process starts, so that
// the game session and the tests may run one machine after another in one
// process. Each group of globals has its reset beside its definition
// (runtime/reset_groups.h); this calls them in order, with the state of the
// layers below that the runtime sets.
#include "base/switches.h"
#include "gba/bus.h"
#include "gba/ppu_wide.h"
#include "runtime/machine_internal.h"
#include "runtime/reset_groups.h"
#include "runtime/runtime_arm.h"

namespace gbakiln {

void runtime_reset_process_state() {
  // The environment switches, read again as a fresh process reads them.
  switches::reload();
  reset_devices_state();

  reset_cpu_state();
  reset_dispatch_state();
  reset_timing_state();
  reset_scheduler_counters_state();
  reset_scheduler_state();
  reset_interrupts_state();
  reset_irq_unwind_state();

  reset_hooks_state();
  reset_force_interp_state();
  reset_bios_hle_state();
  gba::reset_rom_read_overrides_state();
  gba::reset_widescreen_hooks_state();

  // The widescreen developer probes disarm after the hooks are gone.
  reset_widescreen_sidecar_state();
  reset_widescreen_probe_state();

  reset_trace_switches_state();
  reset_trace_state();
  reset_profilers_state();
  reset_mmio_read_state();
  reset_idle_records_state();
  reset_idle_sites_state();
  reset_slice_safe_state();
  reset_miss_records_state();
  reset_guest_fault_state();
  reset_watchdog_state();

  reset_host_hooks_state();
  refresh_fast_view();
}

}  // namespace gbakiln
