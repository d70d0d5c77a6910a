// Diagnostic rings: the trace ring with its abort triggers, the instruction
// fingerprint ring, and the IRQ and SWI logs, with their files.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/switches.h"
#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"
#include "runtime/reset_groups.h"

namespace sw = gbakiln::switches;

namespace gbakiln {
namespace {

// ---- Trace ring ------------------------------------------------------------

RuntimeTraceEntry s_trace[RUNTIME_TRACE_RING_SIZE];
// Slot that the next event fills. The count stops growing at the ring size, while the sequence
// number goes on, so a dump shows how many events came before.
uint32_t s_trace_write = 0;
uint32_t s_trace_count = 0;
uint32_t s_trace_seq = 0;

// An abort trigger needs tracing on, because the triggers are checked from runtime_trace_event
// alone. Setting one of these abort switches therefore enables the ring even when the plain trace
// switch is off.
void evaluate_trace_switch() {
  g_runtime_trace_enabled =
      (sw::is_on(sw::GBAKILN_RUNTIME_TRACE) || sw::is_set(sw::GBAKILN_TRACE_ON_DISPATCH_MISS) ||
       sw::is_set(sw::GBAKILN_ABORT_ON_BIOS_WRITE) || sw::is_set(sw::GBAKILN_ABORT_ON_MEM_WRITE_ADDR) ||
       sw::is_set(sw::GBAKILN_ABORT_ON_MEM_READ_HIGH) || sw::is_set(sw::GBAKILN_ABORT_AFTER_BRANCHES) ||
       sw::is_set(sw::GBAKILN_ABORT_ON_BRANCH_PC))
          ? 1
          : 0;
}

// Tracing is decided at program start, and again by runtime_trace_reset.
[[maybe_unused]] const bool s_trace_switch_read = (evaluate_trace_switch(), true);

// Unsigned number in C base-0 notation; nullopt when unset, empty or not a
// number.
std::optional<uint64_t> env_unsigned(sw::Id id) {
  // Base 0 makes "0x10" 16 and "010" 8. Text after the leading digits is ignored, so "12abc" gives
  // 12.
  const auto& s = sw::value(id);
  if (!s || s->empty()) return std::nullopt;
  const char* v = s->c_str();
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 0);
  // No digits at all leaves end at the start; ERANGE reports a number too large for the type.
  if (end == v || errno == ERANGE) return std::nullopt;
  return static_cast<uint64_t>(n);
}

// Abort-trigger switches, read once at their first use.
struct Triggers {
  // An empty optional or a false flag means that the trigger is off. Apart from branches_left,
  // which counts down, the values stay as first read.
  bool bios_write = false;
  std::optional<uint64_t> write_addr;
  uint64_t write_min_frame = 0;
  std::optional<uint64_t> write_value;
  uint32_t dump_depth = 160;
  bool read_high = false;
  std::optional<long long> branches_left;
  std::optional<uint64_t> branch_pc;
};

// The static is filled on the first traced event that reaches check_triggers. runtime_trace_reset
// reads the trace switch again but not these, and it does not restore a partly used branch count.
Triggers& triggers() {
  static Triggers t = [] {
    Triggers r;
    r.bios_write = sw::is_set(sw::GBAKILN_ABORT_ON_BIOS_WRITE);
    r.write_addr = env_unsigned(sw::GBAKILN_ABORT_ON_MEM_WRITE_ADDR);
    r.write_min_frame = env_unsigned(sw::GBAKILN_ABORT_ON_MEM_WRITE_MIN_FRAME).value_or(0);
    r.write_value = env_unsigned(sw::GBAKILN_ABORT_ON_MEM_WRITE_VALUE);
    const uint64_t depth = env_unsigned(sw::GBAKILN_TRACE_DUMP_DEPTH).value_or(0);
    // Unset, unreadable and 0 all give the default depth of 160; larger values than 32 bits hold
    // are clamped rather than cut to their low bits.
    r.dump_depth = depth == 0 ? 160u : static_cast<uint32_t>(depth > 0xFFFFFFFFu ? 0xFFFFFFFFu : depth);
    r.read_high = sw::is_set(sw::GBAKILN_ABORT_ON_MEM_READ_HIGH);
    r.branches_left = sw::number(sw::GBAKILN_ABORT_AFTER_BRANCHES);
    r.branch_pc = env_unsigned(sw::GBAKILN_ABORT_ON_BRANCH_PC);
    return r;
  }();
  return t;
}

// " <name+0xOFF>" for a code or data symbol, or "".
struct SymText {
  char text[160];
};
// The text is returned by value, so one fprintf can use several results at once: each temporary
// lives until the end of the full expression. The zeroed buffer reads as "" when no symbol is
// found, and snprintf cuts off long names.
SymText code_sym(uint32_t addr) {
  SymText s{};
  uint32_t off = 0;
  if (const char* name = gba_symbol_lookup(addr, &off)) std::snprintf(s.text, sizeof s.text, " <%s+0x%X>", name, off);
  return s;
}
SymText data_sym(uint32_t addr) {
  SymText s{};
  uint32_t off = 0;
  if (const char* name = gba_data_symbol_lookup(addr, &off))
    std::snprintf(s.text, sizeof s.text, " <%s+0x%X>", name, off);
  return s;
}

// These numbers must agree with the RUNTIME_TRACE_ kinds; static_unit.h, for one, has 4 for a
// memory write and 5 for a branch.
const char* kind_label(uint32_t kind) {
  switch (kind) {
    case 1: return "dispatch";
    case 2: return "exchange";
    case 3: return "swi";
    case 4: return "mem_w";
    case 5: return "branch";
    case 6: return "irq";
    case 7: return "call";
    case 8: return "mem_r";
    default: return "unknown";
  }
}

[[noreturn]] void trigger_abort(uint32_t depth) { runtime_fatal_dump(depth); }

// Runs after the event has been stored, so the event that fires a trigger is itself the newest one
// in the ring. For memory events addr is the accessed address and aux the width; for branches pc
// is the source and addr the target.
void check_triggers(const RuntimeTraceEntry& e) {
  Triggers& t = triggers();
  if (e.kind == RUNTIME_TRACE_MEM_WRITE) {
    if (t.bios_write && e.addr <= 0x3FFFu) {
      std::fprintf(stderr, "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X value=0x%08X width=%u\n",
                   e.pc, e.addr, e.value, e.aux);
      trigger_abort(96);
    }
    // The address must match exactly: a word write at 0x03000000 does not fire for a watched
    // 0x03000002. The frame minimum skips early writes, and without a value switch any value
    // matches.
    if (t.write_addr && e.addr == static_cast<uint32_t>(*t.write_addr) &&
        g_runtime_vblank_starts >= t.write_min_frame &&
        (!t.write_value || e.value == static_cast<uint32_t>(*t.write_value))) {
      std::fprintf(stderr,
                   "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X width=%u "
                   "(vblanks=%llu)\n",
                   e.pc, code_sym(e.pc).text, e.addr, data_sym(e.addr).text, e.value, e.aux,
                   static_cast<unsigned long long>(g_runtime_vblank_starts));
      trigger_abort(t.dump_depth);
    }
  } else if (e.kind == RUNTIME_TRACE_MEM_READ) {
    if (t.read_high && e.addr >= 0x0E000000u) {
      std::fprintf(stderr, "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X width=%u\n", e.pc,
                   e.addr, e.value, e.aux);
      trigger_abort(160);
    }
  } else if (e.kind == RUNTIME_TRACE_BRANCH) {
    // The count is the number of branches let through. With 2, the first two branches lower it to
    // 1 and 0 and the third aborts; with 0 the first branch aborts. A negative number leaves the
    // trigger off.
    if (t.branches_left && *t.branches_left >= 0) {
      if (*t.branches_left > 0) {
        --*t.branches_left;
      } else {
        std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", e.pc, e.addr);
        trigger_abort(96);
      }
    }
    // Compares the address of the branch itself, not its target.
    if (t.branch_pc && e.pc == static_cast<uint32_t>(*t.branch_pc)) {
      std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", e.pc, e.addr);
      trigger_abort(160);
    }
  }
}

// ---- Fingerprint ring, IRQ and SWI logs -----------------------------------

RuntimeFingerprint* s_fp = nullptr;
// The storage for this ring and the two logs below is allocated at the first record and then kept.
// A null pointer means nothing was ever recorded, which the readers check before indexing.
uint32_t s_fp_write = 0;
uint32_t s_fp_count = 0;

RuntimeIrqLogEntry* s_irq_log = nullptr;
uint32_t s_irq_write = 0;
uint32_t s_irq_count = 0;

RuntimeSwiLogEntry* s_swi_log = nullptr;
uint32_t s_swi_write = 0;
uint32_t s_swi_count = 0;
int s_swi_logging = -1;  // -1 not yet read

// Index of the i-th oldest record of a ring.
inline uint32_t ring_index(uint32_t write, uint32_t count, uint32_t capacity, uint32_t i) {
  // With capacity 8, write 2 and count 5, record 0 is slot (2 + 8 - 5) % 8 = 5, then 6, 7, 0 and
  // 1. Passing a smaller count than the ring holds selects just the newest records, still oldest
  // first. Adding the capacity first keeps the subtraction from going below zero, and 64 bits keep
  // the sum from wrapping.
  return static_cast<uint32_t>((static_cast<uint64_t>(write) + capacity - count + i) % capacity);
}

// Little-endian serialisation of file records.
void put_u32(unsigned char* p, uint32_t v) {
  // Shifting byte by byte gives the same file on hosts of either byte order.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Closes f and reports whether everything written reached the file; on a
// failure the partial file is removed so that no truncated file is left.
bool finish_file(std::FILE* f, const char* path, bool ok) {
  // The error flag must be read before fclose, which ends the use of f. fclose can fail too, since
  // it writes out what is still buffered.
  if (std::ferror(f)) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(path);
  return ok;
}

}  // namespace
}  // namespace gbakiln

