// Decoded instructions by address, and the interpreter's dispatch through
// them.
#include <gtest/gtest.h>

#include <cstring>

#include "src/armv4t/decode_cache.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"

using namespace armv4t;

// Checks the interpreter's quick paths against the plain rules. Two condition tests are compared
// over all 256 pairs of condition and NZCV flags. Cache entries are compared with a fresh decode
// and the handler chosen for it, while one cache is fed changing words, states and addresses.
// Records built by hand are then executed to see which result they end in.
TEST(Interpreter, TableConditionMatchesConditionRule) {
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned f = 0; f < 16; ++f) {
      CPSR p{};
      p.mode = 0x1F;
      p.n = (f >> 3) & 1;
      p.z = (f >> 2) & 1;
      p.c = (f >> 1) & 1;
      p.v = f & 1;
      EXPECT_EQ(Interpreter::passes(static_cast<Cond>(c), p), Interpreter::cond_passes(static_cast<Cond>(c), p))
          << "cond " << c << " nzcv " << f;
    }
  }
}

namespace {

// The byte compare takes in padding, so it relies on the decoders clearing the whole record before
// they fill it.
bool same_record(const Instr& a, const Instr& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Instr decoded(u32 word, u32 addr, bool thumb) {
  return thumb ? ThumbDecoder::decode(static_cast<u16>(word), addr) : ArmDecoder::decode(word, addr);
}

}  // namespace

TEST(DecodeCache, EntryFollowsTheWordStateAndAddress) {
  DecodeCache cache;
  constexpr u32 kAddr = 0x03000100;
  constexpr u32 kOther = kAddr + 2 * DecodeCache::kSlots;  // the same slot
  struct Step {
    const char* what;
    u32 addr;
    bool thumb;
    u32 word;
  };
  // The order matters: each lookup meets the entry that the one before it left. From the third
  // step on, at least one of word, state and address differs from that entry, so a stale record
  // would show.
  const Step steps[] = {
      {"first decode", kAddr, false, 0xE3A00001},       // mov r0, #1
      {"again, unchanged", kAddr, false, 0xE3A00001},   //
      {"the word changed", kAddr, false, 0xE3A00002},   // mov r0, #2
      {"same word, Thumb state", kAddr, true, 0x0002},  // lsl r2, r0, #0
      {"another address, same slot", kOther, true, 0x0002}, {"back to the first", kAddr, false, 0xE3A00002},
  };
  for (const Step& s : steps) {
    const CachedInstr& e = cache.lookup(s.addr, s.thumb, s.word);
    const Instr want = decoded(s.word, s.addr, s.thumb);
    EXPECT_TRUE(same_record(e.in, want)) << s.what;
    EXPECT_EQ(e.handler, Interpreter::handler_for(want)) << s.what;
    EXPECT_EQ(e.word, s.word) << s.what;
  }
}

TEST(DecodeCache, ClearForgetsEntries) {
  DecodeCache cache;
  // Held as a pointer so that the same entry can be read after clear(), which has to reset entries
  // in place.
  const CachedInstr* e = &cache.lookup(0x08000000, false, 0xE3A00001);
  ASSERT_EQ(e->state, CachedInstr::kArm);
  cache.clear();
  EXPECT_EQ(e->state, CachedInstr::kEmpty);
  // A table that starts all zero holds an entry for address 0 and word 0 that
  // must still count as empty, in both states and after a second clear.
  cache.clear();
  for (bool thumb : {false, true}) {
    DecodeCache fresh;
    const CachedInstr& z = fresh.lookup(0, thumb, 0);
    EXPECT_EQ(z.state, thumb ? CachedInstr::kThumb : CachedInstr::kArm);
    EXPECT_EQ(z.handler, Interpreter::handler_for(thumb ? ThumbDecoder::decode(0, 0) : ArmDecoder::decode(0, 0)));
  }
}

TEST(Interpreter, HandlerForUnusualRecords) {
  Instr und = ArmDecoder::decode(0xE7F000F0, 0x08000000);
  ASSERT_TRUE(und.undefined);
  Instr blx{};
  blx.op = IrOp::BLX;
  blx.cond = Cond::al;
  Instr beyond{};
  beyond.op = static_cast<IrOp>(44);
  beyond.cond = Cond::al;
  // Op 0 is UND, yet the undefined flag stays clear. The expected NotImplemented shows that the
  // flag, not the op, leads to Undefined.
  Instr zero{};
  zero.cond = Cond::al;
  CPUState s{};
  s.cpsr.mode = 0x1F;
  struct NullBus : Bus {
    u8 read8(u32) override { return 0; }
    u16 read16(u32) override { return 0; }
    u32 read32(u32) override { return 0; }
    void write8(u32, u8) override {}
    void write16(u32, u16) override {}
    void write32(u32, u32) override {}
  } bus;
  const struct {
    const Instr* in;
    StepResult want;
  } cases[] = {{&und, StepResult::Undefined},
               {&blx, StepResult::NotImplemented},
               {&beyond, StepResult::NotImplemented},
               {&zero, StepResult::NotImplemented}};
  for (const auto& c : cases) {
    u32 cycles = 0;
    s.r[15] = c.in->addr;
    EXPECT_EQ(Interpreter::execute(s, bus, *c.in, Interpreter::handler_for(*c.in), &cycles), c.want);
    // An instruction that does not run still reports one cycle and leaves r15 on itself, so the
    // caller can tell where it stopped.
    EXPECT_EQ(cycles, 1u);
    EXPECT_EQ(s.r[15], c.in->addr);
  }
}
