// The netplay pages before a room, their footers, the Host Lobby dialog and
// the netplay dialogs, drawn headless over the in-process fake service.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_netplay.h"
#include "launcher/moderation.h"
#include "launcher/screens/screens_netplay.h"
#include "launcher/udp_ports.h"
#include "screens_harness.h"
#include "support.h"

namespace {

// The time in seconds that the pages see through fake_clock. Tests move it by hand, so waits of
// five or ten seconds take no real time.
double g_now = 0;
double fake_clock() { return g_now; }

// Ports listed here are reported as busy and the rest as free, so the results do not depend on the
// machine running the tests.
std::set<int> g_busy_ports;
bool fake_probe(int port) { return g_busy_ports.count(port) == 0; }

// What create_lobby was handed, and a port the service moves the room to.
struct CreateCall {
  // The texts are copies, because the endpoint buffer passed to create_lobby can be rewritten
  // after the call is recorded. The numbers start at -1, so a value that was not filled in does
  // not pass for a 0 or a real count.
  std::string name, endpoint, password;
  int lan_only = -1, max_players = -1;
};
std::vector<CreateCall> g_creates;
int g_service_port = 0;

// Draws pages through the harness and checks the items it logs. The clock, the port probe and
// create_lobby are replaced, so time, ports and hosting results are in the test's hands. Changes
// to p or s must come before init().
class NetplayPages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100;
    g_busy_ports.clear();
    g_creates.clear();
    g_service_port = 0;
    screens_netplay_set_clock(fake_clock);
    launcher_udp_set_probe(fake_probe);
    np_reset_process_state();
    kiln_moderation_load(dir.str().c_str());
    p.title = "Test Game";
    p.system_name = "NINTENDO 64";
    p.player_count = 4;
    p.netplay_offered = 1;
    p.netplay = &net.table;
    // With a name present the automatic name prompt stays away. Tests of the prompt empty this
    // field before calling init().
    std::snprintf(s.player_name, sizeof s.player_name, "%s", "Ann");
    // The slot is a plain function pointer, so the lambda captures nothing. It reaches the fake
    // through the user pointer and the test's settings through globals.
    net.table.create_lobby = [](void* u, const char* name, char* endpoint, const char* password,
                                const LauncherSettings*, int lan_only, int max_players) {
      auto* f = static_cast<lt::FakeNetplay*>(u);
      // The replacement bypasses the fake's own function, so it has to make the log entry itself.
      f->calls.emplace_back("create_lobby");
      // Recorded before the next line may change the port, so g_creates holds the endpoint exactly
      // as the dialog sent it.
      g_creates.push_back({name, endpoint, password, lan_only, max_players});
      // The service answers by editing the caller's endpoint buffer in place. This happens only
      // when the creation succeeds and a test has set g_service_port.
      if (f->create_result == 0 && g_service_port) launcher_endpoint_set_port(endpoint, 96, g_service_port);
      // Being in a room is what makes the dispatcher switch to view 7 on the next frame.
      if (f->create_result == 0) f->in_room = true;
      return f->create_result;
    };
  }
  void TearDown() override {
    // Both hooks are shared by the whole process and would otherwise reach into tests outside this
    // fixture.
    screens_netplay_set_clock(nullptr);
    launcher_udp_set_probe(nullptr);
  }
  void init() { ASSERT_EQ(launcher_model_init(m.m, &s, &p, nullptr), 1); }
  // Opens a page and draws it twice (the first frame may open dialogs).
  void show(int view, float w = 1280, float height = 800) {
    // The default width of 1280 has room for the online panel and the full footer. Tests of narrow
    // layouts pass their own width.
    m->view = view;
    h.frame(m.m, w, height);
    h.frame(m.m, w, height);
  }
  // Signed in to the online service, on the lobby list.
  void show_lobby_list() {
    init();
    m->np_kind = 2;
    // Set before the page is drawn, so that it lists lobbies at once and shows no connecting
    // message.
    net.connected = true;
    show(3);
  }
  bool enabled(const std::string& label) const {
    // A label that was not drawn also gives false. A test that needs a visible but disabled item
    // has to check its presence separately.
    const LoggedItem* it = h.find(label);
    return it && it->enabled;
  }

  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::FakeNetplay net;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::Harness h;
};

// Here both the flag is off and the table is null, so a page that reached for a slot without
// checking would crash. Beyond the dashboard and list it also visits the mode and sign-in pages,
// views 8 and 9.
TEST_F(NetplayPages, WithoutAServiceNothingOfNetplayIsOffered) {
  p.netplay_offered = 0;
  p.netplay = nullptr;
  init();
  for (int view : {0, 3, 8, 9}) {
    show(view);
    EXPECT_FALSE(h.has("NETPLAY")) << view;
    EXPECT_FALSE(h.has("LOBBIES")) << view;
    EXPECT_FALSE(h.has("LAN / Direct IP")) << view;
    EXPECT_FALSE(h.has("SIGN IN")) << view;
  }
  EXPECT_TRUE(net.calls.empty());
}

TEST_F(NetplayPages, TheNetplayButtonLeadsToTheModePage) {
  init();
  show(0);
  ASSERT_TRUE(h.has("NETPLAY"));
  h.click(m.m, "NETPLAY");
  EXPECT_EQ(m->view, 8);
  // The click changes only the view. The new page's items reach the log with the next frame, so
  // the checks below need this one.
  h.frame(m.m);
  EXPECT_TRUE(h.has("How do you want to play? You can change this any time by coming back here."));
  EXPECT_FALSE(h.has("PLAY"));  // the mode page's footer has no Play
  h.click(m.m, "< Back");
  EXPECT_EQ(m->view, 0);
}

TEST_F(NetplayPages, ModeCardsWithoutSignIn) {
  // A service without this slot has no sign-in. The card then leads straight to the lobby list,
  // np_kind 2, without passing the sign-in page.
  net.table.account_state = nullptr;
  init();
  show(8);
  EXPECT_TRUE(
      h.has("Find players on the lobby server. This server does not offer sign-in, so you will play as a "
            "guest."));
  EXPECT_TRUE(enabled("Online Netplay"));
  h.click(m.m, "Online Netplay");
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_kind, 2);

  show(8);
  // LAN play uses the same view as online play. Only np_kind, 1 here, tells them apart, and it
  // decides what the list and footer offer.
  h.click(m.m, "LAN / Direct IP");
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_kind, 1);
}

