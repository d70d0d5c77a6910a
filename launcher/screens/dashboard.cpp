// The panel registry, the dashboard and settings layouts, the game panel
// and the footer with Play.
#include "launcher/screens/screens.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/binds.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens_controls.h"
#include "launcher/screens/screens_mods.h"
#include "launcher/screens/screens_netplay.h"
#include "launcher/screens/widgets.h"
#include "launcher/util.h"

// Recomputed by draw_settings on every draw from the width it finds.
bool g_settings_two_col = true;
// Panel callbacks receive only the model and the theme, so draw_dashboard passes the wanted height
// mode through this flag just before it draws the game panel.
bool g_game_fill_h = false;
// True only while draw_dashboard draws the save panel in its layout for more than two players, and
// reset straight after.
bool g_save_fill_h = false;
LauncherTexture g_boxart, g_brand, g_wordmark, g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

}  // namespace

namespace {

// Labelled widgets that also record themselves in the item log.
bool button(const char* label, ImVec2 size = ImVec2(0, 0)) { return screens_logged_button(label, size); }
// The flags read here belong to the item submitted last, so the log call has to follow the
// checkbox directly.
bool checkbox(const char* label, bool* v) {
  const bool r = ImGui::Checkbox(label, v);
  screens_log_item(label, !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled));
  return r;
}
using ctl::gap;
using ctl::text;
using ctl::text_col;
using ctl::text_wrapped_col;
using ctl::u32;

// An empty noun counts as missing, so labels built from it never lack their word.
const char* noun(const LauncherModel* m) { return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM"; }

}  // namespace

// ---------------------------------------------------------------------------
// Panel registry.

namespace {

int avail_identity(const LauncherModel* m) { return m && m->identity_panel_offered ? 1 : 0; }
// Kind 2 is enough by itself, while kind 1 also needs a save path to have been given.
int avail_save(const LauncherModel* m) {
  if (!m || !m->system) return 0;
  return (m->system->save_kind == 2 || (m->system->save_kind == 1 && m->save_path_given)) ? 1 : 0;
}
int avail_tpak(const LauncherModel* m) {
  // The only pak kind with a body is the transfer pak (kind 1).
  for (int i = 0; i < launcher_model_pak_ports(m); ++i)
    if (launcher_model_tpak_enabled(m, i)) return 1;
  return 0;
}
int avail_input(const LauncherModel* m) {
  return (launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
          launcher_model_virtual_stylus_available(m))
             ? 1
             : 0;
}
int avail_system(const LauncherModel* m) { return m && m->system_panel_offered ? 1 : 0; }
int avail_solar(const LauncherModel* m) { return m && m->solar_offered ? 1 : 0; }

// Adapts draw_game_panel to the registry's callback shape by reading the fill flag that
// draw_dashboard has set.
void panel_game_draw(LauncherModel* m, const LauncherTheme* th) { draw_game_panel(m, *th, g_game_fill_h); }

void panel_identity_draw(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("identity", 0, true);
  eyebrow_tracked(tr("ONLINE"));
  text(tr("Player name"));
  ImGui::SetNextItemWidth(-1);
  // The field edits the setting in place, with no commit step. The part after ## is only an ID and
  // is not shown, which is why the caption is drawn separately above.
  ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.player_name,
                           sizeof m->settings.player_name);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
  if (m->identity_note && *m->identity_note) {
    gap(4);
    text_wrapped_col(th->text_muted, m->identity_note);
  }
  kui_compat::EndAutoHeightChild();
}
// Panels are found by name, so the order of rows does not decide where they appear; the system's
// own lists do that. A null callback in the availability slot means the panel is always available,
// and the row with a null id ends the table for launcher_panel_find.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

extern "C" const char* launcher_backend_name(void) { return "Dear ImGui"; }
extern "C" const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }
extern "C" const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
    if (std::strcmp(p->id, id) == 0) return p;
  return nullptr;
}
// A missing panel is unavailable, and one without a callback is available for any model, even a
// null one.
extern "C" int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
  if (!panel) return 0;
  if (!panel->available) return 1;
  return panel->available(model) ? 1 : 0;
}

