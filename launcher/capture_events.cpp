// Keyboard and mouse events while a binding capture runs: Escape stops it,
// Backspace unbinds, any other key (or a mouse button where the console has
// two slots per button) becomes the binding.
#include <SDL.h>

#include <cstring>

#include "launcher/binds.h"

namespace {

int key_slots(const LauncherModel* m) { return m->system ? m->system->key_slots : 0; }

void finish_step(LauncherModel* m) {
  if (m->map_all_active)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

void end_all(LauncherModel* m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

// The hotkey capture stores a key with the modifiers held now.
void store_hotkey(LauncherModel* m, const SDL_KeyboardEvent& k) {
  if (k.keysym.scancode >= SDL_SCANCODE_LCTRL && k.keysym.scancode <= SDL_SCANCODE_RGUI) return;
  launcher_binds_set_hotkey(m, static_cast<unsigned>(m->hotkey_capture_index), k.keysym.sym, SDL_GetModState());
  launcher_model_cancel_hk_capture(m);
}

// Binds a key (or 512 + mouse button) to the target of a keyboard capture.
void bind_key(LauncherModel* m, int code) {
  const int player = m->config_player + 1;
  if (m->assist_capture_active)
    launcher_model_set_captured_key(m, code);
  else if (key_slots(m) > 1)
    launcher_binds_set_button_slot(m, player, m->capture_button, m->capture_slot, code);
  else
    launcher_binds_set_button(m, player, m->capture_button, code);
  finish_step(m);
}

}  // namespace

bool launcher_capture_route_event(LauncherModel* m, const SDL_Event* e) {
  if (!m || !e) return false;
  const bool button = m->capture_active != 0;
  const bool other = m->hotkey_capture_active || m->camera_capture_active;
  if (!button && !other) return false;
  if (e->type != SDL_KEYDOWN) {
    // Mouse buttons bind only on consoles with two slots per button.
    if (button && !m->camera_capture_active && !m->capture_pad && key_slots(m) > 1 && e->type == SDL_MOUSEBUTTONDOWN &&
        e->button.button >= 1 && e->button.button <= 5 && m->capture_accepts_mouse)
      bind_key(m, 512 + e->button.button);
    return e->type != SDL_QUIT;
  }
  const SDL_KeyboardEvent& k = e->key;
  if (k.keysym.scancode == SDL_SCANCODE_ESCAPE) {
    end_all(m);
    return true;
  }
  const bool clear = k.keysym.scancode == SDL_SCANCODE_BACKSPACE && !k.repeat;
  if (m->camera_capture_active) {
    // The camera bindings' store belongs to the NES profile's page.
    launcher_model_cancel_camera_capture(m);
    return true;
  }
  if (m->hotkey_capture_active && (!button || clear)) {
    if (clear) {
      launcher_binds_set_hotkey(m, static_cast<unsigned>(m->hotkey_capture_index), 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else {
      store_hotkey(m, k);
    }
    return true;
  }
  if (m->capture_pad) {
    if (clear) {
      if (m->assist_capture_active)
        launcher_model_set_captured_pad(m, 0);
      else
        launcher_binds_set_pad_button(m, m->config_player + 1, m->capture_button, 0, 0, 0);
      finish_step(m);
    }
    return true;
  }
  if (k.repeat && m->map_all_active) return true;
  bind_key(m, clear ? 0 : static_cast<int>(k.keysym.scancode));
  return true;
}
