#include "src/armv4t/decode_cache.h"

#include "src/armv4t/decoder.h"

namespace armv4t {

DecodeCache::DecodeCache() : slots_(new CachedInstr[kSlots]) {}

void DecodeCache::clear() {
  for (u32 i = 0; i < kSlots; ++i) slots_[i] = CachedInstr{};
}

void DecodeCache::fill(CachedInstr& e, u32 addr, bool thumb, u32 word) {
  e.in = thumb ? ThumbDecoder::decode(static_cast<u16>(word), addr) : ArmDecoder::decode(word, addr);
  e.handler = Interpreter::handler_for(e.in);
  e.addr = addr;
  e.word = word;
  e.state = thumb ? CachedInstr::kThumb : CachedInstr::kArm;
}

}  // namespace armv4t
