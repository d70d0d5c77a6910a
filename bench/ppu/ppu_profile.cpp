// A fixed amount of compositing work for instruction counting under
// callgrind: 20 frames of the benchmark's busy scene (objects up to 32x16)
// through the native compositor. Prints a checksum so the work is kept.
#include <cstdio>
#include <vector>

#include "tests/ppu/scene_layers.h"

int main() {
  ppu_test::Scene s;
  ppu_test::busy_scene(s, 11, 1);
  std::vector<uint8_t> fb(240 * 160 * 3);
  uint32_t sum = 0;
  for (int f = 0; f < 20; ++f) {
    for (uint32_t y = 0; y < 160; ++y)
      gba::render_scanline_internal(fb.data(), y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    sum = sum * 31 + fb[static_cast<size_t>(f) * 997 % fb.size()];
  }
  std::printf("%u\n", sum);
  return 0;
}
