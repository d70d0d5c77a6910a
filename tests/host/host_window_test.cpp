// The game window for real, on a virtual X server.
#include "host/host_window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/switches.h"
#include "host/audio_bridge.h"
#include "host/touch_hub.h"
#include "host/touch_pad.h"
#include "tests/support/window_manager.h"

namespace gbakiln {

// x_round_trip.cpp: waits until the X server has handled every request so
// far and sent what they caused; false for a window not on X.
bool x_round_trip(SDL_Window* window);

namespace {

SDL_Window* only_window() {
  for (Uint32 id = 1; id < 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  return nullptr;
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  return px;
}

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) { return os << p.r << "," << p.g << "," << p.b; }

Pixel at(const std::vector<uint8_t>& rgb, int w, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * w + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// What the window system has to say about the requests made so far (maps,
// exposes, new sizes) is in SDL's queue: a round trip to the X server, then
// SDL reads what came, until a round trip brings nothing new.
void settle() {
  SDL_Window* sw = only_window();
  int queued = -1;
  for (int round = 0; round < 20; ++round) {
    x_round_trip(sw);
    SDL_PumpEvents();
    const int now = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (now == queued) break;
    queued = now;
  }
}

SDL_Event key_event(SDL_Keycode key, Uint16 mod, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  e.key.state = SDL_PRESSED;
  return e;
}

void push_key(SDL_Keycode key, Uint16 mod, bool repeat = false) {
  SDL_Event e = key_event(key, mod, repeat);
  SDL_PushEvent(&e);
}

void push_type(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  SDL_PushEvent(&e);
}

TEST(HostWindow, OpensWithDefaults) {
  HostWindow w;
  ASSERT_TRUE(w.open(0, 0, 0, nullptr, nullptr, false, false, false, false));
  SDL_Window* sw = only_window();
  ASSERT_NE(sw, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(sw), "gbakiln");
  int ww = 0, wh = 0;
  SDL_GetWindowSize(sw, &ww, &wh);
  EXPECT_EQ(ww, 240);
  EXPECT_EQ(wh, 160);
  EXPECT_FALSE(SDL_GetWindowFlags(sw) & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(w.open(3, 0, 0, nullptr, nullptr, false, false, false, false));  // already open
  EXPECT_EQ(w.window_scale(), 1);
  w.close();
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(w.pump().quit);
  EXPECT_EQ(w.volume(), 100);
  w.present(nullptr);
}

TEST(HostWindow, ExtendedViewIsResizable) {
  HostWindow w;
  ASSERT_TRUE(w.open(2, 400, 160, "wide", nullptr, false, false, false, false));
  EXPECT_TRUE(SDL_GetWindowFlags(only_window()) & SDL_WINDOW_RESIZABLE);
}

TEST(HostWindow, PicturePlacedInItsRectangleWithBars) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "layout", nullptr, false, false, true, false));
  SDL_SetWindowSize(only_window(), 1000, 1000);
  settle();
  w.set_present_readback(true);
  std::vector<uint8_t> frame = solid(240, 160, 200, 30, 40);
  frame[0] = 0;
  frame[1] = 255;
  frame[2] = 0;  // one green pixel at the top left
  w.present(frame.data());
  settle();
  w.present(frame.data());
  const PresentLayout l = w.last_layout();
  EXPECT_EQ(l.x, 0);
  EXPECT_EQ(l.y, 166);
  EXPECT_EQ(l.w, 1000);
  EXPECT_EQ(l.h, 667);
  std::vector<uint8_t> rgb;
  int rw = 0, rh = 0;
  ASSERT_TRUE(w.last_readback(rgb, rw, rh));
  ASSERT_EQ(rw, 1000);
  ASSERT_EQ(rh, 1000);
  EXPECT_EQ(at(rgb, rw, 500, 50), (Pixel{7, 11, 20}));
  EXPECT_EQ(at(rgb, rw, 500, 950), (Pixel{7, 11, 20}));
  EXPECT_EQ(at(rgb, rw, 500, 500), (Pixel{200, 30, 40}));
  EXPECT_EQ(at(rgb, rw, 1, 168), (Pixel{0, 255, 0}));
  EXPECT_EQ(at(rgb, rw, 10, 180), (Pixel{200, 30, 40}));
}

TEST(HostWindow, ColourModelAppliesToThePicture) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "classic", "classic", false, false, false, false));
  w.set_present_readback(true);
  const std::vector<uint8_t> white = solid(240, 160, 255, 255, 255);
  w.present(white.data());
  std::vector<uint8_t> rgb;
  int rw = 0, rh = 0;
  ASSERT_TRUE(w.last_readback(rgb, rw, rh));
  EXPECT_EQ(at(rgb, rw, rw / 2, rh / 2), (Pixel{252, 238, 242}));
}

