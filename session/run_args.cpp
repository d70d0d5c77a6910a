/*
 * Builds the settings of a run from several layers, each writing over the one before.
 * build_run_args starts from the built-in defaults, finds the config path on the command line,
 * applies that TOML file with its region overlays, and then parses the command line in full, so an
 * explicit option beats the file. The environment functions are separate steps that overwrite
 * fields already filled, so their place in the caller's order decides what wins. The command line
 * is walked twice, and both passes rely on kCliValueFlags to tell which options take the next
 * argument. Failures come back as false with a message in error, and fields set before the failure
 * keep their new values.
 */
#include "session/run_args.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/switches.h"
#include "platform/file_read.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

// An option that reads the next argument must be listed here. prescan_config uses the list to step
// over values, and CliReader::take refuses an option that is not in it. The size must equal the
// number of entries: a larger one would leave empty entries at the end, and these would match an
// empty argument.
const std::array<std::string_view, 24> kCliValueFlags = {
    "--config",
    "--bios",
    "--rom",
    "--bios-sha1",
    "--rom-sha1",
    "--rom-crc32",
    "--steps",
    "--frames",
    "--scale",
    "--tcp",
    "--tcp-observe",
    "--dump-bmp",
    "--dump-png",
    "--load-state",
    "--view-width",
    "--widescreen",
    "--save",
    "--save-path",
    "--gyro-sensitivity",
    "--sharp-filter",
    "--linear-filter",
    "--affine-filter",
    "--screen",
    "--volume",
};

namespace {

// The largest step count whose width still fits in 32 signed bits: 240 + 2 * 1073741703 =
// 2147483646. One step more would give 2147483648 and overflow.
constexpr long long kMaxWidescreenSteps = 1073741703;

// The match is exact, so a form with an attached value such as "--fullscreen=1" is not a value
// flag.
bool is_value_flag(std::string_view arg) {
  for (std::string_view f : kCliValueFlags) {
    if (f == arg) return true;
  }
  return false;
}

// Other spellings, such as "True", "yes" or "on", count as false and raise no error.
bool toml_bool(const std::string& v) { return v == "true" || v == "1"; }

// A widescreen step count N gives the view width 240 + 2N.
bool widescreen_width(std::string_view text, int32_t& width) {
  // For example "40" gives 320. On a bad or negative count width keeps its old value. A huge
  // number arrives from parse_int as INT_MAX, which is above the limit and so refused.
  int n = 0;
  if (!parse_int(text, n) || n < 0 || n > kMaxWidescreenSteps) return false;
  width = 240 + 2 * n;
  return true;
}

// Environment switch rule: on when non-empty and not starting with '0'.
void env_switch(sw::Id name, bool& field) {
  // An unset switch leaves the field alone, while one that is set to "0" or to nothing turns it
  // off, even if an earlier layer had turned it on.
  if (sw::is_set(name)) field = sw::is_on(name);
}

}  // namespace

