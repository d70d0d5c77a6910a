// The TCP debugging service: one client at a time on 127.0.0.1, one request
// per line, one JSON reply line per request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/socket.h"

struct ArmCpuState;
struct RuntimeTraceEntry;
namespace armv4t {
struct CPUState;
}
namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace gbakiln::debug {

class TcpDebugServer {
 public:
  // What the host hands the service: where to read the machine and how to
  // change it. Empty callbacks and null pointers count as not wired.
  struct Context {
    armv4t::CPUState* fallback_cpu = nullptr;
    ArmCpuState* cpu = nullptr;
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    std::function<bool()> step;
    std::function<bool()> step_inst;
    std::function<bool(const char* path, std::string& err)> savestate_save;
    std::function<bool(const char* path, std::string& err)> savestate_load;
    // Records written; a refusal or failure sets err (the count is then
    // not reported).
    std::function<uint32_t(const char* path, std::string& err)> fp_save;
    std::function<uint32_t(RuntimeTraceEntry* out, uint32_t capacity)> trace_copy;
    const uint64_t* irq_entries = nullptr;
    const uint64_t* swi_entries = nullptr;
    const uint64_t* halt_steps = nullptr;
    const uint64_t* vblank_irqs_raised = nullptr;
    const uint64_t* steps = nullptr;
    const uint64_t* cycles_elapsed = nullptr;
    const uint32_t* last_step_cycles = nullptr;
    const uint64_t* sync_frames = nullptr;
    std::function<std::string()> misses_query;
    std::function<void()> resume;
    std::function<void()> pause;
    std::function<std::string()> run_status;
    std::function<bool(const std::string& line, std::string& reply)> extension;
    // Optional: runs one request's handling while the guest is held still
    // (the headless run control parks a free-running worker around it).
    // False with err set when the guest could not be held; the line is then
    // answered with that error instead.
    std::function<bool(const std::function<void()>& body, std::string& err)> hold_guest;
  };

  // Longest run of bytes allowed to wait without a newline.
  static constexpr size_t kMaxPending = 0x40000;
  static constexpr size_t kChunk = 4096;
  // A client that has sent nothing for this long since its last reply is
  // dropped once another client is waiting to connect.
  static constexpr std::chrono::milliseconds kIdleTimeout{30000};

  TcpDebugServer() = default;
  ~TcpDebugServer() = default;
  TcpDebugServer(const TcpDebugServer&) = delete;
  TcpDebugServer& operator=(const TcpDebugServer&) = delete;

  // Serves clients on 127.0.0.1:port until a client sends quit or stop() is
  // called. False when set-up failed. Port 0 binds a free port; bound_port()
  // tells which once the listening line has been printed.
  bool run(int port, const Context& ctx);
  // Any thread, any time: ends run() (before, during or after it).
  void stop();
  // Port actually listened on, or 0 before the socket was bound.
  int bound_port() const { return bound_port_.load(); }
  // The idle time after which a client gives way to a waiting one (tests
  // shorten it); takes effect from the next wait.
  void set_idle_timeout(std::chrono::milliseconds t) { idle_timeout_ms_.store(t.count()); }

 private:
  // Serves one connected client; true when it sent quit.
  bool serve_client(platform::socket_t c, platform::socket_t listener, const Context& ctx);
  // Waits for the client's next bytes; false when it has been idle too long
  // and another client is waiting.
  bool wait_for_client(platform::socket_t c, platform::socket_t listener,
                       std::chrono::steady_clock::time_point last_activity) const;

  std::atomic<bool> stop_flag{false};
  std::atomic<platform::socket_t> listen_socket{platform::kInvalidSocket};
  std::atomic<platform::socket_t> client_socket{platform::kInvalidSocket};
  std::atomic<int> bound_port_{0};
  std::atomic<int64_t> idle_timeout_ms_{kIdleTimeout.count()};
  std::mutex client_mutex_;
};

// Answers one request line into reply (no newline). Sets quit for the quit
// command and never clears it.
void dispatch(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply, bool& quit);

}  // namespace gbakiln::debug
