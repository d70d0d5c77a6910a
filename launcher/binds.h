// Keyboard bindings and hotkeys the launcher shares with the game: the
// generic keybinds file "keybinds.ini", the KeyMap section of the settings
// file, the INI key writer, and the binding hub over the launcher model.
#pragma once

#include <cstdint>

#include "launcher/model.h"

// ---------------------------------------------------------------------------
// Generic keybinds file (keybinds.cpp). Sixteen buttons per player, two
// players; codes are SDL2 scancodes, 0 unbound.

enum { kKeybindsButtons = 16 };
typedef struct KeybindsPlayer {
  int32_t codes[kKeybindsButtons];
} KeybindsPlayer;

int kilnui_keybinds_init(const char* beside);
int kilnui_keybinds_save(void);
KeybindsPlayer* kilnui_keybinds_get(void);
unsigned kilnui_keybinds_button_count(void);
const char* kilnui_keybinds_button_name(unsigned index);
int kilnui_keybinds_get_button(int player, unsigned index);
void kilnui_keybinds_set_button(int player, unsigned index, int code);
void kilnui_keybinds_reset_player(int player);
// Twelve-bit mask, bit 11 down to 0: b y select start up down left right a x l r.
unsigned kilnui_keybinds_read_player(const unsigned char* key_state, int player);
// The file the table was last loaded from or saved to ("keybinds.ini" before
// the first load).
const char* kilnui_keybinds_path(void);
// Back to the defaults for both players and no path (a fresh process).
void kilnui_keybinds_forget(void);

// ---------------------------------------------------------------------------
// INI key writer and hotkeys (hotkeys.cpp).

enum { kLauncherHotkeys = 18 };
extern const char* const kHotkeyKey[kLauncherHotkeys];
extern const char* const kHotkeyDef[kLauncherHotkeys];

// Sets key = value in section of the INI file at path, keeping every other
// line; written through path + ".tmp" and a rename. A section, key or value
// holding a carriage return or line feed is refused (returns false, file
// untouched); false too when the file cannot be written.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// Labels from the defaults, then the KeyMap section of the settings file.
void launcher_binds_read_hotkeys(LauncherModel* model);
void launcher_binds_set_hotkey(LauncherModel* model, unsigned index, int keycode, unsigned modifiers);

// ---------------------------------------------------------------------------
// Binding hub (binds.cpp).

extern char g_launcher_config_path[512];
extern char g_launcher_keybinds_path[512];

// The settings-file path in use ("config.ini" when none was given).
const char* launcher_binds_config_path(void);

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

// The label of a keyboard code: "(unbound)", "Mouse1".."Mouse5" or SDL2's
// scancode name.
void launcher_binds_code_label(int code, char* out, unsigned size);

// ---------------------------------------------------------------------------
// Player input settings and binding capture (capture.cpp). Players 0-7.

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
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int want_pad);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int index);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_set_captured_key(LauncherModel* model, int code);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// The keyboard (which 0) or controller (which 1) code of a player's button
// in the settings record's binding tables.
int launcher_model_bind_code(const LauncherModel* model, int which, int player, int button);

// ---------------------------------------------------------------------------
// Binding files of the consoles with files of their own (console_binds.cpp).
// Every write goes through a ".tmp" copy and a rename.

// Game Boy and Game Boy Color: two slots for each of eight inputs.
void kui_gb_binds_init(const char* path);
int kui_gb_binds_get_slot(const char* path, unsigned action, unsigned slot);
int kui_gb_binds_get(const char* path, unsigned action);
void kui_gb_binds_set_slot(const char* path, unsigned action, unsigned slot, int code);
void kui_gb_binds_set(const char* path, unsigned action, int code);
void kui_gb_binds_reset(const char* path);
void kui_gb_binds_forget(void);

// NES: four players' keys, the light-gun switches and twelve camera keys.
void kui_nes_binds_init(const char* path);
int kui_nes_binds_get(const char* path, unsigned player, unsigned input);
void kui_nes_binds_set(const char* path, unsigned player, unsigned input, int code);
void kui_nes_binds_reset(const char* path, unsigned player);
void kui_nes_zapper_get(const char* path, int* mouse_out, int* crosshair_out);
void kui_nes_zapper_set(const char* path, int mouse, int crosshair);
int kui_nes_camera_bind_get(const char* path, unsigned action);
void kui_nes_camera_bind_set(const char* path, unsigned action, int code);
void kui_nes_camera_bind_reset(const char* path);
int nes_kb_name_to_scancode(const char* name);
void kui_nes_binds_forget(void);

// Genesis: four players' keys and pad bindings in the runtime's settings file.
int kui_genesis_binds_init(const char* path);
int kui_genesis_binds_get_key(const char* path, unsigned player, unsigned input);
int kui_genesis_binds_get_pad(const char* path, unsigned player, unsigned input, int* type_out, int* value_out,
                              int* direction_out);
void kui_genesis_binds_set_key(const char* path, unsigned player, unsigned input, int scancode);
void kui_genesis_binds_set_pad(const char* path, unsigned player, unsigned input, int type, int value, int direction);
void kui_genesis_binds_reset(const char* path, unsigned player);
void kui_genesis_binds_forget(void);
// SDL2's name of the controller button, the axis name with "+" or "-", or
// "(unbound)".
void genesis_pad_label(int type, int value, int direction, char* out, unsigned size);

// ---------------------------------------------------------------------------
// Events while a capture runs (capture_events.cpp).

union SDL_Event;
// Routes one event to a running button, hotkey or camera capture; true when
// the capture took it (it then goes nowhere else).
bool launcher_capture_route_event(LauncherModel* model, const SDL_Event* event);
// Once a frame after polling, with the connected controllers: ends a wait for
// the controller to come to rest, and binds a held D-pad direction to the
// PlayStation direction being captured. The list is also the one the routing
// looks a player's controller up in.
void launcher_capture_poll(LauncherModel* model, const LauncherGamepadInfo* pads, int count);

#include "launcher/pad_profiles.h"
