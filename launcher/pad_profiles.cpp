// Remembered controller profiles of the binding hub (SNES, Nintendo 64,
// PlayStation) and the NES camera keys and light gun.
#include "launcher/pad_profiles.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/bind_text.h"
#include "launcher/binds.h"
#include "launcher/snes_pad_layout.h"
#include "launcher/pad_store.h"
#include "launcher/util.h"

namespace {

using namespace bind_text;
using launcher_util::clamp;

// Tolerates a null model, system or tag. The public routines rely on this as their null check, so
// it has to come before any other use of the model.
bool tag_is(const LauncherModel* m, const char* tag) {
  return m && m->system && m->system->tag && std::strcmp(m->system->tag, tag) == 0;
}

LauncherSettings& S(LauncherModel* m) { return m->settings; }

// Here and in the helpers below, p counts from 0 and is not range checked. The public routines
// mostly take players from 1, check them and subtract 1.
const char* guid_of(const LauncherModel* m, int p) { return m->settings.pad_guid[p]; }
bool has_guid(const LauncherModel* m, int p) { return m->settings.pad_guid[p][0] != '\0'; }
// Source 2 is a controller; delete_profile uses source 1 for the keyboard. A GUID may still be
// stored while another source is active, so many callers test both.
bool uses_pad(const LauncherModel* m, int p) { return m->settings.player_source[p] == 2; }

// A name worth showing: non-empty and not the generic "Gamepad".
bool real_name(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

// Changes only the name shown in the model; saving it to a profile is a separate step.
void set_name(LauncherModel* m, int p, const char* name) {
  launcher_util::copy_text(m->pad_names[p], sizeof m->pad_names[p], name);
}

std::string fallback_name(const char* guid) {
  char buf[64];
  launcher_binds_fallback_pad_name(guid, buf, sizeof buf);
  return buf;
}

// The connected controller a player's GUID names: the one with the player's
// instance id when two share the GUID, else the first.
const LauncherGamepadInfo* connected(const LauncherModel* m, int p, const LauncherGamepadInfo* pads, int count) {
  const LauncherGamepadInfo* first = nullptr;
  for (int i = 0; pads && i < count; ++i) {
    if (std::strcmp(pads[i].guid, guid_of(m, p)) != 0) continue;
    // The reference holds the instance id plus 1, so 0 can mean "none": a controller with id 0 is
    // stored as 1 and still matches here.
    if (m->pad_instance_ref[p] == pads[i].instance_id + 1) return &pads[i];
    if (!first) first = &pads[i];
  }
  return first;
}

// The controller instance of a player: the id, or none.
void set_instance(LauncherModel* m, int p, const LauncherGamepadInfo* pad) {
  // pad_instance is 0 both for no controller and for instance id 0. Only pad_instance_ref tells
  // the two apart, so both must be set together.
  S(m).pad_instance[p] = pad ? pad->instance_id : 0;
  m->pad_instance_ref[p] = pad ? pad->instance_id + 1 : 0;
}

void reload_all(LauncherModel* m) { launcher_binds_refresh(m); }

// Each controller has its own section in the config file, named by its GUID: "abc" gives
// "Controller.abc".
std::string controller_section(const char* guid) { return std::string("Controller.") + guid; }

void write_profile(const char* guid, const char* key, const std::string& value) {
  launcher_ini_kv_write(launcher_binds_config_path(), controller_section(guid).c_str(), key, value.c_str());
}

bool snes_player(const LauncherModel* m, int player) { return tag_is(m, "snes") && player >= 1 && player <= 2; }

// Gives a player who is set to a controller but has no GUID yet the first suitable connected one.
// A player who already has a GUID is left alone.
void hydrate_snes_player(LauncherModel* m, int p, const LauncherGamepadInfo* pads, int count) {
  if (!uses_pad(m, p) || has_guid(m, p)) return;
  const int other = 1 - p;
  const bool other_pad = uses_pad(m, other) && has_guid(m, other);
  for (int i = 0; pads && i < count; ++i) {
    // Controllers without a GUID are skipped, as no profile could be found for them. So is one
    // with the other player's GUID, which means two controllers sharing a GUID are not spread over
    // both players here.
    if (!pads[i].guid[0] || (other_pad && std::strcmp(pads[i].guid, guid_of(m, other)) == 0)) continue;
    launcher_model_set_source(m, p, 2, pads[i].instance_id, pads[i].name, pads[i].guid);
    // Must follow the source change, because the profile is looked up by the player's GUID and
    // nothing is applied without one.
    launcher_binds_apply_snes_pad_profile(m, p + 1);
    return;
  }
}

// --- Nintendo 64 and PlayStation -------------------------------------------

bool pad_player(const LauncherModel* m, const char* tag, int player) {
  return tag_is(m, tag) && player >= 1 && player <= 8;
}

// Whether another controller player than p holds guid.
bool guid_taken(const LauncherModel* m, int p, const char* guid) {
  // The source is tested as well as the GUID, so a player who has moved to the keyboard does not
  // block the controller whose GUID is still stored.
  for (int q = 0; q < 8; ++q)
    if (q != p && uses_pad(m, q) && std::strcmp(guid_of(m, q), guid) == 0) return true;
  return false;
}

// The name a PlayStation profile is saved under at launch, with the
// connected controller's name taking over for a name the user did not give.
void psx_launch_save(LauncherModel* m, int p, const LauncherGamepadInfo* pads, int count) {
  const char* store = launcher_binds_psx_store_path();
  const char* guid = guid_of(m, p);
  // A name the user gave is kept over the device's own. The flag is passed back to the save below,
  // so saving does not turn one kind of name into the other.
  const int custom = kui_psx_pad_binds_name_is_custom(store, guid);
  std::string name;
  if (custom) {
    char stored[64];
    kui_psx_pad_binds_name(store, guid, stored, sizeof stored);
    name = stored[0] ? stored : fallback_name(guid);
  } else {
    name = real_name(m->pad_names[p]) ? std::string(m->pad_names[p]) : fallback_name(guid);
    // The connected device's name replaces the shown or fallback name chosen just above, and the
    // model is updated to match what gets saved.
    if (const LauncherGamepadInfo* pad = connected(m, p, pads, count); pad && pad->name[0]) {
      name = pad->name;
      set_name(m, p, pad->name);
      set_instance(m, p, pad);
    }
  }
  kui_psx_pad_binds_save_profile(store, guid, name.c_str(), custom, clamp(S(m).deadzone_pct[p], 0, 100));
}

}  // namespace

// --- SNES -------------------------------------------------------------------

int snes_profile_get(const char* guid, const char* key, char* out, unsigned out_size) {
  // Emptied before any check, so a caller that passes a buffer finds an empty string after a
  // failure. A null out is allowed and turns the call into a test for existence.
  if (out && out_size) out[0] = '\0';
  std::string text;
  if (launcher_util::empty(guid) || !key || !read_whole(launcher_binds_config_path(), text)) return 0;
  std::string value;
  if (!section_value(text, controller_section(guid), key, value)) return 0;
  value.erase(0, skip_blanks(value));
  while (!value.empty() && is_blank(value.back())) value.pop_back();
  if (out && out_size) launcher_util::copy_text(out, out_size, value.c_str());
  // A value that is empty after trimming counts as missing. Deleting a profile depends on this,
  // since it blanks the keys instead of removing them.
  return value.empty() ? 0 : 1;
}

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player) {
  if (!snes_player(model, player) || !has_guid(model, player - 1)) return 0;
  const char* guid = guid_of(model, player - 1);
  // Either key is enough to make a profile. A section with only a deadzone does not count, nor
  // does a deleted one, whose keys are blank.
  return snes_profile_get(guid, "Controls", nullptr, 0) || snes_profile_get(guid, "Name", nullptr, 0) ? 1 : 0;
}

