// The netplay pages before a room (mode choice, lobby list, sign-in) and the
// netplay footers (screens_netplay.cpp); the Host Lobby dialog
// (screens_netplay_host.h) and the other netplay dialogs
// (screens_netplay_dialogs.h) come with this header. All of it is drawn only
// when the host supplies a netplay service.
#pragma once

#include "launcher/screens/window.h"
#include "launcher/model.h"
#include "launcher/screens/screens_netplay_dialogs.h"
#include "launcher/screens/screens_netplay_host.h"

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

// The local player's seat number (1-based) for the player panel's heading.
int np_local_seat_number(const LauncherModel* m);

// The automatic input delay of a match start for the highest peer latency,
// and the prediction for a delay.
int np_start_input_delay(int latency_ms, bool rollback);
int np_start_prediction(int delay);

// The clock of the sign-in waits (seconds); tests replace it (null restores
// the UI clock). Either way the waits start again.
void screens_netplay_set_clock(double (*clock)());
