// One small function per settings row: setters and cycles that keep the
// working settings valid, and the labels the rows draw.
#include <cstdio>
#include <cstring>

#include "launcher/model.h"
#include "launcher/util.h"

using launcher_util::clamp;
using launcher_util::copy_text;
using launcher_util::empty;

namespace {

// The texts the label functions return, one buffer each, good until that
// function is called again.
struct CycleLabels {
  // Smaller than the longest text an int can produce, so the scale label formats into a 16-byte
  // buffer first and copies the result here.
  char scale[8];
  char ws_cells[16];
  char freq[16];
  char window_size[32];
  char supersampling[24];
  char interp_fps[24];
  char rewind_depth[16];
  char rewind_interval[16];
  char deadzone_pct[8];
};
// One instance for the whole process, with no locking: the label functions that write to it must
// not run on several threads at once. Two calls of the same label function in one expression give
// the same pointer, so both would show the later text.
CycleLabels s_labels;

// The position in this table is the button index that launcher_button_name takes, so reordering it
// renames buttons. The length is repeated as a literal in that function, and the two must change
// together.
constexpr const char* kButtonNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                          "X",  "Y",    "L",    "R",     "Start", "Select"};
// Indexed by hotkey number through launcher_hotkey_name. A new name belongs at the end, with the
// length there raised to match; inserting one in the middle would shift the names after it.
constexpr const char* kHotkeyNames[18] = {"Fullscreen",
                                          "Reset",
                                          "Pause",
                                          "Pause (dimmed)",
                                          "Fast-forward",
                                          "Window bigger",
                                          "Window smaller",
                                          "Volume up",
                                          "Volume down",
                                          "FPS readout",
                                          "Toggle renderer",
                                          "Solar level up",
                                          "Solar level down",
                                          "Resume live solar",
                                          "Rewind",
                                          "Save states menu",
                                          "Open launcher",
                                          "Fast-forward toggle"};
constexpr const char* kViewNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                       "Mods",      "Assist Tools", "Credits",    "Lobby"};
// Indexed by settings.aspect. Entries 1 and 2 can be picked when bits 2 and 4 of aspect_mask are
// set; entry 0 needs no bit.
constexpr const char* kAspectLabels[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr const char* kBuiltinScreens[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// 0 is a real choice here: its label reads "Display refresh" and not a number of frames.
constexpr int kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};

// Next entry after v in order, wrapping; fallback when v is not in it.
int cycle(int v, const int* order, int n, int fallback) {
  for (int i = 0; i < n; ++i) {
    // The modulo joins the last entry to the first: in {0, 2, 4, 8}, 8 sits at index 3 and gives
    // index 0. Values must be distinct, since the first match wins and a repeated value would send
    // the cycle back to its earlier place.
    if (order[i] == v) return order[(i + 1) % n];
  }
  return fallback;
}

bool in_list(int v, const int* order, int n) {
  for (int i = 0; i < n; ++i) {
    if (order[i] == v) return true;
  }
  return false;
}

// Index lookup that treats every index outside the table (negative ones
// included) the same way: as missing.
const char* name_at(const char* const* table, int n, int i) { return (i >= 0 && i < n) ? table[i] : "?"; }

// A non-null id table counts as present even when renderer_count is 0, so callers that index it
// must check the count themselves. has_labels includes that check.
bool has_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_labels(const LauncherModel* m) { return m->renderer_labels != nullptr && m->renderer_count > 0; }

}  // namespace

extern "C" {

void launcher_model_set_view(LauncherModel* m, int v) {
  // An out-of-range view is ignored and not clamped, so a bad index leaves the user on the current
  // screen.
  if (!m || v < 0 || v > 9) return;
  // Tested before the view is overwritten, because it needs the old value. Leaving view 3 clears
  // the listing flag; setting view 3 again while on it keeps the flag.
  if (m->view == 3 && v != 3) m->np_listing = 0;
  m->view = v;
}

void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  m->view = 2;
  // Clamping keeps the index inside the eight player slots: a request for player 9 opens slot 7.
  m->config_player = clamp(player, 0, 7);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m ? m->has_defaults : 0; }

