// The routines the netplay screens share: connection and listing, host
// addresses, error codes, the blocked list, launching, joining, the network
// settings file, the lobby view switch, and the player menu.
#include "launcher/screens/netplay_shared.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/screens/emoji_display.h"
#include "launcher/mod_filters.h"
#include "launcher/model.h"
#include "launcher/moderation.h"
#include "launcher/screens/widgets.h"
#include "launcher/udp_ports.h"
#include "launcher/util.h"

using launcher_util::copy_text;
using launcher_util::empty;

// Carries the netplay screens' requests to the online service through the callback table that
// np_table returns for the model, and writes the answers back into the model. Results are left
// there as status text, dialog flags, addresses, the view number or the launch action, for the
// screens to act on. With no table the service routines return early, and many callbacks are
// tested for null before use, so a service may supply part of the set. Saved network settings are
// loaded before the host address is chosen, since the saved address decides the choice. A few
// facts outlive a single call in file-level state, and np_shared_reset_state drops them.
const char* const kNpNameRejected = "That name can't be used. Please pick another one.";
const char* const kNpLobbyNameRejected = "That lobby name can't be used. Please rename the lobby.";
// np_save_network_settings creates the folder "saves/netplay" from its own literal, so a change to
// the folder here has to be made there too.
const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

bool g_lobby_settings_synced = false;

