// The game session over the test cartridge, started the way the program's
// start-up starts it, minus the launcher and the retail identity check.
//
// With SESSION_RUN_LEFTOVERS set, the process-wide slots the session must
// leave empty are filled before it starts, and one line after it returned
// says which of them, and of what the session itself installs, are still
// set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kiln_identity.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "session/game_session.h"
#include "session/run_options.h"

namespace {

// Appends the JSON value named by SESSION_RUN_DIAG_GAME (nothing when empty).
void diagnostics(gbakiln::AppendFn append, void* context) {
  const char* text = std::getenv("SESSION_RUN_DIAG_GAME");
  if (text && *text) append(context, text, std::strlen(text));
}

// Declines every address, so a run with it installed behaves as without.
int decline(uint32_t, int) { return 0; }

void fill_slots() {
  g_runtime_ram_dispatch_hook = decline;
  g_runtime_force_interp_hook = decline;
  runtime_set_frame_start_hook([] {});
  runtime_set_vblank_input_hook([] {});
}

void report_leftovers() {
  std::printf(
      "leftovers active_bus=%d active_ppu=%d frame_present=%d host_service=%d frame_start=%d vblank_input=%d "
      "ram_dispatch=%d force_interp_hook=%d overlay_loader=%d\n",
      gbakiln::active_bus() != nullptr, gbakiln::active_ppu() != nullptr, static_cast<bool>(g_frame_present_hook),
      static_cast<bool>(g_host_service_hook), static_cast<bool>(g_frame_start_hook),
      static_cast<bool>(g_vblank_input_hook), g_runtime_ram_dispatch_hook != nullptr,
      g_runtime_force_interp_hook != nullptr, gbakiln::overlay_enabled());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gbakiln::RunOptions options;
  gbakiln::fill_game_run_options(options, "");
  options.rom_sha1 = GBAKILN_BUILT_ROM_SHA1;
  if (std::getenv("SESSION_RUN_DIAG_GAME")) options.diagnostics_provider = diagnostics;
  const bool leftovers = std::getenv("SESSION_RUN_LEFTOVERS") != nullptr;
  if (leftovers) fill_slots();
  const int rc = gbakiln::run_game(argc, argv, options);
  if (leftovers) report_leftovers();
  return rc;
}
