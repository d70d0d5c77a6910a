/*
 * Keeps the expected image digests and fills the record that describes this game. The two SHA-1
 * texts start from compile definitions and can be replaced through set_expected_images, while the
 * CRC-32 stays as compiled. The record receives the digest pointers as they stand when it is
 * filled, so a replacement has to come first.
 */
#include "session/run_options.h"

#ifndef GK_EXPECTED_ROM_SHA1
#define GK_EXPECTED_ROM_SHA1 ""
#endif
#ifndef GK_EXPECTED_ROM_CRC32
#define GK_EXPECTED_ROM_CRC32 0u
#endif
#ifndef GK_EXPECTED_BIOS_SHA1
#define GK_EXPECTED_BIOS_SHA1 ""
#endif

namespace gbakiln {

namespace {
// Constant-initialised, so a program's registration before main can never
// run ahead of them.
constinit const char* s_rom_sha1 = GK_EXPECTED_ROM_SHA1;
constinit const char* s_bios_sha1 = GK_EXPECTED_BIOS_SHA1;
}  // namespace

const char* expected_rom_sha1() { return s_rom_sha1; }
uint32_t expected_rom_crc32() { return static_cast<uint32_t>(GK_EXPECTED_ROM_CRC32); }
const char* retail_bios_sha1() { return s_bios_sha1; }

void set_expected_images(const char* rom_sha1, const char* bios_sha1) {
  if (rom_sha1 && *rom_sha1) s_rom_sha1 = rom_sha1;
  if (bios_sha1 && *bios_sha1) s_bios_sha1 = bios_sha1;
}

void fill_game_run_options(RunOptions& o, const char* save_path) {
  // Starting from a fresh record drops any hooks, providers or netplay runner set earlier, so a
  // caller's own adjustments must follow this call.
  o = RunOptions{};
  o.title = "Thornwick: Emberfall";
  o.rom_sha1 = expected_rom_sha1();
  o.rom_crc32 = expected_rom_crc32();
  o.fixed_view_max_width = 240;
  o.resize_max_width = 240;
  o.resize_max_height = 160;
  o.resize_capable = false;
  o.default_view_density = 0;
  o.density_factor = 0.3f;
  o.window_resizable = true;
  o.assist_default = 1;
  o.ff_multiplier_default = 4;
  o.rewind_seconds = 0;
  o.rewind_interval = 15;
  o.touch_pad_mode = -1;
  o.touch_claims = 0;
  o.gyro_multiplier = 1.0f;
  o.region = "USA";
  o.game_toml = kDefaultGameToml;
  o.save_path = save_path;
}

}  // namespace gbakiln
