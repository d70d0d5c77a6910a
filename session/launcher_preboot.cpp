// The launcher pre-boot: decides whether the launcher window comes first,
// hands it the saved settings, the remembered images and the game's
// description, and after Play stores the choices and turns them into
// arguments of the game run.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/switches.h"
#include "host/host_input.h"
#include "platform/file_write.h"
#include "platform/platform.h"
#include "session/launcher_settings.h"
#include "session/run_args.h"
#include "session/window_module.h"
#include "session/startup.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;
using gbakiln_seam::SeamConfig;
using gbakiln_seam::SeamSolar;

namespace {

const char* const kAssistBindings[2] = {"Rewind", "Fast-forward"};
const int32_t kAssistDefaultKeys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
const int32_t kAssistDefaultPads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
const char kAssistHelp[] =
    "Rewind returns to a recent point kept in memory. Fast-forward runs without the normal frame limiter. Keyboard "
    "and controller controls can be changed below.";

const char* or_default(const char* override_name, const char* fallback) {
  return (override_name && *override_name) ? override_name : fallback;
}

std::string file_path(const fs::path& base, const char* name) {
  const fs::path n = fs::u8path(name);
  if (n.has_root_name() && n.has_root_directory()) return n.string();
  return (base / n).string();
}

// A remembered image path: relative lines resolve against the cfg file's
// folder; kept only when it exists.
std::string remembered_path(const std::string& cfg) {
  const std::string line = gbakiln_seam::read_single_line(cfg);
  if (line.empty()) return {};
  fs::path p = fs::u8path(line);
  if (p.is_relative()) p = fs::path(cfg).parent_path() / p;
  std::error_code ec;
  if (!fs::exists(p, ec) || ec) return {};
  fs::path canon = fs::canonical(p, ec);
  return ec ? p.lexically_normal().string() : canon.string();
}

void copy_field(char* dst, size_t size, const std::string& src) {
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Writes one remembered path through a temporary file (and through a link
// in its place, which stays).
void remember(const std::string& cfg, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) return;  // would not read back as one line
  platform::write_settings_file(cfg, value + "\n");
}

// The launcher settings that can also be typed as options of the game run.
enum TypedField {
  kScale,
  kVolume,
  kLinearFilter,
  kSharpFilter,
  kAffineFilter,
  kScreen,
  kFullscreen,
  kGyro,
  kFieldCount
};

// What the command line says about those settings: whether an option was
// typed (its last occurrence counts) and, when the launcher can show it, the
// value in the launcher's terms.
struct TypedSettings {
  bool given[kFieldCount] = {};
  std::optional<int> value[kFieldCount];
  std::optional<float> gyro;
};

bool takes_value(const std::string& arg) {
  for (std::string_view f : gbakiln::kCliValueFlags) {
    if (f == arg) return true;
  }
  return false;
}

TypedSettings typed_settings(const std::vector<std::string>& args) {
  TypedSettings t;
  auto number = [](const std::string& v, int lo, int hi) -> std::optional<int> {
    int n = 0;
    if (!gbakiln::parse_int(v, n) || n < lo || n > hi) return std::nullopt;
    return n;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--fullscreen") {
      t.given[kFullscreen] = true;
      t.value[kFullscreen] = 1;
      continue;
    }
    if (a.rfind("--fullscreen=", 0) == 0) {
      t.given[kFullscreen] = true;
      int n = 0;
      t.value[kFullscreen] =
          gbakiln::parse_int(a.substr(13), n) ? std::optional<int>(n < 0 ? 0 : (n > 2 ? 2 : n)) : std::nullopt;
      continue;
    }
    if (!takes_value(a) || i + 1 >= args.size()) continue;
    const std::string& v = args[++i];
    if (a == "--scale") {
      t.given[kScale] = true;
      t.value[kScale] = number(v, 1, 8);
    } else if (a == "--volume") {
      t.given[kVolume] = true;
      t.value[kVolume] = number(v, 0, 100);
    } else if (a == "--linear-filter") {
      t.given[kLinearFilter] = true;
      t.value[kLinearFilter] = number(v, 0, 1);
    } else if (a == "--sharp-filter") {
      t.given[kSharpFilter] = true;
      t.value[kSharpFilter] = number(v, 0, 1);
    } else if (a == "--affine-filter") {
      t.given[kAffineFilter] = true;
      t.value[kAffineFilter] = number(v, 0, 1);
    } else if (a == "--screen") {
      t.given[kScreen] = true;
      t.value[kScreen].reset();
      for (int k = 0; k < 5; ++k) {
        if (v == gbakiln_seam::kScreenTokens[k]) t.value[kScreen] = k;
      }
    } else if (a == "--gyro-sensitivity") {
      t.given[kGyro] = true;
      char* end = nullptr;
      const float f = std::strtof(v.c_str(), &end);
      t.gyro = (end != v.c_str() && *end == '\0' && f >= 0.25f && f <= 4.0f) ? std::optional<float>(f) : std::nullopt;
    }
  }
  return t;
}

int* config_field(SeamConfig& c, TypedField f) {
  switch (f) {
    case kScale: return &c.scale;
    case kVolume: return &c.volume;
    case kLinearFilter: return &c.linear_filter;
    case kSharpFilter: return &c.sharp_filter;
    case kAffineFilter: return &c.affine_filter;
    case kScreen: return &c.screen;
    case kFullscreen: return &c.fullscreen;
    default: return nullptr;
  }
}

// This run's values: the typed ones the launcher can show over the stored.
SeamConfig with_typed(const SeamConfig& stored, const TypedSettings& t) {
  SeamConfig c = stored;
  for (int f = 0; f < kGyro; ++f) {
    if (t.given[f] && t.value[f]) *config_field(c, static_cast<TypedField>(f)) = *t.value[f];
  }
  if (t.given[kGyro] && t.gyro) c.gyro_sensitivity = *t.gyro;
  return c;
}

// Whether the player changed a setting in the launcher.
bool changed_in_launcher(const LauncherSettings& before, const LauncherSettings& after, TypedField f) {
  switch (f) {
    case kScale: return before.window_scale != after.window_scale;
    case kVolume: return before.volume != after.volume;
    case kLinearFilter: return before.linear_filter != after.linear_filter;
    case kSharpFilter: return before.sharp_filter != after.sharp_filter;
    case kAffineFilter: return before.affine_filter != after.affine_filter;
    case kScreen: return before.screen_kind != after.screen_kind;
    case kFullscreen: return before.fullscreen != after.fullscreen;
    case kGyro: return before.gyro_sensitivity != after.gyro_sensitivity;
    default: return false;
  }
}

// The typed setting an appended option carries; kFieldCount for none.
TypedField field_of(const std::string& option) {
  static const char* const kOption[kFieldCount] = {"--scale",        "--volume",          "--linear-filter",
                                                   "--sharp-filter", "--affine-filter",   "--screen",
                                                   "--fullscreen=",  "--gyro-sensitivity"};
  for (int f = 0; f < kFieldCount; ++f) {
    const bool match = f == kFullscreen ? option.rfind(kOption[f], 0) == 0 : option == kOption[f];
    if (match) return static_cast<TypedField>(f);
  }
  return kFieldCount;
}

// Appends the setting options, leaving out those whose typed value stands
// (typed and not changed in the launcher): the typed option, earlier in the
// list, is then the one that applies.
void append_setting_args(std::vector<std::string>& args, const SeamConfig& config, const gbakiln::RunOptions& o,
                         const TypedSettings& typed, const bool typed_stands[kFieldCount]) {
  std::vector<std::string> extra;
  gbakiln_seam::seam_append_setting_args(extra, config, o);
  for (size_t i = 0; i < extra.size();) {
    const bool single = extra[i].rfind("--fullscreen=", 0) == 0 || extra[i] == "--resize-view";
    const size_t n = single ? 1 : 2;
    const TypedField f = field_of(extra[i]);
    const bool drop = f != kFieldCount && typed_stands[f];
    for (size_t k = i; k < i + n && k < extra.size(); ++k) {
      if (!drop) args.push_back(extra[k]);
    }
    i += n;
  }
  // Windowed is appended as nothing; a typed full-screen option that the
  // launcher turned off needs saying so.
  if (typed.given[kFullscreen] && !typed_stands[kFullscreen] && config.fullscreen == 0)
    args.push_back("--fullscreen=0");
}

// The battery save the game session will play with these arguments; ""
// when the arguments do not parse (the session reports them).
std::string played_save_path(const std::vector<std::string>& args, const gbakiln::RunOptions& o) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  gbakiln::Args run;
  if (!gbakiln::build_run_args(static_cast<int>(argv.size()), argv.data(), o, run, nullptr)) return {};
  return run.save_path;
}

