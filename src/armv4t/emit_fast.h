// The fast form of a straight-line stretch of a generated function, placed
// before the per-instruction form of the stretch's first instruction.
//
// At run time one check at the stretch's entry (runtime/runtime_inline.h,
// rt_fast_block_ok) decides whether the whole stretch can run before anything
// could need it to stop: attention clear, more cycles left before the next
// device event than the stretch can take at most (each load or store at its
// worst wait states; a path checks again after each branch inside it, so
// only its first piece counts here), no break on any of its instructions.
// Then the stretch runs with the guest registers it uses in locals, its
// flags in a local status word (computed only where a later instruction or
// an exit reads them), and R15, the registers and the cycles written back
// once at its exit.
// A load or store whose address is not plain work RAM or cartridge ROM (I/O,
// video memory, the save chip, anything that could raise attention) leaves the
// stretch before it: everything so far is written back and the
// per-instruction form runs that instruction. Only instructions that cannot
// change the CPU's state from outside the stretch are members; everything
// else (mode and status writes, SWI, exception returns, writes to R15 other
// than a direct branch at the end) runs in the per-instruction form.
//
// Labels the text jumps to: "L_%08X" of the per-instruction form of an exit
// address, and "S_%08X" of the stretch's own first instruction (the
// per-instruction form of it, which the body emitter places right after the
// fast text). The fast text itself stands behind the label "L_%08X" of its
// first instruction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/armv4t/emit.h"

namespace armv4t {

// Whether the instruction may run inside a fast stretch. A direct branch
// without link (B) may end one.
bool fast_stretch_member(const Instr& in, const CodegenCtx& ctx);

struct FastStretchText {
  std::string text;
  // Addresses whose per-instruction label "L_%08X" the text jumps to.
  std::vector<u32> slow_labels;
  // The most cycles the stretch can take (what the entry check compares).
  uint64_t bound = 0;
};

// The fast text of `body`: members in the order they run, a path. Where one
// member does not follow the one before it in the code, the one before is a
// B and the path follows its taken side; every other B is followed on its
// not-taken side, except the last member, which may be any B. A path whose
// last member goes on at the first member's address goes round again in the
// locals. Members outside [ctx.start, ctx.end) are other functions' code of
// the same image: the stretch then runs only while entering those functions
// directly does nothing else (rt_fast_path_ok), and its exits there go into
// them. An exit at or past `tail_from` within the function continues where
// the function's fall-through tail does, at ctx.end.
FastStretchText emit_fast_stretch(const std::vector<Instr>& body, const CodegenCtx& ctx, u32 tail_from);

}  // namespace armv4t
