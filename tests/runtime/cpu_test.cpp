// Register file, modes and flag helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/runtime_arm.h"
#include "src/armv4t/interpreter.h"
#include "runtime/runtime_internal.h"

namespace {

// Exercises the emulated ARM register file: condition evaluation, shifter and flag helpers, and
// the register banks swapped on a mode change. Most tests loop over a table, put a CPSR value
// straight into the global g_cpu, call one runtime helper and read g_cpu back. Because g_cpu and
// the two interrupt depth counters are shared by the whole process, the fixture clears them before
// and after each test. Tests that follow register moves first give the words distinct values, so a
// value found in a new place tells where it came from.
constexpr uint32_t N = CPSR_N_BIT, Z = CPSR_Z_BIT, C = CPSR_C_BIT, V = CPSR_V_BIT;

class Cpu : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    g_cpu = {};
    // A return from IRQ mode copies the nesting depth into g_irq_iret_depth, so a leftover count
    // here would change what a later test sees.
    g_irq_nest_depth = 0;
    g_irq_iret_depth = 0;
  }
  // Fills every register word with a distinct value so that moves show.
  static void fill_distinct() {
    // Views the state as a flat array of 32-bit words, so word 13 becomes 0x100D. The loop bound
    // must match the number of words in the struct. CPSR is overwritten as well, which is why
    // callers set the mode after filling, not before.
    uint32_t* w = reinterpret_cast<uint32_t*>(&g_cpu);
    for (int i = 0; i < 45; ++i) w[i] = 0x1000u + static_cast<uint32_t>(i);
  }
};

TEST_F(Cpu, ConditionTable) {
  struct Case {
    uint32_t flags;
    uint32_t cond;
    int want;
  };
  // Conditions 0 to 7 test one flag each, the odd number being the inverse of the even one before
  // it. 8 needs C set and Z clear; 10 needs N equal to V; 12 needs that and Z clear; 9, 11 and 13
  // are their inverses. So {N | V, 10} passes while {N, 10} fails. Condition 15 is expected to
  // fail even with all four flags set.
  const Case cases[] = {
      {Z, 0, 1},      {0, 0, 0},
      {Z, 1, 0},      {0, 1, 1},
      {C, 2, 1},      {0, 2, 0},
      {C, 3, 0},      {0, 3, 1},
      {N, 4, 1},      {0, 4, 0},
      {N, 5, 0},      {0, 5, 1},
      {V, 6, 1},      {0, 6, 0},
      {V, 7, 0},      {0, 7, 1},
      {C, 8, 1},      {C | Z, 8, 0},
      {0, 8, 0},      {0, 9, 1},
      {C | Z, 9, 1},  {C, 9, 0},
      {N | V, 10, 1}, {0, 10, 1},
      {N, 10, 0},     {V, 10, 0},
      {N, 11, 1},     {V, 11, 1},
      {N | V, 11, 0}, {0, 12, 1},
      {Z, 12, 0},     {N, 12, 0},
      {N | V, 12, 1}, {Z, 13, 1},
      {N, 13, 1},     {0, 13, 0},
      {0, 14, 1},     {N | Z | C | V, 14, 1},
      {0, 15, 0},     {N | Z | C | V, 15, 0},
      {0, 0x1E, 1},  // only the low four bits count: behaves as AL
      {Z, 0x10, 1},
  };
  for (const Case& c : cases) {
    // The mode bits are set as well, so a helper that looked at more than the flags would give a
    // wrong answer.
    g_cpu.cpsr = c.flags | 0x1F;
    EXPECT_EQ(arm_cond_passes(c.cond), c.want) << "cond " << c.cond << " flags " << std::hex << c.flags;
  }
}