// Only raises the confirmation flag. The settings stay as they are until
// launcher_model_restore_defaults runs, and launcher_model_cancel_restore_defaults lowers the flag
// without touching them.
void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->has_defaults) m->restore_confirm_open = 1;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->has_defaults) return;
  // Replaces the whole settings block byte by byte, so fields added to it are restored without a
  // change here. It relies on settings and defaults having the same layout and holding plain data.
  std::memcpy(&m->settings, &m->defaults, sizeof m->settings);
  static const int kDepths[] = {50, 100, 150, 200};
  static const int kIntervals[] = {1, 4, 8, 12, 15};
  // The defaults are copied unchecked, so values the rows could not show are repaired afterwards:
  // a default depth of 75 becomes 50.
  if (!in_list(m->settings.rewind_depth, kDepths, 4)) m->settings.rewind_depth = 50;
  if (!in_list(m->settings.rewind_interval, kIntervals, 5)) m->settings.rewind_interval = 15;
  m->settings.run_ahead = clamp(m->settings.run_ahead, 0, 4);
  m->restore_confirm_open = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_confirm_open = 0;
}

void launcher_model_cycle_scale(LauncherModel* m) {
  if (!m) return;
  int& s = m->settings.window_scale;
  // 1 to 5 step up by one; 6 and anything out of range go to 1. So 5 gives 6, and 6 gives 1.
  s = (s < 1 || s > 5) ? 1 : s + 1;
}

void launcher_model_set_scale(LauncherModel* m, int s) {
  if (m) m->settings.window_scale = clamp(s, 1, 6);
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  auto& buf = s_labels.scale;
  const int s = m ? m->settings.window_scale : 1;
  char full[16];
  std::snprintf(full, sizeof full, "%dx", s < 1 ? 1 : s);
  copy_text(buf, sizeof buf, full);
  return buf;
}

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  m->settings.linear_filter = m->settings.linear_filter ? 0 : 1;
  // Linear and sharp are exclusive. Turning linear on drops sharp, while turning linear off leaves
  // sharp alone.
  if (m->settings.linear_filter && m->sharp_filter_offered) m->settings.sharp_filter = 0;
}

// Steps Nearest, Linear, Sharp fractional and back to Nearest, using two flags of which at most
// one is set after a step.
void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->sharp_filter_offered) return;
  LauncherSettings& s = m->settings;
  // Sharp is tested first, as in the label. If both flags are set, the row reads "Sharp
  // fractional" and the next step clears both, giving Nearest.
  if (s.sharp_filter) {
    s.sharp_filter = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter) {
    s.linear_filter = 0;
    s.sharp_filter = 1;
  } else {
    s.linear_filter = 1;
  }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  if (m->settings.sharp_filter) return "Sharp fractional";
  return m->settings.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  // When the option is not offered the stored value is kept as it is, not reset. The other toggles
  // with an offered check behave the same way.
  if (m && m->affine_filter_offered) m->settings.affine_filter = m->settings.affine_filter ? 0 : 1;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && m->frame_blend_offered) m->settings.frame_blend = m->settings.frame_blend ? 0 : 1;
}

void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  // A number outside 0 to 4 is pulled to the nearer end, so 7 is stored as 4.
  if (m && m->run_ahead_offered) m->settings.run_ahead = clamp(n, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->widescreen_offered) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->adaptive_view_offered) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}

