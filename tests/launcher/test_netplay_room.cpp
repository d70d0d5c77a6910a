// The lobby room and the chat panel in a Dear ImGui context without a
// window, over the in-process fake service: the snapshot, the tables, seat
// moves by drag and drop, kicking, the swap handshake and its cooldown, the
// Lobby Settings dialog, chat with ignored and blocked senders, and the room
// going away.
#include <gtest/gtest.h>

#include "fake_netplay.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/moderation.h"
#include "screens_harness.h"
#include "support.h"

namespace {

class Room : public ::testing::Test {
 protected:
  void SetUp() override {
    np_reset_process_state();
    kiln_moderation_load(dir.str().c_str());
    p.title = "Two Player Game";
    p.system_name = system_name;
    p.console_tag = console_tag;
    p.player_count = 2;
    p.netplay_offered = 1;
    p.netplay = &net.table;
    net.in_room = true;
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, nullptr), 1);
    m->np_kind = 2;
  }
  // A two-seat room hosted by the local player, with one guest.
  void host_room() {
    net.host = true;
    net.seats = 2;
    net.add_member(0, "Ann", "acc-ann", true, true);
    net.add_member(1, "Bob", "acc-bob", false, false, 45);
  }
  // The same room seen by the guest.
  void guest_room() {
    net.host = false;
    net.seats = 2;
    net.add_member(0, "Ann", "acc-ann", true, false, 30);
    net.add_member(1, "Bob", "acc-bob", false, true);
  }
  LobbySnapshot snapshot() {
    LobbySnapshot snap;
    np_lobby_snapshot(m.m, &net.table, &snap);
    return snap;
  }
  void frame(float w = 1280, float hh = 800) { h.frame(m.m, w, hh); }
  void mouse(float x, float y, bool left, bool right = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    frame();
  }
  static ImVec2 centre(const LoggedItem* it) {
    return ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
  }
  // Drags from one logged item to another over several frames.
  void drag(const std::string& from, const std::string& to) {
    frame();
    const LoggedItem* a = h.find(from);
    const LoggedItem* b = h.find(to);
    ASSERT_TRUE(a && b) << from << " -> " << to;
    const ImVec2 pa = centre(a), pb = centre(b);
    mouse(pa.x, pa.y, false);
    mouse(pa.x, pa.y, true);
    for (int i = 1; i <= 6; ++i) mouse(pa.x + (pb.x - pa.x) * i / 6, pa.y + (pb.y - pa.y) * i / 6, true);
    mouse(pb.x, pb.y, false);
    mouse(-1, -1, false);
  }
  void right_click(const std::string& label) {
    const LoggedItem* it = h.find(label);
    ASSERT_TRUE(it) << label;
    const ImVec2 c = centre(it);
    mouse(c.x, c.y, false);
    mouse(c.x, c.y, false, true);
    mouse(c.x, c.y, false, false);
  }
  bool shows(const std::string& label) const { return h.has(label); }

  const char* system_name = "SUPER NINTENDO";
  const char* console_tag = "snes";
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::FakeNetplay net;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::Harness h;
};

TEST_F(Room, SnapshotSeatsAndSpectators) {
  struct Case {
    int seat_count, room_seats, player_count, want;
  } const cases[] = {
      {1, 0, 2, 2},                               // a service that reports one seat: the room's own count
      {0, 0, 2, 2},                               // nothing known: the game's players
      {0, 1, 2, 2},                               // one stored seat still means two
      {0, 6, 2, 6}, {5, 0, 2, 5}, {12, 0, 2, 8},  // at most eight
      {0, 0, 1, 2},                               // a one-player game still seats two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seat_count * 100 + c.room_seats);
    net.seats = c.seat_count;
    m->np_room_seats = c.room_seats;
    m->player_count = c.player_count;
    EXPECT_EQ(snapshot().seat_count, c.want);
  }
  // A reported count above one is kept as the room's count.
  net.seats = 4;
  snapshot();
  EXPECT_EQ(m->np_room_seats, 4);

  net.seats = 2;
  net.add_member(0, "Ann", "a", true, true);
  net.add_member(9, "Lost", "l");  // slot 9 outside the spectator table
  LobbyMember& w = net.add_member(5, "Watcher", "w");
  w.spectator = 1;
  net.add_member(1, "", "");  // an empty name is an empty slot
  net.spec_table = true;
  net.spec_slots = 9;
  net.spec_base = 0;  // a base of 0 hides the table
  LobbySnapshot snap = snapshot();
  EXPECT_EQ(snap.spectator_slots, 0);
  EXPECT_EQ(snap.seated, 1);
  EXPECT_FALSE(snap.seat_occupied[1]);
  net.spec_base = 4;
  snap = snapshot();
  EXPECT_EQ(snap.spectator_slots, 4);  // capped at four
  EXPECT_TRUE(snap.spectator_occupied[1]);
  EXPECT_STREQ(snap.spectators[1].name, "Watcher");
  for (int i = 0; i < 8; ++i) EXPECT_STRNE(snap.seats[i].name, "Lost");
}