// Gives a panel only if the system lists it, the registry knows it and the model allows it;
// otherwise null. Callers therefore need a single pointer test. The list must end with a null
// pointer, and a null list is accepted.
const LauncherPanel* find_composed(const char* const* list, const char* name, const LauncherModel* model) {
  if (!list || !name) return nullptr;
  bool listed = false;
  for (const char* const* p = list; *p; ++p)
    if (std::strcmp(*p, name) == 0) listed = true;
  if (!listed) return nullptr;
  const LauncherPanel* row = launcher_panel_find(name);
  if (!row) return nullptr;
  return launcher_panel_available(row, model) ? row : nullptr;
}

// ---------------------------------------------------------------------------
// Dashboard and settings columns.

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, float width) {
  // Picks one of three layouts: a single column below 820 pixels, two columns with the save panel
  // under the controllers, or two columns in which the game panel takes the full height. A system
  // without a panel list draws nothing.
  if (!m->system || !m->system->dashboard_panels) return;
  const char* const* list = m->system->dashboard_panels;
  const LauncherPanel* game = find_composed(list, "game", m);
  const LauncherPanel* ctrl = find_composed(list, "controller", m);
  const LauncherPanel* save = find_composed(list, "save", m);
  const LauncherPanel* tpak = find_composed(list, "tpak", m);
  const LauncherPanel* ident = find_composed(list, "identity", m);
  const float gm = th->gap_m;
  const ImGuiWindowFlags transparent = 0;
  // Makes the layout children invisible so that only the panels inside them show. All three
  // layouts run on to the single pop at the end; a return added in between would leave the style
  // stack unbalanced.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Adds the gap only when there is a panel to follow it, so an absent one leaves no hole and
  // callers need not test for null.
  auto spaced = [&](const LauncherPanel* p) {
    if (!p) return;
    ImGui::Dummy(ImVec2(0, gm));
    p->draw(m, th);
  };
  if (width < 820.0f) {
    g_game_fill_h = false;
    if (game) game->draw(m, th);
    if (ctrl) {
      if (game) ImGui::Spacing();
      ctrl->draw(m, th);
    }
    for (const LauncherPanel* p : {tpak, ident, save}) {
      if (!p) continue;
      ImGui::Spacing();
      p->draw(m, th);
    }
  } else if (save) {
    // Measured before any column is opened, because the right column below uses it as its fixed
    // height.
    const float H = ImGui::GetContentRegionAvail().y;
    const int v = launcher_model_visible_player_count(m);
    if (game) {
      // The parent here sizes itself to its content, so the game panel has to bring its own height
      // and cannot fill.
      g_game_fill_h = false;
      kui_compat::BeginAutoHeightChild("dash_l", 400, false, transparent);
      game->draw(m, th);
      kui_compat::EndAutoHeightChild();
      if (ctrl) ImGui::SameLine(0, gm);
    }
    // Works out to ctrl being present: with both panels or with the controller alone it is true,
    // with the game alone or with neither it is false.
    if ((game || ctrl) && !(game && !ctrl)) {
      if (v > 2) {
        ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, H)), false, ImGuiWindowFlags_NoScrollbar);
        // With more than two players the controller list gets its own scrolling area, and 300
        // pixels plus a gap are held back for what follows. With 700 pixels free and a gap of 16
        // it is 384 high, and it never drops below 100.
        ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gm)), false);
        if (ctrl) ctrl->draw(m, th);
        ImGui::EndChild();
        spaced(tpak);
        spaced(ident);
        ImGui::Dummy(ImVec2(0, gm));
        // Raised for this one call and lowered again, so that the other layouts find the save
        // panel at its natural height.
        g_save_fill_h = true;
        save->draw(m, th);
        g_save_fill_h = false;
        ImGui::EndChild();
      } else {
        kui_compat::BeginAutoHeightChild("dash_r", 0, false, transparent);
        if (ctrl) ctrl->draw(m, th);
        spaced(tpak);
        spaced(ident);
        spaced(save);
        kui_compat::EndAutoHeightChild();
      }
    }
  } else {
    if (game) {
      g_game_fill_h = true;
      // A height of 0 takes all that is left of the window, which gives the game panel a definite
      // height to fill.
      ImGui::BeginChild("dash_l", ImVec2(400, 0), false, transparent);
      game->draw(m, th);
      ImGui::EndChild();
      if (ctrl) ImGui::SameLine(0, gm);
    }
    if (ctrl) {
      ImGui::BeginChild("dash_r", ImVec2(0, 0), false, transparent);
      ctrl->draw(m, th);
      spaced(tpak);
      spaced(ident);
      ImGui::EndChild();
    }
  }
  ImGui::PopStyleColor();
}

