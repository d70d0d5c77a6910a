// Runs BIOS services two ways over identical flat memory maps: the BIOS
// stand-in image on the reference interpreter (entered at the SWI vector in
// Supervisor mode, as the instruction would) and the high-level calls behind
// g_bios_hle_hook (over the flat bus functions of the test runtime).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runtime/bios_hle.h"
#include "runtime/runtime_arm.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"
#include "tests/support/flat_bus.h"
#include "tests/support/flat_runtime.h"

namespace biostest {

using armv4t::u16;
using armv4t::u32;
using armv4t::u8;

// Where the calling SWI instruction sits; the stand-in reads its comment
// field there.
inline constexpr u32 kCallerPc = 0x03007000;
inline constexpr u32 kSysStack = 0x03007F00;
inline constexpr u32 kIrqStack = 0x03007FA0;
inline constexpr u32 kSvcStack = 0x03007FE0;
// Caller registers r4-r12 and lr start with these, to show they survive.
inline u32 caller_reg(int n) { return 0x40404000u + static_cast<u32>(n) * 0x11u; }
inline constexpr u32 kCallerLr = 0x0BADF00Du;
inline constexpr u32 kCallerFlags = 0x60000000u;  // Z and C set

inline std::vector<u8> load_standin() {
  std::ifstream in(GK_BIOS_STANDIN, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline const std::vector<u8>& standin_image() {
  static const std::vector<u8> image = load_standin();
  return image;
}

// Memory windows the comparisons look at (the top of the internal work RAM
// holds the stacks of the stand-in and is left out).
struct Window {
  u32 base;
  u32 size;
};
inline const std::vector<Window>& compared_windows() {
  static const std::vector<Window> w = {
      {0x02000000, 0x20000}, {0x03000000, 0x7000}, {0x04000000, 0x400},
      {0x05000000, 0x400},   {0x06000000, 0x8000}, {0x07000000, 0x400},
  };
  return w;
}

inline std::vector<u8> snapshot(gktest::FlatBus& bus) {
  std::vector<u8> out;
  for (const Window& w : compared_windows())
    for (u32 a = 0; a < w.size; ++a) out.push_back(bus.read8(w.base + a));
  return out;
}

// First differing address of two snapshots, or 0 when equal.
inline u32 first_difference(const std::vector<u8>& a, const std::vector<u8>& b) {
  size_t i = 0;
  for (const Window& w : compared_windows()) {
    for (u32 k = 0; k < w.size; ++k, ++i)
      if (a[i] != b[i]) return w.base + k;
  }
  return 0;
}

struct Outcome {
  bool ok = false;
  std::string error;
  u32 r[16] = {};
  u32 cpsr = 0;
  uint64_t steps = 0;
  uint64_t cycles = 0;  // high-level side: cycles charged
  int handled = 0;      // high-level side: hook result
  std::vector<u8> memory;
};

using Setup = std::function<void(gktest::FlatBus&)>;

inline u32 packed_caller_cpsr(bool thumb) { return kCallerFlags | 0x1Fu | (thumb ? 0x20u : 0u); }

// Steps the interpreter until R15 == stop in System mode; false on a step
// limit or an instruction the interpreter refuses.
inline bool run_until(armv4t::CPUState& s, gktest::FlatBus& bus, u32 stop, uint64_t max_steps, Outcome& out) {
  using namespace armv4t;
  while (!(s.r[15] == stop && s.cpsr.mode == 0x1F)) {
    if (out.steps >= max_steps) {
      out.error = "step limit at " + std::to_string(s.r[15]);
      return false;
    }
    const u32 pc = s.r[15];
    Instr in = s.thumb ? ThumbDecoder::decode(bus.read16(pc), pc) : ArmDecoder::decode(bus.read32(pc), pc);
    StepResult r = Interpreter::step(s, bus, in, nullptr);
    if (r == StepResult::Swi || r == StepResult::Undefined || r == StepResult::NotImplemented) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "interpreter stopped (%d) at 0x%08X raw 0x%08X", static_cast<int>(r), pc, in.raw);
      out.error = msg;
      return false;
    }
    ++out.steps;
  }
  return true;
}

// Caller state in System mode with the stand-in's stacks in the banks.
inline armv4t::CPUState caller_state(const u32 regs[4], bool thumb, u32 pc) {
  armv4t::CPUState s{};
  for (int i = 0; i < 4; ++i) s.r[i] = regs[i];
  for (int i = 4; i <= 12; ++i) s.r[i] = caller_reg(i);
  s.r[13] = kSysStack;
  s.r[14] = kCallerLr;
  s.r[15] = pc;
  armv4t::cpsr_unpack(s.cpsr, packed_caller_cpsr(thumb));
  s.thumb = thumb;
  s.r13_bank[2] = kIrqStack;
  s.r13_bank[3] = kSvcStack;
  return s;
}

// The stand-in: the SWI instruction at kCallerPc, entered at vector 0x08.
inline Outcome run_standin(u32 swi, const u32 regs[4], const Setup& setup, bool thumb, uint64_t max_steps = 50'000'000,
                           bool keep_memory = true) {
  Outcome out;
  auto bus = std::make_unique<gktest::FlatBus>();
  bus->load_bios(standin_image());
  if (setup) setup(*bus);
  u32 ret;
  if (thumb) {
    bus->write16(kCallerPc, static_cast<u16>(0xDF00u | (swi & 0xFFu)));
    ret = kCallerPc + 2;
  } else {
    // Low comment bits set: only bits 16-23 name the service.
    bus->write32(kCallerPc, 0xEF000000u | ((swi & 0xFFu) << 16) | 0xA5C3u);
    ret = kCallerPc + 4;
  }
  armv4t::CPUState s = caller_state(regs, thumb, kCallerPc);
  armv4t::Interpreter::enter_swi(s, ret, thumb);
  out.ok = run_until(s, *bus, ret, max_steps, out);
  for (int i = 0; i < 16; ++i) out.r[i] = s.r[i];
  out.cpsr = armv4t::cpsr_pack(s.cpsr);
  if (keep_memory) out.memory = snapshot(*bus);
  return out;
}

// The high-level call through the installed hook.
inline Outcome run_hle(u32 swi, const u32 regs[4], const Setup& setup, bool keep_memory = true) {
  Outcome out;
  auto bus = std::make_unique<gktest::FlatBus>();
  if (setup) setup(*bus);
  gktest::flat_runtime_attach(bus.get());
  gktest::flat_runtime_reset();
  gba::bios_hle_set_mode(gba::kBiosHleHigh);
  g_cpu = ArmCpuState{};
  for (int i = 0; i < 4; ++i) g_cpu.R[i] = regs[i];
  for (int i = 4; i <= 12; ++i) g_cpu.R[i] = caller_reg(i);
  g_cpu.R[13] = kSysStack;
  g_cpu.R[14] = kCallerLr;
  g_cpu.R[15] = kCallerPc + 4;
  g_cpu.cpsr = packed_caller_cpsr(false);
  out.handled = g_bios_hle_hook ? g_bios_hle_hook(swi) : 0;
  out.ok = true;
  for (int i = 0; i < 16; ++i) out.r[i] = g_cpu.R[i];
  out.cpsr = g_cpu.cpsr;
  out.cycles = g_runtime_cycles;
  if (keep_memory) out.memory = snapshot(*bus);
  gktest::flat_runtime_attach(nullptr);
  return out;
}

}  // namespace biostest