// Walks one list made of the fixed views followed by Adaptive. The fixed views come from the first
// source present: named view modes, then the aspect mask, then the plain widescreen flag.
// launcher_model_view_mode_label tests the sources in the same order, so the two must be changed
// together.
void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  const bool adaptive_offered = m->adaptive_view_offered;
  const bool adaptive_on = s.adaptive_view != 0;
  if (m->view_mode_count > 0) {
    // Adaptive is the last stop, so leaving it returns to mode 0. Without the reset of aspect, the
    // row would fall back to the mode shown before Adaptive and never reach the first one.
    if (adaptive_on && adaptive_offered) {
      s.adaptive_view = 0;
      s.aspect = 0;
      return;
    }
    // Any negative aspect counts as -1, so the first step lands on mode 0. With three modes, 2
    // gives 3, which is past the end and moves on to Adaptive, or to mode 0 when Adaptive is not
    // offered.
    const int next = (s.aspect < 0 ? -1 : s.aspect) + 1;
    if (next < m->view_mode_count) {
      s.aspect = next;
    } else if (adaptive_offered && !adaptive_on) {
      s.adaptive_view = 1;
    } else {
      s.aspect = 0;
    }
    return;
  }
  if (m->aspect_mask != 0) {
    if (adaptive_on && adaptive_offered) {
      s.adaptive_view = 0;
      s.aspect = 0;
      return;
    }
    const int cur = s.aspect < 0 ? -1 : s.aspect;
    // -1 means no further fixed aspect is left, which the code below turns into Adaptive or a wrap
    // to 0. With mask 4 the steps are 0, 2, Adaptive, 0, since aspect 1 is skipped.
    int next = -1;
    if (cur == -1) {
      next = 0;
    } else if (cur == 0) {
      next = launcher_model_aspect_offered(m, 1) ? 1 : (launcher_model_aspect_offered(m, 2) ? 2 : -1);
    } else if (cur == 1) {
      next = launcher_model_aspect_offered(m, 2) ? 2 : -1;
    }
    if (next >= 0) {
      s.aspect = next;
    } else if (adaptive_offered) {
      s.adaptive_view = 1;
    } else {
      s.aspect = 0;
    }
    return;
  }
  // Native, 16:9 fixed, Adaptive.
  const bool from_adaptive = adaptive_on && adaptive_offered;
  if (from_adaptive) {
    s.adaptive_view = 0;
    s.widescreen = 0;
    return;
  }
  // Here Adaptive is off or not offered. Leaving 16:9 goes to Adaptive if it is offered, otherwise
  // to Native, which is simply both flags clear.
  if (s.widescreen && m->widescreen_offered) {
    s.widescreen = 0;
    if (adaptive_offered) s.adaptive_view = 1;
    return;
  }
  if (m->widescreen_offered && !s.widescreen) {
    s.widescreen = 1;
  } else if (adaptive_offered) {
    // Reached when widescreen is not offered, so a widescreen flag left over in the settings is
    // cleared before Adaptive takes over.
    s.widescreen = 0;
    s.adaptive_view = 1;
  }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  // Adaptive overrides the stored aspect, which keeps its last value while Adaptive is on, so it
  // has to be tested first.
  if (m->adaptive_view_offered && m->settings.adaptive_view) return "Adaptive";
  if (m->view_mode_count > 0) {
    // The clamp lets an aspect saved for a longer list show the last entry instead of reading past
    // the table.
    const char* l = m->view_mode_labels[clamp(m->settings.aspect, 0, m->view_mode_count - 1)];
    return l ? l : "";
  }
  if (m->aspect_mask != 0) return kAspectLabels[clamp(m->settings.aspect, 0, 2)];
  return m->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || m->display_layout_count <= 0) return;
  int& d = m->settings.display_layout;
  // A negative index counts as layout 0, so the step goes to 1. The modulo keeps that at 0 when
  // there is a single layout.
  d = d < 0 ? 1 % m->display_layout_count : (d + 1) % m->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || m->display_layout_count <= 0) return "Default";
  const char* l = m->display_layout_labels[clamp(m->settings.display_layout, 0, m->display_layout_count - 1)];
  return l ? l : "";
}

int launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (!m || !m->system || !m->system->ws_cells_offered) return 0;
  // 0 stands for the default of 8 cells, so a step of +1 from it stores 9. After a step the value
  // is between 1 and 16, which leaves a return of 0 to mean that the row is not offered.
  const int cells = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = clamp(cells + d, 1, 16);
  return m->settings.ws_cells;
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  auto& buf = s_labels.ws_cells;
  const int c = (!m || m->settings.ws_cells == 0) ? 8 : clamp(m->settings.ws_cells, 1, 16);
  std::snprintf(buf, sizeof buf, "%d cells", c);
  return buf;
}

