// The routines the netplay screens share, driven through the in-process fake
// service: model init, connection and listing, host addresses, error codes,
// the blocked list, launching, joining, the network settings file and the
// lobby view switch.
#include <gtest/gtest.h>

#include "fake_netplay.h"
#include "launcher/mod_filters.h"
#include "launcher/moderation.h"
#include "launcher/udp_ports.h"
#include "screens_harness.h"
#include "support.h"

namespace {

// Each test gets its own temporary directory, a new fake service and zeroed profile and settings.
// SetUp does not build the model, so a test can change p, s or net first and then call init() to
// have the model start from those values.
class Netplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared routines keep state for the whole process, such as the once-only load of the
    // network settings file. Tests run in one process, so without this reset the result of one
    // would depend on those before it.
    np_reset_process_state();
    kiln_moderation_load(dir.str().c_str());
    p.title = "Two Player Game";
    p.system_name = "SUPER NINTENDO";
    p.console_tag = "snes";
    p.player_count = 2;
    p.netplay_offered = 1;
    // The profile points at the fake's own table, so a slot that a test clears or replaces later,
    // even after init(), takes effect in the routines.
    p.netplay = &net.table;
  }
  // An ASSERT leaves only the function it stands in, so this helper has to return void, and a
  // failed init marks the test as failed without stopping the test body.
  void init() { ASSERT_EQ(launcher_model_init(m.m, &s, &p, nullptr), 1); }
  lt::TempDir dir;
  // Declared after dir because its initialiser reads dir. Members are destroyed in reverse order,
  // so the guard goes before the directory object does.
  lt::CwdGuard cwd{dir.str()};
  lt::FakeNetplay net;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
};

// The table is complete and the pointer is set, so only the netplay_offered flag can keep the
// routines quiet. The fake logs the calls it receives, and the empty log at the end is the proof.
TEST_F(Netplay, WithoutATableNothingIsCalled) {
  p.netplay_offered = 0;  // the table is there but not offered
  init();
  EXPECT_EQ(m->netplay_enabled, 0);
  // Init leaves the selection at -1, which np_join_selected turns away by itself. Index 0 gets
  // past that check, so the refusal has to come from netplay not being offered.
  m->np_selected_lobby = 0;
  np_connect_and_list(m.m);
  np_refresh_host_ip(m.m);
  np_ingest_last_error(m.m, &net.table);
  np_push_blocks(m.m);
  np_try_launch(m.m);
  np_join_selected(m.m);
  np_open_name_modal(m.m);
  np_automatch_queue(m.m, "");
  np_load_network_settings_once(m.m);
  np_lobby_view_switch(m.m);
  // Zero means nothing was saved. The check for the saves directory at the end confirms that no
  // part of the path was created either.
  EXPECT_EQ(np_save_network_settings(m.m), 0);
  lt::Harness h;
  for (int v : {0, 1, 3, 7}) {
    m->view = v;
    h.frame(m.m);
    EXPECT_FALSE(h.has("NETPLAY"));
  }
  // The message is built only when the assertion fails, which is when the log has a first entry.
  // On success front() is not evaluated on the empty vector.
  EXPECT_TRUE(net.calls.empty()) << net.calls.front();
  EXPECT_FALSE(std::filesystem::exists("saves"));
}

