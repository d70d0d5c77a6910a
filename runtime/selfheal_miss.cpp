// Dispatch misses: the per-address miss records, the first-miss diagnostics,
// the overlay request and the interpreter bridge that runs missed guest code
// until it reaches generated code again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/switches.h"
#include "gba/bus.h"
#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"
#include "runtime/guest_fault.h"
#include "runtime/interp_fetch.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"
#include "runtime/selfheal.h"
#include "runtime/selfheal_internal.h"
#include "src/armv4t/decoder.h"
#include "runtime/repeated_line.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

uint32_t g_bridge_max_call_depth = 0;

namespace {

struct MissRec {
  bool thumb = false;
  uint64_t bridged = 0;
  bool top_level_noticed = false;
};

// The records are written by the guest thread and read by the reports,
// which the debugging service may ask for from its own thread.
std::mutex g_miss_mtx;
std::map<uint32_t, MissRec> g_misses;
uint64_t g_interp_insns = 0;
bool g_miss_notice_logged = false;
std::string g_prog_title, g_prog_code, g_prog_sha1;

constexpr uint64_t kDefaultBridgeLimit = 200000000ull;
// Trace events shown with a dead end of the bridge.
constexpr uint32_t kFatalTraceEvents = 96;

// A bridge run that gave the frame loop its turn (the yield rule fired)
// before reaching its stop: the next dispatch of that address continues the
// run instead of counting a new miss.
struct BridgeContinuation {
  bool valid = false;
  uint32_t pc = 0;  // where the guest stopped, bit 0 clear
  uint32_t thumb = 0;
  uint32_t entry_pc = 0;
  uint32_t stop = 0;
  bool irq_rule = false;
  bool top_level = false;
  bool restore_stack = false;
  std::vector<uint32_t> saved_stack;
  std::vector<uint32_t> nest;
};
BridgeContinuation g_cont;

// Lines a guest can make the bridge print at every miss.
RepeatedLine g_dump_failed_line, g_heavy_line, g_empty_ram_line;

// Returns from empty RAM that lead nowhere: the same address returned to
// the same stop address again and again, with no cycle charged in between
// (no instruction ran anywhere) and no other miss. Any guest code that runs
// between two of them charges its cycles, so a game that calls an empty
// hook every frame never comes near the limit.
constexpr uint32_t kEmptyReturnLimit = 64;
struct EmptyReturnRun {
  uint32_t pc = 1;  // bit 0 set: no run
  uint32_t stop = 0;
  uint32_t thumb = 0;
  uint64_t cycles = 0;
  uint64_t state_epoch = 0;
  uint32_t count = 0;
};
EmptyReturnRun g_empty_returns;

const char* mode_name(uint32_t thumb) { return thumb ? "thumb" : "arm"; }

unsigned long parse_base0(const char* v) { return std::strtoul(v, nullptr, 0); }

void dump_ram_once(uint32_t pc) {
  static bool miss_ewram_captured = false;
  static bool miss_iwram_captured = false;
  gba::GbaBus* bus = active_bus();
  auto dump = [&](bool& flag, sw::Id var, const uint8_t* data, size_t size, const char* what) {
    const auto& value = sw::value(var);
    if (!value || bus == nullptr) return;
    const char* path = value->c_str();
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    const size_t wrote = std::fwrite(data, 1, size, f);
    const bool ok = std::fclose(f) == 0 && wrote == size;
    if (!ok) {
      g_dump_failed_line.print("runtime_arm: could not write the %s dump to \"%s\"\n", what, path);
      return;
    }
    flag = true;
    std::fprintf(stderr, "runtime_arm: captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n", what, pc, path);
  };
  if (!miss_ewram_captured && pc >= 0x02000000u && pc <= 0x0203FFFFu) {
    if (bus != nullptr) dump(miss_ewram_captured, sw::GBAKILN_MISS_EWRAM_DUMP, bus->ewram, sizeof bus->ewram, "EWRAM");
  } else if (!miss_iwram_captured && pc >= 0x03000000u && pc <= 0x03007FFFu) {
    if (bus != nullptr) dump(miss_iwram_captured, sw::GBAKILN_MISS_IWRAM_DUMP, bus->iwram, sizeof bus->iwram, "IWRAM");
  }
}

void first_miss_diagnostics(uint32_t pc, uint32_t thumb) {
  char where[96] = "";
  uint32_t off = 0;
  if (const char* name = gba_symbol_lookup(pc, &off)) std::snprintf(where, sizeof where, " <near %s+0x%X>", name, off);
  if (sw::is_on(sw::GBAKILN_SELFHEAL_VERBOSE)) {
    const char* advice = pc <= 0x3FFFu
                             ? "Re-run `gba_kiln --bios bios/gba_bios.bin --config bios/gba_bios.toml` after merging "
                               "the proposal."
                             : "Merge the proposal into game.toml and regenerate.";
    std::fprintf(stderr,
                 "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated function; bridging "
                 "through the interpreter and recording for a TOML proposal (Stage-1 self-healing; NOT fully "
                 "static). %s\n",
                 pc, where, mode_name(thumb), advice);
  } else if (!g_miss_notice_logged) {
    g_miss_notice_logged = true;
    std::fprintf(stderr,
                 "self_heal: missing static coverage detected; healing in the background and recording a TOML "
                 "proposal. Set GBAKILN_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
  }
  const auto& trig = sw::value(sw::GBAKILN_TRACE_ON_DISPATCH_MISS);
  if (trig && !trig->empty() && (*trig == "1" || parse_base0(trig->c_str()) == pc)) {
    unsigned long depth = 0;
    if (const auto& d = sw::value(sw::GBAKILN_TRACE_DUMP_DEPTH)) depth = parse_base0(d->c_str());
    if (depth == 0) depth = 512;
    std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
    runtime_trace_dump_recent(static_cast<uint32_t>(depth));
  }
}

void restore_without_top(const std::vector<uint32_t>& saved) {
  if (saved.empty()) return;
  runtime_call_stack_restore(saved.data(), static_cast<uint32_t>(saved.size() - 1));
}

bool is_call(armv4t::IrOp op) { return op == armv4t::IrOp::BL || op == armv4t::IrOp::BLX || op == armv4t::IrOp::BL_LO; }

// Instructions that keep a polling loop from the idle rule: the same set as
// in generated code.
bool idle_barrier(const armv4t::Instr& in) { return !armv4t::idle_neutral(in); }

void count_interpreted(uint64_t n) {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  g_interp_insns += n;
}

// Whether a generated function starts at an address in a state, remembered
// by address and state: the stop rules that look for one ask at every
// instruction, and the static tables never change while the process runs.
class StaticEntryMemo {
 public:
  bool has(uint32_t pc, bool thumb) {
    const uint32_t key = (pc & ~1u) | (thumb ? 1u : 0u);
    Slot& slot = slots_[((key >> 1) ^ (key << 7)) & (kSlots - 1)];
    if (slot.known && slot.key == key) return slot.answer;
    slot.key = key;
    slot.known = true;
    slot.answer = runtime_has_static_entry(pc, thumb ? 1 : 0) != 0;
    return slot.answer;
  }

 private:
  struct Slot {
    uint32_t key = 0;
    bool known = false;
    bool answer = false;
  };
  static constexpr uint32_t kSlots = 512;
  Slot slots_[kSlots];
};
StaticEntryMemo g_static_entries;

// The working state of one bridge run.
//
// The registers live in the interpreter's state while it runs; the global
// register file is brought up to date only where something outside the
// interpreter can see it: function-entry plugins, traces and fingerprints
// (then every instruction), a charge or a poll that needs the runtime (a
// device event, an interrupt, a yield), SWI, the idle rule, and every way
// out. Bus accesses only read the PC and the Thumb bit: the PC is written
// before every instruction, the Thumb bit wherever it can change.
struct BridgeLoop {
  BridgeContinuation run;
  uint64_t limit;
  bool explicit_limit;
  gba::GbaBus* bus;
  CatchUpBus cbus;
  armv4t::DecodeCache& cache;
  armv4t::CPUState s{};
  uint64_t n = 0;  // instructions run, brought up to date where the run ends or parks
  // Function-entry plugins are on: as of the start of the run or the last
  // time the runtime ran (another thread may switch them).
  bool plugins = false;

  BridgeLoop(BridgeContinuation r, uint64_t lim, bool explicit_lim, gba::GbaBus* b)
      : run(std::move(r)), limit(lim), explicit_limit(explicit_lim), bus(b), cbus(b), cache(interp_decode_cache()) {}
};

// The idle rule's view of the run: the branch target of the previous taken
// backward branch, and whether no barrier ran since. Followed only when
// idle elision was on as the run started.
struct PollingLoop {
  bool followed;
  uint32_t head = 1;
  bool clean = false;
};

// The global Thumb bit follows the interpreter's, for bus accesses.
void publish_state_bit(BridgeLoop& L) {
  if (L.s.thumb != ((g_cpu.cpsr & CPSR_T_BIT) != 0)) g_cpu.cpsr = armv4t::cpsr_pack(L.s.cpsr);
}

// An observer sees every instruction with the whole register file: the
// function-entry plugins (true when one took the address over), then the
// fingerprint.
[[gnu::noinline]] bool observe_instruction(BridgeLoop& L, uint32_t a) {
  store_interp_into_arm_cpu(L.s, g_cpu);
  g_cpu.R[15] = a;
  if (L.plugins && gba_mod_function_entry(a, L.s.thumb ? 1 : 0, &g_cpu) != 0) return true;
  L.bus->bios_readable = a <= 0x3FFFu;
  if (g_runtime_insn_trace) runtime_insn_fp();
  return false;
}

// A mod's function-entry hook took over the address: the run ends with the
// state the hook left.
[[gnu::noinline]] int end_for_mod(BridgeLoop& L) {
  count_interpreted(L.n);
  L.bus->bios_readable = g_cpu.R[15] <= 0x3FFFu;
  if (L.run.restore_stack && !L.run.irq_rule) restore_without_top(L.run.saved_stack);
  return 1;
}

bool unexecutable(armv4t::StepResult r) {
  return r == armv4t::StepResult::Undefined || r == armv4t::StepResult::NotImplemented;
}

// Fatal: the interpreter cannot execute the instruction.
[[gnu::noinline]] int fail_unexecutable(BridgeLoop& L, armv4t::StepResult r, uint32_t a, bool thumb) {
  store_interp_into_arm_cpu(L.s, g_cpu);
  const uint32_t word = thumb ? L.bus->read16(a) : L.bus->read32(a);
  const bool undefined = r == armv4t::StepResult::Undefined;
  const uint32_t cpsr = armv4t::cpsr_pack(L.s.cpsr);
  char report[512];
  std::snprintf(report, sizeof report,
                "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging dispatch miss "
                "0x%08X. thumb=%d cpsr=0x%08X insn=0x%08X R13=0x%08X R14=0x%08X\n  The reference interpreter "
                "cannot execute this op; add its lowering in src/armv4t/interpreter.\n",
                undefined ? "Undefined" : "NotImplemented", a, L.run.entry_pc, thumb ? 1 : 0, cpsr, word, L.s.r[13],
                L.s.r[14]);
  char text[320];
  std::snprintf(text, sizeof text,
                "the interpreter cannot execute the instruction at pc=0x%08X (%s, thumb=%d cpsr=0x%08X "
                "insn=0x%08X R13=0x%08X R14=0x%08X) while bridging 0x%08X",
                a, undefined ? "undefined" : "not implemented", thumb ? 1 : 0, cpsr, word, L.s.r[13], L.s.r[14],
                L.run.entry_pc);
  count_interpreted(L.n);
  raise_guest_fault(report, kFatalTraceEvents, text);
  return 1;
}

// The SWI the interpreter left to the runtime, or a charge the runtime's
// tick must make (a device event due, something to act on, an exception
// return, an observer): with the global register file, which the runtime
// may change (an interrupt taken).
[[gnu::noinline]] void settle_through_runtime(BridgeLoop& L, armv4t::StepResult r, uint32_t cycles,
                                              uint32_t return_addr, uint32_t mode_before, uint32_t swi_number) {
  store_interp_into_arm_cpu(L.s, g_cpu);
  if (r == armv4t::StepResult::Swi) {
    g_cpu.R[15] = return_addr;
    runtime_swi(swi_number);
  } else {
    if (r == armv4t::StepResult::ExceptionReturn) runtime_note_interpreted_exception_return(mode_before);
    g_tick_ctx = "bridge";
    runtime_tick(cycles);
    g_tick_ctx = "gen";
  }
  load_arm_cpu_into_interp(g_cpu, L.s);
  L.plugins = mod_function_entry_any();
}

// The bridge's own call nesting, for the deepest-nesting diagnostic: only
// while calls are open or one is made.
[[gnu::noinline]] void follow_calls(BridgeLoop& L, armv4t::IrOp op, uint32_t t) {
  std::vector<uint32_t>& nest = L.run.nest;
  while (!nest.empty() && (nest.back() & ~1u) == t) nest.pop_back();
  if (is_call(op)) nest.push_back(L.s.r[14]);
  if (nest.size() > g_bridge_max_call_depth) g_bridge_max_call_depth = static_cast<uint32_t>(nest.size());
}

// The idle rule's own turn of a polling loop, with the global register file.
[[gnu::noinline]] void idle_backedge(BridgeLoop& L, uint32_t t) {
  store_interp_into_arm_cpu(L.s, g_cpu);
  g_idle_backedge_in_bridge = true;
  runtime_idle_backedge(t);
  g_idle_backedge_in_bridge = false;
}

// A polling loop closed by a taken backward branch with no barrier in it
// gets the idle rule, as in generated code.
inline void idle_rule(BridgeLoop& L, PollingLoop& poll, armv4t::IrOp op, uint32_t target, uint32_t a, uint32_t t,
                      bool barrier) {
  if (op == armv4t::IrOp::B && t == target && t <= a) {
    if (poll.clean && poll.head == t && g_idle_elision_on) idle_backedge(L, t);
    poll.head = t;
    poll.clean = true;
  } else if (barrier) {
    poll.clean = false;
  }
}

// A taken branch, a write of the PC or a change of state: the Thumb bit,
// the call nesting and the idle rule follow it.
inline void control_flow_changed(BridgeLoop& L, PollingLoop& poll, const armv4t::Instr& in, uint32_t a, uint32_t seq,
                                 uint32_t t, bool barrier) {
  publish_state_bit(L);
  if (t != seq && (!L.run.nest.empty() || is_call(in.op))) follow_calls(L, in.op, t);
  if (poll.followed) idle_rule(L, poll, in.op, in.target, a, t, barrier);
}

[[gnu::noinline]] int end_at_stop(BridgeLoop& L) {
  count_interpreted(L.n);
  if (L.n > 1000) {
    g_heavy_line.print("[bridge-heavy] entry_pc=0x%08X stop_pc=0x%08X top_level=%d insns=%llu\n", L.run.entry_pc,
                       L.run.stop, L.run.top_level ? 1 : 0, static_cast<unsigned long long>(L.n));
  }
  store_interp_into_arm_cpu(L.s, g_cpu);
  L.bus->bios_readable = g_cpu.R[15] <= 0x3FFFu;
  if (L.run.restore_stack && !L.run.irq_rule) restore_without_top(L.run.saved_stack);
  return 1;
}

// The limit ran out: 0 for a caller's own limit, else fatal.
[[gnu::noinline]] int end_over_limit(BridgeLoop& L) {
  store_interp_into_arm_cpu(L.s, g_cpu);
  if (L.explicit_limit) return 0;
  const unsigned long long limit = static_cast<unsigned long long>(L.limit);
  char report[320];
  std::snprintf(report, sizeof report,
                "runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %llu instructions without returning to "
                "stop_pc=0x%08X (current pc=0x%08X). Aborting rather than spinning silently.\n",
                L.run.entry_pc, limit, L.run.stop, g_cpu.R[15]);
  char text[256];
  std::snprintf(text, sizeof text,
                "the interpreter bridge for 0x%08X ran %llu instructions without returning to 0x%08X "
                "(current pc=0x%08X)",
                L.run.entry_pc, limit, L.run.stop, g_cpu.R[15]);
  count_interpreted(L.n);
  raise_guest_fault(report, kFatalTraceEvents, text);
  return 1;
}

// A long run still gives the frame loop its turn (new VBlank, halt, quit,
// break address): the full yield rule, with the global register file. The
// run is parked and the host's next dispatch of R15 continues it. True when
// it was parked.
[[gnu::noinline]] bool park_if_yielding(BridgeLoop& L, uint32_t t) {
  store_interp_into_arm_cpu(L.s, g_cpu);
  const bool yield = runtime_should_yield();
  L.plugins = mod_function_entry_any();
  if (!yield) return false;
  count_interpreted(L.n);
  store_interp_into_arm_cpu(L.s, g_cpu);
  L.bus->bios_readable = g_cpu.R[15] <= 0x3FFFu;
  L.run.valid = true;
  L.run.pc = t;
  L.run.thumb = L.s.thumb ? 1u : 0u;
  g_cont = std::move(L.run);
  return true;
}

// The in-line poll: nothing needs the full yield rule (no observer, nothing
// to act on, outside the BIOS, no break at the PC). quiet: the in-line
// charge has just found no observer and nothing to act on, and nothing ran
// since that could change it.
inline bool poll_in_line(const BridgeLoop& L, bool observed, bool quiet) {
  return (quiet || (!observed && g_runtime_fast.attention == 0)) && L.s.r[15] > 0x3FFFu &&
         g_runtime_break_pc != L.s.r[15];
}

// The instruction's cycles charged in line: no observer, no device event
// due, nothing to act on, and it left nothing to the runtime.
inline bool charge_in_line(armv4t::StepResult r, uint32_t cycles, bool observed) {
  const int64_t left = g_event_budget - static_cast<int64_t>(cycles);
  if (GK_RT_UNLIKELY(r > armv4t::StepResult::Branch || observed || g_runtime_fast.attention != 0 || left <= 0))
    return false;
  g_runtime_cycles += cycles;
  g_event_budget = left;
  return true;
}

// What a run keeps from one instruction to the next besides the registers.
struct RunRules {
  // The stop address counts only with the IRQ rule off; the PC compared
  // with it has bit 0 clear, so 1 never matches.
  uint32_t stop;
  bool static_rule;  // a generated function at the new PC ends the run
  uint32_t entry_pc;
  uint64_t limit;
};

// The instructions of a run in one state (ARM or Thumb), until the state
// changes (false) or the run ends (true, with its result). Each is fetched
// and decoded through the cache (which checks the word at the address every
// time), executed and charged; then come the control-flow rules, the stop
// rules, the limit and the poll.
template <bool kThumb>
bool run_in_state(BridgeLoop& L, const RunRules& rules, PollingLoop& poll, FetchWindow& window, int* result) {
  constexpr uint32_t kWidth = kThumb ? 2u : 4u;
  gba::GbaBus* const bus = L.bus;
  armv4t::DecodeCache& cache = L.cache;
  uint64_t n = L.n;
  auto end = [&](int r) {
    *result = r;
    return true;
  };
  while (true) {
    const uint32_t a = L.s.r[15];
    const bool observed = L.plugins || (g_runtime_trace_enabled | g_runtime_insn_trace) != 0;
    if (GK_RT_UNLIKELY(observed)) {
      L.n = n;
      if (observe_instruction(L, a)) return end(end_for_mod(L));
    } else {
      g_cpu.R[15] = a;
      bus->bios_readable = a <= 0x3FFFu;
    }

    const armv4t::CachedInstr& e = cache.lookup(a, kThumb, window.fetch(*bus, a, kThumb));
    const bool barrier = poll.clean && idle_barrier(e.in);
    const uint32_t mode_before = L.s.cpsr.mode;
    uint32_t cycles = 1;
    const armv4t::StepResult r = armv4t::Interpreter::execute(L.s, L.cbus, e.in, e.handler, &cycles);
    const uint32_t seq = a + kWidth;
    // A nested run (an interrupt taken in the charge, a SWI) reuses the
    // cache's entries: what comes after needs this copy of the record.
    armv4t::Instr in_copy;
    const armv4t::Instr* in = &e.in;
    bool quiet = charge_in_line(r, cycles, observed);
    if (GK_RT_UNLIKELY(!quiet)) {
      L.n = n;
      if (unexecutable(r)) return end(fail_unexecutable(L, r, a, kThumb));
      in_copy = e.in;
      in = &in_copy;
      settle_through_runtime(L, r, cycles, seq, mode_before, in->aux_imm);
    }

    const uint32_t t = L.s.r[15] & ~1u;
    const bool same_state = L.s.thumb == kThumb;
    if (GK_RT_LIKELY(t == seq && same_state)) {
      if (barrier) poll.clean = false;
    } else {
      // The idle rule may run the runtime.
      quiet = quiet && !poll.followed;
      control_flow_changed(L, poll, *in, a, seq, t, barrier);
    }
    ++n;
    L.n = n;
    // Control reached the stop address, or (top level, or inside an
    // interrupt handler) code with a generated function, by a branch or by
    // running on into it.
    if (t == rules.stop ||
        (GK_RT_UNLIKELY(rules.static_rule) && t != rules.entry_pc && g_static_entries.has(L.s.r[15], L.s.thumb)))
      return end(end_at_stop(L));
    if (GK_RT_UNLIKELY(n > rules.limit)) return end(end_over_limit(L));
    if (GK_RT_UNLIKELY(!poll_in_line(L, observed, quiet)) && park_if_yielding(L, t)) return end(1);
    if (GK_RT_UNLIKELY(L.s.thumb != kThumb)) return false;
  }
}

// The interpreter loop shared by a fresh bridge run and a continued one.
int bridge_run(BridgeContinuation run, uint64_t limit, bool explicit_limit) {
  BridgeLoop L(std::move(run), limit, explicit_limit, active_bus());
  load_arm_cpu_into_interp(g_cpu, L.s);
  L.s.r[15] = L.run.pc;
  L.s.thumb = L.run.thumb != 0;
  L.s.cpsr.t = L.run.thumb & 1u;
  L.plugins = mod_function_entry_any();
  publish_state_bit(L);
  const RunRules rules{L.run.irq_rule ? 1u : L.run.stop, L.run.irq_rule || L.run.top_level, L.run.entry_pc, limit};
  PollingLoop poll{g_idle_elision_on};
  FetchWindow window;
  int result = 0;
  while (!(L.s.thumb ? run_in_state<true>(L, rules, poll, window, &result)
                     : run_in_state<false>(L, rules, poll, window, &result))) {
  }
  return result;
}

// Empty RAM is an empty subroutine: straight back to the stop address. A
// guest that keeps coming back to it without anything running in between
// can never go on, and the run stops.
[[gnu::noinline]] void return_from_empty_ram(uint32_t pc, const BridgeContinuation& run) {
  g_empty_ram_line.print(
      "runtime_arm: dispatch into empty RAM pc=0x%08X — treating as empty subroutine, return to stop_pc=0x%08X\n", pc,
      run.stop);
  g_cpu.R[15] = run.stop;
  if (run.restore_stack) restore_without_top(run.saved_stack);
  EmptyReturnRun& e = g_empty_returns;
  const uint32_t entry = pc & ~1u;
  if (e.pc != entry || e.stop != run.stop || e.thumb != run.thumb || e.cycles != g_runtime_cycles ||
      e.state_epoch != g_runtime_state_epoch)
    e = EmptyReturnRun{entry, run.stop, run.thumb, g_runtime_cycles, g_runtime_state_epoch, 0};
  if (++e.count < kEmptyReturnLimit) return;
  char report[224];
  std::snprintf(report, sizeof report,
                "runtime_arm: dispatch into empty RAM pc=0x%08X returned to stop_pc=0x%08X %u times in a row "
                "without running an instruction; the guest cannot go on.\n",
                entry, run.stop, e.count);
  char text[160];
  std::snprintf(text, sizeof text,
                "the guest returned %u times in a row from empty RAM at 0x%08X to 0x%08X without running an "
                "instruction",
                e.count, entry, run.stop);
  e = EmptyReturnRun{};
  raise_guest_fault(report, kFatalTraceEvents, text);
}

}  // namespace

int bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns) {
  const bool explicit_limit = max_insns != 0;
  const uint64_t limit = explicit_limit ? max_insns : kDefaultBridgeLimit;
  gba::GbaBus* bus = active_bus();
  if (bus == nullptr) {
    std::fprintf(stderr, "runtime_arm: bridge interpret for pc=0x%08X with no active bus — cannot bridge.\n", pc);
    runtime_fatal_dump(96);
  }
  const uint32_t entry = pc & ~1u;
  BridgeContinuation run;
  run.pc = pc;
  run.thumb = thumb ? 1u : 0u;
  run.entry_pc = entry;
  const uint32_t depth = runtime_call_stack_depth();
  if (stop_pc != 0) {
    run.stop = stop_pc & ~1u;
    run.irq_rule = false;
  } else if (depth > 0) {
    run.stop = runtime_call_stack_data()[depth - 1] & ~1u;
    run.irq_rule = g_irq_nest_depth != 0;
  } else {
    run.top_level = true;
    run.stop = g_cpu.R[14] & ~1u;
    bool notice = false;
    {
      std::lock_guard<std::mutex> lk(g_miss_mtx);
      MissRec& rec = g_misses[entry];
      if (!rec.top_level_noticed) {
        rec.top_level_noticed = true;
        notice = true;
      }
    }
    if (notice && sw::is_on(sw::GBAKILN_SELFHEAL_VERBOSE)) {
      std::fprintf(stderr,
                   "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return stack) for pc=0x%08X; "
                   "LR=0x%08X (fallback stop) - will heal to the next static entry. [logged once/PC; see exit "
                   "miss-report for counts]\n",
                   entry, run.stop);
    }
    run.irq_rule = g_irq_nest_depth != 0;
  }
  if (depth > 0) {
    const uint32_t* data = runtime_call_stack_data();
    run.saved_stack.assign(data, data + depth);
    run.restore_stack = true;
  }

  if (pc >= 0x02000000u && pc <= 0x03FFFFFFu) {
    bool empty = true;
    for (uint32_t k = 0; k < 4 && empty; ++k) empty = bus->read32((pc + 4u * k) & ~3u) == 0;
    if (empty) {
      return_from_empty_ram(pc, run);
      return 1;
    }
  }

  g_bridge_max_call_depth = 0;
  g_cont.valid = false;
  return bridge_run(std::move(run), limit, explicit_limit);
}

