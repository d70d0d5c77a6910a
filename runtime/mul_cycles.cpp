// Multiplier early-termination cost for generated code.
#include "runtime/runtime_arm.h"
#include "src/armv4t/decoder.h"

extern "C" uint32_t runtime_mul_cycles(uint32_t operand, uint32_t is_signed, uint32_t base) {
  return armv4t::mul_wait_cycles(operand, is_signed != 0, base);
}
