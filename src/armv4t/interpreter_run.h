// A run of guest instructions on the reference interpreter without the
// caller's loop around every step. Instructions come from the decode cache;
// while the program counter stays inside a window of code memory that the
// host can read in place, the word is read there instead of by a full fetch.
// Every instruction still checks its cached record against the word in
// memory, so code that changes under the run is decoded again.
#pragma once

#include <cstdint>
#include <cstring>

#include "src/armv4t/decode_cache.h"
#include "src/armv4t/interpreter.h"

namespace armv4t {

// Guest addresses [first, first + size) sit at host[0 .. size) and reading
// them has no side effect. An empty window (size 0) holds nothing.
struct CodeWindow {
  const u8* host = nullptr;
  u32 first = 0;
  u32 size = 0;
};

namespace run_detail {

// A window as the run of one instruction set sees it: the offsets from
// `first` at which a whole instruction starts are those below `starts`.
template <bool THUMB>
struct Starts {
  static constexpr u32 kWidth = THUMB ? 2u : 4u;
  const u8* host = nullptr;
  u32 first = 0;
  u32 starts = 0;

  static Starts of(const CodeWindow& w) { return {w.host, w.first, w.size >= kWidth ? w.size - kWidth + 1 : 0}; }
  u32 read(u32 off) const {
    const u8* p = host + off;
    if constexpr (THUMB) {
      return u32{p[0]} | (u32{p[1]} << 8);
    } else {
      u32 v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
};

}  // namespace run_detail

struct RunOutcome {
  // Swi, Undefined or NotImplemented: the instruction at r15 did not run
  // (r15 unchanged). ExceptionReturn: it ran and is counted. Ok otherwise.
  StepResult result = StepResult::Ok;
  uint64_t instructions = 0;
  uint64_t cycles = 0;
};

namespace run_detail {

// The run in one instruction set. Returns Branch when the state changed,
// Ok at the stop address or the limit, and otherwise the result that ended
// the run.
template <bool THUMB, class Host>
StepResult run_in_state(CPUState& s, Bus& bus, DecodeCache& cache, Host& host, u32 stop_pc, uint64_t max_insns,
                        RunOutcome& out) {
  Starts<THUMB> w{};
  const uint64_t budget = max_insns > out.instructions ? max_insns - out.instructions : 0;
  uint64_t left = budget, cycles = 0;
  StepResult end = StepResult::Ok;
  for (; left != 0; --left) {
    const u32 pc = s.r[15];
    if (pc == stop_pc) break;
    host.before(pc, THUMB);
    u32 off = pc - w.first;
    if (off >= w.starts) [[unlikely]] {
      w = Starts<THUMB>::of(host.window(pc, THUMB));
      off = pc - w.first;
    }
    const u32 word = off < w.starts ? w.read(off) : host.fetch(pc, THUMB);
    const CachedInstr& e = cache.lookup_in<THUMB>(pc, word);
    u32 c = 0;
    const StepResult r = Interpreter::execute(s, bus, e.in, e.handler, &c);
    if (r != StepResult::Ok || e.run_flags != 0) [[unlikely]] {
      if (r >= StepResult::Swi) {  // did not run
        end = r;
        break;
      }
      if (e.run_flags & CachedInstr::kWritesMemory) w.starts = 0;
      if (r == StepResult::ExceptionReturn || ((e.run_flags & CachedInstr::kMayChangeState) && s.thumb != THUMB)) {
        cycles += c;
        --left;
        end = r == StepResult::ExceptionReturn ? r : StepResult::Branch;
        break;
      }
    }
    cycles += c;
  }
  out.instructions += budget - left;
  out.cycles += cycles;
  return end;
}

}  // namespace run_detail

// Runs from r15 until r15 equals `stop_pc` before an instruction, until
// `max_insns` instructions have run, or until an instruction returns
// anything but Ok or Branch. `host` supplies, for an address and state:
//   void before(u32 pc, bool thumb)          bookkeeping before each instruction
//   CodeWindow window(u32 pc, bool thumb)    in-place code memory around pc
//   u32 fetch(u32 pc, bool thumb)            the full fetch outside a window
// A window is given up after any instruction that may write memory (a store
// can remap what the window covers) and whenever r15 leaves it.
template <class Host>
RunOutcome run(CPUState& s, Bus& bus, DecodeCache& cache, Host& host, u32 stop_pc, uint64_t max_insns) {
  RunOutcome out;
  StepResult r;
  do {
    r = s.thumb ? run_detail::run_in_state<true>(s, bus, cache, host, stop_pc, max_insns, out)
                : run_detail::run_in_state<false>(s, bus, cache, host, stop_pc, max_insns, out);
  } while (r == StepResult::Branch);
  out.result = r;
  return out;
}

}  // namespace armv4t
