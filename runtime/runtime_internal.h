// Runtime services shared between the runtime's own translation units and
// the interrupt-entry and scheduler code. Not part of the generated-code
// interface.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/runtime_arm.h"

namespace gbakiln {

// Recomputes g_runtime_fast.attention (runtime_inline.h) from the state it
// summarises (active_devices.cpp).
void refresh_attention();

// Bank number of a mode value: 0 User/System (and every invalid mode),
// 1 FIQ, 2 IRQ, 3 Supervisor, 4 Abort, 5 Undefined.
uint32_t mode_bank_index(uint32_t mode);

// Moves r13/r14 (and r8-r12 when FIQ is left or entered) of the mode being
// left into its bank and loads those of the mode being entered. Always
// swaps; callers that only swap on a bank change test that themselves.
void swap_banks(uint32_t old_mode, uint32_t new_mode);

// Marks the current interrupt level as returned (its handler loop ends).
void mark_irq_returned();

// IRQ continuations of a suspended, resumable dispatch (multiplayer mode).
std::vector<RuntimeIrqContinuation>& runtime_irq_continuations();

// Whether any mod function-entry plugin is enabled (mod_plugins.cpp).
bool mod_function_entry_any();

// Session execution (the slicing interface of runtime_arm.h): while it is
// on, the scheduler only counts cycles, the bus leaves the devices where
// they are, the machine's hooks stay quiet and idle-loop elision stands
// down; the slicing driver steps the devices itself.
extern bool g_session_execution;

// Prints the newest n trace events and aborts the process.
[[noreturn]] void runtime_fatal_dump(uint32_t n_events);

}  // namespace gbakiln
