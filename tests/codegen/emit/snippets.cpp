// The snippet table: every instruction class of the translator, in ARM and
// Thumb state, as short programs that end by falling through or by leaving
// to a stop address.
#include "snippets.h"

#include <algorithm>
#include <cstdlib>

#include "src/armv4t/decoder.h"

namespace snippets {
namespace {

using u32 = uint32_t;
// Condition field for "always".
constexpr u32 AL = 0xE;

// ARM encoders.
u32 dp_imm(u32 op, u32 s, u32 rd, u32 rn, u32 rot, u32 imm8, u32 cond = AL) {
  // The operand is imm8 rotated right by twice rot: rot 4 with 0xFF gives 0xFF000000. The encoders
  // don't mask their arguments, so a value too wide for its field would spill into the next one.
  return cond << 28 | 1u << 25 | op << 21 | s << 20 | rn << 16 | rd << 12 | rot << 8 | imm8;
}
// Types 0 to 3 are lsl, lsr, asr and ror. An amount of 0 is special for the last three: it means
// lsr #32, asr #32 and rrx.
u32 dp_reg(u32 op, u32 s, u32 rd, u32 rn, u32 rm, u32 type = 0, u32 amount = 0) {
  return AL << 28 | op << 21 | s << 20 | rn << 16 | rd << 12 | amount << 7 | type << 5 | rm;
}
// Bit 4 selects a shift count from a register; the processor uses only the low byte of rs.
u32 dp_rsr(u32 op, u32 s, u32 rd, u32 rn, u32 rm, u32 type, u32 rs) {
  return AL << 28 | op << 21 | s << 20 | rn << 16 | rd << 12 | rs << 8 | type << 5 | 1u << 4 | rm;
}
// Single transfer: L B P U W, immediate offset or register offset.
u32 sdt(u32 l, u32 b, u32 p, u32 u, u32 w, u32 rn, u32 rd, u32 off12) {
  return AL << 28 | 1u << 26 | p << 24 | u << 23 | b << 22 | w << 21 | l << 20 | rn << 16 | rd << 12 | off12;
}
// Bit 25 selects the register offset here, the reverse of data processing, where it marks an
// immediate.
u32 sdt_reg(u32 l, u32 b, u32 p, u32 u, u32 w, u32 rn, u32 rd, u32 rm, u32 type, u32 amount) {
  return sdt(l, b, p, u, w, rn, rd, amount << 7 | type << 5 | rm) | 1u << 25;
}
// Halfword transfer: sh = 1 H, 2 SB, 3 SH.
u32 hdt_imm(u32 l, u32 p, u32 u, u32 w, u32 rn, u32 rd, u32 sh, u32 off8) {
  // The 8-bit offset is split into two nibbles around the fixed bits: 0x23 puts 2 in bits 8 to 11
  // and 3 in bits 0 to 3.
  return AL << 28 | p << 24 | u << 23 | 1u << 22 | w << 21 | l << 20 | rn << 16 | rd << 12 | (off8 >> 4) << 8 |
         1u << 7 | sh << 5 | 1u << 4 | (off8 & 15);
}
u32 hdt_reg(u32 l, u32 p, u32 u, u32 w, u32 rn, u32 rd, u32 sh, u32 rm) {
  return AL << 28 | p << 24 | u << 23 | w << 21 | l << 20 | rn << 16 | rd << 12 | 1u << 7 | sh << 5 | 1u << 4 | rm;
}
// Bit n of list stands for register n. With s set the transfer uses the user bank, or, for a load
// that includes pc, also restores CPSR from SPSR.
u32 bdt(u32 p, u32 u, u32 s, u32 w, u32 l, u32 rn, u32 list) {
  return AL << 28 | 0x08000000u | p << 24 | u << 23 | s << 22 | w << 21 | l << 20 | rn << 16 | list;
}
// The destination is in bits 16 to 19 and the accumulator in bits 12 to 15, swapped compared with
// data processing.
u32 mul(u32 a, u32 s, u32 rd, u32 rn, u32 rs, u32 rm) {
  return AL << 28 | a << 21 | s << 20 | rd << 16 | rn << 12 | rs << 8 | 0x90u | rm;
}
u32 mull(u32 sgn, u32 a, u32 s, u32 hi, u32 lo, u32 rs, u32 rm) {
  return AL << 28 | 0x00800000u | sgn << 22 | a << 21 | s << 20 | hi << 16 | lo << 12 | rs << 8 | 0x90u | rm;
}
u32 mrs(u32 spsr, u32 rd) { return AL << 28 | 0x010F0000u | spsr << 22 | rd << 12; }
// In mask, 8 selects the flags byte and 1 the control byte that holds the mode bits.
u32 msr_reg(u32 spsr, u32 mask, u32 rm) { return AL << 28 | 0x0120F000u | spsr << 22 | mask << 16 | rm; }
u32 msr_imm(u32 spsr, u32 mask, u32 rot, u32 imm8) {
  return AL << 28 | 0x0320F000u | spsr << 22 | mask << 16 | rot << 8 | imm8;
}
u32 swp(u32 b, u32 rd, u32 rm, u32 rn) { return AL << 28 | 0x01000090u | b << 22 | rn << 16 | rd << 12 | rm; }
// The offset counts words from the branch address plus 8, so a target 0x80 ahead encodes as (0x80
// - 8) / 4 = 0x1E. The mask to 24 bits keeps the two's complement form of backward offsets.
u32 b_to(u32 from, u32 to, bool link, u32 cond = AL) {
  return cond << 28 | 0x0A000000u | (link ? 1u << 24 : 0u) | (((to - (from + 8)) >> 2) & 0xFFFFFFu);
}
u32 bx(u32 rm) { return AL << 28 | 0x012FFF10u | rm; }
// str rd, [sp, #-4]!
u32 push(u32 rd) { return sdt(0, 0, 1, 0, 1, 13, rd, 4); }

// Thumb encoders.
u32 t_shift(u32 op, u32 off, u32 rs, u32 rd) { return op << 11 | off << 6 | rs << 3 | rd; }
// With imm set, rn is a 3-bit constant instead of a register number.
u32 t_addsub(u32 imm, u32 sub, u32 rn, u32 rs, u32 rd) {
  return 0x1800u | imm << 10 | sub << 9 | rn << 6 | rs << 3 | rd;
}
u32 t_imm(u32 op, u32 rd, u32 v) { return 0x2000u | op << 11 | rd << 8 | v; }
u32 t_alu(u32 op, u32 rs, u32 rd) { return 0x4000u | op << 6 | rs << 3 | rd; }
// Bits 7 and 6 hold the top bit of rd and rs. For mov pc, lr the arguments 2, 15, 14 give 0x46F7.
u32 t_hi(u32 op, u32 rd, u32 rs) {
  return 0x4400u | op << 8 | (rd >> 3) << 7 | (rs >> 3) << 6 | (rs & 7) << 3 | (rd & 7);
}

// Register usage of the snippets: r0 and r7 point at work RAM, r13 at the
// stack, r14 holds the stop address; the others hold operand values and
// shift counts (see the start states in the tests).
const u32 kRn[] = {1, 2, 3, 5, 11};
const u32 kRm[] = {2, 5, 1, 3, 11};
// Indexed by the 4-bit opcode field, so the order is fixed.
const char* const kOpNames[] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};

// Collects the snippets in order. The position in v fixes a snippet's address, so inserting one
// moves all that follow.
struct Builder {
  std::vector<Snippet> v;
  size_t next() const { return v.size(); }
  // Address the next added snippet will get; code that needs its own address has to read this
  // before calling add.
  u32 here() const { return address_of(v.size()); }
  void add(std::string name, bool thumb, std::vector<u32> code, Start st = Start::System) {
    Snippet s;
    s.name = std::move(name);
    s.thumb = thumb;
    s.code = std::move(code);
    s.start = st;
    v.push_back(std::move(s));
  }
  // Straight-line code in pieces of at most 24 instructions: long C
  // functions make the compilers' diagnostics slow.
  void add_split(const std::string& name, std::vector<u32> code) {
    constexpr size_t kMax = 24;
    for (size_t at = 0, part = 1; at < code.size(); at += kMax, ++part) {
      // 40 instructions become part 1 with 24 and part 2 with 16. Each piece is a snippet of its
      // own, so no instruction may depend on registers or flags left by an earlier piece.
      std::vector<u32> piece(code.begin() + at, code.begin() + std::min(code.size(), at + kMax));
      add(code.size() > kMax ? name + " part " + std::to_string(part) : name, false, std::move(piece));
    }
  }
};

void arm_alu(Builder& b) {
  struct Shift {
    u32 type, amount;
  };
  // Includes both ends of the immediate range; amount 0 with type 1 or 2 is a shift by 32.
  const Shift imm_shifts[] = {{0, 1}, {0, 31}, {1, 1}, {1, 0}, {2, 5}, {2, 0}, {3, 7}, {3, 31}};
  // Shift by register: type and count register (r4 = 32, r8 = 33, r6 = 1,
  // r9 = 0, r3 = 255, r10 = 36, r12 = 49, r11 low byte 0).
  const Shift reg_shifts[] = {{0, 4},  {0, 8},  {0, 6}, {0, 9},  {1, 4}, {1, 8},  {1, 3}, {1, 6},
                              {2, 10}, {2, 12}, {2, 6}, {2, 11}, {3, 4}, {3, 10}, {3, 9}, {3, 12}};
  for (u32 op = 0; op < 16; ++op) {
    // tst, teq, cmp and cmn exist only with S; without it the same bits encode mrs, msr and other
    // instructions.
    const bool test = op >= 8 && op <= 11;
    for (u32 s = test ? 1 : 0; s < 2; ++s) {
      const std::string base = std::string(kOpNames[op]) + (s ? "s" : "");
      // mov and mvn have no first operand, and their rn field has to be zero.
      auto rn = [&](size_t i) { return (op == 13 || op == 15) ? 0u : kRn[i % 5]; };
      // Each instruction writes r0; its result and (with S) its flags are
      // pushed so that every step shows in the final memory.
      std::vector<u32> c;
      // Neither push nor mrs changes the flags, so the carry of one instruction reaches the next
      // one under test. mrs overwrites the stop address in r14, which is fine because these
      // snippets end by falling through.
      auto emit = [&](u32 word) {
        c.push_back(word);
        if (!test) c.push_back(push(0));
        if (s) {
          c.push_back(mrs(0, 14));
          c.push_back(push(14));
        }
      };
      // The rotated constants are 0xFF000000, 0x003F0000 and 0x80000000. A non-zero rotation sets
      // the shifter carry from bit 31, so the first and last give 1 and the middle one 0; rotation
      // 0 keeps the old carry.
      const u32 imms[][2] = {{0, 0x55}, {4, 0xFF}, {8, 0x3F}, {1, 0x02}, {0, 0}};
      for (size_t i = 0; i < 5; ++i) emit(dp_imm(op, s, 0, rn(i), imms[i][0], imms[i][1]));
      b.add_split(base + " immediate", c);
      c.clear();
      for (size_t i = 0; i < 3; ++i) emit(dp_reg(op, s, 0, rn(i), kRm[i]));
      emit(dp_reg(op, s, 0, 15, 15));  // pc as both operands
      b.add_split(base + " register", c);
      c.clear();
      // Operands r1 (0x80000001) and r2 (0x12345678) give both carry-outs
      // at the edges of every shift.
      // Without S only the results count: one operand is enough.
      const std::vector<u32> operands = s ? std::vector<u32>{1u, 2u} : std::vector<u32>{1u};
      for (u32 rm : operands)
        for (size_t i = 0; i < 8; ++i) emit(dp_reg(op, s, 0, rn(i), rm, imm_shifts[i].type, imm_shifts[i].amount));
      b.add_split(base + " shift by immediate", c);
      c.clear();
      for (u32 rm : operands) {
        for (size_t i = 0; i < 16; ++i) emit(dp_rsr(op, s, 0, rn(i), rm, reg_shifts[i].type, reg_shifts[i].amount));
        if (rm == 1) emit(dp_rsr(op, s, 0, 15, 15, 0, 6));  // pc reads + 12
        b.add_split(base + " shift by register of r" + std::to_string(rm), c);
        c.clear();
      }
      // Type 3 with amount 0 is rrx: the old carry enters at bit 31 and bit 0 leaves as the new
      // carry. Bit 0 is set in r1, clear in r2 and set in r6.
      emit(dp_reg(op, s, 0, rn(0), 1, 3, 0));
      emit(dp_reg(op, s, 0, rn(1), 2, 3, 0));
      emit(dp_reg(op, s, 0, rn(2), 6, 3, 0));
      b.add_split(base + " rrx", c);
    }
  }
  std::vector<u32> c;
  // Each condition that passes ors its own bit into r0 or r7, so the final registers tell which
  // ones were taken: condition 10 sets bit 2 of r7. Condition 15 is left out because it isn't a
  // usable condition on this architecture.
  for (u32 cond = 0; cond < 15; ++cond)
    c.push_back(dp_imm(12, 0, cond < 8 ? 0 : 7, cond < 8 ? 0 : 7, 0, 1u << (cond & 7), cond));
  b.add("every condition", false, c);
  b.add("mov pc, lr", false, {0xE1A0F00E});
  // System mode has no SPSR, unlike the IRQ case after it, where the return also restores CPSR.
  b.add("movs pc, lr in System mode", false, {0xE1B0F00E});
  b.add("movs pc, lr in IRQ mode", false, {0xE1B0F00E}, Start::Irq);
  // Leaves to the stop address minus 4, as the add after it leaves to plus 4; the dispatch table
  // has stop rows for both.
  b.add("subs pc, lr, #4 in IRQ mode", false, {dp_imm(2, 1, 15, 14, 0, 4)}, Start::Irq);
  b.add("add pc, lr, #4", false, {dp_imm(4, 0, 15, 14, 0, 4)});
  // Reading r13 afterwards shows which register bank is active after the teq.
  b.add("teq with rd 15 in IRQ mode", false, {dp_imm(9, 1, 15, 9, 0, 0), dp_reg(13, 0, 1, 0, 13)}, Start::Irq);
  b.add("teq with rd 15 in System mode", false, {dp_imm(9, 1, 15, 9, 0, 0)});
  // The adcs takes the carry left by the adds, so the flags have to survive between the two.
  b.add("alu in User mode", false, {dp_imm(4, 1, 0, 1, 0, 1), dp_reg(5, 1, 7, 2, 3)}, Start::User);
}

void thumb_alu(Builder& b) {
  b.add("thumb shifts by immediate", true,
        {t_shift(0, 0, 1, 0), t_shift(0, 5, 2, 3), t_shift(1, 0, 1, 5), t_shift(1, 7, 2, 0), t_shift(2, 0, 1, 7),
         t_shift(2, 3, 3, 0), t_shift(0, 31, 6, 5)});
  b.add("thumb add and subtract", true,
        {t_addsub(0, 0, 2, 1, 0), t_addsub(0, 1, 2, 1, 3), t_addsub(1, 0, 3, 1, 5), t_addsub(1, 1, 7, 6, 7),
         t_addsub(0, 1, 3, 3, 0)});
  b.add("thumb 8-bit immediates", true,
        {t_imm(0, 0, 0x80), t_imm(1, 1, 1), t_imm(2, 2, 200), t_imm(3, 3, 1), t_imm(1, 6, 1), t_imm(3, 5, 0xFF)});
  std::vector<u32> c;
  // The source is never the destination: op 6 uses r1 and r6, for example.
  for (u32 op = 0; op < 16; ++op) c.push_back(t_alu(op, (op + 1) % 7 + 1, op % 7));
  b.add("thumb register alu group", true, c);
  c.clear();
  // The sources are the counts r4 = 32 and r6 = 1, and only r3 and r5 are written, so the counts
  // stay intact for the whole group.
  for (u32 op = 0; op < 16; ++op) c.push_back(t_alu(op, op % 2 ? 4 : 6, op % 2 ? 3 : 5));
  b.add("thumb register alu group by counts", true, c);
  b.add("thumb high registers", true,
        {t_hi(0, 0, 8), t_hi(0, 8, 1), t_hi(1, 1, 9), t_hi(1, 10, 2), t_hi(2, 10, 2), t_hi(2, 3, 12), t_hi(0, 2, 15),
         t_hi(2, 5, 15)});
  b.add("thumb mov pc, lr", true, {t_hi(2, 15, 14)});
  // The pc is rounded down to a word before the offset is added. The first two instructions
  // therefore give the same address, start + 12, though they sit 2 bytes apart.
  b.add(
      "thumb pc and sp relative addresses", true,
      {0xA002 /* add r0, pc, #8 */, 0xA102 /* add r1, pc, #8 */, 0xAA04 /* add r2, sp, #16 */, 0xB084, 0xB002, 0xAB01});
}

void arm_memory(Builder& b) {
  // The last three move the base by 4, 8 and -12, so r0 ends where it began if every writeback is
  // right.
  b.add("ldr immediate forms", false,
        {sdt(1, 0, 1, 1, 0, 0, 1, 4), sdt(1, 0, 1, 0, 0, 0, 2, 4), sdt(1, 0, 1, 1, 1, 0, 3, 4),
         sdt(1, 0, 0, 1, 0, 0, 5, 8), sdt(1, 0, 0, 0, 0, 0, 6, 12)});
  // A misaligned word load reads the aligned word and rotates it: 0x44332211 read at offset 1
  // gives 0x11443322.
  b.add("ldr misaligned", false,
        {sdt(1, 0, 1, 1, 0, 0, 1, 1), sdt(1, 0, 1, 1, 0, 0, 2, 2), sdt(1, 0, 1, 1, 0, 0, 3, 3)});
  b.add("ldr register offsets", false,
        {sdt_reg(1, 0, 1, 1, 0, 0, 1, 6, 0, 2), sdt_reg(1, 0, 1, 0, 0, 0, 2, 4, 0, 0),
         sdt_reg(1, 0, 1, 1, 0, 0, 3, 5, 1, 0), sdt_reg(1, 0, 1, 1, 0, 7, 8, 10, 1, 2),
         sdt_reg(1, 0, 1, 1, 0, 0, 9, 5, 2, 0), sdt_reg(1, 0, 1, 1, 0, 0, 10, 11, 2, 0),
         sdt_reg(1, 0, 1, 1, 0, 0, 12, 6, 3, 0), sdt_reg(1, 0, 1, 0, 1, 0, 5, 4, 2, 3),
         sdt_reg(1, 0, 0, 1, 0, 7, 6, 12, 3, 4)});
  b.add("ldrb and strb", false,
        {sdt(0, 1, 1, 1, 0, 0, 2, 1), sdt(1, 1, 1, 1, 0, 0, 1, 1), sdt(0, 1, 1, 0, 1, 0, 3, 2),
         sdt(1, 1, 0, 1, 0, 0, 5, 3), sdt_reg(0, 1, 1, 1, 0, 7, 1, 6, 0, 3)});
  b.add("str forms", false,
        {sdt(0, 0, 1, 1, 0, 0, 2, 4), sdt(0, 0, 1, 0, 1, 0, 3, 4), sdt(0, 0, 0, 1, 0, 0, 5, 12),
         sdt(0, 0, 1, 1, 0, 0, 1, 2), sdt(0, 0, 0, 1, 0, 0, 0, 4), sdt(0, 0, 1, 1, 1, 0, 0, 4),
         sdt_reg(0, 0, 1, 0, 1, 7, 2, 6, 0, 4)});
  // The loaded value and the writeback both target the base register, and the loaded value has to
  // win.
  b.add("ldr into its own base", false, {sdt(1, 0, 0, 1, 0, 0, 0, 4), sdt(1, 0, 1, 1, 1, 7, 7, 4)});
  // The second load sits at start + 4 and reads pc - 8, which is its own instruction word. The
  // first reads the zero fill right behind the code.
  b.add("pc relative loads", false,
        {sdt(1, 0, 1, 1, 0, 15, 1, 4), sdt(1, 0, 1, 0, 0, 15, 2, 8), hdt_imm(1, 1, 1, 0, 15, 3, 1, 2)});
  // The load brings the stored pc value back into r1, so it shows in a register too.
  b.add("str pc", false, {sdt(0, 0, 1, 1, 0, 0, 15, 0), sdt(1, 0, 1, 1, 0, 0, 1, 0)});
  // The stop address is first stored from r14, so that loading pc leaves the snippet at a known
  // place.
  b.add("ldr pc", false, {sdt(0, 0, 1, 1, 0, 0, 14, 8), sdt(1, 0, 1, 1, 0, 0, 15, 8)});
  b.add("ldr pc, [sp], #4", false, {sdt(0, 0, 1, 0, 1, 13, 14, 4), sdt(1, 0, 0, 1, 0, 13, 15, 4)});
  // Covers odd addresses for ldrh and ldsh as well; the last offset, 0x23, needs both nibbles of
  // the split field.
  b.add("halfword and signed transfers", false,
        {hdt_imm(0, 1, 1, 0, 0, 2, 1, 2), hdt_imm(1, 1, 1, 0, 0, 1, 1, 2), hdt_imm(1, 1, 1, 0, 0, 3, 1, 1),
         hdt_imm(1, 1, 1, 0, 0, 5, 3, 2), hdt_imm(1, 1, 1, 0, 0, 6, 3, 3), hdt_imm(1, 1, 1, 0, 0, 8, 2, 3),
         hdt_imm(0, 1, 0, 1, 0, 3, 1, 6), hdt_imm(1, 0, 1, 0, 0, 9, 1, 4), hdt_reg(1, 1, 1, 0, 0, 10, 1, 6),
         hdt_reg(1, 1, 0, 0, 0, 11, 3, 6), hdt_reg(0, 0, 0, 0, 0, 12, 1, 6), hdt_imm(1, 1, 1, 0, 7, 1, 2, 0x23)});
  // Post-indexing with W set encodes the t forms, which access memory with user privilege.
  b.add("user-mode transfers ldrt strt", false,
        {sdt(1, 0, 0, 1, 1, 0, 1, 4), sdt(0, 0, 0, 1, 1, 0, 2, 4), sdt(1, 1, 0, 1, 1, 0, 3, 1)}, Start::Irq);
  b.add("transfers in User mode", false, {sdt(0, 0, 1, 1, 0, 0, 2, 4), sdt(1, 0, 1, 1, 0, 0, 1, 4)}, Start::User);
}

void thumb_memory(Builder& b) {
  // All three loads resolve to start + 8, because the pc is rounded down to a word first.
  b.add("thumb pc relative loads", true, {0x4901, 0x4A01, 0x4B00});
  b.add("thumb register offsets", true,
        {0x5182 /* str r2,[r0,r6] */, 0x5981 /* ldr r1,[r0,r6] */, 0x5503 /* strb r3,[r0,r4] */,
         0x5D05 /* ldrb r5,[r0,r4] */});
  b.add("thumb halfword and signed", true,
        {0x5382 /* strh r2,[r0,r6] */, 0x5B81 /* ldrh r1,[r0,r6] */, 0x5783 /* ldsb r3,[r0,r6] */,
         0x5F85 /* ldsh r5,[r0,r6] */});
  b.add("thumb immediate offsets", true,
        {0x6042 /* str r2,[r0,#4] */, 0x6841 /* ldr r1,[r0,#4] */, 0x7143 /* strb r3,[r0,#5] */,
         0x7945 /* ldrb r5,[r0,#5] */, 0x80C2 /* strh r2,[r0,#6] */, 0x88C1 /* ldrh r1,[r0,#6] */});
  b.add("thumb sp relative", true, {0x9202 /* str r2,[sp,#8] */, 0x9902 /* ldr r1,[sp,#8] */});
}

void arm_block(Builder& b) {
  // The lowest register goes to the lowest address, so r1, r2 and r3 come back in r5, r6 and r8,
  // and r0 returns to its start.
  b.add("stmia and ldmdb round trip", false, {bdt(0, 1, 0, 1, 0, 0, 0x000E), bdt(1, 0, 0, 1, 1, 0, 0x0160)});
  b.add("increment before and decrement after", false,
        {bdt(1, 1, 0, 0, 0, 0, 0x000E), bdt(1, 1, 0, 0, 1, 0, 0x0700), bdt(0, 0, 0, 0, 0, 0, 0x000E),
         bdt(0, 0, 0, 1, 1, 0, 0x0060)});
  b.add("push and pop through sp", false, {bdt(1, 0, 0, 1, 0, 13, 0x4006), bdt(0, 1, 0, 1, 1, 13, 0x0160)});
  b.add("base in the list", false,
        {bdt(0, 1, 0, 1, 1, 0, 0x0003), bdt(0, 1, 0, 1, 0, 7, 0x0081), bdt(0, 1, 0, 1, 0, 7, 0x0084)});
  // The base is the lowest register in the list, so its old value is stored despite the writeback.
  // The ldmdb reads both words back.
  b.add("store with the base first", false, {bdt(0, 1, 0, 1, 0, 0, 0x0003), bdt(1, 0, 0, 0, 1, 0, 0x0006)});
  // On this processor an empty list transfers pc and moves the base by 0x40. The stmdb therefore
  // brings r0 back to where the stmia began, and the ldr reads what was stored there.
  b.add("empty list stores", false,
        {bdt(0, 1, 0, 1, 0, 0, 0), bdt(1, 0, 0, 1, 0, 0, 0), bdt(0, 0, 0, 0, 0, 7, 0), bdt(1, 1, 0, 0, 0, 7, 0),
         sdt(1, 0, 1, 1, 0, 0, 1, 0)});
  // The empty load takes pc from the word at r0, so the stop address is put there first.
  b.add("empty list load", false, {sdt(0, 0, 1, 1, 0, 0, 14, 0), bdt(0, 1, 0, 1, 1, 0, 0)});
  b.add("ldm with pc", false, {sdt(0, 0, 1, 1, 0, 0, 14, 4), bdt(0, 1, 0, 0, 1, 0, 0x8002)});
  b.add("ldmfd sp!, {r1, pc}", false, {bdt(1, 0, 0, 1, 0, 13, 0x4002), bdt(0, 1, 0, 1, 1, 13, 0x8002)});
  // The ^ forms reach the user r13 and r14 while IRQ mode has its own. The plain ldmdb makes the
  // stored values visible in r1 and r2, and the final mov shows that the IRQ r13 is unchanged.
  b.add("user bank stores and loads in IRQ mode", false,
        {bdt(1, 0, 1, 0, 0, 13, 0x6000), bdt(1, 0, 0, 0, 1, 13, 0x0006), bdt(0, 1, 1, 0, 1, 0, 0x6000),
         bdt(1, 0, 1, 0, 0, 0, 0x6000), dp_reg(13, 0, 5, 0, 13)},
        Start::Irq);
  b.add("ldmfd sp!, {r0, pc}^ in IRQ mode", false, {bdt(1, 0, 0, 1, 0, 13, 0x4001), bdt(0, 1, 1, 1, 1, 13, 0x8001)},
        Start::Irq);
  b.add("ldmfd sp!, {r0, pc}^ in System mode", false, {bdt(1, 0, 0, 1, 0, 13, 0x4001), bdt(0, 1, 1, 1, 1, 13, 0x8001)});
  // FIQ mode has its own r8 to r12, so the ^ forms and the plain store reach different registers.
  b.add("user bank r8-r12 in FIQ mode", false,
        {bdt(0, 1, 1, 0, 0, 0, 0x1F00), bdt(0, 1, 1, 0, 1, 7, 0x1F00), bdt(0, 1, 0, 0, 0, 0, 0x1F00)}, Start::Fiq);
}

void thumb_block(Builder& b) {
  b.add("thumb push and pop", true, {0xB506 /* push {r1,r2,lr} */, 0xBCE0 /* pop {r5,r6,r7} */});
  b.add("thumb stmia and ldmia", true,
        {0xC006 /* stmia r0!,{r1,r2} */, 0x3808 /* subs r0,#8 */, 0xC818 /* ldmia r0!,{r3,r4} */,
         0xC803 /* ldmia r0!,{r0,r1} */});
  b.add("thumb pop pc", true, {0xB500 /* push {lr} */, 0xBD00 /* pop {pc} */});
}

void multiplies(Builder& b) {
  for (u32 s = 0; s < 2; ++s) {
    const std::string sf = s ? "s" : "";
    std::vector<u32> c;
    // Only the flags are pushed; the products stay in their destination registers, which differ
    // within each group.
    auto emit = [&](u32 word) {
      c.push_back(word);
      if (s) {
        c.push_back(mrs(0, 14));
        c.push_back(push(14));
      }
    };
    for (u32 w : {mul(0, s, 0, 0, 2, 1), mul(0, s, 7, 0, 6, 3), mul(0, s, 8, 0, 11, 5), mul(0, s, 10, 0, 9, 1)})
      emit(w);
    b.add_split("mul" + sf, c);
    c.clear();
    for (u32 w : {mul(1, s, 0, 1, 2, 5), mul(1, s, 7, 2, 12, 3), mul(1, s, 8, 3, 3, 3)}) emit(w);
    b.add_split("mla" + sf, c);
    const char* names[] = {"umull", "umlal", "smull", "smlal"};
    for (u32 k = 0; k < 4; ++k) {
      // Bit 0 of k selects accumulation and k >= 2 the signed forms, matching the order of names.
      const u32 sgn = k >= 2, acc = k & 1;
      c.clear();
      // The fourth form writes its low half to r6, which is also an operand, so the operands have
      // to be read before either half is written.
      for (u32 w : {mull(sgn, acc, s, 0, 7, 2, 1), mull(sgn, acc, s, 8, 10, 11, 3), mull(sgn, acc, s, 9, 12, 3, 5),
                    mull(sgn, acc, s, 4, 6, 6, 1), mull(sgn, acc, s, 1, 2, 11, 5)})
        emit(w);
      b.add_split(names[k] + sf, c);
    }
  }
  b.add("thumb muls", true, {0x4348 /* muls r0,r1 */, 0x4353 /* muls r3,r2 */, 0x435E /* muls r6,r3 */});
}

void control(Builder& b) {
  // 0x0F rotated right by 4 sets all four flags. Control value 0xD2 switches to IRQ mode, where
  // the mov captures the banked r13, and 0x1F returns to System mode.
  b.add("mrs and msr", false,
        {mrs(0, 0), msr_imm(0, 8, 2, 0x0F), mrs(0, 2), msr_imm(0, 1, 0, 0xD2), mrs(0, 3), dp_reg(13, 0, 5, 0, 13),
         msr_imm(0, 1, 0, 0x1F), msr_reg(0, 8, 2), mrs(0, 1)});
  b.add("spsr access in IRQ mode", false, {mrs(1, 0), msr_reg(1, 15, 2), mrs(1, 1), msr_imm(1, 8, 2, 0x05), mrs(1, 3)},
        Start::Irq);
  // r0 becomes 0xF0000012, which asks for all flags and IRQ mode. User mode may change only the
  // flags, and the mrs shows the outcome.
  b.add("msr in User mode", false,
        {dp_imm(13, 0, 0, 0, 0, 0x12), dp_imm(12, 0, 0, 0, 4, 0xF0), msr_reg(0, 9, 0), mrs(0, 1)}, Start::User);
  // r9 is r0 + 1, so the second pair swaps at a misaligned address, where the word form rotates
  // the value it reads.
  b.add("swp and swpb", false,
        {swp(0, 1, 2, 0), swp(1, 3, 5, 0), dp_imm(4, 0, 9, 0, 0, 1), swp(0, 10, 2, 9), swp(1, 11, 3, 9)});
  {
    const u32 a = b.here();
    b.add("b out", false, {b_to(a, a + 0x80, false)});
  }
  {
    const u32 a = b.here();
    b.add("bl out", false, {dp_imm(13, 0, 0, 0, 0, 1), b_to(a + 4, a + 0x80, true)});
  }
  {
    // r9 is 0, so comparing it with 1 clears Z and the beq falls through to the mov. Its target
    // still counts as a direct exit.
    const u32 a = b.here();
    b.add("conditional b not taken", false,
          {dp_imm(10, 1, 0, 9, 0, 1), b_to(a + 4, a + 0x80, false, 0), dp_imm(13, 0, 0, 0, 0, 1)});
  }
  b.add("forward b inside", false, {0xEA000000, dp_imm(13, 0, 0, 0, 0, 1), dp_imm(13, 0, 1, 0, 0, 2)});
  b.add("bl to the next instruction", false, {0xEBFFFFFF, dp_imm(13, 0, 0, 0, 0, 3)});
  // The bne at word 2 goes back to word 1, so the subs runs five times before the last mov.
  b.add("counted loop", false, {0xE3A00005, 0xE2500001, 0x1AFFFFFD, dp_imm(13, 0, 1, 0, 0, 9)});
  b.add("polling loop with a load", false, {0xE3A00003, 0xE5971000, 0xE2500001, 0x1AFFFFFC});
  b.add("bx lr", false, {bx(14)});
  // Setting bit 0 makes bx switch to Thumb, so an ARM snippet can reach the stop address in Thumb
  // state.
  b.add("bx into thumb", false, {dp_imm(12, 0, 0, 14, 0, 1), bx(0)});
  // The offset is 0x3E * 2 + 4 = 0x80, the same distance as in the ARM branches.
  b.add("thumb b out", true, {0xE03E});
  b.add("thumb bl pair out", true, {0xF000, 0xF83E});
  std::vector<u32> c;
  // Offset 0 branches to address + 4 and skips just the add that follows. That add leaves the
  // flags alone, so each condition is tested on the same flags, and r0 grows by r8 for every
  // branch not taken. Condition values 14 and 15 aren't conditional branches in Thumb.
  for (u32 cond = 0; cond < 14; ++cond) {
    c.push_back(0xD000u | cond << 8);
    c.push_back(t_hi(0, 0, 8));
  }
  b.add("thumb conditional branches", true, c);
  b.add("thumb counted loop", true, {0x2005, 0x3801, 0xD1FD, 0x2109});
  b.add("thumb bx lr", true, {0x4770});
  b.add("thumb bx to thumb", true, {0x4670, 0x3001, 0x4700});
}

std::vector<Snippet> build() {
  // The order of these calls sets each snippet's index, and with it its address and function name.
  Builder b;
  arm_alu(b);
  thumb_alu(b);
  arm_memory(b);
  thumb_memory(b);
  arm_block(b);
  thumb_block(b);
  multiplies(b);
  control(b);
  for (const Snippet& s : b.v)
    if (s.code.size() * (s.thumb ? 2 : 4) > kSnippetStride) std::abort();  // would overlap the next one
  return std::move(b.v);
}

}  // namespace