TEST(HostWindow, OverlayDrawsInDrawablePixels) {
  static OverlayGameRect seen{};
  static int calls = 0;
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "overlay", nullptr, false, false, false, false));
  w.set_host_overlay([](HostOverlay* o) {
    ++calls;
    seen = o->game_rect();
    o->fill_rect(0, 0, 10, 10, 0, 0xFF00FF00u, kOverlayView);  // opaque green, top-left of the picture
  });
  w.set_present_readback(true);
  const std::vector<uint8_t> black = solid(240, 160, 0, 0, 0);
  w.present(black.data());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.w, 480);
  EXPECT_EQ(seen.h, 320);
  std::vector<uint8_t> rgb;
  int rw = 0, rh = 0;
  ASSERT_TRUE(w.last_readback(rgb, rw, rh));
  EXPECT_EQ(at(rgb, rw, 5, 5), (Pixel{0, 255, 0}));
  EXPECT_EQ(at(rgb, rw, 30, 30), (Pixel{0, 0, 0}));
}

TEST(HostWindow, PumpEdges) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "pump", nullptr, false, false, false, false));
  settle();
  w.pump();
  struct Case {
    const char* name;
    void (*push)();
    bool (*check)(const HostInput&);
  };
  const Case cases[] = {
      {"Shift+F3 saves slot 3", [] { push_key(SDLK_F3, KMOD_LSHIFT); },
       [](const HostInput& in) { return in.save_slot == 3 && in.load_slot == 0; }},
      {"F3 loads slot 3", [] { push_key(SDLK_F3, 0); },
       [](const HostInput& in) { return in.load_slot == 3 && in.save_slot == 0; }},
      {"Ctrl+F3 loads slot 3", [] { push_key(SDLK_F3, KMOD_LCTRL); },
       [](const HostInput& in) { return in.load_slot == 3; }},
      {"Escape quits", [] { push_key(SDLK_ESCAPE, KMOD_LCTRL); }, [](const HostInput& in) { return in.quit; }},
      {"Shift+P pauses", [] { push_key(SDLK_p, KMOD_LSHIFT); }, [](const HostInput& in) { return in.toggle_pause; }},
      {"P alone does not", [] { push_key(SDLK_p, 0); }, [](const HostInput& in) { return !in.toggle_pause; }},
      {"Ctrl+Shift+P does not", [] { push_key(SDLK_p, KMOD_LSHIFT | KMOD_LCTRL); },
       [](const HostInput& in) { return !in.toggle_pause; }},
      {"repeats ignored", [] { push_key(SDLK_p, KMOD_LSHIFT, true); },
       [](const HostInput& in) { return !in.toggle_pause; }},
      {"Alt+Return toggles fullscreen", [] { push_key(SDLK_RETURN, KMOD_LALT); },
       [](const HostInput& in) { return in.toggle_fullscreen && !in.toggle_pause; }},
      {"F toggles the fps readout", [] { push_key(SDLK_f, 0); }, [](const HostInput& in) { return in.toggle_perf; }},
      {"quit event", [] { push_type(SDL_QUIT); }, [](const HostInput& in) { return in.quit && !in.terminating; }},
      {"terminating", [] { push_type(SDL_APP_TERMINATING); },
       [](const HostInput& in) { return in.quit && in.terminating; }},
      {"background reported once",
       [] {
         push_type(SDL_APP_WILLENTERBACKGROUND);
         push_type(SDL_APP_DIDENTERBACKGROUND);
       },
       [](const HostInput& in) { return in.entered_background; }},
      {"still in the background", [] { push_type(SDL_APP_DIDENTERBACKGROUND); },
       [](const HostInput& in) { return !in.entered_background; }},
      {"nothing pressed", [] {}, [](const HostInput& in) { return in.keys == 0x03FF && !in.quit; }},
  };
  for (const Case& c : cases) {
    c.push();
    const HostInput in = w.pump();
    EXPECT_TRUE(c.check(in)) << c.name;
  }
}

// The edges one pump reports, in a fixed order.
std::string edges(const HostInput& in) {
  std::string s;
  auto add = [&s](bool on, const std::string& name) {
    if (on) s += (s.empty() ? "" : " ") + name;
  };
  add(in.save_slot != 0, "save" + std::to_string(in.save_slot));
  add(in.load_slot != 0, "load" + std::to_string(in.load_slot));
  add(in.toggle_fullscreen, "fullscreen");
  add(in.toggle_pause, "pause");
  add(in.window_bigger, "bigger");
  add(in.window_smaller, "smaller");
  add(in.volume_up, "louder");
  add(in.volume_down, "quieter");
  add(in.toggle_perf, "perf");
  add(in.solar_brighter, "brighter");
  add(in.solar_dimmer, "dimmer");
  add(in.solar_live, "live");
  add(in.quit, "quit");
  return s;
}