using namespace gbakiln;

extern "C" {

// ---- Trace -----------------------------------------------------------------

void runtime_trace_reset(void) {
  // Besides the trace and fingerprint rings this sets the global cycle counter back to zero, which
  // stamps the records of the logs as well. The IRQ and SWI logs keep their entries;
  // reset_trace_state is the call that empties those.
  s_trace_write = 0;
  s_trace_count = 0;
  s_trace_seq = 0;
  g_runtime_cycles = 0;
  evaluate_trace_switch();
  g_runtime_insn_trace = sw::is_on(sw::GBAKILN_INSN_TRACE) ? 1 : 0;
  s_fp_write = 0;
  s_fp_count = 0;
}

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  if (!g_runtime_trace_enabled) return;
  RuntimeTraceEntry& e = s_trace[s_trace_write];
  // Incremented first, so the first event after a reset is number 1.
  e.seq = ++s_trace_seq;
  e.cycles = g_runtime_cycles;
  e.kind = kind;
  e.pc = pc;
  e.cpsr = g_cpu.cpsr;
  e.addr = addr;
  e.value = value;
  e.aux = aux;
  e.r0 = g_cpu.R[0];
  e.r1 = g_cpu.R[1];
  e.r2 = g_cpu.R[2];
  e.r3 = g_cpu.R[3];
  e.r4 = g_cpu.R[4];
  e.r5 = g_cpu.R[5];
  e.r12 = g_cpu.R[12];
  e.r13 = g_cpu.R[13];
  e.r14 = g_cpu.R[14];
  // Wrapping by mask needs a ring size that is a power of two. The same holds for the other rings
  // here.
  s_trace_write = (s_trace_write + 1) & (RUNTIME_TRACE_RING_SIZE - 1);
  if (s_trace_count < RUNTIME_TRACE_RING_SIZE) ++s_trace_count;
  // Must come after the ring has advanced, so that a dump made by a trigger includes this event.
  check_triggers(e);
}