// Account states used by the pages: 0 is signed out, 1 is a sign-in being checked, 2 is signed in
// and 3 is a failed sign-in.
TEST_F(NetplayPages, ModeCardWithSignIn) {
  init();
  // A saved sign-in being checked: the card waits five seconds.
  net.account = 1;
  show(8);
  EXPECT_FALSE(enabled("Online Netplay"));
  EXPECT_TRUE(h.has("Checking your saved sign-in…"));
  // From 100 to 105.5 on the fake clock, just past the five-second wait. The state is still 1, so
  // it is time alone that enables the card.
  g_now += 5.5;
  h.frame(m.m);
  EXPECT_TRUE(enabled("Online Netplay"));
  EXPECT_TRUE(h.has("Still checking your saved sign-in — you can continue as a guest."));
  h.click(m.m, "Online Netplay");
  // Not signed in yet, so the card leads to the sign-in page and not to the list.
  EXPECT_EQ(m->view, 9);

  // Signed in: the name shows and the card goes straight to the list.
  net.account = 2;
  net.account_name = "Ann the Great";
  show(8);
  EXPECT_TRUE(h.has("Signed in as"));
  EXPECT_TRUE(h.has("Ann the Great"));
  h.click(m.m, "Online Netplay");
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_kind, 2);

  // A failed sign-in says why.
  net.account = 3;
  net.account_error = "browser closed";
  show(8);
  EXPECT_TRUE(h.has("Not signed in — browser closed"));
}

TEST_F(NetplayPages, SignInPageRetryAfterTenSeconds) {
  init();
  net.account = 1;
  show(9);
  EXPECT_TRUE(h.has("Waiting for Discord…"));
  // The clock is now at 109, nine seconds after the page was first drawn, so the button must still
  // be missing. The next step brings it to 110.5 and past the limit.
  g_now += 9;
  h.frame(m.m);
  EXPECT_FALSE(h.has("Retry Discord Sign In"));
  g_now += 1.5;
  h.frame(m.m);
  ASSERT_TRUE(h.has("Retry Discord Sign In"));
  h.click(m.m, "Retry Discord Sign In");
  EXPECT_EQ(net.count("begin_sign_in"), 1);
  EXPECT_FALSE(h.has("Retry Discord Sign In"));  // the wait starts again

  // State 0 means nobody is signing in, so the page offers the first sign-in button and not the
  // retry.
  net.account = 0;
  h.frame(m.m);
  h.click(m.m, "Sign in with Discord");
  EXPECT_EQ(net.count("begin_sign_in"), 2);
  h.click(m.m, "Back");
  EXPECT_EQ(m->view, 8);

  net.account = 2;
  // Once signed in the page has nothing to ask. Drawing it is enough to move on to the online
  // list, without a click.
  show(9);
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_kind, 2);
}

TEST_F(NetplayPages, EmptyLobbyList) {
  show_lobby_list();
  EXPECT_TRUE(h.has("LOBBIES"));
  EXPECT_TRUE(h.has("No lobbies yet - host one."));
  EXPECT_TRUE(net.called("refresh_lobbies"));
  ASSERT_FALSE(net.scopes.empty());
  // The page passes its np_kind to the service as the scope of the list: 2 for online here, 1 in
  // the LAN test.
  EXPECT_EQ(net.scopes.back(), 2);
}

// Names come from other players, so a row must show them as plain text whatever they contain, and
// must not read past a field that has no terminator.
TEST_F(NetplayPages, LobbyRowsAreDrawnAsData) {
  init();
  m->np_kind = 2;
  net.connected = true;
  net.add_lobby("l1", "Ann's Lobby", 1, 4).latency_ms = 42;
  // The reference is used before the next add_lobby call, so it does not matter whether adding a
  // lobby moves the ones already stored.
  LobbyInfo& locked = net.add_lobby("l2", "Tether", 2, 4);
  locked.kind = 1;
  locked.password_protected = 1;
  // An empty name and a maximum of 0. The row shows "Unnamed lobby" and "1/4", where the 4 is the
  // game's player_count.
  LobbyInfo& spectators = net.add_lobby("l3", "", 1, 0);
  spectators.spectators_allowed = 1;
  spectators.spectator_places = 4;
  spectators.spectators_present = 1;
  // A name with format directives and an id marker, and one that fills its
  // field without an end.
  net.add_lobby("l4", "%s%n%d ##x", 1, 2);
  LobbyInfo& unended = net.add_lobby("l5", "", 1, 2);
  std::memset(unended.name, 'Z', sizeof unended.name);
  show(3);
  EXPECT_FALSE(h.has("No lobbies yet - host one."));
  EXPECT_TRUE(h.has("Ann's Lobby"));
  EXPECT_TRUE(h.has("1/4"));
  EXPECT_TRUE(h.has("42 ms"));
  EXPECT_TRUE(h.has("—"));
  // The tags are put after the name: the first for lobby kind 1, the second for a password.
  EXPECT_TRUE(h.has("Tether  [PSX-Tether] [locked]"));
  EXPECT_TRUE(h.has("Unnamed lobby"));
  EXPECT_TRUE(h.has("1/4")) << "a maximum below 2 is the game's player count";
  EXPECT_TRUE(h.has("No"));
  // Read as a format string the name would lose its directives, and ImGui hides what follows "##"
  // in a label. The full text in the log rules out both.
  EXPECT_TRUE(h.has("%s%n%d ##x"));
  EXPECT_TRUE(h.has(std::string(95, 'Z')));  // cut within its field, then to 96 bytes
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.has("lobby_row:" + std::to_string(i))) << i;

  // A lobby that is gone between frames is skipped.
  net.table.lobby_at = [](void* u, int i, LobbyInfo* o) {
    auto* f = static_cast<lt::FakeNetplay*>(u);
    if (i == 1) return 0;
    *o = f->lobbies[static_cast<size_t>(i)];
    return 1;
  };
  h.frame(m.m);
  EXPECT_TRUE(h.has("lobby_row:0"));
  EXPECT_FALSE(h.has("lobby_row:1"));
  EXPECT_FALSE(h.has("Tether  [PSX-Tether] [locked]"));
}

