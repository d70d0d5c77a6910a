// Events while a capture runs: Escape stops it, Backspace unbinds, any other
// key (or a mouse button where the console has two slots per button) becomes
// the binding of a keyboard target, and a controller button or a stick
// pushed far enough becomes the binding of a controller target.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/binds.h"
#include "launcher/capture_events.h"
#include "launcher/pad_profiles.h"
#include "launcher/util.h"

namespace {

// The controller button numbers (D-pad up, down, left, right) the
// PlayStation directions 0-3 expect.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
constexpr int kAxisThreshold = 20000;

// The controllers of the last poll.
std::vector<LauncherGamepadInfo> s_pads;

int key_slots(const LauncherModel* m) { return m->system ? m->system->key_slots : 0; }

bool tag_is(const LauncherModel* m, const char* tag) {
  return m->system && m->system->tag && std::strcmp(m->system->tag, tag) == 0;
}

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

int page_player(const LauncherModel* m) { return launcher_util::clamp(m->config_player, 0, 7); }

// The controller a player binding listens to: the player's instance, else
// the polled controller with the player's GUID. Without either, any
// controller counts (any = true), except on the consoles that keep
// bindings per controller, which then have no target.
bool target_instance(const LauncherModel* m, int* id, bool* any) {
  const int p = page_player(m);
  *any = false;
  if (m->pad_instance_ref[p] > 0) {
    *id = m->pad_instance_ref[p] - 1;
    return true;
  }
  if (m->settings.pad_instance[p] != 0) {
    *id = m->settings.pad_instance[p];
    return true;
  }
  if (m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0]) {
    for (const LauncherGamepadInfo& pad : s_pads)
      if (std::strcmp(pad.guid, m->settings.pad_guid[p]) == 0) {
        *id = pad.instance_id;
        return true;
      }
    return false;
  }
  if (tag_is(m, "psx") || tag_is(m, "n64")) return false;
  *any = true;
  return true;
}

// The hotkey capture stores a key with the modifiers held now.
void store_hotkey(LauncherModel* m, const SDL_KeyboardEvent& k) {
  if (k.keysym.scancode >= SDL_SCANCODE_LCTRL && k.keysym.scancode <= SDL_SCANCODE_RGUI) return;
  launcher_binds_set_hotkey(m, static_cast<unsigned>(m->hotkey_capture_index), k.keysym.sym, SDL_GetModState());
  launcher_model_cancel_hk_capture(m);
}

// An assist capture targets the shortcut codes of the settings record, on
// the assist tools view and on the controller page alike.
bool assist_target(const LauncherModel* m) { return m->assist_capture_active != 0; }

// Binds a key (or 512 + mouse button; 0 unbinds) to the target of a
// keyboard capture.
void bind_key(LauncherModel* m, int code) {
  const int player = m->config_player + 1;
  if (assist_target(m)) {
    launcher_model_set_captured_key(m, code);
  } else if (key_slots(m) > 1 && tag_is(m, "n64")) {
    launcher_binds_set_field(m, player, m->capture_button, m->capture_slot, code ? 1 : 0, code ? code : -1);
  } else if (key_slots(m) > 1) {
    launcher_binds_set_button_slot(m, player, m->capture_button, m->capture_slot, code);
  } else {
    launcher_binds_set_button(m, player, m->capture_button, code);
  }
  finish_step(m);
}

void bind_pad(LauncherModel* m, int kind, int index, int direction) {
  launcher_binds_set_pad_button(m, m->config_player + 1, m->capture_button, kind, index, direction);
  finish_step(m);
}

// A shortcut of the assist tools: one button, a chord of held buttons, or
// a stick direction, as a controller code.
void route_assist_pad(LauncherModel* m, const SDL_Event* e) {
  int code = 0;
  if (e->type == SDL_CONTROLLERBUTTONDOWN) {
    const int b = e->cbutton.button;
    unsigned mask = static_cast<unsigned>(launcher_input_gamepad_button_mask(e->cbutton.which));
    if (b <= 31) mask |= 1u << b;
    if (__builtin_popcount(mask) > 1)
      code = static_cast<int>(mask) + 1000;
    else if (b == SDL_CONTROLLER_BUTTON_BACK)
      return;  // Select alone is the shortcut modifier, not a shortcut
    else
      code = b + 1;
  } else if (e->type == SDL_CONTROLLERAXISMOTION && std::abs(e->caxis.value) >= kAxisThreshold) {
    code = 100 + 2 * e->caxis.axis + (e->caxis.value > 0 ? 1 : 0);
  } else {
    return;
  }
  launcher_model_set_captured_pad(m, code);
  launcher_model_cancel_capture(m);
}

