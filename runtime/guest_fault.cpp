#include "runtime/guest_fault.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "gba/ppu.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "runtime/reset_groups.h"

namespace gbakiln {

namespace {

std::mutex g_fault_mutex;
std::string g_fault_message;
std::atomic<bool> g_faulted{false};

// The run's end as the loop set it.
uint64_t g_end_frame = UINT64_MAX;
bool g_end_last_slice = false;
bool g_end_due = false;  // a VBlank reached the end
bool g_ended = false;
// The interrupt entry count at the frame's start when a handler was running
// then, else UINT64_MAX.
uint64_t g_handler_entries_at_frame_start = UINT64_MAX;
std::atomic<bool> g_end_requested{false};

// Every path that runs the guest obeys the quit latch.
void latch_quit() {
  g_frame_present_quit = true;
  refresh_fast_view();
}

// why: the line that says so, or null for a quit.
void end_run(const char* why) {
  g_ended = true;
  if (why != nullptr) {
    std::fprintf(stderr, "[gbakiln:runtime] %s; the run ends at frame %llu\n", why,
                 static_cast<unsigned long long>(g_active_ppu != nullptr ? g_active_ppu->frame : 0));
    std::fflush(stderr);
  }
  latch_quit();
}

// The quit latch the runtime set to end the run is taken back (a fault's
// stays).
void release_end_latch() {
  if (!g_ended) return;
  g_ended = false;
  if (g_faulted.load()) return;
  g_frame_present_quit = false;
  refresh_fast_view();
}

}  // namespace

void raise_guest_fault(const std::string& report, uint32_t trace_events, const std::string& summary) {
  {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    if (g_faulted.load()) return;
    g_fault_message = summary;
    g_faulted.store(true);
  }
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  runtime_trace_dump_recent(trace_events);
  std::fprintf(stderr, "[gbakiln:runtime] guest stopped: %s\n", summary.c_str());
  std::fflush(stderr);
  latch_quit();
}

bool guest_faulted() { return g_faulted.load(); }

std::string guest_fault_message() {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  return g_fault_message;
}

void clear_guest_fault() {
  {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    if (!g_faulted.load()) return;
    g_fault_message.clear();
    g_faulted.store(false);
  }
  g_frame_present_quit = false;
  refresh_fast_view();
}

void set_run_end(uint64_t end_frame, bool last_slice) {
  g_end_frame = end_frame;
  g_end_last_slice = last_slice;
  g_end_due = false;
  // A driver that goes on after the runtime ended its slice (the debugging
  // service's next step) lets the guest run again; a quit stays.
  if (!g_end_requested.load()) release_end_latch();
}

void clear_run_end() {
  release_end_latch();
  g_end_frame = UINT64_MAX;
  g_end_last_slice = false;
  g_end_due = false;
  g_handler_entries_at_frame_start = UINT64_MAX;
  g_end_requested.store(false);
}

void request_run_end() { g_end_requested.store(true); }

bool run_end_requested() { return g_end_requested.load(); }

void run_end_at_vblank(uint64_t frame) {
  if (frame < g_end_frame && !g_end_last_slice) return;
  g_end_due = true;
  // A handler that was already running when the frame started, with no
  // interrupt taken since, has run for the whole picture: it is not coming
  // back for this VBlank.
  if (!g_ended && g_irq_nest_depth != 0 && g_handler_entries_at_frame_start == g_runtime_irq_entries)
    end_run("an interrupt handler has run for the whole frame at the run's limit");
}

void run_end_at_frame_start() {
  g_handler_entries_at_frame_start = g_irq_nest_depth != 0 ? g_runtime_irq_entries : UINT64_MAX;
  if (g_ended) return;
  if (g_end_requested.load()) {
    end_run(nullptr);
  } else if (g_end_due && g_irq_nest_depth != 0) {
    end_run("an interrupt handler is still running a frame after the run's limit");
  }
}

}  // namespace gbakiln

namespace gbakiln {

void reset_guest_fault_state() {
  clear_guest_fault();
  clear_run_end();
}

}  // namespace gbakiln
