#include "host/host_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/switches.h"
#include "host/audio_bridge.h"
#include "host/color_lut.h"
#include "host/input_config.h"
#include "host/touch_hub.h"
#include "host/touch_pad.h"
#include "host/window_system_size.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

HostWindow* g_haptic_window = nullptr;
std::atomic<bool> g_settings_menu_requested{false};
int32_t s_fd_w = -1, s_fd_h = 0;
bool s_reported_queue_failure = false;

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log(const char* fmt, ...) {
  std::fputs("host_window: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

constexpr float kDefaultPxPerMm = 3.7795277f;

struct CadenceRecord {
  uint64_t start = 0;
  uint64_t refresh = 0;
  uint32_t block_us = 0;
  uint32_t gap_us = 0;
  bool fullscreen = false;
};
constexpr size_t kCadenceRing = 16384;

uint32_t capped_us(uint64_t ticks, uint64_t freq) {
  if (freq == 0) return 0;
  const long double us = static_cast<long double>(ticks) * 1000000.0L / static_cast<long double>(freq);
  return us > 4294967295.0L ? 4294967295u : static_cast<uint32_t>(us);
}

uint32_t percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = static_cast<size_t>(std::floor(static_cast<double>(v.size() - 1) * p));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

const SDL_GameControllerButton kControllerMap[10] = {
    SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,       SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_UP,     SDL_CONTROLLER_BUTTON_DPAD_DOWN,  SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER};

}  // namespace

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

namespace {

// The surface the touch pad lies on, as the last present laid it out.
PadGeometry pad_geometry(const HostWindowBackend* b) {
  PadGeometry g;
  g.drawable_w = b->layout.drawable_w;
  g.drawable_h = b->layout.drawable_h;
  g.inset_left = b->insets[0];
  g.inset_top = b->insets[1];
  g.inset_right = b->insets[2];
  g.inset_bottom = b->insets[3];
  g.game_x = b->layout.x;
  g.game_y = b->layout.y;
  g.game_w = b->layout.w;
  g.game_h = b->layout.h;
  g.view_w = b->view_w;
  g.view_h = b->view_h;
  g.px_per_mm = b->px_per_mm;
  return g;
}

// Window pixels of a mouse event to drawable pixels.
void window_to_drawable(const HostWindowBackend* b, int x, int y, float& dx, float& dy) {
  int ww = 0, wh = 0;
  SDL_GetWindowSize(b->window, &ww, &wh);
  dx = ww > 0 ? static_cast<float>(x) * static_cast<float>(b->layout.drawable_w) / static_cast<float>(ww) : 0.0f;
  dy = wh > 0 ? static_cast<float>(y) * static_cast<float>(b->layout.drawable_h) / static_cast<float>(wh) : 0.0f;
}

// A gesture the pump makes itself (Back key, emulated multi-finger taps).
Gesture host_gesture(GestureKind kind) {
  Gesture g;
  g.kind = kind;
  g.t_ms = touch_clock_ms();
  g.fingers = 1;
  return g;
}

bool open_game_controller(HostWindowBackend* b, int index) {
  SDL_GameController* c = SDL_GameControllerOpen(index);
  if (!c) return false;
  b->controller = c;
  b->controller_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
  b->controller_gyro = false;
  if (SDL_GameControllerHasSensor(c, SDL_SENSOR_GYRO) &&
      SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
    b->controller_gyro = true;
  const char* name = SDL_GameControllerName(c);
  log("controller=%s gyro=%s\n", name ? name : "unknown", b->controller_gyro ? "yes" : "no");
  return true;
}

void close_controller(HostWindowBackend* b) {
  if (!b->controller) return;
  if (b->controller_gyro) SDL_GameControllerSetSensorEnabled(b->controller, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(b->controller);
  b->controller = nullptr;
  b->controller_id = -1;
  b->controller_gyro = false;
}

void log_display_mode(SDL_Window* w, const char* label) {
  const int display = SDL_GetWindowDisplayIndex(w);
  SDL_DisplayMode mode{};
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0)
    log("display %s: index=%d mode=%dx%d@%dHz\n", label, display, mode.w, mode.h, mode.refresh_rate);
}

void gba_audio_callback(void* user, Uint8* stream, int length) {
  auto* b = static_cast<HostWindowBackend*>(user);
  if (!b || !b->bridge_ready) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  // Checked again under the lock: the bridge is rebuilt when the game
  // changes its sample rate.
  SDL_LockMutex(b->audio_lock);
  if (b->bridge_ready)
    rab_pull(&b->bridge, reinterpret_cast<int16_t*>(stream), length / 2);
  else
    std::memset(stream, 0, static_cast<size_t>(length));
  SDL_UnlockMutex(b->audio_lock);
}

bool key_down(const uint8_t* state, int count, int scancode) {
  return scancode >= 1 && scancode < 512 && scancode < count && state[scancode];
}

bool mods_match(uint16_t binding, uint16_t current) {
  for (uint16_t group : {kModCtrl, kModAlt, kModShift})
    if (((current & group) != 0) != ((binding & group) != 0)) return false;
  return true;
}

PadState read_pad(SDL_GameController* c) {
  PadState p;
  if (!c || !SDL_GameControllerGetAttached(c)) return p;
  p.connected = true;
  for (int i = 0; i < 21; ++i)
    p.buttons[i] = SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(i)) != 0;
  for (int i = 0; i < 6; ++i) p.axes[i] = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(i));
  return p;
}

}  // namespace

HostWindow::HostWindow() = default;
HostWindow::~HostWindow() { close(); }

