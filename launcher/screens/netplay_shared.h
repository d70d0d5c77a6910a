// The routines and widgets the netplay screens share. Service texts are
// sealed (np_seal) before they are read. The lobby room and the chat panel
// are in screens_netplay_room.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/model.h"
#include "launcher/netplay.h"

// ---------------------------------------------------------------------------
// Routines shared by the netplay screens (netplay_shared.cpp). Each takes the
// model and does nothing when netplay is not enabled or the table is null.

struct LauncherTheme;

// Forces every text of a record to end within its field, so nothing past a
// field is ever read from what the service wrote.
void np_seal(LobbyInfo* r);
void np_seal(LobbyMember* r);
void np_seal(HostAddress* r);
void np_seal(OnlinePlayer* r);
void np_seal(ChatMessage* r);
void np_seal(AutomatchQueue* r);
void np_seal(MatchOffer* r);

// The signed-in account name when signed in, else the player name.
const char* np_effective_name(const LauncherModel* m);
// Makes sure a connection is under way and asks for a lobby list.
void np_connect_and_list(LauncherModel* m);
// Rebuilds the list of this machine's addresses and selects one.
void np_refresh_host_ip(LauncherModel* m);
// Turns the service's newest error code into a message (once per code).
void np_ingest_last_error(LauncherModel* m, const KilnLauncherCNetplayCallbacks* t);
// Keeps the service's blocked-account list equal to the moderation list.
void np_push_blocks(LauncherModel* m);
// When the match is ready: takes the launch record and ends the launcher
// with Play.
void np_try_launch(LauncherModel* m);
// Joins the selected lobby of the list.
void np_join_selected(LauncherModel* m);
// Opens the name dialog with the effective name.
void np_open_name_modal(LauncherModel* m);
// Joins an automatch queue ("" for the default queue).
void np_automatch_queue(LauncherModel* m, const char* queue_id);
// Writes "saves/netplay/network settings" (through a temporary file). 1 when
// written.
int np_save_network_settings(LauncherModel* m);
// Reads the network settings file once per process (later calls do
// nothing) and refreshes the host addresses.
void np_load_network_settings_once(LauncherModel* m);
// The per-frame lobby view switch of the screen dispatcher: view 7 while the
// player is in a room, back to view 3 when the room is gone.
void np_lobby_view_switch(LauncherModel* m);
// 1 while the player is in a room (in_lobby, or np_lan_room without it).
int np_in_room(const LauncherModel* m);

// The name dialog's and the host dialog's error texts for rejected names.
extern const char* const kNpNameRejected;
extern const char* const kNpLobbyNameRejected;

// Network settings file path, relative to the working directory.
extern const char* const kNpNetworkSettingsPath;

// Cleared whenever the room is entered or left and when Lobby Settings
// opens, so the host's dialog reads the match settings again.
extern bool g_lobby_settings_synced;

// Forgets the once-per-process and per-connection state of these routines
// (np_reset_process_state in screens_netplay_room.h resets all the netplay
// screens').
void np_shared_reset_state(void);

// ---------------------------------------------------------------------------
// Shared widgets of the netplay screens (netplay_shared.cpp).

// Text from the service or another player made ready for display through
// the emoji display conversion (emoji_display.h): emoji runs become their
// colour sprites, everything else is copied, cut on a character boundary.
// Returns out.
const char* np_display(const char* text, char* out, size_t size);
// Draws service text as data (never a format string), in a colour.
void np_text(const char* text, const struct LauncherRgba* colour = nullptr);
// The right-click player menu on the item drawn just before it (online
// play only): ignore, block, report and the moderation list.
void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id);
// A read-only, selectable text field in the muted colours.
void np_copyable_readonly_input(const char* id, const char* text, size_t size, const LauncherTheme* th,
                                float width = 0.0f);
