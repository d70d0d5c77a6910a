/*
 * overlay_runtime_arm.h: what a run-time overlay's C source needs to compile
 * (as C with tcc, or as C++ with g++) and to behave like the generated code
 * built into the program.
 *
 * An overlay reaches the runtime only through the callbacks table that the
 * loader hands to its overlay_init; this header declares that table (its
 * layout is the overlay interface, version 5) and routes every name the
 * emitted body uses through it. The runtime itself includes this header
 * with GBAKILN_OVERLAY_TABLE_ONLY defined, to get the table type alone.
 */
#ifndef GBAKILN_OVERLAY_RUNTIME_ARM_H
#define GBAKILN_OVERLAY_RUNTIME_ARM_H

#include <stdint.h>

#define GBAKILN_OVERLAY_ABI 5u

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

/* 48 slots of 8 bytes; the order is the interface. */
typedef struct GbaOverlayCallbacks {
  uint32_t abi; /* 5; the slot's other four bytes are zero */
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
} GbaOverlayCallbacks;

#ifndef GBAKILN_OVERLAY_TABLE_ONLY

/* Defined by the overlay source; set by its overlay_init. */
extern const GbaOverlayCallbacks* g_ovl;

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_T_BIT 0x00000020u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

#define g_cpu (*g_ovl->cpu)
#define g_runtime_insn_trace (*g_ovl->insn_trace)
#define g_runtime_fn_entry_hook (*g_ovl->entry_hook)
#define runtime_trace_enabled() (*g_ovl->trace_enabled != 0)
#define cpsr_c() ((g_cpu.cpsr >> 29) & 1u)

/* The dispatcher always enters an overlay at its start. */
static uint32_t g_runtime_resume_pc = 0u;

#define runtime_should_yield() (g_ovl->should_yield() != 0)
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
#define runtime_dispatch (g_ovl->runtime_dispatch)
#define runtime_dispatch_with_exchange (g_ovl->runtime_dispatch_with_exchange)
#define runtime_call_push_return (g_ovl->runtime_call_push_return)
#define runtime_call_should_return (g_ovl->runtime_call_should_return)
#define runtime_call_cancel_return (g_ovl->runtime_call_cancel_return)
#define runtime_tick (g_ovl->runtime_tick)
#define runtime_mem_cycles (g_ovl->runtime_mem_cycles)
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
