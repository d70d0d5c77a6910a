// State shared by the runtime units that run the machine: the scheduler,
// the bus interface, interrupt entry, idle-loop elision, the hang watchdog
// and the profilers. Not part of the generated-code interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"

#include "base/memory_map.h"
#include "gba/machine.h"

extern "C" {

// Scheduler (scheduler.cpp).
// g_event_budget: cycles left before the nearest device event. The cycles
// charged to the CPU but not yet given to the devices are not stored: they
// are g_pending_anchor - g_event_budget, so that a charge only lowers the
// budget (see pending_cycles below).
extern int64_t g_event_budget;
extern uint64_t g_pending_anchor;
extern bool g_in_device_tick;  // set while tick_devices runs
extern uint64_t g_idle_disturb_epoch;
extern uint64_t g_runtime_yielded_vblank_start;
extern bool g_frame_present_quit;
extern uint64_t g_present_in_place_unwinds;

// Interrupt handler unwinding (irq.cpp sets it, the yield poll consumes
// it): the guest address at which an abandoned handler stopped.
extern bool g_irq_unwind_pending;
extern uint32_t g_irq_unwind_pc;

// Device steps (tick_devices calls) so far; each also bumps the disturb
// epoch, and idle-loop elision tells them from other disturbances by it.
extern uint64_t g_idle_device_steps;

// Bus interface (bus_iface.cpp): the disturb epoch just after the newest I/O
// read (which bumps it) and the device steps up to it.
extern uint64_t g_last_mmio_read_epoch;
extern uint64_t g_last_mmio_read_steps;
// The value the newest I/O read returned.
extern uint32_t g_last_mmio_read_value;

// Idle-loop elision (idle.cpp).
extern bool g_idle_elision_on;
extern int g_vcount_spin_elision;  // -1 until read from the environment
extern uint64_t g_idle_confirmed_sites;
extern uint64_t g_idle_skipped_iters;
extern uint64_t g_idle_skipped_cycles;
extern uint64_t g_vcount_spin_progress;
// Set while the interpreter bridge runs the idle rule: its loops never
// return to the frame loop, so no skip there counts frame-loop turns.
extern bool g_idle_backedge_in_bridge;

}  // extern "C"

extern std::function<bool()> g_frame_present_hook;
extern std::function<void()> g_host_service_hook;
extern std::function<void()> g_frame_start_hook;
extern std::function<void()> g_vblank_input_hook;

