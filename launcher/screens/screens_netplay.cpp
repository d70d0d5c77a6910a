// The netplay pages before a room, their footers and the netplay dialogs.
//
// Everything the service or another player sends (names, lobby names,
// addresses, errors, queue texts) is data: records are sealed (np_seal)
// before they are read, texts are drawn with TextUnformatted, and rows are
// told apart with PushID, never with a label made from what was received.
#include "launcher/screens/screens_netplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/screens/emoji_display.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/moderation.h"
#include "launcher/screens/netplay_shared.h"
#include "launcher/screens/screens_netplay_room.h"
#include "launcher/screens/screens.h"
#include "launcher/udp_ports.h"
#include "launcher/util.h"

char g_host_create_status[160] = {};

// Owned by the lobby room: cleared so that its settings dialog reads the
// match settings again.
extern bool g_lobby_settings_synced;

namespace {

using launcher_util::copy_text;
using Table = KilnLauncherCNetplayCallbacks;

// What the netplay pages keep between frames: the clock a caller put in
// place of the UI library's (null: the UI library's), when the saved
// sign-in check of view 8 began (0: not checking), and when the sign-in
// page's wait began.
struct NetplayPagesState {
  double (*clock)() = nullptr;
  double quiet_signin_since = 0;
  double signin_waiting_since = 0;
};
NetplayPagesState s_pages;

double now() { return s_pages.clock ? s_pages.clock() : ImGui::GetTime(); }

const char* tr(const char* s) { return launcher_i18n_text(s); }

bool disabled_now() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Labelled widgets that also record themselves in the item log. The labels
// are the launcher's own texts.
bool btn(const char* label, ImVec2 size = ImVec2(0, 0)) {
  const bool r = ImGui::Button(tr(label), size);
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
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0.0f);
  txt(t);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }
void tooltip(const char* t) {
  ImGui::SetTooltip("%s", t);
  screens_log_item((std::string("tooltip:") + t).c_str());
}

// Text that came from the service or another player, made ready for
// display (emoji) and drawn as data.
void data_text(const LauncherRgba& c, const char* t, size_t size = 256) {
  char buf[640];
  emoji_display(t ? t : "", buf, std::min(size, sizeof buf));
  txt_col(c, buf);
}

bool has_text(const char* s) { return s && *s; }

// A country's flag followed by the next item on the same line; nothing for
// a code that is not two letters.
void flag_then(const LauncherTheme* th, const char* code) {
  if (std::strlen(code) != 2) return;
  np_draw_country_flag(th, code);
  ImGui::SameLine(0, 6);
}

// Why the chosen media cannot be used for netplay, or the fallback text.
const char* disc_message(const LauncherModel* m, const char* fallback) {
  return m->disc_id.note[0] ? m->disc_id.note : fallback;
}

// A modal that is open exactly while its flag is set.
bool flag_modal(const char* title, bool open, float width = 0) {
  if (open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!open) return false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // A dialog with a width keeps it and fits its height to the content.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  const bool shown =
      ImGui::BeginPopupModal(title, nullptr, width > 0 ? ImGuiWindowFlags_NoResize : ImGuiWindowFlags_AlwaysAutoResize);
  if (shown) screens_log_item(title);
  return shown;
}
void end_flag_modal(bool still_open) {
  if (!still_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The display size offered during netplay, when the host lists several.
void display_size_combo(LauncherModel* m) {
  if (m->netplay_mode_count <= 1 || !m->netplay_modes) return;
  int& cur = m->settings.netplay_mode;
  if (cur < 0 || cur >= m->netplay_mode_count) cur = 0;
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo(tr("Your display##netplay_view"), m->netplay_modes[cur] ? m->netplay_modes[cur] : "")) {
    for (int i = 0; i < m->netplay_mode_count; ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(m->netplay_modes[i] ? m->netplay_modes[i] : "", i == cur)) cur = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  screens_log_item("Your display");
  if (ImGui::IsItemHovered()) tooltip("Only changes your view. Other players can use a different size.");
}

int call_int(int (*fn)(void*), void* user, int fallback = 0) { return fn ? fn(user) : fallback; }
const char* call_text(const char* (*fn)(void*), void* user) {
  const char* s = fn ? fn(user) : nullptr;
  return s ? s : "";
}

// ---------------------------------------------------------------------------
// View 8.

bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* body, float width,
                  bool highlighted, bool enabled) {
  const ImVec2 local = ImGui::GetCursorPos();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, 150));
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  ImGui::EndDisabled();
  screens_log_item(title, enabled);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, u32((hovered || focused) ? th->panel_bg_alt : th->panel_bg), 10);
  const LauncherRgba& edge = !hovered ? th->border : (highlighted ? th->accent : th->nav_cursor);
  dl->AddRect(a, b, u32(edge), 10, 0, hovered ? 2.0f : 1.0f);
  const float alpha = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
  dl->AddText(ImVec2(a.x + 20, a.y + 18), u32(highlighted ? th->link : th->text, alpha), title);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 20, a.y + 50), u32(th->text_muted, alpha), body,
              nullptr, width - 48);
  screens_log_item(body, enabled);
  ImGui::SetCursorPos(ImVec2(local.x, local.y + 164));
  return enabled && clicked;
}

void go_online(LauncherModel* m) {
  m->np_kind = 2;
  m->np_listing = 0;
  copy_text(m->np_status, sizeof m->np_status, "Connecting to lobby server…");
  launcher_model_set_view(m, 3);
}

}  // namespace

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* th) {
  const Table* t = np_table(m);
  if (!t) return;
  display_size_combo(m);
  if (t->poll) t->poll(t->user);
  txt_col(th->link, "NETPLAY");
  txt_wrap(th->text, "How do you want to play? You can change this any time by coming back here.",
           std::min(760.0f, ImGui::GetContentRegionAvail().x));
  gap(18);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = avail > 900 ? 420.0f : (avail - 30) / 2;
  const ImVec2 top = ImGui::GetCursorPos();
  if (np_mode_card(th, "lan", "LAN / Direct IP",
                   "Play with someone on your network, or connect straight to an address they give you. No account, "
                   "no lobby server.",
                   w, false, true)) {
    m->np_listing = 0;
    m->np_status[0] = '\0';
    m->np_kind = 1;
    launcher_model_set_view(m, 3);
    return;
  }
  ImGui::SetCursorPos(ImVec2(top.x + w + 24, top.y));
  const char* guest_text =
      "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
  const char* signin_text =
      "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
  bool signin_card = false;
  int state = 0;
  bool checking = false;
  if (t->account_state) {
    const bool offered = t->begin_sign_in && call_int(t->sign_in_offered, t->user);
    state = t->account_state(t->user);
    if (offered) {
      signin_card = true;
      checking = state == 1;
    }
  }
  if (checking) {
    if (s_pages.quiet_signin_since <= 0) s_pages.quiet_signin_since = now();
  } else {
    s_pages.quiet_signin_since = 0;
  }
  const bool still_checking = checking && now() - s_pages.quiet_signin_since < 5.0;
  bool clicked = false;
  if (!signin_card) {
    clicked = np_mode_card(th, "online", "Online Netplay", guest_text, w, true, true);
    if (clicked) {
      go_online(m);
      return;
    }
  } else {
    clicked = np_mode_card(th, "online", "Online Netplay",
                           still_checking ? "Checking your saved sign-in…" : signin_text, w, true, !still_checking);
    if (clicked) {
      if (state == 2) {
        go_online(m);
      } else {
        launcher_model_set_view(m, 9);
      }
      return;
    }
  }
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 164));
  if (!signin_card) return;
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
  if (state == 2) {
    txt_col(th->text_muted, "Signed in as");
    ImGui::SameLine();
    data_text(th->ok, call_text(t->account_name, t->user), 128);
  } else if (checking) {
    txt_col(th->text_muted, still_checking ? "Checking your saved sign-in…"
                                           : "Still checking your saved sign-in — you can continue as a guest.");
  } else if (state == 3) {
    const char* err = call_text(t->account_error, t->user);
    char line[400];
    std::snprintf(line, sizeof line, "Not signed in%s%s", *err ? " — " : "", err);
    txt_wrap(th->warn, line, 760);
  }
}