// Presses that reach the window between two pumps (a stalled game thread):
// one that would set an edge again, or a second slot key, waits for the next
// pump with everything behind it, so each press acts once and in order.
TEST(HostWindow, APressRepeatingAnEdgeWaitsForTheNextPump) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("host_window_edges_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "config.ini") << "[KeyMap]\nWindowBigger = Keypad +\nWindowSmaller = Keypad -\n"
                                       "VolumeUp = Ctrl+Up\nVolumeDown = Ctrl+Down\nSolarBrighter = Ctrl+B\n"
                                       "SolarDimmer = Ctrl+D\nSolarLive = Ctrl+L\n";
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "edges", nullptr, false, false, false, false));
  w.load_input_config(dir.string().c_str(), true, 4);
  fs::remove_all(dir);
  settle();
  w.pump();
  struct Key {
    SDL_Keycode key;
    Uint16 mod;
  };
  const Key pause{SDLK_p, KMOD_LSHIFT}, perf{SDLK_f, 0};
  struct Case {
    const char* name;
    std::vector<Key> presses;        // all queued before the first pump
    std::vector<std::string> pumps;  // what each pump reports, then nothing
  };
  const Case cases[] = {
      {"Fullscreen twice", {{SDLK_RETURN, KMOD_LALT}, {SDLK_RETURN, KMOD_LALT}}, {"fullscreen", "fullscreen"}},
      {"Pause twice", {pause, pause}, {"pause", "pause"}},
      {"WindowBigger twice", {{SDLK_KP_PLUS, 0}, {SDLK_KP_PLUS, 0}}, {"bigger", "bigger"}},
      {"WindowSmaller twice", {{SDLK_KP_MINUS, 0}, {SDLK_KP_MINUS, 0}}, {"smaller", "smaller"}},
      {"VolumeUp twice", {{SDLK_UP, KMOD_LCTRL}, {SDLK_UP, KMOD_LCTRL}}, {"louder", "louder"}},
      {"VolumeDown twice", {{SDLK_DOWN, KMOD_LCTRL}, {SDLK_DOWN, KMOD_LCTRL}}, {"quieter", "quieter"}},
      {"DisplayPerf twice", {perf, perf}, {"perf", "perf"}},
      {"SolarBrighter twice", {{SDLK_b, KMOD_LCTRL}, {SDLK_b, KMOD_LCTRL}}, {"brighter", "brighter"}},
      {"SolarDimmer twice", {{SDLK_d, KMOD_LCTRL}, {SDLK_d, KMOD_LCTRL}}, {"dimmer", "dimmer"}},
      {"SolarLive twice", {{SDLK_l, KMOD_LCTRL}, {SDLK_l, KMOD_LCTRL}}, {"live", "live"}},
      {"Shift+F3 twice", {{SDLK_F3, KMOD_LSHIFT}, {SDLK_F3, KMOD_LSHIFT}}, {"save3", "save3"}},
      {"F3 twice", {{SDLK_F3, 0}, {SDLK_F3, 0}}, {"load3", "load3"}},
      {"Shift+F1 then F1: save, then load", {{SDLK_F1, KMOD_LSHIFT}, {SDLK_F1, 0}}, {"save1", "load1"}},
      {"F1 then Shift+F1: load, then save", {{SDLK_F1, 0}, {SDLK_F1, KMOD_LSHIFT}}, {"load1", "save1"}},
      {"F3 then F5", {{SDLK_F3, 0}, {SDLK_F5, 0}}, {"load3", "load5"}},
      // Different edges still share a pump; what follows the wait comes in
      // the next one, in order.
      {"Pause and DisplayPerf", {pause, perf}, {"pause perf"}},
      {"Pause, Pause, DisplayPerf", {pause, pause, perf}, {"pause", "pause perf"}},
      {"Pause, P alone, Pause", {pause, {SDLK_p, 0}, pause}, {"pause", "pause"}},
      {"Pause three times, then Escape", {pause, pause, pause, {SDLK_ESCAPE, 0}}, {"pause", "pause", "pause quit"}},
  };
  for (const Case& c : cases) {
    for (const Key& k : c.presses) push_key(k.key, k.mod);
    for (size_t i = 0; i < c.pumps.size(); ++i) EXPECT_EQ(edges(w.pump()), c.pumps[i]) << c.name << ", pump " << i + 1;
    EXPECT_EQ(edges(w.pump()), "") << c.name << ", the pump after";
  }
}

// A quit waiting in the queue is seen while the game thread cannot pump,
// without taking anything: the pump still takes every event, the quit too.
TEST(HostWindow, QuitWaitingIsSeenAndLeftForThePump) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "quit", nullptr, false, false, false, false));
  settle();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  auto key = [](SDL_Keycode k, Uint16 mod = 0, bool repeat = false) { return key_event(k, mod, repeat); };
  auto of_type = [](Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
  };
  auto window_event = [](Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.windowID = SDL_GetWindowID(only_window());
    return e;
  };
  // More presses that each wait for the next pump than one look takes.
  std::vector<SDL_Event> slots(100, key(SDLK_F3));
  std::vector<SDL_Event> slots_then_quit = slots;
  slots_then_quit.push_back(of_type(SDL_QUIT));
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    bool quit;
  };
  const Case cases[] = {
      {"the system's quit", {of_type(SDL_QUIT)}, true},
      {"the window's close", {window_event(SDL_WINDOWEVENT_CLOSE)}, true},
      {"Escape", {key(SDLK_ESCAPE)}, true},
      {"Escape held (a repeat)", {key(SDLK_ESCAPE, 0, true)}, false},
      {"terminating", {of_type(SDL_APP_TERMINATING)}, true},
      {"an expose, a slot key and Pause",
       {window_event(SDL_WINDOWEVENT_EXPOSED), key(SDLK_F3), key(SDLK_p, KMOD_LSHIFT)},
       false},
      {"slot keys", slots, false},
      {"slot keys, then the system's quit", slots_then_quit, true},
  };
  for (const Case& c : cases) {
    for (SDL_Event e : c.events) SDL_PushEvent(&e);
    EXPECT_EQ(w.quit_waiting(), c.quit) << c.name;
    EXPECT_EQ(w.quit_waiting(), c.quit) << c.name << ", looked again";
    bool took = false;
    for (size_t i = 0; i <= c.events.size(); ++i) took = w.pump().quit || took;
    EXPECT_EQ(took, c.quit) << c.name;
    EXPECT_FALSE(w.quit_waiting()) << c.name << ", after the pumps";
  }
}

