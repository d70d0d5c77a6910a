// The hand-off of a game session to the host's netplay runner: what the
// runner is given to boot the game itself, once the session has verified
// the images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/rom_header.h"
#include "gba/save_config.h"

namespace gba {
class GbaBios;
}  // namespace gba

namespace gbakiln {

struct Args;
struct RunOptions;

// The record handed to the runner's boot function.
struct GbaNetplayBoot {
  const gba::GbaBios* bios = nullptr;
  const std::vector<uint8_t>* rom = nullptr;
  std::string rom_sha1;  // expected by the game's run options
  std::string title;     // the game's title, "GBA" without one
  std::string screen;    // screen colour model name
  SaveConfiguration save;
  std::filesystem::path save_path;
  std::filesystem::path exe_dir;
  std::filesystem::path rom_path;
  std::filesystem::path bios_path;
  int32_t scale = 3;
  int32_t fullscreen = 0;
  int32_t volume = 100;
  int32_t frame_limit = 0;  // 0: none
  bool linear_filter = false;
  bool sharp_filter = false;
  bool fps_readout = false;
  bool affine_filter = false;
};

// The verified images the hand-off passes on.
struct NetplayImages {
  const gba::GbaBios* bios = nullptr;
  const std::vector<uint8_t>* rom = nullptr;
  std::string rom_sha1;  // computed, lower-case hex
  gba::SaveType detected_save = gba::SaveType::None;
};

// Runs the runner's boot function over the images and returns its result.
// Throws std::runtime_error when the runner has no boot function or the
// images are not this build's original ROM and the retail BIOS, or when the
// save configuration is refused; std::invalid_argument for a frame limit
// below 1.
int boot_netplay(const RunOptions& options, const Args& args, const std::string& program, const NetplayImages& images);

}  // namespace gbakiln
