// Idle-loop elision: a backward branch that provably repeats the same
// iteration (same registers and status, same cost, nothing disturbing read
// or written) skips whole iterations at once, up to just before the next
// device event. The skipped cycles reach the devices when the event budget
// runs out, exactly as if the loop had run.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/switches.h"
#include "gba/bus.h"
#include "runtime/idle.h"
#include "runtime/loop_entry.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace gbakiln {
namespace {

struct IdleSite {
  uint32_t regs[15];
  uint32_t cpsr;
  uint64_t cycles;
  uint64_t epoch;
  uint64_t steps;  // device steps at the arrival
  uint64_t cost;
  int repeats;
  bool cost_valid;
  bool visited;
  bool self_branch;  // the loop is one branch to itself: each turn is a frame-loop turn
  // Registers and flags the loop overwrites before it reads them (cartridge
  // code only), and the state they were worked out for.
  bool dead_known;
  bool dead_thumb;
  bool any_dead;
  // The bits compared: r0-r13 in pairs, r14, the status word.
  uint64_t keep_pairs[7];
  uint32_t keep_r14;
  uint32_t keep_cpsr;
  // The loop loads the polled value and only tests it (see loop_poll_test).
  LoopPollTest poll;
};

std::unordered_map<uint32_t, IdleSite>& sites() {
  static auto* map = new std::unordered_map<uint32_t, IdleSite>();  // outlives the exit report
  return *map;
}

// The site of the newest back-edge: loops run one site at a time, so this
// saves the map lookup on almost every call. Map nodes never move.
uint32_t s_last_pc = 0;
IdleSite* s_last_site = nullptr;

uint64_t s_turn_room = 0;
uint64_t s_turns_skipped = 0;

void report_at_exit();

IdleSite& site_of(uint32_t pc) {
  if (s_last_site != nullptr && s_last_pc == pc) return *s_last_site;
  static const bool report_registered = [] { return std::atexit(report_at_exit) == 0; }();
  (void)report_registered;
  IdleSite& s = sites().try_emplace(pc, IdleSite{}).first->second;
  s_last_pc = pc;
  s_last_site = &s;
  return s;
}

inline uint64_t pair_diff(const uint32_t* a, const uint32_t* b, uint64_t keep) {
  uint64_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x ^ y) & keep;
}

// Whether the registers and status equal the site's copies, but for those
// the loop overwrites before it reads them: a turn from either state does
// the same.
inline bool same_registers(const IdleSite& s) {
  // Differences gathered two words at a time without an early exit or a
  // loop: r0-r13 as seven 64-bit words, then r14 and the status word.
  const uint32_t* a = s.regs;
  const uint32_t* b = g_cpu.R;
  const uint64_t* k = s.keep_pairs;
  const uint64_t diff = pair_diff(a, b, k[0]) | pair_diff(a + 2, b + 2, k[1]) | pair_diff(a + 4, b + 4, k[2]) |
                        pair_diff(a + 6, b + 6, k[3]) | pair_diff(a + 8, b + 8, k[4]) |
                        pair_diff(a + 10, b + 10, k[5]) | pair_diff(a + 12, b + 12, k[6]) |
                        ((a[14] ^ b[14]) & s.keep_r14) | ((s.cpsr ^ g_cpu.cpsr) & s.keep_cpsr);
  return diff == 0;
}

// Whether the instruction at pc (in the current state) is a branch, taken
// or conditional, to itself. Read without side effects.
bool is_self_branch_at(uint32_t pc) {
  const gba::GbaBus* bus = g_active_bus;
  if (bus == nullptr) return false;
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  const uint32_t top = pc >> 24;
  uint32_t word = 0;
  if (top == 0x02 || top == 0x03) {
    const uint8_t* ram = top == 0x02 ? bus->ewram : bus->iwram;
    const uint32_t mask = top == 0x02 ? gba::GbaBus::kEwramSize - 1 : gba::GbaBus::kIwramSize - 1;
    const uint32_t off = pc & mask & ~(thumb ? 1u : 3u);
    std::memcpy(&word, ram + off, thumb ? 2 : 4);
  } else if (top >= 0x08 && top <= 0x0D) {
    word = thumb ? bus->prefetch_word(pc - 4, true) & 0xFFFFu : bus->prefetch_word(pc - 8, false);
  } else {
    return false;
  }
  if (thumb) return word == 0xE7FEu || ((word & 0xF0FFu) == 0xD0FEu && ((word >> 8) & 0xFu) < 0xEu);
  return (word & 0x0FFFFFFFu) == 0x0AFFFFFEu && (word >> 28) != 0xFu;
}

