// Hotkeys in the KeyMap section of the settings file, and the INI key writer
// that sets one key of one section while keeping every other line.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/bind_text.h"
#include "launcher/binds.h"
#include "launcher/util.h"

const char* const kHotkeyKey[kLauncherHotkeys] = {
    "Fullscreen",    "Reset",     "Pause",      "PauseDimmed",   "Turbo",          "WindowBigger",
    "WindowSmaller", "VolumeUp",  "VolumeDown", "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive", "Rewind",     "SaveStateMenu", "OpenLauncher",   "TurboToggle"};
const char* const kHotkeyDef[kLauncherHotkeys] = {"Alt+Return", "Ctrl+R",   "Shift+P",  "P",  "Tab",    "",
                                                  "",           "Keypad +", "Keypad -", "F",  "R",      "",
                                                  "",           "",         "F8",       "F7", "Ctrl+L", "F9"};

namespace {

using bind_text::has_line_break;
using bind_text::is_blank;
using bind_text::read_whole;
using bind_text::skip_blanks;

bool equal_nocase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  return a.size() == n && SDL_strncasecmp(a.c_str(), b, n) == 0;
}

// The name of a section line (from '[' to the first ']' or the line end), or
// false when the line is not a section line.
bool section_name(const std::string& line, std::string& name) {
  const size_t b = skip_blanks(line);
  if (b >= line.size() || line[b] != '[') return false;
  const size_t close = line.find(']', b + 1);
  name = line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1);
  return true;
}

// True when text at i starts with key (ignoring case), then blanks, then '='.
bool assigns_key(const std::string& text, size_t i, const char* key) {
  const size_t n = std::strlen(key);
  if (text.size() - i < n || SDL_strncasecmp(text.c_str() + i, key, n) != 0) return false;
  i = skip_blanks(text, i + n);
  return i < text.size() && text[i] == '=';
}

// The default text of a hotkey: the game's own when its host names one.
const char* hotkey_default(const LauncherModel* model, int index) {
  const LauncherConfigKeys* keys = model->config_keys;
  if (keys && keys->hotkey_defaults) {
    for (const char* const* pair = keys->hotkey_defaults; pair[0]; pair += 2) {
      if (SDL_strcasecmp(pair[0], kHotkeyKey[index]) == 0) return launcher_util::or_empty(pair[1]);
    }
  }
  return kHotkeyDef[index];
}

}  // namespace

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (launcher_util::empty(path) || !section || !key) return false;
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return false;
  const std::string new_line = std::string(key) + " = " + launcher_util::or_empty(value);
  const std::string header = "[" + std::string(section) + "]";

  std::string text, why;
  std::vector<std::string> lines;
  const launcher_util::FileRead found = launcher_util::read_text_file(path, text, &why);
  if (found == launcher_util::FileRead::Failed) {
    // Rewriting what could not be read would drop every other section.
    launcher_util::report_unread(path, why);
    return false;
  }
  if (found == launcher_util::FileRead::Read && !text.empty()) {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    size_t sec = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string name;
      if (section_name(lines[i], name) && equal_nocase(name, section)) {
        sec = i;
        break;
      }
    }
    if (sec == lines.size()) {
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(new_line);
    } else {
      size_t end = sec + 1;
      std::string name;
      while (end < lines.size() &&
             !(skip_blanks(lines[end]) < lines[end].size() && lines[end][skip_blanks(lines[end])] == '['))
        ++end;
      size_t hit = end;
      for (size_t i = sec + 1; i < end && hit == end; ++i)
        if (assigns_key(lines[i], skip_blanks(lines[i]), key)) hit = i;
      for (size_t i = sec + 1; i < end && hit == end; ++i) {
        const size_t b = skip_blanks(lines[i]);
        if (b < lines[i].size() && lines[i][b] == '#' && assigns_key(lines[i], skip_blanks(lines[i], b + 1), key))
          hit = i;
      }
      if (hit != end) {
        lines[hit] = new_line;
      } else {
        size_t last = sec;
        for (size_t i = sec + 1; i < end; ++i)
          if (skip_blanks(lines[i]) < lines[i].size()) last = i;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), new_line);
      }
    }
  } else {
    lines = {header, new_line};
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return launcher_util::rewrite_file(path, out);
}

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
    const size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    while (!value.empty() && is_blank(value.back())) value.pop_back();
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
    if (name && *name) {
      text.clear();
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
