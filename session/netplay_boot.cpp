/*
 * Checks that a game session may be handed to the netplay runner, gathers its settings in one
 * GbaNetplayBoot record and calls the runner's boot function. boot_netplay is the entry; the
 * helpers check the images, settle the save type and find the program's folder. Refusals are
 * thrown before the runner is called, so it never sees a partly filled record.
 */
#include "session/netplay_boot.h"

#include <optional>
#include <stdexcept>

#include "base/switches.h"
#include "gba/bios.h"
#include "session/run_args.h"
#include "session/run_options.h"

namespace sw = gbakiln::switches;
namespace fs = std::filesystem;

namespace gbakiln {

namespace {

// The runner can boot this game: its boot function, the build's original
// ROM and the retail BIOS.
bool netplay_ready(const RunOptions& options, const NetplayImages& images) {
  // The checks run in this order because the later ones dereference what the earlier ones found
  // present.
  if (!options.netplay_runner || !options.netplay_runner->boot) return false;
  if (!options.rom_sha1 || !*options.rom_sha1) return false;
  // Only the expected digest is lowered; images.rom_sha1 must already be lower-case hex.
  if (lower_ascii(options.rom_sha1) != images.rom_sha1) return false;
  const std::string retail = retail_bios_sha1();
  return !retail.empty() && images.bios && images.bios->sha1_hex == lower_ascii(retail);
}

// configured stays empty unless the arguments name a save type, so the resolver can tell "not
// given" from a chosen type.
SaveConfiguration netplay_save(const Args& args, const NetplayImages& images) {
  std::optional<gba::SaveType> configured;
  if (args.has_save_type) configured = args.save_type;
  const auto env_type = sw::value(sw::GBAKILN_SAVE_TYPE);
  SaveConfiguration cfg;
  std::string error;
  if (!resolve_save_configuration(images.detected_save, configured, args.save_size,
                                  env_type ? env_type->c_str() : nullptr, &cfg, &error))
    throw std::runtime_error(error);
  return cfg;
}

fs::path program_folder(const std::string& program) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(program.empty() ? fs::path(".") : fs::path(program), ec);
  // A failed lookup falls back to the folder part of the path as given, which may be relative.
  return ec ? fs::path(program).parent_path() : absolute.parent_path();
}

}  // namespace

int boot_netplay(const RunOptions& options, const Args& args, const std::string& program, const NetplayImages& images) {
  if (!netplay_ready(options, images))
    throw std::runtime_error("netplay requires this build's original ROM and retail BIOS");
  // In the record 0 means no limit, so an explicit 0 is refused instead of running without end.
  if (args.has_frames && args.frames < 1) throw std::invalid_argument("invalid netplay frame limit");

  GbaNetplayBoot boot;
  boot.bios = images.bios;
  boot.rom = images.rom;
  boot.rom_sha1 = options.rom_sha1;
  boot.title = options.title && *options.title ? options.title : "GBA";
  boot.screen = args.screen;
  boot.save = netplay_save(args, images);
  // Without a save path the save lies beside the ROM: "roms/a.gba" gives "roms/a.sav".
  boot.save_path =
      args.save_path.empty() ? fs::path(args.rom_path).replace_extension(".sav") : fs::path(args.save_path);
  boot.exe_dir = program_folder(program);
  boot.rom_path = args.rom_path;
  boot.bios_path = args.bios_path;
  boot.scale = args.scale;
  boot.fullscreen = args.fullscreen;
  boot.volume = args.volume;
  boot.frame_limit = args.has_frames ? args.frames : 0;
  boot.linear_filter = args.linear_filter;
  boot.sharp_filter = args.sharp_filter;
  boot.fps_readout = options.fps_readout;
  boot.affine_filter = args.affine_filter;
  NetplayRunner* runner = options.netplay_runner.get();
  // boot is a local and its bios and rom pointers are borrowed, so the record is valid only until
  // this call returns.
  return runner->boot(runner, &boot);
}

}  // namespace gbakiln
