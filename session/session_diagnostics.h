// The session diagnostics file, written by the game session at its end and
// by the windowed run when the window goes to the background or the process
// is ending.
#pragma once

#include <cstdint>

#include "session/run_options.h"

namespace gbakiln {

// The session diagnostics file (see the shutdown); does nothing unless the
// game supplies a touch or diagnostics provider and GBAKILN_SESSION_DIAGNOSTICS
// is on.
void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame);

}  // namespace gbakiln
