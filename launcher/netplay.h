// Online play as the launcher sees it: the host's netplay service table and
// the records it fills, and the netplay part of the model's start.
//
// The launcher has no network protocol of its own. A host that offers online
// play hands it a KilnLauncherCNetplayCallbacks table through its profile;
// every slot may be null, and the launcher tests each one before every call.
// The table and the records are filled by position by hosts built apart from
// the library, so their layouts are fixed byte for byte (checked below).
//
// Everything the service or another player sends (names, chat, lobby names,
// error codes) is data: the screens force every record's texts to end within
// their fields before reading them (np_seal), draw them with
// TextUnformatted, and never use them as format strings or widget ids.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct LauncherSettings;

// ---------------------------------------------------------------------------
// Records the service fills. The launcher zero-fills each one before the call
// and reads it only after a non-zero result.

typedef struct LobbyInfo {
  char id[40];  // lobbies found without the lobby server start with "lan:"
  char name[160];
  int32_t players;
  int32_t max_players;  // below 2: the game's player count
  int32_t password_protected;
  int32_t latency_ms;  // below 0: not measured
  int32_t kind;        // 1 two linked consoles
  char country[4];
  int32_t spectators_allowed;
  int32_t spectator_places;
  int32_t spectators_present;
} LobbyInfo;

typedef struct LobbyMember {
  int32_t slot;   // seats 0..7, spectator places from spectator_base on
  char name[64];  // empty: the slot is empty
  char account_id[40];
  int32_t has_mods;
  int32_t is_host;
  int32_t latency_ms;
  int32_t is_local;
  int32_t bios_known;
  int32_t owns_retail_bios;
  int32_t open_bios;
  int32_t spectator;
  int32_t can_bring_card;
  int32_t has_card;
  int32_t offers_card;
  char country[4];
} LobbyMember;

typedef struct HostAddress {
  char address[64];
  char label[64];
} HostAddress;

typedef struct OnlinePlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char room[64];
  int32_t in_room;
  int32_t hosting;
  int32_t is_local;
} OnlinePlayer;

typedef struct ChatMessage {
  char sender[64];
  char message_id[40];
  char sender_account[40];
  char text[256];
  int32_t is_local;
  int32_t is_system;
  uint32_t serial;  // changes whenever a newer message is last
} ChatMessage;

typedef struct AutomatchQueue {
  char id[48];
  char name[64];  // empty: show the id
  char description[128];
  char release[48];
  uint8_t reserved[4];
} AutomatchQueue;

typedef struct MatchOffer {
  char name[64];
  char handle[64];
  char country[4];
  char queue[64];
  int32_t latency_ms;  // below 0: not measured
  int32_t seconds_left;
} MatchOffer;

typedef struct NetplayLaunch {
  int32_t valid;
  int32_t local_player;  // 0-based, below 0 when not assigned
  uint8_t service[228];  // the service's own bytes, copied untouched
} NetplayLaunch;

// ---------------------------------------------------------------------------
// The service table, owned by the host for the whole launcher run. The first
// member is passed as the first argument of every call. Returned texts are
// borrowed and may be null. reserved_* slots belong to the layout but are
// never called.

