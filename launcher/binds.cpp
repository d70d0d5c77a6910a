// The binding hub: the controller page's keyboard bindings go to the binding
// file of the console being launched, and its labels are kept in the model.
#include <SDL.h>

#include <cstring>

#include "launcher/binds.h"
#include "launcher/util.h"

char g_launcher_config_path[512] = "";
char g_launcher_keybinds_path[512] = "";

namespace {

// Page button -> generic keybinds index.
constexpr unsigned kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
constexpr unsigned kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

enum class Branch { kGeneric, kGba, kOther };

const char* tag_of(const LauncherModel* m) { return (m && m->system && m->system->tag) ? m->system->tag : ""; }

// Consoles with binding files of their own (PlayStation, N64, NES, Genesis,
// Game Boy) are not handled by this hub yet; every call on them is a no-op
// rather than a write of the generic format into their file.
Branch branch_of(const LauncherModel* m) {
  const char* t = tag_of(m);
  if (std::strcmp(t, "gba") == 0) return Branch::kGba;
  static constexpr const char* kOwnFiles[] = {"psx", "n64", "nes", "genesis", "gb", "gbc"};
  for (const char* o : kOwnFiles)
    if (std::strcmp(t, o) == 0) return Branch::kOther;
  return Branch::kGeneric;
}

unsigned generic_buttons(Branch b) { return b == Branch::kGba ? 10 : 12; }
unsigned generic_index(Branch b, unsigned button) {
  return b == Branch::kGba ? kGbaKbIndex[button] : kKbIndexSnes[button];
}

}  // namespace

void launcher_binds_code_label(int code, char* out, unsigned size) {
  const char* text = "(unbound)";
  if (code >= 513 && code <= 517) {
    text = kMouseNames[code - 513];
  } else if (code > 0 && code < SDL_NUM_SCANCODES) {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (name && *name) text = name;
  }
  launcher_util::copy_text(out, size, text);
}

const char* launcher_binds_config_path(void) {
  return g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path) {
  launcher_util::copy_text(g_launcher_config_path, sizeof g_launcher_config_path, config_path);
  launcher_util::copy_text(g_launcher_keybinds_path, sizeof g_launcher_keybinds_path, keybinds_path);
  if (branch_of(model) != Branch::kOther) kilnui_keybinds_init(nullptr);
  launcher_binds_refresh(model);
  launcher_binds_read_hotkeys(model);
}

void launcher_binds_refresh(LauncherModel* model) {
  for (int p = 1; p <= 8; ++p) reload_player_display(model, p);
}

void reload_player_display(LauncherModel* model, int player) {
  if (!model || player < 1 || player > 2) return;
  const Branch b = branch_of(model);
  if (b == Branch::kOther) return;
  for (unsigned i = 0; i < generic_buttons(b); ++i)
    launcher_binds_code_label(kilnui_keybinds_get_button(player, generic_index(b, i)), model->key_labels[player - 1][i],
                              kLauncherLabelSize);
}

void launcher_binds_set_button(LauncherModel* model, int player, int button, int code) {
  const Branch b = branch_of(model);
  if (b == Branch::kOther || player < 1 || player > 2 || button < 0 ||
      static_cast<unsigned>(button) >= generic_buttons(b))
    return;
  kilnui_keybinds_set_button(player, generic_index(b, static_cast<unsigned>(button)), code);
  kilnui_keybinds_save();
  if (model) launcher_binds_code_label(code, model->key_labels[player - 1][button], kLauncherLabelSize);
}

void launcher_binds_set_button_slot(LauncherModel*, int, int, int, int) {
  // Only the consoles with two slots per button use this.
}

void launcher_binds_reset_player(LauncherModel* model, int player) {
  if (player < 1 || player > 2 || branch_of(model) == Branch::kOther) return;
  kilnui_keybinds_reset_player(player);
  kilnui_keybinds_save();
  if (model && model->system) reload_player_display(model, player);
}
