// Register file, mode changes and flag helpers.
#include <cstring>

#include "runtime/runtime_arm.h"
#include "runtime/runtime_inline.h"
#include "runtime/runtime_internal.h"

namespace gbakiln {

namespace {
// Keeps the ARM register file consistent across processor modes: g_cpu.R holds the current mode's
// registers, and the bank arrays keep the copies belonging to other modes. Status writes and
// exception returns read the old mode, change cpsr, then let swap_banks exchange the banked
// registers when the bank differs or an exception ends. The shift and flag entry points just
// forward to inline helpers. The table is indexed by mode minus 0x11, so 0x12 gives bank 2 and
// 0x1B gives bank 5; its zeros are invalid modes, which share bank 0 with User and System.
constexpr uint8_t kModeBank[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};

inline uint32_t current_mode() { return g_cpu.cpsr & CPSR_MODE_MASK; }

// Each of the low four bits selects one byte of the status word: a field mask of 9 gives
// 0xFF0000FF.
inline uint32_t field_mask_bits(uint32_t field_mask) {
  uint32_t m = 0;
  if (field_mask & 1u) m |= 0x000000FFu;
  if (field_mask & 2u) m |= 0x0000FF00u;
  if (field_mask & 4u) m |= 0x00FF0000u;
  if (field_mask & 8u) m |= 0xFF000000u;
  return m;
}

// Shared tail of both exception-return forms: cpsr = SPSR of the current
// mode, banks swapped to the mode in that SPSR. Returns the mode left.
uint32_t restore_spsr() {
  const uint32_t old_mode = current_mode();
  // Must be read before cpsr changes, because the bank belongs to the mode being left.
  const uint32_t spsr = g_cpu.spsr_bank[mode_bank_index(old_mode)];
  g_cpu.cpsr = spsr;
  swap_banks(old_mode, spsr & CPSR_MODE_MASK);
  return old_mode;
}

inline bool is_user_or_system(uint32_t mode) { return mode == ARM_MODE_USR || mode == ARM_MODE_SYS; }
}  // namespace

uint32_t mode_bank_index(uint32_t mode) {
  // Keeps the table index within 0 to 10; User (0x10) and System (0x1F) fall outside and get bank
  // 0.
  if (mode < 0x11 || mode > 0x1B) return 0;
  return kModeBank[mode - 0x11];
}

void swap_banks(uint32_t old_mode, uint32_t new_mode) {
  const uint32_t ob = mode_bank_index(old_mode);
  const uint32_t nb = mode_bank_index(new_mode);
  // Saving comes before loading, so a swap within one bank puts the same values back.
  g_cpu.r13_bank[ob] = g_cpu.R[13];
  g_cpu.r14_bank[ob] = g_cpu.R[14];
  // Only FIQ has its own r8-r12. Between two other modes this saves to and reloads from the same
  // array, leaving them unchanged.
  std::memcpy(old_mode == ARM_MODE_FIQ ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr, &g_cpu.R[8], 5 * sizeof(uint32_t));
  g_cpu.R[13] = g_cpu.r13_bank[nb];
  g_cpu.R[14] = g_cpu.r14_bank[nb];
  std::memcpy(&g_cpu.R[8], new_mode == ARM_MODE_FIQ ? g_cpu.r8_r12_fiq : g_cpu.r8_r12_usr, 5 * sizeof(uint32_t));
}

void mark_irq_returned() { g_irq_iret_depth = g_irq_nest_depth; }

}  // namespace gbakiln

using gbakiln::mode_bank_index;

extern "C" {

int arm_cond_passes(uint32_t cond) { return rt_cond_passes(cond); }

uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_lsl(value, amount, set_carry);
}
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_lsr(value, amount, set_carry);
}
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_asr(value, amount, set_carry);
}
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_ror(value, amount, set_carry);
}

void arm_set_nz(uint32_t result) { rt_set_nz(result); }
void arm_set_nzc_logic(uint32_t result, uint32_t carry) { rt_set_nzc_logic(result, carry); }
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) { rt_set_nzcv_add(a, b, result); }
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  rt_set_nzcv_adc(a, b, carry_in, result);
}
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) { rt_set_nzcv_sub(a, b, result); }
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  rt_set_nzcv_sbc(a, b, carry_in, result);
}

uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }

uint32_t runtime_mrs_spsr(void) { return g_cpu.spsr_bank[mode_bank_index(g_cpu.cpsr & CPSR_MODE_MASK)]; }

void runtime_msr_cpsr(uint32_t value, uint32_t field_mask) {
  const uint32_t old_mode = g_cpu.cpsr & CPSR_MODE_MASK;
  if (old_mode == ARM_MODE_USR) {
    // User mode may change only the flag byte, so the mode stays and no swap is needed.
    if (field_mask & 8u) g_cpu.cpsr = (value & 0xFF000000u) | (g_cpu.cpsr & 0x00FFFFFFu);
    return;
  }
  const uint32_t m = gbakiln::field_mask_bits(field_mask);
  g_cpu.cpsr = (value & m) | (g_cpu.cpsr & ~m);
  const uint32_t new_mode = g_cpu.cpsr & CPSR_MODE_MASK;
  // Banks are compared rather than modes: User to System shares every register. FIQ is alone in
  // bank 1, so entering or leaving it always swaps r8-r12 too.
  if (mode_bank_index(old_mode) != mode_bank_index(new_mode)) gbakiln::swap_banks(old_mode, new_mode);
}

void runtime_msr_spsr(uint32_t value, uint32_t field_mask) {
  const uint32_t bank = mode_bank_index(g_cpu.cpsr & CPSR_MODE_MASK);
  // Bank 0 modes have no SPSR, so the write is dropped.
  if (bank == 0) return;
  const uint32_t m = gbakiln::field_mask_bits(field_mask);
  g_cpu.spsr_bank[bank] = (value & m) | (g_cpu.spsr_bank[bank] & ~m);
}

uint32_t runtime_read_user_reg(uint32_t n) {
  n &= 15u;
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  // Outside FIQ the User r8-r12 are the live ones in R.
  if (n >= 8 && n <= 12) return mode == ARM_MODE_FIQ ? g_cpu.r8_r12_usr[n - 8] : g_cpu.R[n];
  if (n == 13 || n == 14) {
    // Every mode of bank 0 (User, System, invalid values) holds the User
    // r13/r14 in R; only exception modes keep them in bank slot 0.
    if (mode_bank_index(mode) == 0) return g_cpu.R[n];
    return n == 13 ? g_cpu.r13_bank[0] : g_cpu.r14_bank[0];
  }
  return g_cpu.R[n];
}

void runtime_write_user_reg(uint32_t n, uint32_t value) {
  n &= 15u;
  const uint32_t mode = g_cpu.cpsr & CPSR_MODE_MASK;
  if (n >= 8 && n <= 12) {
    if (mode == ARM_MODE_FIQ)
      g_cpu.r8_r12_usr[n - 8] = value;
    else
      g_cpu.R[n] = value;
    return;
  }
  // In an exception mode R holds that mode's own r13/r14, so the User copy in slot 0 is written
  // and reaches R at the next swap to bank 0.
  if ((n == 13 || n == 14) && mode_bank_index(mode) != 0) {
    (n == 13 ? g_cpu.r13_bank[0] : g_cpu.r14_bank[0]) = value;
    return;
  }
  g_cpu.R[n] = value;
}

void runtime_exception_return(uint32_t target) {
  // With no SPSR to restore, the return is a plain jump.
  if (gbakiln::is_user_or_system(g_cpu.cpsr & CPSR_MODE_MASK)) {
    g_cpu.R[15] = target;
    return;
  }
  const uint32_t left = gbakiln::restore_spsr();
  g_cpu.R[15] = target;
  // Tests the mode left, since cpsr already holds the mode returned to.
  if (left == ARM_MODE_IRQ) gbakiln::mark_irq_returned();
}

// Leaves R[15] alone and, unlike runtime_exception_return, does not record the end of an
// interrupt.
void runtime_restore_cpsr_from_spsr(void) {
  if (gbakiln::is_user_or_system(g_cpu.cpsr & CPSR_MODE_MASK)) return;
  gbakiln::restore_spsr();
}

void runtime_note_interpreted_exception_return(uint32_t left_mode) {
  if (left_mode == ARM_MODE_IRQ) gbakiln::mark_irq_returned();
}

}  // extern "C"