int launcher_model_aspect_offered(const LauncherModel* m, int k) {
  if (!m) return 0;
  // The first aspect needs no bit in the mask, so a cycle always has somewhere to return to.
  if (k == 0) return 1;
  if (k == 1) return (m->aspect_mask & 2) ? 1 : 0;
  if (k == 2) return (m->aspect_mask & 4) ? 1 : 0;
  return 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  // In fullscreen with Adaptive active the aspect is left alone. Unlike
  // launcher_model_cycle_view_mode, this function never changes adaptive_view.
  if (m->adaptive_view_offered && s.adaptive_view && s.fullscreen) return;
  if (m->view_mode_count > 0) {
    s.aspect = s.aspect < 0 ? 1 % m->view_mode_count : (s.aspect + 1) % m->view_mode_count;
    return;
  }
  if (m->aspect_mask == 0) return;
  const int cur = clamp(s.aspect, 0, 2);
  if (cur == 0) {
    // Takes the next offered aspect and falls back to 0 when there is none: with mask 4, 0 goes to
    // 2 and 2 goes back to 0.
    s.aspect = launcher_model_aspect_offered(m, 1) ? 1 : (launcher_model_aspect_offered(m, 2) ? 2 : 0);
  } else if (cur == 1) {
    s.aspect = launcher_model_aspect_offered(m, 2) ? 2 : 0;
  } else {
    s.aspect = 0;
  }
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (!m) return kAspectLabels[0];
  if (m->view_mode_count > 0) {
    const char* l = m->view_mode_labels[clamp(m->settings.aspect, 0, m->view_mode_count - 1)];
    return l ? l : "";
  }
  return kAspectLabels[clamp(m->settings.aspect, 0, 2)];
}

void launcher_model_cycle_freq(LauncherModel* m) {
  if (!m) return;
  // Listed in the order of the steps, not by size: 48000 is followed by 32040, then 32000. An
  // unlisted rate goes to 32000.
  static const int kOrder[] = {32000, 44100, 48000, 32040};
  m->settings.audio_rate = cycle(m->settings.audio_rate, kOrder, 4, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  auto& buf = s_labels.freq;
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_rate : 0);
  return buf;
}

void launcher_model_volume_delta(LauncherModel* m, int d) {
  if (!m) return;
  const long v = static_cast<long>(m->settings.volume) + d;
  // Held between 0 and 100, so 95 with a delta of 10 gives 100.
  m->settings.volume = v < 0 ? 0 : (v > 100 ? 100 : static_cast<int>(v));
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {960, 1280, 1600, 1920};
  // An unlisted width goes to 1280. For an unset width of 0 that is the natural next step, because
  // the label shows it as 960.
  m->settings.window_width = cycle(m->settings.window_width, kOrder, 4, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  auto& buf = s_labels.window_size;
  int w = m ? m->settings.window_width : 960;
  if (w <= 0) w = 960;
  const int a = m ? m->settings.aspect : 0;
  // The height follows from the width and aspect; multiplying before dividing keeps integer
  // precision. A width of 1280 gives 960 at aspect 0, 720 at aspect 1 and 548 at aspect 2 or
  // above. The view mode count is not consulted.
  const int h = a <= 0 ? w * 3 / 4 : (a == 1 ? w * 9 / 16 : w * 9 / 21);
  std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

// Brings the renderer index and id into agreement with the renderers on offer. With an id table
// the stored id decides and the index is derived from it; with labels alone the index decides;
// with neither, the index is reduced to 0 or 1.
void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !m->renderer_offered) return;
  LauncherSettings& s = m->settings;
  if (has_ids(m)) {
    // An empty or unknown id falls back to entry 0, and that entry's id is then written over the
    // stored one.
    int found = 0;
    if (s.renderer_id[0]) {
      for (int i = 0; i < m->renderer_count; ++i) {
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
          found = i;
          break;
        }
      }
    }
    s.renderer = found;
    if (m->renderer_count > 0) {
      copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[found]);
    } else {
      s.renderer_id[0] = '\0';
    }
    return;
  }
  if (has_labels(m)) {
    // A valid index is kept. Otherwise the first label containing "OpenGL" is chosen, matching
    // case, and entry 0 if no label does.
    if (s.renderer < 0 || s.renderer >= m->renderer_count) {
      int pick = 0;
      for (int i = 0; i < m->renderer_count; ++i) {
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
          pick = i;
          break;
        }
      }
      s.renderer = pick;
    }
    return;
  }
  s.renderer = s.renderer ? 1 : 0;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  if (has_ids(m)) {
    if (m->renderer_count <= 0) return;
    // Clamped before stepping so that a stale index cannot skip entries: with three renderers, 9
    // counts as 2 and wraps to 0.
    s.renderer = (clamp(s.renderer, 0, m->renderer_count - 1) + 1) % m->renderer_count;
    // The id must follow the index, because launcher_model_apply_renderer_settings derives the
    // index from the id and would otherwise undo the step.
    copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[s.renderer]);
  } else if (has_labels(m)) {
    s.renderer = (clamp(s.renderer, 0, m->renderer_count - 1) + 1) % m->renderer_count;
  } else {
    s.renderer = s.renderer ? 0 : 1;
  }
}