// The generated code's condition test against the interpreter's, for every
// condition under every combination of the four flags.
TEST_F(Cpu, ConditionsAgreeWithTheInterpreterForEveryFlagSet) {
  for (uint32_t flags = 0; flags < 16; ++flags) {
    armv4t::CPSR p{};
    // The interpreter keeps its CPSR unpacked, so both sides are fed from the same packed word.
    // With flags = 6 that word is 0x6000001F, which has Z and C set.
    armv4t::cpsr_unpack(p, (flags << 28) | 0x1F);
    for (uint32_t cond = 0; cond < 16; ++cond) {
      g_cpu.cpsr = (flags << 28) | 0x1F;
      // The interpreter's answer is turned into 1 or 0 because the runtime helper returns an int
      // that is compared exactly.
      const int want = armv4t::Interpreter::cond_passes(static_cast<armv4t::Cond>(cond), p) ? 1 : 0;
      EXPECT_EQ(arm_cond_passes(cond), want) << "cond " << cond << " NZCV " << flags;
    }
  }
}

TEST_F(Cpu, ShiftsByRegisterAmount) {
  using Fn = uint32_t (*)(uint32_t, uint32_t, int);
  struct Case {
    const char* name;
    Fn fn;
    uint32_t value;
    uint32_t amount;
    uint32_t result;
    // Expected carry out, 1 or 0, or -1 where the shift must leave C as it was.
    int carry;
  };
  const int keep = -1;  // C unchanged
  // An amount of 0 changes neither value nor carry. At 32, LSL and LSR give 0 and the last bit
  // shifted out becomes the carry; beyond 32 the carry is 0 too. ASR from 32 up fills both result
  // and carry with the sign bit. ROR works modulo 32, but a nonzero multiple of 32 still sets the
  // carry from bit 31: 0x80000001 by 32 is unchanged with carry 1, 0x40000001 with carry 0.
  const Case cases[] = {
      {"lsl0", arm_shift_lsl, 0x80000001u, 0, 0x80000001u, keep},
      {"lsl1", arm_shift_lsl, 0x80000001u, 1, 0x00000002u, 1},
      {"lsl4", arm_shift_lsl, 0x0F000000u, 4, 0xF0000000u, 0},
      {"lsl31", arm_shift_lsl, 0x00000003u, 31, 0x80000000u, 1},
      {"lsl32", arm_shift_lsl, 0x00000001u, 32, 0, 1},
      {"lsl32b", arm_shift_lsl, 0x00000002u, 32, 0, 0},
      {"lsl33", arm_shift_lsl, 0xFFFFFFFFu, 33, 0, 0},
      {"lsl255", arm_shift_lsl, 0xFFFFFFFFu, 255, 0, 0},
      {"lsr0", arm_shift_lsr, 0x80000001u, 0, 0x80000001u, keep},
      {"lsr1", arm_shift_lsr, 0x80000001u, 1, 0x40000000u, 1},
      {"lsr31", arm_shift_lsr, 0x80000000u, 31, 1, 0},
      {"lsr32", arm_shift_lsr, 0x80000000u, 32, 0, 1},
      {"lsr32b", arm_shift_lsr, 0x7FFFFFFFu, 32, 0, 0},
      {"lsr40", arm_shift_lsr, 0xFFFFFFFFu, 40, 0, 0},
      {"asr0", arm_shift_asr, 0x80000000u, 0, 0x80000000u, keep},
      {"asr1", arm_shift_asr, 0x80000003u, 1, 0xC0000001u, 1},
      {"asr4pos", arm_shift_asr, 0x70000008u, 4, 0x07000000u, 1},
      {"asr32neg", arm_shift_asr, 0x80000000u, 32, 0xFFFFFFFFu, 1},
      {"asr32pos", arm_shift_asr, 0x7FFFFFFFu, 32, 0, 0},
      {"asr100neg", arm_shift_asr, 0x80000000u, 100, 0xFFFFFFFFu, 1},
      {"ror0", arm_shift_ror, 0x00000001u, 0, 0x00000001u, keep},
      {"ror1", arm_shift_ror, 0x00000001u, 1, 0x80000000u, 1},
      {"ror8", arm_shift_ror, 0x000000F0u, 8, 0xF0000000u, 1},
      {"ror4", arm_shift_ror, 0x00000007u, 4, 0x70000000u, 0},
      {"ror32", arm_shift_ror, 0x80000001u, 32, 0x80000001u, 1},
      {"ror32b", arm_shift_ror, 0x40000001u, 32, 0x40000001u, 0},
      {"ror36", arm_shift_ror, 0x0000000Fu, 36, 0xF0000000u, 1},
      {"ror64", arm_shift_ror, 0x12345678u, 64, 0x12345678u, 0},
  };
  for (const Case& c : cases) {
    // Both starting values of C are needed to tell an untouched carry from one that was written
    // with the same value.
    for (uint32_t start_c : {0u, C}) {
      for (int set : {0, 1}) {
        // N and V start set and Z clear, so the full CPSR comparison below also shows that a shift
        // leaves the other flags and the mode alone, even when its result is 0.
        g_cpu.cpsr = start_c | N | V | 0x13;
        EXPECT_EQ(c.fn(c.value, c.amount, set), c.result) << c.name;
        uint32_t want_c = start_c;
        // C may change only when the caller asks for it and the amount was not 0. For lsl1
        // starting with C clear, set = 1 expects C set and set = 0 expects it still clear.
        if (set && c.carry != keep) want_c = c.carry ? C : 0;
        EXPECT_EQ(g_cpu.cpsr, want_c | N | V | 0x13) << c.name << " set_carry=" << set << " startC=" << start_c;
      }
    }
  }
}

