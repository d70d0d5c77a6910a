// The netplay dialogs: Player Name with the account sign-in, Network
// Settings, Join Lobby, Join Direct, Automatch and Match found, Ignored &
// Blocked and Report Message, drawn in the dispatcher's order with the Host
// Lobby dialog (screens_netplay_host.cpp) among them.
//
// Everything the service or another player sends (names, addresses, errors,
// queue texts) is data: records are sealed (np_seal) before they are read,
// texts are drawn with TextUnformatted, and rows are told apart with PushID,
// never with a label made from what was received.
#include "launcher/screens/screens_netplay_dialogs.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/moderation.h"
#include "launcher/screens/netplay_shared.h"
#include "launcher/screens/screens_netplay_host.h"
#include "launcher/screens/screens_netplay_ui.h"
#include "launcher/screens/screens.h"
#include "launcher/udp_ports.h"
#include "launcher/util.h"

using namespace np_ui;

namespace {

using launcher_util::copy_text;

// ---------------------------------------------------------------------------
// Player Name.

void save_player_name(LauncherModel* m, const Table* t, bool signed_in) {
  // An empty name changes nothing and leaves the dialog open. The Save button and the Enter key in
  // draw_player_modal test the same thing before calling.
  if (!m->np_name_edit[0]) return;
  // A nonzero result means the name is refused: the message goes to np_name_error, which the
  // dialog draws on its next frame. A service without check_name skips this test.
  if (t->check_name && t->check_name(t->user, m->np_name_edit)) {
    copy_text(m->np_name_error, sizeof m->np_name_error, kNpNameRejected);
    return;
  }
  // For an account the service has to take the new name first; a refusal leaves everything as it
  // was. This path touches neither settings.player_name nor the lobby name.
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
  // Built before settings.player_name is overwritten below, because afterwards the old name could
  // no longer be compared. When the effective name goes from Ann to Bob, a lobby called "Ann's
  // Lobby" becomes "Bob's Lobby", while "Friday games" stays.
  std::snprintf(old_default, sizeof old_default, "%s's Lobby", np_effective_name(m));
  const bool was_default = !m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0;
  copy_text(m->settings.player_name, sizeof m->settings.player_name, m->np_name_edit);
  if (was_default) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", np_effective_name(m));
  if (t->set_player_name) t->set_player_name(t->user, m->settings.player_name);
  m->np_name_open = 0;
}

// Draws the account part according to account_state, then the name field shared by guests and
// accounts. The signed_in flag found on the way decides which path save_player_name takes.
void draw_player_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Player Name", m->np_name_open)) return;
  bool signed_in = false;
  // Without both callbacks and a server that offers sign-in, the account part is left out and
  // signed_in stays false, so saving follows the guest path.
  if (t->account_state && t->sign_in_offered && t->sign_in_offered(t->user)) {
    const int state = t->account_state(t->user);
    // State 2 is signed in and 1 is waiting for the browser; any other value shows the sign-in
    // offer, with state 3 adding the service's error beneath it.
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
        // Nonzero means the sign-in did not start. The service's own error text is preferred, with
        // a fixed sentence when it is empty.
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
  // With EnterReturnsTrue the call returns true on Enter only, not on each edit, which is why
  // edits are detected separately below.
  if (ImGui::InputText("##player_name", m->np_name_edit, sizeof m->np_name_edit,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    enter = true;
  }
  // IsItemEdited refers to the last submitted item, so this must stay right after the input.
  // Typing removes the complaint about the earlier name.
  if (ImGui::IsItemEdited()) m->np_name_error[0] = '\0';
  screens_log_item("##player_name");
  if (m->np_name_error[0]) {
    char buf[256];
    // The error may be text copied from the service's account_error, so it is converted for
    // display like other received text.
    emoji_display(m->np_name_error, buf, sizeof buf);
    txt_wrap(th->warn, buf, 320);
  }
  if (btn("Cancel", ImVec2(120, 0))) {
    const char* eff = np_effective_name(m);
    // The field edits np_name_edit in place, so Cancel has to put the name in effect back, or the
    // discarded text would still be there at the next opening.
    copy_text(m->np_name_edit, sizeof m->np_name_edit, eff ? eff : "");
    m->np_name_error[0] = '\0';
    m->np_name_open = 0;
    // A player who cancels without having a name is taken to view 0, and np_name_prompted is reset
    // along with it.
    if (!has_text(eff)) {
      m->np_name_prompted = 0;
      launcher_model_set_view(m, 0);
    }
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_name_edit[0]);
  // BeginDisabled blocks only the button. Enter was caught by the input above it, so the
  // empty-name test is repeated for that route.
  if (btn("Save", ImVec2(120, 0)) || (enter && m->np_name_edit[0])) save_player_name(m, t, signed_in);
  ImGui::EndDisabled();
  // Reached on every path once flag_modal has returned true. The buttons only zero the flag, and
  // it is passed on here after they have run; the other flag dialogs follow the same pattern.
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
    // The input writes straight into the model's copy, so Cancel reloads the address the service
    // is still using.
    copy_text(m->np_lobby_server_url, sizeof m->np_lobby_server_url, call_text(t->lobby_server_url, t->user));
    m->np_network_settings_open = 0;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_lobby_server_url[0]);
  const bool save = btn("Save", ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter is not covered by the disabled state of the button, so the empty check is made again for
  // both routes.
  if ((save || enter) && m->np_lobby_server_url[0]) {
    // The service must have the new address before np_connect_and_list runs, or the list could be
    // fetched using the previous one.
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
  // Zeroed first because a direct join fills only the front of the record; the remaining fields,
  // such as max_players, then read as 0.
  LobbyInfo lobby{};
  if (direct) {
    // A bare IPv6 host gets brackets, so the port stays apart from it.
    const bool bare_v6 = std::strchr(m->np_direct_host, ':') && m->np_direct_host[0] != '[';
    char text[96];
    // Host "gamepc" with port "7778" gives "lan:gamepc:7778". A host containing a colon and no
    // leading bracket gives "lan:[host]:port". Text that would pass the buffer's end is cut by
    // snprintf.
    std::snprintf(text, sizeof text, bare_v6 ? "lan:[%s]:%s" : "lan:%s:%s", m->np_direct_host, m->np_direct_port);
    // The service reads the address text at the start of the record; it may
    // run past the id field into the name field, never further.
    static_assert(sizeof text <= offsetof(LobbyInfo, players));
    std::memcpy(&lobby, text, sizeof text);
  } else {
    // The row is fetched again by its index at the moment of joining. If the service no longer
    // supplies it, nothing is attempted and the dialog stays open.
    if (!t->lobby_at || !t->join_lobby || !t->lobby_at(t->user, m->np_selected_lobby, &lobby)) return;
    np_seal(&lobby);
  }
  if (!t->join_lobby) return;
  char bind[64];
  // The local UDP address for the guest must be ready before join_lobby, which receives it as its
  // last argument. On failure no join is attempted.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    copy_text(m->np_status, sizeof m->np_status, "No free UDP port near 7778. Try again.");
    return;
  }
  const int rc = t->join_lobby(t->user, &lobby, m->np_join_password, bind);
  if (rc != 0) {
    // Only -2 and -3 have their own meaning; any other nonzero code gets the general text. The
    // dialog's flag is left alone, so it stays open and shows np_status on the next frame.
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
  // The record is read from its start because a direct address may continue beyond the id field.
  // Testing the prefix instead of the direct flag also catches LAN rows picked from the list.
  const char* id = reinterpret_cast<const char*>(&lobby);
  if (std::strncmp(id, "lan:", 4) == 0) {
    m->np_lan_room = 1;
    // Skips the four characters of the prefix, so "lan:gamepc:7778" is kept as "gamepc:7778".
    copy_text(m->np_lan_address, sizeof m->np_lan_address, id + 4);
  } else {
    m->np_lan_room = 0;
    m->np_lan_address[0] = '\0';
  }
  // A listed lobby with max_players 4 gives 4 seats. A direct join, or a row reporting 0 or 1,
  // uses the local player_count held to 2 through 8, so a count of 1 gives 2.
  m->np_room_seats = (!direct && lobby.max_players > 1) ? lobby.max_players : std::clamp(m->player_count, 2, 8);
  m->np_status[0] = '\0';
  if (direct) {
    m->np_join_direct_open = 0;
  } else {
    m->np_join_lobby_open = 0;
  }
}

// Asks for the password of the lobby selected in the list. The password and status texts are the
// same model fields that Join Direct uses.
void draw_join_lobby_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Join Lobby", m->np_join_lobby_open)) return;
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(tr("Password"), m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
  screens_log_item("Password");
  // Holds the reason for the last failed attempt; join_from_dialog clears it on success.
  if (m->np_status[0]) txt_col(th->warn, m->np_status);
  if (btn("Cancel", ImVec2(120, 0))) m->np_join_lobby_open = 0;
  ImGui::SameLine();
  if (btn("Join", ImVec2(120, 0))) join_from_dialog(m, t, false);
  end_flag_modal(m->np_join_lobby_open);
}

// Collects host, port and password, then hands over to join_from_dialog, which builds the address
// text from them without checking either part itself.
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
  // The decimal filter still lets signs and dots through, so the text also has to pass
  // np_port_text_valid before the join button is enabled.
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
  // Lists the queues by index on every frame. Choosing one passes its id to np_automatch_queue and
  // closes the dialog; the later offer appears in draw_match_found_modal.
  if (!flag_modal("Automatch", m->np_automatch_open)) return;
  txt_wrap(th->text,
           "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
           "queueing here, so neither side can change them once a pair is found.",
           460);
  const int n = call_int(t->automatch_queue_count, t->user);
  // A service without the count callback and a server with zero queues end in the same message.
  if (!t->automatch_queue_count || n <= 0) {
    txt_col(th->warn, "This server has no automatch queues.");
  } else {
    for (int i = 0; i < n && t->automatch_queue_at; ++i) {
      AutomatchQueue q{};
      // A queue that cannot be read is skipped without ending the list. This comes before PushID,
      // so the ID stack stays balanced.
      if (!t->automatch_queue_at(t->user, i, &q)) continue;
      np_seal(&q);
      ImGui::PushID(i);
      char label[128];
      // A queue without a name is shown by its id.
      emoji_display(q.name[0] ? q.name : q.id, label, sizeof label);
      // The queue's name is the button's text, not its id.
      const bool pressed = ImGui::Button("##queue", ImVec2(280, 34));
      // The button's rectangle must be read before another item is submitted. A text 100 wide
      // starts at (280 - 100) / 2 = 90; one 300 wide would start at -10, so the minimum of 6
      // applies and it begins inside the button.
      const ImVec2 a = ImGui::GetItemRectMin();
      const ImVec2 ts = ImGui::CalcTextSize(label);
      ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + std::max(6.0f, (280 - ts.x) / 2), a.y + (34 - ts.y) / 2),
                                          ImGui::GetColorU32(ImGuiCol_Text), label);
      screens_log_item(label);
      if (pressed) {
        np_automatch_queue(m, q.id);
        // Only the flag changes here. The row is finished and PopID still runs.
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

// Unlike the other dialogs here, this one follows the service's automatch_state instead of a flag
// set by a button, so it must be called every frame to notice an offer arriving or ending.
void draw_match_found_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  const int state = call_int(t->automatch_state, t->user);
  // In state 2 the local player has yet to answer; in state 3 the answer is given and the other
  // player's is awaited.
  const bool offer_live = state == 2 || state == 3;
  if (!offer_live) {
    m->np_match_found_shown = 0;  // an open dialog closes below
  } else if (!m->np_match_found_shown) {
    // Makes OpenPopup run once per offer, not on every frame. The mark is cleared when the offer
    // ends, so the next one opens the dialog again.
    m->np_match_found_shown = 1;
    ImGui::OpenPopup("Match found");
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // EndPopup may be called only when this returns true, hence the plain return.
  if (!kui_compat::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  screens_log_item("Match found");
  // CloseCurrentPopup works only between begin and end, so a dialog whose offer has ended is begun
  // once more just to be closed.
  if (!offer_live) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  MatchOffer offer{};
  // The state can be live without readable details. The dialog then shows general wording and
  // still lets the player answer.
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
    // A negative latency means there is no estimate; 0 counts as a real value.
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
      // The countdown changes to the warning colour at 5 seconds or fewer.
      txt_col(offer.seconds_left > 5 ? th->text : th->warn, line);
    }
    // The answer is 1 for accept and 0 for decline. Nothing is closed here: the next frame reads
    // the new automatch_state and either shows the waiting text or closes the dialog.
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
  // Works on the kiln_moderation list and not on the service table, which is why it takes no
  // table.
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
        // An entry that cannot be read is left out, and the rows after it are still drawn.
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
        // Popped before the removal is handled, because the break below would otherwise leave the
        // row's ID on the stack.
        ImGui::PopID();
        if (remove) {
          // Level 0 takes the entry off the list. The entry is addressed by its id, so a row shown
          // as "(unknown)" can be removed too. The remaining rows appear again on the next frame.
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

// The code is what the service receives; the label is shown to the player through tr, so
// translating it does not alter the report.
struct Reason {
  const char* code;
  const char* label;
};
// np_report_reason is an index into this table, so the order ties a stored choice to its code. Its
// length is repeated as 6 and 7 in draw_report_modal and must change along with it.
const Reason kReasons[7] = {{"harassment", "Harassment"},
                            {"hate_speech", "Hate speech"},
                            {"threats", "Threats"},
                            {"sexual_content", "Sexual content"},
                            {"spam", "Spam"},
                            {"cheating_claim", "Cheating claim"},
                            {"other", "Something else"}};

// Reports the one message whose id is in np_report_message_id. The player's name is only displayed
// and is not passed to report_messages.
void draw_report_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  if (!flag_modal("Report Message", m->np_report_open, 520)) return;
  txt_col(th->text_muted, "Reporting a message from");
  ImGui::SameLine(0, 5);
  data_text(th->text, m->np_report_player, 128);
  // Brings the index into range before the table is read below; -1 or 7, for example, becomes 0,
  // "Harassment".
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
  // Keeps the button from being pressed without a message id or without the callback, which the
  // call below uses unchecked.
  ImGui::BeginDisabled(!t || !t->report_messages || !m->np_report_message_id[0]);
  if (btn("Send Report", ImVec2(150, 0))) {
    // report_messages takes an array of ids and a count; this dialog passes exactly one.
    const char* ids[1] = {m->np_report_message_id};
    // Nonzero means failure: the dialog stays open with the reason and note kept for another try.
    // On success it closes, so the confirmation goes to np_status instead.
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

// Without a service table no dialog is drawn, so the functions called below can use the table
// without testing it, though single callbacks in it may still be null.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th) {
  const Table* t = np_table(m);
  if (!t) return;
  draw_player_modal(m, th, t);
  draw_network_settings_modal(m, th, t);
  np_draw_host_modal(m, th, t);
  draw_join_lobby_modal(m, th, t);
  draw_join_direct_modal(m, th, t);
  draw_automatch_modal(m, th, t);
  draw_match_found_modal(m, th, t);
  draw_moderation_modal(m, th);
  draw_report_modal(m, th, t);
}
