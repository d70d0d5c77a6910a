// A Dear ImGui context without a window: the font atlas is built, the
// display size set, and one launcher frame drawn with the item log on, so a
// test finds the screens' items by label.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "launcher/screens/screens.h"

namespace lt {

class Harness {
 public:
  Harness() {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.MouseDoubleClickTime = 0.0f;  // clicks in a row stay single clicks
    io.Fonts->AddFontDefault();
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    launcher_theme_for_tag("gba", &theme_);
    g_th = &theme_;
    screens_item_log_enable(true);
  }
  ~Harness() {
    screens_item_log_enable(false);
    g_th = nullptr;
    ImGui::DestroyContext(ctx_);
  }
  // Draws one frame of the whole launcher at the given logical size, dt
  // seconds after the one before.
  void frame(LauncherModel* m, float w = 1280, float h = 800, float dt = 1.0f / 60.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = dt;
    ImGui::NewFrame();
    draw_ui(m, &theme_, w);
    ImGui::Render();
  }
  // Moves the mouse over an item's centre and clicks it over two frames.
  void click(LauncherModel* m, const std::string& label, float w = 1280, float h = 800) {
    const LoggedItem* it = find(label);
    if (!it) return;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    frame(m, w, h);
    io.MouseDown[0] = true;
    frame(m, w, h);
    io.MouseDown[0] = false;
    frame(m, w, h);
    io.MousePos = ImVec2(-1, -1);
    frame(m, w, h);
  }
  const LoggedItem* find(const std::string& label) const {
    for (const LoggedItem& it : screens_item_log())
      if (it.label == label) return &it;
    return nullptr;
  }
  bool has(const std::string& label) const { return find(label) != nullptr; }
  // Labels of the last frame, in drawing order.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const LoggedItem& it : screens_item_log()) out.push_back(it.label);
    return out;
  }
  const LauncherTheme& theme() const { return theme_; }

 private:
  ImGuiContext* ctx_;
  LauncherTheme theme_{};
};

}  // namespace lt
