// Save states that pass the loader, run: valid images of a busy cartridge
// (translated with the BIOS stand-in) damaged at input-chosen places, loaded
// and then run for a frame. A state that passes every load check can still
// drive the machine somewhere no check looks (interrupts nested without
// end, code in damaged work RAM, a handler that never returns); whatever it
// does, the run must end in a frame or in a clean stop, never in a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "busy_states.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"

namespace {

constexpr uint64_t kMaxSlices = 4000;  // a frame is a few hundred slices at most

// One frame of the loaded state, or less when the run stops.
void run_a_frame(e2e::Machine& m) {
  const uint64_t frame = m.ppu->frame;
  for (uint64_t n = 0; n < kMaxSlices && m.ppu->frame == frame; ++n) {
    m.slice();
    if (gbakiln::guest_faulted()) break;
  }
  if (g_irq_nest_depth != 0) __builtin_trap();  // every interrupt level has unwound
  if (gbakiln::guest_faulted() && gbakiln::guest_fault_message().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_states::BusyStates w;
  if (size < 1) return 0;
  // The mode picks the seed; then pairs of (24-bit offset, xor value).
  if (!w.load(w.damaged(data, size, 1))) return 0;
  run_a_frame(w.m);
  return 0;
}
