// Where each player's input comes from, and the capture of a button, of the
// whole pad in order, of an assist shortcut, a hotkey or a camera binding.
#include <cstring>

#include "launcher/capture.h"
#include "launcher/hotkeys.h"
#include "launcher/util.h"

using launcher_util::clamp;

namespace {

// Maps a Map All step to the button it asks for: step 4 captures button 16 and step 8 captures
// button 6. Each of the 24 buttons appears once; a duplicate would leave another without a turn.
constexpr int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

LauncherSettings& S(LauncherModel* m) { return m->settings; }

// Without a system the count is 12. The upper limit of 24 matches the width of a player's row in
// the binding tables.
int base_button_count(const LauncherModel* m) { return m->system ? clamp(m->system->pad_button_count, 0, 24) : 12; }

// Offsets of the keyboard and controller tables in the settings record's
// binding area: int[8][24] each.
size_t bind_offset(int which, int player, int button) {
  // Table 0 holds keys and table 1 controller codes. For which 1, player 2 and button 5 the entry
  // is 192 + 48 + 5 = 245, so the offset is 980 bytes. Nothing is checked here: callers must bring
  // the indexes into range first.
  return (static_cast<size_t>(which) * 8 * 24 + static_cast<size_t>(player) * 24 + static_cast<size_t>(button)) *
         sizeof(int32_t);
}

void store_bind(LauncherModel* m, int which, int player, int button, int32_t code) {
  std::memcpy(S(m).player_bindings + bind_offset(which, player, button), &code, sizeof code);
}

bool pad_mode_follows_source(const LauncherModel* m) {
  // True when pad modes and analog are offered but the console lists no modes of its own. The mode
  // is then derived from the input source instead of being a free choice.
  return m->pad_modes_offered && m->analog_offered && !(m->system && m->system->pad_mode_count > 0);
}

void follow_source(LauncherModel* m, int p) {
  if (!pad_mode_follows_source(m)) return;
  // The keyboard gives mode 2 and a controller mode 1; with source 0 the mode stays as it was.
  if (S(m).player_source[p] == 1) S(m).pad_mode[p] = 2;
  if (S(m).player_source[p] == 2) S(m).pad_mode[p] = 1;
}

void clear_pad(LauncherModel* m, int p) {
  S(m).pad_instance[p] = 0;
  // launcher_model_set_source stores the instance id plus one here, so 0 means no controller while
  // 0 itself remains usable as an id.
  m->pad_instance_ref[p] = 0;
  m->pad_names[p][0] = '\0';
  S(m).pad_guid[p][0] = '\0';
}

void start_capture(LauncherModel* m, int button, bool pad) {
  m->capture_active = 1;
  m->capture_button = button;
  // The slot always starts at 0, so launcher_model_begin_capture_slot sets its own slot after this
  // call. The camera, assist and hotkey flags are cleared below so that one press is not taken by
  // two captures.
  m->capture_slot = 0;
  m->capture_accepts_mouse = 1;
  m->camera_capture_active = 0;
  m->assist_capture_active = 0;
  m->hotkey_capture_active = 0;
  m->capture_pad = pad ? 1 : 0;
}

bool is_pad_player(const LauncherModel* m, int p) {
  return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
}

// Starts the capture of one Map All step, or (out of range) turns a running
// capture into a controller capture for a controller player.
void map_all_capture(LauncherModel* m, int button) {
  const int p = clamp(m->config_player, 0, 7);
  const bool pad = is_pad_player(m, p);
  if (button < launcher_model_active_button_count(m, p)) {
    start_capture(m, button, pad);
  } else if (pad && m->capture_active) {
    m->capture_pad = 1;
  }
}

bool is_psx(const LauncherModel* m) { return m->system && m->system->tag && std::strcmp(m->system->tag, "psx") == 0; }

}  // namespace

int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (!m) return 12;
  const int count = base_button_count(m);
  if (!m->system || m->system->pad_mode_count <= 0 || !m->system->pad_modes) return count;
  // Every player, multitap players 3-8 included, has a pad type of its own.
  const int mode = m->settings.pad_mode[clamp(player, 0, 7)];
  // A listed pad mode brings its own button count; a mode that is not in the list falls back to
  // the console's base count.
  for (int i = 0; i < m->system->pad_mode_count; ++i)
    if (m->system->pad_modes[i].mode == mode) return clamp(m->system->pad_modes[i].button_count, 0, 24);
  return count;
}

