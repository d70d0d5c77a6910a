// The widgets every screen draws with, the theme they draw in, and the item
// log that lets tests find what was drawn by its label.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/screens/window.h"

// The theme of the frame being drawn (null outside a frame).
extern const LauncherTheme* g_th;

// Assets beside the program ("assets/img/...", "assets/fonts/...").
std::string asset(const char* rel);
std::string asset_with_base(const char* rel, const char* base);

// The call-to-action button, the eyebrow heading, the ok/warning mark, a
// text cut at its start to a width, an image fitted into a box, colours.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon);
void eyebrow_tracked(const char* text);
void state_mark(bool ok, const LauncherTheme& theme);
void elide_left(const char* text, float max_width, char* out, size_t out_size);
void image_fit(const LauncherTexture& texture, float max_width, float max_height);
ImVec4 col(const LauncherRgba& c);
ImU32 u32(const LauncherRgba& c, float alpha_mul = 1.0f);

// A selectable whose text is drawn as data, never read as a widget label
// or a format; the caller pushes an id. size as for ImGui::Selectable.
bool data_selectable(const char* text, bool selected, ImVec2 size = ImVec2(0, 0));

// Item log: when on, the screens record every labelled button, checkbox and
// text they draw with its rectangle, so tests can find items by label.
struct LoggedItem {
  std::string label;
  ImVec2 min, max;
  bool enabled;
  std::string window;
};
void screens_item_log_enable(bool on);
std::vector<LoggedItem>& screens_item_log();
void screens_log_item(const char* label, bool enabled = true);
// A tooltip's text as "tooltip:<text>", without a rectangle or window.
void screens_log_tooltip(const char* tip);
// A button showing label as given, recorded in the item log (as disabled
// inside a disabled block).
bool screens_logged_button(const char* label, ImVec2 size = ImVec2(0, 0));
