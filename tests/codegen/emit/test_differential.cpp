// Generated code against the reference interpreter: every snippet of the
// table is translated (at build time, into snippets_gen.c), run over the
// flat runtime, and compared with the interpreter running the same
// instructions from the same state: registers, banks, CPSR, memory and
// cycles. A second run yields before every instruction and resumes through
// the resume rows; it must reach the same end state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/runtime_arm.h"
#include "snippets.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"
#include "tests/support/flat_bus.h"
#include "tests/support/flat_runtime.h"

extern "C" {
extern void (*const gk_snippet_fns[])(void);
// Set by gk_snippet_stop, which can be reached from generated C code and so can only report
// through a global. run_generated clears it before each run and stops dispatching once it is 1.
static int g_snippet_stopped = 0;
void gk_snippet_stop(void) { g_snippet_stopped = 1; }
}

namespace {

using snippets::Snippet;
using snippets::Start;

// Being odd, this step does not repeat a value within 2^32 additions, so each word make_bus writes
// is different and a load from the wrong address gives a wrong value.
constexpr uint32_t kStep = 0x9E3779B9u;

struct Window {
  uint32_t lo, hi;
};
// Half-open ranges. make_bus fills them and memory_hash reads them back, so a store outside them
// goes unnoticed by the comparison; a snippet that writes elsewhere needs its range added here.
// The data pointers in r0 and r7 and the banked stack pointers of start_state fall inside them.
constexpr Window kWindows[] = {{0x02000000u, 0x02000800u}, {0x03000000u, 0x03000800u}, {0x03007C00u, 0x03008000u}};

// Each run gets its own bus with identical contents, so stores made by one run cannot leak into
// the run it is compared with.
std::unique_ptr<gktest::FlatBus> make_bus(const std::vector<uint8_t>& rom) {
  auto bus = std::make_unique<gktest::FlatBus>();
  std::string err;
  EXPECT_TRUE(bus->load_rom(rom, &err)) << err;
  // v carries on from one window to the next instead of restarting, so the windows differ from
  // each other too. The first word written is 0x5A5A5A5A + 0x9E3779B9 = 0xF891D413.
  uint32_t v = 0x5A5A5A5Au;
  for (const Window& w : kWindows)
    for (uint32_t a = w.lo; a < w.hi; a += 4) bus->write32(a, v += kStep);
  return bus;
}

// Xor then multiply, byte by byte, makes the result depend on position as well as value. Only
// equality between two runs matters, so the constants just have to be the same for both.
uint64_t memory_hash(gktest::FlatBus& bus) {
  uint64_t h = 1469598103934665603ull;
  for (const Window& w : kWindows)
    for (uint32_t a = w.lo; a < w.hi; ++a) h = (h ^ bus.read8(a)) * 1099511628211ull;
  return h;
}

// Builds the state both runners start from. R[15] stays zero here; each runner sets it to the
// snippet's address.
ArmCpuState start_state(Start st, uint32_t flags, bool thumb) {
  ArmCpuState c{};
  // Besides pointers, the values reach edge cases: r4, r8 and r10 hold 32, 33 and 36, beyond the
  // 31 places of a word, and r11 has a zero low byte, which a shift by register takes as no shift.
  // r3 and r5 sit at the unsigned and signed maximum.
  const uint32_t regs[15] = {0x03000100u, 0x80000001u, 0x12345678u, 0xFFFFFFFFu, 32u,
                             0x7FFFFFFFu, 1u,          0x02000200u, 33u,         0u,
                             36u,         0xFFFFFF00u, 0x31u,       0x03007F00u, snippets::kSentinel};
  for (int i = 0; i < 15; ++i) c.R[i] = regs[i];
  // One distinct stack pointer per bank, so that a swap with the wrong bank shows up in r13.
  const uint32_t sp[6] = {0x03007F00u, 0x03007FC0u, 0x03007FA0u, 0x03007FE0u, 0x03007E80u, 0x03007E40u};
  for (int i = 0; i < 6; ++i) {
    c.r13_bank[i] = sp[i];
    c.r14_bank[i] = 0x0A0A0A0Au * uint32_t(i + 1);
    c.spsr_bank[i] = 0x0000001Fu;
  }
  // Z and C are set here and in no other SPSR, and no Irq entry of flag_sets has this pair, so a
  // CPSR reloaded from this bank can be told from one that only changed mode.
  c.spsr_bank[ARM_BANK_IRQ] = 0x6000001Fu;
  for (int i = 0; i < 5; ++i) {
    c.r8_r12_usr[i] = regs[8 + i];
    c.r8_r12_fiq[i] = 0xF8F8F800u + uint32_t(i);
  }
  uint32_t mode = ARM_MODE_SYS;
  switch (st) {
    case Start::System: break;
    case Start::User: mode = ARM_MODE_USR; break;
    case Start::Irq:
      mode = ARM_MODE_IRQ;
      // The live register has to agree with the bank of the starting mode. R[14] is not switched:
      // it keeps kSentinel in each mode.
      c.R[13] = sp[ARM_BANK_IRQ];
      break;
    case Start::Fiq:
      mode = ARM_MODE_FIQ;
      c.R[13] = sp[ARM_BANK_FIQ];
      // In FIQ mode the live r8 to r12 are the FIQ copies; the values from regs wait in r8_r12_usr
      // until the mode changes.
      for (int i = 0; i < 5; ++i) c.R[8 + i] = c.r8_r12_fiq[i];
      break;
  }
  c.cpsr = flags | mode | (thumb ? CPSR_T_BIT : 0u);
  return c;
}

// The top four bits are N, Z, C and V, so 0x60000000 means Z and C. The lists must not be empty
// and their order matters: the yield test runs only the last entry.
std::vector<uint32_t> flag_sets(Start st) {
  switch (st) {
    case Start::System: return {0u, 0x20000000u, 0xF0000000u, 0x60000000u};
    case Start::User: return {0u, 0x30000000u};
    case Start::Irq: return {0x20000000u, 0x80000000u};
    case Start::Fiq: return {0x40000000u};
  }
  return {0u};
}

// The end state of one run. An empty error means the snippet was left normally; yields is filled
// by run_generated only and differences does not compare it.
struct Outcome {
  ArmCpuState cpu{};
  uint64_t mem = 0;
  uint64_t cycles = 0;
  uint64_t yields = 0;
  std::string error;
};

armv4t::CPUState to_interp(const ArmCpuState& c) {
  armv4t::CPUState s{};
  for (int i = 0; i < 16; ++i) s.r[i] = c.R[i];
  armv4t::cpsr_unpack(s.cpsr, c.cpsr);
  for (int i = 0; i < 6; ++i) {
    s.r13_bank[i] = c.r13_bank[i];
    s.r14_bank[i] = c.r14_bank[i];
    s.spsr_bank[i] = c.spsr_bank[i];
  }
  for (int i = 0; i < 5; ++i) {
    s.r8_r12_usr[i] = c.r8_r12_usr[i];
    s.r8_r12_fiq[i] = c.r8_r12_fiq[i];
  }
  // inside is given this field, not the packed CPSR, to decide whether the interpreter is still in
  // the snippet's instruction set.
  s.thumb = (c.cpsr & CPSR_T_BIT) != 0;
  return s;
}

// Inverse of to_interp, needed because differences compares ArmCpuState. The T bit comes back
// through cpsr_pack; the separate thumb field is not read.
ArmCpuState from_interp(const armv4t::CPUState& s) {
  ArmCpuState c{};
  for (int i = 0; i < 16; ++i) c.R[i] = s.r[i];
  c.cpsr = armv4t::cpsr_pack(s.cpsr);
  for (int i = 0; i < 6; ++i) {
    c.r13_bank[i] = s.r13_bank[i];
    c.r14_bank[i] = s.r14_bank[i];
    c.spsr_bank[i] = s.spsr_bank[i];
  }
  for (int i = 0; i < 5; ++i) {
    c.r8_r12_usr[i] = s.r8_r12_usr[i];
    c.r8_r12_fiq[i] = s.r8_r12_fiq[i];
  }
  return c;
}

// Stop rule shared by both runners, so they end at the same point. A switch between ARM and Thumb
// counts as leaving, even when the address is still in range.
bool inside(const Snippet& sn, size_t idx, uint32_t pc, bool thumb) {
  return thumb == sn.thumb && pc >= snippets::address_of(idx) && pc < snippets::end_of(sn, idx);
}

Outcome run_interpreter(size_t idx, const ArmCpuState& init, const std::vector<uint8_t>& rom) {
  const Snippet& sn = snippets::all()[idx];
  auto bus = make_bus(rom);
  armv4t::CPUState s = to_interp(init);
  s.r[15] = snippets::address_of(idx);
  Outcome o;
  int steps = 0;
  for (; steps < 10000 && inside(sn, idx, s.r[15], s.thumb); ++steps) {
    const uint32_t pc = s.r[15];
    // Turns the byte offset into an index: offset 8 in an ARM snippet is element 2, offset 6 in a
    // Thumb snippet is element 3.
    const uint32_t w = sn.code[(pc - snippets::address_of(idx)) / snippets::width_of(sn)];
    const armv4t::Instr in =
        sn.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(w), pc) : armv4t::ArmDecoder::decode(w, pc);
    uint32_t cyc = 0;
    const auto r = armv4t::Interpreter::step(s, *bus, in, &cyc);
    o.cycles += cyc;
    if (r == armv4t::StepResult::Swi || r == armv4t::StepResult::Undefined || r == armv4t::StepResult::NotImplemented) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "interpreter stopped with status %d at 0x%08X", int(r), pc);
      o.error = buf;
      break;
    }
  }
  // The limit ends a snippet that loops forever; it must leave in fewer than 10000 steps.
  if (steps == 10000) o.error = "interpreter did not leave the snippet";
  o.cpu = from_interp(s);
  o.mem = memory_hash(*bus);
  return o;
}

