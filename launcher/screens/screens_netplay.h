// The netplay pages before a room (mode choice, lobby list, sign-in), the
// netplay footers, the Host Lobby dialog and the other netplay dialogs. All
// of it is drawn only when the host supplies a netplay service.
#pragma once

#include "launcher/screens/window.h"
#include "launcher/model.h"

// View 8: LAN / Direct IP or the online lobby server.
void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* th);
// View 3: the lobby list, the players online and the server chat.
void draw_netplay(LauncherModel* m, const LauncherTheme* th);
// View 9: the sign-in page of servers that require an account.
void draw_signin_page(LauncherModel* m, const LauncherTheme* th);
// The header's player-name button of views 3 and 8, at (x, y).
void draw_netplay_header_name(LauncherModel* m, float x, float y);
// The footers of view 3 and view 7, drawn from (x0, y0) across width w.
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* th, float x0, float y0, float w);
void draw_lobby_footer(LauncherModel* m, const LauncherTheme* th, float x0, float y0, float w);
// Every netplay dialog, in the dispatcher's order: Player Name, Network
// Settings, Host Lobby, Join Lobby, Join Direct, Automatch and Match found,
// Ignored & Blocked, Report Message.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th);

// The local player's seat number (1-based) for the player panel's heading.
int np_local_seat_number(const LauncherModel* m);

// 1 when the text is only decimal digits with a value from 1 to 65535.
int np_port_text_valid(const char* text);
// The automatic input delay of a match start for the highest peer latency,
// and the prediction for a delay.
int np_start_input_delay(int latency_ms, bool rollback);
int np_start_prediction(int delay);

// The Host Lobby dialog's error line (cleared when the dialog closes).
extern char g_host_create_status[160];

// The clock of the sign-in waits (seconds); tests replace it (null restores
// the UI clock). Either way the waits start again.
void screens_netplay_set_clock(double (*clock)());
