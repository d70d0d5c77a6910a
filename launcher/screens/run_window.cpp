// One launcher run: the window, the model, the settings snapshot and the
// theme live for the run; the frame loop's action becomes the run result.
// Also the run's process-wide helpers: the preserve-SDL switch, the relaunch
// path, boot timing marks and the text lookup of the screens.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/switches.h"
#include "launcher/screens/window.h"
#include "launcher/model.h"
#include "launcher/setup_worker.h"
#include "launcher/binds.h"
#include "launcher/util.h"

namespace sw = gbakiln::switches;

namespace {

// Colours 0 to 12 (red, green, blue) of each console theme, then its
// scanline switch.
struct ThemeColours {
  const char* name;
  // The row order is fixed by the pointer list in launcher_theme_for_tag: row 0 is the window
  // background, row 7 the accent and row 12 the muted text. Moving a row here without moving its
  // pointer there recolours the screens.
  float rgb[13][3];
  int scanlines;
};

// The last entry doubles as the fallback of theme_colours, so new themes go before "other". Each
// name has to match a string returned by theme_name, or the theme is never picked.
constexpr ThemeColours kThemes[] = {
    {"gba",
     {{0.047f, 0.043f, 0.090f},
      {0.082f, 0.075f, 0.145f},
      {0.094f, 0.086f, 0.165f},
      {0.145f, 0.133f, 0.247f},
      {0.118f, 0.110f, 0.200f},
      {0.161f, 0.149f, 0.271f},
      {0.204f, 0.188f, 0.325f},
      {0.463f, 0.427f, 0.945f},
      {0.325f, 0.290f, 0.741f},
      {1.000f, 1.000f, 1.000f},
      {0.463f, 0.427f, 0.945f},
      {0.922f, 0.918f, 0.957f},
      {0.525f, 0.510f, 0.647f}},
     0},
    {"gb",
     {{0.043f, 0.055f, 0.031f},
      {0.071f, 0.090f, 0.051f},
      {0.082f, 0.102f, 0.059f},
      {0.122f, 0.153f, 0.086f},
      {0.098f, 0.125f, 0.071f},
      {0.141f, 0.176f, 0.098f},
      {0.180f, 0.220f, 0.125f},
      {0.545f, 0.675f, 0.059f},
      {0.376f, 0.510f, 0.098f},
      {0.043f, 0.055f, 0.031f},
      {0.604f, 0.361f, 1.000f},
      {0.914f, 0.929f, 0.878f},
      {0.545f, 0.573f, 0.475f}},
     0},
    {"gbc",
     {{0.055f, 0.039f, 0.063f},
      {0.090f, 0.063f, 0.102f},
      {0.102f, 0.071f, 0.114f},
      {0.157f, 0.106f, 0.176f},
      {0.129f, 0.090f, 0.145f},
      {0.180f, 0.125f, 0.204f},
      {0.235f, 0.161f, 0.263f},
      {0.859f, 0.239f, 0.616f},
      {0.643f, 0.157f, 0.451f},
      {1.000f, 1.000f, 1.000f},
      {0.604f, 0.361f, 1.000f},
      {0.937f, 0.918f, 0.945f},
      {0.596f, 0.541f, 0.620f}},
     0},
    {"ge",
     {{0.035f, 0.047f, 0.075f},
      {0.059f, 0.082f, 0.129f},
      {0.067f, 0.094f, 0.149f},
      {0.106f, 0.153f, 0.235f},
      {0.082f, 0.114f, 0.176f},
      {0.122f, 0.173f, 0.263f},
      {0.149f, 0.204f, 0.298f},
      {0.090f, 0.635f, 0.902f},
      {0.055f, 0.451f, 0.702f},
      {1.000f, 1.000f, 1.000f},
      {0.090f, 0.635f, 0.902f},
      {0.914f, 0.929f, 0.961f},
      {0.498f, 0.545f, 0.643f}},
     1},
    {"nds",
     {{0.035f, 0.043f, 0.055f},
      {0.059f, 0.071f, 0.086f},
      {0.075f, 0.086f, 0.102f},
      {0.114f, 0.133f, 0.157f},
      {0.094f, 0.110f, 0.129f},
      {0.133f, 0.165f, 0.192f},
      {0.204f, 0.235f, 0.267f},
      {0.078f, 0.788f, 0.886f},
      {0.047f, 0.553f, 0.667f},
      {0.020f, 0.043f, 0.055f},
      {0.329f, 0.573f, 0.929f},
      {0.925f, 0.941f, 0.957f},
      {0.557f, 0.596f, 0.639f}},
     0},
    {"n64",
     {{0.075f, 0.078f, 0.086f},
      {0.106f, 0.110f, 0.122f},
      {0.098f, 0.102f, 0.114f},
      {0.145f, 0.153f, 0.169f},
      {0.125f, 0.129f, 0.145f},
      {0.176f, 0.184f, 0.204f},
      {0.204f, 0.212f, 0.235f},
      {0.878f, 0.227f, 0.184f},
      {0.686f, 0.145f, 0.114f},
      {1.000f, 1.000f, 1.000f},
      {0.204f, 0.451f, 0.878f},
      {0.929f, 0.933f, 0.945f},
      {0.541f, 0.557f, 0.596f}},
     0},
    {"nes",
     {{0.051f, 0.055f, 0.063f},
      {0.086f, 0.094f, 0.106f},
      {0.098f, 0.106f, 0.118f},
      {0.149f, 0.161f, 0.180f},
      {0.125f, 0.137f, 0.153f},
      {0.173f, 0.188f, 0.212f},
      {0.200f, 0.216f, 0.239f},
      {0.898f, 0.196f, 0.153f},
      {0.659f, 0.118f, 0.090f},
      {1.000f, 1.000f, 1.000f},
      {0.898f, 0.196f, 0.153f},
      {0.925f, 0.925f, 0.933f},
      {0.541f, 0.557f, 0.588f}},
     1},
    {"ps",
     {{0.039f, 0.047f, 0.078f},
      {0.063f, 0.078f, 0.122f},
      {0.071f, 0.094f, 0.149f},
      {0.110f, 0.153f, 0.251f},
      {0.086f, 0.114f, 0.180f},
      {0.129f, 0.176f, 0.271f},
      {0.157f, 0.196f, 0.282f},
      {0.180f, 0.490f, 1.000f},
      {0.102f, 0.353f, 0.839f},
      {1.000f, 1.000f, 1.000f},
      {0.180f, 0.490f, 1.000f},
      {0.910f, 0.925f, 0.961f},
      {0.494f, 0.541f, 0.639f}},
     0},
    {"other",
     {{0.039f, 0.051f, 0.086f},
      {0.071f, 0.090f, 0.145f},
      {0.078f, 0.102f, 0.157f},
      {0.125f, 0.165f, 0.243f},
      {0.106f, 0.137f, 0.208f},
      {0.145f, 0.188f, 0.278f},
      {0.169f, 0.208f, 0.314f},
      {0.604f, 0.361f, 1.000f},
      {0.431f, 0.247f, 0.812f},
      {1.000f, 1.000f, 1.000f},
      {0.604f, 0.361f, 1.000f},
      {0.925f, 0.933f, 0.965f},
      {0.529f, 0.565f, 0.659f}},
     1},
};

// An unknown name gets the last table entry, so the reference returned is valid for any non-null
// name and lives as long as the program.
const ThemeColours& theme_colours(const char* name) {
  for (const ThemeColours& t : kThemes) {
    if (std::strcmp(t.name, name) == 0) return t;
  }
  return kThemes[sizeof kThemes / sizeof kThemes[0] - 1];
}

// Folds ASCII letters only and ignores the locale; other characters pass through unchanged.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The theme by the first letters of the console tag.
const char* theme_name(const char* tag) {
  if (!tag || !*tag) return "other";
  const char a = fold(tag[0]);
  // Each later character is read only when the one before it is not the terminator, so a
  // one-letter tag is never read past its end.
  const char b = tag[1] ? fold(tag[1]) : '\0';
  const char c = (tag[1] && tag[2]) ? fold(tag[2]) : '\0';
  // Two letters are enough here, so "PS", "psx" and "PS2" all give "ps".
  if (a == 'P' && b == 'S') return "ps";
  // The third letter picks the variant, and anything but A or C, including no third letter, falls
  // back to "gb".
  if (a == 'G' && b == 'B') {
    if (c == 'A') return "gba";
    if (c == 'C') return "gbc";
    return "gb";
  }
  if (a == 'G' && b == 'E') return "ge";
  // The N consoles need all three letters: "nes" matches, while "NE" gives "other". Matching
  // starts at the first character, so "SNES" gives "other" as well.
  if (a == 'N' && b == 'D' && c == 'S') return "nds";
  if (a == 'N' && b == '6' && c == '4') return "n64";
  if (a == 'N' && b == 'E' && c == 'S') return "nes";
  return "other";
}

// Boot timing: decided once per process.
struct BootTiming {
  int state = -1;  // -1 undecided, 0 off, 1 on
  // Both times mean nothing until decide_timing has set the state.
  std::chrono::steady_clock::time_point first, previous;
};

// What the run window keeps for the process: the program the last run
// asked to start again, and the boot timing.
struct RunWindowState {
  // An empty string means no relaunch is wanted. Static storage starts as zeros, so that also
  // holds before the first run.
  char last_relaunch_exe[512];
  BootTiming timing;
};
RunWindowState s_run;

// Looks at the first character alone, so "0" and "01" are off while "1" and "yes" are on. The
// caller must have ruled out an empty value.
bool timing_value_on(const char* v) { return v[0] != '0'; }

void decide_timing() {
  const std::optional<std::string>* v = &sw::value(sw::PSX_LAUNCHER_BOOT_TIMING);
  // The second switch is consulted only when the first is unset or empty; a first switch of "0"
  // turns timing off even if the second says on.
  if (!*v || (*v)->empty()) v = &sw::value(sw::HWY_BOOT_TIMING);
  s_run.timing.state = (*v && !(*v)->empty() && timing_value_on((*v)->c_str())) ? 1 : 0;
  // Both clocks start at the first mark, not at process start, so the first line printed shows
  // times close to zero.
  s_run.timing.first = s_run.timing.previous = std::chrono::steady_clock::now();
}

}  // namespace

