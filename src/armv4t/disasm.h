// One-line text of a decoded instruction, written as a comment in front of
// every emitted guest instruction. The exact characters are part of the form
// of generated sources.
#pragma once

#include <string>

#include "src/armv4t/instr.h"

namespace armv4t {

std::string format_ir(const Instr& in);

// "eq".."le" for 0-13, "" for always, "nv" for 15, "??" otherwise.
const char* cond_text(Cond c);

// "UND", "and".."msr"; "?" for values outside the operation table.
const char* ir_op_name(IrOp op);

}  // namespace armv4t
