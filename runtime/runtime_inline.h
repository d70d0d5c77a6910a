/*
 * runtime_inline.h: in-line forms of the runtime calls that generated code
 * makes around every guest instruction: the yield poll, the cycle charge,
 * condition tests and flag updates, the register-amount shifts, work-RAM and
 * cartridge accesses and their costs.
 *
 * The condition, flag and shift rules themselves are in arm_rules.h; the
 * helpers here apply them to g_cpu, and the runtime's out-of-line functions
 * of the same names call these. The poll, the charge and the memory accesses take only the common
 * case in line (nothing due, no hook installed, plain memory) and hand every
 * other case to the runtime function of the same name, so what they do is
 * always what that function does.
 *
 * Plain C (gcc, tcc) and C++. Include after runtime_arm.h.
 */
#ifndef GBAKILN_RUNTIME_RUNTIME_INLINE_H
#define GBAKILN_RUNTIME_RUNTIME_INLINE_H

#include <string.h>

#include "base/memory_map.h"
#include "runtime/arm_rules.h"
#include "runtime/runtime_arm.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define GK_RT_LIKELY(x) __builtin_expect(!!(x), 1)
#define GK_RT_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define GK_RT_LIKELY(x) (x)
#define GK_RT_UNLIKELY(x) (x)
#endif

/* ------------------------------------------------------------------------ */
/* What the in-line paths read of the published devices                     */
/* ------------------------------------------------------------------------ */
/* Kept by the runtime whenever the published bus or picture unit changes or
 * a hook that affects the poll or the charge is installed. The cartridge
 * pointers point into the published bus (so they always show its current
 * fields) or, without one, at constant zeros.
 *
 * attention is non-zero while anything the poll or the charge must act on
 * may hold: no devices published, a watchdog, cycle probe or the PC sampler,
 * the shadow charge, session execution, an interrupt handler left
 * early, a quit, the forced-interpretation hook, a halt, a VBlank to yield
 * at, DMA cycles to charge, an interrupt line raised (IME and IE & IF,
 * whatever the I bit), fingerprints or the trace ring switched on, a bus
 * read override, a cartridge read hook or a write observer installed. (The
 * host service is not among them: it is a point the event budget ends at.)
 * While it is 0 a bus is published, so the work-RAM pointers below are
 * valid.
 * The runtime recomputes it at the end of every full poll and charge, after
 * every I/O access, high-level BIOS call, catch-up and dispatch hook, and at
 * every entry into guest code from outside it (runtime_dispatch): the only
 * places those conditions can arise while generated code runs. */
typedef struct RuntimeFastView {
  uint32_t attention;
  /* The newest in-line read, for the bus's record of who read last (its
   * last_pc, last_thumb and bios_readable, which it takes from here when it
   * next needs them): GK_RT_READ_NOTED, the Thumb bit as GK_RT_READ_THUMB
   * and the PC below it (guest code runs below 0x10000000); 0 once the bus
   * has it. */
  uint32_t read_record;
  uint8_t* ewram;                  /* 256 KiB of the published bus, or NULL */
  uint8_t* iwram;                  /* 32 KiB of the published bus, or NULL */
  const uint8_t* const* rom_data;  /* cartridge image (may be NULL) */
  const uint64_t* rom_mapped_size; /* bytes the cartridge mapper serves */
  const bool* rom_remapped;        /* the mapper's page window is on */
} RuntimeFastView;
extern RuntimeFastView g_runtime_fast;

#define GK_RT_READ_NOTED 0x80000000u
#define GK_RT_READ_THUMB 0x10000000u

/* An in-line read leaves who read, as a full one would tell the bus: the
 * PC of the instruction and its state. The per-instruction form writes the
 * instruction's own address to R15 before anything else, so R15 is that PC
 * wherever this is called. */
