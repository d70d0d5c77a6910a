// Random request lines into the debugging service's dispatcher, against a
// machine with fake callbacks that never touch the host.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "debug/debug_commands.h"
#include "debug/tcp_debug_server.h"
#include "gba/machine.h"
#include "runtime/runtime_arm.h"

namespace {

struct Fake {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  ArmCpuState cpu{};
  uint64_t frames = 0;
  gbakiln::debug::TcpDebugServer::Context ctx;
  Fake() {
    ctx.cpu = &cpu;
    ctx.bus = bus;
    ctx.ppu = ppu;
    ctx.sync_frames = &frames;
    ctx.step = [this] { return ++frames % 7 != 0; };
    ctx.step_inst = [] { return true; };
    ctx.savestate_save = [](const char*, std::string& err) {
      err = "no \"disk\" \\ here";
      return false;
    };
    ctx.savestate_load = [](const char*, std::string&) { return true; };
    ctx.fp_save = [](const char*, std::string&) { return 3u; };
    ctx.trace_copy = [](RuntimeTraceEntry* out, uint32_t cap) {
      for (uint32_t i = 0; i < cap && i < 5; ++i) out[i] = RuntimeTraceEntry{};
      return cap < 5 ? cap : 5u;
    };
    ctx.misses_query = [] { return std::string("{\"ok\":true,\"misses\":[]}"); };
    ctx.run_status = [] { return std::string("{\"ok\":true,\"run\":\"paused\"}"); };
  }
};

// Commands are chosen by the request's "cmd" member; random bytes would
// hardly ever spell one, so the first byte picks a command to put in front
// of the rest (or, past the list, leaves the line as it came).
const char* const kCommands[] = {
    "ping",          "run_frames",     "frame",        "step_inst",      "step",       "step_to_vblank", "continue",
    "resume",        "pause",          "run_status",   "read_oam",       "read_pal",   "read_vram",      "read_iwram",
    "read_ewram",    "read_io",        "matrix_state", "m4a_dump",       "m4a_detect", "set_keyinput",   "set_break_pc",
    "symbol",        "ppu_state",      "screenshot",   "audio_samples",  "audio_cap",  "audio_state",    "audio_trace",
    "runtime_trace", "cyc_anchor",     "irq_cap",      "mmio_cap",       "state_hash", "registers",      "counters",
    "misses",        "savestate_save", "fp_save",      "savestate_load", "quit",       "bogus"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fake fake;
  std::string line;
  const size_t n_commands = sizeof kCommands / sizeof kCommands[0];
  if (size > 0 && data[0] < n_commands) {
    line = std::string("{\"cmd\":\"") + kCommands[data[0]] + "\",";
    line.append(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    line.assign(reinterpret_cast<const char*>(data), size);
  }
  std::string reply;
  bool quit = false;
  gbakiln::debug::dispatch(fake.ctx, line, reply, quit);
  // Every reply is one JSON object on one line.
  if (reply.empty() || reply.front() != '{' || reply.back() != '}' || reply.find('\n') != std::string::npos) {
    __builtin_trap();
  }
  // Only a request whose command is quit ends the service.
  std::string name;
  if (quit && !(gbakiln::debug::cmd::command_name(line, name) && name == "quit")) __builtin_trap();
  g_runtime_break_pc = 0;
  return 0;
}
