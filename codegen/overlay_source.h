// The overlay source emitter: the C source of one run-time overlay, the
// guest function at a missed address wrapped with the exports the runtime's
// overlay loader looks up (runtime/overlay_compile.cpp). The text includes
// runtime/overlay_runtime_arm.h, the callbacks table of the overlay ABI.
#pragma once

#include <cstdint>
#include <string>

namespace gbakiln {

// The overlay interface version: what every overlay's overlay_abi returns and
// the loader accepts. It names the layout of the callbacks table in
// runtime/overlay_runtime_arm.h and changes with it.
constexpr uint32_t kOverlayAbi = 6;

// Complete C source of the overlay for the function at pc, or "" when the
// finder found none there in that instruction set. *end_out (when given)
// receives the function's exclusive end address.
std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                           uint32_t* end_out);

}  // namespace gbakiln
