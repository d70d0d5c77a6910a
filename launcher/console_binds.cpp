// The binding files of the consoles that keep their own: the Game Boy
// preference file, the NES keybinds file and the Genesis settings file.
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/bind_text.h"
#include "launcher/bind_files.h"
#include "launcher/console_binds.h"
#include "launcher/util.h"

namespace {

using namespace bind_text;

// Keeps the key and controller bindings of three consoles in memory and mirrors them to one text
// file per console. Each console has a static record that is filled with defaults, overlaid with
// the file on first use, and then served from memory until its forget call. Setters change the
// record and write the file at once, so nothing is left to flush later. The path passed to a
// getter matters only while the record is not loaded, so switching files needs a forget or an init
// first. Keys are SDL scancodes, with 0 for unbound.
const char* scancode_text(int code) {
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name && *name) ? name : "None";
}

// ---------------------------------------------------------------------------
// Game Boy preference file.

constexpr const char* kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Rows follow kGbActionName and columns are slots 0 and 1. Besides filling the record, the table
// decides in gb_beats which bindings count as customized, so changing a value here also changes
// how duplicates are settled.
constexpr int kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};
// The Game Boy binding file: 8 actions with two scancodes each (0 unbound),
// and whether the file was loaded.
struct GbBindsFile {
  int binds[8][2];
  bool loaded = false;
};
GbBindsFile s_gb;

// Builds the key used for both reading and writing, so the two stay in step: action 4, slot 1
// gives "keyboard.a.1".
std::string gb_key(int action, int slot) {
  return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

// Overlays the file on what s_gb already holds. Slots the file does not mention keep their value,
// which is why the defaults must be copied in first.
void gb_load_prefs(const char* path) {
  for_each_line(path, 255, [](const std::string& raw) {
    const std::string line = raw.substr(skip_blanks(raw));
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = line.substr(0, eq);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    std::string value = line.substr(skip_blanks(line, eq + 1));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    for (int a = 0; a < 8; ++a)
      for (int s = 0; s < 2; ++s) {
        if (key != gb_key(a, s)) continue;
        // The scancode follows the four characters of "key:", so "key:82" stores 82. A value that
        // is neither this form nor "none" leaves the slot as it was.
        if (value.rfind("key:", 0) == 0)
          s_gb.binds[a][s] = std::atoi(value.c_str() + 4);
        else if (value == "none")
          s_gb.binds[a][s] = 0;
      }
  });
}

// Whether slot (a, s) keeps a key it shares with slot (b, t).
bool gb_beats(int a, int s, int b, int t) {
  // A binding that differs from its own default outranks one that does not. If the file gives "a"
  // slot 0 the code 26, which is also the default of "up" slot 1, "a" keeps it and "up" loses its
  // second key.
  const bool a_custom = s_gb.binds[a][s] != kGbDefaults[a][s];
  const bool b_custom = s_gb.binds[b][t] != kGbDefaults[b][t];
  if (a_custom != b_custom) return a_custom;
  // Between two customized or two default slots, the first slot wins over the second, and then the
  // lower action number wins. Two different slots therefore never tie.
  if (s != t) return s < t;
  return a < b;
}

// Leaves each nonzero scancode in at most one slot. This changes only the record; the file catches
// up at the next write.
void gb_resolve_duplicates() {
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      const int code = s_gb.binds[a][s];
      // Unbound slots all share 0 and must not be treated as duplicates of each other.
      if (code == 0) continue;
      int ka = a, ks = s;
      // The winner is found over the whole table before anything is cleared, because gb_beats
      // compares the current contents of the slots.
      for (int b = 0; b < 8; ++b)
        for (int t = 0; t < 2; ++t)
          if (s_gb.binds[b][t] == code && gb_beats(b, t, ka, ks)) ka = b, ks = t;
      for (int b = 0; b < 8; ++b)
        for (int t = 0; t < 2; ++t)
          if (s_gb.binds[b][t] == code && !(b == ka && t == ks)) s_gb.binds[b][t] = 0;
    }
}