// ---------------------------------------------------------------------------
// View 9.

void draw_signin_page(LauncherModel* m, const LauncherTheme* th) {
  const Table* t = np_table(m);
  if (!t) return;
  if (t->poll) t->poll(t->user);
  const int state = call_int(t->account_state, t->user);
  if (state == 2) {
    m->np_listing = 0;
    m->np_kind = 2;
    copy_text(m->np_status, sizeof m->np_status, "Connecting to lobby server…");
    launcher_model_set_view(m, 3);
    s_pages.signin_waiting_since = 0;
    return;
  }
  txt_col(th->link, "SIGN IN");
  txt_wrap(th->text,
           "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
           "any other that uses it.",
           640);
  txt_wrap(th->text_muted,
           "Online play on this server needs an account. LAN and Direct IP do not — go back and pick those to play "
           "without signing in.",
           640);
  gap(16);
  if (state == 1) {
    if (s_pages.signin_waiting_since <= 0) s_pages.signin_waiting_since = now();
    txt_col(th->link, "Waiting for Discord…");
    txt_wrap(th->text_muted,
             "Finish signing in on the page that opened in your browser. This screen will move on by itself.", 640);
    if (now() - s_pages.signin_waiting_since > 10.0) {
      txt_wrap(th->text_muted, "Still waiting. If the browser never opened, or you closed the page, start again:", 640);
      if (btn("Retry Discord Sign In", ImVec2(240, 36))) {
        if (t->begin_sign_in) t->begin_sign_in(t->user);
        s_pages.signin_waiting_since = now();
      }
    }
  } else {
    s_pages.signin_waiting_since = 0;
    if (btn("Sign in with Discord", ImVec2(240, 40))) {
      if (t->begin_sign_in) t->begin_sign_in(t->user);
    }
    if (state == 3) {
      const char* err = call_text(t->account_error, t->user);
      if (*err) {
        char buf[640];
        emoji_display(err, buf, sizeof buf);
        txt_wrap(th->warn, buf, 640);
      }
    }
  }
  gap(20);
  if (btn("Back", ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

void draw_netplay_header_name(LauncherModel* m, float x, float y) {
  if (!np_table(m)) return;
  char buf[96];
  const char* name = np_effective_name(m);
  if (has_text(name)) {
    emoji_display(name, buf, sizeof buf);
  } else {
    copy_text(buf, sizeof buf, tr("Set player name"));
  }
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushID("np_header_name");
  // The name is data: it is the button's text, never its id.
  const bool pressed = ImGui::Button("##name", ImVec2(170, 34));
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 ts = ImGui::CalcTextSize(buf);
  ImGui::GetWindowDrawList()->PushClipRect(a, b, true);
  ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + std::max(4.0f, (170 - ts.x) / 2), a.y + (34 - ts.y) / 2),
                                      ImGui::GetColorU32(ImGuiCol_Text), buf);
  ImGui::GetWindowDrawList()->PopClipRect();
  screens_log_item(buf);
  ImGui::PopID();
  if (pressed) np_open_name_modal(m);
}

// ---------------------------------------------------------------------------
// View 3.

namespace {

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Text vertically centred in a table row of the given height.
void row_centre(float row_h, float item_h) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row_h - item_h) * 0.5f));
}