bool fetch_cartridge_code(uint32_t addr, bool thumb, uint32_t* insn, void*) {
  const gba::GbaBus* bus = g_active_bus;
  const uint32_t top = addr >> 24;
  if (bus == nullptr || top < 0x08 || top > 0x0D || bus->matrix.enabled || bus->rom_data == nullptr) return false;
  if ((addr & 0x01FFFFFFu) + (thumb ? 2u : 4u) > bus->rom_size) return false;  // open bus, not code
  *insn = thumb ? bus->prefetch_word(addr - 4, true) & 0xFFFFu : bus->prefetch_word(addr - 8, false);
  return true;
}

// Works out what the loop at pc overwrites before it reads it, for the
// current state. Only code in the cartridge, while no mapper page window is
// on, which cannot change under the site; elsewhere nothing counts as dead.
void learn_dead(IdleSite& s, uint32_t pc) {
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  s.dead_known = true;
  s.dead_thumb = thumb;
  const LoopEntryDead d = loop_entry_dead(pc & ~(thumb ? 1u : 3u), thumb, fetch_cartridge_code, nullptr);
  s.any_dead = d.registers != 0 || d.flags != 0;
  const auto keep = [&](int r) -> uint32_t { return ((d.registers >> r) & 1u) != 0 ? 0u : 0xFFFFFFFFu; };
  for (int i = 0; i < 7; ++i) {
    // Laid out as the register pair it masks, whatever the host's byte order.
    const uint32_t pair[2] = {keep(2 * i), keep(2 * i + 1)};
    std::memcpy(&s.keep_pairs[i], pair, sizeof pair);
  }
  s.keep_r14 = keep(14);
  s.keep_cpsr = ~d.flags;
  s.poll = loop_poll_test(pc & ~(thumb ? 1u : 3u), thumb, fetch_cartridge_code, nullptr);
}

// Whether a turn that reads `now` where the last one read `then` does what
// that one did; when it does and the values differ, the register the loop
// loads them into is set as a turn that read `now` leaves it (*fix = true).
bool reads_alike(const IdleSite& s, uint32_t then, uint32_t now, bool* fix) {
  *fix = false;
  if (now == then) return true;
  const uint32_t width = g_last_mmio_read_width;
  if (!s.poll.known || width == 0 || (g_last_mmio_read_addr & (width - 1)) != 0) return false;
  const uint32_t mask = s.poll.mask_in_reg ? g_cpu.R[s.poll.mask_reg] : s.poll.mask;
  if (((now ^ then) & mask) != 0) return false;
  *fix = true;
  return true;
}

void report_at_exit() {
  if (g_idle_skipped_cycles == 0) return;
  std::fprintf(stderr, "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu site(s)\n",
               static_cast<unsigned long long>(g_idle_skipped_iters),
               static_cast<unsigned long long>(g_idle_skipped_cycles),
               static_cast<unsigned long long>(g_idle_confirmed_sites), sites().size());
}

// The loop head itself made the newest I/O read, and it read only such
// registers. `vcount` tells whether it covered VCOUNT.
bool is_poll_spin(uint32_t pc, bool* vcount) {
  if (g_vcount_spin_elision < 0) g_vcount_spin_elision = sw::is_on_unless_zero(sw::GBAKILN_VCOUNT_SPIN_ELISION);
  *vcount = false;
  if (!g_vcount_spin_elision || g_last_mmio_read_pc != pc || g_last_mmio_read_width == 0) return false;
  if (!is_poll_register_read(g_last_mmio_read_addr, g_last_mmio_read_width)) return false;
  *vcount = access_covers(g_last_mmio_read_addr, g_last_mmio_read_width, kVcountAddr);
  return true;
}

}  // namespace

