// What the netplay pages (screens_netplay.cpp), the Host Lobby dialog
// (screens_netplay_host.cpp) and the other netplay dialogs
// (screens_netplay_dialogs.cpp) draw with: labelled widgets that record
// themselves in the item log, service text drawn as data, the modals that
// are open while their model flag is set, and the calls of optional service
// slots.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "launcher/model.h"
#include "launcher/netplay.h"
#include "launcher/screens/window.h"

namespace np_ui {

using Table = KilnLauncherCNetplayCallbacks;

const char* tr(const char* s);

// Labelled widgets that also record themselves in the item log. The labels
// are the launcher's own texts.
bool btn(const char* label, ImVec2 size = ImVec2(0, 0));
void txt(const char* t);
void txt_col(const LauncherRgba& c, const char* t);
void txt_wrap(const LauncherRgba& c, const char* t, float wrap);
void gap(float h);
void tooltip(const char* t);

// Text that came from the service or another player, made ready for
// display (emoji) and drawn as data.
void data_text(const LauncherRgba& c, const char* t, size_t size = 256);

bool has_text(const char* s);

// A country's flag followed by the next item on the same line; nothing for
// a code that is not two letters.
void flag_then(const LauncherTheme* th, const char* code);

// Why the chosen media cannot be used for netplay, or the fallback text.
const char* disc_message(const LauncherModel* m, const char* fallback);

// A modal that is open exactly while its flag is set.
bool flag_modal(const char* title, bool open, float width = 0);
void end_flag_modal(bool still_open);

// An optional slot's result, or the fallback (int) or "" (text) when the
// slot is null; a null text reads as "".
int call_int(int (*fn)(void*), void* user, int fallback = 0);
const char* call_text(const char* (*fn)(void*), void* user);

}  // namespace np_ui
