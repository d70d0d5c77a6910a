// Shared pieces of the controller screens (the player cards, the controller
// page, its bindings table, the hotkeys and input cards and the assist tools
// view): labelled widgets that record themselves in the item log, widgets
// that draw user data as plain text, UTF-8-safe text cutting, and the pad
// profile calls of the binding hub as the page sees them.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>

#include "launcher/screens/screens.h"
#include "launcher/screens/widgets.h"

namespace ctl {

const char* tr(const char* s);

// Copies src into dst (size bytes), cut at a UTF-8 character boundary so a
// multi-byte character is never split; always terminated.
void copy_utf8(char* dst, size_t size, const char* src);
// snprintf into buf, then trims a character the cut left incomplete.
void format(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// A button with a fixed label of the launcher (translated, logged).
bool button(const char* label, ImVec2 size = ImVec2(0, 0));
// A button showing text as data: the widget's identifier is id, the text is
// drawn verbatim (no "##" handling, no format), centred and clipped. bg,
// when given, colours the button in every state.
bool data_button(const char* id, const char* text, ImVec2 size, const ImVec4* bg = nullptr, const ImVec4* fg = nullptr);
// A selectable item showing text as data.
bool data_selectable(const char* id, const char* text, bool selected, bool enabled = true);
// A combo of the given width whose preview text is data.
bool data_combo_begin(const char* id, const char* preview, float width);
bool checkbox(const char* label, bool* value);
void text(const char* t);
void text_col(const LauncherRgba& c, const char* t);
void text_wrapped_col(const LauncherRgba& c, const char* t);
void gap(float h);
using ::u32;
// The console tag of the model's profile ("" without one).
const char* tag_of(const LauncherModel* m);
bool tag_is(const LauncherModel* m, const char* tag);
// The key name of a scancode, or "(unbound)" when not positive or nameless.
void key_name(int code, char* out, size_t size);

// The controller text of an assist shortcut: the pad label, written as
// "select + ..." for a single input on the PlayStation, where such shortcuts
// fire with Select held.
void assist_pad_text(const LauncherModel* m, int code, char* out, size_t size);

// The pad-profile calls of the binding hub that the controller screens make
// (save, rename and delete a controller's profile, apply a profile when a
// controller is chosen, fill the PlayStation's controller names).
enum class PadCall {
  kSaveSnes,
  kRenameSnes,
  kDeleteSnes,
  kApplySnes,
  kSaveN64,
  kRenameN64,
  kDeleteN64,
  kRenamePsx,
  kDeletePsx,
  kApplyPsx,
  kHydratePsx,
  kSavePsxPad,
  kSavePsxKeyboard,
};
// player: 1-based for the save, rename, delete and SNES apply calls, 0-based
// for the PlayStation apply call, as the hub takes them.
void call(PadCall what, LauncherModel* m, int player, const char* name = nullptr);
// The PlayStation pad store's known controllers.
int psx_known_count();
bool psx_known_at(int i, char* guid, size_t guid_size, char* name, size_t name_size);
bool psx_name_is_custom(const char* guid);

// The Auto Map sequence of the bindings table (-1 when idle).
extern int s_automap_player;
extern int s_automap_i;

// The PlayStation keyboard table's duplicate check: how often a label occurs
// among a player's 48 labels, and the names of the other buttons bound to it
// (for the same button only its other slot), joined by ", ", at most 160
// bytes.
int psx_label_occurrences(const LauncherModel* m, int player, const char* label);
std::string psx_also_bound(const LauncherModel* m, int player, int button, int slot, const char* label);

// The bindings child of the controller page.
void draw_bindings_child(LauncherModel* m, const LauncherTheme* th);

}  // namespace ctl
