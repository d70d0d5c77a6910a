// What the frame loop sees of idle-loop elision.
//
// A function that is one branch to itself (`b .`) returns to the frame loop
// at every turn, so skipping its iterations skips frame-loop turns. The frame
// loop says how many turns may be skipped before its next turn (none unless
// it says so, so that callers that count turns themselves see every one) and
// adds the turns skipped during a turn to its own count.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace gbakiln {

// At most `turns` frame-loop turns may be skipped until the next call.
void idle_allow_turn_skips(uint64_t turns);
// Frame-loop turns skipped since the last call; resets the count.
uint64_t idle_take_skipped_turns();

// The frame loop's turn while the CPU is halted: charges the cycles from one
// device event to the next until an interrupt ends the halt or `budget`
// cycles have gone by, as one runtime_tick per step would (while a serial
// transfer runs, its end does not cut the steps; the sound unit's sample
// events do). Returns the cycles charged.
uint32_t idle_run_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t budget);

}  // namespace gbakiln