void runtime_trace_dump_recent(uint32_t n) {
  const uint32_t m = n < s_trace_count ? n : s_trace_count;
  std::fprintf(stderr, "runtime_trace: last %u event(s)\n", m);
  for (uint32_t i = 0; i < m; ++i) {
    // m stands in for the count, so the walk starts m events back from the write position and ends
    // at the newest.
    const RuntimeTraceEntry& e = s_trace[ring_index(s_trace_write, m, RUNTIME_TRACE_RING_SIZE, i)];
    std::fprintf(stderr,
                 "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X r0=0x%08X r1=0x%08X "
                 "r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
                 e.seq, kind_label(e.kind), e.pc, code_sym(e.pc).text, e.cpsr, e.addr, data_sym(e.addr).text, e.value,
                 e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.r13, e.r14);
  }
}

// Copies the newest events, oldest first, and returns how many. It gives 0 while tracing is off,
// even if the ring still holds events.
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0 || !g_runtime_trace_enabled || s_trace_count == 0) return 0;
  const uint32_t m = capacity < s_trace_count ? capacity : s_trace_count;
  for (uint32_t i = 0; i < m; ++i) out[i] = s_trace[ring_index(s_trace_write, m, RUNTIME_TRACE_RING_SIZE, i)];
  return m;
}