void draw_lobby_table(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("netplay_lobby_table", 5, flags, ImVec2(0, ImGui::GetContentRegionAvail().y))) {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
  ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
  ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
  ImGui::TableHeadersRow();
  const float row_h = 32;
  const float line_h = ImGui::GetTextLineHeight();
  const int n = t->lobby_count ? t->lobby_count(t->user) : 0;
  if (!t->lobby_at || n < 1) {
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    row_centre(row_h, line_h);
    txt_col(th->text_muted, "No lobbies yet - host one.");
  }
  for (int i = 0; t->lobby_at && i < n; ++i) {
    LobbyInfo lobby{};
    if (!t->lobby_at(t->user, i, &lobby)) continue;
    np_seal(&lobby);
    ImGui::PushID(i);
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    const float row_y = ImGui::GetCursorPosY();
    if (ImGui::Selectable("##lobby_row", m->np_selected_lobby == i,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0, row_h))) {
      m->np_selected_lobby = i;
      m->np_status[0] = '\0';
      if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
    }
    char row_label[32];
    std::snprintf(row_label, sizeof row_label, "lobby_row:%d", i);
    screens_log_item(row_label);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_y);
    row_centre(row_h, line_h);
    flag_then(th, lobby.country);
    char name[96];
    const char* suffix = lobby.kind == 1 ? (lobby.password_protected ? "  [PSX-Tether] [locked]" : "  [PSX-Tether]")
                                         : (lobby.password_protected ? "  [locked]" : "");
    copy_text(name, sizeof name, lobby.name[0] ? lobby.name : "Unnamed lobby");
    const size_t used = std::strlen(name);
    copy_text(name + used, sizeof name - used, suffix);
    data_text(th->text, name, 96);
    char cell[32];
    ImGui::TableSetColumnIndex(1);
    row_centre(row_h, line_h);
    const int max_players = lobby.max_players >= 2 ? lobby.max_players : std::max(2, m->player_count);
    std::snprintf(cell, sizeof cell, "%d/%d", lobby.players, max_players);
    txt(cell);
    ImGui::TableSetColumnIndex(2);
    row_centre(row_h, line_h);
    if (lobby.spectators_allowed && lobby.spectator_places > 0) {
      std::snprintf(cell, sizeof cell, "%d/%d", lobby.spectators_present, lobby.spectator_places);
      txt(cell);
    } else {
      txt_col(th->text_muted, "No");
    }
    ImGui::TableSetColumnIndex(3);
    row_centre(row_h, line_h);
    if (lobby.latency_ms >= 0) {
      std::snprintf(cell, sizeof cell, "%d ms", lobby.latency_ms);
      txt(cell);
    } else {
      txt_col(th->text_muted, "—");
    }
    ImGui::TableSetColumnIndex(4);
    row_centre(row_h, 24);
    const float cw = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (cw - 64) * 0.5f));
    const bool media_ok = launcher_model_netplay_disc_ok(m) != 0;
    ImGui::BeginDisabled(!media_ok);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, std::max(0.0f, (24 - line_h) / 2)));
    const bool join = ImGui::Button(tr("Join"), ImVec2(64, 24));
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    std::snprintf(row_label, sizeof row_label, "Join:%d", i);
    screens_log_item(row_label, media_ok);
    if (join) {
      m->np_selected_lobby = i;
      m->np_status[0] = '\0';
      if (!launcher_model_netplay_disc_ok(m)) {
        copy_text(m->np_status, sizeof m->np_status, disc_message(m, "Mount the supported .cue dump before joining."));
      } else {
        np_join_selected(m);
      }
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void draw_online_panel(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  txt_col(th->link, "PLAYERS ONLINE");
  const int n = t->online_count(t->user);
  ImGui::SameLine();
  char count[24];
  std::snprintf(count, sizeof count, "%d", std::max(0, n));
  txt_col(th->text_muted, count);
  if (ImGui::IsItemHovered()) tooltip("Players on the lobby server for this game.");
  if (n < 1) {
    txt_col(th->text_muted, "Nobody else is online for this game.");
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY,
                        ImVec2(0, ImGui::GetContentRegionAvail().y))) {
    ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
    const float line_h = ImGui::GetTextLineHeight();
    for (int i = 0; i < n; ++i) {
      OnlinePlayer p{};
      if (!t->online_at(t->user, i, &p)) continue;
      np_seal(&p);
      if (!p.is_local && kiln_moderation_is_blocked(p.account_id)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 26);
      ImGui::TableSetColumnIndex(0);
      row_centre(26, line_h);
      flag_then(th, p.country);
      if (p.is_local) {
        data_text(th->link, p.name[0] ? p.name : "Player", 128);
        ImGui::SameLine(0, 4);
        txt_col(th->text_muted, "(you)");
      } else {
        data_text(th->text, p.name[0] ? p.name : "Player", 128);
        np_player_menu(m, th, p.account_id, p.name, "");
        if (kiln_moderation_is_ignored(p.account_id)) {
          ImGui::SameLine(0, 4);
          txt_col(th->text_muted, "(ignored)");
        }
      }
      ImGui::TableSetColumnIndex(1);
      row_centre(26, line_h);
      if (p.in_room) {
        if (p.hosting) {
          txt_col(th->ok, "Hosting");
        } else {
          txt_col(th->text, "In lobby");
        }
        if (p.room[0] && ImGui::IsItemHovered()) {
          char room[128];
          emoji_display(p.room, room, sizeof room);
          tooltip(room);
        }
      } else {
        txt_col(th->text_muted, "Browsing");
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

void draw_netplay(LauncherModel* m, const LauncherTheme* th) {
  const Table* t = np_table(m);
  if (!t) return;
  display_size_combo(m);
  np_load_network_settings_once(m);
  if (!has_text(np_effective_name(m)) && !m->np_name_open && !m->np_name_prompted) {
    m->np_name_prompted = 1;
    m->np_name_edit[0] = '\0';
    m->np_name_error[0] = '\0';
    m->np_name_open = 1;
  }
  if (!m->np_listing) {
    np_connect_and_list(m);
    m->np_selected_lobby = -1;
  }
  if (t->poll) t->poll(t->user);
  np_ingest_last_error(m, t);
  if (t->launch_ready && t->launch_ready(t->user)) np_try_launch(m);
  const bool connected = call_int(t->is_connected, t->user) != 0;
  if (connected) {
    if (starts_with(m->np_status, "Connecting")) m->np_status[0] = '\0';
  } else if (!call_int(t->is_connecting, t->user) && m->np_listing && starts_with(m->np_status, "Connecting")) {
    copy_text(m->np_status, sizeof m->np_status, "Could not reach lobby server.");
  }

  const bool lan = m->np_kind == 1;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool online_panel = !lan && t->online_count && t->online_at && avail.x >= 880;
  const bool chat = !lan && t->send_server_chat && t->server_chat_count && t->server_chat_at && connected;
  const float spacing_y = ImGui::GetStyle().ItemSpacing.y;
  const float chat_gap = std::max(10.0f, 2 * spacing_y);
  float list_h = avail.y;
  if (chat && avail.y > 430) list_h = avail.y - 232 - chat_gap;
  const float list_w = online_panel ? avail.x - 300 - 20 : avail.x;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false);
  ImGui::PopStyleColor();
  txt_col(th->link, "LOBBIES");
  if (m->np_status[0]) txt_wrap(th->warn, m->np_status, 0);
  np_push_blocks(m);
  if (t->set_list_scope) t->set_list_scope(t->user, lan ? 1 : 2);
  draw_lobby_table(m, th, t);
  ImGui::EndChild();
  if (online_panel) {
    ImGui::SameLine(0, 20);
    ImGui::BeginChild("netplay_online", ImVec2(300, list_h), false);
    draw_online_panel(m, th, t);
    ImGui::EndChild();
  }
  if (chat) {
    gap(chat_gap - 2 * spacing_y);
    ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
    ChatPanelIo io{t->user, t->send_server_chat, t->server_chat_count, t->server_chat_at};
    draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this — no history, only what is said while you are here.",
                    "Message everyone playing this game…", "Server chat is not available right now.", m->np_server_chat,
                    sizeof m->np_server_chat, &m->np_server_chat_seen, &m->np_server_chat_refocus);
    ImGui::EndChild();
  }
}

// ---------------------------------------------------------------------------
// Footers.

int np_port_text_valid(const char* text) {
  if (!text || !*text) return 0;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    if (v > 65535) return 0;
  }
  return v >= 1 ? 1 : 0;
}

int np_start_input_delay(int latency_ms, bool rollback) {
  if (!rollback) {
    if (latency_ms < 1) return 4;
    const int d = (latency_ms + 32) / 33 + 3;
    return std::min(d, 20);
  }
  if (latency_ms < 50) return 3;
  if (latency_ms < 80) return 4;
  if (latency_ms < 120) return 6;
  if (latency_ms < 160) return 7;
  if (latency_ms < 200) return 8;
  if (latency_ms < 260) return 9;
  return 10;
}

int np_start_prediction(int delay) { return delay < 2 ? 6 : std::min(delay + 4, 16); }

namespace {

// The footer's hosting action.
void np_host_action(LauncherModel* m) {
  if (!launcher_model_netplay_disc_ok(m)) {
    copy_text(m->np_status, sizeof m->np_status, disc_message(m, "Mount the supported .cue dump before hosting."));
    return;
  }
  const char* name = np_effective_name(m);
  if (has_text(name)) {
    m->np_lan_only = m->np_kind == 1;
    if (!m->np_lan_only) np_connect_and_list(m);
    np_refresh_host_ip(m);
    if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
    m->np_host_password[0] = '\0';
    m->np_host_open = 1;
  } else {
    copy_text(m->np_name_edit, sizeof m->np_name_edit, name ? name : "");
    m->np_name_error[0] = '\0';
    m->np_name_open = 1;
  }
}

void open_network_settings(LauncherModel* m, const Table* t) {
  copy_text(m->np_lobby_server_url, sizeof m->np_lobby_server_url, call_text(t->lobby_server_url, t->user));
  m->np_network_settings_open = 1;
}

void refresh_list(LauncherModel* m) {
  np_connect_and_list(m);
  m->np_selected_lobby = -1;
}

// The automatch button's action.
void automatch_action(LauncherModel* m, const Table* t, bool queued) {
  if (queued) {
    if (t->automatch_leave) t->automatch_leave(t->user);
  } else if (t->automatch_queue_count && t->automatch_queue_count(t->user) > 1) {
    m->np_automatch_open = 1;
  } else {
    np_automatch_queue(m, "");
  }
}

}  // namespace

void draw_netplay_footer(LauncherModel* m, const LauncherTheme* th, float x0, float y0, float w) {
  const Table* t = np_table(m);
  if (!t) return;
  const bool supported = t->automatch_offered != nullptr;
  const bool offered = supported && t->automatch_offered(t->user);
  const int state = call_int(t->automatch_state, t->user);
  const int waiting = call_int(t->automatch_waiting, t->user);
  const int seconds = call_int(t->automatch_seconds, t->user);
  const bool queued = state == 1;
  const bool pending = state == 2 || state == 3;
  char label_raw[80], label[80];
  if (queued) {
    std::snprintf(label_raw, sizeof label_raw, "⚡ %s %d:%02d", tr("Queued"), seconds / 60, seconds % 60);
  } else {
    std::snprintf(label_raw, sizeof label_raw, "⚡ %s", tr("Automatch"));
  }
  emoji_display(label_raw, label, sizeof label);
  const char* tip = !supported ? "This build has no automatch support yet"
                    : !offered ? "This lobby server does not offer automatch"
                    : pending  ? "Answer the match offer to continue"
                    : queued   ? (waiting > 0 ? "Others are waiting in this queue - click to leave"
                                              : "Nobody else is waiting yet - click to leave")
                               : "Queue for a match against anyone else waiting";
  const bool automatch_enabled = offered && !pending;
  const char* refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
  if (w < 708) {
    ImGui::SetCursorPos(ImVec2(x0, y0));
    if (btn("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false);
      if (ImGui::Selectable(tr("Host Lobby"))) np_host_action(m);
      screens_log_item("Host Lobby");
      if (ImGui::Selectable(tr("Network Settings"))) open_network_settings(m, t);
      screens_log_item("Network Settings");
      if (ImGui::Selectable(tr("Refresh"))) refresh_list(m);
      screens_log_item("Refresh");
      if (ImGui::IsItemHovered()) tooltip(refresh_tip);
      if (m->np_kind == 1) {
        if (ImGui::Selectable(tr("Join Direct"))) m->np_join_direct_open = 1;
        screens_log_item("Join Direct");
      } else {
        ImGui::PushID("np_automatch");
        if (ImGui::Selectable(label, false, automatch_enabled ? 0 : ImGuiSelectableFlags_Disabled))
          automatch_action(m, t, queued);
        screens_log_item(label, automatch_enabled);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(tip);
        ImGui::PopID();
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(x0, y0));
  if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190, 46), true, false)) np_host_action(m);
  ImGui::SameLine(0, 10);
  ImGui::SetCursorPosY(y0);
  if (btn("Network Settings", ImVec2(170, 46))) open_network_settings(m, t);
  ImGui::SameLine(0, 10);
  ImGui::SetCursorPosY(y0);
  if (btn("Refresh", ImVec2(120, 46))) refresh_list(m);
  if (ImGui::IsItemHovered()) tooltip(refresh_tip);
  ImGui::SetCursorPos(ImVec2(x0 + w - 190, y0));
  if (m->np_kind == 1) {
    if (btn("Join Direct", ImVec2(190, 46))) m->np_join_direct_open = 1;
  } else {
    if (neon_cta("##np_automatch", label, ImVec2(190, 46), automatch_enabled, false)) automatch_action(m, t, queued);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(tip);
    if (queued) {
      char line[32];
      std::snprintf(line, sizeof line, "%d waiting", waiting);
      const ImVec2 ts = ImGui::CalcTextSize(line);
      ImGui::SetCursorPos(ImVec2(x0 + w - 190 + (190 - ts.x) / 2, y0 + 46 + 2));
      txt_col(th->text_muted, line);
    }
  }
}

namespace {

// The host's PLAY: match settings from the peers' latency, then the start.
void start_match(LauncherModel* m, const Table* t) {
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->user, m->np_rollback);
  int latency = 0;
  if (t->member_count && t->member_at) {
    const int n = t->member_count(t->user);
    for (int i = 0; i < n; ++i) {
      LobbyMember mem{};
      if (!t->member_at(t->user, i, &mem)) continue;
      np_seal(&mem);
      if (mem.is_local || !mem.name[0]) continue;
      latency = std::max(latency, mem.latency_ms);
    }
  }
  int d = m->np_input_delay;
  if (!m->np_manual_delay && t->set_input_delay) {
    d = np_start_input_delay(latency, m->np_rollback != 0);
    m->np_input_delay = d;
    t->set_input_delay(t->user, d);
  }
  if (m->np_rollback && !m->np_manual_prediction && t->set_input_prediction) {
    m->np_input_prediction = np_start_prediction(d);
    t->set_input_prediction(t->user, m->np_input_prediction);
  }
  if (t->set_start_option) {
    const bool query = t->start_option_query && t->start_option_query(t->user, 1);
    t->set_start_option(t->user, query ? 0 : 1);
  }
  if (!t->start_match || t->start_match(t->user, &m->settings) != 0) {
    copy_text(m->np_status, sizeof m->np_status,
              "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  m->np_status[0] = '\0';
  if (t->launch_ready && t->launch_ready(t->user)) {
    np_try_launch(m);
  } else {
    copy_text(m->np_status, sizeof m->np_status, "Starting match…");
  }
}

}  // namespace

void draw_lobby_footer(LauncherModel* m, const LauncherTheme* th, float x0, float y0, float w) {
  const Table* t = np_table(m);
  if (!t) return;
  LobbySnapshot snap{};
  np_lobby_snapshot(m, t, &snap);
  ImGui::SetCursorPos(ImVec2(x0, y0));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool leave = btn("Leave Lobby", ImVec2(150, 46));
  ImGui::PopStyleColor(4);
  if (leave) {
    m->np_lan_room = 0;
    m->np_lobby_settings_open = 0;
    m->np_room_seats = 0;
    if (t->leave_lobby) t->leave_lobby(t->user);
    launcher_model_set_view(m, 3);
    m->np_listing = 0;
    return;
  }
  ImGui::SameLine(0, 10);
  ImGui::SetCursorPosY(y0);
  if (btn(snap.is_host ? "Settings" : "Room Info", ImVec2(130, 46))) {
    g_lobby_settings_synced = false;
    m->np_lobby_settings_open = 1;
  }
  kui_compat::SetTooltipDelayed(snap.is_host ? "Room address, match settings, and the mod plan"
                                             : "Room address and the settings the host chose");
  if (!snap.is_host) {
    const char* wait = "Waiting for the host to start…";
    ImGui::SetCursorPos(ImVec2(x0 + w - 210, y0 + (46 - ImGui::GetTextLineHeight()) / 2));
    txt_col(th->text_muted, wait);
    return;
  }
  ImGui::SetCursorPos(ImVec2(x0 + w - 210, y0));
  const bool enabled = snap.seated >= 2 && snap.missing_mods == 0;
  if (neon_cta("##lobby_play", "PLAY", ImVec2(210, 46), enabled, true)) start_match(m, t);
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(snap.seated < 2 ? "Waiting for another player to join"
                            : "Waiting for every player to install this lobby's mods");
}

// ---------------------------------------------------------------------------
// Host Lobby.

namespace {

bool host_ip_known(const char* ip) {
  return ip[0] && std::strcmp(ip, "Unavailable") != 0 && std::strcmp(ip, "Detecting...") != 0;
}

void address_label(const HostAddress& a, char* out, size_t size) {
  if (a.label[0]) {
    std::snprintf(out, size, "%s (%s)", a.label, a.address);
  } else {
    copy_text(out, size, a.address);
  }
}

void create_lobby(LauncherModel* m, const Table* t) {
  if (t->check_name && m->lobby_name[0] && t->check_name(t->user, m->lobby_name)) {
    copy_text(m->np_lobby_name_error, sizeof m->np_lobby_name_error, kNpLobbyNameRejected);
    return;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    copy_text(g_host_create_status, sizeof g_host_create_status, disc_message(m, "Disc TOC not valid for netplay."));
    return;
  }
  if (!t->create_lobby) return;
  const bool lan_only = m->np_lan_only != 0;
  if (!lan_only) np_connect_and_list(m);
  char port_text[16];
  copy_text(port_text, sizeof port_text, m->np_host_port[0] ? m->np_host_port : "7777");
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s", m->np_host_ip[0] ? m->np_host_ip : "127.0.0.1");
  if (launcher_endpoint_set_port(endpoint, sizeof endpoint, std::atoi(port_text)) != 0) {
    std::snprintf(g_host_create_status, sizeof g_host_create_status, "No free UDP port near %s. Try again.", port_text);
    return;
  }
  const int port = launcher_endpoint_port(endpoint);
  char busy_online[160], busy_lan[160];
  std::snprintf(busy_online, sizeof busy_online, "No free UDP port near %s. Try again.", port_text);
  std::snprintf(busy_lan, sizeof busy_lan, "Port %s is already in use. Choose a different port for this LAN lobby.",
                port_text);
  if (!lan_only) {
    const int free_port = launcher_udp_find_free_port(port, 32);
    if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      copy_text(g_host_create_status, sizeof g_host_create_status, busy_online);
      return;
    }
  } else if (!launcher_udp_port_available(port)) {
    copy_text(g_host_create_status, sizeof g_host_create_status, busy_lan);
    return;
  }
  const char* name = m->lobby_name[0] ? m->lobby_name : "Netplay Lobby";
  const int limit = std::clamp(m->player_count, 2, 8);
  m->netplay_seats = std::clamp(m->netplay_seats, 2, limit);
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->user, m->np_rollback);
  if (t->set_input_prediction) t->set_input_prediction(t->user, m->np_input_prediction);
  if (t->set_input_delay) t->set_input_delay(t->user, m->np_input_delay);
  const int rc =
      t->create_lobby(t->user, name, endpoint, m->np_host_password, &m->settings, lan_only ? 1 : 0, m->netplay_seats);
  endpoint[sizeof endpoint - 1] = '\0';
  if (rc == -4) {
    copy_text(g_host_create_status, sizeof g_host_create_status, lan_only ? busy_lan : busy_online);
    return;
  }
  if (rc != 0) {
    copy_text(g_host_create_status, sizeof g_host_create_status, "Could not create lobby.");
    return;
  }
  // The service may have moved the port: the field shows the one in use.
  std::snprintf(m->np_host_port, sizeof m->np_host_port, "%d", launcher_endpoint_port(endpoint));
  copy_text(m->np_lan_address, sizeof m->np_lan_address, endpoint);
  copy_text(m->np_preferred_ip, sizeof m->np_preferred_ip, m->np_host_ip);
  np_save_network_settings(m);
  m->np_room_seats = m->netplay_seats;
  g_host_create_status[0] = '\0';
  m->np_lan_room = (lan_only || !call_int(t->is_connected, t->user)) ? 1 : 0;
  m->np_host_open = 0;
}

void draw_host_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!m->np_host_open) g_host_create_status[0] = '\0';
  if (!flag_modal("Host Lobby", m->np_host_open, 520)) return;
  txt_col(th->text_muted, "Lobby name");
  ImGui::SetNextItemWidth(430);
  if (ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name)) {
    m->np_lobby_name_error[0] = '\0';
  } else if (m->np_lobby_name_error[0]) {
    txt_wrap(th->warn, m->np_lobby_name_error, 430);
  }
  const bool type_row = t->linked_lobbies && t->linked_lobbies(t->user);
  int type = 0;
  if (type_row) {
    type = call_int(t->lobby_type, t->user) == 1 ? 1 : 0;
    txt_col(th->text_muted, "Lobby Type");
    static const char* const kTypes[2] = {"Standard — 1 console, 2 players", "PSX-Tether — 2 consoles, 4 players"};
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", kTypes[type])) {
      for (int i = 0; i < 2; ++i) {
        if (ImGui::Selectable(kTypes[i], i == type) && t->set_lobby_type) {
          t->set_lobby_type(t->user, i);
          type = i;
        }
      }
      ImGui::EndCombo();
    }
    screens_log_item(kTypes[type]);
    if (type == 1) {
      ImGui::SameLine();
      txt_col(th->text_muted, "P1/P2 on console A, P3/P4 on console B");
    }
    m->netplay_seats = type == 1 ? 4 : 2;
  }
  const int B = m->player_count >= 2 ? std::min(m->player_count, 8) : 2;
  const bool locked = m->player_count <= 2 || type_row;
  m->netplay_seats = std::clamp(m->netplay_seats, 2, B);
  txt_col(th->text_muted, "Max Players");
  ImGui::SetNextItemWidth(140);
  ImGui::BeginDisabled(locked);
  char preview[8];
  std::snprintf(preview, sizeof preview, "%d", m->netplay_seats);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= B; ++n) {
      char item[8];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == m->netplay_seats)) m->netplay_seats = n;
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  char players_label[32];
  std::snprintf(players_label, sizeof players_label, "max_players:%d", m->netplay_seats);
  screens_log_item(players_label, !locked);
  if (locked) {
    ImGui::SameLine();
    txt_col(th->text_muted, !type_row   ? "(this game is 2-player)"
                            : type == 1 ? "(set by lobby type)"
                                        : "(one console seats 2)");
  }
  if (t->spectators_allowed && t->set_spectators_allowed && !m->np_lan_only) {
    bool allowed = t->spectators_allowed(t->user) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &allowed)) t->set_spectators_allowed(t->user, allowed ? 1 : 0);
    screens_log_item("Allow Spectators");
    ImGui::SameLine();
    char line[64];
    std::snprintf(line, sizeof line, "up to %d, on top of the players", 4);
    txt_col(th->text_muted, line);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn(tr("Advertised IP Address"), ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn(tr("Port"), ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableHeadersRow();
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    const int count = std::clamp(m->np_host_address_count, 0, 8);
    if (count < 2) {
      ImGui::InputText("##host_ip", m->np_host_ip, sizeof m->np_host_ip, ImGuiInputTextFlags_ReadOnly);
      screens_log_item((std::string("host_ip:") + m->np_host_ip).c_str());
    } else {
      int cur = 0;
      for (int i = 0; i < count; ++i)
        if (std::strcmp(m->np_host_addresses[i].address, m->np_host_ip) == 0) cur = i;
      char prev[140];
      address_label(m->np_host_addresses[cur], prev, sizeof prev);
      if (ImGui::BeginCombo("##host_ip", prev)) {
        for (int i = 0; i < count; ++i) {
          char item[140];
          address_label(m->np_host_addresses[i], item, sizeof item);
          ImGui::PushID(i);
          // The address and its label come from the service: drawn as text
          // over an item whose id is the row number.
          const bool chosen = ImGui::Selectable("##addr", i == cur);
          ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), item);
          if (chosen) {
            copy_text(m->np_host_ip, sizeof m->np_host_ip, m->np_host_addresses[i].address);
            copy_text(m->np_preferred_ip, sizeof m->np_preferred_ip, m->np_host_addresses[i].address);
            np_save_network_settings(m);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      screens_log_item((std::string("host_ip:") + prev).c_str());
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->np_host_port, sizeof m->np_host_port, ImGuiInputTextFlags_CharsDecimal);
    screens_log_item("##host_port");
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  txt_col(th->text_muted, "Password (optional)");
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password, ImGuiInputTextFlags_Password);
  if (btn("Cancel", ImVec2(120, 0))) {
    m->np_host_open = 0;
    g_host_create_status[0] = '\0';
  }
  ImGui::SameLine();
  const bool media_ok = launcher_model_netplay_disc_ok(m) != 0;
  const bool can_create = np_port_text_valid(m->np_host_port) && host_ip_known(m->np_host_ip) && media_ok;
  ImGui::BeginDisabled(!can_create);
  if (btn("Create Lobby", ImVec2(150, 0))) create_lobby(m, t);
  ImGui::EndDisabled();
  if (!media_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(disc_message(m, "Mount the supported .cue dump for netplay."));
  if (g_host_create_status[0]) txt_wrap(th->warn, g_host_create_status, 430);
  end_flag_modal(m->np_host_open);
}

// ---------------------------------------------------------------------------
// Player Name.

void save_player_name(LauncherModel* m, const Table* t, bool signed_in) {
  if (!m->np_name_edit[0]) return;
  if (t->check_name && t->check_name(t->user, m->np_name_edit)) {
    copy_text(m->np_name_error, sizeof m->np_name_error, kNpNameRejected);
    return;
  }
  if (signed_in) {
    if (t->set_account_name && t->set_account_name(t->user, m->np_name_edit)) {
      copy_text(m->np_name_error, sizeof m->np_name_error, kNpNameRejected);
      return;
    }
    if (t->set_player_name) t->set_player_name(t->user, m->np_name_edit);
    m->np_name_open = 0;
    return;
  }
  // The default lobby name follows the player's name; one the player typed
  // stays.
  char old_default[96];
  std::snprintf(old_default, sizeof old_default, "%s's Lobby", np_effective_name(m));
  const bool was_default = !m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0;
  copy_text(m->settings.player_name, sizeof m->settings.player_name, m->np_name_edit);
  if (was_default) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np_effective_name(m));
  if (t->set_player_name) t->set_player_name(t->user, m->settings.player_name);
  m->np_name_open = 0;
}

void draw_player_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Player Name", m->np_name_open)) return;
  bool signed_in = false;
  if (t->account_state && t->sign_in_offered && t->sign_in_offered(t->user)) {
    const int state = t->account_state(t->user);
    if (state == 2) {
      signed_in = true;
      txt_col(th->text_muted, "Signed in as");
      ImGui::SameLine();
      const char* name = call_text(t->account_name, t->user);
      data_text(th->ok, *name ? name : "Signed in", 128);
      const char* handle = call_text(t->account_handle, t->user);
      if (*handle) {
        char h[80];
        std::snprintf(h, sizeof h, "@%s", handle);
        ImGui::SameLine();
        data_text(th->text_muted, h, sizeof h);
      }
      if (btn("Sign out", ImVec2(120, 0))) {
        if (t->sign_out) t->sign_out(t->user);
        m->np_name_error[0] = '\0';
      }
    } else if (state == 1) {
      txt_col(th->link, "Waiting for Discord…");
      txt_wrap(th->text_muted, "Finish signing in on the page that opened in your browser, then come back here.", 360);
    } else {
      txt_wrap(th->text,
               "Sign in with Discord so your name is yours across sessions. Optional — you can play as a guest.", 360);
      if (btn("Sign in with Discord", ImVec2(200, 0))) {
        if (t->begin_sign_in && t->begin_sign_in(t->user)) {
          const char* err = call_text(t->account_error, t->user);
          copy_text(m->np_name_error, sizeof m->np_name_error, *err ? err : "Could not start the sign-in.");
        } else {
          m->np_name_error[0] = '\0';
        }
      }
      if (state == 3) {
        const char* err = call_text(t->account_error, t->user);
        if (*err) data_text(th->warn, err);
      }
    }
    ImGui::Separator();
  }
  txt_col(th->text_muted, signed_in ? "Display name (other players see this)" : "Player name");
  ImGui::SetNextItemWidth(320);
  bool enter = false;
  if (ImGui::InputText("##player_name", m->np_name_edit, sizeof m->np_name_edit,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    enter = true;
  }
  if (ImGui::IsItemEdited()) m->np_name_error[0] = '\0';
  screens_log_item("##player_name");
  if (m->np_name_error[0]) {
    char buf[256];
    emoji_display(m->np_name_error, buf, sizeof buf);
    txt_wrap(th->warn, buf, 320);
  }
  if (btn("Cancel", ImVec2(120, 0))) {
    const char* eff = np_effective_name(m);
    copy_text(m->np_name_edit, sizeof m->np_name_edit, eff ? eff : "");
    m->np_name_error[0] = '\0';
    m->np_name_open = 0;
    if (!has_text(eff)) {
      m->np_name_prompted = 0;
      launcher_model_set_view(m, 0);
    }
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_name_edit[0]);
  if (btn("Save", ImVec2(120, 0)) || (enter && m->np_name_edit[0])) save_player_name(m, t, signed_in);
  ImGui::EndDisabled();
  end_flag_modal(m->np_name_open);
}

// ---------------------------------------------------------------------------
// Network Settings, Join Lobby, Join Direct.

void draw_network_settings_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Network Settings", m->np_network_settings_open, 520)) return;
  txt_col(th->text_muted, "Lobby server URL");
  ImGui::SetNextItemWidth(440);
  const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_server_url, sizeof m->np_lobby_server_url,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  screens_log_item("##lobby_server_url");
  if (btn("Cancel", ImVec2(120, 0))) {
    copy_text(m->np_lobby_server_url, sizeof m->np_lobby_server_url, call_text(t->lobby_server_url, t->user));
    m->np_network_settings_open = 0;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_lobby_server_url[0]);
  const bool save = btn("Save", ImVec2(120, 0));
  ImGui::EndDisabled();
  if ((save || enter) && m->np_lobby_server_url[0]) {
    if (t->set_lobby_server_url) t->set_lobby_server_url(t->user, m->np_lobby_server_url);
    np_save_network_settings(m);
    np_connect_and_list(m);
    m->np_network_settings_open = 0;
  }
  end_flag_modal(m->np_network_settings_open);
}

