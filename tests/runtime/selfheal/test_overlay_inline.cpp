// Run-time overlays take the common case of the per-instruction calls in
// line, as the generated code does: the overlay header's forms give the
// runtime's answers (conditions, flags, shifts, access costs, memory, the
// poll and the charge), and RAM routines compiled by each backend end as
// the interpreter ends them while calling the table only off the common
// case.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gk_carts.h"
#include "overlay_probe.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"
#include "runtime/runtime_internal.h"
#include "runtime/selfheal.h"
#define GBAKILN_OVERLAY_TABLE_ONLY
#include "runtime/overlay_runtime_arm.h"
#include "selfheal_fixture.h"
#include "tests/support/switch_env.h"

namespace fs = std::filesystem;

namespace {

using selfheal_test::Machine;

constexpr const char* kSha1 = "fedcba9876543210fedcba9876543210fedcba98";
constexpr uint32_t kCode = 0x03000100;
constexpr uint32_t kLr = 0x03007000;

std::string fresh_dir(const std::string& name) {
  const std::string d = std::string(SELFHEAL_TMP) + "/inline_" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The loader fills the runtime's callbacks table at its start.
class InlineForms : public ::testing::Test {
 protected:
  void SetUp() override {
    selfheal_test::clear_env();
    gktest::set_env("GBAKILN_SELFHEAL_RECOMPILE", "1");
    gktest::set_env("GBAKILN_HEAL_BACKEND", "tcc");
    gktest::set_env("GBAKILN_HEAL_CACHE", fresh_dir(name()).c_str());
    new_machine();
    testing::internal::CaptureStdout();
    gbakiln::overlay_loader_init("kiln_cache", kSha1, nullptr);
    testing::internal::GetCapturedStdout();
    overlay_probe::use_table(gbakiln::overlay_callbacks());
  }
  void TearDown() override {
    gbakiln::overlay_loader_shutdown();
    m.reset();
    selfheal_test::clear_env();
  }
  static std::string name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  void new_machine() {
    m.reset();
    m = std::make_unique<Machine>(GK_CART_ALU_ARM);
    gbakiln::refresh_attention();
  }
  std::unique_ptr<Machine> m;
};

const uint32_t kValues[] = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u};

TEST_F(InlineForms, ConditionsFlagsAndShiftsGiveTheRuntimesAnswers) {
  for (uint32_t cond = 0; cond < 16; ++cond) {
    for (uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
      g_cpu.cpsr = (nzcv << 28) | ARM_MODE_SYS;
      EXPECT_EQ(overlay_probe::cond_passes(cond), rt_cond_passes(cond)) << "cond " << cond << " nzcv " << nzcv;
    }
  }
  using Set = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
  const Set runtime_flags[] = {
      [](uint32_t, uint32_t, uint32_t, uint32_t r) { rt_set_nz(r); },
      [](uint32_t, uint32_t, uint32_t c, uint32_t r) { rt_set_nzc_logic(r, c); },
      [](uint32_t a, uint32_t b, uint32_t, uint32_t r) { rt_set_nzcv_add(a, b, r); },
      [](uint32_t a, uint32_t b, uint32_t c, uint32_t r) { rt_set_nzcv_adc(a, b, c, r); },
      [](uint32_t a, uint32_t b, uint32_t, uint32_t r) { rt_set_nzcv_sub(a, b, r); },
      [](uint32_t a, uint32_t b, uint32_t c, uint32_t r) { rt_set_nzcv_sbc(a, b, c, r); },
  };
  for (int kind = 0; kind < 6; ++kind) {
    for (uint32_t a : kValues) {
      for (uint32_t b : kValues) {
        for (uint32_t c = 0; c < 2; ++c) {
          const uint32_t r = kind < 2   ? a ^ b
                             : kind < 4 ? a + b + (kind == 3 ? c : 0u)
                                        : a - b - (kind == 5 ? 1u - c : 0u);
          for (uint32_t before : {0x0000001Fu, 0xF00000DFu}) {
            g_cpu.cpsr = before;
            overlay_probe::set_flags(kind, a, b, c, r);
            const uint32_t got = g_cpu.cpsr;
            g_cpu.cpsr = before;
            runtime_flags[kind](a, b, c, r);
            EXPECT_EQ(got, g_cpu.cpsr) << "kind " << kind << " a " << a << " b " << b << " c " << c;
          }
        }
      }
    }
  }
  using Shift = uint32_t (*)(uint32_t, uint32_t, int);
  const Shift runtime_shifts[] = {rt_shift_lsl, rt_shift_lsr, rt_shift_asr, rt_shift_ror};
  for (int kind = 0; kind < 4; ++kind) {
    for (uint32_t v : kValues) {
      for (uint32_t amount : {0u, 1u, 4u, 31u, 32u, 33u, 64u, 255u}) {
        for (int set_carry = 0; set_carry < 2; ++set_carry) {
          for (uint32_t before : {0x0000001Fu, 0x2000001Fu}) {
            g_cpu.cpsr = before;
            const uint32_t got = overlay_probe::shift(kind, v, amount, set_carry);
            const uint32_t got_cpsr = g_cpu.cpsr;
            g_cpu.cpsr = before;
            EXPECT_EQ(got, runtime_shifts[kind](v, amount, set_carry)) << kind << " " << v << " by " << amount;
            EXPECT_EQ(got_cpsr, g_cpu.cpsr) << kind << " " << v << " by " << amount;
          }
        }
      }
    }
  }
}

// Each region, its mirrors and its edges, for every width: the costs and the
// values of the bus, in line and (with the attention word raised) through
// the table.
TEST_F(InlineForms, AccessCostsAndMemoryGiveTheBussAnswers) {
  const uint32_t past_rom = 0x08000000u + static_cast<uint32_t>(m->rom.size()) + 0x40u;
  const uint32_t addrs[] = {0x00000010u, 0x02000000u, 0x02001234u, 0x0203FFFCu, 0x0203FFFEu, 0x02040008u, 0x03000000u,
                            0x03004560u, 0x03007FFCu, 0x03007FFEu, 0x03008010u, 0x04000004u, 0x04000006u, 0x05000010u,
                            0x06000020u, 0x07000000u, 0x08000000u, 0x08000010u, 0x080000C0u, 0x080000C4u, 0x080000CCu,
                            0x0A000010u, past_rom,    0x0D000000u, 0x0E000000u, 0x10000000u};
  for (uint32_t raise = 0; raise < 2; ++raise) {
    for (uint32_t a : addrs) {
      for (unsigned w : {1u, 2u, 4u}) {
        const uint32_t addr = a & ~(w - 1u);
        SCOPED_TRACE(testing::Message() << std::hex << "addr " << addr << " width " << w << " raised " << raise);
        if (raise != 0) g_runtime_fast.attention = 1;
        for (uint32_t seq = 0; seq < 2; ++seq)
          EXPECT_EQ(overlay_probe::mem_cycles(addr, w, seq), runtime_mem_cycles(addr, w, seq));
        const uint32_t full = w == 1 ? bus_read_u8(addr) : w == 2 ? bus_read_u16(addr) : bus_read_u32(addr);
        EXPECT_EQ(overlay_probe::read(w, addr), full);
        gbakiln::refresh_attention();
      }
    }
  }
  // Writes to work RAM (in place, the disturb epoch moving once) and to
  // memories the bus handles, read back through the bus.
  const uint32_t writes[] = {0x02000000u, 0x0203FFFCu, 0x0203FFFEu, 0x02040010u, 0x03000200u,
                             0x03007FFCu, 0x03007FFEu, 0x03008020u, 0x05000020u, 0x06000040u};
  uint32_t value = 0x89ABCDEFu;
  for (uint32_t a : writes) {
    for (unsigned w : {1u, 2u, 4u}) {
      const uint32_t addr = a & ~(w - 1u);
      SCOPED_TRACE(testing::Message() << std::hex << "write " << addr << " width " << w);
      value = value * 2654435761u + 1u;
      const uint32_t mask = w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1u;
      const uint64_t e0 = g_idle_disturb_epoch;
      overlay_probe::write(w, addr, value);
      const uint64_t probe_moves = g_idle_disturb_epoch - e0;
      const uint32_t back = w == 1 ? bus_read_u8(addr) : w == 2 ? bus_read_u16(addr) : bus_read_u32(addr);
      const uint64_t e1 = g_idle_disturb_epoch;
      (w == 1 ? rt_fast_write_u8 : w == 2 ? rt_fast_write_u16 : rt_fast_write_u32)(addr, ~value);
      EXPECT_EQ(g_idle_disturb_epoch - e1, probe_moves);
      if ((addr >> 24) == 0x05u && w == 1) continue;  // byte writes to the palette fill a halfword
      EXPECT_EQ(back, value & mask);
    }
  }
}

// The same run of polls and charges over two frames, once through the
// overlay's forms and once through the runtime's: the same yields at the
// same cycles and the machine in the same place.
TEST_F(InlineForms, PollAndChargeStopWhereTheRuntimeStops) {
  struct End {
    std::vector<uint64_t> yields;
    uint64_t cycles;
    int64_t budget;
    uint32_t line, dot;
    uint64_t vblanks;
  };
  auto run = [&](bool overlay) {
    new_machine();
    g_cpu.R[15] = kCode;
    End e{};
    for (int i = 0; i < 150000; ++i) {
      if (i == 1000) g_runtime_break_pc = kCode;  // a break here: the full poll answers
      if (i == 1003) g_runtime_break_pc = 0;
      if (overlay ? overlay_probe::should_yield() : rt_fast_should_yield()) e.yields.push_back(g_runtime_cycles);
      if (overlay)
        overlay_probe::tick(4);
      else
        rt_fast_tick(4);
    }
    e.cycles = g_runtime_cycles;
    e.budget = g_event_budget;
    e.line = m->ppu->line;
    e.dot = m->ppu->dot;
    e.vblanks = g_runtime_vblank_starts;
    return e;
  };
  const End ours = run(true);
  const End theirs = run(false);
  EXPECT_FALSE(ours.yields.empty());
  EXPECT_EQ(ours.yields, theirs.yields);
  EXPECT_EQ(ours.cycles, theirs.cycles);
  EXPECT_EQ(ours.budget, theirs.budget);
  EXPECT_EQ(ours.line, theirs.line);
  EXPECT_EQ(ours.dot, theirs.dot);
  EXPECT_EQ(ours.vblanks, theirs.vblanks);
  EXPECT_GE(ours.vblanks, 2u);

  for (int on = 0; on < 2; ++on) {
    g_runtime_trace_enabled = on;
    gbakiln::refresh_attention();
    EXPECT_EQ(overlay_probe::trace_enabled(), on != 0);
    g_runtime_trace_enabled = 0;
    g_runtime_insn_trace = on;
    gbakiln::refresh_attention();
    EXPECT_EQ(overlay_probe::insn_trace(), on != 0);
    g_runtime_insn_trace = 0;
  }
  gbakiln::refresh_attention();
}

// ---- RAM routines compiled by each backend ------------------------------------

// The table's functions that the in-line forms stand in for, counted, so a
// test can see how often the overlays left the common case. Overlays read
// the live table, so the counting functions go into the loader's own.
GbaOverlayCallbacks g_real;
uint64_t g_slow_calls = 0;

bool memory_in_line(uint32_t addr) {
  const uint32_t top = addr >> 24;
  return top == 0x02u || top == 0x03u || (top >= 0x08u && top < 0x0Du);
}

void count_slow_calls() {
  auto* t = const_cast<GbaOverlayCallbacks*>(static_cast<const GbaOverlayCallbacks*>(gbakiln::overlay_callbacks()));
  g_real = *t;
  t->should_yield = [] {
    ++g_slow_calls;
    return g_real.should_yield();
  };
  t->runtime_tick = [](uint32_t c) {
    ++g_slow_calls;
    g_real.runtime_tick(c);
  };
  t->runtime_mem_cycles = [](uint32_t a, uint32_t w, uint32_t s) {
    ++g_slow_calls;
    return g_real.runtime_mem_cycles(a, w, s);
  };
  t->arm_cond_passes = [](uint32_t c) {
    ++g_slow_calls;
    return g_real.arm_cond_passes(c);
  };
  t->arm_set_nzcv_sub = [](uint32_t a, uint32_t b, uint32_t r) {
    ++g_slow_calls;
    g_real.arm_set_nzcv_sub(a, b, r);
  };
  t->bus_read_u32 = [](uint32_t a) {
    if (memory_in_line(a)) ++g_slow_calls;
    return g_real.bus_read_u32(a);
  };
  t->bus_read_u16 = [](uint32_t a) {
    if (memory_in_line(a)) ++g_slow_calls;
    return g_real.bus_read_u16(a);
  };
  t->bus_write_u32 = [](uint32_t a, uint32_t v) {
    if (memory_in_line(a)) ++g_slow_calls;
    g_real.bus_write_u32(a, v);
  };
}

struct Backend {
  const char* name;
  const char* variable;
  const char* compiler;
  bool in_line;  // the compiler inlines the header's forms (tcc calls the table)
};
const Backend kBackends[] = {{"tcc", "GBAKILN_HEAL_TCC", SELFHEAL_TCC, false},
                             {"gcc", "GBAKILN_HEAL_CXX", SELFHEAL_GXX, true}};

struct RamCase {
  const char* name;
  std::vector<uint32_t> code;  // at kCode; ends in bx lr
};
const RamCase kRamCases[] = {
    {"work-RAM sum",
     {0xE3A000C8 /* mov r0,#200 */, 0xE3A02403 /* mov r2,#0x03000000 */, 0xE2822B02 /* add r2,r2,#0x800 */,
      0xE5921000 /* L: ldr r1,[r2] */, 0xE0811000 /* add r1,r1,r0 */, 0xE5821000 /* str r1,[r2] */,
      0xE2500001 /* subs r0,r0,#1 */, 0x1AFFFFFA /* bne L */, 0xE12FFF1E /* bx lr */}},
    {"cartridge words",
     {0xE3A02302 /* mov r2,#0x08000000 */, 0xE3A00064 /* mov r0,#100 */, 0xE3A03000 /* mov r3,#0 */,
      0xE4921004 /* L: ldr r1,[r2],#4 */, 0xE0233001 /* eor r3,r3,r1 */, 0xE2500001 /* subs r0,r0,#1 */,
      0x1AFFFFFB /* bne L */, 0xE12FFF1E /* bx lr */}},
    {"VCOUNT poll",
     {0xE3A02301 /* mov r2,#0x04000000 */, 0xE1D230B6 /* L: ldrh r3,[r2,#6] */, 0xE3530064 /* cmp r3,#100 */,
      0x1AFFFFFC /* bne L */, 0xE12FFF1E /* bx lr */}},
};

struct RamEnd {
  ArmCpuState cpu;
  uint64_t cycles;
  uint32_t line, dot;
  uint32_t word;  // at 0x03000800
};

// Each routine runs once interpreted and once through the dispatcher, which
// compiles every piece of it into a RAM overlay on its first miss.
TEST_F(InlineForms, RamRoutinesEndAsInterpretedAndStayInLine) {
  const bool elision = g_idle_elision_on;
  gbakiln::overlay_loader_shutdown();
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    if (std::string(b.compiler).empty()) continue;
    for (const RamCase& c : kRamCases) {
      SCOPED_TRACE(c.name);
      auto prepare = [&] {
        new_machine();
        gbakiln::self_heal_reset();
        g_idle_elision_on = false;  // every turn runs, in both
        for (size_t i = 0; i < c.code.size(); ++i) m->bus->write32(kCode + 4 * static_cast<uint32_t>(i), c.code[i]);
        m->bus->write32(0x03000800, 7);
        const uint32_t stack[1] = {kLr};
        runtime_call_stack_restore(stack, 1);
        g_cpu.cpsr = ARM_MODE_SYS;
        g_cpu.R[14] = kLr;
        g_cpu.R[15] = kCode;
        gbakiln::refresh_attention();
      };
      auto end = [&] { return RamEnd{g_cpu, g_runtime_cycles, m->ppu->line, m->ppu->dot, m->bus->read32(0x03000800)}; };

      prepare();
      ASSERT_EQ(gbakiln::bridge_interpret(kCode, 0, 0, 0), 1);
      ASSERT_EQ(g_cpu.R[15], kLr);
      const RamEnd interpreted = end();

      prepare();
      gktest::set_env("GBAKILN_HEAL_BACKEND", b.name);
      gktest::set_env(b.variable, b.compiler);
      gktest::set_env("GBAKILN_RAM_OVERLAY_HEAL", "1");
      gktest::set_env("GBAKILN_HEAL_CACHE", fresh_dir(std::string("ram_") + b.name).c_str());
      testing::internal::CaptureStdout();
      gbakiln::overlay_loader_init("kiln_cache", kSha1, nullptr);
      testing::internal::GetCapturedStdout();
      count_slow_calls();
      g_slow_calls = 0;
      const uint64_t c0 = g_runtime_cycles;
      runtime_dispatch(kCode);
      const RamEnd native = end();
      const uint64_t interpreted_insns = gbakiln::self_heal_interpreted_insns();
      uint64_t healed = 0;
      gbakiln::overlay_counters(&healed, nullptr, nullptr, nullptr);
      gbakiln::overlay_loader_shutdown();

      ASSERT_EQ(native.cpu.R[15], kLr);
      EXPECT_GE(healed, 1u);
      EXPECT_EQ(interpreted_insns, 0u);  // all of it ran natively
      EXPECT_EQ(std::memcmp(&native.cpu, &interpreted.cpu, sizeof native.cpu), 0);
      EXPECT_EQ(native.cycles, interpreted.cycles);
      EXPECT_EQ(native.line, interpreted.line);
      EXPECT_EQ(native.dot, interpreted.dot);
      EXPECT_EQ(native.word, interpreted.word);
      // A turn of each loop costs well over 8 cycles; leaving the common
      // case at every turn would count at least one call for each.
      if (b.in_line)
        EXPECT_LT(g_slow_calls * 8, native.cycles - c0) << g_slow_calls << " calls in " << native.cycles - c0;
      else
        EXPECT_GT(g_slow_calls * 8, native.cycles - c0) << "the table counts no calls";
    }
  }
  g_idle_elision_on = elision;
  // TearDown stops a loader again; one that never ran is a no-op.
  testing::internal::CaptureStdout();
  gbakiln::overlay_loader_init("kiln_cache", kSha1, nullptr);
  testing::internal::GetCapturedStdout();
}

}  // namespace