namespace {

// What the netplay routines keep of their own: whether the network
// settings were loaded, whether the service was connected at the last push
// of the blocked list and the list then sent, and the buffer the list is
// read into.
struct NetplayRoutinesState {
  bool network_settings_loaded = false;
  // Kept apart from the sent list because an empty list is a valid thing to have sent: the text
  // alone could not tell "nothing sent yet" from "empty list sent".
  bool was_connected = false;
  std::string last;
  char blocked_scratch[10496];
};
NetplayRoutinesState s_np;

// The size is deduced from the array, so passing a plain pointer does not compile. A text that
// fills all N bytes loses its last character; a shorter, terminated one is unchanged.
template <size_t N>
void seal_field(char (&f)[N]) {
  f[N - 1] = '\0';
}

// A missing callback counts as "no", the same as one that returns 0. Any other value, negative
// ones included, counts as "yes".
bool call_int(int (*fn)(void*), void* user) { return fn && fn(user) != 0; }

const char* tr(const char* s) { return launcher_i18n_text(s); }

// A settings value kept on its own line: cut at the first line break.
std::string one_line(const char* s) {
  // Null becomes an empty value. A value such as "abc\r\nlobby_url=x" is saved as "abc", so it
  // cannot add a second setting to the file.
  std::string v = s ? s : "";
  const size_t cut = v.find_first_of("\r\n");
  if (cut != std::string::npos) v.resize(cut);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

void np_seal(LobbyInfo* r) {
  // Each text field is sealed by name here and in the overloads below, so a text field added to a
  // record needs its own line.
  seal_field(r->id);
  seal_field(r->name);
  seal_field(r->country);
}
void np_seal(LobbyMember* r) {
  seal_field(r->name);
  seal_field(r->account_id);
  seal_field(r->country);
}
void np_seal(HostAddress* r) {
  seal_field(r->address);
  seal_field(r->label);
}
void np_seal(OnlinePlayer* r) {
  seal_field(r->name);
  seal_field(r->account_id);
  seal_field(r->country);
  seal_field(r->room);
}
void np_seal(ChatMessage* r) {
  seal_field(r->sender);
  seal_field(r->message_id);
  seal_field(r->sender_account);
  seal_field(r->text);
}
void np_seal(AutomatchQueue* r) {
  seal_field(r->id);
  seal_field(r->name);
  seal_field(r->description);
  seal_field(r->release);
}
void np_seal(MatchOffer* r) {
  seal_field(r->name);
  seal_field(r->handle);
  seal_field(r->country);
  seal_field(r->queue);
}

// ---------------------------------------------------------------------------
// Shared routines.

const char* np_effective_name(const LauncherModel* m) {
  // The result points into the model or at the service's own text and is not a copy, so a caller
  // that keeps it must copy it, as np_open_name_modal does.
  if (!m) return "";
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  // Account state 2 is the signed-in state. An account with an empty name still falls through to
  // the player name in the settings.
  if (t && t->account_state && t->account_name && t->account_state(t->user) == 2) {
    const char* n = t->account_name(t->user);
    if (!empty(n)) return n;
  }
  return m->settings.player_name;
}

void np_connect_and_list(LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  // The name goes out before connect is called. An empty one is not sent, which is the state
  // np_ingest_last_error leaves after a rejected name.
  if (t->set_player_name && m->settings.player_name[0]) t->set_player_name(t->user, m->settings.player_name);
  // Read before connect is called, so the status below says "Connecting" both when this call
  // starts the connection and when one was already under way.
  const bool connected = call_int(t->is_connected, t->user);
  // A connection attempt in progress is left alone; connect is called just when the service is
  // neither connected nor connecting.
  if (!connected && !call_int(t->is_connecting, t->user) && t->connect) t->connect(t->user);
  if (t->refresh_lobbies) t->refresh_lobbies(t->user);
  m->np_listing = 1;
  if (!connected) copy_text(m->np_status, sizeof m->np_status, "Connecting to lobby server…");
}

void np_refresh_host_ip(LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  m->np_host_address_count = 0;
  // Adds one address unless it is empty, already listed or the list holds eight. A repeated
  // address keeps the label it came with first: A, B, A gives two entries.
  auto add = [m](const char* address, const char* label) {
    if (empty(address)) return;
    for (int i = 0; i < m->np_host_address_count; ++i) {
      if (std::strcmp(m->np_host_addresses[i].address, address) == 0) return;
    }
    if (m->np_host_address_count >= 8) return;
    HostAddress& h = m->np_host_addresses[m->np_host_address_count++];
    copy_text(h.address, sizeof h.address, address);
    copy_text(h.label, sizeof h.label, label);
  };
  if (t->host_address_at) {
    for (int i = 0; i < 8; ++i) {
      HostAddress h{};
      // The first index the service refuses ends the list, so addresses must be numbered from 0
      // without gaps.
      if (!t->host_address_at(t->user, i, &h)) break;
      // Sealed before add, which compares and copies the texts as terminated strings.
      np_seal(&h);
      add(h.address, h.label);
    }
  }
  // The single local address is a fallback, used when the indexed callback is absent or gave
  // nothing usable.
  if (m->np_host_address_count == 0) {
    if (!t->local_address) {
      // This return and the one below leave np_preferred_ip as it was, so the player's choice is
      // still there when addresses can be read again.
      copy_text(m->np_host_ip, sizeof m->np_host_ip, "Unavailable");
      return;
    }
    char buf[64] = {};
    if (t->local_address(t->user, buf, sizeof buf)) {
      buf[sizeof buf - 1] = '\0';
      add(buf, "Local network");
    }
  }
  if (m->np_host_address_count == 0) {
    copy_text(m->np_host_ip, sizeof m->np_host_ip, "Unavailable");
    return;
  }
  // The preferred address wins, then the one shown last. With A and B listed, wanting B picks B,
  // while wanting an unlisted C picks A, the first entry. Both fields then take the picked
  // address.
  const char* want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
  const HostAddress* pick = &m->np_host_addresses[0];
  for (int i = 0; i < m->np_host_address_count; ++i) {
    if (std::strcmp(m->np_host_addresses[i].address, want) == 0) pick = &m->np_host_addresses[i];
  }
  char chosen[64];
  copy_text(chosen, sizeof chosen, pick->address);
  copy_text(m->np_host_ip, sizeof m->np_host_ip, chosen);
  copy_text(m->np_preferred_ip, sizeof m->np_preferred_ip, chosen);
}

void np_ingest_last_error(LauncherModel* m, const KilnLauncherCNetplayCallbacks* t) {
  // np_table serves here as the test that netplay is enabled; the calls below go through the table
  // the caller passed in.
  if (!np_table(m) || !t || !t->last_error) return;
  const char* raw = t->last_error(t->user);
  if (empty(raw)) return;
  char code[128];
  // Works on a local copy, since further service calls follow before the code is last used. Codes
  // longer than the buffer are cut.
  copy_text(code, sizeof code, raw);
  struct Message {
    const char* code;
    const char* text;
  };
  static const Message kMessages[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
      {"relay_unavailable",
       "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy kiln-net-server main."},
      {"connect_timeout_ice",
       "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
  };
  // A rejected name reopens the name dialog with its own error text instead of using the status
  // line. Emptying the stored name keeps np_connect_and_list from sending the refused one again.
  if (std::strcmp(code, "name_rejected") == 0) {
    copy_text(m->np_name_error, sizeof m->np_name_error, kNpNameRejected);
    m->settings.player_name[0] = '\0';
    m->np_name_prompted = 1;
    m->np_name_open = 1;
  } else if (std::strcmp(code, "lobby_name_rejected") == 0) {
    copy_text(m->np_lobby_name_error, sizeof m->np_lobby_name_error, kNpLobbyNameRejected);
    m->np_host_open = 1;
  } else if (std::strcmp(code, "cooldown") == 0) {
    // The cooldown code carries no detail itself, so the reason is asked from the matchmaking
    // callback, with a fixed text when that gives none.
    const char* why = t->automatch_error ? t->automatch_error(t->user) : nullptr;
    std::snprintf(m->np_status, sizeof m->np_status, "Matchmaking: %s", empty(why) ? "Cooldown For Declining" : why);
  } else {
    const char* text = nullptr;
    for (const Message& msg : kMessages) {
      if (std::strcmp(code, msg.code) == 0) text = msg.text;
    }
    if (text) {
      copy_text(m->np_status, sizeof m->np_status, text);
    } else {
      // A code without an entry in the table is shown as it came, so a new service code still
      // reaches the player.
      std::snprintf(m->np_status, sizeof m->np_status, "Lobby error: %s", code);
    }
  }
  // Cleared last, once the message is stored. A code left in place would be handled again on the
  // next call and, for a rejected name, would reopen the dialog and empty the name again.
  if (t->clear_last_error) t->clear_last_error(t->user);
}

void np_push_blocks(LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->set_blocked_accounts) return;
  auto& list = s_np.blocked_scratch;
  // The list is read afresh on each call and compared as text, so changes in the moderation list
  // need no separate notice.
  kiln_moderation_blocked_list(list, sizeof list);
  if (call_int(t->is_connected, t->user)) {
    // Sends on the first call after connecting, even an empty list, and afterwards just when the
    // text differs. Connect with "a", lose the connection, reconnect with "a": it is sent twice,
    // once per connection.
    if (!s_np.was_connected || s_np.last != list) {
      t->set_blocked_accounts(t->user, list);
      s_np.last = list;
    }
    s_np.was_connected = true;
  } else {
    s_np.was_connected = false;
    s_np.last.clear();
  }
}

void np_try_launch(LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  // Nothing changes in the model until the service says it is ready and hands over a record marked
  // valid, so this can be called repeatedly while waiting.
  if (!t || !call_int(t->launch_ready, t->user) || !t->launch_record) return;
  NetplayLaunch rec{};
  if (!t->launch_record(t->user, &rec) || !rec.valid) return;
  // The lobby's mods go onto this machine first; a failure stops the launch.
  if (const KilnLauncherCModCallbacks* mods = m->mods; mods && mods->apply_lobby_mods) {
    if (!mods->apply_lobby_mods(mods->user, launcher_model_effective_rom_path(m))) {
      const char* why = mods->error_text ? mods->error_text(mods->user) : nullptr;
      // The mod error and the status line get different fallback texts when no reason is given;
      // with a reason, the status repeats it after "Cannot start: ".
      copy_text(m->mod_error, sizeof m->mod_error, empty(why) ? "The mod operation failed." : why);
      const std::string text = std::string("Cannot start: ") +
                               (empty(why) ? "this lobby's mods could not be applied on this machine." : m->mod_error);
      copy_text(m->np_status, sizeof m->np_status, text.c_str());
      return;
    }
  }
  // The settings hold the record as raw bytes, so a size difference stops the build instead of
  // copying too much or too little.
  static_assert(sizeof rec == sizeof m->settings.netplay_launch);
  std::memcpy(m->settings.netplay_launch, &rec, sizeof rec);
  // The service is told after the record has been copied, and the launch action is set last, so a
  // failed mod step reaches neither.
  if (t->launch_taken) t->launch_taken(t->user);
  m->action = 1;
}

void np_join_selected(LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  if (m->np_selected_lobby < 0) {
    copy_text(m->np_status, sizeof m->np_status, "Select a lobby from the server list.");
    return;
  }
  LobbyInfo info{};
  // The selection is an index into the service's current list, which can have changed since the
  // player clicked, so the record is fetched again here.
  if (!t->lobby_at || !t->lobby_at(t->user, m->np_selected_lobby, &info)) {
    copy_text(m->np_status, sizeof m->np_status, "Selected lobby is no longer available.");
    return;
  }
  np_seal(&info);
  // A protected lobby is not joined here: the old password is wiped and the password dialog is
  // opened to continue.
  if (info.password_protected) {
    m->np_join_password[0] = '\0';
    m->np_join_lobby_open = 1;
    return;
  }
  if (!t->join_lobby) return;
  char bind[64] = {};
  // The guest's local UDP address is prepared before joining because join_lobby takes it as an
  // argument; without a usable port no join is attempted.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    copy_text(m->np_status, sizeof m->np_status, "No free UDP port near 7778. Try again.");
    return;
  }
  const int r = t->join_lobby(t->user, &info, "", bind);
  if (r == 0) {
    // An id starting with "lan:" marks a direct room, and the text after those four characters is
    // kept as its address. The flag also tells np_in_room that the player is in a room when the
    // service has no in_lobby callback.
    if (std::strncmp(info.id, "lan:", 4) == 0) {
      m->np_lan_room = 1;
      copy_text(m->np_lan_address, sizeof m->np_lan_address, info.id + 4);
    } else {
      m->np_lan_room = 0;
      m->np_lan_address[0] = '\0';
    }
    // A lobby size of 4 gives 4 seats. A size of 0 or 1 falls back to this game's player count
    // held between 2 and 8, so a count of 1 gives 2 seats.
    m->np_room_seats = info.max_players > 1 ? info.max_players : launcher_util::clamp(m->player_count, 2, 8);
  } else if (r == -3) {
    copy_text(m->np_status, sizeof m->np_status,
              "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  } else {
    copy_text(m->np_status, sizeof m->np_status, "Could not join lobby.");
  }
}

void np_open_name_modal(LauncherModel* m) {
  if (!np_table(m)) return;
  copy_text(m->np_name_edit, sizeof m->np_name_edit, np_effective_name(m));
  // Opening the dialog this way starts without an error. np_ingest_last_error sets the open flag
  // itself so that its error text stays visible.
  m->np_name_error[0] = '\0';
  m->np_name_open = 1;
}

void np_automatch_queue(LauncherModel* m, const char* queue_id) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->automatch_join) return;
  if (t->automatch_join(t->user, queue_id ? queue_id : "") == 0) {
    // Success clears the status line, so an earlier failure message does not stay on screen.
    m->np_status[0] = '\0';
    return;
  }
  const char* why = t->automatch_error ? t->automatch_error(t->user) : nullptr;
  copy_text(m->np_status, sizeof m->np_status, empty(why) ? "Could not join the automatch queue." : why);
}