// The settings start with an empty player name, so the name stored by the service is taken, and
// the lobby name is derived from it: "Remembered" becomes "Remembered's Lobby".
TEST_F(Netplay, ModelInitTakesTheServiceNameAndDefaults) {
  net.stored_name = "Remembered";
  net.server_url = "lobby.test:9000";
  init();
  EXPECT_STREQ(m->settings.player_name, "Remembered");
  EXPECT_STREQ(m->np_name_edit, "Remembered");
  EXPECT_STREQ(m->lobby_name, "Remembered's Lobby");
  EXPECT_STREQ(m->np_lobby_server_url, "lobby.test:9000");
  EXPECT_STREQ(m->np_host_port, "7777");
  // A placeholder that stays until np_refresh_host_ip puts an address in its place.
  EXPECT_STREQ(m->np_host_ip, "Detecting...");
  EXPECT_STREQ(m->np_direct_host, "127.0.0.1");
  EXPECT_STREQ(m->np_direct_port, "7777");
  EXPECT_EQ(m->np_selected_lobby, -1);
  EXPECT_EQ(m->np_input_delay, 6);
  EXPECT_EQ(m->np_input_prediction, 10);
  EXPECT_EQ(m->np_rollback, 1);
  EXPECT_EQ(m->view, 0);
  // A name of the player's own wins over the service's.
  std::snprintf(s.player_name, sizeof s.player_name, "%s", "Mine");
  // Settings are read when a model is built, so the changed name needs a second model.
  lt::Model m2;
  ASSERT_EQ(launcher_model_init(m2.m, &s, &p, nullptr), 1);
  EXPECT_STREQ(m2->settings.player_name, "Mine");
}

// Starts the launcher while the service is already in a room. The profile and service values must
// be set before init(), which reads them to choose the first view and the room's settings.
TEST_F(Netplay, ReopeningIntoARoom) {
  net.in_room = true;
  net.rollback = 0;
  net.delay = 1;
  p.netplay_reopen_room = 1;
  p.netplay_room_address = "192.168.1.5:7790";
  init();
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_listing, 1);
  EXPECT_EQ(m->np_lan_room, 1);
  EXPECT_STREQ(m->np_lan_address, "192.168.1.5:7790");
  // The service's rollback value replaces the default of 1.
  EXPECT_EQ(m->np_rollback, 0);
  EXPECT_EQ(m->np_input_delay, 6);  // below 2 becomes 6
  // Init only goes as far as the lobby list, view 3. The switch asks the service whether it is in
  // a room and then moves on to view 7.
  np_lobby_view_switch(m.m);
  EXPECT_EQ(m->view, 7);
}

TEST_F(Netplay, ConnectAndList) {
  init();
  // Changed after init(), so the name the service receives below must come from the model's
  // current settings and not from s.
  std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "%s", "Ann");
  np_connect_and_list(m.m);
  EXPECT_EQ(net.player_name, "Ann");
  EXPECT_EQ(net.count("connect"), 1);
  EXPECT_EQ(net.count("refresh_lobbies"), 1);
  EXPECT_EQ(m->np_listing, 1);
  EXPECT_STREQ(m->np_status, "Connecting to lobby server…");
  // While connecting no second connect; once connected no status.
  np_connect_and_list(m.m);
  EXPECT_EQ(net.count("connect"), 1);
  net.connected = true;
  // Cleared by hand, so that an empty status afterwards shows the third call wrote nothing.
  m->np_status[0] = '\0';
  np_connect_and_list(m.m);
  EXPECT_EQ(net.count("connect"), 1);
  // Each of the three calls asks for the list, also the one made while still connecting. Only the
  // connect is held back.
  EXPECT_EQ(net.count("refresh_lobbies"), 3);
  EXPECT_STREQ(m->np_status, "");
}

// The account's name is used only when the account state is 2, signed in, and the name is not
// empty. In the other cases here the name from the settings is used.
TEST_F(Netplay, EffectiveNameFollowsTheAccount) {
  init();
  std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "%s", "Guest");
  net.account_name = "Signed";
  net.account = 1;
  EXPECT_STREQ(np_effective_name(m.m), "Guest");
  net.account = 2;
  EXPECT_STREQ(np_effective_name(m.m), "Signed");
  // Signed in but without a name: an empty string must not be shown, so the local name comes back.
  net.account_name.clear();
  EXPECT_STREQ(np_effective_name(m.m), "Guest");
  np_open_name_modal(m.m);
  EXPECT_EQ(m->np_name_open, 1);
  // The edit field is filled when the dialog opens, so it holds the name set after init().
  EXPECT_STREQ(m->np_name_edit, "Guest");
}

