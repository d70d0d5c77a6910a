// The game session's shared state, the guest slice and the windowless frame
// loop. The window-driven half of the loop (presenting, sound, pacing, the
// host service) plugs in here once a window build exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace gbakiln {

struct Args;

// Values shared by set-up, frame loop and shutdown for one session.
struct GameSession {
  bool quit_requested = false;
  bool paused = false;
  bool fast_forward = false;
  int32_t fast_forward_multiplier = 2;
  int32_t frames_presented = 0;
  uint64_t last_frame_handled = 0;
  uint64_t start_frame = 0;
  uint64_t steps = 0;
  uint64_t halted_cycles = 0;
  uint64_t halted_slices = 0;
  uint32_t slice_cycles = 0;
  uint64_t last_slice_frame = 0;
  bool record_active = false;
  bool replay_active = false;
  void* host_window = nullptr;
  bool resize_driven = false;
  bool margins_announced = false;
  // A state file was loaded into the machine: its battery save came with it.
  bool state_loaded = false;
};

// Per-frame phase timings, written round-robin and dumped as CSV at exit.
struct FramePhaseRing {
  static constexpr const char* kCsvHeader =
      "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n";
  static constexpr uint64_t kCapacity = 16384;
  struct Record {
    uint64_t frame = 0;
    uint32_t guest_us = 0, render_us = 0, present_us = 0, audio_us = 0, pump_us = 0, pacer_us = 0, compile_us = 0;
  };
  std::vector<Record> records;  // empty while not armed
  uint64_t count = 0;
  uint64_t last_end = 0;
  uint64_t last_compile = 0;
  std::string path;

  void arm(const std::string& csv_path);
  bool armed() const { return !records.empty(); }
  // Times are steady-clock nanoseconds; compile_ns is the running total of
  // game-thread overlay compile time.
  void record(uint64_t frame, uint64_t guest_end, uint64_t render_end, uint64_t present_end, uint64_t audio_end,
              uint64_t pump_end, uint64_t pacer_end, uint64_t compile_ns);
  // Writes the CSV; false when not armed, empty or the file cannot be made.
  bool dump(uint64_t* written) const;
};

// One guest slice: generated code until it yields, or a halted CPU advanced
// by device ticks for at most one frame of cycles.
void guest_slice(GameSession& s, gba::GbaBus& bus, gba::GbaPpu& ppu);

// Scripted key presses of windowless runs: the active-low key register value
// for picture frame `frame` under `pattern` and the boss `strategy`.
uint16_t demo_input_keys(const std::string& pattern, const std::string& strategy, uint64_t frame);

// What the windowless loop needs besides the machine.
struct FrameLoopEnv {
  GameSession* session = nullptr;
  gba::GbaBus* bus = nullptr;
  gba::GbaPpu* ppu = nullptr;
  const Args* args = nullptr;
  bool has_slice_limit = false;
  uint64_t slice_limit = 0;
  bool demo_input = false;
  std::string demo_pattern;
  std::string boss_strategy = "golem_attempt";
  std::function<void()> apply_replay;  // called after each slice while replaying
  std::function<void()> trace_memory;  // called once per new picture frame
  std::function<void()> widescreen;    // called once per new picture frame
  std::function<bool()> save_dirty;    // the save chip holds unsaved changes
  std::function<bool()> flush_save;    // periodic battery-save flush
};

// Runs until the frame or slice limit is reached or a quit is requested.
void run_windowless_loop(FrameLoopEnv& env);

}  // namespace gbakiln
