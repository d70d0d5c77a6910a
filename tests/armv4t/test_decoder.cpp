// Decoding rules on hand-picked encodings of every class, and the two cycle
// tables.
#include <gtest/gtest.h>

#include <cstring>

#include "src/armv4t/decoder.h"

using namespace armv4t;

namespace {

// Decodes chosen ARM and Thumb encodings and compares the resulting records with values worked out
// by hand: control-flow flags, operand fields, branch targets and the undefined spaces. Further
// tests check that records can be compared byte by byte, which the decode cache tests depend on,
// and that the cycle helpers give the expected counts. Each test decodes its own words, so they
// can run in any order.
struct Flags {
  bool branch, call, ret, indirect, writes_pc;
};

Flags flags_of(const Instr& in) { return {in.is_branch, in.is_call, in.is_return, in.is_indirect, in.writes_pc}; }

struct FlagCase {
  const char* name;
  bool thumb;
  // A Thumb row uses the low 16 bits only.
  u32 raw;
  IrOp op;
  Flags want;
};

}  // namespace

// The flags follow what an operation does to r15, not just its register field: cmp with rd 15
// writes nothing and gets no flags, while ldm with an empty list counts as loading r15. bx lr and
// a block load of r15 are returns, but mov pc,lr is only an indirect branch.
TEST(Decoder, ControlFlowFlags) {
  const FlagCase cases[] = {
      {"bx lr", false, 0xE12FFF1E, IrOp::BX, {true, false, true, true, false}},
      {"bx r0", false, 0xE12FFF10, IrOp::BX, {true, false, false, true, false}},
      {"b self", false, 0xEAFFFFFE, IrOp::B, {true, false, false, false, false}},
      {"bl", false, 0xEB000000, IrOp::BL, {true, true, false, false, false}},
      {"mov pc,lr", false, 0xE1A0F00E, IrOp::MOV, {true, false, false, true, true}},
      {"cmp rd=15", false, 0xE150F00E, IrOp::CMP, {false, false, false, false, false}},
      {"ldr pc", false, 0xE59FF000, IrOp::LDR, {true, false, false, true, true}},
      {"ldrh pc", false, 0xE1D0F0B0, IrOp::LDRH, {false, false, false, false, false}},
      {"ldm empty", false, 0xE8900000, IrOp::LDM, {true, false, true, true, true}},
      {"ldm pc", false, 0xE8BD8030, IrOp::LDM, {true, false, true, true, true}},
      {"stm pc", false, 0xE92D8000, IrOp::STM, {false, false, false, false, false}},
      {"T bx pc", true, 0x4778, IrOp::BX, {true, false, false, true, false}},
      {"T bx lr", true, 0x4770, IrOp::BX, {true, false, true, true, false}},
      {"T mov pc,lr", true, 0x46F7, IrOp::MOV, {true, false, false, true, true}},
      {"T add pc,r0", true, 0x4487, IrOp::ADD, {true, false, false, true, true}},
      {"T cmp pc,r0", true, 0x4587, IrOp::CMP, {false, false, false, false, false}},
      {"T pop pc", true, 0xBD00, IrOp::LDM, {true, false, true, true, true}},
      {"T pop r0", true, 0xBC01, IrOp::LDM, {false, false, false, false, false}},
      {"T bl.hi", true, 0xF000, IrOp::BL_HI, {true, true, false, false, false}},
      {"T bl.lo", true, 0xF800, IrOp::BL_LO, {true, true, false, false, false}},
  };
  for (const auto& c : cases) {
    const Instr in =
        c.thumb ? ThumbDecoder::decode(static_cast<u16>(c.raw), 0x08000000) : ArmDecoder::decode(c.raw, 0x08000000);
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(in.undefined);
    EXPECT_EQ(in.op, c.op);
    const Flags f = flags_of(in);
    EXPECT_EQ(f.branch, c.want.branch);
    EXPECT_EQ(f.call, c.want.call);
    EXPECT_EQ(f.ret, c.want.ret);
    EXPECT_EQ(f.indirect, c.want.indirect);
    EXPECT_EQ(f.writes_pc, c.want.writes_pc);
    // The link bit must agree with the call flag in every row, both halves of a Thumb bl included.
    EXPECT_EQ(in.link, c.want.call);
  }
}

