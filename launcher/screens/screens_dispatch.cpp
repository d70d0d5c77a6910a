// The screen dispatcher: background, header with the page buttons, the body
// of the current page, the footer and the modal dialogs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/screens/netplay_shared.h"
#include "launcher/screens/screens_netplay_room.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"
#include "launcher/setup_worker.h"
#include "launcher/screens/screens_netplay.h"
#include "launcher/screens/screens_netplay_dialogs.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// How to bring a skipped launcher back: the key the game reads, in the
// game's own settings file when its host names that key.
std::string skip_advice(const LauncherModel* m) {
  // Without a key name from the host, the text falls back to the general setting in config.ini.
  // Otherwise it is put together from the host's key, its optional section and the settings file's
  // name.
  const LauncherConfigKeys* keys = m->config_keys;
  if (!keys || !keys->skip_key || !*keys->skip_key)
    return "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
           "\"SkipLauncher = 0\" in config.ini to bring it back.";
  const std::string path = launcher_binds_config_path();
  // Both kinds of separator are searched, so "saves/game.toml" and "saves\game.toml" each give
  // "game.toml". A path without a separator is used whole.
  const size_t slash = path.find_last_of("/\\");
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string where = " in " + file;
  // With key "Skip", section "Boot" and file "game.toml", the advice reads: set "Skip = 0" in the
  // [Boot] section of game.toml. Without a section, just the file is named.
  if (keys->skip_section && *keys->skip_section)
    where = " in the [" + std::string(keys->skip_section) + "] section of " + file;
  return "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set \"" +
         std::string(keys->skip_key) + " = 0\"" + where + " to bring it back.";
}

// Places a button at a position relative to the window and logs the label as given. The default
// width of 110 is also built into the header's placement sums, so the two must change together.
bool hbutton(const char* label, float x, float y, float w = 110, float h = 34) {
  ImGui::SetCursorPos(ImVec2(x, y));
  const bool r = ImGui::Button(label, ImVec2(w, h));
  screens_log_item(label);
  return r;
}

// Paints on the background draw list, which lies behind the windows and takes absolute screen
// coordinates; hence the viewport origin in each sum. The gradient stays visible because draw_ui
// makes its window and the body child transparent.
void draw_background(const LauncherTheme* th) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 p = vp->Pos, s = vp->Size;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  // The gradient runs from the main colour at the top to the alternate one at 42 percent of the
  // height, then back again. In a view 800 pixels tall the turn is at 336.
  const float mid = p.y + s.y * 0.42f;
  const ImU32 top = u32(th->window_bg), alt = u32(th->window_bg_alt);
  // The colours go clockwise from the upper left corner, so the first two belong to the top edge
  // and the last two to the bottom edge.
  bg->AddRectFilledMultiColor(p, ImVec2(p.x + s.x, mid), top, top, alt, alt);
  bg->AddRectFilledMultiColor(ImVec2(p.x, mid), ImVec2(p.x + s.x, p.y + s.y), alt, alt, top, top);
  const ImU32 band_top = u32(th->accent, 0.1f), band_bottom = u32(th->accent, 0.0f);
  bg->AddRectFilledMultiColor(p, ImVec2(p.x + s.x, p.y + 90), band_top, band_top, band_bottom, band_bottom);
  if (th->scanlines) {
    // The foreground list is drawn over the windows, so the scanlines also cover the dialogs. One
    // line every 3 pixels makes 240 lines in a view 720 pixels tall.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    for (float y = p.y; y < p.y + s.y; y += 3.0f)
      fg->AddLine(ImVec2(p.x, y), ImVec2(p.x + s.x, y), u32(th->scanline), 1.0f);
  }
}