void idle_sites_clear() {
  sites().clear();
  s_last_site = nullptr;
}
size_t idle_site_count() { return sites().size(); }

void idle_allow_turn_skips(uint64_t turns) { s_turn_room = turns; }

uint64_t idle_take_skipped_turns() {
  const uint64_t n = s_turns_skipped;
  s_turns_skipped = 0;
  return n;
}

namespace {

// The next halted step: the nearest device event, or while a serial transfer
// runs the nearest of the picture unit's, the timers' and the sound unit's
// next sample.
uint32_t halted_step(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  gba::Machine* m = g_active_machine;
  if (m != nullptr && &m->bus == &bus && bus.io.cycles_until_next_sio_event() == gba::Device::kNever)
    return event_horizon(*m);
  uint32_t sound = bus.audio.cycles_until_next_event();
  if (bus.io.cycles_until_next_sio_event() != gba::Device::kNever) {
    bus.audio.settle();
    sound = bus.audio.cycles_until_next_sample();
  }
  const uint32_t step = std::min({ppu.cycles_until_next_event(), bus.io.cycles_until_next_timer_event(), sound});
  return step == 0 || step == gba::Device::kNever ? 1 : step;
}

// The devices may lag the CPU by the cycles charged since their last step
// (the halting instruction's own, or a turn cut short). Stepping to every
// event, the first event reached takes that lag up and ends late by it, and
// the steps after it end on time. When the next step passes over events
// nobody sees, the first of them would have taken up the lag: the step then
// ends at its event in the CPU's time. The sound unit's sample events are
// among them while it defers them.
uint32_t halted_step_from_cpu(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  const uint32_t next = halted_step(bus, ppu);
  const uint64_t lag = pending_cycles();
  if (lag == 0 || lag >= next) return next;
  const uint32_t first = std::min({ppu.cycles_until_next_event(), bus.io.cycles_until_next_timer_event(),
                                   bus.io.cycles_until_next_sio_event(), bus.audio.cycles_until_due_sample()});
  return first < next ? next - static_cast<uint32_t>(lag) : next;
}

// Counts n skipped turns of a loop, each of `cost` cycles; those of a
// branch to itself outside a handler and the bridge are the frame loop's
// turns too (`frame_turns`).
void count_skipped_turns(uint64_t n, uint64_t cost, bool frame_turns) {
  ++g_idle_confirmed_sites;
  g_idle_skipped_iters += n;
  g_idle_skipped_cycles += n * cost;
  if (!frame_turns) return;
  s_turn_room -= n;
  s_turns_skipped += n;
}

// A branch to itself reads nothing and changes nothing, so its turns go on
// through the device events until one leaves something to see
// (charge_unwatched_turns); the turns are the frame loop's.
void turn_through_events(uint64_t cost) {
  const uint64_t n = charge_unwatched_turns(cost, s_turn_room);
  if (n != 0) count_skipped_turns(n, cost, true);
  refresh_attention();
}

}  // namespace

uint32_t run_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t limit, bool (*over)(const gba::GbaBus& bus)) {
  uint32_t ran = 0;
  while (true) {
    // The steps are measured from the devices: they first take the cycles a
    // spent budget left pending.
    runtime_settle_devices();
    const uint32_t step = std::min(halted_step_from_cpu(bus, ppu), limit - ran);
    // The attention word stays raised while the CPU is halted: it is
    // brought up to date once, when the wait ends.
    charge_cycles(step);
    ran += step;
    if (ran == limit || over(bus)) break;
  }
  refresh_attention();
  return ran;
}

