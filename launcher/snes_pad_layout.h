// The SNES controller layout in the GamepadMap section of the settings file
// (launcher_binds_config_path()): twelve source names per player, in the
// settings file's order.
#pragma once

#include <string>

#include "launcher/model.h"

enum { kSnesLayoutItems = 12, kSnesItemSize = 48 };

// "Controls" for player index 0, "ControlsP2" for 1.
const char* snes_gamepad_layout_key(int player_index);
// The items as one layout line, cut at 767 characters.
std::string snes_gamepad_join_layout(const char items[kSnesLayoutItems][kSnesItemSize]);
// Twelve layout items of player index 0 (Controls) or 1 (ControlsP2), the
// defaults where the file has none.
void snes_gamepad_read_config_order(int player_index, char items[kSnesLayoutItems][kSnesItemSize]);
void snes_gamepad_write_config_order(int player_index, const char items[kSnesLayoutItems][kSnesItemSize]);
void snes_gamepad_reset_player(int player_index);
// Binds page button 0-11 of player index 0-1: kind 0 unbinds, 1 is a
// controller button, 2 a trigger axis pushed the positive way.
void snes_gamepad_set_button(LauncherModel* model, int player_index, int page_button, int kind, int index,
                             int direction);
// The display label of a layout source name; out holds at least 32 bytes.
void snes_gamepad_label(const char* name, char* out);
// The page labels of player index 0-1 from the layout.
void snes_gamepad_page_labels(LauncherModel* model, int player_index);