void route_player_pad(LauncherModel* m, const SDL_Event* e) {
  int which;
  if (e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_CONTROLLERBUTTONUP)
    which = e->cbutton.which;
  else if (e->type == SDL_CONTROLLERAXISMOTION)
    which = e->caxis.which;
  else
    return;
  int target = 0;
  bool any = false;
  if (!target_instance(m, &target, &any) || (!any && which != target)) return;
  if (m->map_all_wait_rest) {
    if (launcher_input_gamepad_at_rest(which)) m->map_all_wait_rest = 0;
    return;
  }
  const bool psx = tag_is(m, "psx");
  const int t = m->capture_button;
  if (e->type == SDL_CONTROLLERBUTTONDOWN) {
    const int b = e->cbutton.button;
    if (psx && t >= 0 && t <= 3 && b != kExpect[t]) return;
    if (psx && !(t >= 0 && t <= 3) && b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT)
      return;
    bind_pad(m, 1, b, 0);
  } else if (e->type == SDL_CONTROLLERAXISMOTION && std::abs(e->caxis.value) >= kAxisThreshold) {
    const int a = e->caxis.axis;
    if (psx && a <= SDL_CONTROLLER_AXIS_RIGHTY && !(t >= 16 && t <= 23)) return;
    bind_pad(m, 2, a, e->caxis.value < 0 ? -1 : 1);
  }
}

void clear_binding(LauncherModel* m) {
  if (m->capture_pad) {
    if (assist_target(m))
      launcher_model_set_captured_pad(m, 0);
    else
      launcher_binds_set_pad_button(m, m->config_player + 1, m->capture_button, 0, 0, 0);
    finish_step(m);
    return;
  }
  bind_key(m, 0);
}

}  // namespace

bool launcher_capture_route_event(LauncherModel* m, const SDL_Event* e) {
  if (!m || !e) return false;
  const bool button = m->capture_active != 0;
  const bool other = m->hotkey_capture_active || m->camera_capture_active;
  if (!button && !other) return false;
  // A quit still reaches the screens.
  const bool taken = e->type != SDL_QUIT;
  if (e->type != SDL_KEYDOWN) {
    if (!button || m->camera_capture_active) return taken;
    if (m->capture_pad) {
      if (assist_target(m))
        route_assist_pad(m, e);
      else
        route_player_pad(m, e);
    } else if (key_slots(m) > 1 && e->type == SDL_MOUSEBUTTONDOWN && e->button.button >= 1 && e->button.button <= 5 &&
               m->capture_accepts_mouse) {
      // Mouse buttons bind only on consoles with two slots per button.
      bind_key(m, 512 + e->button.button);
    }
    return taken;
  }
  const SDL_KeyboardEvent& k = e->key;
  if (k.keysym.scancode == SDL_SCANCODE_ESCAPE) {
    if (button) m->capture_escaped = 1;
    end_all(m);
    return true;
  }
  const bool clear = k.keysym.scancode == SDL_SCANCODE_BACKSPACE && !k.repeat;
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_index, clear ? 0 : static_cast<int>(k.keysym.scancode));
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
  if (clear) {
    clear_binding(m);
    return true;
  }
  if (m->capture_pad) return true;  // a controller target ignores keys
  if (k.repeat && m->map_all_active) return true;
  bind_key(m, static_cast<int>(k.keysym.scancode));
  return true;
}

void launcher_capture_poll(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  s_pads.assign(pads, pads + (pads && count > 0 ? count : 0));
  if (!m || !m->capture_active || !m->capture_pad || assist_target(m)) return;
  int id = 0;
  bool any = false;
  if (!target_instance(m, &id, &any) || any) return;
  if (m->map_all_wait_rest) {
    if (!launcher_input_gamepad_at_rest(id)) return;
    m->map_all_wait_rest = 0;
  }
  const int t = m->capture_button;
  if (t >= 0 && t <= 3 && tag_is(m, "psx") && (launcher_input_gamepad_button_mask(id) & (1 << kExpect[t])))
    bind_pad(m, 1, kExpect[t], 0);
}
