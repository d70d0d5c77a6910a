// Random request lines into the debugging service's dispatcher, against a
// machine with fake callbacks that never touch the host.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fake fake;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string reply;
  bool quit = false;
  gbakiln::debug::dispatch(fake.ctx, line, reply, quit);
  // Every reply is one JSON object on one line.
  if (reply.empty() || reply.front() != '{' || reply.back() != '}' || reply.find('\n') != std::string::npos) {
    __builtin_trap();
  }
  g_runtime_break_pc = 0;
  return 0;
}