// Clicking a row only selects it, while the Join button of a row joins that lobby directly,
// whatever was selected before.
TEST_F(NetplayPages, SelectingAndJoiningALobby) {
  init();
  m->np_kind = 2;
  net.connected = true;
  net.add_lobby("srv-1", "Open", 1, 4);
  net.add_lobby("lan:192.168.1.9:7777", "Lan room", 1, 0);
  net.add_lobby("srv-3", "Locked", 1, 2).password_protected = 1;
  show(3);
  h.click(m.m, "lobby_row:0");
  EXPECT_EQ(m->np_selected_lobby, 0);

  h.click(m.m, "Join:1");
  ASSERT_EQ(net.joined_ids.size(), 1u);
  EXPECT_EQ(net.joined_ids.back(), "lan:192.168.1.9:7777");
  EXPECT_EQ(net.join_binds.back().rfind("0.0.0.0:77", 0), 0u);
  EXPECT_TRUE(m->np_lan_room);
  EXPECT_STREQ(m->np_lan_address, "192.168.1.9:7777");
  // Joining sets the room state but does not change the view itself. The dispatcher does that when
  // the next frame starts.
  h.frame(m.m);
  EXPECT_EQ(m->view, 7) << "the dispatcher shows the room";

  // A protected lobby asks for its password first.
  net.in_room = false;
  // The room is ended by hand, flag and service state together, so that the dispatcher goes back
  // to the list.
  m->np_lan_room = 0;
  h.frame(m.m);
  EXPECT_EQ(m->view, 3);
  // One more frame on view 3, so that the list's buttons are in the log before the click looks for
  // one.
  h.frame(m.m);
  h.click(m.m, "Join:2");
  EXPECT_TRUE(m->np_join_lobby_open);
  EXPECT_EQ(net.joined_ids.size(), 1u);
  h.frame(m.m);
  EXPECT_TRUE(h.has("Join Lobby"));
  net.join_result = -2;
  h.click(m.m, "Join");
  EXPECT_STREQ(m->np_status, "Incorrect password.");
  // After a wrong password, result -2, the dialog stays open so that another can be typed.
  EXPECT_TRUE(m->np_join_lobby_open);
  h.click(m.m, "Cancel");
  EXPECT_FALSE(m->np_join_lobby_open);
}

TEST_F(NetplayPages, LanScopeShowsTheListAlone) {
  init();
  net.connected = true;
  OnlinePlayer op{};
  lt::FakeNetplay::copy(op.name, "Bea");
  // The service does report a player online, so the missing panel is the page's choice for LAN
  // play and not the effect of an empty list.
  net.online.push_back(op);
  m->np_kind = 1;
  show(3);
  EXPECT_EQ(net.scopes.back(), 1);
  EXPECT_FALSE(h.has("PLAYERS ONLINE"));
  EXPECT_FALSE(h.has("Bea"));
  EXPECT_TRUE(h.has("Join Direct"));
  EXPECT_FALSE(h.has("⚡ Automatch"));
}

TEST_F(NetplayPages, PlayersOnlineHideBlockedAndMarkIgnored) {
  init();
  net.connected = true;
  m->np_kind = 2;
  // One player for each way a row can look: the local player, one hosting, one in a room, and two
  // who are free and are then ignored and blocked.
  const struct {
    const char* name;
    const char* id;
    int local, in_room, hosting;
  } players[] = {{"Ann", "acc-ann", 1, 0, 0},
                 {"Bea", "acc-bea", 0, 1, 1},
                 {"Cat", "acc-cat", 0, 1, 0},
                 {"Dan", "acc-dan", 0, 0, 0},
                 {"Eve", "acc-eve", 0, 0, 0}};
  for (const auto& pl : players) {
    OnlinePlayer op{};
    lt::FakeNetplay::copy(op.name, pl.name);
    lt::FakeNetplay::copy(op.account_id, pl.id);
    op.is_local = pl.local;
    op.in_room = pl.in_room;
    op.hosting = pl.hosting;
    net.online.push_back(op);
  }
  // Level 1 ignores and level 2 blocks. An ignored player stays in the list with a mark, while a
  // blocked one is left out.
  ASSERT_EQ(kiln_moderation_set("acc-dan", "Dan", 1), 1);
  ASSERT_EQ(kiln_moderation_set("acc-eve", "Eve", 2), 1);
  show(3);
  EXPECT_TRUE(h.has("PLAYERS ONLINE"));
  EXPECT_TRUE(h.has("(you)"));
  // Bea is both in a room and hosting, and Cat is only in a room. Both labels appear, so hosting
  // is the one shown when the two apply.
  EXPECT_TRUE(h.has("Hosting"));
  EXPECT_TRUE(h.has("In lobby"));
  EXPECT_TRUE(h.has("Dan"));
  EXPECT_TRUE(h.has("(ignored)"));
  EXPECT_FALSE(h.has("Eve"));
  // Blocked ids go to the service.
  ASSERT_FALSE(net.blocked_sent.empty());
  // Only the blocked id is sent. Ignoring stays on this machine.
  EXPECT_EQ(net.blocked_sent.back(), "acc-eve");

  // A narrow page has no room for the panel.
  h.frame(m.m, 860);
  EXPECT_FALSE(h.has("PLAYERS ONLINE"));
}

TEST_F(NetplayPages, LosingTheConnectionWhileConnecting) {
  init();
  m->np_kind = 2;
  net.connected = false;
  show(3);
  EXPECT_TRUE(net.called("connect"));
  EXPECT_STREQ(m->np_status, "Connecting to lobby server…");
  EXPECT_TRUE(h.has("Connecting to lobby server…"));
  // Neither connected nor connecting any more: the attempt is over and has failed, so the waiting
  // text has to be replaced.
  net.connecting = false;
  h.frame(m.m);
  EXPECT_STREQ(m->np_status, "Could not reach lobby server.");
  net.connected = true;
  // Not the page's own message word for word, so the clearing below cannot depend on an exact
  // match.
  std::snprintf(m->np_status, sizeof m->np_status, "Connecting again");
  h.frame(m.m);
  EXPECT_STREQ(m->np_status, "");
}

