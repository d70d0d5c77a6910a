// The controller screens' shared widgets, the pad-code labels, the source
// combo's items and the dashboard's player cards.
#include "launcher/screens/screens_controls.h"

#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "launcher/binds.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens_netplay.h"
#include "launcher/util.h"

namespace ctl {

// Wraps ImGui widgets so that fixed labels are translated, while data such as controller names is
// painted over a widget that carries only an identifier. These wrappers also report what they show
// to screens_log_item. On top of them, panel_controller_draw lays out the cards and
// draw_player_panel fills each one. Its source combo calls draw_source_selectables, which builds
// rows from g_pads and, for "psx", the store of known controllers. A click goes through
// launcher_model_set_source and then, where the console needs it, a profile and label refresh. Pad
// codes become text in settings_pad_label, which the bindings table uses too.
const char* tr(const char* s) { return launcher_i18n_text(s); }

void copy_utf8(char* dst, size_t size, const char* src) { launcher_util::copy_text_utf8(dst, size, src); }

void format(char* buf, size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // A negative result means the formatting itself failed and the buffer's content can't be relied
  // on, so the caller gets an empty string.
  if (n < 0) {
    buf[0] = '\0';
    return;
  }
  // vsnprintf returns the length the whole text needed without its terminator, so a result equal
  // to size already means that one byte was lost.
  if (static_cast<size_t>(n) >= size) {
    // The text was cut: drop a character left incomplete at the end. The
    // cut point is where the next character would have started, unless the
    // bytes after it continue the last one.
    size_t end = size - 1;
    // Steps back over continuation bytes (10xxxxxx), so that buf[lead - 1] is the byte that starts
    // the last character.
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(buf[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      const unsigned char c = static_cast<unsigned char>(buf[lead - 1]);
      const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // Example: size 8 and "abcde" followed by the three-byte E2 80 94 gives n = 8 and end = 7.
      // The last character starts at byte 5 and wants 3 bytes, but only 2 fitted, so end becomes 5
      // and "abcde" remains.
      if (end - (lead - 1) < want) end = lead - 1;
    }
    buf[end] = '\0';
  }
}

namespace {

// Reads the flags in force around the item, as BeginDisabled sets them. A Selectable disabled
// through its own flag doesn't show here, which is why data_selectable also tests its enabled
// argument.
bool disabled_now() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Draws text verbatim inside rect, centred (or from the left edge when it is
// wider than the rect), clipped to the rect.
void text_in_rect(const ImVec2& a, const ImVec2& b, const char* t, ImU32 colour, bool centre) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 ts = ImGui::CalcTextSize(t, nullptr, false);
  float x = a.x + pad.x;
  // With a padding of 4, a 60-pixel text in a 100-pixel rect fits the 92 pixels inside and starts
  // at 20. A 95-pixel text doesn't fit, so it starts at 4 and loses its end, not its beginning.
  if (centre && ts.x < (b.x - a.x) - 2 * pad.x) x = a.x + ((b.x - a.x) - ts.x) * 0.5f;
  const float y = a.y + ((b.y - a.y) - ts.y) * 0.5f;
  const ImVec4 clip(a.x + pad.x * 0.5f, a.y, b.x - pad.x * 0.5f, b.y);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x, y), colour, t, nullptr, 0.0f, &clip);
}

}  // namespace

bool button(const char* label, ImVec2 size) {
  const bool r = ImGui::Button(tr(label), size);
  // The log gets the untranslated label, so its entries don't change with the chosen language.
  screens_log_item(label, !disabled_now());
  return r;
}

bool data_button(const char* id, const char* t, ImVec2 size, const ImVec4* bg, const ImVec4* fg) {
  if (!t) t = "";
  const ImGuiStyle& st = ImGui::GetStyle();
  // The size must come from t: ImGui would measure the identifier, and an identifier starting with
  // "##" has no visible width.
  if (size.x == 0) size.x = ImGui::CalcTextSize(t, nullptr, false).x + st.FramePadding.x * 2;
  if (size.y == 0) size.y = ImGui::GetFrameHeight();
  if (bg) {
    ImGui::PushStyleColor(ImGuiCol_Button, *bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, *bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, *bg);
  }
  const bool r = ImGui::Button(id, size);
  if (bg) ImGui::PopStyleColor(3);
  const bool off = disabled_now();
  ImU32 c = fg ? ImGui::GetColorU32(*fg) : ImGui::GetColorU32(ImGuiCol_Text);
  // The disabled colour wins over a colour passed in fg.
  if (off) c = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  text_in_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), t, c, true);
  screens_log_item(t, !off);
  return r;
}