int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  if (has_ids(m)) return m->renderer_count > 0 ? m->renderer_count : 0;
  // Without ids or a usable label list there are two built-in choices, matching the two names
  // launcher_model_renderer_label_at falls back to.
  if (m->renderer_labels) return m->renderer_count > 0 ? m->renderer_count : 2;
  return 2;
}

int launcher_model_renderer_offered(const LauncherModel* m) {
  if (!m) return 0;
  // An id table with no entries hides the row whatever the offered flag says.
  if (has_ids(m) && m->renderer_count <= 0) return 0;
  return m->renderer_offered;
}

// Points into the model's settings, so the text changes when a later call selects another
// renderer.
const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

void launcher_model_set_renderer_id(LauncherModel* m, const char* text) {
  // Needs an id table to look the text up in. An id that is not in the table leaves the current
  // renderer selected.
  if (!m || !m->renderer_offered || empty(text) || !has_ids(m)) return;
  for (int i = 0; i < m->renderer_count; ++i) {
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], text) == 0) {
      m->settings.renderer = i;
      copy_text(m->settings.renderer_id, sizeof m->settings.renderer_id, m->renderer_ids[i]);
      return;
    }
  }
}

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  if (!m) return "";
  if (has_ids(m)) {
    if (i < 0 || i >= m->renderer_count) return "";
    // A missing or empty label falls back to the renderer's id, so the row still has something to
    // show.
    if (m->renderer_labels && m->renderer_labels[i] && m->renderer_labels[i][0]) return m->renderer_labels[i];
    return m->renderer_ids[i] ? m->renderer_ids[i] : "";
  }
  if (has_labels(m)) {
    if (i < 0 || i >= m->renderer_count) return "";
    return m->renderer_labels[i] ? m->renderer_labels[i] : "";
  }
  if (m->system && m->system->renderer_labels[0]) {
    // The system supplies two labels: index 0 or below shows the first and any higher index the
    // second.
    return i <= 0 ? m->system->renderer_labels[0] : m->system->renderer_labels[1];
  }
  return i == 0 ? "Software" : "OpenGL";
}

void launcher_model_set_renderer(LauncherModel* m, int i) {
  if (!m || !m->renderer_offered) return;
  LauncherSettings& s = m->settings;
  if (has_ids(m) && m->renderer_count > 0) {
    s.renderer = clamp(i, 0, m->renderer_count - 1);
    copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[s.renderer]);
    return;
  }
  // Reached without ids or with an empty id table. has_labels needs a positive count, so the upper
  // clamp bound cannot be negative.
  if (has_labels(m)) {
    s.renderer = clamp(i, 0, m->renderer_count - 1);
  } else {
    s.renderer = i <= 0 ? 0 : 1;
  }
  // No id belongs to an index chosen this way, so an id kept from earlier is dropped.
  s.renderer_id[0] = '\0';
}