TEST_F(NetplayPages, FooterNarrowAndWide) {
  init();
  m->np_kind = 2;
  net.connected = true;
  // The pages draw inside the window padding on both sides. Adding it makes 700 and 708 the widths
  // left for the content, and the footer changes its layout between these two.
  const float pad = 2 * ImGui::GetStyle().WindowPadding.x;
  show(3, 700 + pad);
  // Too narrow for the full row, so the buttons move into one Actions menu and Network Settings is
  // no longer an item of its own.
  EXPECT_TRUE(h.has("Actions##np_footer"));
  EXPECT_FALSE(h.has("Network Settings"));
  show(3, 708 + pad);
  EXPECT_FALSE(h.has("Actions##np_footer"));
  for (const char* l : {"Host Lobby", "Network Settings", "Refresh", "⚡ Automatch"}) EXPECT_TRUE(h.has(l)) << l;
  h.click(m.m, "Refresh");
  // The selection is an index into the old list and could mean another lobby in the new one, so no
  // selection may remain.
  EXPECT_EQ(m->np_selected_lobby, -1);
}

TEST_F(NetplayPages, AutomatchButtonAndQueueDialog) {
  init();
  m->np_kind = 2;
  net.connected = true;
  // Static, because the lambdas below become plain function pointers and cannot capture a local
  // variable.
  static int state = 0;
  // The initialiser of a static runs once per process. This assignment gives a repeated run of the
  // test the same start.
  state = 0;
  net.table.automatch_state = [](void*) { return state; };
  net.table.automatch_queue_count = [](void*) { return 2; };
  net.table.automatch_queue_at = [](void*, int i, AutomatchQueue* q) {
    std::snprintf(q->id, sizeof q->id, "q%d", i);
    // Only the first queue gets a name, so the second has to appear under its id, "q1".
    if (i == 0) std::snprintf(q->name, sizeof q->name, "Ranked");
    std::snprintf(q->description, sizeof q->description, "Queue %d", i);
    std::snprintf(q->release, sizeof q->release, "1.%d", i);
    return 1;
  };
  static std::string joined;
  joined.clear();
  net.table.automatch_join = [](void*, const char* id) {
    joined = id;
    // Joining moves the service to state 1, queued, which turns the footer button into the queue
    // timer on the next frame.
    state = 1;
    return 0;
  };
  show(3);
  h.click(m.m, "⚡ Automatch");
  EXPECT_TRUE(m->np_automatch_open);
  h.frame(m.m);
  EXPECT_TRUE(h.has("Automatch"));
  EXPECT_TRUE(h.has("Ranked"));
  EXPECT_TRUE(h.has("q1"));  // no name: the id
  EXPECT_TRUE(h.has("Release 1.1"));
  h.click(m.m, "q1");
  EXPECT_EQ(joined, "q1");
  EXPECT_FALSE(m->np_automatch_open);
  h.frame(m.m);
  // The fake clock has not moved since the join, so the time shown is exactly 0:00.
  EXPECT_TRUE(h.has("⚡ Queued 0:00"));
  EXPECT_TRUE(h.has("0 waiting"));
  // The same button leaves the queue while the player is waiting.
  h.click(m.m, "⚡ Queued 0:00");
  EXPECT_TRUE(net.called("automatch_leave"));

  // Without the slot the button says so.
  net.table.automatch_offered = nullptr;
  h.frame(m.m);
  EXPECT_FALSE(enabled("⚡ Automatch"));
}

TEST_F(NetplayPages, MatchFoundOpensOncePerOffer) {
  init();
  m->np_kind = 2;
  static int state = 0;
  static int seconds = 9;
  // State 2 is an offer waiting for an answer, 3 an offer accepted on this side, and 0 means there
  // is none.
  state = 2;
  net.table.automatch_state = [](void*) { return state; };
  net.table.automatch_offer = [](void*, MatchOffer* o) {
    std::snprintf(o->name, sizeof o->name, "Bea");
    std::snprintf(o->handle, sizeof o->handle, "bea");
    std::snprintf(o->queue, sizeof o->queue, "Ranked");
    // A negative latency means it was not measured, and the dialog says "unknown" instead of
    // showing the number.
    o->latency_ms = -1;
    o->seconds_left = seconds;
    return 1;
  };
  show(3);
  EXPECT_TRUE(h.has("Match found"));
  EXPECT_TRUE(h.has("Bea"));
  EXPECT_TRUE(h.has("@bea"));
  EXPECT_TRUE(h.has("Queue: Ranked"));
  EXPECT_TRUE(h.has("Estimated latency: unknown"));
  EXPECT_TRUE(h.has("Auto-declines in 9s"));
  h.click(m.m, "Accept");
  EXPECT_TRUE(net.called("automatch_answer"));
  // The test moves the state on by hand. The dialog then stays open but waits for the other
  // player, so Accept must be gone.
  state = 3;
  h.frame(m.m);
  EXPECT_TRUE(h.has("Waiting for Bea to accept..."));
  EXPECT_FALSE(h.has("Accept"));
  // The offer lapses: the dialog closes; the next one opens it again.
  state = 0;
  h.frame(m.m);
  h.frame(m.m);
  EXPECT_FALSE(h.has("Match found"));
  // This flag keeps one offer from opening the dialog again and again. It has to drop when the
  // offer ends, or the next offer would stay hidden.
  EXPECT_FALSE(m->np_match_found_shown);
  state = 2;
  h.frame(m.m);
  EXPECT_TRUE(h.has("Match found"));
}

// Create Lobby is enabled only with a usable port and a real address. Both are checked again on
// each frame, so the test edits the fields directly and redraws.
TEST_F(NetplayPages, HostDialogPortRules) {
  show_lobby_list();
  // Opening the dialog also refreshes the host addresses, which is why an address stands in the
  // field right after the click.
  h.click(m.m, "Host Lobby");
  ASSERT_TRUE(m->np_host_open);
  EXPECT_STREQ(m->lobby_name, "Ann's Lobby");
  EXPECT_STREQ(m->np_host_ip, "192.168.1.20") << "the local address when the service lists none";
  h.frame(m.m);
  EXPECT_TRUE(h.has("Host Lobby"));
  EXPECT_TRUE(h.has("host_ip:192.168.1.20"));
  // Below the range, above it, a letter between digits, and empty, followed by an ordinary port
  // and the highest one allowed.
  const struct {
    const char* port;
    bool ok;
  } ports[] = {{"0", false}, {"70000", false}, {"77a7", false}, {"", false}, {"7777", true}, {"65535", true}};
  for (const auto& c : ports) {
    std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", c.port);
    h.frame(m.m);
    EXPECT_EQ(enabled("Create Lobby"), c.ok) << "port '" << c.port << "'";
  }
  std::snprintf(m->np_host_port, sizeof m->np_host_port, "7777");
  // The field holds words as well as addresses. Neither this placeholder nor "Unavailable" may be
  // sent to the service as an endpoint.
  std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "Detecting...");
  h.frame(m.m);
  EXPECT_FALSE(enabled("Create Lobby"));
  std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "Unavailable");
  h.frame(m.m);
  EXPECT_FALSE(enabled("Create Lobby"));
}