Outcome run_generated(size_t idx, const ArmCpuState& init, const std::vector<uint8_t>& rom, bool yield_every) {
  const Snippet& sn = snippets::all()[idx];
  auto bus = make_bus(rom);
  gktest::flat_runtime_attach(bus.get());
  gktest::flat_runtime_reset();
  gktest::flat_runtime_yield_every_instruction(yield_every);
  runtime_call_stack_restore(nullptr, 0);
  g_runtime_resume_pc = 0;
  // The runtime's state is global and outlives a run. A flag left at 1 would keep the loop below
  // from dispatching anything.
  g_snippet_stopped = 0;
  g_cpu = init;
  // Must follow the copy of init, whose R[15] is zero.
  g_cpu.R[15] = snippets::address_of(idx);
  Outcome o;
  int n = 0;
  // A yield brings control back here with R[15] at the instruction to resume, and the next turn
  // dispatches from there. The limit is higher than the interpreter's because with yields one run
  // takes many turns.
  for (; n < 100000 && !g_snippet_stopped && inside(sn, idx, g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0); ++n)
    runtime_dispatch(g_cpu.R[15]);
  if (n == 100000) o.error = "generated code did not leave the snippet";
  o.cpu = g_cpu;
  o.cycles = g_runtime_cycles;
  o.yields = gktest::flat_runtime_counters().yields;
  o.mem = memory_hash(*bus);
  gktest::flat_runtime_yield_every_instruction(false);
  // The bus is destroyed on return, so the runtime must not keep its pointer.
  gktest::flat_runtime_attach(nullptr);
  return o;
}