// The console constants of the Game Boy Advance host.
void launcher_profile_apply(LauncherProfile* p) {
  p->player_count = 1;
  p->screen_kind_offered = 1;
  p->system_panel_offered = 1;
  p->system_name = "GAME BOY ADVANCE";
  p->console_tag = "gba";
  p->media_noun = "ROM";
}

// Takes --launcher and --no-launcher out of the arguments and tells whether
// an option that starts the game directly was given.
void take_launcher_options(std::vector<std::string>& args, bool* requested, bool* suppressed, bool* direct) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i > 0 && a == "--launcher") {
      *requested = true;
      continue;
    }
    if (i > 0 && a == "--no-launcher") {
      *suppressed = true;
      continue;
    }
    if (i > 0) {
      for (const char* d : {"--tcp", "--steps", "--frames", "--dump-bmp", "--dump-png", "--no-window", "--window",
                            "--load-state", "--rom", "--help", "-h"}) {
        if (a == d) *direct = true;
      }
    }
    kept.push_back(a);
  }
  args.swap(kept);
}

// The images the game's TOML file names, for those the launcher does not
// remember.
void images_from_game_toml(const fs::path& base, const gbakiln::RunOptions& o, std::string* rom, std::string* bios) {
  if (!((rom->empty() || bios->empty()) && o.game_toml && *o.game_toml)) return;
  const fs::path name = fs::u8path(o.game_toml);
  std::string toml;
  for (const fs::path& c : {name, base / name, base.parent_path() / name}) {
    if (fs::exists(c)) {  // an error other than "not found" is reported by main
      toml = c.string();
      break;
    }
  }
  if (!toml.empty()) {
    auto resolve = [&](const char* section) {
      std::string v = gbakiln_seam::toml_path_value(toml, section, "path");
      if (v.empty()) return v;
      fs::path p = fs::u8path(v);
      if (p.is_relative()) p = fs::path(toml).parent_path() / p;
      return p.lexically_normal().string();
    };
    if (rom->empty()) *rom = resolve("rom");
    if (bios->empty()) *bios = resolve("bios");
  }
}