TEST_F(NetplayPages, HostOnlineMovesToTheNextFreePort) {
  show_lobby_list();
  h.click(m.m, "Host Lobby");
  // Filled in after the dialog has opened, so the search for a free port has to take place when
  // Create Lobby is pressed.
  g_busy_ports = {7777, 7778};
  h.frame(m.m);
  h.click(m.m, "Create Lobby");
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_EQ(g_creates[0].endpoint, "192.168.1.20:7779");
  EXPECT_EQ(g_creates[0].name, "Ann's Lobby");
  EXPECT_EQ(g_creates[0].lan_only, 0);
  // 7777 and 7778 are busy, so the room goes to 7779. The field must show the new port, because it
  // is also the one saved to the file.
  EXPECT_STREQ(m->np_host_port, "7779");
  EXPECT_FALSE(m->np_host_open);
  EXPECT_FALSE(m->np_lan_room) << "an online room while connected";
  EXPECT_EQ(m->np_room_seats, m->netplay_seats);
  // The network settings file keeps the address and port.
  std::string text = lt::read_text(dir.path() / "saves/netplay/network settings");
  EXPECT_NE(text.find("preferred_port=7779\n"), std::string::npos) << text;
  EXPECT_NE(text.find("preferred_ip=192.168.1.20\n"), std::string::npos) << text;
  h.frame(m.m);
  EXPECT_EQ(m->view, 7);
}

TEST_F(NetplayPages, HostRefusals) {
  show_lobby_list();
  h.click(m.m, "Host Lobby");
  h.frame(m.m);
  // Every port of the window busy: the error names the first.
  for (int port = 7777; port <= 7808; ++port) g_busy_ports.insert(port);
  // The loop above made 32 ports busy, 7777 to 7808. With no port to offer, the service must not
  // be asked at all, so g_creates stays empty.
  h.click(m.m, "Create Lobby");
  EXPECT_TRUE(g_creates.empty());
  EXPECT_STREQ(g_host_create_status, "No free UDP port near 7777. Try again.");
  EXPECT_TRUE(h.has("No free UDP port near 7777. Try again."));
  // The service refuses the port.
  g_busy_ports.clear();
  // The probe now finds the port free, but the service refuses it with -4. For the player this is
  // the same problem, so the text is the same.
  net.create_result = -4;
  h.click(m.m, "Create Lobby");
  EXPECT_STREQ(g_host_create_status, "No free UDP port near 7777. Try again.");
  net.create_result = -1;
  h.click(m.m, "Create Lobby");
  EXPECT_STREQ(g_host_create_status, "Could not create lobby.");
  // A failed creation leaves the dialog open, so that the entries can be changed and tried again.
  EXPECT_TRUE(m->np_host_open);
  // A rejected lobby name stays under the name field.
  net.name_refused = 1;
  h.click(m.m, "Create Lobby");
  EXPECT_STREQ(m->np_lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
  h.frame(m.m);
  EXPECT_TRUE(h.has("That lobby name can't be used. Please rename the lobby."));
  // Cancel closes and forgets the error line.
  h.click(m.m, "Cancel");
  EXPECT_FALSE(m->np_host_open);
  // The error line is a global and not part of the dialog's own state. Without this reset it would
  // be there again when the dialog next opens.
  EXPECT_STREQ(g_host_create_status, "");
}

TEST_F(NetplayPages, HostAddressesFromTheService) {
  // Two addresses, one listed twice and one whose label looks like an id.
  const char* const rows[][2] = {{"10.0.0.2", "Wired ##1"}, {"10.0.0.2", "again"}, {"192.168.7.4", ""}};
  for (const auto& r : rows) {
    HostAddress a{};
    lt::FakeNetplay::copy(a.address, r[0]);
    lt::FakeNetplay::copy(a.label, r[1]);
    net.addresses.push_back(a);
  }
  show_lobby_list();
  h.click(m.m, "Host Lobby");
  h.frame(m.m);
  EXPECT_EQ(m->np_host_address_count, 2);
  // An address with a label is shown as label and address together. The "##1" must stay visible,
  // although ImGui would hide it in an ordinary label.
  EXPECT_TRUE(h.has("host_ip:Wired ##1 (10.0.0.2)"));
  std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "192.168.7.4");
  h.frame(m.m);
  // This address has an empty label, so it stands alone, without brackets.
  EXPECT_TRUE(h.has("host_ip:192.168.7.4"));
}

TEST_F(NetplayPages, HostLanOnlyNeedsItsOwnPort) {
  init();
  m->np_kind = 1;
  show(3);
  h.click(m.m, "Host Lobby");
  // Opened from the LAN page, the dialog has the LAN-only choice already set.
  EXPECT_TRUE(m->np_lan_only);
  h.frame(m.m);
  EXPECT_FALSE(h.has("Allow Spectators")) << "a LAN-only room has no spectators row";
  // An online room would move on to 7778. A LAN-only room keeps to the port that was typed, so a
  // busy one is refused before the service is called.
  g_busy_ports = {7777};
  h.click(m.m, "Create Lobby");
  EXPECT_TRUE(g_creates.empty());
  EXPECT_STREQ(g_host_create_status, "Port 7777 is already in use. Choose a different port for this LAN lobby.");
  g_busy_ports.clear();
  g_service_port = 7790;  // the service moves the room
  h.click(m.m, "Create Lobby");
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_EQ(g_creates[0].lan_only, 1);
  EXPECT_STREQ(m->np_host_port, "7790");
  // The dialog sent port 7777 and the service changed it to 7790 in the buffer. The address other
  // players need must be built from the buffer after the call, not from the text field.
  EXPECT_STREQ(m->np_lan_address, "192.168.1.20:7790");
  EXPECT_TRUE(m->np_lan_room);
}