// Updates the 16 binding entries in place and keeps the other lines of the file, such as comments.
// Without a path the change lives only in memory.
void gb_write_prefs(const char* path) {
  if (!path) return;
  Lines lines = read_lines(path);
  for (int a = 0; a < 8; ++a)
    for (int s = 0; s < 2; ++s) {
      const std::string key = gb_key(a, s);
      // An unbound slot is written as "none" instead of being left out, since a missing entry
      // would load as the default key.
      const std::string entry = s_gb.binds[a][s] ? key + "=key:" + std::to_string(s_gb.binds[a][s]) : key + "=none";
      bool done = false;
      for (std::string& l : lines)
        if (!done && assigns(l, key)) l = entry, done = true;
      if (!done) lines.push_back(entry);
    }
  write_lines(path, lines);
}

// Every public Game Boy getter and setter comes through here, so the defaults and the file are in
// place before a slot is read or changed.
void gb_ensure(const char* path) {
  if (!s_gb.loaded) kui_gb_binds_init(path);
}

// ---------------------------------------------------------------------------
// NES keybinds file.

constexpr const char* kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
// Order in which a new file lists the buttons, as indexes into kNesKbKeyName: 4, 5, 7, 6 gives a,
// b, select, start, and the directions follow.
constexpr int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};
constexpr const char* kNesCameraKeyName[12] = {"look_up",        "look_down",     "look_left", "look_right",
                                               "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                               "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// Parallel to kNesCameraKeyName: entry 0 is look_up and entry 11 is toggle. Both tables must keep
// the same order.
constexpr int kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The NES binding file: four players' buttons, the camera keys (and which
// the file named), the Zapper's two switches, and whether it was loaded.
struct NesBindsFile {
  int binds[4][8];
  int camera_binds[12];
  bool camera_seen[12];
  int zapper_mouse = 1, zapper_crosshair = 1;
  bool loaded = false;
};
NesBindsFile s_nes;

// Only the first two players have default keys; players 2 and 3, counted from 0, start with all
// eight buttons unbound.
void nes_defaults(unsigned player) {
  for (int i = 0; i < 8; ++i)
    s_nes.binds[player][i] = player == 0 ? kNesDefaultsP1[i] : player == 1 ? kNesDefaultsP2[i] : 0;
}

// Accepts true, 1 and yes after lowercasing. Any other text, an empty value included, counts as
// false.
bool truthy(const std::string& v) {
  const std::string l = lower(v.substr(0, 15));
  return l == "true" || l == "1" || l == "yes";
}

// Overlays the file on the defaults already in s_nes. The lambda holds the current section by
// reference so that it carries over from line to line.
void nes_kb_load_ini(const char* path) {
  std::string section;
  for_each_line(path, 255, [&section](const std::string& raw) {
    const std::string line = trim_space(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[player2]" the bracket is at 8 and the 7 characters before it give "player2". A
      // header without a closing bracket clears the section, so the entries below it are ignored
      // until the next header.
      section = close == std::string::npos ? std::string() : line.substr(1, close - 1);
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = lower(trim_space(line.substr(0, eq)));
    const std::string value = trim_space(line.substr(eq + 1));
    for (unsigned p = 0; p < 4; ++p)
      if (section == "player" + std::to_string(p + 1))
        for (int i = 0; i < 8; ++i)
          if (key == kNesKbKeyName[i]) s_nes.binds[p][i] = nes_kb_name_to_scancode(value.c_str());
    if (section == "zapper") {
      if (key == "mouse") s_nes.zapper_mouse = truthy(value);
      if (key == "crosshair") s_nes.zapper_crosshair = truthy(value);
    }
    if (section == "camera")
      for (int i = 0; i < 12; ++i)
        if (key == kNesCameraKeyName[i]) {
          s_nes.camera_binds[i] = nes_kb_name_to_scancode(value.c_str());
          // Marks the key as present even if its name resolved to 0, so that init does not write
          // the default over an entry that unbinds it.
          s_nes.camera_seen[i] = true;
        }
  });
}

// Writes a complete file from the current record, replacing whatever the path held. It is meant
// for a path with no readable file.
void nes_write_new(const char* path) {
  Lines l = {"# NES Controller Keybinds", "# Edit key names to customize. Use SDL key names.",
             "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right",
             "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift", ""};
  // Sections are written only for the two players that have default keys. The numbers in the file
  // start at 1, the indexes at 0.
  for (int p = 0; p < 2; ++p) {
    l.push_back("[player" + std::to_string(p + 1) + "]");
    for (int i : kRunnerOrder) l.push_back(std::string(kNesKbKeyName[i]) + " = " + scancode_text(s_nes.binds[p][i]));
    l.emplace_back();
  }
  l.insert(l.end(), {"[zapper]", "# Mouse as the Zapper light gun (default on for Zapper games):",
                     "# left click = trigger, mouse position = aim.  Set false to disable.",
                     std::string("mouse = ") + (s_nes.zapper_mouse ? "true" : "false"),
                     "# Show a crosshair at the aim point (and hide the OS cursor).",
                     std::string("crosshair = ") + (s_nes.zapper_crosshair ? "true" : "false"), "", "[camera]",
                     "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick."});
  for (int i = 0; i < 12; ++i)
    l.push_back(std::string(kNesCameraKeyName[i]) + " = " + scancode_text(s_nes.camera_binds[i]));
  l.insert(l.end(), {"", "# Gamepad bindings (SDL game-controller button names).",
                     "# Values may list several buttons separated by commas, e.g. \"a,b\".",
                     "# Valid names: a b x y back start guide leftshoulder rightshoulder",
                     "# leftstick rightstick dpup dpdown dpleft dpright; use \"none\" to unbind.",
                     "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.",
                     "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).", ""});
  // These two sections are fixed text. The loader above has no field for them and passes over
  // their entries.
  for (int g = 1; g <= 2; ++g)
    l.insert(l.end(),
             {"[gamepad" + std::to_string(g) + "]", "a = a,b", "b = x,y", "select = back", "start = start", "up = dpup",
              "down = dpdown", "left = dpleft", "right = dpright", "deadzone = 16000", "analog = true", ""});
  write_lines(path, l);
}

// The first call may create the file or add camera entries to it, so even a getter can write to
// disk.
void nes_ensure(const char* path) {
  if (!s_nes.loaded) kui_nes_binds_init(path);
}

// ---------------------------------------------------------------------------
// Genesis settings file.

struct GenPad {
  // type is 0 for none, 1 for a button and 2 for an axis; value is the button or axis number.
  // direction is -1 or 1 for an axis and 0 otherwise.
  int type, value, direction;
};
constexpr const char* kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
constexpr int kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// SDL controller button numbers in the order of kGenKeyName; 11 to 14 are the D-pad directions.
// gen_defaults stores them as type 1.
constexpr int kGenDefaultPad[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};
// The Genesis binding file: four players' keys and pad inputs, and whether
// it was loaded.
struct GenesisBindsFile {
  int key[4][12];
  GenPad pad[4][12];
  bool loaded = false;
};
GenesisBindsFile s_gen;

// Every player gets the same default buttons, but only the first two get default keys; for the
// others the key codes are 0.
void gen_defaults(unsigned p) {
  for (int i = 0; i < 12; ++i) {
    s_gen.key[p][i] = p == 0 ? kGenDefaultKeyP1[i] : p == 1 ? kGenDefaultKeyP2[i] : 0;
    s_gen.pad[p][i] = {1, kGenDefaultPad[i], 0};
  }
}

// Overlays the file on the defaults and returns 1 or 0 according to what for_each_line reports.
int gen_load_ini(const char* path) {
  int player = -1;
  return for_each_line(path, 511,
                       [&player](const std::string& raw) {
                         std::string line = raw.substr(skip_blanks(raw));
                         while (!line.empty() && (is_blank(line.back()) || line.back() == '\r' || line.back() == '\n'))
                           line.pop_back();
                         if (line.empty() || line[0] == '#' || line[0] == ';') return;
                         if (line[0] == '[') {
                           // Cleared before the lookup, so entries under an unrelated section are
                           // skipped and not credited to the previous player.
                           player = -1;
                           for (int p = 0; p < 4; ++p)
                             if (line == "[input.p" + std::to_string(p + 1) + "]") player = p;
                           return;
                         }
                         const size_t eq = line.find('=');
                         if (player < 0 || eq == std::string::npos) return;
                         std::string key = line.substr(0, eq);
                         while (!key.empty() && is_blank(key.back())) key.pop_back();
                         const std::string value = line.substr(skip_blanks(line, eq + 1));
                         for (int i = 0; i < 12; ++i) {
                           if (key == std::string("key.") + kGenKeyName[i])
                             s_gen.key[player][i] = std::atoi(value.c_str());
                           if (key != std::string("pad.") + kGenKeyName[i]) continue;
                           GenPad& pad = s_gen.pad[player][i];
                           // Once a pad entry is present its default no longer applies: "none" and
                           // unrecognized text both leave it unbound.
                           pad = {0, 0, 0};
                           if (value.rfind("button:", 0) == 0) {
                             pad = {1, std::atoi(value.c_str() + 7), 0};
                           } else if (value.rfind("axis:", 0) == 0) {
                             // The sign follows the last colon. "axis:3:-" gives axis 3 with
                             // direction -1, while "axis:3" has its only colon before the number,
                             // sees '3' there and becomes 1.
                             const size_t colon = value.rfind(':');
                             pad = {2, std::atoi(value.c_str() + 5),
                                    colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1};
                           }
                         }
                       })
             ? 1
             : 0;
}

// Writes all 24 entries of one player and leaves the other sections alone. Existing lines are
// replaced where they stand, so the order and comments of the section survive.
void gen_write_player(const char* path, unsigned p) {
  Lines lines = read_lines(path);
  Lines own;
  for (int i = 0; i < 12; ++i)
    own.push_back(std::string("key.") + kGenKeyName[i] + " = " + std::to_string(s_gen.key[p][i]));
  for (int i = 0; i < 12; ++i) {
    const GenPad& pad = s_gen.pad[p][i];
    std::string v = "none";
    if (pad.type == 1) v = "button:" + std::to_string(pad.value);
    if (pad.type == 2) v = "axis:" + std::to_string(pad.value) + ":" + (pad.direction < 0 ? "-" : "+");
    own.push_back(std::string("pad.") + kGenKeyName[i] + " = " + v);
  }
  const std::string header = "[input.p" + std::to_string(p + 1) + "]";
  size_t sec = lines.size();
  // The header is compared from the first nonblank character, closing bracket included. sec stays
  // at lines.size() when no line matches.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].compare(skip_blanks(lines[i]), header.size(), header) == 0) {
      sec = i;
      break;
    }
  if (sec == lines.size()) {
    // Sets the new section apart with one blank line, unless the file is empty or already ends in
    // one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.insert(lines.end(), own.begin(), own.end());
  } else {
    // The section runs to the next line whose first nonblank character is '[', or to the end of
    // the file. end is one past its last line.
    size_t end = sec + 1;
    while (end < lines.size() &&
           !(skip_blanks(lines[end]) < lines[end].size() && lines[end][skip_blanks(lines[end])] == '['))
      ++end;
    for (const std::string& line : own) {
      // Takes the text before the first space: "key.Up = 82" gives "key.Up".
      const std::string key = line.substr(0, line.find(' '));
      bool done = false;
      for (size_t i = sec + 1; i < end && !done; ++i)
        if (assigns(lines[i], key)) lines[i] = line, done = true;
      if (done) continue;
      // A missing entry goes after the last nonempty line, ahead of any blank lines that separate
      // the next section. With the header at 4, text up to 9 and a blank at 10, it is inserted at
      // 10.
      size_t last = sec;
      for (size_t i = sec + 1; i < end; ++i)
        if (!lines[i].empty()) last = i;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), line);
      // The insertion moved the next section down by one, so the limit must follow or later
      // searches would miss the last line of this section.
      ++end;
    }
  }
  write_lines(path, lines);
}

