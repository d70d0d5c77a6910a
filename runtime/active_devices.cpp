// The bus and picture unit that the game session publishes for one run, and
// the view of them that the in-line paths of generated code read.
#include "base/switches.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/guest_fault.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace {

// What the view points at while no bus is published.
const uint8_t* const kNoRom = nullptr;
const uint64_t kNoRomSize = 0;
const bool kNoRemap = false;

// Conditions that hold for as long as the devices and hooks stay as they
// are: the poll or the charge must always take its full path.
bool s_always_full = true;
bool s_vblank_yield = true;

}  // namespace

extern "C" {
RuntimeFastView g_runtime_fast = {1u, 0u, nullptr, nullptr, &kNoRom, &kNoRomSize, &kNoRemap};
}

namespace gbakiln {

bool yield_on_vblank_from(const std::optional<std::string>& value) { return !(value && *value == "0"); }

bool yield_on_vblank() {
  static const bool on = yield_on_vblank_from(sw::value(sw::GBAKILN_YIELD_ON_VBLANK));
  return on;
}

namespace {

// The cycle count and PC that the devices of the published bus read.
class RuntimeCpuTime final : public gba::CpuTime {
 public:
  uint64_t cycles() const override { return g_runtime_cycles; }
  uint32_t current_pc() const override { return runtime_current_pc(); }
};
const RuntimeCpuTime s_cpu_time;

}  // namespace

const gba::CpuTime& runtime_cpu_time() { return s_cpu_time; }

gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;
gba::Machine* g_active_machine = nullptr;
uint64_t g_machine_publications = 0;

namespace {

gba::Machine* s_published_machine = nullptr;
RuntimeMachineHost s_machine_host;

void update_active_machine() {
  ++g_machine_publications;
  gba::Machine* m = s_published_machine;
  g_active_machine = (m != nullptr && g_active_bus == &m->bus && g_active_ppu == &m->ppu) ? m : nullptr;
}

}  // namespace

void refresh_attention() {
  gba::GbaBus* bus = g_active_bus;
  // Whoever sets the bus's record directly next (the interpreter bridge)
  // comes after the newest in-line read.
  if (g_runtime_fast.read_record != 0 && bus != nullptr) bus->take_read_record();
  bool any = s_always_full || bus == nullptr || g_runtime_shadow_tick != 0 || g_session_execution ||
             g_irq_unwind_pending || g_frame_present_quit || g_runtime_force_interp_hook != nullptr ||
             g_runtime_insn_trace != 0 || g_runtime_trace_enabled != 0 || g_runtime_bus_read_override != nullptr ||
             gba::g_rom_read16_override != nullptr || gba::g_rom_read32_override != nullptr ||
             (s_vblank_yield && g_runtime_vblank_starts != g_runtime_yielded_vblank_start);
  if (!any) {
    const gba::GbaIo& io = bus->io;
    // The interrupt line, whatever the I bit: IME and IE & IF.
    any = io.halted != 0 || io.dma_pending_cycles != 0 || io.irq_pending() || bus->observer != nullptr;
  }
  g_runtime_fast.attention = any ? 1u : 0u;
}

void refresh_fast_view() {
  RuntimeFastView& v = g_runtime_fast;
  gba::GbaBus* bus = g_active_bus;
  const bool devices = g_active_machine != nullptr;
  // GBAKILN_EXACT keeps the fast forms off: no stretch, no in-line access,
  // every poll and charge through the runtime.
  s_always_full = !devices || g_hang_watchdog_on || g_cycle_probe_hi != 0 || sw::exact_mode();
  if (sampler_running()) s_always_full = true;
  s_vblank_yield = yield_on_vblank();
  if (bus == nullptr) {
    v.ewram = nullptr;
    v.iwram = nullptr;
    v.rom_data = &kNoRom;
    v.rom_mapped_size = &kNoRomSize;
    v.rom_remapped = &kNoRemap;
  } else {
    v.ewram = bus->ewram;
    v.iwram = bus->iwram;
    v.rom_data = &bus->rom_data;
    v.rom_mapped_size = &bus->matrix.rom_size;
    v.rom_remapped = &bus->matrix.enabled;
  }
  refresh_attention();
}

void set_active_bus(gba::GbaBus* bus) {
  static bool first = true;
  // The newest in-line read belongs to the bus that was published.
  if (g_active_bus != nullptr && g_active_bus != bus) {
    g_active_bus->take_read_record();
    g_active_bus->read_record = nullptr;
  }
  g_runtime_fast.read_record = 0;
  if (bus != nullptr) {
    bus->io.cpu = &s_cpu_time;
    bus->read_record = &g_runtime_fast.read_record;
  }
  g_active_bus = bus;
  update_active_machine();
  refresh_fast_view();
  if (first) {
    first = false;
    sampler_start_if_requested();
    refresh_fast_view();
  }
}

void set_active_ppu(gba::GbaPpu* ppu) {
  g_active_ppu = ppu;
  update_active_machine();
  refresh_fast_view();
}

void set_active_machine(gba::Machine* machine) {
  s_published_machine = machine;
  if (machine != nullptr) machine->set_host(&s_machine_host);
  g_active_ppu = machine != nullptr ? &machine->ppu : nullptr;
  set_active_bus(machine != nullptr ? &machine->bus : nullptr);
}

gba::Machine* active_machine() { return g_active_machine; }

void clear_active_devices() {
  if (g_active_bus != nullptr) {
    g_active_bus->take_read_record();
    g_active_bus->read_record = nullptr;
  }
  g_runtime_fast.read_record = 0;
  s_published_machine = nullptr;
  g_active_bus = nullptr;
  g_active_ppu = nullptr;
  g_active_machine = nullptr;
  refresh_fast_view();
}

// The host's hooks belong to the frame loop; a slicing driver runs without.
// The run's end is checked here, whatever is running the guest.
void RuntimeMachineHost::vblank_started() {
  ++g_runtime_vblank_starts;
  if (g_active_ppu != nullptr) run_end_at_vblank(g_active_ppu->frame);
  if (g_vblank_input_hook && !g_session_execution) g_vblank_input_hook();
}

void RuntimeMachineHost::frame_started() {
  run_end_at_frame_start();
  if (g_frame_start_hook && !g_session_execution) g_frame_start_hook();
}

bool RuntimeMachineHost::timing_scanlines() const { return phase_prof_on(); }

void RuntimeMachineHost::scanline_rendered(uint64_t ns) { phase_prof_add(ns); }

gba::GbaBus* active_bus() { return g_active_bus; }
gba::GbaPpu* active_ppu() { return g_active_ppu; }

}  // namespace gbakiln

namespace gbakiln {

void reset_devices_state() {
  clear_active_devices();
  g_machine_publications = 0;
}

}  // namespace gbakiln
