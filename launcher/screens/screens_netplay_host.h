// The Host Lobby dialog (screens_netplay_host.cpp), opened by the netplay
// page's footer and drawn with the other netplay dialogs.
#pragma once

#include "launcher/model.h"
#include "launcher/netplay.h"
#include "launcher/screens/window.h"

// The dialog, open while np_host_open is set: lobby name, type and seats,
// spectators, the advertised address and port, the password, and Create
// Lobby.
void np_draw_host_modal(LauncherModel* m, const LauncherTheme* th, const KilnLauncherCNetplayCallbacks* t);

// 1 when the text is only decimal digits with a value from 1 to 65535.
int np_port_text_valid(const char* text);

// The Host Lobby dialog's error line (cleared when the dialog closes).
extern char g_host_create_status[160];
