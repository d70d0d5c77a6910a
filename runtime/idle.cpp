// Idle-loop elision: a backward branch that provably repeats the same
// iteration (same registers and status, same cost, nothing disturbing read
// or written) skips whole iterations at once, up to just before the next
// device event. The skipped cycles reach the devices when the event budget
// runs out, exactly as if the loop had run.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/platform.h"
#include "runtime/machine_internal.h"

namespace gbakiln {
namespace {

struct IdleSite {
  uint32_t regs[15];
  uint32_t cpsr;
  uint64_t cycles;
  uint64_t epoch;
  uint64_t cost;
  int repeats;
  bool cost_valid;
  bool visited;
};

std::unordered_map<uint32_t, IdleSite>& sites() {
  static auto* map = new std::unordered_map<uint32_t, IdleSite>();  // outlives the exit report
  return *map;
}

void report_at_exit() {
  if (g_idle_skipped_cycles == 0) return;
  std::fprintf(stderr, "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu site(s)\n",
               static_cast<unsigned long long>(g_idle_skipped_iters),
               static_cast<unsigned long long>(g_idle_skipped_cycles),
               static_cast<unsigned long long>(g_idle_confirmed_sites), sites().size());
}

void record(IdleSite& s) {
  std::memcpy(s.regs, g_cpu.R, sizeof s.regs);
  s.cpsr = g_cpu.cpsr;
  s.cycles = g_runtime_cycles;
  s.epoch = g_idle_disturb_epoch;
  s.visited = true;
}

// The loop head itself made the newest I/O read, and it covered VCOUNT.
bool is_vcount_spin(uint32_t pc) {
  if (g_vcount_spin_elision < 0) g_vcount_spin_elision = platform::env_on_unless_zero("GBAKILN_VCOUNT_SPIN_ELISION");
  if (!g_vcount_spin_elision || g_last_mmio_read_pc != pc || g_last_mmio_read_width == 0) return false;
  const uint64_t lo = g_last_mmio_read_addr;
  return lo <= 0x04000006u && 0x04000006u < lo + g_last_mmio_read_width;
}

}  // namespace

void idle_sites_clear() { sites().clear(); }
size_t idle_site_count() { return sites().size(); }

}  // namespace gbakiln

extern "C" void runtime_idle_backedge(uint32_t pc) {
  using namespace gbakiln;
  if (!g_idle_elision_on || g_runtime_shadow_tick) return;
  static const bool report_registered = [] { return std::atexit(report_at_exit) == 0; }();
  (void)report_registered;

  IdleSite& s = sites().try_emplace(pc, IdleSite{}).first->second;
  const bool spin = is_vcount_spin(pc);
  bool same = false;
  if (s.visited) {
    const uint64_t delta = g_runtime_cycles - s.cycles;
    // The VCOUNT read itself bumps the epoch once, and once more when it
    // first caught the devices up (which moves no event: the skip never
    // crosses one).
    const uint64_t spin_bumps = 1 + (g_last_mmio_read_caught_up ? 1 : 0);
    const bool epoch_ok = g_idle_disturb_epoch == s.epoch || (spin && g_idle_disturb_epoch == s.epoch + spin_bumps);
    same = delta != 0 && epoch_ok && s.cpsr == g_cpu.cpsr && std::memcmp(s.regs, g_cpu.R, sizeof s.regs) == 0;
    if (same) {
      if (s.cost_valid && s.cost == delta) {
        if (s.repeats < INT_MAX) {
          ++s.repeats;
          const int64_t budget = g_event_budget;
          if (budget > 0 && delta < static_cast<uint64_t>(budget)) {
            const uint64_t n = (static_cast<uint64_t>(budget) - 1) / delta;
            const uint64_t skipped = n * delta;
            g_runtime_cycles += skipped;
            g_event_budget -= static_cast<int64_t>(skipped);  // the pending count grows by skipped
            if (g_event_budget < 1) set_event_budget(1);
            ++g_idle_confirmed_sites;
            g_idle_skipped_iters += n;
            g_idle_skipped_cycles += skipped;
            if (spin) ++g_vcount_spin_progress;
          }
        }
      } else {
        s.cost = delta;
        s.cost_valid = true;
        s.repeats = 0;
      }
    }
  }
  if (!same) {
    s.cost_valid = false;
    s.repeats = 0;
  }
  record(s);
}