void launcher_binds_save_snes_gamepad(LauncherModel* model, int player) {
  if (!snes_player(model, player) || !has_guid(model, player - 1)) return;
  const int p = player - 1;
  char items[kSnesLayoutItems][kSnesItemSize];
  // The layout is read back from the config for this player and joined into a single value, the
  // same form that applying the profile later copies to the player's own mapping key.
  snes_gamepad_read_config_order(p, items);
  write_profile(guid_of(model, p), "Controls", snes_gamepad_join_layout(items));
  write_profile(guid_of(model, p), "Deadzone", std::to_string(clamp(S(model).deadzone_pct[p], 0, 100)));
  // With no name to show, the key is not written, so a name saved earlier survives.
  if (model->pad_names[p][0]) write_profile(guid_of(model, p), "Name", model->pad_names[p]);
}

// A name with a line break is refused because the value has to stay on one line of the config
// file; the rest would be read as a line of its own.
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name) {
  if (!snes_player(model, player) || !has_guid(model, player - 1) || launcher_util::empty(name) || has_line_break(name))
    return;
  write_profile(guid_of(model, player - 1), "Name", name);
  write_profile(guid_of(model, player - 1), "NameCustom", "1");
  set_name(model, player - 1, name);
}

// Blanks the keys, which snes_profile_get then reports as missing. Unlike delete_profile for the
// other consoles, the player keeps the controller and its GUID.
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player) {
  if (!snes_player(model, player) || !has_guid(model, player - 1)) return;
  for (const char* key : {"Controls", "Name", "Deadzone"}) write_profile(guid_of(model, player - 1), key, "");
  write_profile(guid_of(model, player - 1), "NameCustom", "0");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player) {
  if (!snes_player(model, player) || !has_guid(model, player - 1)) return;
  const int p = player - 1;
  const char* guid = guid_of(model, p);
  char value[768];
  // Only a saved layout overwrites the player's mapping; without one the current mapping stays in
  // place.
  if (snes_profile_get(guid, "Controls", value, sizeof value))
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", snes_gamepad_layout_key(p), value);
  // A missing deadzone becomes 10 percent, so the previous controller's value does not carry over.
  // A saved one is limited to 0..100: "130" gives 100, and text that is not a number gives 0.
  S(model).deadzone_pct[p] =
      snes_profile_get(guid, "Deadzone", value, sizeof value) ? clamp(std::atoi(value), 0, 100) : 10;
  if (snes_profile_get(guid, "Name", value, sizeof value)) set_name(model, p, value);
  // Comes last, so the display is reloaded after the mapping has been written to the file.
  reload_player_display(model, player);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count) {
  if (!tag_is(model, "snes")) return;
  // The order matters: player 2 is filled after player 1 and sees the GUID just given out. With
  // one controller and both players waiting, player 1 gets it and player 2 stays without.
  hydrate_snes_player(model, 0, pads, count);
  hydrate_snes_player(model, 1, pads, count);
  for (int p = 0; p < 2; ++p) {
    if (!uses_pad(model, p) || !has_guid(model, p)) continue;
    char name[64];
    // A name saved in the profile wins over the one the connected device reports.
    if (snes_profile_get(guid_of(model, p), "Name", name, sizeof name)) {
      set_name(model, p, name);
    } else if (const LauncherGamepadInfo* pad = connected(model, p, pads, count)) {
      set_name(model, p, pad->name);
      set_instance(model, p, pad);
    }
  }
}

