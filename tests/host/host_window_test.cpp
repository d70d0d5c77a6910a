// The game window for real, on a virtual X server.
#include "host/host_window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host/audio_bridge.h"

namespace gbakiln {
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

void settle() {
  for (int i = 0; i < 5; ++i) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
}

void push_key(SDL_Keycode key, Uint16 mod, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  e.key.state = SDL_PRESSED;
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
      {"later F-key wins",
       [] {
         push_key(SDLK_F3, 0);
         push_key(SDLK_F5, 0);
       },
       [](const HostInput& in) { return in.load_slot == 5; }},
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
  EXPECT_GT(st.frames_pulled, 0u);
  w.push_audio_samples(nullptr, 10);
  w.push_audio_samples(block.data(), 0);
  ASSERT_TRUE(w.audio_stats(&st));
  EXPECT_EQ(st.frames_pushed, 30u * 1092u);
}

TEST(NoDisplay, OpenFailsCleanly) {
  HostWindow w;
  EXPECT_FALSE(w.open(1, 240, 160, "none", nullptr, false, false, false, false));
  EXPECT_FALSE(w.is_open());
  EXPECT_TRUE(w.pump().quit);
}

}  // namespace
}  // namespace gbakiln