// The whitespace set is spelled out, so the result does not depend on the locale. Text of nothing
// but whitespace gives an empty string.
std::string trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string lower_ascii(std::string text) {
  // tolower is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads the whole text as one integer; empty text or trailing characters fail and leave out
// untouched. Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
bool parse_int(std::string_view text, int& out) {
  std::string s(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 0);
  if (end == begin || *end != '\0') return false;
  // Numbers beyond int are clamped, not refused. strtoll itself stops at the limits of long long,
  // so even longer digit strings end here as INT_MAX or INT_MIN. Callers that need a range check
  // it afterwards.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

// Returns 0 for text that is empty, malformed or wider than 32 bits, so callers cannot tell these
// from a real zero. "0x1F" and "1F" both give 31, while "1FFFFFFFF" exceeds the limit and gives 0.
uint32_t parse_hex_u32(const std::string& text) {
  size_t start = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
  const char* begin = text.c_str() + start;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(begin, &end, 16);
  if (end == begin || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
  return static_cast<uint32_t>(v);
}

// The lowest layer. An option that is null, empty or zero leaves the field's own default in place.
// Digests are brought to lower case here and wherever else they are read, so they have one
// spelling.
Args default_args(const RunOptions& options) {
  Args a;
  a.bios_sha1 = lower_ascii(retail_bios_sha1());
  if (options.title && *options.title) a.short_name = options.title;
  if (options.rom_sha1 && *options.rom_sha1) a.rom_sha1 = lower_ascii(options.rom_sha1);
  if (options.rom_crc32 != 0) a.rom_crc32 = options.rom_crc32;
  // Every way of starting plays the save the start-up chose.
  if (options.save_path && *options.save_path) {
    // save_is_default records that this path came from the start-up; a save path from a config
    // file or the command line clears it.
    a.save_path = options.save_path;
    a.save_is_default = true;
  }
  return a;
}

// Finds only the config path, because the file has to be applied before the other options can
// override it. Both "--config file" and a bare argument name it, and the last one given wins.
void prescan_config(int argc, const char* const* argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i] ? argv[i] : "";
    if (a == "--config" && i + 1 < argc) {
      args.config_path = argv[++i] ? argv[i] : "";
    } else if (is_value_flag(a)) {
      // Steps over the value, so that in "--rom game.gba" the image is not mistaken for a config
      // path.
      if (i + 1 < argc) ++i;
    } else if (!a.empty() && a[0] != '-') {
      args.config_path = std::string(a);
    }
  }
}

std::string resolve_config_path(const fs::path& base, const std::string& value) {
  fs::path p(value);
  // An absolute POSIX path has no root name and takes the second branch, where joining it to base
  // still yields the path itself. A relative one is placed under base, so "roms/a.gba" is looked
  // up beside the config file and not in the current folder.
  fs::path r = (p.has_root_name() && p.has_root_directory()) ? p : base / p;
  return r.lexically_normal().string();
}

// Reads a small subset of TOML line by line: section headers and key = value pairs, with unknown
// sections and keys skipped. Values are stored as they are met, so a later line for the same field
// wins, and an error leaves the earlier ones applied. region may be null, in which case
// default_region is ignored.
bool apply_toml_file(const fs::path& file, Args& args, std::string* region, std::string* error) {
  std::string text;
  platform::ReadError why;
  if (!platform::read_regular_file(file.string(), platform::kMaxTextFileBytes, text, &why)) {
    if (error) *error = "could not open config " + why.message;
    return false;
  }
  std::istringstream in(text);
  const fs::path base = file.parent_path();
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    // A '#' starts a comment only outside quotes, so path = "a#b.gba" keeps its full value. The
    // quote state starts afresh on each line, so a string cannot span lines.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else if (line[i] == '#' && !quoted) {
        line.resize(i);
        break;
      }
    }
    std::string t = trim(line);
    if (t.empty()) continue;
    if (t.front() == '[' && t.back() == ']') {
      section = trim(std::string_view(t).substr(1, t.size() - 2));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(t).substr(0, eq));
    std::string value = trim(std::string_view(t).substr(eq + 1));
    // Only the outer pair of quotes is removed; escape sequences stay as written.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // TBD marks a value still to be filled in and is treated like an empty one.
    if (value == "TBD") value.clear();

    if (section == "game") {
      if (key == "short_name") {
        args.short_name = value;
      } else if (key == "default_region" && region) {
        *region = value;
      }
    } else if (section == "bios") {
      if (key == "path") {
        // An empty path keeps the one from an earlier layer. An empty sha1 or crc32, by contrast,
        // replaces the earlier value.
        if (!value.empty()) args.bios_path = resolve_config_path(base, value);
      } else if (key == "sha1") {
        args.bios_sha1 = lower_ascii(value);
      } else if (key == "crc32") {
        args.bios_crc32 = value.empty() ? 0 : parse_hex_u32(value);
      } else if (key == "hle") {
        args.bios_hle = toml_bool(value);
      } else if (key == "hle_keep_intro") {
        args.bios_hle_keep_intro = toml_bool(value);
      } else if (key == "skip_intro") {
        args.bios_skip_intro = toml_bool(value) ? 1 : 0;
      }
    } else if (section == "rom") {
      if (key == "path") {
        if (!value.empty()) args.rom_path = resolve_config_path(base, value);
      } else if (key == "sha1") {
        args.rom_sha1 = lower_ascii(value);
      } else if (key == "crc32") {
        args.rom_crc32 = value.empty() ? 0 : parse_hex_u32(value);
      }
    } else if (section == "save") {
      if (key == "path") {
        if (!value.empty()) {
          args.save_path = resolve_config_path(base, value);
          args.save_is_default = false;
        }
      } else if (key == "type") {
        if (!value.empty()) {
          gba::SaveType type{};
          // Unlike most bad values in the file, an unknown save type stops the load with an error.
          if (!parse_save_type(value, &type)) {
            if (error) {
              *error = "invalid [save].type value \"" + value + "\" in " + file.string() +
                       " (expected sram|eeprom|flash512|flash1m)";
            }
            return false;
          }
          args.save_type = type;
          args.has_save_type = true;
        }
      } else if (key == "size") {
        if (!value.empty()) {
          char* end = nullptr;
          errno = 0;
          // Base 0 also accepts hexadecimal, so "0x8000" is 32768.
          unsigned long long n = std::strtoull(value.c_str(), &end, 0);
          if (end == value.c_str() || *end != '\0' || errno == ERANGE) {
            if (error) *error = "invalid [save].size value in " + file.string();
            return false;
          }
          args.save_size = n;
        }
      }
    } else if (section == "video") {
      if (key == "screen") {
        args.screen = value;
      } else if (key == "view_width") {
        int w = 0;
        // A width that is malformed or below 240 is passed over without an error; the command line
        // refuses the same value.
        if (parse_int(value, w) && w >= 240) args.view_width = w;
      } else if (key == "resize_view") {
        args.resize_view = toml_bool(value);
      } else if (key == "sharp_filter") {
        args.sharp_filter = toml_bool(value);
      } else if (key == "affine_filter") {
        args.affine_filter = toml_bool(value);
      } else if (key == "widescreen") {
        // Writes the same field as view_width, so whichever of the two keys comes later in the
        // file decides. A bad count leaves the width as it was.
        widescreen_width(value, args.view_width);
      }
    } else if (section == "audio") {
      if (key == "shadow") args.audio_shadow = toml_bool(value);
    }
  }
  return true;
}

