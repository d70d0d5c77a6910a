// A real memory map and picture unit published as the active devices, with
// the runtime's scheduler state reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/machine.h"
#include "runtime/guest_fault.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"

namespace machine_test {

constexpr uint32_t kIe = 0x04000200, kIf = 0x04000202, kIme = 0x04000208;
constexpr uint32_t kDispcnt = 0x04000000, kDispstat = 0x04000004, kVcount = 0x04000006;
constexpr uint32_t kHaltcnt = 0x04000301;
constexpr uint32_t kIwramFlag = 0x03000010;

// Guest code of guest_code.cpp: addresses and the interrupt handler's knobs.
constexpr uint32_t kPollLoop = 0x08000100, kPollExit = 0x0800010C;
constexpr uint32_t kVcountSpin = 0x08000200, kVcountSpinExit = 0x08000206;
constexpr uint32_t kVcountLate = 0x08000300, kVcountLateExit = 0x08000308;
constexpr uint32_t kSelfBranch = 0x08000400;                          // Thumb b . (0xE7FE)
constexpr uint32_t kBitPoll = 0x08000500, kBitPollExit = 0x08000506;  // ldrh r1,[r0]; tst r1,r2; beq

struct HandlerConfig {
  bool reenable = false;      // clear I at level 1 so a second interrupt nests
  bool halt_once = false;     // write HALTCNT once
  bool clear_ie = false;      // write IE = 0 before halting (nothing can end the halt)
  bool quit = false;          // the host asks to quit from inside the handler
  bool spin_forever = false;  // never reach the exception return
  bool count_flag = false;    // add 1 to the word at kIwramFlag
  bool storm = false;         // request VBlank again and clear I at every level: nests without end
};
struct HandlerEntry {
  uint32_t depth, lr, cpsr, r13, spsr, acked;
  uint64_t cycles;  // g_runtime_cycles at the handler's first instruction
};
struct SwiEntry {
  uint32_t cpsr, lr, r13, spsr;
};
extern HandlerConfig g_handler;
extern std::vector<HandlerEntry> g_handler_log;
extern std::vector<SwiEntry> g_swi_log;
extern uint64_t g_handler_spins;
extern bool g_poll_loop_stores;
void reset_guest_code();

struct Machine {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  // A machine straight from power-on.
  void renew() {
    machine = std::make_unique<gba::Machine>();
    bus = &machine->bus;
    ppu = &machine->ppu;
  }
};

// The settings every machine test starts from: idle elision off, the CPU in
// System mode with the stacks the BIOS would leave.
inline void machine_test_settings() {
  g_idle_elision_on = false;
  g_vcount_spin_elision = 1;
  g_cpu.cpsr = ARM_MODE_SYS;
  g_cpu.R[13] = 0x03007F00;
  g_cpu.r13_bank[ARM_BANK_IRQ] = 0x03007FA0;
  g_cpu.r13_bank[ARM_BANK_SVC] = 0x03007FE0;
}

inline void reset_runtime_state() {
  gbakiln::runtime_reset_process_state();
  gbakiln::clear_guest_fault();
  machine_test_settings();
}

class MachineTest : public ::testing::Test {
 public:
  void SetUp() override {
    reset_runtime_state();
    reset_guest_code();
    m.renew();
    gbakiln::set_active_machine(m.machine.get());
    runtime_init(m.bus);
    runtime_resync_horizon();
  }
  void TearDown() override {
    gbakiln::set_active_machine(nullptr);
    reset_runtime_state();
  }
  gba::GbaIo& io() { return m.bus->io; }
  // Charges n cycles in steps of `chunk`, as a run of instructions would.
  void charge(uint64_t n, uint32_t chunk = 4) {
    while (n > 0) {
      const uint32_t c = n < chunk ? static_cast<uint32_t>(n) : chunk;
      runtime_tick(c);
      n -= c;
    }
  }
  // Enables one interrupt source with IME and IE (delivery still needs I clear).
  void enable_irqs(uint16_t ie) {
    bus_write_u16(kIe, ie);
    bus_write_u16(kIme, 1);
  }

  Machine m;
};

// Records the lines the picture unit renders.
class LineLog : public gba::PpuObserver {
 public:
  void before_scanline(const gba::GbaPpu&, uint32_t line, uint16_t, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*) override {
    lines.push_back(line);
  }
  void after_latch() override {}
  std::vector<uint32_t> lines;
};

}  // namespace machine_test
