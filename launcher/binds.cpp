// The binding hub: the controller page's keyboard bindings go to the binding
// file of the console being launched, and its labels are kept in the model.
#include <SDL.h>

#include <cstring>

#include "launcher/binds.h"
#include "launcher/pad_store.h"
#include "launcher/snes_pad_layout.h"
#include "launcher/util.h"

namespace {

// Page button -> generic keybinds index.
constexpr unsigned kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// Page button 6 becomes index 2 here but index 4 in the Game Boy Advance table, which leaves out
// indexes 2 and 3. Both tables are read only for buttons below generic_buttons, so that count and
// the table lengths must change together.
constexpr unsigned kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

// kGeneric and kGba share the generic keybinds store and differ in button count and index table;
// the other values have binding calls of their own. SNES has no value here: it runs as kGeneric,
// and is_snes picks out its extra controller steps.
enum class Branch { kGeneric, kGba, kNes, kGenesis, kGb, kPsx, kN64 };

// Gives an empty string, not null, for a missing model, system or tag, so the result can be
// compared directly. It follows that a branch other than kGeneric proves the model and its system
// exist, which is why the console cases below use the model without a null test of their own.
const char* tag_of(const LauncherModel* m) { return (m && m->system && m->system->tag) ? m->system->tag : ""; }

Branch branch_of(const LauncherModel* m) {
  const char* t = tag_of(m);
  if (std::strcmp(t, "gba") == 0) return Branch::kGba;
  if (std::strcmp(t, "nes") == 0) return Branch::kNes;
  if (std::strcmp(t, "genesis") == 0) return Branch::kGenesis;
  if (std::strcmp(t, "gb") == 0 || std::strcmp(t, "gbc") == 0) return Branch::kGb;
  if (std::strcmp(t, "psx") == 0) return Branch::kPsx;
  if (std::strcmp(t, "n64") == 0) return Branch::kN64;
  return Branch::kGeneric;
}

// The binding file of a console with a file of its own: the host's path, or
// the console's default name.
const char* own_path(Branch b) {
  // The host's path wins for every console. It is filled by launcher_binds_load, so that has to
  // run before anything asks for a path. With no host path, NES and PlayStation both fall to the
  // default name.
  if (g_launcher_keybinds_path[0]) return g_launcher_keybinds_path;
  switch (b) {
    case Branch::kGenesis: return "settings.ini";
    case Branch::kGb: return "runtime_prefs.ini";
    case Branch::kN64: return "input.cfg";
    default: return "keybinds.ini";
  }
}

void label(int code, char* out) { launcher_binds_code_label(code, out, kLauncherLabelSize); }

bool is_snes(const LauncherModel* m) { return std::strcmp(tag_of(m), "snes") == 0; }

// The player's controller GUID, empty for a player outside 1-8.
const char* guid_of(const LauncherModel* m, int player) {
  return player >= 1 && player <= 8 ? m->settings.pad_guid[player - 1] : "";
}

// A name worth showing: non-empty and not the generic "Gamepad".
bool real_name(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

unsigned generic_buttons(Branch b) { return b == Branch::kGba ? 10 : 12; }
unsigned generic_index(Branch b, unsigned button) {
  return b == Branch::kGba ? kGbaKbIndex[button] : kKbIndexSnes[button];
}

}  // namespace

void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path) {
  // The paths are copied first because own_path, used by the console cases below, reads the copied
  // keybinds path. The console's files are initialised next, and only then are labels read from
  // them.
  launcher_util::copy_text(g_launcher_config_path, sizeof g_launcher_config_path, config_path);
  launcher_util::copy_text(g_launcher_keybinds_path, sizeof g_launcher_keybinds_path, keybinds_path);
  const Branch b = branch_of(model);
  switch (b) {
    case Branch::kNes: {
      kui_nes_binds_init(own_path(b));
      int mouse = 1, crosshair = 1;
      kui_nes_zapper_get(own_path(b), &mouse, &crosshair);
      model->zapper_mouse = static_cast<uint8_t>(mouse);
      model->zapper_crosshair = static_cast<uint8_t>(crosshair);
      break;
    }
    case Branch::kGenesis: kui_genesis_binds_init(own_path(b)); break;
    case Branch::kGb: kui_gb_binds_init(own_path(b)); break;
    case Branch::kPsx:
      kui_psx_binds_init(own_path(b));
      kui_psx_pad_binds_init(launcher_binds_psx_store_path());
      // Has to follow the initialisation of the pad store, since the names are looked up there.
      launcher_binds_hydrate_psx_pad_names(model);
      break;
    case Branch::kN64:
      kui_n64_binds_init(own_path(b));
      kui_n64_pad_binds_init(launcher_binds_n64_store_path());
      break;
    default: kilnui_keybinds_init(nullptr);
  }
  launcher_binds_refresh(model);
  // launcher_binds_refresh does not touch the twelve camera labels, so they are read here, once
  // the NES file has been initialised.
  if (model && b == Branch::kNes)
    for (unsigned i = 0; i < 12; ++i) label(kui_nes_camera_bind_get(own_path(b), i), model->camera_labels[i]);
  launcher_binds_read_hotkeys(model);
}

