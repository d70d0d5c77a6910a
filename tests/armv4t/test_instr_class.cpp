// The instruction classes and the value R15 has as an operand, on a table of
// encodings of both instruction sets.
#include <gtest/gtest.h>

#include "src/armv4t/decoder.h"

using namespace armv4t;

namespace {

// Decodes a table of ARM and Thumb encodings and puts each record to the class predicates and to
// the helpers that give r15 as an operand. A row names one class, and every predicate is checked
// against it, so a predicate that accepts too much fails as surely as one that accepts too little.
// Later tests go over the operation numbers without decoding, the Thumb addresses at both halfword
// positions, and the immediate shifts whose amount is zero.
enum class Cls { DpWrite, Test, Load, Store, Block, Swap, WordMul, LongMul, Branch, Psr, Other };

// Which R15 operand the row's expected value is.
enum class Pc { None, DpRn, Op2Rm, MemBase, Store };

// One encoding and the answers expected for it. The op is stated as well as the class, so a
// decoding error shows up as such and not as a wrong class.
struct ClassCase {
  const char* name;
  bool thumb;
  u32 raw;
  IrOp op;
  Cls cls;
  bool arith;     // flags from the adder
  bool reads_rn;  // data processing that reads Rn
  u32 width;      // bytes of a single transfer, else 0
  // None means that the row has no r15 operand to check; pc_value is then ignored.
  Pc pc;
  u32 pc_value;
};

// Expected values are written relative to these two addresses, at which decode() places the rows.
constexpr u32 kArmAt = 0x08000100u;
// Halfword- but not word-aligned, so that the Thumb alignment shows.
constexpr u32 kThumbAt = 0x08000102u;

Instr decode(const ClassCase& c) {
  return c.thumb ? ThumbDecoder::decode(static_cast<u16>(c.raw), kThumbAt) : ArmDecoder::decode(c.raw, kArmAt);
}

// Picks the helper for the operand a row is about. The default covers None, which the table test
// filters out before calling.
u32 pc_value_of(const Instr& in, Pc which) {
  switch (which) {
    case Pc::DpRn: return dp_rn_pc_value(in);
    case Pc::Op2Rm: return op2_rm_pc_value(in);
    case Pc::MemBase: return mem_base_pc_value(in);
    case Pc::Store: return pc_store_value(in);
    default: return 0;
  }
}

// An ARM r15 operand reads as the address plus 8, or plus 12 when the shift amount comes from a
// register, because that form takes an extra cycle. A stored r15 is also plus 12. In Thumb, add
// r0,pc sees 0x08000102 + 4 = 0x08000106, while the pc-relative forms clear the low two bits and
// see 0x08000104.
const ClassCase kCases[] = {
    // ARM
    {"add r0,pc,#4", false, 0xE28F0004, IrOp::ADD, Cls::DpWrite, true, true, 0, Pc::DpRn, kArmAt + 8},
    {"add r0,pc,r1,lsl r2", false, 0xE08F0211, IrOp::ADD, Cls::DpWrite, true, true, 0, Pc::DpRn, kArmAt + 12},
    {"add r0,r1,pc,lsl r2", false, 0xE081021F, IrOp::ADD, Cls::DpWrite, true, true, 0, Pc::Op2Rm, kArmAt + 12},
    {"add r0,r1,pc", false, 0xE081000F, IrOp::ADD, Cls::DpWrite, true, true, 0, Pc::Op2Rm, kArmAt + 8},
    {"mov r0,pc", false, 0xE1A0000F, IrOp::MOV, Cls::DpWrite, false, false, 0, Pc::Op2Rm, kArmAt + 8},
    {"mvn r0,#0", false, 0xE3E00000, IrOp::MVN, Cls::DpWrite, false, false, 0, Pc::None, 0},
    {"orr r0,r1,r2", false, 0xE1810002, IrOp::ORR, Cls::DpWrite, false, true, 0, Pc::None, 0},
    {"rsc r0,r1,r2", false, 0xE0E10002, IrOp::RSC, Cls::DpWrite, true, true, 0, Pc::None, 0},
    {"cmp r0,#1", false, 0xE3500001, IrOp::CMP, Cls::Test, true, true, 0, Pc::None, 0},
    {"tst r0,r1", false, 0xE1100001, IrOp::TST, Cls::Test, false, true, 0, Pc::None, 0},
    {"ldr r0,[pc,#8]", false, 0xE59F0008, IrOp::LDR, Cls::Load, false, false, 4, Pc::MemBase, kArmAt + 8},
    {"ldrsh r0,[r1]", false, 0xE1D100F0, IrOp::LDRSH, Cls::Load, false, false, 2, Pc::None, 0},
    {"strb r1,[r2]", false, 0xE5C21000, IrOp::STRB, Cls::Store, false, false, 1, Pc::None, 0},
    {"strh r0,[r1]", false, 0xE1C100B0, IrOp::STRH, Cls::Store, false, false, 2, Pc::None, 0},
    {"str pc,[r0]", false, 0xE580F000, IrOp::STR, Cls::Store, false, false, 4, Pc::Store, kArmAt + 12},
    {"ldmia sp!,{r4,pc}", false, 0xE8BD8010, IrOp::LDM, Cls::Block, false, false, 0, Pc::None, 0},
    {"stmdb sp!,{r4,pc}", false, 0xE92D8010, IrOp::STM, Cls::Block, false, false, 0, Pc::Store, kArmAt + 12},
    {"swp r0,r1,[r2]", false, 0xE1020091, IrOp::SWP, Cls::Swap, false, false, 0, Pc::None, 0},
    {"swpb r0,r1,[r2]", false, 0xE1420091, IrOp::SWPB, Cls::Swap, false, false, 0, Pc::None, 0},
    {"mul r0,r1,r2", false, 0xE0000291, IrOp::MUL, Cls::WordMul, false, false, 0, Pc::None, 0},
    {"mla r0,r1,r2,r3", false, 0xE0203291, IrOp::MLA, Cls::WordMul, false, false, 0, Pc::None, 0},
    {"umull r0,r1,r2,r3", false, 0xE0810392, IrOp::UMULL, Cls::LongMul, false, false, 0, Pc::None, 0},
    {"smlal r0,r1,r2,r3", false, 0xE0E10392, IrOp::SMLAL, Cls::LongMul, false, false, 0, Pc::None, 0},
    {"b .", false, 0xEAFFFFFE, IrOp::B, Cls::Branch, false, false, 0, Pc::None, 0},
    {"bl", false, 0xEB000000, IrOp::BL, Cls::Branch, false, false, 0, Pc::None, 0},
    {"bx lr", false, 0xE12FFF1E, IrOp::BX, Cls::Branch, false, false, 0, Pc::None, 0},
    {"mrs r0,cpsr", false, 0xE10F0000, IrOp::MRS, Cls::Psr, false, false, 0, Pc::None, 0},
    {"msr cpsr_c,r0", false, 0xE121F000, IrOp::MSR, Cls::Psr, false, false, 0, Pc::None, 0},
    {"swi 0", false, 0xEF000000, IrOp::SWI, Cls::Other, false, false, 0, Pc::None, 0},
    // Thumb
    {"adr r0,#8", true, 0xA002, IrOp::ADD, Cls::DpWrite, true, true, 0, Pc::DpRn, (kThumbAt + 4) & ~3u},
    {"add r0,pc", true, 0x4478, IrOp::ADD, Cls::DpWrite, true, true, 0, Pc::Op2Rm, kThumbAt + 4},
    {"lsl r0,r1", true, 0x4088, IrOp::MOV, Cls::DpWrite, false, false, 0, Pc::None, 0},
    {"cmp r0,#1", true, 0x2801, IrOp::CMP, Cls::Test, true, true, 0, Pc::None, 0},
    {"ldr r0,[pc,#4]", true, 0x4801, IrOp::LDR, Cls::Load, false, false, 4, Pc::MemBase, (kThumbAt + 4) & ~3u},
    {"ldrsb r0,[r1,r2]", true, 0x5688, IrOp::LDRSB, Cls::Load, false, false, 1, Pc::None, 0},
    {"strh r0,[r1]", true, 0x8008, IrOp::STRH, Cls::Store, false, false, 2, Pc::None, 0},
    {"push {r4,lr}", true, 0xB510, IrOp::STM, Cls::Block, false, false, 0, Pc::None, 0},
    // An empty list stores R15.
    {"stmia r0!,{}", true, 0xC000, IrOp::STM, Cls::Block, false, false, 0, Pc::Store, kThumbAt + 6},
    {"mul r0,r1", true, 0x4348, IrOp::MUL, Cls::WordMul, false, false, 0, Pc::None, 0},
    {"bl hi", true, 0xF000, IrOp::BL_HI, Cls::Branch, false, false, 0, Pc::None, 0},
    {"bl lo", true, 0xF800, IrOp::BL_LO, Cls::Branch, false, false, 0, Pc::None, 0},
    {"swi 0", true, 0xDF00, IrOp::SWI, Cls::Other, false, false, 0, Pc::None, 0},
};

}  // namespace