namespace {

// True when at least one optional row is offered, which tells draw_settings to let the panel grow
// instead of holding it at 240 pixels. A new optional video row belongs in this list too, or it
// may have to share the fixed height.
bool video_tall(const LauncherModel* m) {
  return m->window_size_offered || m->renderer_offered || m->supersampling_offered || m->aa_offered ||
         m->texture_filter_offered || m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered ||
         m->frame_interp_offered || m->rewind_offered || m->shaders_offered || m->sharp_filter_offered ||
         m->affine_filter_offered || m->frame_blend_offered || m->vsync_offered || m->run_ahead_offered ||
         m->integer_scale_row || m->widescreen_offered || m->adaptive_view_offered || m->perspective_offered ||
         m->view_mode_count > 0 || m->aspect_mask != 0 || m->display_layout_count > 0;
}
// The same decision for the audio panel, whose optional rows depend on the listed offers and
// counts.
bool audio_tall(const LauncherModel* m) {
  return m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0;
}

// One settings panel in a column of width w: 240 pixels high in two columns,
// else as high as its content.
void settings_column(const char* id, const LauncherPanel* panel, bool fixed_height, float w, LauncherModel* m,
                     const LauncherTheme* th) {
  if (fixed_height) {
    ImGui::BeginChild(id, ImVec2(w, 240), false);
  } else {
    kui_compat::BeginAutoHeightChild(id, w, false);
  }
  panel->draw(m, th);
  // The closing call must match the opening one, so both branch on the same flag. The child is
  // then the last item, and draw_settings reads its rectangle directly after this function
  // returns.
  if (fixed_height) {
    ImGui::EndChild();
  } else {
    kui_compat::EndAutoHeightChild();
  }
}

}  // namespace

// Places video on the left and audio on the right, stacks the smaller cards under audio, and puts
// hotkeys last at full width except on psx, where it joins the stack. Positions are set by hand,
// since two columns of unequal height do not fit the normal top-to-bottom flow.
void draw_settings(LauncherModel* m, const LauncherTheme* th) {
  const float gm = th->gap_m;
  if (m->snes_settings) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text("Changes are saved when you press Play or close the launcher.");
    ImGui::PopStyleColor();
    ImGui::Spacing();
  }
  const float W = ImGui::GetContentRegionAvail().x;
  const float half = (W - gm) / 2.0f;
  // Two columns are used only if half the width holds this long label, 150 pixels more and three
  // gaps. With a gap of 16 and a label 200 wide that is 398, so a width of 1000, whose half is
  // 492, gets two columns.
  const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * gm;
  g_settings_two_col = half >= need;
  const float cw = g_settings_two_col ? half : W;
  // Without a system the list is null, which find_composed and the card loop both accept, so no
  // panel is drawn.
  const char* const* list = m->system ? m->system->settings_panels : nullptr;
  const LauncherPanel* video = find_composed(list, "video", m);
  const LauncherPanel* audio = find_composed(list, "audio", m);
  const LauncherPanel* hot = find_composed(list, "hotkeys", m);
  const bool psx = m->system && m->system->tag && std::strcmp(m->system->tag, "psx") == 0;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const ImVec2 origin = ImGui::GetCursorPos();
  // Starting at the origin means that a missing video or audio panel counts as having no height.
  float video_bottom = origin.y, right_x = origin.x, right_bottom = origin.y;
  if (video) {
    settings_column("set_l", video, g_settings_two_col && !video_tall(m), cw, m, th);
    // GetItemRectMax answers in screen coordinates, while SetCursorPos expects window coordinates
    // that include scrolling. A bottom edge at 500 in a window at 100, scrolled by 50, is
    // therefore 450.
    video_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  // Audio goes beside video, at the origin when there is no video, or one gap below video when
  // there is a single column.
  if (audio) {
    if (g_settings_two_col) {
      if (video) {
        ImGui::SameLine(0, gm);
      } else {
        ImGui::SetCursorPos(origin);
      }
    } else if (video) {
      ImGui::SetCursorPos(ImVec2(origin.x, video_bottom + gm));
    }
    // Kept because the cards below have to line up with the audio panel, wherever it was placed.
    right_x = ImGui::GetCursorPosX();
    settings_column("set_r", audio, g_settings_two_col && !audio_tall(m), cw, m, th);
    right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  int cards = 0;
  for (const char* const* p = list; p && *p; ++p) {
    const char* id = *p;
    // These two have been drawn already and would otherwise appear twice if their size matched.
    if (!std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
    const bool hot_card = !std::strcmp(id, "hotkeys");
    // Outside psx the hotkeys panel is skipped here and drawn after the loop.
    if (hot_card && !psx) continue;
    const LauncherPanel* row = find_composed(list, id, m);
    if (!row || (row->size != 1 && !hot_card)) continue;
    ++cards;
    // With an audio panel each card is placed below the previous one in that column; without it
    // the cards simply follow the cursor.
    if (audio) {
      ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gm));
      char name[64];
      // The panel id gives each card its own child name. The precision caps the id at 47
      // characters, so with the six of the prefix it fits the buffer.
      std::snprintf(name, sizeof name, "set_r_%.47s", id);
      kui_compat::BeginAutoHeightChild(name, cw, false);
      row->draw(m, th);
      kui_compat::EndAutoHeightChild();
      // Moves the lower edge down so that the next card starts below this one.
      right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    } else {
      row->draw(m, th);
    }
  }
  // The cursor was last placed for the right column, so it is brought back to the left edge below
  // the taller one. Bottoms at 450 and 600 with a gap of 16 put it at 616.
  if (cards > 0 && audio) ImGui::SetCursorPos(ImVec2(origin.x, std::max(video_bottom, right_bottom) + gm));
  if (!psx && hot) hot->draw(m, th);
  ImGui::PopStyleColor();
}

