/*
 * runtime_arm.h: the C interface between generated guest code and the
 * runtime that models the handheld.
 *
 * Generated functions (game and BIOS) include this header. It is plain C11
 * and compiles as C (gcc, tcc) and as C++; everything in the C part has C
 * linkage. The C++ part at the end holds the runtime's C++-only services
 * (hooks taking std::function, resumable contexts, the active devices).
 *
 * The layout of ArmCpuState and DispatchEntry is a binary contract: the
 * snapshot writer copies the 45 register words raw, the interpreter bridge
 * copies them as one block, and the dispatch tables are emitted as constant
 * arrays of DispatchEntry rows.
 *
 * Everything here runs on the thread that runs the guest, without locks,
 * except the function-entry plugin table (atomic flags and counters).
 */
#ifndef GBAKILN_RUNTIME_RUNTIME_ARM_H
#define GBAKILN_RUNTIME_RUNTIME_ARM_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define GK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define GK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
namespace gba {
class GbaBus;
class GbaPpu;
class Machine;
}  // namespace gba
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Register file                                                            */
/* ------------------------------------------------------------------------ */

/* Bank numbers of r13_bank, r14_bank and spsr_bank. */
enum {
  ARM_BANK_USR = 0, /* User and System */
  ARM_BANK_FIQ = 1,
  ARM_BANK_IRQ = 2,
  ARM_BANK_SVC = 3,
  ARM_BANK_ABT = 4,
  ARM_BANK_UND = 5
};

/* Processor mode values (cpsr bits 0-4). */
enum {
  ARM_MODE_USR = 0x10,
  ARM_MODE_FIQ = 0x11,
  ARM_MODE_IRQ = 0x12,
  ARM_MODE_SVC = 0x13,
  ARM_MODE_ABT = 0x17,
  ARM_MODE_UND = 0x1B,
  ARM_MODE_SYS = 0x1F
};

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x0000001Fu

/* The guest register file: 45 little-endian 32-bit words, no padding. */
typedef struct ArmCpuState {
  uint32_t R[16];         /* r0-r15 of the current mode */
  uint32_t cpsr;          /* N31 Z30 C29 V28 I7 F6 T5 mode0-4 */
  uint32_t r13_bank[6];   /* saved stack pointers by bank number */
  uint32_t r14_bank[6];   /* saved link registers by bank number */
  uint32_t spsr_bank[6];  /* saved status words by bank number */
  uint32_t r8_r12_usr[5]; /* r8-r12 of every mode but FIQ, while FIQ runs */
  uint32_t r8_r12_fiq[5]; /* FIQ's r8-r12, while any other mode runs */
} ArmCpuState;

GK_STATIC_ASSERT(sizeof(ArmCpuState) == 180, "ArmCpuState is 45 words");
GK_STATIC_ASSERT(offsetof(ArmCpuState, R) == 0, "R offset");
GK_STATIC_ASSERT(offsetof(ArmCpuState, cpsr) == 64, "cpsr offset");
GK_STATIC_ASSERT(offsetof(ArmCpuState, r13_bank) == 68, "r13_bank offset");
GK_STATIC_ASSERT(offsetof(ArmCpuState, r14_bank) == 92, "r14_bank offset");
GK_STATIC_ASSERT(offsetof(ArmCpuState, spsr_bank) == 116, "spsr_bank offset");
GK_STATIC_ASSERT(offsetof(ArmCpuState, r8_r12_usr) == 140, "r8_r12_usr offset");
GK_STATIC_ASSERT(offsetof(ArmCpuState, r8_r12_fiq) == 160, "r8_r12_fiq offset");

extern ArmCpuState g_cpu;

/* The C flag as 0 or 1, and the trace switch, as generated code reads them. */
#define cpsr_c() ((g_cpu.cpsr >> 29) & 1u)
#define runtime_trace_enabled() (g_runtime_trace_enabled != 0)

/* Condition evaluation (low four bits of cond): 1 when it holds, else 0. */
int arm_cond_passes(uint32_t cond);

