/*
 * arm_rules.h: the processor's condition, flag and shifter rules as pure
 * functions of their operands and a status word. The one definition of
 * each: the program's generated code reaches them through
 * runtime/runtime_inline.h, and run-time overlays through
 * overlay_runtime_arm.h, beside which this header is installed.
 *
 * Self-contained plain C (gcc, tcc) and C++.
 */
#ifndef GBAKILN_RUNTIME_ARM_RULES_H
#define GBAKILN_RUNTIME_ARM_RULES_H

#include <stdint.h>

/* Bit f of row c is set when condition c passes with NZCV = f (N the top
 * bit): one row per condition, so that a test whose condition is not known
 * in advance is a load and a shift.
 *   EQ Z, NE !Z, CS C, CC !C, MI N, PL !N, VS V, VC !V, HI C && !Z,
 *   LS !C || Z, GE N == V, LT N != V, GT !Z && N == V, LE Z || N != V,
 *   AL always, and 15 never. */
static inline int rt_cond_holds(uint32_t cond, uint32_t cpsr) {
  static const uint16_t kPasses[16] = {0xF0F0u, 0x0F0Fu, 0xCCCCu, 0x3333u, 0xFF00u, 0x00FFu, 0xAAAAu, 0x5555u,
                                       0x0C0Cu, 0xF3F3u, 0xAA55u, 0x55AAu, 0x0A05u, 0xF5FAu, 0xFFFFu, 0x0000u};
  return (int)((kPasses[cond & 0xFu] >> (cpsr >> 28)) & 1u);
}

/* Flag rules: each returns the status word with the flags of the result in
 * place and every other bit kept. */
static inline uint32_t rt_flags_nzcv(uint32_t cpsr, uint32_t n, uint32_t z, uint32_t c, uint32_t v) {
  return (cpsr & 0x0FFFFFFFu) | (n << 31) | (z << 30) | (c << 29) | (v << 28);
}

static inline uint32_t rt_flags_carry(uint32_t cpsr, uint32_t c) { return (cpsr & ~0x20000000u) | (c << 29); }

static inline uint32_t rt_flags_nz(uint32_t cpsr, uint32_t result) {
  return (cpsr & 0x3FFFFFFFu) | (result & 0x80000000u) | ((result == 0) ? 0x40000000u : 0u);
}

static inline uint32_t rt_flags_logic(uint32_t cpsr, uint32_t result, uint32_t carry) {
  return (cpsr & 0x1FFFFFFFu) | (result & 0x80000000u) | ((result == 0) ? 0x40000000u : 0u) |
         (carry ? 0x20000000u : 0u);
}

static inline uint32_t rt_flags_add(uint32_t cpsr, uint32_t a, uint32_t b, uint32_t result) {
  return rt_flags_nzcv(cpsr, result >> 31, result == 0, result < a, (((a ^ result) & ~(a ^ b)) >> 31) & 1u);
}

static inline uint32_t rt_flags_adc(uint32_t cpsr, uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  const uint64_t sum = (uint64_t)a + b + carry_in;
  return rt_flags_nzcv(cpsr, result >> 31, result == 0, (uint32_t)(sum >> 32) & 1u,
                       (((a ^ result) & ~(a ^ b)) >> 31) & 1u);
}

static inline uint32_t rt_flags_sub(uint32_t cpsr, uint32_t a, uint32_t b, uint32_t result) {
  return rt_flags_nzcv(cpsr, result >> 31, result == 0, a >= b, (((a ^ b) & (a ^ result)) >> 31) & 1u);
}

static inline uint32_t rt_flags_sbc(uint32_t cpsr, uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  const uint64_t sum = (uint64_t)a + (uint32_t)~b + carry_in;
  return rt_flags_nzcv(cpsr, result >> 31, result == 0, (uint32_t)(sum >> 32) & 1u,
                       (((a ^ b) & (a ^ result)) >> 31) & 1u);
}

/* The barrel shifter: value shifted by n places with the carry-out. n == 0
 * returns value and leaves *carry alone (the carry flag stays); otherwise
 * *carry is the shifter's carry-out. kind: 0 LSL, 1 LSR, 2 ASR, 3 ROR. */
static inline uint32_t rt_shift_core(uint32_t kind, uint32_t value, uint32_t n, uint32_t* carry) {
  if (n == 0) return value;
  switch (kind) {
    case 0:
      if (n < 32) {
        *carry = (value >> (32u - n)) & 1u;
        return value << n;
      }
      *carry = n == 32 ? (value & 1u) : 0u;
      return 0u;
    case 1:
      if (n < 32) {
        *carry = (value >> (n - 1u)) & 1u;
        return value >> n;
      }
      *carry = n == 32 ? (value >> 31) : 0u;
      return 0u;
    case 2:
      if (n < 32) {
        *carry = (value >> (n - 1u)) & 1u;
        return (value >> n) | ((value & 0x80000000u) ? ~(0xFFFFFFFFu >> n) : 0u);
      }
      *carry = value >> 31;
      return (value & 0x80000000u) ? 0xFFFFFFFFu : 0u;
    default: {
      const uint32_t r = n & 31u;
      const uint32_t result = r ? (value >> r) | (value << (32u - r)) : value;
      *carry = result >> 31;
      return result;
    }
  }
}

#endif /* GBAKILN_RUNTIME_ARM_RULES_H */
