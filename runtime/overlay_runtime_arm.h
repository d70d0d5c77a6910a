/*
 * overlay_runtime_arm.h: what a run-time overlay's C source needs to compile
 * (as C with tcc, or as C++ with g++) and to behave like the generated code
 * built into the program.
 *
 * An overlay reaches the runtime only through the callbacks table that the
 * loader hands to its overlay_init; this header declares that table (its
 * layout is the overlay interface, version 6) and routes every name the
 * emitted body uses through it. The runtime itself includes this header
 * with GBAKILN_OVERLAY_TABLE_ONLY defined, to get the table type alone.
 *
 * The calls made around every guest instruction (the yield poll, the cycle
 * charge, conditions, flags, shifts, access costs and work-RAM and cartridge
 * accesses) take the common case in line, as the program's own generated
 * code does (runtime/runtime_inline.h): they read the runtime's in-line view
 * and globals through the table's data slots and call the table's function
 * of the same name for every other case. The condition, flag and shift rules
 * are arm_rules.h's, installed beside this header and shared with that code;
 * the self-heal tests hold the rest to the same answers.
 * Compiled by tcc, which inlines nothing, an overlay calls the table's
 * functions instead (see the end of the in-line forms).
 */
#ifndef GBAKILN_OVERLAY_RUNTIME_ARM_H
#define GBAKILN_OVERLAY_RUNTIME_ARM_H

#include <stdint.h>

#define GBAKILN_OVERLAY_ABI 6u

#ifndef GBAKILN_OVERLAY_TABLE_ONLY
typedef struct ArmCpuState {
  uint32_t R[16];
  uint32_t cpsr;
  uint32_t r13_bank[6];
  uint32_t r14_bank[6];
  uint32_t spsr_bank[6];
  uint32_t r8_r12_usr[5];
  uint32_t r8_r12_fiq[5];
} ArmCpuState;
#endif

/* What the in-line paths read of the published devices: the runtime's
 * RuntimeFastView (runtime_inline.h), field for field. */
typedef struct GbaOverlayFastView {
  uint32_t attention;   /* non-zero: take the full path for everything */
  uint32_t read_record; /* the newest in-line read: bit 31, Thumb in bit 28, the PC */
  uint8_t* ewram;
  uint8_t* iwram;
  const uint8_t* const* rom_data;
  const uint64_t* rom_mapped_size;
  const uint8_t* rom_remapped; /* a bool */
} GbaOverlayFastView;

/* 51 slots of 8 bytes; the order is the interface. */
typedef struct GbaOverlayCallbacks {
  uint32_t abi; /* 6; the slot's other four bytes are zero */
  uint32_t abi_pad;
  ArmCpuState* cpu;
  int* insn_trace;
  uint64_t* cycles;
  uint32_t* break_pc;
  uint32_t (*bus_read_u32)(uint32_t);
  uint32_t (*bus_read_u16)(uint32_t);
  uint32_t (*bus_read_u8)(uint32_t);
  void (*bus_write_u32)(uint32_t, uint32_t);
  void (*bus_write_u16)(uint32_t, uint32_t);
  void (*bus_write_u8)(uint32_t, uint32_t);
  int (*arm_cond_passes)(uint32_t);
  uint32_t (*arm_shift_lsl)(uint32_t, uint32_t, int);
  uint32_t (*arm_shift_lsr)(uint32_t, uint32_t, int);
  uint32_t (*arm_shift_asr)(uint32_t, uint32_t, int);
  uint32_t (*arm_shift_ror)(uint32_t, uint32_t, int);
  void (*arm_set_nz)(uint32_t);
  void (*arm_set_nzc_logic)(uint32_t, uint32_t);
  void (*arm_set_nzcv_add)(uint32_t, uint32_t, uint32_t);
  void (*arm_set_nzcv_adc)(uint32_t, uint32_t, uint32_t, uint32_t);
  void (*arm_set_nzcv_sub)(uint32_t, uint32_t, uint32_t);
  void (*arm_set_nzcv_sbc)(uint32_t, uint32_t, uint32_t, uint32_t);
  void (*runtime_dispatch)(uint32_t);
  void (*runtime_dispatch_with_exchange)(uint32_t);
  void (*runtime_call_push_return)(uint32_t);
  int (*runtime_call_should_return)(uint32_t);
  void (*runtime_call_cancel_return)(uint32_t);
  void (*runtime_tick)(uint32_t);
  int (*should_yield)(void);
  uint32_t (*runtime_mem_cycles)(uint32_t, uint32_t, uint32_t);
  uint32_t (*runtime_mul_cycles)(uint32_t, uint32_t, uint32_t);
  void (*runtime_swi)(uint32_t);
  void (*runtime_irq)(uint32_t);
  uint32_t (*runtime_mrs_cpsr)(void);
  uint32_t (*runtime_mrs_spsr)(void);
  void (*runtime_msr_cpsr)(uint32_t, uint32_t);
  void (*runtime_msr_spsr)(uint32_t, uint32_t);
  uint32_t (*runtime_read_user_reg)(uint32_t);
  void (*runtime_write_user_reg)(uint32_t, uint32_t);
  void (*runtime_exception_return)(uint32_t);
  void (*runtime_restore_cpsr_from_spsr)(void);
  void (*runtime_insn_fp)(void);
  void (*runtime_trace_event)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*runtime_unimplemented_op)(const char*, uint32_t);
  void (**entry_hook)(uint32_t);
  void (*runtime_idle_backedge)(uint32_t);
  int (*gba_mod_function_entry)(uint32_t, int, void*);
  int* trace_enabled;
  const GbaOverlayFastView* fast;
  int64_t* event_budget;
  uint64_t* idle_disturb_epoch;
} GbaOverlayCallbacks;

