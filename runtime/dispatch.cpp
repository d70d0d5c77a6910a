// Dispatch of guest addresses to generated functions, the call-return
// stack that maps guest calls onto host calls, and resumable contexts.
//
// runtime_dispatch and the generated functions call each other in tail
// position; this unit is built with sibling-call optimisation so that an
// endless chain of guest jumps runs in constant host stack. Keep the fast
// path free of objects with destructors and of address-taken locals.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "runtime/repeated_line.h"
#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"
#include "runtime/reset_groups.h"

extern "C" {
// Live entries are indexes 0 to g_call_return_depth - 1, oldest first. Whatever lies above the
// depth is stale and is not cleared.
uint32_t g_call_return_stack[1024] = {};
uint32_t g_call_return_depth = 0;
uint32_t g_call_return_peak_depth = 0;
// Searches and cancels stop at this index, so the entries below it stay out of reach while the
// floor stands.
uint32_t g_call_return_floor = 0;
uint64_t g_call_return_fe24_pushes = 0;
uint64_t g_call_return_fe24_pops = 0;
uint64_t g_call_return_fe24_cancels = 0;
// Derived from s_ctx and s_suspended: any change to either must be followed by
// update_dispatch_direct.
uint32_t g_runtime_dispatch_direct = 1;
}

