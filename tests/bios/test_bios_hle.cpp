// The high-level calls on their own: documented results, cycle costs, the
// mode switch, the boot-skip state and the guards against bad input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/bios/bios_harness.h"
#include "tests/bios/stream_builders.h"

namespace biostest {
namespace {

// One row of the parameter table: the registers and memory a call starts with, and what it must
// give back. There is no expected r2, because the test holds every row to an unchanged r2.
struct CostCase {
  const char* name;
  u32 swi;
  u32 r[4];
  Setup setup;
  // Zero switches the cycle check off, as in the Sqrt_max, Sqrt_square and Sqrt_below_square rows.
  uint64_t cycles;
  // Empty does not mean the same for all three: an empty r0 or r3 goes unchecked, while an empty
  // r1 demands that the call leaves r1 at its input value.
  std::optional<u32> r0, r1, r3;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CostCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

// The two's complement patterns of -2 and -5, as a 32-bit register holds them.
const u32 kNeg2 = 0xFFFFFFFEu, kNeg5 = 0xFFFFFFFBu;

Setup bytes_at(std::vector<uint8_t> data) {
  // The lambda keeps its own copy of the bytes, since the vector passed in is gone by the time a
  // test runs the setup.
  return [data](gktest::FlatBus& b) { put_bytes(b, kSrc, data); };
}

std::vector<CostCase> cost_cases() {
  // Many costs can be worked out by hand. Div takes 13 cycles a step plus 11, with at least one
  // step: 7 by -2 needs clz(2) - clz(7) = 1 step, so 24, and -5 by 0 counts all 32 bits, so 13 *
  // 32 + 11 = 427. LZ77 takes 20, plus 14 for the flag byte, 32 for each literal and 82 for the
  // five-byte block, or 102 into video memory; eight literals give 20 + 14 + 256 = 290.
  return {
      {"Div_7_by_minus2", 0x06, {7, kNeg2, 0, 0}, nullptr, 24, 0xFFFFFFFDu, 1u, 3u},
      {"Div_minus5_by_0", 0x06, {kNeg5, 0, 0, 0}, nullptr, 427, 0xFFFFFFFFu, kNeg5, 1u},
      // 32 - clz(5) = 3 significant bits: 13 * 3 + 11.
      {"Div_5_by_0", 0x06, {5, 0, 0, 0}, nullptr, 50, 1u, 5u, 1u},
      {"Div_0_by_0", 0x06, {0, 0, 0, 0}, nullptr, 24, 1u, 0u, 1u},
      {"Div_0_by_9", 0x06, {0, 9, 0, 0}, nullptr, 24, 0u, 0u, 0u},
      {"Div_min_by_minus1", 0x06, {0x80000000u, 0xFFFFFFFFu, 0, 0}, nullptr, 24, 0x80000000u, 0u, 0x80000000u},
      // clz(3) - clz(0x10000) = 30 - 15 = 15 steps.
      {"Div_0x10000_by_3", 0x06, {0x10000, 3, 0, 0}, nullptr, 13 * 15 + 11, 21845u, 1u, 21845u},
      {"DivArm_swaps", 0x07, {kNeg2, 7, 0, 0}, nullptr, 24, 0xFFFFFFFDu, 1u, 3u},
      {"Sqrt_0", 0x08, {0, 0, 0, 0}, nullptr, 53, 0u, {}, {}},
      {"Sqrt_1", 0x08, {1, 0, 0, 0}, nullptr, 34, 1u, {}, {}},
      {"Sqrt_max", 0x08, {0xFFFFFFFFu, 0, 0, 0}, nullptr, 0, 0xFFFFu, {}, {}},
      {"Sqrt_square", 0x08, {0xFFFE0001u, 0, 0, 0}, nullptr, 0, 0xFFFFu, {}, {}},
      {"Sqrt_below_square", 0x08, {0xFFFE0000u, 0, 0, 0}, nullptr, 0, 0xFFFEu, {}, {}},
      {"ArcTan_0", 0x09, {0, 0, 0, 0}, nullptr, 45, 0u, 0u, 0xA2F9u},
      {"ArcTan2_neg_x_axis", 0x0A, {kNeg5, 0, 0, 0}, nullptr, 11, 0x8000u, 0u, 0x170u},
      {"ArcTan2_neg_y_axis", 0x0A, {0, kNeg5, 0, 0}, nullptr, 11, 0xC000u, kNeg5, 0x170u},
      {"ArcTan2_pos_y_axis", 0x0A, {0, 5, 0, 0}, nullptr, 11, 0x4000u, 5u, 0x170u},
      {"ArcTan2_origin", 0x0A, {0, 0, 0, 0}, nullptr, 11, 0u, 0u, 0x170u},
      {"CpuSet_fill4", 0x0B, {kSrc, kDst, 0x05000004, 0}, nullptr, 18, kSrc, kDst, {}},
      {"CpuFastSet_count3", 0x0C, {kSrc, kDst, 3, 0}, nullptr, 16, kSrc, kDst, {}},
      {"GetBiosChecksum", 0x0D, {0, 0, 0, 0}, nullptr, 45, 0xBAAE187Fu, 1u, 0x4000u},
      {"BgAffineSet_2", 0x0E, {kSrc, kDst, 2, 0}, nullptr, 130, {}, {}, {}},
      {"BgAffineSet_negative", 0x0E, {kSrc, kDst, 0xFFFFFFFFu, 0}, nullptr, 10, {}, {}, {}},
      {"ObjAffineSet_3", 0x0F, {kSrc, kDst, 3, 2}, nullptr, 130, {}, {}, {}},
      {"BitUnPack_width3",
       0x10,
       {kSrc, kDst, kInfo, 7},
       [](gktest::FlatBus& b) { b.write32(kInfo, 0x03040002); },
       45,
       kSrc,
       kDst,
       7u},
      {"LZ77_empty", 0x11, {kSrc, kDst, 0, 9}, bytes_at(lz77(0, {})), 20, kSrc + 4, kDst, 0u},
      {"LZ77_eight_literals",
       0x11,
       {kSrc, kDst, 0, 9},
       bytes_at(lz77(8, {0, 1, 2, 3, 4, 5, 6, 7, 8})),
       290,
       kSrc + 13,
       kDst + 8,
       0u},
      {"LZ77_block_wram",
       0x11,
       {kSrc, kDst, 0, 9},
       bytes_at(lz77(6, {0x40, 'A', 0x20, 0x00})),
       20 + 14 + 32 + 82,
       kSrc + 8,
       kDst + 6,
       0u},
      {"LZ77_block_vram",
       0x12,
       {kSrc, kVram, 0, 9},
       bytes_at(lz77(6, {0x40, 'A', 0x20, 0x00})),
       20 + 14 + 32 + 102,
       kSrc + 8,
       kVram + 6,
       0u},
      {"Huffman_width3", 0x13, {kSrc, kDst, 0, 0}, bytes_at(huff(3, 4, {1, 0xC0, 1, 2})), 45, kSrc, kDst, {}},
      {"RL", 0x14, {kSrc, kDst, 0, 0}, bytes_at(rl(5, {0x82, 'x'})), 45, kSrc + 6, kDst + 8, {}},
      {"Diff8", 0x16, {kSrc, kDst, 0, 0}, bytes_at(diff8(2, {1, 1})), 45, kSrc + 6, kDst + 2, {}},
      {"Diff16_empty", 0x18, {kSrc, kDst, 0, 0}, bytes_at(diff16(0, {})), 45, kSrc + 4, kDst, {}},
      {"SoundBias", 0x19, {1, 0, 0, 0}, nullptr, 45, 1u, {}, {}},
      // Key 168 is an octave below 180: half of the wave's frequency.
      {"MidiKey2Freq_octave",
       0x1F,
       {kInfo, 168, 0, 0},
       [](gktest::FlatBus& b) { b.write32(kInfo + 4, 44100u * 1024u); },
       45,
       44100u * 512u,
       {},
       {}},
      // A key far above 180 makes the divisor vanish: saturated, not undefined.
      {"MidiKey2Freq_saturates",
       0x1F,
       {kInfo, 0xFFFFFFFFu, 0, 0},
       [](gktest::FlatBus& b) { b.write32(kInfo + 4, 1000u); },
       45,
       0xFFFFFFFFu,
       {},
       {}},
  };
}

class HleCosts : public ::testing::TestWithParam<CostCase> {};

TEST_P(HleCosts, ResultsAndCycles) {
  const CostCase& c = GetParam();
  Outcome o = run_hle(c.swi, c.r, c.setup);
  EXPECT_EQ(o.handled, 1);
  if (c.cycles) {
    EXPECT_EQ(o.cycles, c.cycles);
  }
  if (c.r0) {
    EXPECT_EQ(o.r[0], *c.r0);
  }
  if (c.r1) {
    EXPECT_EQ(o.r[1], *c.r1);
  } else {
    // BgAffineSet_2, for example, lists no r1, so the kDst it passes in must come back.
    EXPECT_EQ(o.r[1], c.r[1]);
  }
  if (c.r3) {
    EXPECT_EQ(o.r[3], *c.r3);
  }
  EXPECT_EQ(o.r[2], c.r[2]);  // no service reports in r2
}

// The row name becomes the end of the test name, so a new row needs a unique name made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Documented, HleCosts, ::testing::ValuesIn(cost_cases()),
                         [](const ::testing::TestParamInfo<CostCase>& i) { return std::string(i.param.name); });

TEST(HleResults, KnownOutputs) {
  // BitUnPack of 0x21 0x43, 4 to 8 bits.
  {
    const u32 r[4] = {kSrc, kDst, kInfo, 0};
    Outcome o = run_hle(0x10, r, [](gktest::FlatBus& b) {
      // Units are taken from the low bits up: 0x21 gives 1 then 2, and 0x43 gives 3 then 4. Stored
      // as bytes 01 02 03 04, they read back as the little-endian word 0x04030201.
      put_bytes(b, kSrc, {0x21, 0x43});
      // Two source bytes in the low half, then a source width of 4 bits and a destination width of
      // 8.
      b.write32(kInfo, 0x08040002);
      b.write32(kInfo + 4, 0);
    });
    EXPECT_EQ(o.r[0], kSrc + 2);
    EXPECT_EQ(o.r[1], kDst + 4);
    // The memory snapshot begins at 0x02000000, so subtracting that base turns an address into an
    // index.
    const size_t d = kDst - 0x02000000u;
    EXPECT_EQ(o.memory[d] | o.memory[d + 1] << 8 | o.memory[d + 2] << 16 | o.memory[d + 3] << 24, 0x04030201);
  }
  // Zero units take the offset only with the zero-data flag.
  for (u32 off : {0x80000005u, 5u}) {
    const u32 r[4] = {kSrc, kDst, kInfo, 0};
    Outcome o = run_hle(0x10, r, [off](gktest::FlatBus& b) {
      put_bytes(b, kSrc, {0x00, 0x00, 0x00, 0x10});
      b.write32(kInfo, 0x08040004);
      // Bit 31 is the zero-data flag and the bits below it are the offset, so both passes carry
      // offset 5 and differ only in the flag.
      b.write32(kInfo + 4, off);
    });
    const size_t d = kDst - 0x02000000u;
    EXPECT_EQ(o.memory[d], off == 5u ? 0 : 5);
  }
  // Run-length output of five bytes is padded with three zeros.
  {
    const u32 r[4] = {kSrc, kDst, 0, 0};
    Outcome o = run_hle(0x14, r, [](gktest::FlatBus& b) {
      // 0x82 is a run: the low seven bits hold 2, and 2 + 3 gives five copies of 'x'.
      put_bytes(b, kSrc, rl(5, {0x82, 'x'}));
      // The 0xEE fill makes the end of the padding visible: index 8 must still hold it.
      mark(b, kDst, 16);
    });
    const size_t d = kDst - 0x02000000u;
    const std::vector<uint8_t> got(o.memory.begin() + d, o.memory.begin() + d + 9);
    EXPECT_EQ(got, (std::vector<uint8_t>{'x', 'x', 'x', 'x', 'x', 0, 0, 0, 0xEE}));
  }
  // Huffman: codes 0 = 'A', 1 = 'B'.
  {
    const u32 r[4] = {kSrc, kDst, 0, 0};
    Outcome o = run_hle(0x13, r, [](gktest::FlatBus& b) {
      // Bits are read from the top of the word, so 0x6 = 0110 decodes to A, B, B, A. The source
      // pointer ends at 4 header + 4 tree + 4 stream bytes = 12.
      put_bytes(b, kSrc, cat(huff(8, 4, {0x01, 0xC0, 'A', 'B'}), words({0x60000000u})));
    });
    const size_t d = kDst - 0x02000000u;
    EXPECT_EQ(std::string(o.memory.begin() + d, o.memory.begin() + d + 4), "ABBA");
    EXPECT_EQ(o.r[0], kSrc + 12);
    EXPECT_EQ(o.r[1], kDst + 4);
  }
}

TEST(HleGuards, LzBlockStopsAtDeclaredSize) {
  const u32 r[4] = {kSrc, kDst, 0, 0};
  Outcome o = run_hle(0x11, r, [](gktest::FlatBus& b) {
    put_bytes(b, kSrc, lz77(5, {0x40, 'X', 0xF0, 0x00}));  // 1 literal, then 18 repeats
    mark(b, kDst, 32);
  });
  const size_t d = kDst - 0x02000000u;
  EXPECT_EQ(std::string(o.memory.begin() + d, o.memory.begin() + d + 5), "XXXXX");
  EXPECT_EQ(o.memory[d + 5], 0xEE);
  // The block is cut after 4 of its 18 repeats, and the returned pointer counts only the bytes
  // written.
  EXPECT_EQ(o.r[1], kDst + 5);
}

TEST(HleGuards, HuffmanWalkOutsideTheTreeEnds) {
  // Root without leaf flags: its children point at more inner nodes until
  // the walk would leave the table. The call must return, writing nothing.
  const u32 r[4] = {kSrc, kDst, 0, 0};
  Outcome o = run_hle(0x13, r, [](gktest::FlatBus& b) {
    // The large declared size rules out a normal finish as the reason for returning.
    put_bytes(b, kSrc, cat(huff(8, 0x10000, {0x01, 0x00, 0x00, 0x00}), words({0, 0})));
    mark(b, kDst, 8);
  });
  EXPECT_EQ(o.handled, 1);
  // The call still counts as handled, but the destination pointer has not moved.
  EXPECT_EQ(o.r[1], kDst);
  EXPECT_EQ(o.memory[kDst - 0x02000000u], 0xEE);
}

TEST(HleGuards, VramLzKeepsTheByteAboveAnOddEnd) {
  // Seven bytes into video memory: the last one goes out with the byte that
  // is already above it instead of being dropped or paired with a zero.
  const u32 r[4] = {kSrc, kVram, 0, 0};
  Outcome o = run_hle(0x12, r, [](gktest::FlatBus& b) {
    put_bytes(b, kSrc, lz77(7, {0x00, 1, 2, 3, 4, 5, 6, 7}));
    mark(b, kVram, 16);
  });
  // The snapshot joins its windows end to end: 0x20000 and 0x7000 bytes of work RAM, then 0x400 of
  // I/O registers and 0x400 of palette.
  const size_t d = 0x20000 + 0x7000 + 0x400 + 0x400;  // start of the video window
  EXPECT_EQ(o.memory[d + 5], 6);
  EXPECT_EQ(o.memory[d + 6], 7);
  EXPECT_EQ(o.memory[d + 7], 0xEE);
  // The pointer advances by the seven decoded bytes, although the last write covers an eighth.
  EXPECT_EQ(o.r[1], kVram + 7);
}

TEST(HleModes, SwitchInstallsAndRemovesTheHook) {
  // The hook is global, so the test sets the low mode first instead of relying on what an earlier
  // test left.
  gba::bios_hle_set_mode(gba::kBiosHleLow);
  EXPECT_EQ(g_bios_hle_hook, nullptr);
  EXPECT_EQ(gba::bios_hle_mode(), gba::kBiosHleLow);
  gba::bios_hle_set_mode(gba::kBiosHleHigh);
  EXPECT_NE(g_bios_hle_hook, nullptr);
  EXPECT_EQ(gba::bios_hle_mode(), gba::kBiosHleHigh);
  EXPECT_STREQ(gba::bios_hle_mode_name(gba::kBiosHleLow), "LLE (recompiled BIOS)");
  EXPECT_STREQ(gba::bios_hle_mode_name(gba::kBiosHleHigh), "HLE (with LLE fallback)");
  EXPECT_STREQ(gba::bios_hle_mode_name(static_cast<gba::BiosHleMode>(7)), "unknown");
  // Leaves the hook removed for whichever test runs next.
  gba::bios_hle_set_mode(gba::kBiosHleLow);
}

TEST(HleModes, OtherServicesFallThroughUntouched) {
  for (u32 swi : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x1Au, 0x1Bu, 0x1Cu, 0x1Du, 0x1Eu, 0x20u, 0x2Au, 0xFFu}) {
    const u32 r[4] = {0x10, 0x20, 0x30, 0x40};
    Outcome o = run_hle(swi, r, nullptr);
    EXPECT_EQ(o.handled, 0) << swi;
    // A declined call must charge no cycles and keep its registers, because the fallback still has
    // to carry it out with them.
    EXPECT_EQ(o.cycles, 0u) << swi;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.r[i], r[i]) << swi;
  }
}

