// The headless debugging mode: the guest on a worker thread, the debugging
// service on the session's thread until a client sends quit; plus the
// session's state-file load with its after-load steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace gbakiln {

struct GameSession;
struct RunOptions;

// The snapshot context of every save and load of the session.
struct SessionSnapshot {
  GameSession* session = nullptr;
  gba::GbaBus* bus = nullptr;
  gba::GbaPpu* ppu = nullptr;
  std::string rom_sha1;
};

// Saves the machine into a state file.
bool session_save_state(const SessionSnapshot& snap, const char* path, std::string& err);

// Loads a state file; on success also stops the mod audio, takes the frame
// counter into last_slice_frame, zeroes the cycle counter, resets the
// fingerprint ring and bumps the state epoch. On failure nothing changed.
bool session_load_state(const SessionSnapshot& snap, const char* path, std::string& err);

struct TcpModeEnv {
  SessionSnapshot snap;
  const RunOptions* options = nullptr;
  int port = 0;
  std::function<void()> trace_memory;  // memory trace pass after a VBlank run
};

// Serves the debugging service on 127.0.0.1:port until quit, then stops the
// guest worker. True when the service ran and ended normally and the worker
// was stopped.
bool run_tcp_mode(TcpModeEnv& env);

}  // namespace gbakiln
