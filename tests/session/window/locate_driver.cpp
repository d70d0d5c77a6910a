// The program's own start-up and launcher (the same profile, settings files
// and screens as the shipped program) with the launcher's item log on: when
// the run ends, every item of the launcher's last frame is printed as
//   ITEM<TAB>label<TAB>centre x<TAB>centre y<TAB>enabled<TAB>left<TAB>top<TAB>right<TAB>bottom
// so that a test can find where the program will draw a control after the
// same script. The game itself starts only with LAUNCH_TWIN_PLAY=1.
// LAUNCH_TWIN_PATCHED_SHA1 turns on the host's ROM-patch option, with the
// digest the patched image must have.
#include <cstdio>
#include <cstdlib>

#include "launcher/screens/screens.h"
#include "session/game_session.h"
#include "session/startup.h"

namespace {

int refuse_game(int, char**, const gbakiln::RunOptions&) {
  std::puts("GAME-STARTED");
  return 0;
}

void patch_option(gbakiln::RunOptions& o) {
  const char* sha1 = std::getenv("LAUNCH_TWIN_PATCHED_SHA1");
  if (!sha1 || !*sha1) return;
  o.rom_patch_cache = true;
  o.patched_rom_sha1 = sha1;
}

}  // namespace

int main(int argc, char** argv) {
  screens_item_log_enable(true);
  const char* play = std::getenv("LAUNCH_TWIN_PLAY");
  const bool real = play && play[0] == '1' && play[1] == '\0';
  const int rc = gbakiln::run_startup(argc, argv, real ? &gbakiln::run_game : &refuse_game, &patch_option);
  for (const LoggedItem& it : screens_item_log())
    std::printf("ITEM\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", it.label.c_str(),
                static_cast<int>((it.min.x + it.max.x) / 2), static_cast<int>((it.min.y + it.max.y) / 2),
                it.enabled ? 1 : 0, static_cast<int>(it.min.x), static_cast<int>(it.min.y), static_cast<int>(it.max.x),
                static_cast<int>(it.max.y));
  return rc;
}