TEST_F(NetplayPages, HostMaxPlayers) {
  // A two-player game: locked at 2.
  p.system_name = "SUPER NINTENDO";
  p.player_count = 2;
  show_lobby_list();
  h.click(m.m, "Host Lobby");
  h.frame(m.m);
  EXPECT_TRUE(h.has("(this game is 2-player)"));
  const LoggedItem* it = h.find("max_players:2");
  ASSERT_TRUE(it);
  // The choice is shown but cannot be changed, which is why the item is looked up and not just
  // tested with enabled().
  EXPECT_FALSE(it->enabled);

  // Linked consoles: the type decides.
  net.linked = 1;
  net.lobby_kind = 1;
  h.frame(m.m);
  EXPECT_TRUE(h.has("PSX-Tether — 2 consoles, 4 players"));
  EXPECT_TRUE(h.has("P1/P2 on console A, P3/P4 on console B"));
  EXPECT_TRUE(h.has("(set by lobby type)"));
}

TEST_F(NetplayPages, HostMaxPlayersChoosable) {
  init();  // four players
  m->np_kind = 2;
  net.connected = true;
  show(3);
  h.click(m.m, "Host Lobby");
  // More seats than the game has. The dialog has to bring the value down to 4 when it is drawn.
  m->netplay_seats = 9;
  h.frame(m.m);
  const LoggedItem* it = h.find("max_players:4");
  ASSERT_TRUE(it) << "clamped to the game's count";
  EXPECT_TRUE(it->enabled);
  EXPECT_FALSE(h.has("(this game is 2-player)"));
  // The spectators row depends on the service offering spectators, so it appears only after this
  // and the next frame.
  net.spectators = 1;
  h.frame(m.m);
  EXPECT_TRUE(h.has("Allow Spectators"));
  EXPECT_TRUE(h.has("up to 4, on top of the players"));
}

TEST_F(NetplayPages, HostWithoutANameAsksForOne) {
  s.player_name[0] = '\0';
  init();
  m->np_kind = 2;
  // Marks the automatic prompt as done, so that the dialog seen below can only have been opened by
  // the click.
  m->np_name_prompted = 1;  // the automatic prompt was shown already
  show(3);
  h.click(m.m, "Host Lobby");
  // The name dialog replaces the Host Lobby dialog here, as a lobby needs a player name first.
  EXPECT_FALSE(m->np_host_open);
  EXPECT_TRUE(m->np_name_open);
}

TEST_F(NetplayPages, PlayerNameDialog) {
  s.player_name[0] = '\0';
  init();
  m->np_kind = 2;
  show(3);
  ASSERT_TRUE(m->np_name_open) << "the automatic prompt";
  EXPECT_TRUE(h.has("Player Name"));
  EXPECT_TRUE(h.has("Set player name"));
  // The edit field is empty, and an empty name cannot be saved.
  EXPECT_FALSE(enabled("Save"));
  // Cancel with no name anywhere: back to the dashboard, prompted again
  // next time.
  h.click(m.m, "Cancel");
  EXPECT_EQ(m->view, 0);
  // Online pages cannot be used without a name, so cancelling leaves them. The flag is cleared
  // too, or the second visit below would bring no prompt.
  EXPECT_FALSE(m->np_name_prompted);
  show(3);
  EXPECT_TRUE(m->np_name_open);

  // A refused name stays in the dialog.
  std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "bad");
  // The service judges the name during Save. Its refusal must keep the dialog open and show the
  // reason there.
  net.name_refused = 1;
  h.frame(m.m);
  h.click(m.m, "Save");
  EXPECT_STREQ(m->np_name_error, "That name can't be used. Please pick another one.");
  EXPECT_TRUE(m->np_name_open);
  net.name_refused = 0;
  std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "Zed");
  h.frame(m.m);
  h.click(m.m, "Save");
  EXPECT_FALSE(m->np_name_open);
  EXPECT_STREQ(m->settings.player_name, "Zed");
  EXPECT_EQ(net.player_name, "Zed");
  // The lobby name was still the automatic one, so it follows the new player name.
  EXPECT_STREQ(m->lobby_name, "Zed's Lobby");
  h.frame(m.m);
  EXPECT_TRUE(h.has("Zed")) << "the header's name button";
}

// A lobby name that is empty or was made from the old player name is made anew from the new one:
// "Ann's Lobby" becomes "Bo's Lobby". Anything else counts as typed by the player and stays.
TEST_F(NetplayPages, RenamingKeepsATypedLobbyName) {
  init();
  m->np_kind = 2;
  net.connected = true;
  const struct {
    const char* lobby_before;
    const char* lobby_after;
  } cases[] = {{"Ann's Lobby", "Bo's Lobby"}, {"", "Bo's Lobby"}, {"Friday night", "Friday night"}};
  for (const auto& c : cases) {
    // The Save of the round before left the name at "Bo", so each round starts again from "Ann".
    std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "Ann");
    std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s", c.lobby_before);
    show(3);
    h.click(m.m, "Ann");  // the header's name button
    ASSERT_TRUE(m->np_name_open);
    std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "Bo");
    h.frame(m.m);
    h.click(m.m, "Save");
    EXPECT_STREQ(m->lobby_name, c.lobby_after) << c.lobby_before;
  }
}

// When signed in, the dialog edits the name of the account. Save passes it to the service and
// leaves the local player_name alone, so that signing out brings back the old one.
TEST_F(NetplayPages, PlayerNameSignedIn) {
  init();
  net.account = 2;
  net.account_name = "Ann";
  net.account_handle = "ann_1";
  m->np_kind = 2;
  show(3);
  h.click(m.m, "Ann");
  h.frame(m.m);
  EXPECT_TRUE(h.has("Signed in as"));
  EXPECT_TRUE(h.has("@ann_1"));
  EXPECT_TRUE(h.has("Display name (other players see this)"));
  std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "Annie");
  h.frame(m.m);
  h.click(m.m, "Save");
  EXPECT_TRUE(net.called("set_account_name"));
  EXPECT_STREQ(m->settings.player_name, "Ann") << "the account keeps the name";
  EXPECT_FALSE(m->np_name_open);
}