// ---------------------------------------------------------------------------
// Game panel.

// One row of the image's key/value table: the key translated and muted.
static void meta_row(const LauncherTheme& th, const char* key, const char* value) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  // Only the key is translated; the value is shown as it is, since it holds a file name or region
  // text.
  text_col(th.text_muted, tr(key));
  ImGui::TableSetColumnIndex(1);
  text(value);
}

// The box art, or a drawn cartridge in its place, above the game's lines.
void draw_box_art(const LauncherModel* m, const LauncherTheme& th, float W) {
  const bool disc = m->system && m->system->disc_media;
  // The allowances below estimate the height of what draw_game_panel puts under the art, so that
  // the art gives way first. A block added to that panel needs its share here as well.
  float reserve = disc ? 318.0f : 198.0f;
  if (m->disc_count > 1) reserve += 62;
  if (m->save_path_given) reserve += 96;
  if (m->password_text_path) reserve += 96;
  if (m->msu1_offer) reserve += 198;
  // With 600 pixels free, a cartridge game with a save path leaves 600 - 198 - 96 = 306. The
  // limits keep the art usable in a short window and stop it from growing in a tall one.
  const float art_h = std::clamp(ImGui::GetContentRegionAvail().y - reserve, 248.0f, 368.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Requiring positive dimensions also protects the divisions that follow.
  if (g_boxart.id && g_boxart.width > 0 && g_boxart.height > 0) {
    // Fits the height first and falls back to the width, keeping the proportions. A 400 by 300
    // picture with 300 pixels of height but only 360 of width ends up 360 by 270.
    float h = art_h, w = h * g_boxart.width / g_boxart.height;
    if (w > W) {
      w = W;
      h = W * g_boxart.height / g_boxart.width;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - w) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_boxart.id)), p, ImVec2(p.x + w, p.y + h),
                        ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(p, ImVec2(p.x + w, p.y + h), u32(th.border), 4.0f, 0, 1.0f);
    // Drawing through the draw list does not move the layout cursor, so this empty item claims the
    // space the picture covers.
    ImGui::Dummy(ImVec2(w, h));
  } else {
    const float cw = std::min(W, 0.72f * art_h);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - cw) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + cw, p.y + art_h), u32(th.panel_bg), 6.0f);
    dl->AddRect(p, ImVec2(p.x + cw, p.y + art_h), u32(th.border), 6.0f, 0, 1.0f);
    // The cartridge is sized from the card and not in pixels: a card 200 wide gives a body of 104
    // by about 108, centred by the next line.
    const float F = 0.52f * cw, G = 1.04f * F;
    const float bx = p.x + (cw - F) * 0.5f, by = p.y + (art_h - G) * 0.5f;
    // The three accent bars are drawn before the body, which then covers their lower part and
    // leaves only the ends showing above its top edge.
    for (int i = 0; i < 3; ++i) {
      const float tx = bx + (0.2f + 0.24f * i) * F;
      dl->AddRectFilled(ImVec2(tx, by - 0.05f * G), ImVec2(tx + 0.12f * F, by + 0.1f * G), u32(th.accent), 0.03f * F);
    }
    dl->AddRectFilled(ImVec2(bx, by), ImVec2(bx + F, by + G), u32(th.panel_bg_alt), 0.1f * F);
    dl->AddRectFilled(ImVec2(bx + 0.16f * F, by + 0.3f * G), ImVec2(bx + F - 0.16f * F, by + G - 0.16f * G),
                      u32(th.frame_hover), 0.04f * F);
    ImGui::Dummy(ImVec2(cw, art_h));
  }
}