void launcher_model_set_vsync(LauncherModel* m, int v) {
  // Values outside 1 to 3 are ignored, not clamped, so a bad request keeps the current mode.
  if (m && m->vsync_offered && v >= 1 && v <= 3) m->settings.vsync = v;
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  if (has_ids(m)) return launcher_model_renderer_label_at(m, m->settings.renderer);
  if (has_labels(m)) return launcher_model_renderer_label_at(m, clamp(m->settings.renderer, 0, m->renderer_count - 1));
  return launcher_model_renderer_label_at(m, m->settings.renderer);
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  int& s = m->settings.supersampling;
  // The steps are 2, 3, 4, 1. Zero or less is shown as 1x, so it goes to 2 just as 1 does.
  s = s <= 0 ? 2 : (s >= 4 ? 1 : s + 1);
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  auto& buf = s_labels.supersampling;
  const int s = m ? m->settings.supersampling : 1;
  if (s > 1) {
    std::snprintf(buf, sizeof buf, "%dx", s > 4 ? 4 : s);
  } else {
    std::snprintf(buf, sizeof buf, "1x");
  }
  return buf;
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  static const int kOrder[] = {0, 2, 4, 8};
  // An unlisted level, which the label shows as "On", goes to 0 and reads "Off".
  m->settings.anti_aliasing = cycle(m->settings.anti_aliasing, kOrder, 4, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m ? m->settings.anti_aliasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (m) m->settings.texture_filter = m->settings.texture_filter ? 0 : 1;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  return (m && m->settings.texture_filter) ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->fmv_filter_offered) return;
  int& f = m->settings.fmv_filter;
  // Modes run from 1 to 4, so the remainder is taken before adding one: 3 gives 4, and 4 gives 1.
  // An out-of-range value is shown as Bicubic, the last mode, and so also goes to 1.
  f = (f < 1 || f > 4) ? 1 : (f % 4) + 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m ? m->settings.fmv_filter : 4) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->shaders_offered) return;
  LauncherSettings& s = m->settings;
  // If the path cannot be copied, the function stops before the output method and renderer are
  // changed.
  if (!launcher_util::copy_fitting(s.shader_path, sizeof s.shader_path, path)) return;
  if (!empty(path)) {
    s.output_method = 2;
    // Choosing a shader also switches to renderer 1. Its id is stored with it so that index and id
    // agree; with fewer than two ids the id is cleared.
    s.renderer = 1;
    if (m->renderer_ids && m->renderer_count >= 2) {
      copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[1]);
    } else {
      s.renderer_id[0] = '\0';
    }
  }
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  // Clears the path alone; the output method and renderer chosen by launcher_model_set_shader_path
  // stay.
  if (m && m->shaders_offered) m->settings.shader_path[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
  if (!m) return 0;
  m->settings.geometry_correction = m->settings.geometry_correction ? 0 : 1;
  return m->settings.geometry_correction;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  if (m) m->settings.perspective_texturing = m->settings.perspective_texturing ? 0 : 1;
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
  // Reports geometry correction as having no effect when it is on with supersampling below 2, that
  // is at 1x. The setting itself is not changed.
  return (m && m->settings.geometry_correction && m->settings.supersampling < 2) ? 1 : 0;
}