// Joins through a dialog: the selected lobby ("Join") or an address
// ("Join Direct"). Closes the dialog on success.
void join_from_dialog(LauncherModel* m, const Table* t, bool direct) {
  LobbyInfo lobby{};
  if (direct) {
    // A bare IPv6 host gets brackets, so the port stays apart from it.
    const bool bare_v6 = std::strchr(m->np_direct_host, ':') && m->np_direct_host[0] != '[';
    char text[96];
    std::snprintf(text, sizeof text, bare_v6 ? "lan:[%s]:%s" : "lan:%s:%s", m->np_direct_host, m->np_direct_port);
    // The service reads the address text at the start of the record; it may
    // run past the id field into the name field, never further.
    static_assert(sizeof text <= offsetof(LobbyInfo, players));
    std::memcpy(&lobby, text, sizeof text);
  } else {
    if (!t->lobby_at || !t->join_lobby || !t->lobby_at(t->user, m->np_selected_lobby, &lobby)) return;
    np_seal(&lobby);
  }
  if (!t->join_lobby) return;
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    copy_text(m->np_status, sizeof m->np_status, "No free UDP port near 7778. Try again.");
    return;
  }
  const int rc = t->join_lobby(t->user, &lobby, m->np_join_password, bind);
  if (rc != 0) {
    const char* msg =
        rc == -2   ? "Incorrect password."
        : rc == -3 ? (direct ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                               "forwarded, and the firewall allows the game port."
                             : "No LAN/Direct IP lobby at that address.")
                   : (direct ? "Could not join (lobby full, already started, or game/version mismatch)."
                             : "Could not join lobby.");
    copy_text(m->np_status, sizeof m->np_status, msg);
    return;
  }
  const char* id = reinterpret_cast<const char*>(&lobby);
  if (std::strncmp(id, "lan:", 4) == 0) {
    m->np_lan_room = 1;
    copy_text(m->np_lan_address, sizeof m->np_lan_address, id + 4);
  } else {
    m->np_lan_room = 0;
    m->np_lan_address[0] = '\0';
  }
  m->np_room_seats = (!direct && lobby.max_players > 1) ? lobby.max_players : std::clamp(m->player_count, 2, 8);
  m->np_status[0] = '\0';
  if (direct) {
    m->np_join_direct_open = 0;
  } else {
    m->np_join_lobby_open = 0;
  }
}

