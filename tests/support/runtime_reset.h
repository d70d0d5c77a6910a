// What a run leaves in the machine and in the runtime's process-wide state,
// as named byte fields, so that two runs can be compared byte for byte: the
// machine's snapshot sections, the registers and the runtime's counters and
// records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/snapshot_stream.h"
#include "gba/machine.h"
#include "runtime/guest_fault.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"

namespace runtime_reset {

using Field = std::pair<std::string, std::vector<uint8_t>>;
using Fields = std::vector<Field>;

inline void add_u64(Fields& out, const char* name, uint64_t v) {
  gbakiln::debug::SnapshotWriter w;
  w.u64(v);
  out.emplace_back(name, w.data());
}

// Each snapshot section of the machine under its tag.
inline void add_machine(Fields& out, const gba::Machine& m) {
  for (const gba::Device* d : m.sections()) {
    gbakiln::debug::SnapshotWriter w;
    d->serialize(w);
    out.emplace_back(std::string("section ") + d->snapshot_tag(), w.data());
  }
}

// The registers and the runtime's counters, including the records a machine
// snapshot does not hold: idle sites, miss records, the trace ring, the
// call-return stack's peak and the recorded guest fault.
inline void add_runtime(Fields& out) {
  {
    gbakiln::debug::SnapshotWriter w;
    w.bytes(&g_cpu, sizeof g_cpu);
    out.emplace_back("g_cpu", w.data());
  }
  add_u64(out, "cycles", g_runtime_cycles);
  add_u64(out, "vblank starts", g_runtime_vblank_starts);
  add_u64(out, "yielded vblank start", g_runtime_yielded_vblank_start);
  add_u64(out, "irq entries", g_runtime_irq_entries);
  add_u64(out, "irq max depth", g_runtime_irq_max_depth);
  add_u64(out, "irq from halt", g_runtime_irq_from_halt);
  add_u64(out, "event budget", static_cast<uint64_t>(g_event_budget));
  add_u64(out, "pending cycles", gbakiln::pending_cycles());
  add_u64(out, "device steps", g_idle_device_steps);
  add_u64(out, "present-in-place unwinds", g_present_in_place_unwinds);
  add_u64(out, "idle confirmed sites", g_idle_confirmed_sites);
  add_u64(out, "idle skipped iterations", g_idle_skipped_iters);
  add_u64(out, "idle skipped cycles", g_idle_skipped_cycles);
  add_u64(out, "idle site count", gbakiln::idle_site_count());
  add_u64(out, "call-return depth", runtime_call_stack_depth());
  add_u64(out, "call-return peak depth", runtime_call_stack_peak_depth());
  add_u64(out, "distinct misses", gbakiln::self_heal_distinct_misses());
  add_u64(out, "interpreted instructions", gbakiln::self_heal_interpreted_insns());
  add_u64(out, "guest faulted", gbakiln::guest_faulted() ? 1 : 0);
  static RuntimeTraceEntry recent[RUNTIME_TRACE_RING_SIZE];
  const uint32_t n = runtime_trace_copy_recent(recent, RUNTIME_TRACE_RING_SIZE);
  add_u64(out, "trace events", n);
  uint32_t newest = 0;
  for (uint32_t i = 0; i < n; ++i) newest = recent[i].seq > newest ? recent[i].seq : newest;
  add_u64(out, "newest trace sequence", newest);
}

inline Fields capture(const gba::Machine& m) {
  Fields out;
  add_machine(out, m);
  add_runtime(out);
  return out;
}

}  // namespace runtime_reset
