// The lazy device scheduler and the yield rules.
//
// Generated code charges every instruction's cycles with runtime_tick; the
// devices only see them in batches, when the nearest device event is due
// (or when an I/O access catches them up). runtime_should_yield, polled
// before every guest instruction, decides when the generated code returns
// to the game session's frame loop.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/switches.h"
#include "gba/bus.h"
#include "gba/machine.h"
#include "platform/platform.h"
#include "runtime/machine_internal.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace gbakiln {
namespace {

// The host is served every kHostServiceCycles guest cycles, a point in the
// budget like a device event, and then only when kHostServiceMinNs of
// steady-clock time have passed since it last was.
constexpr uint64_t kHostServiceCycles = 16384;
constexpr uint64_t kHostServiceMinNs = 7999999;

// Restores g_in_device_tick also when a device step or hook throws.
struct DeviceTickScope {
  bool saved = g_in_device_tick;
  DeviceTickScope() { g_in_device_tick = true; }
  ~DeviceTickScope() { g_in_device_tick = saved; }
};

// Pending cycles a spent budget ran past its event (step_to_budget_end).
uint64_t s_deferred_cycles = 0;

// The clocked devices' next events as the scheduler last learnt them: for
// each, the cycles from the devices' present time to it, 0 while unknown
// (ask the device), Device::kNever for none. Only the scheduler steps the
// devices, so between two readings a step of s cycles brings each event s
// cycles nearer; anything else that may move an event moves the machine's
// timing_changes, and the whole table is read again.
struct HorizonCache {
  const gba::Machine* machine = nullptr;
  uint64_t publication = 0;  // g_machine_publications when learnt
  uint64_t changes = 0;
  bool picture_quiet = false;  // gba::Machine::picture_quiet when learnt
  uint32_t left[gba::Machine::kClocked] = {};
  uint32_t nearest = gba::Device::kNever;  // the least entry, while none is unknown
  bool unknown = true;                     // an entry is 0
};
HorizonCache s_horizon;
// GBAKILN_EXACT asks the devices at every step instead.
const bool s_keep_horizon = !sw::exact_mode();

inline bool horizon_current(const gba::Machine& m) {
  const HorizonCache& c = s_horizon;
  return c.machine == &m && c.publication == g_machine_publications && c.changes == m.timing_changes() &&
         c.picture_quiet == m.picture_quiet() && !m.timing_kept_outside();
}

// Asks the devices whose entries are unknown, every one when the table is
// not m's as it is now.
[[gnu::noinline]] void learn_horizon(gba::Machine& m) {
  HorizonCache& c = s_horizon;
  if (!horizon_current(m)) {
    c.machine = &m;
    c.publication = g_machine_publications;
    c.changes = m.timing_changes();
    c.picture_quiet = m.picture_quiet();
    for (uint32_t& left : c.left) left = 0;
  }
  const auto& devices = m.clocked();
  uint32_t nearest = gba::Device::kNever;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (c.left[i] == 0) {
      const uint32_t h = devices[i]->cycles_until_next_event();
      c.left[i] = h == 0 ? 1 : h;
    }
    nearest = std::min(nearest, c.left[i]);
  }
  c.nearest = nearest;
  c.unknown = false;
}

// Cycles to the nearest device event of m, at least 1.
inline uint32_t nearest_event(gba::Machine& m) {
  if (!s_keep_horizon) return event_horizon_uncached(m);
  if (s_horizon.unknown || !horizon_current(m)) learn_horizon(m);
  return s_horizon.nearest;
}

// The devices have stepped s cycles, never past the nearest event.
inline void horizon_passed(uint32_t s) {
  HorizonCache& c = s_horizon;
  for (uint32_t& left : c.left) {
    if (left == gba::Device::kNever) continue;
    left -= s;
    if (left == 0) c.unknown = true;
  }
  if (c.nearest != gba::Device::kNever) c.nearest -= s;
}

// When the host is next served, in g_runtime_cycles (0: not yet set), and
// the steady-clock time it last was, which paces it by the wall clock
// whatever the guest does.
uint64_t s_host_due = 0;
struct HostClock {
  bool have_reference = false;
  uint64_t last_ns = 0;
};
HostClock s_host_clock;

// Cycles from now to the next host service, at least 1; kNever without a
// hook. A cycle count set back (a new run, a loaded state) sets it anew.
uint64_t host_service_left() {
  if (!g_host_service_hook) return gba::Device::kNever;
  const uint64_t now = g_runtime_cycles;
  if (s_host_due == 0 || s_host_due > now + kHostServiceCycles) s_host_due = now + kHostServiceCycles;
  return s_host_due > now ? s_host_due - now : 1;
}