// --- Nintendo 64 and PlayStation -------------------------------------------

namespace {

// The calls of one console's controller profile store.
struct PadProfileStore {
  // Compared with the running system's tag through pad_player, so a call for the wrong console
  // does nothing.
  const char* tag;
  const char* (*path)();
  void (*save)(const char* path, const char* guid, const char* name, int custom, int deadzone);
  int (*is_custom)(const char* path, const char* guid);
  void (*rename)(const char* path, const char* guid, const char* name);
  void (*del)(const char* path, const char* guid);
  void (*reload)(LauncherModel* model, int player);  // what the page shows again after a save
};

// The N64 reload ignores the player and refreshes all bindings, while the PlayStation store
// reloads just the display of the player it is given.
const PadProfileStore kN64Store = {"n64",
                                   launcher_binds_n64_store_path,
                                   kui_n64_pad_binds_save_profile,
                                   kui_n64_pad_binds_name_is_custom,
                                   kui_n64_pad_binds_rename,
                                   kui_n64_pad_binds_delete,
                                   [](LauncherModel* model, int) { reload_all(model); }};
const PadProfileStore kPsxStore = {"psx",
                                   launcher_binds_psx_store_path,
                                   kui_psx_pad_binds_save_profile,
                                   kui_psx_pad_binds_name_is_custom,
                                   kui_psx_pad_binds_rename,
                                   kui_psx_pad_binds_delete,
                                   reload_player_display};

void save_profile(const PadProfileStore& st, LauncherModel* model, int player) {
  if (!pad_player(model, st.tag, player)) return;
  const int p = player - 1;
  if (!uses_pad(model, p) || !has_guid(model, p)) return;
  const char* store = st.path();
  // An empty name or the generic "Gamepad" is replaced by one derived from the GUID, so the
  // profile is not stored under a name that says nothing.
  const std::string name = real_name(model->pad_names[p]) ? model->pad_names[p] : fallback_name(guid_of(model, p));
  // The store's present custom flag is handed back unchanged, so an ordinary save does not mark a
  // name as the user's or drop that mark.
  st.save(store, guid_of(model, p), name.c_str(), st.is_custom(store, guid_of(model, p)),
          clamp(S(model).deadzone_pct[p], 0, 100));
  set_name(model, p, name.c_str());
  st.reload(model, player);
}

// Needs a GUID but not an active controller source, so a player now on another source can still
// rename the profile of the stored GUID.
void rename_profile(const PadProfileStore& st, LauncherModel* model, int player, const char* name) {
  if (!pad_player(model, st.tag, player) || !has_guid(model, player - 1) || launcher_util::empty(name) ||
      has_line_break(name))
    return;
  st.rename(st.path(), guid_of(model, player - 1), name);
  set_name(model, player - 1, name);
}

// Deletes a profile; every player on a controller with that GUID goes back
// to the keyboard.
void delete_profile(const PadProfileStore& st, LauncherModel* model, int player) {
  if (!pad_player(model, st.tag, player) || !has_guid(model, player - 1)) return;
  // A copy, not a pointer into the model: the loop below changes the sources of players, possibly
  // including this one, while the GUID is still being compared.
  const std::string guid = guid_of(model, player - 1);
  st.del(st.path(), guid.c_str());
  for (int q = 0; q < 8; ++q)
    if (uses_pad(model, q) && guid == guid_of(model, q)) launcher_model_set_source(model, q, 1, 0, nullptr, nullptr);
  reload_all(model);
}

}  // namespace

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player) { save_profile(kN64Store, model, player); }
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name) {
  rename_profile(kN64Store, model, player, name);
}
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player) { delete_profile(kN64Store, model, player); }

