// Remembered controller profiles of the binding hub: the per-controller
// sections of the settings file for the SNES, the Nintendo 64 and
// PlayStation profiles of the pad-binding store, and the NES camera keys and
// light-gun switches. Every launcher_binds_ function here checks the
// console tag of the model's system profile and does nothing for another.
// Player numbers are 1-based unless the name says index.
#pragma once

#include "launcher/model.h"
#include "launcher/snes_pad_layout.h"

// ---------------------------------------------------------------------------
// SNES: the "Controller.<guid>" sections of the settings file
// (launcher_binds_config_path()).

// The value of key in the controller's section; 1 when it is non-empty.
int snes_profile_get(const char* guid, const char* key, char* out, unsigned out_size);

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count);

// ---------------------------------------------------------------------------
// Nintendo 64 and PlayStation controller profiles.

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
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
