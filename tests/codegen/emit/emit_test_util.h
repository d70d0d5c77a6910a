// Helpers of the emitter tests: building code images and splitting text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/function.h"

namespace emit_test {

// Each halfword is stored low byte first, so 0x4770 becomes 70 47.
inline std::vector<uint8_t> thumb_image(std::initializer_list<uint16_t> hs) {
  std::vector<uint8_t> v;
  for (uint16_t h : hs) {
    v.push_back(static_cast<uint8_t>(h));
    v.push_back(static_cast<uint8_t>(h >> 8));
  }
  return v;
}

// Each word is stored low byte first, as the translator reads it from ROM.
inline std::vector<uint8_t> arm_image(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> v;
  for (uint32_t w : ws)
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return v;
}

// Empty lines inside the text are kept, but a final newline adds no extra entry: "a\n\nb\n" gives
// "a", "" and "b".
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);) out.push_back(l);
  return out;
}

// walk_end is set equal to end, and without a resume list the function can only be entered at
// start.
inline gbakiln::Function make_fn(uint32_t start, uint32_t end, gbakiln::CpuMode mode,
                                 std::vector<uint32_t> resume = {}) {
  gbakiln::Function f;
  f.start = start;
  f.end = end;
  f.walk_end = end;
  f.mode = mode;
  f.resume_pcs = std::move(resume);
  return f;
}

}  // namespace emit_test
