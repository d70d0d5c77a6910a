// Fresh counter values for the picture memories' change counters.
#include "gba/ppu_generations.h"

#include <atomic>

namespace gba {

namespace {

// Each call reserves a range of 2^40 values: more changes than a session
// can make, so ranges handed out to different sets never meet.
uint64_t fresh_epoch() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed) << 40;
}

}  // namespace

void VideoMemoryGenerations::touch_all() {
  const uint64_t base = fresh_epoch();
  palette = base;
  vram = base;
  oam = base;
}

}  // namespace gba
