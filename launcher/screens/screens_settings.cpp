// The settings page's panels (display, audio, system, solar) and the save
// panel of the dashboard.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"
#include "launcher/screens/shader_presets.h"
#include "launcher/util.h"

namespace {

// What the settings page keeps between frames: the solar panel's editors,
// the save panel's password editor, and why the last Clear left the BIOS in
// place, shown under the button while that BIOS stays selected. None of it
// is cleared when the launcher closes.
struct SettingsPageState {
  // These buffers back ImGui text boxes, which edit them in place from frame to frame, so they
  // must outlive a single draw. Each one is refilled from the stored setting when its Edit button
  // is pressed, and its flag then switches the row from plain text to the editor. The sizes
  // include the terminating zero, so this one holds at most 15 bytes of text.
  char zip_buf[16];
  bool zip_editing = false;
  char cc_buf[8];
  bool cc_editing = false;
  char pw_buf[128];
  bool pw_editing = false;
  // Both are written by clear_bios and read by draw_clear_refusal. The path ties the message to
  // one BIOS, so the message disappears as soon as another file, or none, is selected.
  char clear_refusal[256];
  char clear_refused_path[512];
};
// Static storage is zeroed before any constructor runs, so the character arrays start out as empty
// strings although they have no initialisers.
SettingsPageState s_page;

}  // namespace

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// One setting row: the label in the muted colour, then the cursor moved so a
// control of control_w ends at the panel's right edge (or gap_m after a
// long label).
void row_label(const LauncherTheme& th, const char* label, float control_w) {
  // Lowers the label's baseline to that of a framed control, so that label and button line up on
  // the same row.
  ImGui::AlignTextToFramePadding();
  // The text goes through "%s" because a label or translation containing a percent sign would
  // otherwise be read as a format string.
  ImGui::TextColored(col(th.text_muted), "%s", tr(label));
  screens_log_item(tr(label));
  ImGui::SameLine(0, 0);
  const float avail = ImGui::GetContentRegionAvail().x;
  // The cursor already stands right after the label, so avail is what remains of the row. With 400
  // pixels left and a control of 150 it moves 250 to the right; with only 120 left the difference
  // is negative and gap_m is used instead.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th.gap_m, avail - control_w));
}

// Same, with the control gap_m after the label.
void row_label_near(const LauncherTheme& th, const char* label) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr(label));
  screens_log_item(tr(label));
  ImGui::SameLine(0, th.gap_m);
}

// The checkbox works on a local copy, so a click does not change the setting here. The result is
// true only in the frame of the click, and the caller then asks the model to toggle. The next
// frame draws whatever the model holds by then.
bool row_check(const LauncherTheme& th, const char* label, const char* id, int value) {
  row_label(th, label, ImGui::GetFrameHeight());
  bool v = value != 0;
  return ImGui::Checkbox(id, &v);
}

// Draws the label and a button whose text is the current value; the result is true in the frame it
// is clicked. The text is shown as given, while the label is translated by row_label.
bool row_button(const LauncherTheme& th, const char* label, const char* text, const char* id, float w = 150) {
  row_label(th, label, w);
  char full[160];
  // ImGui builds the widget's identity only from what follows "###". The visible text changes as
  // the setting is cycled, and without the fixed part the button would become a different widget
  // on each change. With no id given, the untranslated label serves as one.
  std::snprintf(full, sizeof full, "%s###%s", text, id ? id : label);
  const bool r = ImGui::Button(full, ImVec2(w, 30));
  screens_log_item(text);
  return r;
}

void tip(const char* t) { kui_compat::SetTooltipDelayed(t); }
// Shows the hint at once and also over disabled items, which ImGui otherwise reports as not
// hovered. It tests the last item submitted, so it must come directly after the control it
// describes.
void tip_now(const char* t) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", t);
}

// Pairs the number kept in the settings with its menu text. The order in a table is only the order
// on screen; the value is what gets stored, so entries can be rearranged but not renumbered.
struct Choice {
  int value;
  const char* label;
};
constexpr Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
constexpr Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
constexpr Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Off is 2 here, not 0. The compact layout relies on the same numbering when it tests the setting
// against 2.
constexpr Choice kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};

// Draws a dropdown over a table and returns the picked value, or current when nothing was picked
// in this frame. Nothing is written to the model; that is left to the caller. The table is taken
// by reference so that its length is deduced and the loops cannot run past it.
template <size_t N>
int combo_row(const LauncherTheme& th, const char* label, const char* id, const Choice (&table)[N], int current,
              const char* preview_override = nullptr) {
  row_label(th, label, 150);
  // A value that is missing from the table leaves the preview blank, and it is still returned
  // unchanged. preview_override lets a caller supply the text for such values.
  const char* preview = "";
  for (const Choice& c : table)
    if (c.value == current) preview = c.label;
  if (preview_override) preview = preview_override;
  int chosen = current;
  ImGui::SetNextItemWidth(150);
  // EndCombo may be called only when BeginCombo returned true, so it stays inside this block.
  if (ImGui::BeginCombo(id, tr(preview))) {
    for (const Choice& c : table) {
      if (ImGui::Selectable(tr(c.label), c.value == current)) chosen = c.value;
      screens_log_item(tr(c.label));
    }
    ImGui::EndCombo();
  }
  screens_log_item(tr(preview));
  return chosen;
}

