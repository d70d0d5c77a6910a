// What a polling loop overwrites before it reads it.
//
// Every path through a loop starts with the straight run of instructions at
// its head, up to the first instruction that can change the flow. A register
// or flag that an unconditional instruction of that run writes before any
// instruction of it reads is dead when the loop starts again: no turn ever
// sees the value the last turn left in it. The idle rule ignores such
// registers when it tells whether a turn repeated the last one (a polling
// loop loads the polled value into one and sets the flags from it).
//
// Only a small set of load, compare, move and data-processing forms is
// understood; the run ends at the first instruction that is not one of them.
#pragma once

#include <cstdint>

namespace gbakiln {

struct LoopEntryDead {
  uint16_t registers = 0;  // bit n: rn (r0-r14)
  uint32_t flags = 0;      // the dead ones of the N, Z, C and V bits of the status word
};

// Reads the instruction (a halfword in Thumb state, a word in ARM state) at
// an address; false when there is none to read.
using LoopCodeFetch = bool (*)(uint32_t addr, bool thumb, uint32_t* insn, void* ctx);

// The dead registers and flags at the head of the loop at `head`, looking at
// no more than `max_insns` instructions.
LoopEntryDead loop_entry_dead(uint32_t head, bool thumb, LoopCodeFetch fetch, void* ctx, int max_insns = 16);

// A loop of exactly three instructions: an unsigned load into `value_reg`
// (from registers other than it, no write-back), one test of that register
// that sets the flags, and a conditional branch back to the head. A turn then
// depends on the loaded value only through the bits of `mask` (or of the
// register `mask_reg`, when `mask_in_reg`): two values equal there leave the
// same flags, and the register itself is overwritten at the next head. The
// tests understood: TST with a register or (in ARM state) an immediate, and
// (in Thumb state) a left shift of the register into itself by 1-31, whose
// flags see bits 0 to 32 - shift; the register then holds the value shifted
// left by `shift`.
struct LoopPollTest {
  bool known = false;
  uint32_t value_reg = 0;
  bool mask_in_reg = false;
  uint32_t mask_reg = 0;
  uint32_t mask = 0xFFFFFFFFu;
  uint32_t shift = 0;
};
LoopPollTest loop_poll_test(uint32_t head, bool thumb, LoopCodeFetch fetch, void* ctx);

}  // namespace gbakiln