typedef struct KilnLauncherCNetplayCallbacks {
  void* user;                                                 // 0
  const char* (*lobby_server_url)(void* user);                // 8
  void (*set_lobby_server_url)(void* user, const char* url);  // 16
  void (*connect)(void* user);                                // 24
  int (*is_connected)(void* user);                            // 32
  void (*poll)(void* user);                                   // 40
  void (*set_player_name)(void* user, const char* name);      // 48
  const char* (*stored_player_name)(void* user);              // 56
  void (*refresh_lobbies)(void* user);                        // 64
  int (*lobby_count)(void* user);                             // 72
  int (*lobby_at)(void* user, int index, LobbyInfo* out);     // 80
  int (*local_address)(void* user, char* buffer, int size);   // 88
  int (*public_address)(void* user, char* buffer, int size);  // 96
  // endpoint: a 96-byte "address:port" text the service may rewrite.
  int (*create_lobby)(void* user, const char* name, char* endpoint, const char* password,
                      const struct LauncherSettings* settings, int lan_only, int max_players);    // 104
  int (*join_lobby)(void* user, const LobbyInfo* lobby, const char* password, const char* bind);  // 112
  void (*leave_lobby)(void* user);                                                                // 120
  int (*in_lobby)(void* user);                                                                    // 128
  int (*is_host)(void* user);                                                                     // 136
  int (*member_count)(void* user);                                                                // 144
  int (*member_at)(void* user, int index, LobbyMember* out);                                      // 152
  int (*move_member)(void* user, int from_slot, int to_slot);                                     // 160
  void* reserved_168;
  void* reserved_176;
  void (*set_start_option)(void* user, int flag);                           // 184
  int (*start_match)(void* user, const struct LauncherSettings* settings);  // 192
  int (*launch_ready)(void* user);                                          // 200
  void (*launch_taken)(void* user);                                         // 208
  int (*launch_record)(void* user, NetplayLaunch* out);                     // 216
  int (*host_address_at)(void* user, int index, HostAddress* out);          // 224
  void (*kick_member)(void* user, int slot);                                // 232
  const char* (*last_error)(void* user);                                    // 240
  void (*clear_last_error)(void* user);                                     // 248
  int (*input_delay)(void* user);                                           // 256
  void (*set_input_delay)(void* user, int frames);                          // 264
  void* reserved_272;
  void* reserved_280;
  int (*seat_count)(void* user);  // 288
  void* reserved_296;
  void* reserved_304;
  int (*rollback_enabled)(void* user);                                     // 312
  void (*set_rollback_enabled)(void* user, int on);                        // 320
  int (*input_prediction)(void* user);                                     // 328
  void (*set_input_prediction)(void* user, int frames);                    // 336
  int (*multitap_analog)(void* user);                                      // 344
  void (*set_multitap_analog)(void* user, int on);                         // 352
  int (*is_connecting)(void* user);                                        // 360
  void* reserved_368[7];                                                   // 368..416
  int (*linked_lobbies)(void* user);                                       // 424
  int (*lobby_type)(void* user);                                           // 432
  void (*set_lobby_type)(void* user, int type);                            // 440
  void* reserved_448[3];                                                   // 448..464
  int (*start_option_query)(void* user, int which);                        // 472
  void* reserved_480[4];                                                   // 480..504
  int (*request_seat)(void* user, int slot);                               // 512
  int (*request_swap)(void* user, int slot);                               // 520
  int (*incoming_swap)(void* user, char* name, int size, int* from_slot);  // 528
  void (*answer_swap)(void* user, int accept);                             // 536
  int (*swap_state)(void* user);                                           // 544
  void (*clear_swap_state)(void* user);                                    // 552
  int (*spectators_allowed)(void* user);                                   // 560
  void (*set_spectators_allowed)(void* user, int on);                      // 568
  int (*spectator_table)(void* user);                                      // 576
  int (*spectator_slots)(void* user);                                      // 584
  void* reserved_592;
  void* reserved_600;
  int (*spectator_base)(void* user, int table);                                                                 // 608
  void (*set_memory_card_offer)(void* user, int card_usable, int offer);                                        // 616
  int (*guest_memory_cards)(void* user);                                                                        // 624
  void (*set_guest_memory_cards)(void* user, int on);                                                           // 632
  int (*send_lobby_chat)(void* user, const char* text);                                                         // 640
  int (*lobby_chat_count)(void* user);                                                                          // 648
  int (*lobby_chat_at)(void* user, int index, ChatMessage* out);                                                // 656
  int (*host_can_spectate)(void* user);                                                                         // 664
  int (*online_count)(void* user);                                                                              // 672
  int (*online_at)(void* user, int index, OnlinePlayer* out);                                                   // 680
  int (*send_server_chat)(void* user, const char* text);                                                        // 688
  int (*server_chat_count)(void* user);                                                                         // 696
  int (*server_chat_at)(void* user, int index, ChatMessage* out);                                               // 704
  int (*check_name)(void* user, const char* text);                                                              // 712
  int (*sign_in_offered)(void* user);                                                                           // 720
  int (*begin_sign_in)(void* user);                                                                             // 728
  int (*account_state)(void* user);                                                                             // 736
  const char* (*account_name)(void* user);                                                                      // 744
  const char* (*account_handle)(void* user);                                                                    // 752
  const char* (*account_error)(void* user);                                                                     // 760
  void (*sign_out)(void* user);                                                                                 // 768
  int (*set_account_name)(void* user, const char* name);                                                        // 776
  int (*report_messages)(void* user, const char* const* ids, int count, const char* reason, const char* note);  // 784
  void (*set_blocked_accounts)(void* user, const char* ids);                                                    // 792
  void (*set_list_scope)(void* user, int scope);                                                                // 800
  int (*automatch_offered)(void* user);                                                                         // 808
  int (*automatch_queue_count)(void* user);                                                                     // 816
  int (*automatch_queue_at)(void* user, int index, AutomatchQueue* out);                                        // 824
  int (*automatch_join)(void* user, const char* queue_id);                                                      // 832
  void (*automatch_leave)(void* user);                                                                          // 840
  int (*automatch_state)(void* user);                                                                           // 848
  int (*automatch_seconds)(void* user);                                                                         // 856
  int (*automatch_waiting)(void* user);                                                                         // 864
  int (*automatch_offer)(void* user, MatchOffer* out);                                                          // 872
  void (*automatch_answer)(void* user, int accept);                                                             // 880
  const char* (*automatch_error)(void* user);                                                                   // 888
} KilnLauncherCNetplayCallbacks;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(LobbyInfo) == 236);
static_assert(offsetof(LobbyInfo, players) == 200 && offsetof(LobbyInfo, country) == 220);
static_assert(offsetof(LobbyInfo, spectators_present) == 232);
static_assert(sizeof(LobbyMember) == 156);
static_assert(offsetof(LobbyMember, account_id) == 68 && offsetof(LobbyMember, has_mods) == 108);
static_assert(offsetof(LobbyMember, spectator) == 136 && offsetof(LobbyMember, country) == 152);
static_assert(sizeof(HostAddress) == 128);
static_assert(sizeof(OnlinePlayer) == 184);
static_assert(offsetof(OnlinePlayer, room) == 108 && offsetof(OnlinePlayer, is_local) == 180);
static_assert(sizeof(ChatMessage) == 412);
static_assert(offsetof(ChatMessage, text) == 144 && offsetof(ChatMessage, serial) == 408);
static_assert(sizeof(AutomatchQueue) == 292 && offsetof(AutomatchQueue, release) == 240);
static_assert(sizeof(MatchOffer) == 204 && offsetof(MatchOffer, latency_ms) == 196);
static_assert(sizeof(NetplayLaunch) == 236);
static_assert(sizeof(KilnLauncherCNetplayCallbacks) == 896);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, create_lobby) == 104);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, set_start_option) == 184);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, seat_count) == 288);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, rollback_enabled) == 312);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, linked_lobbies) == 424);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, start_option_query) == 472);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, request_seat) == 512);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, spectator_base) == 608);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, send_lobby_chat) == 640);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, report_messages) == 784);
static_assert(offsetof(KilnLauncherCNetplayCallbacks, automatch_error) == 888);

// ---------------------------------------------------------------------------
// The netplay part of the model (netplay_model.cpp).

struct LauncherModel;

// The table when netplay is enabled, else null: every routine starts here.
const KilnLauncherCNetplayCallbacks* np_table(const LauncherModel* m);

// Model init for netplay (called by launcher_model_init after the settings
// were copied): the player name from the service, the page defaults, and the
// reopen-into-a-room case of a relaunch.
void np_model_init(LauncherModel* m, int reopen_room, const char* room_address);

#endif  // __cplusplus