static inline void rt_note_read(void) {
  g_runtime_fast.read_record = GK_RT_READ_NOTED | ((g_cpu.cpsr & CPSR_T_BIT) << 23) | g_cpu.R[15];
}

/* The same record for a read inside a fast stretch, where R15 still holds
 * what was written before the stretch (which keeps its PC in a local): the
 * generator writes out the load's own address pc and its state (thumb
 * non-zero in Thumb state), so the record is a constant, the one the
 * per-instruction form of that load would leave. */
static inline void rt_note_read_at(uint32_t pc, uint32_t thumb) {
  g_runtime_fast.read_record = GK_RT_READ_NOTED | (thumb != 0 ? GK_RT_READ_THUMB : 0u) | pc;
}

/* Runtime state the in-line paths read (defined by the runtime). */
extern int64_t g_event_budget; /* lowering it also grows the pending count */
extern uint64_t g_idle_disturb_epoch;

/* Dispatch from generated code to generated code. runtime_dispatch and
 * runtime_dispatch_with_exchange, the entries for everything else, first
 * bring attention up to date; between two generated functions nothing has
 * run that did not already do so. */
void runtime_dispatch_inner(uint32_t target);
void runtime_dispatch_with_exchange_inner(uint32_t target);

/* Non-zero while no resumable context is installed and no dispatch is
 * suspended: then a dispatch without hooks or tracing only looks its row up
 * in the static tables, which never change. */
extern uint32_t g_runtime_dispatch_direct;
/* The static table row for pc in that mode (thumb 0 or 1), or NULL. */
const DispatchEntry* runtime_dispatch_row(uint32_t pc, uint32_t thumb);

/* runtime_dispatch_inner with the row remembered at the call site: *site is
 * the row the site found last time, checked against pc and mode before use. */
static inline void rt_dispatch_site(const DispatchEntry** site, uint32_t target) {
  const uint32_t pc = target & ~1u;
  const uint32_t thumb = (g_cpu.cpsr >> 5) & 1u;
  if (GK_RT_LIKELY(g_runtime_dispatch_direct != 0 && g_runtime_force_interp_hook == NULL &&
                   g_runtime_ram_dispatch_hook == NULL && g_runtime_trace_enabled == 0)) {
    const DispatchEntry* row = *site;
    if (GK_RT_UNLIKELY(row == NULL || row->pc != pc || row->thumb != thumb)) {
      row = runtime_dispatch_row(pc, thumb);
      *site = row;
    }
    if (GK_RT_LIKELY(row != NULL)) {
      g_runtime_resume_pc = row->resume ? pc : 0u;
      row->fn(); /* sibling call */
      return;
    }
  }
  runtime_dispatch_inner(target); /* sibling call */
}

/* ------------------------------------------------------------------------ */
/* Conditions, flags and shifts                                             */
/* ------------------------------------------------------------------------ */
static inline int rt_cond_passes(uint32_t cond) { return rt_cond_holds(cond, g_cpu.cpsr); }

static inline void rt_write_flags(uint32_t n, uint32_t z, uint32_t c, uint32_t v) {
  g_cpu.cpsr = rt_flags_nzcv(g_cpu.cpsr, n, z, c, v);
}

static inline void rt_write_carry(uint32_t c) { g_cpu.cpsr = rt_flags_carry(g_cpu.cpsr, c); }

static inline void rt_set_nz(uint32_t result) { g_cpu.cpsr = rt_flags_nz(g_cpu.cpsr, result); }

static inline void rt_set_nzc_logic(uint32_t result, uint32_t carry) {
  g_cpu.cpsr = rt_flags_logic(g_cpu.cpsr, result, carry);
}

static inline void rt_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
  g_cpu.cpsr = rt_flags_add(g_cpu.cpsr, a, b, result);
}

static inline void rt_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  g_cpu.cpsr = rt_flags_adc(g_cpu.cpsr, a, b, carry_in, result);
}