uint8_t g_keys[SDL_NUM_SCANCODES];
const uint8_t* fake_keys(int* count) {
  *count = SDL_NUM_SCANCODES;
  return g_keys;
}

TEST(HostWindow, HeldKeysTurboAndRewind) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "held", nullptr, false, false, false, false));
  w.set_key_state_provider(fake_keys);
  std::memset(g_keys, 0, sizeof g_keys);
  g_keys[SDL_SCANCODE_X] = 1;      // A
  g_keys[SDL_SCANCODE_RIGHT] = 1;  // Right
  g_keys[SDL_SCANCODE_TAB] = 1;    // Turbo
  for (int i = 0; i < 3; ++i) {
    const HostInput in = w.pump();
    EXPECT_EQ(in.keys, 0x03FF & ~0x0001 & ~0x0010);
    EXPECT_TRUE(in.turbo);
    EXPECT_FALSE(in.toggle_pause || in.toggle_fullscreen || in.save_slot || in.load_slot);
  }
  std::memset(g_keys, 0, sizeof g_keys);
  g_keys[SDL_SCANCODE_2] = 1;  // the assist fast-forward key
  EXPECT_TRUE(w.pump().turbo);
  std::memset(g_keys, 0, sizeof g_keys);
  EXPECT_FALSE(w.pump().turbo);
  g_keys[SDL_SCANCODE_1] = 1;  // the assist rewind key: a pulse at once, then every 500 ms
  EXPECT_TRUE(w.pump().rewind);
  EXPECT_FALSE(w.pump().rewind);
  SDL_Delay(510);
  EXPECT_TRUE(w.pump().rewind);
}

TEST(HostWindow, SettingsClampAndSurfaceSize) {
  HostWindow w;
  ASSERT_TRUE(w.open(3, 240, 160, "settings", nullptr, false, true, false, false));
  w.set_volume(150);
  EXPECT_EQ(w.volume(), 100);
  w.set_volume(-3);
  EXPECT_EQ(w.volume(), 0);
  w.adjust_scale(20);
  EXPECT_EQ(w.window_scale(), 8);
  w.adjust_scale(-20);
  EXPECT_EQ(w.window_scale(), 1);
  EXPECT_TRUE(w.set_surface_size(240, 160));
  EXPECT_FALSE(w.set_surface_size(0, 160));
  EXPECT_TRUE(w.set_surface_size(320, 160));
  w.set_linear_filter(true);
  EXPECT_TRUE(w.linear_filter());
  w.set_linear_filter(false);
  EXPECT_FALSE(w.linear_filter());
  w.set_fps_readout(true);
  EXPECT_TRUE(w.fps_readout());
  w.close();
  ASSERT_TRUE(w.open(2, 240, 160, "again", nullptr, false, false, false, false));
  EXPECT_EQ(w.volume(), 100);
  EXPECT_EQ(w.window_scale(), 2);
  EXPECT_FALSE(w.fps_readout());
}

TEST(HostWindow, ForegroundWait) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "fg", nullptr, false, false, false, false));
  settle();
  w.pump();
  push_type(SDL_APP_DIDENTERFOREGROUND);
  EXPECT_TRUE(w.wait_for_foreground());
  push_type(SDL_QUIT);
  EXPECT_FALSE(w.wait_for_foreground());
}

TEST(HostWindow, AudioReachesTheDevice) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "audio", nullptr, false, false, false, false));
  rab_stats st{};
  ASSERT_TRUE(w.audio_stats(&st));
  std::vector<int16_t> block(1092, 1000);
  for (int i = 0; i < 30; ++i) {
    w.push_audio_samples(block.data(), block.size());
    SDL_Delay(16);
  }
  ASSERT_TRUE(w.audio_stats(&st));
  EXPECT_EQ(st.frames_pushed, 30u * 1092u);
  // The device's thread pulls in its own time.
  for (int i = 0; i < 2000 && st.frames_pulled == 0; ++i) {
    SDL_Delay(5);
    ASSERT_TRUE(w.audio_stats(&st));
  }
  EXPECT_GT(st.frames_pulled, 0u) << "waited 10 s for the device to pull";
  w.push_audio_samples(nullptr, 10);
  w.push_audio_samples(block.data(), 0);
  ASSERT_TRUE(w.audio_stats(&st));
  EXPECT_EQ(st.frames_pushed, 30u * 1092u);
}

