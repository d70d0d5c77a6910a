// Player input settings and binding capture. Players 0-7.
#pragma once

#include "launcher/model.h"

// Changes player input settings and starts, advances and ends the captures that wait for a key or
// controller input. Once a capture runs, launcher_capture_route_event feeds it events, stores the
// resulting code and then moves to the next step or cancels. Button, hotkey and camera captures
// each have their own cancel call, and Escape calls all three.
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_set_source(LauncherModel* model, int player, int source, int instance_id, const char* name,
                               const char* guid);
int launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
void launcher_model_set_deadzone(LauncherModel* model, int player, int percent);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int index, int code);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

int launcher_model_begin_capture(LauncherModel* model, int button);
int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
int launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
// Event routing calls this after each binding or unbinding while map_all_active is set; otherwise
// the capture is cancelled there.
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int want_pad);
// Also the normal end of a single capture: routing stores the binding first and then calls this.
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int index);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_set_captured_key(LauncherModel* model, int code);
// Routing passes 0 to unbind, button + 1, button mask + 1000 for a chord, or 100 + 2 * axis, plus
// 1 for the positive side. Buttons 0 and 1 together give 3 + 1000 = 1003.
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// The keyboard (which 0) or controller (which 1) code of a player's button
// in the settings record's binding tables.
int launcher_model_bind_code(const LauncherModel* model, int which, int player, int button);