#ifndef GBAKILN_OVERLAY_TABLE_ONLY

/* Defined by the overlay source; set by its overlay_init. Only this
 * module refers to it, so it need not go through the symbol table. */
#if defined(__GNUC__) && !defined(__TINYC__)
extern const GbaOverlayCallbacks* g_ovl __attribute__((visibility("hidden")));
#define GK_OVL_LIKELY(x) __builtin_expect(!!(x), 1)
#define GK_OVL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
extern const GbaOverlayCallbacks* g_ovl;
#define GK_OVL_LIKELY(x) (x)
#define GK_OVL_UNLIKELY(x) (x)
#endif

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_T_BIT 0x00000020u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

#define g_cpu (*g_ovl->cpu)
#define g_runtime_fn_entry_hook (*g_ovl->entry_hook)
#define cpsr_c() ((g_cpu.cpsr >> 29) & 1u)
/* Fingerprints and the trace ring raise the attention word while they are
 * on, so the in-line path need not read their switches. */
#define g_runtime_insn_trace (g_ovl->fast->attention != 0 && *g_ovl->insn_trace != 0)
#define runtime_trace_enabled() (g_ovl->fast->attention != 0 && *g_ovl->trace_enabled != 0)

/* The dispatcher always enters an overlay at its start. */
static uint32_t g_runtime_resume_pc = 0u;

#if !defined(__TINYC__)
#include "arm_rules.h"

/* ---- conditions, flags and shifts ---------------------------------------- */
/* The rules of arm_rules.h, applied to the overlay's CPU record. */
static inline int gk_ovl_cond_passes(uint32_t cond) { return rt_cond_holds(cond, g_cpu.cpsr); }

static inline void gk_ovl_write_carry(uint32_t c) { g_cpu.cpsr = rt_flags_carry(g_cpu.cpsr, c); }

static inline void gk_ovl_set_nz(uint32_t result) { g_cpu.cpsr = rt_flags_nz(g_cpu.cpsr, result); }

static inline void gk_ovl_set_nzc_logic(uint32_t result, uint32_t carry) {
  g_cpu.cpsr = rt_flags_logic(g_cpu.cpsr, result, carry);
}

static inline void gk_ovl_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
  g_cpu.cpsr = rt_flags_add(g_cpu.cpsr, a, b, result);
}

static inline void gk_ovl_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  g_cpu.cpsr = rt_flags_adc(g_cpu.cpsr, a, b, carry_in, result);
}

static inline void gk_ovl_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
  g_cpu.cpsr = rt_flags_sub(g_cpu.cpsr, a, b, result);
}

static inline void gk_ovl_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  g_cpu.cpsr = rt_flags_sbc(g_cpu.cpsr, a, b, carry_in, result);
}

/* A shift by `amount` places that, when set_carry is non-zero and the
 * amount is not 0, leaves its carry-out in C. */
static inline uint32_t gk_ovl_shift(uint32_t kind, uint32_t value, uint32_t amount, int set_carry) {
  uint32_t carry = 0;
  const uint32_t result = rt_shift_core(kind, value, amount, &carry);
  if (set_carry && amount != 0) gk_ovl_write_carry(carry);
  return result;
}