namespace gbakiln {
namespace {

// The table pointer is part of the key because the BIOS table and the main table share the slots.
// A zeroed slot cannot hit, as its row is null.
struct CacheSlot {
  const DispatchEntry* table;
  const DispatchEntry* row;
};
CacheSlot s_cache[4096];

// Resumable-context state (multiplayer mode only).
RuntimeArmContext* s_ctx = nullptr;
// While set, dispatches only put s_suspended_pc back into R15 and return, so the host calls unwind
// without running more guest code.
bool s_suspended = false;
uint32_t s_suspended_pc = 0;
// Chooses how runtime_suspend_dispatch stops the guest: true unwinds by plain returns, false
// throws RuntimeDispatchYield.
bool s_return_yield = false;
std::vector<RuntimeIrqContinuation> s_irq_continuations;

// Returned by the slow path when a hook has already run the guest code.
const DispatchEntry s_handled = {0, 0, 0, 0, nullptr};

// Tries one cache slot, then a binary search, so the table must be sorted by ascending pc. A hit
// found by the search replaces whatever held the slot.
inline const DispatchEntry* lookup_in(const DispatchEntry* table, uint32_t count, uint32_t pc, uint32_t thumb) {
  // For pc 0x08001234 in Thumb state, 0x0400091A ^ 0x00008001 ^ 1 is 0x0400891A, which gives slot
  // 0x91A. The ARM form of the same address lands in slot 0x91B, so the two do not evict each
  // other.
  CacheSlot& slot = s_cache[((pc >> 1) ^ (pc >> 12) ^ thumb) & 0xFFFu];
  const DispatchEntry* r = slot.row;
  if (slot.table == table && r != nullptr && r->pc == pc && (r->thumb != 0) == (thumb != 0)) return r;
  uint32_t lo = 0, hi = count;
  // Rows below lo have a smaller pc and rows from hi on have an equal or larger one, so lo ends at
  // the first row that can match.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].pc < pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  // An address may have both an ARM and a Thumb row; the run of equal addresses is scanned for the
  // wanted state.
  for (uint32_t i = lo; i < count && table[i].pc == pc; ++i) {
    if ((table[i].thumb != 0) == (thumb != 0)) {
      slot.table = table;
      slot.row = &table[i];
      return &table[i];
    }
  }
  // Misses are not cached: the next lookup of this address searches again.
  return nullptr;
}

// An address up to 0x3FFF that the BIOS table lacks gives null; the main table is not tried for
// it.
inline const DispatchEntry* lookup_static(uint32_t pc, uint32_t thumb) {
  if (pc <= 0x3FFFu) return lookup_in(kBiosDispatchTable, kBiosDispatchTableLen, pc, thumb);
  return lookup_in(kDispatchTable, kDispatchTableLen, pc, thumb);
}

// Clears the return-yield flag while a RAM-dispatch hook runs.
struct ReturnYieldPause {
  bool saved;
  // During the hook a suspend request therefore throws instead of setting s_suspended. The
  // destructor puts the flag back even when that exception passes through.
  ReturnYieldPause() : saved(s_return_yield) { s_return_yield = false; }
  ~ReturnYieldPause() { s_return_yield = saved; }
  ReturnYieldPause(const ReturnYieldPause&) = delete;
  ReturnYieldPause& operator=(const ReturnYieldPause&) = delete;
};

// Dispatch steps that only run when a context or a hook is installed.
__attribute__((noinline)) const DispatchEntry* dispatch_hooks(uint32_t pc, uint32_t thumb) {
  const int t = static_cast<int>(thumb);
  // The order is the context's callback, forced interpretation, the RAM hook, then the tables. The
  // first that handles the address ends the dispatch.
  if (s_ctx != nullptr && s_ctx->dispatch_callback && s_ctx->dispatch_callback(pc, t)) return &s_handled;
  if (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc, t)) {
    if (s_ctx != nullptr) throw std::logic_error("multiplayer requires native dispatch coverage");
    runtime_bridge_interpret(pc, thumb, 0, 0);
    return &s_handled;
  }
  // These are the guest's two work RAM regions. A predicate that says no skips both the notifier
  // and the hook, and the address goes to the table.
  if (pc >= 0x02000000u && pc <= 0x03FFFFFFu && g_runtime_ram_dispatch_hook != nullptr) {
    bool run_hook = true;
    if (s_ctx != nullptr && s_ctx->ram_dispatch_predicate) run_hook = s_ctx->ram_dispatch_predicate(pc, t);
    if (run_hook) {
      // The notifier hears of the address before the hook runs, even if the hook then declines it.
      if (s_ctx != nullptr && s_ctx->ram_dispatch_notifier) s_ctx->ram_dispatch_notifier(pc);
      // An object with a destructor in runtime_dispatch_inner would stand in the way of its
      // sibling call.
      ReturnYieldPause pause;
      if (g_runtime_ram_dispatch_hook(pc, t)) return &s_handled;
    }
    return lookup_in(kDispatchTable, kDispatchTableLen, pc, thumb);
  }
  return lookup_static(pc, thumb);
}

// No table row: overlays, then the miss path (or an error in a context).
__attribute__((noinline)) void dispatch_no_row(uint32_t target, uint32_t pc, uint32_t thumb) {
  // Overlays are tried with a context too; only what they decline becomes an error there.
  if (overlay_try_dispatch(pc, static_cast<int>(thumb))) return;
  if (s_ctx != nullptr) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "multiplayer native dispatch entry is missing: %08x (%s)", pc,
                  thumb ? "Thumb" : "ARM");
    throw std::logic_error(msg);
  }
  (void)runtime_dispatch_miss(target);  // the guest state is complete in g_cpu either way
}

// The aux codes are 1 for a push, 2 for a return to the top entry, 3 for no match, 4 for a cancel
// and 5 for a return that dropped newer entries.
inline void trace_call(uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_CALL, pc, addr, value, aux);
}

}  // namespace

// This is the live list, not a copy. Its length must equal g_irq_nest_depth when a context is
// captured, or restoring that context is refused.
std::vector<RuntimeIrqContinuation>& runtime_irq_continuations() { return s_irq_continuations; }

void runtime_fatal_dump(uint32_t n_events) {
  // std::abort runs no exit handlers, so all pending diagnostics have to be written before it.
  flush_repeated_lines();
  runtime_trace_dump_recent(n_events);
  std::fflush(stderr);
  std::abort();
}

// ---- Resumable contexts ----------------------------------------------------