/* Shifts by a register amount (amount used unmasked). When set_carry is
 * non-zero the carry-out is written into C; an amount of 0 keeps C. */
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry);

/* Flag updates from an already computed result; bits 0-27 are kept. */
void arm_set_nz(uint32_t result);
void arm_set_nzc_logic(uint32_t result, uint32_t carry);
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);

/* Status-register transfers. field_mask: bit 0 control, 1 extension,
 * 2 status, 3 flags. */
uint32_t runtime_mrs_cpsr(void);
uint32_t runtime_mrs_spsr(void);
void runtime_msr_cpsr(uint32_t value, uint32_t field_mask);
void runtime_msr_spsr(uint32_t value, uint32_t field_mask);

/* User-mode view of register n (n modulo 16), for LDM/STM with the S bit. */
uint32_t runtime_read_user_reg(uint32_t n);
void runtime_write_user_reg(uint32_t n, uint32_t value);

/* Exception returns. runtime_exception_return: cpsr = SPSR of the current
 * mode (with the bank swap), R15 = target; User/System only set R15. */
void runtime_exception_return(uint32_t target);
void runtime_restore_cpsr_from_spsr(void);
void runtime_note_interpreted_exception_return(uint32_t left_mode);

/* ------------------------------------------------------------------------ */
/* Dispatch                                                                 */
/* ------------------------------------------------------------------------ */

typedef void (*DispatchFn)(void);

/* One row of a dispatch table (16 bytes). Rows are sorted by pc, then
 * thumb, then resume. */
typedef struct DispatchEntry {
  uint32_t pc;       /* guest address, bit 0 clear */
  uint8_t thumb;     /* 1 Thumb, 0 ARM */
  uint8_t resume;    /* 0 function entry, 1 later instruction of it */
  uint16_t reserved; /* 0 */
  DispatchFn fn;     /* generated function holding the instruction */
} DispatchEntry;

GK_STATIC_ASSERT(sizeof(void (*)(void)) != 8 || sizeof(DispatchEntry) == 16,
                 "DispatchEntry is 16 bytes on 64-bit hosts");
GK_STATIC_ASSERT(offsetof(DispatchEntry, thumb) == 4, "thumb offset");
GK_STATIC_ASSERT(offsetof(DispatchEntry, resume) == 5, "resume offset");
GK_STATIC_ASSERT(offsetof(DispatchEntry, fn) == 8, "fn offset");

/* Emitted with the generated units; the runtime carries weak empty defaults
 * so that tools and tests link without generated code. */
extern const DispatchEntry kDispatchTable[];
extern const uint32_t kDispatchTableLen;
extern const DispatchEntry kBiosDispatchTable[];
extern const uint32_t kBiosDispatchTableLen;

/* Globals that generated functions read and write directly. */
extern uint32_t g_runtime_resume_pc;
extern void (*g_runtime_fn_entry_hook)(uint32_t entry_pc);
extern int g_runtime_insn_trace;
extern int g_runtime_trace_enabled;

/* Optional dispatch hooks, null unless set (the game session clears them). */
extern int (*g_runtime_force_interp_hook)(uint32_t pc, int thumb);
extern int (*g_runtime_ram_dispatch_hook)(uint32_t pc, int thumb);

void runtime_dispatch(uint32_t target);
void runtime_dispatch_with_exchange(uint32_t target);
int runtime_has_static_entry(uint32_t pc, int thumb);

/* Exits of a generated function: one call, then return. */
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

/* ------------------------------------------------------------------------ */
/* Call-return stack                                                        */
/* ------------------------------------------------------------------------ */

#define RUNTIME_CALL_STACK_CAPACITY 1024u
#define RUNTIME_FE24_RETURN_PC 0x0806FE24u

extern uint32_t g_call_return_stack[1024];
extern uint32_t g_call_return_depth;
extern uint32_t g_call_return_peak_depth;
extern uint32_t g_call_return_floor;
extern uint64_t g_call_return_fe24_pushes;
extern uint64_t g_call_return_fe24_pops;
extern uint64_t g_call_return_fe24_cancels;

