// A fingerprint of a record's layout, for records handed between separately
// built parts of the program (the window module's table, session/window_module.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace gbakiln {

// A fingerprint of a record's layout: FNV-1a over its size and alignment and
// then each field's offset and size, in declaration order.
constexpr uint32_t layout_fingerprint(std::initializer_list<size_t> numbers) {
  uint32_t h = 2166136261u;
  for (size_t n : numbers) {
    for (int byte = 0; byte < 8; ++byte) {
      h ^= static_cast<uint32_t>((static_cast<uint64_t>(n) >> (8 * byte)) & 0xFF);
      h *= 16777619u;
    }
  }
  return h;
}

}  // namespace gbakiln
