// The netplay pages and dialogs in the launcher's real window under a
// virtual X server, over the in-process fake service: every page and
// dialog photographed, the Host Lobby port rules and the busy-port
// fallback with a real UDP socket held on this machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stb_image.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "fake_netplay.h"
#include "launcher/moderation.h"
#include "launcher/screens/screens.h"
#include "launcher/udp_ports.h"
#include "keep_sdl.h"
#include "support.h"

namespace {

// Opens one launcher window per test over a fake netplay service and runs short scripts against
// it. A test sets fields of the model or the fake, then calls run or shoot. Both keep the item log
// of the last frame, which item, logged and at search for labels. Model, platform and fake live
// for the whole test, so the view, open dialogs and typed text carry over from one run to the
// next. A click needs an earlier run that drew its target, because at takes the position from that
// log.
class NetplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    np_reset_process_state();
    kiln_moderation_load(dir.str().c_str());
    p.title = "Test Game";
    p.system_name = "NINTENDO 64";
    p.console_tag = "n64";
    p.player_count = 4;
    p.netplay_offered = 1;
    p.netplay = &net.table;
    std::snprintf(s.player_name, sizeof s.player_name, "%s", "Ann");
    const char* keep = std::getenv("GK_SCREEN_SHOTS");
    shots = keep && *keep ? std::string(keep) : dir.str();
    // A fatal failure here ends SetUp and makes gtest skip the test body, but TearDown still runs.
    // The platform is value-initialized in its declaration, so closing it never reads
    // indeterminate fields.
    ASSERT_EQ(launcher_model_init(m.get(), &s, &p, nullptr), 1);
    launcher_theme_for_tag("n64", &theme);
    ASSERT_TRUE(launcher_platform_open(&platform, "Netplay test", 1100, 880));
  }
  void TearDown() override { launcher_platform_close(&platform); }

  // One launcher run over the model as the test left it; the item log of
  // its last frame is kept.
  void run(const std::string& script) {
    lt::EnvGuard sc("HWY_SCRIPT", script + ";quit");
    // Both fields are cleared so that nothing an earlier run left in them carries over into this
    // one; the same platform and model are used again.
    m->action = 0;
    platform.closed = 0;
    screens_item_log_enable(true);
    launcher_backend_run(&platform, m.get(), &theme);
    // The log is copied before logging is switched off. This replaces the previous contents, so a
    // pointer from item must not be used after another run.
    log = screens_item_log();
    screens_item_log_enable(false);
    m->action = 0;
  }
  // Draws the page for a few frames and photographs it.
  std::string shoot(const std::string& name) {
    const std::string path = shots + "/" + name;
    // The one-frame wait puts a frame between the shot and the quit that run appends.
    run("wait:4;shot:" + path + ";wait:1");
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
    // These are EXPECT checks because gtest's ASSERT macros only work in functions returning void.
    // They prove only that a picture was written and decodes; what the page shows is checked
    // through the item log.
    EXPECT_TRUE(px) << path;
    EXPECT_GT(w, 0);
    stbi_image_free(px);
    return path;
  }
  const LoggedItem* item(const std::string& label) const {
    const LoggedItem* found = nullptr;
    for (const LoggedItem& it : log)
      if (it.label == label) found = &it;  // the last one: a dialog's own
    return found;
  }
  bool logged(const std::string& label) const { return item(label) != nullptr; }
  // Gives the centre of an item as the "x,y" text a click command takes. A missing label fails the
  // test but still returns a well-formed position, so the script around it stays readable.
  std::string at(const std::string& label) const {
    const LoggedItem* it = item(label);
    if (!it) {
      ADD_FAILURE() << "no item " << label;
      return "0,0";
    }
    // The log is in logical pixels; the script clicks in window pixels.
    const float k = platform.window_scale > 0 ? platform.window_scale : 1.0f;
    char buf[64];
    // Scaling comes before the cut to whole pixels. An item from x 100 to 301 at scale 1.5 has its
    // centre at 200.5, which gives 300.75 and so 300; cutting first would also lose the half
    // pixel.
    std::snprintf(buf, sizeof buf, "%d,%d", static_cast<int>((it->min.x + it->max.x) / 2 * k),
                  static_cast<int>((it->min.y + it->max.y) / 2 * k));
    return buf;
  }

  // Members are built in this order and destroyed in reverse. The working directory is therefore
  // restored before the temporary one is removed, and the fake service outlives the model that was
  // initialized with a profile pointing at it.
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::EnvGuard hidden{"HWY_TEST_HIDDEN", std::string("1")};
  lt::FakeNetplay net;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  LauncherTheme theme{};
  LauncherPlatform platform{};
  std::vector<LoggedItem> log;
  std::string shots;
};

