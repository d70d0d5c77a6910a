// Reference interpreter: single instructions on a small flat memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"

using namespace armv4t;

namespace {

// 64 KiB of memory mirrored over the whole address space, little-endian,
// default access cost.
class FlatBus : public Bus {
 public:
  // Zero-filled, so a word that a test has not written reads back as 0.
  FlatBus() : mem_(0x10000, 0) {}
  // The mask keeps the index inside the vector for any address, and the a + 1 and a + 2 of the
  // wider accesses wrap the same way. The bus does not align: after 0x44332211 is written at kRam,
  // read32(kRam + 1) gives 0x00443322. An interpreter that passed on an unaligned address would
  // therefore fail the rotation checks.
  u8 read8(u32 a) override { return mem_[a & 0xFFFF]; }
  u16 read16(u32 a) override { return static_cast<u16>(read8(a) | (read8(a + 1) << 8)); }
  // The upper half is widened to u32 before the shift. As a u16 it would be promoted to int, and a
  // value with bit 15 set would shift into the sign bit.
  u32 read32(u32 a) override { return read16(a) | (u32{read16(a + 2)} << 16); }
  void write8(u32 a, u8 v) override { mem_[a & 0xFFFF] = v; }
  void write16(u32 a, u16 v) override {
    write8(a, static_cast<u8>(v));
    write8(a + 1, static_cast<u8>(v >> 8));
  }
  void write32(u32 a, u32 v) override {
    write16(a, static_cast<u16>(v));
    write16(a + 2, static_cast<u16>(v >> 16));
  }

 private:
  std::vector<u8> mem_;
};

// Both bases have zero low 16 bits, so kCode and kRam name the same cell of FlatBus. That does no
// harm here because instruction words go straight to the decoder and are not placed in memory.
constexpr u32 kCode = 0x08000000;
constexpr u32 kRam = 0x03000000;

// One processor state with its own memory. Steps on the same Machine build on each other's
// registers, memory and flags, so a test that needs a clean start declares a new one.
struct Machine {
  CPUState s;
  FlatBus bus;
  // Cost of the latest step. The checks expect step to overwrite it, not add to it: BlockTransfers
  // sees 3 after its first instruction and 4 after its third.
  u32 cycles = 0;
  Machine() {
    std::memset(&s, 0, sizeof s);
    // 0x1F is System mode, which uses the User registers and has no SPSR of its own. Tests of
    // banked registers set another mode by hand before they step.
    s.cpsr.mode = 0x1F;
  }
  void flags(bool n, bool z, bool c, bool v) {
    s.cpsr.n = n;
    s.cpsr.z = z;
    s.cpsr.c = c;
    s.cpsr.v = v;
  }
  // Moves the flags down to bits 3 to 0 in the order N, Z, C, V, so 0b0110 means Z and C set. The
  // flags_in columns use the same order.
  u32 nzcv() const { return cpsr_pack(s.cpsr) >> 28; }
  // Does not clear the Thumb state. After thumb() on the same Machine, call this only once an
  // instruction has switched back to ARM, as bx pc does in BranchesAndControl.
  StepResult arm(u32 word, u32 addr = kCode) { return run(ArmDecoder::decode(word, addr)); }
  StepResult thumb(u16 h, u32 addr = kCode) {
    // The state holds the Thumb bit twice, as s.thumb and as cpsr.t, and both have to agree before
    // a step.
    s.thumb = true;
    s.cpsr.t = 1;
    return run(ThumbDecoder::decode(h, addr));
  }
  StepResult run(const Instr& in) {
    // Before a step r15 holds the address of the instruction itself, not the address plus 8 or 4
    // that an operand read yields.
    s.r[15] = in.addr;
    return Interpreter::step(s, bus, in, &cycles);
  }
};

// The words in this table use r0 as destination and r1 and r2 as operands. Compare rows expect
// 0xDEAD, the value the loop puts in r0 first, which shows that nothing was written there.
struct DpCase {
  const char* name;
  u32 word;
  u32 r1, r2;
  u32 flags_in;  // NZCV
  u32 want_r0;
  u32 want_flags;
};

}  // namespace

