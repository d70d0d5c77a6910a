// Dead ends of the guest: an instruction the interpreter cannot execute, an
// interpreter bridge that never comes back, interrupts nested deeper than
// the host stack allows. Such a fault stops the run (everything unwinds as
// on quit) but not the process: the session reports it, ends with a
// non-zero exit code and does not write a battery save it cannot trust; the
// debugging service answers with the message instead.
#pragma once

#include <cstdint>
#include <string>

namespace gbakiln {

// The one stop path. For the first fault of the run: prints report to
// standard error as given (it carries its own line ends), dumps the newest
// trace_events trace events, prints "guest stopped: " with summary, records
// summary as the fault and makes the guest yield at once. Later faults
// before a clear print nothing and are ignored.
void raise_guest_fault(const std::string& report, uint32_t trace_events, const std::string& summary);
bool guest_faulted();
// The recorded summary; empty without a fault.
std::string guest_fault_message();
// Forgets the fault and lets the guest run again (after a new state load).
void clear_guest_fault();

}  // namespace gbakiln
