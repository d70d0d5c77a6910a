// What every binding file of the launcher shares: where the settings file
// and the binding file are, the INI key writer, the label of a keyboard
// code, and the controller stores beside the binding file.
#pragma once

extern char g_launcher_config_path[512];
extern char g_launcher_keybinds_path[512];

// The binding file in use, or fallback when none was given.
const char* launcher_binds_file_or(const char* fallback);

// The settings-file path in use ("config.ini" when none was given).
const char* launcher_binds_config_path(void);

// Sets key = value in section of the INI file at path, keeping every other
// line; written through path + ".tmp" and a rename. A section, key or value
// holding a carriage return or line feed is refused (returns false, file
// untouched); false too when the file cannot be written.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// The label of a keyboard code: "(unbound)", "Mouse1".."Mouse5" or SDL2's
// scancode name.
void launcher_binds_code_label(int code, char* out, unsigned size);

// The controller stores: "input.ini" beside the binding file (PlayStation)
// and the Nintendo 64 store named after "input.cfg".
const char* launcher_binds_psx_store_path(void);
const char* launcher_binds_n64_store_path(void);

// "Controller", "Controller <guid>" or "Controller …<last eight>".
void launcher_binds_fallback_pad_name(const char* guid, char* out, unsigned out_size);