void launcher_binds_refresh(LauncherModel* model) {
  for (int p = 1; p <= 8; ++p) reload_player_display(model, p);
}

void reload_player_display(LauncherModel* model, int player) {
  // Labels are rebuilt from the binding files, so a setter writes its file first and then calls
  // this. Players count from 1, while p is the zero-based index into the label arrays. A null
  // model or a player outside 1-8 changes nothing, which also lets launcher_binds_refresh take a
  // null model.
  if (!model || player < 1 || player > 8) return;
  const Branch b = branch_of(model);
  const unsigned p = static_cast<unsigned>(player - 1);
  switch (b) {
    case Branch::kNes:
      if (p < 4)
        for (unsigned i = 0; i < 8; ++i) label(kui_nes_binds_get(own_path(b), p, i), model->key_labels[p][i]);
      return;
    case Branch::kGenesis:
      if (p < 2)
        for (unsigned i = 0; i < 12; ++i) {
          label(kui_genesis_binds_get_key(own_path(b), p, i), model->key_labels[p][i]);
          int type, value, dir;
          kui_genesis_binds_get_pad(own_path(b), p, i, &type, &value, &dir);
          genesis_pad_label(type, value, dir, model->pad_labels[p][i], kLauncherLabelSize);
        }
      return;
    case Branch::kGb:
      if (p == 0)
        for (unsigned i = 0; i < 8; ++i) {
          label(kui_gb_binds_get_slot(own_path(b), i, 0), model->key_labels[0][i]);
          label(kui_gb_binds_get_slot(own_path(b), i, 1), model->alt_key_labels[0][i]);
        }
      return;
    case Branch::kPsx:
      for (int i = 0; i < 24; ++i) {
        // Keys are stored per player and slot, but the controller label is looked up by GUID, so
        // two players with the same GUID show the same controller bindings.
        label(kui_psx_binds_get_slot(own_path(b), player - 1, i, 0), model->key_labels[p][i]);
        label(kui_psx_binds_get_slot(own_path(b), player - 1, i, 1), model->alt_key_labels[p][i]);
        kui_psx_pad_binds_label(launcher_binds_psx_store_path(), guid_of(model, player), i, model->pad_labels[p][i],
                                kLauncherLabelSize);
      }
      return;
    case Branch::kN64:
      for (int i = 0; i < 18; ++i) {
        int type, value;
        // Device 0 is the keyboard, and all eight players read the same entries from it. That is
        // why launcher_binds_set_button refreshes every player after a Nintendo 64 change instead
        // of reloading one.
        kui_n64_binds_get(own_path(b), 0, i, 0, &type, &value);
        kui_n64_binds_label(type, value, model->key_labels[p][i], kLauncherLabelSize);
        kui_n64_pad_binds_source(launcher_binds_n64_store_path(), guid_of(model, player), i, model->pad_labels[p][i],
                                 kLauncherLabelSize);
      }
      return;
    default: break;
  }
  // Only kGeneric and kGba get this far, and they serve players 1 and 2. The labels of players 3-8
  // stay as they were.
  if (player > 2) return;
  for (unsigned i = 0; i < generic_buttons(b); ++i)
    launcher_binds_code_label(kilnui_keybinds_get_button(player, generic_index(b, i)), model->key_labels[player - 1][i],
                              kLauncherLabelSize);
  if (is_snes(model)) snes_gamepad_page_labels(model, player - 1);
}

