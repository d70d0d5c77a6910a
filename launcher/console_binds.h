// Binding files of the consoles with files of their own. Every write goes
// through a ".tmp" copy and a rename.
#pragma once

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