// Draws the brand and title in normal flow, then sets the buttons at fixed places along the right
// edge, and finally moves the cursor below the taller of the two parts so the body starts under
// both. The view number decides what stands on the right.
void draw_header(LauncherModel* m, const LauncherTheme* th) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float lh = ImGui::GetTextLineHeight();
  // Height of the enlarged title, the spacing and one normal line: with a line of 20 and spacing
  // of 8 this is 31 + 8 + 20 = 59. It centres the brand image and is the least height of the
  // header.
  const float block = 1.55f * lh + st.ItemSpacing.y + lh;
  const ImVec2 top = ImGui::GetCursorPos();
  if (g_brand.id && g_brand.width > 0) {
    // A brand image named by the system gets a box 32 high whose width follows its proportions, up
    // to 130. An image of 256 by 64 gives 128, one of 400 by 64 would give 200 and is held at 130.
    // The height test in the condition prevents a division by zero.
    ImVec2 box(44, 33);
    if (m->system && m->system->brand_image && *m->system->brand_image && g_brand.height > 0)
      box = ImVec2(std::min(130.0f, g_brand.width * 32.0f / g_brand.height), 32);
    ImGui::SetCursorPosY(top.y + (block - box.y) * 0.5f);
    image_fit(g_brand, box.x, box.y);
    ImGui::SameLine(0, 12);
    // Centring moved the image down or up; the title has to start from the original top again.
    ImGui::SetCursorPosY(top.y);
  }
  ImGui::BeginGroup();
  // The font scale is a property of the window and not a stack entry, so it must be set back to
  // 1.0 after the title or the rest of the window's text would be enlarged too.
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "");
  screens_log_item(m->title ? m->title : "");
  ImGui::SetWindowFontScale(1.0f);
  // A wordmark takes the place of the system name; the name is drawn when there is no usable
  // wordmark.
  if (g_wordmark.id && g_wordmark.width > 0) {
    ImGui::Dummy(ImVec2(0, 2));
    image_fit(g_wordmark, 240, 20);
  } else if (m->system_name && *m->system_name) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_muted));
    ImGui::TextUnformatted(m->system_name);
    screens_log_item(m->system_name);
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  // Saved now because placing the buttons moves the cursor away from the end of the title group.
  const ImVec2 after = ImGui::GetCursorPos();
  const float R = ImGui::GetWindowContentRegionMax().x;
  const float by = top.y + 6;
  if (m->view == 0) {
    // The two arrays run in parallel and hold four entries, which Settings and the three optional
    // pages can fill completely. Another page needs larger arrays.
    const char* labels[4];
    int targets[4];
    int n = 0;
    labels[n] = "Settings";
    targets[n++] = 1;
    if (m->mods) {
      labels[n] = "Mods";
      targets[n++] = 4;
    }
    if (m->assist_offered) {
      labels[n] = "Assist Tools";
      targets[n++] = 5;
    }
    if (m->credits_text && *m->credits_text) {
      labels[n] = "Credits";
      targets[n++] = 6;
    }
    // Right alignment for n buttons of 110 with gaps of 6: three buttons take 342 pixels, so the
    // first starts at R - 342. The loop then advances by 116, one button and one gap.
    float x = R - ((n - 1) * 6 + n * 110);
    for (int i = 0; i < n; ++i, x += 116) {
      if (hbutton(tr(labels[i]), x, by)) launcher_model_set_view(m, targets[i]);
    }
  } else if (m->view == 7) {
    // The lobby view has a caption where other pages have the Back button, right-aligned and
    // centred on the 34 pixels of a header button's height.
    const ImVec2 ts = ImGui::CalcTextSize("LOBBY");
    ImGui::SetCursorPos(ImVec2(R - ts.x, by + (34 - ts.y) * 0.5f));
    ImGui::TextColored(col(th->link), "LOBBY");
  } else {
    // The name starts 286 pixels from the right edge, which leaves 170 for it, a gap of 6 and the
    // Back button of 110.
    if ((m->view == 3 || m->view == 8) && m->netplay_enabled) draw_netplay_header_name(m, R - 110 - 170 - 6, by);
    // Back goes up one level: views 3 and 9 return to 8, while 8 itself and the other pages return
    // to the dashboard, view 0.
    if (hbutton(tr("< Back"), R - 110, by)) launcher_model_set_view(m, (m->view == 3 || m->view == 9) ? 8 : 0);
  }
  // The rule under the header.
  ImGui::SetCursorPos(ImVec2(top.x, std::max(after.y, top.y + block)));
  ImGui::Dummy(ImVec2(0, 8));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The glow is built from the outside in: 6 pixels of spread at an opacity of about 0.017, then 4
  // at 0.033, then 2 at 0.05. The layers overlap, so it is strongest next to the line. It covers
  // the left half, where the line itself is brightest.
  for (int i = 3; i >= 1; --i) {
    const float g = 2.0f * i;
    dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w / 2 + g, p.y + 2 + g),
                      u32(th->link, (4 - i) * 0.05f / 3.0f), g);
  }
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), u32(th->link, 0.9f), u32(th->link, 0.15f),
                              u32(th->link, 0.15f), u32(th->link, 0.9f));
  // Draw list shapes take up no layout space, so this reserves the rule's 2 pixels before the
  // margin below it.
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void draw_credits(LauncherModel* m, const LauncherTheme* th) {
  kui_compat::BeginAutoHeightChild("credits_page", 0, true);
  eyebrow_tracked("CREDITS");
  ImGui::PushStyleColor(ImGuiCol_Text, col(th->text));
  ImGui::PushTextWrapPos(0.0f);
  const char* t =
      (m->credits_text && *m->credits_text) ? m->credits_text : "Credits have not been supplied for this title.";
  ImGui::TextUnformatted(t);
  screens_log_item(t);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  kui_compat::EndAutoHeightChild();
}

