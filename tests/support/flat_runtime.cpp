// Runtime services over a flat memory map for tests of generated code.
#include "tests/support/flat_runtime.h"

#include "runtime/runtime_arm.h"
#include "src/armv4t/decoder.h"

namespace gktest {
namespace {

FlatBus* g_bus = nullptr;
bool g_yield_every = false;
bool g_yield_now = false;
// Needed because 0 is also a possible R15, so g_last_yield_pc alone cannot say that no yield has
// happened yet.
bool g_have_last_yield = false;
uint32_t g_last_yield_pc = 0;
FlatRuntimeCounters g_counters;

}  // namespace

// Keeps only the pointer: the caller owns the bus and must detach it before destroying it.
void flat_runtime_attach(FlatBus* bus) { g_bus = bus; }
FlatBus* flat_runtime_bus() { return g_bus; }

// The attached bus stays attached.
void flat_runtime_reset() {
  g_runtime_cycles = 0;
  g_yield_every = false;
  g_yield_now = false;
  g_have_last_yield = false;
  g_last_yield_pc = 0;
  g_counters = FlatRuntimeCounters{};
}

void flat_runtime_yield_every_instruction(bool on) {
  g_yield_every = on;
  // Forgets the last address, so the next poll yields even if R15 has not moved.
  g_have_last_yield = false;
}
void flat_runtime_yield_now(bool on) { g_yield_now = on; }

const FlatRuntimeCounters& flat_runtime_counters() { return g_counters; }

}  // namespace gktest

using gktest::g_bus;

extern "C" {

void runtime_tick(uint32_t cycles) { g_runtime_cycles += cycles; }

// With yield-every on, polls at 0x100, 0x100, 0x104 answer true, false, true. An instruction that
// branches to itself therefore yields once. A yield forced by g_yield_now skips this block and
// leaves the remembered address alone.
bool runtime_should_yield(void) {
  using namespace gktest;
  bool yield = g_yield_now;
  if (!yield && g_yield_every) {
    const uint32_t pc = g_cpu.R[15];
    if (!g_have_last_yield || pc != g_last_yield_pc) {
      g_have_last_yield = true;
      g_last_yield_pc = pc;
      yield = true;
    }
  }
  if (yield) ++g_counters.yields;
  return yield;
}

void runtime_idle_backedge(uint32_t loop_pc) {
  ++gktest::g_counters.idle_backedges;
  gktest::g_counters.last_idle_pc = loop_pc;
}

// Only records the call; no handler runs and guest registers stay as they are.
void runtime_swi(uint32_t imm) {
  ++gktest::g_counters.swis;
  gktest::g_counters.last_swi = imm;
}

// Narrower reads come back zero-extended; sign extension is left to the caller.
uint32_t bus_read_u32(uint32_t addr) { return g_bus ? g_bus->read32(addr) : 0u; }
uint32_t bus_read_u16(uint32_t addr) { return g_bus ? g_bus->read16(addr) : 0u; }
uint32_t bus_read_u8(uint32_t addr) { return g_bus ? g_bus->read8(addr) : 0u; }

void bus_write_u32(uint32_t addr, uint32_t value) {
  if (g_bus) g_bus->write32(addr, value);
}
void bus_write_u16(uint32_t addr, uint32_t value) {
  // Only the low 16 bits of value are stored.
  if (g_bus) g_bus->write16(addr, static_cast<uint16_t>(value));
}
void bus_write_u8(uint32_t addr, uint32_t value) {
  if (g_bus) g_bus->write8(addr, static_cast<uint8_t>(value));
}

uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  if (!g_bus) return 1u;
  return g_bus->access_cycles(addr, static_cast<uint8_t>(width & 0xFFu), sequential != 0);
}

// Depends on the operand alone, so it works with no bus attached.
uint32_t runtime_mul_cycles(uint32_t operand, uint32_t is_signed, uint32_t base) {
  return armv4t::mul_wait_cycles(operand, is_signed != 0, base);
}

}  // extern "C"