TEST(InstrClass, TableOfEncodings) {
  for (const ClassCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Instr in = decode(c);
    // A fatal check: with the wrong op, the class results below would only add noise.
    ASSERT_EQ(in.op, c.op);
    const IrOp op = in.op;
    // Tests count as data processing but not as writing, since they set flags and leave rd alone.
    EXPECT_EQ(is_data_processing(op), c.cls == Cls::DpWrite || c.cls == Cls::Test);
    EXPECT_EQ(is_dp_writing(op), c.cls == Cls::DpWrite);
    EXPECT_EQ(is_test(op), c.cls == Cls::Test);
    // This asks whether the flags come from the adder, which separates cmp from tst and add from
    // orr within one class.
    EXPECT_EQ(is_arith(op), c.arith);
    // mov and mvn ignore the rn field, so they are data processing that must not report a read of
    // it.
    EXPECT_EQ(dp_reads_rn(op), c.reads_rn);
    EXPECT_EQ(is_single_transfer(op), c.cls == Cls::Load || c.cls == Cls::Store);
    EXPECT_EQ(is_single_load(op), c.cls == Cls::Load);
    EXPECT_EQ(is_single_store(op), c.cls == Cls::Store);
    // The width is asked only for single transfers; a row with 0 is of another class.
    if (c.width != 0) {
      EXPECT_EQ(single_transfer_width(op), c.width);
    }
    EXPECT_EQ(is_block_transfer(op), c.cls == Cls::Block);
    EXPECT_EQ(is_swap(op), c.cls == Cls::Swap);
    EXPECT_EQ(is_multiply(op), c.cls == Cls::WordMul || c.cls == Cls::LongMul);
    EXPECT_EQ(is_word_multiply(op), c.cls == Cls::WordMul);
    EXPECT_EQ(is_long_multiply(op), c.cls == Cls::LongMul);
    EXPECT_EQ(is_branch_op(op), c.cls == Cls::Branch);
    EXPECT_EQ(is_psr_transfer(op), c.cls == Cls::Psr);
    // Holds for every row, whether or not the instruction uses r15: the plain operand value
    // depends on address and state alone.
    EXPECT_EQ(pc_operand(in), in.addr + (c.thumb ? 4u : 8u));
    if (c.pc != Pc::None) {
      EXPECT_EQ(pc_value_of(in, c.pc), c.pc_value);
    }
  }
}