namespace gbakiln {

// Cycles charged to the CPU, not yet given to the devices.
inline uint64_t pending_cycles() { return g_pending_anchor - static_cast<uint64_t>(g_event_budget); }
inline void set_pending_cycles(uint64_t cycles) { g_pending_anchor = cycles + static_cast<uint64_t>(g_event_budget); }
// A new budget; the pending count stays.
inline void set_event_budget(int64_t budget) {
  const uint64_t pending = pending_cycles();
  g_event_budget = budget;
  set_pending_cycles(pending);
}

// The guest addresses of the I/O registers the runtime reads by address.
constexpr uint32_t kDispstatAddr = GK_MAP_IO_BASE + GK_IO_DISPSTAT;
constexpr uint32_t kVcountAddr = GK_MAP_IO_BASE + GK_IO_VCOUNT;
constexpr uint32_t kIeAddr = GK_MAP_IO_BASE + GK_IO_IE;
constexpr uint32_t kIfAddr = GK_MAP_IO_BASE + GK_IO_IF;

// Whether an access of `width` bytes at addr lies within the halfword
// registers first..last.
inline bool access_within(uint32_t addr, uint32_t width, uint32_t first, uint32_t last) {
  return addr >= first && uint64_t(addr) + width <= uint64_t(last) + 2;
}
// Whether an access of `width` bytes at addr covers the byte at reg.
inline bool access_covers(uint32_t addr, uint32_t width, uint32_t reg) {
  return addr <= reg && reg < uint64_t(addr) + width;
}
// The interrupt enable and request registers, IE and IF.
inline bool reads_interrupt_registers(uint32_t addr, uint32_t width) {
  return access_within(addr, width, kIeAddr, kIfAddr);
}

// Registers a polling loop may read without disturbing the idle rule, and
// without the devices caught up first while no device event is due: their
// values change only at device events and at CPU writes. DISPSTAT and
// VCOUNT, IE and IF.
inline bool is_poll_register_read(uint32_t addr, uint32_t width) {
  return access_within(addr, width, kDispstatAddr, kVcountAddr) || reads_interrupt_registers(addr, width) ||
         access_covers(addr, width, kVcountAddr);
}

// Active devices (active_devices.cpp).
// The runtime's cycle count and PC, as the devices of the published bus read
// them (set_active_bus connects the bus's I/O block to it).
const gba::CpuTime& runtime_cpu_time();
extern gba::GbaBus* g_active_bus;
extern gba::GbaPpu* g_active_ppu;
// The published machine while its bus and picture unit are the active ones;
// the scheduler steps nothing without it.
extern gba::Machine* g_active_machine;
// Bumped whenever the published devices change: what the scheduler learnt
// of the devices before belongs to another machine, or another run.
extern uint64_t g_machine_publications;
// What the published machine reports to the runtime while it steps: VBlank
// starts (counted, then the VBlank input hook), frame starts (the
// frame-start hook) and, with the phase profile on, scanline times.
class RuntimeMachineHost final : public gba::MachineHost {
 public:
  void vblank_started() override;
  void frame_started() override;
  bool timing_scanlines() const override;
  void scanline_rendered(uint64_t ns) override;
};
// Unpublishes the machine, bus and picture unit (the process reset).
void clear_active_devices();
// Re-reads the published devices and the hooks into g_runtime_fast; called
// whenever one of them changes.
void refresh_fast_view();

// What the newest I/O read would return if made again now, without a
// catch-up or any side effect; false where that cannot be told (no bus, a
// read override or a bus observer installed, not a polled register).
bool reread_last_poll_register(uint32_t* value);

// Scheduler.
// runtime_tick without the attention word brought up to date.
void charge_cycles(uint32_t cycles);
// Cycles to the nearest device event (at least 1), from the scheduler's
// table of the devices' next events (see timing_changes in gba/machine.h).
uint32_t event_horizon(gba::Machine& m);
// The same, asking every device.
uint32_t event_horizon_uncached(const gba::Machine& m);
// Empties that table: the next reading asks every device.
void forget_horizon();
void tick_devices(gba::Machine& m, uint64_t cycles);
// The budget is spent: steps the devices through the event it ended at.
void step_to_budget_end(gba::Machine& m);
// Forgets the cycles step_to_budget_end left for runtime_settle_devices.
void forget_deferred_cycles();
// What g_event_budget would be if only the events that do more than move
// the picture unit's counters counted (gba::Machine::next_seen_event), for a
// loop that polls nothing the others change; never less than the budget.
int64_t quiet_event_budget();
// A skip of such a loop spent the budget: the devices step through the
// events it passed (none of which requests an interrupt or runs DMA).
void pass_quiet_events();
// Charges whole turns of `cost` cycles of a loop that reads and writes
// nothing (a branch to itself) from event to event, past the picture unit's
// unseen events, until an event leaves something for the CPU or the frame
// loop to see (DMA cycles, an interrupt request, a VBlank, a new frame) or
// `room` turns are charged; the last turn's charge ends as any charge does
// (an interrupt may be taken). Returns the turns charged.
uint64_t charge_unwatched_turns(uint64_t cost, uint64_t room);
// Hands the pending cycles to the devices when both are published.
void catch_up_devices();
// Charges DMA cycles started by the newest I/O write and resets the budget.
void resync_horizon();

// Switch readings, as pure functions of the raw value (nullopt = unset).
bool yield_on_vblank_from(const std::optional<std::string>& value);
// GBAKILN_YIELD_ON_VBLANK, read once.
bool yield_on_vblank();
unsigned present_in_place_limit_from(const std::optional<std::string>& value);
int hang_seconds_from(const std::optional<std::string>& value);
bool phase_prof_from(const std::optional<std::string>& value);

// Idle-loop elision.
void idle_sites_clear();
size_t idle_site_count();
// Steps the devices while the CPU is halted, from device event to device
// event as the CPU's time sees them, until `over` says the wait is over or
// `limit` cycles have been charged (at least one step is taken). Each step
// is an ordinary charge, so an enabled interrupt request ends the halt
// (and may be taken) at the end of one. Returns the cycles charged; leaves
// the attention word current.
uint32_t run_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t limit, bool (*over)(const gba::GbaBus& bus));

// Hang watchdog (watchdog.cpp). The runtime's own instance reads its switch
// and limit from the environment and the steady clock; tests build their own.
class HangWatchdog {
 public:
  static constexpr uint64_t kPollsPerClockRead = 1048576;
  HangWatchdog(bool on, int limit_seconds, uint64_t (*now_ns)());
  // One check of the yield poll. Returns true when this check tripped.
  bool check(bool halted);
  bool tripped() const { return tripped_; }

 private:
  bool on_;
  int limit_s_;
  uint64_t (*now_ns_)();
  bool started_ = false;
  uint64_t progress_ns_ = 0;
  uint64_t last_spin_ = 0;
  uint64_t last_vblank_ = 0;
  uint64_t polls_ = 0;
  bool tripped_ = false;
};
// The runtime's watchdog switch, read at program start.
extern const bool g_hang_watchdog_on;
void watchdog_check_slow(bool halted);
inline void watchdog_check(bool halted) {
  if (g_hang_watchdog_on) watchdog_check_slow(halted);
}
void dump_hang_state();

// Enters the exception mode new_mode (IRQ or Supervisor): flags, bits 8-31
// and F are kept, I is set, T cleared. Banks move only on a bank change.
inline void enter_exception_mode(uint32_t old_cpsr, uint32_t new_mode) {
  const uint32_t old_mode = old_cpsr & CPSR_MODE_MASK;
  if (mode_bank_index(old_mode) != mode_bank_index(new_mode)) swap_banks(old_mode, new_mode);
  g_cpu.cpsr = (old_cpsr & ~0xFFu) | (old_cpsr & CPSR_F_BIT) | CPSR_I_BIT | new_mode;
}

// Profilers (profilers.cpp).
void sampler_start_if_requested();
// The PC sampler runs (it reads R15 from its own thread, so generated code
// keeps R15 current while it does).
bool sampler_running();
void sampler_loop();
void dump_sample_hist(const char* label);
bool phase_prof_on();
void phase_prof_add(uint64_t ns);
// Upper end of the cycle probe's window, read at program start; 0 = off.
extern const long long g_cycle_probe_hi;
void cycle_probe_slow(const char* label, uint32_t added);
inline void cycle_probe(const char* label, uint32_t added) {
  if (g_cycle_probe_hi != 0) cycle_probe_slow(label, added);
}

}  // namespace gbakiln
