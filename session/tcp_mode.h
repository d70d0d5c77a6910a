// The headless debugging mode: the guest on a worker thread, the debugging
// service on the session's thread until a client sends quit; plus the
// session's state-file load with its after-load steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
class GbaPpu;
class Machine;
}  // namespace gba

namespace gbakiln {

struct GameSession;
struct RunOptions;

// The snapshot context of every save and load of the session.
struct SessionSnapshot {
  GameSession* session = nullptr;
  gba::Machine* machine = nullptr;  // what a state file holds
  gba::GbaBus* bus = nullptr;       // the machine's bus and picture unit
  gba::GbaPpu* ppu = nullptr;
  std::string rom_sha1;
};

// Saves the machine into a state file.
bool session_save_state(const SessionSnapshot& snap, const char* path, std::string& err);

// Loads a state file; on success also stops the mod audio, takes the frame
// counter into last_slice_frame, zeroes the cycle counter, resets the
// fingerprint ring and bumps the state epoch. On failure nothing changed.
bool session_load_state(const SessionSnapshot& snap, const char* path, std::string& err);

// The machine as snapshot bytes, and back (a rewind point: the after-load
// steps of a file load, the mod audio notification among them).
bool session_save_state_bytes(const SessionSnapshot& snap, std::vector<uint8_t>& out, std::string& err);
bool session_load_state_bytes(const SessionSnapshot& snap, const std::vector<uint8_t>& bytes, std::string& err);

struct TcpModeEnv {
  SessionSnapshot snap;
  const RunOptions* options = nullptr;
  int port = 0;
  std::function<void()> trace_memory;  // memory trace pass after a VBlank run
  // The battery save: dirty test and flush, run on the guest's thread between
  // slices on the frame loop's rule (60 frames after the last flush).
  std::function<bool()> save_dirty;
  std::function<bool()> flush_save;
  // Files the service must never write: the running ROM, BIOS and battery
  // save (empty entries are skipped).
  std::vector<std::string> protected_paths;
};

// Why the debugging service may not save a state at path: one of the
// protected files, a link, a folder, FIFO or other non-regular file, or an
// existing file that is no state ("GBAS"). Empty when the save may go ahead
// (a new file, or an earlier state replaced).
std::string state_save_refusal(const std::string& path, const std::vector<std::string>& protected_paths);

// The debugging service's state save: state_save_refusal, checked again
// as the file is written (created exclusively, or an earlier state
// replaced atomically).
bool service_save_state(const SessionSnapshot& snap, const std::string& path,
                        const std::vector<std::string>& protected_paths, std::string& err);

// The debugging service's fingerprint save ("GFP1"), under the same rule
// (a new file, or an earlier fingerprint file replaced). The records
// written; 0 with err set when none were recorded (no file is written) or
// the file could not be written.
uint32_t service_save_fingerprints(const std::string& path, const std::vector<std::string>& protected_paths,
                                   std::string& err);

// The debugging service's extension hook of every session: the touch
// commands first, then the game's own debug commands when it has them.
std::function<bool(const std::string& line, std::string& reply)> session_extension_hook(const RunOptions* options);

// Serves the debugging service on 127.0.0.1:port until quit, then stops the
// guest worker. True when the service ran and ended normally and the worker
// was stopped.
bool run_tcp_mode(TcpModeEnv& env);

}  // namespace gbakiln
