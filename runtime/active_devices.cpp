// The bus and picture unit that the game session publishes for one run.
#include "runtime/machine_internal.h"

namespace gbakiln {

gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;

void set_active_bus(gba::GbaBus* bus) {
  static bool first = true;
  g_active_bus = bus;
  if (first) {
    first = false;
    sampler_start_if_requested();
  }
}

void set_active_ppu(gba::GbaPpu* ppu) { g_active_ppu = ppu; }

gba::GbaBus* active_bus() { return g_active_bus; }
gba::GbaPpu* active_ppu() { return g_active_ppu; }

}  // namespace gbakiln
