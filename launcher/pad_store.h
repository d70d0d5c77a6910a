// Controller bindings per physical controller ("input.ini"), and the two
// consoles' binding files that sit beside it: the PlayStation keyboard file
// and the Nintendo 64 "input.cfg". Process-wide state, user-interface thread
// only. Every write goes through a ".tmp" copy and a rename.
#pragma once

// ---------------------------------------------------------------------------
// Pad-binding store (pad_store.cpp).

// What a console's pad looks like to the store. Sources are SDL2
// game-controller names: a button name ("a", "dpup") or an axis name with
// '+' or '-' ("lefty-"); the empty text is unbound.
typedef struct PadBindSpec {
  const char* const* keys;      // button keys, lower case
  const char* const* defaults;  // default source per button, null for none
  int button_count;             // at most 24 are used
  int cardinal_count;           // direction buttons whose duplicates heal
  int default_deadzone;         // percent
  int key_width;                // key column width; 0 or less: automatic
  const char* header;           // text of a new file, may be null
  const char* const* markers;   // null-terminated key prefixes a current file has, may be null
  int first_cardinal;
} PadBindSpec;

enum { KUI_PAD_MAX_STORES = 4, KUI_PAD_MAX_PROFILES = 16 };

extern const PadBindSpec kPsxPadSpec;
extern const PadBindSpec kN64PadSpec;

// A null path means "input.ini". A null or empty GUID makes an operation do
// nothing; a GUID or name holding a carriage return or line feed is refused.
void kui_pad_binds_init(const PadBindSpec* spec, const char* path);
void kui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* guid, int button, int kind, int index,
                       int direction);
void kui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* guid);
void kui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void kui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
void kui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* guid, const char* name);
void kui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* guid);
void kui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* guid, int button, char* out,
                         unsigned out_size);
int kui_pad_binds_known_count(const PadBindSpec* spec, const char* path);
int kui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int i, char* guid_out, unsigned guid_size,
                           char* name_out, unsigned name_size);
void kui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* guid, char* out, unsigned out_size);
int kui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* guid);
int kui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* guid);
// name in the folder of base: base up to its last '/' or '\\', then name.
void kui_pad_binds_sibling_path(const char* base, const char* name, char* out, unsigned out_size);
// Unbinds every store (a fresh process).
void kui_pad_binds_forget(void);

// ---------------------------------------------------------------------------
// PlayStation keyboard file and pad profiles (psx_binds.cpp). Five players,
// 24 inputs, a primary and an alternate key each. Null path: "keybinds.ini".

void kui_psx_binds_init(const char* path);
int kui_psx_binds_get(const char* path, int player, int input);
void kui_psx_binds_set(const char* path, int player, int input, int code);
int kui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void kui_psx_binds_set_slot(const char* path, int player, int input, int slot, int code);
void kui_psx_binds_save(const char* path);
void kui_psx_binds_reset(const char* path, int player);
void psx_kb_write_ini(const char* path);
int psx_kb_name_to_scancode(const char* name);
void kui_psx_binds_forget(void);

void kui_psx_pad_binds_init(const char* path);
void kui_psx_pad_binds_label(const char* path, const char* guid, int button, char* out, unsigned out_size);
void kui_psx_pad_binds_set(const char* path, const char* guid, int button, int kind, int index, int direction);
void kui_psx_pad_binds_reset(const char* path, const char* guid);
void kui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void kui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void kui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void kui_psx_pad_binds_delete(const char* path, const char* guid);
int kui_psx_pad_binds_known_count(const char* path);
int kui_psx_pad_binds_known_at(const char* path, int i, char* guid_out, unsigned guid_size, char* name_out,
                               unsigned name_size);
void kui_psx_pad_binds_name(const char* path, const char* guid, char* out, unsigned out_size);
int kui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int kui_psx_pad_binds_deadzone(const char* path, const char* guid);

// ---------------------------------------------------------------------------
// Nintendo 64 binding file (n64_binds.cpp): device 0 keyboard, 1 controller;
// 18 inputs; two slots. Binding types: 0 none, 1 key, 2 button, 3 axis+,
// 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-. Null path: "input.cfg".

void kui_n64_binds_init(const char* path);
void kui_n64_binds_get(const char* path, int device, int input, int slot, int* type_out, int* value_out);
void kui_n64_binds_set(const char* path, int device, int input, int slot, int type, int value);
void kui_n64_binds_reset_device(const char* path, int device);
void kui_n64_binds_label(int type, int value, char* out, unsigned out_size);
void kui_n64_binds_forget(void);

void kui_n64_pad_binds_path(const char* base, char* out, unsigned out_size);
void kui_n64_pad_binds_init(const char* path);
void kui_n64_pad_binds_source(const char* path, const char* guid, int button, char* out, unsigned out_size);
void kui_n64_pad_binds_set(const char* path, const char* guid, int button, int kind, int index, int direction);
void kui_n64_pad_binds_reset(const char* path, const char* guid);
void kui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void kui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void kui_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void kui_n64_pad_binds_delete(const char* path, const char* guid);
int kui_n64_pad_binds_known_count(const char* path);
int kui_n64_pad_binds_known_at(const char* path, int i, char* guid_out, unsigned guid_size, char* name_out,
                               unsigned name_size);
void kui_n64_pad_binds_name(const char* path, const char* guid, char* out, unsigned out_size);
int kui_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int kui_n64_pad_binds_deadzone(const char* path, const char* guid);