void draw_join_lobby_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Join Lobby", m->np_join_lobby_open)) return;
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(tr("Password"), m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
  screens_log_item("Password");
  if (m->np_status[0]) txt_col(th->warn, m->np_status);
  if (btn("Cancel", ImVec2(120, 0))) m->np_join_lobby_open = 0;
  ImGui::SameLine();
  if (btn("Join", ImVec2(120, 0))) join_from_dialog(m, t, false);
  end_flag_modal(m->np_join_lobby_open);
}

void draw_join_direct_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Join Direct", m->np_join_direct_open)) return;
  txt_wrap(th->text,
           "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts announce via "
           "UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. Use "
           "their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Online "
           "(Hale) lobbies: join from the server list instead.",
           460);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Host IP"), m->np_direct_host, sizeof m->np_direct_host);
  screens_log_item("Host IP");
  ImGui::SetNextItemWidth(160);
  ImGui::InputText(tr("Port"), m->np_direct_port, sizeof m->np_direct_port, ImGuiInputTextFlags_CharsDecimal);
  screens_log_item("Port");
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Password (optional)"), m->np_join_password, sizeof m->np_join_password,
                   ImGuiInputTextFlags_Password);
  screens_log_item("Password (optional)");
  if (m->np_status[0]) txt_col(th->warn, m->np_status);
  if (btn("Cancel", ImVec2(120, 0))) m->np_join_direct_open = 0;
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_direct_host[0] || !np_port_text_valid(m->np_direct_port));
  if (btn("Join Direct", ImVec2(140, 0))) join_from_dialog(m, t, true);
  ImGui::EndDisabled();
  end_flag_modal(m->np_join_direct_open);
}