void runtime_capture_arm_context(RuntimeArmContext& ctx) {
  ctx.cpu = g_cpu;
  // Only live entries are copied; the vector's size is the saved depth.
  ctx.call_stack.assign(g_call_return_stack, g_call_return_stack + g_call_return_depth);
  ctx.irq_continuations = s_irq_continuations;
  ctx.call_floor = g_call_return_floor;
  ctx.irq_nest_depth = g_irq_nest_depth;
  ctx.irq_iret_depth = g_irq_iret_depth;
  ctx.resume_pc = g_runtime_resume_pc;
  ctx.irq_from_halt = g_runtime_irq_from_halt;
  ctx.irq_entries = g_runtime_irq_entries;
  ctx.force_interp_hook = g_runtime_force_interp_hook;
  ctx.ram_dispatch_hook = g_runtime_ram_dispatch_hook;
  ctx.bus_read_override = g_runtime_bus_read_override;
  ctx.thumb_alu_imm_override = g_runtime_thumb_alu_imm_override;
  ctx.fn_entry_hook = g_runtime_fn_entry_hook;
  ctx.bios_hle_hook = g_bios_hle_hook;
}

// All checks come before the first write to a global, so a refused context leaves the running
// state as it was.
void runtime_restore_arm_context(const RuntimeArmContext& ctx) {
  const size_t n = ctx.call_stack.size();
  // A floor equal to the depth is valid and hides the whole stack: with 5 entries a floor of 5
  // passes and 6 is refused.
  if (n > RUNTIME_CALL_STACK_CAPACITY || ctx.call_floor > n || ctx.irq_continuations.size() != ctx.irq_nest_depth)
    throw std::invalid_argument("invalid runtime execution context");
  for (const RuntimeIrqContinuation& c : ctx.irq_continuations) {
    // With 8 entries, floor_before 2 and depth_at_entry 5 pass; floor_before 6 with the same depth
    // fails.
    if (c.floor_before > c.depth_at_entry || c.depth_at_entry > n)
      throw std::invalid_argument("invalid IRQ continuation");
  }
  g_cpu = ctx.cpu;
  // An empty vector's data pointer may be null, which memcpy does not accept even for zero bytes.
  if (n != 0) std::memcpy(g_call_return_stack, ctx.call_stack.data(), n * sizeof(uint32_t));
  g_call_return_depth = static_cast<uint32_t>(n);
  if (g_call_return_depth > g_call_return_peak_depth) g_call_return_peak_depth = g_call_return_depth;
  s_irq_continuations = ctx.irq_continuations;
  g_call_return_floor = ctx.call_floor;
  g_irq_nest_depth = ctx.irq_nest_depth;
  g_irq_iret_depth = ctx.irq_iret_depth;
  g_runtime_resume_pc = ctx.resume_pc;
  g_runtime_irq_from_halt = ctx.irq_from_halt;
  g_runtime_irq_entries = ctx.irq_entries;
  g_runtime_force_interp_hook = ctx.force_interp_hook;
  g_runtime_ram_dispatch_hook = ctx.ram_dispatch_hook;
  g_runtime_bus_read_override = ctx.bus_read_override;
  g_runtime_thumb_alu_imm_override = ctx.thumb_alu_imm_override;
  g_runtime_fn_entry_hook = ctx.fn_entry_hook;
  g_bios_hle_hook = ctx.bios_hle_hook;
  g_runtime_force_interp_step_active = 0;
}

// Generated code looks rows up itself only without a context and while no
// dispatch is suspended.
void update_dispatch_direct() { g_runtime_dispatch_direct = (s_ctx == nullptr && !s_suspended) ? 1u : 0u; }

// Keeps the pointer, so the context must stay alive until it is replaced; null detaches it. A
// pending suspension is dropped.
void runtime_set_resumable_context(RuntimeArmContext* ctx) {
  s_ctx = ctx;
  s_suspended = false;
  s_return_yield = false;
  update_dispatch_direct();
}

bool runtime_has_resumable_context() { return s_ctx != nullptr; }

void runtime_set_return_yield(bool yield) {
  s_suspended = false;
  s_return_yield = yield;
  update_dispatch_direct();
}

// R15 must already hold the address to resume at. It is saved because generated code may overwrite
// R15 while it unwinds.
bool runtime_suspend_dispatch() {
  if (!s_return_yield) throw RuntimeDispatchYield{};
  s_suspended_pc = g_cpu.R[15];
  s_suspended = true;
  update_dispatch_direct();
  return true;
}

