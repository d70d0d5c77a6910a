// A round trip to the X server of an SDL window, apart from the tests: the
// X headers' macros (None, Bool, Status) clash with the test framework's.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace gbakiln {

bool x_round_trip(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  XSync(info.info.x11.display, False);
  return true;
}

}  // namespace gbakiln