uint32_t runtime_current_pc(void) { return g_cpu.R[15]; }

// ---- Fingerprints ----------------------------------------------------------

void runtime_insn_fp(void) {
  if (s_fp == nullptr) {
    s_fp = static_cast<RuntimeFingerprint*>(std::calloc(RUNTIME_FP_RING_SIZE, sizeof(RuntimeFingerprint)));
    if (s_fp == nullptr) {
      // Turning the switch off keeps a failed allocation from being tried again for each
      // instruction.
      g_runtime_insn_trace = 0;
      return;
    }
  }
  RuntimeFingerprint& r = s_fp[s_fp_write];
  r.cycles = g_runtime_cycles;
  r.pc = g_cpu.R[15];
  r.cpsr = g_cpu.cpsr;
  // Copies as many bytes as the record holds, so the record's register array must not be larger
  // than the CPU's.
  std::memcpy(r.r, g_cpu.R, sizeof r.r);
  s_fp_write = (s_fp_write + 1) & (RUNTIME_FP_RING_SIZE - 1);
  if (s_fp_count < RUNTIME_FP_RING_SIZE) ++s_fp_count;
}

void runtime_fp_reset(void) {
  s_fp_write = 0;
  s_fp_count = 0;
}

uint32_t runtime_fp_count(void) { return s_fp_count; }

// Sends a header and then the records, oldest first, through the sink. The first false from the
// sink stops the output, and the result is then 0 although some bytes may already have gone out.
uint32_t runtime_fp_write(RuntimeByteSink sink, void* context) {
  if (sink == nullptr || s_fp == nullptr || s_fp_count == 0) return 0;
  // The header is 16 bytes: the magic at 0, the record size at 4 and the record count at 8.
  unsigned char head[16];
  std::memcpy(head, RUNTIME_FP_FILE_MAGIC, 4);
  put_u32(head + 4, sizeof(RuntimeFingerprint));
  put_u64(head + 8, s_fp_count);
  bool ok = sink(context, head, sizeof head);
  // The layout is written by hand: cycles at 0, pc at 8, cpsr at 12 and sixteen registers from 16
  // to 79. The record length comes from the struct, so a change to its fields needs matching
  // writes here, or unset bytes reach the file.
  unsigned char rec[sizeof(RuntimeFingerprint)];
  for (uint32_t i = 0; ok && i < s_fp_count; ++i) {
    const RuntimeFingerprint& r = s_fp[ring_index(s_fp_write, s_fp_count, RUNTIME_FP_RING_SIZE, i)];
    put_u64(rec, r.cycles);
    put_u32(rec + 8, r.pc);
    put_u32(rec + 12, r.cpsr);
    for (int k = 0; k < 16; ++k) put_u32(rec + 16 + 4 * k, r.r[k]);
    ok = sink(context, rec, sizeof rec);
  }
  return ok ? s_fp_count : 0;
}