namespace {

// Video (with a display to show the window on), audio, controllers and
// sensors. False when there is no video.
bool init_subsystems() {
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log("SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
    return false;
  }
  // Without a display SDL falls back to drivers that draw nowhere; a game
  // window there would be invisible, so that counts as no display unless
  // the driver was asked for by name.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      !sw::value(sw::SDL_VIDEODRIVER)) {
    log("no display to open the game window on (SDL video driver %s)\n", driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    log("SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) {
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
      log("SDL controller/sensor init failed: %s\n", SDL_GetError());
  }
  return true;
}

// The safe-area insets and the touch controls from their switches.
void read_touch_switches(HostWindowBackend* b) {
  if (const auto v = sw::value(sw::GBAKILN_SAFE_INSETS)) {
    int l = 0, t = 0, r = 0, bt = 0;
    char tail = 0;
    if (std::sscanf(v->c_str(), "%d,%d,%d,%d%c", &l, &t, &r, &bt, &tail) == 4) {
      b->insets[0] = std::max(0, l);
      b->insets[1] = std::max(0, t);
      b->insets[2] = std::max(0, r);
      b->insets[3] = std::max(0, bt);
    }
  }
  if (const auto& v = sw::value(sw::GBAKILN_TOUCH_CONTROLS)) {
    const bool on = !v->empty() && (*v)[0] != '0';
    b->touch.enabled = on;
    b->touch.visible = on;
  }
}

// Pixels per millimetre: the display's density, or the one the switch
// gives.
void measure_density(HostWindowBackend* b) {
  float base_dpi = 96.0f;
  const int display = SDL_GetWindowDisplayIndex(b->window);
  float ddpi = 0;
  if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi >= 40.0f) {
    b->display_px_per_mm = ddpi / 25.4f;
    base_dpi = ddpi;
  }
  if (const auto v = sw::value(sw::GBAKILN_TOUCH_DPI)) {
    const double dpi = std::atof(v->c_str());
    if (dpi >= 40.0) {
      base_dpi = static_cast<float>(dpi);
      b->density_overridden = true;
    }
  }
  b->px_per_mm = base_dpi / 25.4f;
}

// No driver hint: SDL picks the accelerated driver of the platform (OpenGL
// on Linux) when there is one, and the software renderer otherwise. False
// (with the window destroyed) when there is none.
bool create_renderer(HostWindowBackend* b, bool resize_view) {
  const bool vsync = sw::is_on(sw::GBAKILN_VSYNC) && !sw::is_on(sw::GBAKILN_NO_VSYNC);
  if (vsync) {
    b->renderer = SDL_CreateRenderer(b->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!b->renderer)
      log("synchronized renderer unavailable; falling back to unsynchronized presentation: %s\n", SDL_GetError());
  }
  if (!b->renderer) b->renderer = SDL_CreateRenderer(b->window, -1, SDL_RENDERER_ACCELERATED);
  if (!b->renderer) b->renderer = SDL_CreateRenderer(b->window, -1, SDL_RENDERER_SOFTWARE);
  if (!b->renderer) {
    log("SDL_CreateRenderer failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(b->window);
    return false;
  }
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(b->renderer, &info) == 0) {
    b->renderer_name = info.name ? info.name : "unknown";
    log("renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n", b->renderer_name.c_str(), info.flags,
        (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no", resize_view ? " (adaptive)" : "",
        b->sharp ? "sharp" : (b->linear ? "linear" : "nearest"));
  }
  return true;
}

void start_cadence_record(HostWindowBackend* b) {
  b->cadence_on = true;
  b->cadence.assign(kCadenceRing, CadenceRecord{});
  b->counter_freq = SDL_GetPerformanceFrequency();
  const auto p = sw::value(sw::GBAKILN_PRESENT_CADENCE_DUMP);
  b->cadence_path = p && !p->empty() ? *p : "_present_cadence.csv";
}

// The first game controller and the first gyro sensor.
void open_input_devices(HostWindowBackend* b) {
  if (!b->controller) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_IsGameController(i) && open_game_controller(b, i)) break;
  }
  if (!b->gyro) {
    for (int i = 0; i < SDL_NumSensors(); ++i) {
      if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
      b->gyro = SDL_SensorOpen(i);
      if (b->gyro) {
        const char* name = SDL_SensorGetName(b->gyro);
        log("device gyro=%s\n", name ? name : "available");
      }
      break;
    }
  }
}

// Audio: mono signed 16-bit at the handheld's 65536 Hz; in bridge mode the
// device may pick its own rate and the bridge resamples to it.
void open_audio(HostWindowBackend* b) {
  b->direct_audio = sw::is_on(sw::GBAKILN_AUDIO_DIRECT);
  SDL_AudioSpec want{}, have{};
  want.freq = 65536;
  want.format = AUDIO_S16LSB;
  want.channels = 1;
  want.samples = 1024;
  if (!b->direct_audio) {
    want.callback = gba_audio_callback;
    want.userdata = b;
  }
  const auto dev = sw::value(sw::GBAKILN_AUDIO_DEVICE);
  const char* device = dev && !dev->empty() ? dev->c_str() : nullptr;
  b->audio = SDL_OpenAudioDevice(device, 0, &want, &have, b->direct_audio ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (b->audio == 0) return;
  if (b->direct_audio) {
    b->output_rate = have.freq;
    if (have.freq != b->direct_input_rate)
      b->direct_stream = SDL_NewAudioStream(AUDIO_S16LSB, 1, b->direct_input_rate, AUDIO_S16LSB, 1, have.freq);
    const char* driver = SDL_GetCurrentAudioDriver();
    log("audio=direct-queue driver=%s device=%s format=%dHz mono S16 quantum=%u\n", driver ? driver : "(unknown)",
        device ? device : "(default)", have.freq, static_cast<unsigned>(have.samples));
    if (sw::is_on(sw::GBAKILN_AUDIO_PROBE))
      for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        log("audio_device[%d]=%s\n", i, name ? name : "");
      }
    return;
  }
  b->audio_lock = SDL_CreateMutex();
  rab_config cfg;
  rab_config_defaults(&cfg);
  cfg.channels = 1;
  cfg.input_rate = 65536;
  cfg.output_rate = have.freq;
  cfg.target_fill_ms = 60;
  cfg.start_gate_ms = 250;
  if (b->audio_lock && rab_init(&b->bridge, &cfg) == RAB_OK) b->bridge_ready = true;
  SDL_PauseAudioDevice(b->audio, 0);
}

// The colour model of the screen named by the caller or the switch.
void choose_colors(HostWindowBackend* b, const char* screen) {
  runtime::ColorSettings cs;
  runtime::ScreenKind kind = runtime::ScreenKind::raw;
  if (screen) runtime::screen_kind_from_name(screen, kind);
  if (const auto v = sw::value(sw::GBAKILN_SCREEN)) runtime::screen_kind_from_name(*v, kind);
  cs.kind = kind;
  b->colors = std::make_unique<runtime::ColorLut>(cs);
  if (!b->colors->identity()) b->mapped.assign(static_cast<size_t>(b->view_w) * b->view_h * 3, 0);
}

}  // namespace