// ---------------------------------------------------------------------------
// Automatch and Match found.

void draw_automatch_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Automatch", m->np_automatch_open)) return;
  txt_wrap(th->text,
           "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
           "queueing here, so neither side can change them once a pair is found.",
           460);
  const int n = call_int(t->automatch_queue_count, t->user);
  if (!t->automatch_queue_count || n <= 0) {
    txt_col(th->warn, "This server has no automatch queues.");
  } else {
    for (int i = 0; i < n && t->automatch_queue_at; ++i) {
      AutomatchQueue q{};
      if (!t->automatch_queue_at(t->user, i, &q)) continue;
      np_seal(&q);
      ImGui::PushID(i);
      char label[128];
      emoji_display(q.name[0] ? q.name : q.id, label, sizeof label);
      // The queue's name is the button's text, not its id.
      const bool pressed = ImGui::Button("##queue", ImVec2(280, 34));
      const ImVec2 a = ImGui::GetItemRectMin();
      const ImVec2 ts = ImGui::CalcTextSize(label);
      ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + std::max(6.0f, (280 - ts.x) / 2), a.y + (34 - ts.y) / 2),
                                          ImGui::GetColorU32(ImGuiCol_Text), label);
      screens_log_item(label);
      if (pressed) {
        np_automatch_queue(m, q.id);
        m->np_automatch_open = 0;
      }
      if (q.description[0]) data_text(th->text_muted, q.description);
      if (q.release[0]) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "Release %s", q.release);
        data_text(th->text_muted, rel);
      }
      ImGui::PopID();
    }
  }
  if (btn("Cancel", ImVec2(120, 0))) m->np_automatch_open = 0;
  end_flag_modal(m->np_automatch_open);
}