void row_window_scale(LauncherModel* m, const LauncherTheme& th) {
  const int cur = m->settings.window_scale;
  // A stored scale of 0 or less has no table entry, so the preview is forced to "1x". If nothing
  // is picked, such a value comes back unchanged and the next line raises it to 1: a stored 0 is
  // shown as 1x and passed on as 1.
  const int chosen = combo_row(th, "Window scale", "##scale", kScaleChoices, cur, cur <= 1 ? "1x" : nullptr);
  launcher_model_set_scale(m, chosen < 1 ? 1 : chosen);
}

// The setter is called each time the row is drawn, with the current value when nothing was picked,
// so it has to accept a value that is already set. row_window_scale and row_run_ahead work the
// same way.
void row_fullscreen(LauncherModel* m, const LauncherTheme& th) {
  launcher_model_set_fullscreen(
      m, combo_row(th, "Fullscreen", "##fullscreen", kFullscreenChoices, m->settings.fullscreen));
}

void row_run_ahead(LauncherModel* m, const LauncherTheme& th) {
  const int v = combo_row(th, "Run-ahead", "##runahead", kRunAheadChoices, m->settings.run_ahead);
  tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
      "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere "
      "a peer's input cannot be predicted.");
  launcher_model_set_run_ahead(m, v);
}

// The aspect row: the host's list of view modes, or the built-in aspects its
// mask offers; a host marks its list experimental.
void draw_aspect_row(LauncherModel* m, const LauncherTheme& th) {
  // With neither view modes nor built-in aspects there is nothing to cycle through, and the row is
  // left out.
  if (!m || (m->view_mode_count <= 0 && m->aspect_mask == 0)) return;
  const char* label = (m->aspect_row_label && *m->aspect_row_label) ? m->aspect_row_label : "Aspect ratio";
  const char* experimental = tr("EXPERIMENTAL");
  // The marker stands to the right of the button, so its width and the 8-pixel gap are reserved
  // beforehand. If the marker measures 90 pixels, the row reserves 180 + 98 = 278 and the marker,
  // not the button, ends at the panel's edge.
  const float extra = m->view_mode_flag ? ImGui::CalcTextSize(experimental).x + 8 : 0.0f;
  row_label(th, label, 180 + extra);
  const char* text = launcher_model_aspect_label(m);
  char full[160];
  // The part after "###" keeps the button's identity fixed while the aspect name in front of it
  // changes with each click.
  std::snprintf(full, sizeof full, "%s###aspect_ratio", text);
  if (ImGui::Button(full, ImVec2(180, 30))) launcher_model_cycle_aspect(m);
  screens_log_item(text);
  if (m->view_mode_flag) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.warn), "%s", experimental);
    screens_log_item(experimental);
  }
  if (m->aspect_row_tooltip && *m->aspect_row_tooltip) tip(m->aspect_row_tooltip);
}

// Accepts both kinds of slash and returns a pointer into p, so the result lives only as long as p
// does. "packs/hd" gives "hd", a name without a separator comes back whole, and a path ending in a
// separator gives an empty string. p must not be null.
const char* last_component(const char* p) {
  const char* s = p;
  for (const char* c = p; *c; ++c)
    if (*c == '/' || *c == '\\') s = c + 1;
  return s;
}

// Decides between the two sets of rows in panel_video_draw: one of these options being offered is
// enough for draw_full_rows. An option that only draw_full_rows can show has to be listed here, or
// it would never appear on a host that offers nothing else from the list.
bool full_layout(const LauncherModel* m) {
  return m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered || m->aa_offered ||
         m->texture_filter_offered || m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered ||
         m->frame_interp_offered || m->skip_fmv_offered || m->perspective_offered || m->rewind_offered;
}

// Tells panel_video_draw that there may be more rows than a fixed-height panel can hold. It
// includes full_layout, so the long layout is always drawn in a panel that grows with its content.
bool beyond_basic(const LauncherModel* m) {
  return full_layout(m) || m->view_mode_count > 0 || m->aspect_mask != 0 || m->shaders_offered ||
         m->sharp_filter_offered || m->affine_filter_offered || m->frame_blend_offered || m->vsync_offered ||
         m->run_ahead_offered || m->display_layout_count > 0 || m->integer_scale_row || m->hdpack_offered;
}

constexpr const char* kVsyncTip =
    "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may tear.\n"
    "Adaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still "
    "paces frames to the console's own rate either way, so Off does not run the game fast.";
constexpr const char* kVsyncTipCompact =
    "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may tear.\n\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
constexpr const char* kBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";