// The launcher's settings record as this run starts it: the stored settings
// with the typed ones over them, the remembered BIOS, the sunlight settings
// of a game with a solar sensor.
void seed_settings(LauncherSettings& s, const SeamConfig& config, const SeamSolar* solar, const std::string& bios) {
  std::memset(&s, 0, sizeof s);
  s.output_method = 2;
  s.window_scale = config.scale;
  s.fullscreen = config.fullscreen;
  s.linear_filter = config.linear_filter;
  s.widescreen = config.widescreen;
  s.audio_enabled = 1;
  s.audio_rate = 32768;
  s.volume = config.volume;
  s.player_source[0] = 1;
  s.skip_launcher = config.skip_launcher;
  s.aspect = config.aspect_index;
  s.screen_kind = config.screen;
  copy_field(s.bios_path, sizeof s.bios_path, bios);
  s.adaptive_view = config.adaptive_view;
  s.gyro_sensitivity = config.gyro_sensitivity;
  s.sharp_filter = config.sharp_filter ? 1 : 0;
  s.affine_filter = config.affine_filter ? 1 : 0;
  if (solar) {
    copy_field(s.solar_zip, sizeof s.solar_zip, solar->zip);
    copy_field(s.solar_country, sizeof s.solar_country, solar->country);
    s.solar_source = solar->manual;
    s.solar_manual_step = solar->manual_step;
    s.solar_full_sun = solar->full_sun;
  }
  s.assist_tools_on = config.assist_tools;
  s.ff_multiplier = config.assist_fast_forward_multiplier;
  s.assist_keys[0] = config.assist_rewind_key;
  s.assist_keys[1] = config.assist_fast_key;
  s.assist_pads[0] = config.assist_rewind_pad;
  s.assist_pads[1] = config.assist_fast_pad;
  s.rom_patch_enabled = config.rom_patch_enabled;
  copy_field(s.rom_patch_path, sizeof s.rom_patch_path, config.rom_patch_path);
}

