/*
 * Fills the game window's bindings from two INI files. load_input_config first applies its
 * arguments, then has read_ini_section call back with the key lines of one section at a time, so a
 * value in a file overrides the argument and a later duplicate overrides an earlier one. Names are
 * compared ignoring case, and unknown ones are skipped.
 */
#include "host/input_config.h"

#include <SDL2/SDL_keyboard.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <strings.h>
#include <vector>

#include "platform/file_read.h"

namespace gbakiln {

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The position is the index into b.keys: "start" stands at 3 and so sets b.keys[3].
constexpr const char* kBindKeys[10] = {"a", "b", "select", "start", "right", "left", "up", "down", "r", "l"};

}  // namespace

int32_t scancode_from_binding_name(const std::string& value) {
  if (value.empty()) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  // Consulted after SDL's own names have failed. The numbers are SDL scancodes, so "esc" gives 41,
  // just as "Escape" does.
  static constexpr std::pair<const char*, int32_t> kAliases[] = {
      {"esc", 41},     {"escape", 41},    {"tab", 43},       {"enter", 40},  {"return", 40},
      {"space", 44},   {"backspace", 42}, {"backslash", 49}, {"lctrl", 224}, {"rctrl", 228},
      {"lshift", 225}, {"rshift", 229},   {"lalt", 226},     {"ralt", 230}};
  const std::string l = lower(value);
  for (const auto& [name, code] : kAliases)
    if (l == name) return code;
  return 0;
}

void load_input_config(InputBindings& b, const char* dir, bool assist_default, int ff_multiplier) {
  // Without a directory the bindings stay wholly untouched, and the two arguments are not applied
  // either.
  if (!dir) return;
  b.assist_tools = assist_default;
  b.ff_multiplier = std::clamp(ff_multiplier, 2, 10);
  const std::string base = std::string(dir) + "/";
  read_ini_section(base + "keybinds.ini", "player1", [&](const std::string& key, const std::string& value) {
    for (int i = 0; i < 10; ++i)
      if (strcasecmp(key.c_str(), kBindKeys[i]) == 0) b.keys[i] = scancode_from_binding_name(value);
  });
  const std::string config = base + "config.ini";
  read_ini_section(config, "KeyMap", [&](const std::string& key, const std::string& value) {
    for (int i = 0; i < kHotkeyCount; ++i)
      if (strcasecmp(key.c_str(), kHotkeyNames[i]) == 0) b.hotkeys[i] = parse_hotkey(value.c_str());
  });
  read_ini_section(config, "Launcher", [&](const std::string& key, const std::string& value) {
    // atoi gives 0 for text that does not start with a number, so such an assist_tools value turns
    // the flag off and such a multiplier is clamped to 2.
    const int v = std::atoi(value.c_str());
    const char* k = key.c_str();
    if (strcasecmp(k, "assist_tools") == 0)
      b.assist_tools = v != 0;
    else if (strcasecmp(k, "assist_fast_forward_multiplier") == 0)
      b.ff_multiplier = std::clamp(v, 2, 10);
    else if (strcasecmp(k, "assist_rewind_key") == 0)
      b.assist_rewind_key = v;
    else if (strcasecmp(k, "assist_fast_key") == 0)
      b.assist_fast_key = v;
    else if (strcasecmp(k, "assist_rewind_pad") == 0)
      b.assist_rewind_pad = v;
    else if (strcasecmp(k, "assist_fast_pad") == 0)
      b.assist_fast_pad = v;
  });
}

}  // namespace gbakiln