// Every operation but UND, SWI and BLX (numbered, never decoded) lies in
// exactly one class.
TEST(InstrClass, ClassesPartitionTheOperations) {
  // The loop relies on MSR being the last operation and on the numbers from 0 up to it having no
  // gaps. An operation added after MSR would not be covered.
  for (unsigned v = 0; v <= static_cast<unsigned>(IrOp::MSR); ++v) {
    const IrOp op = static_cast<IrOp>(v);
    SCOPED_TRACE(v);
    // Each predicate adds 0 or 1, so a sum of 2 would reveal an operation claimed by two classes,
    // and 0 one that belongs to none.
    const int n = is_data_processing(op) + is_single_transfer(op) + is_block_transfer(op) + is_swap(op) +
                  is_multiply(op) + is_branch_op(op) + is_psr_transfer(op);
    EXPECT_EQ(n, (op == IrOp::UND || op == IrOp::SWI || op == IrOp::BLX) ? 0 : 1);
    // The finer predicates must split their class exactly: together they cover it and add nothing
    // from outside.
    EXPECT_EQ(is_single_transfer(op), is_single_load(op) || is_single_store(op));
    EXPECT_FALSE(is_single_load(op) && is_single_store(op));
    EXPECT_EQ(is_multiply(op), is_word_multiply(op) || is_long_multiply(op));
    EXPECT_EQ(is_data_processing(op), is_test(op) || is_dp_writing(op));
    // Reads as an implication: whatever is arithmetic must also be data processing.
    EXPECT_TRUE(!is_arith(op) || is_data_processing(op));
  }
}

