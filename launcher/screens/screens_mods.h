// The mod screens of the mods page and the pieces they share.
#pragma once

#include <stdint.h>

#include "launcher/screens/window.h"
#include "launcher/model.h"

void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme);
// Turns every feature the user can see on or off; a refused change puts the
// earlier ones back.
void set_all_mod_features(LauncherModel* model, bool enable);

// Searches (ASCII case ignored) and the features' list order.
bool mod_text_matches(const char* query, const KilnLauncherCModPackage& package);
bool mod_feature_text_matches(const char* query, const KilnLauncherCModFeature& feature);
bool mod_feature_less(const KilnLauncherCModFeature& a, const KilnLauncherCModFeature& b);

// The author line with its links.
void draw_linkified_mod_author(const char* author, const KilnLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme);
// Only http and https links from mod records are opened.
bool mod_link_openable(const char* url);
// A link from a mod record; true when it was clicked and opened.
bool draw_mod_link(const char* label, const char* url, const LauncherTheme& theme);

// The option editors; true on a committed change, with the new value text
// in out (128 bytes).
bool draw_mod_text_option(const KilnLauncherCModOption& option, char* out);
bool draw_mod_integer_option(const KilnLauncherCModOption& option, char* out);
// The integer editor's reading of a value text and its commit rule.
int64_t parse_mod_integer(const char* text, int64_t minimum);
int64_t snap_mod_integer(int64_t value, int64_t minimum, int64_t maximum, int64_t step);

// The host's mod step before a game starts: 1 when the game may start (no
// table or apply call, or the call succeeded), 0 with the reason in the
// status line.
int launcher_mods_apply(LauncherModel* model);
