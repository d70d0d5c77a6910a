#include "host/window_system_size.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace gbakiln {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// The few calls of the libX11 that SDL's X11 driver has loaded: the window
// module does not link against it itself.
struct XCalls {
  Status (*get_attributes)(Display*, Window, XWindowAttributes*) = nullptr;
  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  int (*get_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                      unsigned char**) = nullptr;
  int (*free)(void*) = nullptr;
};

const XCalls* x_calls() {
  static const XCalls calls = [] {
    XCalls c;
    if (void* lib = SDL_LoadObject("libX11.so.6")) {
      c.get_attributes = reinterpret_cast<decltype(c.get_attributes)>(SDL_LoadFunction(lib, "XGetWindowAttributes"));
      c.intern_atom = reinterpret_cast<decltype(c.intern_atom)>(SDL_LoadFunction(lib, "XInternAtom"));
      c.get_property = reinterpret_cast<decltype(c.get_property)>(SDL_LoadFunction(lib, "XGetWindowProperty"));
      c.free = reinterpret_cast<decltype(c.free)>(SDL_LoadFunction(lib, "XFree"));
    }
    return c;
  }();
  return calls.get_attributes && calls.intern_atom && calls.get_property && calls.free ? &calls : nullptr;
}

// The X display and window of an SDL window on X11, with the window's
// attributes; false elsewhere.
bool x_window(SDL_Window* window, const XCalls*& x, Display*& display, XWindowAttributes& a) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  x = x_calls();
  if (!x || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  return x->get_attributes(display, info.info.x11.window, &a) != 0;
}
#endif

}  // namespace

bool window_system_size(SDL_Window* window, int* width, int* height) {
  if (!window || !width || !height) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
  const XCalls* x = nullptr;
  Display* display = nullptr;
  XWindowAttributes a{};
  if (x_window(window, x, display, a) && a.width > 0 && a.height > 0) {
    *width = a.width;
    *height = a.height;
    return true;
  }
#endif
  SDL_GetWindowSize(window, width, height);
  return *width > 0 && *height > 0;
}

bool window_manager_present(SDL_Window* window) {
  if (!window) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
  const XCalls* x = nullptr;
  Display* display = nullptr;
  XWindowAttributes a{};
  if (x_window(window, x, display, a)) {
    // A window manager that follows the desktop conventions names its check
    // window on the root window while it runs (and removes it when it ends).
    const Atom check = x->intern_atom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named = x->get_property(display, a.root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                       &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data) x->free(data);
    return named;
  }
#endif
  return true;
}

}  // namespace gbakiln
