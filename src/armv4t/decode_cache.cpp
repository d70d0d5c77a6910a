/*
 * Fills and empties the decode table: a miss decodes the word, attaches its handler and flags, and
 * marks the table as used so that clear() has work to do.
 */
#include "src/armv4t/decode_cache.h"

#include "src/armv4t/decoder.h"

namespace armv4t {

static_assert(CachedInstr::kEmpty == 0, "an all-zero entry must be empty");

DecodeCache::DecodeCache() : slots_(kSlots) {}

void DecodeCache::clear() {
  if (!filled_) return;  // still all zero: leave its pages untouched
  for (u32 i = 0; i < kSlots; ++i) slots_[i].e = CachedInstr{};
  filled_ = false;
}

namespace {

u8 run_flags(const Instr& in) {
  // The decoder leaves op at zero for undefined encodings, so op says nothing about them.
  if (in.undefined) return 0;
  const IrOp op = in.op;
  u8 f = 0;
  if (is_single_store(op) || op == IrOp::STM || is_swap(op)) f |= CachedInstr::kWritesMemory;
  if (op == IrOp::BX || op == IrOp::MSR) f |= CachedInstr::kMayChangeState;
  return f;
}

}  // namespace

void DecodeCache::fill(CachedInstr& e, u32 addr, bool thumb, u32 word) {
  e.in = thumb ? ThumbDecoder::decode(static_cast<u16>(word), addr) : ArmDecoder::decode(word, addr);
  e.handler = Interpreter::handler_for(e.in);
  e.run_flags = run_flags(e.in);
  e.addr = addr;
  // The whole word is kept even for Thumb, because lookup compares it unmasked.
  e.word = word;
  e.state = thumb ? CachedInstr::kThumb : CachedInstr::kArm;
  filled_ = true;
}

}  // namespace armv4t
