// A run of instructions on the interpreter through the decode cache: the
// same outcome as stepping one instruction at a time, code that changes
// under the run or between runs, and the ends of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "src/armv4t/decode_cache.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"
#include "src/armv4t/interpreter_run.h"

using namespace armv4t;

namespace {

constexpr u32 kBase = 0x03000000;
constexpr u32 kSize = 0x400;
// A store here switches the host to the second bank of code memory, as a
// cartridge mapper would.
constexpr u32 kRemap = 0x04000000;

// Two banks of memory at kBase; the bus reads and writes the current one.
struct RamBus : Bus {
  std::vector<u8> bank[2] = {std::vector<u8>(kSize), std::vector<u8>(kSize)};
  int current = 0;

  u8* at(u32 a) { return &bank[current][(a - kBase) % kSize]; }
  u8 read8(u32 a) override { return *at(a); }
  u16 read16(u32 a) override { return static_cast<u16>(read8(a) | (read8(a + 1) << 8)); }
  u32 read32(u32 a) override { return read16(a) | (u32{read16(a + 2)} << 16); }
  void write8(u32 a, u8 v) override {
    if (a == kRemap) {
      current = v & 1;
      return;
    }
    *at(a) = v;
  }
  void write16(u32 a, u16 v) override {
    write8(a, static_cast<u8>(v));
    write8(a + 1, static_cast<u8>(v >> 8));
  }
  void write32(u32 a, u32 v) override {
    if (a == kRemap) {
      current = v & 1;
      return;
    }
    write16(a, static_cast<u16>(v));
    write16(a + 2, static_cast<u16>(v >> 16));
  }
  // Uneven costs, so that a wrong sum shows.
  u32 access_cycles(u32, u8 width, bool sequential) const override {
    return (width == 4 ? 2 : 1) + (sequential ? 0 : 1);
  }

  void put32(u32 a, std::initializer_list<u32> words, int b = 0) {
    for (u32 w : words) {
      std::memcpy(&bank[b][a - kBase], &w, 4);
      a += 4;
    }
  }
  void put16(u32 a, std::initializer_list<u16> halves, int b = 0) {
    for (u16 h : halves) {
      std::memcpy(&bank[b][a - kBase], &h, 2);
      a += 2;
    }
  }
};

// The host side of a run over RamBus: the window is the current bank,
// or the first `window_size` bytes of it.
struct RamHost {
  RamBus& bus;
  u32 window_size = kSize;
  int befores = 0;
  int fetches = 0;
  u32 last_before = 0;

  void before(u32 pc, bool) {
    ++befores;
    last_before = pc;
  }
  CodeWindow window(u32, bool) const { return {bus.bank[bus.current].data(), kBase, window_size}; }
  u32 fetch(u32 pc, bool thumb) {
    ++fetches;
    return thumb ? bus.read16(pc) : bus.read32(pc);
  }
};

CPUState fresh_state(u32 pc, bool thumb = false) {
  CPUState s{};
  s.cpsr.mode = 0x1F;
  s.cpsr.t = thumb;
  s.thumb = thumb;
  s.r[15] = pc;
  return s;
}

// The reference: decode and step one instruction at a time.
RunOutcome step_until(CPUState& s, RamBus& bus, u32 stop_pc, uint64_t max_insns) {
  RunOutcome out;
  while (out.instructions < max_insns && s.r[15] != stop_pc) {
    const u32 pc = s.r[15];
    const Instr in = s.thumb ? ThumbDecoder::decode(bus.read16(pc), pc) : ArmDecoder::decode(bus.read32(pc), pc);
    u32 c = 0;
    const StepResult r = Interpreter::step(s, bus, in, &c);
    if (r == StepResult::Swi || r == StepResult::Undefined || r == StepResult::NotImplemented) {
      out.result = r;
      break;
    }
    out.cycles += c;
    ++out.instructions;
  }
  return out;
}

// A loop, a store and load, a switch to Thumb state and a Thumb store.
void put_mixed_program(RamBus& bus) {
  bus.put32(kBase, {
                       0xE3A00000,  // mov r0, #0
                       0xE3A0100A,  // mov r1, #10
                       0xE0800001,  // loop: add r0, r0, r1
                       0xE2511001,  // subs r1, r1, #1
                       0x1AFFFFFC,  // bne loop
                       0xE3A02403,  // mov r2, #0x03000000
                       0xE2822C01,  // add r2, r2, #0x100
                       0xE5820000,  // str r0, [r2]
                       0xE5923000,  // ldr r3, [r2]
                       0xE28F4001,  // add r4, pc, #1
                       0xE12FFF14,  // bx r4
                   });
  bus.put16(kBase + 0x2C, {
                              0x2507,  // movs r5, #7
                              0x00AD,  // lsls r5, r5, #2
                              0x6055,  // str r5, [r2, #4]
                              0xE7FE,  // b .
                          });
}
constexpr u32 kMixedEnd = kBase + 0x32;

bool same_state(const CPUState& a, const CPUState& b) {
  return std::memcmp(a.r, b.r, sizeof a.r) == 0 && cpsr_pack(a.cpsr) == cpsr_pack(b.cpsr) && a.thumb == b.thumb;
}

}  // namespace