TEST_F(Room, SnapshotSealsMemberTextsAndListsMissingMods) {
  net.seats = 3;
  net.add_member(0, "Host", "h", true, true).has_mods = 0;  // the host is never listed
  LobbyMember& raw = net.add_member(1, "", "");
  std::memset(raw.name, 'N', sizeof raw.name);
  std::memset(raw.account_id, 'I', sizeof raw.account_id);
  raw.has_mods = 0;
  net.add_member(2, "Cy", "c").has_mods = 0;
  const LobbySnapshot snap = snapshot();
  EXPECT_EQ(std::strlen(snap.seats[1].name), 63u);
  EXPECT_EQ(std::strlen(snap.seats[1].account_id), 39u);
  EXPECT_EQ(snap.missing_mods, 2);
  EXPECT_EQ(std::string(snap.missing_mods_names), std::string(63, 'N') + ", Cy");
}

TEST_F(Room, LinkedRooms) {
  net.seats = 4;
  net.lobby_kind = 1;
  EXPECT_TRUE(snapshot().linked);
  net.lobby_kind = 0;
  net.linked = 1;
  EXPECT_TRUE(snapshot().linked);
  net.seats = 3;
  EXPECT_FALSE(snapshot().linked);
  net.seats = 4;
  frame();
  EXPECT_TRUE(shows("PSX-Tether lobby"));
  EXPECT_TRUE(shows("Console B is empty — the match will start as a standard 2-player race."));
  // The second console's table numbers its seats P3 and P4.
  EXPECT_TRUE(shows("row:P3"));
  EXPECT_TRUE(shows("row:P4"));
}

TEST_F(Room, HostSeesTheTableAndKicks) {
  host_room();
  frame();
  EXPECT_EQ(m->view, 7);
  for (const char* want : {"PLAYERS", "  2 / 2 seated", "P1", "P2", "Ann", "Bob", "Host", "Connected", "45 ms",
                           "Drag a row to move a player to another seat.", "CHAT"})
    EXPECT_TRUE(shows(want)) << want;
  EXPECT_FALSE(shows("kick:P1"));  // never the host's own row
  ASSERT_TRUE(shows("kick:P2"));
  h.click(m.m, "kick:P2");
  EXPECT_EQ(net.kicks, std::vector<int>{1});
  // Without kick_member there is no kick button.
  net.table.kick_member = nullptr;
  frame();
  EXPECT_FALSE(shows("kick:P2"));
}

TEST_F(Room, GuestCannotKickAndSeesOpenSlots) {
  guest_room();
  net.seats = 3;
  frame();
  EXPECT_FALSE(shows("kick:P1"));
  EXPECT_FALSE(shows("kick:P2"));
  EXPECT_TRUE(shows("Open slot"));
  EXPECT_TRUE(shows("Waiting"));
  EXPECT_TRUE(shows("30 ms"));
  EXPECT_FALSE(shows("Drag a row to move a player to another seat."));
}