void push_finger(Uint32 type, SDL_FingerID id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.pressure = 1;
  SDL_PushEvent(&e);
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The readback as a binary PPM under GK_SCREENSHOT_DIR, for looking at.
void keep_screenshot(const std::vector<uint8_t>& rgb, int w, int h, const char* name) {
  const char* dir = std::getenv("GK_SCREENSHOT_DIR");
  if (!dir || !*dir) return;
  const std::string path = std::string(dir) + "/" + name + ".ppm";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
  }
}

TEST(HostWindow, TouchPadFingersDrawingAndToggle) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("host_window_touch_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string other = "[Launcher]\r\nskip_launcher = 0\r\n[KeyMap]\nPause = Shift+P\n\n";
  std::ofstream(dir / "config.ini", std::ios::binary) << other;

  ::setenv("GBAKILN_TOUCH_CONTROLS", "1", 1);
  switches::reload();
  HostWindow w;
  ASSERT_TRUE(w.open(4, 240, 160, "touch", nullptr, false, false, false, false));
  w.configure_touch(true, 0, 1, false);
  w.set_touch_config_dir(dir.string().c_str());
  EXPECT_TRUE(w.touch_pad_visible());
  w.set_present_readback(true);
  const std::vector<uint8_t> black = solid(240, 160, 0, 0, 0);
  w.present(black.data());
  settle();
  w.pump();

  const PresentLayout pl = w.last_layout();
  ASSERT_GT(pl.drawable_w, 0);
  PadGeometry g;
  g.drawable_w = pl.drawable_w;
  g.drawable_h = pl.drawable_h;
  g.game_x = pl.x;
  g.game_y = pl.y;
  g.game_w = pl.w;
  g.game_h = pl.h;
  g.px_per_mm = w.px_per_mm();
  TouchPadState shown;
  const PadLayout l = compute_pad_layout(g, shown);
  const float W = static_cast<float>(pl.drawable_w), H = static_cast<float>(pl.drawable_h);

  // A finger on A holds A; the hub sees nothing of it.
  TouchHub::instance().reset_for_tests();
  push_finger(SDL_FINGERDOWN, 7, l.a_x / W, l.a_y / H);
  EXPECT_EQ(w.pump().keys, 0x03FF & ~0x0001);
  w.present(black.data());
  std::vector<uint8_t> rgb;
  int rw = 0, rh = 0;
  ASSERT_TRUE(w.last_readback(rgb, rw, rh));
  keep_screenshot(rgb, rw, rh, "touch_pad_a_pressed");
  // Pressed yellow over black at A's centre, the body colour on the D-pad.
  const Pixel a = at(rgb, rw, static_cast<int>(l.a_x), static_cast<int>(l.a_y));
  EXPECT_GT(a.r, 200);
  EXPECT_GT(a.g, 150);
  EXPECT_LT(a.b, 100);
  const Pixel dpad = at(rgb, rw, static_cast<int>(l.dpad_x), static_cast<int>(l.dpad_y));
  EXPECT_LT(dpad.r, 40);
  EXPECT_GT(dpad.b, dpad.r);  // dark blue-grey body
  // Sliding onto Right of the D-pad: A released, Right held.
  push_finger(SDL_FINGERMOTION, 7, (l.dpad_x + l.dpad_radius * 0.8f) / W, l.dpad_y / H);
  EXPECT_EQ(w.pump().keys, 0x03FF & ~0x0010);
  push_finger(SDL_FINGERUP, 7, (l.dpad_x + l.dpad_radius * 0.8f) / W, l.dpad_y / H);
  EXPECT_EQ(w.pump().keys, 0x03FF);
  // A finger on the picture goes to the hub.
  push_finger(SDL_FINGERDOWN, 8, 0.5f, 0.3f);
  w.pump();
  EXPECT_EQ(TouchHub::instance().points().size(), 1u);
  push_finger(SDL_FINGERUP, 8, 0.5f, 0.3f);
  w.pump();
  EXPECT_NE(TouchHub::instance().gestures_json(0, 0).find("\"kind\":\"tap\""), std::string::npos);

  // A tap on the toggle hides the pad and writes [Touch] last, the other
  // sections byte for byte.
  const PadRect t = l.toggle;
  push_finger(SDL_FINGERDOWN, 9, (t.x + t.w / 2) / W, (t.y + t.h / 2) / H);
  push_finger(SDL_FINGERUP, 9, (t.x + t.w / 2) / W, (t.y + t.h / 2) / H);
  w.pump();
  EXPECT_FALSE(w.touch_pad_visible());
  EXPECT_EQ(read_text(dir / "config.ini"),
            "[Launcher]\r\nskip_launcher = 0\r\n[KeyMap]\nPause = Shift+P\n\n[Touch]\npad_visible = 0\n");
  EXPECT_FALSE(fs::exists(dir / "config.ini.tmp"));
  w.present(black.data());
  ASSERT_TRUE(w.last_readback(rgb, rw, rh));
  keep_screenshot(rgb, rw, rh, "touch_pad_hidden");
  EXPECT_EQ(at(rgb, rw, static_cast<int>(l.a_x), static_cast<int>(l.a_y)), (Pixel{0, 0, 0}));
  // A touch where A was is now the game's.
  push_finger(SDL_FINGERDOWN, 10, l.a_x / W, l.a_y / H);
  EXPECT_EQ(w.pump().keys, 0x03FF);

  // The saved choice wins over the pad mode in the next window.
  w.close();
  HostWindow again;
  ASSERT_TRUE(again.open(4, 240, 160, "touch again", nullptr, false, false, false, false));
  ::unsetenv("GBAKILN_TOUCH_CONTROLS");
  switches::reload();
  again.configure_touch(true, 0, 1, false);
  again.set_touch_config_dir(dir.string().c_str());
  EXPECT_FALSE(again.touch_pad_visible());
  again.close();
  fs::remove_all(dir);
}