void launcher_binds_set_button(LauncherModel* model, int player, int button, int code) {
  const Branch b = branch_of(model);
  // These consoles keep two codes for a button, so a plain set goes to slot 0 and leaves the
  // alternative in slot 1 alone.
  if (b == Branch::kGb || b == Branch::kPsx) return launcher_binds_set_button_slot(model, player, button, 0, code);
  if (b == Branch::kN64) {
    if (player < 1 || player > 8 || button < 0 || button > 17) return;
    kui_n64_binds_set(own_path(b), 0, button, 0, 1, code);
    launcher_binds_refresh(model);
    return;
  }
  if (b == Branch::kNes || b == Branch::kGenesis) {
    // NES: players 1-8 are asked for, its file holds four.
    const int players = b == Branch::kNes ? 8 : 2, buttons = b == Branch::kNes ? 8 : 12;
    if (player < 1 || player > players || button < 0 || button >= buttons) return;
    const unsigned p = static_cast<unsigned>(player - 1), i = static_cast<unsigned>(button);
    if (b == Branch::kNes)
      kui_nes_binds_set(own_path(b), p, i, code);
    else
      kui_genesis_binds_set_key(own_path(b), p, i, code);
    reload_player_display(model, player);
    return;
  }
  // Button 10 is accepted for SNES, where it maps to index 6, but refused for Game Boy Advance,
  // whose ten buttons end at 9.
  if (player < 1 || player > 2 || button < 0 || static_cast<unsigned>(button) >= generic_buttons(b)) return;
  kilnui_keybinds_set_button(player, generic_index(b, static_cast<unsigned>(button)), code);
  kilnui_keybinds_save();
  // The label is made straight from the code, without a reload. The null test is needed because a
  // null model also takes the generic branch: its binding is saved, and there is just no label to
  // update.
  if (model) launcher_binds_code_label(code, model->key_labels[player - 1][button], kLauncherLabelSize);
}

void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int code) {
  if (branch_of(model) == Branch::kPsx) {
    if (player < 1 || player > 8 || button < 0 || button > 23 || slot < 0 || slot > 1) return;
    kui_psx_binds_set_slot(own_path(Branch::kPsx), player - 1, button, slot, code);
    reload_player_display(model, player);
    return;
  }
  // Game Boy has one player with eight buttons and two slots each; everything else, other consoles
  // included, is ignored.
  if (branch_of(model) != Branch::kGb || player != 1 || button < 0 || button > 7 || slot < 0 || slot > 1) return;
  kui_gb_binds_set_slot(own_path(Branch::kGb), static_cast<unsigned>(button), static_cast<unsigned>(slot), code);
  reload_player_display(model, 1);
}

void launcher_binds_set_field(LauncherModel* model, int player, int field, int arg, int kind, int value) {
  if (branch_of(model) != Branch::kN64 || player < 1 || player > 8 || field < 0 || field > 17) return;
  const bool pad = kind != 1 && model->settings.player_source[player - 1] == 2;
  kui_n64_binds_set(own_path(Branch::kN64), pad ? 1 : 0, field, arg, kind, value);
  launcher_binds_refresh(model);
}

