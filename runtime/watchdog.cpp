// The hang watchdog: a guest that neither halts nor makes visible progress
// for several seconds gets one report on standard error and three files in
// the working directory, and then goes on running.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/switches.h"
#include "gba/bus.h"
#include "gba/mp2k.h"
#include "platform/platform.h"
#include "runtime/machine_internal.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

constexpr const char* kHangReason =
    "guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze (MC-HP-002 class)";

// Built on the first call, so the seconds limit is parsed then and kept until reset_watchdog_state
// assigns a new object over this one. Returning a reference is what lets that assignment reach the
// shared instance.
HangWatchdog& runtime_watchdog() {
  static HangWatchdog dog(g_hang_watchdog_on, hang_seconds_from(sw::value(sw::GBAKILN_HANG_SECONDS)),
                          platform::monotonic_ns);
  return dog;
}

void write_trace_csv() {
  // Static so that 4096 entries do not go on the stack. The copied count n, not the array size,
  // bounds the rows, as the trace may hold fewer records.
  static RuntimeTraceEntry records[4096];
  const uint32_t n = runtime_trace_copy_recent(records, 4096);
  if (std::FILE* f = std::fopen("hang_trace.csv", "w")) {
    std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", f);
    for (uint32_t i = 0; i < n; ++i) {
      const RuntimeTraceEntry& e = records[i];
      std::fprintf(f,
                   "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                   "0x%08X\n",
                   e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.addr, e.value, e.aux, e.r0, e.r1,
                   e.r2, e.r3, e.r4, e.r5, e.r12, e.r13, e.r14);
    }
    std::fclose(f);
  }
  std::fprintf(stderr,
               "[hang-watchdog] wrote hang_trace.csv (%u mem-write/branch records \xE2\x80\x94 frozen at spin onset; "
               "find the corrupt-value writer here).\n",
               n);
}

}  // namespace

// Turns the switch text into whole seconds, with 4 as the answer for unset, empty, non-numeric,
// overflowing or below-1 input. Base 0 accepts C notation, so "0x10" gives 16 and "010" gives 8;
// text after the digits is ignored, so "5s" gives 5. Values beyond int are clamped to 0x7FFFFFFF.
int hang_seconds_from(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 4;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // turn a good number into 4.
  errno = 0;
  const long long n = std::strtoll(value->c_str(), &end, 0);
  if (end == value->c_str() || errno == ERANGE || n < 1) return 4;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

HangWatchdog::HangWatchdog(bool on, int limit_seconds, uint64_t (*now_ns)())
    : on_(on), limit_s_(limit_seconds < 1 ? 4 : limit_seconds), now_ns_(now_ns) {}

// Returns true on the one call that trips the watchdog. A halt or visible progress restarts the
// clock but leaves tripped_ set, so a second freeze is not reported until the state is reset.
bool HangWatchdog::check(bool halted) {
  if (!on_) return false;
  if (!started_) {
    started_ = true;
    progress_ns_ = now_ns_();
    last_vblank_ = g_runtime_vblank_starts;
  }
  if (halted) {
    progress_ns_ = now_ns_();
    return false;
  }
  // Both counters must have moved since they were last stored. If one moves alone, neither stored
  // value is updated, so its change still counts when the other follows on a later call.
  if (g_vcount_spin_progress != last_spin_ && g_runtime_vblank_starts != last_vblank_) {
    last_spin_ = g_vcount_spin_progress;
    last_vblank_ = g_runtime_vblank_starts;
    progress_ns_ = now_ns_();
    return false;
  }
  if (tripped_) return false;
  // Spares a clock read on the polls in between; the report can therefore come up to
  // kPollsPerClockRead polls after the limit has passed.
  if (++polls_ % kPollsPerClockRead != 0) return false;
  // Division drops the fraction: with a limit of 4, an elapsed 3.9 s gives 3 and does not trip.
  const uint64_t seconds = (now_ns_() - progress_ns_) / 1000000000ull;
  if (seconds < static_cast<uint64_t>(limit_s_)) return false;
  tripped_ = true;
  dump_hang_state();
  return true;
}

// Read once at program start; a reset takes this same value again, so a later change of the switch
// does not turn the watchdog on or off.
const bool g_hang_watchdog_on = sw::is_on(sw::GBAKILN_HANG_WATCHDOG);

void watchdog_check_slow(bool halted) { runtime_watchdog().check(halted); }

void dump_hang_state() {
  gba::GbaBus* bus = g_active_bus;
  if (bus == nullptr) return;
  std::string m4a;
  gba::mp2k_dump_live(*bus, m4a);

  char regs[16 * 16 + 1];
  size_t len = 0;
  regs[0] = '\0';
  for (int i = 0; i < 16; ++i) {
    const int w = std::snprintf(regs + len, sizeof regs - len, "r%d=0x%08X ", i, g_cpu.R[i]);
    if (w < 0 || static_cast<size_t>(w) >= sizeof regs - len) break;
    len += static_cast<size_t>(w);
  }

  const uint32_t r0 = g_cpu.R[0];
  char obj[256];
  int olen =
      std::snprintf(obj, sizeof obj, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", r0, bus->read32(r0 + 0x5Cu));
  for (uint32_t off = 0; off <= 0x5C && olen >= 0 && olen < 252; off += 4) {
    const int w = std::snprintf(obj + olen, sizeof obj - static_cast<size_t>(olen), " %08X", bus->read32(r0 + off));
    if (w < 0 || static_cast<size_t>(w) >= sizeof obj - static_cast<size_t>(olen)) break;
    olen += w;
  }

  const unsigned long long cycles = g_runtime_cycles;
  const unsigned long long vbl = g_runtime_vblank_starts;
  std::fprintf(stderr,
               "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n  %s\n  %s\n  m4a=%s\n",
               kHangReason, g_cpu.R[15], g_cpu.cpsr, cycles, vbl, regs, obj, m4a.c_str());
  // Opening for writing replaces an earlier dump. The same facts have already gone to standard
  // error, so a directory that cannot be written still leaves a report.
  if (std::FILE* f = std::fopen("hang_dump.log", "w")) {
    std::fprintf(f, "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n%s\nm4a=%s\n",
                 kHangReason, g_cpu.R[15], g_cpu.cpsr, cycles, vbl, regs, obj, m4a.c_str());
    std::fclose(f);
  }
  const uint32_t fp = runtime_fp_save_tail_csv("hang_fp_tail.csv", 16384);
  std::fprintf(stderr, "[hang-watchdog] wrote hang_fp_tail.csv (%u records); arm GBAKILN_INSN_TRACE=1 if 0.\n", fp);
  write_trace_csv();
}

}  // namespace gbakiln

namespace gbakiln {

// A fresh watchdog: nothing tripped, the limit read again from its switch.
void reset_watchdog_state() {
  runtime_watchdog() =
      HangWatchdog(g_hang_watchdog_on, hang_seconds_from(sw::value(sw::GBAKILN_HANG_SECONDS)), platform::monotonic_ns);
}

}  // namespace gbakiln