TEST_F(NetplayWindow, ModePageAndLobbyLists) {
  m->view = 8;
  shoot("netplay_mode.png");
  EXPECT_TRUE(logged("LAN / Direct IP"));
  EXPECT_TRUE(logged("Online Netplay"));

  // The online list, empty, then with lobbies and players.
  net.connected = true;
  m->view = 3;
  m->np_kind = 2;
  shoot("netplay_lobbies_empty.png");
  EXPECT_TRUE(logged("No lobbies yet - host one."));
  // The page hands np_kind on as the scope of its list request, so the last recorded scope has to
  // match: 2 here and 1 for the LAN list further down.
  EXPECT_EQ(net.scopes.back(), 2);

  // An entry is filled in before the next add_lobby call, so no reference is used after the list
  // has grown.
  LobbyInfo& first = net.add_lobby("srv-1", "Ann's Lobby", 1, 4);
  first.latency_ms = 38;
  lt::FakeNetplay::copy(first.country, "SE");
  LobbyInfo& t = net.add_lobby("srv-2", "Tether night", 2, 4);
  t.kind = 1;
  t.password_protected = 1;
  t.latency_ms = 120;
  LobbyInfo& sp = net.add_lobby("lan:192.168.1.9:7777", "Basement LAN", 1, 2);
  sp.spectators_allowed = 1;
  sp.spectator_places = 4;
  sp.spectators_present = 2;
  // A name from the network must be drawn as it stands. Used as a format string it would read
  // arguments that do not exist, and in an ImGui label the part from ## on would be hidden.
  net.add_lobby("srv-4", "%s%n ##not-an-id", 1, 2);
  for (const char* name : {"Ann", "Bea", "Cat"}) {
    OnlinePlayer op{};
    lt::FakeNetplay::copy(op.name, name);
    lt::FakeNetplay::copy(op.country, std::string(name) == "Bea" ? "JP" : "CA");
    op.is_local = std::string(name) == "Ann";
    op.in_room = std::string(name) == "Bea";
    op.hosting = op.in_room;
    net.online.push_back(op);
  }
  // Cleared whenever the list or its scope changed under the page, so that the next run asks the
  // service again.
  m->np_listing = 0;
  shoot("netplay_lobbies.png");
  EXPECT_TRUE(logged("Tether night  [PSX-Tether] [locked]"));
  EXPECT_TRUE(logged("%s%n ##not-an-id"));
  EXPECT_TRUE(logged("2/4"));
  EXPECT_TRUE(logged("PLAYERS ONLINE"));
  EXPECT_TRUE(logged("(you)"));

  // The LAN scope: the list alone.
  m->np_kind = 1;
  m->np_listing = 0;
  shoot("netplay_lobbies_lan.png");
  EXPECT_EQ(net.scopes.back(), 1);
  EXPECT_FALSE(logged("PLAYERS ONLINE"));
  EXPECT_TRUE(logged("Join Direct"));

  // A lost connection while connecting.
  net.connected = false;
  // With both flags down the page has to connect by itself. The replaced callback returns without
  // raising either flag, which is what a failed attempt looks like to the page.
  net.connecting = false;
  net.table.connect = [](void*) {};  // the attempt fails at once
  m->np_kind = 2;
  m->np_listing = 0;
  shoot("netplay_lost_connection.png");
  EXPECT_TRUE(logged("Could not reach lobby server."));
}

