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

// The run's end. The frame loop checks its end conditions between two
// slices, and a slice ends at the next VBlank; a guest that stays inside an
// interrupt handler (run by generated code or by the interpreter bridge)
// does not end its slice and would run past them. The loop says where the
// run ends, and the runtime ends it there from whatever is running the
// guest: through the quit latch that every path obeys (generated code
// yields, an interrupt handler is left where it stands, the bridge parks),
// as a quit does, without a fault.
//
// A VBlank at picture frame end_frame or later (UINT64_MAX: no frame limit),
// or any VBlank of a slice marked last, makes the end due. The loop gets its
// turn there unless an interrupt handler is running. A handler that has run
// since the frame started (no interrupt taken since) ends the run at that
// VBlank; any other handler ends it when it is still running as the next
// frame starts.
//
// The loop calls set_run_end before every slice. When the runtime ended the
// previous slice, that lets the guest run on (for a driver whose run goes on
// after a slice's end, such as the debugging service's steps); a fault or a
// quit stays.
void set_run_end(uint64_t end_frame, bool last_slice);
// No end conditions any more; a quit latch the runtime set to end the run is
// taken back (a fault's stays).
void clear_run_end();
// From any thread: the run is to end now (a quit); the guest ends it at the
// next frame start.
void request_run_end();
bool run_end_requested();
// The machine's host, at every VBlank start (with the picture frame) and
// every frame start.
void run_end_at_vblank(uint64_t frame);
void run_end_at_frame_start();

}  // namespace gbakiln
