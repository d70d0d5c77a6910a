// The Host Lobby dialog: the lobby's name, type, seats, spectators,
// advertised address, port and password, and Create Lobby with its port
// checks.
//
// The addresses and their labels come from the service and are drawn as
// text over items whose ids are row numbers.
#include "launcher/screens/screens_netplay_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/screens/netplay_shared.h"
#include "launcher/screens/screens_netplay_ui.h"
#include "launcher/screens/screens.h"
#include "launcher/udp_ports.h"
#include "launcher/util.h"

using namespace np_ui;

// Kept from frame to frame: create_lobby writes a failure here and np_draw_host_modal shows it
// below the buttons. It is emptied on success, on Cancel, and whenever the dialog's draw call
// finds np_host_open unset, so a reopened dialog starts without an old message.
char g_host_create_status[160] = {};

// The range test sits inside the loop so a long run of digits stops early and cannot overflow v.
// "70000" fails on its last digit, when v goes from 7000 to 70000. "0" gets through the loop and
// fails the final test, "007" counts as 7, and a sign, a space, an empty text or null gives 0.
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

namespace {

using launcher_util::copy_text;

// np_host_ip can hold one of these two status words in place of an address. Either word, or an
// empty text, keeps Create Lobby disabled. The pointer must not be null.
bool host_ip_known(const char* ip) {
  return ip[0] && std::strcmp(ip, "Unavailable") != 0 && std::strcmp(ip, "Detecting...") != 0;
}

// A labelled address reads "label (address)", an unlabelled one is shown bare; snprintf cuts the
// labelled text to size.
void address_label(const HostAddress& a, char* out, size_t size) {
  if (a.label[0]) {
    std::snprintf(out, size, "%s (%s)", a.label, a.address);
  } else {
    copy_text(out, size, a.address);
  }
}

// Each return before the last step leaves np_host_open set, so the dialog stays up and the player
// can correct the input. A rejected name goes to np_lobby_name_error, which is drawn under the
// name field; the other messages go to g_host_create_status.
void create_lobby(LauncherModel* m, const Table* t) {
  // A nonzero result means the name is rejected. An empty name skips the check because "Netplay
  // Lobby" takes its place further down.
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
  // The outcome is not tested here; is_connected is asked after the lobby exists, to decide which
  // kind of room it is.
  if (!lan_only) np_connect_and_list(m);
  char port_text[16];
  copy_text(port_text, sizeof port_text, m->np_host_port[0] ? m->np_host_port : "7777");
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s", m->np_host_ip[0] ? m->np_host_ip : "127.0.0.1");
  // The port is written into the endpoint text and then read back from it, so the port checks
  // below and the service work from the same number.
  if (launcher_endpoint_set_port(endpoint, sizeof endpoint, std::atoi(port_text)) != 0) {
    std::snprintf(g_host_create_status, sizeof g_host_create_status, "No free UDP port near %s. Try again.", port_text);
    return;
  }
  const int port = launcher_endpoint_port(endpoint);
  char busy_online[160], busy_lan[160];
  std::snprintf(busy_online, sizeof busy_online, "No free UDP port near %s. Try again.", port_text);
  std::snprintf(busy_lan, sizeof busy_lan, "Port %s is already in use. Choose a different port for this LAN lobby.",
                port_text);
  // An online lobby may move to another port: if 7777 is busy and the search returns 7779, the
  // endpoint is rewritten to 7779. A LAN lobby keeps the typed port or is refused, and its message
  // asks the player for a different one.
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
  // A player_count of 1 gives a limit of 2 and 12 gives 8. The limit is therefore never below 2,
  // which the next clamp needs because std::clamp requires its low bound not to exceed its high
  // bound.
  const int limit = std::clamp(m->player_count, 2, 8);
  m->netplay_seats = std::clamp(m->netplay_seats, 2, limit);
  // The match settings are handed over before create_lobby, so the service already has them when
  // the lobby comes into being.
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->user, m->np_rollback);
  if (t->set_input_prediction) t->set_input_prediction(t->user, m->np_input_prediction);
  if (t->set_input_delay) t->set_input_delay(t->user, m->np_input_delay);
  const int rc =
      t->create_lobby(t->user, name, endpoint, m->np_host_password, &m->settings, lan_only ? 1 : 0, m->netplay_seats);
  endpoint[sizeof endpoint - 1] = '\0';
  // This code is reported as a busy port, which can still happen after the checks above because
  // the port may be taken in between.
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
  // The port and the preferred address must be in the model before np_save_network_settings, which
  // is given nothing but the model.
  copy_text(m->np_preferred_ip, sizeof m->np_preferred_ip, m->np_host_ip);
  np_save_network_settings(m);
  m->np_room_seats = m->netplay_seats;
  g_host_create_status[0] = '\0';
  // A lobby meant to be online is also treated as a LAN room when the service is not connected;
  // the Lobby Settings dialog then shows addresses instead of the lobby server.
  m->np_lan_room = (lan_only || !call_int(t->is_connected, t->user)) ? 1 : 0;
  m->np_host_open = 0;
}

}  // namespace

void np_draw_host_modal(LauncherModel* m, const LauncherTheme* th, const Table* t) {
  // This stands before flag_modal because the function returns there while the dialog is closed.
  if (!m->np_host_open) g_host_create_status[0] = '\0';
  if (!flag_modal("Host Lobby", m->np_host_open, 520)) return;
  txt_col(th->text_muted, "Lobby name");
  ImGui::SetNextItemWidth(430);
  // The first edit drops the rejection, since it was about the previous text.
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
  // B is the highest seat count on offer, from 2 to 8: a player_count of 5 offers 2, 3, 4 and 5.
  // With two players or fewer, or with a lobby type row that sets the seats itself, there is
  // nothing to choose and the list is locked.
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
    // The clamp bounds both loops over the address list. With fewer than two addresses there is no
    // choice to make, so a read-only field replaces the list.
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
    // Saving waits until the field is left after a change, so the settings are not written on each
    // key press.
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
  // Kept apart from can_create because the tooltip explains only a disc problem, not a bad port or
  // a missing address.
  const bool media_ok = launcher_model_netplay_disc_ok(m) != 0;
  const bool can_create = np_port_text_valid(m->np_host_port) && host_ip_known(m->np_host_ip) && media_ok;
  ImGui::BeginDisabled(!can_create);
  if (btn("Create Lobby", ImVec2(150, 0))) create_lobby(m, t);
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is given, and the explanation is
  // needed exactly while the button is disabled.
  if (!media_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(disc_message(m, "Mount the supported .cue dump for netplay."));
  if (g_host_create_status[0]) txt_wrap(th->warn, g_host_create_status, 430);
  end_flag_modal(m->np_host_open);
}
