#include "runtime/guest_fault.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "runtime/reset_groups.h"

namespace gbakiln {

namespace {

std::mutex g_fault_mutex;
std::string g_fault_message;
std::atomic<bool> g_faulted{false};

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
  g_frame_present_quit = true;
  refresh_fast_view();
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

}  // namespace gbakiln

namespace gbakiln {

void reset_guest_fault_state() { clear_guest_fault(); }

}  // namespace gbakiln
