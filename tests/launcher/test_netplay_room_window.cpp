// The lobby room in its real window under a virtual X server, over the
// in-process fake service: the room with chat (an ignored sender hidden), a
// seat move dragged with real X pointer input, the seat-swap request and its
// decline cooldown, a lost connection, and the way back to the netplay page.
// Every stage is photographed; GK_SCREEN_SHOTS=<folder> keeps the pictures.
//
// The service answers from the launcher's UI thread, so the scenario runs in
// its poll slot, keyed to the frame number; the automation script takes the
// screenshots at frames well after each step.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "fake_netplay.h"
#include "launcher/moderation.h"
#include "launcher/screens/screens.h"
#include "launcher/util.h"
#include "keep_sdl.h"
#include "support.h"

extern char** environ;

namespace {

// Real X input through the XTEST extension, started with an argument
// vector and bounded in time.
int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "10", "xdotool"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Screen position of a point of the launcher window's logical space.
std::vector<std::string> at_screen(ImVec2 p) {
  int x = 0, y = 0;
  if (SDL_Window* w = SDL_GL_GetCurrentWindow()) SDL_GetWindowPosition(w, &x, &y);
  return {std::to_string(x + static_cast<int>(p.x)), std::to_string(y + static_cast<int>(p.y))};
}

struct Scenario {
  lt::FakeNetplay net;
  std::map<int, std::function<void()>> steps;  // by frame number
  int last_frame = -1;
  ImVec2 handle{}, target{}, keep{};
};
Scenario* g_sc = nullptr;

class RoomWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    p.title = "Two Player Game";
    p.system_name = "SUPER NINTENDO";
    p.console_tag = "snes";
    p.player_count = 2;
    p.netplay_offered = 1;
    s.window_scale = 3;
    s.volume = 80;
    std::snprintf(s.player_name, sizeof s.player_name, "%s", "Ann");
    const char* keep = std::getenv("GK_SCREEN_SHOTS");
    shots = keep && *keep ? std::string(keep) : dir.str();
    mod_file = launcher_util::exe_folder() + "/moderation.ini";
    // The moderation list beside the program, as the player left it: Troll
    // is ignored.
    lt::write_text(mod_file, "[ignored]\nacc-troll = Troll\n");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(mod_file, ec);
    g_sc = nullptr;
  }
  // The hosted room: Ann (local host), Bob and Cy seated, Dee watching.
  void build_room(Scenario& sc) {
    lt::FakeNetplay& n = sc.net;
    n.in_room = true;
    n.host = true;
    n.connected = true;
    n.seats = 4;
    n.spec_table = true;
    n.spec_slots = 2;
    n.spec_base = 8;
    n.spectators = 1;
    lt::FakeNetplay::copy(n.add_member(0, "Ann", "acc-ann", true, true).country, "SE");
    lt::FakeNetplay::copy(n.add_member(1, "Bob", "acc-bob", false, false, 38).country, "JP");
    n.add_member(2, "Cy", "acc-cy", false, false, 112);
    LobbyMember& dee = n.add_member(8, "Dee", "acc-dee", false, false, 64);
    dee.spectator = 1;
    n.say(n.lobby_chat, "", "", "Bob joined the room.", false, true);
    n.say(n.lobby_chat, "Bob", "acc-bob", "hi all, ready when you are");
    n.say(n.lobby_chat, "Troll", "acc-troll", "THIS LINE IS FROM AN IGNORED PLAYER");
    n.say(n.lobby_chat, "Ann", "acc-ann", "welcome! one more minute", true);
    n.say(n.lobby_chat, "Cy", "acc-cy", "gl hf");
    // The service accepts the host's moves.
    n.table.move_member = [](void* u, int from, int to) {
      lt::FakeNetplay* f = static_cast<lt::FakeNetplay*>(u);
      f->calls.emplace_back("move_member");
      f->moves.emplace_back(from, to);
      for (LobbyMember& mb : f->members) {
        if (mb.slot == to)
          mb.slot = from;
        else if (mb.slot == from)
          mb.slot = to;
      }
      return 0;
    };
    n.table.poll = [](void* u) {
      static_cast<lt::FakeNetplay*>(u)->calls.emplace_back("poll");
      if (!g_sc) return;
      const int f = ImGui::GetFrameCount();
      if (f == g_sc->last_frame) return;
      g_sc->last_frame = f;
      auto it = g_sc->steps.find(f);
      if (it != g_sc->steps.end()) it->second();
    };
    p.netplay = &n.table;
  }
  int run(const std::string& script) {
    lt::EnvGuard sc("HWY_SCRIPT", script);
    screens_item_log_enable(true);
    const int r = kiln_launcher_run_window("Netplay room", &s, &p, ".", nullptr, out, sizeof out);
    log = screens_item_log();
    screens_item_log_enable(false);
    return r;
  }
  const LoggedItem* item(const std::string& label) const {
    for (const LoggedItem& it : log)
      if (it.label == label) return &it;
    return nullptr;
  }
  static std::string at(ImVec2 p) {
    return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
  }
  static ImVec2 centre(const LoggedItem* it) {
    return ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
  }
  // A screenshot that exists and is not one flat colour.
  void expect_picture(const std::string& name) {
    int w = 0, h = 0, c = 0;
    unsigned char* px = stbi_load((shots + "/" + name).c_str(), &w, &h, &c, 3);
    ASSERT_TRUE(px) << name;
    size_t differ = 0;
    for (int i = 1; i < w * h; ++i) differ += std::memcmp(px, px + 3 * i, 3) != 0;
    stbi_image_free(px);
    EXPECT_GT(differ, static_cast<size_t>(w * h / 20)) << name;
  }

  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  std::string shots, mod_file;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  char out[1024] = "";
  std::vector<LoggedItem> log;
};

