// States that drive the guest where it cannot go on, made from a real state
// file by setting words of its CPU block, in the state layout's order (R0-R15,
// CPSR, the SP, LR and SPSR banks, user R8-R12, FIQ R8-R12). Each run of one
// must end at its limit or through the stop path ("guest stopped: "), with
// bounded output, whichever way the program runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace session_test {

struct CraftedState {
  const char* name;
  std::vector<std::pair<int, uint32_t>> words;  // word index in the CPU block, value
};

inline const std::vector<CraftedState>& crafted_states() {
  static const std::vector<CraftedState> crafts = {
      // The next return goes to empty work RAM, whose return goes to itself.
      {"return into empty RAM at its own address", {{14, 0x03007F00}, {36, 0x18}}},
      // The interrupt handler ends up running open-bus zeros for ever.
      {"interrupt handler that never returns", {{17, 0x03007FF0}}},
  };
  return crafts;
}

inline uint32_t state_u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(b[at + k])) << (8 * k);
  return v;
}

// Where the CPU block's payload starts (the sections follow the 52-byte
// header); 0 when the state has none.
inline size_t state_cpu_block(const std::string& state) {
  for (size_t at = 52; at + 8 <= state.size(); at += 8 + state_u32(state, at + 4)) {
    if (state.compare(at, 4, "CPU0") == 0) return at + 8;
  }
  return 0;
}

// good with the craft's words set; good must have a CPU block.
inline std::string craft_state(const std::string& good, const CraftedState& c) {
  std::string b = good;
  const size_t cpu = state_cpu_block(good);
  for (const auto& [word, value] : c.words) {
    for (int k = 0; k < 4; ++k) b[cpu + 4 * word + k] = static_cast<char>(value >> (8 * k));
  }
  return b;
}

}  // namespace session_test
