// Developer profilers of the scheduler: the PC sampling profiler (its own
// thread, reading the guest's R15 without a lock), the scanline phase timer
// and the cycle probe.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/switches.h"
#include "gba/ppu.h"
#include "runtime/machine_internal.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

std::atomic<bool> g_sampling{false};
std::thread* g_sampler = nullptr;                             // joined by the exit handler, never destroyed
std::unordered_map<uint32_t, uint64_t>* g_pc_hist = nullptr;  // owned by the sampler thread

const bool g_phase_prof = phase_prof_from(sw::value(sw::GBAKILN_PHASE_PROF));
uint64_t g_prof_scanline_count = 0;
uint64_t g_prof_scanline_ns = 0;

// The guest thread may be writing these words while the sampler reads them, so each read is one
// atomic load. Relaxed order means that values read one after another can belong to different
// moments.
inline uint32_t relaxed_load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
inline uint64_t relaxed_load64(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }

// The order matters: clearing the flag ends the loop, joining waits out its last pass, and only
// then can this thread read the histogram without a race.
void stop_sampler_at_exit() {
  g_sampling.store(false);
  if (g_sampler != nullptr && g_sampler->joinable()) g_sampler->join();
  dump_sample_hist("exit");
}

void phase_report_at_exit() {
  const double avg = g_prof_scanline_count ? double(g_prof_scanline_ns) / double(g_prof_scanline_count) : 0.0;
  std::fprintf(stderr, "[phase] render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
               static_cast<unsigned long long>(g_prof_scanline_ns),
               static_cast<unsigned long long>(g_prof_scanline_count), avg);
}

// Runs during static initialisation; with the switch off, the && stops before atexit and no report
// is registered.
const bool g_phase_report_registered = g_phase_prof && std::atexit(phase_report_at_exit) == 0;

}  // namespace

// Only an unset switch or exactly "0" means off; "00" turns the timer on.
bool phase_prof_from(const std::optional<std::string>& value) { return value.has_value() && *value != "0"; }

bool phase_prof_on() { return g_phase_prof; }

void phase_prof_add(uint64_t ns) {
  ++g_prof_scanline_count;
  g_prof_scanline_ns += ns;
}

bool sampler_running() { return g_sampling.load(std::memory_order_relaxed); }

void sampler_start_if_requested() {
  (void)g_phase_report_registered;
  if (!sw::is_set(sw::GBAKILN_SAMPLE)) return;
  // exchange returns the earlier value, so a second call leaves here and the first thread and
  // histogram stay in use.
  if (g_sampling.exchange(true)) return;
  // Must come before the thread, which dereferences the map without a null check.
  g_pc_hist = new std::unordered_map<uint32_t, uint64_t>();
  g_sampler = new std::thread(sampler_loop);
  std::atexit(stop_sampler_at_exit);
}

void sampler_loop() {
  const auto live = sw::number(sw::GBAKILN_SAMPLE_LIVE_SECONDS);
  // Zero, for a switch that is unset or below 1, turns the live reports off; the exit report still
  // comes.
  const long long live_s = live && *live >= 1 ? *live : 0;
  auto last_report = std::chrono::steady_clock::now();
  while (g_sampling.load(std::memory_order_relaxed)) {
    ++(*g_pc_hist)[relaxed_load(g_cpu.R[15])];
    if (live_s >= 1) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_report >= std::chrono::seconds(live_s)) {
        last_report = now;
        dump_sample_hist("live");
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
}

// Called by the sampler thread while it runs and by the exit handler after the join, so one thread
// at a time touches the map. Counts are not cleared here, so each live report covers everything
// since sampling began.
void dump_sample_hist(const char* label) {
  if (g_pc_hist == nullptr) return;
  std::vector<std::pair<uint32_t, uint64_t>> rows(g_pc_hist->begin(), g_pc_hist->end());
  uint64_t total = 0;
  for (const auto& r : rows) total += r.second;
  if (total == 0) return;
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::fprintf(stderr, "[sample] %s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu", label,
               static_cast<unsigned long long>(total), relaxed_load(g_cpu.R[15]), relaxed_load(g_cpu.cpsr),
               static_cast<unsigned long long>(relaxed_load64(g_runtime_cycles)));
  if (gba::GbaPpu* ppu = g_active_ppu) {
    std::fprintf(stderr, " ppu_frame=%llu vcount=%u", static_cast<unsigned long long>(relaxed_load64(ppu->frame)),
                 relaxed_load(ppu->line));
  }
  std::fputc('\n', stderr);
  const size_t n = std::min<size_t>(rows.size(), 30);
  for (size_t i = 0; i < n; ++i) {
    char sym[160] = "";
    uint32_t off = 0;
    if (const char* name = gba_symbol_lookup(rows[i].first, &off))
      std::snprintf(sym, sizeof sym, " <%s+0x%X>", name, off);
    // The share is of all samples, not of the 30 rows shown at most: 250 out of 1000 prints
    // 25.00%.
    std::fprintf(stderr, "  0x%08X%s  %5.2f%%  (%llu)\n", rows[i].first, sym,
                 double(rows[i].second) * 100.0 / double(total), static_cast<unsigned long long>(rows[i].second));
  }
  std::fflush(stderr);
}

const long long g_cycle_probe_hi = sw::number(sw::GBAKILN_CYC_HI).value_or(0);

void cycle_probe_slow(const char* label, uint32_t added) {
  static const long long lo = sw::number(sw::GBAKILN_CYC_LO).value_or(0);
  const long long hi = g_cycle_probe_hi;
  const long long now = static_cast<long long>(g_runtime_cycles);
  // Both ends are inside the window: with bounds 100 and 200, counts 100 and 200 print and 201
  // does not. The count is tested without added.
  if (now < lo || now > hi) return;
  std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", label,
               g_tick_ctx ? g_tick_ctx : "", added, static_cast<unsigned long long>(g_runtime_cycles),
               static_cast<unsigned long long>(g_runtime_cycles + added), g_cpu.R[15], g_cpu.cpsr);
}

}  // namespace gbakiln

namespace gbakiln {

// Touches only the scanline sums: a running sampler keeps its thread and histogram across resets,
// while the phase report at exit covers the time since the last reset.
void reset_profilers_state() {
  g_prof_scanline_count = 0;
  g_prof_scanline_ns = 0;
}

}  // namespace gbakiln