// The ROM patch box of the mods page.
void draw_rom_patch(LauncherModel* m, const LauncherTheme* th) {
  ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
  eyebrow_tracked("ROM PATCH");
  // Shows the model's state through a local copy; the toggle call makes the actual change, and the
  // next frame reads the result.
  bool on = m->settings.rom_patch_enabled != 0;
  if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
  screens_log_item("Enable ROM patch");
  ImGui::SameLine();
  // Leaves exactly the room for Browse at 95, the gap of 8 and Clear at 70, which puts the pair
  // against the right edge.
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 95 - 70 - 8);
  if (ImGui::Button(tr("Browse..."), ImVec2(95, 28))) {
    // A null path leaves the current patch in place. The callback keeps the model pointer, so the
    // model must live until the picker has finished.
    ui_pick_file(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", [m](const char* path) {
      if (path) launcher_model_set_rom_patch(m, path);
    });
  }
  screens_log_item("Browse...");
  ImGui::SameLine(0, 8);
  ImGui::BeginDisabled(m->settings.rom_patch_path[0] == '\0');
  if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  ImGui::EndDisabled();
  char buf[384];
  // The path is read again after the buttons, so a change that Clear makes to it at once shows in
  // this same frame.
  if (m->settings.rom_patch_path[0]) {
    elide_left(m->settings.rom_patch_path, ImGui::GetContentRegionAvail().x, buf, sizeof buf);
  } else {
    std::snprintf(buf, sizeof buf, "%s", tr("No patch selected"));
  }
  // Passed through "%s" because a file name may contain percent signs, which TextColored would
  // otherwise read as format codes.
  ImGui::TextColored(col(th->text_muted), "%s", buf);
  screens_log_item(buf);
  if (m->settings.rom_patch_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
  if (m->patch_note && *m->patch_note) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(m->patch_note);
    ImGui::PopTextWrapPos();
  }
  if (m->patch_status[0]) {
    ImGui::TextColored(col(th->accent), "%s", m->patch_status);
    screens_log_item(m->patch_status);
  }
  ImGui::EndChild();
}

// The case numbers are the same view numbers that the header's targets and its Back button use, so
// a new page needs a case here as well as a way to reach it.
void draw_body(LauncherModel* m, const LauncherTheme* th, float width) {
  switch (m->view) {
    case 0: draw_dashboard(m, th, width); break;
    case 1: draw_settings(m, th); break;
    case 2:
      // This view stays empty when the system has no controller panels or none is found under
      // "controller_config".
      if (m->system && m->system->controller_panels) {
        if (const LauncherPanel* p = find_composed(m->system->controller_panels, "controller_config", m))
          p->draw(m, th);
      }
      break;
    case 4:
      // The ROM patch box is the launcher's own; the mod lists come from the
      // host's mod table.
      if (m->rom_patch_offered) draw_rom_patch(m, th);
      draw_mod_lists(m, th, m->rom_patch_offered != 0);
      break;
    case 3: draw_netplay(m, th); break;
    case 5: draw_assist_tools(m, th); break;
    case 6: draw_credits(m, th); break;
    case 7: draw_lobby(m, th); break;
    case 8: draw_netplay_mode_page(m, th); break;
    case 9: draw_signin_page(m, th); break;
    default:
      // Views without a page of their own draw nothing.
      break;
  }
}

// A modal that is open exactly while its flag is set.
bool begin_flag_modal(const char* title, bool open, ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize) {
  // ImGui keeps its own open state, so the popup is opened once when the flag rises and not again
  // on each frame. A true result means the dialog's contents are being drawn and the caller must
  // finish with EndPopup.
  if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!open) return false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Centred when it appears and then left alone, so the user can move the dialog.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return kui_compat::BeginPopupModal(title, nullptr, flags);
}