TEST_F(Netplay, HostAddresses) {
  init();
  auto addr = [](const char* a, const char* l) {
    HostAddress h{};
    lt::FakeNetplay::copy(h.address, a);
    lt::FakeNetplay::copy(h.label, l);
    return h;
  };
  // Two entries with the same address appear once; empty ones are skipped.
  net.addresses = {addr("10.0.0.2", "Wi-Fi"), addr("", "none"), addr("10.0.0.2", "again"), addr("10.0.0.3", "")};
  // The preferred address is the last in the list, so finding it in np_host_ip shows that the
  // preference was followed and not simply the first entry taken.
  std::snprintf(m->np_preferred_ip, sizeof m->np_preferred_ip, "%s", "10.0.0.3");
  np_refresh_host_ip(m.m);
  ASSERT_EQ(m->np_host_address_count, 2);
  EXPECT_STREQ(m->np_host_addresses[0].label, "Wi-Fi");
  EXPECT_STREQ(m->np_host_ip, "10.0.0.3");
  // A preferred address that is gone is replaced by the first.
  std::snprintf(m->np_preferred_ip, sizeof m->np_preferred_ip, "%s", "10.9.9.9");
  np_refresh_host_ip(m.m);
  EXPECT_STREQ(m->np_host_ip, "10.0.0.2");
  EXPECT_STREQ(m->np_preferred_ip, "10.0.0.2");
  // A record without terminators is read within its fields.
  HostAddress raw;
  // Fills both text fields to their last byte, so there is no terminator for a plain string copy
  // to stop at.
  std::memset(&raw, 'A', sizeof raw);
  net.addresses = {raw};
  np_refresh_host_ip(m.m);
  ASSERT_EQ(m->np_host_address_count, 1);
  EXPECT_EQ(std::strlen(m->np_host_addresses[0].address), 63u);
  EXPECT_EQ(std::strlen(m->np_host_addresses[0].label), 63u);
  // No list: the local address, labelled.
  net.addresses.clear();
  np_refresh_host_ip(m.m);
  ASSERT_EQ(m->np_host_address_count, 1);
  EXPECT_STREQ(m->np_host_addresses[0].label, "Local network");
  EXPECT_STREQ(m->np_host_ip, "192.168.1.20");
  // With neither a list nor a local address the field says so in words, which the Host Lobby
  // dialog does not accept as an address.
  net.local_addr.clear();
  np_refresh_host_ip(m.m);
  EXPECT_STREQ(m->np_host_ip, "Unavailable");
  // Optional slots may be null. They must be tested before the call and then count as a service
  // that has nothing to report.
  net.table.local_address = nullptr;
  net.table.host_address_at = nullptr;
  np_refresh_host_ip(m.m);
  EXPECT_STREQ(m->np_host_ip, "Unavailable");
}