void draw_match_found_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  const int state = call_int(t->automatch_state, t->user);
  const bool offer_live = state == 2 || state == 3;
  if (!offer_live) {
    m->np_match_found_shown = 0;  // an open dialog closes below
  } else if (!m->np_match_found_shown) {
    m->np_match_found_shown = 1;
    ImGui::OpenPopup("Match found");
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  screens_log_item("Match found");
  if (!offer_live) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  MatchOffer offer{};
  const bool have = t->automatch_offer && t->automatch_offer(t->user, &offer);
  if (have) np_seal(&offer);
  if (have) {
    flag_then(th, offer.country);
    data_text(th->text, offer.name[0] ? offer.name : "Opponent", 128);
    if (offer.handle[0]) {
      char h[80];
      std::snprintf(h, sizeof h, "@%s", offer.handle);
      ImGui::SameLine();
      data_text(th->text_muted, h, sizeof h);
    }
    if (offer.queue[0]) {
      char q[96];
      std::snprintf(q, sizeof q, "Queue: %s", offer.queue);
      data_text(th->text_muted, q, sizeof q);
    }
    char lat[64];
    if (offer.latency_ms >= 0) {
      std::snprintf(lat, sizeof lat, "Estimated latency: ~%d ms", offer.latency_ms);
    } else {
      copy_text(lat, sizeof lat, "Estimated latency: unknown");
    }
    txt_col(th->text_muted, lat);
  } else {
    txt(tr("An opponent is ready."));
  }
  if (state == 3) {
    char line[128];
    char name[96];
    emoji_display(have && offer.name[0] ? offer.name : "the other player", name, sizeof name);
    std::snprintf(line, sizeof line, "Waiting for %s to accept...", name);
    txt_col(th->link, line);
    txt_wrap(th->text_muted, "If they decline you go back to the front of the queue, not the back.", 420);
  } else {
    if (have) {
      char line[48];
      std::snprintf(line, sizeof line, "Auto-declines in %ds", offer.seconds_left);
      txt_col(offer.seconds_left > 5 ? th->text : th->warn, line);
    }
    if (btn("Accept", ImVec2(140, 34)) && t->automatch_answer) t->automatch_answer(t->user, 1);
    ImGui::SameLine();
    if (btn("Decline", ImVec2(140, 34)) && t->automatch_answer) t->automatch_answer(t->user, 0);
    txt_wrap(th->text_muted, "Declining or letting this lapse puts you on a short queue cooldown.", 420);
  }
  ImGui::EndPopup();
}