// The dialog edits np_lobby_server_url in place, with no separate draft. Cancel therefore has to
// restore the old URL, and Save has to pass the new one to the service as well as write the file.
TEST_F(NetplayPages, NetworkSettingsDialog) {
  show_lobby_list();
  h.click(m.m, "Network Settings");
  ASSERT_TRUE(m->np_network_settings_open);
  EXPECT_STREQ(m->np_lobby_server_url, "lobby.example.test");
  h.frame(m.m);
  std::snprintf(m->np_lobby_server_url, sizeof m->np_lobby_server_url, "other.example.test");
  h.frame(m.m);
  h.click(m.m, "Cancel");
  // The typed text is gone and the URL that the service still uses is back in the field.
  EXPECT_STREQ(m->np_lobby_server_url, "lobby.example.test");
  h.click(m.m, "Network Settings");
  std::snprintf(m->np_lobby_server_url, sizeof m->np_lobby_server_url, "new.example.test");
  h.frame(m.m);
  h.click(m.m, "Save");
  EXPECT_FALSE(m->np_network_settings_open);
  EXPECT_EQ(net.server_url, "new.example.test");
  EXPECT_NE(lt::read_text(dir.path() / "saves/netplay/network settings").find("lobby_url=new.example.test\n"),
            std::string::npos);
  // An empty URL cannot be saved.
  h.click(m.m, "Network Settings");
  m->np_lobby_server_url[0] = '\0';
  h.frame(m.m);
  EXPECT_FALSE(enabled("Save"));
}

TEST_F(NetplayPages, JoinDirectDialog) {
  init();
  m->np_kind = 1;
  show(3);
  h.click(m.m, "Join Direct");
  ASSERT_TRUE(m->np_join_direct_open);
  h.frame(m.m);
  EXPECT_STREQ(m->np_direct_host, "127.0.0.1");
  for (const char* port : {"0", "70000", "12a", ""}) {
    std::snprintf(m->np_direct_port, sizeof m->np_direct_port, "%s", port);
    h.frame(m.m);
    // The footer button carries the same label as the one in the dialog, so the window name is
    // compared too. The loop does not stop early, and the last match, which comes after the title,
    // is the one kept.
    const LoggedItem* it = nullptr;
    for (const LoggedItem& li : screens_item_log())
      if (li.label == "Join Direct" && li.window.find("Join Direct") != std::string::npos) it = &li;
    ASSERT_TRUE(it);
    EXPECT_FALSE(it->enabled) << port;
  }
  // No answer at the address.
  std::snprintf(m->np_direct_port, sizeof m->np_direct_port, "7790");
  net.join_result = -3;
  h.frame(m.m);
  // The dialog's button is the last item of that label (the title and the
  // footer's button come first).
  const auto click_dialog_join = [&] {
    const auto& log = screens_item_log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      const LoggedItem& li = *it;
      if (li.label != "Join Direct") continue;
      ImGuiIO& io = ImGui::GetIO();
      // The centre of the button is read before any of the frames below, because drawing a frame
      // replaces the item log.
      io.MousePos = ImVec2((li.min.x + li.max.x) / 2, (li.min.y + li.max.y) / 2);
      // ImGui needs the pointer over the button first, then the press and then the release, each
      // seen in a frame of its own, before it reports a click.
      h.frame(m.m);
      io.MouseDown[0] = true;
      h.frame(m.m);
      io.MouseDown[0] = false;
      h.frame(m.m);
      // The log has been rebuilt by now, so neither li nor the iterator may be used again.
      return;
    }
    ADD_FAILURE() << "no Join Direct button in the dialog";
  };
  click_dialog_join();
  EXPECT_NE(std::string(m->np_status).find("No response from that IP:port."), std::string::npos) << m->np_status;
  ASSERT_EQ(net.joined_ids.size(), 1u);
  // A direct join uses the same id form as a LAN lobby from the list: "lan:", the host, a colon
  // and the port.
  EXPECT_EQ(net.joined_ids[0], "lan:127.0.0.1:7790");
  // A bare IPv6 host gets brackets; the room records its address.
  net.join_result = 0;
  std::snprintf(m->np_direct_host, sizeof m->np_direct_host, "fe80::1");
  h.frame(m.m);
  click_dialog_join();
  // The address is full of colons itself. Without the brackets the port could not be told from its
  // last part.
  EXPECT_EQ(net.joined_ids.back(), "lan:[fe80::1]:7790");
  EXPECT_TRUE(m->np_lan_room);
  EXPECT_STREQ(m->np_lan_address, "[fe80::1]:7790");
  EXPECT_FALSE(m->np_join_direct_open);
}

TEST_F(NetplayPages, ModerationDialog) {
  init();
  m->np_kind = 2;
  m->np_moderation_open = 1;
  show(3);
  EXPECT_TRUE(h.has("Ignored & Blocked"));
  EXPECT_TRUE(h.has("Nobody is ignored or blocked."));
  // The name begins with a directive and must be shown as it is, while the empty name of the next
  // entry is replaced by "(unknown)".
  ASSERT_EQ(kiln_moderation_set("acc-x", "%s Xavier", 2), 1);
  ASSERT_EQ(kiln_moderation_set("acc-y", "", 1), 1);
  h.frame(m.m);
  EXPECT_TRUE(h.has("%s Xavier"));
  EXPECT_TRUE(h.has("(unknown)"));
  EXPECT_TRUE(h.has("Blocked"));
  EXPECT_TRUE(h.has("Ignored"));
  h.frame(m.m);  // the table's columns settle on the second frame
  // Both rows have a Remove button and the click takes the first, which belongs to acc-x. The
  // count of 1 shows that the other entry was left alone.
  h.click(m.m, "Remove");
  EXPECT_EQ(kiln_moderation_count(), 1);
  EXPECT_EQ(kiln_moderation_level("acc-x"), 0);
  h.click(m.m, "Close");
  EXPECT_FALSE(m->np_moderation_open);
  h.frame(m.m);
  EXPECT_FALSE(h.has("Ignored & Blocked"));
}

