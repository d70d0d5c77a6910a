// A machine for the debugging service's tests: a real bus and picture unit
// on the heap, a register file, counters and callbacks that record calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "debug/tcp_debug_server.h"
#include "gba/machine.h"
#include "runtime/runtime_arm.h"
#include "src/armv4t/interpreter.h"

// Stands in for a running machine behind the debug server: a test builds a Context from it, sends
// request lines through ask() and then looks at the reply and the recorded calls. The Context
// holds pointers into this object and callbacks that capture it, so the object must stay in place
// and outlive every Context made from it.
struct FakeMachine {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  ArmCpuState cpu{};
  uint64_t frames = 0;
  int step_calls = 0;
  int step_fail_at = 0;  // 1-based call that returns false, 0 never
  int step_inst_calls = 0;
  std::vector<std::string> saved_paths;
  std::vector<std::string> loaded_paths;
  // Shared by the save and load callbacks, as is save_ok.
  std::string save_error;
  bool save_ok = true;
  // All values differ, so a reply that mixes up two counters is noticed.
  uint64_t steps = 11, irq = 12, swi = 13, halt = 14, vbl = 15, cyc = 16, sync = 17;
  uint32_t last_cycles = 18;

  FakeMachine() {
    bus->audio.reset();
    for (int i = 0; i < 16; ++i) cpu.R[i] = 0x100u + static_cast<uint32_t>(i);
    cpu.cpsr = 0x6000001Fu;
  }

  // Only what a test asks for is wired.
  gbakiln::debug::TcpDebugServer::Context bare() const { return {}; }

  gbakiln::debug::TcpDebugServer::Context full() {
    gbakiln::debug::TcpDebugServer::Context c;
    c.cpu = &cpu;
    c.bus = bus;
    c.ppu = ppu;
    c.sync_frames = &frames;
    c.step = [this] {
      ++step_calls;
      // With step_fail_at = 3, two calls raise frames to 2 and the third returns false without
      // counting a frame.
      if (step_fail_at && step_calls == step_fail_at) return false;
      ++frames;
      return true;
    };
    c.step_inst = [this] {
      ++step_inst_calls;
      cpu.R[15] += 2;
      return true;
    };
    c.savestate_save = [this](const char* path, std::string& err) {
      saved_paths.emplace_back(path);
      err = save_error;
      return save_ok;
    };
    c.savestate_load = [this](const char* path, std::string& err) {
      loaded_paths.emplace_back(path);
      err = save_error;
      return save_ok;
    };
    c.fp_save = [](const char*, std::string&) { return 42u; };
    c.misses_query = [] { return std::string("{\"ok\":true,\"misses\":[1]}"); };
    c.run_status = [] { return std::string("{\"ok\":true,\"run\":\"x\"}"); };
    return c;
  }

  // Call it after full(): it points sync_frames at the fixed value 17 instead of the counter that
  // step advances.
  void wire_counters(gbakiln::debug::TcpDebugServer::Context& c) {
    c.steps = &steps;
    c.irq_entries = &irq;
    c.swi_entries = &swi;
    c.halt_steps = &halt;
    c.vblank_irqs_raised = &vbl;
    c.cycles_elapsed = &cyc;
    c.sync_frames = &sync;
    c.last_step_cycles = &last_cycles;
  }
};

inline std::string ask(const gbakiln::debug::TcpDebugServer::Context& c, std::string_view line,
                       bool* quit_out = nullptr) {
  // The preset text shows up in a test if dispatch leaves the reply untouched.
  std::string reply = "stale";
  bool quit = false;
  gbakiln::debug::dispatch(c, line, reply, quit);
  if (quit_out) *quit_out = quit;
  return reply;
}