void serve_host_if_due() {
  host_service_left();  // sets the due point when unset or set back
  if (g_runtime_cycles < s_host_due) return;
  s_host_due = g_runtime_cycles + kHostServiceCycles;
  const uint64_t now = platform::monotonic_ns();
  HostClock& c = s_host_clock;
  if (!c.have_reference) {
    c.have_reference = true;
    c.last_ns = now;
    return;
  }
  if (now - c.last_ns > kHostServiceMinNs) {
    c.last_ns = now;
    g_host_service_hook();
  }
}

// A budget that ends at the nearer of the next device event (h cycles
// ahead) and the next host service.
inline int64_t budget_to(uint64_t h) { return static_cast<int64_t>(std::min(h, host_service_left())); }

inline void reset_budget(gba::Machine& m) { set_event_budget(budget_to(event_horizon(m))); }

inline bool user_or_system(uint32_t cpsr) {
  const uint32_t mode = cpsr & CPSR_MODE_MASK;
  return mode == ARM_MODE_USR || mode == ARM_MODE_SYS;
}

// Adds the cycles DMA transfers have stolen from the CPU to the clock: inside
// a device tick they only lower the event budget; otherwise the devices are
// caught up, then run over the stolen cycles, and the budget is set again.
void charge_dma_cycles(gba::Machine& m) {
  const uint32_t d = m.take_dma_cycles();
  if (d == 0) return;
  cycle_probe("dma_steal", d);
  g_runtime_cycles += d;
  if (g_in_device_tick) {
    g_event_budget -= d;  // and so the pending count grows by d
    return;
  }
  if (pending_cycles() != 0) {
    const uint64_t p = pending_cycles();
    set_pending_cycles(0);
    tick_devices(m, p);
  }
  tick_devices(m, d);
  reset_budget(m);
}

}  // namespace

unsigned present_in_place_limit_from(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 512;
  const char* s = value->c_str();
  if (*s == '-' || *s == '+' || *s == ' ') return 512;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(s, &end, 0);
  if (end == s || errno == ERANGE) return 512;
  return (n >= 1 && n <= 1023) ? static_cast<unsigned>(n) : 512;
}

uint32_t event_horizon(gba::Machine& m) { return nearest_event(m); }

uint32_t event_horizon_uncached(const gba::Machine& m) {
  uint32_t h = gba::Device::kNever;
  for (const gba::Device* d : m.clocked()) h = std::min(h, d->cycles_until_next_event());
  return h == 0 ? 1 : h;
}

void forget_horizon() { s_horizon = HorizonCache{}; }

// Steps the clocked devices over n cycles, stopping at every device event
// on the way; VBlank and frame starts reach the runtime through the
// machine's host (RuntimeMachineHost, active_devices.cpp).
void tick_devices(gba::Machine& m, uint64_t n) {
  DeviceTickScope scope;
  s_deferred_cycles = 0;  // each caller steps the deferred cycles with the rest, or alone
  ++g_idle_disturb_epoch;
  ++g_idle_device_steps;
  const auto& devices = m.clocked();
  while (n > 0) {
    const uint32_t s = static_cast<uint32_t>(std::min<uint64_t>(n, nearest_event(m)));
    for (gba::Device* d : devices) d->tick(s);
    horizon_passed(s);
    n -= s;
  }
}

// The budget ran out: the devices step up to the end of the budget (the
// event it was set for). The cycles the last charge went past it stay
// pending when no further event falls inside them, as any cycles charged
// between two events do (one device step per event, not two); otherwise the
// devices take them too. Until the next step they are "deferred": the only
// difference from stepping through them at once, which
// runtime_settle_devices takes away.
//
// A budget that ended at a host service before any device event leaves the
// devices where they are.
void step_to_budget_end(gba::Machine& m) {
  if (g_host_service_hook) {
    serve_host_if_due();
    const uint64_t pending = pending_cycles();
    const uint32_t next = event_horizon(m);
    if (pending < next) {
      set_event_budget(budget_to(next - pending));
      return;
    }
  }
  const uint64_t p = pending_cycles();
  const uint64_t over = std::min<uint64_t>(static_cast<uint64_t>(-g_event_budget), p);
  set_pending_cycles(0);
  tick_devices(m, p - over);
  const uint32_t h = event_horizon(m);
  if (over < h) {
    g_event_budget = budget_to(h - over);
    set_pending_cycles(over);
    s_deferred_cycles = over;
    return;
  }
  tick_devices(m, over);
  reset_budget(m);
}