uint32_t runtime_fp_save_file(const char* path) {
  // Checked before fopen, because opening for writing would empty an existing file even with
  // nothing to save.
  if (path == nullptr || s_fp == nullptr || s_fp_count == 0) return 0;
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  auto to_file = [](void* context, const void* data, uint64_t count) {
    return std::fwrite(data, 1, count, static_cast<std::FILE*>(context)) == count;
  };
  const uint32_t n = runtime_fp_write(to_file, f);
  // The ring is known to be non-empty here, so a result of 0 can only mean a failed write, and the
  // file is removed.
  return finish_file(f, path, n != 0) ? n : 0;
}

uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t limit) {
  if (path == nullptr || s_fp == nullptr || s_fp_count == 0) return 0;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return 0;
  // A limit of 0 asks for the whole ring. The idx column counts from the oldest row written, not
  // from a ring slot.
  const uint32_t m = (limit == 0 || limit > s_fp_count) ? s_fp_count : limit;
  bool ok = std::fputs("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n", f) >= 0;
  for (uint32_t i = 0; ok && i < m; ++i) {
    const RuntimeFingerprint& r = s_fp[ring_index(s_fp_write, m, RUNTIME_FP_RING_SIZE, i)];
    ok = std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(r.cycles), r.pc, r.cpsr) > 0;
    for (int k = 0; ok && k < 16; ++k) ok = std::fprintf(f, ",0x%08X", r.r[k]) > 0;
    ok = ok && std::fputc('\n', f) != EOF;
  }
  return finish_file(f, path, ok) ? m : 0;
}

uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t capacity, uint64_t* out) {
  if (s_fp == nullptr || s_fp_count == 0 || out == nullptr || capacity == 0) return 0;
  uint32_t k = 0;
  // Searches from the oldest record and stops when out is full, so with more matches than capacity
  // the newest ones are left out.
  for (uint32_t i = 0; i < s_fp_count && k < capacity; ++i) {
    const RuntimeFingerprint& r = s_fp[ring_index(s_fp_write, s_fp_count, RUNTIME_FP_RING_SIZE, i)];
    if (r.pc == pc) out[k++] = r.cycles;
  }
  return k;
}

// ---- IRQ log ---------------------------------------------------------------

uint32_t runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr) {
  if (s_irq_log == nullptr) {
    s_irq_log = static_cast<RuntimeIrqLogEntry*>(std::calloc(RUNTIME_IRQ_LOG_SIZE, sizeof(RuntimeIrqLogEntry)));
    // Unlike the SWI log this one has no switch; after a failed allocation the next interrupt
    // tries again.
    if (s_irq_log == nullptr) return 0;
  }
  RuntimeIrqLogEntry& r = s_irq_log[s_irq_write];
  r.cycles = g_runtime_cycles;
  r.src = src;
  r.ret = ret;
  r.cpsr = cpsr;
  // Taken from a global rather than an argument, so the caller must have it set before recording.
  r.from_halt = g_runtime_irq_from_halt;
  s_irq_write = (s_irq_write + 1) & (RUNTIME_IRQ_LOG_SIZE - 1);
  if (s_irq_count < RUNTIME_IRQ_LOG_SIZE) ++s_irq_count;
  // Returns the number of records held, which stays at the log size once the ring is full; it is
  // not the index of this record.
  return s_irq_count;
}