TEST_F(Room, DropRules) {
  struct Case {
    const char* name;
    bool host;
    int source;      // member slot dragged
    bool to_spec;    // target table
    int target_row;  // row of the target table
    int can_spectate;
    const char* want_status;  // "" none
    const char* want_call;    // slot called, or ""
  } const cases[] = {
      {"host moves a guest", true, 1, false, 2, 0, "", "move_member"},
      {"guest cannot move others", false, 0, false, 2, 0, "", ""},
      {"own row onto itself", false, 1, false, 1, 0, "", ""},
      {"guest to an empty seat", false, 1, false, 2, 0, "", "request_seat"},
      {"guest to an occupied seat", false, 1, false, 0, 0, "", "request_swap"},
      {"host into spectators, not allowed", true, 0, true, 0, 0,
       "This room cannot run the match with the host in the spectator table.", ""},
      {"host into spectators, allowed", true, 0, true, 0, 1, "", "move_member"},
      {"guest to an empty spectator place", false, 1, true, 1, 0, "", "request_seat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net.members.clear();
    net.calls.clear();
    net.host = c.host;
    net.seats = 3;
    net.spec_table = true;
    net.spec_slots = 2;
    net.spec_base = 8;
    net.host_spectate = c.can_spectate;
    net.add_member(0, "Ann", "a", true, c.host);
    net.add_member(1, "Bob", "b", false, !c.host);
    m->np_status[0] = '\0';
    const LobbySnapshot snap = snapshot();
    net.calls.clear();
    np_lobby_drop(m.m, snap, c.source, c.to_spec, c.to_spec ? 8 : 0, c.target_row);
    EXPECT_STREQ(m->np_status, c.want_status);
    const std::vector<std::string> actions = [&] {
      std::vector<std::string> v;
      for (const std::string& call : net.calls) {
        if (call == "move_member" || call == "request_seat" || call == "request_swap") v.push_back(call);
      }
      return v;
    }();
    if (*c.want_call) {
      EXPECT_EQ(actions, std::vector<std::string>{c.want_call});
    } else {
      EXPECT_TRUE(actions.empty());
    }
  }
}

TEST_F(Room, DropFailuresExplainThemselves) {
  net.seats = 3;
  net.spec_table = true;
  net.spec_slots = 2;
  net.spec_base = 8;
  net.add_member(0, "Ann", "a", true, false);
  LobbyMember& bob = net.add_member(8, "Bob", "b", false, true);
  bob.spectator = 1;
  net.add_member(1, "Cy", "c");
  struct Case {
    const char* name;
    int target_row;
    void (*setup)(lt::FakeNetplay&);
    const char* want;
  } const cases[] = {
      {"spectator guest to the host's seat", 0, [](lt::FakeNetplay&) {},
       "This room cannot run the match with the host in the spectator table."},
      {"spectator guest to a taken seat without swaps", 1, [](lt::FakeNetplay& n) { n.table.request_swap = nullptr; },
       "P2 is taken."},
      {"swap refused", 1, [](lt::FakeNetplay& n) { n.swap_result = 1; }, "Could not ask Cy to swap seats."},
      {"seat refused", 2, [](lt::FakeNetplay& n) { n.seat_result = 1; },
       "Could not move to P3 (seat refused by the host)."},
      {"no seat requests", 2, [](lt::FakeNetplay& n) { n.table.request_seat = nullptr; },
       "Could not move to P3 (seat refused by the host)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lt::FakeNetplay fresh;
    fresh.members = net.members;
    fresh.seats = 3;
    fresh.spec_table = true;
    fresh.spec_slots = 2;
    fresh.spec_base = 8;
    c.setup(fresh);
    m->netplay = &fresh.table;
    m->np_status[0] = '\0';
    LobbySnapshot snap;
    np_lobby_snapshot(m.m, &fresh.table, &snap);
    np_lobby_drop(m.m, snap, 8, false, 0, c.target_row);
    EXPECT_STREQ(m->np_status, c.want);
  }
  // The host's move that the service refuses.
  lt::FakeNetplay hosted;
  hosted.host = true;
  hosted.seats = 3;
  hosted.move_result = 1;
  hosted.add_member(0, "Ann", "a", true, true);
  hosted.add_member(1, "Bob", "b");
  m->netplay = &hosted.table;
  LobbySnapshot snap;
  np_lobby_snapshot(m.m, &hosted.table, &snap);
  np_lobby_drop(m.m, snap, 1, false, 0, 2);
  EXPECT_STREQ(m->np_status, "Could not move Bob to P3.");
  m->netplay = &net.table;
}

TEST_F(Room, DraggingARowAsksForTheSeat) {
  guest_room();
  net.seats = 3;
  drag("handle:P2", "row:P3");
  EXPECT_EQ(net.seat_requests, std::vector<int>{2});
  // Onto the host's occupied seat: a swap request, and the wait shows.
  drag("handle:P2", "row:P1");
  EXPECT_EQ(net.swap_requests, std::vector<int>{0});
  frame();
  EXPECT_TRUE(shows("Waiting for the other player to accept the seat swap…"));
  // The host's row cannot be dragged by a guest.
  frame();
  const LoggedItem* handle = h.find("handle:P1");
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->enabled);
}

TEST_F(Room, SwapFeedback) {
  guest_room();
  net.swap = -1;
  frame();
  EXPECT_TRUE(shows("That player kept their seat."));
  h.click(m.m, "OK##swapres");
  EXPECT_EQ(net.swap, 0);
  net.swap = 2;
  frame();
  EXPECT_EQ(net.count("clear_swap_state"), 2);
  EXPECT_EQ(net.swap, 0);
}

TEST_F(Room, SwapRequestAndDeclineCooldown) {
  host_room();
  net.incoming = true;
  net.incoming_name = "Bob";
  net.incoming_from = 1;
  frame();
  frame();
  EXPECT_TRUE(shows("Bob wants to swap seats with you."));
  EXPECT_TRUE(shows("They are in P2; you would move there."));
  h.click(m.m, "Keep my seat");
  EXPECT_EQ(net.swap_answers, std::vector<int>{0});
  frame();
  EXPECT_TRUE(shows("Declining seat requests for another 30 s."));
  // A new request within the cooldown is declined at once, without a dialog.
  net.incoming = true;
  frame();
  EXPECT_EQ(net.swap_answers, (std::vector<int>{0, 0}));
  EXPECT_FALSE(shows("Bob wants to swap seats with you."));
  // After 30 seconds the dialog comes back; Swap accepts.
  ImGui::GetIO().DeltaTime = 31.0f;
  frame();
  np_room_reset_state();
  net.incoming = true;
  net.incoming_name.clear();
  net.incoming_from = -1;
  frame();
  frame();
  EXPECT_TRUE(shows("Another player wants to swap seats with you."));
  h.click(m.m, "Swap");
  EXPECT_EQ(net.swap_answers.back(), 1);
}

// A dialog that opens in the same frame as a window drawn after it: the
// Settings button's tooltip, whose hover delay runs on the clock, comes due
// just as the click on that button opens Lobby Settings (three slow frames
// of 60 ms). Dear ImGui 1.86 aborts there on a modal that was not yet active
// on the frame before; the launcher must draw the frame.
TEST_F(Room, ATooltipThatComesDueAsADialogOpensDoesNotAbort) {
  host_room();
  frame();
  const LoggedItem* settings = h.find("Settings");
  ASSERT_TRUE(settings);
  const ImVec2 c = centre(settings);
  EXPECT_EXIT(
      {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = c;
        h.frame(m.m, 1280, 800, 0.06f);  // the hover starts
        io.MouseDown[0] = true;
        h.frame(m.m, 1280, 800, 0.06f);
        io.MouseDown[0] = false;
        h.frame(m.m, 1280, 800, 0.06f);  // the click: Lobby Settings is asked for
        h.frame(m.m, 1280, 800, 0.06f);  // the dialog opens; the tooltip is due
        h.frame(m.m, 1280, 800, 0.06f);
        std::exit(h.has("MATCH SETTINGS") ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "")
      << "the frame in which Lobby Settings opens beside a due tooltip";
}

TEST_F(Room, SwapFromTheSpectatorTable) {
  host_room();
  net.spec_table = true;
  net.spec_slots = 2;
  net.spec_base = 8;
  net.incoming = true;
  net.incoming_name = "Eve";
  net.incoming_from = 9;
  frame();
  frame();
  EXPECT_TRUE(shows("They are watching from S2; you would move there and they would take your seat."));
}

TEST_F(Room, ChatHidesIgnoredAndBlockedSenders) {
  guest_room();
  net.say(net.lobby_chat, "Ann", "acc-ann", "hello from the host");
  net.say(net.lobby_chat, "Troll", "acc-troll", "ignored words");
  net.say(net.lobby_chat, "Spam", "acc-spam", "blocked words");
  net.say(net.lobby_chat, "Bob", "acc-bob", "my own line", true);
  net.say(net.lobby_chat, "", "", "Cy joined the room.", false, true);
  kiln_moderation_set("acc-troll", "Troll", 1);
  kiln_moderation_set("acc-spam", "Spam", 2);
  kiln_moderation_set("acc-bob", "Bob", 2);  // even listed, one's own lines show
  frame();
  for (const char* want : {"hello from the host", "my own line", "Cy joined the room."})
    EXPECT_TRUE(shows(want)) << want;
  for (const char* hidden : {"ignored words", "blocked words", "Troll", "Spam"}) EXPECT_FALSE(shows(hidden)) << hidden;
}

TEST_F(Room, ChatTextIsDataNotFormat) {
  guest_room();
  ChatMessage& c = net.say(net.lobby_chat, "%s%n", "acc-x", "%s%s%s%n%d");
  std::memset(c.text, 'Z', sizeof c.text);  // no terminator in the field
  frame();
  EXPECT_TRUE(shows("%s%n"));
  EXPECT_TRUE(shows(std::string(255, 'Z')));
}

TEST_F(Room, EmptyChatMakesNoRecordCalls) {
  guest_room();
  frame();
  EXPECT_TRUE(shows("Say hello — everyone in the room sees this."));
  EXPECT_FALSE(net.called("lobby_chat_at"));
  net.table.lobby_chat_at = nullptr;
  frame();
  EXPECT_TRUE(shows("This build does not have lobby chat."));
}

TEST_F(Room, ChatSubmit) {
  const ChatPanelIo io{&net, net.table.send_lobby_chat, net.table.lobby_chat_count, net.table.lobby_chat_at};
  struct Case {
    const char* typed;
    int sent;
    const char* left;
  } const cases[] = {{"   hi  ", 1, ""}, {"   ", 0, "   "}, {"", 0, ""}, {"a b", 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    char input[256];
    std::snprintf(input, sizeof input, "%s", c.typed);
    const size_t before = net.lobby_sent.size();
    EXPECT_EQ(chat_panel_submit(m.m, io, "Chat is not available in this room.", input, sizeof input), c.sent);
    EXPECT_STREQ(input, c.left);
    EXPECT_EQ(net.lobby_sent.size(), before + static_cast<size_t>(c.sent));
  }
  EXPECT_EQ(net.lobby_sent, (std::vector<std::string>{"hi", "a b"}));
  // A refused line stays in the input, and the status says why.
  net.lobby_chat_result = 1;
  char input[256] = "kept";
  EXPECT_EQ(chat_panel_submit(m.m, io, "Chat is not available in this room.", input, sizeof input), 0);
  EXPECT_STREQ(input, "kept");
  EXPECT_STREQ(m->np_status, "Chat is not available in this room.");
}

TEST_F(Room, ChatSendsEmojiAsText) {
  // A sprite character in the input goes out as the emoji it stands for.
  EmojiSprite sprite;
  sprite.text = "\xF0\x9F\x98\x80";  // U+1F600
  sprite.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(g_emoji_sprites.size());
  g_emoji_sprites.push_back(sprite);
  char input[256];
  char* end = input + std::snprintf(input, sizeof input, "%s", "hi ");
  const uint32_t cp = sprite.codepoint;  // three UTF-8 bytes
  end[0] = static_cast<char>(0xE0 | (cp >> 12));
  end[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  end[2] = static_cast<char>(0x80 | (cp & 0x3F));
  end[3] = '\0';
  const ChatPanelIo io{&net, net.table.send_lobby_chat, net.table.lobby_chat_count, net.table.lobby_chat_at};
  EXPECT_EQ(chat_panel_submit(m.m, io, "x", input, sizeof input), 1);
  EXPECT_EQ(net.lobby_sent, std::vector<std::string>{"hi \xF0\x9F\x98\x80"});
}

TEST_F(Room, ChatSendButtonAndScroll) {
  guest_room();
  for (int i = 0; i < 40; ++i) net.say(net.lobby_chat, "Ann", "acc-ann", ("line " + std::to_string(i)).c_str());
  frame();
  frame();
  auto log_window = [] {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::strstr(w->Name, "##chat_log")) return w;
    }
    return static_cast<ImGuiWindow*>(nullptr);
  };
  ImGuiWindow* w = log_window();
  ASSERT_TRUE(w);
  EXPECT_GT(w->ScrollMax.y, 0.0f);
  EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
  // Reading older lines stays put while nothing new arrives.
  ImGui::SetScrollY(w, 0.0f);
  frame();
  frame();
  EXPECT_FLOAT_EQ(w->Scroll.y, 0.0f);
  net.say(net.lobby_chat, "Ann", "acc-ann", "newest");
  frame();
  frame();
  EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
  // Typing and Send.
  std::snprintf(m->np_lobby_chat, sizeof m->np_lobby_chat, "%s", "  gg  ");
  h.click(m.m, "Send");
  EXPECT_EQ(net.lobby_sent, std::vector<std::string>{"gg"});
  EXPECT_STREQ(m->np_lobby_chat, "");
}

TEST_F(Room, PlayerMenuIgnoresFromChat) {
  guest_room();
  net.say(net.lobby_chat, "Troll", "acc-troll", "noise");
  frame();
  right_click("Troll");
  frame();
  ASSERT_TRUE(shows("Ignore Player"));
  EXPECT_TRUE(shows("Block Player"));
  EXPECT_TRUE(shows("Report Message..."));
  EXPECT_TRUE(shows("Moderation list..."));
  h.click(m.m, "Ignore Player");
  EXPECT_EQ(kiln_moderation_level("acc-troll"), 1);
  EXPECT_NE(lt::read_text(dir.path() / "moderation.ini").find("acc-troll = Troll"), std::string::npos);
  frame();
  EXPECT_FALSE(shows("noise"));
}

TEST_F(Room, PlayerMenuOnlyOnline) {
  guest_room();
  m->np_kind = 1;
  net.say(net.lobby_chat, "Troll", "acc-troll", "noise");
  frame();
  right_click("Troll");
  frame();
  EXPECT_FALSE(shows("Ignore Player"));
}

TEST_F(Room, LostConnection) {
  guest_room();
  frame();
  EXPECT_EQ(m->view, 7);
  net.error = "peer_disconnected";
  frame();
  frame();
  EXPECT_TRUE(shows("The other player stopped responding. Rejoin to retry."));
  // The service drops the room: the launcher goes back to the netplay page.
  m->np_listing = 1;
  m->np_lobby_settings_open = 1;
  net.in_room = false;
  const int lists = net.count("refresh_lobbies");
  frame();
  EXPECT_EQ(m->view, 3);
  // The listing flag was cleared: the netplay page, drawn in the same frame,
  // connects and lists again.
  EXPECT_GT(net.count("refresh_lobbies"), lists);
  EXPECT_EQ(m->np_lobby_settings_open, 0);
  // Drawn while no longer in the room, the page says so.
  m->view = 7;
  h.frame(m.m);  // the switch moves the view again before drawing
  EXPECT_EQ(m->view, 3);
}

TEST_F(Room, LobbySettingsForAGuestFollowTheHost) {
  guest_room();
  m->np_lan_room = 1;
  std::snprintf(m->np_lan_address, sizeof m->np_lan_address, "%s", "192.168.1.5:7790");
  m->np_lobby_settings_open = 1;
  net.delay = 30;
  net.prediction = 1;
  frame();
  frame();
  EXPECT_TRUE(shows("MATCH SETTINGS (set by the host)"));
  EXPECT_TRUE(shows("192.168.1.5"));
  EXPECT_TRUE(shows("7790"));
  EXPECT_TRUE(shows("203.0.113.7"));
  EXPECT_EQ(m->np_input_delay, 20);
  EXPECT_EQ(m->np_input_prediction, 2);
  const LoggedItem* box = h.find("##manual_input_delay");
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->enabled);
  // Refreshed every frame; the public address is asked once.
  net.delay = 7;
  frame();
  EXPECT_EQ(m->np_input_delay, 7);
  EXPECT_EQ(net.count("public_address"), 1);
  h.click(m.m, "Close");
  EXPECT_EQ(m->np_lobby_settings_open, 0);
}

TEST_F(Room, LobbySettingsForTheHostReadOnce) {
  host_room();
  m->np_lobby_settings_open = 1;
  frame();
  frame();
  EXPECT_TRUE(shows("MATCH SETTINGS"));
  EXPECT_TRUE(shows("lobby.example.test"));
  const LoggedItem* box = h.find("##manual_input_delay");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->enabled);
  net.delay = 9;
  frame();
  EXPECT_EQ(m->np_input_delay, 6);  // read when the dialog opened, not again
  // A port text without a port: the LAN room shows 7777.
  m->np_lobby_settings_open = 0;
  frame();
  m->np_lan_room = 1;
  std::snprintf(m->np_lan_address, sizeof m->np_lan_address, "%s", "10.0.0.4");
  m->np_lobby_settings_open = 1;
  frame();
  frame();
  EXPECT_TRUE(shows("7777"));
  EXPECT_EQ(m->np_input_delay, 9);  // reopening reads the service again
}

TEST_F(Room, LaunchFromTheRoom) {
  host_room();
  net.ready = true;
  net.launch.valid = 1;
  frame();
  EXPECT_EQ(m->action, 1);
}

}  // namespace