TEST(HleBootSkip, LeavesTheIntroState) {
  gktest::FlatBus bus;
  // A nonzero interrupt handler address, so that clearing it can be seen at the end.
  bus.write32(0x03007FFC, 0x03001234);
  // The boot skip takes no bus argument and reaches memory through the attached one.
  gktest::flat_runtime_attach(&bus);
  for (u32& w : g_cpu.R) w = 0xDEADBEEF;
  // Supervisor mode with IRQ and FIQ masked and two condition flags set; the expected 0x1F is
  // System mode with all of that cleared.
  g_cpu.cpsr = 0x600000D3;
  for (int b = 0; b < 6; ++b) {
    // Each bank gets its own values, so a write to the wrong bank shows up.
    g_cpu.r13_bank[b] = 0x1000u + b;
    g_cpu.r14_bank[b] = 0x2000u + b;
    g_cpu.spsr_bank[b] = 0x3000u + b;
  }
  gba::bios_hle_boot_skip(0x08000000);
  // The bus is a local object, so the runtime must let go of it before the test ends; the last
  // check reads it directly.
  gktest::flat_runtime_attach(nullptr);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(g_cpu.R[i], 0u) << i;
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.R[14], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
  // User and System mode share bank 0, so its saved stack pointer must agree with the live R[13].
  EXPECT_EQ(g_cpu.r13_bank[0], 0x03007F00u);
  EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u);
  EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u);
  EXPECT_EQ(g_cpu.r14_bank[2], 0u);
  EXPECT_EQ(g_cpu.r14_bank[3], 0u);
  // FIQ, Abort and Undefined banks and every saved status word stay.
  for (int b : {1, 4, 5}) {
    EXPECT_EQ(g_cpu.r13_bank[b], 0x1000u + b);
    EXPECT_EQ(g_cpu.r14_bank[b], 0x2000u + b);
  }
  for (int b = 0; b < 6; ++b) EXPECT_EQ(g_cpu.spsr_bank[b], 0x3000u + b);
  EXPECT_EQ(bus.read32(0x03007FFC), 0u);
}

}  // namespace
}  // namespace biostest