// Outside a handler the halt ends only by the interrupt step of a charge.
uint32_t idle_run_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t budget) {
  return run_halted(bus, ppu, budget, [](const gba::GbaBus& b) { return b.io.halted == 0; });
}

}  // namespace gbakiln

namespace gbakiln {
namespace {

// What the idle rule reads once at an arrival: nothing it does moves these
// counters but the skip, which only moves the cycle count and the budget.
struct Arrival {
  bool spin;    // the loop head made the newest I/O read (is_poll_spin)
  bool vcount;  // and it covered VCOUNT
  uint64_t epoch;
  uint64_t steps;
  uint64_t read_epoch;
};

// This turn against the last one at the site.
struct TurnMatch {
  bool same = false;  // the next turn does what this one did
  // Everything that bumped the epoch since the last arrival was a device
  // step or the loop's own register read.
  bool steps_only = false;
  bool cost_same = false;  // the turn took the cycles the site learnt
  // A new value that the loop's test does not tell from the old one: the
  // turns skipped would have left it in the loaded register.
  uint32_t now_read = 0;
  bool fix_value = false;
};

// The registers and flags the loop overwrites before reading them belong to
// another state (the other instruction set, or a page window moved).
void learn_dead_if_stale(IdleSite& s, uint32_t pc) {
  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  if (s.dead_known && s.dead_thumb == thumb && !(s.any_dead && *g_runtime_fast.rom_remapped)) return;
  learn_dead(s, pc);
}

Arrival read_arrival(uint32_t pc) {
  Arrival a{};
  a.spin = is_poll_spin(pc, &a.vcount);
  a.epoch = g_idle_disturb_epoch;
  a.steps = g_idle_device_steps;
  a.read_epoch = g_last_mmio_read_epoch;
  return a;
}

// Compares the turn that ended at this arrival (of `delta` cycles) with the
// site's last one.
TurnMatch match_turn(const IdleSite& s, const Arrival& a, uint64_t delta) {
  TurnMatch t;
  const bool own_read = a.spin && a.read_epoch > s.epoch;
  t.steps_only = a.epoch - s.epoch == (a.steps - s.steps) + (own_read ? 1 : 0);
  // A polling loop's register read bumps the epoch itself. It may follow
  // device steps (an event, or the devices caught up): it reads what they
  // left, and the next turns read the same until the next event, which a
  // skip never crosses. Anything else since the last arrival, or a device
  // step after the read, disturbs.
  const bool spin_ok =
      own_read && a.epoch == a.read_epoch && a.read_epoch - 1 - s.epoch == g_last_mmio_read_steps - s.steps;
  // A branch to itself reads nothing, so nothing the epoch stands for can
  // change what its next turn does: its registers and cost decide alone.
  const bool epoch_ok = s.self_branch || a.epoch == s.epoch || spin_ok;
  t.cost_same = s.cost_valid && s.cost == delta;
  // A device event came after the loop's read, and the turn repeated the
  // last one: if the register reads now what the turn read, the next turn
  // repeats it again. Only while nothing waits for the poll (a frame-loop
  // turn, an interrupt, a hook), so that a skip now is what the turns would
  // do.
  const bool event_after_read = !epoch_ok && own_read && t.steps_only && a.steps != g_last_mmio_read_steps &&
                                t.cost_same && g_runtime_fast.attention == 0;
  if (delta == 0 || !(epoch_ok || event_after_read) || !same_registers(s)) return t;
  // A loop that only tests some bits of the value may read a new value and
  // still do the same.
  t.same = epoch_ok ||
           (reread_last_poll_register(&t.now_read) && reads_alike(s, g_last_mmio_read_value, t.now_read, &t.fix_value));
  return t;
}

// Skips n turns of `delta` cycles at once. `past_quiet`: the budget was the
// quiet one, which may run past events the loop cannot see.
void skip_turns(const IdleSite& s, const Arrival& a, const TurnMatch& t, uint64_t n, uint64_t delta, bool past_quiet,
                bool frame_turns) {
  const uint64_t skipped = n * delta;
  g_runtime_cycles += skipped;
  g_event_budget -= static_cast<int64_t>(skipped);  // the pending count grows by skipped
  if (g_event_budget < 1) {
    if (past_quiet)
      pass_quiet_events();
    else
      set_event_budget(1);
  }
  count_skipped_turns(n, delta, frame_turns);
  if (a.vcount) ++g_vcount_spin_progress;
  if (t.fix_value) g_cpu.R[s.poll.value_reg] = t.now_read << s.poll.shift;
}

// The turn repeated the last one, cost and all: the turns up to just before
// the next event the loop can see are skipped.
void skip_repeated_turns(IdleSite& s, const Arrival& a, const TurnMatch& t, uint64_t delta) {
  if (s.repeats == INT_MAX) return;
  ++s.repeats;
  // A loop that reads nothing, or only the interrupt registers, cannot see
  // the events that only move the picture unit's counters: its turns may
  // run past them.
  const bool quiet =
      s.self_branch || (a.spin && reads_interrupt_registers(g_last_mmio_read_addr, g_last_mmio_read_width));
  const int64_t plain = g_event_budget;
  const int64_t budget = quiet ? quiet_event_budget() : plain;
  if (budget <= 0 || delta >= static_cast<uint64_t>(budget)) return;
  uint64_t n = (static_cast<uint64_t>(budget) - 1) / delta;
  // Each turn of a branch to itself is a frame-loop turn, and the frame
  // loop counts them; inside an interrupt handler the turns are the
  // handler's own, and the interpreter bridge loops in place.
  const bool frame_turns = s.self_branch && !g_idle_backedge_in_bridge && g_irq_nest_depth == 0;
  if (frame_turns) n = std::min(n, s_turn_room);
  if (n != 0) skip_turns(s, a, t, n, delta, budget > plain, frame_turns);
  // Nothing waits for the next poll (a hook, a trace, a break): the turns
  // may go on through the events.
  if (frame_turns && s_turn_room != 0 && g_runtime_fast.attention == 0) turn_through_events(delta);
}

// The site as this arrival leaves it, for the next one to compare with.
void remember_arrival(IdleSite& s, const Arrival& a) {
  std::memcpy(s.regs, g_cpu.R, sizeof s.regs);
  s.cpsr = g_cpu.cpsr;
  s.cycles = g_runtime_cycles;
  s.epoch = a.epoch;
  s.steps = a.steps;
  s.visited = true;
}

// The rule at one arrival (runtime_idle_backedge, while elision is on).
[[gnu::noinline]] void idle_arrival(uint32_t pc) {
  IdleSite& s = site_of(pc);
  learn_dead_if_stale(s, pc);
  const Arrival a = read_arrival(pc);
  TurnMatch t;
  if (s.visited) {
    const uint64_t delta = g_runtime_cycles - s.cycles;
    t = match_turn(s, a, delta);
    if (t.same && t.cost_same) {
      skip_repeated_turns(s, a, t, delta);
    } else if (t.same) {
      s.cost = delta;
      s.cost_valid = true;
      s.repeats = 0;
    }
  }
  // A turn that only device steps disturbed (an event after the loop's read,
  // or a new value read after one) keeps the cost measured before it: the
  // next clean turn from the same registers is compared with that and may
  // skip at once.
  if (!t.same && !t.steps_only) {
    s.cost_valid = false;
    s.repeats = 0;
    s.self_branch = is_self_branch_at(pc);
  }
  remember_arrival(s, a);
}

}  // namespace
}  // namespace gbakiln

// Called at every taken back-edge: with elision off (or under the shadow
// charge) it returns before the rule sets anything up.
extern "C" void runtime_idle_backedge(uint32_t pc) {
  if (!g_idle_elision_on || g_runtime_shadow_tick || gbakiln::g_session_execution) return;
  gbakiln::idle_arrival(pc);
}

namespace gbakiln {

void reset_idle_sites_state() {
  idle_sites_clear();
  s_last_pc = 0;
  s_turn_room = 0;
  s_turns_skipped = 0;
}

}  // namespace gbakiln
