// Change counters of the three picture memories (palette, video memory,
// object attributes). Every path that writes one of the memories moves its
// counter when a byte really changes (or, where comparing would cost more
// than it saves, whenever it writes); the picture unit keeps the counters a
// line was drawn with and draws the line again only when one has moved.
//
// Each set of counters starts from, and a wholesale replacement (a state
// load) moves to, values no other set has handed out in this process, so
// counters from one bus never match a line drawn from another.
#pragma once

#include <cstdint>

namespace gba {

struct VideoMemoryGenerations {
  VideoMemoryGenerations() { touch_all(); }

  // All three memories may have changed.
  void touch_all();

  uint64_t palette = 0;
  uint64_t vram = 0;
  uint64_t oam = 0;
};

}  // namespace gba