void launcher_binds_save_psx_gamepad(LauncherModel* model, int player) { save_profile(kPsxStore, model, player); }
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name) {
  rename_profile(kPsxStore, model, player, name);
}
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player) { delete_profile(kPsxStore, model, player); }

// Writes the key bindings to the file first, then reloads the player's display from what was
// saved.
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player) {
  if (!pad_player(model, "psx", player)) return;
  kui_psx_binds_save(launcher_binds_file_or("keybinds.ini"));
  reload_player_display(model, player);
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index) {
  if (!tag_is(model, "psx")) return;
  // The index counts from 0 here, unlike the player number of the routines above, and is clamped
  // instead of refused: -1 becomes 0 and 9 becomes 7. The reload below takes a number from 1,
  // hence p + 1.
  const int p = clamp(player_index, 0, 7);
  if (!uses_pad(model, p) || !has_guid(model, p)) return;
  const char* store = launcher_binds_psx_store_path();
  char name[64];
  kui_psx_pad_binds_name(store, guid_of(model, p), name, sizeof name);
  // An empty or generic stored name leaves the shown one alone, while the deadzone is taken from
  // the store either way.
  if (real_name(name)) set_name(model, p, name);
  S(model).deadzone_pct[p] = kui_psx_pad_binds_deadzone(store, guid_of(model, p));
  reload_player_display(model, p + 1);
}

int launcher_binds_psx_known_count(void) { return kui_psx_pad_binds_known_count(launcher_binds_psx_store_path()); }

