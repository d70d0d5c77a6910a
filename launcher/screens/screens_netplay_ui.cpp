// The widgets and service calls the netplay pages and dialogs share
// (screens_netplay_ui.h).
#include "launcher/screens/screens_netplay_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/screens/widgets.h"

namespace np_ui {

namespace {

// ImGui keeps the disabled flag in its current item flags between a disabled begin and end, so
// this answers for a widget drawn just before the call as well.
bool disabled_now() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

}  // namespace

const char* tr(const char* s) { return launcher_i18n_text(s); }

bool btn(const char* label, ImVec2 size) {
  const bool r = ImGui::Button(tr(label), size);
  // The log gets the untranslated label, so an entry reads the same in each language, together
  // with whether the button could be pressed.
  screens_log_item(label, !disabled_now());
  return r;
}
void txt(const char* t) {
  ImGui::TextUnformatted(t);
  screens_log_item(t);
}
void txt_col(const LauncherRgba& c, const char* t) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  txt(t);
  ImGui::PopStyleColor();
}
void txt_wrap(const LauncherRgba& c, const char* t, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  // ImGui takes a wrap position in window coordinates, so the width is added to the cursor: at x
  // 20 a wrap of 300 breaks lines at 320. Zero wraps at the window's right edge.
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0.0f);
  txt(t);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }
void tooltip(const char* t) {
  // The fixed format keeps a percent sign in the text from being read as a conversion.
  ImGui::SetTooltip("%s", t);
  screens_log_item((std::string("tooltip:") + t).c_str());
}

void data_text(const LauncherRgba& c, const char* t, size_t size) {
  char buf[640];
  // A size above the buffer's 640 bytes is cut to 640, and null text is drawn as an empty string.
  emoji_display(t ? t : "", buf, std::min(size, sizeof buf));
  txt_col(c, buf);
}

bool has_text(const char* s) { return s && *s; }

void flag_then(const LauncherTheme* th, const char* code) {
  // Counts bytes only and needs a non-null code; an empty code draws nothing and leaves the line
  // as it was.
  if (std::strlen(code) != 2) return;
  np_draw_country_flag(th, code);
  ImGui::SameLine(0, 6);
}

const char* disc_message(const LauncherModel* m, const char* fallback) {
  return m->disc_id.note[0] ? m->disc_id.note : fallback;
}

bool flag_modal(const char* title, bool open, float width) {
  // Opened only on a frame where it is not yet open. If ImGui closes the popup while the flag is
  // still set, the next call opens it again.
  if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!open) return false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Centred only when it appears, so a dialog the user has moved stays there.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // A dialog with a width keeps it and fits its height to the content.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  const bool shown = kui_compat::BeginPopupModal(
      title, nullptr, width > 0 ? ImGuiWindowFlags_NoResize : ImGuiWindowFlags_AlwaysAutoResize);
  // Only a true result may be paired with end_flag_modal, which calls EndPopup.
  if (shown) screens_log_item(title);
  return shown;
}
void end_flag_modal(bool still_open) {
  // CloseCurrentPopup acts on the popup being drawn, so it has to come before EndPopup.
  if (!still_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

int call_int(int (*fn)(void*), void* user, int fallback) { return fn ? fn(user) : fallback; }
const char* call_text(const char* (*fn)(void*), void* user) {
  const char* s = fn ? fn(user) : nullptr;
  return s ? s : "";
}

}  // namespace np_ui
