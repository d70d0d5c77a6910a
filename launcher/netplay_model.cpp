// The netplay part of the model: the host's table while netplay is enabled,
// and the netplay fields at the model's start.
#include <cstdio>

#include "launcher/model.h"
#include "launcher/netplay.h"
#include "launcher/util.h"

using launcher_util::copy_text;
using launcher_util::empty;

namespace {

// A slot the host left null counts as "no", and any non-zero answer counts as yes, so callers need
// no null test of their own.
bool call_int(int (*fn)(void*), void* user) { return fn && fn(user) != 0; }

}  // namespace

const KilnLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
  return (m && m->netplay_enabled && m->netplay) ? m->netplay : nullptr;
}

// ---------------------------------------------------------------------------
// Model init.

void np_model_init(LauncherModel* m, int reopen_room, const char* room_address) {
  if (!m) return;
  copy_text(m->np_host_port, sizeof m->np_host_port, "7777");
  copy_text(m->np_host_ip, sizeof m->np_host_ip, "Detecting...");
  m->np_preferred_ip[0] = '\0';
  m->np_host_address_count = 0;
  copy_text(m->np_direct_host, sizeof m->np_direct_host, "127.0.0.1");
  copy_text(m->np_direct_port, sizeof m->np_direct_port, "7777");
  m->np_selected_lobby = -1;
  m->np_input_delay = 6;
  m->np_input_prediction = 10;
  m->np_manual_delay = 0;
  m->np_manual_prediction = 0;
  m->np_rollback = 1;
  m->np_room_seats = 0;
  // From here on t may be null. The defaults above are set first, so the fields hold usable values
  // even with netplay disabled.
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  // A name already in the settings wins; the service's stored name only fills an empty one.
  if (t && !m->settings.player_name[0] && t->stored_player_name)
    copy_text(m->settings.player_name, sizeof m->settings.player_name, t->stored_player_name(t->user));
  // Runs after the fill above, so the edit field starts with the same name the settings now hold.
  copy_text(m->np_name_edit, sizeof m->np_name_edit, m->settings.player_name);
  if (t && t->lobby_server_url)
    copy_text(m->np_lobby_server_url, sizeof m->np_lobby_server_url, t->lobby_server_url(t->user));
  if (m->settings.player_name[0])
    std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
  // Reopening needs both the request and the service's confirmation that it is still in a lobby;
  // otherwise the view stays as it was.
  if (t && reopen_room && call_int(t->in_lobby, t->user)) {
    m->np_listing = 1;
    m->view = 3;
    if (!empty(room_address)) {
      m->np_lan_room = 1;
      copy_text(m->np_lan_address, sizeof m->np_lan_address, room_address);
    }
    if (t->rollback_enabled) m->np_rollback = t->rollback_enabled(t->user) ? 1 : 0;
    // A delay below 2 is taken as unset: 0 or 1 becomes 6, while 2 or more is kept, with no upper
    // limit here.
    if (t->input_delay) {
      const int d = t->input_delay(t->user);
      m->np_input_delay = d < 2 ? 6 : d;
    }
  }
}
