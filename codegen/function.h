// Records shared by the function finder, the body emitter and the overlay
// emitter: the instruction-set byte, the key of an address and instruction
// set, the discovery seed and the discovered function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gbakiln {

// 0 ARM, 1 Thumb. Every consumer treats 1 as Thumb and anything else as ARM.
using CpuMode = uint8_t;
inline constexpr CpuMode kModeArm = 0;
inline constexpr CpuMode kModeThumb = 1;

inline bool is_thumb(CpuMode m) { return m == kModeThumb; }

// Key of an address and instruction set: address * 2 + 1 for Thumb.
inline uint64_t mode_key(uint32_t addr, CpuMode mode) { return uint64_t(addr) * 2u + (is_thumb(mode) ? 1u : 0u); }

struct FunctionSeed {
  uint32_t addr = 0;
  CpuMode mode = kModeArm;
  std::string name;     // empty: the walk names the function
  uint32_t source = 0;  // image address of the bytes at addr; 0: derive it
  bool probe = false;   // speculative: a walk that meets data is discarded
  bool resume = false;  // an entry into the middle of a function
};

struct Function {
  uint32_t start = 0;
  uint32_t source = 0;  // image address of the byte at start (0: same as start)
  CpuMode mode = kModeArm;
  std::string name;
  uint32_t end = 0;       // exclusive end of the emitted code
  uint32_t walk_end = 0;  // exclusive end found by the walk
  std::vector<uint32_t> targets;
  bool has_indirect = false;
  std::vector<uint32_t> resume_pcs;  // ascending
  bool folded = false;

  Function() = default;
  Function(Function&&) = default;
  Function& operator=(Function&&) = default;
  Function(const Function&) = default;
  Function& operator=(const Function&) = default;
};

}  // namespace gbakiln