TEST(InterpreterRun, MatchesSteppingWithAndWithoutAWindow) {
  // Window sizes: all of memory; ending inside the ARM word at 0x20 (that
  // word and everything after it come through the full fetch); none.
  for (u32 window : {kSize, 0x22u, 0u}) {
    RamBus ref_bus, run_bus;
    put_mixed_program(ref_bus);
    put_mixed_program(run_bus);
    CPUState ref = fresh_state(kBase), s = fresh_state(kBase);
    const RunOutcome want = step_until(ref, ref_bus, kMixedEnd, 1000);
    ASSERT_EQ(ref.r[0], 55u);
    ASSERT_TRUE(ref.thumb);

    DecodeCache cache;
    RamHost host{run_bus, window};
    const RunOutcome got = run(s, run_bus, cache, host, kMixedEnd, 1000);
    EXPECT_EQ(got.result, StepResult::Ok) << window;
    EXPECT_EQ(got.instructions, want.instructions) << window;
    EXPECT_EQ(got.cycles, want.cycles) << window;
    EXPECT_TRUE(same_state(s, ref)) << window;
    EXPECT_EQ(run_bus.bank[0], ref_bus.bank[0]) << window;
    EXPECT_EQ(host.befores, static_cast<int>(want.instructions)) << window;
    EXPECT_EQ(host.last_before, kMixedEnd - 2) << window;
    // Instructions from 0x20 on: ldr, add, bx and the three Thumb ones.
    const int fetched = window == kSize ? 0 : window == 0x22u ? 6 : static_cast<int>(want.instructions);
    EXPECT_EQ(host.fetches, fetched) << window;
  }
}

TEST(InterpreterRun, SeesCodeChangedBetweenAndDuringRuns) {
  RamBus bus;
  DecodeCache cache;
  RamHost host{bus};
  // The first run decodes "mov r1, #2" at 0x0C.
  bus.put32(kBase, {
                       0xE59F0008,  // ldr r0, [pc, #8]   (the word at 0x10)
                       0xE3A01001,  // mov r1, #1
                       0xE1A00000,  // nop                (becomes the store)
                       0xE3A01002,  // mov r1, #2         (is overwritten)
                       0xE3A01003,  // mov r1, #3         (data, and the stop)
                   });
  CPUState s = fresh_state(kBase);
  run(s, bus, cache, host, kBase + 0x10, 100);
  ASSERT_EQ(s.r[1], 2u);

  // Outside the bus: the word at 0x0C changes in memory itself.
  bus.put32(kBase + 0x0C, {0xE3A01004});  // mov r1, #4
  s = fresh_state(kBase);
  run(s, bus, cache, host, kBase + 0x10, 100);
  EXPECT_EQ(s.r[1], 4u);

  // Through the bus, within the run: the nop becomes "str r0, [pc, #-4]",
  // which stores "mov r1, #3" over 0x0C just before it runs.
  bus.put32(kBase + 0x08, {0xE50F0004});
  s = fresh_state(kBase);
  run(s, bus, cache, host, kBase + 0x10, 100);
  EXPECT_EQ(s.r[1], 3u);
}