int np_save_network_settings(LauncherModel* m) {
  if (!np_table(m)) return 0;
  std::error_code ec;
  // An error here is not reported separately; if the folder is unusable, writing the file fails
  // and the function returns 0.
  std::filesystem::create_directories("saves/netplay", ec);
  std::string text = "lobby_url=" + one_line(m->np_lobby_server_url) + "\n";
  // With no preference set, the address currently shown is saved in its place.
  text += "preferred_ip=" + one_line(m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip) + "\n";
  text += "preferred_port=" + one_line(m->np_host_port) + "\n";
  return launcher_util::rewrite_file(kNpNetworkSettingsPath, text) ? 1 : 0;
}

void np_load_network_settings_once(LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || s_np.network_settings_loaded) return;
  // Set before the file is read, so a missing or unreadable file is not tried again until
  // np_shared_reset_state.
  s_np.network_settings_loaded = true;
  std::string text;
  if (launcher_util::read_text_file(kNpNetworkSettingsPath, text) == launcher_util::FileRead::Read) {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      // The last line counts even without a line break at its end.
      if (nl == std::string::npos) nl = text.size();
      // An overlong line counts with its first 319 characters; the rest of
      // it is never read as a line of its own.
      std::string line = text.substr(start, std::min<size_t>(nl - start, 319));
      // Moves on from the full line's end, not from the shortened copy.
      start = nl + 1;
      // Drops the carriage return of a file with Windows line ends: "preferred_port=7000\r"
      // becomes "preferred_port=7000".
      line.resize(std::strcspn(line.c_str(), "\r\n"));
      const size_t eq = line.find('=');
      // Lines without "=" or with nothing after it are skipped, so an empty saved value leaves the
      // model's present value in place.
      if (eq == std::string::npos || eq + 1 == line.size()) continue;
      const std::string key = line.substr(0, eq);
      // The split is at the first "=", so a value may contain more of them: "lobby_url=a?b=c"
      // gives "a?b=c".
      const char* v = line.c_str() + eq + 1;
      if (key == "lobby_url") {
        copy_text(m->np_lobby_server_url, sizeof m->np_lobby_server_url, v);
      } else if (key == "preferred_ip") {
        copy_text(m->np_host_ip, sizeof m->np_host_ip, v);
        // Both fields are set so that the refresh at the end selects the saved address if this
        // machine still has it.
        copy_text(m->np_preferred_ip, sizeof m->np_preferred_ip, v);
      } else if (key == "preferred_port") {
        copy_text(m->np_host_port, sizeof m->np_host_port, v);
      }
    }
    if (m->np_lobby_server_url[0] && t->set_lobby_server_url) t->set_lobby_server_url(t->user, m->np_lobby_server_url);
  }
  // Runs even when no file was read, so the host address is filled in on a first start too.
  np_refresh_host_ip(m);
}