// Applies the main file and then the overlays its default_region selects. An empty config path is
// not an error and leaves args unchanged.
bool load_config(Args& args, std::string* error) {
  if (args.config_path.empty()) return true;
  // Throws for errors other than "not found"; the caller reports them.
  if (!fs::exists(fs::path(args.config_path))) {
    // The default file is optional, but any other name was asked for and has to exist.
    if (args.config_path == kDefaultGameToml) return true;
    if (error) *error = "config file does not exist: " + args.config_path;
    return false;
  }
  // Made absolute first, so that the parent folder, which anchors relative paths and the overlay
  // folder, is a full path.
  fs::path file = fs::absolute(fs::path(args.config_path)).lexically_normal();
  std::string region;
  if (!apply_toml_file(file, args, &region, error)) return false;
  if (region.empty()) return true;
  // The overlays are names in the folder "config"; a region that is a path
  // would reach files outside it.
  if (region.find_first_of("/\\") != std::string::npos) {
    if (error) {
      *error = "invalid [game].default_region value \"" + region + "\" in " + file.string() +
               " (expected a name without path separators)";
    }
    return false;
  }

  // With short_name "my_game" and region "usa" the candidates are config/usa.toml,
  // config/my_game_usa.toml and config/mygame_usa.toml, in this order. The short name is the one
  // known after the main file, since the list is built before an overlay is read.
  const fs::path dir = file.parent_path() / "config";
  std::vector<fs::path> candidates;
  candidates.push_back(dir / (region + ".toml"));
  // A display name holding a separator names no overlay.
  if (!args.short_name.empty() && args.short_name.find_first_of("/\\") == std::string::npos) {
    candidates.push_back(dir / (args.short_name + "_" + region + ".toml"));
    std::string shortened;
    for (char c : args.short_name) {
      if (c != '_') shortened += c;
    }
    if (shortened != args.short_name) candidates.push_back(dir / (shortened + "_" + region + ".toml"));
  }
  // Each candidate that exists is applied, not just the first, so a game's own overlay overrides
  // the general one for the region. region is passed as null, which keeps an overlay from
  // selecting further overlays.
  for (const fs::path& c : candidates) {
    if (!fs::exists(c)) continue;
    if (!apply_toml_file(c, args, nullptr, error)) return false;
  }
  return true;
}

namespace {

// The command line as parse_cli walks it: the option at hand, its value,
// and the steps that read a value from the next argument.
struct CliReader {
  // argv and error are borrowed and must outlive the reader. The index i is shared: take moves it
  // on to the value, and the loop in parse_cli then moves it past.
  CliReader(int count, const char* const* args, std::string* error_out) : argc(count), argv(args), error(error_out) {}