// Also repairs R15, so ask after the host calls have unwound. The suspension itself stays until
// runtime_set_return_yield, runtime_set_resumable_context or a reset clears it.
bool runtime_dispatch_suspended() {
  if (s_suspended) g_cpu.R[15] = s_suspended_pc;
  return s_suspended;
}

}  // namespace gbakiln

using namespace gbakiln;

extern "C" {

void runtime_dispatch_inner(uint32_t target) {
  if (__builtin_expect(s_suspended, 0)) {
    g_cpu.R[15] = s_suspended_pc;
    return;
  }
  const uint32_t pc = target & ~1u;
  // The instruction set comes from the status word's T bit, not from bit 0 of the target:
  // 0x08001235 with T clear looks for the ARM row at 0x08001234.
  const uint32_t thumb = (g_cpu.cpsr >> 5) & 1u;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_DISPATCH, pc, target, 0, 0);
  const DispatchEntry* row;
  if (__builtin_expect(
          s_ctx != nullptr || g_runtime_force_interp_hook != nullptr || g_runtime_ram_dispatch_hook != nullptr, 0)) {
    row = dispatch_hooks(pc, thumb);
    refresh_attention();  // the hooks may have run guest code or changed what the poll watches
    // s_handled is recognised by its address; its null fn must not be called.
    if (row == &s_handled) return;
  } else {
    row = lookup_static(pc, thumb);
  }
  if (__builtin_expect(row != nullptr, 1)) {
    // Written on every row call, so the function cannot see a resume address left by an earlier
    // dispatch.
    g_runtime_resume_pc = row->resume ? pc : 0;
    row->fn();  // sibling call
    return;
  }
  dispatch_no_row(target, pc, thumb);  // sibling call
}

void runtime_dispatch_with_exchange_inner(uint32_t target) {
  // Checked before the T bit changes, or the suspended guest would resume in the wrong instruction
  // set.
  if (__builtin_expect(s_suspended, 0)) {
    g_cpu.R[15] = s_suspended_pc;
    return;
  }
  // Bit 0 picks the state as in a BX instruction: 0x08001235 sets T and then dispatches to the
  // Thumb row at 0x08001234.
  if (target & 1u)
    g_cpu.cpsr |= CPSR_T_BIT;
  else
    g_cpu.cpsr &= ~CPSR_T_BIT;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
  runtime_dispatch_inner(target);  // sibling call
}

// Entries from outside generated code: whoever starts or resumes the guest
// may have changed what the in-line poll and charge watch.
void runtime_dispatch(uint32_t target) {
  refresh_attention();
  runtime_dispatch_inner(target);  // sibling call
}

void runtime_dispatch_with_exchange(uint32_t target) {
  refresh_attention();
  runtime_dispatch_with_exchange_inner(target);  // sibling call
}

// Bit 0 of pc must be clear, since it is not masked here and an odd address would match no even
// row.
const DispatchEntry* runtime_dispatch_row(uint32_t pc, uint32_t thumb) { return lookup_static(pc, thumb); }

int runtime_has_static_entry(uint32_t pc, int thumb) {
  return lookup_static(pc & ~1u, thumb != 0 ? 1u : 0u) != nullptr ? 1 : 0;
}

void runtime_call_push_return(uint32_t return_pc) {
  return_pc &= ~1u;
  // The dump aborts the process, so the write below is not reached with a full stack.
  if (g_call_return_depth >= RUNTIME_CALL_STACK_CAPACITY) {
    std::fprintf(stderr, "runtime_arm: generated call-return stack overflow at return_pc=0x%08X\n", return_pc);
    runtime_fatal_dump(96);
  }
  g_call_return_stack[g_call_return_depth++] = return_pc;
  if (g_call_return_depth > g_call_return_peak_depth) g_call_return_peak_depth = g_call_return_depth;
  if (return_pc == RUNTIME_FE24_RETURN_PC) ++g_call_return_fe24_pushes;
  trace_call(return_pc, return_pc, g_call_return_depth, 1);
}