// ---------------------------------------------------------------------------
// Ignored & Blocked, Report Message.

void draw_moderation_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!flag_modal("Ignored & Blocked", m->np_moderation_open, 520)) return;
  const int n = kiln_moderation_count();
  if (n <= 0) {
    txt(tr("Nobody is ignored or blocked."));
    txt_col(th->text_muted, "Right-click a player's name to add one.");
  } else {
    txt_wrap(th->text_muted, "Names are only labels -- the list follows the account, so renaming does not escape it.",
             0);
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      for (int i = 0; i < n; ++i) {
        char id[40] = {}, name[64] = {};
        int level = 0;
        if (!kiln_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        data_text(th->text, name[0] ? name : "(unknown)", 128);
        ImGui::TableSetColumnIndex(1);
        if (level == 2) {
          txt_col(th->warn, "Blocked");
        } else {
          txt_col(th->text_muted, "Ignored");
        }
        ImGui::TableSetColumnIndex(2);
        const bool remove = btn("Remove", ImVec2(84, 0));
        ImGui::PopID();
        if (remove) {
          kiln_moderation_set(id, name, 0);
          break;  // the list changed under the loop
        }
      }
      ImGui::EndTable();
    }
  }
  if (btn("Close", ImVec2(120, 0))) m->np_moderation_open = 0;
  end_flag_modal(m->np_moderation_open);
}

struct Reason {
  const char* code;
  const char* label;
};
const Reason kReasons[7] = {{"harassment", "Harassment"},
                            {"hate_speech", "Hate speech"},
                            {"threats", "Threats"},
                            {"sexual_content", "Sexual content"},
                            {"spam", "Spam"},
                            {"cheating_claim", "Cheating claim"},
                            {"other", "Something else"}};

void draw_report_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Report Message", m->np_report_open, 520)) return;
  txt_col(th->text_muted, "Reporting a message from");
  ImGui::SameLine(0, 5);
  data_text(th->text, m->np_report_player, 128);
  if (m->np_report_reason < 0 || m->np_report_reason > 6) m->np_report_reason = 0;
  txt_col(th->text_muted, "Reason");
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", tr(kReasons[m->np_report_reason].label))) {
    for (int i = 0; i < 7; ++i)
      if (ImGui::Selectable(tr(kReasons[i].label), i == m->np_report_reason)) m->np_report_reason = i;
    ImGui::EndCombo();
  }
  screens_log_item(kReasons[m->np_report_reason].label);
  txt_col(th->text_muted, "Anything to add (optional)");
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->np_report_note,
                           sizeof m->np_report_note);
  txt_wrap(th->text_muted,
           "The server already has the message and records its own copy, along with a little of the conversation "
           "around it. Nothing is sent from here except the reason and your note.",
           460);
  if (m->np_report_error[0]) txt_col(th->warn, m->np_report_error);
  if (btn("Cancel", ImVec2(120, 0))) m->np_report_open = 0;
  ImGui::SameLine();
  ImGui::BeginDisabled(!t || !t->report_messages || !m->np_report_message_id[0]);
  if (btn("Send Report", ImVec2(150, 0))) {
    const char* ids[1] = {m->np_report_message_id};
    if (t->report_messages(t->user, ids, 1, kReasons[m->np_report_reason].code, m->np_report_note) != 0) {
      copy_text(m->np_report_error, sizeof m->np_report_error, "Could not send the report. Are you still connected?");
    } else {
      m->np_report_open = 0;
      copy_text(m->np_status, sizeof m->np_status, "Report sent to the moderation queue.");
    }
  }
  ImGui::EndDisabled();
  end_flag_modal(m->np_report_open);
}

}  // namespace

void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th) {
  const Table* t = np_table(m);
  if (!t) return;
  draw_player_modal(m, th, t);
  draw_network_settings_modal(m, th, t);
  draw_host_modal(m, th, t);
  draw_join_lobby_modal(m, th, t);
  draw_join_direct_modal(m, th, t);
  draw_automatch_modal(m, th, t);
  draw_match_found_modal(m, th, t);
  draw_moderation_modal(m, th);
  draw_report_modal(m, th, t);
}

// ---------------------------------------------------------------------------
// The player panel's seat number.

int np_local_seat_number(const LauncherModel* m) {
  const Table* t = np_table(m);
  if (!t || !t->user) return 1;
  NetplayLaunch launch{};
  if (t->launch_record && t->launch_record(t->user, &launch) && launch.valid && launch.local_player >= 0)
    return launch.local_player + 1;
  const char* local = m->settings.player_name[0] ? m->settings.player_name : call_text(t->stored_player_name, t->user);
  if (*local && t->member_count && t->member_at) {
    const int n = t->member_count(t->user);
    for (int i = 0; i < n; ++i) {
      LobbyMember mem{};
      if (!t->member_at(t->user, i, &mem)) continue;
      np_seal(&mem);
      if (std::strcmp(mem.name, local) == 0) return (mem.slot >= 0 ? mem.slot : i) + 1;
    }
  }
  if (t->is_host) t->is_host(t->user);
  return 1;
}

void screens_netplay_set_clock(double (*clock)()) {
  s_pages.clock = clock;
  s_pages.quiet_signin_since = 0;
  s_pages.signin_waiting_since = 0;
}