void runtime_call_push_return(uint32_t return_pc);
int runtime_call_should_return(uint32_t pc);
void runtime_call_cancel_return(uint32_t pc);
uint32_t runtime_call_stack_depth(void);
uint32_t runtime_call_stack_peak_depth(void);
uint32_t* runtime_call_stack_data(void);
void runtime_call_stack_restore(const uint32_t* values, uint32_t count);
void runtime_call_stack_get_fe24_stats(uint64_t* out_pushes, uint64_t* out_pops, uint64_t* out_cancels);

void runtime_shutdown(void);

/* ------------------------------------------------------------------------ */
/* Symbols                                                                  */
/* ------------------------------------------------------------------------ */

/* Code symbol row: {guest address, reserved, name}; tables sorted by addr. */
typedef struct GbaCodeSymbol {
  uint32_t addr;
  uint32_t reserved;
  const char* name;
} GbaCodeSymbol;

/* Data symbol row: {guest address, size in bytes (0 means 32), name}. */
typedef struct GbaDataSymbol {
  uint32_t addr;
  uint32_t size;
  const char* name;
} GbaDataSymbol;

void gba_symbol_register_cart(const GbaCodeSymbol* table, uint32_t count);
void gba_symbol_register_bios(const GbaCodeSymbol* table, uint32_t count);
void gba_data_symbol_register_cart(const GbaDataSymbol* table, uint32_t count);
const char* gba_symbol_lookup(uint32_t addr, uint32_t* out_offset);
const char* gba_data_symbol_lookup(uint32_t addr, uint32_t* out_offset);

/* ------------------------------------------------------------------------ */
/* Function-entry plugins (mods)                                            */
/* ------------------------------------------------------------------------ */

#define GBA_MOD_MAX_FUNCTION_ENTRY_PLUGINS 32

/* Returns non-zero when the plugin took over the guest function. */
typedef int (*GbaModFunctionEntryCallback)(uint32_t pc, uint32_t thumb, ArmCpuState* cpu);

int gba_mod_register_function_entry_plugin(const char* name, uint32_t pc, uint32_t thumb,
                                           GbaModFunctionEntryCallback callback);
int gba_mod_set_function_hook_enabled(const char* name, int enabled);
void gba_mod_disable_all_function_hooks(void);
int gba_mod_function_hook_enabled(const char* name);
int gba_mod_function_entry(uint32_t pc, int thumb, void* cpu);
uint64_t gba_mod_function_hook_hits(void);

/* ------------------------------------------------------------------------ */
/* Software interrupt and interrupt entry                                   */
/* ------------------------------------------------------------------------ */

extern uint32_t g_irq_nest_depth;        /* interrupt handlers running */
extern uint32_t g_irq_iret_depth;        /* level whose handler has returned */
extern uint64_t g_runtime_irq_entries;   /* interrupts delivered */
extern uint64_t g_runtime_irq_max_depth; /* deepest nesting seen */
extern uint32_t g_runtime_irq_from_halt; /* current interrupt woke a halt */
/* High-level BIOS call hook: SWI function number; non-zero = handled. */
extern int (*g_bios_hle_hook)(uint32_t function_number);
/* Forced interpretation switch (owned by the game session / self-heal). */
extern int g_force_interp;

void runtime_swi(uint32_t imm);
void runtime_irq(uint32_t ret);

/* ------------------------------------------------------------------------ */
/* Scheduler and yield rules                                                */
/* ------------------------------------------------------------------------ */

extern uint64_t g_runtime_cycles;        /* guest cycles since trace reset */
extern uint64_t g_runtime_vblank_starts; /* VBlank starts seen */
extern uint64_t g_runtime_state_epoch;   /* bumped after every state load */
extern uint32_t g_runtime_break_pc;      /* debugger break address, 0 none */
extern const char* g_tick_ctx;           /* "gen", "bridge", "finterp" */
extern int g_runtime_shadow_tick;
extern uint64_t g_runtime_shadow_cycles;
/* Non-zero only while the forced interpreter step polls the yield rules. */
extern int g_runtime_force_interp_step_active;

