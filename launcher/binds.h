// The binding hub: the controller page's bindings go to the binding file of
// the console being launched, and their labels are kept in the model. With
// it come the binding files and capture calls the controller page uses.
#pragma once

#include "launcher/bind_files.h"
#include "launcher/capture.h"
#include "launcher/console_binds.h"
#include "launcher/hotkeys.h"
#include "launcher/keybinds.h"
#include "launcher/model.h"

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_set_button(LauncherModel* model, int player, int button, int code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int code);
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int index, int direction);
// Nintendo 64: sets slot arg of input field to {kind, value}, on the keyboard
// device for kind 1 and otherwise on the controller device when the player
// uses a controller.
void launcher_binds_set_field(LauncherModel* model, int player, int field, int arg, int kind, int value);
void launcher_binds_reset_player(LauncherModel* model, int player);

// Names the PlayStation players' controllers from the store where the
// model has no name worth showing.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