uint32_t runtime_irq_log_save_file(const char* path) {
  if (path == nullptr || s_irq_log == nullptr || s_irq_count == 0) return 0;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return 0;
  bool ok = std::fputs(RUNTIME_IRQ_LOG_HEADER, f) >= 0;
  for (uint32_t i = 0; ok && i < s_irq_count; ++i) {
    const RuntimeIrqLogEntry& r = s_irq_log[ring_index(s_irq_write, s_irq_count, RUNTIME_IRQ_LOG_SIZE, i)];
    ok = std::fprintf(f, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", i, static_cast<unsigned long long>(r.cycles), r.src,
                      r.ret, r.cpsr, r.from_halt) > 0;
  }
  return finish_file(f, path, ok) ? s_irq_count : 0;
}

uint32_t runtime_irq_log_count(void) { return s_irq_count; }

uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogEntry* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0 || s_irq_log == nullptr || s_irq_count == 0) return 0;
  const uint32_t m = capacity < s_irq_count ? capacity : s_irq_count;
  for (uint32_t i = 0; i < m; ++i) out[i] = s_irq_log[ring_index(s_irq_write, m, RUNTIME_IRQ_LOG_SIZE, i)];
  return m;
}

// ---- SWI log ---------------------------------------------------------------

uint32_t runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t lr,
                                uint32_t iwflags) {
  // The switch is read at the first SWI and the answer is kept. A failed allocation below also
  // sets it to 0, which ends logging for the rest of the run.
  if (s_swi_logging < 0) s_swi_logging = sw::is_set(sw::GBAKILN_SWI_LOG) ? 1 : 0;
  if (!s_swi_logging) return 0;
  if (s_swi_log == nullptr) {
    s_swi_log = static_cast<RuntimeSwiLogEntry*>(std::calloc(RUNTIME_SWI_LOG_SIZE, sizeof(RuntimeSwiLogEntry)));
    if (s_swi_log == nullptr) {
      s_swi_logging = 0;
      return 0;
    }
  }
  RuntimeSwiLogEntry& r = s_swi_log[s_swi_write];
  r.cycles = g_runtime_cycles;
  r.imm = imm;
  r.ret = ret;
  r.r0 = r0;
  r.r1 = r1;
  r.r2 = r2;
  r.lr = lr;
  r.iwflags = iwflags;
  s_swi_write = (s_swi_write + 1) & (RUNTIME_SWI_LOG_SIZE - 1);
  if (s_swi_count < RUNTIME_SWI_LOG_SIZE) ++s_swi_count;
  return s_swi_count;
}

uint32_t runtime_swi_log_save_file(const char* path) {
  // With logging off the buffer is never allocated, so no file is created.
  if (path == nullptr || s_swi_log == nullptr || s_swi_count == 0) return 0;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return 0;
  bool ok = std::fputs(RUNTIME_SWI_LOG_HEADER, f) >= 0;
  for (uint32_t i = 0; ok && i < s_swi_count; ++i) {
    const RuntimeSwiLogEntry& r = s_swi_log[ring_index(s_swi_write, s_swi_count, RUNTIME_SWI_LOG_SIZE, i)];
    ok = std::fprintf(f, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", i,
                      static_cast<unsigned long long>(r.cycles), r.imm, r.ret, r.r0, r.r1, r.r2, r.lr, r.iwflags) > 0;
  }
  return finish_file(f, path, ok) ? s_swi_count : 0;
}

}  // extern "C"

namespace gbakiln {

// Empties the rings; their storage and the switches read once stay.
void reset_trace_state() {
  // The cycle counter, the trace switches and the remaining branch count are left alone. Storage
  // need not be cleared, since readers go by the counts.
  s_trace_write = 0;
  s_trace_count = 0;
  s_trace_seq = 0;
  s_fp_write = 0;
  s_fp_count = 0;
  s_irq_write = 0;
  s_irq_count = 0;
  s_swi_write = 0;
  s_swi_count = 0;
}

}  // namespace gbakiln