  int argc;
  const char* const* argv;
  std::string* error;
  int i = 1;
  std::string a;
  std::string v;

  // Returns false so that a caller can report and leave in one statement.
  bool fail(std::string msg) {
    if (error) *error = std::move(msg);
    return false;
  }
  // The one shared step for options that take the next argument.
  bool take() {
    // Catches an option that is parsed here but not listed. prescan_config would read such an
    // option's value as a config path.
    if (!is_value_flag(a)) return fail("internal: value flag " + a + " is missing from kCliValueFlags");
    if (i + 1 >= argc) return fail("missing value for " + a);
    v = argv[++i] ? argv[i] : "";
    return true;
  }
  // The value is clamped to int, not checked for range, so callers with limits test out
  // themselves.
  bool int_value(int& out, const char* msg) {
    if (!take()) return false;
    if (!parse_int(v, out)) return fail(msg);
    return true;
  }
  bool bit_value(bool& field, const char* msg) {
    int n = 0;
    // A missing argument is reported by take with its own message; msg covers a value that is
    // there but wrong.
    if (!int_value(n, msg)) return false;
    if (n != 0 && n != 1) return fail(msg);
    field = n == 1;
    return true;
  }
  bool port_value(int32_t& field, const char* msg) {
    int n = 0;
    if (!int_value(n, msg)) return false;
    // Port 0 is refused along with everything above 65535, and field is written only after the
    // check.
    if (n < 1 || n > 65535) return fail(msg);
    field = n;
    return true;
  }
};

// What one step made of the option at hand.
enum class CliOption { kNotMine, kTaken, kFailed };

CliOption taken(bool ok) { return ok ? CliOption::kTaken : CliOption::kFailed; }

CliOption refuse(CliReader& r, std::string msg) {
  r.fail(std::move(msg));
  return CliOption::kFailed;
}

// The paths that are kept as given.
struct PathOption {
  std::string_view flag;
  std::string Args::*field;
};
// Each row ties a flag to the Args field that receives its text unchanged. A new flag of this sort
// needs a row here and an entry in kCliValueFlags.
constexpr PathOption kPathOptions[] = {
    {"--bios", &Args::bios_path},
    {"--rom", &Args::rom_path},
    {"--dump-bmp", &Args::dump_bmp_path},
    {"--dump-png", &Args::dump_png_path},
    {"--load-state", &Args::load_state_path},
    {"--screen", &Args::screen},
};

// The options whose value is a text: paths, digests, the save and the
// widescreen width.
CliOption text_option(CliReader& r, Args& args) {
  const std::string& a = r.a;
  for (const PathOption& o : kPathOptions) {
    if (a != o.flag) continue;
    if (!r.take()) return CliOption::kFailed;
    args.*o.field = r.v;
    return CliOption::kTaken;
  }
  // The value is read and dropped: prescan_config has already picked it up and the file has been
  // applied. It must still be consumed, or it would be looked at as an argument of its own.
  if (a == "--config") return taken(r.take());
  if (a == "--bios-sha1" || a == "--rom-sha1") {
    if (!r.take()) return CliOption::kFailed;
    (a == "--bios-sha1" ? args.bios_sha1 : args.rom_sha1) = lower_ascii(r.v);
    return CliOption::kTaken;
  }
  if (a == "--rom-crc32") {
    if (!r.take()) return CliOption::kFailed;
    // Malformed text does not stop the parse; it gives 0, just as an empty value does.
    args.rom_crc32 = r.v.empty() ? 0 : parse_hex_u32(r.v);
    return CliOption::kTaken;
  }
  if (a == "--widescreen") {
    if (!r.take()) return CliOption::kFailed;
    if (!widescreen_width(r.v, args.view_width)) return refuse(r, "invalid --widescreen value (expected >= 0)");
    return CliOption::kTaken;
  }
  if (a == "--save" || a == "--save-path") {
    if (!r.take()) return CliOption::kFailed;
    args.save_path = r.v;
    // An explicit path replaces the start-up's choice, so the default mark goes too.
    args.save_is_default = false;
    return CliOption::kTaken;
  }
  return CliOption::kNotMine;
}

// The options whose value is a number, each checked against its range.
CliOption number_option(CliReader& r, Args& args) {
  const std::string& a = r.a;
  int n = 0;
  if (a == "--steps" || a == "--frames") {
    const bool steps = a == "--steps";
    if (!r.int_value(n, steps ? "invalid --steps value" : "invalid --frames value")) return CliOption::kFailed;
    (steps ? args.steps : args.frames) = n;
    (steps ? args.has_steps : args.has_frames) = true;
    return CliOption::kTaken;
  }
  if (a == "--scale") {
    if (!r.int_value(n, "invalid --scale value")) return CliOption::kFailed;
    args.scale = n;
    return CliOption::kTaken;
  }
  if (a == "--tcp") {
    if (!r.port_value(args.tcp_port, "invalid --tcp value")) return CliOption::kFailed;
    // Serving on this port also turns on quiet, which --tcp-observe does not do.
    args.quiet = true;
    return CliOption::kTaken;
  }
  if (a == "--tcp-observe") return taken(r.port_value(args.tcp_observe_port, "invalid --tcp-observe port"));
  if (a == "--view-width") {
    const char* msg = "invalid --view-width value (expected >= 240)";
    if (!r.int_value(n, msg)) return CliOption::kFailed;
    if (n < 240) return refuse(r, msg);
    args.view_width = n;
    return CliOption::kTaken;
  }
  // The value is part of the same argument, so take is not used; 13 is the length of
  // "--fullscreen=". Text that is no number is refused, but a number out of range is clamped: 5
  // becomes 2 and -1 becomes 0. The bare form is handled in switch_option.
  if (a.rfind("--fullscreen=", 0) == 0) {
    if (!parse_int(std::string_view(a).substr(13), n)) return refuse(r, "invalid --fullscreen value (expected 0..2)");
    args.fullscreen = n < 0 ? 0 : (n > 2 ? 2 : n);
    return CliOption::kTaken;
  }
  if (a == "--volume") {
    const char* msg = "invalid --volume value (expected 0..100)";
    if (!r.int_value(n, msg)) return CliOption::kFailed;
    if (n < 0 || n > 100) return refuse(r, msg);
    args.volume = n;
    return CliOption::kTaken;
  }
  if (a == "--linear-filter")
    return taken(r.bit_value(args.linear_filter, "invalid --linear-filter value (expected 0 or 1)"));
  if (a == "--sharp-filter")
    return taken(r.bit_value(args.sharp_filter, "invalid --sharp-filter value (expected 0 or 1)"));
  if (a == "--affine-filter")
    return taken(r.bit_value(args.affine_filter, "invalid --affine-filter value (expected 0 or 1)"));
  if (a == "--gyro-sensitivity") {
    const char* msg = "invalid --gyro-sensitivity value (expected 0.25..4.00)";
    if (!r.take()) return CliOption::kFailed;
    char* end = nullptr;
    const float f = std::strtof(r.v.c_str(), &end);
    // isfinite is needed beside the range test because a NaN is neither below 0.25 nor above 4.0
    // and would otherwise pass.
    if (end == r.v.c_str() || *end != '\0' || !std::isfinite(f) || f < 0.25f || f > 4.0f) return refuse(r, msg);
    args.gyro_sensitivity = f;
    return CliOption::kTaken;
  }
  return CliOption::kNotMine;
}

// The switches, which take no value.
CliOption switch_option(const std::string& a, Args& args) {
  if (a == "--resize-view") {
    args.resize_view = true;
  } else if (a == "--touch-emulation") {
    args.touch_emulation = true;
  } else if (a == "--view-density") {
    args.view_density = true;
  } else if (a == "--fullscreen") {
    args.fullscreen = 1;
  } else if (a == "--quiet") {
    args.quiet = true;
  } else if (a == "--bios-hle" || a == "--no-bios-hle") {
    args.bios_hle = a == "--bios-hle";
  } else if (a == "--bios-hle-keep-intro") {
    args.bios_hle_keep_intro = true;
  } else if (a == "--bios-skip-intro" || a == "--no-bios-skip-intro") {
    args.bios_skip_intro = a == "--bios-skip-intro" ? 1 : 0;
  } else if (a == "--window") {
    args.window = true;
    // Set by both forms, so that an explicit choice can be told from the default.
    args.window_chosen = true;
    args.quiet = true;
  } else if (a == "--no-window") {
    args.window = false;
    args.window_chosen = true;
  } else if (a == "--help" || a == "-h") {
    // Handled before the session starts.
  } else {
    return CliOption::kNotMine;
  }
  return CliOption::kTaken;
}

}  // namespace

