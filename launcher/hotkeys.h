// Hotkeys in the KeyMap section of the settings file.
#pragma once

#include "launcher/model.h"

enum { kLauncherHotkeys = 18 };
extern const char* const kHotkeyKey[kLauncherHotkeys];
extern const char* const kHotkeyDef[kLauncherHotkeys];

// Labels from the defaults, then the KeyMap section of the settings file.
void launcher_binds_read_hotkeys(LauncherModel* model);
void launcher_binds_set_hotkey(LauncherModel* model, unsigned index, int keycode, unsigned modifiers);