TEST(Interpreter, DataProcessingFlags) {
  // On subtraction C means "no borrow": sbcs without carry computes 5 - 3 - 1 = 1 and sets C,
  // while 0 - 1 clears it. Logical operations take C from the shifter and keep V: in the ands row
  // r2 is shifted left by 1, bit 31 goes to C, and V stays set from flags_in.
  const DpCase cases[] = {
      {"adds carry+zero", 0xE0910002, 0xFFFFFFFF, 1, 0x0, 0, 0b0110},
      {"adds overflow", 0xE0910002, 0x7FFFFFFF, 1, 0x0, 0x80000000, 0b1001},
      {"subs equal", 0xE0510002, 1, 1, 0x0, 0, 0b0110},
      {"subs borrow", 0xE0510002, 0, 1, 0x0, 0xFFFFFFFF, 0b1000},
      {"subs overflow", 0xE0510002, 0x80000000, 1, 0x0, 0x7FFFFFFF, 0b0011},
      {"adcs with carry", 0xE0B10002, 1, 1, 0b0010, 3, 0b0000},
      {"adcs wraps", 0xE0B10002, 0xFFFFFFFF, 0, 0b0010, 0, 0b0110},
      {"sbcs without carry", 0xE0D10002, 5, 3, 0b0000, 1, 0b0010},
      {"sbcs with carry", 0xE0D10002, 5, 3, 0b0010, 2, 0b0010},
      {"rsbs", 0xE0710002, 5, 3, 0x0, 0xFFFFFFFE, 0b1000},
      {"rscs", 0xE0F10002, 3, 5, 0b0000, 1, 0b0010},
      {"cmp keeps r0", 0xE1510002, 2, 3, 0x0, 0xDEAD, 0b1000},
      {"cmn", 0xE1710002, 0xFFFFFFFF, 1, 0x0, 0xDEAD, 0b0110},
      {"ands shifter carry, V kept", 0xE0110082, 0xFFFFFFFF, 0x80000001, 0b0001, 2, 0b0011},
      {"orrs", 0xE1910002, 0x80000000, 1, 0x0, 0x80000001, 0b1000},
      {"eors zero", 0xE0310002, 7, 7, 0b0010, 0, 0b0110},
      {"bics", 0xE1D10002, 0xFF, 0x0F, 0x0, 0xF0, 0b0000},
      {"mvns", 0xE1F00002, 0, 0, 0x0, 0xFFFFFFFF, 0b1000},
      {"tst", 0xE1110002, 0x80, 0x80, 0b0100, 0xDEAD, 0b0000},
      {"teq", 0xE1310002, 5, 5, 0x0, 0xDEAD, 0b0100},
      {"movs rotated imm sets C", 0xE3B004FF, 0, 0, 0x0, 0xFF000000, 0b1010},
      {"movs small imm keeps C", 0xE3B00001, 0, 0, 0b0010, 1, 0b0010},
      {"add without S keeps flags", 0xE0810002, 0xFFFFFFFF, 1, 0b1001, 0, 0b1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.s.r[0] = 0xDEAD;
    m.s.r[1] = c.r1;
    m.s.r[2] = c.r2;
    // Splits the NZCV nibble into single flags, the inverse of nzcv().
    m.flags(c.flags_in & 8, c.flags_in & 4, c.flags_in & 2, c.flags_in & 1);
    EXPECT_EQ(m.arm(c.word), StepResult::Ok);
    EXPECT_EQ(m.s.r[0], c.want_r0);
    EXPECT_EQ(m.nzcv(), c.want_flags);
    EXPECT_EQ(m.s.r[15], kCode + 4);
    EXPECT_EQ(m.cycles, 1u);
  }
}

// The operand is 0x80000001 throughout. With both end bits set, a bit lost at either end shows up
// in the carry, and a sign fill differs from a zero fill.
TEST(Interpreter, Shifts) {
  struct ShiftCase {
    u32 word;  // movs r0, r1, <shift> r2 or by immediate
    // Goes into r2. The immediate forms do not read it, since their count is encoded in the word.
    u32 amount;
    bool c_in;
    u32 want;
    bool c_out;
  };
  // The words differ only in the two shift type bits. Bit 4 is set in all four, which selects a
  // shift by register, and the cycle check below tests that same bit.
  const u32 lsl = 0xE1B00211, lsr = 0xE1B00231, asr = 0xE1B00251, ror = 0xE1B00271;
  // Only the low byte of the register counts, so 0x101 shifts by 1. A count of 0 keeps both value
  // and carry. At 32, lsl and lsr give 0 with the last bit shifted out as carry, and at 33 the
  // carry is 0 too. asr stays at the sign fill from 32 on, and ror by 33 acts like ror by 1.
  const ShiftCase cases[] = {
      {lsl, 0, false, 0x80000001, false},
      {lsl, 1, false, 0x00000002, true},
      {lsl, 31, false, 0x80000000, false},
      {lsl, 32, false, 0, true},
      {lsl, 33, true, 0, false},
      {lsl, 0x101, false, 0x00000002, true},
      {lsr, 0, true, 0x80000001, true},
      {lsr, 1, false, 0x40000000, true},
      {lsr, 31, true, 1, false},
      {lsr, 32, false, 0, true},
      {lsr, 33, true, 0, false},
      {asr, 0, false, 0x80000001, false},
      {asr, 1, false, 0xC0000000, true},
      {asr, 31, true, 0xFFFFFFFF, false},
      {asr, 32, false, 0xFFFFFFFF, true},
      {asr, 33, false, 0xFFFFFFFF, true},
      {ror, 0, false, 0x80000001, false},
      {ror, 1, false, 0xC0000000, true},
      {ror, 31, true, 0x00000003, false},
      {ror, 32, false, 0x80000001, true},
      {ror, 33, false, 0xC0000000, true},
      // Immediate forms: lsr/asr #0 mean 32, ror #0 is rrx.
      {0xE1B00021, 0, false, 0, true},
      {0xE1B00041, 0, false, 0xFFFFFFFF, true},
      {0xE1B00061, 0, true, 0xC0000000, true},
      {0xE1B00061, 0, false, 0x40000000, true},
      {0xE1B00F81, 0, false, 0x80000000, false},  // lsl #31
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " by " << std::dec << c.amount);
    Machine m;
    m.s.r[1] = 0x80000001;
    m.s.r[2] = c.amount;
    m.s.cpsr.c = c.c_in;
    m.arm(c.word);
    EXPECT_EQ(m.s.r[0], c.want);
    EXPECT_EQ(bool(m.s.cpsr.c), c.c_out);
    // A register-specified shift costs one extra cycle.
    EXPECT_EQ(m.cycles, (c.word & 0x10) ? 2u : 1u);
  }
}

TEST(Interpreter, ProgramCounterAsOperand) {
  Machine m;
  m.arm(0xE1A0000F);  // mov r0, pc
  EXPECT_EQ(m.s.r[0], kCode + 8);
  m.s.r[1] = 0;
  m.s.r[2] = 0;
  m.arm(0xE08F0211);  // add r0, pc, r1, lsl r2
  // Reads 12 ahead instead of 8, because a shift by a register takes an extra cycle before the
  // operands are read.
  EXPECT_EQ(m.s.r[0], kCode + 12);
  m.thumb(0xA001, kCode + 2);  // add r0, pc, #4
  // At kCode + 2 the Thumb PC reads as kCode + 6. This form rounds it down to kCode + 4 before
  // adding 4.
  EXPECT_EQ(m.s.r[0], kCode + 8);
  EXPECT_EQ(m.s.r[15], kCode + 4);
  m.thumb(0x4478, kCode + 2);  // add r0, pc (register form: not aligned)
  // r0 still holds kCode + 8 from the previous instruction, and the PC is added unrounded as kCode
  // + 6.
  EXPECT_EQ(m.s.r[0], kCode + 6 + kCode + 8);

  // Stored PC and the value an STM stores for it.
  Machine st;
  st.s.r[1] = kRam;
  st.arm(0xE581F000);  // str pc, [r1]
  // A stored PC is 12 past the instruction, 4 more than the same register gives as an operand.
  EXPECT_EQ(st.bus.read32(kRam), kCode + 12);
  // Decoded but not run: the two helpers need an Instr at a known address. From 0x08000002 the
  // stored value is 6 ahead, while an ordinary read of r15 is 4 ahead.
  Instr t = ThumbDecoder::decode(0xB500, 0x08000002);
  st.s.thumb = true;
  EXPECT_EQ(stm_pc_store_value(st.s, t), 0x08000008u);
  EXPECT_EQ(Interpreter::read_reg(st.s, 15, t), 0x08000006u);
  EXPECT_EQ(Interpreter::read_reg(st.s, 1, t), kRam);
}

