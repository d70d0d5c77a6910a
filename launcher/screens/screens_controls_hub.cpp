// The controller screens' view of the binding hub's pad-profile calls: each
// names the hub function it forwards to. Every call the hub offers for the
// consoles with controller profiles (SNES, Nintendo 64, PlayStation); the
// hub itself ignores a call for another console.
#include "launcher/binds.h"
#include "launcher/pad_profiles.h"
#include "launcher/screens/screens_controls.h"

namespace ctl {

void call(PadCall what, LauncherModel* m, int player, const char* name) {
  if (!m) return;
  switch (what) {
    case PadCall::kSaveSnes: launcher_binds_save_snes_gamepad(m, player); break;
    case PadCall::kRenameSnes: launcher_binds_rename_snes_gamepad(m, player, name); break;
    case PadCall::kDeleteSnes: launcher_binds_delete_snes_gamepad(m, player); break;
    case PadCall::kApplySnes: launcher_binds_apply_snes_pad_profile(m, player); break;
    case PadCall::kSaveN64: launcher_binds_save_n64_gamepad(m, player); break;
    case PadCall::kRenameN64: launcher_binds_rename_n64_gamepad(m, player, name); break;
    case PadCall::kDeleteN64: launcher_binds_delete_n64_gamepad(m, player); break;
    case PadCall::kRenamePsx: launcher_binds_rename_psx_gamepad(m, player, name); break;
    case PadCall::kDeletePsx: launcher_binds_delete_psx_gamepad(m, player); break;
    case PadCall::kApplyPsx: launcher_binds_apply_psx_pad_profile(m, player); break;
    case PadCall::kHydratePsx: launcher_binds_hydrate_psx_pad_names(m); break;
    case PadCall::kSavePsxPad: launcher_binds_save_psx_gamepad(m, player); break;
    case PadCall::kSavePsxKeyboard: launcher_binds_save_psx_keyboard(m, player); break;
  }
}

int psx_known_count() { return launcher_binds_psx_known_count(); }

bool psx_known_at(int i, char* guid, size_t guid_size, char* name, size_t name_size) {
  return launcher_binds_psx_known_at(i, guid, static_cast<unsigned>(guid_size), name,
                                     static_cast<unsigned>(name_size)) != 0;
}

bool psx_name_is_custom(const char* guid) { return launcher_binds_psx_name_is_custom(guid) != 0; }

}  // namespace ctl
