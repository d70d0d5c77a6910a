#include "launcher/screens/imgui_compat.h"

#include <unordered_map>

#include "platform/process.h"

namespace kui_compat {

namespace {

bool desktop_open(const char* path) { return path && platform::open_in_desktop(path); }

struct Open {
  ImGuiID id;
};

// What these helpers keep between frames, built on first use.
struct CompatState {
  // Content heights of the auto-height children, by window id, from the
  // last frame each was drawn, and the children open now.
  std::unordered_map<ImGuiID, float> heights;
  ImVector<Open> stack;
  // The item hovered, since when, and the last frame it was.
  ImGuiID hover_item = 0;
  double hover_since = 0.0;
  int hover_frame = -1;
  OpenInShellFn open_in_shell = desktop_open;
};

CompatState& state() {
  static CompatState s;
  return s;
}

std::unordered_map<ImGuiID, float>& heights() { return state().heights; }
ImVector<Open>& stack() { return state().stack; }

}  // namespace

bool BeginAutoHeightChild(const char* id, float w, bool border, ImGuiWindowFlags flags) {
  const ImGuiID key = ImGui::GetID(id);
  auto it = heights().find(key);
  // The first frame has no measurement yet: one line stands in.
  const float h = it != heights().end() ? it->second : ImGui::GetFrameHeightWithSpacing();
  stack().push_back(Open{key});
  return ImGui::BeginChild(id, ImVec2(w, h > 1.0f ? h : 1.0f), border,
                           flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void EndAutoHeightChild() {
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  float content = win->ContentSize.y;
  // ContentSize lags a frame; the cursor's extent is this frame's content.
  const float measured = win->DC.CursorMaxPos.y - win->DC.CursorStartPos.y;
  if (measured > content) content = measured;
  const float pad = win->WindowPadding.y * 2.0f;
  if (!stack().empty()) {
    heights()[stack().back().id] = content + pad;
    stack().pop_back();
  }
  ImGui::EndChild();
}

bool TextLink(const char* label) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

namespace {

// True once the previous item has been hovered for delay seconds without
// the pointer leaving it.
bool HoveredFor(double delay, ImGuiHoveredFlags flags) {
  CompatState& st = state();
  if (!ImGui::IsItemHovered(flags)) return false;
  const ImGuiID item = ImGui::GetItemID();
  const double now = ImGui::GetTime();
  const int frame = ImGui::GetFrameCount();
  // A hover that was interrupted for a frame starts again.
  if (item != st.hover_item || frame > st.hover_frame + 1) {
    st.hover_item = item;
    st.hover_since = now;
  }
  st.hover_frame = frame;
  return now - st.hover_since >= delay;
}

}  // namespace

void SetTooltipDelayed(const char* text) {
  if (HoveredFor(0.15, ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void SetTooltipDelayedNormal(const char* text, float wrap_width) {
  if (!HoveredFor(0.40, 0)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap_width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

bool BeginPopupModal(const char* name, bool* p_open, ImGuiWindowFlags flags) {
  const bool open = ImGui::BeginPopupModal(name, p_open, flags);
  if (ImGuiWindow* modal = ImGui::GetTopMostPopupModal(); modal && modal->Active) modal->WasActive = true;
  return open;
}

void SetPlatformOpenInShell(OpenInShellFn fn) { state().open_in_shell = fn; }
OpenInShellFn GetPlatformOpenInShell() { return state().open_in_shell; }

bool TextLinkOpenURL(const char* label, const char* url) {
  ImGui::PushID(url ? url : "");
  const bool clicked = TextLink(label);
  ImGui::PopID();
  const OpenInShellFn open = state().open_in_shell;
  if (clicked && url && *url && open) open(url);
  return clicked;
}

}  // namespace kui_compat