void forget_deferred_cycles() { s_deferred_cycles = 0; }

int64_t quiet_event_budget() {
  gba::Machine* m = g_active_machine;
  if (m == nullptr || m->timing_kept_outside() || g_session_execution || g_runtime_shadow_tick) return g_event_budget;
  const int64_t seen = static_cast<int64_t>(m->next_seen_event()) - static_cast<int64_t>(pending_cycles());
  return std::max(g_event_budget, std::min(seen, budget_to(gba::Device::kNever)));
}

uint64_t charge_unwatched_turns(uint64_t cost, uint64_t room) {
  gba::Machine* m = g_active_machine;
  if (m == nullptr || m->timing_kept_outside() || g_session_execution || g_runtime_shadow_tick || cost == 0 ||
      g_event_budget <= 0)
    return 0;
  gba::GbaIo& io = m->bus.io;
  const uint64_t vblanks = g_runtime_vblank_starts, frame = m->ppu.frame;
  const uint16_t if_start = io.if_reg();
  const uint32_t pc = g_cpu.R[15], cpsr = g_cpu.cpsr;
  uint64_t turns = 0;
  struct Unwatched {
    gba::Machine& m;
    explicit Unwatched(gba::Machine& machine) : m(machine) { m.set_picture_unwatched(true); }
    ~Unwatched() { m.set_picture_unwatched(false); }
  };
  {
    const Unwatched unwatched(*m);
    set_event_budget(budget_to(event_horizon(*m) - pending_cycles()));
    while (true) {
      // The turn that reaches the next event, charged whole.
      const uint64_t k = (static_cast<uint64_t>(g_event_budget) + cost - 1) / cost;
      if (k > room - turns || k * cost > 0xFFFFFFFFu) break;
      const uint32_t c = static_cast<uint32_t>(k * cost);
      cycle_probe("tick", c);
      g_runtime_cycles += c;
      g_event_budget -= c;  // and so the pending count grows by c
      turns += k;
      step_to_budget_end(*m);
      if (io.dma_pending_cycles != 0 || io.if_reg() != if_start || io.halted != 0 ||
          g_runtime_vblank_starts != vblanks || m->ppu.frame != frame || g_frame_present_quit || g_cpu.R[15] != pc ||
          g_cpu.cpsr != cpsr || turns == room)
        break;
    }
  }
  catch_up_devices();
  reset_budget(*m);
  // The end of the last turn's charge.
  if (io.dma_pending_cycles != 0) charge_dma_cycles(*m);
  if ((g_cpu.cpsr & CPSR_I_BIT) == 0 && io.irq_pending()) {
    g_runtime_irq_from_halt = 0;
    runtime_irq(g_cpu.R[15]);
  }
  return turns;
}

void pass_quiet_events() {
  if (gba::Machine* m = g_active_machine; m != nullptr && g_event_budget <= 0) step_to_budget_end(*m);
}

void catch_up_devices() {
  gba::Machine* m = g_active_machine;
  if (m == nullptr || pending_cycles() == 0) return;
  const uint64_t p = pending_cycles();
  set_pending_cycles(0);
  tick_devices(*m, p);
}

void resync_horizon() {
  gba::Machine* m = g_active_machine;
  if (m == nullptr) return;
  cycle_probe("resync", 0);
  charge_dma_cycles(*m);
  reset_budget(*m);
}

void runtime_capture_timing_context(RuntimeTimingContext& ctx) {
  ctx.cycles = g_runtime_cycles;
  ctx.vblank_starts = g_runtime_vblank_starts;
  ctx.yielded_vblank_start = g_runtime_yielded_vblank_start;
  ctx.pending_cycles = pending_cycles();
  ctx.event_budget = g_event_budget;
}

void runtime_restore_timing_context(const RuntimeTimingContext& ctx) {
  g_runtime_cycles = ctx.cycles;
  g_runtime_vblank_starts = ctx.vblank_starts;
  g_runtime_yielded_vblank_start = ctx.yielded_vblank_start;
  g_event_budget = ctx.event_budget;
  set_pending_cycles(ctx.pending_cycles);
  s_deferred_cycles = 0;
  forget_horizon();
  idle_sites_clear();
  ++g_idle_disturb_epoch;
  ++g_runtime_state_epoch;
  g_vcount_spin_progress = 0;
  g_last_mmio_read_pc = 0;
  g_last_mmio_read_addr = 0;
  g_last_mmio_read_width = 0;
  g_last_mmio_read_epoch = g_last_mmio_read_steps = 0;
  g_last_mmio_read_value = 0;
}

