// Runs a self-checking cartridge on the reference interpreter over FlatBus.
// Header-only on purpose: each program that includes it links the interpreter
// build it wants to exercise (the normal one or a deliberately broken one).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"
#include "tests/support/flat_bus.h"

namespace gktest {

inline constexpr armv4t::u32 kCartResultAddr = 0x03007FF0;
inline constexpr armv4t::u32 kCartPassWord = 0x600DC0DE;
inline constexpr armv4t::u32 kCartEntry = 0x08000000;
inline constexpr uint64_t kCartDefaultSteps = 20'000'000;

struct CartRun {
  bool halted = false;     // reached a branch to itself
  armv4t::u32 result = 0;  // word at kCartResultAddr when it stopped
  armv4t::u32 pc = 0;      // address where it stopped
  uint64_t steps = 0;      // instructions executed
  std::string error;       // why it stopped early; empty when halted

  bool passed() const { return halted && result == kCartPassWord; }
};

// Starts at the cartridge entry in System mode, ARM state, and steps until an
// executed branch to itself, an instruction the interpreter refuses, or
// max_steps.
inline CartRun run_cart(FlatBus& bus, uint64_t max_steps = kCartDefaultSteps) {
  using namespace armv4t;
  CartRun run;
  CPUState s{};
  s.r[15] = kCartEntry;
  s.cpsr.mode = 0x1F;
  s.cpsr.t = 0;
  s.thumb = false;
  char msg[128];
  while (true) {
    u32 pc = s.r[15];
    run.pc = pc;
    if (run.steps >= max_steps) {
      std::snprintf(msg, sizeof msg, "step limit %llu reached at 0x%08X", static_cast<unsigned long long>(max_steps),
                    pc);
      run.error = msg;
      break;
    }
    Instr in = s.thumb ? ThumbDecoder::decode(bus.read16(pc), pc) : ArmDecoder::decode(bus.read32(pc), pc);
    if (in.op == IrOp::B && !in.undefined && in.target == pc && Interpreter::cond_passes(in.cond, s.cpsr)) {
      run.halted = true;
      break;
    }
    StepResult r = Interpreter::step(s, bus, in, nullptr);
    if (r == StepResult::Swi || r == StepResult::Undefined || r == StepResult::NotImplemented) {
      const char* what = r == StepResult::Swi         ? "unexpected SWI"
                         : r == StepResult::Undefined ? "Undefined"
                                                      : "NotImplemented";
      std::snprintf(msg, sizeof msg, "%s at 0x%08X (%s 0x%08X)", what, pc, s.thumb ? "thumb" : "arm", in.raw);
      run.error = msg;
      break;
    }
    ++run.steps;
  }
  run.result = bus.read32(kCartResultAddr);
  return run;
}

inline CartRun run_cart_file(const std::string& path, uint64_t max_steps = kCartDefaultSteps) {
  FlatBus bus;
  std::string err;
  if (!bus.load_rom_file(path, &err)) {
    CartRun run;
    run.error = err;
    return run;
  }
  return run_cart(bus, max_steps);
}

}  // namespace gktest
