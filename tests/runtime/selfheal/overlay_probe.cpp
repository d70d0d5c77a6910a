// Only the overlay header: the names below are its macros, as in an overlay.
#include "runtime/overlay_runtime_arm.h"

#include "overlay_probe.h"

// Wraps the names of the overlay header in plain functions, so that tests can call them without
// including that header. The table pointer starts null and is set only through use_table(), which
// therefore comes before any call that goes through the table. The other functions keep no state
// of their own and pass their arguments straight on.
const GbaOverlayCallbacks* g_ovl = 0;

namespace overlay_probe {

void use_table(const void* callbacks) {
  // Only the pointer is stored, so the table must stay alive while the probe is used.
  g_ovl = static_cast<const GbaOverlayCallbacks*>(callbacks);
  (void)g_runtime_resume_pc;
}

int cond_passes(uint32_t cond) { return arm_cond_passes(cond); }

void set_flags(int kind, uint32_t a, uint32_t b, uint32_t carry, uint32_t result) {
  // The caller supplies the finished result; carry is used by kinds 1, 3 and 5 only.
  switch (kind) {
    case 0: arm_set_nz(result); break;
    case 1: arm_set_nzc_logic(result, carry); break;
    case 2: arm_set_nzcv_add(a, b, result); break;
    case 3: arm_set_nzcv_adc(a, b, carry, result); break;
    case 4: arm_set_nzcv_sub(a, b, result); break;
    default: arm_set_nzcv_sbc(a, b, carry, result); break;
  }
}

uint32_t shift(int kind, uint32_t value, uint32_t amount, int set_carry) {
  switch (kind) {
    case 0: return arm_shift_lsl(value, amount, set_carry);
    case 1: return arm_shift_lsr(value, amount, set_carry);
    case 2: return arm_shift_asr(value, amount, set_carry);
    default: return arm_shift_ror(value, amount, set_carry);
  }
}

uint32_t mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  return runtime_mem_cycles(addr, width, sequential);
}

uint32_t read(unsigned width, uint32_t addr) {
  // Width counts bytes; any value other than 1 or 2 reads a full word.
  if (width == 1) return bus_read_u8(addr);
  if (width == 2) return bus_read_u16(addr);
  return bus_read_u32(addr);
}

void write(unsigned width, uint32_t addr, uint32_t value) {
  if (width == 1)
    bus_write_u8(addr, value);
  else if (width == 2)
    bus_write_u16(addr, value);
  else
    bus_write_u32(addr, value);
}

bool should_yield() { return runtime_should_yield(); }
void tick(uint32_t cycles) { runtime_tick(cycles); }
bool insn_trace() { return g_runtime_insn_trace; }
bool trace_enabled() { return runtime_trace_enabled(); }

}  // namespace overlay_probe