void gen_ensure(const char* path) {
  if (!s_gen.loaded) kui_genesis_binds_init(path);
}

}  // namespace

// --- Game Boy ---------------------------------------------------------------

void kui_gb_binds_init(const char* path) {
  std::memcpy(s_gb.binds, kGbDefaults, sizeof s_gb.binds);
  if (path) gb_load_prefs(path);
  // Must come after the file is read: only then is it known which slots are customized and which
  // keys collide.
  gb_resolve_duplicates();
  s_gb.loaded = true;
}

// An action or slot out of range returns 0, the same as an unbound slot.
int kui_gb_binds_get_slot(const char* path, unsigned action, unsigned slot) {
  gb_ensure(path);
  return action < 8 && slot < 2 ? s_gb.binds[action][slot] : 0;
}

int kui_gb_binds_get(const char* path, unsigned action) { return kui_gb_binds_get_slot(path, action, 0); }

void kui_gb_binds_set_slot(const char* path, unsigned action, unsigned slot, int code) {
  gb_ensure(path);
  // Codes run from 0 to 511. Anything else, or an action or slot out of range, is ignored without
  // touching the record or the file.
  if (action >= 8 || slot >= 2 || code >= 512 || code < 0) return;
  // Takes the key away from any slot that holds it. Binding "b" to 29 clears the default of "a"
  // slot 0. This has to happen before the assignment below, or it would clear the new binding too.
  if (code != 0)
    for (auto& a : s_gb.binds)
      for (int& s : a)
        if (s == code) s = 0;
  s_gb.binds[action][slot] = code;
  gb_write_prefs(path);
}