// What the player chose in the launcher, back into the settings, each value
// in its range.
void read_back_settings(LauncherSettings& s, const gbakiln::RunOptions& o, SeamConfig& config) {
  if (s.window_scale > 0) config.scale = s.window_scale;
  config.fullscreen = (s.fullscreen >= 0 && s.fullscreen <= 2) ? s.fullscreen : 0;
  config.screen = (s.screen_kind >= 0 && s.screen_kind <= 4) ? s.screen_kind : 0;
  config.volume = s.volume;
  config.linear_filter = s.linear_filter ? 1 : 0;
  config.sharp_filter = s.sharp_filter ? 1 : 0;
  config.affine_filter = s.affine_filter ? 1 : 0;
  config.widescreen = s.widescreen ? 1 : 0;
  config.adaptive_view = s.adaptive_view ? 1 : 0;
  config.skip_launcher = s.skip_launcher ? 1 : 0;
  config.assist_tools = s.assist_tools_on ? 1 : 0;
  config.rom_patch_enabled = s.rom_patch_enabled ? 1 : 0;
  config.aspect_index = (o.view_choice_count > 0 && s.aspect >= 0 && s.aspect < o.view_choice_count) ? s.aspect : 0;
  config.gyro_sensitivity =
      s.gyro_sensitivity < 0.25f ? 0.25f : (s.gyro_sensitivity > 4.0f ? 4.0f : s.gyro_sensitivity);
  if (!(config.gyro_sensitivity >= 0.25f)) config.gyro_sensitivity = 0.25f;
  config.assist_fast_forward_multiplier = clamp(s.ff_multiplier, 2, 10);
  config.assist_rewind_key = s.assist_keys[0];
  config.assist_fast_key = s.assist_keys[1];
  config.assist_rewind_pad = s.assist_pads[0];
  config.assist_fast_pad = s.assist_pads[1];
  s.rom_patch_path[sizeof s.rom_patch_path - 1] = '\0';
  config.rom_patch_path = s.rom_patch_path;
}

// The image Play chose (and for a patched copy its digests) joins the
// arguments; the source image is remembered for the next start.
void append_played_images(std::vector<std::string>& args, char* out, size_t size, LauncherSettings& s,
                          const std::string& rom_cfg) {
  out[size - 1] = '\0';
  const std::string played = out;
  if (!played.empty()) {
    args.push_back("--rom");
    args.push_back(played);
    s.patched_sha1[sizeof s.patched_sha1 - 1] = '\0';
    s.patched_crc32[sizeof s.patched_crc32 - 1] = '\0';
    if (s.rom_patch_enabled && s.patched_sha1[0]) {
      args.push_back("--rom-sha1");
      args.push_back(s.patched_sha1);
      if (s.patched_crc32[0]) {
        args.push_back("--rom-crc32");
        args.push_back(s.patched_crc32);
      }
    }
    s.patch_source_rom[sizeof s.patch_source_rom - 1] = '\0';
    const std::string remembered = s.patch_source_rom[0] ? std::string(s.patch_source_rom) : played;
    if (!remembered.empty()) remember(rom_cfg, remembered);
  }
}

// What the launcher's profile points into, kept for the launcher's run.
struct ProfileKeep {
  const char* sha1_list[1] = {};
  std::string save_path;
  const char* hotkey_pairs[2 * gbakiln::kHotkeyCount + 1] = {};
  LauncherConfigKeys config_keys{};
};