TEST_F(RoomWindow, RoomChatSeatMoveSwapCooldownAndLostConnection) {
  // First pass: where the rows and the swap dialog's buttons sit.
  Scenario probe;
  build_room(probe);
  g_sc = &probe;
  probe.steps[8] = [] {
    g_sc->net.incoming = true;
    g_sc->net.incoming_name = "Cy";
    g_sc->net.incoming_from = 2;
  };
  run("wait:14");
  const LoggedItem* handle = item("handle:P2");
  const LoggedItem* target = item("row:P4");
  const LoggedItem* keep = item("Keep my seat");
  ASSERT_TRUE(handle && target && keep);
  // The room's chat as drawn: the ignored player's line is not there.
  EXPECT_TRUE(item("hi all, ready when you are"));
  EXPECT_TRUE(item("Bob joined the room."));
  EXPECT_FALSE(item("THIS LINE IS FROM AN IGNORED PLAYER"));
  EXPECT_FALSE(item("Troll"));
  const ImVec2 from = centre(handle), to = centre(target), keep_at = centre(keep);
  const LoggedItem* settings = item("Settings");
  ASSERT_TRUE(settings);
  const std::string settings_at = at(centre(settings));
  // Second pass: where Lobby Settings puts its Close button.
  Scenario probe2;
  build_room(probe2);
  g_sc = &probe2;
  run("wait:4;click:" + settings_at + ";wait:6");
  EXPECT_TRUE(item("MATCH SETTINGS"));
  EXPECT_TRUE(item("lobby.example.test"));
  const LoggedItem* close = item("Close");
  ASSERT_TRUE(close);
  const std::string close_at = at(centre(close));

  Scenario sc;
  build_room(sc);
  g_sc = &sc;
  // The host drags Bob from P2 to the empty P4: the button is held with real
  // X input (XTEST), and the pointer moved by warping it, which also keeps
  // the pointer position the backend reads during the grab current.
  sc.steps[40] = [from] {
    std::vector<std::string> a = {"mousemove"};
    for (const std::string& v : at_screen(from)) a.push_back(v);
    xdotool(a);
  };
  sc.steps[42] = [] { xdotool({"mousedown", "1"}); };
  for (int i = 1; i <= 8; ++i) {
    sc.steps[43 + i] = [from, to, i] {
      SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), static_cast<int>(from.x + (to.x - from.x) * i / 8),
                            static_cast<int>(from.y + (to.y - from.y) * i / 8));
    };
  }
  sc.steps[58] = [] { xdotool({"mouseup", "1"}); };
  sc.steps[60] = [] { xdotool({"mousemove", "0", "0"}); };
  // Cy asks to swap; the host keeps the seat; Cy asks again at once.
  sc.steps[80] = [] {
    g_sc->net.incoming = true;
    g_sc->net.incoming_name = "Cy";
    g_sc->net.incoming_from = 2;
  };
  sc.steps[110] = [] { g_sc->net.incoming = true; };
  // The service loses the other players, then the room.
  sc.steps[140] = [] { g_sc->net.error = "peer_disconnected"; };
  sc.steps[170] = [] { g_sc->net.in_room = false; };
  const std::string script = "wait:25;shot:" + shots + "/netplay_room.png" + ";wait:28;shot:" + shots +
                             "/netplay_drag.png" +                                     // frame ~56, held over P4
                             ";wait:12;shot:" + shots + "/netplay_moved.png" +         // frame ~70
                             ";wait:14;shot:" + shots + "/netplay_swap_request.png" +  // frame ~86
                             ";click:" + at(keep_at) + ";wait:26;shot:" + shots +
                             "/netplay_swap_cooldown.png" +  // frame ~116
                             ";click:" + settings_at + ";wait:8;shot:" + shots + "/netplay_lobby_settings.png" +
                             ";click:" + close_at + ";wait:18;shot:" + shots + "/netplay_lost.png" +  // frame ~148
                             ";wait:30;shot:" + shots + "/netplay_left.png";                          // frame ~180
  run(script);

  for (const char* name :
       {"netplay_room.png", "netplay_drag.png", "netplay_moved.png", "netplay_swap_request.png",
        "netplay_swap_cooldown.png", "netplay_lobby_settings.png", "netplay_lost.png", "netplay_left.png"})
    expect_picture(name);
  // Bob went from seat 2 to seat 4 by the drag.
  ASSERT_EQ(sc.net.moves.size(), 1u);
  EXPECT_EQ(sc.net.moves[0], std::make_pair(1, 3));
  // The first request was answered "keep", the second declined by the
  // cooldown without a dialog.
  EXPECT_EQ(sc.net.swap_answers, (std::vector<int>{0, 0}));
  // Back on the netplay page once the room was gone.
  EXPECT_FALSE(item("PLAYERS"));
  EXPECT_FALSE(item("row:P1"));
  EXPECT_EQ(kiln_moderation_level("acc-troll"), 1);
}

}  // namespace