// Shows the translated label but hands the untranslated one to the item log, unlike hbutton, whose
// callers translate first.
bool mbutton(const char* label, float w, float h = 32) {
  const bool r = ImGui::Button(tr(label), ImVec2(w, h));
  screens_log_item(label);
  return r;
}

// "Generate & rebuild…" of the two BIOS modals: disabled, with the reason on
// hover, while there is nothing to rebuild with.
bool generate_button(const LauncherModel* m) {
  // One of the three callbacks is enough, but a disc must also be both marked as selected and
  // given by a path.
  const bool callbacks = m->prepare || m->prepare_progress || m->rebuild;
  const bool media = m->rom_selected && m->rom_path[0];
  const bool can = callbacks && media;
  ImGui::BeginDisabled(!can);
  const bool r = ImGui::Button(tr("Generate & rebuild…"), ImVec2(200, 32));
  ImGui::EndDisabled();
  screens_log_item("Generate & rebuild…", can);
  // ImGui reports no hover for disabled items by default; without this flag the reason could not
  // be shown in the one case where it is needed. Missing callbacks are named before a missing
  // disc.
  if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const char* tip = !callbacks ? "Generate is unavailable (project/SDK not found).\nLaunch from Hearthway, or run "
                                   "the game from its source tree (src/current)."
                      : media    ? "Generate is unavailable."
                                 : "Select a disc image first";
    ImGui::SetTooltip("%s", tip);
    screens_log_item((std::string("tooltip:") + tip).c_str());
  }
  return r && can;
}

