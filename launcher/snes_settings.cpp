// The Super Nintendo host keeps some launcher settings in its own INI file:
// they are read into the settings record before the run and the keys the
// user changed are written back after it.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/bind_files.h"
#include "launcher/model.h"
#include "launcher/util.h"

namespace {

// The kind decides how a value is spelled in the file: convert reads that spelling and format
// writes it.
enum Kind { kInteger, kFlag, kOutputMethod, kVsync, kAspect, kText };

// Ties one INI key to one field of LauncherSettings. Loading and saving both walk these rows, so a
// setting added to the table is handled in both directions.
struct Row {
  const char* section;
  const char* key;
  size_t offset;                      // into LauncherSettings
  size_t size;                        // text fields: the buffer size
  int32_t LauncherProfile::*offered;  // null: always
  Kind kind;
  // Both ends are allowed. Reading checks them for kInteger only, as the other kinds have their
  // own accepted values, but saving checks them for every kind except text.
  int lo, hi;
};

// Also the step to the second player's element in the int32_t arrays, as in the SourceP2 and
// DeadzoneP2 rows.
constexpr size_t kInt = sizeof(int32_t);

// Offsets and sizes are used for raw copies, so a number row must point at an int32_t and a text
// row must give its buffer's real size. A size too large would let apply_line write past the
// field.
const Row kSettings[] = {
    {"Graphics", "WindowScale", offsetof(LauncherSettings, window_scale), kInt, nullptr, kInteger, 1, 8},
    {"Graphics", "Fullscreen", offsetof(LauncherSettings, fullscreen), kInt, nullptr, kInteger, 0, 2},
    {"Graphics", "IgnoreAspectRatio", offsetof(LauncherSettings, ignore_aspect), kInt, nullptr, kFlag, 0, 1},
    {"Graphics", "LinearFiltering", offsetof(LauncherSettings, linear_filter), kInt, nullptr, kFlag, 0, 1},
    {"Graphics", "OutputMethod", offsetof(LauncherSettings, output_method), kInt, nullptr, kOutputMethod, 0, 2},
    {"Graphics", "Shader", offsetof(LauncherSettings, shader_path), 512, &LauncherProfile::shaders_offered, kText, 0,
     0},
    {"Graphics", "DisplayAspect", offsetof(LauncherSettings, aspect), kInt, &LauncherProfile::snes_display_aspect,
     kAspect, 0, 2},
    {"Graphics", "FrameBlend", offsetof(LauncherSettings, frame_blend), kInt, &LauncherProfile::frame_blend_offered,
     kFlag, 0, 1},
    {"Graphics", "VSync", offsetof(LauncherSettings, vsync), kInt, &LauncherProfile::vsync_offered, kVsync, 1, 3},
    {"Graphics", "Renderer", offsetof(LauncherSettings, renderer_id), 64, &LauncherProfile::renderer_offered, kText, 0,
     0},
    {"Sound", "EnableAudio", offsetof(LauncherSettings, audio_enabled), kInt, nullptr, kFlag, 0, 1},
    {"Sound", "AudioFreq", offsetof(LauncherSettings, audio_rate), kInt, nullptr, kInteger, 8000, 96000},
    {"Sound", "Volume", offsetof(LauncherSettings, volume), kInt, nullptr, kInteger, 0, 100},
    {"Sound", "Msu1Enabled", offsetof(LauncherSettings, msu1_enabled), kInt, &LauncherProfile::has_msu1_patch, kFlag, 0,
     1},
    {"Sound", "Msu1Dir", offsetof(LauncherSettings, msu1_dir), 512, &LauncherProfile::has_msu1_patch, kText, 0, 0},
    {"General", "SkipLauncher", offsetof(LauncherSettings, skip_launcher), kInt, nullptr, kFlag, 0, 1},
    {"General", "RunAhead", offsetof(LauncherSettings, run_ahead), kInt, &LauncherProfile::run_ahead_offered, kInteger,
     0, 4},
    {"Rewind", "Enabled", offsetof(LauncherSettings, rewind_enabled), kInt, &LauncherProfile::rewind_offered, kFlag, 0,
     1},
    {"Rewind", "Depth", offsetof(LauncherSettings, rewind_depth), kInt, &LauncherProfile::rewind_offered, kInteger, 1,
     600},
    {"Rewind", "Interval", offsetof(LauncherSettings, rewind_interval), kInt, &LauncherProfile::rewind_offered,
     kInteger, 1, 60},
    {"Controller", "SourceP1", offsetof(LauncherSettings, player_source), kInt, nullptr, kInteger, 0, 2},
    {"Controller", "SourceP2", offsetof(LauncherSettings, player_source) + kInt, kInt, nullptr, kInteger, 0, 2},
    {"GamepadMap", "Deadzone", offsetof(LauncherSettings, deadzone_pct), kInt, nullptr, kInteger, 0, 100},
    {"GamepadMap", "DeadzoneP2", offsetof(LauncherSettings, deadzone_pct) + kInt, kInt, nullptr, kInteger, 0, 100},
    {"Controller", "GuidP1", offsetof(LauncherSettings, pad_guid), 40, nullptr, kText, 0, 0},
    {"Controller", "GuidP2", offsetof(LauncherSettings, pad_guid) + 40, 40, nullptr, kText, 0, 0},
};
static_assert(sizeof kSettings / sizeof kSettings[0] == 26);

constexpr size_t kMaxLine = 2047;

// Compares without regard to case. A null matches nothing, not even another null. The casts are
// needed because tolower is undefined for negative char values.
int equal(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
  }
  // At least one string has ended here. They are equal only if both have, so a mere prefix does
  // not match.
  return *a == *b;
}