// np_ingest_last_error takes the pending code from the service, turns it into text and clears it.
// Name errors go to the dialog where the name can be corrected instead of the status line.
TEST_F(Netplay, ErrorCodesBecomeMessagesOnce) {
  init();
  struct Case {
    const char* code;
    // Text from the matchmaking service. When it is not empty it is shown in place of the wording
    // for the code, as the two "cooldown" rows show.
    const char* automatch_error;
    const char* status;
  } const cases[] = {
      {"cooldown", "", "Matchmaking: Cooldown For Declining"},
      {"cooldown", "Wait 30 s", "Matchmaking: Wait 30 s"},
      {"abc", "", "Lobby error: abc"},
      {"%s%n%s", "", "Lobby error: %s%n%s"},
      {"need_players", "", "Need two players before starting."},
      {"game_mismatch", "", "This lobby is for a different game."},
  };
  // The row "%s%n%s" guards against using a code as a format string: it has to come out letter for
  // letter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    m->np_status[0] = '\0';
    net.error = c.code;
    net.automatch_err = c.automatch_error;
    np_ingest_last_error(m.m, &net.table);
    EXPECT_STREQ(m->np_status, c.status);
    // Shown once: the code was cleared.
    m->np_status[0] = '\0';
    np_ingest_last_error(m.m, &net.table);
    EXPECT_STREQ(m->np_status, "");
  }
  // A refused player name is emptied and the name dialog opened. The prompted flag is set as well,
  // which tells the page that the automatic prompt has been shown.
  std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "%s", "Bad");
  net.error = "name_rejected";
  np_ingest_last_error(m.m, &net.table);
  EXPECT_STREQ(m->np_name_error, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(m->settings.player_name, "");
  EXPECT_EQ(m->np_name_open, 1);
  EXPECT_EQ(m->np_name_prompted, 1);
  net.error = "lobby_name_rejected";
  np_ingest_last_error(m.m, &net.table);
  EXPECT_STREQ(m->np_lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_EQ(m->np_host_open, 1);
  // A code longer than any status is cut, never overrun.
  net.error = std::string(400, 'e');
  np_ingest_last_error(m.m, &net.table);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(std::string(m->np_status).rfind("Lobby error: eeee", 0), 0u);
  EXPECT_LT(std::strlen(m->np_status), sizeof m->np_status);
}

// Level 2 means blocked. The list is sent when there is a connection and either the list or the
// connection is new since the last push.
TEST_F(Netplay, BlockedListOncePerConnection) {
  init();
  kiln_moderation_set("b1", "B", 2);
  np_push_blocks(m.m);  // not connected: nothing goes out
  EXPECT_TRUE(net.blocked_sent.empty());
  net.connected = true;
  np_push_blocks(m.m);
  np_push_blocks(m.m);
  ASSERT_EQ(net.blocked_sent.size(), 1u);
  EXPECT_EQ(net.blocked_sent[0], "b1");
  kiln_moderation_set("b2", "C", 2);
  np_push_blocks(m.m);
  ASSERT_EQ(net.blocked_sent.size(), 2u);
  // A change sends the whole list again, joined with semicolons, not only the new id.
  EXPECT_EQ(net.blocked_sent[1], "b1;b2");
  net.connected = false;
  // This call, made while disconnected, is what lets the routine notice the break. Without it the
  // two connected calls would look like one connection, and the unchanged list would not be sent
  // again.
  np_push_blocks(m.m);
  net.connected = true;
  np_push_blocks(m.m);
  ASSERT_EQ(net.blocked_sent.size(), 3u);
  EXPECT_EQ(net.blocked_sent[2], "b1;b2");
}

// Launching goes from ready, to a valid record, to the lobby's mods, and only then to the action
// and launch_taken. A refusal at one step must leave the action at 0.
TEST_F(Netplay, LaunchNeedsAValidRecord) {
  init();
  net.ready = true;
  np_try_launch(m.m);
  EXPECT_EQ(m->action, 0);
  EXPECT_FALSE(net.called("launch_taken"));
  net.launch.valid = 1;
  net.launch.local_player = 1;
  // A byte far into the record, so that the memcmp below notices a copy that stops early.
  net.launch.service[227] = 0x5A;
  np_try_launch(m.m);
  EXPECT_EQ(m->action, 1);
  EXPECT_EQ(net.count("launch_taken"), 1);
  EXPECT_EQ(std::memcmp(m->settings.netplay_launch, &net.launch, sizeof net.launch), 0);
  // The host's mod system must put the lobby's mods on this machine first.
  struct Mods {
    static int refuse(void*, const char*) { return 0; }
    // The user pointer itself is the error text, so each row chooses its message by setting
    // mods.user.
    static const char* why(void* u) { return static_cast<const char*>(u); }
  };
  KilnLauncherCModCallbacks mods{};
  mods.apply_lobby_mods = Mods::refuse;
  mods.error_text = Mods::why;
  m->mods = &mods;
  struct Case {
    const char* error;
    const char* mod_error;
    const char* status;
  } const cases[] = {
      {"missing pack", "missing pack", "Cannot start: missing pack"},
      {"", "The mod operation failed.", "Cannot start: this lobby's mods could not be applied on this machine."},
  };
  for (const Case& c : cases) {
    m->action = 0;
    // Set again for each row, so that a row does not depend on what the attempt before it left
    // behind.
    net.ready = true;
    mods.user = const_cast<char*>(c.error);
    np_try_launch(m.m);
    EXPECT_EQ(m->action, 0);
    EXPECT_STREQ(m->mod_error, c.mod_error);
    EXPECT_STREQ(m->np_status, c.status);
  }
  // Still the one from the successful launch: a launch refused because of mods is not reported to
  // the service as taken.
  EXPECT_EQ(net.count("launch_taken"), 1);
  // The callbacks live on this function's stack, while the model belongs to the fixture and is
  // destroyed later.
  m->mods = nullptr;
  // Not ready: nothing is asked.
  m->action = 0;
  net.ready = false;
  const int records = net.count("launch_record");
  np_try_launch(m.m);
  EXPECT_EQ(net.count("launch_record"), records);
  EXPECT_EQ(m->action, 0);
}

TEST_F(Netplay, JoiningTheSelectedLobby) {
  init();
  np_join_selected(m.m);
  EXPECT_STREQ(m->np_status, "Select a lobby from the server list.");
  m->np_selected_lobby = 0;
  // Index 0 is selected but the list is empty, as when a lobby closes after it was picked.
  np_join_selected(m.m);
  EXPECT_STREQ(m->np_status, "Selected lobby is no longer available.");
  // In a "lan:" id the rest is the room's address, which is recorded as np_lan_address. The seats
  // come from the lobby's maximum, here 4.
  net.add_lobby("lan:192.168.1.5:7790", "LAN game", 1, 4);
  net.add_lobby("srv-1", "Online game", 1, 0).password_protected = 1;
  net.add_lobby("srv-2", "Broken", 1, 2);
  m->np_status[0] = '\0';
  np_join_selected(m.m);
  EXPECT_EQ(m->np_lan_room, 1);
  EXPECT_STREQ(m->np_lan_address, "192.168.1.5:7790");
  EXPECT_EQ(m->np_room_seats, 4);
  ASSERT_EQ(net.join_binds.size(), 1u);
  // Only the start of the port is checked, because no fake probe is installed here and the port
  // chosen depends on what is free on the machine.
  EXPECT_EQ(net.join_binds[0].rfind("0.0.0.0:77", 0), 0u);
  // A protected lobby opens the password dialog instead.
  std::snprintf(m->np_join_password, sizeof m->np_join_password, "%s", "old");
  m->np_selected_lobby = 1;
  np_join_selected(m.m);
  EXPECT_EQ(m->np_join_lobby_open, 1);
  EXPECT_STREQ(m->np_join_password, "");
  EXPECT_EQ(net.joined_ids.size(), 1u);
  m->np_selected_lobby = 2;
  net.join_result = -3;
  np_join_selected(m.m);
  EXPECT_STREQ(m->np_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  net.join_result = -1;
  np_join_selected(m.m);
  EXPECT_STREQ(m->np_status, "Could not join lobby.");
  // An online lobby without a seat count takes the game's players.
  net.join_result = 0;
  np_join_selected(m.m);
  // The LAN flag from the first join must not survive into an online room.
  EXPECT_EQ(m->np_lan_room, 0);
  EXPECT_EQ(m->np_room_seats, 2);
  // No guest port: nothing is joined.
  launcher_udp_set_probe([](int) { return false; });
  const size_t joins = net.joined_ids.size();
  np_join_selected(m.m);
  // The probe is shared by the whole process, so it is put back before the checks. The message
  // names 7778, one above the default host port, as the start of the guest's search.
  launcher_udp_set_probe(nullptr);
  EXPECT_STREQ(m->np_status, "No free UDP port near 7778. Try again.");
  EXPECT_EQ(net.joined_ids.size(), joins);
}

// A successful request clears the old status. A failure shows the service's own text when there is
// one, otherwise a general message.
TEST_F(Netplay, AutomatchQueue) {
  init();
  std::snprintf(m->np_status, sizeof m->np_status, "%s", "old");
  np_automatch_queue(m.m, "ranked");
  EXPECT_STREQ(m->np_status, "");
  net.automatch_result = 1;
  np_automatch_queue(m.m, "");
  EXPECT_STREQ(m->np_status, "Could not join the automatch queue.");
  net.automatch_err = "Queue closed";
  np_automatch_queue(m.m, "");
  EXPECT_STREQ(m->np_status, "Queue closed");
}

TEST_F(Netplay, NetworkSettingsFile) {
  init();
  std::snprintf(m->np_lobby_server_url, sizeof m->np_lobby_server_url, "%s", "lobby.a\npreferred_port=1");
  std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "%s", "10.0.0.9");
  std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", "7780");
  ASSERT_EQ(np_save_network_settings(m.m), 1);
  // A line break in a value cannot add a line of its own.
  EXPECT_EQ(lt::read_text(kNpNetworkSettingsPath), "lobby_url=lobby.a\npreferred_ip=10.0.0.9\npreferred_port=7780\n");
  // A finished save must not leave the file with the temporary name behind.
  EXPECT_FALSE(std::filesystem::exists(std::string(kNpNetworkSettingsPath) + ".tmp"));

  // Mixes line endings and adds an empty value, an unknown key and a line without "=". The two
  // usable values must still be read.
  lt::write_text(kNpNetworkSettingsPath,
                 "lobby_url=lobby.saved:1\r\npreferred_ip=\nunknown=1\npreferred_port=7781\nlobby_url\n");
  lt::Model m2;
  ASSERT_EQ(launcher_model_init(m2.m, &s, &p, nullptr), 1);
  // An address unlike the fake's usual one, so that finding it later shows the refresh ran.
  net.addresses.clear();
  net.local_addr = "10.1.1.1";
  np_load_network_settings_once(m2.m);
  EXPECT_STREQ(m2->np_lobby_server_url, "lobby.saved:1");
  EXPECT_EQ(net.server_url, "lobby.saved:1");
  EXPECT_STREQ(m2->np_host_port, "7781");
  // The empty preferred_ip left the address to the refresh.
  EXPECT_STREQ(m2->np_host_ip, "10.1.1.1");
  // Once per process.
  lt::write_text(kNpNetworkSettingsPath, "preferred_port=1\n");
  // Port 1 would be a valid value, so the unchanged 7781 means the file was not read a second
  // time.
  np_load_network_settings_once(m2.m);
  EXPECT_STREQ(m2->np_host_port, "7781");
}

TEST_F(Netplay, LobbyViewSwitch) {
  init();
  m->view = 3;
  np_lobby_view_switch(m.m);
  EXPECT_EQ(m->view, 3);
  net.in_room = true;
  // Set by hand so that the reset is visible. Entering a room clears it, and nothing synced for an
  // earlier room counts for the new one.
  g_lobby_settings_synced = true;
  np_lobby_view_switch(m.m);
  EXPECT_EQ(m->view, 7);
  EXPECT_FALSE(g_lobby_settings_synced);
  m->np_lobby_settings_open = 1;
  m->np_lan_room = 1;
  m->np_listing = 1;
  // When the room ends, the view goes back to the list and the room's flags and its open settings
  // dialog are cleared with it.
  net.in_room = false;
  np_lobby_view_switch(m.m);
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_lan_room, 0);
  EXPECT_EQ(m->np_lobby_settings_open, 0);
  EXPECT_EQ(m->np_listing, 0);
  // Without in_lobby, the LAN room flag stands in.
  net.table.in_lobby = nullptr;
  m->np_lan_room = 1;
  np_lobby_view_switch(m.m);
  EXPECT_EQ(m->view, 7);
}

}  // namespace