// Returns 1 when the step wraps to the first kind and 0 otherwise, so a caller can tell that the
// list has been gone through. With four kinds, 2 gives 3 and returns 0; 3 gives 0 and returns 1.
int launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return 0;
  const int n =
      (m->system && m->system->screen_kinds && m->system->screen_kind_count > 0) ? m->system->screen_kind_count : 4;
  int& k = m->settings.screen_kind;
  if (k < 0) {
    // A negative kind is shown as entry 0, so the step goes to entry 1, or stays at 0 in a list of
    // one. It does not count as a wrap.
    k = 1 % n;
    return 0;
  }
  const int next = k + 1;
  if (next >= n) {
    k = 0;
    return 1;
  }
  k = next;
  return 0;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  const int k = m ? m->settings.screen_kind : 0;
  if (m && m->system && m->system->screen_kinds && m->system->screen_kind_count > 0) {
    return m->system->screen_kinds[clamp(k, 0, m->system->screen_kind_count - 1)];
  }
  return kBuiltinScreens[clamp(k, 0, 3)];
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->scanlines_offered) return;
  m->settings.scanlines_on = m->settings.scanlines_on ? 0 : 1;
  // A strength of 0 would turn scanlines on with nothing set for them, so it becomes 50. A
  // strength chosen earlier survives switching off and on.
  if (m->settings.scanlines_on && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p) {
  if (m && m->scanlines_offered) m->settings.scanline_strength = clamp(p, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  if (!m) return 50;
  const int s = m->settings.scanline_strength;
  // A stored value outside 1 to 100 is reported as 50 but not rewritten, so 0 and 130 both read as
  // 50.
  return (s >= 1 && s <= 100) ? s : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (!m) return 0;
  m->settings.frame_interp = m->settings.frame_interp ? 0 : 1;
  return m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  // An unlisted rate goes to 90, the entry after 0.
  if (m) m->settings.interp_fps = cycle(m->settings.interp_fps, kInterpFpsTable, 6, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  auto& buf = s_labels.interp_fps;
  const int f = m ? m->settings.interp_fps : 0;
  if (f == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", f);
  return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) m->settings.spu_hq = m->settings.spu_hq ? 0 : 1;
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->rewind_offered) m->settings.rewind_enabled = m->settings.rewind_enabled ? 0 : 1;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  static const int kOrder[] = {50, 100, 150, 200};
  // An unlisted depth goes to 100 because the label shows it as 50, so the user sees an ordinary
  // step from 50 to 100.
  m->settings.rewind_depth = cycle(m->settings.rewind_depth, kOrder, 4, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  auto& buf = s_labels.rewind_depth;
  static const int kOrder[] = {50, 100, 150, 200};
  const int d = (m && in_list(m->settings.rewind_depth, kOrder, 4)) ? m->settings.rewind_depth : 50;
  std::snprintf(buf, sizeof buf, "%d", d);
  return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  static const int kOrder[] = {1, 4, 8, 12, 15, 30};
  // The same pairing as for the depth: the label shows an unlisted interval as 15, and the step
  // from it goes to 30.
  m->settings.rewind_interval = cycle(m->settings.rewind_interval, kOrder, 6, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  auto& buf = s_labels.rewind_interval;
  static const int kOrder[] = {1, 4, 8, 12, 15, 30};
  const int v = (m && in_list(m->settings.rewind_interval, kOrder, 6)) ? m->settings.rewind_interval : 15;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->vsync_offered) return;
  int& v = m->settings.vsync;
  // 1 is On, 2 Off and 3 Adaptive, stepping in that order and back to 1. An out-of-range value is
  // shown as On and so goes to Off.
  v = (v < 1 || v > 3) ? 2 : (v % 3) + 1;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  switch (m ? m->settings.vsync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
  }
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // Off becomes On and any other mode becomes Off, so Adaptive is not restored by a second toggle.
  if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

int launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (!m) return 0;
  m->settings.skip_fmv = m->settings.skip_fmv ? 0 : 1;
  return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (!m) return 0;
  m->settings.turbo_loads = m->settings.turbo_loads ? 0 : 1;
  return m->settings.turbo_loads;
}

int launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return 0;
  int& f = m->settings.fullscreen;
  // Steps Off, Borderless, Exclusive and back to Off. A negative value counts as Off and goes to
  // Borderless.
  f = f < 0 ? 1 : (f >= 2 ? 0 : f + 1);
  return f;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  static const char* const kLabels[3] = {"Off", "Borderless", "Exclusive"};
  return kLabels[clamp(m ? m->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_set_fullscreen(LauncherModel* m, int f) {
  if (m) m->settings.fullscreen = clamp(f, 0, 2);
}

int launcher_model_toggle_fullscreen(LauncherModel* m) {
  if (!m) return 0;
  // Any mode other than Off becomes Off. Coming back gives Borderless, even if Exclusive was set
  // before.
  m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
  return m->settings.fullscreen;
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (!m || m->language_count <= 0) return;
  // A language index saved for a longer list is first clamped to the last entry, so the next step
  // wraps to 0.
  const int l = clamp(m->settings.language, 0, m->language_count - 1);
  m->settings.language = (l + 1) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || m->language_count <= 0) return "";
  const char* l = m->language_labels[clamp(m->settings.language, 0, m->language_count - 1)];
  return l ? l : "";
}

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return 0;
  // Integer division rounds down to a multiple of 5 before the step: 12 becomes 10 and then 15. 50
  // becomes 55, which the next line turns into 0.
  int v = clamp(m->settings.deadzone_pct[0], 0, 50) / 5 * 5 + 5;
  if (v > 50) v = 0;
  // Both entries get the same value; the cycle and the label read entry 0 alone.
  m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = v;
  return v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  auto& buf = s_labels.deadzone_pct;
  std::snprintf(buf, sizeof buf, "%d%%", clamp(m ? m->settings.deadzone_pct[0] : 0, 0, 50));
  return buf;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int p) {
  if (!m) return "None";
  p = clamp(p, 0, 7);
  const int src = m->settings.player_source[p];
  // 0 or below is no source, 1 is the keyboard, and anything higher is a gamepad.
  if (src <= 0) return "None";
  if (src == 1) return (p == 0 && m->mouse_offered && m->settings.mouse_enabled) ? "Keyboard + Mouse" : "Keyboard";
  const char* name = m->pad_names[p];
  // A specific device name is preferred. The generic "Gamepad" is passed over so that the stored
  // GUID, which tells two pads apart, can be shown instead.
  if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
  if (m->settings.pad_guid[p][0]) return m->settings.pad_guid[p];
  return "Gamepad";
}

const char* launcher_button_name(int i) { return name_at(kButtonNames, 12, i); }
const char* launcher_hotkey_name(int i) { return name_at(kHotkeyNames, 18, i); }
const char* launcher_view_name(int i) { return name_at(kViewNames, 8, i); }

}  // extern "C"