TEST(Interpreter, SingleTransfers) {
  struct LoadCase {
    const char* name;
    u32 word;  // rd = r0, base r1
    u32 base;
    u32 mem_word;  // at kRam
    u32 want;
  };
  // A misaligned ldr reads the aligned word and rotates it right by 8 bits per byte of offset: at
  // offset 1, 0x44332211 becomes 0x11443322. An odd ldrh rotates the zero-extended halfword in the
  // same way, so 0xBBAA becomes 0xAA0000BB. An odd ldrsh instead loads the single byte at that
  // address with its sign: 0x80 gives 0xFFFFFF80.
  const LoadCase loads[] = {
      {"ldr rotated", 0xE5910000, kRam + 1, 0x44332211, 0x11443322},
      {"ldr aligned", 0xE5910000, kRam, 0x44332211, 0x44332211},
      {"ldr offset 3", 0xE5910000, kRam + 3, 0x44332211, 0x33221144},
      {"ldrb", 0xE5D10000, kRam + 2, 0x44332211, 0x33},
      {"ldrh even", 0xE1D100B0, kRam, 0x4433BBAA, 0xBBAA},
      {"ldrh odd", 0xE1D100B0, kRam + 1, 0x4433BBAA, 0xAA0000BB},
      {"ldrsh even", 0xE1D100F0, kRam, 0x00008001, 0xFFFF8001},
      {"ldrsh odd", 0xE1D100F0, kRam + 1, 0x00008000, 0xFFFFFF80},
      {"ldrsb", 0xE1D100D0, kRam, 0x00000080, 0xFFFFFF80},
      {"ldrsb positive", 0xE1D100D0, kRam, 0x0000007F, 0x7F},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.bus.write32(kRam, c.mem_word);
    m.s.r[1] = c.base;
    EXPECT_EQ(m.arm(c.word), StepResult::Ok);
    EXPECT_EQ(m.s.r[0], c.want);
    // These forms have no write-back, so the base must come out as it went in, low bits included.
    EXPECT_EQ(m.s.r[1], c.base);
    EXPECT_EQ(m.cycles, 3u);  // base 2 + one access
  }

  // The steps from here to the ldr pc check share this Machine and rely on what earlier ones left
  // in registers and memory.
  Machine m;
  m.bus.write32(kRam, 0x12345678);
  m.s.r[0] = kRam;
  m.arm(0xE4900004);  // ldr r0, [r0], #4: loaded value wins over write-back
  EXPECT_EQ(m.s.r[0], 0x12345678u);

  m.s.r[0] = kRam;
  m.arm(0xE5A00004);  // str r0, [r0, #4]!
  // The old r0 is stored at the new address. Writing the base back before reading the source would
  // store kRam + 4 here.
  EXPECT_EQ(m.bus.read32(kRam + 4), kRam);
  EXPECT_EQ(m.s.r[0], kRam + 4);
  EXPECT_EQ(m.cycles, 2u);

  m.s.r[1] = kRam + 0x10;
  m.s.r[2] = 2;
  m.arm(0xE7110102);  // ldr r0, [r1, -r2, lsl #2]
  // The offset is 2 << 2 = 8, so the address is kRam + 0x10 - 8. That word is still 0, so the load
  // has to replace the kRam + 4 left in r0.
  EXPECT_EQ(m.s.r[0], m.bus.read32(kRam + 8));
  m.bus.write32(kRam + 0x20, 0);
  m.s.r[0] = 0xAABBCCDD;
  m.s.r[1] = kRam + 0x21;
  m.arm(0xE1C100B0);  // strh r0, [r1]: halfword goes to the even address
  EXPECT_EQ(m.bus.read32(kRam + 0x20), 0x0000CCDDu);
  m.arm(0xE5C10000);  // strb r0, [r1]
  // Only the byte at kRam + 0x21 changes, from 0xCC to 0xDD. A byte store uses the address as it
  // stands, unlike the halfword store before it and the word store after it.
  EXPECT_EQ(m.bus.read32(kRam + 0x20), 0x0000DDDDu);
  m.s.r[1] = kRam + 0x23;
  m.arm(0xE5810000);  // str r0, [r1]: word goes to the aligned address
  EXPECT_EQ(m.bus.read32(kRam + 0x20), 0xAABBCCDDu);

  m.bus.write32(kRam, 0x08000103);
  m.s.r[1] = kRam;
  EXPECT_EQ(m.arm(0xE591F000), StepResult::Branch);  // ldr pc, [r1]
  // Both low bits of the loaded 0x08000103 are dropped. Bit 0 does not select Thumb here as it
  // would for bx, so the state stays ARM.
  EXPECT_EQ(m.s.r[15], 0x08000100u);
  // 3 for the load and 2 more for the write to r15.
  EXPECT_EQ(m.cycles, 5u);
  EXPECT_FALSE(m.s.thumb);

  Machine t;  // Thumb: PC-relative base is word aligned
  // The PC reads as 0x08000006, is rounded down to 0x08000004, and the offset of 4 leads to
  // 0x08000008.
  t.bus.write32(0x08000008 & 0xFFFF, 0x5555AAAA);
  t.thumb(0x4801, 0x08000002);  // ldr r0, [pc, #4]
  EXPECT_EQ(t.s.r[0], 0x5555AAAAu);
  EXPECT_EQ(t.s.r[15], 0x08000004u);
}