// The Thumb operand values at both halfword positions of a word.
TEST(InstrClass, ThumbPcValuesByPosition) {
  struct Row {
    u32 addr, operand, relative, store;
  };
  // At 0x08000102 the plain operand is 0x08000106, but the pc-relative base is rounded down to
  // 0x08000104. The stored value is that base plus 4, so it is 0x08000108 at both positions: 8
  // past the first instruction but only 6 past the second.
  const Row rows[] = {
      {0x08000100u, 0x08000104u, 0x08000104u, 0x08000108u},
      {0x08000102u, 0x08000106u, 0x08000104u, 0x08000108u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.addr);
    EXPECT_EQ(pc_operand(r.addr, true), r.operand);
    EXPECT_EQ(pc_relative_base(r.addr, true), r.relative);
    EXPECT_EQ(pc_store_value(r.addr, true), r.store);
    // The same addresses taken as ARM are not rounded. Only the state argument changes the rule,
    // as 0x08000102 + 8 shows.
    EXPECT_EQ(pc_operand(r.addr, false), r.addr + 8);
    EXPECT_EQ(pc_operand_late(r.addr, false), r.addr + 12);
    EXPECT_EQ(pc_relative_base(r.addr, false), r.addr + 8);
    EXPECT_EQ(pc_store_value(r.addr, false), r.addr + 12);
  }
}

// The zero amounts of the immediate shifts, and a decoded operand of each.
TEST(InstrClass, ImmediateShiftForms) {
  struct Row {
    const char* name;
    u32 raw;  // ARM data processing, op2 a register shifted by an immediate
    ShiftForm want;
  };
  // A zero amount means something different for each kind of shift. LSL #0 keeps the value, LSR #0
  // is a shift by 32 that leaves zero, ASR #0 fills the word with the sign bit, and ROR #0 is RRX.
  // The pairs with an amount of 3 show the ordinary form beside each special one.
  const Row rows[] = {
      {"mov r0,r1", 0xE1A00001, ShiftForm::Keep},
      {"mov r0,r1,lsl #3", 0xE1A00181, ShiftForm::Lsl},
      {"mov r0,r1,lsr #32", 0xE1A00021, ShiftForm::Zero},
      {"mov r0,r1,lsr #3", 0xE1A001A1, ShiftForm::Lsr},
      {"mov r0,r1,asr #32", 0xE1A00041, ShiftForm::SignFill},
      {"mov r0,r1,asr #3", 0xE1A001C1, ShiftForm::Asr},
      {"mov r0,r1,rrx", 0xE1A00061, ShiftForm::Rrx},
      {"mov r0,r1,ror #3", 0xE1A001E1, ShiftForm::Ror},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Instr in = ArmDecoder::decode(r.raw, kArmAt);
    ASSERT_TRUE(in.op2.is_reg);
    // The decoder has already turned ROR #0 into RRX, so the helper is given that kind and not ROR
    // with a zero amount.
    EXPECT_EQ(imm_shift_form(in.op2.shift, in.op2.shift_amount), r.want);
  }
  // A single-transfer offset of ROR #0 is RRX too.
  const Instr ldr = ArmDecoder::decode(0xE7910061, kArmAt);  // ldr r0,[r1,r1,rrx]
  // Load and store offsets have shift fields of their own in the record, so the conversion to RRX
  // has to be checked there separately.
  EXPECT_EQ(imm_shift_form(ldr.mem_shift, ldr.mem_shift_amount), ShiftForm::Rrx);
}
