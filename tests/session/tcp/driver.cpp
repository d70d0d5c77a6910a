// The game session over the busy cartridge, started as the program starts
// it minus the launcher and the retail identity check.
#include "kiln_identity.h"
#include "session/game_session.h"
#include "session/run_options.h"

int main(int argc, char** argv) {
  gbakiln::RunOptions options;
  gbakiln::fill_game_run_options(options, "");
  options.rom_sha1 = GBAKILN_BUILT_ROM_SHA1;
  return gbakiln::run_game(argc, argv, options);
}
