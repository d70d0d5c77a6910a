// The PlayStation binding files: the keyboard file with a primary and an
// alternate key for each of 24 pad inputs of five players, which the
// console's runtime also reads, and the PlayStation wrappers of the
// pad-binding store.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/bind_text.h"
#include "launcher/pad_store.h"
#include "launcher/util.h"

namespace {

using namespace bind_text;

constexpr int kPlayers = 5;
constexpr int kInputs = 24;

// The position in this table is the input number used throughout, and kPsxDefaults follows the
// same order. Names must stay lower case, since the reader lowers each key before comparing.
constexpr const char* kPsxKbKeyName[kInputs] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                                "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                                "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                                "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
// SDL scancodes in the order of kPsxKbKeyName. The four direction keys appear twice, for the d-pad
// and the left stick, and 0 leaves the right stick unbound.
constexpr int kPsxDefaults[kInputs] = {82, 81, 80, 79,  4,  22, 27, 29, 20, 8, 26, 21,
                                       23, 28, 40, 229, 82, 81, 80, 79, 0,  0, 0,  0};
constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

// The PlayStation binding file: each player's primary and alternate keys,
// and whether the file was loaded.
struct PsxBindsFile {
  // A code of 0 means unbound in both tables.
  int primary[kPlayers][kInputs];
  int alternate[kPlayers][kInputs];
  bool loaded = false;
};
// One copy serves every caller. It does not record which path it came from, so another path is
// read only after kui_psx_binds_forget or a direct call of kui_psx_binds_init.
PsxBindsFile s_file;

const char* file_of(const char* path) { return launcher_util::empty(path) ? "keybinds.ini" : path; }

// Also clears the alternates. The caller must have checked the player index.
void defaults(int player) {
  std::memcpy(s_file.primary[player], kPsxDefaults, sizeof kPsxDefaults);
  std::memset(s_file.alternate[player], 0, sizeof s_file.alternate[player]);
}

// Gives the text that psx_kb_name_to_scancode turns back into the code. Mouse codes are handled
// first because they lie above SDL's scancode range and would otherwise come out as None; 514
// gives Mouse2.
std::string key_text(int code) {
  if (code >= 513 && code <= 517) return kMouseNames[code - 513];
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "None";
}

bool in_range(int player, int input) { return player >= 0 && player < kPlayers && input >= 0 && input < kInputs; }

// Must run before any read or change of s_file. The setters rewrite the whole file, so without the
// load they would replace the other bindings with empty ones.
void ensure(const char* path) {
  if (!s_file.loaded) kui_psx_binds_init(path);
}

// The player a "[player%d]" section selects, or -1.
int section_player(const std::string& name) {
  // Tests the prefix, with case counting, and requires at least one character after it.
  if (name.rfind("player", 0) != 0 || name.size() == 6) return -1;
  for (size_t i = 6; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  // More than two digits become 0 and so -1, which keeps strtol to small numbers. For example
  // player3 gives 2, while player12 gives -1 because only five players exist.
  const long n = name.size() > 8 ? 0 : std::strtol(name.c_str() + 6, nullptr, 10);
  return n >= 1 && n <= kPlayers ? static_cast<int>(n - 1) : -1;
}

}  // namespace

// Built once by a lambda. The arrays it points to are static, so the pointers stay valid after the
// lambda returns.
const PadBindSpec kPsxPadSpec = [] {
  static constexpr const char* keys[] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                         "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                         "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                         "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
  // Runs parallel to keys: entry 4 pairs triangle with y and entry 16 pairs ls_up with the
  // negative half of lefty. A change of order in one array needs the same change in the other.
  static constexpr const char* sources[] = {
      "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
      "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
      "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+"};
  // The null pointer ends the list, as no count is stored for it.
  static constexpr const char* markers[] = {"ls_", "rs_", nullptr};
  PadBindSpec s{};
  s.keys = keys;
  s.defaults = sources;
  s.button_count = 24;
  s.cardinal_count = 4;
  s.default_deadzone = 10;
  s.key_width = 9;
  s.header =
      "; PSXKiln input mapping. PSX buttons are active when any listed\n"
      "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
      "; [gamepads] lists previously used pads (guid = display name).\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n";
  s.markers = markers;
  s.first_cardinal = 0;
  return s;
}();

// --- Keyboard file ----------------------------------------------------------

int psx_kb_name_to_scancode(const char* name) {
  // No name means unbound, which is also how a missing alternate arrives here.
  if (!name || !*name) return 0;
  // SDL's own names are tried first, so the aliases matter only for spellings SDL does not know,
  // such as enter for Return.
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  static constexpr struct {
    const char* name;
    int code;
  } kAliases[] = {{"enter", 40},  {"return", 40},    {"tab", 43},   {"space", 44}, {"lshift", 225},   {"rshift", 229},
                  {"lctrl", 224}, {"rctrl", 228},    {"lalt", 226}, {"ralt", 230}, {"backslash", 49}, {"escape", 41},
                  {"esc", 41},    {"backspace", 42}, {"lmb", 513},  {"mmb", 514},  {"rmb", 515},      {"none", 0}};
  const std::string l = lower(std::string(name).substr(0, 31));
  // Mouse buttons follow on from 512, so mouse2 gives 514, the code key_text writes as Mouse2.
  if (l.size() == 6 && l.rfind("mouse", 0) == 0 && l[5] >= '1' && l[5] <= '5') return 512 + (l[5] - '0');
  for (const auto& a : kAliases)
    if (l == a.name) return a.code;
  // A name nobody recognises reads as unbound, and the next save then writes the primary as None.
  return 0;
}

// Puts the defaults in place, lays the file's lines over them, then decides whether the file was
// complete enough to keep. Inputs the file does not mention keep their defaults. It reloads even
// when bindings are already held.
void kui_psx_binds_init(const char* path) {
  for (int p = 0; p < kPlayers; ++p) defaults(p);
  int player = -1;
  int counted = 0;
  for_each_line(file_of(path), 255, [&](const std::string& raw) {
    const std::string line = trim_space(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Any section that is not a known player sets -1, so its lines are skipped until the next
      // player section. A missing closing bracket is tolerated by taking the rest of the line.
      player = section_player(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      return;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string::npos) return;
    std::string key = line.substr(0, eq);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    key = lower(key);
    const std::string value = trim_space(line.substr(eq + 1));
    const size_t comma = value.find(',');
    // Splits at the first comma: a value of Up, W gives Up as primary and W as alternate. Without
    // a comma the alternate is empty, which clears it.
    const std::string primary = trim_space(value.substr(0, comma));
    const std::string alternate = comma == std::string::npos ? std::string() : trim_space(value.substr(comma + 1));
    for (int i = 0; i < kInputs; ++i) {
      if (key != kPsxKbKeyName[i]) continue;
      // Both slots are replaced together, so when a key is repeated within a player its last line
      // wins.
      s_file.primary[player][i] = psx_kb_name_to_scancode(primary.c_str());
      s_file.alternate[player][i] = psx_kb_name_to_scancode(alternate.c_str());
      // Counts lines for inputs 4 to 11 (triangle to r2) and the sticks from 16 on, even when
      // their value is None. A file with only d-pad, l3, r3, start and select lines stays at 0 and
      // is replaced below.
      if ((i >= 4 && i <= 11) || i >= 16) ++counted;
    }
  });
  // Set even when no file was found, so ensure does not load again on each call.
  s_file.loaded = true;
  if (counted > 0) {
    // A player left with nothing bound gets the defaults back.
    for (int p = 0; p < kPlayers; ++p) {
      // Only primaries are looked at. A player with nothing but alternates gets the default
      // primaries and keeps those alternates.
      bool any = false;
      for (int i = 0; i < kInputs; ++i) any = any || s_file.primary[p][i] != 0;
      if (!any) std::memcpy(s_file.primary[p], kPsxDefaults, sizeof kPsxDefaults);
    }
    return;
  }
  // No file, or one from before the face buttons and sticks were kept: a new
  // file with the defaults.
  for (int p = 0; p < kPlayers; ++p) defaults(p);
  // The defaults were just restored for all players, so d-pad lines read from the old file are
  // dropped as well.
  psx_kb_write_ini(path);
}

int kui_psx_binds_get(const char* path, int player, int input) {
  return kui_psx_binds_get_slot(path, player, input, 0);
}

void kui_psx_binds_set(const char* path, int player, int input, int code) {
  kui_psx_binds_set_slot(path, player, input, 0, code);
}

// Slot 0 is the primary and slot 1 the alternate. An invalid index returns 0, the same answer as
// an unbound input.
int kui_psx_binds_get_slot(const char* path, int player, int input, int slot) {
  if (!in_range(player, input) || slot < 0 || slot > 1) return 0;
  ensure(path);
  return slot == 0 ? s_file.primary[player][input] : s_file.alternate[player][input];
}

void kui_psx_binds_set_slot(const char* path, int player, int input, int slot, int code) {
  if (!in_range(player, input) || slot < 0 || slot > 1) return;
  // Has to come before the change, since a load at a later point would overwrite the new code.
  ensure(path);
  int& own = slot == 0 ? s_file.primary[player][input] : s_file.alternate[player][input];
  int& other = slot == 0 ? s_file.alternate[player][input] : s_file.primary[player][input];
  // Keeps one key from filling both slots of an input. With primary 82 and alternate 4, setting
  // the primary to 4 leaves 4 and 0. The same key on other inputs or players is left alone.
  if (code != 0 && other == code) other = 0;
  own = code;
  psx_kb_write_ini(path);
}

void kui_psx_binds_save(const char* path) {
  ensure(path);
  psx_kb_write_ini(path);
}

void kui_psx_binds_reset(const char* path, int player) {
  if (player < 0 || player >= kPlayers) return;
  ensure(path);
  // Drops this player's alternates too; the other players are written back as they were.
  defaults(player);
  psx_kb_write_ini(path);
}

// Writes from s_file without loading it, so callers load or fill it first.
void psx_kb_write_ini(const char* path) {
  std::string out =
      "# PSXKiln Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Written by the kiln-ui launcher in the format of the runtime's psx_keybinds reader;\n"
      "# also read/regenerated by the game's own runtime. Edit values and\n"
      "# restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names; \"None\" leaves an input unbound.\n"
      "\n";
  for (int p = 0; p < kPlayers; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int i = 0; i < kInputs; ++i) {
      char line[160];
      // An unbound alternate is left out along with its comma, which the reader takes as 0. An
      // unbound primary is still written as None, so an alternate after it keeps its place.
      if (s_file.alternate[p][i])
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kPsxKbKeyName[i], key_text(s_file.primary[p][i]).c_str(),
                      key_text(s_file.alternate[p][i]).c_str());
      else
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], key_text(s_file.primary[p][i]).c_str());
      out += line;
    }
    out += "\n";
  }
  // The text holds only the fixed header and the bindings, so comments or unknown keys added by
  // hand do not survive a save.
  launcher_util::rewrite_file(file_of(path), out);
}