TEST(InterpreterRun, StoreThatRemapsCodeMemoryEndsTheWindow) {
  RamBus bus;
  DecodeCache cache;
  RamHost host{bus};
  bus.put32(kBase, {
                       0xE3A00301,  // mov r0, #0x04000000
                       0xE3A01001,  // mov r1, #1
                       0xE5801000,  // str r1, [r0]       (switches to bank 1)
                       0xE3A02001,  // mov r2, #1         (bank 0 only)
                   });
  bus.put32(kBase + 0x0C, {0xE3A02002}, 1);  // mov r2, #2 in bank 1
  CPUState s = fresh_state(kBase);
  const RunOutcome o = run(s, bus, cache, host, kBase + 0x10, 100);
  EXPECT_EQ(o.instructions, 4u);
  EXPECT_EQ(s.r[2], 2u);
}

TEST(InterpreterRun, Ends) {
  struct Case {
    const char* what;
    u32 word;         // at kBase, after "mov r0, #1"
    u32 stop_pc;      //
    uint64_t max;     //
    StepResult want;  //
    uint64_t insns;   // counted
    u32 pc_after;     //
    u32 r0;           //
  };
  const Case cases[] = {
      {"stop address at the start", 0xEAFFFFFE, kBase, 10, StepResult::Ok, 0, kBase, 0},
      {"limit", 0xEAFFFFFE, 0, 5, StepResult::Ok, 5, kBase + 4, 1},
      {"swi: not run, not counted", 0xEF000005, 0, 10, StepResult::Swi, 1, kBase + 4, 1},
      {"undefined", 0xE7F000F0, 0, 10, StepResult::Undefined, 1, kBase + 4, 1},
  };
  for (const Case& c : cases) {
    RamBus bus;
    bus.put32(kBase, {0xE3A00001, c.word});  // mov r0, #1; the case's word
    DecodeCache cache;
    RamHost host{bus};
    CPUState s = fresh_state(kBase);
    const RunOutcome o = run(s, bus, cache, host, c.stop_pc, c.max);
    EXPECT_EQ(o.result, c.want) << c.what;
    EXPECT_EQ(o.instructions, c.insns) << c.what;
    EXPECT_EQ(s.r[15], c.pc_after) << c.what;
    EXPECT_EQ(s.r[0], c.r0) << c.what;
  }
}

TEST(InterpreterRun, ExceptionReturnEndsTheRunAfterRunning) {
  RamBus bus;
  // movs pc, lr in Supervisor mode, returning to Thumb code in System mode.
  bus.put32(kBase, {0xE1B0F00E});
  bus.put16(kBase + 0x40, {0x2009});  // movs r0, #9
  DecodeCache cache;
  RamHost host{bus};
  CPUState s = fresh_state(kBase);
  s.cpsr.mode = 0x13;
  s.r[14] = kBase + 0x40;
  s.spsr_bank[3] = 0x1F | 0x20;  // System, Thumb
  const RunOutcome o = run(s, bus, cache, host, 0, 10);
  EXPECT_EQ(o.result, StepResult::ExceptionReturn);
  EXPECT_EQ(o.instructions, 1u);
  EXPECT_EQ(s.r[15], kBase + 0x40);
  EXPECT_TRUE(s.thumb);
  // The next run goes on in Thumb state.
  const RunOutcome next = run(s, bus, cache, host, kBase + 0x42, 10);
  EXPECT_EQ(next.instructions, 1u);
  EXPECT_EQ(s.r[0], 9u);
}
