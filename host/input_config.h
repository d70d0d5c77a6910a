// The game window's INI readers: keybinds.ini [player1] and config.ini
// [KeyMap] and [Launcher], as the launcher writes them.
#pragma once

#include <functional>
#include <string>

#include "host/host_input.h"

namespace gbakiln {

// Calls visit(key, value) for every key line of the sections named section
// (compared ignoring case). Lines are read in 512-byte pieces; "#" and ";"
// lines are comments; a value is cut at its first "#". False when the file
// cannot be opened.
bool read_ini_section(const std::string& path, const char* section,
                      const std::function<void(const std::string& key, const std::string& value)>& visit);

// A keybinds.ini value: an SDL scancode name, else one of the short aliases
// (esc, tab, enter, ...), else 0 (unbound).
int32_t scancode_from_binding_name(const std::string& value);

// Applies dir/keybinds.ini [player1], dir/config.ini [KeyMap] and
// [Launcher] over bindings, after setting the assist flag and the
// fast-forward multiplier (clamped to 2..10) from the arguments. Missing
// files are skipped.
void load_input_config(InputBindings& bindings, const char* dir, bool assist_default, int ff_multiplier);

}  // namespace gbakiln
