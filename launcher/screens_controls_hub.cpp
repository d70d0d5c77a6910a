// The controller screens' view of the binding hub's pad-profile calls. Each
// console whose controller profiles the hub stores answers offered() for its
// calls and forwards them; a call the hub does not offer is drawn disabled by
// the page and does nothing.
#include "launcher/binds.h"
#include "launcher/screens_controls.h"

namespace ctl {

bool offered(PadCall) {
  // The SNES, N64 and PlayStation controller-profile stores are not part of
  // the hub yet.
  return false;
}

void call(PadCall what, LauncherModel* m, int player, const char* name) {
  if (!m || !offered(what)) return;
  (void)player;
  (void)name;
}

int psx_known_count() { return 0; }

bool psx_known_at(int, char* guid, size_t guid_size, char* name, size_t name_size) {
  if (guid && guid_size) guid[0] = '\0';
  if (name && name_size) name[0] = '\0';
  return false;
}

bool psx_name_is_custom(const char*) { return false; }

}  // namespace ctl
