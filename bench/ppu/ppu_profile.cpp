// A fixed amount of compositing work for instruction counting under
// callgrind: 20 frames of the benchmark's busy scene (objects up to 32x16)
// through the native compositor. Prints a checksum so the work is kept.
// An optional argument replaces the display control word (e.g. 0 for the
// backdrop alone, 0x0F40 for the text layers alone, 0x1040 for objects).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/gba/ppu/scene_layers.h"

int main(int argc, char** argv) {
  ppu_test::Scene s;
  ppu_test::busy_scene(s, 11, 1);
  if (argc > 1) s.dispcnt = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 0));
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