TEST_F(Cpu, FlagHelpers) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t want;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*run)();
  };
  const uint32_t low = 0x0ABCDE1Fu;  // bits 0-27 must survive
  // The helpers receive the operands together with the finished result. After a subtraction C
  // means no borrow: 5 - 5 sets it, 0 - 1 clears it. SBC takes one more away when its carry input
  // is 0, so 5 - 5 becomes 0xFFFFFFFF with N set and C clear. The logic helper takes any nonzero
  // second argument as carry, here 5, and leaves V alone.
  const Case cases[] = {
      {"nz zero", C | V, Z | C | V, [] { arm_set_nz(0); }},
      {"nz neg", Z, N, [] { arm_set_nz(0x80000000u); }},
      {"logic carry", V, C | V, [] { arm_set_nzc_logic(1, 5); }},
      {"logic no carry", C, Z, [] { arm_set_nzc_logic(0, 0); }},
      {"add carry+zero", 0, Z | C, [] { arm_set_nzcv_add(0xFFFFFFFFu, 1, 0); }},
      {"add overflow", 0, N | V, [] { arm_set_nzcv_add(0x7FFFFFFFu, 1, 0x80000000u); }},
      {"add neg overflow", 0, Z | C | V, [] { arm_set_nzcv_add(0x80000000u, 0x80000000u, 0); }},
      {"add plain", N | Z | C | V, 0, [] { arm_set_nzcv_add(1, 2, 3); }},
      {"adc carry in makes carry", 0, Z | C, [] { arm_set_nzcv_adc(0xFFFFFFFFu, 0, 1, 0); }},
      {"adc full", 0, N | C, [] { arm_set_nzcv_adc(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu); }},
      {"adc overflow", 0, N | V, [] { arm_set_nzcv_adc(0x7FFFFFFFu, 0, 1, 0x80000000u); }},
      {"sub equal", 0, Z | C, [] { arm_set_nzcv_sub(5, 5, 0); }},
      {"sub borrow", 0, N, [] { arm_set_nzcv_sub(0, 1, 0xFFFFFFFFu); }},
      {"sub overflow", 0, C | V, [] { arm_set_nzcv_sub(0x80000000u, 1, 0x7FFFFFFFu); }},
      {"sub neg overflow", 0, N | V, [] { arm_set_nzcv_sub(0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u); }},
      {"sbc no borrow with carry", 0, Z | C, [] { arm_set_nzcv_sbc(5, 5, 1, 0); }},
      {"sbc borrow without carry", 0, N, [] { arm_set_nzcv_sbc(5, 5, 0, 0xFFFFFFFFu); }},
      {"sbc zero minus zero c0", 0, N, [] { arm_set_nzcv_sbc(0, 0, 0, 0xFFFFFFFFu); }},
      {"sbc overflow", 0, C | V, [] { arm_set_nzcv_sbc(0x80000000u, 0, 0, 0x7FFFFFFFu); }},
  };
  for (const Case& c : cases) {
    g_cpu.cpsr = c.start | low;
    c.run();
    EXPECT_EQ(g_cpu.cpsr, c.want | low) << c.name;
  }
}

