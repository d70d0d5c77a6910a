// An in-process netplay service for the launcher's tests: every slot of the
// service table answers from plain fields of this object and records that
// it was called, so a test sets up lobbies, a room, chat and errors, drives a
// page, and reads back what the launcher asked for. No traffic is sent.
//
//   lt::FakeNetplay net;
//   net.in_room = true;
//   net.add_member(0, "Ann", "acc-ann", /*host=*/true, /*local=*/true);
//   profile.netplay_offered = 1;
//   profile.netplay = &net.table;
//
// A slot is taken away by nulling it: net.table.kick_member = nullptr.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/screens/netplay_shared.h"
#include "launcher/screens/screens_netplay_room.h"

namespace lt {

// Backs the netplay callback table with captureless functions that turn the user pointer back into
// this object, append the slot's name to calls, and then read or write a plain field. The
// constructor wires the table once, so a test may change fields or null slots afterwards. Many
// setters write the field that the matching getter reads, and a few actions such as joining,
// leaving or answering a swap move the state on. Other actions are only recorded, and the test
// itself sets the state that should follow.
class FakeNetplay {
 public:
  // Filled by wire() during construction, with user pointing at this object, which therefore has
  // to outlive any use of the table.
  KilnLauncherCNetplayCallbacks table{};

  // Connection and names.
  bool connected = false;
  // The connect slot sets this, and no slot clears it or sets connected; a test plays the finished
  // connection by setting both fields.
  bool connecting = false;
  std::string server_url = "lobby.example.test";
  std::string stored_name;
  std::string player_name;  // the last name set
  int account = 0;          // account_state
  std::string account_name, account_handle, account_error;
  // Any nonzero value refuses: check_name returns it for whatever name it is given, and
  // set_account_name returns it without storing the name.
  int name_refused = 0;  // check_name's answer

  // Lists.
  std::vector<LobbyInfo> lobbies;
  std::vector<HostAddress> addresses;
  std::string local_addr = "192.168.1.20";
  std::string public_addr = "203.0.113.7";
  std::vector<OnlinePlayer> online;

  // The room.
  bool in_room = false;
  // Answers is_host on its own; the is_host flag of an entry in members does not affect it, so a
  // test of a hosted room sets both.
  bool host = false;
  int seats = 0;  // seat_count's answer
  std::vector<LobbyMember> members;
  bool spec_table = false;
  int spec_slots = 0;
  int spec_base = 0;
  int host_spectate = 0;
  int lobby_kind = 0;
  int linked = 0;
  int spectators = 0;
  int guest_cards = 1;
  int multitap = 0;
  int delay = 6, prediction = 10;
  int rollback = 1;
  // A request_swap that returns 0 puts 1 here and clear_swap_state puts back 0; other values come
  // from the test.
  int swap = 0;  // swap_state
  bool incoming = false;
  std::string incoming_name;
  int incoming_from = -1;

  // Chat.
  std::vector<ChatMessage> lobby_chat, server_chat;
  // Shared by both chat logs, so a serial handed out for one is not used again in the other.
  uint32_t next_serial = 1;

  // Sign-in and automatch.
  int sign_in = 1;         // sign_in_offered
  int sign_in_result = 0;  // begin_sign_in
  int automatch = 1;       // automatch_offered
  std::vector<AutomatchQueue> queues;
  int match_state = 0;  // automatch_state
  int queue_seconds = 0, queue_waiting = 0;
  bool has_offer = false;
  MatchOffer offer{};
  int start_option = 0;  // start_option_query

  // Results of actions.
  int join_result = 0, create_result = 0, move_result = 0, seat_result = 0, swap_result = 0;
  int lobby_chat_result = 0, server_chat_result = 0, start_result = 0, report_result = 0, automatch_result = 0;
  std::string error;  // last_error
  std::string automatch_err;
  bool ready = false;
  NetplayLaunch launch{};

  // What the launcher asked for.
  std::vector<std::string> calls;
  std::vector<std::pair<int, int>> moves;
  std::vector<int> seat_requests, swap_requests, kicks, swap_answers, scopes;
  // joined_ids and join_binds grow together, one entry per join_lobby call, so the same index in
  // both belongs to the same attempt.
  std::vector<std::string> lobby_sent, server_sent, blocked_sent, joined_ids, join_binds;
  std::vector<std::string> name_checks;