bool data_selectable(const char* id, const char* t, bool selected, bool enabled) {
  if (!t) t = "";
  // The visible label is empty, so the height is given explicitly as one text line. The zero width
  // lets the row fill the available space.
  const bool r = ImGui::Selectable(id, selected, enabled ? 0 : ImGuiSelectableFlags_Disabled,
                                   ImVec2(0, ImGui::GetTextLineHeight()));
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  // ImGui widens a selectable's rectangle by half the item spacing to close the gaps between rows.
  // With a spacing of 8 by 4 the text therefore starts 4 right and 2 down from the corner, where
  // an ordinary label would be.
  const ImVec2 at(a.x + IM_FLOOR(st.ItemSpacing.x * 0.5f), a.y + IM_FLOOR(st.ItemSpacing.y * 0.5f));
  const ImVec4 clip(a.x, a.y, b.x, b.y);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at,
                                      ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled), t, nullptr,
                                      0.0f, &clip);
  screens_log_item(t, enabled && !disabled_now());
  return r;
}

bool checkbox(const char* label, bool* v) {
  const bool r = ImGui::Checkbox(tr(label), v);
  screens_log_item(label, !disabled_now());
  return r;
}

void text(const char* t) {
  ImGui::TextUnformatted(t ? t : "");
  screens_log_item(t ? t : "");
}

void text_col(const LauncherRgba& c, const char* t) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  text(t);
  ImGui::PopStyleColor();
}

void text_wrapped_col(const LauncherRgba& c, const char* t) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  // A wrap position of 0 means the right edge of the window's content area. It stays in force
  // until the pop, so the push and pop must enclose the text call.
  ImGui::PushTextWrapPos(0.0f);
  text(t);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

const char* tag_of(const LauncherModel* m) { return (m && m->system && m->system->tag) ? m->system->tag : ""; }
// tag_of gives "" rather than null for a missing model, system or tag, so the comparison needs no
// check of its own.
bool tag_is(const LauncherModel* m, const char* tag) { return std::strcmp(tag_of(m), tag) == 0; }

void key_name(int code, char* out, size_t size) {
  const char* name = nullptr;
  // Scancode 0 is SDL's unknown key and counts as unbound. The upper bound keeps stray codes away
  // from SDL, and a key SDL has no name for yields an empty string, which also ends up as
  // "(unbound)".
  if (code > 0 && code < SDL_NUM_SCANCODES) name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  copy_utf8(out, size, (name && *name) ? name : "(unbound)");
}

// A combo whose preview is data: the frame is drawn with an empty preview and
// the text is added to the frame's own draw list, which stays the window's
// even when the combo's popup opens.
bool data_combo_begin(const char* id, const char* preview, float width) {
  ImGui::SetNextItemWidth(width);
  // Position, width and draw list are read before BeginCombo. Once the popup is open, the current
  // window is the popup, and the same calls would describe that instead of the frame.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float w = ImGui::CalcItemWidth();
  const float h = ImGui::GetFrameHeight();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(id, "");
  const ImGuiStyle& st = ImGui::GetStyle();
  // The arrow button is a square as wide as the frame is high, so the preview's clip ends one
  // frame height before the right edge.
  const ImVec2 b(a.x + w - h, a.y + h);
  const ImVec4 clip(a.x, a.y, b.x - st.FramePadding.x * 0.5f, b.y);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + st.FramePadding.x, a.y + st.FramePadding.y),
              ImGui::GetColorU32(ImGuiCol_Text), preview ? preview : "", nullptr, 0.0f, &clip);
  screens_log_item(preview ? preview : "");
  // As with BeginCombo, the caller must call EndCombo only when this is true.
  return open;
}

}  // namespace ctl

using namespace ctl;

// ---------------------------------------------------------------------------
// Pad-code labels.