// Maps a word index of ArmCpuState to its field, and must follow the struct's order. Index 24
// gives (24 - 17) / 6 = 1 and (24 - 17) % 6 = 1, so r14_bank[1].
std::string word_name(int i) {
  static const char* const banks[] = {"r13_bank", "r14_bank", "spsr_bank"};
  if (i < 16) return "r" + std::to_string(i);
  if (i == 16) return "cpsr";
  if (i < 35) return std::string(banks[(i - 17) / 6]) + "[" + std::to_string((i - 17) % 6) + "]";
  if (i < 40) return "r8_r12_usr[" + std::to_string(i - 35) + "]";
  return "r8_r12_fiq[" + std::to_string(i - 40) + "]";
}

// Differences between two outcomes, empty when they agree.
std::string differences(const Outcome& want, const Outcome& got) {
  std::string d;
  uint32_t a[45], b[45];
  // 45 words are 16 registers, CPSR, three banks of six and two of five. A field added to the
  // struct stops the build here, and then word_name needs the same change.
  static_assert(sizeof a == sizeof(ArmCpuState));
  std::memcpy(a, &want.cpu, sizeof a);
  std::memcpy(b, &got.cpu, sizeof b);
  char buf[128];
  for (int i = 0; i < 45; ++i)
    if (a[i] != b[i]) {
      std::snprintf(buf, sizeof buf, " %s: 0x%08X vs 0x%08X;", word_name(i).c_str(), a[i], b[i]);
      d += buf;
    }
  if (want.mem != got.mem) d += " memory differs;";
  if (want.cycles != got.cycles) {
    std::snprintf(buf, sizeof buf, " cycles %llu vs %llu;", (unsigned long long)want.cycles,
                  (unsigned long long)got.cycles);
    d += buf;
  }
  return d;
}

std::string state_label(const Snippet& sn, uint32_t flags) {
  static const char* const names[] = {"System", "Irq", "Fiq", "User"};
  char buf[64];
  // The names are indexed by the value of Start, so their order must match the enum. The shift
  // leaves the four flags: 0x60000000 prints as 0x6.
  std::snprintf(buf, sizeof buf, "%s mode, flags 0x%X", names[int(sn.start)], flags >> 28);
  return buf;
}

}  // namespace

