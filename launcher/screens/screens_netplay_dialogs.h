// The netplay dialogs (screens_netplay_dialogs.cpp), each open while its
// model flag is set.
#pragma once

#include "launcher/model.h"
#include "launcher/screens/window.h"

// Every netplay dialog, in the dispatcher's order: Player Name, Network
// Settings, Host Lobby, Join Lobby, Join Direct, Automatch and Match found,
// Ignored & Blocked, Report Message.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th);
