// The connected game controllers, listed every frame; up to eight stay open
// while they are connected.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/model.h"
#include "launcher/util.h"

namespace {

// Keeps eight slots in step with the controllers SDL lists; a null controller pointer marks a free
// slot. A poll fills the caller's list, opens newcomers, samples the gyro when asked and closes
// what it did not list. The button and rest queries look only in these slots, so a controller must
// have been polled before they can see it.
struct Slot {
  int instance_id;
  SDL_GameController* controller;
  bool gyro_on;
};

Slot s_slots[8];

Slot* find_slot(int id) {
  for (Slot& s : s_slots) {
    if (s.controller && s.instance_id == id) return &s;
  }
  return nullptr;
}

void close_slot(Slot& s) {
  if (!s.controller) return;
  if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.controller, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(s.controller);
  s = Slot{};
}

}  // namespace

extern "C" {

int launcher_input_poll(LauncherGamepadInfo* out, int max, int gyro) {
  if (!out || max < 1) return 0;
  if (max > 8) max = 8;
  std::memset(out, 0, sizeof *out * static_cast<size_t>(max));
  int n = 0;
  const int joysticks = SDL_NumJoysticks();
  for (int index = 0; index < joysticks && n < max; ++index) {
    if (!SDL_IsGameController(index)) continue;
    // Device indexes shift when something is unplugged, while the instance id stays with one
    // connection, so slots are matched by id.
    const int id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0) continue;
    LauncherGamepadInfo& e = out[n];
    e.instance_id = id;
    const char* name = SDL_GameControllerNameForIndex(index);
    launcher_util::copy_text(e.name, sizeof e.name, (name && *name) ? name : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), e.guid, sizeof e.guid);

    Slot* slot = find_slot(id);
    if (!slot) {
      for (Slot& s : s_slots) {
        if (s.controller) continue;
        s.controller = SDL_GameControllerOpen(index);
        if (s.controller) {
          s.instance_id = id;
          s.gyro_on = false;
          slot = &s;
          char* mapping = SDL_GameControllerMapping(s.controller);
          std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                       static_cast<unsigned>(id), e.name, e.guid[0] ? e.guid : "unknown", mapping ? mapping : "");
          if (mapping) SDL_free(mapping);
        }
        // Only the first free slot is tried. If opening failed, the slot is still free, the
        // controller stays listed, and the next poll tries again.
        break;
      }
    }
    if (slot) {
      if (gyro) {
        if (!slot->gyro_on && SDL_GameControllerHasSensor(slot->controller, SDL_SENSOR_GYRO)) {
          // SDL returns 0 on success; a failed enable leaves gyro_on false, so the next poll
          // retries it.
          slot->gyro_on = SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
        }
        if (slot->gyro_on) {
          float v[3] = {};
          if (SDL_GameControllerGetSensorData(slot->controller, SDL_SENSOR_GYRO, v, 3) == 0) {
            e.gyro_valid = 1;
            e.gyro = v[2];
          }
        }
      } else if (slot->gyro_on) {
        SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_FALSE);
        slot->gyro_on = false;
      }
    }
    ++n;
  }
  // Runs after the listing, because absence from out is what marks a controller as gone. One left
  // out because max was reached is closed too.
  for (Slot& s : s_slots) {
    if (!s.controller) continue;
    bool listed = false;
    for (int i = 0; i < n; ++i) listed = listed || out[i].instance_id == s.instance_id;
    if (!listed) close_slot(s);
  }
  return n;
}

int launcher_input_gamepad_button_mask(int instance_id) {
  Slot* s = find_slot(instance_id);
  if (!s) return 0;
  int mask = 0;
  // Bit b stands for SDL button b, so buttons 0 and 2 held together give 1 + 4 = 5.
  for (int b = 0; b <= 20; ++b) {
    if (SDL_GameControllerGetButton(s->controller, static_cast<SDL_GameControllerButton>(b))) mask |= 1 << b;
  }
  return mask;
}

int launcher_input_gamepad_at_rest(int instance_id) {
  Slot* s = find_slot(instance_id);
  if (!s) return 1;
  if (launcher_input_gamepad_button_mask(instance_id) != 0) return 0;
  for (int a = 0; a < 6; ++a) {
    const int v = SDL_GameControllerGetAxis(s->controller, static_cast<SDL_GameControllerAxis>(a));
    // Axis values up to 7999 either way count as rest; 8000 does not.
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

void launcher_input_shutdown(void) {
  for (Slot& s : s_slots) close_slot(s);
}

}  // extern "C"
