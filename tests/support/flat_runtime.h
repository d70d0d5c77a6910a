// Test harness for generated code: the runtime services that the full
// machine's scheduler provides (cycle ticks, yield rule, idle back-edges,
// the bus access functions, SWI entry), implemented over a gktest::FlatBus.
// Tests link it as gk_flat_runtime in place of gk_runtime; it brings the
// runtime's core, which provides dispatch, the call-return stack, the flag
// helpers and the register file.
#pragma once

#include <cstdint>

#include "tests/support/flat_bus.h"

namespace gktest {

// The bus the bus_* functions and runtime_mem_cycles use; null detaches
// (reads then return 0, writes are dropped, accesses cost 1 cycle).
void flat_runtime_attach(FlatBus* bus);
FlatBus* flat_runtime_bus();

// Clears g_runtime_cycles, the counters below and the yield settings.
void flat_runtime_reset();

// Yield rules of runtime_should_yield. With yield_every_instruction on, the
// first poll at each new R15 yields and the next poll at the same address
// (the resumed instruction) runs it. yield_now makes every poll yield.
void flat_runtime_yield_every_instruction(bool on);
void flat_runtime_yield_now(bool on);

struct FlatRuntimeCounters {
  uint64_t yields = 0;          // polls that answered true
  uint64_t idle_backedges = 0;  // runtime_idle_backedge calls
  uint32_t last_idle_pc = 0;
  uint64_t swis = 0;      // runtime_swi calls
  uint32_t last_swi = 0;  // comment field of the last one
};
const FlatRuntimeCounters& flat_runtime_counters();

}  // namespace gktest