// Offers each argument to the three option steps in turn until one takes it or fails. The first
// failure ends the parse, with the options before it already stored in args.
bool parse_cli(int argc, const char* const* argv, Args& args, std::string* error) {
  if (argc < 2) return true;
  CliReader r(argc, argv, error);
  for (; r.i < argc; ++r.i) {
    r.a = argv[r.i] ? argv[r.i] : "";
    // Cleared so that the value of one option is not carried over to the next.
    r.v.clear();
    CliOption o = text_option(r, args);
    if (o == CliOption::kNotMine) o = number_option(r, args);
    if (o == CliOption::kNotMine) o = switch_option(r.a, args);
    if (o == CliOption::kFailed) return false;
    // An argument without a leading dash is let through here, because prescan_config has already
    // taken it as the config path. An empty argument is refused.
    if (o == CliOption::kNotMine && (r.a.empty() || r.a[0] == '-')) return r.fail("unknown argument " + r.a);
  }
  return true;
}

// Replaces args as a whole, so anything the caller had put there is lost.
bool build_run_args(int argc, const char* const* argv, const RunOptions& options, Args& args, std::string* error) {
  args = default_args(options);
  prescan_config(argc, argv, args);
  std::string err;
  if (!load_config(args, &err)) {
    std::error_code ec;
    fs::file_status st = fs::status(fs::path(args.config_path), ec);
    // A config file that is not there does not stop the start: the error is dropped and the
    // command line is applied over the defaults. A file that exists but could not be applied, or
    // an overlay that failed, is reported.
    bool missing = ec || st.type() == fs::file_type::not_found;
    if (!missing) {
      if (error) *error = err;
      return false;
    }
  }
  return parse_cli(argc, argv, args, error);
}

