// The high-level calls and the BIOS stand-in must leave the same registers
// and the same memory for every service both provide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/bios/bios_harness.h"
#include "tests/bios/stream_builders.h"

namespace biostest {
namespace {

// One service call to run on both sides. The name becomes the last part of the test's name, so it
// must be unique within its suite and hold only letters, digits and underscores. A null setup is
// skipped by both runners.
struct SwiCase {
  std::string name;
  u32 swi;
  u32 r[4];
  Setup setup;
};

void PrintTo(const SwiCase& c, std::ostream* os) { *os << c.name; }

// These services take their operands in registers, so only SoundBias_off needs a memory setup. The
// fillers 0x2222 and 0x3333 in r2 and r3 show up a side that changes a scratch register the other
// leaves alone.
std::vector<SwiCase> arithmetic_cases() {
  std::vector<SwiCase> v;
  const u32 neg1 = 0xFFFFFFFFu;
  struct Pair {
    u32 a, b;
  };
  // Div: numerator, denominator; DivArm gets them swapped.
  const Pair divs[] = {
      {7, 0xFFFFFFFEu},
      {0xFFFFFFF9u, 2},
      {0xFFFFFFFBu, 0},
      {5, 0},
      {0, 0},
      {0x80000000u, neg1},
      {0x80000000u, 1},
      {100, 7},
      {0xFFFFFF9Cu, 0xFFFFFFF9u},
      {1, 0x7FFFFFFFu},
      {0x7FFFFFFFu, 0x80000000u},
      {0x80000000u, 0x80000000u},
      {0xFFFFFFFFu, 0xFFFFFFFFu},
      {123456789u, 1000u},
  };
  int i = 0;
  for (const Pair& p : divs) {
    v.push_back({"Div_" + std::to_string(i), 0x06, {p.a, p.b, 0x2222, 0x3333}, nullptr});
    v.push_back({"DivArm_" + std::to_string(i), 0x07, {p.b, p.a, 0x2222, 0x3333}, nullptr});
    ++i;
  }
  // Several values sit on or beside perfect squares: 15, 16 and 17, then 0x3FFFFFFF just below
  // 32768 squared, and 0xFFFE0001, which is 65535 squared, the largest square in 32 bits.
  const u32 roots[] = {0,  1,       2,           3,           4,           15,          16,          17,
                       99, 1000000, 0xFFFFFFFFu, 0xFFFE0001u, 0x80000000u, 0x7FFFFFFFu, 0x40000000u, 0x3FFFFFFFu};
  i = 0;
  for (u32 x : roots) v.push_back({"Sqrt_" + std::to_string(i++), 0x08, {x, 0x1111, 0x2222, 0x3333}, nullptr});
  // With 14 fraction bits 0x4000 is 1.0 and 0xFFFFC000 is -1.0. Squaring 46341 gives 2147488281,
  // just past the signed 32-bit maximum, so this value and the extremes test how both sides handle
  // overflow.
  const u32 tangents[] = {0,      1,     0x2000,      0x4000,      0xFFFFC000u, 0xFFFFE000u,
                          0x1234, 46341, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  i = 0;
  for (u32 t : tangents) v.push_back({"ArcTan_" + std::to_string(i++), 0x09, {t, 0x1111, 0x2222, 0x3333}, nullptr});
  // ArcTan2 (x, y): the axes, every octant, both diagonals and extremes.
  const Pair points[] = {
      {5, 0},
      {0xFFFFFFFBu, 0},
      {0, 5},
      {0, 0xFFFFFFFBu},
      {0, 0},
      {100, 30},
      {30, 100},
      {0xFFFFFFE2u, 100},
      {0xFFFFFF9Cu, 30},
      {0xFFFFFF9Cu, 0xFFFFFFE2u},
      {0xFFFFFFE2u, 0xFFFFFF9Cu},
      {30, 0xFFFFFF9Cu},
      {100, 0xFFFFFFE2u},
      {100, 100},
      {0xFFFFFF9Cu, 100},
      {0xFFFFFF9Cu, 0xFFFFFF9Cu},
      {100, 0xFFFFFF9Cu},
      {0x7FFFFFFFu, 1},
      {0x80000000u, neg1},
      {1, 0x80000000u},
      {neg1, 0x7FFFFFFFu},
      {0x80000000u, 0x80000000u},
      {0x80000000u, 0x7FFFFFFFu},
      {0x20000, neg1},
      {neg1, 0x20000},
  };
  i = 0;
  for (const Pair& p : points)
    v.push_back({"ArcTan2_" + std::to_string(i++), 0x0A, {p.a, p.b, 0x2222, 0x3333}, nullptr});
  v.push_back({"GetBiosChecksum", 0x0D, {1, 2, 3, 4}, nullptr});
  v.push_back({"SoundBias_on", 0x19, {1, 2, 3, 4}, nullptr});
  v.push_back({"SoundBias_off", 0x19, {0, 2, 3, 4}, [](gktest::FlatBus& b) { b.write16(0x04000088, 0x3FF); }});
  return v;
}

// Sixteen source words that rise by one in each byte, 0x11223344, 0x12233445 up to 0x20314253, so
// a word read from the wrong place cannot pass for the right one. The destination gets a marker of
// 0xEE bytes, which reveals writes past the end.
Setup source_words(uint32_t marker_size = 0x80) {
  return [marker_size](gktest::FlatBus& b) {
    for (u32 i = 0; i < 16; ++i) b.write32(kSrc + 4 * i, 0x11223344u + i * 0x01010101u);
    mark(b, kDst, marker_size);
  };
}

// In the CpuSet control word the low 21 bits count units, bit 24 asks for a fill and bit 26 for
// 32-bit units: 0x05000004 fills four words. 0x04200002 sets bit 21, just above the count, and so
// still means two words. CpuFastSet works in blocks of eight words, so a count of 9 becomes 16,
// the whole 64-byte source.
std::vector<SwiCase> copy_cases() {
  return {
      {"CpuSet_copy16", 0x0B, {kSrc, kDst, 5, 0}, source_words()},
      {"CpuSet_copy32", 0x0B, {kSrc, kDst, 0x04000003, 0}, source_words()},
      {"CpuSet_fill32", 0x0B, {kSrc, kDst, 0x05000004, 0}, source_words()},
      {"CpuSet_fill16", 0x0B, {kSrc, kDst, 0x01000003, 0}, source_words()},
      {"CpuSet_zero_count", 0x0B, {kSrc, kDst, 0x04000000, 0}, source_words()},
      {"CpuSet_count_masked", 0x0B, {kSrc, kDst, 0x04200002, 0}, source_words()},
      // A fill whose destination runs over its own source reads it anew.
      {"CpuSet_fill_over_source", 0x0B, {kSrc + 4, kSrc, 0x05000004, 0}, source_words()},
      {"CpuFastSet_copy3", 0x0C, {kSrc, kDst, 3, 0}, source_words()},
      {"CpuFastSet_copy9", 0x0C, {kSrc, kDst, 9, 0}, source_words()},
      {"CpuFastSet_fill5", 0x0C, {kSrc, kDst, 0x01000005, 0}, source_words()},
      {"CpuFastSet_zero", 0x0C, {kSrc, kDst, 0, 0}, source_words()},
  };
}

// Builds the eight-byte record that r2 points to: source length in bytes at 0, source width at 2,
// destination width at 3, and at 4 the offset, whose top bit is the flag to add it to zero units
// too. The captures are copies because the setup runs after this function has returned.
Setup bitunpack_setup(std::vector<uint8_t> src, u16 len, u8 sw, u8 dw, u32 offset) {
  return [=](gktest::FlatBus& b) {
    put_bytes(b, kSrc, src);
    b.write16(kInfo, len);
    b.write8(kInfo + 2, sw);
    b.write8(kInfo + 3, dw);
    b.write32(kInfo + 4, offset);
    mark(b, kDst, 0x40);
  };
}

Setup stream_at(std::vector<uint8_t> data, u32 dst, u32 marker = 0x60) {
  return [=](gktest::FlatBus& b) {
    put_bytes(b, kSrc, data);
    mark(b, dst, marker);
  };
}

std::vector<SwiCase> unpack_cases() {
  std::vector<SwiCase> v;
  const u32 R[4] = {kSrc, kDst, kInfo, 0x3333};
  auto bu = [&](const std::string& n, std::vector<uint8_t> src, u16 len, u8 sw, u8 dw, u32 off) {
    v.push_back({"BitUnPack_" + n, 0x10, {R[0], R[1], R[2], R[3]}, bitunpack_setup(src, len, sw, dw, off)});
  };
  // Units are taken from the low bits up: 0x21, 0x43 give the nibbles 1, 2, 3, 4 and so the bytes
  // 01 02 03 04, one full word.
  bu("4to8", {0x21, 0x43}, 2, 4, 8, 0);
  bu("partial_word", {0x21}, 1, 4, 8, 0);
  // The nibbles are 1, 0, 0, 2, 0, 0, 3, 1. With the top bit set each gets 5 added, giving 6, 5,
  // 5, 7, 5, 5, 8, 6; without it, in the next case, zeros stay zero: 6, 0, 0, 7, 0, 0, 8, 6.
  bu("zero_flag", {0x01, 0x20, 0x00, 0x13}, 4, 4, 8, 0x80000005u);
  bu("offset_no_flag", {0x01, 0x20, 0x00, 0x13}, 4, 4, 8, 5);
  bu("1to4", {0xA5, 0x3C, 0xFF, 0x00}, 4, 1, 4, 0);
  bu("2to16", {0xE4, 0x1B, 0x00, 0xFF}, 4, 2, 16, 1);
  bu("8to32", {0x01, 0x80, 0xFF}, 3, 8, 32, 0x80000000u);
  bu("1to1", {0x12, 0x34, 0x56, 0x78, 0x9A}, 5, 1, 1, 0);
  bu("bad_dst_width", {0x21, 0x43}, 2, 4, 3, 0);
  bu("bad_src_width", {0x21, 0x43}, 2, 3, 8, 0);
  bu("zero_length", {0x21, 0x43}, 0, 4, 8, 0);

  // LZ77: literals, a repeating block, an overlong block, the empty stream.
  const auto eight_literals = lz77(8, {0x00, 1, 2, 3, 4, 5, 6, 7, 8});
  // Flag byte 0x40, read from the top bit, means one literal and then a block. 0x20 0x00 is length
  // 2 + 3 = 5 at distance 0 + 1 = 1, so the block copies bytes it has just written and one A
  // becomes six.
  const auto repeat = lz77(6, {0x40, 'A', 0x20, 0x00});
  // 0xF0 asks for 18 bytes after the literal X, but only four more fit the declared size of 5.
  const auto overlong = lz77(5, {0x40, 'X', 0xF0, 0x00});
  const auto distance2 = lz77(7, {0x20, 'a', 'b', 0x20, 0x01});
  const auto two_flag_bytes = lz77(12, {0x01, 1, 2, 3, 4, 5, 6, 7, 0x00, 0x00, 0x00, 9, 10});
  const auto empty = lz77(0, {0x00, 1});
  struct Lz {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Lz lzs[] = {{"eight_literals", eight_literals}, {"repeat", repeat},
                    {"overlong_block", overlong},       {"distance2", distance2},
                    {"two_flag_bytes", two_flag_bytes}, {"empty", empty}};
  for (const Lz& z : lzs) {
    v.push_back({std::string("LZ77Wram_") + z.name, 0x11, {kSrc, kDst, 0x2222, 0x3333}, stream_at(z.data, kDst)});
    v.push_back({std::string("LZ77Vram_") + z.name, 0x12, {kSrc, kVram, 0x2222, 0x3333}, stream_at(z.data, kVram)});
  }
  v.push_back({"LZ77Vram_odd_destination", 0x12, {kSrc, kVram + 1, 0x2222, 0x3333}, stream_at(distance2, kVram)});

  // Huffman: a two-leaf tree (8-bit data), a three-leaf tree (4-bit data),
  // trees whose walk leaves the table, and unusable widths.
  const auto two_leaf = [](u32 size, std::vector<uint8_t> bits) {
    // Tree size byte 1 means a table of (1 + 1) * 2 = 4 bytes. The root 0xC0 marks both children
    // as leaves, so bit 0 gives A and bit 1 gives B. Stream words are read from the top bit, and
    // 0x60000000 starts with 0110, hence ABBA.
    return cat(huff(8, size, {0x01, 0xC0, 'A', 'B'}), bits);
  };
  // The codes are 0 for 1, 10 for 2 and 11 for 3. The word splits as 0 10 11 0 0 11 10 10, which
  // gives the nibbles 1, 2, 3, 1, 1, 3, 2, 2 and fills the four declared bytes.
  const auto three_leaf =
      cat(huff(4, 4, {0x03, 0x80, 0x01, 0xC0, 0x02, 0x03, 0x00, 0x00}), words({0b01011001110100000000000000000000u}));
  const auto no_leaf = cat(huff(8, 4, {0x01, 0x00, 0x00, 0x00}), words({0xFFFFFFFFu, 0xFFFFFFFFu}));
  const auto out_of_table = cat(huff(8, 4, {0x01, 0x3F, 'A', 'B'}), words({0x12345678u}));
  struct Hf {
    const char* name;
    std::vector<uint8_t> data;
  };
  const Hf hfs[] = {{"abba", two_leaf(4, words({0x60000000u}))},
                    {"two_words", two_leaf(8, words({0x69000000u}))},
                    {"two_stream_words", two_leaf(16, words({0x69696969u, 0x96000000u}))},
                    {"three_leaf_4bit", three_leaf},
                    {"no_leaf", no_leaf},
                    {"walk_leaves_table", out_of_table},
                    {"width3", cat(huff(3, 4, {0x01, 0xC0, 1, 2}), words({0}))},
                    {"width1", cat(huff(1, 4, {0x01, 0xC0, 1, 2}), words({0}))},
                    {"empty", two_leaf(0, words({0x60000000u}))}};
  for (const Hf& h : hfs)
    v.push_back({std::string("Huffman_") + h.name, 0x13, {kSrc, kDst, 0x2222, 0x3333}, stream_at(h.data, kDst)});

  // Run-length: runs, copies, early stops and every zero-padding length.
  struct Rl {
    const char* name;
    std::vector<uint8_t> data;
  };
  // A control byte with the top bit set repeats one byte, its low seven bits + 3 times; otherwise
  // it copies low bits + 1 bytes. So 0x82 is a run of 5 and 0x02 a copy of 3. In run_cut 0x85 asks
  // for 8 bytes where 4 are declared.
  const Rl rls[] = {{"run5", rl(5, {0x82, 'x'})},
                    {"copy3", rl(3, {0x02, 'a', 'b', 'c'})},
                    {"run_cut", rl(4, {0x85, 'y'})},
                    {"copy_cut", rl(6, {0x02, 'a', 'b', 'c', 0x05, 'd', 'e', 'f', 'g', 'h', 'i'})},
                    {"mixed8", rl(8, {0x01, 'p', 'q', 0x83, 'r'})},
                    {"size7", rl(7, {0x84, 's'})},
                    {"size6", rl(6, {0x83, 't'})},
                    {"empty", rl(0, {0x82, 'x'})}};
  for (const Rl& r : rls) {
    v.push_back({std::string("RLWram_") + r.name, 0x14, {kSrc, kDst, 0x2222, 0x3333}, stream_at(r.data, kDst)});
    v.push_back({std::string("RLVram_") + r.name, 0x15, {kSrc, kVram, 0x2222, 0x3333}, stream_at(r.data, kVram)});
  }
  v.push_back({"RLWram_unaligned_source",
               0x14,
               {kSrc + 2, kDst, 0x2222, 0x3333},
               stream_at(rl(5, {0xAA, 0xBB, 0x82, 'x'}), kDst)});

  // Difference filters.
  struct Df {
    const char* name;
    u32 swi;
    std::vector<uint8_t> data;
    u32 dst;
  };
  // The filters write running sums: 1, 1, 0xFF, 0x80, 0x90 give 1, 2, 1, 0x81, 0x11, wrapping at a
  // byte. Diff16_6 sums halfwords to 0x1000, 0x0001, 0x1235. Payload bytes past the declared size
  // are there to show a side that goes on too far.
  const Df dfs[] = {
      {"Diff8Wram_5", 0x16, diff8(5, {1, 1, 0xFF, 0x80, 0x90, 7}), kDst},
      {"Diff8Wram_empty", 0x16, diff8(0, {1, 2}), kDst},
      {"Diff8Vram_6", 0x17, diff8(6, {1, 2, 3, 4, 5, 0xFF, 9}), kVram},
      {"Diff8Vram_odd5", 0x17, diff8(5, {1, 2, 3, 4, 5, 6, 7}), kVram},
      {"Diff8Vram_empty", 0x17, diff8(0, {1, 2}), kVram},
      {"Diff16_6", 0x18, diff16(6, {0x00, 0x10, 0x01, 0xF0, 0x34, 0x12, 0x77, 0x77}), kDst},
      {"Diff16_odd5", 0x18, diff16(5, {0x00, 0x10, 0x01, 0xF0, 0x34, 0x12, 0x77, 0x77}), kDst},
      {"Diff16_1", 0x18, diff16(1, {0xFF, 0xFF, 0x01, 0x00}), kDst},
      {"Diff16_empty", 0x18, diff16(0, {0xFF, 0xFF}), kDst},
  };
  for (const Df& d : dfs) v.push_back({d.name, d.swi, {kSrc, d.dst, 0x2222, 0x3333}, stream_at(d.data, d.dst)});
  v.push_back(
      {"Diff8Wram_unaligned_source", 0x16, {kSrc + 3, kDst, 0x2222, 0x3333}, stream_at(diff8(3, {4, 4, 4}), kDst)});
  return v;
}

class SameAsStandin : public ::testing::TestWithParam<SwiCase> {};

// A failed ASSERT leaves only this helper, so the Thumb pass still runs after a failed ARM pass.
// Each runner builds its own bus and applies the setup anew, so neither side sees the other's
// writes.
void expect_same(const SwiCase& c, bool thumb) {
  SCOPED_TRACE(std::string(thumb ? "thumb caller: " : "arm caller: ") + c.name);
  Outcome lo = run_standin(c.swi, c.r, c.setup, thumb);
  ASSERT_TRUE(lo.ok) << lo.error;
  Outcome hi = run_hle(c.swi, c.r, c.setup);
  // Without this, a call the hook turned down would look like a service that changes nothing.
  ASSERT_EQ(hi.handled, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lo.r[i], hi.r[i]) << "r" << i;
  // Everything else of the caller is as it was, on both sides.
  for (int i = 4; i <= 12; ++i) {
    // Each side is held against the initial pattern and not against the other, so a clobber common
    // to both still fails.
    EXPECT_EQ(lo.r[i], caller_reg(i)) << "stand-in r" << i;
    EXPECT_EQ(hi.r[i], caller_reg(i)) << "high-level r" << i;
  }
  EXPECT_EQ(lo.r[13], kSysStack);
  EXPECT_EQ(lo.r[14], kCallerLr);
  // The interpreted side returns to a Thumb caller with the T bit set, 0x6000003F. run_hle starts
  // from the ARM value 0x6000001F in either pass, so its expectation does not depend on thumb.
  EXPECT_EQ(lo.cpsr, packed_caller_cpsr(thumb));
  EXPECT_EQ(hi.cpsr, packed_caller_cpsr(false));
  // first_difference indexes both vectors without a bounds check, so equal sizes come first.
  ASSERT_EQ(lo.memory.size(), hi.memory.size());
  EXPECT_EQ(first_difference(lo.memory, hi.memory), 0u) << "memory differs";
}

TEST_P(SameAsStandin, RegistersAndMemory) {
  expect_same(GetParam(), false);
  expect_same(GetParam(), true);
}

std::string case_name(const ::testing::TestParamInfo<SwiCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Arithmetic, SameAsStandin, ::testing::ValuesIn(arithmetic_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Copies, SameAsStandin, ::testing::ValuesIn(copy_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Unpacking, SameAsStandin, ::testing::ValuesIn(unpack_cases()), case_name);

// Garbage in: random payloads behind small declared sizes. Whatever the
// data says, both sides must end in the same place with the same memory.
TEST(RandomStreams, DecompressorsAgreeOnArbitraryData) {
  struct Kind {
    u32 swi;
    u32 type;
    u32 dst;
  };
  const Kind kinds[] = {{0x11, 0x10, kDst},  {0x12, 0x10, kVram}, {0x13, 0x20, kDst},  {0x14, 0x30, kDst},
                        {0x15, 0x30, kVram}, {0x16, 0x81, kDst},  {0x17, 0x81, kVram}, {0x18, 0x82, kDst}};
  for (const Kind& k : kinds) {
    for (u32 seed = 1; seed <= 12; ++seed) {
      std::mt19937 rng(seed * 977u + k.swi);
      std::vector<uint8_t> payload(700);
      for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
      u32 type = k.type;
      if (k.swi == 0x13) {
        type |= std::vector<u32>{2, 4, 8, 0, 3}[rng() % 5];
        // Size byte n means a tree of (n + 1) * 2 bytes: 5 gives 12, a multiple of four, where 4
        // would give 10. The largest tree, 512 bytes, still fits the payload.
        payload[0] |= 1;  // an odd tree size keeps the bit stream word-aligned
      }
      // Sizes stay below 384 bytes, so the 0x200-byte marker reaches at least 128 bytes past the
      // declared output.
      const u32 size = rng() % 0x180;
      const auto data = stream(type, size, payload);
      const u32 regs[4] = {kSrc, k.dst, 0x2222, 0x3333};
      const biostest::Setup setup = stream_at(data, k.dst, 0x200);
      SCOPED_TRACE("swi " + std::to_string(k.swi) + " seed " + std::to_string(seed));
      Outcome lo = run_standin(k.swi, regs, setup, false);
      ASSERT_TRUE(lo.ok) << lo.error;
      Outcome hi = run_hle(k.swi, regs, setup);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(lo.r[i], hi.r[i]) << "r" << i;
      EXPECT_EQ(first_difference(lo.memory, hi.memory), 0u);
    }
  }
}

TEST(RandomStreams, BitUnPackAgreesOnArbitraryRecords) {
  const u8 src_widths[] = {1, 2, 4, 8, 3};
  const u8 dst_widths[] = {1, 2, 4, 8, 16, 32, 5};
  std::mt19937 rng(4242);
  for (int n = 0; n < 40; ++n) {
    std::vector<uint8_t> src(64);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    const u16 len = static_cast<u16>(rng() % 65);
    const u8 sw = src_widths[rng() % 5], dw = dst_widths[rng() % 7];
    // A full 32-bit value, so the zero flag in the top bit is set in about half the records.
    const u32 off = rng();
    const u32 regs[4] = {kSrc, kDst, kInfo, 0x3333};
    const biostest::Setup setup = bitunpack_setup(src, len, sw, dw, off);
    SCOPED_TRACE("record " + std::to_string(n));
    Outcome lo = run_standin(0x10, regs, setup, false);
    ASSERT_TRUE(lo.ok) << lo.error;
    Outcome hi = run_hle(0x10, regs, setup);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lo.r[i], hi.r[i]) << "r" << i;
    EXPECT_EQ(first_difference(lo.memory, hi.memory), 0u);
  }
}

// Random operands for the arithmetic services, from small to full-width
// values of either sign: the registers must agree.
TEST(RandomOperands, ArithmeticAgrees) {
  std::mt19937 rng(2024);
  // The second draw picks the shape, so each of the four gets about the same share. Case 2
  // sign-extends a halfword: 0x1234FFFE becomes 0xFFFFFFFE, which is -2.
  auto operand = [&rng]() -> u32 {
    const u32 v = rng();
    switch (rng() % 4) {
      case 0: return v & 0xFFu;
      case 1: return v & 0xFFFFu;
      case 2: return static_cast<u32>(static_cast<int32_t>(static_cast<int16_t>(v)));
      default: return v;
    }
  };
  for (u32 swi : {0x06u, 0x07u, 0x08u, 0x09u, 0x0Au}) {
    for (int n = 0; n < 150; ++n) {
      const u32 regs[4] = {operand(), operand(), 0x2222, 0x3333};
      SCOPED_TRACE("swi " + std::to_string(swi) + " r0 " + std::to_string(regs[0]) + " r1 " + std::to_string(regs[1]));
      // These services are compared by registers alone, and leaving out the snapshot saves reading
      // 195584 bytes one at a time on each side of the 750 calls.
      Outcome lo = run_standin(swi, regs, nullptr, false, 1'000'000, false);
      ASSERT_TRUE(lo.ok) << lo.error;
      Outcome hi = run_hle(swi, regs, nullptr, false);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(lo.r[i], hi.r[i]) << "r" << i;
    }
  }
}

// The affine sets: the stand-in works in fixed point, the high-level calls
// in single precision, so each written value may differ by one unit.
struct AffineCase {
  std::string name;
  u32 swi;
  u32 r[4];
  std::vector<int32_t> src;  // halfwords or words as laid out below
};

Setup bg_affine_source(const std::vector<std::vector<int32_t>>& entries) {
  return [entries](gktest::FlatBus& b) {
    u32 a = kSrc;
    for (const auto& e : entries) {  // ox, oy, dx, dy, sx, sy, angle
      b.write32(a, static_cast<u32>(e[0]));
      b.write32(a + 4, static_cast<u32>(e[1]));
      for (int k = 0; k < 5; ++k) b.write16(a + 8 + 2 * k, static_cast<u16>(e[2 + k]));
      // An entry fills 8 + 10 = 18 bytes but the step is 20, which keeps the next entry's words
      // aligned.
      a += 20;
    }
    mark(b, kDst, 0x100);
  };
}

Setup obj_affine_source(const std::vector<std::vector<int32_t>>& entries) {
  return [entries](gktest::FlatBus& b) {
    u32 a = kSrc;
    for (const auto& e : entries) {  // sx, sy, angle
      for (int k = 0; k < 3; ++k) b.write16(a + 2 * k, static_cast<u16>(e[k]));
      a += 8;
    }
    mark(b, kDst, 0x100);
  };
}

void expect_close(const Outcome& lo, const Outcome& hi, u32 base, const std::vector<std::pair<u32, int>>& fields) {
  for (auto [off, width] : fields) {
    // Works only for addresses in the first compared window, which starts at 0x02000000 and so at
    // index 0 of the snapshot.
    const size_t i = (base - 0x02000000u) + off;
    int64_t a = 0, b = 0;
    for (int k = width - 1; k >= 0; --k) {
      a = (a << 8) | lo.memory[i + k];
      b = (b << 8) | hi.memory[i + k];
    }
    // Sign extension comes before the comparison: 0xFFFF against 0x0000 is then -1 against 0, one
    // unit apart and not 65535.
    if (width == 2) {
      a = static_cast<int16_t>(a);
      b = static_cast<int16_t>(b);
    } else {
      a = static_cast<int32_t>(a);
      b = static_cast<int32_t>(b);
    }
    EXPECT_LE(std::llabs(a - b), 1) << "offset " << off << ": stand-in " << a << ", high-level " << b;
  }
}

TEST(AffineSets, BgAffineSetAgreesWithinOneUnit) {
  const std::vector<std::vector<int32_t>> entries = {
      {120 << 8, 80 << 8, 120, 80, 0x100, 0x100, 0x0000},
      {64 << 8, 32 << 8, 16, 8, 0x180, 0x080, 0x2000},
      {0, 0, 0, 0, 0x100, 0x100, 0x4000},
      {-(30 << 8), 500 << 8, -12, 7, -0x200, 0x0C0, 0x8000},
      {1000, -2000, 240, 160, 0x0FF, 0x101, 0xC0FF},
      {77 << 8, 33 << 8, 100, -50, 0x333, -0x111, 0x3700},
  };
  const u32 regs[4] = {kSrc, kDst, static_cast<u32>(entries.size()), 0x3333};
  Outcome lo = run_standin(0x0E, regs, bg_affine_source(entries), false);
  ASSERT_TRUE(lo.ok) << lo.error;
  Outcome hi = run_hle(0x0E, regs, bg_affine_source(entries));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lo.r[i], hi.r[i]);
  for (u32 e = 0; e < entries.size(); ++e) {
    SCOPED_TRACE("entry " + std::to_string(e));
    expect_close(lo, hi, kDst + 16 * e, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 4}, {12, 4}});
  }
  // Nothing beyond the entries is written.
  const size_t end = (kDst - 0x02000000u) + 16 * entries.size();
  EXPECT_EQ(lo.memory[end], 0xEE);
  EXPECT_EQ(hi.memory[end], 0xEE);
  // The identity entry is exact on both sides.
  EXPECT_EQ(hi.memory[kDst - 0x02000000u], 0x00);
  EXPECT_EQ(hi.memory[kDst - 0x02000000u + 1], 0x01);
}

TEST(AffineSets, ObjAffineSetAgreesWithinOneUnitForEveryStride) {
  const std::vector<std::vector<int32_t>> entries = {
      {0x100, 0x100, 0x0000}, {0x200, 0x080, 0x4000}, {-0x100, 0x155, 0x1234}, {0x7FFF, -0x8000, 0xF000}};
  // The stride is the distance between the four values of one entry. With 2 they are packed and
  // entry 1 starts at byte 8; with 8 it starts at 32 and its values lie at 32, 40, 48 and 56.
  for (u32 stride : {2u, 8u}) {
    SCOPED_TRACE("stride " + std::to_string(stride));
    const u32 regs[4] = {kSrc, kDst, static_cast<u32>(entries.size()), stride};
    Outcome lo = run_standin(0x0F, regs, obj_affine_source(entries), true);
    ASSERT_TRUE(lo.ok) << lo.error;
    Outcome hi = run_hle(0x0F, regs, obj_affine_source(entries));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lo.r[i], hi.r[i]);
    for (u32 e = 0; e < entries.size(); ++e)
      for (u32 k = 0; k < 4; ++k) expect_close(lo, hi, kDst + 4 * stride * e, {{k * stride, 2}});
  }
}

TEST(AffineSets, NonPositiveCountWritesNothing) {
  const std::vector<std::vector<int32_t>> entries = {{0x100, 0x100, 0}};
  // As signed numbers these are 0, -1 and the lowest 32-bit value; taken as unsigned, the last two
  // would be huge counts.
  for (u32 count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    const u32 regs[4] = {kSrc, kDst, count, 2};
    for (u32 swi : {0x0Eu, 0x0Fu}) {
      Outcome lo = run_standin(swi, regs, obj_affine_source(entries), false);
      ASSERT_TRUE(lo.ok) << lo.error;
      Outcome hi = run_hle(swi, regs, obj_affine_source(entries));
      EXPECT_EQ(first_difference(lo.memory, hi.memory), 0u);
      // Equal memories alone could mean that both sides wrote the same thing, so the marker byte
      // is checked too.
      EXPECT_EQ(hi.memory[kDst - 0x02000000u], 0xEE);
    }
  }
}

}  // namespace
}  // namespace biostest
