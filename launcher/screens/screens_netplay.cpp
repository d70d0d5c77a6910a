// The netplay pages before a room (views 8, 9 and 3, the header's name
// button) and their footers, with the match start of the lobby room's PLAY.
// The Host Lobby dialog is in screens_netplay_host.cpp, the other netplay
// dialogs in screens_netplay_dialogs.cpp.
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
#include "launcher/screens/screens_netplay_ui.h"
#include "launcher/screens/screens.h"
#include "launcher/util.h"

using namespace np_ui;

namespace {

using launcher_util::copy_text;

// What the netplay pages keep between frames: the clock a caller put in
// place of the UI library's (null: the UI library's), when the saved
// sign-in check of view 8 began (0: not checking), and when the sign-in
// page's wait began.
struct NetplayPagesState {
  double (*clock)() = nullptr;
  // Zero doubles as "not running": the pages stamp this field only when it is zero or less, and
  // write zero back when the wait is over. If the clock itself reads 0, the stamp is simply taken
  // again on the next frame.
  double quiet_signin_since = 0;
  double signin_waiting_since = 0;
};
NetplayPagesState s_pages;

// Both stamps in s_pages must be compared with the clock that made them, so
// screens_netplay_set_clock clears them whenever it swaps the clock.
double now() { return s_pages.clock ? s_pages.clock() : ImGui::GetTime(); }

// The display size offered during netplay, when the host lists several.
void display_size_combo(LauncherModel* m) {
  // With one mode or none there is nothing to choose, so the saved setting is left as it is, even
  // if it is out of range.
  if (m->netplay_mode_count <= 1 || !m->netplay_modes) return;
  int& cur = m->settings.netplay_mode;
  // cur refers to the setting itself, so this repair is kept. A saved 5 with three modes listed
  // becomes 0 before it is used as an index below.
  if (cur < 0 || cur >= m->netplay_mode_count) cur = 0;
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo(tr("Your display##netplay_view"), m->netplay_modes[cur] ? m->netplay_modes[cur] : "")) {
    for (int i = 0; i < m->netplay_mode_count; ++i) {
      // The index is the id, so two modes with the same text still work as separate entries.
      ImGui::PushID(i);
      if (ImGui::Selectable(m->netplay_modes[i] ? m->netplay_modes[i] : "", i == cur)) cur = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  screens_log_item("Your display");
  if (ImGui::IsItemHovered()) tooltip("Only changes your view. Other players can use a different size.");
}

// ---------------------------------------------------------------------------
// View 8.

bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* body, float width,
                  bool highlighted, bool enabled) {
  // The card is an invisible button for the input with everything visible painted over its
  // rectangle through the draw list. The starting cursor is kept so that the end of the function
  // can set the next position itself.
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
  // The texts are painted after EndDisabled and straight to the draw list, so the dimming of a
  // disabled card has to be worked into their colours by hand.
  const float alpha = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
  dl->AddText(ImVec2(a.x + 20, a.y + 18), u32(highlighted ? th->link : th->text, alpha), title);
  // The body wraps 48 pixels short of the card's width: it starts 20 in from the left, which
  // leaves 28 on the right. A 420 wide card wraps at 372.
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 20, a.y + 50), u32(th->text_muted, alpha), body,
              nullptr, width - 48);
  screens_log_item(body, enabled);
  // The cursor goes 164 below the card's top, its 150 of height plus a gap of 14. The mode page
  // uses the same 164 when it places what follows the cards.
  ImGui::SetCursorPos(ImVec2(local.x, local.y + 164));
  return enabled && clicked;
}

// Only the model is changed here. The zero np_listing makes draw_netplay connect and list on its
// next frame, and the status must keep starting with "Connecting", because draw_netplay looks for
// that prefix to clear the text or turn it into a failure message.
void go_online(LauncherModel* m) {
  m->np_kind = 2;
  m->np_listing = 0;
  copy_text(m->np_status, sizeof m->np_status, "Connecting to lobby server…");
  launcher_model_set_view(m, 3);
}

}  // namespace