// The profile in which this game describes itself to the launcher: its
// digests and files, what it offers, the save the run will play, and its own
// hotkey defaults and skip flag.
void fill_profile(LauncherProfile& profile, ProfileKeep& keep, const GkWindowModule& module,
                  const gbakiln::RunOptions& o, const std::vector<std::string>& args, const std::string& rom,
                  const std::string& config_ini, const std::string& keybinds_ini, const std::string& patch_cache) {
  std::memset(&profile, 0, sizeof profile);
  launcher_profile_apply(&profile);
  profile.title = o.title ? o.title : "GBA cartridge";
  profile.region = o.region;
  const char* sha1 = o.digest_text ? o.digest_text : o.rom_sha1;
  keep.sha1_list[0] = sha1;
  if (sha1 && *sha1) {
    profile.expected_sha1 = keep.sha1_list;
    profile.expected_sha1_count = 1;
  }
  profile.widescreen_offered = (o.launcher_widescreen && o.widescreen_width > 240) ? 1 : 0;
  // The save row acts on the file the game will play: the run's own layers
  // (the program's save, the TOML file's, a typed one) decide it.
  std::string& save_path = keep.save_path;
  save_path = played_save_path(args, o);
  if (save_path.empty() && o.save_path && *o.save_path) {
    save_path = o.save_path;
  } else if (save_path.empty() && !rom.empty()) {
    save_path = fs::path(rom).replace_extension(".sav").string();
  }
  profile.save_path = save_path.empty() ? nullptr : save_path.c_str();
  profile.config_path = config_ini.c_str();
  profile.keybinds_path = keybinds_ini.c_str();
  profile.netplay = o.netplay_callbacks;
  if (o.launcher_widescreen && o.view_choice_count > 0 && o.view_choice_table) {
    profile.view_mode_labels = static_cast<const char* const*>(o.view_choice_table);
    profile.view_mode_count = o.view_choice_count;
    profile.view_mode_flag = 1;
    profile.widescreen_offered = 0;
  }
  profile.solar_offered = o.solar_present ? 1 : 0;
  profile.adaptive_view_offered = (o.launcher_adaptive_view && o.resize_capable && o.resize_max_width > 240) ? 1 : 0;
  profile.bios_verify = gbakiln_seam::verify_retail_gba_bios;
  profile.motion_offered = o.launcher_gyro ? 1 : 0;
  profile.sharp_filter_offered = o.launcher_sharp_filter ? 1 : 0;
  profile.affine_filter_offered = o.launcher_affine_filter ? 1 : 0;
  profile.assist_offered = o.assist_gate ? 1 : 0;
  profile.assist_text = kAssistHelp;
  profile.assist_action_names = kAssistBindings;
  profile.assist_action_count = o.assist_gate ? 2 : 0;
  profile.assist_default_keys = kAssistDefaultKeys;
  profile.assist_default_pads = kAssistDefaultPads;
  profile.ff_min = 2;
  profile.ff_max = 10;
  profile.rom_patch_offered = (o.rom_patch_cache && !patch_cache.empty()) ? 1 : 0;
  profile.patch_note = o.mods_note;
  profile.patch_cache_dir = patch_cache.c_str();
  profile.expected_patched_sha1 = o.patched_rom_sha1;

  // The game's own hotkey defaults and skip flag, which the launcher shows
  // and names.
  for (int i = 0; i < gbakiln::kHotkeyCount && i < module.hotkey_count; ++i) {
    keep.hotkey_pairs[2 * i] = module.hotkey_names[i];
    keep.hotkey_pairs[2 * i + 1] = module.hotkey_defaults[i];
  }
  keep.config_keys = {keep.hotkey_pairs, "Launcher", "skip_launcher"};
  profile.config_keys = &keep.config_keys;
}

}  // namespace

