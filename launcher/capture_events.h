// Events while a capture runs.
#pragma once

#include "launcher/model.h"

union SDL_Event;
// Routes one event to a running button, hotkey or camera capture; true when
// the capture took it (it then goes nowhere else).
bool launcher_capture_route_event(LauncherModel* model, const SDL_Event* event);
// Once a frame after polling, with the connected controllers: ends a wait for
// the controller to come to rest, and binds a held D-pad direction to the
// PlayStation direction being captured. The list is also the one the routing
// looks a player's controller up in.
void launcher_capture_poll(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
