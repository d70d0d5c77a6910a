// The program's own start-up and launcher (the same profile, settings files
// and screens as the shipped program) with the launcher's item log on: when
// the launcher ends, every item of its last frame is printed as
//   ITEM<TAB>label<TAB>centre x<TAB>centre y<TAB>enabled
// so that a test can find where the real program will draw a control after
// the same script. The game itself is never started here.
#include <cstdio>

#include "launcher/screens.h"
#include "session/startup.h"

namespace {

int refuse_game(int, char**, const gbakiln::RunOptions&) {
  std::puts("GAME-STARTED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  screens_item_log_enable(true);
  const int rc = gbakiln::run_startup(argc, argv, &refuse_game);
  for (const LoggedItem& it : screens_item_log())
    std::printf("ITEM\t%s\t%d\t%d\t%d\n", it.label.c_str(), static_cast<int>((it.min.x + it.max.x) / 2),
                static_cast<int>((it.min.y + it.max.y) / 2), it.enabled ? 1 : 0);
  return rc;
}