void charge_cycles(uint32_t cycles) {
  if (g_session_execution) {
    g_runtime_cycles += cycles;  // the slicing driver steps the devices
    return;
  }
  if (g_runtime_shadow_tick) {
    g_runtime_shadow_cycles += cycles;
    return;
  }
  gba::Machine* m = g_active_machine;
  if (m == nullptr || cycles == 0) return;
  cycle_probe("tick", cycles);
  g_runtime_cycles += cycles;
  g_event_budget -= cycles;  // and so the pending count grows by cycles
  if (g_event_budget <= 0) step_to_budget_end(*m);
  if (m->bus.io.dma_pending_cycles != 0) charge_dma_cycles(*m);
  // A halt that an enabled interrupt request ends takes 7 cycles to wake;
  // the interrupt is then taken only when the line is open (IME set) and
  // the CPU does not mask it.
  const bool woke = m->end_halt_on_request();
  if (woke) {
    catch_up_devices();
    cycle_probe("irq_wake", 7);
    g_runtime_cycles += 7;
    tick_devices(*m, 7);
    reset_budget(*m);
  }
  if ((g_cpu.cpsr & CPSR_I_BIT) == 0 && m->bus.io.irq_pending()) {
    g_runtime_irq_from_halt = woke ? 1 : 0;
    runtime_irq(g_cpu.R[15]);
  }
}

namespace {

// The VBlank count at which a turn of the frame loop was first put off
// because the guest was in an exception mode; 0 when none is pending.
uint64_t s_vblank_refused_at = 0;

// The BIOS's open-bus value follows the instruction fetched last.
inline void latch_bios_prefetch(gba::GbaBus* bus) {
  if (bus != nullptr) bus->latch_bios_fetch(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
}

// Session slicing state: the turn the driver began and how far it got.
struct SessionSlice {
  bool active = false;               // a slice with a deadline is running
  bool instruction_started = false;  // an instruction of this turn has run
  bool stopped = false;              // nothing more runs in this turn
  uint64_t deadline = 0;
};
SessionSlice s_session;

// Delivers a pending interrupt that the CPU does not mask. True when its
// entry suspended dispatch (a resumable context takes the handler from the
// vector in a turn of its own).
bool session_deliver_irq(gba::GbaBus* bus) {
  if (bus == nullptr || (g_cpu.cpsr & CPSR_I_BIT) != 0 || !bus->io.irq_pending()) return false;
  g_runtime_irq_from_halt = 0;
  runtime_irq(g_cpu.R[15]);
  return runtime_dispatch_suspended();
}

bool session_should_yield() {
  if (runtime_dispatch_suspended()) return true;
  gba::GbaBus* bus = g_active_bus;
  latch_bios_prefetch(bus);
  SessionSlice& s = s_session;
  if (!s.active) {
    // One instruction per turn.
    if (s.instruction_started) return runtime_suspend_dispatch();
    if (session_deliver_irq(bus)) return true;
    s.instruction_started = true;
    s.stopped = true;
    return false;
  }
  if (session_deliver_irq(bus)) return true;
  const bool first = !s.instruction_started;
  const bool safe = bus != nullptr && multiplayer_slice_safe(*bus, g_cpu);
  if (safe && !s.stopped && g_runtime_cycles < s.deadline) {
    s.instruction_started = true;
    return false;
  }
  if (first && !safe) {
    // An instruction that needs the devices current runs only as the first
    // of a slice, and ends it.
    s.instruction_started = true;
    s.stopped = true;
    return false;
  }
  return runtime_suspend_dispatch();
}

bool should_yield_full() {
  if (g_session_execution) return session_should_yield();
  if (g_irq_unwind_pending) {
    // An interrupt handler was left early (quit, break, endless halt): stop
    // here and hand the handler's position back to the frame loop.
    g_irq_unwind_pending = false;
    g_cpu.R[15] = g_irq_unwind_pc;
    return true;
  }
  gba::GbaBus* bus = g_active_bus;
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  latch_bios_prefetch(bus);
  if (!g_runtime_force_interp_step_active && g_runtime_force_interp_hook != nullptr &&
      g_runtime_force_interp_hook(g_cpu.R[15] & ~1u, thumb ? 1 : 0) != 0) {
    return true;
  }
  if (g_frame_present_quit) return true;
  const bool halted = bus != nullptr && bus->io.halted != 0;
  // The frame loop gets its turn at a VBlank in user or system mode; a guest
  // that stays in an exception mode outside any interrupt handler for a whole
  // frame (a BIOS loop that nothing ends) gets it there too, so that frame
  // limits, quit and the window still work.
  bool vblank_turn = false;
  if (g_irq_nest_depth == 0 && g_runtime_vblank_starts != g_runtime_yielded_vblank_start) {
    if (user_or_system(g_cpu.cpsr)) {
      vblank_turn = true;
    } else if (s_vblank_refused_at == 0 || s_vblank_refused_at > g_runtime_vblank_starts) {
      s_vblank_refused_at = g_runtime_vblank_starts;
    } else {
      vblank_turn = g_runtime_vblank_starts > s_vblank_refused_at;  // a whole frame went by
    }
  }
  if (vblank_turn && yield_on_vblank()) {
    s_vblank_refused_at = 0;
    g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
    if (!g_frame_present_hook) return true;
    if (g_frame_present_hook()) {
      g_frame_present_quit = true;
      return true;
    }
    const uint32_t depth = runtime_call_stack_depth();
    const unsigned limit = present_in_place_call_depth_limit();
    if (depth < limit) return false;
    const uint64_t count = ++g_present_in_place_unwinds;
    if ((count & (count - 1)) == 0) {
      std::fprintf(stderr, "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu pc=0x%08X\n",
                   depth, limit, static_cast<unsigned long long>(count), g_cpu.R[15]);
    }
    return true;
  }
  watchdog_check(halted);
  return halted || (g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]);
}

}  // namespace