int gbakiln_launcher_preboot(std::vector<std::string>& args, const gbakiln::RunOptions& o) {
  bool requested = false, suppressed = false, direct = false;
  take_launcher_options(args, &requested, &suppressed, &direct);
  if (sw::is_on(sw::GBAKILN_NO_LAUNCHER)) suppressed = true;
  if (direct) return 0;
  if (suppressed && !requested) return 0;
  if (o.netplay_runner && o.netplay_runner->netplay_session) return 0;

  const fs::path base =
      (!args.empty() && fs::path(args[0]).has_parent_path()) ? fs::path(args[0]).parent_path() : fs::path(".");
  const std::string config_ini = file_path(base, or_default(o.config_ini_name, "config.ini"));
  const std::string keybinds_ini = file_path(base, or_default(o.keybinds_ini_name, "keybinds.ini"));

  SeamConfig config;
  gbakiln_seam::seam_config_load(config_ini, &config);
  if (config.sharp_filter < 0) config.sharp_filter = o.sharp_filter_default;
  if (config.affine_filter < 0) config.affine_filter = o.affine_filter_default;
  if (config.assist_tools < 0) config.assist_tools = o.assist_default;
  if (config.assist_fast_forward_multiplier < 2 || config.assist_fast_forward_multiplier > 10) {
    config.assist_fast_forward_multiplier = clamp(o.ff_multiplier_default, 2, 10);
  }
  SeamSolar solar;
  if (o.solar_present) gbakiln_seam::seam_solar_load(config_ini, &solar);

  // Settings typed on the command line beat the stored ones for this run;
  // a change made in the launcher beats both.
  SeamConfig stored = config;
  const TypedSettings typed = typed_settings(args);
  if (config.skip_launcher && !requested && !(o.rom_patch_cache && config.rom_patch_enabled)) {
    append_setting_args(args, config, o, typed, typed.given);
    return 0;
  }
  config = with_typed(stored, typed);

  const std::string rom_cfg = file_path(base, or_default(o.rom_cfg_name, "rom.cfg"));
  const std::string bios_cfg = file_path(base, or_default(o.bios_cfg_name, "bios.cfg"));
  std::string rom = remembered_path(rom_cfg);
  std::string bios = remembered_path(bios_cfg);

  images_from_game_toml(base, o, &rom, &bios);

  auto settings = std::make_unique<LauncherSettings>();
  LauncherSettings& s = *settings;
  seed_settings(s, config, o.solar_present ? &solar : nullptr, bios);

  std::string patch_cache;
  if (o.rom_patch_cache) {
    const fs::path dir = base / "mods" / "rom-patches";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "[gbakiln:launcher] patch cache unavailable: %s\n", ec.message().c_str());
    } else {
      patch_cache = dir.string();
    }
  }

  // Without its window module the launcher cannot show; the run goes on as
  // after a launcher that could not open.
  std::string module_error;
  const GkWindowModule* module = gbakiln::window_module(&module_error);
  if (!module) {
    std::fprintf(stderr, "[gbakiln:launcher] %s\n", module_error.c_str());
    return 0;
  }
  LauncherProfile profile;
  ProfileKeep keep;
  fill_profile(profile, keep, *module, o, args, rom, config_ini, keybinds_ini, patch_cache);

  const std::string title = std::string(profile.title) + " \xE2\x80\x94 Launcher";
  char out[1024] = {};
  const std::string base_text = base.string();
  const auto seeded = std::make_unique<LauncherSettings>(s);
  const int result = module->run_launcher(title.c_str(), &s, &profile, base_text.c_str(), rom.c_str(), out, sizeof out);
  // The settings are kept however the window ended (Play, or closed); a
  // launcher that was not shown changed nothing.
  if (result != 0 && result != 1) return 0;

  read_back_settings(s, o, config);
  // A typed value the player left alone is this run's only: the stored one
  // is written back.
  bool typed_stands[kFieldCount] = {};
  SeamConfig to_store = config;
  for (int f = 0; f < kFieldCount; ++f) {
    typed_stands[f] = typed.given[f] && !changed_in_launcher(*seeded, s, static_cast<TypedField>(f));
    if (!typed_stands[f]) continue;
    if (f == kGyro) {
      to_store.gyro_sensitivity = stored.gyro_sensitivity;
    } else {
      *config_field(to_store, static_cast<TypedField>(f)) = *config_field(stored, static_cast<TypedField>(f));
    }
  }
  gbakiln_seam::seam_config_save(config_ini, to_store);

  if (o.solar_present) {
    s.solar_zip[sizeof s.solar_zip - 1] = '\0';
    s.solar_country[sizeof s.solar_country - 1] = '\0';
    solar.zip = s.solar_zip;
    solar.country = s.solar_country[0] ? s.solar_country : "us";
    solar.manual = s.solar_source ? 1 : 0;
    solar.manual_step = s.solar_manual_step;
    solar.full_sun = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
    gbakiln_seam::seam_solar_save(config_ini, solar);
  }
  s.bios_path[sizeof s.bios_path - 1] = '\0';
  if (s.bios_path[0]) remember(bios_cfg, s.bios_path);
  if (result == 1) return 1;

  append_played_images(args, out, sizeof out, s, rom_cfg);
  if (s.bios_path[0]) {
    args.push_back("--bios");
    args.push_back(s.bios_path);
  }
  append_setting_args(args, config, o, typed, typed_stands);
  return 0;
}

int game_launcher_preboot(std::vector<std::string>& args, const gbakiln::RunOptions& options) {
  return gbakiln_launcher_preboot(args, options);
}