void launcher_model_set_source(LauncherModel* m, int player, int source, int instance_id, const char* name,
                               const char* guid) {
  if (!m) return;
  const int p = clamp(player, 0, 7);
  S(m).player_source[p] = source < 0 ? 0 : (source > 2 ? 2 : source);
  if (S(m).player_source[p] == 2) {
    S(m).pad_instance[p] = instance_id;
    m->pad_instance_ref[p] = instance_id + 1;
    launcher_util::copy_text_utf8(m->pad_names[p], sizeof m->pad_names[p], name ? name : "Gamepad");
    launcher_util::copy_text(S(m).pad_guid[p], sizeof S(m).pad_guid[p], guid);
  } else {
    clear_pad(m, p);
  }
  follow_source(m, p);
}

int launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return 0;
  const int p = clamp(player, 0, 7);
  int& src = S(m).player_source[p];
  // Steps 0, 1, 2 and back to 0, and a stored value outside that range also restarts at 0. Unlike
  // launcher_model_set_source, this leaves the controller's name, GUID and instance as they were.
  src = (src < 0 || src >= 2) ? 0 : src + 1;
  follow_source(m, p);
  return src;
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !m->pad_modes_offered || !m->analog_offered) return;
  const int p = clamp(player, 0, 7);
  if (m->system && m->system->pad_mode_count > 0 && m->system->pad_modes) {
    // Only a mode the console lists is stored; any other request leaves the current mode
    // unchanged.
    for (int i = 0; i < m->system->pad_mode_count; ++i)
      if (m->system->pad_modes[i].mode == mode) S(m).pad_mode[p] = mode;
    return;
  }
  if (S(m).player_source[p] == 1) {
    // A keyboard player can have mode 2 and nothing else, in line with follow_source. For the
    // other sources, below, the request is forced into 1-2: 0 becomes 1 and 5 becomes 2.
    if (mode == 2) S(m).pad_mode[p] = 2;
    return;
  }
  S(m).pad_mode[p] = mode <= 0 ? 1 : (mode > 2 ? 2 : mode);
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int percent) {
  if (m) S(m).deadzone_pct[clamp(player, 0, 7)] = clamp(percent, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (m) launcher_model_set_deadzone(m, player, S(m).deadzone_pct[clamp(player, 0, 7)] + delta);
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->mouse_offered) return;
  // The mouse goes with the keyboard source of the first player, so a controller held there is
  // dropped. This happens when on is 0 as well; just mouse_enabled follows the argument.
  S(m).player_source[0] = 1;
  clear_pad(m, 0);
  if (pad_mode_follows_source(m)) S(m).pad_mode[0] = 2;
  S(m).mouse_enabled = on != 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (m) S(m).mouse_sensitivity = value < 0.01f ? 0.01f : (value > 0.5f ? 0.5f : value);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) S(m).mouse_invert_x = S(m).mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) S(m).mouse_invert_y = S(m).mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int index, int code) {
  if (m && index >= 0 && index < 3) S(m).mouse_binds[index] = code < 0 ? -1 : code;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (m && m->motion_offered) S(m).gyro_sensitivity = value < 0.25f ? 0.25f : (value > 4.0f ? 4.0f : value);
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  // Turning the skip off takes effect at once, while turning it on waits for
  // launcher_model_skip_confirm.
  if (S(m).skip_launcher)
    S(m).skip_launcher = 0;
  else
    m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  S(m).skip_launcher = 1;
  m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = 0;
}

int launcher_model_begin_capture(LauncherModel* m, int button) {
  if (!m) return 0;
  const int count = base_button_count(m);
  // An out-of-range button starts nothing and returns the button count, whereas a started capture
  // returns 1.
  if (button < 0 || button >= count) return count;
  start_capture(m, button, false);
  return 1;
}

int launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
  const int r = launcher_model_begin_capture(m, button);
  // A result of 1 can also be the count itself: with one button, asking for button 5 returns 1
  // though nothing was started. The second test keeps the slot of a running capture from being
  // changed then.
  if (r == 1 && button < base_button_count(m)) m->capture_slot = slot == 1 ? 1 : 0;
  return r;
}

