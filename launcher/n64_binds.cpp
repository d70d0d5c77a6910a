// The Nintendo 64 runners' binding file "input.cfg": two bindings for each of
// 18 pad inputs, once for the keyboard and once for the controller shared by
// all gamepads; and the Nintendo 64 wrappers of the pad-binding store.
#include <SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/bind_text.h"
#include "launcher/pad_store.h"
#include "launcher/util.h"

namespace {

using namespace bind_text;

constexpr int kInputs = 18;

// Type is an index into kField and value is the number written after the colon, so {4, 3} stands
// for "axis-:3". Type 0 means unbound.
struct Binding {
  int type, value;
};
constexpr Binding kNone = {0, -1};

// Position here is the input index used by the default tables, by s_file and by the callers' input
// argument, so reordering one list means reordering them together. The spelling is also the middle
// part of a file line and is matched case-sensitively.
constexpr const char* kN64InputKey[kInputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
// Rows follow kN64InputKey, columns are slots 0 and 1. Row 2, "Z", is one of the two with both
// slots filled: it reads as kb.Z.0=key:225 and kb.Z.1=key:44.
constexpr Binding kN64DefaultsKb[kInputs][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// Same layout for the pad. One axis serves two inputs through its two directions: C_UP is {4, 3},
// axis 3 negative, and C_DOWN is {3, 3}, axis 3 positive.
constexpr Binding kN64DefaultsPad[kInputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};
constexpr const char* kDevice[2] = {"kb", "pad"};
// Both directions of the file format use this table: the writer looks up by type, the reader
// searches for the prefix. Moving a word would change what saved files and the default tables
// mean.
constexpr const char* kField[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// The N64 binding file: each device's inputs with two bindings each, and
// whether the file was loaded.
struct N64BindsFile {
  // Indexed by device (0 keyboard, 1 pad), then input, then slot.
  Binding binds[2][kInputs][2];
  // One flag for the whole process, whatever path was read. While it is set, a path given to a
  // getter is not read, and one given to a setter only says where to write.
  bool loaded = false;
};
N64BindsFile s_file;

const char* file_of(const char* path) { return launcher_util::empty(path) ? "input.cfg" : path; }

// Device must already be 0 or 1. Both default tables have exactly the shape of binds[device], so
// one copy fills all 18 inputs with both slots.
void reset_device(int device) {
  std::memcpy(s_file.binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_file.binds[device]);
}

bool in_range(int device, int input, int slot) {
  return device >= 0 && device < 2 && input >= 0 && input < kInputs && slot >= 0 && slot < 2;
}

// A whole decimal number, or false.
bool parse_int(const std::string& s, int& out) {
  // strtol accepts an empty string as 0 with end at the terminator, which the check below would
  // take for a complete number.
  if (s.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // Rejects trailing text such as "12x", and values that fit a long but not an int. The caller's
  // out is left alone on failure.
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Defaults go in first and the file's lines are laid over them, so an input the file does not
// mention keeps its default.
void load_file(const char* path) {
  reset_device(0);
  reset_device(1);
  for_each_line(path, 255, [](const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string name = line.substr(0, eq);
    const size_t d1 = name.find('.');
    const size_t d2 = d1 == std::string::npos ? std::string::npos : name.find('.', d1 + 1);
    if (d2 == std::string::npos) return;
    // "pad.C_UP.0=axis-:3" splits into "pad", "C_UP" and "0", giving device 1, index 10, slot 0,
    // and the field "axis-:3" becomes {4, 3}.
    const std::string dev = name.substr(0, d1), input = name.substr(d1 + 1, d2 - d1 - 1), slot = name.substr(d2 + 1);
    const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int index = -1;
    for (int i = 0; i < kInputs; ++i)
      if (input == kN64InputKey[i]) index = i;
    // Blanks are not trimmed, so "kb.A.0 = key:4" is skipped: its slot reads as "0 ".
    if (device < 0 || index < 0 || (slot != "0" && slot != "1")) return;
    const std::string field = line.substr(eq + 1);
    Binding b = kNone;
    if (field != "none") {
      const size_t colon = field.find(':');
      if (colon == std::string::npos) return;
      const std::string prefix = field.substr(0, colon);
      // Zero doubles as "prefix not found". The search starts at 1, so "none:5" is refused while a
      // bare "none" clears the slot.
      b.type = 0;
      for (int t = 1; t < 8; ++t)
        if (prefix == kField[t]) b.type = t;
      // Every malformed line returns before s_file is touched, leaving the binding set by the
      // defaults or an earlier line.
      if (b.type == 0 || !parse_int(field.substr(colon + 1), b.value)) return;
    }
    const int s = slot[0] - '0';
    // With only kb.Z.0=key:30 in the file, Z ends up with key 30 alone; its default second key,
    // 44, must not come back.
    s_file.binds[device][index][s] = b;
    // The writer puts slot 1 after slot 0; a slot-0 line starts the input afresh.
    if (s == 0) s_file.binds[device][index][1] = kNone;
  });
}

// The text is built from s_file alone, so hand-written comments and lines the reader skipped are
// gone after the next save.
void save_file(const char* path) {
  std::string out =
      "# PebblecourtKiln input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  // Slot 0 has to be written before slot 1, because reading a slot 0 line clears slot 1.
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kInputs; ++i)
      for (int s = 0; s < 2; ++s) {
        const Binding& b = s_file.binds[d][i][s];
        if (b.type == 0) continue;
        // The setter does not check types, so this range test keeps the kField lookup in bounds;
        // an unknown type is written as "none".
        const std::string field =
            b.type > 0 && b.type < 8 ? std::string(kField[b.type]) + ":" + std::to_string(b.value) : "none";
        out += std::string(kDevice[d]) + "." + kN64InputKey[i] + "." + std::to_string(s) + "=" + field + "\n";
      }
  launcher_util::rewrite_file(path, out);
}

// Must run before s_file is used. Without it, a first set would save a table holding little but
// the new binding over the user's file.
void ensure(const char* path) {
  if (!s_file.loaded) kui_n64_binds_init(path);
}

}  // namespace

// Built once by a lambda. The arrays inside are static because the spec keeps pointers to them
// after the lambda returns.
const PadBindSpec kN64PadSpec = [] {
  static constexpr const char* keys[] = {
      "a", "b",    "z",      "start",  "dpad_up", "dpad_down", "dpad_left",  "dpad_right", "l",
      "r", "c_up", "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right"};
  // Parallel to keys: "c_up" at position 10 gets "righty-". Both arrays must stay button_count
  // long.
  static constexpr const char* sources[] = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
                                            "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                            "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
  PadBindSpec s{};
  s.keys = keys;
  s.defaults = sources;
  s.button_count = 18;
  // With first_cardinal 4 this covers keys 4 to 7, dpad_up to dpad_right.
  s.cardinal_count = 4;
  s.default_deadzone = 15;
  s.key_width = 0;
  s.header =
      "; tallowrun input mapping. An N64 input is active when its listed source is\n"
      "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
      "; joystick GUID so each controller keeps its own layout.\n"
      "; [gamepads] lists previously used pads (guid = display name).\n"
      "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
      "\n";
  s.markers = nullptr;
  s.first_cardinal = 4;
  return s;
}();

// Reads again even when already loaded, replacing what is in memory.
void kui_n64_binds_init(const char* path) {
  load_file(file_of(path));
  s_file.loaded = true;
}

// An index out of range yields type 0 and value -1 without loading the file. Either output pointer
// may be null.
void kui_n64_binds_get(const char* path, int device, int input, int slot, int* type_out, int* value_out) {
  Binding b = kNone;
  if (in_range(device, input, slot)) {
    ensure(path);
    b = s_file.binds[device][input][slot];
  }
  if (type_out) *type_out = b.type;
  if (value_out) *value_out = b.value;
}

void kui_n64_binds_set(const char* path, int device, int input, int slot, int type, int value) {
  if (!in_range(device, input, slot)) return;
  ensure(path);
  s_file.binds[device][input][slot] = {type, value};
  save_file(file_of(path));
}

// Loading first matters here too: the save writes both devices, and the other one must keep its
// bindings.
void kui_n64_binds_reset_device(const char* path, int device) {
  if (device < 0 || device >= 2) return;
  ensure(path);
  reset_device(device);
  save_file(file_of(path));
}

// An unbound or unknown type keeps the dash set below; numbers outside the name tables get a
// generic text.
void kui_n64_binds_label(int type, int value, char* out, unsigned out_size) {
  if (!out || out_size == 0) return;
  static constexpr const char* kButtons[15] = {"A",     "B",        "X",          "Y",          "Back",
                                               "Guide", "Start",    "L3",         "R3",         "LB",
                                               "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static constexpr const char* kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                               "R-Stick Down",  "LT",           "RT"};
  // Axes 4 and 5 read "LT" and "RT" in both directions, unlike the sticks, where axis 3 is
  // "R-Stick Up" here and "R-Stick Down" above.
  static constexpr const char* kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  std::string text = "\xE2\x80\x94";
  switch (type) {
    case 1: {
      const char* n =
          value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value)) : nullptr;
      // SDL returns an empty string for a scancode without a name, so the number is shown instead.
      text = n && *n ? std::string(n) : "Key " + std::to_string(value);
      break;
    }
    case 2: text = value >= 0 && value < 15 ? kButtons[value] : "Button"; break;
    case 3: text = value >= 0 && value < 6 ? kAxisPlus[value] : "Axis+"; break;
    case 4: text = value >= 0 && value < 6 ? kAxisMinus[value] : "Axis-"; break;
    case 5: text = "Btn " + std::to_string(value); break;
    case 6: text = "Axis " + std::to_string(value) + "+"; break;
    case 7: text = "Axis " + std::to_string(value) + "-"; break;
    default: break;
  }
  launcher_util::copy_text(out, out_size, text.c_str());
}

// The next get, set or reset then reads the file at the path it is given, which is how to switch
// files without calling init.
void kui_n64_binds_forget(void) { s_file.loaded = false; }

// --- Pad profiles -----------------------------------------------------------

void kui_n64_pad_binds_path(const char* base, char* out, unsigned out_size) {
  kui_pad_binds_sibling_path(base, "input.ini", out, out_size);
}
// These wrappers keep no state here and pass the path on as given: the "input.cfg" fallback and
// the loaded flag apply only to the functions above.
void kui_n64_pad_binds_init(const char* path) { kui_pad_binds_init(&kN64PadSpec, path); }
void kui_n64_pad_binds_source(const char* path, const char* guid, int button, char* out, unsigned out_size) {
  kui_pad_binds_label(&kN64PadSpec, path, guid, button, out, out_size);
}
void kui_n64_pad_binds_set(const char* path, const char* guid, int button, int kind, int index, int direction) {
  kui_pad_binds_set(&kN64PadSpec, path, guid, button, kind, index, direction);
}
void kui_n64_pad_binds_reset(const char* path, const char* guid) { kui_pad_binds_reset(&kN64PadSpec, path, guid); }
void kui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  kui_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
void kui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  kui_pad_binds_save_profile(&kN64PadSpec, path, guid, name, custom, deadzone);
}
void kui_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
  kui_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void kui_n64_pad_binds_delete(const char* path, const char* guid) { kui_pad_binds_delete(&kN64PadSpec, path, guid); }
int kui_n64_pad_binds_known_count(const char* path) { return kui_pad_binds_known_count(&kN64PadSpec, path); }
int kui_n64_pad_binds_known_at(const char* path, int i, char* guid_out, unsigned guid_size, char* name_out,
                               unsigned name_size) {
  return kui_pad_binds_known_at(&kN64PadSpec, path, i, guid_out, guid_size, name_out, name_size);
}
void kui_n64_pad_binds_name(const char* path, const char* guid, char* out, unsigned out_size) {
  kui_pad_binds_name(&kN64PadSpec, path, guid, out, out_size);
}
int kui_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
  return kui_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int kui_n64_pad_binds_deadzone(const char* path, const char* guid) {
  return kui_pad_binds_deadzone(&kN64PadSpec, path, guid);
}
