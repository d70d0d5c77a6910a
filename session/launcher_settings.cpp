/*
 * Moves launcher settings between config.ini, the SeamConfig and SeamSolar records, and the
 * argument list of a game run. Loading goes through read_section, which hands each key and value
 * to a callback that fills the record; saving builds the lines and lets save_section put the
 * section back at the end of the file. seam_append_setting_args then turns a SeamConfig into
 * options. Separate helpers read a remembered path or a quoted TOML path, and check a BIOS image
 * against the retail digest. The functions share no mutable state, so only the file links a save
 * to a later load.
 */
#include "session/launcher_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "gba/bios.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace gbakiln_seam {

// The position is the value held in SeamConfig::screen, while the file and the --screen option
// carry the word. The bounds 4 and 5 are written out in the code below, so a new token needs them
// changed too.
const char* const kScreenTokens[5] = {"raw", "unlit", "frontlit", "backlit", "classic"};

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Line ends are not blanks here, unlike in cut_line. A string of blanks alone gives "", because a
// runs up to b before the second loop starts.
std::string trim_blanks(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The line from its first non-blank character to its last character that is
// not a blank or a line end.
std::string cut_line(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && (blank(s[b - 1]) || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// Sets *opened, which must not be null, to whether the read succeeded; a failed read and an empty
// file are told apart only by it. Trailing '\r' characters are dropped, so files with CRLF line
// ends compare and rewrite like those with LF.
std::vector<std::string> read_lines(const std::string& path, bool* opened, platform::ReadError* why = nullptr) {
  std::vector<std::string> lines;
  std::string text;
  *opened = platform::read_regular_file(path, platform::kMaxTextFileBytes, text, why);
  std::istringstream in(text);
  std::string line;
  while (in && std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Calls fn(key, value) for each key line of the section named by header.
template <typename Fn>
bool read_section(const std::string& path, const char* header, Fn fn) {
  // Returns true once the file was read, even when the section is absent. A section that appears
  // twice is read both times, so with callbacks that assign, the later value of a repeated key
  // wins.
  bool opened = false;
  const std::vector<std::string> lines = read_lines(path, &opened);
  if (!opened) return false;
  bool in_section = false;
  for (const std::string& raw : lines) {
    const std::string line = cut_line(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only the start of the line has to match, so text after the closing bracket, as in "[Solar]
      // ; note", does not hide the section.
      in_section = line.rfind(header, 0) == 0;
      continue;
    }
    if (!in_section) continue;
    // The split is at the first '=', so a value may hold more of them: "rom_patch_path = a=b.ips"
    // gives the value "a=b.ips".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    fn(trim_blanks(line.substr(0, eq)), trim_blanks(line.substr(eq + 1)));
  }
  return true;
}

// Starts at 1 because 0 is also the fallback: "raw" and an unknown word both end up as 0.
int screen_index(const std::string& v) {
  for (int i = 1; i < 5; ++i) {
    if (v == kScreenTokens[i]) return i;
  }
  return 0;
}

// The settings file holds one value per line. A break inside a value would make its rest read back
// as a line of its own, possibly as another key or a section header.
bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Rewrites the file with the section header and its lines last; every
// other line stays. is_own_key decides which lines of the old section are
// replaced (null: all of them).
bool save_section(const std::string& path, const char* header, const std::vector<std::string>& section_lines,
                  bool (*is_own_key)(const std::string& key)) {
  bool opened = false;
  platform::ReadError why;
  const std::vector<std::string> old = read_lines(path, &opened, &why);
  // A missing file is no failure here: old is empty and the new file gets this section alone.
  if (!opened && !why.missing()) {
    // Rewriting a file that could not be read would drop its other sections.
    const std::string reason = why.message.substr(why.message.rfind(path + ": ", 0) == 0 ? path.size() + 2 : 0);
    std::fprintf(stderr, "[gbakiln:launcher] %s left as it is: it cannot be read (%s)\n", path.c_str(), reason.c_str());
    return false;
  }
  std::vector<std::string> kept, extras;
  bool in_section = false;
  for (const std::string& line : old) {
    size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    // Any header line switches the state. The header of the section being saved is not kept, as it
    // is written anew below; if the section occurs more than once, the copies are merged into one.
    if (first < line.size() && line[first] == '[') {
      in_section = line.compare(first, std::strlen(header), header) == 0;
      if (!in_section) kept.push_back(line);
      continue;
    }
    if (!in_section) {
      kept.push_back(line);
      continue;
    }
    if (!is_own_key) continue;  // the whole old section is replaced
    const size_t eq = line.find('=');
    // Inside the old section, lines without '=' are dropped, plain comment lines among them; only
    // key lines can become extras.
    if (line.empty() || eq == std::string::npos) continue;
    // The key runs from the first non-blank character to the '='. For "  zip = 1" first is 2 and
    // eq is 6, which gives "zip " and, after the next loop, "zip".
    std::string key = line.substr(first, eq > first ? eq - first : 0);
    while (!key.empty() && blank(key.back())) key.pop_back();
    if (!is_own_key(key)) extras.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string text;
  for (const std::string& l : kept) text += l + "\n";
  // The trailing empty lines were removed just above, so one separator is written each time.
  // Without that, every save would add one more blank line.
  if (!kept.empty()) text += "\n";
  text += std::string(header) + "\n";
  for (const std::string& l : section_lines) text += l + "\n";
  // Extras follow the new lines directly and so stay inside the section, which has to be the last
  // one for this to hold.
  for (const std::string& l : extras) text += l + "\n";
  return platform::write_settings_file(path, text);
}

// An empty value is written as "key = " and read back as "", since read_section trims both sides
// of the '='.
std::string kv(const char* key, const std::string& value) { return std::string(key) + " = " + value; }
std::string kv(const char* key, int value) { return kv(key, std::to_string(value)); }

// Has to list each key that seam_solar_save writes. A written key missing here would also be
// carried over as an extra, and its old value, standing later in the file, would win on the next
// load.
bool solar_key(const std::string& key) {
  return key == "zip" || key == "country" || key == "source" || key == "manual_step" || key == "full_sun";
}

std::string lower_hex(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Keys absent from the file leave their fields alone, so the caller's values act as defaults.
// Ranges are enforced only after the whole section is read, and not at all if the file could not
// be read.
void seam_config_load(const std::string& path, SeamConfig* c) {
  if (!c) return;
  const bool read = read_section(path, "[Launcher]", [c](const std::string& k, const std::string& v) {
    // Converted for each key, but used only by the integer ones. Text that is not a number gives
    // 0, which the checks below then treat like a written 0: "scale = big" ends as 1.
    const int n = std::atoi(v.c_str());
    if (k == "scale")
      c->scale = n;
    else if (k == "fullscreen")
      c->fullscreen = n;
    else if (k == "linear_filter")
      c->linear_filter = n;
    else if (k == "sharp_filter")
      c->sharp_filter = n;
    else if (k == "affine_filter")
      c->affine_filter = n;
    else if (k == "screen")
      c->screen = screen_index(v);
    else if (k == "volume")
      c->volume = n;
    else if (k == "skip_launcher")
      c->skip_launcher = n;
    else if (k == "widescreen")
      c->widescreen = n;
    else if (k == "aspect_index")
      c->aspect_index = n;
    else if (k == "adaptive_view")
      c->adaptive_view = n;
    else if (k == "netplay_view")
      c->netplay_view = n;
    else if (k == "gyro_sensitivity")
      c->gyro_sensitivity = std::strtof(v.c_str(), nullptr);
    else if (k == "assist_tools")
      c->assist_tools = n;
    else if (k == "assist_fast_forward_multiplier")
      c->assist_fast_forward_multiplier = n;
    else if (k == "assist_rewind_key")
      c->assist_rewind_key = n;
    else if (k == "assist_fast_key")
      c->assist_fast_key = n;
    else if (k == "assist_rewind_pad")
      c->assist_rewind_pad = n;
    else if (k == "assist_fast_pad")
      c->assist_fast_pad = n;
    else if (k == "rom_patch_enabled")
      c->rom_patch_enabled = n;
    else if (k == "rom_patch_path")
      c->rom_patch_path = v;
  });
  if (!read) return;
  c->scale = c->scale < 1 ? 1 : (c->scale > 8 ? 8 : c->scale);
  c->volume = c->volume < 0 ? 0 : (c->volume > 100 ? 100 : c->volume);
  // The cast turns a negative number into a very large one, so a single comparison rejects both
  // sides: -1 and 5 each become 0.
  if (static_cast<unsigned>(c->screen) > 4u) c->screen = 0;
  if (static_cast<unsigned>(c->fullscreen) > 2u) c->fullscreen = 0;
  // Also catches a value that is not a number at all.
  if (!(c->gyro_sensitivity >= 0.25f)) c->gyro_sensitivity = 0.25f;
  if (c->gyro_sensitivity > 4.0f) c->gyro_sensitivity = 4.0f;
  // -1 has to survive the clamp because it means "not set"; 7 becomes 1 and -5 becomes -1.
  c->assist_tools = c->assist_tools > 1 ? 1 : (c->assist_tools < -1 ? -1 : c->assist_tools);
  // A patch counts as enabled only with a path, and any non-zero value is reduced to 1. This has
  // to wait until both keys are read, as they may come in either order.
  if (c->rom_patch_enabled) c->rom_patch_enabled = c->rom_patch_path.empty() ? 0 : 1;
}

// Nothing is clamped here, and the result of read_section is not needed because an unread file
// changes no field. Any source other than "manual" selects live.
void seam_solar_load(const std::string& path, SeamSolar* s) {
  if (!s) return;
  read_section(path, "[Solar]", [s](const std::string& k, const std::string& v) {
    if (k == "zip")
      s->zip = v;
    else if (k == "country")
      s->country = v;
    else if (k == "source")
      s->manual = v == "manual" ? 1 : 0;
    else if (k == "manual_step")
      s->manual_step = std::atoi(v.c_str());
    else if (k == "full_sun")
      s->full_sun = std::atoi(v.c_str());
  });
}

// Values are written as they stand, apart from the screen index; the ranges are applied on
// loading. The path is checked before the file is touched.
bool seam_config_save(const std::string& path, const SeamConfig& c) {
  if (has_line_break(c.rom_patch_path)) {
    std::fprintf(stderr, "[gbakiln:launcher] %s not written: the ROM patch path holds a line break\n", path.c_str());
    return false;
  }
  char gyro[32];
  std::snprintf(gyro, sizeof gyro, "%g", static_cast<double>(c.gyro_sensitivity));
  // Guards the array access below: an index outside 0 to 4 is saved as "raw".
  const int screen = (c.screen >= 0 && c.screen <= 4) ? c.screen : 0;
  const std::vector<std::string> lines = {
      kv("scale", c.scale),
      kv("fullscreen", c.fullscreen),
      kv("linear_filter", c.linear_filter),
      kv("sharp_filter", c.sharp_filter),
      kv("affine_filter", c.affine_filter),
      kv("screen", kScreenTokens[screen]),
      kv("volume", c.volume),
      kv("skip_launcher", c.skip_launcher),
      kv("widescreen", c.widescreen),
      kv("aspect_index", c.aspect_index),
      kv("adaptive_view", c.adaptive_view),
      kv("netplay_view", c.netplay_view),
      kv("gyro_sensitivity", gyro),
      kv("assist_tools", c.assist_tools),
      kv("assist_fast_forward_multiplier", c.assist_fast_forward_multiplier),
      kv("assist_rewind_key", c.assist_rewind_key),
      kv("assist_fast_key", c.assist_fast_key),
      kv("assist_rewind_pad", c.assist_rewind_pad),
      kv("assist_fast_pad", c.assist_fast_pad),
      kv("rom_patch_enabled", c.rom_patch_enabled),
      kv("rom_patch_path", c.rom_patch_path),
  };
  // The null filter drops everything the old section held, unknown keys included.
  return save_section(path, "[Launcher]", lines, nullptr);
}

bool seam_solar_save(const std::string& path, const SeamSolar& s) {
  if (has_line_break(s.zip) || has_line_break(s.country)) {
    std::fprintf(stderr, "[gbakiln:launcher] %s not written: a solar setting holds a line break\n", path.c_str());
    return false;
  }
  const std::vector<std::string> lines = {kv("zip", s.zip), kv("country", s.country),
                                          kv("source", s.manual ? "manual" : "live"), kv("manual_step", s.manual_step),
                                          kv("full_sun", s.full_sun)};
  // With solar_key as the filter, key lines of the section that are not written here survive the
  // save.
  return save_section(path, "[Solar]", lines, solar_key);
}

// An unreadable or empty file gives "". Leading blanks are kept, as they may belong to the path.
std::string read_single_line(const std::string& path) {
  std::string text;
  if (!platform::read_regular_file(path, platform::kMaxTextFileBytes, text)) return {};
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// A line-based reader for simple tables: the section name must match the text between the brackets
// exactly, and escapes inside the quotes are not processed. The first matching key with a quoted
// value ends the search, even if that value is empty.
std::string toml_path_value(const std::string& toml_path, const char* section, const char* key) {
  std::string text;
  if (!section || !key || !platform::read_regular_file(toml_path, platform::kMaxTextFileBytes, text)) return {};
  std::istringstream in(text);
  std::string table, value, line;
  bool found = false;
  while (!found && std::getline(in, line)) {
    size_t a = 0;
    while (a < line.size() && blank(line[a])) ++a;
    if (a >= line.size()) continue;
    const char first = line[a];
    if (first == ';' || first == '#') continue;
    if (first == '[') {
      const size_t close = line.find(']', a + 1);
      if (close != std::string::npos) table = line.substr(a + 1, close - a - 1);
      continue;
    }
    if (table != section) continue;
    const size_t eq = line.find('=', a);
    if (eq == std::string::npos) continue;
    std::string k = line.substr(a, eq - a);
    while (!k.empty() && blank(k.back())) k.pop_back();
    if (k != key) continue;
    const size_t q1 = line.find('"', eq + 1);
    const size_t q2 = line.rfind('"');
    // Without an opening quote after the '=', or with just one quote on the line, there is no
    // value and the search goes on.
    if (q1 == std::string::npos || q2 == q1) continue;
    value = line.substr(q1 + 1, q2 - q1 - 1);
    found = true;
  }
  if (value.empty()) return {};
  const fs::path v = fs::u8path(value);
  if (v.has_root_name() && v.has_root_directory()) return value;
  if (v.is_absolute()) return value;
  std::error_code ec;
  const fs::path joined = fs::path(toml_path).parent_path() / v;
  // weakly_canonical accepts a path whose last parts do not exist yet. For /games/game.toml and
  // "../roms/a.gba" the result is /roms/a.gba, if no symbolic link is involved. On an error the
  // plain joined path is returned.
  const fs::path canon = fs::weakly_canonical(joined, ec);
  return ec ? joined.string() : canon.string();
}

// Filter and gyro options are passed only when the run options offer them. A sharp_filter or
// affine_filter still at -1 is non-zero and would be passed as "1", so "not set" must be resolved
// before this call.
void seam_append_setting_args(std::vector<std::string>& args, const SeamConfig& c, const gbakiln::RunOptions& o) {
  args.push_back("--scale");
  args.push_back(std::to_string(c.scale));
  args.push_back("--volume");
  args.push_back(std::to_string(c.volume));
  args.push_back("--linear-filter");
  args.push_back(c.linear_filter ? "1" : "0");
  if (o.launcher_sharp_filter) {
    args.push_back("--sharp-filter");
    args.push_back(c.sharp_filter ? "1" : "0");
  }
  if (o.launcher_affine_filter) {
    args.push_back("--affine-filter");
    args.push_back(c.affine_filter ? "1" : "0");
  }
  args.push_back("--screen");
  args.push_back(kScreenTokens[(c.screen >= 0 && c.screen <= 4) ? c.screen : 0]);
  if (c.fullscreen) args.push_back("--fullscreen=" + std::to_string(c.fullscreen));
  if (o.launcher_gyro) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(c.gyro_sensitivity));
    args.push_back("--gyro-sensitivity");
    args.push_back(text);
  }

  // 240 is the pixel width of the Game Boy Advance screen, so only larger widths ask for a wider
  // view.
  const bool list = o.view_choice_count > 0 && o.view_choice_widths;
  const bool resize = o.resize_capable && o.resize_max_width > 240;
  auto append_choice = [&] {
    const int count = o.view_choice_count;
    // An index outside the list falls back to the first entry: 7 with three choices gives 0. The
    // lambda reads the list unchecked, so it may run only when list is true.
    const int index = (c.aspect_index >= 0 && c.aspect_index < count) ? c.aspect_index : 0;
    const unsigned width = o.view_choice_widths[index];
    if (width > 240) {
      args.push_back("--view-width");
      args.push_back(std::to_string(width));
    }
  };
  // Here a --view-width may follow --resize-view, taken from the list or else from the widescreen
  // width. Fullscreen ends the choice after --resize-view, so no width is added.
  if (c.adaptive_view && o.launcher_adaptive_view) {
    if (resize) {
      args.push_back("--resize-view");
      if (c.fullscreen) return;
    }
    if (list) {
      append_choice();
      return;
    }
    if (c.widescreen && o.widescreen_width > 240) {
      args.push_back("--view-width");
      args.push_back(std::to_string(o.widescreen_width));
    }
    return;
  }
  // Without the adaptive view the list takes precedence over the widescreen switch: its entry
  // applies even when widescreen is 0.
  if (list) {
    append_choice();
    return;
  }
  if (!c.widescreen) return;
  if (resize) {
    args.push_back("--resize-view");
    return;
  }
  if (o.widescreen_width > 240) {
    args.push_back("--view-width");
    args.push_back(std::to_string(o.widescreen_width));
  }
}

// The return value says only that result was filled; the verdict is in result->ok, which the
// memset leaves at 0 and only a successful load sets to 1. Each path that returns 1 also sets a
// message, cut to the size of its buffer.
int verify_retail_gba_bios(const char* path, KilnLauncherCBiosVerify* result) {
  if (!result) return 0;
  std::memset(result, 0, sizeof *result);
  auto say = [result](const std::string& text) {
    std::snprintf(result->message, sizeof result->message, "%s", text.c_str());
  };
  if (!path || !*path) {
    say("The game needs the Game Boy Advance BIOS image this build was made from (16 KB).");
    return 1;
  }
  const std::string expected = lower_hex(gbakiln::retail_bios_sha1() ? gbakiln::retail_bios_sha1() : "");
  // Without a known digest nothing can be proven: accepting any 16 KiB
  // file would call an unchecked BIOS verified.
  if (expected.empty()) {
    say("This build knows no retail BIOS SHA-1; the BIOS cannot be verified.");
    return 1;
  }
  auto bios = std::make_unique<gba::GbaBios>();
  std::string error;
  if (bios->load_from_file(path, expected, &error)) {
    result->ok = 1;
    say("Game Boy Advance BIOS verified (16 KB): the image this build was made from.");
  } else {
    say(error.empty() ? "Invalid Game Boy Advance BIOS." : error);
  }
  return 1;
}

}  // namespace gbakiln_seam
