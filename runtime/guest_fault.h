// Dead ends of the guest: an instruction the interpreter cannot execute, or
// an interpreter bridge that never comes back. Such a fault stops the run
// (everything unwinds as on quit) but not the process: the session reports
// it, ends with a non-zero exit code and does not write a battery save it
// cannot trust; the debugging service answers with the message instead.
#pragma once

#include <string>

namespace gbakiln {

// Records the first fault of the run, prints it once and makes the guest
// yield at once. Later faults before a clear are ignored.
void raise_guest_fault(const std::string& message);
bool guest_faulted();
// The recorded message; empty without a fault.
std::string guest_fault_message();
// Forgets the fault and lets the guest run again (after a new state load).
void clear_guest_fault();

}  // namespace gbakiln