void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int index, int direction) {
  const Branch b = branch_of(model);
  if ((b == Branch::kPsx || b == Branch::kN64) && player >= 1 && player <= 8) {
    const char* guid = guid_of(model, player);
    // Controller bindings of these two consoles are keyed by GUID, so a player without one has no
    // entry to write to and the call ends here.
    if (button < 0 || button >= (b == Branch::kPsx ? 24 : 18) || !guid[0]) return;
    const char* name = model->pad_names[player - 1];
    if (b == Branch::kPsx) {
      kui_psx_pad_binds_set(launcher_binds_psx_store_path(), guid, button, kind, index, direction);
      kui_psx_pad_binds_remember(launcher_binds_psx_store_path(), guid, name, -1);
    } else {
      // The binding is written twice: to the pad store under the GUID, and to device 1 of the
      // console's own file. For the latter, kind 1 becomes 2, and kind 2 becomes 3 or 4 by the
      // sign of direction: kind 2, index 1, direction -1 is written as kind 4, value 1. Any other
      // kind writes kind 0, value -1.
      kui_n64_pad_binds_set(launcher_binds_n64_store_path(), guid, button, kind, index, direction);
      kui_n64_pad_binds_remember(launcher_binds_n64_store_path(), guid, name, -1);
      // The runners read the shared controller device of their own file.
      if (kind == 1)
        kui_n64_binds_set(own_path(b), 1, button, 0, 2, index);
      else if (kind == 2)
        kui_n64_binds_set(own_path(b), 1, button, 0, direction >= 0 ? 3 : 4, index);
      else
        kui_n64_binds_set(own_path(b), 1, button, 0, 0, -1);
    }
    reload_player_display(model, player);
    return;
  }
  // SNES has to be handled before the Genesis test, which would return for it because its branch
  // is kGeneric.
  if (is_snes(model)) {
    if (player >= 1 && player <= 2) snes_gamepad_set_button(model, player - 1, button, kind, index, direction);
    return;
  }
  if (b != Branch::kGenesis || player < 1 || player > 2 || button < 0 || button > 11) return;
  // A kind other than 1 or 2 becomes type 0, and its index is then replaced by 0, so no leftover
  // index reaches the file.
  const int type = kind == 1 ? 1 : kind == 2 ? 2 : 0;
  kui_genesis_binds_set_pad(own_path(Branch::kGenesis), static_cast<unsigned>(player - 1),
                            static_cast<unsigned>(button), type, type ? index : 0, direction);
  reload_player_display(model, player);
}

void launcher_binds_reset_player(LauncherModel* model, int player) {
  const Branch b = branch_of(model);
  if (b == Branch::kNes || b == Branch::kGenesis || b == Branch::kGb) {
    if (player < 1 || player > (b == Branch::kNes ? 8 : b == Branch::kGenesis ? 2 : 1)) return;
    const unsigned p = static_cast<unsigned>(player - 1);
    if (b == Branch::kNes) kui_nes_binds_reset(own_path(b), p);
    if (b == Branch::kGenesis) kui_genesis_binds_reset(own_path(b), p);
    if (b == Branch::kGb) kui_gb_binds_reset(own_path(b));
    reload_player_display(model, player);
    return;
  }
  if (b == Branch::kPsx || b == Branch::kN64) {
    if (player < 1 || player > 8) return;
    const char* guid = guid_of(model, player);
    if (b == Branch::kPsx) {
      // Only one side is reset: the controller's bindings when the player has a GUID, otherwise
      // the player's keys. launcher_model_set_source empties the GUID when a player is moved off a
      // controller, which makes the keyboard the target again.
      if (guid[0])
        kui_psx_pad_binds_reset(launcher_binds_psx_store_path(), guid);
      else
        kui_psx_binds_reset(own_path(b), player - 1);
      reload_player_display(model, player);
    } else {
      if (model->settings.player_source[player - 1] == 2 && guid[0]) {
        // launcher_binds_set_pad_button writes each choice to both the pad store and device 1, so
        // both are reset together. Resetting one alone would let the page's labels and the
        // console's own file disagree.
        kui_n64_pad_binds_reset(launcher_binds_n64_store_path(), guid);
        kui_n64_binds_reset_device(own_path(b), 1);
      } else {
        kui_n64_binds_reset_device(own_path(b), 0);
      }
      launcher_binds_refresh(model);
    }
    return;
  }
  if (player < 1 || player > 2) return;
  kilnui_keybinds_reset_player(player);
  kilnui_keybinds_save();
  if (is_snes(model)) snes_gamepad_reset_player(player - 1);
  if (model && model->system) reload_player_display(model, player);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* model) {
  if (branch_of(model) != Branch::kPsx) return;
  const char* store = launcher_binds_psx_store_path();
  for (int p = 0; p < 8; ++p) {
    const char* guid = model->settings.pad_guid[p];
    // Leaves alone players who are not on a controller, have no GUID to look up, or already have a
    // name worth showing.
    if (model->settings.player_source[p] != 2 || !guid[0] || real_name(model->pad_names[p])) continue;
    char name[64];
    kui_psx_pad_binds_name(store, guid, name, sizeof name);
    // The stored name has priority; the fallback made from the GUID is used when the store gives
    // nothing or just the generic name.
    if (!real_name(name)) launcher_binds_fallback_pad_name(guid, name, sizeof name);
    launcher_util::copy_text(model->pad_names[p], sizeof model->pad_names[p], name);
  }
}
