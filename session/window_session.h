// The windowed game run: the game window with its input configuration, the
// frame pacer, the frame loop that presents, plays and paces every frame, the
// host service that turns input into machine and session actions, and the
// observe debugging service beside the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/frame_loop.h"
#include "session/layout_fingerprint.h"
#include "session/tcp_mode.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace gbakiln {

struct Args;
struct RunOptions;
class HostWindow;

// One event of the assist script: at host-service step `pump`, do `kind`.
struct AssistScriptEvent {
  enum Kind : int32_t { fast_on = 0, fast_off = 1, save = 2, load = 3, rewind = 4 };
  uint64_t pump = 0;
  int32_t kind = fast_on;
  int32_t slot = 0;  // 1..10 for save and load
  std::string action;
};

// "30:save3;60:load3;..." with non-decreasing counts. False with
// *bad_event set to the first invalid event.
bool parse_assist_script(const std::string& text, std::vector<AssistScriptEvent>& events, std::string* bad_event);

// State files beside the cartridge image: "<rom>.stateN", "<rom>.suspend.state"
// and the marker "<rom>.suspend.pending" (extension replaced).
std::string slot_state_path(const std::string& rom_path, int slot);
std::string suspend_state_path(const std::string& rom_path);
std::string suspend_pending_path(const std::string& rom_path);

// What the windowed run needs of the session set-up.
struct WindowedEnv {
  GameSession* session = nullptr;
  gba::GbaBus* bus = nullptr;
  gba::GbaPpu* ppu = nullptr;
  Args* args = nullptr;
  const RunOptions* options = nullptr;
  SessionSnapshot snap;
  std::string program;  // argv[0]: its folder holds keybinds.ini and config.ini
  FramePhaseRing* phase = nullptr;
  bool has_slice_limit = false;
  uint64_t slice_limit = 0;
  bool present_in_place = false;
  float gyro_multiplier = 1.0f;
  FILE* record_file = nullptr;  // key-input record, open when recording
  std::vector<AssistScriptEvent> script;
  std::function<void()> apply_replay;
  std::function<void()> trace_memory;
  std::function<void()> widescreen;  // once per new picture frame
  // Files a state save from the observe service must never replace.
  std::vector<std::string> protected_paths;
  std::function<bool()> save_dirty;
  std::function<bool()> flush_save;
};

// The layout of WindowedEnv in this build, which the window module's table
// carries and the loader compares (session/window_module.h): every field,
// the snapshot context's included, in declaration order, and the size of
// the script's events. A field added without its line here fails the
// assertion below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define GK_ENV_FIELD(f) offsetof(WindowedEnv, f), sizeof(WindowedEnv::f)
#define GK_SNAP_FIELD(f) offsetof(WindowedEnv, snap) + offsetof(SessionSnapshot, f), sizeof(SessionSnapshot::f)
constexpr uint32_t kWindowedEnvLayout = layout_fingerprint({
    sizeof(WindowedEnv),
    alignof(WindowedEnv),
    sizeof(SessionSnapshot),
    sizeof(AssistScriptEvent),
    GK_ENV_FIELD(session),
    GK_ENV_FIELD(bus),
    GK_ENV_FIELD(ppu),
    GK_ENV_FIELD(args),
    GK_ENV_FIELD(options),
    GK_ENV_FIELD(snap),
    GK_SNAP_FIELD(session),
    GK_SNAP_FIELD(machine),
    GK_SNAP_FIELD(bus),
    GK_SNAP_FIELD(ppu),
    GK_SNAP_FIELD(rom_sha1),
    GK_ENV_FIELD(program),
    GK_ENV_FIELD(phase),
    GK_ENV_FIELD(has_slice_limit),
    GK_ENV_FIELD(slice_limit),
    GK_ENV_FIELD(present_in_place),
    GK_ENV_FIELD(gyro_multiplier),
    GK_ENV_FIELD(record_file),
    GK_ENV_FIELD(script),
    GK_ENV_FIELD(apply_replay),
    GK_ENV_FIELD(trace_memory),
    GK_ENV_FIELD(widescreen),
    GK_ENV_FIELD(protected_paths),
    GK_ENV_FIELD(save_dirty),
    GK_ENV_FIELD(flush_save),
});
static_assert((offsetof(WindowedEnv, flush_save) + sizeof(WindowedEnv::flush_save) + alignof(WindowedEnv) - 1) /
                      alignof(WindowedEnv) * alignof(WindowedEnv) ==
                  sizeof(WindowedEnv),
              "every field of WindowedEnv is in kWindowedEnvLayout, the last one last");
static_assert((offsetof(SessionSnapshot, rom_sha1) + sizeof(SessionSnapshot::rom_sha1) + alignof(SessionSnapshot) - 1) /
                      alignof(SessionSnapshot) * alignof(SessionSnapshot) ==
                  sizeof(SessionSnapshot),
              "every field of SessionSnapshot is in kWindowedEnvLayout, the last one last");
#undef GK_SNAP_FIELD
#undef GK_ENV_FIELD
#pragma GCC diagnostic pop

class WindowedRun {
 public:
  explicit WindowedRun(WindowedEnv env);
  ~WindowedRun();
  WindowedRun(const WindowedRun&) = delete;
  WindowedRun& operator=(const WindowedRun&) = delete;

  // Opens the window and reads its input configuration, starts the observe
  // service when asked, applies the window settings and starts the pacer.
  // False when the window cannot open (it says why).
  bool open();
  // The frame loop, entered with one host-service step.
  void run();
  // Stops the observe service and closes the window.
  void close();

  bool suspend_written_on_terminate() const;
  void clear_suspend_marker() const;
  HostWindow& window();
  // The set-up fills the record, replay and script parts after the window
  // has opened.
  WindowedEnv& env();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gbakiln