// Two cards side by side: LAN goes straight to the lobby list, while the online card depends on
// the account state. The table is polled before that state is read, so one frame works with one
// answer. Every branch that changes the view returns at once, so nothing more of this page is
// drawn.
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
  // Above 900 pixels the cards have a fixed width. Below that they share the space: 800 gives 385
  // each, and with the gap of 24 between them they take 794.
  const float w = avail > 900 ? 420.0f : (avail - 30) / 2;
  const ImVec2 top = ImGui::GetCursorPos();
  if (np_mode_card(th, "lan", "LAN / Direct IP",
                   "Play with someone on your network, or connect straight to an address they give you. No account, "
                   "no lobby server.",
                   w, false, true)) {
    // Kind 1 is the LAN list. Unlike go_online this clears the status, so a message left from an
    // earlier online attempt is not shown over the LAN lobbies.
    m->np_listing = 0;
    m->np_status[0] = '\0';
    m->np_kind = 1;
    launcher_model_set_view(m, 3);
    return;
  }
  // The first card left the cursor below itself, so the second is placed from the saved top
  // corner.
  ImGui::SetCursorPos(ImVec2(top.x + w + 24, top.y));
  const char* guest_text =
      "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
  const char* signin_text =
      "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
  bool signin_card = false;
  int state = 0;
  bool checking = false;
  // Without an account_state callback the state stays 0 and the guest card is shown. The sign-in
  // card needs both the begin_sign_in callback and a service that says it offers sign-in.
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
    // Cleared as soon as no check is running, so a later check gets its own full five seconds.
    s_pages.quiet_signin_since = 0;
  }
  // The online card is held back for at most five seconds. A check first seen at 12.0 keeps it
  // disabled at 16.9 and frees it at 17.0, so a service that never answers cannot lock the player
  // out of the card.
  const bool still_checking = checking && now() - s_pages.quiet_signin_since < 5.0;
  bool clicked = false;
  if (!signin_card) {
    clicked = np_mode_card(th, "online", "Online Netplay", guest_text, w, true, true);
    if (clicked) {
      go_online(m);
      return;
    }
  } else {
    // The id is the same as for the guest card and does not depend on the text, so the button
    // stays the same item while its wording changes.
    clicked = np_mode_card(th, "online", "Online Netplay",
                           still_checking ? "Checking your saved sign-in…" : signin_text, w, true, !still_checking);
    if (clicked) {
      // State 2 is signed in and needs no further page. Any other state goes to view 9, which
      // moves on by itself once the state becomes 2.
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
  // The line under the cards tells the account state. It is drawn only with the sign-in card,
  // because a guest-only server has no state to tell.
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
    // The dash is added only when there is an error text to follow it. The text is passed as an
    // argument and never as the format, so percent signs in it are harmless, and it is cut to fit
    // the buffer.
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
  // This is how the page moves on by itself: the state is read on each frame after the poll, and
  // the first frame that finds the player signed in switches to the online list. The waiting stamp
  // is cleared so that a later sign-in starts its count anew.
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
    // The retry button appears only after ten seconds of waiting. Pressing it stamps the time
    // again, which hides the button for another ten seconds.
    if (now() - s_pages.signin_waiting_since > 10.0) {
      txt_wrap(th->text_muted, "Still waiting. If the browser never opened, or you closed the page, start again:", 640);
      if (btn("Retry Discord Sign In", ImVec2(240, 36))) {
        if (t->begin_sign_in) t->begin_sign_in(t->user);
        s_pages.signin_waiting_since = now();
      }
    }
  } else {
    // Any state other than 1 ends the wait, so the next one is timed from its own first frame.
    s_pages.signin_waiting_since = 0;
    if (btn("Sign in with Discord", ImVec2(240, 40))) {
      if (t->begin_sign_in) t->begin_sign_in(t->user);
    }
    if (state == 3) {
      // State 3 can come without a reason, and then only the sign-in button is shown.
      const char* err = call_text(t->account_error, t->user);
      if (*err) {
        char buf[640];
        emoji_display(err, buf, sizeof buf);
        txt_wrap(th->warn, buf, 640);
      }
    }
  }
  gap(20);
  // The waiting stamp is not cleared here. A player who goes back and returns to this page while
  // the state is still 1 continues the same count and may see the retry button at once.
  if (btn("Back", ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

// The button is drawn with an empty visible label and the name is painted over it. A missing name
// is replaced by the prompt text, so there is something to click in either case.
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
  // A long name is cut at the button's edge instead of running into the rest of the header.
  ImGui::GetWindowDrawList()->PushClipRect(a, b, true);
  // The name is centred but never starts less than 4 pixels in. A width of 100 starts at 35; a
  // width of 200 would start at -15, so it starts at 4 and the clip takes its end.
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

// A text shorter than the prefix does not match, since the comparison stops at its terminator.
bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Text vertically centred in a table row of the given height.
void row_centre(float row_h, float item_h) {
  // Half of the spare height is added above the item: a row of 32 with a line of 18 moves it down
  // by 7. An item taller than the row stays where it is instead of moving up.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row_h - item_h) * 0.5f));
}

// Draws one row for each lobby the service can give. The loop index is used for three things, the
// row's id, the selection and the request to the service, so a skipped record must not shift the
// numbers of those after it.
void draw_lobby_table(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  if (!ImGui::BeginTable("netplay_lobby_table", 5, flags, ImVec2(0, ImGui::GetContentRegionAvail().y))) {
    // EndTable may be called only after a BeginTable that returned true, but the style was pushed
    // before it and has to be popped on this path too.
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
  // The empty list is told in a row of the table, so the headers stay visible.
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
    // The selectable fills the whole row and moves the cursor past it. The saved height brings the
    // cursor back so the cells can be drawn over it, and the overlap flag lets the Join button in
    // the same row take its own clicks.
    const float row_y = ImGui::GetCursorPosY();
    if (ImGui::Selectable("##lobby_row", m->np_selected_lobby == i,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0, row_h))) {
      // The selection is a place in the current list, not a lobby's identity, which is why every
      // new listing resets it to -1.
      m->np_selected_lobby = i;
      m->np_status[0] = '\0';
      // The selectable reports both clicks of a double click: the first one selects, the second
      // one joins what was just selected.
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
    // The suffix is written behind the name into what is left of the 96 bytes. A name of 80 bytes
    // leaves 16, so the name is kept first and the suffix is shortened when both do not fit.
    copy_text(name, sizeof name, lobby.name[0] ? lobby.name : "Unnamed lobby");
    const size_t used = std::strlen(name);
    copy_text(name + used, sizeof name - used, suffix);
    data_text(th->text, name, 96);
    char cell[32];
    ImGui::TableSetColumnIndex(1);
    row_centre(row_h, line_h);
    // A record with a limit below 2 is not believed. The game's own player count is used instead,
    // and never less than 2, so the cell cannot read "1/0".
    const int max_players = lobby.max_players >= 2 ? lobby.max_players : std::max(2, m->player_count);
    std::snprintf(cell, sizeof cell, "%d/%d", lobby.players, max_players);
    txt(cell);
    ImGui::TableSetColumnIndex(2);
    row_centre(row_h, line_h);
    // Both the permission and at least one place are needed; a lobby that allows spectators but
    // has 0 places also reads "No".
    if (lobby.spectators_allowed && lobby.spectator_places > 0) {
      std::snprintf(cell, sizeof cell, "%d/%d", lobby.spectators_present, lobby.spectator_places);
      txt(cell);
    } else {
      txt_col(th->text_muted, "No");
    }
    ImGui::TableSetColumnIndex(3);
    row_centre(row_h, line_h);
    // A negative latency means there is no measurement. Zero is a real value and is shown as "0
    // ms".
    if (lobby.latency_ms >= 0) {
      std::snprintf(cell, sizeof cell, "%d ms", lobby.latency_ms);
      txt(cell);
    } else {
      txt_col(th->text_muted, "—");
    }
    ImGui::TableSetColumnIndex(4);
    row_centre(row_h, 24);
    const float cw = ImGui::GetContentRegionAvail().x;
    // Centres the 64 wide button in its cell; a cell with 80 free moves it by 8, and a narrower
    // one does not move it left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (cw - 64) * 0.5f));
    const bool media_ok = launcher_model_netplay_disc_ok(m) != 0;
    ImGui::BeginDisabled(!media_ok);
    // The padding is worked out from the font so that the text sits in the middle of a button 24
    // high: a line of 18 gets 3 above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, std::max(0.0f, (24 - line_h) / 2)));
    const bool join = ImGui::Button(tr("Join"), ImVec2(64, 24));
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    std::snprintf(row_label, sizeof row_label, "Join:%d", i);
    screens_log_item(row_label, media_ok);
    if (join) {
      m->np_selected_lobby = i;
      m->np_status[0] = '\0';
      // The disc is asked about again at the click, so a failure here ends in a status message
      // instead of a join.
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

// The caller must have checked that online_count and online_at are both set, since they are called
// here without a test.
void draw_online_panel(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  txt_col(th->link, "PLAYERS ONLINE");
  const int n = t->online_count(t->user);
  ImGui::SameLine();
  char count[24];
  // This is the service's own number. Blocked players are left out only in the loop below, so it
  // can be higher than the number of rows.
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
      // The player's own row is shown whatever the block list says. An ignored player, in
      // contrast, keeps a row and only gets a mark.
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
        // The hover test is about the last item drawn, the "Hosting" or "In lobby" text, so
        // nothing may be drawn between the two.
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

// The order matters on each frame: settings and connection first, then the poll, then the errors
// and state it brought, and only then the drawing. Reading before the poll would show the state of
// the frame before.
void draw_netplay(LauncherModel* m, const LauncherTheme* th) {
  const Table* t = np_table(m);
  if (!t) return;
  display_size_combo(m);
  np_load_network_settings_once(m);
  // Asks for a name once. np_name_prompted is set together with the dialog, so a player who closes
  // it without a name is not asked again on every frame.
  if (!has_text(np_effective_name(m)) && !m->np_name_open && !m->np_name_prompted) {
    m->np_name_prompted = 1;
    m->np_name_edit[0] = '\0';
    m->np_name_error[0] = '\0';
    m->np_name_open = 1;
  }
  // A zero np_listing is how other pages ask for a new list; the mode page, the sign-in page and
  // leaving a lobby all set it. The old selection is an index into the old list, so it goes too.
  if (!m->np_listing) {
    np_connect_and_list(m);
    m->np_selected_lobby = -1;
  }
  if (t->poll) t->poll(t->user);
  np_ingest_last_error(m, t);
  if (t->launch_ready && t->launch_ready(t->user)) np_try_launch(m);
  const bool connected = call_int(t->is_connected, t->user) != 0;
  if (connected) {
    // Only the connecting text is removed. Other messages, such as a refused start or a missing
    // disc, stay until something replaces them.
    if (starts_with(m->np_status, "Connecting")) m->np_status[0] = '\0';
  } else if (!call_int(t->is_connecting, t->user) && m->np_listing && starts_with(m->np_status, "Connecting")) {
    copy_text(m->np_status, sizeof m->np_status, "Could not reach lobby server.");
  }

  const bool lan = m->np_kind == 1;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The player panel needs 880 pixels: it takes 300 and a gap of 20, which leaves the lobby table
  // at least 560.
  const bool online_panel = !lan && t->online_count && t->online_at && avail.x >= 880;
  const bool chat = !lan && t->send_server_chat && t->server_chat_count && t->server_chat_at && connected;
  const float spacing_y = ImGui::GetStyle().ItemSpacing.y;
  const float chat_gap = std::max(10.0f, 2 * spacing_y);
  float list_h = avail.y;
  // The chat gets 232 pixels and its gap. With an item spacing of 4 the gap is 10, so a height of
  // 600 leaves 358 for the lists. At 430 or less the lists keep the full height and the chat
  // follows below them.
  if (chat && avail.y > 430) list_h = avail.y - 232 - chat_gap;
  const float list_w = online_panel ? avail.x - 300 - 20 : avail.x;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false);
  // The colour is popped as soon as the child has begun, so it applies to the child's own
  // background and not to what is drawn inside.
  ImGui::PopStyleColor();
  txt_col(th->link, "LOBBIES");
  if (m->np_status[0]) txt_wrap(th->warn, m->np_status, 0);
  // The blocks and the list scope are handed over before the table asks for its lobbies, so that
  // the rows follow the page's current kind.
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
    // chat_gap was taken off the list height in full. Two item spacings are subtracted here
    // because the layout adds spacing of its own; with a spacing of 4 this leaves 2 of the 10, and
    // with 8 nothing of the 16.
    gap(chat_gap - 2 * spacing_y);
    ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
    // The chat panel gets its callbacks through this record and its draft and counters from the
    // model, so it needs nothing that belongs to this page. The chat flag has already made sure
    // all three callbacks are set.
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

int np_start_input_delay(int latency_ms, bool rollback) {
  if (!rollback) {
    if (latency_ms < 1) return 4;
    // The division rounds up and 3 is added: 33 ms gives 1 + 3 = 4, 34 ms gives 5 and 100 ms gives
    // 7. From 529 ms on the result stays at 20. A latency below 1 never gets here and counts as
    // unknown.
    const int d = (latency_ms + 32) / 33 + 3;
    return std::min(d, 20);
  }
  // Each limit belongs to the next step: 49 ms gives 3, 50 ms gives 4, and 260 ms or more gives
  // 10. An unknown latency of 0 gets the lowest step.
  if (latency_ms < 50) return 3;
  if (latency_ms < 80) return 4;
  if (latency_ms < 120) return 6;
  if (latency_ms < 160) return 7;
  if (latency_ms < 200) return 8;
  if (latency_ms < 260) return 9;
  return 10;
}

// A delay of 3 gives 7 and one of 10 gives 14; from 12 upwards the result stays at 16. The fixed 6
// below 2 equals what a delay of 2 gives, so the result never drops under 6.
int np_start_prediction(int delay) { return delay < 2 ? 6 : std::min(delay + 4, 16); }

namespace {

// The footer's hosting action.
void np_host_action(LauncherModel* m) {
  // The disc is checked before the name, so a player who lacks both is told about the disc first
  // and no dialog opens.
  if (!launcher_model_netplay_disc_ok(m)) {
    copy_text(m->np_status, sizeof m->np_status, disc_message(m, "Mount the supported .cue dump before hosting."));
    return;
  }
  const char* name = np_effective_name(m);
  if (has_text(name)) {
    // The LAN flag follows the list the player is looking at, and only online hosting needs the
    // connection to the lobby server.
    m->np_lan_only = m->np_kind == 1;
    if (!m->np_lan_only) np_connect_and_list(m);
    np_refresh_host_ip(m);
    // A lobby name that is already there is kept, while the password is emptied each time, so one
    // from an earlier lobby is not reused unnoticed.
    if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
    m->np_host_password[0] = '\0';
    m->np_host_open = 1;
  } else {
    // Without a name the name dialog opens in place of the host dialog. Hosting is not resumed
    // from here, so the player presses the button again afterwards.
    copy_text(m->np_name_edit, sizeof m->np_name_edit, name ? name : "");
    m->np_name_error[0] = '\0';
    m->np_name_open = 1;
  }
}

void open_network_settings(LauncherModel* m, const Table* t) {
  // The field is filled from the service each time the dialog opens, so an edit left over from
  // before is dropped.
  copy_text(m->np_lobby_server_url, sizeof m->np_lobby_server_url, call_text(t->lobby_server_url, t->user));
  m->np_network_settings_open = 1;
}

void refresh_list(LauncherModel* m) {
  np_connect_and_list(m);
  m->np_selected_lobby = -1;
}

// The automatch button's action.
void automatch_action(LauncherModel* m, const Table* t, bool queued) {
  // One button does three things: it leaves a queue the player is in, opens the queue dialog when
  // there are several to choose from, and otherwise queues at once.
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
  // Two different refusals are kept apart for the tip: a table without the callback, and a server
  // that answers no.
  const bool supported = t->automatch_offered != nullptr;
  const bool offered = supported && t->automatch_offered(t->user);
  const int state = call_int(t->automatch_state, t->user);
  const int waiting = call_int(t->automatch_waiting, t->user);
  const int seconds = call_int(t->automatch_seconds, t->user);
  const bool queued = state == 1;
  const bool pending = state == 2 || state == 3;
  char label_raw[80], label[80];
  if (queued) {
    // 75 seconds read as "1:15". The time is in the label, so the text changes every second while
    // queued.
    std::snprintf(label_raw, sizeof label_raw, "⚡ %s %d:%02d", tr("Queued"), seconds / 60, seconds % 60);
  } else {
    std::snprintf(label_raw, sizeof label_raw, "⚡ %s", tr("Automatch"));
  }
  emoji_display(label_raw, label, sizeof label);
  // The first condition that holds gives the tip, so the order runs from what the player cannot
  // change to what a click would do.
  const char* tip = !supported ? "This build has no automatch support yet"
                    : !offered ? "This lobby server does not offer automatch"
                    : pending  ? "Answer the match offer to continue"
                    : queued   ? (waiting > 0 ? "Others are waiting in this queue - click to leave"
                                              : "Nobody else is waiting yet - click to leave")
                               : "Queue for a match against anyone else waiting";
  // Being queued does not disable the button, since that is when it serves to leave the queue.
  const bool automatch_enabled = offered && !pending;
  const char* refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
  // The three left buttons take 190 + 10 + 170 + 10 + 120 = 500 and the right one 190. At 708 that
  // leaves 18 between them; anything narrower gets a single button with a menu of the same
  // actions.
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
        // A disabled item normally does not count as hovered. The flag is needed because the tip
        // is what explains why the entry is disabled.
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
    // The id is fixed and separate from the label, so the button remains the same item while the
    // queue time counts up.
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
  // The rollback choice goes to the service first, since the delay and prediction below are worked
  // out for it. All settings have to be sent before start_match is called.
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->user, m->np_rollback);
  int latency = 0;
  if (t->member_count && t->member_at) {
    const int n = t->member_count(t->user);
    for (int i = 0; i < n; ++i) {
      LobbyMember mem{};
      if (!t->member_at(t->user, i, &mem)) continue;
      np_seal(&mem);
      if (mem.is_local || !mem.name[0]) continue;
      // The slowest peer decides. The local player and entries without a name are skipped, and a
      // negative latency cannot lower the result. With peers at 40 and 90 ms the value is 90,
      // which gives a delay of 6 with or without rollback; with no measurement at all it stays 0.
      latency = std::max(latency, mem.latency_ms);
    }
  }
  int d = m->np_input_delay;
  // A delay set by hand is left alone, but d still holds it, so the prediction below is worked out
  // from the delay really in use. A computed value is also written to the model, so both sides
  // hold the same number.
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
    // The value sent is 1 unless the query for 1 answers true, in which case it is 0. Without a
    // query callback it is 1.
    t->set_start_option(t->user, query ? 0 : 1);
  }
  // A missing callback counts as a refusal, and so does any answer other than 0. The delay and
  // prediction sent before stay set.
  if (!t->start_match || t->start_match(t->user, &m->settings) != 0) {
    copy_text(m->np_status, sizeof m->np_status,
              "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  m->np_status[0] = '\0';
  // The launch may be ready as soon as the start is accepted. If it is not, the status only says
  // that the match is starting.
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
  // The whole footer works from this one snapshot, so the host, seat and mod checks below agree
  // with each other.
  np_lobby_snapshot(m, t, &snap);
  ImGui::SetCursorPos(ImVec2(x0, y0));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool leave = btn("Leave Lobby", ImVec2(150, 46));
  // The four colours are popped before the leave branch, which returns early; popping later would
  // leave them on the stack.
  ImGui::PopStyleColor(4);
  if (leave) {
    // The room's flags are cleared before the service is told to leave. The zero np_listing makes
    // the lobby page fetch a new list, and the return is needed because the snapshot describes a
    // room the player is no longer in.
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
  // The tooltip belongs to the item drawn just before it, so this call has to stay directly after
  // the button.
  kui_compat::SetTooltipDelayed(snap.is_host ? "Room address, match settings, and the mod plan"
                                             : "Room address and the settings the host chose");
  if (!snap.is_host) {
    const char* wait = "Waiting for the host to start…";
    ImGui::SetCursorPos(ImVec2(x0 + w - 210, y0 + (46 - ImGui::GetTextLineHeight()) / 2));
    txt_col(th->text_muted, wait);
    return;
  }
  ImGui::SetCursorPos(ImVec2(x0 + w - 210, y0));
  // PLAY needs two seated players and nobody without the mods. With one player seated and mods
  // missing, the tip names the missing player first.
  const bool enabled = snap.seated >= 2 && snap.missing_mods == 0;
  if (neon_cta("##lobby_play", "PLAY", ImVec2(210, 46), enabled, true)) start_match(m, t);
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(snap.seated < 2 ? "Waiting for another player to join"
                            : "Waiting for every player to install this lobby's mods");
}

// ---------------------------------------------------------------------------
// The player panel's seat number.

int np_local_seat_number(const LauncherModel* m) {
  const Table* t = np_table(m);
  if (!t || !t->user) return 1;
  NetplayLaunch launch{};
  // The record counts from 0, so local_player 0 is seat 1. A negative value is not a seat and
  // falls through to the search by name.
  if (t->launch_record && t->launch_record(t->user, &launch) && launch.valid && launch.local_player >= 0)
    return launch.local_player + 1;
  const char* local = m->settings.player_name[0] ? m->settings.player_name : call_text(t->stored_player_name, t->user);
  if (*local && t->member_count && t->member_at) {
    const int n = t->member_count(t->user);
    for (int i = 0; i < n; ++i) {
      LobbyMember mem{};
      if (!t->member_at(t->user, i, &mem)) continue;
      np_seal(&mem);
      // The first member with exactly this name is taken. Its slot counts from 0, so slot 2 gives
      // 3; without a slot its place in the list is used instead.
      if (std::strcmp(mem.name, local) == 0) return (mem.slot >= 0 ? mem.slot : i) + 1;
    }
  }
  if (t->is_host) t->is_host(t->user);
  return 1;
}

// Passing null goes back to the UI library's clock. The stamps are cleared because a time from one
// clock means nothing on another and could end a wait at once or stretch it.
void screens_netplay_set_clock(double (*clock)()) {
  s_pages.clock = clock;
  s_pages.quiet_signin_since = 0;
  s_pages.signin_waiting_since = 0;
}