namespace {

// Two-console PlayStation rooms: the memory card offer of seat 2 and the BIOS
// agreement notice.
class PsxRoom : public Room {
 protected:
  PsxRoom() {
    system_name = "PLAYSTATION";
    console_tag = "psx";
  }
};

TEST_F(PsxRoom, MemoryCardOfSeatTwo) {
  net.seats = 2;
  net.add_member(0, "Ann", "a", true, false);
  LobbyMember& bob = net.add_member(1, "Bob", "b", false, true);
  bob.can_bring_card = 1;
  bob.has_card = 1;
  frame();
  // Every frame the launcher tells the service whether its slot-1 card is
  // usable, without changing the offer.
  EXPECT_GT(net.count("set_memory_card_offer"), 0);
  EXPECT_FALSE(shows("P2 (Bob) brings their memory card — it is slot 2 for everyone this match."));
  net.members[1].offers_card = 1;
  frame();
  EXPECT_TRUE(shows("P2 (Bob) brings their memory card — it is slot 2 for everyone this match."));
  // The host turning guest cards off hides the notice.
  net.guest_cards = 0;
  frame();
  EXPECT_FALSE(shows("P2 (Bob) brings their memory card — it is slot 2 for everyone this match."));
}

TEST_F(PsxRoom, BiosNotice) {
  struct Case {
    int host_known, host_open, host_retail, guest_known, guest_retail;
    const char* first_line;
  } const cases[] = {
      {1, 1, 0, 1, 1, "Host has selected OpenBIOS for this session."},
      {0, 0, 0, 1, 1, "Host has selected OpenBIOS for this session."},  // unknown facts count as OpenBIOS
      {1, 0, 1, 1, 1, "All users agree on proprietary BIOS SCPH1001.bin for this session."},
      {1, 0, 1, 1, 0, "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead."},
      {1, 0, 1, 0, 1, "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    net.members.clear();
    net.seats = 2;
    LobbyMember& host = net.add_member(0, "Ann", "a", true, true);
    host.bios_known = c.host_known;
    host.open_bios = c.host_open;
    host.owns_retail_bios = c.host_retail;
    LobbyMember& guest = net.add_member(1, "Bob", "b");
    guest.bios_known = c.guest_known;
    guest.owns_retail_bios = c.guest_retail;
    frame();
    const std::string want =
        std::string(c.first_line) + "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    EXPECT_TRUE(shows(want));
  }
}

}  // namespace
