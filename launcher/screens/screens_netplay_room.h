// The lobby room (view 7) and the chat panel it shares with the netplay page
// (screens_netplay_room.cpp), over the shared routines of netplay_shared.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/model.h"
#include "launcher/netplay.h"

struct LauncherTheme;

// ---------------------------------------------------------------------------
// The lobby room (screens_netplay_room.cpp).

struct LobbySnapshot {
  LobbyMember seats[8];
  bool seat_occupied[8];
  LobbyMember spectators[4];
  bool spectator_occupied[4];
  int seat_count;       // 2..8
  int spectator_slots;  // 0..4
  int spectator_base;
  int seated;
  int missing_mods;
  char missing_mods_names[160];
  bool is_host;
  bool linked;
};

void np_lobby_snapshot(LauncherModel* m, const KilnLauncherCNetplayCallbacks* t, LobbySnapshot* out);
// View 7: seats, spectator table, chat, the swap handshake and the Lobby
// Settings dialog.
void draw_lobby(LauncherModel* m, const LauncherTheme* th);
// Seconds left in the seat-swap decline cooldown (0 when it is not running).
int np_swap_cooldown_left(void);
// What dropping the member with source_slot on a row of a table does: moves
// by the host, seat and swap requests, or the reason in np_status.
void np_lobby_drop(LauncherModel* m, const LobbySnapshot& s, int source_slot, bool target_spectator,
                   int target_first_slot, int target_row);
// Forgets the room's process-wide state (the decline cooldown).
void np_room_reset_state(void);
// Test hook: forgets the process-wide state of the netplay screens, the
// shared routines' (np_shared_reset_state) and the room's.
void np_reset_process_state(void);

// ---------------------------------------------------------------------------
// The chat panel (screens_netplay_room.cpp).

struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);
  int (*count)(void* user);
  int (*get)(void* user, int index, ChatMessage* out);
};

// Drawn inside a child window its owner sizes.
void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text, char* input,
                     size_t input_size, uint32_t* last_seen_serial, uint8_t* refocus);
// What Enter or Send does with the input: blank input is ignored, the rest
// is trimmed, its emoji restored and sent; the input is cleared when the
// send worked, else failure_text goes to the status line. 1 when sent.
int chat_panel_submit(LauncherModel* m, const ChatPanelIo& io, const char* failure_text, char* input,
                      size_t input_size);