bool row_offered(const Row& row, const LauncherProfile* p) { return !row.offered || p->*row.offered != 0; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Accepts a decimal number only if it fills the whole string and lies within lo to hi. "12x" and
// "abc" fail at *end, overflow fails through errno, and on failure *out is untouched.
bool to_int(const std::string& s, int lo, int hi, int* out) {
  // strtoll would turn an empty string into 0 with *end at the terminator, which would pass as a
  // valid zero.
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it, so an earlier error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Turns the file's text into the stored number. Values out of range are refused, not clamped:
// WindowScale=9 returns false and the caller keeps the old setting.
bool convert(const Row& row, const std::string& s, int* out) {
  const char* t = s.c_str();
  switch (row.kind) {
    case kInteger: return to_int(s, row.lo, row.hi, out);
    case kFlag:
      if (equal(t, "true") || equal(t, "false")) {
        *out = equal(t, "true");
        return true;
      }
      return to_int(s, 0, 1, out);
    case kOutputMethod: {
      // The position in this list is the stored value; the bare numbers 0 to 2 are accepted as
      // well.
      static const char* const kNames[] = {"SDL", "SDL-Software", "OpenGL"};
      for (int i = 0; i < 3; ++i) {
        if (equal(t, kNames[i])) {
          *out = i;
          return true;
        }
      }
      return to_int(s, 0, 2, out);
    }
    // The stored values differ from the file's: 1 is on, 2 is off and 3 is adaptive, so "0" in the
    // file becomes 2. The digits "2" and "3" are refused.
    case kVsync:
      if (equal(t, "1") || equal(t, "true"))
        *out = 1;
      else if (equal(t, "0") || equal(t, "false"))
        *out = 2;
      else if (equal(t, "adaptive"))
        *out = 3;
      else
        return false;
      return true;
    case kAspect: {
      // Each row holds the accepted spellings of one stored value, the row number. The first
      // spelling is the one format writes.
      static const char* const kNames[3][3] = {
          {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
      for (int v = 0; v < 3; ++v) {
        for (const char* name : kNames[v]) {
          if (equal(t, name)) {
            *out = v;
            return true;
          }
        }
      }
      return false;
    }
    case kText: break;
  }
  return false;
}

// The reverse of convert for numbers. Flags take the default branch and are written as 0 or 1,
// even if the file had true or false.
std::string format(const Row& row, int v) {
  switch (row.kind) {
    case kOutputMethod: return v == 0 ? "SDL" : v == 1 ? "SDL-Software" : "OpenGL";
    case kVsync: return v == 2 ? "0" : v == 3 ? "adaptive" : "1";
    case kAspect: return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
    default: return std::to_string(v);
  }
}

const char* settings_path(const LauncherProfile* p) {
  return launcher_util::empty(p->config_path) ? "config.ini" : p->config_path;
}

// Handles one line; section carries the current header from call to call, so lines must come in
// file order. When a key occurs twice, the later valid value wins.
void apply_line(LauncherSettings* s, const LauncherProfile* p, const std::string& raw, std::string& section) {
  const std::string line = trim(raw);
  if (line.empty() || line[0] == ';' || line[0] == '#') return;
  if (line[0] == '[') {
    const size_t close = line.find(']');
    // A header without its closing bracket clears the section. No row has an empty section, so the
    // keys below it are ignored until the next header.
    section = close == std::string::npos ? std::string() : trim(line.substr(1, close - 1)).substr(0, 63);
    return;
  }
  // Splits at the first equals sign, so a text value may contain more of them.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string key = trim(line.substr(0, eq));
  std::string value = trim(line.substr(eq + 1));
  for (const Row& row : kSettings) {
    if (!equal(row.section, section.c_str()) || !equal(row.key, key.c_str()) || !row_offered(row, p)) continue;
    char* field = reinterpret_cast<char*>(s) + row.offset;
    if (row.kind == kText) {
      // Text that does not fit with its terminator is refused whole, since a cut path would name
      // something else: a 512-byte field takes at most 511 characters. An empty value clears the
      // field.
      if (value.size() < row.size) std::memcpy(field, value.c_str(), value.size() + 1);
      return;
    }
    // Trailing comments are cut from number values only, so "3 ; note" reads as 3. Text has
    // already returned above, because a path may contain either character.
    const size_t cut = value.find_first_of("#;");
    if (cut != std::string::npos) value = trim(value.substr(0, cut));
    int v = 0;
    if (convert(row, value, &v)) {
      const int32_t stored = v;
      std::memcpy(field, &stored, sizeof stored);
    }
    return;
  }
}

}  // namespace

int launcher_settings_supported(const LauncherProfile* profile) {
  return profile && profile->system_name && equal(profile->system_name, "SUPER NINTENDO") ? 1 : 0;
}

// The text needs no terminator, since size alone bounds it. A carriage return before the newline
// is left on the line and removed by trim.
void lm_settings_apply_ini(LauncherSettings* settings, const LauncherProfile* profile, const char* text, size_t size) {
  if (!settings || !launcher_settings_supported(profile) || !text) return;
  std::string section;
  size_t start = 0;
  while (start < size) {
    const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
    const size_t end = nl ? static_cast<size_t>(nl - text) : size;
    // An overlong line is skipped whole, never read in pieces.
    if (end - start <= kMaxLine) apply_line(settings, profile, std::string(text + start, end - start), section);
    // Steps over the newline. A last line without one has end equal to size, so start passes size
    // and the loop ends.
    start = end + 1;
  }
}

// Only fields with a valid line in the file change; the rest keep what the caller set, as do all
// of them when the file cannot be read.
void launcher_settings_load(LauncherSettings* settings, const LauncherProfile* profile) {
  if (!settings || !launcher_settings_supported(profile)) return;
  const char* path = settings_path(profile);
  std::string text;
  if (launcher_util::read_text_file(path, text) != launcher_util::FileRead::Read) return;
  lm_settings_apply_ini(settings, profile, text.data(), text.size());
}

// Compares the settings after the run with the copy taken before it and writes only the rows that
// differ. Untouched keys keep their place and spelling in the file, and keys the profile does not
// offer are passed over.
void launcher_settings_save(const LauncherSettings* current, const LauncherSettings* before,
                            const LauncherProfile* profile) {
  if (!current || !before || !launcher_settings_supported(profile)) return;
  const char* path = settings_path(profile);
  const char* now = reinterpret_cast<const char*>(current);
  const char* was = reinterpret_cast<const char*>(before);
  for (const Row& row : kSettings) {
    if (!row_offered(row, profile)) continue;
    const char* a = now + row.offset;
    const char* b = was + row.offset;
    if (row.kind == kText) {
      // strcmp needs a terminator in both buffers, so the two memchr checks must come first. A
      // field without one is not written.
      if (!std::memchr(a, '\0', row.size) || !std::memchr(b, '\0', row.size) || std::strcmp(a, b) == 0) continue;
      // A line break inside the value would end its line early and make the rest read as a line of
      // its own.
      if (std::strpbrk(a, "\r\n")) continue;
      launcher_ini_kv_write(path, row.section, row.key, a);
      continue;
    }
    int32_t v = 0, old = 0;
    std::memcpy(&v, a, sizeof v);
    std::memcpy(&old, b, sizeof old);
    // A value outside the row's range is not written, so the file keeps its old one: a Volume of
    // 150 is dropped.
    if (v == old || v < row.lo || v > row.hi) continue;
    launcher_ini_kv_write(path, row.section, row.key, format(row, v).c_str());
    // A player's source is mirrored in a second key, which is true only for source 2. Going from 2
    // to 1 for the first player writes SourceP1 as 1 and EnableGamepad1 as false. An unchanged
    // source has already been skipped, so its mirror is not rewritten.
    if (equal(row.section, "Controller") && (equal(row.key, "SourceP1") || equal(row.key, "SourceP2"))) {
      launcher_ini_kv_write(path, "GamepadMap", equal(row.key, "SourceP1") ? "EnableGamepad1" : "EnableGamepad2",
                            v == 2 ? "true" : "false");
    }
  }
}