// Searches from the newest entry down to the floor. A match drops that entry and all newer ones,
// so a guest that leaves several calls at once still reaches its caller; without a match the stack
// is unchanged.
int runtime_call_should_return(uint32_t pc) {
  pc &= ~1u;
  const uint32_t depth = g_call_return_depth;
  for (uint32_t i = depth; i > g_call_return_floor; --i) {
    if (g_call_return_stack[i - 1] == pc) {
      // With entries A, B, C and pc equal to B, i is 2 and the depth falls from 3 to 1: C goes
      // along with B.
      g_call_return_depth = i - 1;
      if (pc == RUNTIME_FE24_RETURN_PC) ++g_call_return_fe24_pops;
      trace_call(pc, pc, depth, i == depth ? 2 : 5);
      return 1;
    }
  }
  trace_call(pc, depth ? g_call_return_stack[depth - 1] : 0xFFFFFFFFu, depth, 3);
  return 0;
}

// Removes only the newest entry, and only if it matches. During a suspension the entry stays,
// because the call it belongs to is still to be resumed.
void runtime_call_cancel_return(uint32_t pc) {
  if (__builtin_expect(s_suspended, 0)) {
    g_cpu.R[15] = s_suspended_pc;
    return;
  }
  const uint32_t depth = g_call_return_depth;
  if (depth <= g_call_return_floor) return;
  pc &= ~1u;
  if (g_call_return_stack[depth - 1] != pc) return;
  g_call_return_depth = depth - 1;
  if (pc == RUNTIME_FE24_RETURN_PC) ++g_call_return_fe24_cancels;
  trace_call(pc, pc, depth, 4);
}

uint32_t runtime_call_stack_depth(void) { return g_call_return_depth; }
uint32_t runtime_call_stack_peak_depth(void) { return g_call_return_peak_depth; }
uint32_t* runtime_call_stack_data(void) { return g_call_return_stack; }

// Null or a zero count empties the stack, and a count above the capacity keeps the oldest entries.
// The floor is left alone, so the caller must set one that fits the new depth.
void runtime_call_stack_restore(const uint32_t* values, uint32_t count) {
  if (values == nullptr) count = 0;
  if (count > RUNTIME_CALL_STACK_CAPACITY) count = RUNTIME_CALL_STACK_CAPACITY;
  // memmove allows values to point into the stack itself, as runtime_call_stack_data returns it.
  if (count != 0) std::memmove(g_call_return_stack, values, count * sizeof(uint32_t));
  g_call_return_depth = count;
  if (count > g_call_return_peak_depth) g_call_return_peak_depth = count;
}

void runtime_call_stack_get_fe24_stats(uint64_t* out_pushes, uint64_t* out_pops, uint64_t* out_cancels) {
  if (out_pushes) *out_pushes = g_call_return_fe24_pushes;
  if (out_pops) *out_pops = g_call_return_fe24_pops;
  if (out_cancels) *out_cancels = g_call_return_fe24_cancels;
}

void runtime_init(gba::GbaBus* /*bus*/) {
  // The bus is already published through gbakiln::set_active_bus.
  g_call_return_depth = 0;
  g_call_return_floor = 0;
}

void runtime_shutdown(void) {
  // The run is over: the count of every diagnostic line that was cut.
  gbakiln::flush_repeated_lines();
  g_call_return_depth = 0;
  g_call_return_floor = 0;
}

}  // extern "C"

namespace gbakiln {

void reset_dispatch_state() {
  runtime_call_stack_restore(nullptr, 0);
  // The restore above does not touch the floor; left above a depth of 0 it would hide new entries.
  g_call_return_floor = 0;
  g_call_return_peak_depth = 0;
  g_call_return_fe24_pushes = 0;
  g_call_return_fe24_pops = 0;
  g_call_return_fe24_cancels = 0;
  s_ctx = nullptr;
  s_suspended = false;
  s_suspended_pc = 0;
  s_return_yield = false;
  s_irq_continuations.clear();
  // Must follow the changes to s_ctx and s_suspended, from which it derives the flag.
  update_dispatch_direct();
  for (CacheSlot& slot : s_cache) slot = CacheSlot{};
}

}  // namespace gbakiln