void runtime_tick(uint32_t cycles);
bool runtime_should_yield(void);
void runtime_resync_horizon(void);
void runtime_mmio_catch_up(void);
/* Gives the devices the cycles a spent budget ran past its event, which the
 * scheduler leaves pending while guest code runs: afterwards the devices
 * stand where stepping through those cycles at once leaves them. The frame
 * loop calls it after every guest slice and before every halt step. */
void runtime_settle_devices(void);
void runtime_idle_backedge(uint32_t loop_pc);

/* ------------------------------------------------------------------------ */
/* Bus access                                                               */
/* ------------------------------------------------------------------------ */

/* Optional read override: non-zero means *result replaces the value. */
extern int (*g_runtime_bus_read_override)(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value, uint32_t* result);
extern uint32_t g_last_mmio_read_pc;
extern uint32_t g_last_mmio_read_addr;
extern uint32_t g_last_mmio_read_width;

uint32_t bus_read_u32(uint32_t addr);
uint32_t bus_read_u16(uint32_t addr);
uint32_t bus_read_u8(uint32_t addr);
void bus_write_u32(uint32_t addr, uint32_t value);
void bus_write_u16(uint32_t addr, uint32_t value);
void bus_write_u8(uint32_t addr, uint32_t value);
uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential);
uint32_t runtime_mul_cycles(uint32_t operand, uint32_t is_signed, uint32_t base);

/* ------------------------------------------------------------------------ */
/* Diagnostic rings                                                         */
/* ------------------------------------------------------------------------ */

/* Trace event kinds. */
#define RUNTIME_TRACE_DISPATCH 1u
#define RUNTIME_TRACE_EXCHANGE 2u
#define RUNTIME_TRACE_SWI 3u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u
#define RUNTIME_TRACE_IRQ 6u
#define RUNTIME_TRACE_CALL 7u
#define RUNTIME_TRACE_MEM_READ 8u

#define RUNTIME_TRACE_RING_SIZE 4096u
#define RUNTIME_FP_RING_SIZE 8388608u
#define RUNTIME_IRQ_LOG_SIZE 131072u
#define RUNTIME_SWI_LOG_SIZE 131072u

typedef struct RuntimeTraceEntry {
  uint32_t seq;
  uint64_t cycles;
  uint32_t kind;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t addr;
  uint32_t value;
  uint32_t aux;
  uint32_t r0, r1, r2, r3, r4, r5, r12, r13, r14;
} RuntimeTraceEntry;

/* One fingerprint: the state before an instruction (80 bytes, the record of
 * the "GFP1" file). */
typedef struct RuntimeFingerprint {
  uint64_t cycles;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t r[16];
} RuntimeFingerprint;
GK_STATIC_ASSERT(sizeof(RuntimeFingerprint) == 80, "fingerprint record is 80 bytes");

typedef struct RuntimeIrqLogEntry {
  uint64_t cycles;
  uint32_t src; /* IE AND IF */
  uint32_t ret;
  uint32_t cpsr;
  uint32_t from_halt;
} RuntimeIrqLogEntry;
GK_STATIC_ASSERT(sizeof(RuntimeIrqLogEntry) == 24, "IRQ log record is 24 bytes");

typedef struct RuntimeSwiLogEntry {
  uint64_t cycles;
  uint32_t imm;
  uint32_t ret;
  uint32_t r0, r1, r2;
  uint32_t lr;
  uint32_t iwflags; /* word at 0x03007FF8 */
} RuntimeSwiLogEntry;

void runtime_trace_reset(void);
void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);
void runtime_trace_dump_recent(uint32_t n);
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, uint32_t capacity);
uint32_t runtime_current_pc(void);

