// The game session over the test cartridge, started the way the program's
// start-up starts it, minus the launcher and the retail identity check.
#include <cstdlib>
#include <cstring>

#include "kiln_identity.h"
#include "session/game_session.h"
#include "session/run_options.h"

namespace {

// Appends the JSON value named by SESSION_RUN_DIAG_GAME (nothing when empty).
void diagnostics(gbakiln::AppendFn append, void* context) {
  const char* text = std::getenv("SESSION_RUN_DIAG_GAME");
  if (text && *text) append(context, text, std::strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
  gbakiln::RunOptions options;
  gbakiln::fill_game_run_options(options, "");
  options.rom_sha1 = GBAKILN_BUILT_ROM_SHA1;
  if (std::getenv("SESSION_RUN_DIAG_GAME")) options.diagnostics_provider = diagnostics;
  return gbakiln::run_game(argc, argv, options);
}