int np_in_room(const LauncherModel* m) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return 0;
  // When the service can answer, its answer decides alone and the LAN flag is ignored.
  if (t->in_lobby) return t->in_lobby(t->user) ? 1 : 0;
  return m->np_lan_room ? 1 : 0;
}

void np_lobby_view_switch(LauncherModel* m) {
  if (!np_table(m)) return;
  if (np_in_room(m)) {
    // Acts on the change of view, not on each frame in the room; otherwise the synced flag would
    // be cleared continually and the match settings read again each time.
    if (m->view != 7) {
      m->view = 7;
      g_lobby_settings_synced = false;
    }
  } else if (m->view == 7) {
    // The room is gone, so its flag and its settings dialog must not carry over into the next one.
    // Views other than 7 are left alone when the player is in no room.
    m->np_lan_room = 0;
    m->np_lobby_settings_open = 0;
    g_lobby_settings_synced = false;
    m->view = 3;
    // np_connect_and_list sets this again when a new list is requested.
    m->np_listing = 0;
  }
}

// The scratch buffer needs no reset because np_push_blocks refills it before reading it.
void np_shared_reset_state(void) {
  s_np.network_settings_loaded = false;
  s_np.was_connected = false;
  s_np.last.clear();
  g_lobby_settings_synced = false;
}

