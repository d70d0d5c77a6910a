// What the frame loop sees of idle-loop elision.
//
// A function that is one branch to itself (`b .`) returns to the frame loop
// at every turn, so skipping its iterations skips frame-loop turns. The frame
// loop says how many turns may be skipped before its next turn (none unless
// it says so, so that callers that count turns themselves see every one) and
// adds the turns skipped during a turn to its own count.
#pragma once

#include <cstdint>

namespace gbakiln {

// At most `turns` frame-loop turns may be skipped until the next call.
void idle_allow_turn_skips(uint64_t turns);
// Frame-loop turns skipped since the last call; resets the count.
uint64_t idle_take_skipped_turns();

}  // namespace gbakiln