// Draws the long form of the display page. Most rows follow one pattern: the offered flag is
// tested first, so short-circuiting skips the row entirely when the option is absent, and the
// model is called only in the frame of a click.
void draw_full_rows(LauncherModel* m, const LauncherTheme& th) {
  if (m->window_size_offered) {
    if (row_button(th, "Window size", launcher_model_window_size_label(m), "window_size"))
      launcher_model_cycle_window_size(m);
  } else {
    row_window_scale(m, th);
  }
  if (m->integer_scale_row && row_check(th, "Integer scaling", "##intscale", m->settings.integer_scale))
    launcher_model_toggle_integer_scale(m);
  if (launcher_model_renderer_offered(m)) {
    row_label(th, "Renderer", 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##renderer", launcher_model_renderer_label(m))) {
      for (int i = 0; i < launcher_model_renderer_count(m); ++i) {
        const char* l = launcher_model_renderer_label_at(m, i);
        // Entries without a label are skipped, but i still counts them. The index handed to
        // launcher_model_set_renderer is therefore the position in the model's list, not the line
        // in the menu.
        if (!l || !*l) continue;
        if (ImGui::Selectable(l, i == m->settings.renderer)) launcher_model_set_renderer(m, i);
      }
      ImGui::EndCombo();
    }
    // Repeats the selected renderer's name as a tooltip, which helps when the name is longer than
    // the 150-pixel box.
    tip(launcher_model_renderer_label(m));
    const char* note = launcher_model_renderer_note(m);
    if (note && *note) ImGui::TextColored(col(th.text_muted), "%s", note);
  }
  if (m->supersampling_offered) {
    if (row_button(th, "Supersampling", launcher_model_supersampling_label(m), "supersampling"))
      launcher_model_cycle_supersampling(m);
    tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via "
        "GPU "
        "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
  row_fullscreen(m, th);
  if (m->display_layout_count > 0 &&
      row_button(th, "Screen layout", launcher_model_display_layout_label(m), "screen_layout", 180))
    launcher_model_cycle_display_layout(m);
  draw_aspect_row(m, th);
  // Only one filter row is drawn: the scaling filter comes first, then texture filtering, and
  // plain linear filtering is the fallback. The fallback has no offered flag, so a filter row is
  // always present.
  if (m->sharp_filter_offered) {
    if (row_button(th, "Scaling filter", launcher_model_scaling_filter_label(m), "scaling_filter"))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->texture_filter_offered) {
    if (row_button(th, "Texture filtering", launcher_model_texture_filter_label(m), "texture_filter"))
      launcher_model_toggle_texture_filter(m);
  } else if (row_check(th, "Linear filtering", "##filter", m->settings.linear_filter)) {
    launcher_model_toggle_filter(m);
  }
  if (m->frame_blend_offered) {
    if (row_check(th, "Frame blending", "##frame_blend", m->settings.frame_blend)) launcher_model_toggle_frame_blend(m);
    tip(kBlendTip);
  }
  if (m->aa_offered && row_button(th, "Antialiasing", launcher_model_aa_label(m), "antialiasing"))
    launcher_model_cycle_aa(m);
  if (m->fmv_filter_offered) {
    // Video filtering can be changed unless antialiasing is offered and set to 0. A host that does
    // not offer antialiasing at all therefore keeps the working button.
    if (!m->aa_offered || m->settings.anti_aliasing != 0) {
      if (row_button(th, "FMV filtering", launcher_model_fmv_filter_label(m), "fmv_filter"))
        launcher_model_cycle_fmv_filter(m);
    } else {
      // Stands in for the live button at the same width and with the same "fmv_filter" identity,
      // showing "Nearest" whatever the stored choice is. The stored choice is not touched, so it
      // shows again once antialiasing is turned on.
      row_label(th, "FMV filtering", 150);
      ImGui::BeginDisabled();
      ImGui::Button("Nearest###fmv_filter", ImVec2(150, 30));
      ImGui::EndDisabled();
      // tip_now is needed here because its hover test also accepts disabled items.
      tip_now("Antialiasing is off, so video is presented with hard pixels.");
    }
  }
  if (m->affine_filter_offered &&
      row_check(th, "Affine background smoothing", "##affine_filter", m->settings.affine_filter))
    launcher_model_toggle_affine_filter(m);
  if (m->shaders_offered) draw_shader_row(m, th);
  if (m->perspective_offered) {
    if (row_check(th, "Perspective textures", "##persptex", m->settings.perspective_texturing))
      launcher_model_toggle_perspective_texturing(m);
    tip_now(
        "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
        "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus "
        "are left alone.");
  }
  if (m->screen_kind_offered &&
      row_button(th, "Screen model", launcher_model_screen_kind_label(m), "screen_model", 220))
    launcher_model_cycle_screen_kind(m);
  if (m->scanlines_offered) {
    row_label_near(th, "Scanlines");
    bool v = m->settings.scanlines_on != 0;
    if (ImGui::Checkbox("##scanlines", &v)) launcher_model_toggle_scanlines(m);
    tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
        "cleanest when the\nwindow is at least twice the console's line count tall.");
    if (m->settings.scanlines_on) {
      row_label_near(th, "Scanline strength");
      // The slider edits a local percentage from 1 to 100, and the model is told only when the
      // slider reports a change.
      int pct = launcher_model_scanline_strength_pct(m);
      ImGui::SetNextItemWidth(150);
      if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
        launcher_model_set_scanline_strength_pct(m, pct);
    }
  }
  // Interpolation is hidden while renderer 0 is selected, even if the host offers it. The stored
  // setting stays as it was, and the target rate below appears only while interpolation is on.
  if (m->frame_interp_offered && m->settings.renderer != 0) {
    if (row_check(th, "Frame interpolation", "##fi", m->settings.frame_interp)) launcher_model_toggle_frame_interp(m);
    if (m->settings.frame_interp &&
        row_button(th, "Presentation target", launcher_model_interp_fps_label(m), "interp_fps"))
      launcher_model_cycle_interp_fps(m);
  }
  if (m->vsync_offered) {
    // The preview comes from the model's own label, so a stored value outside kVsync still shows a
    // text. Such a value comes back unchanged when nothing is picked, and the comparison below
    // then keeps the setter from being called.
    const int v = combo_row(th, "VSync", "##vsync_mode", kVsync, m->settings.vsync, launcher_model_vsync_label(m));
    tip(kVsyncTip);
    if (v != m->settings.vsync) launcher_model_set_vsync(m, v);
  }
  if (m->skip_fmv_offered && row_check(th, "Skip FMVs", "##skipfmv", m->settings.skip_fmv))
    launcher_model_toggle_skip_fmv(m);
  if (m->rewind_offered) {
    if (row_check(th, "Rewind", "##rewind_enabled", m->settings.rewind_enabled))
      launcher_model_toggle_rewind_enabled(m);
    tip("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots in "
        "memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that immediately.");
    // The depth and interval rows stay visible but greyed out while rewind is off. BeginDisabled
    // runs in both cases with the condition as its argument, so EndDisabled must run
    // unconditionally too.
    ImGui::BeginDisabled(!m->settings.rewind_enabled);
    if (row_button(th, "Rewind buffer", launcher_model_rewind_depth_label(m), "rewind_depth"))
      launcher_model_cycle_rewind_depth(m);
    tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine state.\n"
        "Takes effect on the next launch.");
    if (row_button(th, "Rewind interval", launcher_model_rewind_interval_label(m), "rewind_interval"))
      launcher_model_cycle_rewind_interval(m);
    tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this is sparser.\n"
        "Takes effect on the next launch.");
    ImGui::EndDisabled();
  }
  if (m->run_ahead_offered) row_run_ahead(m, th);
  if (m->hdpack_offered) {
    bool v = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD textures"), &v)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    // Only the folder's own name is shown in the row; the tooltip below gives the full path when
    // one is set.
    const char* last = last_component(m->settings.hdpack_dir);
    char buf[192];
    elide_left(*last ? last : "(none selected)", ImGui::GetContentRegionAvail().x, buf, sizeof buf);
    ImGui::TextColored(col(th.text_muted), "%s", buf);
    if (m->settings.hdpack_dir[0]) tip_now(m->settings.hdpack_dir);
  }
}