// Each dialog follows a flag in the model: its buttons call the model, and the popup is closed
// inside the block once the dialog is done. Opening and drawing happen under the same window,
// because ImGui derives popup IDs from the ID stack in force at the call.
void draw_modals(LauncherModel* m, const LauncherTheme* th) {
  draw_setup_wizard_modal(m, *th);
  if (begin_flag_modal("Switch BIOS?", m->bios_confirm_open)) {
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(
        "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
        "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this — use Use "
        "OpenBIOS instead.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    if (m->bios_pending_path[0]) {
      ImGui::TextColored(col(th->text_muted), "Selected: %s", m->bios_pending_path);
    } else {
      ImGui::TextColored(col(th->text_muted), "Selected: OpenBIOS");
    }
    if (m->bios_message[0]) ImGui::TextColored(col(th->warn), "%s", m->bios_message);
    if (generate_button(m)) launcher_model_bios_confirm_accept(m);
    ImGui::SameLine();
    // The open request is cancelled before the new one is made; in the other order the cancel
    // would act after the new request.
    if (mbutton("Use OpenBIOS", 130)) {
      launcher_model_bios_confirm_cancel(m);
      launcher_model_request_bios_path(m, "");
    }
    ImGui::SameLine();
    if (mbutton("Cancel", 100)) launcher_model_bios_confirm_cancel(m);
    // The flag is read again because a button above may have cleared it. The popup has to be
    // closed here, between begin and end, since begin_flag_modal no longer enters it on the next
    // frame and ImGui would still count it as open.
    if (!m->bios_confirm_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (begin_flag_modal("BIOS not ready to Play", m->bios_play_prompt)) {
    ImGui::PushTextWrapPos(440);
    ImGui::TextUnformatted(
        "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
        "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.");
    ImGui::PopTextWrapPos();
    // This dialog speaks of the selection already stored in the settings, while the one above
    // shows a path still waiting for confirmation. An empty path is shown as OpenBIOS in both.
    if (m->settings.bios_path[0]) {
      ImGui::Text("Current selection: %s", m->settings.bios_path);
    } else {
      ImGui::TextUnformatted("Current selection: OpenBIOS");
    }
    if (m->bios_message[0]) ImGui::TextColored(col(th->warn), "%s", m->bios_message);
    if (generate_button(m)) launcher_model_bios_play_generate(m);
    ImGui::SameLine();
    if (mbutton("Use OpenBIOS", 130)) launcher_model_bios_play_use_openbios(m);
    ImGui::SameLine();
    if (mbutton("Cancel", 100)) launcher_model_bios_play_cancel(m);
    if (!m->bios_play_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (begin_flag_modal("Optimize FMV Playback?", m->pgo_confirm_open)) {
    ImGui::PushTextWrapPos(460);
    ImGui::TextUnformatted(
        "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open — do not "
        "close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; the "
        "setup wizard is not run.");
    ImGui::TextColored(col(th->warn), "%s",
                       "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                       "binary relaunches.");
    ImGui::TextColored(col(th->text_muted), "%s",
                       "Each peer may run this independently for rollback netplay. Digests must still match.");
    ImGui::PopTextWrapPos();
    if (mbutton("Start training", 160)) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (mbutton("Cancel", 100)) launcher_model_pgo_confirm_cancel(m);
    if (!m->pgo_confirm_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (begin_flag_modal("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) {
    ImGui::PushTextWrapPos(460);
    ImGui::TextUnformatted(
        "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does "
        "not disable load-delay and does not run PGO training.");
    ImGui::TextColored(col(th->warn), "%s",
                       "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
                       "done.");
    ImGui::TextColored(col(th->text_muted), "%s",
                       "Both peers need the same load_charge_batch setting for matching rollback digests.");
    ImGui::PopTextWrapPos();
    if (mbutton("Generate & rebuild", 180)) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (mbutton("Cancel", 100)) launcher_model_fmv_timing_confirm_cancel(m);
    if (!m->fmv_timing_confirm_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // The built-in browser.
  const bool picker = g_picker.open && !g_picker.embedded;
  // An embedded picker does not get this popup. The dialog opens by hand instead of through
  // begin_flag_modal because it is centred on every frame and has a set width.
  if (picker && !ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
  if (picker) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The width is fixed at 720, and the zero leaves the height to the contents.
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (kui_compat::BeginPopupModal(
            "##builtin_picker_modal", nullptr,
            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
      draw_builtin_rom_picker_contents(m, *th, true);
      ImGui::EndPopup();
    }
  }
  if (begin_flag_modal("Skip the launcher on boot?", m->skip_confirm_open)) {
    // Wrapped as the other dialogs' texts are, and never wider than the
    // launcher window: unwrapped, the line ran past its edge.
    const std::string advice = skip_advice(m);
    // With padding of 8, a window 1280 wide gives 1248, so the text wraps at 460; a window 400
    // wide gives 368 and wraps there. The floor of 120 keeps the wrap position usable in a tiny
    // window.
    const float fit = ImGui::GetMainViewport()->Size.x - 4 * ImGui::GetStyle().WindowPadding.x;
    ImGui::PushTextWrapPos(std::max(120.0f, std::min(460.0f, fit)));
    ImGui::TextUnformatted(advice.c_str());
    ImGui::PopTextWrapPos();
    screens_log_item(advice.c_str());
    // Both buttons of this dialog end it, so each closes the popup directly instead of testing the
    // flag afterwards. A height of 0 asks ImGui for its default button height.
    if (mbutton("Cancel", 120, 0)) {
      launcher_model_skip_cancel(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (mbutton("Skip on Boot", 140, 0)) {
      launcher_model_skip_confirm(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  draw_netplay_modals(m, th);
  if (begin_flag_modal("Restore default settings?", m->restore_confirm_open)) {
    ImGui::TextUnformatted(
        "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states are "
        "not changed.");
    if (mbutton("Cancel", 120, 0)) {
      launcher_model_cancel_restore_defaults(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (mbutton("Restore Defaults", 150, 0)) {
      launcher_model_restore_defaults(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

}  // namespace

// Draws one frame in a fixed order. The item log is emptied first so that it describes this frame
// alone, and the lobby switch runs before the header and body read the view. The footer is drawn
// after the body child has ended, and the dialogs come last, still inside the main window.
void draw_ui(LauncherModel* m, const LauncherTheme* th, float width) {
  screens_item_log().clear();
  np_lobby_view_switch(m);
  draw_background(th);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // Transparent, so that the gradient painted behind the window shows through. Begin reads the
  // colour at once, which is why it can be popped right after and does not reach the dialogs.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  draw_header(m, th);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Keeps 92 pixels free below the body for the footer: with 640 left under the header the body
  // gets 548. In a very low window it still gets 80.
  ImGui::BeginChild("body", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y - 92)), false);
  ImGui::PopStyleColor();
  draw_body(m, th, width);
  ImGui::EndChild();
  draw_footer(m, th);
  draw_modals(m, th);
  ImGui::End();
}
