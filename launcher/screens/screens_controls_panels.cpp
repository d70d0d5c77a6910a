// The hotkeys and input cards of the settings page and the assist tools
// view with its shortcut table.
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens_controls.h"

using namespace ctl;

namespace {

// Bit i of the result stands for hotkey index i, which is how the panel's loops test it. Without a
// system the base is 0x7FF, bits 0 to 10, and the offered extras are added to whichever base
// applies. With no system and the solar keys offered, the mask is 0x7FF | 0x3800 = 0x3FFF, so
// indices 0 to 13 are shown.
uint32_t shown_hotkeys(const LauncherModel* m) {
  uint32_t mask = (m && m->system) ? m->system->hotkey_mask : 0x7FFu;
  if (m && m->solar_offered) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  if (m && m->launcher_hotkey_offered) mask |= 1u << 16;
  return mask;
}

// A checkbox that calls its toggle only when the clicked state differs from
// the model's.
void toggle_row(const char* label, int state, void (*toggle)(LauncherModel*), LauncherModel* m, const char* tip) {
  // The checkbox edits this local copy, so the model changes through the toggle call alone. A
  // nonzero state of whatever value counts as checked.
  bool v = state != 0;
  if (checkbox(label, &v) && v != (state != 0)) toggle(m);
  if (tip) kui_compat::SetTooltipDelayedNormal(tr(tip), 320.0f);
}

}  // namespace