bool HostWindow::open(int scale, int width, int height, const char* title, const char* screen, bool linear, bool sharp,
                      bool resize_view, bool resizable) {
  if (open_ && backend_) return true;
  if (width < 1) width = 240;
  if (height < 1) height = 160;
  if (scale < 1) scale = 1;
  if (!init_subsystems()) return false;

  auto b = std::make_unique<HostWindowBackend>();
  b->view_w = width;
  b->view_h = height;
  b->extended = width != 240 || height != 160;
  b->scale = scale;
  b->resize_driven = resize_view;
  b->resizable = resizable;
  b->sharp = sharp;
  b->linear = linear && !sharp;
  b->bindings = InputBindings::defaults();
  b->title = title ? title : "gbakiln";
  read_touch_switches(b.get());
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (b->extended || resize_view || resizable) flags |= SDL_WINDOW_RESIZABLE;
  b->window = SDL_CreateWindow(b->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                               height * scale, flags);
  if (!b->window) {
    log("SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  measure_density(b.get());
  if (!create_renderer(b.get(), resize_view)) return false;
  log_display_mode(b->window, "open");
  if (sw::is_on(sw::GBAKILN_PRESENT_CADENCE)) start_cadence_record(b.get());

  // Every mode places the picture in its own rectangle. (The renderer's
  // logical size would letterbox the native view itself, but at a scale that
  // is not whole it rounds its viewport down to 239x159 and loses a row and
  // a column of the picture.)
  SDL_SetRenderDrawColor(b->renderer, 0, 0, 0, 255);
  b->texture = SDL_CreateTexture(b->renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!b->texture) {
    log("SDL_CreateTexture failed: %s\n", SDL_GetError());
    SDL_DestroyRenderer(b->renderer);
    SDL_DestroyWindow(b->window);
    return false;
  }
  SDL_SetTextureScaleMode(b->texture, b->linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);

  open_input_devices(b.get());
  if (SDL_WasInit(SDL_INIT_AUDIO)) open_audio(b.get());
  choose_colors(b.get(), screen);

  backend_ = std::move(b);
  open_ = true;
  g_haptic_window = this;
  return true;
}

namespace {

void dump_cadence(HostWindowBackend* b) {
  if (!b->cadence_on || b->presents_recorded == 0) return;
  FILE* f = std::fopen(b->cadence_path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "[present-cadence] cannot write %s\n", b->cadence_path.c_str());
    return;
  }
  std::fputs(kPresentCadenceCsvHeader, f);
  const uint64_t n = b->presents_recorded;
  const uint64_t first = n > kCadenceRing ? n - kCadenceRing : 0;
  const uint64_t t0 = b->cadence[first % kCadenceRing].start;
  uint64_t prev_refresh = 0;
  for (uint64_t i = first; i < n; ++i) {
    const CadenceRecord& r = b->cadence[i % kCadenceRing];
    const double t_ms = b->counter_freq ? static_cast<double>(r.start - t0) * 1000.0 / b->counter_freq : 0.0;
    long long delta = -1;
    if (r.refresh != 0 && prev_refresh != 0) delta = static_cast<long long>(r.refresh - prev_refresh);
    if (r.refresh != 0) prev_refresh = r.refresh;
    std::fprintf(f, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(i), t_ms, r.gap_us, r.block_us,
                 static_cast<unsigned long long>(r.refresh), delta, r.fullscreen ? 1u : 0u);
  }
  std::fclose(f);
  std::fprintf(stderr, "[present-cadence] dumped %llu presents -> %s\n", static_cast<unsigned long long>(n - first),
               b->cadence_path.c_str());
}

void summarize_cadence(HostWindowBackend* b) {
  const uint64_t count = b->presents_recorded;
  const uint64_t n = std::min<uint64_t>(count, 360);
  std::vector<uint32_t> blocks, gaps;
  blocks.reserve(n);
  gaps.reserve(n);
  uint64_t gap_sum = 0;
  int fs = 0, na = 0;
  int buckets[6] = {0, 0, 0, 0, 0, 0};
  bool chain = false;
  uint64_t prev = 0;
  uint32_t max_block = 0;
  for (uint64_t i = count - n; i < count; ++i) {
    const CadenceRecord& r = b->cadence[i % kCadenceRing];
    blocks.push_back(r.block_us);
    max_block = std::max(max_block, r.block_us);
    if (r.gap_us) {
      gaps.push_back(r.gap_us);
      gap_sum += r.gap_us;
    }
    if (r.fullscreen) ++fs;
    if (r.refresh == 0) {
      ++na;
      chain = false;
    } else if (!chain) {
      chain = true;
      prev = r.refresh;
    } else {
      buckets[std::min<uint64_t>(r.refresh - prev, 5)] += 1;
      prev = r.refresh;
    }
  }
  const double fps = gap_sum ? static_cast<double>(gaps.size()) * 1000000.0 / static_cast<double>(gap_sum) : 0.0;
  const uint32_t gap50 = percentile(gaps, 0.5);
  const uint32_t p50 = percentile(blocks, 0.5);
  const uint32_t p95 = percentile(blocks, 0.95);
  // No desktop compositor counter on this platform: its rate reads 0.
  std::fprintf(stderr,
               "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u rdel{0:%d 1:%d 2:%d "
               "3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
               static_cast<unsigned long long>(count), fps, p50, p95, max_block, gap50, buckets[0], buckets[1],
               buckets[2], buckets[3], buckets[4], buckets[5], na, 0.0, fs, static_cast<int>(n));
}

}  // namespace

void HostWindow::close() {
  if (backend_) {
    HostWindowBackend* b = backend_.get();
    dump_cadence(b);
    if (b->audio) SDL_CloseAudioDevice(b->audio);
    b->audio = 0;
    if (b->direct_stream) SDL_FreeAudioStream(b->direct_stream);
    b->direct_stream = nullptr;
    if (b->bridge_ready) rab_free(&b->bridge);
    b->bridge_ready = false;
    if (b->audio_lock) SDL_DestroyMutex(b->audio_lock);
    b->audio_lock = nullptr;
    close_controller(b);
    if (b->gyro) SDL_SensorClose(b->gyro);
    if (b->haptic) SDL_HapticClose(b->haptic);
    if (g_haptic_window == this) g_haptic_window = nullptr;
    if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
    if (b->texture) SDL_DestroyTexture(b->texture);
    if (b->renderer) SDL_DestroyRenderer(b->renderer);
    if (b->window) SDL_DestroyWindow(b->window);
    backend_.reset();
  }
  open_ = false;
}

void HostWindow::set_title(const char* title) {
  if (!is_open() || !title) return;
  backend_->title = title;
  SDL_SetWindowTitle(backend_->window, title);
}

bool HostWindow::set_surface_size(int width, int height) {
  if (!is_open() || width <= 0 || height <= 0) return false;
  HostWindowBackend* b = backend_.get();
  if (width == b->view_w && height == b->view_h) return true;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, b->linear ? "linear" : "nearest");
  SDL_Texture* t = SDL_CreateTexture(b->renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!t) {
    log("dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetTextureScaleMode(t, b->linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  SDL_DestroyTexture(b->texture);
  b->texture = t;
  if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
  b->sharp_target = nullptr;
  b->sharp_w = b->sharp_h = 0;
  b->view_w = width;
  b->view_h = height;
  b->extended = width != 240 || height != 160;
  b->redraw_pending = true;
  if (b->colors && !b->colors->identity()) b->mapped.assign(static_cast<size_t>(width) * height * 3, 0);
  return true;
}

bool HostWindow::drawable_size(int* width, int* height) const {
  if (!is_open() || !width || !height) return false;
  if (s_fd_w < 0) {
    s_fd_w = 0;
    if (const auto v = sw::value(sw::GBAKILN_FORCE_DRAWABLE)) {
      int w = 0, h = 0;
      if (std::sscanf(v->c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
        s_fd_w = w;
        s_fd_h = h;
      }
    }
  }
  if (s_fd_w > 0) {
    *width = s_fd_w;
    *height = s_fd_h;
    return true;
  }
  SDL_GetWindowSize(backend_->window, width, height);
  if (*width > 0 && *height > 0) return true;
  return SDL_GetRendererOutputSize(backend_->renderer, width, height) == 0 && *width > 0 && *height > 0;
}

namespace {

// The frame into the texture, through the colour model when it is not the
// identity.
void upload_frame(HostWindowBackend* b, const uint8_t* rgb888) {
  const uint8_t* pixels = rgb888;
  if (b->colors && !b->colors->identity() &&
      b->mapped.size() == static_cast<size_t>(b->view_w) * static_cast<size_t>(b->view_h) * 3) {
    b->colors->map_rgb888(rgb888, b->mapped.data(), b->view_w, b->view_h);
    pixels = b->mapped.data();
  }
  SDL_UpdateTexture(b->texture, nullptr, pixels, b->view_w * 3);
  SDL_SetRenderDrawColor(b->renderer, 7, 11, 20, 255);
  SDL_RenderClear(b->renderer);
}

// Where the game picture goes in the drawable now.
LayoutInput layout_input(const HostWindowBackend* b) {
  int dw = 0, dh = 0;
  if (b->resize_driven) {
    SDL_GetWindowSize(b->window, &dw, &dh);
  } else if (SDL_GetRendererOutputSize(b->renderer, &dw, &dh) != 0) {
    SDL_GetWindowSize(b->window, &dw, &dh);
  }
  LayoutInput li;
  li.mode = b->resize_driven ? LayoutMode::resize_driven : (b->extended ? LayoutMode::extended : LayoutMode::standard);
  li.view_w = b->view_w;
  li.view_h = b->view_h;
  li.drawable_w = dw;
  li.drawable_h = dh;
  li.anchor_top = b->anchor_top && li.mode != LayoutMode::standard;
  li.top_inset = b->insets[1];
  return li;
}

// A layout that differs from the last one is logged (with the pad's when
// the touch pad is on); then it becomes the current one.
void take_layout(HostWindowBackend* b, const LayoutInput& li, const PresentLayout& l) {
  if (b->layout_log_due || l.drawable_w != b->layout.drawable_w || l.drawable_h != b->layout.drawable_h ||
      l.x != b->layout.x || l.y != b->layout.y || l.w != b->layout.w || l.h != b->layout.h) {
    b->layout_log_due = false;
    int ow = 0, oh = 0, ww = 0, wh = 0;
    SDL_GetRendererOutputSize(b->renderer, &ow, &oh);
    SDL_GetWindowSize(b->window, &ww, &wh);
    SDL_Rect vp{};
    SDL_RenderGetViewport(b->renderer, &vp);
    log("presentation drawable=%dx%d output=%dx%d window=%dx%d viewport=%d,%d %dx%d logical=%dx%d layout=%d,%d "
        "%dx%d\n",
        li.drawable_w, li.drawable_h, ow, oh, ww, wh, vp.x, vp.y, vp.w, vp.h, b->view_w, b->view_h, l.x, l.y, l.w, l.h);
    if (b->touch.enabled) {
      b->layout = l;
      const PadGeometry g = pad_geometry(b);
      std::fputs(pad_layout_log_line(g, compute_pad_layout(g, b->touch)).c_str(), stderr);
      std::fflush(stderr);
    }
  }
  b->layout = l;
}

// The touch hub learns where the picture and the margins are while the pad
// takes fingers.
void publish_touch_presentation(const HostWindowBackend* b, const PresentLayout& l) {
  TouchPresentation tp;
  tp.drawable_w = l.drawable_w;
  tp.drawable_h = l.drawable_h;
  tp.game_x = l.x;
  tp.game_y = l.y;
  tp.game_w = l.w;
  tp.game_h = l.h;
  tp.scale = l.scale;
  tp.view_w = b->view_w;
  tp.view_h = b->view_h;
  tp.margin_left = b->margins[0];
  tp.margin_right = b->margins[1];
  tp.margin_top = b->margins[2];
  tp.margin_bottom = b->margins[3];
  tp.px_per_mm = b->px_per_mm;
  tp.inset_left = b->insets[0];
  tp.inset_top = b->insets[1];
  tp.inset_right = b->insets[2];
  tp.inset_bottom = b->insets[3];
  TouchHub::instance().set_presentation(tp);
}

// The sharp scaler's target of tw x th: kept, made anew, or (over the
// renderer's limit, or when it cannot be made) none, warned once. True when
// it stands ready.
bool sharp_target_ready(HostWindowBackend* b, int tw, int th) {
  if (b->sharp_target && b->sharp_w == tw && b->sharp_h == th) return true;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(b->renderer, &info) == 0 && ((info.max_texture_width > 0 && info.max_texture_width < tw) ||
                                                       (info.max_texture_height > 0 && info.max_texture_height < th))) {
    if (!b->sharp_fallback_warned)
      log("sharp scaler target %dx%d exceeds renderer limit %dx%d; using nearest fallback\n", tw, th,
          info.max_texture_width, info.max_texture_height);
    b->sharp_fallback_warned = true;
    if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
    b->sharp_target = nullptr;
    b->sharp_w = b->sharp_h = 0;
    return false;
  }
  if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
  b->sharp_target = SDL_CreateTexture(b->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, tw, th);
  b->sharp_w = b->sharp_h = 0;
  if (!b->sharp_target) {
    if (!b->sharp_fallback_warned)
      log("sharp scaler target creation failed: %s; using nearest fallback\n", SDL_GetError());
    b->sharp_fallback_warned = true;
    return false;
  }
  b->sharp_fallback_warned = false;
  b->sharp_w = tw;
  b->sharp_h = th;
  SDL_SetTextureBlendMode(b->sharp_target, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(b->sharp_target, SDL_ScaleModeLinear);
  return true;
}

// The game picture into its rectangle: in the standard layout as it is;
// otherwise through the sharp scaler (an integer-scaled copy, then
// filtered) when it is on and stands ready, else nearest.
void draw_game(HostWindowBackend* b, LayoutMode mode, const PresentLayout& l) {
  if (l.w <= 0 || l.h <= 0) return;
  const SDL_Rect dst{l.x, l.y, l.w, l.h};
  if (mode == LayoutMode::standard) {
    SDL_RenderCopy(b->renderer, b->texture, nullptr, &dst);
    return;
  }
  bool done = false;
  const int k = std::min(l.h / b->view_h, l.w / b->view_w);
  if (b->sharp && l.scale == 0 && k > 1) {
    const bool ready = sharp_target_ready(b, b->view_w * k, b->view_h * k);
    if (ready && SDL_SetRenderTarget(b->renderer, b->sharp_target) == 0 &&
        SDL_RenderCopy(b->renderer, b->texture, nullptr, nullptr) == 0 &&
        SDL_SetRenderTarget(b->renderer, nullptr) == 0 &&
        SDL_RenderCopy(b->renderer, b->sharp_target, nullptr, &dst) == 0)
      done = true;
  }
  if (!done) {
    SDL_SetRenderTarget(b->renderer, nullptr);
    SDL_RenderCopy(b->renderer, b->texture, nullptr, &dst);
  }
}

// Drawing in drawable pixels: the renderer's logical size and viewport are
// lifted while this lives and put back by restore or at its end.
class DrawablePixels {
 public:
  explicit DrawablePixels(SDL_Renderer* r) : r_(r) {
    SDL_RenderGetLogicalSize(r_, &lw_, &lh_);
    SDL_RenderGetViewport(r_, &vp_);
    SDL_RenderSetLogicalSize(r_, 0, 0);
    SDL_RenderSetViewport(r_, nullptr);
  }
  ~DrawablePixels() { restore(); }
  DrawablePixels(const DrawablePixels&) = delete;
  DrawablePixels& operator=(const DrawablePixels&) = delete;
  void restore() {
    if (!r_) return;
    if (lw_ > 0 && lh_ > 0) SDL_RenderSetLogicalSize(r_, lw_, lh_);
    SDL_RenderSetViewport(r_, &vp_);
    r_ = nullptr;
  }

 private:
  SDL_Renderer* r_;
  int lw_ = 0, lh_ = 0;
  SDL_Rect vp_{};
};

// The host's overlay and the touch pad, drawn in drawable pixels (the
// logical size and viewport are lifted meanwhile).
void draw_overlays(HostWindowBackend* b, const PresentLayout& l) {
  DrawablePixels lifted(b->renderer);
  OverlayFrame frame;
  frame.drawable_w = l.drawable_w;
  frame.drawable_h = l.drawable_h;
  frame.rect = OverlayGameRect{l.x, l.y, l.w, l.h, l.scale};
  frame.view_w = b->view_w;
  frame.view_h = b->view_h;
  frame.px_per_mm = b->px_per_mm;
  frame.insets = OverlayInsets{b->insets[0], b->insets[1], b->insets[2], b->insets[3]};
  frame.host_ms = touch_clock_ms();
  SdlOverlay overlay(frame, b->renderer);
  if (b->overlay) b->overlay(&overlay);
  const bool pad_shown = b->touch.visible && b->touch.enabled;
  if (pad_shown || pad_toggle_live(b->touch)) {
    const PadLayout pad = compute_pad_layout(pad_geometry(b), b->touch);
    if (pad_shown) draw_touch_pad(overlay, b->touch, pad, b->px_per_mm);
    draw_touch_toggle(overlay, b->touch, pad);
  }
  lifted.restore();
  SDL_SetRenderDrawBlendMode(b->renderer, SDL_BLENDMODE_NONE);
}

// Read the whole output, whatever logical size and viewport are set.
void read_back_output(HostWindowBackend* b) {
  int ow = 0, oh = 0;
  if (SDL_GetRendererOutputSize(b->renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
  DrawablePixels lifted(b->renderer);
  b->readback_rgb.resize(static_cast<size_t>(ow) * oh * 3);
  if (SDL_RenderReadPixels(b->renderer, nullptr, SDL_PIXELFORMAT_RGB24, b->readback_rgb.data(), ow * 3) == 0) {
    b->readback_w = ow;
    b->readback_h = oh;
  }
}

// The present, timed into the cadence ring when the cadence record is on.
void present_timed(HostWindowBackend* b) {
  if (!b->cadence_on) {
    SDL_RenderPresent(b->renderer);
    return;
  }
  const uint64_t start = SDL_GetPerformanceCounter();
  SDL_RenderPresent(b->renderer);
  const bool fs = b->fullscreen != 0;
  const uint64_t end = SDL_GetPerformanceCounter();
  CadenceRecord r;
  r.start = start;
  r.block_us = capped_us(end - start, b->counter_freq);
  r.gap_us = b->previous_start ? capped_us(start - b->previous_start, b->counter_freq) : 0;
  b->previous_start = start;
  r.refresh = 0;  // no desktop compositor counter on this platform
  r.fullscreen = fs;
  b->cadence[b->presents_recorded % kCadenceRing] = r;
  b->presents_recorded += 1;
  if (b->presents_recorded % 360 == 0) summarize_cadence(b);
}

// The frame rate in the title, every half second.
void update_fps_readout(HostWindowBackend* b) {
  b->fps_frames += 1;
  const uint32_t now = SDL_GetTicks();
  if (b->fps_start == 0) {
    b->fps_start = now;
  } else if (now - b->fps_start >= 500) {
    const double fps = b->fps_frames * 1000.0 / static_cast<double>(now - b->fps_start);
    char text[192];
    std::snprintf(text, sizeof text, "%s \xE2\x80\x94 %.1f fps", b->title.c_str(), fps);
    SDL_SetWindowTitle(b->window, text);
    b->fps_start = now;
    b->fps_frames = 0;
  }
}

}  // namespace

void HostWindow::present(const uint8_t* rgb888) {
  if (!is_open() || !rgb888) return;
  HostWindowBackend* b = backend_.get();
  b->redraw_pending = false;
  upload_frame(b, rgb888);
  const LayoutInput li = layout_input(b);
  const PresentLayout l = compute_layout(li);
  take_layout(b, li, l);
  if (pad_takes_fingers(b->touch)) publish_touch_presentation(b, l);
  draw_game(b, li.mode, l);
  if (b->overlay || pad_takes_fingers(b->touch)) draw_overlays(b, l);
  if (b->readback) read_back_output(b);
  present_timed(b);
  if (b->fps_readout) update_fps_readout(b);
}

namespace {

// Direct mode: the block at the device's rate. The converter keeps the few
// samples its filter still needs for the next block; a block it holds back
// whole gives count 0.
const int16_t* to_device_rate(HostWindowBackend* b, const int16_t* data, size_t& count) {
  if (b->direct_input_rate == b->output_rate) return data;
  if (!b->direct_stream || SDL_AudioStreamPut(b->direct_stream, data, static_cast<int>(count * 2)) != 0) {
    count = 0;
    return data;
  }
  const int available = SDL_AudioStreamAvailable(b->direct_stream);
  b->direct_converted.resize(static_cast<size_t>(std::max(available, 0)) / 2);
  const int got = b->direct_converted.empty() ? 0
                                              : SDL_AudioStreamGet(b->direct_stream, b->direct_converted.data(),
                                                                   static_cast<int>(b->direct_converted.size() * 2));
  count = got > 0 ? static_cast<size_t>(got) / 2 : 0;
  return b->direct_converted.data();
}

}  // namespace

void HostWindow::push_audio_samples(const int16_t* samples, size_t count) {
  if (!is_open() || !samples || count == 0) return;
  HostWindowBackend* b = backend_.get();
  if (b->audio == 0) return;
  const int16_t* data = samples;
  if (b->volume != 100) {
    if (b->volume_scratch.size() < count) b->volume_scratch.resize(count);
    for (size_t i = 0; i < count; ++i) b->volume_scratch[i] = static_cast<int16_t>(samples[i] * b->volume / 100);
    data = b->volume_scratch.data();
  }
  if (b->direct_audio) {
    data = to_device_rate(b, data, count);
    if (count == 0) return;
    uint32_t queued = SDL_GetQueuedAudioSize(b->audio);
    if (b->direct_playing && queued == 0) {
      b->direct_playing = false;
      b->direct_underruns += 1;
      SDL_PauseAudioDevice(b->audio, 1);
    }
    b->least_queued = std::min(b->least_queued, queued);
    if (SDL_QueueAudio(b->audio, data, static_cast<Uint32>(count * 2)) != 0) {
      if (!s_reported_queue_failure) log("SDL_QueueAudio failed: %s\n", SDL_GetError());
      s_reported_queue_failure = true;
      return;
    }
    queued = SDL_GetQueuedAudioSize(b->audio);
    b->most_queued = std::max(b->most_queued, queued);
    b->direct_pushes += 1;
    b->direct_samples += count;
    if (!b->direct_playing && queued > 16383) {
      b->direct_playing = true;
      SDL_PauseAudioDevice(b->audio, 0);
    }
    static const bool s_direct_probe = sw::is_on(sw::GBAKILN_AUDIO_PROBE);
    if (s_direct_probe) {
      for (size_t i = 0; i < count; ++i) {
        const int v = data[i];
        b->win_samples += 1;
        if (v) b->win_nonzero += 1;
        b->win_peak = std::max(b->win_peak, std::abs(v));
        b->win_sum_sq += static_cast<long double>(v) * v;
      }
      if (b->direct_pushes % 120 == 0) {
        const double per_ms = b->output_rate * 2 / 1000.0;
        const double rms = b->win_samples ? std::sqrt(static_cast<double>(b->win_sum_sq / b->win_samples)) : 0.0;
        std::fprintf(stderr,
                     "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms "
                     "underrun=%llu block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
                     static_cast<unsigned long long>(b->direct_pushes),
                     b->direct_samples / static_cast<double>(b->output_rate), queued / per_ms, b->least_queued / per_ms,
                     b->most_queued / per_ms, static_cast<unsigned long long>(b->direct_underruns),
                     static_cast<size_t>(b->win_nonzero), static_cast<size_t>(b->win_samples), rms, b->win_peak);
        b->win_samples = b->win_nonzero = 0;
        b->win_sum_sq = 0;
        b->win_peak = 0;
        b->least_queued = b->most_queued = queued;
      }
    }
    return;
  }
  if (!b->bridge_ready) return;
  SDL_LockMutex(b->audio_lock);
  if (b->bridge_ready) rab_push(&b->bridge, data, static_cast<int>(count));
  SDL_UnlockMutex(b->audio_lock);
  static const bool s_probe = sw::is_on(sw::GBAKILN_AUDIO_PROBE);
  if (s_probe) {
    static uint64_t s_pushes = 0, s_samples = 0;
    s_pushes += 1;
    s_samples += count;
    if (s_pushes % 120 == 0) {
      SDL_LockMutex(b->audio_lock);
      const rab_stats st = b->bridge.stats;
      const double fill = b->bridge_ready ? rab_fill_ms(&b->bridge) : 0.0;
      SDL_UnlockMutex(b->audio_lock);
      const double seconds = s_samples / b->bridge.config.input_rate;
      // The overlay compiler runs off the game thread in this build.
      std::fprintf(stderr,
                   "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
                   "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms)\n",
                   static_cast<unsigned long long>(s_pushes), seconds, static_cast<unsigned long long>(st.underruns),
                   seconds > 0 ? st.underruns / seconds : 0.0,
                   st.stretch_frames * 1000.0 / b->bridge.config.output_rate,
                   static_cast<unsigned long long>(st.stretch_events),
                   static_cast<unsigned long long>(st.overflow_drops), fill, st.rate_correction * 100.0, 0.0, 0.0);
    }
  }
}

void HostWindow::set_audio_input_rate(int hz) {
  if (!is_open() || hz <= 0) return;
  HostWindowBackend* b = backend_.get();
  if (b->direct_audio) {
    if (b->audio == 0 || b->direct_input_rate == hz) return;
    if (b->direct_stream) {
      // What the old converter still holds is queued before the new rate.
      SDL_AudioStreamFlush(b->direct_stream);
      std::vector<int16_t> rest(static_cast<size_t>(std::max(SDL_AudioStreamAvailable(b->direct_stream), 0)) / 2);
      const int got =
          rest.empty() ? 0 : SDL_AudioStreamGet(b->direct_stream, rest.data(), static_cast<int>(rest.size() * 2));
      if (got > 0) SDL_QueueAudio(b->audio, rest.data(), static_cast<Uint32>(got));
      SDL_FreeAudioStream(b->direct_stream);
      b->direct_stream = nullptr;
    }
    b->direct_input_rate = hz;
    if (hz != b->output_rate) {
      b->direct_stream = SDL_NewAudioStream(AUDIO_S16LSB, 1, hz, AUDIO_S16LSB, 1, b->output_rate);
      if (!b->direct_stream)
        log("audio conversion %d Hz -> %d Hz unavailable, sound dropped: %s\n", hz, b->output_rate, SDL_GetError());
    }
    return;
  }
  if (!b->bridge_ready || b->bridge.config.input_rate == hz) return;
  rab_config cfg = b->bridge.config;
  cfg.input_rate = hz;
  SDL_LockMutex(b->audio_lock);
  rab_free(&b->bridge);
  b->bridge_ready = rab_init(&b->bridge, &cfg) == RAB_OK;
  SDL_UnlockMutex(b->audio_lock);
}

namespace {

void handle_window_event(HostWindowBackend* b, const SDL_Event& e, HostInput& in) {
  switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: b->redraw_pending = true; break;
    default: break;
  }
}

// The Back key, and Backspace under mouse emulation, are a gesture.
bool is_back_key(const HostWindowBackend* b, SDL_Keycode key) {
  return key == SDLK_AC_BACK || (key == SDLK_BACKSPACE && b->touch.mouse_emulation);
}

// Back, Escape, the save and load slots, and the hotkeys.
void handle_key_down(HostWindowBackend* b, const SDL_Event& e, HostInput& in) {
  if (e.key.repeat) return;
  if (is_back_key(b, e.key.keysym.sym)) {
    TouchHub::instance().submit_gesture(host_gesture(GestureKind::back));
    return;
  }
  apply_key_press(b->bindings, e.key.keysym.sym, e.key.keysym.mod, in);
}

// The events that end the run: the system's quit, the window's close and a
// press of a key bound to quit.
bool event_quits(const HostWindowBackend* b, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING: return true;
    case SDL_WINDOWEVENT: return e.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_KEYDOWN: {
      if (e.key.repeat || is_back_key(b, e.key.keysym.sym)) return false;
      HostInput next;
      apply_key_press(b->bindings, e.key.keysym.sym, e.key.keysym.mod, next);
      return next.quit;
    }
    default: return false;
  }
}

// True when the pump must leave this event, and all behind it, for the next
// pump: it is a press that would set again an edge this pump has set.
bool event_waits(const HostWindowBackend* b, const SDL_Event& e, const HostInput& taken) {
  if (e.type != SDL_KEYDOWN || e.key.repeat || is_back_key(b, e.key.keysym.sym)) return false;
  HostInput next;
  apply_key_press(b->bindings, e.key.keysym.sym, e.key.keysym.mod, next);
  return press_waits(taken, next);
}

void handle_finger(HostWindowBackend* b, const SDL_Event& e) {
  if (!pad_takes_fingers(b->touch)) return;
  PadFinger f;
  f.phase = e.type == SDL_FINGERDOWN ? PadFingerPhase::down
                                     : (e.type == SDL_FINGERUP ? PadFingerPhase::up : PadFingerPhase::motion);
  f.finger = e.tfinger.fingerId;
  f.mouse = e.tfinger.touchId == SDL_MOUSE_TOUCHID;
  f.x = e.tfinger.x;
  f.y = e.tfinger.y;
  pad_handle_finger(b->touch, pad_geometry(b), f, TouchHub::instance(), touch_clock_ms());
  // The pad shows its pressed buttons and its own visibility.
  if ((b->touch.visible && b->touch.enabled) || pad_toggle_live(b->touch)) b->redraw_pending = true;
}

// With mouse emulation, the right and middle buttons are two- and
// three-finger taps at the pointer.
void handle_mouse_button(HostWindowBackend* b, const SDL_Event& e) {
  if (!b->touch.mouse_emulation || e.button.which == SDL_TOUCH_MOUSEID) return;
  if (e.button.button != SDL_BUTTON_RIGHT && e.button.button != SDL_BUTTON_MIDDLE) return;
  const bool two = e.button.button == SDL_BUTTON_RIGHT;
  Gesture g = host_gesture(two ? GestureKind::two_finger_tap : GestureKind::three_finger_tap);
  g.fingers = two ? 2 : 3;
  g.source = TouchSource::mouse;
  float dx = 0, dy = 0;
  window_to_drawable(b, e.button.x, e.button.y, dx, dy);
  g.dx = g.start_dx = dx;
  g.dy = g.start_dy = dy;
  const PresentLayout& l = b->layout;
  if (l.w > 0 && l.h > 0 && b->view_w > 0 && b->view_h > 0) {
    g.x = g.start_x = (dx - static_cast<float>(l.x)) * static_cast<float>(b->view_w) / static_cast<float>(l.w);
    g.y = g.start_y = (dy - static_cast<float>(l.y)) * static_cast<float>(b->view_h) / static_cast<float>(l.h);
    g.start_in_view =
        g.x >= 0 && g.y >= 0 && g.x < static_cast<float>(b->view_w) && g.y < static_cast<float>(b->view_h);
  }
  TouchHub::instance().submit_gesture(g);
}

void handle_event(HostWindowBackend* b, const SDL_Event& e, HostInput& in) {
  if (event_quits(b, e)) in.quit = true;
  switch (e.type) {
    case SDL_APP_TERMINATING: in.terminating = true; break;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      if (!b->in_background) {
        b->in_background = true;
        in.entered_background = true;
      }
      break;
    case SDL_WINDOWEVENT: handle_window_event(b, e, in); break;
    case SDL_CONTROLLERDEVICEADDED:
      if (!b->controller && e.cdevice.which >= 0 && SDL_IsGameController(e.cdevice.which))
        open_game_controller(b, e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (b->controller && e.cdevice.which == b->controller_id) {
        close_controller(b);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
          if (SDL_IsGameController(i) && open_game_controller(b, i)) break;
      }
      break;
    case SDL_KEYDOWN: handle_key_down(b, e, in); break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: handle_finger(b, e); break;
    case SDL_MOUSEBUTTONDOWN: handle_mouse_button(b, e); break;
    default: break;
  }
}

// KEYINPUT (a bit clear for a pressed button) from the keyboard, the game
// controller and the touch pad.
uint16_t held_keys(const HostWindowBackend* b, const uint8_t* state, int count, const PadState& pad) {
  uint16_t keys = 0x03FF;
  for (int i = 0; i < 10; ++i)
    if (key_down(state, count, b->bindings.keys[i])) keys &= static_cast<uint16_t>(~(1u << i));
  if (pad.connected)
    for (int i = 0; i < 10; ++i)
      if (pad.buttons[kControllerMap[i]]) keys &= static_cast<uint16_t>(~(1u << i));
  keys &= static_cast<uint16_t>(~pad_held_buttons(b->touch) & 0x03FF);
  return keys;
}

// The turn rate about the screen's axis from the device's gyro, or the
// controller's when it has one.
void read_gyro(HostWindowBackend* b, HostInput& in) {
  float data[3] = {0, 0, 0};
  if (b->gyro && SDL_SensorGetData(b->gyro, data, 3) == 0) {
    if (std::fabs(data[2]) >= 0.025f) {
      in.gyro_rate = data[2];
      if (!b->gyro_logged) log("device gyro input active z=%.3f rad/s\n", data[2]);
      b->gyro_logged = true;
    } else {
      in.gyro_rate = 0;
    }
  }
  if (b->controller && b->controller_gyro &&
      SDL_GameControllerGetSensorData(b->controller, SDL_SENSOR_GYRO, data, 3) == 0)
    in.gyro_rate = std::fabs(data[2]) >= 0.035f ? data[2] : 0.0f;
}

// Turbo (the hotkey or the assist's fast key) and rewind while held.
void read_assists(HostWindowBackend* b, const uint8_t* state, int count, const PadState& pad, HostInput& in) {
  const HotkeyBinding& turbo = b->bindings.hotkeys[kHotkeyTurbo];
  if (turbo.keycode != 0 && key_down(state, count, SDL_GetScancodeFromKey(turbo.keycode)) &&
      mods_match(turbo.mods, static_cast<uint16_t>(SDL_GetModState())))
    in.turbo = true;
  if (key_down(state, count, b->bindings.assist_fast_key) || assist_pad_code_down(pad, b->bindings.assist_fast_pad))
    in.turbo = true;
  const bool rewind_down =
      key_down(state, count, b->bindings.assist_rewind_key) || assist_pad_code_down(pad, b->bindings.assist_rewind_pad);
  in.rewind = b->rewind.update(rewind_down, SDL_GetTicks());
}

}  // namespace

HostInput HostWindow::pump() {
  HostInput in;
  if (!is_open()) {
    in.quit = true;
    return in;
  }
  HostWindowBackend* b = backend_.get();
  // The events queued now, in order, up to a press that waits for the next
  // pump (a stalled game thread finds both presses of a toggle here).
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && !event_waits(b, e, in)) {
    SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    handle_event(b, e, in);
  }
  g_settings_menu_requested.exchange(false);
  if (pad_takes_fingers(b->touch)) {
    TouchHub& hub = TouchHub::instance();
    hub.advance(touch_clock_ms());
    // Gestures the game leaves to the host have no host action here yet.
    hub.take_host_actions();
  }

  int count = 0;
  const uint8_t* state = b->key_state ? b->key_state(&count) : SDL_GetKeyboardState(&count);
  const PadState pad = read_pad(b->controller);
  in.keys = held_keys(b, state, count, pad);

  int rel_x = 0;
  const Uint32 buttons = SDL_GetRelativeMouseState(&rel_x, nullptr);
  if ((buttons & SDL_BUTTON_LMASK) && !pad_takes_fingers(b->touch)) {
    in.mouse_drag = true;
    in.mouse_dx = rel_x;
  }
  read_gyro(b, in);
  read_assists(b, state, count, pad, in);
  return in;
}

void HostWindow::service_events() {
  if (is_open()) SDL_PumpEvents();
}

bool HostWindow::quit_waiting() const {
  if (!is_open()) return false;
  const HostWindowBackend* b = backend_.get();
  // By kind, so that a flood of other events does not hide a quit; a quit
  // key behind more presses than one look takes is found at the next pump.
  constexpr int kLook = 64;
  SDL_Event events[kLook];
  const std::pair<Uint32, Uint32> kinds[] = {
      {SDL_QUIT, SDL_APP_TERMINATING}, {SDL_WINDOWEVENT, SDL_WINDOWEVENT}, {SDL_KEYDOWN, SDL_KEYDOWN}};
  for (const auto& [first, last] : kinds) {
    const int n = SDL_PeepEvents(events, kLook, SDL_PEEKEVENT, first, last);
    for (int i = 0; i < n; ++i)
      if (event_quits(b, events[i])) return true;
  }
  return false;
}

bool HostWindow::wait_for_foreground() {
  if (!is_open()) return false;
  HostWindowBackend* b = backend_.get();
  log("background \xE2\x80\x94 emulation suspended\n");
  if (b->audio) SDL_PauseAudioDevice(b->audio, 1);
  TouchHub::instance().cancel_all(touch_clock_ms());
  pad_release_all(b->touch);
  SDL_Event e;
  for (;;) {
    if (!SDL_WaitEvent(&e) || e.type == SDL_QUIT || e.type == SDL_APP_TERMINATING) {
      b->in_background = false;
      log("%s\n", "terminated while suspended");
      return false;
    }
    if (e.type == SDL_APP_DIDENTERFOREGROUND) {
      b->in_background = false;
      if (b->audio) {
        if (b->direct_audio) {
          SDL_ClearQueuedAudio(b->audio);
          if (b->direct_stream) SDL_AudioStreamClear(b->direct_stream);
          b->direct_playing = false;
        } else {
          SDL_PauseAudioDevice(b->audio, 0);
        }
      }
      log("%s\n", "foreground \xE2\x80\x94 emulation resumed");
      return true;
    }
  }
}

void HostWindow::load_input_config(const char* dir, bool assist_default, int ff_multiplier) {
  if (!is_open() || !dir) return;
  gbakiln::load_input_config(backend_->bindings, dir, assist_default, ff_multiplier);
}
bool HostWindow::assist_tools_enabled() const { return is_open() ? backend_->bindings.assist_tools : true; }
int HostWindow::fast_forward_multiplier() const { return is_open() ? backend_->bindings.ff_multiplier : 4; }

namespace {

// After a full-screen change SDL reports the size it asked for, which the
// window system may not have granted: an X server without a window manager
// leaves the window as it is, and the picture laid out for the display's
// size would be cropped, in full screen and after it. Without a window
// manager the window's size is final: a full screen is refused and goes back
// to windowed, and SDL takes the window's real size. (A window manager's
// answer reaches SDL as the window system's own events.)
void settle_window_size(HostWindowBackend* b) {
  int sw = 0, sh = 0, rw = 0, rh = 0;
  SDL_GetWindowSize(b->window, &sw, &sh);
  if (!window_system_size(b->window, &rw, &rh) || (rw == sw && rh == sh) || window_manager_present(b->window)) return;
  if (SDL_GetWindowFlags(b->window) & SDL_WINDOW_FULLSCREEN) {
    SDL_SetWindowFullscreen(b->window, 0);
    b->fullscreen = 0;
    log("full screen refused by the window system: the window stays %dx%d\n", rw, rh);
  }
  SDL_SetWindowSize(b->window, rw, rh);
}

}  // namespace

void HostWindow::set_fullscreen(int mode) {
  if (!is_open()) return;
  mode = std::clamp(mode, 0, 2);
  HostWindowBackend* b = backend_.get();
  if (mode == b->fullscreen) return;
  const Uint32 flags = mode == 0 ? 0 : (mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_FULLSCREEN);
  if (SDL_SetWindowFullscreen(b->window, flags) != 0) return;
  b->fullscreen = mode;
  b->redraw_pending = true;
  b->layout_log_due = true;
  log_display_mode(b->window, mode == 0 ? "windowed" : (mode == 1 ? "fullscreen-borderless" : "fullscreen-exclusive"));
  settle_window_size(b);
}
int HostWindow::fullscreen() const { return is_open() ? backend_->fullscreen : 0; }

void HostWindow::adjust_scale(int delta) {
  if (!is_open() || backend_->fullscreen != 0) return;
  HostWindowBackend* b = backend_.get();
  const int s = std::clamp(b->scale + delta, 1, 8);
  if (s == b->scale) return;
  b->scale = s;
  b->redraw_pending = true;
  SDL_SetWindowSize(b->window, b->view_w * s, b->view_h * s);
  SDL_SetWindowPosition(b->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}
int HostWindow::window_scale() const { return is_open() ? backend_->scale : 1; }

void HostWindow::set_volume(int percent) {
  if (is_open()) backend_->volume = std::clamp(percent, 0, 100);
}
int HostWindow::volume() const { return is_open() ? backend_->volume : 100; }

void HostWindow::set_linear_filter(bool on) {
  if (!is_open()) return;
  HostWindowBackend* b = backend_.get();
  b->linear = on;
  if (on && b->sharp) {
    b->sharp = false;
    if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
    b->sharp_target = nullptr;
    b->sharp_w = b->sharp_h = 0;
  }
  SDL_SetTextureScaleMode(b->texture, on ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  b->redraw_pending = true;
}
bool HostWindow::linear_filter() const { return is_open() && backend_->linear; }

void HostWindow::set_audio_enabled(bool on) {
  if (is_open() && backend_->audio) SDL_PauseAudioDevice(backend_->audio, on ? 0 : 1);
}
bool HostWindow::audio_enabled() const {
  return is_open() && backend_->audio && SDL_GetAudioDeviceStatus(backend_->audio) == SDL_AUDIO_PLAYING;
}

void HostWindow::set_resize_driven_view(bool on) {
  if (!is_open()) return;
  HostWindowBackend* b = backend_.get();
  b->resize_driven = on;
  SDL_SetWindowResizable(b->window, (on || b->extended || b->resizable) ? SDL_TRUE : SDL_FALSE);
}

void HostWindow::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  if (!is_open()) return;
  backend_->margins[0] = left;
  backend_->margins[1] = right;
  backend_->margins[2] = top;
  backend_->margins[3] = bottom;
}

void HostWindow::set_host_overlay(void (*overlay)(HostOverlay*)) {
  if (!is_open() || backend_->overlay == overlay) return;
  backend_->overlay = overlay;
  backend_->redraw_pending = true;
}
float HostWindow::px_per_mm() const { return is_open() ? backend_->px_per_mm : kDefaultPxPerMm; }
void HostWindow::set_presentation_anchor_top(bool on) {
  if (is_open()) backend_->anchor_top = on;
}

void HostWindow::configure_touch(bool game_policy, unsigned claims, int pad_mode, bool mouse_emulation) {
  if (!is_open()) return;
  HostWindowBackend* b = backend_.get();
  TouchPadState& t = b->touch;
  t.game_policy = game_policy;
  t.claims = claims;
  t.mouse_emulation = mouse_emulation;
  if (mouse_emulation) {
    SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
    t.enabled = true;
  }
  if (!t.visibility_saved) t.visible = pad_mode > 0 && t.enabled;
  TouchHub& hub = TouchHub::instance();
  hub.set_claims(game_policy ? claims : 0);
  hub.set_timing(350, game_policy && (claims & TouchHub::kClaimLongPress) ? 450 : 650);
  log("touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
      game_policy ? "game" : "none", claims, t.visible ? "visible" : "hidden", t.visibility_saved ? "saved" : "default",
      mouse_emulation ? "on" : "off", static_cast<double>(b->px_per_mm), b->insets[0], b->insets[1], b->insets[2],
      b->insets[3]);
}

void HostWindow::set_touch_config_dir(const char* dir) {
  if (!is_open() || !dir) return;
  backend_->touch.config_dir = dir;
  read_touch_config(backend_->touch);
}

bool HostWindow::touch_pad_visible() const { return is_open() && backend_->touch.visible; }

void HostWindow::set_touch_pad_visible(bool visible) {
  if (!is_open()) return;
  const bool was = backend_->touch.visible;
  pad_set_visible(backend_->touch, visible);
  if (backend_->touch.visible != was) backend_->redraw_pending = true;
}

bool HostWindow::redraw_pending() const { return is_open() && backend_->redraw_pending; }

void HostWindow::haptic_pulse(int duration_ms, float strength) {
  if (!is_open() || duration_ms <= 0) return;
  HostWindowBackend* b = backend_.get();
  if (!b->haptics_probed) {
    b->haptics_probed = true;
    if (!SDL_WasInit(SDL_INIT_HAPTIC)) SDL_InitSubSystem(SDL_INIT_HAPTIC);
    if (SDL_NumHaptics() > 0) {
      b->haptic = SDL_HapticOpen(0);
      if (b->haptic && SDL_HapticRumbleInit(b->haptic) != 0) {
        SDL_HapticClose(b->haptic);
        b->haptic = nullptr;
      }
    }
    log("haptics %s\n", b->haptic ? "available" : "unavailable");
  }
  if (b->haptic) SDL_HapticRumblePlay(b->haptic, std::clamp(strength, 0.0f, 1.0f), static_cast<Uint32>(duration_ms));
}

void HostWindow::set_fps_readout(bool on) {
  if (!is_open() || backend_->fps_readout == on) return;
  HostWindowBackend* b = backend_.get();
  b->fps_readout = on;
  b->fps_start = 0;
  b->fps_frames = 0;
  if (!on) SDL_SetWindowTitle(b->window, b->title.c_str());
}
bool HostWindow::fps_readout() const { return is_open() && backend_->fps_readout; }

PresentLayout HostWindow::last_layout() const { return is_open() ? backend_->layout : PresentLayout{}; }
void HostWindow::set_present_readback(bool on) {
  if (is_open()) backend_->readback = on;
}
bool HostWindow::last_readback(std::vector<uint8_t>& rgb, int& width, int& height) const {
  if (!is_open() || backend_->readback_w <= 0) return false;
  rgb = backend_->readback_rgb;
  width = backend_->readback_w;
  height = backend_->readback_h;
  return true;
}
void HostWindow::set_key_state_provider(const uint8_t* (*provider)(int*)) {
  if (is_open()) backend_->key_state = provider;
}
bool HostWindow::audio_stats(rab_stats* out) const {
  if (!is_open() || !backend_->bridge_ready || !out) return false;
  SDL_LockMutex(backend_->audio_lock);
  rab_get_stats(&backend_->bridge, out);
  SDL_UnlockMutex(backend_->audio_lock);
  return true;
}
const char* HostWindow::renderer_name() const { return is_open() ? backend_->renderer_name.c_str() : ""; }

void host_haptic_pulse(int duration_ms, float strength) {
  if (g_haptic_window && g_haptic_window->is_open()) g_haptic_window->haptic_pulse(duration_ms, strength);
}

void host_request_settings_menu() { g_settings_menu_requested.store(true); }

}  // namespace gbakiln
