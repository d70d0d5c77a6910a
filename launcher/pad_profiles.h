// Remembered controller profiles of the binding hub: the SNES pad layout
// and per-controller sections of the settings file, the Nintendo 64 and
// PlayStation profiles of the pad-binding store, and the NES camera keys and
// light-gun switches. Every launcher_binds_ function here checks the
// console tag of the model's system profile and does nothing for another.
// Player numbers are 1-based unless the name says index.
#pragma once

#include "launcher/model.h"

enum { kSnesLayoutItems = 12, kSnesItemSize = 48 };

// ---------------------------------------------------------------------------
// SNES: the GamepadMap layout lines and the "Controller.<guid>" sections of
// the settings file (launcher_binds_config_path()).

// Twelve layout items of player index 0 (Controls) or 1 (ControlsP2), the
// defaults where the file has none.
void snes_gamepad_read_config_order(int player_index, char items[kSnesLayoutItems][kSnesItemSize]);
void snes_gamepad_write_config_order(int player_index, const char items[kSnesLayoutItems][kSnesItemSize]);
void snes_gamepad_reset_player(int player_index);
// Binds page button 0-11 of player index 0-1: kind 0 unbinds, 1 is a
// controller button, 2 a trigger axis pushed the positive way.
void snes_gamepad_set_button(LauncherModel* model, int player_index, int page_button, int kind, int index,
                             int direction);
// The value of key in the controller's section; 1 when it is non-empty.
int snes_profile_get(const char* guid, const char* key, char* out, unsigned out_size);
// The display label of a layout source name; out holds at least 32 bytes.
void snes_gamepad_label(const char* name, char* out);
// The page labels of player index 0-1 from the layout.
void snes_gamepad_page_labels(LauncherModel* model, int player_index);

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count);

// ---------------------------------------------------------------------------
// Nintendo 64 and PlayStation controller profiles.

// The store files: "input.ini" beside the binding file.
const char* launcher_binds_psx_store_path(void);
const char* launcher_binds_n64_store_path(void);
// "Controller", "Controller <guid>" or "Controller …<last eight>".
void launcher_binds_fallback_pad_name(const char* guid, char* out, unsigned out_size);

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int i, char* guid_out, unsigned guid_size, char* name_out, unsigned name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
// Every frame, with the connected controllers.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
// When Play is pressed.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);

// ---------------------------------------------------------------------------
// NES camera keys and light gun.

void launcher_binds_set_camera(LauncherModel* model, int index, int code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
// Writes both switches into the NES binding file; the model is not touched.
void launcher_binds_set_zapper(int mouse, int crosshair);