TEST_F(Cpu, ModeBankTable) {
  // Entry i belongs to mode 0x10 + i. User (0x10) and System (0x1F) share bank 0, and mode numbers
  // without a bank of their own fall back to it as well.
  const uint32_t expect[] = {/*0x10*/ 0, 1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5, /*0x1C*/ 0, 0, 0, /*0x1F*/ 0};
  for (uint32_t m = 0x10; m <= 0x1F; ++m) EXPECT_EQ(gbakiln::mode_bank_index(m), expect[m - 0x10]) << m;
  EXPECT_EQ(gbakiln::mode_bank_index(0x00), 0u);
  EXPECT_EQ(gbakiln::mode_bank_index(0x0F), 0u);
}

TEST_F(Cpu, MsrCpsrUserModeWritesOnlyFlags) {
  g_cpu.cpsr = 0x00000010u;
  // The mask asks for all four bytes, yet in User mode only the top one may be written, so the
  // mode stays 0x10 and the low byte of the value is dropped.
  runtime_msr_cpsr(0xF00000FFu, 0xF);
  EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);
  runtime_msr_cpsr(0x000000D3u, 0x7);  // flags bit clear: nothing changes
  EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);
  runtime_msr_cpsr(0x00000000u, 0x7);
  EXPECT_EQ(g_cpu.cpsr, 0xF0000010u);
}

TEST_F(Cpu, MsrCpsrFieldMaskMerges) {
  struct Case {
    uint32_t mask;
    uint32_t want;
  };
  // Mask bit i selects byte i of the CPSR. Mask 0x2 takes only 0xAA from the new value, so
  // 0x1122331F becomes 0x1122AA1F.
  const Case cases[] = {
      {0x1, 0x1122331Fu}, {0x2, 0x1122AA1Fu}, {0x4, 0x11BB331Fu}, {0x8, 0xCC22331Fu}, {0xE, 0xCCBBAA1Fu},
  };
  for (const Case& c : cases) {
    g_cpu.cpsr = 0x1122331Fu;  // System: no bank change for the control byte below
    runtime_msr_cpsr(0xCCBBAA1Fu, c.mask);
    EXPECT_EQ(g_cpu.cpsr, c.want) << c.mask;
  }
}

TEST_F(Cpu, MsrCpsrIrqToSystemSwapsBanks) {
  fill_distinct();
  g_cpu.cpsr = 0x12;
  ArmCpuState before = g_cpu;
  // Leaving IRQ must first store the live r13 and r14 in bank 2 and then load bank 0, which User
  // and System share.
  runtime_msr_cpsr(0x1F, 0x1);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  EXPECT_EQ(g_cpu.r13_bank[2], before.R[13]);
  EXPECT_EQ(g_cpu.r14_bank[2], before.R[14]);
  EXPECT_EQ(g_cpu.R[13], before.r13_bank[0]);
  EXPECT_EQ(g_cpu.R[14], before.r14_bank[0]);
  // System to User: both bank 0, nothing moves.
  ArmCpuState sys = g_cpu;
  runtime_msr_cpsr(0x10, 0x1);
  EXPECT_EQ(g_cpu.cpsr, 0x10u);
  sys.cpsr = 0x10;
  // Comparing the whole struct catches a stray write to any register, not just to r13 and r14.
  EXPECT_EQ(std::memcmp(&sys, &g_cpu, sizeof sys), 0);
}