// Runs over the hotkeys twice: the first pass measures the names, the second draws them, so that
// the buttons in a column start at the same x. Capturing a new key is merely started here; the
// model holds the capture state that later frames read back. Both pointers must be valid, although
// shown_hotkeys accepts a null model.
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("hotkeys", 0, true);
  eyebrow_tracked(tr("HOTKEYS"));
  const uint32_t mask = shown_hotkeys(m);
  float name_w = 0;
  for (int i = 0; i < kLauncherHotkeys; ++i)
    if (mask & (1u << i)) name_w = std::max(name_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(i)), nullptr, false).x);
  // One column per 280 pixels of width, held between 1 and 3: a width of 700 gives 2.5, cut to 2,
  // and a very narrow window still gets one.
  const int columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
  const ImVec4 accent = col(th->accent);
  if (ImGui::BeginTable("hk", columns)) {
    for (int i = 0; i < kLauncherHotkeys; ++i) {
      // Hidden hotkeys are skipped before a cell is opened, so they leave no hole in the table.
      if (!(mask & (1u << i))) continue;
      ImGui::TableNextColumn();
      // The buttons below share the label "##hk"; the index on the ID stack keeps them apart.
      ImGui::PushID(i);
      const char* name = tr(launcher_hotkey_name(i));
      ImGui::AlignTextToFramePadding();
      text_col(th->text_muted, name);
      // IsItemClicked refers to the item submitted last, so this must be read right after the name
      // and before the button is drawn.
      const bool name_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
      // The spacing makes up for the name's own width. With a widest name of 120 and this one at
      // 80, the gap is 56 and the button starts 136 pixels from the name's left edge, as on the
      // other rows.
      ImGui::SameLine(0, name_w + 16 - ImGui::CalcTextSize(name, nullptr, false).x);
      const bool wait = m->hotkey_capture_active && m->hotkey_capture_index == i;
      // The capture prompt wins over the stored label, and an empty label shows as unbound.
      const char* label = wait ? tr("[ press... ]") : (m->hotkey_labels[i][0] ? m->hotkey_labels[i] : "(unbound)");
      if (data_button("##hk", label, ImVec2(130, 0), wait ? &accent : nullptr) || name_clicked)
        launcher_model_begin_hk_capture(m, i);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  kui_compat::EndAutoHeightChild();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("input", 0, true);
  eyebrow_tracked(tr("INPUT"));
  bool first = true;
  // Puts the gap in front of a row instead of behind it, and skips it for the first row drawn. If
  // multitap is not available, the next row that is shown starts at the top without a stray gap.
  const auto group_gap = [&] {
    if (!first) gap(th->gap_s);
    first = false;
  };
  if (launcher_model_multitap_available(m)) {
    group_gap();
    toggle_row("Multitap", launcher_model_multitap_enabled(m), launcher_model_toggle_multitap, m,
               "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
               "Netplay lobbies with 3 or more players always use multitap.");
  }
  if (launcher_model_multitap_analog_available(m)) {
    group_gap();
    // The escaped bytes in the tip are the UTF-8 form of a dash. The space after the last escape
    // also ends it; a hex digit placed there would be read as part of the number.
    toggle_row("Multitap analog (hack)", launcher_model_multitap_analog_enabled(m),
               launcher_model_toggle_multitap_analog, m,
               "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital "
               "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
  }
  if (launcher_model_virtual_stylus_available(m)) {
    group_gap();
    toggle_row("Virtual Stylus", launcher_model_virtual_stylus_enabled(m), launcher_model_toggle_virtual_stylus, m,
               nullptr);
  }
  kui_compat::EndAutoHeightChild();
}

// Draws the hint at most once: the loop returns at the first visible action whose pad code lies in
// 1 to 999, the range handled here as a single button. Codes outside that range do not call for
// the hint, and neither do systems other than "psx".
void draw_assist_pad_chord_hint(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->system || m->assist_action_count <= 0 || !m->assist_action_names || !th) return;
  if (!tag_is(m, "psx")) return;
  // The same limit of 8 as in the shortcut table, so the hint looks at the rows the user can see.
  const int rows = std::min(m->assist_action_count, 8);
  for (int i = 0; i < rows; ++i) {
    const int code = m->settings.assist_pads[i];
    if (code >= 1 && code <= 999) {
      text_col(th->text_muted, tr("Single-button shortcuts fire with Select held; capture two buttons together for a "
                                  "chord without Select."));
      return;
    }
  }
}

// The switch and the speed slider write straight into the settings, while shortcut changes go
// through the model's capture and reset calls.
void draw_assist_tools(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  kui_compat::BeginAutoHeightChild("assist_tools_page", 0, true);
  eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
  LauncherSettings& s = m->settings;
  bool on = s.assist_tools_on != 0;
  if (checkbox("Enable Assist Tools / Cheats", &on)) s.assist_tools_on = on ? 1 : 0;
  gap(6);
  text_wrapped_col(th->text_muted, (m->assist_text && *m->assist_text)
                                       ? m->assist_text
                                       : tr("This optional host mode enables game-specific convenience features. The "
                                            "game window should disclose when it is active."));
  // An empty range, such as a minimum equal to the maximum, hides the speed section.
  if (m->ff_min < m->ff_max) {
    gap(8);
    text_col(th->link, tr("FAST-FORWARD SPEED"));
    text_col(th->text_muted, tr("Target emulation speed while Fast-forward is held or latched."));
    // The slider works on a copy that is stored when the slider reports a change, so merely
    // drawing the page leaves the setting as it was.
    int ff = s.ff_multiplier;
    ImGui::SetNextItemWidth(360);
    if (ImGui::SliderInt("##assist_fast_forward_speed", &ff, m->ff_min, m->ff_max, "%dx")) s.ff_multiplier = ff;
    screens_log_item("##assist_fast_forward_speed");
  }
  if (m->assist_bindings_offered && m->assist_action_count > 0 && m->assist_action_names) {
    gap(8);
    text_col(th->link, tr(m->assist_offered ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    text_col(th->text_muted, tr(m->assist_offered ? "Global controls; they only operate while Assist Tools is enabled."
                                                  : "Press a controller button or chord."));
    // Read once per frame because the column count, the header, the cells and the note under the
    // table must agree. A third cell in a table of two columns would wrap onto a new row.
    const bool pad_col = assist_pad_column_available(m) != 0;
    const ImVec4 accent = col(th->accent);
    if (ImGui::BeginTable("assist_binds", pad_col ? 3 : 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
      if (pad_col) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
      ImGui::TableHeadersRow();
      const int rows = std::min(m->assist_action_count, 8);
      for (int i = 0; i < rows; ++i) {
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        text(m->assist_action_names[i] ? m->assist_action_names[i] : "");
        ImGui::TableNextColumn();
        // For an assist capture, capture_button holds the action index. This condition picks the
        // row, and capture_pad then picks the cell that shows the prompt and the accent.
        const bool row = m->capture_active && m->assist_capture_active && m->capture_button == i;
        char t[96];
        if (row && !m->capture_pad)
          copy_utf8(t, sizeof t, tr("[ press a key... ]"));
        else
          key_name(s.assist_keys[i], t, sizeof t);
        if (data_button("##key", t, ImVec2(170, 0), row && !m->capture_pad ? &accent : nullptr))
          launcher_model_begin_assist_capture(m, i, 0);
        if (pad_col) {
          ImGui::TableNextColumn();
          if (row && m->capture_pad)
            copy_utf8(t, sizeof t, tr("[ press a button... ]"));
          else
            assist_pad_text(m, s.assist_pads[i], t, sizeof t);
          // The last argument tells the two captures apart: 1 here for the controller, 0 for the
          // keyboard cell. The text buffer can be reused since the key button has already been
          // drawn.
          if (data_button("##pad", t, ImVec2(170, 0), row && m->capture_pad ? &accent : nullptr))
            launcher_model_begin_assist_capture(m, i, 1);
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (pad_col) {
      draw_assist_pad_chord_hint(m, th);
    } else {
      // Source value 2 means a gamepad is already chosen but not available, so the note speaks of
      // the connection instead of asking for another input source.
      text_col(th->text_muted,
               tr(s.player_source[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                          : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
    if (button(m->assist_offered ? "Reset Assist Controls" : "Reset Host Shortcuts"))
      launcher_model_reset_assist_bindings(m);
    if (m->capture_active && m->assist_capture_active)
      text_col(th->warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  }
  kui_compat::EndAutoHeightChild();
}
