// The generic keybinds file "keybinds.ini" the launcher shares with the
// game. Sixteen buttons per player, two players; codes are SDL2 scancodes,
// 0 unbound.
#pragma once

#include <cstdint>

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