// The short form, used when full_layout finds none of its options. It needs no texture filtering
// branch, because a host offering that gets the long form.
void draw_compact_rows(LauncherModel* m, const LauncherTheme& th) {
  row_window_scale(m, th);
  row_fullscreen(m, th);
  if (m->display_layout_count > 0 &&
      row_button(th, "Screen layout", launcher_model_display_layout_label(m), "screen_layout", 180))
    launcher_model_cycle_display_layout(m);
  draw_aspect_row(m, th);
  if (m->integer_scale_row && row_check(th, "Integer scaling", "##intscale", m->settings.integer_scale))
    launcher_model_toggle_integer_scale(m);
  if (m->sharp_filter_offered) {
    if (row_button(th, "Scaling filter", launcher_model_scaling_filter_label(m), "scaling_filter", 180))
      launcher_model_cycle_scaling_filter(m);
  } else if (row_check(th, "Linear filtering", "##filter", m->settings.linear_filter)) {
    launcher_model_toggle_filter(m);
  }
  if (m->affine_filter_offered &&
      row_check(th, "Affine background smoothing", "##affine_filter", m->settings.affine_filter))
    launcher_model_toggle_affine_filter(m);
  if (m->shaders_offered) draw_shader_row(m, th);
  if (m->frame_blend_offered) {
    if (row_check(th, "Frame blending", "##frame_blend", m->settings.frame_blend)) launcher_model_toggle_frame_blend(m);
    tip(kBlendTip);
  }
  if (m->run_ahead_offered) row_run_ahead(m, th);
  if (m->vsync_offered) {
    // On and Adaptive both count as ticked, since only 2 means Off. This layout offers no way to
    // pick Adaptive, which is why its tooltip leaves that mode out.
    if (row_check(th, "VSync", "##vsync", m->settings.vsync != 2)) launcher_model_toggle_vsync(m);
    tip(kVsyncTipCompact);
  }
  if (m->hdpack_offered) {
    bool v = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD texture pack"), &v)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    char buf[192];
    // Keeps room for the 78-pixel Browse button and a gap: with 400 pixels left and a gap of 8,
    // the path gets 314. The floor of 50 keeps the width positive in a very narrow panel.
    elide_left(m->settings.hdpack_dir[0] ? m->settings.hdpack_dir : "(not set)",
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.gap_s), buf, sizeof buf);
    ImGui::TextColored(col(th.text_muted), "%s", buf);
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78);
    if (screens_logged_button(tr("Browse"), ImVec2(78, 30))) {
      // The callback can receive a null path, in which case the stored folder is kept. It captures
      // the bare model pointer, so the model must still exist whenever the callback runs.
      ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
        if (path) launcher_model_set_hdpack_dir(m, path);
      });
    }
  }
}