void runtime_session_execution(bool on) {
  const bool leaving = g_session_execution && !on;
  g_session_execution = on;
  s_session.active = false;
  s_session.instruction_started = false;
  s_session.stopped = false;
  // The driver stepped the devices: the budget left from before the mode
  // no longer ends at their next event.
  if (leaving) {
    if (gba::Machine* m = g_active_machine) reset_budget(*m);
  }
  refresh_attention();
}

void runtime_session_begin_instruction() {
  s_session.active = false;
  s_session.instruction_started = false;
  s_session.stopped = false;
}

void runtime_session_begin_slice(uint64_t deadline) {
  s_session.instruction_started = false;
  s_session.active = true;
  s_session.stopped = false;
  s_session.deadline = deadline;
}

void runtime_session_ram_dispatch_boundary(uint32_t pc) {
  if (!g_session_execution) return;
  if (s_session.instruction_started) {
    g_cpu.R[15] = pc;
    throw RuntimeDispatchYield{};
  }
  s_session.active = false;
}

void runtime_session_tick_devices(uint64_t cycles) {
  if (gba::Machine* m = g_active_machine) tick_devices(*m, cycles);
  refresh_attention();
}

void reset_scheduler_state() {
  forget_deferred_cycles();
  forget_horizon();
  s_host_due = 0;
  s_vblank_refused_at = 0;
  runtime_session_execution(false);
  s_session = SessionSlice{};
}

}  // namespace gbakiln

unsigned present_in_place_call_depth_limit() {
  static const unsigned limit =
      gbakiln::present_in_place_limit_from(sw::value(sw::GBAKILN_PRESENT_IN_PLACE_CALL_DEPTH));
  return limit;
}

extern "C" {

// Generated code calls these two only when its in-line forms cannot decide;
// both leave the attention word current for the next in-line poll and charge.
void runtime_tick(uint32_t cycles) {
  gbakiln::charge_cycles(cycles);
  gbakiln::refresh_attention();
}

bool runtime_should_yield(void) {
  const bool yield = gbakiln::should_yield_full();
  gbakiln::refresh_attention();
  return yield;
}

void runtime_resync_horizon(void) {
  if (g_runtime_shadow_tick || gbakiln::g_session_execution) return;
  gbakiln::resync_horizon();
  gbakiln::refresh_attention();
}

void runtime_settle_devices(void) {
  gba::Machine* m = gbakiln::g_active_machine;
  const uint64_t d = std::min(gbakiln::s_deferred_cycles, gbakiln::pending_cycles());
  gbakiln::s_deferred_cycles = 0;
  if (m == nullptr || d == 0 || g_runtime_shadow_tick) return;
  gbakiln::set_pending_cycles(gbakiln::pending_cycles() - d);
  gbakiln::tick_devices(*m, d);
}

void runtime_mmio_catch_up(void) {
  if (g_runtime_shadow_tick || gbakiln::g_session_execution) return;
  gbakiln::catch_up_devices();
  gbakiln::refresh_attention();
}

}  // extern "C"