int launcher_binds_psx_known_at(int i, char* guid_out, unsigned guid_size, char* name_out, unsigned name_size) {
  return kui_psx_pad_binds_known_at(launcher_binds_psx_store_path(), i, guid_out, guid_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
  if (launcher_util::empty(guid)) return 0;
  return kui_psx_pad_binds_name_is_custom(launcher_binds_psx_store_path(), guid);
}

// Settles the controller of each visible player in two steps: first a GUID is found for a player
// without one, then the name and instance are matched to what is connected now.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count) {
  if (!tag_is(model, "psx")) return;
  // With the count at 0, a null list takes the same path as "nothing connected" and pads[0] is not
  // read.
  if (!pads) count = 0;
  const char* store = launcher_binds_psx_store_path();
  const int visible = launcher_model_visible_player_count(model);
  for (int p = 0; p < visible; ++p) {
    if (!uses_pad(model, p)) continue;
    if (!has_guid(model, p) && count > 0) {
      // The first controller is the answer when no free one is found. With A and B connected and
      // player 1 on A, player 2 gets B; with only A connected, player 2 shares A.
      const LauncherGamepadInfo* pick = &pads[0];
      for (int i = 0; i < count; ++i)
        if (pads[i].guid[0] && !guid_taken(model, p, pads[i].guid)) {
          pick = &pads[i];
          break;
        }
      launcher_model_set_source(model, p, 2, pick->instance_id, pick->name, pick->guid);
    } else if (!has_guid(model, p)) {
      char guid[40], name[64];
      // The store reports the end of its list by returning 0, which ends the loop.
      for (int i = 0; kui_psx_pad_binds_known_at(store, i, guid, sizeof guid, name, sizeof name); ++i) {
        if (guid_taken(model, p, guid)) continue;
        char stored[64];
        kui_psx_pad_binds_name(store, guid, stored, sizeof stored);
        launcher_model_set_source(model, p, 2, 0, real_name(stored) ? stored : fallback_name(guid).c_str(), guid);
        break;
      }
    }
    if (!has_guid(model, p)) continue;
    char stored[64];
    kui_psx_pad_binds_name(store, guid_of(model, p), stored, sizeof stored);
    if (const LauncherGamepadInfo* pad = connected(model, p, pads, count)) {
      set_instance(model, p, pad);
      // A name the user gave is shown as stored and the device's name is ignored. Otherwise a
      // changed, non-generic device name is shown and remembered in the store.
      if (kui_psx_pad_binds_name_is_custom(store, guid_of(model, p))) {
        if (stored[0]) set_name(model, p, stored);
      } else if (real_name(pad->name) && std::strcmp(pad->name, model->pad_names[p]) != 0) {
        set_name(model, p, pad->name);
        kui_psx_pad_binds_remember(store, guid_of(model, p), pad->name, -1);
      }
    } else {
      // The controller is not connected, so its instance is cleared. The name comes from the
      // store, else stays as shown if it is a real one, else is derived from the GUID.
      set_instance(model, p, nullptr);
      if (real_name(stored))
        set_name(model, p, stored);
      else if (!real_name(model->pad_names[p]))
        set_name(model, p, fallback_name(guid_of(model, p)).c_str());
    }
  }
}

// Goes over all eight players, not just the visible ones, and saves a profile for each one on a
// controller with a GUID.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count) {
  if (!tag_is(model, "psx")) return;
  if (!pads) count = 0;
  for (int p = 0; p < 8; ++p) {
    if (!uses_pad(model, p)) continue;
    if (!has_guid(model, p) && count > 0) {
      const LauncherGamepadInfo* pick = &pads[0];
      // Player 1 takes the first controller without a search. Later players look for one that no
      // lower-numbered player holds and fall back to the first: with A and B connected and three
      // players waiting, they get A, B and A.
      if (p > 0)
        for (int i = 0; i < count; ++i) {
          bool used = false;
          for (int q = 0; q < p; ++q)
            used = used || (uses_pad(model, q) && std::strcmp(guid_of(model, q), pads[i].guid) == 0);
          if (!used) {
            pick = &pads[i];
            break;
          }
        }
      launcher_model_set_source(model, p, 2, pick->instance_id, pick->name, pick->guid);
    }
    // Tested again because the assignment above may have just supplied the GUID; without one there
    // is no profile to save under.
    if (has_guid(model, p)) psx_launch_save(model, p, pads, count);
  }
}

// --- NES ----------------------------------------------------------------------

void launcher_binds_set_camera(LauncherModel* model, int index, int code) {
  // The limits match the twelve camera labels in the model; another index would write outside
  // them.
  if (!tag_is(model, "nes") || index < 0 || index > 11) return;
  kui_nes_camera_bind_set(launcher_binds_file_or("keybinds.ini"), static_cast<unsigned>(index), code);
  // The label is made from the code just set, so the file need not be read again.
  launcher_binds_code_label(code, model->camera_labels[index], kLauncherLabelSize);
}

void launcher_binds_reset_camera(LauncherModel* model) {
  if (!tag_is(model, "nes")) return;
  kui_nes_camera_bind_reset(launcher_binds_file_or("keybinds.ini"));
  // The reset changes only the file, so the labels are read back from it to show the restored
  // keys.
  launcher_binds_refresh_camera(model);
}

void launcher_binds_refresh_camera(LauncherModel* model) {
  if (!tag_is(model, "nes")) return;
  for (unsigned i = 0; i < 12; ++i)
    launcher_binds_code_label(kui_nes_camera_bind_get(launcher_binds_file_or("keybinds.ini"), i),
                              model->camera_labels[i], kLauncherLabelSize);
}

// Takes no model, so unlike the camera routines it does not check which console is running; that
// is left to the caller.
void launcher_binds_set_zapper(int mouse, int crosshair) {
  kui_nes_zapper_set(launcher_binds_file_or("keybinds.ini"), mouse, crosshair);
}