  FakeNetplay() { wire(); }
  // The table's user pointer leads to this very object, and a copied table would go on changing
  // the first one.
  FakeNetplay(const FakeNetplay&) = delete;
  FakeNetplay& operator=(const FakeNetplay&) = delete;

  // Compares whole slot names, so a misspelled name counts 0. Getters are recorded too: a page
  // that asks in_lobby on every frame raises that count each time.
  int count(const char* slot) const { return static_cast<int>(std::count(calls.begin(), calls.end(), slot)); }
  bool called(const char* slot) const { return count(slot) > 0; }

  // Adds a member to the room's list without touching in_room or host. The returned reference lets
  // a test adjust further fields, but it may dangle once another member is added.
  LobbyMember& add_member(int slot, const char* name, const char* account_id, bool is_host = false,
                          bool is_local = false, int latency = -1) {
    LobbyMember mb{};
    mb.slot = slot;
    copy(mb.name, name);
    copy(mb.account_id, account_id);
    mb.is_host = is_host;
    mb.is_local = is_local;
    mb.latency_ms = latency;
    mb.has_mods = 1;
    members.push_back(mb);
    return members.back();
  }
  // The latency starts at -1 and can be changed through the returned reference, which is valid
  // until lobbies grows.
  LobbyInfo& add_lobby(const char* id, const char* name, int players, int max_players) {
    LobbyInfo l{};
    copy(l.id, id);
    copy(l.name, name);
    l.players = players;
    l.max_players = max_players;
    l.latency_ms = -1;
    lobbies.push_back(l);
    return lobbies.back();
  }
  // Appends to the log passed in, either lobby_chat or server_chat. The first message gets serial
  // 1 and id "m1" and the next gets 2 and "m2", whichever log they go to. The reference returned
  // is valid until that log grows.
  ChatMessage& say(std::vector<ChatMessage>& log, const char* sender, const char* account_id, const char* text,
                   bool local = false, bool system = false) {
    ChatMessage c{};
    copy(c.sender, sender);
    copy(c.sender_account, account_id);
    const std::string id = "m" + std::to_string(next_serial);
    copy(c.message_id, id.c_str());
    copy(c.text, text);
    c.is_local = local;
    c.is_system = system;
    c.serial = next_serial++;
    log.push_back(c);
    return log.back();
  }

  // Takes the array by reference so that N is its real size; a plain pointer does not compile. The
  // fill with zeros supplies the terminator, as strncpy writes at most N - 1 bytes: an 8-byte
  // field given "abcdefghij" ends up as "abcdefg". A null source leaves the field empty.
  template <size_t N>
  static void copy(char (&dst)[N], const char* src) {
    std::memset(dst, 0, N);
    if (src) std::strncpy(dst, src, N - 1);
  }

 private:
  static FakeNetplay* self(void* u) { return static_cast<FakeNetplay*>(u); }
  // Records the slot before its answer is worked out, so calls keeps the order in which the
  // launcher asked, refused actions included. Returning the object lets a slot log and read a
  // field in one expression.
  static FakeNetplay* log(void* u, const char* slot) {
    self(u)->calls.emplace_back(slot);
    return self(u);
  }
  // Shared by the indexed slots. With two entries, indexes 0 and 1 copy an entry and return 1,
  // while -1 and 2 return 0 and leave out untouched.
  template <class T>
  static int at(const std::vector<T>& v, int i, T* out) {
    if (i < 0 || i >= static_cast<int>(v.size())) return 0;
    *out = v[static_cast<size_t>(i)];
    return 1;
  }
  // An empty string comes back as "" and not as null. The pointer leads into the field itself, so
  // changing that field can invalidate it.
  static const char* text_or_null(const std::string& s) { return s.c_str(); }

