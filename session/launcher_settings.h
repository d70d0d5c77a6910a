// The game's side of the seam between the launcher library and the game run:
// the Launcher and Solar sections of config.ini, the one-line remembered-path
// reader, the TOML path reader, the setting arguments and the BIOS check the
// launcher calls.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "session/run_options.h"

namespace gbakiln_seam {

// The Launcher section. Fields marked "not set" with -1 are completed by the
// pre-boot.
struct SeamConfig {
  int scale = 3;
  int fullscreen = 0;
  int linear_filter = 0;
  int sharp_filter = -1;
  int affine_filter = -1;
  int screen = 0;  // index into kScreenTokens
  int volume = 100;
  int skip_launcher = 0;
  int widescreen = 0;
  int aspect_index = 0;
  int adaptive_view = 0;
  int netplay_view = 0;
  float gyro_sensitivity = 1.0f;
  int assist_tools = -1;
  int assist_fast_forward_multiplier = 0;
  int assist_rewind_key = 30;
  int assist_fast_key = 31;
  int assist_rewind_pad = 109;
  int assist_fast_pad = 111;
  int rom_patch_enabled = 0;
  std::string rom_patch_path;
};

// The Solar section.
struct SeamSolar {
  std::string zip;
  std::string country = "us";
  int manual = 0;
  int manual_step = 0;
  int full_sun = 900;
};

extern const char* const kScreenTokens[5];

// Section readers: a missing file leaves the record as it was.
void seam_config_load(const std::string& path, SeamConfig* config);
void seam_solar_load(const std::string& path, SeamSolar* solar);
// Section writers: the section is replaced (and always last), every other
// line of the file kept; the file is replaced through a temporary file. A
// text value holding a line break is refused (the file is left as it was);
// returns false when nothing was written.
bool seam_config_save(const std::string& path, const SeamConfig& config);
bool seam_solar_save(const std::string& path, const SeamSolar& solar);

// First line of a remembered-path file, trailing blanks removed.
std::string read_single_line(const std::string& path);
// The quoted value of key in [section] of a TOML file, resolved against the
// file's folder; "" when there is none.
std::string toml_path_value(const std::string& toml_path, const char* section, const char* key);

// Appends the game-run options that carry the launcher settings.
void seam_append_setting_args(std::vector<std::string>& args, const SeamConfig& config,
                              const gbakiln::RunOptions& options);

// The launcher's BIOS check: accepts only the retail BIOS. Returns 1 when it
// filled result, 0 for a null record.
int verify_retail_gba_bios(const char* path, KilnLauncherCBiosVerify* result);

}  // namespace gbakiln_seam

// The launcher pre-boot: returns kPrebootQuit when the user quit in the
// launcher, kPrebootNoWindow when the launcher cannot be shown for want of
// its window module, else kPrebootStart (the game starts); see startup.h.
int gbakiln_launcher_preboot(std::vector<std::string>& args, const gbakiln::RunOptions& options);