// The verdict on the chosen image and its region and file name.
void draw_image_lines(LauncherModel* m, const LauncherTheme& th, float W, bool disc) {
  const char* nn = noun(m);
  if (!disc) {
    char line[64];
    // Stays false both for no image and for one that is not recognized, so the two share the
    // warning colour and mark.
    bool ok = false;
    if (!m->rom_selected) {
      std::snprintf(line, sizeof line, "No %s loaded", nn);
    } else if (launcher_model_rom_verified(m)) {
      std::snprintf(line, sizeof line, "%s verified", nn);
      ok = true;
    } else {
      std::snprintf(line, sizeof line, "%s not recognized", nn);
    }
    const float lh = ImGui::GetTextLineHeight();
    // Adds the mark, taken as one line high and wide, the gap of 6 and the text, so the pair is
    // centred as a unit. A line wider than the panel starts at the left edge.
    const float lw = lh + 6 + ImGui::CalcTextSize(line).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - lw) * 0.5f));
    state_mark(ok, th);
    ImGui::SameLine(0, 6);
    text_col(ok ? th.ok : th.warn, line);
    gap(10);
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
      // The region row is left out when there is nothing to show, while the file row is always
      // drawn.
      if (m->region && *m->region) meta_row(th, "Region", m->region);
      meta_row(th, "File", m->rom_display_name);
      ImGui::EndTable();
    }
  } else {
    // Disc images get the separate verdict block in place of the one-line verdict, and their table
    // has no region row.
    draw_verdict_block(m, th, W);
    gap(10);
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
      meta_row(th, "File", m->rom_display_name);
      ImGui::EndTable();
    }
  }
}

// Browse For the image, and the built-in browser when the desktop has no
// picker or it could not run.
void draw_browse_buttons(LauncherModel* m, const LauncherTheme& th, float W) {
  const char* nn = noun(m);
  char label[48];
  const int dn = m->disc_number;
  // The number appears only when the game has several discs and one of them is current; otherwise
  // the plain noun is enough.
  if (m->disc_count >= 2 && dn > 0) {
    std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), tr(nn), dn);
  } else {
    std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), tr(nn));
  }
  if (m->convert_sbi) {
    // Appends behind the text already in the buffer. The first snprintf always leaves room for its
    // terminator, so the remaining size is at least 1 and a long label is merely cut.
    const size_t used = std::strlen(label);
    std::snprintf(label + used, sizeof label - used, "%s", " / SBI");
  }
  const char* const* patterns = nullptr;
  int count = 0;
  const char* desc = nullptr;
  // The filter is handed over only as a whole. If the patterns are missing or their count is zero,
  // the picker gets no patterns and no description.
  if (m->system && m->system->file_patterns && m->system->file_pattern_count > 0) {
    patterns = m->system->file_patterns;
    count = m->system->file_pattern_count;
    desc = m->system->file_filter_text;
  }
  if (button(label, ImVec2(W, 34))) {
    char title[64];
    if (dn > 0 && m->disc_count >= 2) {
      std::snprintf(title, sizeof title, "Select %s %d", nn, dn);
    } else {
      std::snprintf(title, sizeof title, "Select %s%s", nn, m->convert_sbi ? " / SBI" : "");
    }
    request_rom_picker(m, title, patterns, count, desc, false);
  }
  // Both a failed run and a missing picker bring up the built-in browser as a second button; the
  // first button stays.
  const bool offer = g_native_picker_failed || !launcher_native_file_picker_available();
  if (offer) {
    text_col(th.text_muted, g_native_picker_failed ? "The desktop file picker could not run."
                                                   : "No desktop file picker (zenity/kdialog) found.");
    char b2[64];
    std::snprintf(b2, sizeof b2, "%s %s (built-in)", tr("Browse For"), tr(nn));
    if (button(b2, ImVec2(W, 28))) {
      char title[64];
      std::snprintf(title, sizeof title, "Select %s", nn);
      PickRequest r = rom_pick_request(m, title, patterns, count, desc, false);
      // The callback runs later and keeps the raw model pointer, so the model must outlive the
      // open picker. A null path leaves the chosen image unchanged.
      r.callback = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
      };
      open_builtin_picker(m, std::move(r));
    }
  }
}

