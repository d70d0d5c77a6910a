// The six memory functions of generated code and the access-cost query.
//
// Every I/O access first hands the pending cycles to the devices, so reads
// see current timer, VCOUNT and sound values and writes take effect at the
// right cycle (reads of the polled display and interrupt registers only when
// a device event is due: until then they read the same). In shadow mode and
// in session execution the devices stay where they are and a write starts
// no re-synchronisation. Every access that could change what a polling loop
// observes bumps the disturb epoch of idle-loop elision.
#include "base/memory_map.h"
#include "base/switches.h"
#include "gba/bus.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"

namespace gbakiln {
namespace {

inline bool is_io(uint32_t addr) { return (addr >> 24) == GK_MAP_TOP_IO; }

// A polled register read while no device event is due leaves the devices
// behind; GBAKILN_EXACT catches them up at every I/O read.
const bool s_polled_reads_behind = !switches::exact_mode();

inline void sync_bus_access(gba::GbaBus& bus) {
  g_runtime_fast.read_record = 0;  // this read is the newest
  bus.last_pc = g_cpu.R[15];
  bus.last_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  bus.bios_readable = g_cpu.R[15] <= GK_MAP_BIOS_LAST;
}

// A read of W bytes from the bus or from its register block.
template <unsigned W, class Target>
inline uint32_t read_from(Target& target, uint32_t addr) {
  if constexpr (W == 1)
    return target.read8(addr);
  else if constexpr (W == 2)
    return target.read16(addr);
  else
    return target.read32(addr);
}

template <unsigned W>
inline void write_to(gba::GbaBus& bus, uint32_t addr, uint32_t value) {
  if constexpr (W == 1)
    bus.write8(addr, static_cast<uint8_t>(value));
  else if constexpr (W == 2)
    bus.write16(addr, static_cast<uint16_t>(value));
  else
    bus.write32(addr, value);
}

constexpr uint32_t width_mask(unsigned w) { return w == 4 ? 0xFFFFFFFFu : ((1u << (8 * w)) - 1u); }

[[gnu::always_inline]] inline void note_mmio_read(uint32_t addr, unsigned width, uint32_t value) {
  g_last_mmio_read_addr = addr;
  g_last_mmio_read_width = width;
  g_last_mmio_read_pc = g_cpu.R[15];
  g_last_mmio_read_steps = g_idle_device_steps;
  g_last_mmio_read_epoch = ++g_idle_disturb_epoch;
  g_last_mmio_read_value = value;
}

template <unsigned W>
[[gnu::noinline]] uint32_t read_full(uint32_t addr) {
  bool mark = false;
  // Set for a polled register read that changes nothing: the attention word
  // stays as it was.
  bool unchanged = false;
  const uint32_t top = addr >> 24;
  if (top == GK_MAP_TOP_IO) {
    // A polled register reads the same before the catch-up as after it
    // while no device event is due (the budget is left): then the devices
    // stay behind, and a polling loop costs no device step per turn.
    const bool polled = is_poll_register_read(addr, W);
    if (!g_runtime_shadow_tick && !g_session_execution && pending_cycles() != 0 && g_active_machine != nullptr &&
        !(g_event_budget > 0 && polled && s_polled_reads_behind))
      catch_up_devices();
    else
      unchanged = polled && g_runtime_bus_read_override == nullptr;
    note_mmio_read(addr, W, 0);
  } else if (top == GK_MAP_TOP_EWRAM || top == GK_MAP_TOP_IWRAM || addr <= GK_MAP_BIOS_LAST) {
    // Work RAM and the BIOS: nothing changes behind the loop's back.
  } else if (top >= GK_MAP_TOP_ROM_FIRST && top <= GK_MAP_TOP_ROM_LAST) {
    if (gk_map_rom_volatile(addr & GK_MAP_ROM_MASK)) ++g_idle_disturb_epoch;  // GPIO registers
  } else {
    ++g_idle_disturb_epoch;
    mark = addr >= GK_MAP_SAVE_BASE;
  }
  uint32_t value = 0;
  if (gba::GbaBus* bus = g_active_bus) {
    sync_bus_access(*bus);
    value = read_from<W>(*bus, addr);
  }
  if (g_runtime_bus_read_override != nullptr) {
    uint32_t result = value;
    if (g_runtime_bus_read_override(g_cpu.R[15], addr, W, value, &result) != 0) value = result & width_mask(W);
  }
  if (mark && g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_MEM_READ, g_cpu.R[15], addr, value, W);
  if (top == GK_MAP_TOP_IO) {
    g_last_mmio_read_value = value;
    if (!unchanged) refresh_attention();
  }
  return value;
}

// The common cases first, with no frame of their own: plain memory while
// nothing needs the full path (what generated code reads in line), and a
// polling loop's read of a polled register while no device event is due,
// with nobody watching the bus: the register block answers at once (no
// catch-up, no region decoding) and the attention word stays.
// The register block is told apart first: plain memory never lies there.
template <unsigned W>
inline uint32_t read(uint32_t addr) {
  if ((addr >> 24) == GK_MAP_TOP_IO) {
    if (g_event_budget > 0 && s_polled_reads_behind && is_poll_register_read(addr, W) &&
        g_runtime_bus_read_override == nullptr) {
      gba::GbaBus* bus = g_active_bus;
      if (bus != nullptr && bus->observer == nullptr) {
        sync_bus_access(*bus);
        const uint32_t value = read_from<W>(bus->io, addr - GK_MAP_IO_BASE);
        note_mmio_read(addr, W, value);
        return value;
      }
    }
    return read_full<W>(addr);
  }
  if (const uint8_t* p = rt_fast_read_ptr(addr, W)) {
    // The bus still learns who read (BIOS readability and open bus follow
    // it); while attention is clear a bus is published.
    sync_bus_access(*g_active_bus);
    return rt_load_le(p, W);
  }
  return read_full<W>(addr);
}

template <unsigned W>
void write(uint32_t addr, uint32_t value) {
  value &= width_mask(W);
  gba::GbaBus* bus = g_active_bus;
  if (!is_io(addr) || g_runtime_shadow_tick || g_session_execution) {
    if (bus != nullptr) write_to<W>(*bus, addr, value);
    ++g_idle_disturb_epoch;
    return;
  }
  catch_up_devices();
  if (bus != nullptr) write_to<W>(*bus, addr, value);
  ++g_idle_disturb_epoch;
  resync_horizon();
  refresh_attention();
}

}  // namespace

bool reread_last_poll_register(uint32_t* value) {
  gba::GbaBus* bus = g_active_bus;
  const uint32_t addr = g_last_mmio_read_addr;
  const uint32_t w = g_last_mmio_read_width;
  if (bus == nullptr || bus->observer != nullptr || g_runtime_bus_read_override != nullptr ||
      !is_poll_register_read(addr, w))
    return false;
  // The polled registers read without side effects once no observer is
  // told of the read.
  switch (w) {
    case 1: *value = read_from<1>(bus->io, addr - GK_MAP_IO_BASE); return true;
    case 2: *value = read_from<2>(bus->io, addr - GK_MAP_IO_BASE); return true;
    case 4: *value = read_from<4>(bus->io, addr - GK_MAP_IO_BASE); return true;
    default: return false;
  }
}

void sync_bios_access() {
  if (gba::GbaBus* bus = g_active_bus) sync_bus_access(*bus);
}

bool should_trace_unmapped_read(uint32_t addr) { return addr > 0x0DFFFFFFu; }

void trace_unmapped_read(uint32_t addr, uint32_t value, uint32_t width) {
  if (g_runtime_trace_enabled && should_trace_unmapped_read(addr))
    runtime_trace_event(RUNTIME_TRACE_MEM_READ, g_cpu.R[15], addr, value, width);
}

}  // namespace gbakiln

extern "C" {

uint32_t bus_read_u8(uint32_t addr) { return gbakiln::read<1>(addr); }
uint32_t bus_read_u16(uint32_t addr) { return gbakiln::read<2>(addr); }
uint32_t bus_read_u32(uint32_t addr) { return gbakiln::read<4>(addr); }
void bus_write_u8(uint32_t addr, uint32_t value) { gbakiln::write<1>(addr, value); }
void bus_write_u16(uint32_t addr, uint32_t value) { gbakiln::write<2>(addr, value); }
void bus_write_u32(uint32_t addr, uint32_t value) { gbakiln::write<4>(addr, value); }

uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  if (gbakiln::g_active_bus == nullptr) return 1;
  // The bus's wait table (what GbaBus::access_cycles answers), without the
  // virtual call: overlays ask this for every access.
  return gk_map_access_cycles(addr, width & 0xFFu, sequential != 0);
}

}  // extern "C"
