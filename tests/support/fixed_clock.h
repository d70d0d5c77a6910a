// A host clock that stands still for the cartridge clock: its snapshot part
// follows the host's time, so two runs of one machine state save the same
// bytes however long they take.
#pragma once

#include <cstdint>
#include <ctime>

namespace test_clock {

// 1 January 2026, midnight.
inline bool fixed_local_time(std::tm& out) {
  out = std::tm{};
  out.tm_year = 126;
  out.tm_mday = 1;
  return true;
}
inline uint64_t fixed_monotonic_ns() { return 1000000000ull; }

}  // namespace test_clock
