// What a device may ask of the processor that drives it: the guest cycle
// count and the address of the instruction in progress. The runtime
// implements it for the bus it runs (publishing a bus connects it); a device
// without one reads both as 0.
#pragma once

#include <cstdint>

namespace gba {

class CpuTime {
 public:
  virtual ~CpuTime() = default;
  // Guest cycles since the start of the run.
  virtual uint64_t cycles() const = 0;
  // Address of the guest instruction in progress.
  virtual uint32_t current_pc() const = 0;
};

}  // namespace gba
