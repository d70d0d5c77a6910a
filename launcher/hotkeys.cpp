// Hotkeys in the KeyMap section of the settings file.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/bind_text.h"
#include "launcher/bind_files.h"
#include "launcher/hotkeys.h"
#include "launcher/util.h"

// Converts hotkeys between settings text and the labels held in the model. Both tables and
// hotkey_labels share one index, so an entry must keep the same position in all three. Reading
// lays down a label for each hotkey first, so a file that can't be read still leaves usable
// labels. Setting one hotkey writes its line to that file and then updates its label.
const char* const kHotkeyKey[kLauncherHotkeys] = {
    "Fullscreen",    "Reset",     "Pause",      "PauseDimmed",   "Turbo",          "WindowBigger",
    "WindowSmaller", "VolumeUp",  "VolumeDown", "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive", "Rewind",     "SaveStateMenu", "OpenLauncher",   "TurboToggle"};
const char* const kHotkeyDef[kLauncherHotkeys] = {"Alt+Return", "Ctrl+R",   "Shift+P",  "P",  "Tab",    "",
                                                  "",           "Keypad +", "Keypad -", "F",  "R",      "",
                                                  "",           "",         "F8",       "F7", "Ctrl+L", "F9"};

namespace {

using bind_text::equal_nocase;
using bind_text::is_blank;
using bind_text::read_whole;
using bind_text::section_name;
using bind_text::skip_blanks;

// The default text of a hotkey: the game's own when its host names one.
const char* hotkey_default(const LauncherModel* model, int index) {
  const LauncherConfigKeys* keys = model->config_keys;
  if (keys && keys->hotkey_defaults) {
    // The list is flat (key, text, key, text) and ends at a null key, so it advances by two. The
    // first matching key wins and hides the built-in default.
    for (const char* const* pair = keys->hotkey_defaults; pair[0]; pair += 2) {
      if (SDL_strcasecmp(pair[0], kHotkeyKey[index]) == 0) return launcher_util::or_empty(pair[1]);
    }
  }
  return kHotkeyDef[index];
}

}  // namespace

void launcher_binds_read_hotkeys(LauncherModel* model) {
  if (!model) return;
  for (int i = 0; i < kLauncherHotkeys; ++i)
    launcher_util::copy_text(model->hotkey_labels[i], kLauncherLabelSize, hotkey_default(model, i));
  std::string text;
  if (!read_whole(launcher_binds_config_path(), text)) return;
  bool in_keymap = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    line = line.substr(skip_blanks(line));
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string name;
    if (section_name(line, name)) {
      in_keymap = equal_nocase(name, "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_keymap || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && is_blank(key.back())) key.pop_back();
    std::string value = line.substr(skip_blanks(line, eq + 1));
    // The trailing comment goes before the blanks are trimmed, so "F8  # note" leaves "F8". A
    // value that is only a comment becomes empty and counts as unbound.
    const size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    // A key repeated further down overwrites the label again, so the last line wins. Unknown keys
    // change nothing.
    for (int i = 0; i < kLauncherHotkeys; ++i) {
      if (!equal_nocase(key, kHotkeyKey[i])) continue;
      const bool unbound = value.empty() || equal_nocase(value, "None") || equal_nocase(value, "(unbound)");
      launcher_util::copy_text(model->hotkey_labels[i], kLauncherLabelSize, unbound ? "(unbound)" : value.c_str());
    }
  }
}

void launcher_binds_set_hotkey(LauncherModel* model, unsigned index, int keycode, unsigned modifiers) {
  if (index >= kLauncherHotkeys) return;
  std::string text = "None";
  if (keycode != 0) {
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    // A keycode that SDL has no name for leaves the text at "None", so it unbinds the hotkey just
    // as keycode 0 does.
    if (name && *name) {
      text.clear();
      // Each mask covers the left and right key of its modifier, so 0x0040 and 0x0080 both give
      // "Ctrl+". With the R key either yields "Ctrl+R", the spelling the defaults use.
      if (modifiers & 0x00C0) text += "Ctrl+";
      if (modifiers & 0x0300) text += "Alt+";
      if (modifiers & 0x0003) text += "Shift+";
      text += name;
      if (text.size() > 63) text.resize(63);
    }
  }
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeyKey[index], text.c_str());
  if (model)
    launcher_util::copy_text(model->hotkey_labels[index], kLauncherLabelSize,
                             text == "None" ? "(unbound)" : text.c_str());
}
