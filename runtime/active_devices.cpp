// The bus and picture unit that the game session publishes for one run, and
// the view of them that the in-line paths of generated code read.
#include "gba/bus.h"
#include "platform/platform.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"

namespace {

// What the view points at while no bus is published: zeros throughout.
const uint8_t kNoIo[0x400] = {};
const uint32_t kNoDmaPending = 0;
const void* const kNoObserver = nullptr;
const uint8_t* const kNoRom = nullptr;
const uint64_t kNoRomSize = 0;
const bool kNoRemap = false;

}  // namespace

extern "C" {
RuntimeFastView g_runtime_fast = {1u, 1u, 1u, 1u, nullptr, nullptr, &kNoIo[0], kNoIo, &kNoDmaPending,
                                  &kNoObserver, &kNoRom, &kNoRomSize, &kNoRemap};
}

namespace gbakiln {

bool yield_on_vblank_from(const std::optional<std::string>& value) { return !(value && *value == "0"); }

bool yield_on_vblank() {
  static const bool on = yield_on_vblank_from(platform::env_value("GBAKILN_YIELD_ON_VBLANK"));
  return on;
}

gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;

void refresh_attention() {
  RuntimeFastView& v = g_runtime_fast;
  const uint8_t* io = v.io_regs;
  const bool irq_line = (io[0x208] & 1u) != 0 && ((io[0x200] & io[0x202]) | (io[0x201] & io[0x203])) != 0;
  const bool vblank = v.vblank_yield != 0 && g_runtime_vblank_starts != g_runtime_yielded_vblank_start;
  v.attention = (v.poll_slow | v.tick_slow | static_cast<uint32_t>(g_runtime_shadow_tick != 0) |
                 static_cast<uint32_t>(g_irq_unwind_pending) | static_cast<uint32_t>(g_frame_present_quit) |
                 static_cast<uint32_t>(g_runtime_force_interp_hook != nullptr) | *v.halted |
                 static_cast<uint32_t>(*v.dma_pending != 0) | static_cast<uint32_t>(irq_line) |
                 static_cast<uint32_t>(vblank) | static_cast<uint32_t>(g_runtime_insn_trace != 0) |
                 static_cast<uint32_t>(g_runtime_trace_enabled != 0) |
                 static_cast<uint32_t>(g_runtime_bus_read_override != nullptr) |
                 static_cast<uint32_t>(gba::g_rom_read16_override != nullptr) |
                 static_cast<uint32_t>(gba::g_rom_read32_override != nullptr) |
                 static_cast<uint32_t>(*v.write_observer != nullptr)) != 0
                    ? 1u
                    : 0u;
}

void refresh_fast_view() {
  RuntimeFastView& v = g_runtime_fast;
  gba::GbaBus* bus = g_active_bus;
  const bool devices = bus != nullptr && g_active_ppu != nullptr;
  v.poll_slow = (!devices || g_hang_watchdog_on) ? 1u : 0u;
  v.tick_slow = (!devices || g_host_service_hook || g_cycle_probe_hi != 0) ? 1u : 0u;
  v.vblank_yield = yield_on_vblank() ? 1u : 0u;
  if (bus == nullptr) {
    v.ewram = nullptr;
    v.iwram = nullptr;
    v.halted = &kNoIo[0];
    v.io_regs = kNoIo;
    v.dma_pending = &kNoDmaPending;
    v.write_observer = &kNoObserver;
    v.rom_data = &kNoRom;
    v.rom_mapped_size = &kNoRomSize;
    v.rom_remapped = &kNoRemap;
    refresh_attention();
    return;
  }
  static_assert(sizeof(bus->io.regs) >= 0x400, "the view reads IE, IF and IME from the register block");
  v.ewram = bus->ewram;
  v.iwram = bus->iwram;
  v.halted = &bus->io.halted;
  v.io_regs = bus->io.regs;
  v.dma_pending = &bus->io.dma_pending_cycles;
  v.write_observer = reinterpret_cast<const void* const*>(&bus->observer);
  v.rom_data = &bus->rom_data;
  v.rom_mapped_size = &bus->matrix.rom_size;
  v.rom_remapped = &bus->matrix.enabled;
  refresh_attention();
}

void set_active_bus(gba::GbaBus* bus) {
  static bool first = true;
  g_active_bus = bus;
  refresh_fast_view();
  if (first) {
    first = false;
    sampler_start_if_requested();
  }
}

void set_active_ppu(gba::GbaPpu* ppu) {
  g_active_ppu = ppu;
  refresh_fast_view();
}

gba::GbaBus* active_bus() { return g_active_bus; }
gba::GbaPpu* active_ppu() { return g_active_ppu; }

}  // namespace gbakiln