TEST_F(NetplayWindow, SignInPage) {
  net.account = 1;
  m->view = 9;
  shoot("netplay_signin.png");
  EXPECT_TRUE(logged("SIGN IN"));
  EXPECT_TRUE(logged("Waiting for Discord…"));
}

TEST_F(NetplayWindow, HostDialogPortRules) {
  net.connected = true;
  m->view = 3;
  m->np_kind = 2;
  // This first run only fills the item log, so that the next line can look up where the Host Lobby
  // button sits.
  run("wait:3");
  run("wait:3;click:" + at("Host Lobby") + ";wait:3");
  ASSERT_TRUE(m->np_host_open);
  const struct {
    const char* port;
    const char* shot;
    bool ok;
  } cases[] = {{"0", "netplay_host_port_0.png", false},
               {"70000", "netplay_host_port_70000.png", false},
               {"77a7", "netplay_host_port_77a7.png", false},
               {"", "netplay_host_port_empty.png", false},
               {"7777", "netplay_host.png", true}};
  // The dialog stays open between cases because its flag lives in the model, so only the port text
  // changes. The refused values are zero, a number above 65535, one with a letter in it and an
  // empty field.
  for (const auto& c : cases) {
    std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", c.port);
    shoot(c.shot);
    const LoggedItem* create = item("Create Lobby");
    ASSERT_TRUE(create) << c.port;
    EXPECT_EQ(create->enabled, c.ok) << "port '" << c.port << "'";
  }
}

TEST_F(NetplayWindow, HostOnABusyPortMovesOn) {
  // Hold UDP 7777 on this machine (someone else may hold it already: busy
  // either way).
  const int held = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7777);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ASSERT_EQ(launcher_udp_port_available(7777), 0);
  // The expected port is worked out while 7777 is still held, with the launcher's own search
  // starting one port higher. Other programs may hold ports too, so a fixed 7778 would not do.
  const int expected = launcher_udp_find_free_port(7778, 31);
  ASSERT_GT(expected, 7777);

  // The fake service enters the room it creates.
  net.table.create_lobby = [](void* u, const char*, char*, const char*, const LauncherSettings*, int, int) {
    auto* f = static_cast<lt::FakeNetplay*>(u);
    f->calls.emplace_back("create_lobby");
    f->in_room = true;
    f->host = true;
    // A repeated call must not seat Ann twice, so she is added only to an empty room.
    if (f->members.empty()) f->add_member(0, "Ann", "acc-ann", true, true);
    return 0;
  };
  net.connected = true;
  m->view = 3;
  m->np_kind = 2;
  run("wait:3");
  run("wait:3;click:" + at("Host Lobby") + ";wait:3");
  ASSERT_TRUE(m->np_host_open);
  // The socket stays open over this run, so the dialog meets the busy port at the moment the lobby
  // is created.
  run("wait:3;click:" + at("Create Lobby") + ";wait:4");
  ::close(held);
  ASSERT_TRUE(net.called("create_lobby"));
  EXPECT_EQ(std::atoi(m->np_host_port), expected);
  EXPECT_FALSE(m->np_host_open);
  EXPECT_EQ(m->view, 7) << "the room is shown";
  shoot("netplay_host_moved_room.png");

  // A LAN-only room on a busy port is refused in the dialog.
  const int held2 = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::bind(held2, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Leaves the first room so that the next plain run returns to the lobby list. The port text is
  // written again because the first half moved it on to the free port.
  net.in_room = false;
  m->np_lan_room = 0;
  m->np_kind = 1;
  std::snprintf(m->np_host_port, sizeof m->np_host_port, "7777");
  run("wait:3");
  ASSERT_EQ(m->view, 3);
  run("wait:3;click:" + at("Host Lobby") + ";wait:3");
  run("wait:3;click:" + at("Create Lobby") + ";wait:2");
  shoot("netplay_host_lan_busy.png");
  ::close(held2);
  EXPECT_TRUE(logged("Port 7777 is already in use. Choose a different port for this LAN lobby."));
  EXPECT_TRUE(m->np_host_open);
}

