// Instruction text, line by line.
#include <gtest/gtest.h>

#include "src/armv4t/decoder.h"
#include "src/armv4t/disasm.h"

using namespace armv4t;

// Decodes instruction words and compares the text made from each record with an exact expected
// line, then does the same for records altered to hold values no decoder gives. A line is the
// address, A or T for the instruction set, and the mnemonic with its operands, so a change of
// spacing, case or number format breaks these tests.
TEST(Disasm, Lines) {
  // The text mirrors the record, not the assembler's usual spelling: registers go by number (r13,
  // not sp), a compare shows its s, and an LSR by 32 prints as the encoded #0. A zero offset is
  // dropped, and "!" marks write-back only for pre-indexing, since post-indexing implies it.
  // umull, swp and undefined words fall back to the raw word in eight digits, even in Thumb.
  const struct {
    bool thumb;
    u32 raw;
    u32 addr;
    const char* text;
  } cases[] = {
      {false, 0xE0910102, 0x08000000, "08000000 A adds r0,r1,r2,lsl #2"},
      {false, 0xE3A00010, 0x08000004, "08000004 A mov r0,#0x10"},
      {false, 0x03A00010, 0x08000004, "08000004 A moveq r0,#0x10"},
      {true, 0xD1FE, 0x08000100, "08000100 T bne 0x08000100"},
      {false, 0xE5B10004, 0x08000000, "08000000 A ldr r0,[r1,#0x4]!"},
      {false, 0xE4010004, 0x08000000, "08000000 A str r0,[r1],#-0x4"},
      {false, 0xE5910000, 0x08000000, "08000000 A ldr r0,[r1]"},
      {false, 0xE7910102, 0x08000000, "08000000 A ldr r0,[r1,+r2]"},
      {false, 0xE8BD8030, 0x08000000, "08000000 A ldm r13!,{r4,r5,r15}"},
      {false, 0xE92D4010, 0x08000000, "08000000 A stm r13!,{r4,r14}"},
      {false, 0xE129F000, 0x08000000, "08000000 A msr cpsr_cf,r0"},
      {false, 0xE10F0000, 0x08000000, "08000000 A mrs r0,cpsr"},
      {false, 0xE1A00061, 0x08000000, "08000000 A mov r0,r1,rrx"},
      {false, 0xE1A00231, 0x08000000, "08000000 A mov r0,r1,lsr r2"},
      {false, 0xE0810392, 0x08000000, "08000000 A umull raw=0xe0810392"},
      {false, 0xE7F000F0, 0x08000000, "08000000 A UND raw=0xe7f000f0"},
      {true, 0xE800, 0x08000000, "08000000 T UND raw=0x0000e800"},
      {true, 0xF800, 0x08000000, "08000000 T bl.lo 0x00000000"},
      // Further forms of each operand kind.
      {false, 0xE1A00021, 0x08000000, "08000000 A mov r0,r1,lsr #0"},
      {false, 0xE0500001, 0x08000000, "08000000 A subs r0,r0,r1"},
      {false, 0xE3500000, 0x08000000, "08000000 A cmps r0,#0x0"},
      {false, 0xE3E00000, 0x08000000, "08000000 A mvn r0,#0x0"},
      {false, 0xE8D00003, 0x08000000, "08000000 A ldm r0^,{r0,r1}"},
      {false, 0xE8900000, 0x08000000, "08000000 A ldm r0,{}"},
      {false, 0xE0010392, 0x08000000, "08000000 A mul r1,r2,r3"},
      {false, 0xE0214392, 0x08000000, "08000000 A mla r1,r2,r3,r4"},
      {false, 0xEF0000AB, 0x08000000, "08000000 A swi #0xab"},
      {false, 0xE14F1000, 0x08000000, "08000000 A mrs r1,spsr"},
      {false, 0xE360F01F, 0x08000000, "08000000 A msr spsr_,#0x1f"},
      {false, 0xE1000091, 0x08000000, "08000000 A swp raw=0xe1000091"},
      {false, 0xE12FFF1E, 0x08000000, "08000000 A bx r14"},
      {false, 0xE19100B2, 0x08000000, "08000000 A ldrh r0,[r1,+r2]"},
      {false, 0xE05100B2, 0x08000000, "08000000 A ldrh r0,[r1],#-0x2"},
      {false, 0xE7110002, 0x08000000, "08000000 A ldr r0,[r1,-r2]"},
      {false, 0xEB000000, 0x08000000, "08000000 A bl 0x08000008"},
      {true, 0xF000, 0x08000000, "08000000 T bl.hi 0x08000004"},
      {true, 0x4770, 0x08000000, "08000000 T bx r14"},
      {true, 0xDF05, 0x08000000, "08000000 T swi #0x5"},
      {true, 0x4348, 0x08000000, "08000000 T muls r0,r0,r1"},
      {true, 0x41C8, 0x08000000, "08000000 T movs r0,r0,ror r1"},
  };
  for (const auto& c : cases) {
    const Instr in =
        c.thumb ? ThumbDecoder::decode(static_cast<u16>(c.raw), c.addr) : ArmDecoder::decode(c.raw, c.addr);
    EXPECT_EQ(format_ir(in), c.text);
  }
}

TEST(Disasm, OutOfRangeValues) {
  EXPECT_STREQ(cond_text(Cond::al), "");
  EXPECT_STREQ(cond_text(Cond::nv), "nv");
  // Both name helpers take values past the end of their enum and return a placeholder, so a
  // damaged record can still be printed.
  EXPECT_STREQ(cond_text(static_cast<Cond>(16)), "??");
  EXPECT_STREQ(ir_op_name(IrOp::MSR), "msr");
  EXPECT_STREQ(ir_op_name(IrOp::BL_LO), "bl.lo");
  EXPECT_STREQ(ir_op_name(static_cast<IrOp>(44)), "?");

  Instr in = ArmDecoder::decode(0xE1A00001, 0x10);
  // Shift kind 7 has no name; it prints as "?" while the amount after it stays.
  in.op2.shift = 7;
  in.op2.shift_amount = 3;
  EXPECT_EQ(format_ir(in), "00000010 A mov r0,r1,? #3");
  in.op = static_cast<IrOp>(50);
  in.cond = static_cast<Cond>(20);
  EXPECT_EQ(format_ir(in), "00000010 A ??? raw=0xe1a00001");
  in = ArmDecoder::decode(0xE1A00001, 0x10);
  // The undefined flag is still clear here, so the op alone is enough to give the UND form.
  in.op = IrOp::UND;
  EXPECT_EQ(format_ir(in), "00000010 A UND raw=0xe1a00001");
}
