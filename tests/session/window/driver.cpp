// The game session over the demo game with a helper thread that pushes SDL
// events into the window the way the platform delivers them, each step once
// the game has done what the step before it waits for:
//   WINDOW_TEST_EVENTS="30:key=F3+shift;30:key=F3;file=go:background&foreground;..."
// A step is WHEN:WHAT. WHEN is a number N (N more presents of the game
// window after the pump took the step before; for the first step, after the
// window's first present) or file=NAME (once NAME exists, after the pump took
// the step before). WHAT is one event or several joined by '&', pushed at
// once so that they reach one pump. Kinds: key=NAME with an optional
// "+shift", finger=PHASE,ID,X,Y (PHASE down, motion or up; X and Y from 0 to
// 1 of the window, as SDL reports fingers), expose (the window system asks
// for the picture again), background, foreground, terminating, quit.
// The driver logs each step as "window_driver: step N (WHAT) pushed after
// present P" and "... taken after present P" (P presents had been made
// when the pump took the step's last event).
// WINDOW_TEST_RESUME=1 asks the session to resume from a suspend state.
#include <SDL2/SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiln_identity.h"
#include "session/game_session.h"
#include "session/run_options.h"

namespace {

struct Step {
  std::string text;  // as written, for the log
  int presents = 0;
  std::string file;  // non-empty: wait for this file instead of presents
  std::vector<SDL_Event> events;
};

bool make_event(const std::string& what, SDL_Event& e) {
  e = SDL_Event{};
  if (what.rfind("key=", 0) == 0) {
    std::string name = what.substr(4);
    Uint16 mod = 0;
    if (const size_t plus = name.find("+shift"); plus != std::string::npos) {
      name.resize(plus);
      mod = KMOD_LSHIFT;
    }
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDL_GetKeyFromName(name.c_str());
    e.key.keysym.scancode = SDL_GetScancodeFromKey(e.key.keysym.sym);
    e.key.keysym.mod = mod;
    return e.key.keysym.sym != SDLK_UNKNOWN;
  }
  if (what.rfind("finger=", 0) == 0) {
    char phase[16] = {};
    long long id = 0;
    float x = 0, y = 0;
    if (std::sscanf(what.c_str() + 7, "%15[a-z],%lld,%f,%f", phase, &id, &x, &y) != 4) return false;
    e.type = std::strcmp(phase, "down") == 0 ? SDL_FINGERDOWN
                                             : (std::strcmp(phase, "up") == 0 ? SDL_FINGERUP : SDL_FINGERMOTION);
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = 1;
    return true;
  }
  if (what == "expose") {
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    e.window.windowID = 1;
  } else if (what == "background") {
    e.type = SDL_APP_DIDENTERBACKGROUND;
  } else if (what == "foreground") {
    e.type = SDL_APP_DIDENTERFOREGROUND;
  } else if (what == "terminating") {
    e.type = SDL_APP_TERMINATING;
  } else if (what == "quit") {
    e.type = SDL_QUIT;
  } else {
    return false;
  }
  return true;
}

// False (with a message) for a step the driver cannot read.
bool parse(const char* text, std::vector<Step>& out) {
  const std::string s = text ? text : "";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    Step step;
    step.text = s.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = step.text.find(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "window_driver: no WHEN:WHAT in step \"%s\"\n", step.text.c_str());
      return false;
    }
    if (step.text.rfind("file=", 0) == 0)
      step.file = step.text.substr(5, colon - 5);
    else
      step.presents = std::atoi(step.text.c_str());
    std::string what = step.text.substr(colon + 1);
    for (size_t at = 0; at <= what.size();) {
      size_t amp = what.find('&', at);
      if (amp == std::string::npos) amp = what.size();
      SDL_Event e;
      if (!make_event(what.substr(at, amp - at), e)) {
        std::fprintf(stderr, "window_driver: unknown event in step \"%s\"\n", step.text.c_str());
        return false;
      }
      step.events.push_back(e);
      at = amp + 1;
    }
    out.push_back(std::move(step));
  }
  return true;
}

