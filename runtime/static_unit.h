/*
 * static_unit.h: included first by every generated unit that is compiled
 * into the program (the game's and the BIOS's functions and their dispatch
 * tables). Valid as C and as C++.
 *
 * Besides the runtime's C interface it provides the vocabulary of the
 * generated text: the four exit macros (each performs one call and then
 * returns from the generated function), cpsr_c(), runtime_trace_enabled(),
 * the flag masks and the trace-event kinds.
 *
 * The calls made around every instruction (yield poll, cycle charge,
 * conditions, flags, shifts, memory accesses and their costs) and the
 * dispatches between generated functions are mapped to the forms of
 * runtime_inline.h, which behave exactly like the
 * runtime functions they stand for. A unit that must call the runtime
 * functions themselves (a test runtime that replaces them) defines
 * GBAKILN_NO_INLINE_RUNTIME.
 */
#ifndef GBAKILN_RUNTIME_STATIC_UNIT_H
#define GBAKILN_RUNTIME_STATIC_UNIT_H

#include "runtime/runtime_arm.h"

#ifndef GBAKILN_NO_INLINE_RUNTIME
#include "runtime/runtime_inline.h"
#define runtime_dispatch(target)                    \
  do {                                              \
    static const DispatchEntry* gk_dispatch_site_;  \
    rt_dispatch_site(&gk_dispatch_site_, (target)); \
  } while (0)
#define runtime_dispatch_with_exchange(target) runtime_dispatch_with_exchange_inner(target)
#define runtime_should_yield() rt_fast_should_yield()
#define runtime_tick(cycles) rt_fast_tick(cycles)
#define runtime_mem_cycles(addr, width, sequential) rt_fast_mem_cycles((addr), (width), (sequential))
#define arm_cond_passes(cond) rt_cond_passes(cond)
#define arm_shift_lsl(value, amount, set_carry) rt_shift_lsl((value), (amount), (set_carry))
#define arm_shift_lsr(value, amount, set_carry) rt_shift_lsr((value), (amount), (set_carry))
#define arm_shift_asr(value, amount, set_carry) rt_shift_asr((value), (amount), (set_carry))
#define arm_shift_ror(value, amount, set_carry) rt_shift_ror((value), (amount), (set_carry))
#define arm_set_nz(result) rt_set_nz(result)
#define arm_set_nzc_logic(result, carry) rt_set_nzc_logic((result), (carry))
#define arm_set_nzcv_add(a, b, result) rt_set_nzcv_add((a), (b), (result))
#define arm_set_nzcv_adc(a, b, carry_in, result) rt_set_nzcv_adc((a), (b), (carry_in), (result))
#define arm_set_nzcv_sub(a, b, result) rt_set_nzcv_sub((a), (b), (result))
#define arm_set_nzcv_sbc(a, b, carry_in, result) rt_set_nzcv_sbc((a), (b), (carry_in), (result))
#define bus_read_u8(addr) rt_fast_read_u8(addr)
#define bus_read_u16(addr) rt_fast_read_u16(addr)
#define bus_read_u32(addr) rt_fast_read_u32(addr)
#define bus_write_u8(addr, value) rt_fast_write_u8((addr), (value))
#define bus_write_u16(addr, value) rt_fast_write_u16((addr), (value))
#define bus_write_u32(addr, value) rt_fast_write_u32((addr), (value))
/* Fingerprints and the trace ring raise the attention word while they are
 * on, so the in-line path need not read their switches. */
#define g_runtime_insn_trace (g_runtime_fast.attention != 0 && g_runtime_insn_trace != 0)
#undef runtime_trace_enabled
#define runtime_trace_enabled() (g_runtime_fast.attention != 0 && g_runtime_trace_enabled != 0)
#endif

#ifndef GBAKILN_TAIL_DISPATCH
#define GBAKILN_TAIL_DISPATCH(addr)     \
  do {                                  \
    runtime_dispatch((uint32_t)(addr)); \
    return;                             \
  } while (0)
#endif
#ifndef GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE
#define GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(value)     \
  do {                                                 \
    runtime_dispatch_with_exchange((uint32_t)(value)); \
    return;                                            \
  } while (0)
#endif
#ifndef GBAKILN_TAIL_CALL
#define GBAKILN_TAIL_CALL(fn_name) \
  do {                             \
    fn_name();                     \
    return;                        \
  } while (0)
#endif
#ifndef GBAKILN_TAIL_SWI
#define GBAKILN_TAIL_SWI(comment)     \
  do {                                \
    runtime_swi((uint32_t)(comment)); \
    return;                           \
  } while (0)
#endif

#ifndef cpsr_c
#define cpsr_c() ((g_cpu.cpsr >> 29) & 1u)
#endif
#ifndef runtime_trace_enabled
#define runtime_trace_enabled() (g_runtime_trace_enabled != 0)
#endif

#ifndef CPSR_N_BIT
#define CPSR_N_BIT 0x80000000u
#endif
#ifndef CPSR_Z_BIT
#define CPSR_Z_BIT 0x40000000u
#endif
#ifndef CPSR_T_BIT
#define CPSR_T_BIT 0x00000020u
#endif
#ifndef RUNTIME_TRACE_MEM_WRITE
#define RUNTIME_TRACE_MEM_WRITE 4u
#endif
#ifndef RUNTIME_TRACE_BRANCH
#define RUNTIME_TRACE_BRANCH 5u
#endif

/*
 * The generated text declares every temporary an instruction may need
 * (shifter carry, post-index address, ...) whether or not that form uses it,
 * and labels every resume point. Unused ones are expected; the compiler
 * drops them.
 */
#if defined(__GNUC__) && !defined(__TINYC__)
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-label"
#endif

#endif /* GBAKILN_RUNTIME_STATIC_UNIT_H */