TEST(Interpreter, BlockTransfers) {
  Machine m;
  m.s.r[0] = kRam;
  m.s.r[1] = 0x1111;
  m.arm(0xE8A00003);  // stmia r0!, {r0, r1}: base is lowest, stores old value
  EXPECT_EQ(m.bus.read32(kRam), kRam);
  EXPECT_EQ(m.bus.read32(kRam + 4), 0x1111u);
  EXPECT_EQ(m.s.r[0], kRam + 8);
  EXPECT_EQ(m.cycles, 3u);

  m.s.r[0] = 0x2222;
  m.s.r[1] = kRam;
  m.arm(0xE8A10003);  // stmia r1!, {r0, r1}: base not lowest, stores final base
  // The base is the second register stored, so its slot gets the written-back value kRam + 8, not
  // the kRam it held at the start.
  EXPECT_EQ(m.bus.read32(kRam + 4), kRam + 8);
  EXPECT_EQ(m.s.r[1], kRam + 8);

  m.bus.write32(kRam, 0xAAAA);
  m.bus.write32(kRam + 4, 0xBBBB);
  m.s.r[0] = kRam;
  m.arm(0xE8B00003);  // ldmia r0!, {r0, r1}: no write-back
  // The loaded value wins: with write-back r0 would be kRam + 8.
  EXPECT_EQ(m.s.r[0], 0xAAAAu);
  EXPECT_EQ(m.s.r[1], 0xBBBBu);
  EXPECT_EQ(m.cycles, 4u);

  // Addressing modes with two registers.
  const struct {
    u32 word;
    u32 base;
    u32 first;
    u32 final_base;
  } modes[] = {
      {0xE8B00006, kRam + 0x10, kRam + 0x10, kRam + 0x18},  // ldmia r0!
      {0xE9B00006, kRam + 0x10, kRam + 0x14, kRam + 0x18},  // ldmib r0!
      {0xE8300006, kRam + 0x10, kRam + 0x0C, kRam + 0x08},  // ldmda r0!
      {0xE9300006, kRam + 0x10, kRam + 0x08, kRam + 0x08},  // ldmdb r0!
  };
  for (const auto& md : modes) {
    SCOPED_TRACE(testing::Message() << std::hex << md.word);
    Machine b;
    // Each word holds 0x100 plus its own offset, so a loaded value tells where it came from: 0x10C
    // was read at kRam + 0x0C.
    for (u32 i = 0; i < 16; ++i) b.bus.write32(kRam + 4 * i, 0x100 + 4 * i);
    b.s.r[0] = md.base;
    b.arm(md.word);
    EXPECT_EQ(b.s.r[1], 0x100 + (md.first - kRam));
    EXPECT_EQ(b.s.r[2], 0x100 + (md.first - kRam) + 4);
    EXPECT_EQ(b.s.r[0], md.final_base);
  }

  // An empty list transfers r15 alone but moves the base by 0x40, as if sixteen registers were
  // listed. The descending store therefore writes at kRam - 0x40 = 0x02FFFFC0, and costs only the
  // one access.
  Machine e;
  e.bus.write32(kRam, 0x08000041);
  e.s.r[0] = kRam;
  EXPECT_EQ(e.arm(0xE8B00000), StepResult::Branch);  // ldmia r0!, {}
  EXPECT_EQ(e.s.r[15], 0x08000040u);
  EXPECT_EQ(e.s.r[0], kRam + 0x40);
  e.s.r[0] = kRam;
  EXPECT_EQ(e.arm(0xE9200000), StepResult::Ok);  // stmdb r0!, {}
  EXPECT_EQ(e.bus.read32(0x02FFFFC0), kCode + 12);
  EXPECT_EQ(e.s.r[0], 0x02FFFFC0u);
  EXPECT_EQ(e.cycles, 2u);

  // Thumb push/pop.
  Machine t;
  t.s.r[13] = kRam + 0x100;
  t.s.r[4] = 0x44;
  t.s.r[14] = 0x08000123;
  t.thumb(0xB510);  // push {r4, lr}
  // Two registers take 8 bytes below the old stack pointer, r4 at the lower address and r14 above
  // it.
  EXPECT_EQ(t.s.r[13], kRam + 0xF8);
  EXPECT_EQ(t.bus.read32(kRam + 0xF8), 0x44u);
  EXPECT_EQ(t.bus.read32(kRam + 0xFC), 0x08000123u);
  t.s.r[4] = 0;
  EXPECT_EQ(t.thumb(0xBD10), StepResult::Branch);  // pop {r4, pc}
  EXPECT_EQ(t.s.r[4], 0x44u);
  // Bit 0 of the popped address is dropped from r15, and the state stays Thumb.
  EXPECT_EQ(t.s.r[15], 0x08000122u);
  EXPECT_TRUE(t.s.thumb);
  EXPECT_EQ(t.s.r[13], kRam + 0x100);
}