void kui_gb_binds_set(const char* path, unsigned action, int code) { kui_gb_binds_set_slot(path, action, 0, code); }

void kui_gb_binds_reset(const char* path) {
  gb_ensure(path);
  // The default table repeats no nonzero code, so the duplicate pass is not needed here.
  std::memcpy(s_gb.binds, kGbDefaults, sizeof s_gb.binds);
  gb_write_prefs(path);
}

// The bindings stay in memory but count as stale: the next getter or setter loads again from the
// path it is given.
void kui_gb_binds_forget(void) { s_gb.loaded = false; }

// --- NES ----------------------------------------------------------------------

int nes_kb_name_to_scancode(const char* name) {
  if (!name || !*name) return 0;
  // SDL's own key names go first; the table below adds short forms such as "lshift" and "enter".
  // Null, empty and unknown names all return 0.
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  static constexpr struct {
    const char* name;
    int code;
  } kAliases[] = {{"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
                  {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                  {"backslash", 49}, {"escape", 41},  {"esc", 41},    {"backspace", 42}};
  const std::string l = lower(name);
  for (const auto& a : kAliases)
    if (l == a.name) return a.code;
  return 0;
}

// Fills in the defaults, then either reads the file or creates it. An empty path leaves just the
// defaults in memory.
void kui_nes_binds_init(const char* path) {
  for (unsigned p = 0; p < 4; ++p) nes_defaults(p);
  std::memcpy(s_nes.camera_binds, kNesCameraDefaults, sizeof s_nes.camera_binds);
  std::memset(s_nes.camera_seen, 0, sizeof s_nes.camera_seen);
  s_nes.zapper_mouse = s_nes.zapper_crosshair = 1;
  if (launcher_util::readable_file(path)) {
    nes_kb_load_ini(path);
    // Camera keys the file does not name are added to it with their defaults, so that they can be
    // found and edited there.
    for (int i = 0; i < 12; ++i)
      if (!s_nes.camera_seen[i])
        launcher_ini_kv_write(path, "camera", kNesCameraKeyName[i], scancode_text(s_nes.camera_binds[i]));
  } else if (!launcher_util::empty(path)) {
    nes_write_new(path);
  }
  s_nes.loaded = true;
}

int kui_nes_binds_get(const char* path, unsigned player, unsigned input) {
  nes_ensure(path);
  return player < 4 && input < 8 ? s_nes.binds[player][input] : 0;
}

void kui_nes_binds_set(const char* path, unsigned player, unsigned input, int code) {
  nes_ensure(path);
  if (player >= 4 || input >= 8) return;
  // Unlike the Game Boy setter, this does not take the key from other buttons, so one key may
  // serve several buttons or players.
  s_nes.binds[player][input] = code;
  launcher_ini_kv_write(path, ("player" + std::to_string(player + 1)).c_str(), kNesKbKeyName[input],
                        scancode_text(code));
}

// Restores one player and writes the eight entries one by one, leaving the other players and the
// Zapper and camera settings alone.
void kui_nes_binds_reset(const char* path, unsigned player) {
  nes_ensure(path);
  if (player >= 4) return;
  nes_defaults(player);
  for (int i = 0; i < 8; ++i)
    launcher_ini_kv_write(path, ("player" + std::to_string(player + 1)).c_str(), kNesKbKeyName[i],
                          scancode_text(s_nes.binds[player][i]));
}

void kui_nes_zapper_get(const char* path, int* mouse_out, int* crosshair_out) {
  nes_ensure(path);
  if (mouse_out) *mouse_out = s_nes.zapper_mouse;
  if (crosshair_out) *crosshair_out = s_nes.zapper_crosshair;
}

void kui_nes_zapper_set(const char* path, int mouse, int crosshair) {
  // Any nonzero argument is stored as 1. The words written below are ones truthy() reads back to
  // the same values.
  s_nes.zapper_mouse = mouse != 0;
  s_nes.zapper_crosshair = crosshair != 0;
  launcher_ini_kv_write(path, "zapper", "mouse", s_nes.zapper_mouse ? "true" : "false");
  launcher_ini_kv_write(path, "zapper", "crosshair", s_nes.zapper_crosshair ? "true" : "false");
}

int kui_nes_camera_bind_get(const char* path, unsigned action) {
  nes_ensure(path);
  return action < 12 ? s_nes.camera_binds[action] : 0;
}

void kui_nes_camera_bind_set(const char* path, unsigned action, int code) {
  nes_ensure(path);
  if (action >= 12) return;
  s_nes.camera_binds[action] = code;
  // A cleared key is written as "None", which loads back as 0. Leaving the entry out would make
  // the next init restore the default.
  launcher_ini_kv_write(path, "camera", kNesCameraKeyName[action], scancode_text(code));
}

void kui_nes_camera_bind_reset(const char* path) {
  nes_ensure(path);
  std::memcpy(s_nes.camera_binds, kNesCameraDefaults, sizeof s_nes.camera_binds);
  for (int i = 0; i < 12; ++i)
    launcher_ini_kv_write(path, "camera", kNesCameraKeyName[i], scancode_text(s_nes.camera_binds[i]));
}

void kui_nes_binds_forget(void) { s_nes.loaded = false; }

// --- Genesis ------------------------------------------------------------------

int kui_genesis_binds_init(const char* path) {
  for (unsigned p = 0; p < 4; ++p) gen_defaults(p);
  s_gen.loaded = true;
  return gen_load_ini(path);
}

int kui_genesis_binds_get_key(const char* path, unsigned player, unsigned input) {
  gen_ensure(path);
  return player < 4 && input < 12 ? s_gen.key[player][input] : 0;
}

int kui_genesis_binds_get_pad(const char* path, unsigned player, unsigned input, int* type_out, int* value_out,
                              int* direction_out) {
  gen_ensure(path);
  // A player or input out of range reads as type 0, which genesis_pad_label shows as "(unbound)".
  const GenPad pad = player < 4 && input < 12 ? s_gen.pad[player][input] : GenPad{0, 0, 0};
  if (type_out) *type_out = pad.type;
  if (value_out) *value_out = pad.value;
  if (direction_out) *direction_out = pad.direction;
  return pad.direction;
}

void kui_genesis_binds_set_key(const char* path, unsigned player, unsigned input, int scancode) {
  gen_ensure(path);
  if (player >= 4 || input >= 12) return;
  s_gen.key[player][input] = scancode;
  gen_write_player(path, player);
}

void kui_genesis_binds_set_pad(const char* path, unsigned player, unsigned input, int type, int value, int direction) {
  gen_ensure(path);
  if (player >= 4 || input >= 12) return;
  // Brings direction into the form the loader produces: an axis gets -1 or 1, with 0 counting as
  // 1, and other types get 0.
  s_gen.pad[player][input] = {type, value, type == 2 ? (direction < 0 ? -1 : 1) : 0};
  gen_write_player(path, player);
}

// Restores both the keys and the pad inputs of this player, then rewrites its section.
void kui_genesis_binds_reset(const char* path, unsigned player) {
  gen_ensure(path);
  if (player >= 4) return;
  gen_defaults(player);
  gen_write_player(path, player);
}

void kui_genesis_binds_forget(void) { s_gen.loaded = false; }

// Describes a pad binding for display: axis 1 with direction -1 gives "lefty-".
void genesis_pad_label(int type, int value, int direction, char* out, unsigned size) {
  std::string text = "(unbound)";
  if (type == 1) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(value));
    // A button number SDL has no name for keeps the "(unbound)" text, whereas an unnamed axis
    // below still shows as "axis" with its sign.
    if (n && *n) text = n;
  } else if (type == 2) {
    const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(value));
    text = std::string(n && *n ? n : "axis") + (direction < 0 ? "-" : "+");
  }
  launcher_util::copy_text(out, size, text.c_str());
}