void push_mouse_button(Uint8 button, Uint32 which, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = button;
  e.button.which = which;
  e.button.state = SDL_PRESSED;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

TEST(HostWindow, MouseTouchEmulationGestures) {
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "emulation", nullptr, false, false, false, false));
  w.configure_touch(false, 0, -1, true);
  EXPECT_FALSE(w.touch_pad_visible());  // enabled by the emulation, shown only by a positive pad mode
  const std::vector<uint8_t> black = solid(240, 160, 0, 0, 0);
  w.present(black.data());
  settle();
  w.pump();
  TouchHub& hub = TouchHub::instance();
  hub.reset_for_tests();
  const struct {
    const char* name;
    void (*push)();
    const char* kind;  // the gesture the pump hands the hub, or nullptr
  } cases[] = {
      {"right click", [] { push_mouse_button(SDL_BUTTON_RIGHT, 0, 240, 160); }, "two_finger_tap"},
      {"middle click", [] { push_mouse_button(SDL_BUTTON_MIDDLE, 0, 10, 20); }, "three_finger_tap"},
      {"left click", [] { push_mouse_button(SDL_BUTTON_LEFT, 0, 10, 20); }, nullptr},
      {"a click SDL made from a touch", [] { push_mouse_button(SDL_BUTTON_RIGHT, SDL_TOUCH_MOUSEID, 10, 20); },
       nullptr},
      {"Backspace", [] { push_key(SDLK_BACKSPACE, 0); }, "back"},
      {"the Back key", [] { push_key(SDLK_AC_BACK, 0); }, "back"},
  };
  for (const auto& c : cases) {
    c.push();
    w.pump();
    const TouchFrame f = hub.drain(1, 0);
    if (!c.kind) {
      EXPECT_TRUE(f.gestures.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f.gestures.size(), 1u) << c.name;
    EXPECT_STREQ(gesture_kind_name(f.gestures[0].kind), c.kind) << c.name;
  }
  // The right click at the window's centre: the view's centre, from the mouse.
  push_mouse_button(SDL_BUTTON_RIGHT, 0, 240, 160);
  w.pump();
  const TouchFrame f = hub.drain(2, 0);
  ASSERT_EQ(f.gestures.size(), 1u);
  EXPECT_EQ(f.gestures[0].fingers, 2);
  EXPECT_EQ(f.gestures[0].source, TouchSource::mouse);
  EXPECT_FLOAT_EQ(f.gestures[0].x, 120);
  EXPECT_FLOAT_EQ(f.gestures[0].y, 80);
  EXPECT_TRUE(f.gestures[0].start_in_view);
  // Host actions (the three-finger tap, the Back gestures) were taken by the pumps.
  EXPECT_TRUE(hub.take_host_actions().empty());
}

void push_window_event(Uint8 event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = event;
  e.window.windowID = SDL_GetWindowID(only_window());
  SDL_PushEvent(&e);
}

void no_overlay(HostOverlay*) {}

