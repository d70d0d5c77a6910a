// The generic keybinds file: two players' keyboard bindings in
// "keybinds.ini", read by the game's input layer when it starts.
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/keybinds.h"
#include "launcher/util.h"

namespace {

// Holds two players' key tables as SDL scancodes and moves them between memory and an ini file.
// Init chooses the path and loads the file, or creates it when missing; the setters and reset
// change memory only, so a save has to follow for a change to last. Reading a player turns a
// keyboard state array into a button mask. The order of these names is the button index used
// throughout, in the code tables, the file and the mask order.
constexpr const char* s_buttons[kKeybindsButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                     "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
// Codes stand in the order of s_buttons: index 6, "start", holds 40, the code kAliases calls
// "return". The two zeros leave l3 and r3 unbound.
constexpr KeybindsPlayer s_default_binds = {{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};

// The keyboard binding file: both players' bindings and the path they were
// loaded from and are written to.
struct KeybindsFile {
  KeybindsPlayer binds[2] = {s_default_binds, s_default_binds};
  char ini_path[512] = "";
};
KeybindsFile s_file;

struct Alias {
  const char* name;
  int code;
};
// Names are lower-case because they are compared with the lowered value.
constexpr Alias kAliases[] = {{"enter", 40},   {"return", 40},  {"tab", 43},       {"space", 44},
                              {"lshift", 225}, {"rshift", 229}, {"rctrl", 228},    {"backslash", 49},
                              {"escape", 41},  {"esc", 41},     {"backspace", 42}, {"lctrl", 224}};

const char* file_path() { return s_file.ini_path[0] ? s_file.ini_path : "keybinds.ini"; }

// Any player number other than 2 means the first player.
KeybindsPlayer& record(int player) { return s_file.binds[player == 2 ? 1 : 0]; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int code_from_value(const std::string& value) {
  if (value.empty()) return 0;
  // SDL's own key names are tried before the aliases. "None" matches neither and ends as 0, which
  // is how an unbound button is read back.
  const SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  const std::string low = lower(value.substr(0, 31));
  for (const Alias& a : kAliases)
    if (low == a.name) return a.code;
  return 0;
}

const char* code_text(int code) {
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "None";
}

// Reads the file over the table. A line longer than the line buffer is
// skipped whole rather than read as several lines.
void apply(const std::string& text) {
  KeybindsPlayer* section = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    const std::string raw = text.substr(start, end - start);
    start = end + 1;
    if (raw.size() > 254) continue;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[player1]" close is 8, so 7 characters are taken. The name must match exactly:
      // "[Player1]" selects no section, and the lines under it are ignored until the next header.
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      section = name == "player1" ? &s_file.binds[0] : name == "player2" ? &s_file.binds[1] : nullptr;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !section) continue;
    const std::string key = lower(trim(line.substr(0, eq)));
    // Buttons the file does not mention keep their current code, while a value that names no key
    // sets 0 and unbinds the button.
    for (unsigned i = 0; i < kKeybindsButtons; ++i)
      if (key == s_buttons[i]) section->codes[i] = code_from_value(trim(line.substr(eq + 1)));
  }
}

}  // namespace

int kilnui_keybinds_init(const char* beside) {
  const char* cut = nullptr;
  if (beside)
    for (const char* p = beside; *p; ++p)
      if (*p == '/' || *p == '\\') cut = p;
  // The folder part plus the 12-character file name may reach 510, which fits ini_path with its
  // terminator. Beyond that, or without a separator, the plain name is used rather than a cut-off
  // path. "/opt/game/run" keeps 10 characters and gives "/opt/game/keybinds.ini".
  if (!cut || static_cast<size_t>(cut - beside + 1) + std::strlen("keybinds.ini") > 510) {
    launcher_util::copy_text(s_file.ini_path, sizeof s_file.ini_path, "keybinds.ini");
  } else {
    std::string p(beside, static_cast<size_t>(cut - beside + 1));
    p += "keybinds.ini";
    launcher_util::copy_text(s_file.ini_path, sizeof s_file.ini_path, p.c_str());
  }
  std::string text, why;
  switch (launcher_util::read_text_file(s_file.ini_path, text, &why)) {
    case launcher_util::FileRead::Read:
      apply(text);
      std::printf("[Keybinds] Loaded %s\n", s_file.ini_path);
      return 1;
    // Saves what is in memory, which is the defaults only if nothing changed them;
    // kilnui_keybinds_forget restores them before another init.
    case launcher_util::FileRead::Missing: return kilnui_keybinds_save();
    case launcher_util::FileRead::Failed: break;
  }
  // Something is there that cannot be read: the user's bindings may be in
  // it, so it is not replaced by the defaults.
  launcher_util::report_unread(s_file.ini_path, why);
  return 0;
}

int kilnui_keybinds_save(void) {
  // The file is built from scratch, so comments or extra lines a user added do not survive a save.
  std::string text =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  for (int p = 0; p < 2; ++p) {
    text += p == 0 ? "[player1]\n" : "[player2]\n";
    for (unsigned i = 0; i < kKeybindsButtons; ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[i], code_text(s_file.binds[p].codes[i]));
      text += line;
    }
    text += "\n";
  }
  if (!launcher_util::rewrite_file(file_path(), text)) return 0;
  std::printf("[Keybinds] Wrote %s\n", file_path());
  return 1;
}

// Points at the live array of two players, so edits through it take effect at once.
KeybindsPlayer* kilnui_keybinds_get(void) { return s_file.binds; }
unsigned kilnui_keybinds_button_count(void) { return kKeybindsButtons; }
const char* kilnui_keybinds_button_name(unsigned index) { return index < kKeybindsButtons ? s_buttons[index] : "?"; }

int kilnui_keybinds_get_button(int player, unsigned index) {
  return index < kKeybindsButtons ? record(player).codes[index] : 0;
}

void kilnui_keybinds_set_button(int player, unsigned index, int code) {
  // The code is stored unchecked; code_text and kilnui_keybinds_read_player each test its range
  // before using it.
  if (index < kKeybindsButtons) record(player).codes[index] = code;
}

void kilnui_keybinds_reset_player(int player) { record(player) = s_default_binds; }

unsigned kilnui_keybinds_read_player(const unsigned char* key_state, int player) {
  if (!key_state) return 0;
  // Button index of each mask bit, from bit 11 down to bit 0.
  static constexpr unsigned kOrder[12] = {1, 3, 7, 6, 8, 9, 10, 11, 0, 2, 4, 5};
  const KeybindsPlayer& r = record(player);
  unsigned mask = 0;
  for (unsigned i = 0; i < 12; ++i) {
    // i = 0 takes button 1 ("b") into bit 11, and i = 8 takes button 0 ("a") into bit 3. With the
    // defaults, holding scancode 40 hits "start" at i = 3 and gives 1 << 8 = 256. The last four
    // buttons, l2 to r3, have no bit here.
    const int code = r.codes[kOrder[i]];
    if (code > 0 && code < SDL_NUM_SCANCODES && key_state[code]) mask |= 1u << (11 - i);
  }
  return mask;
}

const char* kilnui_keybinds_path(void) { return file_path(); }

void kilnui_keybinds_forget(void) {
  s_file.binds[0] = s_file.binds[1] = s_default_binds;
  s_file.ini_path[0] = '\0';
}