const std::vector<Snippet>& all() {
  // Built once on first use, so indexes and references stay valid for the whole run.
  static const std::vector<Snippet> table = build();
  return table;
}

std::vector<uint8_t> rom_image() {
  const auto& t = all();
  // Unused bytes between snippets stay zero.
  std::vector<uint8_t> img(t.size() * kSnippetStride, 0);
  for (size_t i = 0; i < t.size(); ++i) {
    size_t off = i * kSnippetStride;
    for (u32 w : t[i].code) {
      const unsigned n = t[i].thumb ? 2 : 4;
      for (unsigned k = 0; k < n; ++k) img[off++] = static_cast<uint8_t>(w >> (8 * k));
    }
  }
  return img;
}

// Lists the targets of b and bl outside the snippet, possibly with repeats. Exits through a
// register or a loaded pc aren't included, since their target isn't in the instruction.
std::vector<uint32_t> direct_exits(const Snippet& s, size_t index) {
  std::vector<uint32_t> out;
  const u32 start = address_of(index), end = end_of(s, index);
  u32 pc = start;
  u32 lr_hi = 0;
  for (u32 w : s.code) {
    const armv4t::Instr in =
        s.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(w), pc) : armv4t::ArmDecoder::decode(w, pc);
    u32 t = 0;
    bool has = false;
    if (in.op == armv4t::IrOp::B || in.op == armv4t::IrOp::BL) {
      t = in.target;
      has = true;
    } else if (in.op == armv4t::IrOp::BL_HI) {
      lr_hi = in.target;
    } else if (in.op == armv4t::IrOp::BL_LO) {
      // The second half adds its offset to the base kept from the first: for 0xF000, 0xF83E that's
      // start + 4 + 0x7C = start + 0x80.
      t = (lr_hi + in.aux_imm) & ~1u;
      has = true;
    }
    // end is exclusive, so a branch to the address right behind the code counts as an exit.
    if (has && (t < start || t >= end)) out.push_back(t);
    pc += width_of(s);
  }
  return out;
}

}  // namespace snippets