// True only for a regular file that can be examined. A null or empty path, a directory and a
// failed stat all give false; symbolic links are followed to their target.
bool file_exists(const char* path) {
  if (!path || !*path) return false;
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Display.

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
  bool visible;
  // Worked out once and kept for the closing call below. A click on a row can change the model in
  // between, and the Begin and End calls must still be of the same kind.
  const bool grow = beyond_basic(m) || !g_settings_two_col;
  if (grow) {
    visible = kui_compat::BeginAutoHeightChild("disp", 0, true);
  } else {
    // A size of 0 by 0 fills the space that is left. With scrolling switched off, rows that do not
    // fit would be cut off, so this form is used only for the basic set of rows in the two-column
    // layout.
    visible = ImGui::BeginChild("disp", ImVec2(0, 0), true,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  }
  if (visible) {
    eyebrow_tracked("DISPLAY");
    if (full_layout(m)) {
      draw_full_rows(m, *th);
    } else {
      draw_compact_rows(m, *th);
    }
  }
  // ImGui requires the child to be ended even when Begin returned false, so this part stands
  // outside the visible test.
  if (grow) {
    kui_compat::EndAutoHeightChild();
  } else {
    ImGui::EndChild();
  }
}

// ---------------------------------------------------------------------------
// Audio.

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th_ptr) {
  const LauncherTheme& th = *th_ptr;
  const bool grow = m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0 || !g_settings_two_col;
  bool visible;
  if (grow) {
    visible = kui_compat::BeginAutoHeightChild("audio", 0, true);
  } else {
    visible = ImGui::BeginChild("audio", ImVec2(0, 0), true,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  }
  if (visible) {
    eyebrow_tracked("AUDIO");
    // Without a system description the rate counts as adjustable and the row is drawn.
    const bool fixed_rate = m->system && m->system->audio_rate_fixed;
    if (!fixed_rate && row_button(th, "Sample rate", launcher_model_freq_label(m), "sample_rate"))
      launcher_model_cycle_freq(m);
    // The 150 pixels are the sum of the parts drawn below: 32 for minus, 6, a 74-pixel slot for
    // the number, 6, and 32 for plus. Changing one width means changing this total, or the plus
    // button no longer ends at the panel's edge.
    row_label(th, "Volume", 150);
    // Gives the "-" and "+" buttons their own ID scope, so they cannot clash with other buttons of
    // the same text in this panel.
    ImGui::PushID("vol");
    const float x0 = ImGui::GetCursorPosX();
    const bool minus = ImGui::Button("-", ImVec2(32, 30));
    screens_log_item("-");
    ImGui::SameLine(0, 6);
    const float slot = ImGui::GetCursorPosX();
    char v[16];
    std::snprintf(v, sizeof v, "%d%s", m->settings.volume, "%");
    // Centres the number in its 74-pixel slot: a text 30 pixels wide starts 22 pixels in. The plus
    // button is placed from slot rather than from the end of the text, so it does not move when
    // "5%" becomes "100%".
    ImGui::SetCursorPosX(slot + (74 - ImGui::CalcTextSize(v).x) / 2);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(v);
    screens_log_item(v);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(slot + 74 + 6);
    const bool plus = ImGui::Button("+", ImVec2(32, 30));
    screens_log_item("+");
    (void)x0;
    ImGui::PopID();
    // The clicks are acted on after the whole row is drawn, so this frame still shows the old
    // number. The step is 5 either way, and the range is left to launcher_model_volume_delta.
    if (plus) {
      launcher_model_volume_delta(m, 5);
    } else if (minus) {
      launcher_model_volume_delta(m, -5);
    }
    if (m->audio_device_count > 0 && m->audio_devices) {
      row_label_near(th, "Output device");
      ImGui::SetNextItemWidth(-1);
      if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
        // An empty device name in the settings stands for the system default, and picking this
        // entry passes a null pointer instead of a name.
        if (ImGui::Selectable(tr("(system default)"), m->settings.audio_device[0] == '\0'))
          launcher_model_set_audio_device(m, nullptr);
        for (int i = 0; i < m->audio_device_count; ++i) {
          const char* d = m->audio_devices[i];
          // Besides having nothing to show, an empty name would compare equal to the empty setting
          // and be highlighted as if it were the default.
          if (!d || !*d) continue;
          if (ImGui::Selectable(d, std::strcmp(d, m->settings.audio_device) == 0))
            launcher_model_set_audio_device(m, d);
        }
        ImGui::EndCombo();
      }
    }
    if (m->spu_hq_offered && row_check(th, "High-quality SPU", "##spuhq", m->settings.spu_hq))
      launcher_model_toggle_spu_hq(m);
    if (m->msu1_offered) {
      bool on = m->settings.msu1_enabled != 0;
      if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
      if (m->msu1_help_text && *m->msu1_help_text) {
        ImGui::SameLine(0, 6);
        ImGui::TextColored(col(th.accent), "(?)");
        if (ImGui::IsItemHovered()) {
          ImGui::BeginTooltip();
          ImGui::PushTextWrapPos(360);
          ImGui::TextUnformatted(m->msu1_help_text);
          ImGui::PopTextWrapPos();
          ImGui::EndTooltip();
        }
      }
      ImGui::SameLine(0, 14);
      char buf[192];
      elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : "(not set)",
                 std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.gap_s), buf, sizeof buf);
      ImGui::TextColored(col(th.text_muted), "%s", buf);
      ImGui::SameLine();
      ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78);
      if (screens_logged_button(tr("Browse"), ImVec2(78, 30))) {
        ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* path) {
          if (path) launcher_model_set_msu1_dir(m, path);
        });
      }
    }
    if (m->language_count >= 1) {
      ImGui::Dummy(ImVec2(0, 6));
      eyebrow_tracked("LOCALIZATION");
      if (row_button(th, "Language", launcher_model_language_label(m), "language")) launcher_model_cycle_language(m);
    }
  }
  if (grow) {
    kui_compat::EndAutoHeightChild();
  } else {
    ImGui::EndChild();
  }
}

// ---------------------------------------------------------------------------
// System.