// Slot 0 of the banks holds the User and System registers, slot 1 FIQ, 2 IRQ and 3 Supervisor. The
// active mode's values live in s.r, and its slot is filled when the mode is left.
TEST(Interpreter, UserBankTransfersAndExceptionReturn) {
  Machine m;  // ldmfd sp!, {r0, pc}^ in Supervisor mode
  m.s.cpsr.mode = 0x13;
  m.s.r[13] = kRam + 0x100;
  m.s.r13_bank[0] = 0x5555;
  m.s.spsr_bank[3] = 0x6000003F;  // Z, C, Thumb, System
  m.bus.write32(kRam + 0x100, 7);
  m.bus.write32(kRam + 0x104, 0x08000101);
  EXPECT_EQ(m.arm(0xE8FD8001), StepResult::ExceptionReturn);
  EXPECT_EQ(m.s.r[0], 7u);
  EXPECT_EQ(m.s.r[15], 0x08000100u);
  EXPECT_EQ(m.s.cpsr.mode, 0x1Fu);
  EXPECT_TRUE(m.s.thumb);
  EXPECT_EQ(m.nzcv(), 0b0110u);
  // The mode change has brought in the User r13 from slot 0. The write-back must land on the
  // Supervisor r13 before that switch, which is why slot 3 below holds kRam + 0x108. Done
  // afterwards, it would overwrite the User stack pointer.
  EXPECT_EQ(m.s.r[13], 0x5555u);
  EXPECT_EQ(m.s.r13_bank[3], kRam + 0x108);
  // 2 as base cost, 2 accesses, and 2 for the write to r15.
  EXPECT_EQ(m.cycles, 2u + 2u + 2u);

  Machine u;  // stmia r0, {r13, r14}^ in IRQ mode stores the User registers
  u.s.cpsr.mode = 0x12;
  u.s.r[0] = kRam;
  u.s.r[13] = 0x1313;
  u.s.r[14] = 0x1414;
  u.s.r13_bank[0] = 0xAAAA;
  u.s.r14_bank[0] = 0xBBBB;
  u.arm(0xE8C06000);
  EXPECT_EQ(u.bus.read32(kRam), 0xAAAAu);
  EXPECT_EQ(u.bus.read32(kRam + 4), 0xBBBBu);
  u.bus.write32(kRam, 0xCCCC);
  u.arm(0xE8D02000);  // ldmia r0, {r13}^ loads the User r13
  EXPECT_EQ(u.s.r13_bank[0], 0xCCCCu);
  // The IRQ r13 in use must not change, because without r15 in the list the ^ form redirects the
  // transfer to the User register.
  EXPECT_EQ(u.s.r[13], 0x1313u);

  Machine f;  // stmia r0, {r8}^ in FIQ mode stores the User r8
  f.s.cpsr.mode = 0x11;
  f.s.r[0] = kRam;
  f.s.r[8] = 0xF8;
  // While FIQ mode runs, s.r[8] to s.r[12] are its own registers and the User values wait in this
  // array.
  f.s.r8_r12_usr[0] = 0x08;
  f.arm(0xE8C00100);
  EXPECT_EQ(f.bus.read32(kRam), 0x08u);

  Machine i;  // movs pc, lr in IRQ mode
  i.s.cpsr.mode = 0x12;
  i.s.r[13] = 0x1313;
  i.s.r[14] = 0x08000201;
  i.s.r13_bank[0] = 0x0D0D;
  i.s.r14_bank[0] = 0x0E0E;
  i.s.spsr_bank[2] = 0x8000003F;
  EXPECT_EQ(i.arm(0xE1B0F00E), StepResult::ExceptionReturn);
  EXPECT_EQ(i.s.r[15], 0x08000201u);
  EXPECT_EQ(i.s.cpsr.mode, 0x1Fu);
  EXPECT_TRUE(i.s.thumb);
  // N comes from the SPSR. The moved value 0x08000201 is positive and would have left N clear.
  EXPECT_EQ(i.nzcv(), 0b1000u);
  EXPECT_EQ(i.s.r[13], 0x0D0Du);
  EXPECT_EQ(i.s.r[14], 0x0E0Eu);
  EXPECT_EQ(i.s.r13_bank[2], 0x1313u);
  EXPECT_EQ(i.s.r14_bank[2], 0x08000201u);
  EXPECT_EQ(i.cycles, 3u);

  Machine s;  // movs pc, lr in System mode: flags from the result
  s.s.r[14] = 0x80000004;
  // System mode has no SPSR to return through, so this counts as a plain branch, and the flags
  // follow the result: bit 31 of 0x80000004 sets N.
  EXPECT_EQ(s.arm(0xE1B0F00E), StepResult::Branch);
  EXPECT_EQ(s.s.r[15], 0x80000004u);
  EXPECT_EQ(s.nzcv(), 0b1000u);
  EXPECT_EQ(s.s.cpsr.mode, 0x1Fu);

  Machine q;  // cmp with destination field 15 in IRQ mode: flags, then CPSR = SPSR
  q.s.cpsr.mode = 0x12;
  q.s.spsr_bank[2] = 0x2000001F;
  q.s.r[13] = 0x0300AAAA;
  q.s.r13_bank[0] = 0x03000BBB;
  // Returns Ok and not ExceptionReturn, since a compare does not write r15. Comparing kCode + 8
  // with 0 also sets C alone, so the mode and r13 checks are what prove the SPSR was copied.
  EXPECT_EQ(q.arm(0xE15F0000 | 0xF000), StepResult::Ok);
  EXPECT_EQ(q.nzcv(), 0b0010u);
  EXPECT_EQ(q.s.cpsr.mode, 0x1Fu);
  EXPECT_EQ(q.s.r[13], 0x03000BBBu);
  EXPECT_EQ(q.s.r13_bank[2], 0x0300AAAAu);

  Machine sys;  // the same in System mode only sets the flags (pc + 8 - r0 = 0)
  sys.s.r[0] = kCode + 8;
  EXPECT_EQ(sys.arm(0xE15F0000 | 0xF000), StepResult::Ok);
  EXPECT_EQ(sys.nzcv(), 0b0110u);
  EXPECT_EQ(sys.s.cpsr.mode, 0x1Fu);
}

TEST(Interpreter, StatusRegisters) {
  Machine m;  // msr cpsr_c, #0x12 from System swaps r13/r14 with bank 2
  m.s.r[13] = 1;
  m.s.r[14] = 2;
  m.s.r13_bank[2] = 0x22;
  m.s.r14_bank[2] = 0x23;
  m.flags(true, false, true, false);
  EXPECT_EQ(m.arm(0xE321F012), StepResult::Ok);
  EXPECT_EQ(m.s.cpsr.mode, 0x12u);
  EXPECT_EQ(m.s.r[13], 0x22u);
  EXPECT_EQ(m.s.r[14], 0x23u);
  // The System values are saved in slot 0 as the IRQ ones are loaded from slot 2. The flags
  // survive because the write covers only the control byte.
  EXPECT_EQ(m.s.r13_bank[0], 1u);
  EXPECT_EQ(m.s.r14_bank[0], 2u);
  EXPECT_EQ(m.nzcv(), 0b1010u);

  Machine u;  // the same in User mode changes nothing
  u.s.cpsr.mode = 0x10;
  u.s.r[13] = 1;
  u.s.r13_bank[2] = 0x22;
  u.arm(0xE321F012);
  EXPECT_EQ(u.s.cpsr.mode, 0x10u);
  EXPECT_EQ(u.s.r[13], 1u);
  // The low byte would set the interrupt masks, the Thumb bit and the mode. In User mode only the
  // top four bits may take effect.
  u.s.r[0] = 0xF00000FF;  // msr cpsr_fc, r0 in User mode: only flags
  u.arm(0xE129F000);
  EXPECT_EQ(u.nzcv(), 0xFu);
  EXPECT_EQ(u.s.cpsr.mode, 0x10u);
  EXPECT_EQ(u.s.cpsr.i, 0u);

  Machine f;  // msr cpsr_f changes only the flags
  // Comes to 0x50000000, with Z and V set and a zero control byte. A write that touched the
  // control byte would clear the mode, which is checked below.
  f.s.r[0] = 0x5000001F ^ 0x1F;
  f.arm(0xE128F000);
  EXPECT_EQ(f.nzcv(), 0b0101u);
  EXPECT_EQ(f.s.cpsr.mode, 0x1Fu);

  Machine q;  // into FIQ and back: r8-r12 swap
  for (int r = 8; r <= 12; ++r) q.s.r[r] = 0x100 + r;
  for (int r = 0; r < 5; ++r) q.s.r8_r12_fiq[r] = 0xF00 + r;
  q.arm(0xE321F011);
  EXPECT_EQ(q.s.r[8], 0xF00u);
  EXPECT_EQ(q.s.r[12], 0xF04u);
  EXPECT_EQ(q.s.r8_r12_usr[0], 0x108u);
  // Changed while in FIQ mode, to show that leaving the mode saves the current value and not the
  // one loaded on entry.
  q.s.r[8] = 0xF88;
  q.arm(0xE321F01F);
  EXPECT_EQ(q.s.r[8], 0x108u);
  EXPECT_EQ(q.s.r8_r12_fiq[0], 0xF88u);

  Machine r;  // mrs
  r.flags(false, true, false, true);
  r.s.cpsr.i = 1;
  r.arm(0xE10F0000);
  EXPECT_EQ(r.s.r[0], 0x5000009Fu);
  r.s.spsr_bank[0] = 0x1234;
  r.arm(0xE14F0000);  // mrs r0, spsr in System mode reads slot 0
  EXPECT_EQ(r.s.r[0], 0x1234u);
  // Set directly, so no registers are swapped. That is enough here, as the next steps use only r0
  // to r2 and the SPSR slot of the mode.
  r.s.cpsr.mode = 0x12;
  r.s.r[1] = 0xF000001F;
  r.arm(0xE169F001);  // msr spsr_fc, r1 in IRQ mode
  EXPECT_EQ(r.s.spsr_bank[2], 0xF000001Fu);
  r.arm(0xE14F2000);
  EXPECT_EQ(r.s.r[2], 0xF000001Fu);
}