TEST_F(Cpu, FiqEntryAndExitMoveHighRegisters) {
  fill_distinct();
  g_cpu.cpsr = 0x13;
  const ArmCpuState before = g_cpu;
  // FIQ is the one mode with its own r8 to r12, so entering it moves those five registers as well
  // as r13 and r14. Slot i of the r8_r12 arrays holds register 8 + i.
  runtime_msr_cpsr(0x11, 0x1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g_cpu.r8_r12_usr[i], before.R[8 + i]);
    EXPECT_EQ(g_cpu.R[8 + i], before.r8_r12_fiq[i]);
  }
  EXPECT_EQ(g_cpu.r13_bank[3], before.R[13]);
  EXPECT_EQ(g_cpu.R[13], before.r13_bank[1]);
  g_cpu.R[9] = 0xF1F1F1F1u;  // FIQ's own r9 changes while FIQ runs
  // The way back must store FIQ's changed r9 before it reloads the other set; in the opposite
  // order the new value would be lost.
  runtime_msr_cpsr(0x13, 0x1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g_cpu.R[8 + i], before.R[8 + i]) << i;
  EXPECT_EQ(g_cpu.r8_r12_fiq[1], 0xF1F1F1F1u);
  EXPECT_EQ(g_cpu.R[13], before.R[13]);
  EXPECT_EQ(g_cpu.R[14], before.R[14]);
}

TEST_F(Cpu, SpsrAccessByBank) {
  fill_distinct();
  struct Case {
    uint32_t mode;
    int bank;
  };
  const Case cases[] = {{0x11, 1}, {0x12, 2}, {0x13, 3}, {0x17, 4}, {0x1B, 5}, {0x1F, 0}, {0x10, 0}, {0x15, 0}};
  for (const Case& c : cases) {
    g_cpu.cpsr = c.mode;
    // Modes on bank 0 have no SPSR of their own; a read there is expected to return slot 0.
    EXPECT_EQ(runtime_mrs_spsr(), g_cpu.spsr_bank[c.bank]) << c.mode;
    ArmCpuState before = g_cpu;
    // Field mask 0x9 picks bytes 0 and 3, the same bytes as m below. An old value of 0x00001023
    // would become 0xAA0010DD.
    runtime_msr_spsr(0xAABBCCDDu, 0x9);
    if (c.bank == 0) {
      EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof before), 0) << "bank-0 MSR SPSR must change nothing " << c.mode;
    } else {
      const uint32_t m = 0xFF0000FFu;
      EXPECT_EQ(g_cpu.spsr_bank[c.bank], (0xAABBCCDDu & m) | (before.spsr_bank[c.bank] & ~m)) << c.mode;
    }
  }
  EXPECT_EQ(runtime_mrs_cpsr(), g_cpu.cpsr);
}

TEST_F(Cpu, UserRegisterView) {
  fill_distinct();
  // Reads from each mode; the expected source is looked up per case below.
  struct Read {
    uint32_t mode;
    uint32_t n;
    const char* src;
    int idx;
  };
  // Only FIQ banks r8 to r12, so r9 is the live register in IRQ mode but r8_r12_usr[1] in FIQ.
  // User and System read the live registers throughout. Register number 29 counts by its low four
  // bits and so means r13.
  const Read reads[] = {
      {0x12, 13, "r13b", 0}, {0x12, 14, "r14b", 0}, {0x12, 9, "R", 9},     {0x12, 3, "R", 3},
      {0x11, 9, "usr", 1},   {0x11, 12, "usr", 4},  {0x11, 13, "r13b", 0}, {0x11, 7, "R", 7},
      {0x1F, 13, "R", 13},   {0x10, 14, "R", 14},   {0x13, 15, "R", 15},   {0x13, 29, "r13b", 0},
  };
  for (const Read& r : reads) {
    g_cpu.cpsr = r.mode;
    // The expected value is looked up in the current state because the writes below stay in place
    // for later rows: the first row leaves 0xDEAD000D in r13_bank[0], and the FIQ r13 row reads it
    // back.
    uint32_t want = 0;
    if (!std::strcmp(r.src, "R")) want = g_cpu.R[r.idx];
    if (!std::strcmp(r.src, "r13b")) want = g_cpu.r13_bank[0];
    if (!std::strcmp(r.src, "r14b")) want = g_cpu.r14_bank[0];
    if (!std::strcmp(r.src, "usr")) want = g_cpu.r8_r12_usr[r.idx];
    EXPECT_EQ(runtime_read_user_reg(r.n), want) << "mode " << r.mode << " r" << r.n;
    // Writing goes to the same place.
    runtime_write_user_reg(r.n, 0xDEAD0000u + r.n);
    EXPECT_EQ(runtime_read_user_reg(r.n), 0xDEAD0000u + r.n) << "mode " << r.mode << " r" << r.n;
  }
  // FIQ write of r10 lands in the User copy, not FIQ's R[10].
  fill_distinct();
  g_cpu.cpsr = 0x11;
  const uint32_t fiq_r10 = g_cpu.R[10];
  runtime_write_user_reg(10, 0x12345678u);
  EXPECT_EQ(g_cpu.r8_r12_usr[2], 0x12345678u);
  EXPECT_EQ(g_cpu.R[10], fiq_r10);
}

