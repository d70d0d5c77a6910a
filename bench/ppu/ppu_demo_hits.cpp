// The demo played headless through the BIOS stand-in for a number of frames
// (600 unless given): prints how many of the rows the picture unit was asked
// for it kept because their inputs had not changed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine_harness.h"

int main(int argc, char** argv) {
  const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 600;
  e2e::Machine m;
  std::string err;
  if (!m.load_rom_file(DEMO_IMAGE, &err) || !m.load_bios_file(GK_BIOS_STANDIN, &err)) {
    std::fprintf(stderr, "ppu_demo_hits: %s\n", err.c_str());
    return 1;
  }
  m.bus->save.configure_sram(32768);
  m.bus->rtc.configure(m.rom.data(), m.rom.size());
  m.bus->gpio.attach(&m.bus->rtc);
  m.publish();
  m.boot_reset();
  m.bus->io.set_keyinput(0x3FF);
  m.run_frames(frames);
  const gba::PpuLineCacheStats& c = m.ppu->line_cache;
  std::printf("demo frames=%llu rows=%llu kept=%llu hit_rate=%.1f%%\n", static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(c.lines), static_cast<unsigned long long>(c.hits),
              c.lines != 0 ? 100.0 * static_cast<double>(c.hits) / static_cast<double>(c.lines) : 0.0);
  return 0;
}
