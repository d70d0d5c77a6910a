// State of the machine-running units (scheduler, bus interface, interrupt
// entry, idle-loop elision) and the four host hooks. Kept apart from the
// code that uses it, so that a program may link its own scheduler or bus
// functions against the rest of the runtime.
#include "base/switches.h"
#include "runtime/machine_internal.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

extern "C" {

int64_t g_event_budget = 0;
uint64_t g_pending_anchor = 0;
bool g_in_device_tick = false;
uint64_t g_idle_disturb_epoch = 0;
uint64_t g_runtime_yielded_vblank_start = 0;
bool g_frame_present_quit = false;
uint64_t g_present_in_place_unwinds = 0;
bool g_irq_unwind_pending = false;
uint32_t g_irq_unwind_pc = 0;
uint64_t g_idle_device_steps = 0;
uint64_t g_last_mmio_read_epoch = 0;
uint64_t g_last_mmio_read_steps = 0;
uint32_t g_last_mmio_read_value = 0;

bool g_idle_elision_on = sw::is_on_unless_zero(sw::GBAKILN_IDLE_ELISION) && !sw::exact_mode();
int g_vcount_spin_elision = -1;
uint64_t g_idle_confirmed_sites = 0;
uint64_t g_idle_skipped_iters = 0;
uint64_t g_idle_skipped_cycles = 0;
uint64_t g_vcount_spin_progress = 0;
bool g_idle_backedge_in_bridge = false;

}  // extern "C"

std::function<bool()> g_frame_present_hook;
std::function<void()> g_host_service_hook;
std::function<void()> g_frame_start_hook;
std::function<void()> g_vblank_input_hook;

void runtime_set_frame_present_hook(std::function<bool()> hook) {
  g_frame_present_hook = std::move(hook);
  g_frame_present_quit = false;
}
void runtime_set_host_service_hook(std::function<void()> hook) {
  g_host_service_hook = std::move(hook);
  gbakiln::refresh_fast_view();
}
void runtime_set_frame_start_hook(std::function<void()> hook) { g_frame_start_hook = std::move(hook); }
void runtime_set_vblank_input_hook(std::function<void()> hook) { g_vblank_input_hook = std::move(hook); }

namespace gbakiln {

// The disturb epoch only grows: records of an earlier run never match it.
void reset_scheduler_counters_state() {
  g_event_budget = 0;
  g_pending_anchor = 0;
  g_in_device_tick = false;
  g_runtime_yielded_vblank_start = 0;
  g_frame_present_quit = false;
  g_present_in_place_unwinds = 0;
  g_idle_device_steps = 0;
}

void reset_irq_unwind_state() {
  g_irq_unwind_pending = false;
  g_irq_unwind_pc = 0;
}

// The idle rule's switch stays as read.
void reset_idle_records_state() {
  g_vcount_spin_elision = -1;
  g_idle_confirmed_sites = 0;
  g_idle_skipped_iters = 0;
  g_idle_skipped_cycles = 0;
  g_vcount_spin_progress = 0;
  g_idle_backedge_in_bridge = false;
  g_last_mmio_read_epoch = 0;
  g_last_mmio_read_steps = 0;
  g_last_mmio_read_value = 0;
}

void reset_host_hooks_state() {
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  runtime_set_frame_start_hook({});
  runtime_set_vblank_input_hook({});
}

}  // namespace gbakiln
