// What a loop overwrites before it reads it: the registers and flags the
// idle rule may leave out when it compares two arrivals at a loop head.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/loop_entry.h"

namespace machine_test {
namespace {

constexpr uint32_t kHead = 0x08000100;
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

struct Code {
  std::vector<uint32_t> insns;
  bool thumb;
};

bool fetch(uint32_t addr, bool thumb, uint32_t* insn, void* ctx) {
  const Code& c = *static_cast<const Code*>(ctx);
  const uint32_t i = (addr - kHead) / (thumb ? 2 : 4);
  if (addr < kHead || i >= c.insns.size()) return false;
  *insn = c.insns[i];
  return true;
}

TEST(LoopEntry, DeadRegistersAndFlagsOfTheStraightRunAtTheHead) {
  struct Case {
    const char* name;
    Code code;
    uint16_t registers;
    uint32_t flags;
  };
  const Case cases[] = {
      {"thumb: ldrh r3,[r1]; tst r2,r3; beq", {{0x880B, 0x421A, 0xD0FC}, true}, 1u << 3, kN | kZ},
      {"thumb: ldrh r1,[r0]; cmp r1,r2; bne", {{0x8801, 0x4291, 0xD1FB}, true}, 1u << 1, kN | kZ | kC | kV},
      {"thumb: a counter is read before it is written", {{0x3301, 0x2B0A, 0xD1FC}, true}, 0, kN | kZ | kC | kV},
      {"thumb: read first, loaded after", {{0x421A, 0x880B, 0xD0FC}, true}, 0, kN | kZ},
      {"thumb: a branch first", {{0xE7FE, 0x880B}, true}, 0, 0},
      {"arm: ldrh r3,[r2]; cmp r3,#159; bhi", {{0xE1D230B0, 0xE353009F, 0x8AFFFFFC}, false}, 1u << 3,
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
    Code code = c.code;
    const gbakiln::LoopEntryDead d = gbakiln::loop_entry_dead(kHead, code.thumb, fetch, &code);
    EXPECT_EQ(d.registers, c.registers);
    EXPECT_EQ(d.flags, c.flags);
  }
}

}  // namespace
}  // namespace machine_test