int launcher_model_begin_pad_capture(LauncherModel* m, int button) {
  if (!m) return 0;
  const int count = base_button_count(m);
  if (button < 0 || button >= count) {
    if (m->capture_active) m->capture_pad = 1;
    return count;
  }
  start_capture(m, button, true);
  return 1;
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!m || !is_psx(m)) return;
  m->map_all_active = 1;
  m->map_all_step = 0;
  m->map_all_wait_rest = 0;
  map_all_capture(m, kPsxGamepadBindOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  // The step is raised before the test, so finishing step 23 gives 24 and ends the run. The
  // capture flags are cleared with it, or the last button would stay open for input.
  if (++m->map_all_step > 23) {
    m->map_all_active = m->map_all_wait_rest = m->capture_active = m->capture_pad = 0;
    m->map_all_step = 0;
    return;
  }
  m->map_all_wait_rest = is_pad_player(m, clamp(m->config_player, 0, 7)) ? 1 : 0;
  map_all_capture(m, kPsxGamepadBindOrder[m->map_all_step]);
}

void launcher_model_begin_assist_capture(LauncherModel* m, int action, int want_pad) {
  if (!m || action < 0 || action >= m->assist_action_count) return;
  // The assist tools view edits the rows of hosts that take their codes from
  // the settings record; the controller page shows every host's named rows
  // (the codes travel back to the host in the settings record either way),
  // so its buttons capture too.
  const bool on_page = !m->bindings_hidden && m->assist_action_names;
  if (m->assist_bindings_offered != 1 && !on_page) return;
  m->capture_active = 1;
  m->assist_capture_active = 1;
  m->hotkey_capture_active = 0;
  m->capture_pad = want_pad ? 1 : 0;
  m->capture_button = action;
  m->capture_slot = 0;
}

void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  // The Map All run is ended too; otherwise the next launcher_model_map_all_advance would start a
  // capture again.
  m->capture_active = m->assist_capture_active = m->capture_pad = 0;
  m->map_all_active = m->map_all_wait_rest = 0;
  m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int index) {
  if (!m || index < 0 || index >= kLauncherHotkeys) return;
  m->capture_active = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = index;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int index) {
  if (!m || index < 0 || index >= 12) return;
  m->capture_active = m->capture_pad = m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture_active = 0;
}

static void set_captured(LauncherModel* m, int code, bool pad) {
  // A key during a controller capture, or the reverse, is ignored, so it cannot land in the wrong
  // table. Storing a code does not end the capture; the flags stay set until another call clears
  // them.
  if (!m || !m->capture_active || (m->capture_pad != 0) != pad) return;
  const int b = m->capture_button;
  if (m->assist_capture_active) {
    // Two limits apply: the number of actions the host has, and the eight entries these arrays are
    // indexed for.
    if (b >= 0 && b < m->assist_action_count && b < 8) (pad ? S(m).assist_pads : S(m).assist_keys)[b] = code;
    return;
  }
  const int p = clamp(m->config_player, 0, 7);
  if (b >= 0 && b < launcher_model_active_button_count(m, p)) store_bind(m, pad ? 1 : 0, p, b, code);
}

void launcher_model_set_captured_key(LauncherModel* m, int code) { set_captured(m, code, false); }
void launcher_model_set_captured_pad(LauncherModel* m, int code) { set_captured(m, code, true); }

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  if (!m || !m->assist_bindings_offered || !m->has_defaults) return;
  const int p = clamp(player, 0, 7);
  // Copies the player's 24 entries in the keyboard table and then in the controller table; other
  // players keep theirs.
  for (int which = 0; which < 2; ++which)
    std::memcpy(S(m).player_bindings + bind_offset(which, p, 0), m->defaults.player_bindings + bind_offset(which, p, 0),
                24 * sizeof(int32_t));
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m || !m->assist_bindings_offered) return;
  std::memcpy(S(m).assist_keys, m->assist_default_keys, sizeof S(m).assist_keys);
  std::memcpy(S(m).assist_pads, m->assist_default_pads, sizeof S(m).assist_pads);
}

int launcher_model_bind_code(const LauncherModel* m, int which, int player, int button) {
  // Indexes are refused here rather than clamped, which keeps bind_offset within the tables. The 0
  // returned for a bad index can equally be a stored code, so it does not signal an error by
  // itself.
  if (!m || which < 0 || which > 1 || player < 0 || player > 7 || button < 0 || button > 23) return 0;
  int32_t code;
  std::memcpy(&code, m->settings.player_bindings + bind_offset(which, player, button), sizeof code);
  return code;
}
