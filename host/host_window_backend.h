// The game window's state and the helpers its units share: host_window.cpp
// (opening, closing and the settings the hotkeys change),
// host_window_events.cpp (the event pump, the hotkeys and the input
// devices), host_window_present.cpp (the presentation) and
// host_window_audio.cpp (the audio device and its bridge). For those units
// only.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_bridge.h"
#include "host/color_lut.h"
#include "host/host_input.h"
#include "host/host_overlay.h"
#include "host/layout.h"
#include "host/touch_pad.h"

namespace gbakiln {

constexpr float kDefaultPxPerMm = 3.7795277f;

// One present in the cadence record.
struct CadenceRecord {
  uint64_t start = 0;
  uint64_t refresh = 0;
  uint32_t block_us = 0;
  uint32_t gap_us = 0;
  bool fullscreen = false;
};

// What an open window holds (HostWindow's backend).
struct HostWindowBackend {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Texture* sharp_target = nullptr;
  int sharp_w = 0, sharp_h = 0;
  bool sharp_fallback_warned = false;
  SDL_AudioDeviceID audio = 0;
  SDL_GameController* controller = nullptr;
  int32_t controller_id = -1;
  bool controller_gyro = false;
  SDL_Sensor* gyro = nullptr;
  bool gyro_logged = false;
  float px_per_mm = kDefaultPxPerMm;
  float display_px_per_mm = kDefaultPxPerMm;
  bool density_overridden = false;
  int32_t insets[4] = {0, 0, 0, 0};    // left, top, right, bottom
  uint32_t margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
  PresentLayout layout;
  void (*overlay)(HostOverlay*) = nullptr;
  bool anchor_top = false;
  bool in_background = false;
  SDL_Haptic* haptic = nullptr;
  bool haptics_probed = false;
  rab_bridge bridge{};
  std::atomic<bool> bridge_ready{false};
  SDL_mutex* audio_lock = nullptr;
  bool direct_audio = false;
  bool direct_playing = false;
  int32_t output_rate = 65536;
  // Direct mode: the rate of the pushed samples, and the converter to the
  // device's rate while the two differ (null while they are equal).
  int32_t direct_input_rate = 65536;
  SDL_AudioStream* direct_stream = nullptr;
  std::vector<int16_t> direct_converted;
  uint64_t direct_pushes = 0, direct_samples = 0, direct_underruns = 0, win_samples = 0, win_nonzero = 0;
  long double win_sum_sq = 0;
  int32_t win_peak = 0;
  uint32_t least_queued = 0xFFFFFFFFu, most_queued = 0;
  std::unique_ptr<runtime::ColorLut> colors;
  std::vector<uint8_t> mapped;
  int32_t view_w = 240, view_h = 160;
  bool extended = false;
  bool resize_driven = false;
  bool resizable = false;
  bool linear = false;
  bool sharp = false;
  InputBindings bindings;
  RewindPulse rewind;
  int32_t scale = 1;
  int32_t fullscreen = 0;
  int32_t volume = 100;
  std::vector<int16_t> volume_scratch;
  bool fps_readout = false;
  std::string title;
  uint32_t fps_start = 0;
  uint32_t fps_frames = 0;
  std::vector<CadenceRecord> cadence;
  uint64_t presents_recorded = 0;
  uint64_t counter_freq = 0;
  uint64_t previous_start = 0;
  bool cadence_on = false;
  std::string cadence_path;
  bool readback = false;
  std::vector<uint8_t> readback_rgb;
  int readback_w = 0, readback_h = 0;
  const uint8_t* (*key_state)(int*) = nullptr;
  std::string renderer_name;
  TouchPadState touch;
  bool redraw_pending = false;
  // The next present logs its layout even when it did not change (after a
  // full-screen change, granted or refused).
  bool layout_log_due = false;
};

// A line on stderr, after the window's prefix (host_window.cpp).
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The surface the touch pad lies on, as the last present laid it out
// (host_window_present.cpp).
PadGeometry pad_geometry(const HostWindowBackend* b);
// The cadence record of the presents, started at open and written at close
// (host_window_present.cpp).
void start_cadence_record(HostWindowBackend* b);
void dump_cadence(HostWindowBackend* b);

// The first game controller and the first gyro sensor, and the controller
// closed again (host_window_events.cpp).
void open_input_devices(HostWindowBackend* b);
void close_controller(HostWindowBackend* b);

// The audio device with its bridge or converter, opened and closed
// (host_window_audio.cpp).
void open_audio(HostWindowBackend* b);
void close_audio(HostWindowBackend* b);

}  // namespace gbakiln