TEST(Decoder, ArmFields) {
  Instr in = ArmDecoder::decode(0xEAFFFFFE, 0x08000000);
  // The 24-bit field is -2 words, so the target is 0x08000000 + 8 - 8, the branch itself.
  EXPECT_EQ(in.target, 0x08000000u);
  in = ArmDecoder::decode(0xEB000000, 0x08000000);
  // A zero offset lands on the address plus 8, because the ARM program counter reads two
  // instructions ahead.
  EXPECT_EQ(in.target, 0x08000008u);
  // Branch target wraps modulo 2^32.
  in = ArmDecoder::decode(0xEAFFFFF0, 0x00000010);
  // The field is -16 words: 0x10 + 8 - 0x40 = -0x28, which is 0xFFFFFFD8 in 32 bits.
  EXPECT_EQ(in.target, 0xFFFFFFD8u);

  in = ArmDecoder::decode(0xE3B004FF, 0);  // movs r0, #0xFF000000
  EXPECT_EQ(in.op2.imm, 0xFF000000u);
  // For an immediate, imm_carry is the shifter carry: 0 or 1 is bit 31 of a rotated value, and 2
  // means there was no rotation and the C flag keeps its value. Here 0xFF rotated right by 8 has
  // its top bit set.
  EXPECT_EQ(in.op2.imm_carry, 1);
  EXPECT_TRUE(in.set_flags);
  in = ArmDecoder::decode(0xE3A00010, 0);
  EXPECT_EQ(in.op2.imm_carry, 2);
  in = ArmDecoder::decode(0xE3A00440, 0);  // #0x40000000: rotated, top bit clear
  EXPECT_EQ(in.op2.imm, 0x40000000u);
  EXPECT_EQ(in.op2.imm_carry, 0);

  in = ArmDecoder::decode(0xE1A00061, 0);  // ror #0 -> rrx
  // The decoder turns ROR #0 into RRX, so later code need not look at the amount to tell them
  // apart. LSR #0 is left as it is, and its users must read the zero as 32.
  EXPECT_EQ(in.op2.shift, RRX);
  EXPECT_EQ(in.op2.shift_amount, 0);
  in = ArmDecoder::decode(0xE1A00021, 0);  // lsr #0 stays lsr (by 32)
  EXPECT_EQ(in.op2.shift, LSR);
  EXPECT_EQ(in.op2.shift_amount, 0);
  in = ArmDecoder::decode(0xE1A00231, 0);  // lsr r2
  EXPECT_TRUE(in.op2.shift_by_reg);
  // With shift_by_reg set, shift_amount holds the number of the register, not a count of bits.
  EXPECT_EQ(in.op2.shift_amount, 2);

  in = ArmDecoder::decode(0xE7910062, 0);  // ldr r0,[r1,r2,ror #0] -> rrx
  EXPECT_EQ(in.mem_shift, RRX);
  in = ArmDecoder::decode(0xE4110004, 0);  // ldr r0,[r1],#-4: post-indexed writes back
  EXPECT_FALSE(in.mem_pre);
  // The W bit is clear in this word; post-indexing alone implies the write-back.
  EXPECT_TRUE(in.mem_writeback);
  EXPECT_FALSE(in.mem_up);
  // The offset is stored without its sign, which mem_up carries.
  EXPECT_EQ(in.mem_imm, 4u);
  in = ArmDecoder::decode(0xE1D12BB4, 0);  // ldrh r2,[r1,#0xb4]
  EXPECT_EQ(in.op, IrOp::LDRH);
  // The halfword forms split the offset over two nibbles: 0xB in bits 11-8 and 4 in bits 3-0 give
  // 0xB4.
  EXPECT_EQ(in.mem_imm, 0xB4u);
  EXPECT_FALSE(in.mem_byte);

  in = ArmDecoder::decode(0xE0E54392, 0);  // smlal r4,r5,r2,r3
  EXPECT_EQ(in.op, IrOp::SMLAL);
  // A long multiply keeps the high result register in rd and the low one in rn. For mla, rn is the
  // register that is added.
  EXPECT_EQ(in.rd, 5);
  EXPECT_EQ(in.rn, 4);
  EXPECT_EQ(in.rs, 3);
  EXPECT_EQ(in.rm, 2);
  in = ArmDecoder::decode(0xE0254392, 0);  // mla r5,r2,r3,r4
  EXPECT_EQ(in.op, IrOp::MLA);
  EXPECT_EQ(in.rd, 5);
  EXPECT_EQ(in.rn, 4);

  in = ArmDecoder::decode(0xE328F20F, 0);  // msr cpsr_f, #0xf0000000
  EXPECT_EQ(in.op, IrOp::MSR);
  // The mask is bits 19-16 of the word as they stand; 8 selects the flags byte alone.
  EXPECT_EQ(in.psr_mask, 8);
  EXPECT_EQ(in.op2.imm, 0xF0000000u);
  in = ArmDecoder::decode(0xE14F1000, 0);  // mrs r1, spsr
  EXPECT_EQ(in.op, IrOp::MRS);
  EXPECT_TRUE(in.psr_spsr);
  EXPECT_EQ(in.rd, 1);

  in = ArmDecoder::decode(0xEF123456, 0);
  EXPECT_EQ(in.op, IrOp::SWI);
  EXPECT_EQ(in.aux_imm, 0x123456u);

  // Condition 15 is copied like any other.
  in = ArmDecoder::decode(0xF0810002, 0);
  EXPECT_EQ(in.cond, Cond::nv);
  EXPECT_EQ(in.op, IrOp::ADD);
}