// Only drops the flag; the next access reads the file again from the path it is given.
void kui_psx_binds_forget(void) { s_file.loaded = false; }

// --- Pad profiles -----------------------------------------------------------

void kui_psx_pad_binds_init(const char* path) { kui_pad_binds_init(&kPsxPadSpec, path); }
// The wrappers in this section add only kPsxPadSpec to the caller's arguments. They do not use
// s_file, so kui_psx_binds_forget has no effect on pad profiles.
void kui_psx_pad_binds_label(const char* path, const char* guid, int button, char* out, unsigned out_size) {
  kui_pad_binds_label(&kPsxPadSpec, path, guid, button, out, out_size);
}
void kui_psx_pad_binds_set(const char* path, const char* guid, int button, int kind, int index, int direction) {
  kui_pad_binds_set(&kPsxPadSpec, path, guid, button, kind, index, direction);
}
void kui_psx_pad_binds_reset(const char* path, const char* guid) { kui_pad_binds_reset(&kPsxPadSpec, path, guid); }
void kui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  kui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone);
}
void kui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  kui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, custom, deadzone);
}
void kui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
  kui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void kui_psx_pad_binds_delete(const char* path, const char* guid) { kui_pad_binds_delete(&kPsxPadSpec, path, guid); }
int kui_psx_pad_binds_known_count(const char* path) { return kui_pad_binds_known_count(&kPsxPadSpec, path); }
int kui_psx_pad_binds_known_at(const char* path, int i, char* guid_out, unsigned guid_size, char* name_out,
                               unsigned name_size) {
  return kui_pad_binds_known_at(&kPsxPadSpec, path, i, guid_out, guid_size, name_out, name_size);
}
void kui_psx_pad_binds_name(const char* path, const char* guid, char* out, unsigned out_size) {
  kui_pad_binds_name(&kPsxPadSpec, path, guid, out, out_size);
}
int kui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
  return kui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int kui_psx_pad_binds_deadzone(const char* path, const char* guid) {
  return kui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}
