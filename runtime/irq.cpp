// Interrupt delivery: an interrupt enters IRQ mode and runs the handler
// from vector 0x18 as a nested loop on the host stack until that handler's
// exception return.
#include <cstdio>
#include <cstdlib>

#include "base/switches.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "platform/thread_stack.h"
#include "runtime/guest_fault.h"
#include "runtime/machine_internal.h"
#include "runtime/repeated_line.h"
#include "runtime/runtime_internal.h"

namespace sw = gbakiln::switches;

namespace gbakiln {
namespace {

constexpr uint32_t kHandlerStepLimit = 4000000;
constexpr uint32_t kHaltWaitLimit = 280896;  // one frame

// A guest can leave handlers that never return again and again.
RepeatedLine g_abandoned_line;

int irq_depth_limit() {
  static const int limit = [] {
    const auto n = sw::number(sw::GBAKILN_ABORT_ON_IRQ_DEPTH);
    if (!n || *n <= 0) return 0;
    return *n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(*n);
  }();
  return limit;
}

// Interrupt delivery nests on the host stack, and so does every guest call
// (a linked branch is a host call; the call-return stack allows at most
// RUNTIME_CALL_STACK_CAPACITY of them in all). A new level is entered only
// while the stack left below this point still holds one more level's own
// frames, every guest call the call-return stack still allows, and the stop
// path's report. The stack is the one of the thread that runs the guest, as
// the host gives it; when the host cannot tell, the smallest common thread
// stack is assumed below the first delivery.
constexpr uintptr_t kLevelBytes = 64 * 1024;  // delivery, the handler's dispatch, a bridge run, device catch-up
constexpr uintptr_t kGuestCallBytes = 512;    // the host frames of one guest call
constexpr uintptr_t kStopBytes = 64 * 1024;   // the report and the trace dump
constexpr uintptr_t kAssumedStackBytes = 512 * 1024;
constexpr uint32_t kNestingTraceEvents = 160;

uintptr_t stack_here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// The lowest usable address of this thread's stack.
uintptr_t stack_floor() {
  thread_local uintptr_t floor = 0;
  if (floor == 0) {
    uintptr_t low = 0, high = 0;
    if (platform::thread_stack_bounds(&low, &high) && low < stack_here() && stack_here() <= high) {
      floor = low;
    } else {
      const uintptr_t here = stack_here();
      floor = here > kAssumedStackBytes ? here - kAssumedStackBytes : 1;
    }
  }
  return floor;
}

bool stack_holds_another_level() {
  const uint32_t calls_left =
      g_call_return_depth < RUNTIME_CALL_STACK_CAPACITY ? RUNTIME_CALL_STACK_CAPACITY - g_call_return_depth : 0;
  const uintptr_t need = kLevelBytes + uintptr_t{calls_left} * kGuestCallBytes + kStopBytes;
  const uintptr_t here = stack_here();
  const uintptr_t floor = stack_floor();
  return here > floor && here - floor >= need;
}

// The nesting limit: the one set by the developer switch, or the host
// stack's, whichever comes first.
bool nesting_limit_reached() {
  const int limit = irq_depth_limit();
  if (limit > 0 && g_irq_nest_depth >= static_cast<uint32_t>(limit)) return true;
  return !stack_holds_another_level();
}

void handler_step(bool first) {
  if (g_force_interp) {
    runtime_force_interp_step();
    return;
  }
  const uint32_t pc = first ? 0x18u : (g_cpu.R[15] & ~1u);
  const int thumb = first ? 0 : ((g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0);
  if (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc, thumb) != 0) {
    runtime_force_interp_step();
    return;
  }
  runtime_dispatch(first ? 0x18u : g_cpu.R[15]);
}

// The handler has halted the CPU. Advance the devices as the frame loop
// does (run_halted), until an enabled interrupt is requested (the halt ends
// whether or not the CPU then takes it). Returns false when a whole frame
// passes without one, or on quit: the handler is then left to the frame
// loop.
bool wait_out_halt() {
  gba::Machine* m = g_active_machine;
  if (m == nullptr) return false;
  // A request already there ends the halt before any step.
  const auto over = [](const gba::GbaBus& bus) {
    return bus.io.halted == 0 || g_frame_present_quit || (bus.io.ie() & bus.io.if_reg()) != 0;
  };
  if (!over(m->bus)) run_halted(m->bus, m->ppu, kHaltWaitLimit, over);
  if (m->bus.io.halted == 0) return true;
  if (g_frame_present_quit) return false;
  return m->end_halt_on_request();
}

inline bool at_break() { return g_runtime_break_pc != 0 && g_runtime_break_pc == g_cpu.R[15]; }

}  // namespace
}  // namespace gbakiln