// A standing picture needs no present until something takes it off the
// window or changes what is drawn over it.
TEST(HostWindow, RedrawPendingOnlyWhenThePictureWasLost) {
  // A window manager grants the full screen of the cases below.
  const test_support::WindowManager wm(std::filesystem::temp_directory_path() /
                                       ("host_window_redraw_" + std::to_string(::getpid())));
  ASSERT_TRUE(wm.ready()) << "openbox did not start (tools/setup.sh installs it)";
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "redraw", nullptr, false, false, false, false));
  const std::vector<uint8_t> px = solid(240, 160, 10, 20, 30);
  settle();
  w.pump();
  w.present(px.data());
  EXPECT_FALSE(w.redraw_pending());
  struct Case {
    const char* name;
    void (*act)(HostWindow&);
    bool redraw;
  };
  const Case cases[] = {
      {"nothing happens", [](HostWindow&) {}, false},
      {"a key press", [](HostWindow&) { push_key(SDLK_a, 0); }, false},
      {"the volume", [](HostWindow& w) { w.set_volume(40); }, false},
      {"the fps readout", [](HostWindow& w) { w.set_fps_readout(true); }, false},
      {"exposed", [](HostWindow&) { push_window_event(SDL_WINDOWEVENT_EXPOSED); }, true},
      {"resized", [](HostWindow&) { push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED); }, true},
      {"restored", [](HostWindow&) { push_window_event(SDL_WINDOWEVENT_RESTORED); }, true},
      {"window bigger", [](HostWindow& w) { w.adjust_scale(+1); }, true},
      {"the same scale", [](HostWindow& w) { w.adjust_scale(0); }, false},
      {"full screen", [](HostWindow& w) { w.set_fullscreen(1); }, true},
      {"windowed again", [](HostWindow& w) { w.set_fullscreen(0); }, true},
      {"an overlay", [](HostWindow& w) { w.set_host_overlay(no_overlay); }, true},
      {"the same overlay", [](HostWindow& w) { w.set_host_overlay(no_overlay); }, false},
      {"no overlay", [](HostWindow& w) { w.set_host_overlay(nullptr); }, true},
      {"the filter", [](HostWindow& w) { w.set_linear_filter(true); }, true},
      {"a new view size", [](HostWindow& w) { w.set_surface_size(240, 160); }, false},
  };
  for (const Case& c : cases) {
    c.act(w);
    w.pump();
    EXPECT_EQ(w.redraw_pending(), c.redraw) << c.name;
    // What the window system reports after a change (exposes, new sizes)
    // arrives a little later; the picture is shown again before the next case.
    settle();
    w.pump();
    w.present(px.data());
    EXPECT_FALSE(w.redraw_pending()) << c.name;
  }
}

// Full screen, window scale and volume: the keys the pump reports with the
// built-in bindings and with the ones config.ini gives, and what the window
// does with them.
TEST(HostWindow, FullscreenScaleAndVolumeHotkeys) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("host_window_hotkeys_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A window manager grants the full screen (without one the X server
  // refuses it, and the window stays windowed).
  const test_support::WindowManager wm(dir);
  ASSERT_TRUE(wm.ready()) << "openbox did not start (tools/setup.sh installs it)";
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "hotkeys", nullptr, false, false, false, false));
  settle();
  w.pump();
  struct Press {
    const char* name;
    SDL_Keycode key;
    Uint16 mod;
    bool HostInput::*field;
  };
  const Press presses[] = {
      {"Alt+Return", SDLK_RETURN, KMOD_LALT, &HostInput::toggle_fullscreen},
      {"Keypad +", SDLK_KP_PLUS, 0, &HostInput::window_bigger},
      {"Keypad -", SDLK_KP_MINUS, 0, &HostInput::window_smaller},
      {"Ctrl+Up", SDLK_UP, KMOD_LCTRL, &HostInput::volume_up},
      {"Ctrl+Down", SDLK_DOWN, KMOD_LCTRL, &HostInput::volume_down},
  };
  bool HostInput::*const edges[] = {&HostInput::toggle_fullscreen, &HostInput::window_bigger,
                                    &HostInput::window_smaller, &HostInput::volume_up, &HostInput::volume_down};
  auto fired = [&](const Press& p) {
    push_key(p.key, p.mod);
    const HostInput in = w.pump();
    std::string set;
    for (bool HostInput::*e : edges)
      if (in.*e) set += e == p.field ? "this " : "other ";
    return set;
  };
  // Built in: only full screen is bound.
  EXPECT_EQ(fired(presses[0]), "this ");
  for (size_t i = 1; i < std::size(presses); ++i) EXPECT_EQ(fired(presses[i]), "") << presses[i].name;

  std::ofstream(dir / "config.ini") << "[KeyMap]\nWindowBigger = Keypad +\nWindowSmaller = Keypad -\n"
                                       "VolumeUp = Ctrl+Up\nVolumeDown = Ctrl+Down\nFullscreen = F11\n";
  w.load_input_config(dir.string().c_str(), true, 4);
  EXPECT_EQ(fired(presses[0]), "") << "Alt+Return after the rebinding";
  EXPECT_EQ(fired(Press{"F11", SDLK_F11, 0, &HostInput::toggle_fullscreen}), "this ");
  for (size_t i = 1; i < std::size(presses); ++i) EXPECT_EQ(fired(presses[i]), "this ") << presses[i].name;

  // What the session does with them: the window follows.
  SDL_Window* sw = only_window();
  ASSERT_NE(sw, nullptr);
  int ww = 0, wh = 0;
  w.adjust_scale(+1);
  settle();
  SDL_GetWindowSize(sw, &ww, &wh);
  EXPECT_EQ(ww, 720);
  EXPECT_EQ(wh, 480);
  w.set_fullscreen(1);
  settle();
  EXPECT_EQ(w.fullscreen(), 1);
  EXPECT_NE(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
  w.adjust_scale(-1);  // no scale in full screen
  EXPECT_EQ(w.window_scale(), 3);
  w.set_fullscreen(0);
  settle();
  EXPECT_EQ(w.fullscreen(), 0);
  EXPECT_EQ(SDL_GetWindowFlags(sw) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
  w.adjust_scale(-1);
  settle();
  SDL_GetWindowSize(sw, &ww, &wh);
  EXPECT_EQ(ww, 480);
  EXPECT_EQ(wh, 320);
  w.set_volume(w.volume() - 10);
  w.set_volume(w.volume() - 10);
  EXPECT_EQ(w.volume(), 80);
  for (int i = 0; i < 5; ++i) w.set_volume(w.volume() + 10);
  EXPECT_EQ(w.volume(), 100);
  fs::remove_all(dir);
}

// With the readout on the title gives the presents per second of the last
// half second or more; off, the plain title comes back.
TEST(HostWindow, FpsReadoutInTheTitle) {
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "fps", nullptr, false, false, false, false));
  SDL_Window* sw = only_window();
  ASSERT_NE(sw, nullptr);
  const std::vector<uint8_t> px = solid(240, 160, 0, 0, 0);
  w.set_fps_readout(true);
  // The rate over any stretch of presents is at least one present per the
  // longest gap between two of them (as this loop sees it, however late it
  // runs), and at most one per the 16 ms between them.
  Uint32 longest = 1, before_last = 0;
  for (int i = 0; i < 45; ++i) {
    const Uint32 before = SDL_GetTicks();
    w.present(px.data());
    if (i > 0) longest = std::max(longest, SDL_GetTicks() - before_last);
    before_last = before;
    SDL_Delay(16);
  }
  const std::string title = SDL_GetWindowTitle(sw);
  const std::string prefix = "fps \xE2\x80\x94 ";
  ASSERT_EQ(title.rfind(prefix, 0), 0u) << title;
  ASSERT_GT(title.size(), prefix.size() + 4);
  EXPECT_EQ(title.substr(title.size() - 4), " fps") << title;
  const double fps = std::atof(title.c_str() + prefix.size());
  EXPECT_GE(fps, 1000.0 / longest - 0.05) << title << ", longest gap " << longest << " ms";
  EXPECT_LT(fps, 70.0) << title;
  w.set_fps_readout(false);
  EXPECT_STREQ(SDL_GetWindowTitle(sw), "fps");
  // Off, presents leave the title alone.
  for (int i = 0; i < 40; ++i) {
    w.present(px.data());
    SDL_Delay(16);
  }
  EXPECT_STREQ(SDL_GetWindowTitle(sw), "fps");
}

