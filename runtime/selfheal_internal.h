// Shared inside the self-heal units only.
#pragma once

#include <cstdint>

#include "gba/bus.h"
#include "runtime/runtime_arm.h"
#include "src/armv4t/decode_cache.h"
#include "src/armv4t/instr.h"

namespace gbakiln {

// The interpreter's bus over the generated-code access functions, so that
// interpreted code sees device catch-up, I/O side effects and idle-loop
// disturbance exactly as generated code does.
class CatchUpBus final : public armv4t::Bus {
 public:
  explicit CatchUpBus(gba::GbaBus* bus) : bus_(bus) {}
  armv4t::u8 read8(armv4t::u32 a) override { return static_cast<armv4t::u8>(bus_read_u8(a)); }
  armv4t::u16 read16(armv4t::u32 a) override { return static_cast<armv4t::u16>(bus_read_u16(a)); }
  armv4t::u32 read32(armv4t::u32 a) override { return bus_read_u32(a); }
  void write8(armv4t::u32 a, armv4t::u8 v) override { bus_write_u8(a, v); }
  void write16(armv4t::u32 a, armv4t::u16 v) override { bus_write_u16(a, v); }
  void write32(armv4t::u32 a, armv4t::u32 v) override { bus_write_u32(a, v); }
  armv4t::u32 access_cycles(armv4t::u32 a, armv4t::u8 w, bool seq) const override {
    return bus_->access_cycles(a, w, seq);
  }

 private:
  gba::GbaBus* bus_;
};

// The decoded instructions of the bridge and the forced step, checked
// against the word fetched at every use.
armv4t::DecodeCache& interp_decode_cache();

// The switch rule: set, non-empty, first character not '0'.

}  // namespace gbakiln
