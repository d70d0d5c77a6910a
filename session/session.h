// The game session as an object: one run of the game, from the run
// arguments to the exit code.
//
// Set-up is a chain of step functions, each of which may end the session.
// Whatever a step installs (runtime hooks, the machine published to the
// runtime, the runtime itself, the overlay loader with its compile thread,
// trace files) is held by a guard member, so every way out undoes it in
// reverse order of installation, without a hand-written clean-up list at each
// exit. The normal end (shut_down) runs the ordered shutdown and leaves the
// guards nothing to do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gba/mp2k.h"
#include "gba/rom_header.h"
#include "gba/save_config.h"
#include "runtime/runtime_arm.h"
#include "session/frame_loop.h"
#include "session/game_session.h"
#include "session/run_args.h"
#include "session/run_options.h"
#include "session/sound_driver_scan.h"
#include "session/tcp_mode.h"
#include "session/window_module.h"
#include "session/window_session.h"
#include "session/touch_input.h"

namespace gba {
class GbaBios;
class GbaBus;
class GbaPpu;
class Machine;
}  // namespace gba

namespace gbakiln {

// How the session's own error lines begin, and a status line on stdout
// unless the run is quiet (shared by the session's units).
constexpr const char* kPrefix = "[gbakiln:runtime] ";
void status(const Args& args, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The windowed run lives in the window module, which also ends it.
struct WindowedRunEnd {
  const GkWindowModule* module;
  void operator()(WindowedRun* run) const { module->windowed_destroy(run); }
};

// One runtime hook slot held by the session: whatever was installed is
// emptied again when the guard goes (an empty slot is cleared as well).
template <typename Signature, void (*Set)(std::function<Signature>)>
class RuntimeHookGuard {
 public:
  RuntimeHookGuard() = default;
  RuntimeHookGuard(const RuntimeHookGuard&) = delete;
  RuntimeHookGuard& operator=(const RuntimeHookGuard&) = delete;
  ~RuntimeHookGuard() { clear(); }
  void install(std::function<Signature> hook) { Set(std::move(hook)); }
  void clear() { Set({}); }
};

using ClearVblankInputHook = RuntimeHookGuard<void(), &runtime_set_vblank_input_hook>;
using ClearFrameStartHook = RuntimeHookGuard<void(), &runtime_set_frame_start_hook>;
using ClearFramePresentHook = RuntimeHookGuard<bool(), &runtime_set_frame_present_hook>;
using ClearHostServiceHook = RuntimeHookGuard<void(), &runtime_set_host_service_hook>;

// The runtime's RAM-dispatch and forced-interpretation hooks, nulled when the
// session leaves by any path.
struct ClearDispatchHooks {
  ClearDispatchHooks() = default;
  ClearDispatchHooks(const ClearDispatchHooks&) = delete;
  ClearDispatchHooks& operator=(const ClearDispatchHooks&) = delete;
  ~ClearDispatchHooks();
};

// The bus and picture unit published to the runtime as the active machine;
// withdrawn before the machine is destroyed.
class ActiveMachine {
 public:
  ActiveMachine() = default;
  ActiveMachine(const ActiveMachine&) = delete;
  ActiveMachine& operator=(const ActiveMachine&) = delete;
  ~ActiveMachine();
  void publish(gba::Machine* machine);

 private:
  bool published_ = false;
};

// The runtime from runtime_init to runtime_shutdown.
class RuntimeGuard {
 public:
  RuntimeGuard() = default;
  RuntimeGuard(const RuntimeGuard&) = delete;
  RuntimeGuard& operator=(const RuntimeGuard&) = delete;
  ~RuntimeGuard() { stop(); }
  void start(gba::GbaBus* bus);
  void stop();

 private:
  bool started_ = false;
};

// The overlay loader (and its compile thread) from overlay_loader_init to
// overlay_loader_shutdown.
class OverlayLoaderGuard {
 public:
  OverlayLoaderGuard() = default;
  OverlayLoaderGuard(const OverlayLoaderGuard&) = delete;
  OverlayLoaderGuard& operator=(const OverlayLoaderGuard&) = delete;
  ~OverlayLoaderGuard() { stop(); }
  void start(const std::string& cache_base, const std::string& rom_sha1, const gba::GbaBios* bios);
  void stop();

 private:
  bool started_ = false;
};

// The memory trace: once per picture frame, every byte of the registered
// regions that changed since the previous pass is written as one JSON line.
struct MemoryTrace {
  struct Region {
    uint32_t base = 0;
    const uint8_t* live = nullptr;
    uint64_t size = 0;
    std::vector<uint8_t> shadow;
  };

  FILE* file = nullptr;
  uint32_t lo = 0;
  uint32_t hi = 0xFFFFFFFFu;
  bool armed = false;
  uint64_t pass = 0;
  std::vector<Region> regions;

  MemoryTrace() = default;
  MemoryTrace(const MemoryTrace&) = delete;
  MemoryTrace& operator=(const MemoryTrace&) = delete;
  ~MemoryTrace();
  // Registers a region when it overlaps the traced bounds.
  void add(uint32_t base, const uint8_t* live, uint64_t size);
  // One pass; the first only takes the shadow copies.
  void run();
};

// One game session. run_game() makes one and calls run().
//
// The steps, in the order run() calls them:
//   set-up:  reset_process_hooks, read_arguments, resolve_images,
//            load_images, construct_machine, configure_backend,
//            configure_view, configure_cartridge, boot
//   run:     run_tcp (headless debugging mode), or run_windowed /
//            run_windowless (run aids, frame loop, end_frame_loop)
//   end:     shut_down (battery save, diagnostics, final frame, summary,
//            overlay loader, exit dumps, runtime)
//
// The windowed run (run_windowed, in place of run_windowless when the
// arguments ask for a window) opens the window with its input configuration,
// observe service and frame pacer, runs prepare_run_aids(), the windowed
// loop and end_frame_loop(), then closes the window, so the window is gone
// before shut_down() flushes the battery save. The windowed run is a member
// declared after the machine, so a failed start closes the window and joins
// the observe thread before the machine goes.
//
// The set-up steps are in game_session_setup.cpp, the battery save and the
// save states in game_session_save.cpp, the runs and the end in
// game_session.cpp.
class Session {
 public:
  Session(int argc, char** argv, const RunOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The whole session; the process exit code (0 only after a normal run
  // whose final battery-save flush succeeded).
  int run();

 private:
  enum class Ending { kFrameLoop, kTcp };

  // Set-up. A step returning false has printed why and ends the session
  // with 1; the guards undo what the steps before it installed.
  bool set_up();
  void reset_process_hooks();
  bool read_arguments();
  bool resolve_images();
  // Also hands a netplay session to the host's runner: it then returns
  // false with the runner's result kept as the exit code.
  bool load_images();
  // Builds the devices and wires them to each other.
  void construct_machine();
  bool configure_backend();
  void configure_view();
  bool configure_cartridge();
  // The sound-driver shadow over the scan's hits, configured once: at
  // set-up when there is no scan, else two frames later with its hits, so
  // that neither start-up nor the first frame waits for the scan.
  void configure_sound_shadow(const std::vector<gba::Mp2kSig>& hits);
  void arm_sound_shadow_when_due();
  bool configure_save();
  // Refuses a battery save (when the cartridge has a chip) or a frame dump
  // that would replace the cartridge image, the BIOS, the battery save or
  // the program.
  bool guard_outputs(bool has_save_chip);
  // The program's default save does not exist yet: the save of earlier
  // starts beside the cartridge image is copied to it, once.
  bool adopt_rom_save(uint64_t chip_size);
  // Machine start, BIOS boot, self-heal and the overlay loader, memory trace.
  void boot();
  // Touch input once per frame (hub drain, synthesized keys, key samples)
  // and the game's frame-start hook.
  void install_touch_input();
  void attach_touch_window(WindowedRun* run);

  // Runs. run_tcp() returns the service's result; the other two return
  // false only when their own set-up failed.
  bool run_tcp();
  bool run_windowed();
  bool run_windowless();
  // What every frame-loop run needs before its loop: key-input trace,
  // assist script, slice limit and start state.
  bool prepare_run_aids();
  bool load_start_state();
  // A suspend state left by the platform, when the game asks for a resume.
  void resume_from_suspend();
  void apply_replay();
  // After the frame loop: runtime hooks emptied, timing and I/O captures.
  void end_frame_loop();

  // The ordered end of a run that got past its set-up.
  int shut_down(bool ran_ok, Ending ending);
  bool flush_battery_save();
  // False when a final-frame dump that was asked for could not be written.
  bool write_final_frame();
  // The widescreen sidecar's fill for a new picture frame, and the probes'
  // reports at exit.
  void widescreen_frame();
  // Frames presented from inside the guest (the present-in-place switch).
  bool present_in_place() const;
  // The sidecar's active fill supplies the wide view's margins.
  bool sidecar_fills_margins() const;
  void write_widescreen_reports();
  void print_summary();
  void write_exit_dumps();

  const int argc_;
  char** const argv_;
  const RunOptions& options_;

  // Guards created before any hook can be set, emptied last.
  ClearDispatchHooks clear_dispatch_hooks_;
  ClearVblankInputHook clear_vblank_input_hook_;
  ClearFrameStartHook clear_frame_start_hook_;

  Args args_;
  std::string program_;
  bool netplay_ = false;
  // The runner's result once the session was handed to netplay.
  std::optional<int> netplay_result_;
  std::unique_ptr<gba::GbaBios> bios_;
  std::vector<uint8_t> rom_;
  // The sound-driver scan of rom_, started once it is loaded (ends before
  // rom_ goes), and the picture frame from which its hits are used.
  SoundDriverScan sound_driver_scan_;
  uint64_t shadow_due_frame_ = 0;
  std::string rom_sha1_;
  gba::RomHeader header_;
  // The machine, and its bus and picture unit under short names.
  std::unique_ptr<gba::Machine> machine_;
  gba::GbaBus* bus_ = nullptr;
  gba::GbaPpu* ppu_ = nullptr;
  SaveConfiguration save_cfg_;

  // Installed by boot() and the runs, undone in reverse order.
  ActiveMachine active_machine_;
  RuntimeGuard runtime_;
  OverlayLoaderGuard overlays_;
  ClearFramePresentHook frame_present_hook_;
  ClearHostServiceHook host_service_hook_;
  MemoryTrace trace_;

  GameSession state_;
  SessionSnapshot snap_;
  std::string flush_error_;
  bool fault_flush_refused_ = false;  // the refusal after a dead end was reported
  FramePhaseRing phase_;
  std::unique_ptr<FILE, int (*)(FILE*)> record_file_{nullptr, &std::fclose};
  std::vector<ReplayEvent> replay_events_;
  uint64_t replay_index_ = 0;
  FrameLoopEnv loop_;
  std::vector<AssistScriptEvent> assist_script_;
  bool resumed_ = false;
  bool terminate_suspended_ = false;  // a terminate report left a suspend state for the next start
  std::unique_ptr<WindowedRun, WindowedRunEnd> windowed_;
  TouchKeySynthesis touch_keys_;
};

}  // namespace gbakiln
