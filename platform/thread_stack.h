// The host stack of the calling thread.
#pragma once

#include <cstdint>

namespace platform {

// The lowest and one past the highest address of the calling thread's stack
// (the stack grows down towards low). False when the host cannot tell.
bool thread_stack_bounds(uintptr_t* low, uintptr_t* high);

}  // namespace platform