double goertzel(const std::vector<int16_t>& s, size_t from, size_t n, double freq, double rate) {
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double a = 0, b = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  return a * a + b * b - k * a * b;
}

// Direct queue mode on SDL's disk driver: a tone pushed at the sound unit's
// rate is recorded at the device's own rate with its pitch kept.
TEST(DirectAudio, ToneKeepsItsPitchAtTheDeviceRate) {
  namespace fs = std::filesystem;
  const fs::path raw = fs::temp_directory_path() / ("host_window_direct_" + std::to_string(::getpid()) + ".raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  ::setenv("GBAKILN_AUDIO_DIRECT", "1", 1);
  switches::reload();
  constexpr double kInputRate = 32768, kDeviceRate = 65536, kTone = 1000;
  {
    HostWindow w;
    ASSERT_TRUE(w.open(1, 240, 160, "direct", nullptr, false, false, false, false));
    w.set_audio_input_rate(static_cast<int>(kInputRate));
    // About one frame's worth per push, 1.5 s of sound, queued at once: the
    // device plays it without a gap however late this thread runs.
    std::vector<int16_t> block(546);
    size_t t = 0;
    for (int push = 0; push < 90; ++push) {
      for (int16_t& v : block) v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kTone * t++ / kInputRate));
      w.push_audio_samples(block.data(), block.size());
    }
    // Until the device has written the stretch looked at below.
    for (int i = 0; i < 3000 && fs::exists(raw); ++i) {
      const std::string bytes = read_text(raw);
      auto sample = [&bytes](size_t i) {
        return static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
      };
      size_t at = 0;
      while (2 * at + 1 < bytes.size() && std::abs(sample(at)) < 1000) ++at;
      if (bytes.size() / 2 >= at + 2048 + 16384 + 4096) break;
      SDL_Delay(10);
    }
  }
  ::unsetenv("GBAKILN_AUDIO_DIRECT");
  switches::reload();
  const std::string bytes = read_text(raw);
  fs::remove(raw);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  size_t onset = 0;
  while (onset < s.size() && std::abs(s[onset]) < 1000) ++onset;
  // Past the converter's first samples, a stretch well inside the tone.
  onset += 2048;
  ASSERT_LT(onset + 16384, s.size()) << "recorded " << s.size() << " samples";
  const double tone = goertzel(s, onset, 16384, kTone, kDeviceRate);
  for (double other : {kTone * kDeviceRate / kInputRate, kTone * kInputRate / kDeviceRate, 900.0, 1100.0})
    EXPECT_GT(tone, 20 * goertzel(s, onset, 16384, other, kDeviceRate)) << other;
}

TEST(NoDisplay, OpenFailsCleanly) {
  HostWindow w;
  EXPECT_FALSE(w.open(1, 240, 160, "none", nullptr, false, false, false, false));
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(w.pump().quit);
}

}  // namespace
}  // namespace gbakiln
