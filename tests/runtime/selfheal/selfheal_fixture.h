// A real memory map and picture unit with a cartridge image, published as
// the active devices, and runners that take a CPU cartridge from its entry
// to its final loop by dispatch (bridge, overlays, generated code) or by
// forced interpretation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gba/machine.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "tests/support/switch_env.h"
#include "src/armv4t/decoder.h"

namespace selfheal_test {

constexpr uint32_t kEntry = 0x08000000;
constexpr uint32_t kResultAddr = 0x03007FF0;
constexpr uint32_t kPassWord = 0x600DC0DE;

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// "address type name" lines of arm-none-eabi-nm.
inline std::map<std::string, uint32_t> read_nm(const std::string& path) {
  std::map<std::string, uint32_t> out;
  std::ifstream f(path);
  std::string addr, type, name;
  while (f >> addr >> type >> name) out[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  return out;
}

inline void clear_env() {
  for (const char* v : {"GBAKILN_STRICT_STATIC", "GBAKILN_SELFHEAL_VERBOSE", "GBAKILN_SELFHEAL_RECOMPILE",
                        "GBAKILN_HEAL_BACKEND", "GBAKILN_HEAL_CACHE", "GBAKILN_HEAL_TCC", "GBAKILN_HEAL_CXX",
                        "GBAKILN_SYNC_OVERLAY_HEAL", "GBAKILN_RAM_OVERLAY_HEAL", "GBAKILN_TRACE_ON_DISPATCH_MISS",
                        "GBAKILN_MISS_EWRAM_DUMP", "GBAKILN_MISS_IWRAM_DUMP", "GBAKILN_HEAL_COMPILE_TIMEOUT_MS"})
    gktest::unset_env(v);
}

inline void reset_runtime() {
  gbakiln::runtime_reset_process_state();
  g_cpu.cpsr = ARM_MODE_SYS;
  runtime_call_stack_restore(nullptr, 0);
}

struct Machine {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  std::vector<uint8_t> rom;

  explicit Machine(const std::string& image) : rom(read_file(image)) {
    machine->insert_cartridge(rom.data(), rom.size());
    bus->matrix.configure(rom.data(), rom.size());
    reset_runtime();
    gbakiln::set_active_machine(machine.get());
    runtime_init(bus);
    runtime_resync_horizon();
  }
  ~Machine() {
    gbakiln::set_active_machine(nullptr);
    reset_runtime();
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The instruction at R15 is a branch to itself (the cartridge's end).
  bool at_final_loop() {
    const uint32_t pc = g_cpu.R[15];
    const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    const armv4t::Instr in =
        thumb ? armv4t::ThumbDecoder::decode(bus->read16(pc), pc) : armv4t::ArmDecoder::decode(bus->read32(pc), pc);
    return in.op == armv4t::IrOp::B && !in.undefined && in.target == pc;
  }

  // Runs from the entry in System mode, ARM state, until the final loop.
  // forced: forced interpretation, else the host's dispatch loop.
  bool run(bool forced, uint64_t max_slices = 5000000) {
    g_cpu.cpsr = ARM_MODE_SYS;
    g_cpu.R[15] = kEntry;
    g_force_interp = forced ? 1 : 0;
    uint64_t n = 0;
    while (!at_final_loop() && n < max_slices) {
      if (forced) {
        runtime_force_interp_step();
      } else {
        gbakiln::overlay_drain_ready();
        runtime_dispatch(g_cpu.R[15]);
      }
      ++n;
    }
    g_force_interp = 0;
    return at_final_loop();
  }

  uint32_t result() { return bus->read32(kResultAddr); }
};

}  // namespace selfheal_test