// A switch that is set overwrites the field whatever the file or command line chose. The
// skip-intro field is a number and not a bool, so it cannot go through env_switch.
void apply_bios_env(Args& args) {
  env_switch(sw::GBAKILN_BIOS_HLE, args.bios_hle);
  env_switch(sw::GBAKILN_BIOS_HLE_KEEP_INTRO, args.bios_hle_keep_intro);
  if (sw::is_set(sw::GBAKILN_BIOS_SKIP_INTRO)) args.bios_skip_intro = sw::is_on(sw::GBAKILN_BIOS_SKIP_INTRO) ? 1 : 0;
}

void apply_view_env(Args& args) {
  env_switch(sw::GBAKILN_RESIZE_VIEW, args.resize_view);
  env_switch(sw::GBAKILN_TOUCH_EMULATION, args.touch_emulation);
  env_switch(sw::GBAKILN_VIEW_DENSITY, args.view_density);
  if (auto v = sw::value(sw::GBAKILN_TCP_OBSERVE)) {
    int port = std::atoi(v->c_str());
    // atoi gives 0 for text that does not start with a number, so such a value fails the range
    // test and the earlier port stays.
    if (port >= 1 && port <= 65535) args.tcp_observe_port = port;
  }
  if (auto v = sw::value(sw::GBAKILN_VIEW_ZOOM)) {
    double z = std::atof(v->c_str());
    // Values outside 0.25 to 4.0 leave the zoom unchanged, and so does NaN, which fails both
    // comparisons.
    if (z >= 0.25 && z <= 4.0) args.view_zoom = static_cast<float>(z);
  }
}

// A valid GBAKILN_VIEW_WIDTH wins outright. Otherwise GBAKILN_WIDESCREEN is tried, where "24"
// gives 288, and without a usable value there the requested width comes back unchanged.
int32_t env_requested_view_width(int32_t requested, bool quiet) {
  if (auto v = sw::value(sw::GBAKILN_VIEW_WIDTH)) {
    int w = 0;
    if (parse_int(*v, w) && w >= 240) return w;
    if (!quiet) {
      std::fprintf(stderr, "[gbakiln:runtime] ignoring invalid GBAKILN_VIEW_WIDTH='%s' (expected >= 240)\n",
                   v->c_str());
    }
  }
  // requested is a local copy, so writing the width into it changes only the result.
  if (auto v = sw::value(sw::GBAKILN_WIDESCREEN)) widescreen_width(*v, requested);
  return requested;
}

}  // namespace gbakiln