// Words from encoding gaps must not be taken for a neighbouring instruction. The record still
// keeps the raw word, address and condition, so it can be reported, and it is not marked as a
// branch.
TEST(Decoder, ArmUndefinedSpaces) {
  const u32 words[] = {
      0xE7F000F0,  // bits 27-25 = 011 with bit 4
      0xE6100010,
      0xEC000000,  // coprocessor transfers, data and register ops
      0xEE000010,
      0xED900000,
      0xE1C000D0,  // store with SH=2 (STRSB pattern)
      0xE1C000F0,  // store with SH=3
      0xE1900090,  // multiply space not mul/mull/swp
      0xE1800090,
      0xE1400091 | (1u << 20),  // swp pattern with bits 21-20 != 0
  };
  for (u32 w : words) {
    const Instr in = ArmDecoder::decode(w, 0x100);
    SCOPED_TRACE(testing::Message() << std::hex << w);
    EXPECT_TRUE(in.undefined);
    EXPECT_EQ(in.op, IrOp::UND);
    EXPECT_EQ(in.raw, w);
    EXPECT_EQ(in.addr, 0x100u);
    EXPECT_EQ(in.cond, static_cast<Cond>(w >> 28));
    EXPECT_FALSE(in.is_branch);
  }
}

TEST(Decoder, RecordIsClearedBesidesItsFields) {
  // Undefined records carry only addr, raw, cond, thumb and the flag; every
  // other byte (padding included) is zero, so records compare bytewise.
  const struct {
    bool thumb;
    u32 raw;
  } cases[] = {{false, 0xEC000000}, {false, 0x17F000F0}, {true, 0xE800}, {true, 0xB100}};
  for (const auto& c : cases) {
    const Instr in =
        c.thumb ? ThumbDecoder::decode(static_cast<u16>(c.raw), 0x1234) : ArmDecoder::decode(c.raw, 0x1234);
    Instr want;
    // memset clears padding as well, which member initialisers need not do. The op is not set
    // below because UND is 0.
    std::memset(&want, 0, sizeof want);
    want.addr = 0x1234;
    want.raw = c.raw;
    want.thumb = c.thumb;
    // Thumb words outside conditional branches have no condition field, so an undefined one gets
    // al; an ARM one keeps its own, here ne for 0x17F000F0.
    want.cond = c.thumb ? Cond::al : static_cast<Cond>(c.raw >> 28);
    want.undefined = true;
    EXPECT_EQ(std::memcmp(&in, &want, sizeof in), 0) << std::hex << c.raw;
  }
  // Two decodes of the same word are bytewise equal.
  const Instr a = ArmDecoder::decode(0xE92D4010, 8), b = ArmDecoder::decode(0xE92D4010, 8);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(Decoder, ThumbFields) {
  Instr in = ThumbDecoder::decode(0xDE00, 0);
  EXPECT_EQ(in.op, IrOp::B);
  // Condition code 14 in the Thumb conditional-branch format decodes as a branch with condition
  // al, while code 15 is the SWI below.
  EXPECT_EQ(in.cond, Cond::al);
  in = ThumbDecoder::decode(0xDF12, 0);
  EXPECT_EQ(in.op, IrOp::SWI);
  EXPECT_EQ(in.aux_imm, 0x12u);
  EXPECT_TRUE(ThumbDecoder::decode(0xE800, 0).undefined);
  EXPECT_TRUE(ThumbDecoder::decode(0xB100, 0).undefined);

  in = ThumbDecoder::decode(0xF000, 0x08000000);
  EXPECT_EQ(in.op, IrOp::BL_HI);
  // For the first half of a bl, target holds the partial sum: the address plus 4 plus the signed
  // offset shifted left by 12. The second half supplies the low bits.
  EXPECT_EQ(in.target, 0x08000004u);
  in = ThumbDecoder::decode(0xF7FF, 0x08000000);  // offset -1 << 12
  EXPECT_EQ(in.target, 0x08000004u - 0x1000u);
  in = ThumbDecoder::decode(0xF800, 0x08000002);
  EXPECT_EQ(in.op, IrOp::BL_LO);
  EXPECT_EQ(in.aux_imm, 0u);
  in = ThumbDecoder::decode(0xFFFF, 0x08000002);
  // The low half keeps its 11-bit offset already doubled: 0x7FF becomes 0xFFE.
  EXPECT_EQ(in.aux_imm, 0xFFEu);

  in = ThumbDecoder::decode(0xD1FE, 0x08000100);
  EXPECT_EQ(in.cond, Cond::ne);
  // The 8-bit offset 0xFE is -2 halfwords, so -4 cancels the +4 of the Thumb program counter.
  EXPECT_EQ(in.target, 0x08000100u);
  in = ThumbDecoder::decode(0xE7FE, 0x08000100);
  EXPECT_EQ(in.target, 0x08000100u);

  in = ThumbDecoder::decode(0x4778, 0);
  EXPECT_EQ(in.rm, 15);
  in = ThumbDecoder::decode(0xB500, 0);
  EXPECT_EQ(in.op, IrOp::STM);
  // The push format's extra bit stands for r14, so it appears as bit 14 of the list. In the pop
  // below the same bit stands for r15.
  EXPECT_EQ(in.block_list, 0x4000);
  EXPECT_TRUE(in.block_pre);
  EXPECT_FALSE(in.block_up);
  EXPECT_TRUE(in.block_writeback);
  in = ThumbDecoder::decode(0xBD00, 0);
  EXPECT_EQ(in.block_list, 0x8000);
  EXPECT_FALSE(in.block_pre);
  EXPECT_TRUE(in.block_up);

  in = ThumbDecoder::decode(0x7808, 0);
  EXPECT_EQ(in.op, IrOp::LDRB);
  // mem_byte is clear for the immediate form and set for the register form, though both are LDRB.
  // Code that needs the access size has to go by the op.
  EXPECT_FALSE(in.mem_byte);
  in = ThumbDecoder::decode(0x5C08, 0);
  EXPECT_EQ(in.op, IrOp::LDRB);
  EXPECT_TRUE(in.mem_byte);
  EXPECT_TRUE(in.mem_reg_offset);

  in = ThumbDecoder::decode(0x4348, 0);  // muls r0, r1
  EXPECT_EQ(in.op, IrOp::MUL);
  EXPECT_EQ(in.rd, 0);
  // The two-operand Thumb multiply repeats its destination as rm, giving the same shape as the ARM
  // form.
  EXPECT_EQ(in.rm, 0);
  EXPECT_EQ(in.rs, 1);
  in = ThumbDecoder::decode(0x4248, 0);  // negs r0, r1
  // Negation has no op of its own; it is a reverse subtract from the immediate 0.
  EXPECT_EQ(in.op, IrOp::RSB);
  EXPECT_EQ(in.rn, 1);
  EXPECT_FALSE(in.op2.is_reg);
  EXPECT_EQ(in.op2.imm, 0u);
  in = ThumbDecoder::decode(0x41C8, 0);  // rors r0, r1
  // Thumb register shifts become MOV with a shifted operand, so op2.rm is the value shifted and
  // shift_amount the register with the count.
  EXPECT_EQ(in.op, IrOp::MOV);
  EXPECT_EQ(in.op2.shift, ROR);
  EXPECT_TRUE(in.op2.shift_by_reg);
  EXPECT_EQ(in.op2.rm, 0);
  EXPECT_EQ(in.op2.shift_amount, 1);
  in = ThumbDecoder::decode(0xA001, 0);  // add r0, pc, #4
  EXPECT_EQ(in.rn, 15);
  EXPECT_EQ(in.op2.imm, 4u);
  EXPECT_FALSE(in.set_flags);
  in = ThumbDecoder::decode(0xB0FF, 0);  // sub sp, #0x1fc
  EXPECT_EQ(in.op, IrOp::SUB);
  // The 7-bit field counts words: 0x7F * 4 = 0x1FC.
  EXPECT_EQ(in.op2.imm, 0x1FCu);

  // The shift helper rejects the add/subtract code it is never given.
  EXPECT_TRUE(ThumbDecoder::fmt1_shift_imm(0x1800, 0).undefined);
}

TEST(Decoder, CycleTables) {
  const struct {
    IrOp op;
    u32 base;
  } bases[] = {
      {IrOp::UND, 1},
      {IrOp::ADD, 1},
      {IrOp::B, 3},
      {IrOp::BL, 3},
      {IrOp::BX, 3},
      {IrOp::BLX, 3},
      {IrOp::BL_HI, 1},
      {IrOp::BL_LO, 3},
      {IrOp::LDR, 2},
      {IrOp::STR, 1},
      {IrOp::LDRSH, 2},
      {IrOp::STRH, 1},
      {IrOp::LDM, 2},
      {IrOp::STM, 1},
      {IrOp::SWP, 3},
      {IrOp::SWPB, 3},
      {IrOp::MUL, 1},
      {IrOp::SMLAL, 1},
      {IrOp::SWI, 3},
      {IrOp::MRS, 1},
      {IrOp::MSR, 1},
      {static_cast<IrOp>(44), 1},
      {static_cast<IrOp>(0xFFFF), 1},
  };
  // Numbers past the last operation, such as 44 and 0xFFFF, must get the default of 1 and not
  // index outside a table.
  for (const auto& b : bases) EXPECT_EQ(instr_cycle_base(b.op), b.base) << static_cast<int>(b.op);

  // The result is base plus 1 to 4, by how many low bytes of the operand matter. 0x00012345 needs
  // three, so base 2 gives 5. With sign set, leading ones count as empty too: 0xFFFFFF80 costs 1
  // signed but 4 unsigned. The bytes above must be all zeros or all ones, which is why 0x00008000
  // still costs 2 when signed.
  const struct {
    u32 operand;
    bool sign;
    u32 base, want;
  } muls[] = {
      {0xFFFFFF80, true, 0, 1},  {0xFFFFFF80, false, 0, 4}, {0x00012345, false, 2, 5}, {0x000000FF, false, 0, 1},
      {0x00000100, false, 0, 2}, {0x0000FFFF, false, 0, 2}, {0x00010000, false, 0, 3}, {0x00FFFFFF, false, 1, 4},
      {0x01000000, false, 1, 5}, {0x00000000, true, 0, 1},  {0xFFFF8000, true, 0, 2},  {0x00008000, true, 0, 2},
      {0xFF800000, true, 0, 3},  {0x00800000, true, 0, 3},  {0x80000000, true, 0, 4},  {0x7FFFFFFF, true, 2, 6},
  };
  for (const auto& m : muls)
    EXPECT_EQ(mul_wait_cycles(m.operand, m.sign, m.base), m.want) << std::hex << m.operand << " " << m.sign;
}
