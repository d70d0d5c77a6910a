// The controller page: one player's input source and deadzone with the
// console's controller-profile buttons, the mouse, motion, camera, bindings,
// light-gun and shortcut sections.
#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/binds.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/mod_filters.h"
#include "launcher/pad_profiles.h"
#include "launcher/screens/screens_controls.h"

using namespace ctl;

namespace {

// What the controller page keeps between frames: the three profile rename
// dialogs (PlayStation pad, N64, SNES), each a text and an open flag, and
// the end of the N64 profile's "saved" moment.
struct ControllerPageState {
  // Edited in place by the dialog's text field and refilled from the pad's current name whenever
  // Rename is pressed, so text left over from a cancelled edit does not come back.
  char rename_buf[64];
  // Set by open_rename and cleared by rename_modal on confirm, cancel or close. While it stays
  // true, rename_modal keeps the popup open.
  bool rename_open = false;
  char n64_rename_buf[64];
  bool n64_rename_open = false;
  char snes_rename_buf[64];
  bool snes_rename_open = false;
  // A time on the ImGui::GetTime() clock, in seconds. The initial zero lies in the past, so no
  // message shows before the first save.
  double n64_saved_until = 0.0;
};
// Static storage, so the three text buffers start zeroed and read as empty strings although they
// have no initializer. There is one set for the page, not one per player.
ControllerPageState s_page;

// The position is the index into settings.mouse_binds, so the order must match the stored
// bindings.
constexpr const char* kMouseRows[3] = {"Left click", "Right click", "Middle click"};
// The position is the action index passed to launcher_model_begin_camera_capture and used to read
// camera_labels. Reordering the texts alone would put labels on the wrong bindings.
constexpr const char* kActionLabels[12] = {"Look up",         "Look down",      "Look left",  "Look right",
                                           "Roll left",       "Roll right",     "Zoom in",    "Zoom out",
                                           "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text for the table's third column, parallel to kActionLabels. Changing an entry here
// changes no binding.
constexpr const char* kPadDefaults[12] = {"Right stick up",
                                          "Right stick down",
                                          "Right stick left",
                                          "Right stick right",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-"};
// Leaves the cursor on the same line, so the next widget drawn lands to the right of the label.
// The frame-padding alignment keeps the text level with that widget.
void label_row(const LauncherTheme* th, const char* label) {
  ImGui::AlignTextToFramePadding();
  text_col(th->text_muted, tr(label));
  ImGui::SameLine(0, th->gap_m);
}

// Tests the last item submitted, so it has to be called straight after the widget it describes,
// before another item is drawn.
void tooltip_if_enabled(bool enabled, const char* tip) {
  if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(tip));
}

// The player index is zero-based and is not range-checked here; draw_controller_config_view clamps
// it first. A controller source without a GUID does not count, because there is no identity to tie
// a profile to.
bool is_pad_player(const LauncherModel* m, int p) {
  return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
}

// A profile button: enabled only for a player whose source is a controller
// with a GUID.
bool profile_button(const char* label, bool enabled, float width = 0) {
  ImGui::BeginDisabled(!enabled);
  const bool r = button(label, ImVec2(width, 0));
  ImGui::EndDisabled();
  return r && enabled;
}

// Places the next item at the content's right edge minus w when the cursor
// is left of that point; else it follows directly.
void right_aligned(float w) {
  // SameLine comes first because it moves the cursor to just after the previous item, and that is
  // the position compared. With the content edge at 600 and w at 130 the target is 470: a cursor
  // at 300 jumps to 470, one at 500 stays, so the button does not overlap the ones before it.
  ImGui::SameLine();
  const float x = ImGui::GetWindowContentRegionMax().x - w;
  if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
}

// Only prepares the text and raises the flag. The popup itself is opened by rename_modal later in
// the page, because ImGui derives popup IDs from the current window, and a popup opened inside the
// source child would not match one begun outside it.
void open_rename(char* buf, size_t size, const char* name, bool* open) {
  copy_utf8(buf, size, name);
  *open = true;
}

// Continues the line of the source combo, so it must be called right after it. p is zero-based
// while the hub calls take a one-based player: p = 0 is sent as 1. A console other than the three
// tested gets no buttons and no line continuation.
void profile_buttons(LauncherModel* m, const LauncherTheme* th, int p) {
  const bool pad = is_pad_player(m, p);
  const int pn = p + 1;
  if (tag_is(m, "snes")) {
    ImGui::SameLine();
    bool on = pad;
    if (profile_button("Save Profile", on)) call(PadCall::kSaveSnes, m, pn);
    tooltip_if_enabled(on,
                       "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
    ImGui::SameLine();
    on = pad;
    if (profile_button("Rename", on))
      open_rename(s_page.snes_rename_buf, sizeof s_page.snes_rename_buf, m->pad_names[p], &s_page.snes_rename_open);
    right_aligned(130);
    on = pad;
    if (profile_button("Delete Profile", on, 130)) call(PadCall::kDeleteSnes, m, pn);
    tooltip_if_enabled(on, "Forget this controller's saved profile. The mapping in use is not changed.");
  } else if (tag_is(m, "n64")) {
    ImGui::SameLine();
    bool on = pad;
    if (profile_button("Save Profile", on)) {
      call(PadCall::kSaveN64, m, pn);
      // Saving at time 10.0 keeps the message up until 12.5. Another save during that span moves
      // the end further out.
      s_page.n64_saved_until = ImGui::GetTime() + 2.5;
    }
    tooltip_if_enabled(on,
                       "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
    ImGui::SameLine();
    on = pad;
    if (profile_button("Rename Gamepad", on))
      open_rename(s_page.n64_rename_buf, sizeof s_page.n64_rename_buf, m->pad_names[p], &s_page.n64_rename_open);
    right_aligned(130);
    on = pad;
    if (profile_button("Delete Gamepad", on, 130)) call(PadCall::kDeleteN64, m, pn);
    tooltip_if_enabled(on, "Forget this controller's saved mapping, name and deadzone.");
    if (ImGui::GetTime() < s_page.n64_saved_until) {
      ImGui::SameLine();
      text_col(th->link, tr("Input Profile Saved!"));
    }
  } else if (tag_is(m, "psx")) {
    ImGui::SameLine();
    bool on = pad;
    if (profile_button("Rename Gamepad", on))
      open_rename(s_page.rename_buf, sizeof s_page.rename_buf, m->pad_names[p], &s_page.rename_open);
    ImGui::SameLine();
    // Same placement as right_aligned(130): the larger of the current position and the
    // right-aligned one, so a narrow window lets the button follow Rename directly.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 130));
    on = pad;
    if (profile_button("Delete Gamepad", on, 130)) call(PadCall::kDeletePsx, m, pn);
  }
}

// Called each frame for each dialog, with the open flag as the state that lasts between frames. A
// confirmed name goes to the hub through the given PadCall; cancelling or closing drops it without
// a call.
void rename_modal(LauncherModel* m, const char* title, const char* prompt, const char* input_id, char* buf, size_t size,
                  bool* open, PadCall what) {
  // Opens the popup once. Without the IsPopupOpen test the request would be repeated on each frame
  // that the dialog is up.
  if (*open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  // Leaving before the popup is begun lets the N64 and PlayStation dialogs share one title, and
  // therefore one popup ID: the dialog whose flag is down does not draw into the other's popup.
  if (!*open) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The 0.5 pivot centres the dialog on the main viewport. The Appearing condition applies this
  // just when it shows up, so it can be dragged afterwards.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool keep = true;
  if (!kui_compat::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The close button clears keep. The flag has to follow, or the next frame would open the
    // dialog again. EndPopup is not called on this path because the begin call returned false.
    if (!keep) *open = false;
    return;
  }
  text(tr(prompt));
  ImGui::SetNextItemWidth(320);
  // The flag makes the return value mean "Enter was pressed" rather than "text changed"; the typed
  // text still reaches buf, which is what the OK button relies on.
  const bool enter = ImGui::InputText(input_id, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
  const bool cancel = button("Cancel", ImVec2(120, 0));
  ImGui::SameLine();
  ImGui::BeginDisabled(buf[0] == '\0');
  const bool ok = button("OK", ImVec2(120, 0));
  ImGui::EndDisabled();
  // The emptiness test is repeated because Enter bypasses the disabled OK button. Enter on an
  // empty name does nothing and leaves the dialog up.
  if ((enter || ok) && buf[0]) {
    // The player is read when the name is confirmed, not when the dialog opened, with the same 0
    // to 7 clamp as the page. The hub therefore receives 1 to 8.
    call(what, m, std::clamp(m->config_player, 0, 7) + 1, buf);
    *open = false;
  } else if (cancel) {
    *open = false;
  }
  if (!keep) *open = false;
  // Must run between the begin and EndPopup, since it acts on the popup currently being drawn.
  if (!*open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void source_child(LauncherModel* m, const LauncherTheme* th, int p) {
  kui_compat::BeginAutoHeightChild("cfg_src", 0, true);
  char title[64];
  format(title, sizeof title, "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
  text_col(th->link, title);
  label_row(th, "Input source");
  if (data_combo_begin("##csrc", launcher_model_player_src_label(m, p), 200)) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  profile_buttons(m, th, p);
  label_row(th, "Deadzone");
  int dz = m->settings.deadzone_pct[p];
  // A stored value above 50 widens the range so the slider can show it unclamped: 60 gives 0 to
  // 100, while 50 gives 0 to 50. Once the value falls to 50 or less, the next frame returns to the
  // short range.
  const int hi = dz >= 51 ? 100 : 50;
  ImGui::SetNextItemWidth(240);
  if (ImGui::SliderInt("##dz", &dz, 0, hi, "%d%%", ImGuiSliderFlags_AlwaysClamp)) launcher_model_set_deadzone(m, p, dz);
  screens_log_item("##dz");
  kui_compat::EndAutoHeightChild();
}

void pak_child(LauncherModel* m, const LauncherTheme* th, int p) {
  kui_compat::BeginAutoHeightChild("cfg_pak", 0, true);
  eyebrow_tracked(tr("CONTROLLER PAK"));
  pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
  // The extra section needs both the player's setting and a body function in the table entry; an
  // entry without one is skipped rather than called through null.
  if (launcher_model_tpak_enabled(m, p) && kPakKinds[1].body) {
    gap(8);
    kPakKinds[1].body(m, *th, p);
  }
  kui_compat::EndAutoHeightChild();
}

void mouse_child(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("cfg_mouse", 0, true);
  eyebrow_tracked(tr("MOUSE"));
  LauncherSettings& s = m->settings;
  label_row(th, "Sensitivity");
  float sens = s.mouse_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  screens_log_item("##msens");
  // The checkboxes work on local copies, and the model calls flip the stored value instead of
  // receiving one. Exactly one call per click keeps the two in step.
  bool ix = s.mouse_invert_x != 0, iy = s.mouse_invert_y != 0;
  if (checkbox("Invert X", &ix)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (checkbox("Invert Y", &iy)) launcher_model_toggle_mouse_invert_y(m);
  // Without a system the count is zero. That leaves "None" as the sole choice and keeps the code
  // below from reading m->system through null.
  const int count = m->system ? m->system->pad_button_count : 0;
  for (int row = 0; row < 3; ++row) {
    // The three combos share the ID "##mbtn"; pushing the row number keeps them distinct to ImGui.
    ImGui::PushID(row);
    label_row(th, kMouseRows[row]);
    const int b = s.mouse_binds[row];
    // An index outside the console's button list is shown as "None". With 12 buttons, both -1 and
    // 12 do so; the stored value stays as it is until a choice is made.
    const char* preview = (b >= 0 && b < count) ? m->system->pad_buttons[b].name : tr("None");
    if (data_combo_begin("##mbtn", preview, 200)) {
      if (data_selectable("##none", tr("None"), b < 0 || b >= count)) launcher_model_set_mouse_bind(m, row, -1);
      for (int i = 0; i < count; ++i) {
        ImGui::PushID(i);
        if (data_selectable("##b", m->system->pad_buttons[i].name, b == i)) launcher_model_set_mouse_bind(m, row, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  kui_compat::EndAutoHeightChild();
}

// Reads player slot 0 throughout, which is why the page shows it for the first player alone. The
// meter is a live preview and writes nothing back.
void motion_child(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("cfg_motion", 0, true);
  eyebrow_tracked(tr("MOTION"));
  LauncherSettings& s = m->settings;
  label_row(th, "Gyro sensitivity");
  float g = s.gyro_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyrosens", &g, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, g);

  const LauncherGamepadInfo* found = nullptr;
  if (s.player_source[0] == 2 && g_pad_count > 0) {
    // Looks at no more than eight pads and stops at the first match.
    for (int i = 0; i < g_pad_count && i < 8 && !found; ++i) {
      const LauncherGamepadInfo& c = g_pads[i];
      // Either the instance id or the GUID may match. A zero id and an empty GUID count as unset,
      // so two blank values do not pair up.
      if ((s.pad_instance[0] != 0 && c.instance_id == s.pad_instance[0]) ||
          (s.pad_guid[0][0] && c.guid[0] && std::strcmp(c.guid, s.pad_guid[0]) == 0))
        found = &c;
    }
  }
  const bool sample = found && found->gyro_valid;
  const char* caption =
      found ? (sample ? found->name : tr("Selected controller has no gyro sensor")) : tr("No gyro controller detected");
  const float sensor = sample ? found->gyro : 0.0f;
  // At sensitivity 1.0, 2 rad/s gives -256, and 12 rad/s reaches the 1536 limit; at 4.0 the limit
  // is reached at 3 rad/s. The minus sign makes a positive sensor reading move the meter left.
  const float output = sample ? std::clamp(-128.0f * sensor * s.gyro_sensitivity, -1536.0f, 1536.0f) : 0.0f;
  text_col(th->text_muted, caption);

  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  // ImGui requires a non-zero size for an invisible button, hence the minimum of one pixel when no
  // room is left. The button draws nothing; it reserves the rectangle the meter is painted into.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), 26));
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, u32(th->frame_bg), th->frame_rounding);
  dl->AddRect(a, b, u32(th->border), th->frame_rounding, 0, 1.0f);
  const float cx = (a.x + b.x) * 0.5f;
  // Five ticks a fifth of the width apart: at 360 pixels they stand at -144, -72, 0, 72 and 144
  // from the centre, the middle one being thicker.
  for (int k = -2; k <= 2; ++k) {
    const float x = cx + k * w * 0.2f;
    dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), k == 0 ? u32(th->text_muted) : u32(th->border),
                k == 0 ? 2.0f : 1.0f);
  }
  // Scales the output to half the width on either side: 768 of 1536 at 360 pixels lies 90 pixels
  // right of centre, and the full 1536 lies on the edge.
  const float nx = cx + w * (output / 1536.0f) * 0.5f;
  if (output != 0.0f)
    dl->AddRectFilled(ImVec2(std::min(cx, nx), a.y + 9), ImVec2(std::max(cx, nx), b.y - 9), u32(th->accent), 3.0f);
  // Drawn without a sample too; the output is then zero, so the marker rests in the centre in the
  // warning colour.
  dl->AddLine(ImVec2(nx, a.y + 3), ImVec2(nx, b.y - 3), sample ? u32(th->ok) : u32(th->warn), 3.0f);

  char line[96];
  format(line, sizeof line, "%s %+.0f / 1536   %s %+.2f rad/s", tr("Output"), output, tr("Sensor"), sensor);
  text(line);
  text_wrapped_col(th->text_muted,
                   tr("A compatible controller motion sensor is used automatically. Mouse drag remains available as "
                      "a fallback."));
  kui_compat::EndAutoHeightChild();
}

// An enabled mod feature of the host adds camera controls.
bool camera_feature_enabled(const LauncherModel* m) {
  const KilnLauncherCModCallbacks* t = m->mods;
  // A host may supply no callbacks or just some of them; both functions are needed, and lacking
  // either counts as no camera feature.
  if (!t || !t->feature_count || !t->get_feature) return false;
  const int n = t->feature_count(t->user);
  for (int i = 0; i < n; ++i) {
    KilnLauncherCModFeature f;
    // Cleared for each feature so that a field the host leaves unset reads as zero instead of as
    // leftover memory.
    std::memset(&f, 0, sizeof f);
    if (t->get_feature(t->user, i, &f) && f.enabled && f.camera_controls) return true;
  }
  return false;
}

void camera_child(LauncherModel* m, const LauncherTheme* th) {
  // Runs on each draw, ahead of the rows that read camera_labels and the capture state.
  launcher_binds_refresh_camera(m);
  kui_compat::BeginAutoHeightChild("cfg_camera", 0, true);
  eyebrow_tracked(tr("3D CAMERA"));
  text_wrapped_col(th->text_muted, tr("Active while the enabled Voxel mod is running. Right-stick look is the gamepad "
                                      "default; keyboard actions use the numpad."));
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    const ImVec4 accent = col(th->accent);
    for (int i = 0; i < 12; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      text(tr(kActionLabels[i]));
      ImGui::TableNextColumn();
      // At most one row matches the capture index, so one button at a time shows the prompt. A
      // click below starts the capture; the key press is not read in this function.
      const bool wait = m->camera_capture_active && m->camera_capture_index == i;
      if (data_button("##cam", wait ? tr("[ press a key... ]") : m->camera_labels[i], ImVec2(-1, 0),
                      wait ? &accent : nullptr))
        launcher_model_begin_camera_capture(m, i);
      ImGui::TableNextColumn();
      text_col(th->text_muted, tr(kPadDefaults[i]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
  if (m->camera_capture_active) text_col(th->warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  kui_compat::EndAutoHeightChild();
}

void zapper_child(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("cfg_zapper", 0, true);
  text_col(th->accent, tr("ZAPPER (LIGHT GUN)"));
  text_col(th->text_muted, tr("The mouse is the Zapper: move to aim, left-click to fire."));
  gap(4);
  // Local copies again, paired with toggle calls that take no value.
  bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
  if (checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
  if (checkbox("Show crosshair (hides the OS cursor)", &cross)) launcher_model_toggle_zapper_crosshair(m);
  kui_compat::EndAutoHeightChild();
}

void shortcut_child(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("cfg_assist_binds", 0, true);
  text_col(th->link, tr(m->assist_offered ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  text_col(th->text_muted, tr(m->assist_offered ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  // Decides the column count, the header, the cells and the hint below. These must agree, or the
  // controller cells would wrap into the next table row.
  const bool pad_col = assist_pad_column_available(m) != 0;
  // Caps the table at eight rows: ten offered actions show the first eight.
  const int rows = std::min(m->assist_action_count, 8);
  if (ImGui::BeginTable("controller_assist_binds", pad_col ? 3 : 2,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_col) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    const ImVec4 accent = col(th->accent);
    for (int i = 0; i < rows; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      text(m->assist_action_names[i] ? m->assist_action_names[i] : "");
      ImGui::TableNextColumn();
      // capture_button is also tested together with assist_capture_active, so a capture of another
      // kind with the same index does not light a row here. capture_pad then picks the cell: index
      // 3 with it set marks the controller cell of the fourth row.
      const bool row_capture = m->capture_active && m->assist_capture_active && m->capture_button == i;
      char t[96];
      const bool key_wait = row_capture && !m->capture_pad;
      if (key_wait)
        copy_utf8(t, sizeof t, tr("[ key... ]"));
      else
        key_name(m->settings.assist_keys[i], t, sizeof t);
      // The last argument selects the device to listen to: 0 for the keyboard, 1 for the
      // controller cell below. The text buffer is reused by that cell after this button is drawn.
      if (data_button("##akey", t, ImVec2(-1, 0), key_wait ? &accent : nullptr))
        launcher_model_begin_assist_capture(m, i, 0);
      if (pad_col) {
        ImGui::TableNextColumn();
        const bool pad_wait = row_capture && m->capture_pad;
        if (pad_wait)
          copy_utf8(t, sizeof t, tr("[ button... ]"));
        else
          assist_pad_text(m, m->settings.assist_pads[i], t, sizeof t);
        if (data_button("##apad", t, ImVec2(-1, 0), pad_wait ? &accent : nullptr))
          launcher_model_begin_assist_capture(m, i, 1);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (pad_col) {
    draw_assist_pad_chord_hint(m, th);
  } else {
    // The reason is chosen from player 1's source whichever player the page shows, because the
    // shortcuts follow player 1's pad.
    text_col(th->text_muted, tr(m->settings.player_source[0] == 2
                                    ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                    : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  }
  if (m->capture_active && m->assist_capture_active)
    text_col(th->warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  kui_compat::EndAutoHeightChild();
}

}  // namespace

// Draws nothing without a model or theme. The clamp keeps p inside the eight player slots, and the
// section functions rely on it when they index the settings.
void draw_controller_config_view(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  const int p = std::clamp(m->config_player, 0, 7);
  // Comes before the source section, whose Rename button copies pad_names into its dialog. The
  // request is repeated on each draw while the name stays empty; the hub call behind it takes no
  // player, so the p + 1 has no effect.
  if (tag_is(m, "psx") && is_pad_player(m, p) && m->pad_names[p][0] == '\0') call(PadCall::kHydratePsx, m, p + 1);

  source_child(m, th, p);
  // The port count bounds the zero-based player: with four ports, indexes 0 to 3 get the section.
  if (p < launcher_model_pak_ports(m)) pak_child(m, th, p);
  if (m->mouse_offered && m->settings.player_source[p] == 1) mouse_child(m, th);
  if (m->motion_offered && p == 0) motion_child(m, th);
  if (p == 0 && camera_feature_enabled(m)) camera_child(m, th);
  // Hiding the bindings also hides the light-gun and shortcut sections.
  if (!m->bindings_hidden) {
    draw_bindings_child(m, th);
    if (m->zapper_offered) zapper_child(m, th);
    // The name array is checked here because shortcut_child indexes it directly; it handles null
    // entries but not a null array.
    if (m->assist_action_count > 0 && m->assist_action_names) shortcut_child(m, th);
  }

  // The dialogs are run after the child sections have ended, at the page's own window level, so a
  // Rename click earlier in this frame can open its dialog at once.
  rename_modal(m, "Rename Controller", "Display name for this controller:", "##snes_rename_pad", s_page.snes_rename_buf,
               sizeof s_page.snes_rename_buf, &s_page.snes_rename_open, PadCall::kRenameSnes);
  rename_modal(m, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", s_page.n64_rename_buf,
               sizeof s_page.n64_rename_buf, &s_page.n64_rename_open, PadCall::kRenameN64);
  rename_modal(m, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad", s_page.rename_buf,
               sizeof s_page.rename_buf, &s_page.rename_open, PadCall::kRenamePsx);
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) { draw_controller_config_view(m, th); }