// The offer to patch the image for MSU-1.
void draw_msu1_offer(LauncherModel* m, const LauncherTheme& th, float W) {
  if (m->msu1_offer) {
    gap(10);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th.panel_bg));
    ImGui::PushStyleColor(ImGuiCol_Border, col(th.warn));
    kui_compat::BeginAutoHeightChild("msu1_patch_block", W, true);
    text_col(th.warn, "MSU-1 patch available");
    const char* prompt =
        (m->msu1_help_text && *m->msu1_help_text)
            ? m->msu1_help_text
            : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
              "modified)?";
    text_wrapped_col(th.text_muted, prompt);
    gap(8);
    // Both handlers run in the middle of the block and skipping clears the offer at once. As the
    // offer is tested only on entry, the child and the two colours are still closed properly in
    // this frame.
    if (button("Patch ROM", ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
    gap(th.gap_xs);
    if (button("Skip (Play Unpatched)", ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
    kui_compat::EndAutoHeightChild();
    ImGui::PopStyleColor(2);
  }
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill) {
  if (fill) {
    ImGui::BeginChild("game", ImVec2(0, 0), true);
  } else {
    kui_compat::BeginAutoHeightChild("game", 0, true);
  }
  // Measured inside the child, so the width already excludes its border and padding, and the
  // helpers centre against it.
  const float W = ImGui::GetContentRegionAvail().x;
  const bool disc = m->system && m->system->disc_media;
  draw_box_art(m, th, W);
  gap(10);
  draw_image_lines(m, th, W, disc);
  gap(12);
  draw_browse_buttons(m, th, W);
  if (m->setup_error[0]) text_wrapped_col(th.warn, m->setup_error);
  draw_msu1_offer(m, th, W);
  // Any one of the three paths is enough to show the separator and the save row.
  if (m->save_path_given || m->password_text_path || m->password_save_path) {
    gap(8);
    ImGui::PushStyleColor(ImGuiCol_Separator, col(th.border));
    ImGui::Separator();
    ImGui::PopStyleColor();
    gap(6);
    draw_save_row(m, th);
  }
  if (fill) {
    ImGui::EndChild();
  } else {
    kui_compat::EndAutoHeightChild();
  }
}

// ---------------------------------------------------------------------------
// Footer.

void draw_footer(LauncherModel* m, const LauncherTheme* th) {
  // Draws a rule across the top, then the left-hand control of the current view, an optional
  // second button and the main button at the right. Views 3 and 7 bring their own footer, and view
  // 8 stops before the main button.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float W = ImGui::GetContentRegionAvail().x;
  const ImU32 left = u32(th->border, 0.2f), right = u32(th->link, 0.7f);
  // The corners run clockwise from the top left, so giving left, right, right, left makes the
  // colour change sideways only.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + W, p.y + 1.5f), left, right, right, left);
  const float x0 = ImGui::GetCursorPosX();
  const float y0 = ImGui::GetCursorPosY() + 23.75f;
  if (m->view == 0) {
    const float ch = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(x0, y0 + (46 - ch) * 0.5f));
    // The checkbox works on a copy. A click only sends a request to the model, so the box goes on
    // showing the stored setting until that has changed.
    bool skip = m->settings.skip_launcher != 0;
    if (checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(x0, y0 + 6));
    if (button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  }
  // Returns even when netplay is off, so these two views never show the main button.
  if (m->view == 3 || m->view == 7) {
    if (m->netplay_enabled && m->view == 3) draw_netplay_footer(m, th, x0, y0, W);
    if (m->netplay_enabled && m->view == 7) draw_lobby_footer(m, th, x0, y0, W);
    return;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Shortcuts count only when no text is being typed, no widget is held and no popup is open;
  // otherwise Enter or Backspace meant for those would act on the footer.
  const bool idle = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                    !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  // Aligns the main button, 210 wide, to the right edge. With x0 at 0 and a width of 1000 it
  // starts at 790, and the second button covers 608 to 778.
  const float main_x = x0 + W - 210;
  // Backspace, the controller's right face button or its Start button take
  // the focus to the footer's first button.
  const bool to_footer =
      idle && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false) ||
               ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed) || g_pad_start_pressed);
  bool secondary = false;
  if (m->resume_mode || (m->netplay_enabled && m->view <= 2)) {
    secondary = true;
    ImGui::SetCursorPos(ImVec2(main_x - 12 - 170, y0));
    // Focus goes to the next widget submitted, so this has to stand directly before the button.
    // When the second button exists it takes the focus, and the main button's own request is
    // skipped.
    if (to_footer) ImGui::SetKeyboardFocusHere();
    // Quitting takes precedence over netplay, as there is room for only one second button.
    if (m->resume_mode) {
      if (button(tr("QUIT GAME"), ImVec2(170, 46))) m->action = 2;
    } else if (button(tr("NETPLAY"), ImVec2(170, 46))) {
      launcher_model_set_view(m, 8);
    }
  }
  if (m->view == 8) return;
  ImGui::SetCursorPos(ImVec2(main_x, y0));
  const bool blocks = launcher_model_bios_blocks_play(m) != 0;
  // A BIOS problem keeps the button enabled on purpose: pressing it then opens the prompt that
  // explains the problem and does not launch.
  const bool enabled = launcher_model_can_launch(m) || blocks;
  if (!secondary && to_footer) ImGui::SetKeyboardFocusHere();
  bool pressed = neon_cta("##play", tr(m->resume_mode ? "RESUME" : "PLAY"), ImVec2(210, 46), enabled, true);
  // The main button is the window's default control: Enter presses it while
  // nothing else takes the key (no other item carries the visible
  // navigation cursor).
  const bool nav_elsewhere = !GImGui->NavDisableHighlight && GImGui->NavId != 0 && GImGui->NavId != ImGui::GetItemID();
  // Passing false for repeat lets a held Enter count once.
  if (idle && enabled && !nav_elsewhere &&
      (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false)))
    pressed = true;
  // Refers to the item submitted last, so no widget may be added between the main button and this
  // call.
  ImGui::SetItemDefaultFocus();
  if (pressed) {
    // The steps run in a fixed order: BIOS prompt, ROM patch, mods. Only when all of them let the
    // launch through does action become 1, so a failed step leaves the launcher open.
    if (blocks) {
      launcher_model_bios_play_prompt(m);
    } else if (!launcher_model_prepare_rom_patch(m)) {
      // The patch could not be prepared: the mods page shows why.
      if (m->rom_patch_offered && m->settings.rom_patch_enabled) launcher_model_set_view(m, 4);
    } else if (launcher_mods_apply(m)) {
      // A refused mod step leaves the reason on the mods page's status line.
      m->action = 1;
    }
  } else if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    char tip[160];
    const char* nn = noun(m);
    // The first matching reason wins, so a BIOS problem is named before a problem with the image.
    // A running job is mentioned only when the image and its disc verdict are not the obstacle.
    if (m->system_panel_offered && !m->bios_ok) {
      std::snprintf(tip, sizeof tip, "%s", "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0) {
      if (m->system && m->system->disc_media == 1 && (m->disc_id.disc_verdict == 0 || m->disc_id.disc_verdict == 3)) {
        std::snprintf(tip, sizeof tip, "Select a verified %s first", nn);
      } else if (m->job_running) {
        std::snprintf(tip, sizeof tip, "%s", "Wait for the current setup job to finish");
      } else {
        std::snprintf(tip, sizeof tip, "Select a valid %s first", nn);
      }
    } else {
      std::snprintf(tip, sizeof tip, "Select a valid %s first", nn);
    }
    // Passed through a fixed format, so a percent sign in the noun is printed and not interpreted.
    ImGui::SetTooltip("%s", tip);
    screens_log_tooltip(tip);
  }
}