// What the helper and the game thread share, under one lock. Presents are
// counted by the overlay the driver gives the window (it draws nothing), so
// a present and the check whether the pump took the queued step never
// overlap.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t presents = 0;
  uint64_t taken_at = 0;          // presents when the step before was taken
  const Step* pending = nullptr;  // pushed, not yet all taken
  size_t pending_index = 0;
  bool ended = false;  // run_game returned
};
Shared g_shared;

void note_taken_locked() {
  Shared& s = g_shared;
  if (!s.pending) return;
  for (const SDL_Event& e : s.pending->events)
    if (SDL_HasEvent(e.type)) return;
  s.taken_at = s.presents;
  std::printf("window_driver: step %zu (%s) taken after present %llu\n", s.pending_index + 1, s.pending->text.c_str(),
              static_cast<unsigned long long>(s.presents));
  std::fflush(stdout);
  s.pending = nullptr;
  s.changed.notify_all();
}

void count_present(gbakiln::HostOverlay*) {
  std::lock_guard<std::mutex> hold(g_shared.lock);
  note_taken_locked();
  ++g_shared.presents;
  g_shared.changed.notify_all();
}

bool step_due_locked(const Step& step) {
  const Shared& s = g_shared;
  if (s.pending || s.presents == 0) return false;
  if (!step.file.empty()) return std::filesystem::exists(step.file);
  return s.presents >= s.taken_at + static_cast<uint64_t>(step.presents);
}

// Waits until `done` holds or the run ended; the file and the event queue
// are looked at every millisecond, presents wake the wait at once.
template <typename Done>
bool wait_locked(std::unique_lock<std::mutex>& hold, Done done) {
  while (!g_shared.ended && !done()) g_shared.changed.wait_for(hold, std::chrono::milliseconds(1));
  return !g_shared.ended;
}

void drive(const std::vector<Step>& steps) {
  Shared& s = g_shared;
  std::unique_lock<std::mutex> hold(s.lock);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Named before the wait, so that the log of a run ended by its time
    // limit says what the driver still waited for.
    if (step.file.empty())
      std::printf("window_driver: step %zu (%s) waits for %d more presents\n", i + 1, step.text.c_str(), step.presents);
    else
      std::printf("window_driver: step %zu (%s) waits for %s\n", i + 1, step.text.c_str(), step.file.c_str());
    std::fflush(stdout);
    if (!wait_locked(hold, [&] { return step_due_locked(step); })) {
      std::printf("window_driver: the run ended while step %zu (%s) waited for %s\n", i + 1, step.text.c_str(),
                  step.file.empty() ? "presents" : step.file.c_str());
      return;
    }
    for (SDL_Event e : step.events) SDL_PushEvent(&e);
    s.pending = &step;
    s.pending_index = i;
    std::printf("window_driver: step %zu (%s) pushed after present %llu\n", i + 1, step.text.c_str(),
                static_cast<unsigned long long>(s.presents));
    std::fflush(stdout);
    if (!wait_locked(hold, [&] {
          note_taken_locked();
          return s.pending == nullptr;
        })) {
      std::printf("window_driver: the run ended before the pump took step %zu (%s)\n", i + 1, step.text.c_str());
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  gbakiln::RunOptions options;
  gbakiln::fill_game_run_options(options, "");
  options.rom_sha1 = GBAKILN_BUILT_ROM_SHA1;
  if (const char* r = std::getenv("WINDOW_TEST_RESUME"); r && *r == '1') options.resume_on_start = true;
  std::vector<Step> steps;
  if (!parse(std::getenv("WINDOW_TEST_EVENTS"), steps)) return 2;
  options.overlay_draw = count_present;
  // The helper pushes only after the window's first present and ends before
  // run_game's caller goes on, so it never calls SDL around its start or
  // shutdown.
  std::thread helper;
  if (!steps.empty()) helper = std::thread([&steps] { drive(steps); });
  const int rc = gbakiln::run_game(argc, argv, options);
  {
    std::lock_guard<std::mutex> hold(g_shared.lock);
    g_shared.ended = true;
  }
  g_shared.changed.notify_all();
  if (helper.joinable()) helper.join();
  return rc;
}