static inline uint32_t gk_ovl_shift_lsl(uint32_t value, uint32_t amount, int set_carry) {
  return gk_ovl_shift(0, value, amount, set_carry);
}

static inline uint32_t gk_ovl_shift_lsr(uint32_t value, uint32_t amount, int set_carry) {
  return gk_ovl_shift(1, value, amount, set_carry);
}

static inline uint32_t gk_ovl_shift_asr(uint32_t value, uint32_t amount, int set_carry) {
  return gk_ovl_shift(2, value, amount, set_carry);
}

static inline uint32_t gk_ovl_shift_ror(uint32_t value, uint32_t amount, int set_carry) {
  return gk_ovl_shift(3, value, amount, set_carry);
}

/* ---- the yield poll, the cycle charge and access costs -------------------- */
/* Nothing due, outside the BIOS (whose open-bus latch follows every poll
 * there) and no break here: no yield. */
static inline int gk_ovl_should_yield(void) {
  const GbaOverlayCallbacks* t = g_ovl;
  const uint32_t pc = t->cpu->R[15];
  if (GK_OVL_LIKELY(t->fast->attention == 0 && pc > 0x3FFFu && *t->break_pc != pc)) return 0;
  return t->should_yield() != 0;
}

/* In line until the nearest device event is due or anything else needs
 * the runtime's charge. */
static inline void gk_ovl_tick(uint32_t cycles) {
  const GbaOverlayCallbacks* t = g_ovl;
  const int64_t left = *t->event_budget - (int64_t)cycles;
  if (GK_OVL_LIKELY(t->fast->attention == 0 && left > 0)) {
    *t->cycles += cycles;
    *t->event_budget = left;
    return;
  }
  t->runtime_tick(cycles);
}

/* The bus's wait table: region (bits 24-27), then halfword-or-byte / word,
 * then non-sequential / sequential. */
static inline uint32_t gk_ovl_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  static const uint8_t kCycles[16][2][2] = {
      {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, {{3, 3}, {6, 6}}, {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, {{1, 1}, {2, 2}},
      {{1, 1}, {2, 2}}, {{1, 1}, {1, 1}}, {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}},
      {{5, 3}, {8, 6}}, {{5, 3}, {8, 6}}, {{5, 5}, {5, 5}}, {{1, 1}, {1, 1}},
  };
  if (GK_OVL_UNLIKELY(g_ovl->fast->attention != 0)) return g_ovl->runtime_mem_cycles(addr, width, sequential);
  return kCycles[(addr >> 24) & 0xFu][(width & 0xFFu) == 4][sequential != 0];
}