extern "C" {

// A null or empty tag gives the "other" theme. Only the thirteen table colours and the scanline
// switch differ between consoles; the status colours, gaps, sizes and roundings set below are the
// same for all of them.
void launcher_theme_for_tag(const char* tag, LauncherTheme* out) {
  if (!out) return;
  const ThemeColours& c = theme_colours(theme_name(tag));
  // The order here must follow the rows of ThemeColours, since the loop below pairs them by index
  // alone.
  LauncherRgba* colours[13] = {&out->window_bg,  &out->window_bg_alt, &out->panel_bg, &out->panel_bg_alt,
                               &out->frame_bg,   &out->frame_hover,   &out->border,   &out->accent,
                               &out->accent_dim, &out->accent_text,   &out->link,     &out->text,
                               &out->text_muted};
  for (int i = 0; i < 13; ++i) *colours[i] = LauncherRgba{c.rgb[i][0], c.rgb[i][1], c.rgb[i][2], 1.0f};
  out->ok = LauncherRgba{0.275f, 0.890f, 0.608f, 1.0f};
  out->warn = LauncherRgba{0.961f, 0.698f, 0.235f, 1.0f};
  out->nav_cursor = LauncherRgba{0.220f, 0.882f, 0.902f, 1.0f};
  // Black at 18 percent opacity. It is filled in for each theme, and scanlines tells whether the
  // theme wants them.
  out->scanline = LauncherRgba{0.0f, 0.0f, 0.0f, 0.18f};
  out->gap_xs = 4;
  out->gap_s = 8;
  out->gap_m = 16;
  out->window_padding = 24;
  out->frame_rounding = 6;
  out->window_rounding = 14;
  out->size_large = 44;
  out->font_size = 18;
  out->size_medium = 34;
  out->size_small = 13;
  out->outline_width = 2.5f;
  out->scanlines = c.scanlines;
}

// The first call decides whether timing is on, and later changes to the switches have no effect.
// With marks at 0, 12 and 30 ms, the third line shows +18 and a total of 30.
void launcher_boot_timing_mark(const char* label) {
  if (s_run.timing.state < 0) decide_timing();
  if (s_run.timing.state == 0) return;
  const auto now = std::chrono::steady_clock::now();
  const double since_prev = std::chrono::duration<double, std::milli>(now - s_run.timing.previous).count();
  const double since_first = std::chrono::duration<double, std::milli>(now - s_run.timing.first).count();
  // Moved on only after both differences are taken, so the next mark measures from this one.
  s_run.timing.previous = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev, since_first,
               (label && *label) ? label : "?");
  std::fflush(stderr);
}