static inline void rt_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
  g_cpu.cpsr = rt_flags_sub(g_cpu.cpsr, a, b, result);
}

static inline void rt_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  g_cpu.cpsr = rt_flags_sbc(g_cpu.cpsr, a, b, carry_in, result);
}

/* A shift of the register operand by a register amount (the low byte of it)
 * with the carry-out: *carry holds C on entry and the shifter's carry-out on
 * return. kind: 0 LSL, 1 LSR, 2 ASR, 3 ROR. */
static inline uint32_t rt_shift_by_reg(uint32_t kind, uint32_t value, uint32_t amount, uint32_t* carry) {
  return rt_shift_core(kind, value, amount & 0xFFu, carry);
}

/* A shift by `amount` places that, when set_carry is non-zero and the
 * amount is not 0, leaves its carry-out in C. */
static inline uint32_t rt_shift_into_c(uint32_t kind, uint32_t value, uint32_t amount, int set_carry) {
  uint32_t carry = 0;
  const uint32_t result = rt_shift_core(kind, value, amount, &carry);
  if (set_carry && amount != 0) rt_write_carry(carry);
  return result;
}

static inline uint32_t rt_shift_lsl(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_into_c(0, value, amount, set_carry);
}

static inline uint32_t rt_shift_lsr(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_into_c(1, value, amount, set_carry);
}

static inline uint32_t rt_shift_asr(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_into_c(2, value, amount, set_carry);
}

static inline uint32_t rt_shift_ror(uint32_t value, uint32_t amount, int set_carry) {
  return rt_shift_into_c(3, value, amount, set_carry);
}

/* ------------------------------------------------------------------------ */
/* Access costs                                                             */
/* ------------------------------------------------------------------------ */
/* Cycles of one access of width bytes (1, 2 or 4) at addr: the bus's wait
 * table (base/memory_map.h). */
static inline uint32_t rt_access_cycles(uint32_t addr, uint32_t width, int sequential) {
  return gk_map_access_cycles(addr, width, sequential);
}

/* runtime_mem_cycles (which gives 1 without a published bus). */
static inline uint32_t rt_fast_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  if (GK_RT_UNLIKELY(g_runtime_fast.attention != 0)) return runtime_mem_cycles(addr, width, sequential);
  return rt_access_cycles(addr, width & 0xFFu, sequential != 0);
}

/* ------------------------------------------------------------------------ */
/* The yield poll and the cycle charge                                      */
/* ------------------------------------------------------------------------ */
/* False at once when nothing needs the full rule (see attention), the guest
 * runs outside the BIOS (whose open-bus latch follows every poll there) and
 * no break is set at this address. */
static inline bool rt_fast_should_yield(void) {
  const uint32_t pc = g_cpu.R[15];
  if (GK_RT_LIKELY(g_runtime_fast.attention == 0 && pc > GK_MAP_BIOS_LAST && g_runtime_break_pc != pc)) return false;
  return runtime_should_yield();
}

/* Charges the cycles in line until the nearest device event is due or
 * anything else needs runtime_tick. */
static inline void rt_fast_tick(uint32_t cycles) {
  const int64_t left = g_event_budget - (int64_t)cycles;
  if (GK_RT_LIKELY(g_runtime_fast.attention == 0 && left > 0)) {
    g_runtime_cycles += cycles;
    g_event_budget = left;
    return;
  }
  runtime_tick(cycles);
}

/* Whether a straight-line stretch of generated code may run with the guest
 * registers in locals and its cycles charged once at its end: nothing needs
 * the full poll or charge (attention clear), more than bound cycles (the
 * stretch's most) are left before the nearest device event, so that every
 * charge of the stretch would have stayed in line, and no break is set on
 * the span bytes of instructions from first. first lies above the BIOS. */
static inline bool rt_fast_block_ok(int64_t bound, uint32_t first, uint32_t span) {
  return g_runtime_fast.attention == 0 && g_event_budget > bound && (uint32_t)(g_runtime_break_pc - first) >= span;
}

