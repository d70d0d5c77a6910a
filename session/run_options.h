// The one record in which the program describes its game to the generic
// start-up and session code. main() fills exactly one and hands it on by
// const reference; nothing changes it afterwards.
#pragma once

#include <cstdint>
#include <memory>

struct KilnLauncherCNetplayCallbacks;

namespace gbakiln {

// The files the program keeps in its own folder, by their default names
// (the RunOptions fields *_name may give the settings files others), and
// the per-game TOML file it reads when none is named.
inline constexpr char kConfigIniName[] = "config.ini";
inline constexpr char kKeybindsIniName[] = "keybinds.ini";
inline constexpr char kRomCfgName[] = "rom.cfg";
inline constexpr char kBiosCfgName[] = "bios.cfg";
inline constexpr char kAssetsDirName[] = "assets";  // the launcher's pictures, fonts and shaders
inline constexpr char kDefaultGameToml[] = "game.toml";

class HostOverlay;
struct GbaNetplayBoot;
struct FrameStartInfo;
struct GameTouchInput;

// The host's netplay runner as far as start-up and the session use it.
struct NetplayRunner {
  bool netplay_session = false;
  int (*boot)(NetplayRunner* runner, GbaNetplayBoot* boot) = nullptr;
};

// Presentation policy the game may ask for when the view is laid out.
struct ViewPolicy {
  uint8_t native_view = 0;  // non-zero: native 240x160 view without margins
  uint8_t anchor_top = 0;   // non-zero: anchor the picture at the top
};

using AppendFn = void (*)(void* context, const void* bytes, uint64_t count);

struct RunOptions {
  std::shared_ptr<NetplayRunner> netplay_runner;
  const char* title = nullptr;
  const char* rom_sha1 = nullptr;
  uint32_t rom_crc32 = 0;
  uint16_t fixed_view_max_width = 0;
  uint16_t resize_max_width = 0;
  uint16_t resize_max_height = 0;
  bool resize_capable = false;
  uint8_t default_view_density = 0;
  float density_factor = 0.0f;
  void (*view_policy)(ViewPolicy* policy) = nullptr;
  bool resume_on_start = false;
  bool window_resizable = false;
  bool fps_readout = false;
  bool assist_gate = false;
  uint8_t assist_default = 0;
  uint8_t ff_multiplier_default = 0;
  uint8_t rewind_seconds = 0;
  uint8_t rewind_interval = 0;
  void (*margins_callback)(uint32_t left, uint32_t right) = nullptr;
  void (*frame_start_hook)(const FrameStartInfo* view) = nullptr;
  uint16_t (*touch_provider)(const GameTouchInput* input) = nullptr;
  uint32_t touch_claims = 0;
  int32_t touch_pad_mode = 0;
  void (*overlay_draw)(HostOverlay* overlay) = nullptr;
  int32_t (*debug_command_hook)(const char* line, AppendFn append, void* context) = nullptr;
  void (*diagnostics_provider)(AppendFn append, void* context) = nullptr;
  bool solar_present = false;
  uint8_t (*solar_provider)() = nullptr;
  float gyro_multiplier = 0.0f;
  const char* region = nullptr;
  const char* game_toml = nullptr;
  const char* config_ini_name = nullptr;
  const char* keybinds_ini_name = nullptr;
  const char* rom_cfg_name = nullptr;
  const char* bios_cfg_name = nullptr;
  const char* save_path = nullptr;
  bool rom_patch_cache = false;
  const char* mods_note = nullptr;
  const char* digest_text = nullptr;
  const char* patched_rom_sha1 = nullptr;
  bool launcher_widescreen = false;
  bool launcher_adaptive_view = false;
  bool launcher_gyro = false;
  bool launcher_sharp_filter = false;
  uint8_t sharp_filter_default = 0;
  bool launcher_affine_filter = false;
  uint8_t affine_filter_default = 0;
  uint16_t widescreen_width = 0;
  const void* view_choice_table = nullptr;
  const uint16_t* view_choice_widths = nullptr;
  int32_t view_choice_count = 0;
  KilnLauncherCNetplayCallbacks* netplay_callbacks = nullptr;
};

// Digests of the images the user's files must match: those a game program
// was translated from (set_expected_images, called by the program before
// main), else those the configuration sets (compile definitions), else empty
// or 0.
const char* expected_rom_sha1();
uint32_t expected_rom_crc32();
// SHA-1 of the retail console BIOS, 40 lower-case hex digits (or empty).
const char* retail_bios_sha1();

// Replaces the ROM and BIOS digests (an empty or null text keeps the one
// configured); the texts must outlive the process.
void set_expected_images(const char* rom_sha1, const char* bios_sha1);

// Clears the record and stores this game's values. save_path must outlive
// the record.
void fill_game_run_options(RunOptions& options, const char* save_path);

}  // namespace gbakiln