TEST_F(NetplayWindow, EveryDialog) {
  net.connected = true;
  m->view = 3;
  m->np_kind = 2;
  // The table holds plain function pointers, so its lambdas cannot capture; a static variable is
  // how the test changes their answer. It is set again below because a static is initialized only
  // once per process, even if the test is repeated.
  static int state = 0;
  state = 0;
  net.table.automatch_state = [](void*) { return state; };
  net.table.automatch_queue_count = [](void*) { return 2; };
  net.table.automatch_queue_at = [](void*, int i, AutomatchQueue* q) {
    std::snprintf(q->id, sizeof q->id, "q%d", i);
    std::snprintf(q->name, sizeof q->name, "%s", i == 0 ? "Casual" : "Ranked");
    std::snprintf(q->description, sizeof q->description, "%s", i == 0 ? "Anything goes" : "Fixed delay, best of 3");
    std::snprintf(q->release, sizeof q->release, "%s", "1.2");
    return 1;
  };
  net.table.automatch_offer = [](void*, MatchOffer* o) {
    std::snprintf(o->name, sizeof o->name, "Bea");
    std::snprintf(o->handle, sizeof o->handle, "bea");
    std::snprintf(o->queue, sizeof o->queue, "Ranked");
    o->latency_ms = 48;
    o->seconds_left = 4;
    return 1;
  };
  // The run reads the moderation list beside the program; this test
  // writes nothing there (the list's rows are covered headless).
  std::snprintf(m->np_report_player, sizeof m->np_report_player, "Dan");
  std::snprintf(m->np_report_message_id, sizeof m->np_report_message_id, "m12");

  const struct {
    uint8_t LauncherModel::*flag;
    const char* title;
    const char* content;
    const char* shot;
  } dialogs[] = {
      {&LauncherModel::np_name_open, "Player Name", "Player name", "netplay_dialog_name.png"},
      {&LauncherModel::np_network_settings_open, "Network Settings", "Lobby server URL", "netplay_dialog_network.png"},
      {&LauncherModel::np_join_lobby_open, "Join Lobby", "Password", "netplay_dialog_join.png"},
      {&LauncherModel::np_join_direct_open, "Join Direct", "Host IP", "netplay_dialog_join_direct.png"},
      {&LauncherModel::np_automatch_open, "Automatch", "Ranked", "netplay_dialog_automatch.png"},
      {&LauncherModel::np_moderation_open, "Ignored & Blocked", "Nobody is ignored or blocked.",
       "netplay_dialog_moderation.png"},
      {&LauncherModel::np_report_open, "Report Message", "Reporting a message from", "netplay_dialog_report.png"},
  };
  for (const auto& d : dialogs) {
    // The flag is raised for one shot and lowered again, so two dialogs are never open together
    // and a label cannot come from the previous one.
    m.get()->*d.flag = 1;
    shoot(d.shot);
    EXPECT_TRUE(logged(d.title)) << d.title;
    EXPECT_TRUE(logged(d.content)) << d.title;
    m.get()->*d.flag = 0;
  }

  // Match found opens by itself for an offer.
  state = 2;
  shoot("netplay_dialog_match_found.png");
  EXPECT_TRUE(logged("Match found"));
  EXPECT_TRUE(logged("Auto-declines in 4s"));
  EXPECT_TRUE(logged("Accept"));
}

}  // namespace