/* ---- memory --------------------------------------------------------------- */
static inline uint32_t gk_ovl_load_le(const uint8_t* p, unsigned width) {
  if (width == 1) return p[0];
  if (width == 2) return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void gk_ovl_store_le(uint8_t* p, unsigned width, uint32_t value) {
  p[0] = (uint8_t)value;
  if (width >= 2) p[1] = (uint8_t)(value >> 8);
  if (width == 4) {
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
  }
}

/* Work RAM (mirrors included), NULL when the access would run past it. */
static inline uint8_t* gk_ovl_ram_ptr(const GbaOverlayFastView* v, uint32_t addr, unsigned width) {
  const uint32_t top = addr >> 24;
  if (top == 0x03u) {
    const uint32_t off = addr & 0x7FFFu;
    return off <= 0x8000u - width ? v->iwram + off : (uint8_t*)0;
  }
  if (top == 0x02u) {
    const uint32_t off = addr & 0x3FFFFu;
    return off <= 0x40000u - width ? v->ewram + off : (uint8_t*)0;
  }
  return (uint8_t*)0;
}

/* Where a read can be served in place: work RAM, or cartridge bytes (below
 * the EEPROM mirror) outside the GPIO bytes 0xC0-0xCB with the mapper's page
 * window off. NULL: take the full path. */
static inline const uint8_t* gk_ovl_read_ptr(uint32_t addr, unsigned width) {
  const GbaOverlayFastView* v = g_ovl->fast;
  const uint32_t top = addr >> 24;
  if (v->attention != 0) return (const uint8_t*)0;
  if (top >= 0x08u && top < 0x0Du) {
    const uint32_t off = addr & 0x1FFFFFFu;
    const uint8_t* rom = *v->rom_data;
    if (rom == 0 || *v->rom_remapped || (off >= 0xC0u && off <= 0xCBu) || (uint64_t)off + width > *v->rom_mapped_size)
      return (const uint8_t*)0;
    return rom + off;
  }
  return gk_ovl_ram_ptr(v, addr, width);
}

/* rt_note_read: who read, for the bus (the view itself is the runtime's,
 * writable). */
static inline void gk_ovl_note_read(void) {
  ((GbaOverlayFastView*)g_ovl->fast)->read_record = 0x80000000u | ((g_cpu.cpsr & CPSR_T_BIT) << 23) | g_cpu.R[15];
}

static inline uint32_t gk_ovl_read_u8(uint32_t addr) {
  const uint8_t* p = gk_ovl_read_ptr(addr, 1);
  if (GK_OVL_UNLIKELY(p == 0)) return g_ovl->bus_read_u8(addr);
  gk_ovl_note_read();
  return p[0];
}
static inline uint32_t gk_ovl_read_u16(uint32_t addr) {
  const uint8_t* p = gk_ovl_read_ptr(addr, 2);
  if (GK_OVL_UNLIKELY(p == 0)) return g_ovl->bus_read_u16(addr);
  gk_ovl_note_read();
  return gk_ovl_load_le(p, 2);
}
static inline uint32_t gk_ovl_read_u32(uint32_t addr) {
  const uint8_t* p = gk_ovl_read_ptr(addr, 4);
  if (GK_OVL_UNLIKELY(p == 0)) return g_ovl->bus_read_u32(addr);
  gk_ovl_note_read();
  return gk_ovl_load_le(p, 4);
}

/* Work RAM that nobody watches is written in place; the disturb epoch of
 * idle-loop elision moves as on the full path. */
static inline int gk_ovl_write_fast(uint32_t addr, unsigned width, uint32_t value) {
  const GbaOverlayFastView* v = g_ovl->fast;
  uint8_t* p;
  if (v->attention != 0) return 0;
  p = gk_ovl_ram_ptr(v, addr, width);
  if (GK_OVL_UNLIKELY(p == 0)) return 0;
  gk_ovl_store_le(p, width, value);
  ++*g_ovl->idle_disturb_epoch;
  return 1;
}
static inline void gk_ovl_write_u8(uint32_t addr, uint32_t value) {
  if (!gk_ovl_write_fast(addr, 1, value)) g_ovl->bus_write_u8(addr, value);
}
static inline void gk_ovl_write_u16(uint32_t addr, uint32_t value) {
  if (!gk_ovl_write_fast(addr, 2, value)) g_ovl->bus_write_u16(addr, value);
}
static inline void gk_ovl_write_u32(uint32_t addr, uint32_t value) {
  if (!gk_ovl_write_fast(addr, 4, value)) g_ovl->bus_write_u32(addr, value);
}

/* ---- the names the emitted body uses --------------------------------------- */
#define runtime_should_yield() (gk_ovl_should_yield() != 0)
#define runtime_tick(cycles) gk_ovl_tick(cycles)
#define runtime_mem_cycles(addr, width, sequential) gk_ovl_mem_cycles((addr), (width), (sequential))
#define bus_read_u32(addr) gk_ovl_read_u32(addr)
#define bus_read_u16(addr) gk_ovl_read_u16(addr)
#define bus_read_u8(addr) gk_ovl_read_u8(addr)
#define bus_write_u32(addr, value) gk_ovl_write_u32((addr), (value))
#define bus_write_u16(addr, value) gk_ovl_write_u16((addr), (value))
#define bus_write_u8(addr, value) gk_ovl_write_u8((addr), (value))
#define arm_cond_passes(cond) gk_ovl_cond_passes(cond)
#define arm_shift_lsl(value, amount, set_carry) gk_ovl_shift_lsl((value), (amount), (set_carry))
#define arm_shift_lsr(value, amount, set_carry) gk_ovl_shift_lsr((value), (amount), (set_carry))
#define arm_shift_asr(value, amount, set_carry) gk_ovl_shift_asr((value), (amount), (set_carry))
#define arm_shift_ror(value, amount, set_carry) gk_ovl_shift_ror((value), (amount), (set_carry))
#define arm_set_nz(result) gk_ovl_set_nz(result)
#define arm_set_nzc_logic(result, carry) gk_ovl_set_nzc_logic((result), (carry))
#define arm_set_nzcv_add(a, b, result) gk_ovl_set_nzcv_add((a), (b), (result))
#define arm_set_nzcv_adc(a, b, carry_in, result) gk_ovl_set_nzcv_adc((a), (b), (carry_in), (result))
#define arm_set_nzcv_sub(a, b, result) gk_ovl_set_nzcv_sub((a), (b), (result))
#define arm_set_nzcv_sbc(a, b, carry_in, result) gk_ovl_set_nzcv_sbc((a), (b), (carry_in), (result))
#else
/* tcc inlines nothing: a call of one of the forms above would cost more
 * than the table's call of the runtime's own function, which takes the
 * common case in line itself. With tcc every name goes to its slot. */
#define runtime_should_yield() (g_ovl->should_yield() != 0)
#define runtime_tick (g_ovl->runtime_tick)
#define runtime_mem_cycles (g_ovl->runtime_mem_cycles)
#define bus_read_u32 (g_ovl->bus_read_u32)
#define bus_read_u16 (g_ovl->bus_read_u16)
#define bus_read_u8 (g_ovl->bus_read_u8)
#define bus_write_u32 (g_ovl->bus_write_u32)
#define bus_write_u16 (g_ovl->bus_write_u16)
#define bus_write_u8 (g_ovl->bus_write_u8)
#define arm_cond_passes (g_ovl->arm_cond_passes)
#define arm_shift_lsl (g_ovl->arm_shift_lsl)
#define arm_shift_lsr (g_ovl->arm_shift_lsr)
#define arm_shift_asr (g_ovl->arm_shift_asr)
#define arm_shift_ror (g_ovl->arm_shift_ror)
#define arm_set_nz (g_ovl->arm_set_nz)
#define arm_set_nzc_logic (g_ovl->arm_set_nzc_logic)
#define arm_set_nzcv_add (g_ovl->arm_set_nzcv_add)
#define arm_set_nzcv_adc (g_ovl->arm_set_nzcv_adc)
#define arm_set_nzcv_sub (g_ovl->arm_set_nzcv_sub)
#define arm_set_nzcv_sbc (g_ovl->arm_set_nzcv_sbc)
#endif /* __TINYC__ */

#define runtime_dispatch (g_ovl->runtime_dispatch)
#define runtime_dispatch_with_exchange (g_ovl->runtime_dispatch_with_exchange)
#define runtime_call_push_return (g_ovl->runtime_call_push_return)
#define runtime_call_should_return (g_ovl->runtime_call_should_return)
#define runtime_call_cancel_return (g_ovl->runtime_call_cancel_return)
#define runtime_mul_cycles (g_ovl->runtime_mul_cycles)
#define runtime_swi (g_ovl->runtime_swi)
#define runtime_irq (g_ovl->runtime_irq)
#define runtime_mrs_cpsr (g_ovl->runtime_mrs_cpsr)
#define runtime_mrs_spsr (g_ovl->runtime_mrs_spsr)
#define runtime_msr_cpsr (g_ovl->runtime_msr_cpsr)
#define runtime_msr_spsr (g_ovl->runtime_msr_spsr)
#define runtime_read_user_reg (g_ovl->runtime_read_user_reg)
#define runtime_write_user_reg (g_ovl->runtime_write_user_reg)
#define runtime_exception_return (g_ovl->runtime_exception_return)
#define runtime_restore_cpsr_from_spsr (g_ovl->runtime_restore_cpsr_from_spsr)
#define runtime_insn_fp (g_ovl->runtime_insn_fp)
#define runtime_trace_event (g_ovl->runtime_trace_event)
#define runtime_unimplemented_op (g_ovl->runtime_unimplemented_op)
#define runtime_idle_backedge (g_ovl->runtime_idle_backedge)
#define gba_mod_function_entry (g_ovl->gba_mod_function_entry)

#define GBAKILN_TAIL_DISPATCH(addr)     \
  do {                                  \
    runtime_dispatch((uint32_t)(addr)); \
    return;                             \
  } while (0)
#define GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(value)     \
  do {                                                 \
    runtime_dispatch_with_exchange((uint32_t)(value)); \
    return;                                            \
  } while (0)
#define GBAKILN_TAIL_CALL(fn_name) \
  do {                             \
    fn_name();                     \
    return;                        \
  } while (0)
#define GBAKILN_TAIL_SWI(comment)     \
  do {                                \
    runtime_swi((uint32_t)(comment)); \
    return;                           \
  } while (0)

#endif /* GBAKILN_OVERLAY_TABLE_ONLY */

#endif /* GBAKILN_OVERLAY_RUNTIME_ARM_H */
