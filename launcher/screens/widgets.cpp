// The widgets every screen draws with: colours, assets beside the program,
// the call-to-action button, eyebrow headings, state marks, cut texts,
// fitted images, selectables showing data, and the item log.
#include "launcher/screens/widgets.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <imgui_internal.h>

#include "launcher/util.h"

// Draws the launcher's shared ImGui widgets, resolves asset paths and records drawn items in a
// log. Custom widgets pair an ImGui item, which reserves space and takes input, with shapes
// painted through the window's draw list, which doesn't affect layout. Logging reads the rectangle
// of the last item, so it has to follow its widget before another item is submitted. This theme
// pointer may be null: neon_cta then skips its painting and eyebrow_tracked falls back to the
// style's text colour.
const LauncherTheme* g_th = nullptr;

namespace {

// The log of drawn items the automation reads: whether it is kept, and
// the items of the frame.
struct ItemLog {
  bool on = false;
  std::vector<LoggedItem> items;
};
ItemLog s_item_log;

}  // namespace

// ---------------------------------------------------------------------------
// Item log.

void screens_item_log_enable(bool on) {
  // Switching either way also empties the log, so entries from an earlier session don't linger.
  s_item_log.on = on;
  s_item_log.items.clear();
}
// Hands out the live vector, so a caller can empty it between frames; the logging functions only
// append.
std::vector<LoggedItem>& screens_item_log() { return s_item_log.items; }
bool screens_logged_button(const char* label, ImVec2 size) {
  const bool r = ImGui::Button(label, size);
  // The disabled flag comes from the surrounding BeginDisabled scope, so a button greyed out by
  // its caller is logged as not enabled.
  screens_log_item(label, !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled));
  return r;
}

void screens_log_item(const char* label, bool enabled) {
  if (!s_item_log.on || !label) return;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  s_item_log.items.push_back(
      LoggedItem{label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled, w && w->Name ? w->Name : ""});
}

// Tooltips share the item list; the prefix sets them apart, and their rectangle is left empty.
void screens_log_tooltip(const char* tip) {
  if (s_item_log.on && tip) s_item_log.items.push_back(LoggedItem{std::string("tooltip:") + tip, {}, {}, true, ""});
}

// ---------------------------------------------------------------------------
// Shared widgets and assets.

ImVec4 col(const LauncherRgba& c) { return ImVec4(c.r, c.g, c.b, c.a); }

ImU32 u32(const LauncherRgba& c, float alpha_mul) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_mul)); }

// Joins "assets\shaders" to "C:\app" as "C:/app/assets/shaders". Absolute paths ignore the base
// and only have their slashes changed; a null argument counts as empty.
std::string asset_with_base(const char* rel, const char* base_in) {
  std::string r = rel ? rel : "";
  std::replace(r.begin(), r.end(), '\\', '/');
  // A drive needs a slash after its colon, so "C:/x" is absolute while "C:x" is joined to the
  // base.
  const bool drive =
      r.size() > 2 && std::isalpha(static_cast<unsigned char>(r[0])) && r[1] == ':' && (r[2] == '/' || r[2] == '\\');
  if ((!r.empty() && r[0] == '/') || drive) return r;
  std::string base = base_in ? base_in : "";
  std::replace(base.begin(), base.end(), '\\', '/');
  if (!base.empty() && !r.empty() && base.back() != '/') base += '/';
  return base + r;
}

std::string asset(const char* rel) {
  // SDL allocates this string and may return null; without it the path stays relative. It is freed
  // once its text has been copied into the result.
  char* b = SDL_GetBasePath();
  std::string out = asset_with_base(rel, b ? b : "");
  if (b) SDL_free(b);
  return out;
}

// The id identifies the widget to ImGui, while label is only painted and logged. Returns true only
// for a press while enabled.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon) {
  const LauncherTheme* th = g_th;
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool focused = ImGui::GetFocusID() == ImGui::GetItemID() || GImGui->NavId == ImGui::GetItemID();
  ImGui::EndDisabled();
  screens_log_item(label, enabled);
  // Without a theme the button still takes input and is logged, but nothing is painted.
  if (!th) return enabled && pressed;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const float r = th->frame_rounding;
  const float g = hovered ? 0.16f : 0.1f;
  // Builds a glow from the outside in: the first layer reaches 12 pixels out at g/6 alpha, the
  // last 2 pixels out at full g. The layers overlap, so the glow strengthens towards the edge.
  for (int n = 6; n >= 1; --n) {
    const float grow = 2.0f * n;
    dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                      u32(th->accent, (7 - n) * g / 6.0f), grow + r);
  }
  dl->AddRectFilled(a, b, u32(th->accent_dim), r);
  dl->PushClipRect(a, b, true);
  // Corner colours run clockwise from the top left, so the face fades from accent at the top to
  // accent_dim at the bottom.
  dl->AddRectFilledMultiColor(a, b, u32(th->accent), u32(th->accent), u32(th->accent_dim), u32(th->accent_dim));
  dl->PopClipRect();
  dl->AddRect(a, b, hovered ? u32(th->accent, 0.9f) : u32(th->accent, 0.5f), r, 0, 1.0f);
  if (focused && !GImGui->NavDisableHighlight)
    dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), u32(th->nav_cursor), r + 2, 0, th->outline_width);
  const ImVec2 ts = ImGui::CalcTextSize(label);
  // The icon takes 11 pixels plus a gap of 10. In a button 200 wide, 79 pixels of text make 100 of
  // content, which starts 50 from the left edge.
  const float content = play_icon ? ts.x + 21.0f : ts.x;
  float x = a.x + (size.x - content) * 0.5f;
  const float cy = (a.y + b.y) * 0.5f;
  // EndDisabled has already restored the style alpha, so the label and icon are dimmed here. The
  // push must precede GetColorU32, which bakes the alpha into the colour.
  if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * ImGui::GetStyle().DisabledAlpha);
  const ImU32 tc = ImGui::GetColorU32(col(th->accent_text));
  if (play_icon) {
    const float hh = 11.0f * 0.55f;
    dl->AddTriangleFilled(ImVec2(x, cy - hh), ImVec2(x, cy + hh), ImVec2(x + 11.0f, cy), tc);
    x += 21.0f;
  }
  dl->AddText(ImVec2(x, cy - ts.y * 0.5f), tc, label);
  if (!enabled) ImGui::PopStyleVar();
  return enabled && pressed;
}

