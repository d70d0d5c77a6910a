// The size a window really has, as its window system reports it.
#pragma once

struct SDL_Window;

namespace gbakiln {

// The window's size in its window system's own answer: on X11 the X
// server's, as SDL reports the size it asked for, which the server may not
// have granted (without a window manager, a window asked for full screen
// stays as it was while SDL reports the display's size). Elsewhere SDL's
// size. False when no positive size is known.
bool window_system_size(SDL_Window* window, int* width, int* height);

// Whether a window manager answers the window's requests (on X11: one that
// follows the desktop conventions runs on its screen). Without one, the X
// server leaves a window asked for full screen as it is. True where this
// cannot be told.
bool window_manager_present(SDL_Window* window);

}  // namespace gbakiln