/* Whether a stretch whose path runs on into the code of other generated
 * functions may take its fast form: going into them by name or by the
 * dispatcher would only run them (no entry hook to call, every dispatch
 * answered by the static tables). */
static inline bool rt_fast_path_ok(void) { return g_runtime_fn_entry_hook == NULL && g_runtime_dispatch_direct != 0; }

/* ------------------------------------------------------------------------ */
/* Memory                                                                   */
/* ------------------------------------------------------------------------ */
/* The bytes of a guest read served in place (the caller notes the read). */
static inline uint32_t rt_load_le(const uint8_t* p, unsigned width) {
  if (width == 1) return p[0];
  if (width == 2) return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void rt_store_le(uint8_t* p, unsigned width, uint32_t value) {
  p[0] = (uint8_t)value;
  if (width >= 2) p[1] = (uint8_t)(value >> 8);
  if (width == 4) {
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
  }
}

/* The cartridge bytes a read of width bytes at addr (in the cartridge's
 * range) can be served from in place: outside the GPIO registers and the
 * EEPROM mirror, with the mapper's page window off. NULL: take the full
 * path. */
static inline const uint8_t* rt_rom_read_ptr(const RuntimeFastView* v, uint32_t addr, unsigned width) {
  const uint32_t off = addr & GK_MAP_ROM_MASK;
  const uint8_t* rom = *v->rom_data;
  if (rom == NULL || *v->rom_remapped || gk_map_rom_volatile(off) || (uint64_t)off + width > *v->rom_mapped_size)
    return NULL;
  return rom + off;
}

/* Where a read of width bytes at addr can be served in place: work RAM, or
 * cartridge bytes outside the GPIO registers and the EEPROM mirror with the
 * mapper's page window off (no read hook: see attention). NULL: take the
 * full path. */
static inline const uint8_t* rt_fast_read_ptr(uint32_t addr, unsigned width) {
  const RuntimeFastView* v = &g_runtime_fast;
  const uint32_t top = addr >> 24;
  if (v->attention != 0) return NULL;
  if (top == GK_MAP_TOP_IWRAM) {
    const uint32_t off = addr & GK_MAP_IWRAM_MASK;
    return off <= GK_MAP_IWRAM_SIZE - width ? v->iwram + off : NULL;
  }
  if (top == GK_MAP_TOP_EWRAM) {
    const uint32_t off = addr & GK_MAP_EWRAM_MASK;
    return off <= GK_MAP_EWRAM_SIZE - width ? v->ewram + off : NULL;
  }
  if (top >= GK_MAP_TOP_ROM_FIRST && top < GK_MAP_TOP_EEPROM) return rt_rom_read_ptr(v, addr, width);
  return NULL;
}

static inline uint32_t rt_fast_read_u8(uint32_t addr) {
  const uint8_t* p = rt_fast_read_ptr(addr, 1);
  if (GK_RT_UNLIKELY(p == NULL)) return bus_read_u8(addr);
  rt_note_read();
  return p[0];
}
static inline uint32_t rt_fast_read_u16(uint32_t addr) {
  const uint8_t* p = rt_fast_read_ptr(addr, 2);
  if (GK_RT_UNLIKELY(p == NULL)) return bus_read_u16(addr);
  rt_note_read();
  return rt_load_le(p, 2);
}
static inline uint32_t rt_fast_read_u32(uint32_t addr) {
  const uint8_t* p = rt_fast_read_ptr(addr, 4);
  if (GK_RT_UNLIKELY(p == NULL)) return bus_read_u32(addr);
  rt_note_read();
  return rt_load_le(p, 4);
}

/* Work RAM that nobody watches is written in place; the disturb epoch of
 * idle-loop elision moves as on the full path. */
static inline uint8_t* rt_fast_write_ptr(uint32_t addr, unsigned width) {
  const RuntimeFastView* v = &g_runtime_fast;
  const uint32_t top = addr >> 24;
  if (v->attention != 0) return NULL;
  if (top == GK_MAP_TOP_IWRAM) {
    const uint32_t off = addr & GK_MAP_IWRAM_MASK;
    return off <= GK_MAP_IWRAM_SIZE - width ? v->iwram + off : NULL;
  }
  if (top == GK_MAP_TOP_EWRAM) {
    const uint32_t off = addr & GK_MAP_EWRAM_MASK;
    return off <= GK_MAP_EWRAM_SIZE - width ? v->ewram + off : NULL;
  }
  return NULL;
}

static inline void rt_fast_write(uint32_t addr, unsigned width, uint32_t value, void (*full)(uint32_t, uint32_t)) {
  uint8_t* p = rt_fast_write_ptr(addr, width);
  if (GK_RT_LIKELY(p != NULL)) {
    rt_store_le(p, width, value);
    ++g_idle_disturb_epoch;
    return;
  }
  full(addr, value);
}
/* Where the words of a block transfer (bytes from the word-aligned addr, a
 * multiple of 4) can be read or written in place as one run: all in the same
 * work RAM, with no mirror wrap inside, so that every word costs what the
 * first costs. NULL: take the full path. */
static inline const uint8_t* rt_fast_read_span(uint32_t addr, uint32_t bytes) {
  const uint32_t last = addr + bytes - 4u;
  const uint32_t top = addr >> 24;
  const uint8_t* p;
  if ((top != GK_MAP_TOP_IWRAM && top != GK_MAP_TOP_EWRAM) || (last >> 24) != top) return NULL;
  p = rt_fast_read_ptr(addr, 4);
  if (p == NULL || rt_fast_read_ptr(last, 4) != p + (bytes - 4u)) return NULL;
  rt_note_read();
  return p;
}

static inline uint8_t* rt_fast_write_span(uint32_t addr, uint32_t bytes) {
  const uint32_t last = addr + bytes - 4u;
  uint8_t* p = rt_fast_write_ptr(addr, 4);
  if (p == NULL || (last >> 24) != (addr >> 24) || rt_fast_write_ptr(last, 4) != p + (bytes - 4u)) return NULL;
  return p;
}

/* The same accesses inside a fast stretch, which is entered only with
 * attention clear (rt_fast_block_ok) and runs nothing that could raise it or
 * change the cartridge mapper (a store there leaves the stretch): the view's
 * work-RAM pointers and what it shows of the cartridge are taken once at its
 * entry into a local, so that the stretch's own stores (which may alias any
 * global) do not make the compiler read them, or attention, again at every
 * access. */
typedef struct RtStretchView {
  uint8_t* ewram;
  uint8_t* iwram;
  const uint8_t* rom; /* NULL while reads there take the full path */
  uint64_t rom_size;
} RtStretchView;

static inline RtStretchView rt_stretch_view(void) {
  RtStretchView s;
  const RuntimeFastView* v = &g_runtime_fast;
  s.ewram = v->ewram;
  s.iwram = v->iwram;
  s.rom = *v->rom_data != NULL && !*v->rom_remapped ? *v->rom_data : NULL;
  s.rom_size = *v->rom_mapped_size;
  return s;
}

/* Where an access of width bytes at addr goes inside a stretch (p, NULL
 * where the full path must take it) and what a non-sequential one costs
 * there (rt_access_cycles of addr), which each work RAM has fixed. The view
 * goes in and the answer comes out by value, so that the generated function
 * keeps no local whose address is taken: under the address sanitizer such a
 * local would keep its calls out of tail position. */
typedef struct RtStretchAccess {
  uint8_t* p;
  uint32_t cycles;
} RtStretchAccess;

static inline RtStretchAccess rt_stretch_write_at(RtStretchView s, uint32_t addr, unsigned width) {
  RtStretchAccess a;
  const uint32_t top = addr >> 24;
  a.p = NULL;
  a.cycles = 0;
  if (top == GK_MAP_TOP_IWRAM) {
    const uint32_t off = addr & GK_MAP_IWRAM_MASK;
    a.cycles = rt_access_cycles((uint32_t)GK_MAP_TOP_IWRAM << 24, width, 0);
    if (off <= GK_MAP_IWRAM_SIZE - width) a.p = s.iwram + off;
  } else if (top == GK_MAP_TOP_EWRAM) {
    const uint32_t off = addr & GK_MAP_EWRAM_MASK;
    a.cycles = rt_access_cycles((uint32_t)GK_MAP_TOP_EWRAM << 24, width, 0);
    if (off <= GK_MAP_EWRAM_SIZE - width) a.p = s.ewram + off;
  }
  return a;
}

/* A read: work RAM as for a write, or cartridge bytes outside the GPIO
 * registers and the EEPROM mirror (p must not be written through then). */
static inline RtStretchAccess rt_stretch_read_at(RtStretchView s, uint32_t addr, unsigned width) {
  const uint32_t top = addr >> 24;
  if (top >= GK_MAP_TOP_ROM_FIRST && top < GK_MAP_TOP_EEPROM) {
    RtStretchAccess a;
    const uint32_t off = addr & GK_MAP_ROM_MASK;
    a.cycles = rt_access_cycles(addr, width, 0);
    a.p = NULL;
    if (s.rom != NULL && !gk_map_rom_volatile(off) && (uint64_t)off + width <= s.rom_size)
      a.p = (uint8_t*)(s.rom + off);
    return a;
  }
  return rt_stretch_write_at(s, addr, width);
}

/* rt_fast_read_span and rt_fast_write_span inside a stretch. Neither these
 * nor rt_stretch_read_at note a read: the stretch notes it with
 * rt_note_read_at once the access is served in place. */
static inline uint8_t* rt_stretch_span_at(RtStretchView s, uint32_t addr, uint32_t bytes) {
  const uint32_t last = addr + bytes - 4u;
  uint8_t* p = rt_stretch_write_at(s, addr, 4).p;
  if (p == NULL || (last >> 24) != (addr >> 24) || rt_stretch_write_at(s, last, 4).p != p + (bytes - 4u)) return NULL;
  return p;
}

/* The same answers through a pointer to the view. */
static inline uint8_t* rt_stretch_write_ptr(const RtStretchView* s, uint32_t addr, unsigned width) {
  return rt_stretch_write_at(*s, addr, width).p;
}
static inline const uint8_t* rt_stretch_read_ptr(const RtStretchView* s, uint32_t addr, unsigned width) {
  return rt_stretch_read_at(*s, addr, width).p;
}
static inline uint8_t* rt_stretch_span(const RtStretchView* s, uint32_t addr, uint32_t bytes) {
  return rt_stretch_span_at(*s, addr, bytes);
}

/* rt_fast_tick at a stretch's exit: attention is still clear there. */
static inline void rt_stretch_tick(uint32_t cycles) {
  const int64_t left = g_event_budget - (int64_t)cycles;
  if (GK_RT_LIKELY(left > 0)) {
    g_runtime_cycles += cycles;
    g_event_budget = left;
    return;
  }
  runtime_tick(cycles);
}

static inline void rt_fast_write_u8(uint32_t addr, uint32_t value) { rt_fast_write(addr, 1, value, bus_write_u8); }
static inline void rt_fast_write_u16(uint32_t addr, uint32_t value) { rt_fast_write(addr, 2, value, bus_write_u16); }
static inline void rt_fast_write_u32(uint32_t addr, uint32_t value) { rt_fast_write(addr, 4, value, bus_write_u32); }

#ifdef __cplusplus
}
#endif

#endif /* GBAKILN_RUNTIME_RUNTIME_INLINE_H */