void runtime_insn_fp(void);
void runtime_fp_reset(void);
uint32_t runtime_fp_count(void);
uint32_t runtime_fp_save_file(const char* path);
/* The first bytes of each file the rings are saved to. */
#define RUNTIME_FP_FILE_MAGIC "GFP1"
#define RUNTIME_IRQ_LOG_HEADER "seq,cycles,src,ret,cpsr,from_halt\n"
#define RUNTIME_SWI_LOG_HEADER "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n"
/* The "GFP1" file's bytes, handed to sink in pieces (false from the sink
 * stops); the number of records written, 0 when the ring is empty or the
 * sink failed. */
typedef bool (*RuntimeByteSink)(void* context, const void* data, uint64_t count);
uint32_t runtime_fp_write(RuntimeByteSink sink, void* context);
uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t limit);
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t capacity, uint64_t* out);

uint32_t runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr);
uint32_t runtime_irq_log_save_file(const char* path);
uint32_t runtime_irq_log_count(void);
uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogEntry* out, uint32_t capacity);

uint32_t runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t lr,
                                uint32_t iwflags);
uint32_t runtime_swi_log_save_file(const char* path);

/* ------------------------------------------------------------------------ */
/* Addresses without a generated function (self-heal seams)                 */
/* ------------------------------------------------------------------------ */

/* 0 when no run-time overlay covers (pc, thumb); 1 when one has run. */
int overlay_try_dispatch(uint32_t pc, int thumb);
/* Runs guest code at target (bit 0 ignored) that has no table row: the
 * overlay's non-zero result when one ran, else the bridge's (1). */
int runtime_dispatch_miss(uint32_t target);
/* Interprets from pc until stop_pc (0: top call-return entry, else R14) or
 * native code. 1 when control was handed on; 0 only when an explicit
 * max_insns ran out (0 means 200,000,000, after which the run stops). */
int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns);
/* Executes exactly one guest instruction at R15 with the interpreter. */
void runtime_force_interp_step(void);
/* Reached at an instruction the code generator could not translate. */
void runtime_unimplemented_op(const char* op_name, uint32_t addr);

#ifdef __cplusplus
} /* extern "C" */

/* ------------------------------------------------------------------------ */
/* C++ services                                                             */
/* ------------------------------------------------------------------------ */

#include <functional>
#include <vector>

extern "C" void runtime_init(gba::GbaBus* bus);