const char* launcher_i18n_language(void) { return "en"; }
// Hands back the caller's own pointer, so the result lives only as long as the text passed in.
// Null becomes an empty string, which lets callers use the result unchecked.
const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

// The sense is inverted on the way: preserving SDL means the platform must not quit it. It has to
// be called before the run whose close it should affect.
void kiln_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

// Returns 1 only after a run that ended with result 3 and whose model named a program. The buffer
// is left untouched on 0, and the stored path stays until the next run starts, so it can be read
// more than once.
int kiln_launcher_relaunch_exe(char* buf, size_t size) {
  if (!buf || size == 0 || !s_run.last_relaunch_exe[0]) return 0;
  launcher_util::copy_text(buf, size, s_run.last_relaunch_exe);
  return 1;
}

// Returns 0 to launch, 3 to relaunch, 1 when the run ended without either, and 2 when no window
// run took place. Settings are committed and saved for results 0, 1 and 3, but not for 2.
int kiln_launcher_run_window(const char* title, LauncherSettings* settings, const LauncherProfile* profile,
                             const char* /*base_dir*/, const char* start_rom, char* out_path, size_t out_size) {
  // Cleared before any early return, so a failed run cannot report the program of an earlier one.
  s_run.last_relaunch_exe[0] = '\0';
  if (launcher_file_picker_selftest()) return 2;
  launcher_boot_timing_mark("kui:run_window:enter");

  LauncherPlatform platform;
  // The size is in logical units; launcher_platform_open scales it and fits it to the display. It
  // also zeroes the struct, which is why platform needs no initialiser.
  if (!launcher_platform_open(&platform, title ? title : "Launcher", 1100, 880)) return 2;
  launcher_platform_set_icon(&platform, profile ? profile->icon_path : nullptr);

  // The model and the snapshot are large; they live on the heap for the run.
  auto model = std::make_unique<LauncherModel>();
  // In resume mode the settings passed in are used as they stand, without the load.
  if (!(profile && profile->resume_mode)) launcher_settings_load(settings, profile);
  launcher_model_init(model.get(), settings, profile, start_rom);
  // No profile field carries a mod table; a host that has one sets it for
  // the process beforehand.
  model->mods = kiln_launcher_mod_callbacks();
  // Set after launcher_model_init so that the init cannot overwrite it. A missing profile or
  // system name gives 0.
  model->snes_settings =
      (profile && profile->system_name && lps_streq_ci(profile->system_name, "SUPER NINTENDO")) ? 1 : 0;
  launcher_binds_load(model.get(), profile ? profile->config_path : nullptr,
                      profile ? profile->keybinds_path : nullptr);
  // Taken once settings and bindings are loaded but before the first frame, so that
  // launcher_settings_save receives the state the run began with beside the one it ended with.
  // Taken any earlier, it would miss what the loading itself changed.
  auto snapshot = std::make_unique<LauncherSettings>();
  std::memcpy(snapshot.get(), &model->settings, sizeof *snapshot);
  launcher_boot_timing_mark("kui:model+binds_ready");

  LauncherTheme theme;
  launcher_theme_for_tag(profile ? profile->console_tag : nullptr, &theme);
  // Blocks until the user is done. Actions 1 and 3 mean launch and relaunch, and any other value
  // ends the run without a game.
  const int action = launcher_backend_run(&platform, model.get(), &theme);
  // A setup job still running is left to finish on its own; its result is
  // never taken.
  launcher_model_release_job(model.get());

  // The window is gone before the settings are written, and with it the GL context, so nothing
  // after this point may draw or free textures.
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("kui:platform_closed");
  launcher_model_commit(model.get(), settings);
  launcher_settings_save(&model->settings, snapshot.get(), profile);

  // This check comes after the commit and the save, so changed settings are kept even when the
  // user just closes the window.
  if (action != 1 && action != 3) {
    // Done after launcher_model_commit, the last call here that is handed these settings, so the
    // cleared launch data stays cleared and a later start cannot pick it up.
    if (settings) std::memset(settings->netplay_launch, 0, sizeof settings->netplay_launch);
    return 1;
  }
  if (out_path && out_size) {
    // The model's path wins, then the one passed in, then an empty string. Actions 1 and 3 both
    // fill it, so a relaunch reports its ROM too.
    const char* rom = launcher_model_effective_rom_path(model.get());
    launcher_util::copy_text(out_path, out_size, rom[0] ? rom : (start_rom ? start_rom : ""));
  }
  if (action == 1) return 0;
  // The model is destroyed on return, so the path is copied to the process state for
  // kiln_launcher_relaunch_exe. With no program named, the result is still 3 and that function
  // returns 0.
  if (model->relaunch_exe[0])
    launcher_util::copy_text(s_run.last_relaunch_exe, sizeof s_run.last_relaunch_exe, model->relaunch_exe);
  return 3;
}

}  // extern "C"
