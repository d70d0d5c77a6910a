// The resets of the runtime's process-wide globals, one for each group and
// each defined in the file that defines the group's globals. Every one puts
// its globals back to how a fresh process starts them;
// runtime_reset_process_state calls them all. runtime/reset_groups.txt
// names the group of every writable global of the runtime libraries, and
// tools/reset_groups.sh fails on a global that belongs to none.
#pragma once

namespace gbakiln {

// globals.cpp
void reset_cpu_state();             // registers, the resume PC
void reset_timing_state();          // cycle and VBlank counts, break PC, tick context, shadow ticks
void reset_interrupts_state();      // nesting depths and interrupt counters
void reset_hooks_state();           // the optional hooks of dispatch, the bus and the BIOS
void reset_trace_switches_state();  // tracing and the instruction trace off
void reset_mmio_read_state();       // the newest I/O read's PC, address and width
// machine_state.cpp
void reset_scheduler_counters_state();  // budget, pending cycles, device steps, quit
void reset_irq_unwind_state();          // an abandoned handler's stop address
void reset_idle_records_state();        // idle counters, the newest I/O read's epoch and value
void reset_host_hooks_state();          // the four host hooks
// The other units.
void reset_bios_hle_state();            // bios_hle.cpp: the call mode
void reset_watchdog_state();            // watchdog.cpp: the hang watchdog
void reset_devices_state();             // active_devices.cpp: the published machine
void reset_dispatch_state();            // dispatch.cpp: call-return stack, resumable context, row cache
void reset_force_interp_state();        // force_interp.cpp
void reset_scheduler_state();           // scheduler.cpp: deferred cycles, refused turn, slicing
void reset_idle_sites_state();          // idle.cpp: the site table
void reset_trace_state();               // trace.cpp: the event, fingerprint, interrupt and SWI rings
void reset_profilers_state();           // profilers.cpp: scanline timing sums
void reset_miss_records_state();        // selfheal_miss.cpp: miss map, bridge continuation
void reset_slice_safe_state();          // slice_safe.cpp: the decode cache
void reset_guest_fault_state();         // guest_fault.cpp: the recorded fault, the run's end
void reset_repeated_lines_state();      // repeated_line.cpp: the counts of repeated diagnostic lines
void reset_widescreen_sidecar_state();  // widescreen_sidecar.cpp: armed state, tile store
void reset_widescreen_probe_state();    // widescreen_probe.cpp: armed state, owner grids

// The self-heal library (overlay_loader.cpp), above the process reset: the
// overlay loader's start calls it.
void reset_overlay_loader_state();  // installed, failed and queued overlays

}  // namespace gbakiln