namespace {

// Asks the model to drop the BIOS, then looks at the settings to learn whether it did. A path that
// is still there means the request was refused, and the reason is kept in s_page for
// draw_clear_refusal.
void clear_bios(LauncherModel* m) {
  // The old status text is copied before the request because the model may overwrite it in place.
  // The comparison further down needs both versions to tell a fresh reason from a leftover one.
  char before[sizeof m->bios_message];
  std::memcpy(before, m->bios_message, sizeof before);
  launcher_model_request_bios_path(m, "");
  // Forgets an earlier refusal before the outcome is known, so a successful Clear leaves no
  // message behind.
  s_page.clear_refusal[0] = s_page.clear_refused_path[0] = '\0';
  if (!m->settings.bios_path[0]) return;
  // A refusal without a text of its own leaves the old status in place.
  const bool said = m->bios_message[0] && std::strcmp(before, m->bios_message) != 0;
  std::snprintf(s_page.clear_refusal, sizeof s_page.clear_refusal, "%s",
                said ? m->bios_message : "This BIOS cannot be cleared.");
  std::snprintf(s_page.clear_refused_path, sizeof s_page.clear_refused_path, "%s", m->settings.bios_path);
}

void draw_clear_refusal(const LauncherModel* m, const LauncherTheme& th, float indent) {
  // The message is shown only while the BIOS it was about is still selected. It is hidden rather
  // than erased, so selecting the same path again brings it back until the next Clear.
  if (!s_page.clear_refusal[0] || std::strcmp(s_page.clear_refused_path, m->settings.bios_path) != 0) return;
  ImGui::SetCursorPosX(indent);
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
  ImGui::TextWrapped("%s", s_page.clear_refusal);
  ImGui::PopStyleColor();
  screens_log_item(s_page.clear_refusal);
}
}  // namespace

void panel_system_draw(LauncherModel* m, const LauncherTheme* th_ptr) {
  const LauncherTheme& th = *th_ptr;
  kui_compat::BeginAutoHeightChild("system", 0, true);
  eyebrow_tracked("SYSTEM");
  const char* tag = m->system ? m->system->tag : "";
  // The tag itself may be null even when a system is present, so it is tested before the
  // comparison. A console with neither tag gets the general wording and the Clear button.
  const bool gba = tag && !std::strcmp(tag, "gba");
  const bool psx = tag && !std::strcmp(tag, "psx");
  // Makes the buttons and the aligned label taller throughout this panel. The matching PopStyleVar
  // stands just before the child is ended, and a return added in between would leave the style
  // stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  row_label_near(th, "BIOS");
  // The position just after the "BIOS" label. The buttons and the refusal text below start here,
  // so they line up under the path.
  const float indent = ImGui::GetCursorPosX();
  const bool has = m->settings.bios_path[0] != '\0';
  char buf[512];
  elide_left(has ? m->settings.bios_path : (gba ? "Retail GBA BIOS required" : "OpenBIOS"),
             std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - th.gap_s), buf, sizeof buf);
  ImGui::TextColored(col(has ? th.text : th.text_muted), "%s", buf);
  screens_log_item(buf);
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 96);
  if (screens_logged_button(tr("Browse"), ImVec2(96, 34)))
    request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
  // On psx the second row is always drawn, with its button disabled when no file is set. Elsewhere
  // it appears only when there is a selection to clear.
  if (psx || has) {
    ImGui::SetCursorPosX(indent);
    if (psx) {
      ImGui::BeginDisabled(!has);
      if (screens_logged_button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      ImGui::EndDisabled();
      tip(has ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
      if (m->pgo_optimize) {
        ImGui::Dummy(ImVec2(0, 14));
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextWrapped("%s",
                           "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                           "rollback netplay — each peer may optimize independently.");
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 8));
        // No usable disc means that nothing is selected, the path is empty, or the size text is
        // still "--".
        const bool no_disc = !m->rom_selected || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0;
        const bool off = no_disc || m->job_running;
        ImGui::BeginDisabled(off);
        if (screens_logged_button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
        ImGui::EndDisabled();
        // A running job takes precedence: if there is also no disc, the tooltip names the job
        // first.
        tip(off ? (m->job_running ? "A build job is already running." : "Select a disc image first.")
                : "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup wizard).");
      }
    } else {
      if (screens_logged_button(tr("Clear"), ImVec2(0, 34))) clear_bios(m);
      tip(gba ? "Remove this selection. The game needs the BIOS this build was translated from (the file whose "
                "SHA-1 it expects) before it can launch."
              : "Stop using this BIOS and go back to the one included with this build.");
      draw_clear_refusal(m, th, indent);
    }
  }
  ImGui::PopStyleVar();
  kui_compat::EndAutoHeightChild();
}

// ---------------------------------------------------------------------------
// Solar sensor.

namespace {

// One text setting with two states. At rest it shows the stored value and an Edit button; while
// editing it shows a text box with Save and Cancel. The caller supplies the buffer and the flag,
// which must persist between frames, and the setter to call. Typed text reaches the model only
// through Save or the Enter key.
void solar_editor(LauncherModel* m, const LauncherTheme& th, const char* label, const char* id, char* buf, size_t size,
                  bool* editing, const char* stored, const char* empty_text, float min_w, const char* save_id,
                  const char* cancel_id, const char* edit_id, void (*set)(LauncherModel*, const char*)) {
  if (*editing) {
    row_label_near(th, label);
    // Leaves room for two 78-pixel buttons and their gaps: 400 pixels with a gap of 8 give a box
    // of 228. In a narrow panel min_w wins.
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * th.gap_s));
    // With this flag the call returns true only when Enter is pressed, but buf is still updated as
    // the user types, so Save finds the current text in it.
    const bool enter = ImGui::InputText(id, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, th.gap_s);
    const bool save = screens_logged_button(save_id, ImVec2(78, 28));
    ImGui::SameLine(0, th.gap_s);
    const bool cancel = screens_logged_button(cancel_id, ImVec2(78, 28));
    if (enter || save) {
      set(m, buf);
      *editing = false;
    } else if (cancel) {
      *editing = false;
    }
  } else {
    row_label_near(th, label);
    if (stored[0]) {
      ImGui::TextColored(col(th.text), "%s", stored);
    } else {
      // An opening bracket marks a placeholder such as "(not set ...)" and is drawn muted. Other
      // text, like the country's "us", is drawn as a normal value because it reads as the default
      // in use.
      ImGui::TextColored(col(empty_text[0] == '(' ? th.text_muted : th.text), "%s", empty_text);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78);
    if (screens_logged_button(edit_id, ImVec2(78, 28))) {
      // Each edit starts again from the stored value, so text left over from a cancelled edit is
      // dropped. If nothing is stored, the stored text is copied and not the placeholder, so the
      // box does not open with "us" in it.
      launcher_util::copy_text(buf, size, stored);
      *editing = true;
    }
  }
}
}  // namespace

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th_ptr) {
  const LauncherTheme& th = *th_ptr;
  kui_compat::BeginAutoHeightChild("solar", 0, true);
  eyebrow_tracked("SOLAR SENSOR");
  // Source 0 is live and other values count as fixed. It is read once, so a click on the buttons
  // below changes the rest of the panel in the next frame.
  const bool fixed = m->settings.solar_source != 0;
  // Two buttons of 96 pixels and the gap between them; the selected one carries a tick.
  row_label(th, "Light source", 192 + th.gap_s);
  if (screens_logged_button(fixed ? "Live" : "Live \xE2\x9C\x93", ImVec2(96, 28)))
    launcher_model_set_solar_source(m, 0);
  tip("Read the current sunlight where you are.");
  ImGui::SameLine(0, th.gap_s);
  if (screens_logged_button(fixed ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28)))
    launcher_model_set_solar_source(m, 1);
  tip("Hold a chosen level. Makes no network request.");
  ImGui::Dummy(ImVec2(0, 4));
  if (fixed) {
    row_label(th, "Level", 200);
    int level = m->settings.solar_manual_step;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
  } else {
    solar_editor(m, th, "Postal code", "##solarzip", s_page.zip_buf, sizeof s_page.zip_buf, &s_page.zip_editing,
                 m->settings.solar_zip, "(not set — sensor stays dark)", 80, "Save", "Cancel", "Edit",
                 launcher_model_set_solar_zip);
    ImGui::Dummy(ImVec2(0, 4));
    // The "##cc" suffixes are not displayed. They keep these buttons apart from those of the
    // postal code, since both editors can be open at once and ImGui would otherwise see two
    // buttons with the same identity.
    solar_editor(m, th, "Country", "##solarcc", s_page.cc_buf, sizeof s_page.cc_buf, &s_page.cc_editing,
                 m->settings.solar_country, "us", 60, "Save##cc", "Cancel##cc", "Edit##cc",
                 launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0, 4));
    row_label(th, "Full sun", 200);
    // A value of 0 or less counts as unset and is shown as 900. That default is not written back;
    // the model gets a value only when the slider is moved.
    int sun = m->settings.solar_full_sun > 0 ? m->settings.solar_full_sun : 900;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarfullsun", &sun, 300, 1200, "%d W/m\xC2\xB2"))
      launcher_model_set_solar_full_sun(m, sun);
    tip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
  }
  kui_compat::EndAutoHeightChild();
}