  // The slots take plain function pointers, so the lambdas capture nothing and reach the object
  // through u. A new slot should go through log(), or count() and called() will not see it.
  void wire() {
    KilnLauncherCNetplayCallbacks& t = table;
    t.user = this;
    t.lobby_server_url = [](void* u) { return text_or_null(log(u, "lobby_server_url")->server_url); };
    // Null is stored as an empty string, since assigning a null pointer to a std::string is
    // undefined.
    t.set_lobby_server_url = [](void* u, const char* s) { log(u, "set_lobby_server_url")->server_url = s ? s : ""; };
    t.connect = [](void* u) { log(u, "connect")->connecting = true; };
    t.is_connected = [](void* u) { return log(u, "is_connected")->connected ? 1 : 0; };
    t.poll = [](void* u) { log(u, "poll"); };
    t.set_player_name = [](void* u, const char* s) { log(u, "set_player_name")->player_name = s ? s : ""; };
    t.stored_player_name = [](void* u) { return text_or_null(log(u, "stored_player_name")->stored_name); };
    t.refresh_lobbies = [](void* u) { log(u, "refresh_lobbies"); };
    t.lobby_count = [](void* u) { return static_cast<int>(log(u, "lobby_count")->lobbies.size()); };
    t.lobby_at = [](void* u, int i, LobbyInfo* o) { return at(log(u, "lobby_at")->lobbies, i, o); };
    t.local_address = [](void* u, char* b, int n) {
      FakeNetplay* f = log(u, "local_address");
      // An empty address field plays a machine with no address to report: the slot returns 0 and
      // leaves the buffer alone. The size check comes first because with n at 0 the length below
      // would wrap round to a huge value.
      if (f->local_addr.empty() || n <= 0) return 0;
      std::strncpy(b, f->local_addr.c_str(), static_cast<size_t>(n) - 1);
      return 1;
    };
    t.public_address = [](void* u, char* b, int n) {
      FakeNetplay* f = log(u, "public_address");
      if (f->public_addr.empty() || n <= 0) return 0;
      std::strncpy(b, f->public_addr.c_str(), static_cast<size_t>(n) - 1);
      return 1;
    };
    // Ignores its arguments and leaves in_room, host and members alone even when it returns 0,
    // unlike join_lobby; the test sets up the new room.
    t.create_lobby = [](void* u, const char*, char*, const char*, const LauncherSettings*, int, int) {
      return log(u, "create_lobby")->create_result;
    };
    t.join_lobby = [](void* u, const LobbyInfo* l, const char*, const char* bind) {
      FakeNetplay* f = log(u, "join_lobby");
      // The id and address are noted before the result is looked at, so failed attempts appear in
      // both lists.
      f->joined_ids.emplace_back(l ? l->id : "");
      f->join_binds.emplace_back(bind ? bind : "");
      if (f->join_result == 0) f->in_room = true;
      return f->join_result;
    };
    // Only in_room changes; members, host and the chat logs stay for the test to clear.
    t.leave_lobby = [](void* u) { log(u, "leave_lobby")->in_room = false; };
    t.in_lobby = [](void* u) { return log(u, "in_lobby")->in_room ? 1 : 0; };
    t.is_host = [](void* u) { return log(u, "is_host")->host ? 1 : 0; };
    t.member_count = [](void* u) { return static_cast<int>(log(u, "member_count")->members.size()); };
    t.member_at = [](void* u, int i, LobbyMember* o) { return at(log(u, "member_at")->members, i, o); };
    // Notes the pair of slots and leaves members in place, so a page sees the old seating until
    // the test edits it.
    t.move_member = [](void* u, int a, int b) {
      FakeNetplay* f = log(u, "move_member");
      f->moves.emplace_back(a, b);
      return f->move_result;
    };
    t.set_start_option = [](void* u, int) { log(u, "set_start_option"); };
    // Returning 0 does not raise ready; the test sets ready and launch when the match should
    // begin.
    t.start_match = [](void* u, const LauncherSettings*) { return log(u, "start_match")->start_result; };
    t.launch_ready = [](void* u) { return log(u, "launch_ready")->ready ? 1 : 0; };
    // Lowers ready, so the next launch_ready answers 0 and the same launch is not offered twice.
    t.launch_taken = [](void* u) { log(u, "launch_taken")->ready = false; };
    // Hands out the record and returns 1 whatever ready says.
    t.launch_record = [](void* u, NetplayLaunch* o) {
      *o = log(u, "launch_record")->launch;
      return 1;
    };
    t.host_address_at = [](void* u, int i, HostAddress* o) { return at(log(u, "host_address_at")->addresses, i, o); };
    // The member stays in the list; the test checks kicks and removes the entry itself if the page
    // should see it gone.
    t.kick_member = [](void* u, int s) { log(u, "kick_member")->kicks.push_back(s); };
    t.last_error = [](void* u) { return text_or_null(log(u, "last_error")->error); };
    t.clear_last_error = [](void* u) { log(u, "clear_last_error")->error.clear(); };
    t.input_delay = [](void* u) { return log(u, "input_delay")->delay; };
    t.set_input_delay = [](void* u, int v) { log(u, "set_input_delay")->delay = v; };
    t.seat_count = [](void* u) { return log(u, "seat_count")->seats; };
    t.rollback_enabled = [](void* u) { return log(u, "rollback_enabled")->rollback; };
    t.set_rollback_enabled = [](void* u, int v) { log(u, "set_rollback_enabled")->rollback = v; };
    t.input_prediction = [](void* u) { return log(u, "input_prediction")->prediction; };
    t.set_input_prediction = [](void* u, int v) { log(u, "set_input_prediction")->prediction = v; };
    t.multitap_analog = [](void* u) { return log(u, "multitap_analog")->multitap; };
    t.set_multitap_analog = [](void* u, int v) { log(u, "set_multitap_analog")->multitap = v; };
    t.is_connecting = [](void* u) { return log(u, "is_connecting")->connecting ? 1 : 0; };
    t.linked_lobbies = [](void* u) { return log(u, "linked_lobbies")->linked; };
    t.lobby_type = [](void* u) { return log(u, "lobby_type")->lobby_kind; };
    t.set_lobby_type = [](void* u, int v) { log(u, "set_lobby_type")->lobby_kind = v; };
    t.start_option_query = [](void* u, int) { return log(u, "start_option_query")->start_option; };
    t.request_seat = [](void* u, int s) {
      FakeNetplay* f = log(u, "request_seat");
      f->seat_requests.push_back(s);
      return f->seat_result;
    };
    t.request_swap = [](void* u, int s) {
      FakeNetplay* f = log(u, "request_swap");
      f->swap_requests.push_back(s);
      // Only an accepted request moves swap_state to 1; a refused one leaves the earlier state.
      if (f->swap_result == 0) f->swap = 1;
      return f->swap_result;
    };
    // Returns 0 and writes nothing while no request is waiting. Either output may be null. The
    // name buffer is zeroed first so that a cut name still ends: with n at 4, "Anna" arrives as
    // "Ann".
    t.incoming_swap = [](void* u, char* name, int n, int* from) {
      FakeNetplay* f = log(u, "incoming_swap");
      if (!f->incoming) return 0;
      if (name && n > 0) {
        std::memset(name, 0, static_cast<size_t>(n));
        std::strncpy(name, f->incoming_name.c_str(), static_cast<size_t>(n) - 1);
      }
      if (from) *from = f->incoming_from;
      return 1;
    };
    t.answer_swap = [](void* u, int a) {
      FakeNetplay* f = log(u, "answer_swap");
      f->swap_answers.push_back(a);
      // Any answer ends the request, so the next incoming_swap returns 0; the seats in members do
      // not change.
      f->incoming = false;
    };
    t.swap_state = [](void* u) { return log(u, "swap_state")->swap; };
    t.clear_swap_state = [](void* u) { log(u, "clear_swap_state")->swap = 0; };
    t.spectators_allowed = [](void* u) { return log(u, "spectators_allowed")->spectators; };
    t.set_spectators_allowed = [](void* u, int v) { log(u, "set_spectators_allowed")->spectators = v; };
    t.spectator_table = [](void* u) { return log(u, "spectator_table")->spec_table ? 1 : 0; };
    t.spectator_slots = [](void* u) { return log(u, "spectator_slots")->spec_slots; };
    t.spectator_base = [](void* u, int) { return log(u, "spectator_base")->spec_base; };
    t.set_memory_card_offer = [](void* u, int, int) { log(u, "set_memory_card_offer"); };
    t.guest_memory_cards = [](void* u) { return log(u, "guest_memory_cards")->guest_cards; };
    t.set_guest_memory_cards = [](void* u, int v) { log(u, "set_guest_memory_cards")->guest_cards = v; };
    // The text goes to lobby_sent and is not echoed into lobby_chat; a test that wants it to show
    // up calls say().
    t.send_lobby_chat = [](void* u, const char* s) {
      FakeNetplay* f = log(u, "send_lobby_chat");
      f->lobby_sent.emplace_back(s ? s : "");
      return f->lobby_chat_result;
    };
    t.lobby_chat_count = [](void* u) { return static_cast<int>(log(u, "lobby_chat_count")->lobby_chat.size()); };
    t.lobby_chat_at = [](void* u, int i, ChatMessage* o) { return at(log(u, "lobby_chat_at")->lobby_chat, i, o); };
    t.host_can_spectate = [](void* u) { return log(u, "host_can_spectate")->host_spectate; };
    t.online_count = [](void* u) { return static_cast<int>(log(u, "online_count")->online.size()); };
    t.online_at = [](void* u, int i, OnlinePlayer* o) { return at(log(u, "online_at")->online, i, o); };
    t.send_server_chat = [](void* u, const char* s) {
      FakeNetplay* f = log(u, "send_server_chat");
      f->server_sent.emplace_back(s ? s : "");
      return f->server_chat_result;
    };
    t.server_chat_count = [](void* u) { return static_cast<int>(log(u, "server_chat_count")->server_chat.size()); };
    t.server_chat_at = [](void* u, int i, ChatMessage* o) { return at(log(u, "server_chat_at")->server_chat, i, o); };
    t.check_name = [](void* u, const char* s) {
      FakeNetplay* f = log(u, "check_name");
      f->name_checks.emplace_back(s ? s : "");
      return f->name_refused;
    };
    t.sign_in_offered = [](void* u) { return log(u, "sign_in_offered")->sign_in; };
    t.begin_sign_in = [](void* u) { return log(u, "begin_sign_in")->sign_in_result; };
    t.account_state = [](void* u) { return log(u, "account_state")->account; };
    t.account_name = [](void* u) { return text_or_null(log(u, "account_name")->account_name); };
    t.account_handle = [](void* u) { return text_or_null(log(u, "account_handle")->account_handle); };
    t.account_error = [](void* u) { return text_or_null(log(u, "account_error")->account_error); };
    // Resets the state alone, so account_name and account_handle keep their text.
    t.sign_out = [](void* u) { log(u, "sign_out")->account = 0; };
    t.set_account_name = [](void* u, const char* s) {
      FakeNetplay* f = log(u, "set_account_name");
      // A refused name leaves the earlier one in place, so a test can check that account_name did
      // not change.
      if (!f->name_refused) f->account_name = s ? s : "";
      return f->name_refused;
    };
    t.report_messages = [](void* u, const char* const*, int, const char*, const char*) {
      return log(u, "report_messages")->report_result;
    };
    t.set_blocked_accounts = [](void* u, const char* s) {
      log(u, "set_blocked_accounts")->blocked_sent.emplace_back(s ? s : "");
    };
    t.set_list_scope = [](void* u, int s) { log(u, "set_list_scope")->scopes.push_back(s); };
    t.automatch_offered = [](void* u) { return log(u, "automatch_offered")->automatch; };
    t.automatch_queue_count = [](void* u) { return static_cast<int>(log(u, "automatch_queue_count")->queues.size()); };
    t.automatch_queue_at = [](void* u, int i, AutomatchQueue* o) {
      return at(log(u, "automatch_queue_at")->queues, i, o);
    };
    // Returns the set result without moving match_state; the test steps the queue on by changing
    // that field.
    t.automatch_join = [](void* u, const char*) { return log(u, "automatch_join")->automatch_result; };
    t.automatch_leave = [](void* u) { log(u, "automatch_leave"); };
    t.automatch_state = [](void* u) { return log(u, "automatch_state")->match_state; };
    t.automatch_seconds = [](void* u) { return log(u, "automatch_seconds")->queue_seconds; };
    t.automatch_waiting = [](void* u) { return log(u, "automatch_waiting")->queue_waiting; };
    t.automatch_offer = [](void* u, MatchOffer* o) {
      FakeNetplay* f = log(u, "automatch_offer");
      if (!f->has_offer) return 0;
      *o = f->offer;
      return 1;
    };
    // Records that an answer was given but not which one, and has_offer stays set until the test
    // clears it.
    t.automatch_answer = [](void* u, int) { log(u, "automatch_answer"); };
    t.automatch_error = [](void* u) { return text_or_null(log(u, "automatch_error")->automatch_err); };
  }
};

}  // namespace lt