TEST_F(Cpu, ExceptionReturn) {
  // System mode: only R15 changes.
  fill_distinct();
  g_cpu.cpsr = 0x1F;
  ArmCpuState before = g_cpu;
  // System has no SPSR to restore, so the CPSR and the banks must stay as they are. The odd target
  // shows that bit 0 is kept in R15.
  runtime_exception_return(0x08000123u);
  before.R[15] = 0x08000123u;
  EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof before), 0);

  // Supervisor with SPSR = System: ends in System with the User r13/r14.
  fill_distinct();
  g_cpu.cpsr = 0x13;
  // Z and C set with System mode, so the test sees flags and mode both come from the saved word.
  g_cpu.spsr_bank[3] = 0x6000001Fu;
  before = g_cpu;
  runtime_exception_return(0x03000001u);
  EXPECT_EQ(g_cpu.cpsr, 0x6000001Fu);
  EXPECT_EQ(g_cpu.R[13], before.r13_bank[0]);
  EXPECT_EQ(g_cpu.R[14], before.r14_bank[0]);
  EXPECT_EQ(g_cpu.r13_bank[3], before.R[13]);
  EXPECT_EQ(g_cpu.R[15], 0x03000001u);  // not masked
}

TEST_F(Cpu, ExceptionReturnFromIrqMarksLevel) {
  struct Case {
    uint32_t mode;
    bool marks;
  };
  const Case cases[] = {{0x12, true}, {0x13, false}, {0x11, false}};
  for (const Case& c : cases) {
    fill_distinct();
    g_cpu.cpsr = c.mode;
    g_cpu.spsr_bank[gbakiln::mode_bank_index(c.mode)] = 0x30u;  // back to Thumb User
    // A nesting depth of 2 makes a mark visible: a return from IRQ mode copies it to
    // g_irq_iret_depth, while returns from Supervisor and FIQ leave that at 0.
    g_irq_nest_depth = 2;
    g_irq_iret_depth = 0;
    runtime_exception_return(0x08000100u);
    EXPECT_EQ(g_cpu.cpsr, 0x30u);
    EXPECT_EQ(g_irq_iret_depth, c.marks ? 2u : 0u) << c.mode;
  }
  g_irq_nest_depth = 3;
  g_irq_iret_depth = 0;
  // This variant takes the mode being left as an argument. The CPSR already holds User mode here,
  // so the result can only come from the argument.
  runtime_note_interpreted_exception_return(0x13);
  EXPECT_EQ(g_irq_iret_depth, 0u);
  runtime_note_interpreted_exception_return(0x12);
  EXPECT_EQ(g_irq_iret_depth, 3u);
}

TEST_F(Cpu, RestoreCpsrFromSpsr) {
  fill_distinct();
  g_cpu.cpsr = 0x10;
  ArmCpuState before = g_cpu;
  // In User mode there is no SPSR, so the call must do nothing at all.
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof before), 0);

  g_cpu.cpsr = 0x12;
  g_cpu.spsr_bank[2] = 0x8000001Fu;
  g_irq_nest_depth = 1;
  g_irq_iret_depth = 0;
  const uint32_t r15 = g_cpu.R[15];
  const uint32_t irq_sp = g_cpu.R[13];
  // Switches flags, mode and banks like an exception return, but must leave R15 to the caller.
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(g_cpu.cpsr, 0x8000001Fu);
  EXPECT_EQ(g_cpu.R[15], r15);
  EXPECT_EQ(g_cpu.r13_bank[2], irq_sp);
  EXPECT_EQ(g_irq_iret_depth, 0u);  // no interrupt return marked
}

}  // namespace