void eyebrow_tracked(const char* t) {
  if (!t) t = "";
  const LauncherTheme* th = g_th;
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 c = th ? u32(th->link) : ImGui::GetColorU32(ImGuiCol_Text);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), c, 1.5f);
  float x = p.x + 10;
  // Drawn one character at a time so that 2.2 pixels of tracking can follow each.
  for (const char* s = t; *s; ++s) {
    const char ch[2] = {*s, 0};
    dl->AddText(ImVec2(x, p.y), c, ch);
    x += ImGui::CalcTextSize(ch).x + 2.2f;
  }
  // Reserves the painted width in the layout and gives the log call below its rectangle.
  ImGui::Dummy(ImVec2(x - p.x, h));
  screens_log_item(t);
  ImGui::Spacing();
}

// Strokes are placed as fractions of the line height, so the mark scales with the font and fills a
// square one line high.
void state_mark(bool ok, const LauncherTheme& th) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ok) {
    const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * h, p.y + 0.5f * h), ImVec2(p.x + 0.4f * h, p.y + 0.76f * h),
                           ImVec2(p.x + 0.84f * h, p.y + 0.24f * h)};
    dl->AddPolyline(pts, 3, u32(th.ok), 0, 2.0f);
  } else {
    dl->AddLine(ImVec2(p.x + 0.22f * h, p.y + 0.26f * h), ImVec2(p.x + 0.78f * h, p.y + 0.74f * h), u32(th.warn), 2.0f);
    dl->AddLine(ImVec2(p.x + 0.78f * h, p.y + 0.26f * h), ImVec2(p.x + 0.22f * h, p.y + 0.74f * h), u32(th.warn), 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

// Shortens from the front, which keeps the end of a path, and so its file name, visible. Text that
// already fits is copied unchanged.
void elide_left(const char* t, float max_width, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  if (!t) t = "";
  std::string result = t;
  if (ImGui::CalcTextSize(t).x > max_width) {
    // Characters come off the front one at a time (a UTF-8 sequence stays
    // whole) until the rest fits after the ellipsis.
    result = "\xE2\x80\xA6";
    const size_t len = std::strlen(t);
    for (size_t i = 1; i < len; ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character: in "é" (C3 A9) the A9 is skipped,
      // so no cut starts there.
      if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
      std::string cand = std::string("\xE2\x80\xA6") + (t + i);
      if (ImGui::CalcTextSize(cand.c_str()).x <= max_width) {
        result = std::move(cand);
        break;
      }
    }
  }
  // A buffer too small for the result keeps its whole characters.
  launcher_util::copy_text_utf8(out, out_size, result.c_str());
}

void image_fit(const LauncherTexture& t, float max_width, float max_height) {
  if (t.id != 0 && t.width > 0 && t.height > 0) {
    // The smaller ratio keeps the proportions and may enlarge: 256x224 in a 512x336 box scales by
    // min(2, 1.5) to 384x336.
    const float s = std::min(max_width / t.width, max_height / t.height);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id)), ImVec2(t.width * s, t.height * s),
                 ImVec2(0, 0), ImVec2(1, 1));
  } else {
    // An unusable texture still takes up the whole box.
    ImGui::Dummy(ImVec2(max_width, max_height));
  }
}

// ImGui hides whatever follows "##" in a label, so a file named "a##b" would show as "a"; painting
// the text separately avoids that. The fixed ID means callers drawing several rows must push an ID
// for each.
bool data_selectable(const char* text, bool selected, ImVec2 size) {
  if (!text) text = "";
  const ImVec2 ts = ImGui::CalcTextSize(text);
  if (size.y <= 0) size.y = ts.y;
  const bool r = ImGui::Selectable("##data_selectable", selected, 0, size);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  // Cuts long text at the row's edges instead of letting it run over its neighbours.
  const ImVec4 clip(a.x, a.y, b.x, b.y);
  ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, a, ImGui::GetColorU32(ImGuiCol_Text), text, nullptr, 0.0f, &clip);
  return r;
}