// A report needs the id of a message. A failed attempt, with a result other than 0, keeps the
// dialog open with its error, and a successful one closes it and reports in the status line.
TEST_F(NetplayPages, ReportDialog) {
  init();
  m->np_kind = 2;
  m->np_report_open = 1;
  m->np_report_reason = 42;
  std::snprintf(m->np_report_player, sizeof m->np_report_player, "Bea");
  show(3);
  EXPECT_TRUE(h.has("Report Message"));
  EXPECT_TRUE(h.has("Bea"));
  EXPECT_EQ(m->np_report_reason, 0) << "out of range: the first reason";
  EXPECT_FALSE(enabled("Send Report")) << "no message id";
  std::snprintf(m->np_report_message_id, sizeof m->np_report_message_id, "m7");
  net.report_result = 1;
  h.frame(m.m);
  h.click(m.m, "Send Report");
  EXPECT_STREQ(m->np_report_error, "Could not send the report. Are you still connected?");
  EXPECT_TRUE(m->np_report_open);
  net.report_result = 0;
  h.click(m.m, "Send Report");
  EXPECT_FALSE(m->np_report_open);
  EXPECT_STREQ(m->np_status, "Report sent to the moderation queue.");
}

TEST_F(NetplayPages, LobbyFooterStartsTheMatch) {
  init();
  net.in_room = true;
  net.host = true;
  net.connected = true;
  net.add_member(0, "Ann", "acc-ann", true, true);
  show(7);
  EXPECT_TRUE(h.has("Leave Lobby"));
  EXPECT_TRUE(h.has("Settings"));
  // The host is alone in the room, and a match needs a second player.
  EXPECT_FALSE(enabled("PLAY"));
  // The guest's latency of 55 is what the start values are worked out from. With rollback, 55
  // gives an input delay of 4, and a delay of 4 gives a prediction of 8.
  net.add_member(1, "Bea", "acc-bea", false, false, 55);
  h.frame(m.m);
  ASSERT_TRUE(enabled("PLAY"));
  h.click(m.m, "PLAY");
  EXPECT_TRUE(net.called("start_match"));
  EXPECT_EQ(net.delay, 4);
  EXPECT_EQ(net.prediction, 8);
  EXPECT_STREQ(m->np_status, "Starting match…");
  // Starting only sends the request. The launcher ends later, once the service reports ready and
  // hands over a valid record.
  EXPECT_EQ(m->action, 0);
  // A start the service makes ready at once ends the launcher with Play;
  // a launch record that is not valid does not.
  net.ready = true;
  h.click(m.m, "PLAY");
  EXPECT_EQ(m->action, 0);
  net.ready = true;
  net.launch.valid = 1;
  net.launch.local_player = 1;
  h.click(m.m, "PLAY");
  EXPECT_EQ(m->action, 1);
  // The game receives the record through the settings, so it has to arrive there byte for byte.
  EXPECT_EQ(std::memcmp(m->settings.netplay_launch, &net.launch, sizeof net.launch), 0);

  // A guest waits; Leave Lobby goes back to the list.
  m->action = 0;
  // As a guest the footer has no start button to offer and shows a waiting text, and the settings
  // button is called Room Info.
  net.host = false;
  net.ready = false;
  h.frame(m.m);
  EXPECT_TRUE(h.has("Waiting for the host to start…"));
  EXPECT_TRUE(h.has("Room Info"));
  h.click(m.m, "Leave Lobby");
  EXPECT_TRUE(net.called("leave_lobby"));
  // The view changes with the click itself, without waiting for the dispatcher in the next frame.
  EXPECT_EQ(m->view, 3);
}

// The card takes the seat from a valid launch record with an index of 0 or more, else from the
// room member with the local name, else it shows player 1. Seats count from 0 and the card from 1,
// so seat 2 reads "PLAYER 3".
TEST_F(NetplayPages, PlayerCardNamesTheLocalSeat) {
  init();
  show(0);
  EXPECT_TRUE(h.has("PLAYER 1 / NETPLAY"));
  // The room's member with the local name.
  net.add_member(0, "Bea", "acc-bea", true);
  net.add_member(2, "Ann", "acc-ann");
  h.frame(m.m);
  EXPECT_TRUE(h.has("PLAYER 3 / NETPLAY"));
  // A launch record with a local index wins.
  net.launch.valid = 1;
  net.launch.local_player = 1;
  h.frame(m.m);
  EXPECT_TRUE(h.has("PLAYER 2 / NETPLAY"));
  // The record is still valid but names no local player, so the card goes back to the match by
  // name.
  net.launch.local_player = -1;
  h.frame(m.m);
  EXPECT_TRUE(h.has("PLAYER 3 / NETPLAY"));
}

// The delay grows with latency in steps, and the rows sit on both sides of some of them: without
// rollback 33 gives 4 and 34 gives 5, with rollback 259 gives 9 and 260 gives 10.
TEST(NetplayStart, InputDelayAndPrediction) {
  const struct {
    int latency;
    bool rollback;
    int delay;
  } cases[] = {{0, false, 4},   {100, false, 7}, {1000, false, 20}, {0, true, 3},   {55, true, 4},
               {80, true, 6},   {119, true, 6},  {159, true, 7},    {199, true, 8}, {259, true, 9},
               {260, true, 10}, {33, false, 4},  {34, false, 5},    {49, true, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(np_start_input_delay(c.latency, c.rollback), c.delay) << c.latency << " " << c.rollback;
  EXPECT_EQ(np_start_prediction(4), 8);
  // The ends of the range: a delay of 1 gives 6 and a delay of 14 gives 16.
  EXPECT_EQ(np_start_prediction(1), 6);
  EXPECT_EQ(np_start_prediction(14), 16);
}

TEST(NetplayPorts, PortTexts) {
  // Leading zeros are allowed, so "00080" is port 80 and the length of the text alone does not
  // decide.
  for (const char* ok : {"1", "7777", "65535", "00080"}) EXPECT_EQ(np_port_text_valid(ok), 1) << ok;
  // The text must consist of digits only, so the sign and the leading space are refused even
  // though strtol would accept them. The last entry is too large for a 32-bit integer and must not
  // wrap round into the valid range.
  for (const char* bad : {"", "0", "70000", "65536", "77a7", "12a", "-1", " 80", "99999999999"})
    EXPECT_EQ(np_port_text_valid(bad), 0) << bad;
  EXPECT_EQ(np_port_text_valid(nullptr), 0);
}

}  // namespace
