// The game session's run arguments: built-in defaults, the per-game TOML
// file and its regional overlays, the command line, and the environment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gba/save_config.h"
#include "session/run_options.h"

namespace gbakiln {

struct Args {
  std::string config_path = kDefaultGameToml;
  std::string short_name;
  std::string bios_path;
  std::string bios_sha1;
  uint32_t bios_crc32 = 0;
  std::string rom_path;
  std::string rom_sha1;
  uint32_t rom_crc32 = 0;
  std::string save_path;
  // save_path is the program's default battery save (the run options'
  // save_path): neither the TOML file nor the command line named one.
  bool save_is_default = false;
  gba::SaveType save_type = gba::SaveType::None;
  bool has_save_type = false;
  uint64_t save_size = 0;
  int32_t steps = 16;
  int32_t frames = -1;
  int32_t scale = 3;
  int32_t tcp_port = 0;
  bool has_steps = false;
  bool has_frames = false;
  bool window_chosen = false;
  bool quiet = false;
  bool window = false;
  std::string dump_bmp_path;
  std::string dump_png_path;
  std::string load_state_path;
  std::string screen;
  int32_t fullscreen = 0;
  int32_t volume = 100;
  bool linear_filter = false;
  bool sharp_filter = false;
  bool affine_filter = false;
  float gyro_sensitivity = 0.25f;
  bool audio_shadow = false;
  bool bios_hle = false;
  bool bios_hle_keep_intro = false;
  int32_t bios_skip_intro = -1;
  int32_t view_width = 240;
  bool resize_view = false;
  bool touch_emulation = false;
  bool view_density = false;
  float view_zoom = 1.0f;
  int32_t tcp_observe_port = 0;
};

// Options that take their value from the next argument.
extern const std::array<std::string_view, 24> kCliValueFlags;

// Layer 1: defaults, three of them taken from the game's run options.
Args default_args(const RunOptions& options);

// Finds the TOML file name on the command line (--config FILE or a bare
// argument), skipping the values of value-taking options.
void prescan_config(int argc, const char* const* argv, Args& args);

// Layer 2. True when the file and its overlays were applied or none exists.
bool load_config(Args& args, std::string* error);
bool apply_toml_file(const std::filesystem::path& file, Args& args, std::string* region, std::string* error);
std::string resolve_config_path(const std::filesystem::path& base, const std::string& value);

// Layer 3. argv[0] (the program name) is skipped.
bool parse_cli(int argc, const char* const* argv, Args& args, std::string* error);

// Layers 1 to 3 in order, as the session runs them. A load_config failure
// is forgiven when the named file does not exist (or its status cannot be
// read). Returns false with the error text to print otherwise.
bool build_run_args(int argc, const char* const* argv, const RunOptions& options, Args& args, std::string* error);

// Layer 4, the environment. The BIOS switches are read when the machine is
// built; the view switches when the view is set up.
void apply_bios_env(Args& args);
void apply_view_env(Args& args);
// The view width asked for by GBAKILN_VIEW_WIDTH or GBAKILN_WIDESCREEN,
// starting from `requested`. An invalid GBAKILN_VIEW_WIDTH is reported on
// standard error unless quiet.
int32_t env_requested_view_width(int32_t requested, bool quiet);

// Small text helpers.
std::string trim(std::string_view text);
std::string lower_ascii(std::string text);
bool parse_int(std::string_view text, int& out);
uint32_t parse_hex_u32(const std::string& text);

}  // namespace gbakiln