TEST(Differential, SnippetTableCoversEveryTranslator) {
  // Every operation the emitter translates appears in some snippet.
  bool seen[44] = {};
  for (size_t i = 0; i < snippets::all().size(); ++i) {
    const Snippet& sn = snippets::all()[i];
    uint32_t pc = snippets::address_of(i);
    for (uint32_t w : sn.code) {
      const auto in =
          sn.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(w), pc) : armv4t::ArmDecoder::decode(w, pc);
      EXPECT_FALSE(in.undefined) << sn.name << " at 0x" << std::hex << pc;
      // The bound keeps an operation number beyond the table from writing outside seen.
      if (static_cast<unsigned>(in.op) < 44) seen[static_cast<unsigned>(in.op)] = true;
      pc += snippets::width_of(sn);
    }
  }
  for (unsigned op = 1; op < 44; ++op) {
    if (op == 20 || op == 41) continue;  // BLX has no translation; SWI leaves to the runtime
    EXPECT_TRUE(seen[op]) << "operation " << op << " is not exercised";
  }
}

// A compare with destination field 15 and S in a privileged mode (the old
// TEQP form) sets the flags and then reloads CPSR from SPSR; besides the
// comparison with the interpreter its effect is checked on its own below.
bool is_p_form_in_privileged_mode(const Snippet& sn) { return sn.name == "teq with rd 15 in IRQ mode"; }

TEST(Differential, GeneratedCodeMatchesTheInterpreter) {
  const auto rom = snippets::rom_image();
  int failures = 0;
  // Only differing states count towards the limit, and it is checked between snippets, so the flag
  // sets of the current one still finish.
  for (size_t i = 0; i < snippets::all().size() && failures < 40; ++i) {
    const Snippet& sn = snippets::all()[i];
    for (uint32_t flags : flag_sets(sn.start)) {
      const ArmCpuState init = start_state(sn.start, flags, sn.thumb);
      const Outcome ref = run_interpreter(i, init, rom);
      const Outcome gen = run_generated(i, init, rom, false);
      EXPECT_EQ(ref.error, "") << sn.name;
      EXPECT_EQ(gen.error, "") << sn.name;
      // If neither side executed anything, both end states would agree; a nonzero cycle count
      // rules that out.
      EXPECT_GT(gen.cycles, 0u) << sn.name;
      const std::string d = differences(ref, gen);
      if (!d.empty()) {
        ++failures;
        ADD_FAILURE() << sn.name << " (" << state_label(sn, flags) << "): interpreter vs generated:" << d;
      }
    }
  }
}

TEST(Differential, YieldAtEveryInstructionAndResumeReachesTheSameState) {
  const auto rom = snippets::rom_image();
  int failures = 0;
  for (size_t i = 0; i < snippets::all().size() && failures < 40; ++i) {
    const Snippet& sn = snippets::all()[i];
    const uint32_t flags = flag_sets(sn.start).back();
    const ArmCpuState init = start_state(sn.start, flags, sn.thumb);
    // The reference is the generated code itself without yields, so a difference can only come
    // from yielding and resuming. Cycles are compared too: a yield must not charge any.
    const Outcome straight = run_generated(i, init, rom, false);
    const Outcome yielded = run_generated(i, init, rom, true);
    EXPECT_EQ(yielded.error, "") << sn.name;
    EXPECT_EQ(straight.yields, 0u);
    // At least one yield per instruction executed in the snippet.
    EXPECT_GE(yielded.yields, 1u) << sn.name;
    const std::string d = differences(straight, yielded);
    if (!d.empty()) {
      ++failures;
      ADD_FAILURE() << sn.name << " (" << state_label(sn, flags) << "): straight vs yielded:" << d;
    }
  }
}

TEST(Differential, CompareWithDestinationPcReloadsCpsrInPrivilegedModes) {
  const auto rom = snippets::rom_image();
  // The table size stands for not found and is checked before idx is used.
  size_t idx = snippets::all().size();
  for (size_t i = 0; i < snippets::all().size(); ++i)
    if (is_p_form_in_privileged_mode(snippets::all()[i])) idx = i;
  ASSERT_LT(idx, snippets::all().size());
  // teq r9, #0 with Rd 15, then mov r1, r13, from IRQ mode.
  const ArmCpuState init = start_state(Start::Irq, 0x80000000u, false);
  const Outcome gen = run_generated(idx, init, rom, false);
  EXPECT_EQ(gen.error, "");
  // r9 is 0, so the compare alone would give Z without C and stay in IRQ mode, 0x40000012. The
  // expected 0x6000001F can only come from the SPSR.
  EXPECT_EQ(gen.cpu.cpsr, init.spsr_bank[ARM_BANK_IRQ]);  // CPSR = SPSR_irq
  EXPECT_EQ(gen.cpu.R[1], init.r13_bank[ARM_BANK_USR]);   // banks swapped to System
  EXPECT_EQ(gen.cpu.r13_bank[ARM_BANK_IRQ], init.R[13]);  // IRQ stack pointer saved
  EXPECT_EQ(gen.cpu.R[15], snippets::end_of(snippets::all()[idx], idx));
}
