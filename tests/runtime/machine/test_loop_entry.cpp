// What a loop overwrites before it reads it: the registers and flags the
// idle rule may leave out when it compares two arrivals at a loop head.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/loop_entry.h"

namespace machine_test {
namespace {

constexpr uint32_t kHead = 0x08000100;
// These sit at the bit positions the status register uses, so a flag mask can be compared directly
// with the result.
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

// One element per instruction, even for Thumb, whose halfwords sit in the low half of a 32-bit
// slot.
struct Code {
  std::vector<uint32_t> insns;
  bool thumb;
};

// Hands the analysis its instructions from the Code behind `ctx`. False past the last one marks
// the end of the readable code, so a row may list fewer instructions than a real loop has.
bool fetch(uint32_t addr, bool thumb, uint32_t* insn, void* ctx) {
  const Code& c = *static_cast<const Code*>(ctx);
  // The index steps by instruction size: kHead + 4 is element 2 in Thumb but element 1 in ARM. An
  // address below kHead wraps round here, so the next line must reject it before the vector is
  // indexed.
  const uint32_t i = (addr - kHead) / (thumb ? 2 : 4);
  if (addr < kHead || i >= c.insns.size()) return false;
  *insn = c.insns[i];
  return true;
}

TEST(LoopEntry, DeadRegistersAndFlagsOfTheStraightRunAtTheHead) {
  struct Case {
    const char* name;
    Code code;
    // Bit n stands for Rn, so 1u << 3 expects r3 alone to be dead.
    uint16_t registers;
    uint32_t flags;
  };
  // A register or flag counts as dead when the run writes it before reading it. In the first row
  // ldrh writes r3 before tst reads it, and tst sets N and Z but leaves C and V live; cmp in the
  // second row sets all four. In the conditional move row Z is read by the condition, so it stays
  // live although the later cmp sets it.
  const Case cases[] = {
      {"thumb: ldrh r3,[r1]; tst r2,r3; beq", {{0x880B, 0x421A, 0xD0FC}, true}, 1u << 3, kN | kZ},
      {"thumb: ldrh r1,[r0]; cmp r1,r2; bne", {{0x8801, 0x4291, 0xD1FB}, true}, 1u << 1, kN | kZ | kC | kV},
      {"thumb: a counter is read before it is written", {{0x3301, 0x2B0A, 0xD1FC}, true}, 0, kN | kZ | kC | kV},
      {"thumb: read first, loaded after", {{0x421A, 0x880B, 0xD0FC}, true}, 0, kN | kZ},
      {"thumb: a branch first", {{0xE7FE, 0x880B}, true}, 0, 0},
      {"arm: ldrh r3,[r2]; cmp r3,#159; bhi",
       {{0xE1D230B0, 0xE353009F, 0x8AFFFFFC}, false},
       1u << 3,
       kN | kZ | kC | kV},
      {"arm: a conditional move neither overwrites nor lets its flag die",
       {{0x13A03001, 0xE3530000, 0x0AFFFFFC}, false},
       0,
       kN | kC | kV},
      {"arm: a load with write-back ends the run", {{0xE0D230B2, 0xE353009F}, false}, 0, 0},
      {"arm: a logical op leaves the carry live", {{0xE2103001, 0x0AFFFFFC}, false}, 1u << 3, kN | kZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback context is a plain void pointer, which cannot point at the const row, hence the
    // copy.
    Code code = c.code;
    const gbakiln::LoopEntryDead d = gbakiln::loop_entry_dead(kHead, code.thumb, fetch, &code);
    EXPECT_EQ(d.registers, c.registers);
    EXPECT_EQ(d.flags, c.flags);
  }
}

// Which bits of the loaded value a three-instruction polling loop tests.
TEST(LoopEntry, TheBitsAPollingLoopTests) {
  struct Case {
    const char* name;
    Code code;
    bool known;
    uint32_t value_reg = 0;
    int mask_reg = -1;  // the mask is in this register; else `mask`
    uint32_t mask = 0;
    uint32_t shift = 0;
  };
  // With lsls #31, bit 0 of the value lands in N and bit 1 in the carry, so the mask is 0x3. A tst
  // of a register with itself looks at every bit, giving 0xFFFFFFFF.
  const Case cases[] = {
      {"thumb: ldrh r3,[r1]; tst r2,r3; beq", {{0x880B, 0x421A, 0xD0FC}, true}, true, 3, 2},
      {"thumb: ldrh r3,[r1]; tst r3,r2; bne", {{0x880B, 0x4213, 0xD1FC}, true}, true, 3, 2},
      {"thumb: ldrh r3,[r1]; lsls r3,r3,#31; bmi", {{0x880B, 0x07DB, 0xD4FC}, true}, true, 3, -1, 0x3, 31},
      {"thumb: ldr r3,[r1,r2]; tst r3,r3; beq", {{0x588B, 0x421B, 0xD0FC}, true}, true, 3, -1, 0xFFFFFFFFu},
      {"arm: ldrh r3,[r2,#4]; tst r3,#0x100; beq", {{0xE1D230B4, 0xE3130C01, 0x0AFFFFFC}, false}, true, 3, -1, 0x100},
      {"arm: ldr r3,[r2]; tst r1,r3; bne", {{0xE5923000, 0xE1110003, 0x1AFFFFFC}, false}, true, 3, 1},
      // Not the shape: the whole value decides, the base is the loaded
      // register, the branch goes elsewhere, a shifted operand, a signed load.
      {"thumb: ldrh r1,[r0]; cmp r1,r2; bne", {{0x8801, 0x4291, 0xD1FB}, true}, false},
      {"thumb: ldrh r3,[r3]; tst r2,r3; beq", {{0x881B, 0x421A, 0xD0FC}, true}, false},
      {"thumb: ldrh r3,[r1]; tst r2,r3; beq to the test", {{0x880B, 0x421A, 0xD0FD}, true}, false},
      {"thumb: ldrh r3,[r1]; movs r3,r3 (lsl #0); beq", {{0x880B, 0x001B, 0xD0FC}, true}, false},
      {"thumb: ldsh r3,[r1,r2]; tst r2,r3; beq", {{0x5E8B, 0x421A, 0xD0FC}, true}, false},
      {"arm: ldr r3,[r2]; tst r1,r3,lsl #1; bne", {{0xE5923000, 0xE1110083, 0x1AFFFFFC}, false}, false},
      {"arm: ldrh r3,[r2],#4 (post-indexed); tst r3,#1; beq", {{0xE0D230B4, 0xE3130001, 0x0AFFFFFC}, false}, false},
      {"arm: a conditional tst", {{0xE1D230B4, 0x13130001, 0x0AFFFFFC}, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code = c.code;
    const gbakiln::LoopPollTest t = gbakiln::loop_poll_test(kHead, code.thumb, fetch, &code);
    ASSERT_EQ(t.known, c.known);
    // Rows that don't match the shape give no expected registers or mask, so there is nothing
    // further to compare.
    if (!c.known) continue;
    EXPECT_EQ(t.value_reg, c.value_reg);
    EXPECT_EQ(t.mask_in_reg, c.mask_reg >= 0);
    // Only one of the two mask forms applies to a row, and -1 selects the constant.
    if (c.mask_reg >= 0)
      EXPECT_EQ(t.mask_reg, static_cast<uint32_t>(c.mask_reg));
    else
      EXPECT_EQ(t.mask, c.mask);
    EXPECT_EQ(t.shift, c.shift);
  }
}

}  // namespace
}  // namespace machine_test