TEST(Interpreter, SwapsAndMultiplies) {
  Machine m;
  m.bus.write32(kRam, 0x44332211);
  m.s.r[1] = 0xCAFEBABE;
  m.s.r[2] = kRam + 1;
  m.arm(0xE1020091);  // swp r0, r1, [r2]
  // The read is rotated like a misaligned ldr, while the write goes to the aligned word, so all of
  // r1 lands at kRam.
  EXPECT_EQ(m.s.r[0], 0x11443322u);
  EXPECT_EQ(m.bus.read32(kRam), 0xCAFEBABEu);
  EXPECT_EQ(m.cycles, 3u);
  m.arm(0xE1420091);  // swpb r0, r1, [r2]
  // r2 is still kRam + 1, so the byte read is the second one of 0xCAFEBABE, 0xBA, and the low byte
  // of r1, 0xBE, replaces it.
  EXPECT_EQ(m.s.r[0], 0xBAu);
  EXPECT_EQ(m.bus.read32(kRam), 0xCAFEBEBEu);

  struct MulCase {
    const char* name;
    u32 word;
    u32 r0, r1, r2, r3;
    u32 flags_in;
    u32 want_r0, want_r1, want_flags, want_cycles;
  };
  // The cost grows with the significant bytes of the multiplier, r2 in the short forms and r3 in
  // the long ones: 0x12345678 needs 4 plus a base of 1, so 5. Accumulating adds 1 and a long
  // result adds 1. An unsigned 0xFFFFFFFF counts as four bytes, hence 4 + 1 + 1 = 6. In the umlal
  // row 0xFFFFFFFF + 1 has to carry into r0.
  const MulCase cases[] = {
      // muls r0, r1, r2 with a zero result: Z set, C and V kept.
      {"muls zero", 0xE0100291, 9, 0, 5, 0, 0b0011, 0, 0, 0b0111, 2},
      {"mla", 0xE0203291, 0, 3, 4, 5, 0, 17, 3, 0, 3},
      {"mul big operand", 0xE0000291, 0, 2, 0x12345678, 0, 0, 0x2468ACF0, 2, 0, 5},
      // Long forms here: RdHi = r0, RdLo = r1.
      {"umulls N from bit 63", 0xE0901392, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFE, 1, 0b1000, 6},
      {"umull", 0xE0801392, 0, 0, 0xFFFFFFFF, 2, 0, 1, 0xFFFFFFFE, 0, 3},
      {"smull", 0xE0C01392, 0, 0, 0xFFFFFFFE, 3, 0, 0xFFFFFFFF, 0xFFFFFFFA, 0, 3},
      {"umlal", 0xE0A01392, 0, 0xFFFFFFFF, 1, 1, 0, 1, 0, 0, 4},
      {"smlal", 0xE0E01392, 0, 1, 0xFFFFFFFF, 1, 0, 0, 0, 0, 4},
      {"smlals zero", 0xE0F01392, 0, 1, 0xFFFFFFFF, 1, 0b0001, 0, 0, 0b0101, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    x.s.r[0] = c.r0;
    x.s.r[1] = c.r1;
    x.s.r[2] = c.r2;
    x.s.r[3] = c.r3;
    x.flags(c.flags_in & 8, c.flags_in & 4, c.flags_in & 2, c.flags_in & 1);
    x.arm(c.word);
    EXPECT_EQ(x.s.r[0], c.want_r0);
    EXPECT_EQ(x.s.r[1], c.want_r1);
    EXPECT_EQ(x.nzcv(), c.want_flags);
    EXPECT_EQ(x.cycles, c.want_cycles);
  }

  Machine t;  // Thumb muls r0, r1: the multiplier cost follows r0
  t.s.r[0] = 0x12345678;
  t.s.r[1] = 2;
  t.thumb(0x4348);
  EXPECT_EQ(t.s.r[0], 0x2468ACF0u);
  // The four significant bytes of r0 plus 1. Taking r1 = 2 as the multiplier would give 2.
  EXPECT_EQ(t.cycles, 5u);
}

TEST(Interpreter, BranchesAndControl) {
  Machine m;
  EXPECT_EQ(m.arm(0xEB000000), StepResult::Branch);  // bl
  EXPECT_EQ(m.s.r[15], kCode + 8);
  EXPECT_EQ(m.s.r[14], kCode + 4);
  EXPECT_EQ(m.cycles, 3u);
  m.s.r[0] = 0x08000301;
  EXPECT_EQ(m.arm(0xE12FFF10), StepResult::Branch);  // bx r0
  EXPECT_EQ(m.s.r[15], 0x08000300u);
  EXPECT_TRUE(m.s.thumb);
  EXPECT_EQ(m.s.cpsr.t, 1u);
  EXPECT_EQ(m.thumb(0x4778, 0x08000300), StepResult::Branch);  // bx pc
  // The PC reads as 0x08000304 with bit 0 clear, so bx pc enters ARM state there. The arm() call
  // further down depends on this switch.
  EXPECT_EQ(m.s.r[15], 0x08000304u);
  EXPECT_FALSE(m.s.thumb);
  m.s.r[0] = 0x08000400;
  EXPECT_EQ(m.arm(0xE1A0F000), StepResult::Branch);  // mov pc, r0
  EXPECT_EQ(m.cycles, 3u);

  // The first half only parks the PC plus the upper offset in r14, here kCode + 4. The second adds
  // 8 * 2 = 0x10 to it for the target, then replaces r14 with its own following address, bit 0
  // set: 0x08000005.
  Machine t;  // Thumb BL pair
  EXPECT_EQ(t.thumb(0xF000, kCode), StepResult::Ok);
  EXPECT_EQ(t.s.r[14], kCode + 4);
  EXPECT_EQ(t.s.r[15], kCode + 2);
  EXPECT_EQ(t.cycles, 1u);
  EXPECT_EQ(t.thumb(0xF808, kCode + 2), StepResult::Branch);
  EXPECT_EQ(t.s.r[15], kCode + 4 + 0x10);
  EXPECT_EQ(t.s.r[14], 0x08000005u);
  EXPECT_EQ(t.cycles, 3u);

  struct CondCase {
    const char* name;
    bool thumb;
    u32 raw;
    u32 flags;
  };
  // A failed condition costs one cycle and moves on to the next instruction. The test comes before
  // anything else, so even an undefined encoding is passed over without being reported.
  const CondCase skipped[] = {
      {"moveq with Z clear", false, 0x03A00001, 0b0000},
      {"undefined with failing condition", false, 0x07F000F0, 0b0000},
      {"never", false, 0xF3A00001, 0b0100},
      {"thumb bne with Z set", true, 0xD1FE, 0b0100},
      {"gt with N != V", false, 0xC3A00001, 0b1000},
  };
  for (const auto& c : skipped) {
    SCOPED_TRACE(c.name);
    Machine x;
    x.flags(c.flags & 8, c.flags & 4, c.flags & 2, c.flags & 1);
    const StepResult r = c.thumb ? x.thumb(static_cast<u16>(c.raw)) : x.arm(c.raw);
    EXPECT_EQ(r, StepResult::Ok);
    EXPECT_EQ(x.s.r[0], 0u);
    EXPECT_EQ(x.s.r[15], kCode + (c.thumb ? 2 : 4));
    EXPECT_EQ(x.cycles, 1u);
  }

  Machine s;
  EXPECT_EQ(s.arm(0xEF000005), StepResult::Swi);
  // r15 stays on the instruction, as for the undefined and unimplemented results below, so step
  // only reports the event and does not enter the exception.
  EXPECT_EQ(s.s.r[15], kCode);
  EXPECT_EQ(s.cycles, 3u);
  EXPECT_EQ(s.arm(0xE7F000F0), StepResult::Undefined);
  EXPECT_EQ(s.s.r[15], kCode);
  EXPECT_EQ(s.cycles, 1u);
  // The op is replaced after decoding a valid word whose condition holds, so the step gets past
  // the condition test and reaches the operation itself.
  Instr blx = ArmDecoder::decode(0xE12FFF10, kCode);
  blx.op = IrOp::BLX;
  EXPECT_EQ(s.run(blx), StepResult::NotImplemented);
  Instr und = ArmDecoder::decode(0xE1A00000, kCode);
  und.op = IrOp::UND;
  EXPECT_EQ(s.run(und), StepResult::NotImplemented);
  und.op = static_cast<IrOp>(44);
  EXPECT_EQ(s.run(und), StepResult::NotImplemented);
  EXPECT_EQ(s.s.r[15], kCode);
  // The cycle pointer may be null.
  EXPECT_EQ(Interpreter::step(s.s, s.bus, ArmDecoder::decode(0xE3A00001, kCode), nullptr), StepResult::Ok);
  EXPECT_EQ(s.s.r[0], 1u);
}

TEST(Interpreter, ConditionTable) {
  // Flags as NZCV; one row per condition with a passing and a failing set.
  const struct {
    Cond c;
    // 0xFF is not a flag set but marks al, which has no failing case.
    u32 pass, fail;
  } rows[] = {
      {Cond::eq, 0b0100, 0b0000}, {Cond::ne, 0b0000, 0b0100}, {Cond::cs, 0b0010, 0b0000}, {Cond::cc, 0b0000, 0b0010},
      {Cond::mi, 0b1000, 0b0000}, {Cond::pl, 0b0000, 0b1000}, {Cond::vs, 0b0001, 0b0000}, {Cond::vc, 0b0000, 0b0001},
      {Cond::hi, 0b0010, 0b0110}, {Cond::ls, 0b0110, 0b0010}, {Cond::ge, 0b1001, 0b1000}, {Cond::lt, 0b0001, 0b1001},
      {Cond::gt, 0b1001, 0b1101}, {Cond::le, 0b1000, 0b1001}, {Cond::al, 0b0000, 0xFF},
  };
  for (const auto& r : rows) {
    CPSR p{};
    // The shift moves the NZCV nibble to the top of the register, where cpsr_unpack expects it.
    cpsr_unpack(p, r.pass << 28);
    EXPECT_TRUE(Interpreter::cond_passes(r.c, p)) << static_cast<int>(r.c);
    if (r.fail != 0xFF) {
      cpsr_unpack(p, r.fail << 28);
      EXPECT_FALSE(Interpreter::cond_passes(r.c, p)) << static_cast<int>(r.c);
    }
  }
  CPSR all{};
  cpsr_unpack(all, 0xF0000000);
  // nv fails with all flags set and, below, with none set.
  EXPECT_FALSE(Interpreter::cond_passes(Cond::nv, all));
  cpsr_unpack(all, 0);
  EXPECT_FALSE(Interpreter::cond_passes(Cond::nv, all));
}

TEST(Interpreter, ExceptionEntryAndReturn) {
  Machine m;
  m.flags(true, false, true, false);
  m.s.cpsr.t = 1;
  m.s.thumb = true;
  m.s.r[13] = 0x0D;
  m.s.r[14] = 0x0E;
  m.s.r13_bank[2] = 0x03007FA0;
  Interpreter::enter_irq(m.s, 0x08000100);
  EXPECT_EQ(m.s.cpsr.mode, 0x12u);
  EXPECT_EQ(m.s.cpsr.i, 1u);
  EXPECT_FALSE(m.s.thumb);
  EXPECT_EQ(m.s.r[15], 0x18u);
  // r14 is the given address plus 4, whereas enter_swi further down stores the address it is given
  // unchanged.
  EXPECT_EQ(m.s.r[14], 0x08000104u);
  EXPECT_EQ(m.s.r[13], 0x03007FA0u);
  EXPECT_EQ(m.s.spsr_bank[2], 0xA000003Fu);
  EXPECT_EQ(m.s.r13_bank[0], 0x0Du);
  EXPECT_EQ(m.nzcv(), 0b1010u);

  Interpreter::exception_return(m.s, 0x08000100);
  EXPECT_EQ(m.s.cpsr.mode, 0x1Fu);
  EXPECT_TRUE(m.s.thumb);
  EXPECT_EQ(m.s.r[13], 0x0Du);
  EXPECT_EQ(m.s.r[14], 0x0Eu);
  EXPECT_EQ(m.s.r[15], 0x08000100u);

  Interpreter::enter_swi(m.s, 0x08000200, false);
  EXPECT_EQ(m.s.cpsr.mode, 0x13u);
  EXPECT_EQ(m.s.r[15], 0x08u);
  EXPECT_EQ(m.s.r[14], 0x08000200u);
  Interpreter::restore_cpsr_from_spsr(m.s);
  EXPECT_EQ(m.s.cpsr.mode, 0x1Fu);
  // Only the CPSR and the banked registers go back. r15 keeps the SWI vector, unlike with
  // exception_return, which also sets the address.
  EXPECT_EQ(m.s.r[15], 0x08u);
  // In System mode neither changes anything but r15.
  Interpreter::restore_cpsr_from_spsr(m.s);
  EXPECT_EQ(m.s.cpsr.mode, 0x1Fu);
  Interpreter::exception_return(m.s, 0x1234);
  EXPECT_EQ(m.s.r[15], 0x1234u);
  EXPECT_EQ(m.s.cpsr.mode, 0x1Fu);

  // Packing drops the bits between the flags and the control byte.
  CPSR p{};
  cpsr_unpack(p, 0xFFFFFFFF);
  EXPECT_EQ(cpsr_pack(p), 0xF00000FFu);
  EXPECT_EQ(mode_bank(0x10), 0u);
  EXPECT_EQ(mode_bank(0x11), 1u);
  EXPECT_EQ(mode_bank(0x1B), 5u);
  // A value that is not a valid mode falls back to slot 0, which keeps the index within the bank
  // arrays.
  EXPECT_EQ(mode_bank(0x14), 0u);
  EXPECT_EQ(mode_bank(0xFF), 0u);
}

// Each form of operand and offset has a handler of its own: the result,
// the program counter and the cost stay those of the instruction, at the
// edges between the forms (r15 as the register, a shift by a register, a
// write of r15, an offset shifted or not).
TEST(Interpreter, EachOperandFormKeepsResultAndCost) {
  struct FormCase {
    const char* name;
    u32 word;
    u32 r1, r2;
    StepResult want_result;
    u32 want_r0;
    u32 want_pc;
    u32 want_cycles;
  };
  constexpr u32 kMem = kRam + 0x100;
  // A write to r15 adds 2 cycles and a shift by register adds 1, so mov pc, r1, lsl r2 costs 4;
  // its result is 0x02000010 << 2 = 0x08000040. In ARM state a target is cut to a multiple of 4:
  // kCode + 0x42 becomes kCode + 0x40. Rows that do not write r0 expect 0xDEAD.
  const FormCase cases[] = {
      {"mov r0, r1", 0xE1A00001, 7, 0, StepResult::Ok, 7, kCode + 4, 1},
      {"mov r0, #5", 0xE3A00005, 0, 0, StepResult::Ok, 5, kCode + 4, 1},
      {"mov r0, pc", 0xE1A0000F, 0, 0, StepResult::Ok, kCode + 8, kCode + 4, 1},
      {"add r0, r1, pc", 0xE081000F, 1, 0, StepResult::Ok, kCode + 9, kCode + 4, 1},
      {"mov r0, r1, lsl #2", 0xE1A00101, 3, 0, StepResult::Ok, 12, kCode + 4, 1},
      {"mov r0, r1, lsl r2", 0xE1A00211, 3, 2, StepResult::Ok, 12, kCode + 4, 2},
      {"mov pc, r1", 0xE1A0F001, kCode + 0x42, 0, StepResult::Branch, 0xDEAD, kCode + 0x40, 3},
      {"add pc, pc, #4", 0xE28FF004, 0, 0, StepResult::Branch, 0xDEAD, kCode + 12, 3},
      {"mov pc, r1, lsl r2", 0xE1A0F211, 0x02000010, 2, StepResult::Branch, 0xDEAD, 0x08000040, 4},
      {"cmp r1, #1", 0xE3510001, 1, 0, StepResult::Ok, 0xDEAD, kCode + 4, 1},
      {"ldr r0, [r1, #4]", 0xE5910004, kMem - 4, 0, StepResult::Ok, 0x11223344, kCode + 4, 3},
      {"ldr r0, [r1, r2]", 0xE7910002, kMem - 8, 8, StepResult::Ok, 0x11223344, kCode + 4, 3},
      {"ldr r0, [r1, r2, lsl #2]", 0xE7910102, kMem - 8, 2, StepResult::Ok, 0x11223344, kCode + 4, 3},
      {"ldr r0, [r1, -r2, lsr #1]", 0xE71100A2, kMem + 4, 8, StepResult::Ok, 0x11223344, kCode + 4, 3},
      {"ldr pc, [r1]", 0xE591F000, kMem + 4, 0, StepResult::Branch, 0xDEAD, kCode + 0x20, 5},
      {"str r1, [r2, r2]", 0xE7821002, 0x55, kMem / 2, StepResult::Ok, 0xDEAD, kCode + 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // The first word is the data for the r0 loads, the second the branch target for ldr pc.
    m.bus.write32(kMem, 0x11223344);
    m.bus.write32(kMem + 4, kCode + 0x20);
    m.s.r[0] = 0xDEAD;
    m.s.r[1] = c.r1;
    m.s.r[2] = c.r2;
    EXPECT_EQ(m.arm(c.word), c.want_result);
    EXPECT_EQ(m.s.r[0], c.want_r0);
    EXPECT_EQ(m.s.r[15], c.want_pc);
    EXPECT_EQ(m.cycles, c.want_cycles);
  }
  // The loop checks registers, result and cost but not memory, so the store is run again here. r2
  // is used twice, and kMem / 2 + kMem / 2 gives kMem.
  Machine st;  // the store of the last row
  st.s.r[1] = 0x55;
  st.s.r[2] = kMem / 2;
  st.arm(0xE7821002);
  EXPECT_EQ(st.bus.read32(kMem), 0x55u);
}