void runtime_set_frame_present_hook(std::function<bool()> hook);
void runtime_set_host_service_hook(std::function<void()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_vblank_input_hook(std::function<void()> hook);
unsigned present_in_place_call_depth_limit();

namespace gbakiln {

// Puts every process-wide runtime state (registers, call-return stack,
// scheduler, interrupt nesting, hooks, traces switched on, idle-loop
// records, the published machine) back to how a fresh process starts.
void runtime_reset_process_state();
// Publishes a machine for the run: its bus and picture unit become the
// active ones and the scheduler steps its clocked devices (null: none).
void set_active_machine(gba::Machine* machine);
// The published machine while its bus and picture unit are the active ones.
gba::Machine* active_machine();
void set_active_bus(gba::GbaBus* bus);
void set_active_ppu(gba::GbaPpu* ppu);
gba::GbaBus* active_bus();
gba::GbaPpu* active_ppu();

// Bus-interface helpers (the reads perform the same steps inline).
void sync_bios_access();
bool should_trace_unmapped_read(uint32_t addr);
void trace_unmapped_read(uint32_t addr, uint32_t value, uint32_t width);

// Thrown by runtime_suspend_dispatch when no return-yield is armed.
struct RuntimeDispatchYield {};

// One interrupt level interrupted by a suspended dispatch.
struct RuntimeIrqContinuation {
  uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0, r12 = 0;  // at interrupt entry
  uint32_t floor_before = 0;                         // call-return floor before the interrupt
  uint32_t depth_at_entry = 0;                       // call-return depth at entry
  uint32_t iret_depth_before = 0;                    // interrupt-return level before entry
};

// A complete, restorable execution context of the runtime.
struct RuntimeArmContext {
  ArmCpuState cpu{};
  std::vector<uint32_t> call_stack;
  std::vector<RuntimeIrqContinuation> irq_continuations;
  uint32_t call_floor = 0;
  uint32_t irq_nest_depth = 0;
  uint32_t irq_iret_depth = 0;
  uint32_t resume_pc = 0;
  uint32_t irq_from_halt = 0;
  uint64_t irq_entries = 0;
  int (*force_interp_hook)(uint32_t, int) = nullptr;
  int (*ram_dispatch_hook)(uint32_t, int) = nullptr;
  int (*bus_read_override)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) = nullptr;
  uint32_t (*thumb_alu_imm_override)(uint32_t, uint32_t) = nullptr;
  void (*fn_entry_hook)(uint32_t) = nullptr;
  int (*bios_hle_hook)(uint32_t) = nullptr;
  // Consulted by dispatch: non-zero from dispatch_callback means handled.
  std::function<int(uint32_t pc, int thumb)> dispatch_callback;
  // May veto the RAM-dispatch hook (false skips it).
  std::function<bool(uint32_t pc, int thumb)> ram_dispatch_predicate;
  // Told the pc before the RAM-dispatch hook runs.
  std::function<void(uint32_t pc)> ram_dispatch_notifier;
};

// Optional Thumb ALU-immediate override hook carried by contexts.
extern uint32_t (*g_runtime_thumb_alu_imm_override)(uint32_t addr, uint32_t imm);

void runtime_capture_arm_context(RuntimeArmContext& ctx);
void runtime_restore_arm_context(const RuntimeArmContext& ctx);
void runtime_set_resumable_context(RuntimeArmContext* ctx);
bool runtime_has_resumable_context();
void runtime_set_return_yield(bool yield);
bool runtime_suspend_dispatch();
bool runtime_dispatch_suspended();

// Session slicing: a driver that runs the guest in slices of its own
// choosing, stepping the devices between them itself. Nothing in the game
// turns it on.
//
// While session execution is on, runtime_tick only counts cycles and the
// yield poll follows the slice: outside a slice one instruction runs after
// runtime_session_begin_instruction (the next poll suspends dispatch);
// inside one, instructions run while multiplayer_slice_safe accepts them,
// the slice is not stopped and g_runtime_cycles is below the deadline (an
// instruction it refuses runs only as the slice's first, and stops it).
// Each poll that lets an instruction run first delivers a pending unmasked
// interrupt; interrupts in this mode need a resumable context, whose entry
// suspends dispatch at the vector. Suspending dispatch throws
// RuntimeDispatchYield unless a return-yield is armed.
void runtime_session_execution(bool on);
void runtime_session_begin_instruction();
void runtime_session_begin_slice(uint64_t deadline);
// A dispatch into RAM code: once an instruction of this turn has started
// it ends the turn there (throws RuntimeDispatchYield with R15 = pc);
// before that it leaves the slice, so one instruction runs.
void runtime_session_ram_dispatch_boundary(uint32_t pc);
// Steps the published machine's devices over the given cycles.
void runtime_session_tick_devices(uint64_t cycles);
// Whether the instruction at cpu's PC may run inside a slice: it reaches no
// memory but work RAM, palette, VRAM and OAM (cartridge ROM for loads) and
// is neither a swap, a software interrupt nor undefined.
bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu);

// Scheduler timing contexts.
struct RuntimeTimingContext {
  uint64_t cycles = 0;
  uint64_t vblank_starts = 0;
  uint64_t yielded_vblank_start = 0;
  uint64_t pending_cycles = 0;
  int64_t event_budget = 0;
};
void runtime_capture_timing_context(RuntimeTimingContext& ctx);
void runtime_restore_timing_context(const RuntimeTimingContext& ctx);

}  // namespace gbakiln

#endif /* __cplusplus */

#endif /* GBAKILN_RUNTIME_RUNTIME_ARM_H */