void self_heal_reset() {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  g_misses.clear();
  g_interp_insns = 0;
  g_cont = BridgeContinuation{};
  g_empty_returns = EmptyReturnRun{};
}

void self_heal_set_program_identity(const char* title, const char* code, const char* sha1) {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  g_prog_title = title ? title : "";
  g_prog_code = code ? code : "";
  g_prog_sha1 = sha1 ? sha1 : "";
}

bool self_heal_any_misses() {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  return !g_misses.empty();
}

uint32_t self_heal_distinct_misses() {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  return static_cast<uint32_t>(g_misses.size());
}

uint64_t self_heal_interpreted_insns() {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  return g_interp_insns;
}

std::vector<SelfHealMiss> self_heal_miss_rows() {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  std::vector<SelfHealMiss> rows;
  rows.reserve(g_misses.size());
  for (const auto& [pc, rec] : g_misses) rows.push_back({pc, static_cast<uint8_t>(rec.thumb ? 1 : 0), rec.bridged});
  return rows;
}

void self_heal_identity(std::string* title, std::string* code, std::string* sha1) {
  std::lock_guard<std::mutex> lk(g_miss_mtx);
  *title = g_prog_title;
  *code = g_prog_code;
  *sha1 = g_prog_sha1;
}

}  // namespace gbakiln

