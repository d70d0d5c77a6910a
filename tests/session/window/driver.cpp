// The game session over the demo game with a helper thread that pushes SDL
// events into the window on a timetable, the way the platform delivers them:
//   WINDOW_TEST_EVENTS="800:key=F3+shift;1600:key=F3;2400:background;..."
// (milliseconds after the game window exists). Kinds: key=NAME with
// an optional "+shift", finger=PHASE,ID,X,Y (PHASE down, motion or up; X and
// Y from 0 to 1 of the window, as SDL reports fingers), expose (the window
// system asks for the picture again), background, foreground, terminating,
// quit.
// WINDOW_TEST_RESUME=1 asks the session to resume from a suspend state.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kiln_identity.h"
#include "session/game_session.h"
#include "session/run_options.h"

namespace {

struct Step {
  int ms = 0;
  std::string what;
};

std::vector<Step> parse(const char* text) {
  std::vector<Step> out;
  std::string s = text ? text : "";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    const std::string item = s.substr(pos, end - pos);
    const size_t colon = item.find(':');
    if (colon != std::string::npos) out.push_back({std::atoi(item.c_str()), item.substr(colon + 1)});
    pos = end + 1;
  }
  return out;
}

void push(const std::string& what) {
  SDL_Event e{};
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
  } else if (what.rfind("finger=", 0) == 0) {
    char phase[16] = {};
    long long id = 0;
    float x = 0, y = 0;
    if (std::sscanf(what.c_str() + 7, "%15[a-z],%lld,%f,%f", phase, &id, &x, &y) != 4) return;
    e.type = std::strcmp(phase, "down") == 0 ? SDL_FINGERDOWN
                                             : (std::strcmp(phase, "up") == 0 ? SDL_FINGERUP : SDL_FINGERMOTION);
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = 1;
  } else if (what == "expose") {
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    e.window.windowID = 1;
  } else if (what == "background") {
    e.type = SDL_APP_DIDENTERBACKGROUND;
  } else if (what == "foreground") {
    e.type = SDL_APP_DIDENTERFOREGROUND;
  } else if (what == "terminating") {
    e.type = SDL_APP_TERMINATING;
  } else {
    e.type = SDL_QUIT;
  }
  SDL_PushEvent(&e);
}

}  // namespace

int main(int argc, char** argv) {
  gbakiln::RunOptions options;
  gbakiln::fill_game_run_options(options, "");
  options.rom_sha1 = GBAKILN_BUILT_ROM_SHA1;
  if (const char* r = std::getenv("WINDOW_TEST_RESUME"); r && *r == '1') options.resume_on_start = true;
  const std::vector<Step> steps = parse(std::getenv("WINDOW_TEST_EVENTS"));
  std::thread helper;
  if (!steps.empty()) {
    helper = std::thread([steps] {
      // The timetable starts when the game window exists.
      for (int i = 0; i < 6000 && !(SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetWindowFromID(1)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto start = std::chrono::steady_clock::now();
      for (const Step& s : steps) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(s.ms));
        push(s.what);
      }
    });
    helper.detach();
  }
  return gbakiln::run_game(argc, argv, options);
}
