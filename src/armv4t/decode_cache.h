// Decoded instructions by address for the interpreter's callers. Each entry
// keeps the instruction word it was decoded from; a lookup passes the word
// fetched at that address now and an entry whose word differs is decoded
// again. So the cache follows every way code memory changes (bus writes,
// stores of generated code, DMA, a state load) without being told.
#pragma once

#include <cstdint>

#include "base/zeroed_buffer.h"
#include "src/armv4t/interpreter.h"

namespace armv4t {

struct CachedInstr {
  u32 addr = 0;
  u32 word = 0;
  u8 state = kEmpty;  // kEmpty, or the instruction set it was decoded in
  u8 run_flags = 0;   // kWritesMemory, kMayChangeState
  Interpreter::Handler handler = nullptr;
  Instr in{};

  static constexpr u8 kEmpty = 0;
  static constexpr u8 kArm = 1;
  static constexpr u8 kThumb = 2;

  // A store, block store or swap.
  static constexpr u8 kWritesMemory = 1;
  // An instruction that can switch the instruction set without ending in an
  // exception return (bx, msr).
  static constexpr u8 kMayChangeState = 2;
};

class DecodeCache {
 public:
  static constexpr u32 kSlots = 1u << 14;

  DecodeCache();

  // The record of `word` at `addr` in the given state, decoded on a miss.
  const CachedInstr& lookup(u32 addr, bool thumb, u32 word) {
    return thumb ? lookup_in<true>(addr, word) : lookup_in<false>(addr, word);
  }

  // The same for a state known at compile time.
  template <bool THUMB>
  const CachedInstr& lookup_in(u32 addr, u32 word) {
    CachedInstr& e = slots_[(addr >> 1) & (kSlots - 1)].e;
    if (e.addr == addr && e.word == word && e.state == (THUMB ? CachedInstr::kThumb : CachedInstr::kArm)) [[likely]]
      return e;
    fill(e, addr, THUMB, word);
    return e;
  }

  // Forgets every entry.
  void clear();

 private:
  void fill(CachedInstr& e, u32 addr, bool thumb, u32 word);

  // An entry padded to a power of two, so that finding the slot is a shift.
  struct Slot {
    CachedInstr e;
    u8 pad[128 - sizeof(CachedInstr)];
  };
  static_assert(sizeof(Slot) == 128);

  // Fresh zero pages (an all-zero entry is empty): a run that interprets
  // little never touches most of the table.
  gbakiln::ZeroedBuffer<Slot> slots_;
  bool filled_ = false;  // an entry was decoded since the table was made
};

}  // namespace armv4t
