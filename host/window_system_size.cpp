#include "host/window_system_size.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace gbakiln {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
using GetAttributes = Status (*)(Display*, Window, XWindowAttributes*);

// XGetWindowAttributes of the libX11 that SDL's X11 driver has loaded: the
// window module does not link against it itself.
GetAttributes get_attributes() {
  static const GetAttributes fn = [] {
    void* lib = SDL_LoadObject("libX11.so.6");
    return lib ? reinterpret_cast<GetAttributes>(SDL_LoadFunction(lib, "XGetWindowAttributes")) : nullptr;
  }();
  return fn;
}
#endif

}  // namespace

bool window_system_size(SDL_Window* window, int* width, int* height) {
  if (!window || !width || !height) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    XWindowAttributes a{};
    if (const GetAttributes fn = get_attributes();
        fn && fn(info.info.x11.display, info.info.x11.window, &a) && a.width > 0 && a.height > 0) {
      *width = a.width;
      *height = a.height;
      return true;
    }
  }
#endif
  SDL_GetWindowSize(window, width, height);
  return *width > 0 && *height > 0;
}

}  // namespace gbakiln
