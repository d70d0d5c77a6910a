#include "session/launcher_seam.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/startup.h"

// Stand-in until the launcher library is linked: it never shows a window.
// Weak, so the library's definition replaces it.
extern "C" __attribute__((weak)) int kiln_launcher_run_window(const char*, LauncherSettings*, const LauncherProfile*,
                                                              const char*, const char*, char* rom_out,
                                                              size_t rom_out_size) {
  if (rom_out && rom_out_size > 0) rom_out[0] = '\0';
  return 2;
}

int game_launcher_preboot(std::vector<std::string>& args, const gbakiln::RunOptions& options) {
  // The launcher comes first only for a bare start.
  if (!gbakiln::is_bare_launch(args) || platform::env_set("GBAKILN_NO_LAUNCHER") ||
      (options.netplay_runner && options.netplay_runner->netplay_session)) {
    return 0;
  }
  char rom[1024] = {};
  int result = kiln_launcher_run_window(options.title, nullptr, nullptr, ".", "", rom, sizeof rom);
  if (result == 1) return 1;
  if (result == 0 && rom[0] != '\0') {
    args.push_back("--rom");
    args.push_back(rom);
  }
  return 0;
}