// ---------------------------------------------------------------------------
// Saves.

void draw_save_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->password_text_path || m->password_save_path) {
    // The game password row, for consoles whose saves hold one.
    const char* label = (m->password_label && *m->password_label)       ? m->password_label
                        : (m->password_caption && *m->password_caption) ? m->password_caption
                                                                        : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", label);
    ImGui::SameLine(0, th.window_padding);
    if (s_page.pw_editing) {
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * th.gap_s));
      ImGui::InputText("##pwedit", s_page.pw_buf, sizeof s_page.pw_buf);
      ImGui::SameLine(0, th.gap_s);
      if (screens_logged_button(tr("Save"), ImVec2(84, 30))) {
        // The edited text goes to the model only here. Cancel just closes the editor, and the next
        // Edit reloads the buffer from password_text.
        launcher_model_password_commit(m, s_page.pw_buf);
        s_page.pw_editing = false;
      }
      ImGui::SameLine(0, th.gap_s);
      if (screens_logged_button(tr("Cancel"), ImVec2(84, 30))) s_page.pw_editing = false;
    } else {
      if (m->password_text[0]) {
        ImGui::TextUnformatted(m->password_text);
      } else {
        ImGui::TextColored(col(th.text_muted), "(Not set)");
      }
      ImGui::SameLine();
      ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 84);
      if (screens_logged_button(tr("Edit"), ImVec2(84, 30))) {
        launcher_util::copy_text(s_page.pw_buf, sizeof s_page.pw_buf, m->password_text);
        s_page.pw_editing = true;
      }
    }
    // A console that has a password but no save file ends here. Without a password row the save
    // row is drawn in any case, and then reports "no save yet" when no path was given.
    if (!m->save_path_given) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  const bool exists = m->save_path_given && file_exists(m->save_path);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr("Save"));
  ImGui::SameLine(76);
  // Width left for the file name once the two 84-pixel buttons and the gaps are taken off. With
  // 400 pixels left, gap_s 8 and gap_m 12, the name may take 212.
  const float limit = ImGui::GetContentRegionAvail().x - (th.gap_s + 168) - th.gap_m;
  if (!exists) {
    ImGui::TextColored(col(th.text_muted), "no save yet");
    screens_log_item("no save yet");
  } else {
    const char* name = last_component(m->save_path);
    std::string shown = name;
    if (ImGui::CalcTextSize(name).x > limit) {
      // Characters come off the end one at a time; a cut never splits a
      // UTF-8 sequence.
      const size_t len = std::strlen(name);
      // The ellipsis alone is the fallback, kept when not even one character fits beside it.
      shown = "\xE2\x80\xA6";
      // Tries the longest shortened name first and stops at the first that fits: "game.srm" is
      // tried as "game.sr…", then "game.s…", and so on. Each step asks utf8_prefix for a cut below
      // the last one, and n is above zero whenever 1 is subtracted, so the unsigned value cannot
      // wrap.
      for (size_t n = launcher_util::utf8_prefix(name, len, len - 1); n > 0;
           n = launcher_util::utf8_prefix(name, len, n - 1)) {
        std::string b = std::string(name, n) + "\xE2\x80\xA6";
        if (ImGui::CalcTextSize(b.c_str()).x <= limit) {
          shown = std::move(b);
          break;
        }
      }
    }
    ImGui::TextUnformatted(shown.c_str());
    screens_log_item(shown.c_str());
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - 168 - th.gap_s);
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 168 - th.gap_s);
  if (screens_logged_button(tr("Import"), ImVec2(84, 30))) {
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* path) {
      if (path) launcher_model_import_sram(m, path);
    });
  }
  ImGui::SameLine(0, th.gap_s);
  ImGui::BeginDisabled(!exists);
  // This only sends the request. The dialog below follows the model's clear_save_confirm_open flag
  // and not this click.
  if (screens_logged_button(tr("Clear"), ImVec2(84, 30))) launcher_model_request_clear_sram(m);
  ImGui::EndDisabled();
  // Clear asks first; the save goes to its backups only when confirmed.
  const char* confirm = "Clear the battery save?";
  // The popup is opened once, when the flag is set and it is not yet showing. While the flag stays
  // set, a popup closed in any other way is opened again in the next frame, so both buttons report
  // to the model before they close it.
  if (m->clear_save_confirm_open && !ImGui::IsPopupOpen(confirm)) ImGui::OpenPopup(confirm);
  if (m->clear_save_confirm_open) {
    // Centres the dialog when it appears: the pivot of one half places its middle, not its corner,
    // on the viewport's centre.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (kui_compat::BeginPopupModal(confirm, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::PushTextWrapPos(460);
      ImGui::TextUnformatted(
          "The game starts without this save. It is kept as the newest backup (.bak beside the save); the older "
          "backups move on to .bak1 ... .bak9.");
      ImGui::PopTextWrapPos();
      if (screens_logged_button(tr("Cancel"), ImVec2(120, 32))) {
        launcher_model_clear_sram_cancel(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
      if (screens_logged_button(tr("Clear Save"), ImVec2(140, 32))) {
        launcher_model_clear_sram_confirm(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
  // Kind 2 means memory cards. Other kinds, and a model without a system, get the single save row.
  if (!m->system || m->system->save_kind != 2) {
    kui_compat::BeginAutoHeightChild("save", 0, true);
    eyebrow_tracked(tr("SAVES"));
    draw_save_row(m, *th);
    kui_compat::EndAutoHeightChild();
  } else {
    // Memory cards: two slots, side by side when two 300-pixel cards fit.
    const int slots = 2;
    // Measured once before the first card is drawn, since drawing a card changes what is left.
    // Both cards are sized from the same numbers.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float card_w = std::min(300.0f, avail.x);
    // Each card needs 300 pixels plus a gap, and the last one needs no gap, hence the gap added to
    // the width. With a gap of 8, a width of 620 gives 628 / 308, so 2 columns, and 500 gives 1.
    // At 200 the division gives 0, which the clamp raises to 1.
    const int cols = std::clamp(static_cast<int>((avail.x + th->gap_s) / (300.0f + th->gap_s)), 1, slots);
    // Stretching the cards needs the caller's request and more than 180 pixels of height;
    // otherwise the content sets the height. The result is kept in a local because the flag itself
    // is changed inside the loop.
    const bool fill = g_save_fill_h && avail.y > 180.0f;
    for (int slot = 0; slot < slots; ++slot) {
      if (slot > 0) {
        if (cols == 2) {
          ImGui::SameLine(0, th->gap_s);
        } else {
          ImGui::Dummy(ImVec2(0, th->gap_s));
        }
      }
      char outer[16], inner[16];
      std::snprintf(outer, sizeof outer, "mcc%d", slot);
      std::snprintf(inner, sizeof inner, "mcp%d", slot);
      if (fill) {
        // Side by side, each card takes the full height; stacked, they share it after the gap is
        // taken off. The floor of 1 matters because ImGui reads a child height of 0 as "use all
        // that is left".
        const float h = cols == 2 ? avail.y : std::max(1.0f, (avail.y - th->gap_s) / 2.0f);
        ImGui::BeginChild(outer, ImVec2(card_w, h), true, ImGuiWindowFlags_NoScrollbar);
        // Makes the inner child transparent so the card's own background shows through. The colour
        // is popped right after BeginChild, so children opened while the card's content is drawn
        // keep the normal background.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild(inner, ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleColor();
        draw_memcard_slot(m, *th, slot);
        ImGui::EndChild();
        ImGui::EndChild();
      } else {
        // The card's content decides its height: the fill flag is off while
        // it draws.
        const bool keep = g_save_fill_h;
        g_save_fill_h = false;
        kui_compat::BeginAutoHeightChild(outer, card_w, true);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        kui_compat::BeginAutoHeightChild(inner, 0, false);
        ImGui::PopStyleColor();
        draw_memcard_slot(m, *th, slot);
        kui_compat::EndAutoHeightChild();
        kui_compat::EndAutoHeightChild();
        g_save_fill_h = keep;
      }
    }
  }
  // The request to fill the height lasts for one draw. It is reset for both kinds of save panel,
  // so a caller that wants it must set it again before each call.
  g_save_fill_h = false;
}