extern "C" {

int runtime_dispatch_miss(uint32_t target) {
  using namespace gbakiln;
  const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
  const uint32_t pc = target & ~1u;

  // A parked bridge run continues where it gave way to the frame loop.
  if (g_cont.valid && g_cont.pc == pc && g_cont.thumb == thumb && !sw::is_on(sw::GBAKILN_STRICT_STATIC)) {
    BridgeContinuation run = std::move(g_cont);
    g_cont = BridgeContinuation{};
    return bridge_run(std::move(run), kDefaultBridgeLimit, false);
  }

  dump_ram_once(pc);
  if (sw::is_on(sw::GBAKILN_STRICT_STATIC)) {
    std::fprintf(stderr,
                 "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) — interpreter and overlay fallback "
                 "are disabled. Add reviewed static discovery/code-copy metadata and regenerate.\n",
                 pc, mode_name(thumb));
    runtime_fatal_dump(96);
  }
  bool first = false;
  {
    std::lock_guard<std::mutex> lk(g_miss_mtx);
    MissRec& rec = g_misses[pc];
    rec.thumb = thumb != 0;
    first = rec.bridged == 0;
    ++rec.bridged;
  }
  if (first) first_miss_diagnostics(pc, thumb);
  if (overlay_service_request_compile(pc, thumb != 0)) {
    if (const int ran = overlay_try_dispatch(pc, static_cast<int>(thumb)); ran != 0) return ran;
  }
  return bridge_interpret(pc, thumb, 0, 0);
}

int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns) {
  return gbakiln::bridge_interpret(pc, thumb != 0 ? 1u : 0u, stop_pc, max_insns);
}

void runtime_unimplemented_op(const char* op_name, uint32_t addr) {
  std::fprintf(stderr,
               "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss — NOT "
               "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
               op_name ? op_name : "(null)", addr);
  gbakiln::runtime_fatal_dump(96);
}

}  // extern "C"

namespace gbakiln {

void reset_miss_records_state() {
  self_heal_reset();
  g_bridge_max_call_depth = 0;
}

}  // namespace gbakiln
