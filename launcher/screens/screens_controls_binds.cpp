// The controller page's bindings table: one cell per pad button with a
// button per binding slot that starts a capture, Auto Map over every button,
// and the PlayStation's gamepad and two-slot keyboard tables.
#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens_controls.h"

using namespace ctl;

namespace ctl {
// Draws the bindings table for the configured player and turns clicks into input captures.
// draw_bindings_child picks the table: the PlayStation has one for controllers and one for two
// keyboard slots, other consoles share generic_table. The captures run in the model, and its
// capture fields tell each frame which cell is waiting. Auto Map is stepped here through the two
// indexes below, one capture at a time, while the PlayStation's Map All is handed to the model.
// s_table carries the few values that must survive between frames.
int s_automap_player = -1;
// Position of the next cell to capture, counted in display order rather than by button index. It
// and the player are set and cleared together.
int s_automap_i = -1;
}  // namespace ctl

bool controls_automap_running() { return ctl::s_automap_i >= 0; }

namespace {

// What the bindings table keeps between frames: the ends of the pad and
// keyboard profiles' "saved" moments, and the frame, player and model it
// was last drawn for (its labels are read again when any of them changes).
struct BindingsTableState {
  double profile_saved_until = 0.0;
  double kb_profile_saved_until = 0.0;
  // Starting at -2 makes the first draw count as a return to view for any frame number from 0 up,
  // so the labels are read.
  int last_frame = -2;
  int last_player = -1;
  const LauncherModel* last_model = nullptr;
};
BindingsTableState s_table;

// Holds each index from 0 to 23 once, stored column by column in three runs of eight. The tables
// are filled row by row, so cell k reads entry (k % 3) * 8 + k / 3; cell 1 reads entry 8, which is
// button 6.
constexpr int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

// Never returns null: an index outside the profile gives "?" and a button without a name gives "".
const char* button_name(const LauncherModel* m, int b) {
  if (!m->system || b < 0 || b >= m->system->pad_button_count) return "?";
  return m->system->pad_buttons[b].name ? m->system->pad_buttons[b].name : "";
}

float widest_name(const LauncherModel* m, int n) {
  float w = 0;
  for (int i = 0; i < n; ++i) w = std::max(w, ImGui::CalcTextSize(button_name(m, i), nullptr, false).x);
  return w;
}

bool escape_pressed() {
  const int k = ImGui::GetKeyIndex(ImGuiKey_Escape);
  // A negative index means that ImGui has no key mapped to Escape. Repeat is on, so holding the
  // key keeps reporting it.
  return k >= 0 && ImGui::IsKeyPressed(k, true);
}

// The button name in the muted colour, then the cursor at the cell's label
// width (at least 6 pixels after the name).
void cell_name(const LauncherTheme* th, const char* name, float label_w) {
  // Lowers the name to the baseline of the framed buttons that follow on the same line.
  ImGui::AlignTextToFramePadding();
  text_col(th->text_muted, name);
  const float w = ImGui::CalcTextSize(name, nullptr, false).x;
  ImGui::SameLine(0, std::max(6.0f, label_w - w));
}

bool pad_at_rest(const LauncherModel* m, int p) {
  return launcher_input_gamepad_at_rest(m->settings.pad_instance[p]) != 0;
}

bool has_controller(const LauncherModel* m, int p) { return m->pad_instance_ref[p] != 0; }

// ---------------------------------------------------------------------------
// Generic table.

// The labels are rebuilt from the binding files when the table comes into
// view or shows another player; while it stays in view the hub keeps them
// current at every change it writes (some consoles' labels are read from
// their settings file, which is not worth reading again every frame).
void refresh_labels(LauncherModel* m, int p) {
  const int frame = ImGui::GetFrameCount();
  // The table was in view on the previous frame only if the count went up by exactly 1. This
  // therefore has to run once for each frame drawn; a second call in the same frame would reread
  // the labels.
  if (frame != s_table.last_frame + 1 || p != s_table.last_player || m != s_table.last_model) launcher_binds_refresh(m);
  s_table.last_frame = frame;
  s_table.last_player = p;
  s_table.last_model = m;
}

// The shape of the generic grid. rows is meaningful only with an order; in index order the table
// grows as far as the buttons need.
struct Layout {
  int columns;
  const int* order;  // null: index order
  int rows;
};

int cell_button(const Layout& l, int k) {
  if (!l.order) return k;
  // The order is stored by column but cells are drawn by row. With 3 columns and 8 rows, cell 4 is
  // column 1, row 1, and reads entry 1 * 8 + 1 = 9.
  return l.order[(k % l.columns) * l.rows + k / l.columns];
}

void generic_table(LauncherModel* m, const LauncherTheme* th, int p) {
  const SystemProfile* sp = m->system;
  const bool gba = tag_is(m, "gba");
  // In this mode the cell texts are made from the model's bind codes instead of the label arrays
  // that refresh_labels keeps current.
  const bool settings_mode = m->assist_bindings_offered != 0;
  int slots = 1;
  bool pad_mode = false;
  const char* title = "KEYBOARD BINDINGS - PLAYER %d";
  refresh_labels(m, p);
  if (settings_mode) {
    title = "INPUT BINDINGS - PLAYER %d";
    pad_mode = m->settings.player_source[p] == 2;
  } else if (!gba) {
    // At least one slot is shown, and at most two because the model has just a primary and an
    // alternate label array.
    slots = std::max(1, sp ? sp->key_slots : 1);
    if (slots > 2) slots = 2;
    if (sp && sp->has_pad_bindings) {
      title = "INPUT BINDINGS - PLAYER %d";
      pad_mode = m->settings.player_source[p] == 2;
    }
  }
  char heading[64];
  // The translated title is itself the format string, so a translation has to keep the %d.
  format(heading, sizeof heading, tr(title), p + 1);
  text_col(th->link, heading);

  const int n = launcher_model_active_button_count(m, p);
  const float label_w = std::max(70.0f, widest_name(m, n) + 20);
  const float bw = slots == 2 ? 118.0f : 160.0f;
  // Two slots need 2 * 118 for the buttons, 6 between them and 16 of margin, which makes 258; a
  // single one needs 160 + 16 = 176.
  const float colw = label_w + (slots == 2 ? 258.0f : 176.0f);
  Layout l{1, nullptr, 0};
  // The profile's order applies only if its grid has exactly as many cells as there are active
  // buttons. A 3 by 8 order is used for 24 buttons; for 22 it is ignored, and index order is used
  // with as many columns as fit, from 1 to 4.
  if (sp && sp->bind_order && sp->bind_order_columns > 0 && sp->bind_order_rows > 0 &&
      sp->bind_order_columns * sp->bind_order_rows == n) {
    l = Layout{sp->bind_order_columns, sp->bind_order, sp->bind_order_rows};
  } else {
    l.columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / colw), 1, 4);
  }
  const int total = l.order ? l.columns * l.rows : n;
  const ImVec4 accent = col(th->accent);
  // A capture started by the assist tools must not mark a cell here as waiting.
  const bool busy = m->capture_active && !m->assist_capture_active;
  if (n > 0 && ImGui::BeginTable("binds", l.columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < l.columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, colw);
    for (int k = 0; k < total; ++k) {
      const int b = cell_button(l, k);
      // Skipped before a table column is taken, so an order entry outside the active buttons
      // leaves no hole.
      if (b < 0 || b >= n) continue;
      ImGui::TableNextColumn();
      ImGui::PushID(b);
      cell_name(th, button_name(m, b), label_w);
      char t[96];
      if (slots == 2) {
        for (int slot = 0; slot < 2; ++slot) {
          if (slot) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const bool wait = busy && m->capture_button == b && m->capture_slot == slot;
          const char* lab = slot ? m->alt_key_labels[p][b] : m->key_labels[p][b];
          if (data_button("##slot", wait ? tr("[ press a key... ]") : lab, ImVec2(bw, 0), wait ? &accent : nullptr))
            launcher_model_begin_capture_slot(m, b, slot);
          ImGui::PopID();
        }
      } else if (pad_mode) {
        const bool wait = busy && m->capture_pad && m->capture_button == b;
        if (wait)
          copy_utf8(t, sizeof t, tr("[ press a button... ]"));
        else if (settings_mode)
          settings_pad_label(launcher_model_bind_code(m, 1, p, b), t, 48);
        else
          copy_utf8(t, sizeof t, m->pad_labels[p][b][0] ? m->pad_labels[p][b] : "(unbound)");
        if (data_button("##pad", t, ImVec2(bw, 0), wait ? &accent : nullptr)) {
          // The capture works on config_player, which can differ from the player shown: "gba"
          // always shows the first, and other values are clamped to 0 to 7.
          m->config_player = p;
          launcher_model_begin_pad_capture(m, b);
        }
      } else {
        const bool wait = busy && !m->capture_pad && m->capture_button == b;
        if (wait)
          copy_utf8(t, sizeof t, tr("[ press a key... ]"));
        else if (settings_mode)
          key_name(launcher_model_bind_code(m, 0, p, b), t, sizeof t);
        else
          copy_utf8(t, sizeof t, m->key_labels[p][b]);
        if (data_button("##key", t, ImVec2(bw, 0), wait ? &accent : nullptr)) {
          m->config_player = p;
          launcher_model_begin_capture(m, b);
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  // The model counts players from 0 here, the binding hub from 1.
  const auto reset = [&] {
    if (settings_mode)
      launcher_model_reset_player_bindings(m, p);
    else
      launcher_binds_reset_player(m, p + 1);
  };
  if (s_automap_i >= 0 && s_automap_player == p) {
    // A controller has to be back at rest before the next step; otherwise a button still held from
    // the last one could be taken for the next binding.
    const bool held = pad_mode && has_controller(m, p);
    // Escape may be seen here or may have been consumed by the capture, which then leaves
    // capture_escaped set. Either one ends the whole sequence.
    if (escape_pressed() || m->capture_escaped) {
      s_automap_i = s_automap_player = -1;
      m->capture_escaped = 0;
    } else if (!m->capture_active && (!held || pad_at_rest(m, p))) {
      // Reached only after the last capture has finished, so the final button is still waited for.
      if (s_automap_i >= total) {
        s_automap_i = s_automap_player = -1;
      } else {
        const int b = cell_button(l, s_automap_i);
        // Advanced before the capture starts, so while a button is awaited the index is one past
        // its cell.
        ++s_automap_i;
        m->config_player = p;
        if (pad_mode)
          launcher_model_begin_pad_capture(m, b);
        else
          launcher_model_begin_capture(m, b);
      }
    }
  }
  // Tested again because the step above may just have ended the sequence.
  if (s_automap_i >= 0 && s_automap_player == p) {
    if (button("Cancel Auto Map")) s_automap_i = s_automap_player = -1;
    ImGui::SameLine();
    if (button("Reset to Defaults")) reset();
    // Cancel Auto Map may have cleared the index a moment ago in this same frame.
    if (s_automap_i >= 0) {
      const bool held = pad_mode && has_controller(m, p) && !m->capture_active && !pad_at_rest(m, p);
      if (held) {
        text_col(th->warn, tr("Auto Map - release the controller to continue"));
      } else {
        // During the third capture s_automap_i is 3, so the line reads 3 and names cell 2. Before
        // the first capture has begun shown is -1, and the first cell is named.
        const int shown = s_automap_i - 1;
        const int b = (shown >= 0 && shown < total) ? cell_button(l, shown) : cell_button(l, 0);
        char line[160];
        format(line, sizeof line, tr("Auto Map %d/%d - press %s%s"), s_automap_i, total, button_name(m, b),
               pad_mode ? tr(" on the controller") : "");
        text_col(th->accent, line);
      }
    }
  } else {
    if (button("Auto Map All")) {
      // Only arms the sequence; the step above starts the first capture on the next frame. An old
      // capture_escaped must be cleared as well, or that step would stop at once.
      s_automap_i = 0;
      s_automap_player = p;
      m->capture_escaped = 0;
    }
    ImGui::SameLine();
    if (button("Reset to Defaults")) reset();
    if (m->capture_active) text_col(th->warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  }
}

// ---------------------------------------------------------------------------
// PlayStation tables.

const char* psx_name(const LauncherModel* m, int b) { return (b >= 0 && b <= 23) ? button_name(m, b) : "?"; }

void save_profile_button(LauncherModel* m, PadCall what, double* until) {
  ImGui::SameLine();
  const float x = ImGui::GetWindowContentRegionMax().x - 120;
  // Moves the button to the right edge, but never backwards over the buttons already on the line.
  if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
  if (button("Save Profile", ImVec2(120, 0))) {
    // The call takes a 1-based player. The deadline set after it keeps the "saved" message up for
    // 2.5 seconds.
    call(what, m, std::clamp(m->config_player, 0, 7) + 1);
    *until = ImGui::GetTime() + 2.5;
  }
}

// With map_all the model chooses the buttons and b is ignored.
void start_pad_capture(LauncherModel* m, int p, bool map_all, int b) {
  if (map_all) {
    launcher_model_begin_map_all(m);
  } else {
    // Binding a single button ends a running Map All, which would otherwise go on to further
    // buttons.
    m->map_all_active = 0;
    launcher_model_begin_pad_capture(m, b);
  }
  // Checked after the start because only a capture that really began needs to wait. The flag also
  // switches the cell and status texts to asking for a release.
  if (m->capture_active && !pad_at_rest(m, p)) m->map_all_wait_rest = 1;
}

void psx_pad_table(LauncherModel* m, const LauncherTheme* th, int p, float label_w) {
  char heading[64];
  format(heading, sizeof heading, tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
  text_col(th->link, heading);
  const ImVec4 accent = col(th->accent);
  const bool pad_capture = m->capture_active && m->capture_pad && !m->assist_capture_active;
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // The button's 140 pixels plus 16 of margin.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 156);
    for (int k = 0; k < 24; ++k) {
      const int b = kPsxGamepadBindOrder[(k % 3) * 8 + k / 3];
      ImGui::TableNextColumn();
      ImGui::PushID(b);
      cell_name(th, psx_name(m, b), label_w);
      const bool wait = pad_capture && m->capture_button == b;
      const char* t = wait ? tr(m->map_all_wait_rest ? "[ release button... ]" : "[ press a button... ]")
                           : (m->pad_labels[p][b][0] ? m->pad_labels[p][b] : "(unbound)");
      if (data_button("##pad", t, ImVec2(140, 0), wait ? &accent : nullptr)) start_pad_capture(m, p, false, b);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (button("Map All Bindings")) start_pad_capture(m, p, true, 0);
  ImGui::SameLine();
  if (button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
  save_profile_button(m, PadCall::kSavePsxPad, &s_table.profile_saved_until);
  if (pad_capture) {
    char line[200];
    const char* suffix = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
    if (m->map_all_wait_rest)
      format(line, sizeof line, tr("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
    else
      format(line, sizeof line, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
             psx_name(m, m->capture_button), suffix);
    text_col(th->warn, line);
  }
  if (ImGui::GetTime() < s_table.profile_saved_until) text_col(th->link, tr("Input Profile Saved!"));
}

// An empty label and the text "(unbound)" both stand for no binding.
bool bound(const char* label) { return label[0] && std::strcmp(label, "(unbound)") != 0; }

}  // namespace

namespace ctl {

// The count includes the slot the label came from, so a value above 1 means a duplicate. Unbound
// labels aren't filtered out; the caller tests bound first.
int psx_label_occurrences(const LauncherModel* m, int p, const char* label) {
  int n = 0;
  for (int b = 0; b < 24; ++b) {
    if (std::strcmp(m->key_labels[p][b], label) == 0) ++n;
    if (std::strcmp(m->alt_key_labels[p][b], label) == 0) ++n;
  }
  return n;
}

// The other buttons bound to label, in button order, joined by ", " and cut
// at 160 bytes; for the same button only its other slot counts.
std::string psx_also_bound(const LauncherModel* m, int p, int button, int slot, const char* label) {
  std::string out;
  for (int b = 0; b < 24; ++b) {
    bool hit = false;
    if (b == button) {
      // Only the opposite slot is compared, since the asking slot would always match itself.
      hit = std::strcmp(slot ? m->key_labels[p][b] : m->alt_key_labels[p][b], label) == 0;
    } else {
      hit = std::strcmp(m->key_labels[p][b], label) == 0 || std::strcmp(m->alt_key_labels[p][b], label) == 0;
    }
    if (!hit) continue;
    if (!out.empty()) out += ", ";
    out += psx_name(m, b);
  }
  // 160 bytes of text and the terminator.
  char cut[161];
  copy_utf8(cut, sizeof cut, out.c_str());
  return cut;
}

}  // namespace ctl

namespace {

void psx_key_slot(LauncherModel* m, const LauncherTheme* th, int p, int b, int slot) {
  const ImVec4 accent = col(th->accent), warn = col(th->warn), muted = col(th->text_muted);
  const bool wait = m->capture_active && !m->capture_pad && !m->assist_capture_active && m->capture_button == b &&
                    m->capture_slot == slot;
  const char* label = slot ? m->alt_key_labels[p][b] : m->key_labels[p][b];
  const char* shown = label;
  const ImVec4* fg = nullptr;
  if (wait) {
    shown = tr("[ press... ]");
  } else if (!slot && !label[0]) {
    // An empty primary slot is spelled out, while an empty alternate is just a muted dash, since
    // having no second key is normal.
    shown = "(unbound)";
  } else if (slot && !bound(label)) {
    shown = "-";
    fg = &muted;
  }
  // A waiting cell shows the prompt, so it isn't coloured as a duplicate. Otherwise the warning
  // colour replaces any colour chosen above.
  const bool dup = !wait && bound(label) && psx_label_occurrences(m, p, label) > 1;
  if (dup) fg = &warn;
  ImGui::PushID(slot);
  if (data_button("##k", shown, ImVec2(112, 0), wait ? &accent : nullptr, fg)) {
    // Clicking one slot leaves Map All, so that only this binding is captured.
    m->map_all_active = 0;
    m->config_player = p;
    launcher_model_begin_capture_slot(m, b, slot);
  }
  // A right-click writes code 0 to clear the slot, but not while a capture runs, when a mouse
  // button may itself be the input awaited.
  if (!m->capture_active && bound(label) && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
  if (ImGui::IsItemHovered() && !wait) {
    const char* which = tr(slot ? "Alternate" : "Primary");
    std::string tip;
    if (dup) {
      tip = std::string(which) + " bind: " + label + "\nAlso bound to: " + psx_also_bound(m, p, b, slot, label) +
            "\nClick to rebind (key or mouse button), right-click to clear";
    } else {
      tip = std::string(which) + " bind: " + (bound(label) ? label : "(unbound)") +
            "\nClick to rebind (key or mouse button), right-click to clear";
    }
    // The text contains key labels, so it is passed as an argument and a "%" in it isn't read as a
    // format.
    ImGui::SetTooltip("%s", tip.c_str());
  }
  ImGui::PopID();
}

void psx_key_table(LauncherModel* m, const LauncherTheme* th, int p, float label_w) {
  char heading[64];
  format(heading, sizeof heading, tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
  text_col(th->link, heading);
  ImGui::SameLine();
  text_col(th->text_muted, tr("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    // Two buttons of 112, the 6 between them and 16 of margin make 246.
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w + 246);
    for (int k = 0; k < 24; ++k) {
      const int b = kPsxGamepadBindOrder[(k % 3) * 8 + k / 3];
      ImGui::TableNextColumn();
      ImGui::PushID(b);
      cell_name(th, psx_name(m, b), label_w);
      psx_key_slot(m, th, p, b, 0);
      ImGui::SameLine(0, 6);
      psx_key_slot(m, th, p, b, 1);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (button("Map All Bindings")) {
    // Set first so that the model's sequence runs for the player on display.
    m->config_player = p;
    launcher_model_begin_map_all(m);
  }
  ImGui::SameLine();
  if (button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
  save_profile_button(m, PadCall::kSavePsxKeyboard, &s_table.kb_profile_saved_until);
  // Controller and assist captures are left out, as this line describes a key or mouse button.
  if (m->capture_active && !m->capture_pad && !m->assist_capture_active) {
    char line[200];
    format(line, sizeof line, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
           tr(m->capture_slot == 1 ? "an alternate key / mouse button" : "a key"), psx_name(m, m->capture_button),
           m->map_all_active ? " \xE2\x80\x94 Map All" : "");
    text_col(th->warn, line);
  }
  if (ImGui::GetTime() < s_table.kb_profile_saved_until) text_col(th->link, tr("Input Profile Saved!"));
}

}  // namespace

namespace ctl {

void draw_bindings_child(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("cfg_binds", 0, true);
  // The "gba" console has one set of bindings on show, the first player's, whichever player is
  // being configured.
  const int p = tag_is(m, "gba") ? 0 : std::clamp(m->config_player, 0, 7);
  if (tag_is(m, "psx")) {
    // Only the first 24 names are measured, the same range the order table covers. The matching
    // tag implies that system isn't null.
    const float label_w = std::max(90.0f, widest_name(m, std::min(24, m->system->pad_button_count)) + 20);
    // The controller table needs a stored GUID as well as the controller source; without one the
    // keyboard table is shown. The controller needn't be connected.
    if (m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0])
      psx_pad_table(m, th, p, label_w);
    else
      psx_key_table(m, th, p, label_w);
  } else {
    generic_table(m, th, p);
  }
  kui_compat::EndAutoHeightChild();
}

}  // namespace ctl