// ---------------------------------------------------------------------------
// Widgets.

const char* np_display(const char* text, char* out, size_t size) {
  // With no buffer or no room nothing is written, so a caller passing size 0 cannot rely on a
  // terminated text.
  if (!out || size == 0) return out;
  emoji_display(text, out, size);
  return out;
}

void np_text(const char* text, const LauncherRgba* colour) {
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, col(*colour));
  // Drawn unformatted, so a "%" in a player's name or message appears as typed.
  ImGui::TextUnformatted(text ? text : "");
  screens_log_item(text ? text : "");
  if (colour) ImGui::PopStyleColor();
}

void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id) {
  if (!np_table(m) || m->np_kind != 2 || !th) return;
  // The popup belongs to the item drawn last, and its id is combined with the caller's ImGui id
  // stack. Rows in a list therefore need their own pushed ids to avoid sharing one menu. Once this
  // returns true, each way out must call EndPopup.
  if (!ImGui::BeginPopupContextItem("##np_player_menu", ImGuiPopupFlags_MouseButtonRight)) return;
  char shown[128];
  np_display(empty(name) ? "Player" : name, shown, sizeof shown);
  np_text(shown, &th->text_muted);
  ImGui::Separator();
  // Moderation entries are keyed by account, so without an id the menu explains this and ends
  // before the actions.
  if (empty(account_id)) {
    np_text(tr("Signed-out players cannot be ignored:"));
    np_text(tr("there is no account to remember."));
    ImGui::EndPopup();
    return;
  }
  // Level 0 is no restriction, 1 is ignored and 2 is blocked. It is read once, so both items below
  // show the same state during this frame.
  const int level = kiln_moderation_level(account_id);
  const char* label = empty(name) ? "" : name;
  // Switches between 0 and 1. At level 2 the item is ticked but disabled, because blocking already
  // includes ignoring.
  if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, level != 2))
    kiln_moderation_set(account_id, label, level != 0 ? 0 : 1);
  screens_log_item("Ignore Player", level != 2);
  // ImGui reports no hover for a disabled item unless asked, and the tooltip is what explains why
  // the item is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr(level == 2 ? "Already blocked, which includes this"
                                          : "Hide their chat. They can still be in your lobby."));
  // Levels 0 and 1 both go to 2, while unblocking goes to 0: a player ignored before being blocked
  // is not ignored again afterwards.
  if (ImGui::MenuItem(tr("Block Player"), nullptr, level == 2))
    kiln_moderation_set(account_id, label, level == 2 ? 0 : 2);
  screens_log_item("Block Player");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  // Offered when the service accepts reports and the menu was opened on a message that has an id.
  if (t->report_messages && !empty(message_id)) {
    ImGui::Separator();
    if (ImGui::MenuItem(tr("Report Message..."))) {
      // The message id and name are copied into the model because the report dialog outlives this
      // menu; the note, reason and error start empty.
      copy_text(m->np_report_message_id, sizeof m->np_report_message_id, message_id);
      copy_text(m->np_report_player, sizeof m->np_report_player, empty(name) ? "Player" : name);
      m->np_report_note[0] = '\0';
      m->np_report_reason = 0;
      m->np_report_error[0] = '\0';
      m->np_report_open = 1;
    }
    screens_log_item("Report Message...");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Send this line to the server's moderation queue. The server records what IT "
                                 "relayed, not text from here."));
  }
  ImGui::Separator();
  if (ImGui::MenuItem(tr("Moderation list..."))) m->np_moderation_open = 1;
  screens_log_item("Moderation list...");
  ImGui::EndPopup();
}

void np_copyable_readonly_input(const char* id, const char* text, size_t size, const LauncherTheme* th, float width) {
  char buf[512];
  // The size limits how much is shown: 64 uses 64 bytes, 1000 uses the 512 of the buffer, and 0 is
  // raised to 1, room for the terminator.
  copy_text(buf, size < sizeof buf ? (size ? size : 1) : sizeof buf, text);
  ImVec4 bg = th ? col(th->frame_bg) : ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
  // Darkens the colour and leaves its alpha alone; a channel of 0.20 becomes 0.13.
  bg.x *= 0.65f;
  bg.y *= 0.65f;
  bg.z *= 0.65f;
  if (th) ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_muted));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
  // Hovered and active take the same colour, so the field does not light up like an editable one.
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
  if (width > 0) ImGui::SetNextItemWidth(width);
  ImGui::InputText(id, buf, sizeof buf, ImGuiInputTextFlags_ReadOnly);
  screens_log_item(buf);
  // The count must match the pushes above: three backgrounds, plus the text colour when there is a
  // theme.
  ImGui::PopStyleColor(th ? 4 : 3);
}