const char* settings_pad_button_label(int b) {
  const char* n = nullptr;
  if (b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX)
    n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
  // Indexes outside SDL's range and buttons without a name share this generic word, so callers
  // never receive null.
  if (!n || !*n) return "button";
  struct Alias {
    const char *from, *to;
  } static const kAliases[] = {
      {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  // Only these five SDL names are replaced; others, such as "start", pass through unchanged.
  for (const Alias& a : kAliases)
    if (std::strcmp(n, a.from) == 0) return a.to;
  return n;
}

// Codes fall into ranges: 1 to 99 is a button index plus 1, 100 to 999 an axis with a direction,
// and 1000 upwards a button mask plus 1000. Zero and negative codes keep the initial "(unbound)".
// Code 5, for example, is SDL button 4, "back", and reads "select".
void settings_pad_label(int code, char* out, size_t size) {
  if (!out || size == 0) return;
  char t[96] = "(unbound)";
  if (code >= 1 && code <= 99) {
    copy_utf8(t, sizeof t, settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    // Each axis owns two consecutive codes, the even one negative and the odd one positive. Code
    // 103 gives 103 / 2 - 50 = 1 and is odd, so it reads "lefty+".
    const int axis = code / 2 - 50;
    const char* n = axis < SDL_CONTROLLER_AXIS_MAX
                        ? SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis))
                        : nullptr;
    format(t, sizeof t, "%s%s", (n && *n) ? n : "axis", (code & 1) ? "+" : "-");
  } else if (code >= 1000) {
    // Code 2536 leaves 1536, which has bits 9 and 10 set, and reads "l1 + r1". Code 1000 leaves an
    // empty mask, so the text stays "(unbound)".
    const unsigned mask = static_cast<unsigned>(code - 1000);
    std::string s;
    for (int bit = 0; bit < 32; ++bit) {
      if (!(mask & (1u << bit))) continue;
      if (!s.empty()) s += " + ";
      s += settings_pad_button_label(bit);
      // t holds 95 bytes and a terminator, so further names would be cut off anyway.
      if (s.size() > 95) break;
    }
    if (!s.empty()) copy_utf8(t, sizeof t, s.c_str());
  }
  copy_utf8(out, size, t);
}

namespace ctl {

void assist_pad_text(const LauncherModel* m, int code, char* out, size_t size) {
  char t[96];
  settings_pad_label(code, t, sizeof t);
  // Only single buttons and axes get the prefix; button combinations and "(unbound)" are shown as
  // they are.
  if (tag_is(m, "psx") && code >= 1 && code <= 999)
    format(out, size, "select + %s", t);
  else
    copy_utf8(out, size, t);
}

}  // namespace ctl

// ---------------------------------------------------------------------------
// Source combo items.

namespace {

// One row of the source combo, identified by its GUID. The id is the instance handed to the model
// when the row is chosen, and connected decides whether the label gets the "(disconnected)"
// suffix.
struct SourceEntry {
  char guid[40];
  char name[64];
  int id;
  bool connected;
};

// Identical controller models can share a GUID; the first match is returned then. The result
// points into g_pads and isn't a copy.
const LauncherGamepadInfo* connected_by_guid(const char* guid) {
  if (!guid || !*guid) return nullptr;
  for (int i = 0; i < g_pad_count && i < 8; ++i)
    if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
  return nullptr;
}

bool listed(const SourceEntry* list, int n, const char* guid) {
  for (int i = 0; i < n; ++i)
    if (std::strcmp(list[i].guid, guid) == 0) return true;
  return false;
}

// The first entry for a GUID wins and later ones are dropped, so the order in which callers add
// their sources decides the name and state shown. The limit of 32 must match the array in
// draw_source_selectables.
void add_entry(SourceEntry* list, int* n, const char* guid, const char* name, int id, bool connected) {
  if (*n >= 32 || !guid || !*guid || listed(list, *n, guid)) return;
  SourceEntry& e = list[(*n)++];
  copy_utf8(e.guid, sizeof e.guid, guid);
  copy_utf8(e.name, sizeof e.name, name);
  e.id = id;
  e.connected = connected;
}

const char* display_name(const char* name) {
  return (!name || !*name || std::strcmp(name, "Gamepad") == 0) ? "Controller" : name;
}

// Another visible player already uses the controller with this GUID.
bool taken_by_other(const LauncherModel* m, int player, const char* guid) {
  // Only visible players are compared, so a controller still assigned to a hidden player can be
  // chosen.
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  for (int p = 0; p < n; ++p)
    if (p != player && m->settings.player_source[p] == 2 && std::strcmp(m->settings.pad_guid[p], guid) == 0)
      return true;
  return false;
}

// Must run after the model has taken the new source. The profile is applied before the labels are
// refreshed, so that the refresh sees the new bindings. The PlayStation call takes a 0-based
// player, the SNES call a 1-based one.
void source_chosen(LauncherModel* m, int player) {
  if (tag_is(m, "psx")) {
    call(PadCall::kApplyPsx, m, player);
    launcher_binds_refresh(m);
  } else if (tag_is(m, "snes")) {
    call(PadCall::kApplySnes, m, player + 1);
    launcher_binds_refresh(m);
  } else if (tag_is(m, "n64")) {
    launcher_binds_refresh(m);
  }
}

}  // namespace

void draw_source_selectables(LauncherModel* m, int player) {
  if (!m) return;
  const int p = std::clamp(player, 0, 7);
  const LauncherSettings& s = m->settings;
  // Source 0 is none, 1 the keyboard and 2 a controller. This copy is taken before any row is
  // drawn, so a click changes src only on the next frame, while s refers to the live settings.
  const int src = s.player_source[p];
  const bool psx = tag_is(m, "psx");
  if (data_selectable("##src_none", tr("None"), src == 0)) {
    launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  // Only the first player can have the mouse. Both rows stand for source 1, and mouse_enabled
  // tells them apart.
  if (m->mouse_offered && p == 0) {
    if (data_selectable("##src_kbm", tr("Keyboard + Mouse"), src == 1 && s.mouse_enabled))
      launcher_model_set_mouse_source(m, 1);
    if (data_selectable("##src_kb", tr("Keyboard"), src == 1 && !s.mouse_enabled))
      launcher_model_set_mouse_source(m, 0);
  } else if (data_selectable("##src_kb", tr("Keyboard"), src == 1)) {
    launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  int drawn = 0;
  if (tag_is(m, "nes")) {
    // Every connected controller, identical models included, chosen by
    // instance.
    for (int i = 0; i < g_pad_count && i < 8; ++i) {
      const LauncherGamepadInfo& g = g_pads[i];
      bool sel = false;
      if (src == 2) {
        // The reference is the instance id plus 1, so that instance 0 can be told from no
        // reference. Without one the GUID decides, which marks each identical controller as
        // selected.
        if (m->pad_instance_ref[p] != 0)
          sel = m->pad_instance_ref[p] == g.instance_id + 1;
        else
          sel = s.pad_guid[p][0] && std::strcmp(s.pad_guid[p], g.guid) == 0;
      }
      // The rows share one identifier, so the index is what keeps them apart for ImGui.
      ImGui::PushID(i);
      if (data_selectable("##src_pad", g.name, sel)) launcher_model_set_source(m, p, 2, g.instance_id, g.name, g.guid);
      ImGui::PopID();
      ++drawn;
    }
  } else {
    SourceEntry list[32];
    int n = 0;
    if (psx) {
      const int known = psx_known_count();
      for (int i = 0; i < known && n < 32; ++i) {
        char guid[40] = "", name[64] = "";
        if (!psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
        const LauncherGamepadInfo* live = connected_by_guid(guid);
        // The stored name is the default. A connected controller's own name replaces it unless the
        // user's name is custom, or the live name is empty or just "Gamepad".
        const char* shown = name;
        if (live && !psx_name_is_custom(guid) && live->name[0] && std::strcmp(live->name, "Gamepad") != 0)
          shown = live->name;
        add_entry(list, &n, guid, shown, live ? live->instance_id : 0, live != nullptr);
      }
      // Keeps the player's current controller in the list even when it is neither in the store nor
      // connected. If the store already supplied it, add_entry ignores this second one.
      if (src == 2 && s.pad_guid[p][0]) {
        const LauncherGamepadInfo* live = connected_by_guid(s.pad_guid[p]);
        add_entry(list, &n, s.pad_guid[p], m->pad_names[p], live ? live->instance_id : s.pad_instance[p],
                  live != nullptr);
      }
    }
    for (int i = 0; i < g_pad_count && i < 8; ++i)
      add_entry(list, &n, g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
    for (int i = 0; i < n; ++i) {
      const SourceEntry& e = list[i];
      const char* dn = display_name(e.name);
      char label[128];
      if (e.connected)
        copy_utf8(label, sizeof label, dn);
      else
        format(label, sizeof label, "%s %s", dn, tr("(disconnected)"));
      const bool sel = src == 2 && std::strcmp(s.pad_guid[p], e.guid) == 0;
      // A controller used by another visible player stays in the list but can't be picked.
      const bool enabled = !taken_by_other(m, p, e.guid);
      ImGui::PushID(i);
      if (data_selectable("##src_pad", label, sel, enabled) && enabled) {
        // Stores the display name without the "(disconnected)" suffix, so a pad named "Gamepad" is
        // saved as "Controller".
        launcher_model_set_source(m, p, 2, e.id, dn, e.guid);
        source_chosen(m, p);
      }
      ImGui::PopID();
      ++drawn;
    }
  }
  if (drawn == 0) data_selectable("##src_nopad", tr("(no gamepad connected)"), false, false);
}

// ---------------------------------------------------------------------------
// Player cards.

namespace {

void pad_type_buttons(LauncherModel* m, const LauncherTheme* th, int player, float width) {
  struct Type {
    int mode;
    const char* label;
  } types[8];
  int n = 0;
  // Without a list of modes in the system profile, the two standard types are offered: mode 1 for
  // analog and mode 2 for the D-pad.
  const bool builtin = !(m->system && m->system->pad_modes && m->system->pad_mode_count > 0);
  if (builtin) {
    types[n++] = {1, "Analog"};
    types[n++] = {2, "D-Pad"};
  } else {
    for (int i = 0; i < m->system->pad_mode_count && n < 8; ++i)
      types[n++] = {m->system->pad_modes[i].mode, m->system->pad_modes[i].name};
  }
  // The 4-pixel gaps come off first: two buttons in 300 pixels are (300 - 4) / 2 = 148 wide. n is
  // at least 1 on either path above.
  const float bw = (width - 4.0f * (n - 1)) / n;
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    const bool current = m->settings.pad_mode[player] == types[i].mode;
    // The keyboard can't be set to the built-in analog type. If that type is already current, it
    // keeps the selected look and isn't disabled.
    const bool locked = builtin && types[i].mode == 1 && m->settings.player_source[player] == 1;
    ImVec4 bg = col(th->frame_bg), hover = col(th->frame_hover), press = col(th->accent), fg = col(th->text);
    if (current) {
      bg = hover = press = col(th->accent);
      fg = col(th->accent_text);
    } else if (locked) {
      hover = press = bg;
      fg = col(th->text_muted);
    }
    ImGui::PushStyleColor(ImGuiCol_Button, bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, press);
    ImGui::BeginDisabled(locked && !current);
    // The disabled look is the colours above, not the faded style.
    if (locked && !current) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha);
    if (data_button("##padtype", tr(types[i].label ? types[i].label : ""), ImVec2(bw, 28), nullptr, &fg))
      launcher_model_set_pad_mode(m, player, types[i].mode);
    if (locked && !current) ImGui::PopStyleVar();
    ImGui::EndDisabled();
    ImGui::PopStyleColor(3);
    ImGui::PopID();
  }
}

const LauncherTexture* card_picture(const LauncherModel* m, int player) {
  const SystemProfile* sp = m->system;
  if (!sp || !sp->pad_image_analog) return &g_pad;
  const bool types = sp->pad_modes && sp->pad_mode_count > 0;
  // With the built-in types a keyboard is pictured as a digital pad whatever mode is stored; a
  // profile with its own modes falls through to the stored mode.
  if (m->settings.player_source[player] == 1 && !types) return &g_pad_digital;
  return m->settings.pad_mode[player] == 2 ? &g_pad_digital : &g_pad_analog;
}

}  // namespace

void draw_player_panel(LauncherModel* m, const LauncherTheme* th, int player, float width) {
  const int p = std::clamp(player, 0, 7);
  char id[32];
  std::snprintf(id, sizeof id, "player%d", p);
  kui_compat::BeginAutoHeightChild(id, width, true);
  char heading[96];
  // During netplay the first card shows the seat held in the session, which needn't be 1.
  if (p == 0 && m->netplay_enabled)
    format(heading, sizeof heading, "%s %d / %s", tr("PLAYER"), np_local_seat_number(m), tr("NETPLAY"));
  else
    format(heading, sizeof heading, "%s %d", tr("PLAYER"), p + 1);
  eyebrow_tracked(heading);

  const float inner = ImGui::GetContentRegionAvail().x;
  const LauncherTexture* pic = card_picture(m, p);
  float pw = 120, ph = 78;
  if (pic->id != 0 && pic->width > 0 && pic->height > 0) {
    // The smaller ratio fits the picture in 120 by 78 without distortion: 240 by 120 gives
    // min(0.5, 0.65), so it is drawn at 120 by 60.
    const float sc = std::min(120.0f / pic->width, 78.0f / pic->height);
    pw = pic->width * sc;
    ph = pic->height * sc;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (inner - pw) * 0.5f));
  if (pic->id != 0 && pic->width > 0 && pic->height > 0)
    image_fit(*pic, pw, ph);
  else
    ImGui::Dummy(ImVec2(120, 78));
  gap(6);

  if (m->pad_modes_offered && m->analog_offered) {
    pad_type_buttons(m, th, p, inner);
    gap(6);
  }

  if (data_combo_begin("##src", launcher_model_player_src_label(m, p), -1)) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  gap(4);

  const float gs = th->gap_s;
  const float bw = (inner - gs) / 2;
  if (button("Configure", ImVec2(bw, 32))) launcher_model_open_config(m, p);
  ImGui::SameLine(0, gs);
  // Any source other than none counts as assigned, the keyboard included.
  const bool assigned = m->settings.player_source[p] != 0;
  const char* status = tr(assigned ? "connected" : "not assigned");
  const ImVec2 ts = ImGui::CalcTextSize(status, nullptr, false);
  const float group = 10 + 8 + ts.x;
  const float half = inner - bw - gs;
  // The dot, a 10-pixel item, 8 pixels and the text, centred in the
  // remaining half and in the 32-pixel row.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  // The dot and text below are painted straight to the draw list and take up no layout space, so
  // this item reserves the row for them.
  ImGui::Dummy(ImVec2(std::max(half, group), 32));
  const ImVec2 at(row.x + std::max(0.0f, (half - group) * 0.5f), row.y);
  const LauncherRgba& c = assigned ? th->ok : th->text_muted;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 centre(at.x + 5, at.y + 16);
  if (assigned)
    dl->AddCircleFilled(centre, 5, u32(c));
  else
    dl->AddCircle(centre, 5, u32(c), 0, 1.5f);
  dl->AddText(ImVec2(at.x + 18, at.y + (32 - ts.y) * 0.5f), u32(c), status);
  screens_log_item(status);

  if (p < launcher_model_pak_ports(m)) {
    gap(6);
    pak_kind_picker(m, p, width);
  }
  kui_compat::EndAutoHeightChild();
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
  if (!m || m->controller_panel_hidden) return;
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  const float g = th->gap_m;
  const float W = ImGui::GetContentRegionAvail().x;
  // Adding one gap to the width accounts for the last column having none after it. With W = 940
  // and g = 20 this is 960 / 320 = 3 columns; four players get cards of (940 - 40) / 3 = 300, two
  // players share the row at 460 each.
  const int c = static_cast<int>((W + g) / (300 + g));
  float cw = W;
  if (c >= 1) cw = (W - (std::min(c, n) - 1) * g) / std::min(c, n);
  if (cw < 1) cw = W;
  const int shown = n < 2 ? 1 : n;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  for (int i = 0; i < shown; ++i) {
    if (i > 0) {
      // Below 300 pixels c is 0, and testing that first avoids a division by zero in the modulo.
      // Cards are then stacked at full width.
      if (c < 1 || i % c == 0)
        gap(g);
      else
        ImGui::SameLine(0, g);
    }
    char id[16];
    std::snprintf(id, sizeof id, "pc%d", i);
    kui_compat::BeginAutoHeightChild(id, cw, false);
    // The transparent background is meant for the outer child only, so it is popped before the
    // card draws its own. The push afterwards restores it for the next outer child and balances
    // the final pop.
    ImGui::PopStyleColor();
    draw_player_panel(m, th, i, cw);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    kui_compat::EndAutoHeightChild();
  }
  ImGui::PopStyleColor();
}

// ---------------------------------------------------------------------------
// The assist tools' controller column.

int assist_pad_column_available(const LauncherModel* m) {
  // Only the PlayStation ties the column to a connected controller; elsewhere it is available,
  // even without a model.
  if (!m || !m->system || !tag_is(m, "psx")) return 1;
  if (m->settings.player_source[0] != 2) return 0;
  const int inst = m->settings.pad_instance[0];
  const char* guid = m->settings.pad_guid[0];
  for (int i = 0; i < g_pad_count && i < 8; ++i) {
    // An instance id of 0 isn't accepted as a match here; such a controller can still match by its
    // GUID below.
    if (g_pads[i].instance_id != 0 && g_pads[i].instance_id == inst) return 1;
    if (guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return 1;
  }
  return 0;
}