using namespace gbakiln;

extern "C" {

void runtime_irq(uint32_t ret) {
  ++g_irq_nest_depth;
  ++g_runtime_irq_entries;
  if (g_irq_nest_depth > g_runtime_irq_max_depth) g_runtime_irq_max_depth = g_irq_nest_depth;
  if (nesting_limit_reached()) {
    // The run stops here: the interrupt is not taken, and every level below
    // unwinds as on quit.
    char report[160];
    std::snprintf(report, sizeof report,
                  "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n", g_irq_nest_depth,
                  static_cast<unsigned long long>(g_runtime_irq_entries), ret, g_cpu.cpsr);
    char summary[96];
    std::snprintf(summary, sizeof summary, "interrupts nested %u deep", g_irq_nest_depth);
    raise_guest_fault(report, kNestingTraceEvents, summary);
    --g_irq_nest_depth;
    return;
  }
  const uint32_t r0 = g_cpu.R[0], r1 = g_cpu.R[1], r2 = g_cpu.R[2], r3 = g_cpu.R[3], r12 = g_cpu.R[12];
  const uint32_t ie = bus_read_u16(kIeAddr);
  const uint32_t iflags = bus_read_u16(kIfAddr);
  const uint32_t pending = ie & iflags;
  const uint32_t old = g_cpu.cpsr;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_IRQ, ret, pending, old, g_irq_nest_depth);
  runtime_irq_log_record(pending, ret, old);

  enter_exception_mode(old, ARM_MODE_IRQ);
  g_cpu.spsr_bank[ARM_BANK_IRQ] = old;
  g_cpu.R[14] = ret + 4;
  g_cpu.R[15] = 0x18u;

  const uint32_t saved_iret = g_irq_iret_depth;
  const uint32_t saved_floor = g_call_return_floor;
  g_call_return_floor = g_call_return_depth;
  g_irq_iret_depth = 0;
  const uint32_t level = g_irq_nest_depth;

  if (runtime_has_resumable_context()) {
    RuntimeIrqContinuation c;
    c.r0 = r0;
    c.r1 = r1;
    c.r2 = r2;
    c.r3 = r3;
    c.r12 = r12;
    c.floor_before = saved_floor;
    c.depth_at_entry = g_call_return_floor;
    c.iret_depth_before = saved_iret;
    runtime_irq_continuations().push_back(c);
    runtime_suspend_dispatch();
    return;
  }

  bool unwound = false;
  uint32_t steps = 1;
  handler_step(true);
  while (g_irq_iret_depth != level) {
    // A quit, a debugger break or a halt that nothing ends leaves the
    // handler where it stands; the frame loop takes over from there.
    if (g_frame_present_quit || at_break()) {
      unwound = true;
      break;
    }
    gba::GbaBus* bus = g_active_bus;
    if (bus != nullptr && bus->io.halted) {
      if (!wait_out_halt()) {
        unwound = true;
        break;
      }
      if (g_irq_iret_depth == level) break;
    }
    if (steps >= kHandlerStepLimit) {
      // The trace events go with the line, as long as it is shown.
      if (g_abandoned_line.print("runtime_irq: handler at depth %u did not iret after %u dispatches (R15=0x%08X, "
                                 "cpsr=0x%08X) — abandoning\n",
                                 level, kHandlerStepLimit, g_cpu.R[15], g_cpu.cpsr))
        runtime_trace_dump_recent(160);
      break;
    }
    handler_step(false);
    ++steps;
  }

  --g_irq_nest_depth;
  if (unwound) {
    // The handler is not finished: its registers stay as they are, and the
    // next yield poll (in the interrupted code) hands its address back.
    g_irq_unwind_pending = true;
    g_irq_unwind_pc = g_cpu.R[15];
  } else {
    g_cpu.R[0] = r0;
    g_cpu.R[1] = r1;
    g_cpu.R[2] = r2;
    g_cpu.R[3] = r3;
    g_cpu.R[12] = r12;
  }
  g_irq_iret_depth = saved_iret;
  g_call_return_floor = saved_floor;
}

}  // extern "C"
