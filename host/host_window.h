// The game window: one SDL window with a 2D renderer, the streaming texture
// the emulated picture is uploaded to, the audio device with its resampling
// bridge, the first game controller, a gyroscope and a rumble device, and the
// window-level settings the hotkeys change. One per game session, used from
// the game thread only (the audio callback excepted). Every call on a window
// that is not open does nothing and returns a neutral value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_input.h"
#include "host/host_overlay.h"
#include "host/layout.h"

struct rab_stats;

namespace gbakiln {

struct HostWindowBackend;

// The first line of the presentation cadence CSV.
inline constexpr char kPresentCadenceCsvHeader[] = "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n";

class HostWindow {
 public:
  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // This build has the SDL window.
  static bool is_available() { return true; }

  bool open(int scale, int width, int height, const char* title, const char* screen, bool linear, bool sharp,
            bool resize_view, bool resizable);
  void close();
  bool is_open() const { return open_ && backend_; }

  void set_title(const char* title);
  bool set_surface_size(int width, int height);
  bool drawable_size(int* width, int* height) const;
  // Shows one frame of view width x height RGB888 pixels.
  void present(const uint8_t* rgb888);
  // What the window shows is no longer the last presented picture: it was
  // exposed, resized or switched to or from full screen, or what is drawn
  // over the picture changed. Cleared by present.
  bool redraw_pending() const;
  // Mono signed 16-bit samples at the input rate (65536 Hz unless set).
  void push_audio_samples(const int16_t* samples, size_t count);
  // The rate the pushed samples are at: the sound unit's own rate, which the
  // game chooses (32768 Hz until it changes the sound bias). The bridge is
  // rebuilt for a new rate; in direct mode the samples are converted to the
  // device's rate before they are queued.
  void set_audio_input_rate(int hz);
  // The edges and held state since the last pump, from the events queued
  // now, in order. A press that would set an edge this pump has already set
  // (a toggle twice, a second slot key) stays queued, with all behind it,
  // for the next pump.
  HostInput pump();
  // Keeps the window responsive while the guest runs long without a frame.
  void service_events();
  // A quit (the system's, the window's close, a quit key) waits in the
  // queue for the next pump; the events stay there.
  bool quit_waiting() const;
  // Blocks while the application is in the background; false on quit.
  bool wait_for_foreground();

  void load_input_config(const char* dir, bool assist_default, int ff_multiplier);
  bool assist_tools_enabled() const;
  int fast_forward_multiplier() const;

  void set_fullscreen(int mode);
  int fullscreen() const;
  void adjust_scale(int delta);
  int window_scale() const;
  void set_volume(int percent);
  int volume() const;
  void set_linear_filter(bool on);
  bool linear_filter() const;
  void set_audio_enabled(bool on);
  bool audio_enabled() const;
  void set_resize_driven_view(bool on);
  void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
  void set_host_overlay(void (*overlay)(HostOverlay*));
  float px_per_mm() const;
  void set_presentation_anchor_top(bool on);
  void haptic_pulse(int duration_ms, float strength);
  void set_fps_readout(bool on);
  bool fps_readout() const;

  // The on-screen touch pad. configure_touch takes the game's touch policy
  // and claims, the pad mode (positive: shown at start unless the saved
  // choice says otherwise) and mouse touch emulation; set_touch_config_dir
  // then reads the saved [Touch] section of dir/config.ini.
  void configure_touch(bool game_policy, unsigned claims, int pad_mode, bool mouse_emulation);
  void set_touch_config_dir(const char* dir);
  bool touch_pad_visible() const;
  void set_touch_pad_visible(bool visible);

  // The layout of the last present.
  PresentLayout last_layout() const;
  // Reads the renderer back just before every present from now on, for
  // checks that look at what the window showed.
  void set_present_readback(bool on);
  // The picture the last present showed (drawable size, RGB888).
  bool last_readback(std::vector<uint8_t>& rgb, int& width, int& height) const;
  // Replaces SDL's keyboard state as the source of held keys (tests).
  void set_key_state_provider(const uint8_t* (*provider)(int* count));
  // The audio bridge's statistics; false without a bridge.
  bool audio_stats(rab_stats* out) const;
  const char* renderer_name() const;

 private:
  bool open_ = false;
  std::unique_ptr<HostWindowBackend> backend_;
};

// Rumble on the window that opened last; nothing without one.
void host_haptic_pulse(int duration_ms, float strength);
void host_request_settings_menu();

}  // namespace gbakiln
