// The lobby room (view 7): the seats of the match and the spectator table
// with drag-and-drop seat changes, kicking, status and latency per member,
// the seat-swap handshake, the Lobby Settings dialog, and the chat panel
// shared with the netplay page.
//
// Names, chat and every other text from the service are drawn as data:
// TextUnformatted, never a format string, never part of a widget id (rows
// and messages are told apart by number).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/screens/emoji_display.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/moderation.h"
#include "launcher/screens/netplay_shared.h"
#include "launcher/screens/screens_netplay_room.h"
#include "launcher/screens/screens.h"
#include "launcher/util.h"

using launcher_util::clamp;
using launcher_util::copy_text;
using launcher_util::empty;

namespace {

// A time on ImGui's clock. Until it is reached, draw_swap_request turns down incoming swaps
// without asking; 0 means no cooldown is running.
double s_swap_decline_until = 0.0;
constexpr double kSwapCooldownSeconds = 30.0;
// The type name ties drag sources to drop targets. The payload is one int, the slot number of the
// dragged member, and not a pointer, because the snapshot is rebuilt each frame while a drag lasts
// for many.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";
constexpr float kRowHeight = 42.0f;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Reads the item flags in force at the moment of the call, so it has to run before the matching
// EndDisabled to report the state an item was drawn with.
bool disabled_now() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

bool button(const char* label, ImVec2 size = ImVec2(0, 0)) {
  const bool r = ImGui::Button(tr(label), size);
  screens_log_item(label, !disabled_now());
  return r;
}
void text(const char* t) { np_text(t); }
void text_col(const LauncherRgba& c, const char* t) { np_text(t, &c); }
// A positive wrap is a width measured from the cursor, turned here into the window position that
// ImGui expects. Zero wraps at the right edge of the window or column.
void text_wrapped_col(const LauncherRgba& c, const char* t, float wrap = 0.0f) {
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0.0f);
  np_text(t, &c);
  ImGui::PopTextWrapPos();
}
// The text goes through "%s" because it can contain a player's name, and a percent sign in it must
// not be read as a format.
void tooltip(const char* t) {
  ImGui::SetTooltip("%s", t);
  screens_log_item((std::string("tooltip:") + t).c_str());
}

bool is_psx(const LauncherModel* m) { return m->system && m->system->tag && std::strcmp(m->system->tag, "psx") == 0; }

double now() { return ImGui::GetTime(); }

// One table of the room as drawn.
struct LobbySeatView {
  // members and occupied run in parallel and are indexed by row. For a table on screen, row r
  // stands for slot first_slot + r, the number the service callbacks take; prefix and row_number
  // only make the label.
  const LobbyMember* members;
  const bool* occupied;
  int rows;
  int first_slot;
  bool spectator;
  const char* prefix;
};

// The number shown after a row's prefix: the place in the spectator table,
// the seat number in the seat tables (so the second console's table reads
// P3 and P4).
int row_number(const LobbySeatView& v, int row) { return v.spectator ? row + 1 : v.first_slot + row + 1; }

// The member with a slot number anywhere in the room, or null.
const LobbyMember* find_member(const LobbySnapshot& s, int slot, bool* in_spectators) {
  // Scans the full arrays, not just the seats on show, and compares the stored slot number. Places
  // without an occupant are passed over because their zeroed slot would otherwise match slot 0.
  // The result points into the snapshot and lives no longer than it does.
  for (int i = 0; i < 8; ++i) {
    if (s.seat_occupied[i] && s.seats[i].slot == slot) {
      *in_spectators = false;
      return &s.seats[i];
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (s.spectator_occupied[i] && s.spectators[i].slot == slot) {
      *in_spectators = true;
      return &s.spectators[i];
    }
  }
  return nullptr;
}

bool host_can_spectate(const KilnLauncherCNetplayCallbacks* t) {
  return t->host_can_spectate && t->host_can_spectate(t->user) != 0;
}

void status(LauncherModel* m, const char* t) { copy_text(m->np_status, sizeof m->np_status, t); }

// A drop by the local player on another place: a swap request when the
// place is taken, else a seat request; a refusal goes to the status line.
void request_place(LauncherModel* m, const KilnLauncherCNetplayCallbacks* t, const LobbySeatView& v, int row,
                   const LobbyMember* target) {
  const int slot = v.first_slot + row;
  char buf[160];
  // On a taken place a nonzero result means only that the request could not be sent. The other
  // player's answer arrives later through swap_state, which draw_room reads.
  if (target) {
    if (!t->request_swap) {
      std::snprintf(buf, sizeof buf, "%s%d is taken.", v.prefix, row_number(v, row));
      status(m, buf);
    } else if (t->request_swap(t->user, slot) != 0) {
      std::snprintf(buf, sizeof buf, "Could not ask %s to swap seats.", target->name);
      status(m, buf);
    }
    return;
  }
  if (!t->request_seat || t->request_seat(t->user, slot) != 0) {
    std::snprintf(buf, sizeof buf, "Could not move to %s%d (seat refused by the host).", v.prefix, row_number(v, row));
    status(m, buf);
  }
}

void move_failed(LauncherModel* m, const LobbyMember* who, const LobbySeatView& v, int row) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Could not move %s to %s%d.", who->name, v.prefix, row_number(v, row));
  status(m, buf);
}

// Another member can be dragged only by the host and only if the service can move members. The
// local player's own row needs just one of three ways to move: the host's move, a seat request or
// a swap request.
bool can_drag(const LobbySnapshot& s, const KilnLauncherCNetplayCallbacks* t, const LobbyMember& mb) {
  if (!mb.name[0]) return false;
  if (!mb.is_local) return s.is_host && t->move_member;
  return (s.is_host && t->move_member) || t->request_seat || t->request_swap;
}

const char* status_word(const LobbyMember& mb, bool spectator) {
  if (mb.is_host) return "Host";
  return spectator ? "Watching" : "Connected";
}

// A row's centre line for text of one line.
void centre_text_y(float row_top) { ImGui::SetCursorPosY(row_top + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f); }

// Places its lines by the rectangle of the last item, so it must directly follow the handle's
// invisible button. In a row 42 high the three lines sit 17, 21 and 25 below the top.
void draw_handle(const LauncherTheme* th, bool draggable) {
  const ImVec2 a = ImGui::GetItemRectMin();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const LauncherRgba& c = draggable ? th->text_muted : th->border;
  const ImU32 colour = ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a));
  const float cx = a.x + 14.0f, cy = a.y + kRowHeight * 0.5f;
  for (int i = -1; i <= 1; ++i) {
    const float y = cy + i * 4.0f;
    dl->AddLine(ImVec2(cx - 7.0f, y), ImVec2(cx + 7.0f, y), colour, 1.5f);
  }
}

// The memory card icon of seat 1 (two-console "psx" rooms).
void draw_memcard_icon(LauncherModel* m, const LauncherTheme* th, const KilnLauncherCNetplayCallbacks* t,
                       const LobbySnapshot& s, const LobbyMember& mb) {
  // A service without this callback has no switch for guest cards, and they count as allowed.
  const bool guests_on = !t->guest_memory_cards || t->guest_memory_cards(t->user) != 0;
  // The card is in play only if all four hold: the player's launcher supports it, a card exists,
  // the player offers it and the host allows guest cards. draw_room repeats this test for its
  // notice under the tables, so the two must change together.
  const bool card_in = mb.can_bring_card && mb.has_card && mb.offers_card && guests_on;
  bool clickable = false;
  // The local player switches their own offer and needs a usable card for that. The host switches
  // the room-wide permission, and can press the icon while guest cards are off or while this
  // player offers one. Other guests can only look.
  if (mb.is_local) {
    clickable = mb.can_bring_card && mb.has_card;
  } else if (s.is_host) {
    clickable = !guests_on || mb.offers_card || (!(mb.can_bring_card && mb.has_card) && !guests_on);
  }
  ImGui::SameLine(0, 8);
  ImGui::BeginDisabled(!clickable);
  const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
  ImGui::EndDisabled();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (card_in) {
    dl->AddRectFilled(a, b, ImGui::GetColorU32(col(th->accent)), 2.0f);
    const LauncherRgba& ac = th->accent;
    dl->AddRectFilled(a, b, ImGui::GetColorU32(ImVec4(ac.r, ac.g, ac.b, ac.a * (hovered ? 0.55f : 0.35f))), 2.0f);
  }
  dl->AddRect(a, b, ImGui::GetColorU32(col(th->text_muted)), 2.0f);
  dl->AddRectFilled(ImVec2(a.x + 4, a.y + 3), ImVec2(b.x - 4, a.y + 7), ImGui::GetColorU32(col(th->text_muted)));
  // A press means a different thing for each side: the player flips their own offer, while the
  // host turns guest cards off if the card is in and on otherwise.
  if (pressed && clickable) {
    if (mb.is_local) {
      if (t->set_memory_card_offer) t->set_memory_card_offer(t->user, 1, mb.offers_card ? 0 : 1);
    } else if (t->set_guest_memory_cards) {
      t->set_guest_memory_cards(t->user, card_in ? 0 : 1);
    }
  }
  if (!hovered) return;
  char buf[512];
  // The order of the tests matters, because each branch relies on the earlier ones having failed.
  // The guests_on branches explain what is lacking on the player's side; the last two apply only
  // when the host has turned guest cards off.
  if (card_in) {
    std::snprintf(buf, sizeof buf,
                  "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this match. "
                  "The host's slot-2 card is not used.%s",
                  mb.name, clickable ? "\nClick to turn it off." : "");
  } else if (guests_on && !mb.can_bring_card) {
    std::snprintf(buf, sizeof buf, "%s's launcher cannot bring a memory card (older build).", mb.name);
  } else if (guests_on && mb.has_card && mb.is_local) {
    copy_text(buf, sizeof buf,
              "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for games like "
              "Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.");
  } else if (guests_on && mb.has_card) {
    std::snprintf(buf, sizeof buf, "%s has a memory card but has not offered it. Only %s can turn\nthat on.", mb.name,
                  mb.name);
  } else if (guests_on && mb.is_local) {
    copy_text(buf, sizeof buf,
              "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
  } else if (guests_on) {
    std::snprintf(buf, sizeof buf, "%s has no slot-1 memory card to bring.", mb.name);
  } else if (mb.can_bring_card) {
    std::snprintf(buf, sizeof buf,
                  "Guest memory cards are turned off by the host — the match uses the\nhost's slot choices only.%s",
                  s.is_host ? "\nClick to allow P2's card." : "");
  } else {
    std::snprintf(buf, sizeof buf, "%s's launcher cannot bring a memory card (older build).", mb.name);
  }
  tooltip(buf);
}

// Draws one table of the room and acts on what happens in it. Drops go to np_lobby_drop and kicks
// straight to the service; neither changes the snapshot, so the rows keep showing the old places
// until a later frame takes a new one.
void draw_table(LauncherModel* m, const LauncherTheme* th, const KilnLauncherCNetplayCallbacks* t,
                const LobbySnapshot& s, const LobbySeatView& v, const char* id) {
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit;
  // EndTable may be called only after BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(tr(v.spectator ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  for (int row = 0; row < v.rows; ++row) {
    const LobbyMember& mb = v.members[row];
    const bool occ = v.occupied[row];
    const int slot = v.first_slot + row;
    char label[16];
    std::snprintf(label, sizeof label, "%s%d", v.prefix, row_number(v, row));
    // The rows use the same widget names, such as "##kick", and the slot number is what keeps
    // their ids apart.
    ImGui::PushID(slot);
    ImGui::TableNextRow(0, kRowHeight);

    // Column 0: the drop target spanning the row, and the drag handle.
    ImGui::TableSetColumnIndex(0);
    // Taken before the row-high selectable moves the cursor down. The other columns centre their
    // content from this value.
    const float top = ImGui::GetCursorPosY();
    const ImVec2 start = ImGui::GetCursorPos();
    // It covers the whole row so a drop is accepted anywhere in it. It comes first and allows
    // overlap, otherwise it would keep the mouse from the handle, the memory card icon and the
    // kick button drawn over it.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0, kRowHeight));
    screens_log_item((std::string("row:") + label).c_str());
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
        int source = 0;
        // The size is checked before the copy, so a payload of another size is ignored and not
        // read as a slot.
        if (p->DataSize == sizeof source) {
          std::memcpy(&source, p->Data, sizeof source);
          np_lobby_drop(m, s, source, v.spectator, v.first_slot, row);
        }
      }
      ImGui::EndDragDropTarget();
    }
    const bool draggable = occ && can_drag(s, t, mb);
    // Moves back to the row's start so the handle lies on top of the selectable and not below it.
    ImGui::SetCursorPos(start);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowHeight));
    screens_log_item((std::string("handle:") + label).c_str(), draggable);
    draw_handle(th, draggable);
    // The handle is drawn on each row to keep the layout even, but only a draggable one becomes a
    // drag source. The items inside the source block form the preview that follows the mouse.
    if (draggable) {
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        ImGui::SetDragDropPayload(kPayload, &slot, sizeof slot);
        ImGui::TextUnformatted(label);
        ImGui::SameLine();
        char shown[128];
        ImGui::TextUnformatted(np_display(mb.name, shown, sizeof shown));
        ImGui::SameLine();
        ImGui::TextUnformatted(tr(status_word(mb, v.spectator)));
        ImGui::EndDragDropSource();
      }
    }

    // Column 1: the row label.
    ImGui::TableSetColumnIndex(1);
    centre_text_y(top);
    text(label);

    // Column 2: the member.
    ImGui::TableSetColumnIndex(2);
    centre_text_y(top);
    if (occ) {
      np_draw_country_flag(th, mb.country);
      char name[128];
      np_display(mb.name, name, sizeof name);
      text(name);
      // The local player gets no menu on their own name.
      if (!mb.is_local) np_player_menu(m, th, mb.account_id, mb.name, nullptr);
      // Slot 1 is P2, the one seat with a memory card icon. Without the offer callback the icon is
      // left out.
      if (is_psx(m) && !v.spectator && slot == 1 && t->set_memory_card_offer) draw_memcard_icon(m, th, t, s, mb);
    } else {
      text_col(th->text_muted, tr(v.spectator ? "Open seat" : "Open slot"));
    }

    // Column 3: status.
    ImGui::TableSetColumnIndex(3);
    centre_text_y(top);
    if (occ) {
      if (mb.is_host) {
        text_col(th->ok, tr("Host"));
      } else if (v.spectator) {
        text_col(th->text_muted, tr("Watching"));
        if (ImGui::IsItemHovered()) tooltip(tr("Runs the match in sync. Its controllers do not reach the game."));
      } else {
        text_col(th->ok, tr("Connected"));
      }
      // Tests the status word, the last item drawn. A member whose BIOS has not been reported gets
      // no such tooltip.
      if (mb.bios_known && ImGui::IsItemHovered()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "BIOS: %s%s", mb.open_bios ? "OpenBIOS" : "SCPH-1001",
                      mb.owns_retail_bios ? "" : " (no SCPH dump)");
        tooltip(buf);
      }
    } else {
      text_col(th->text_muted, tr("Waiting"));
    }

    // Column 4: latency.
    ImGui::TableSetColumnIndex(4);
    centre_text_y(top);
    // A negative latency means there is no value, so -1 shows a dash while 0 shows "0 ms". The
    // local player's row shows a dash too.
    if (occ && !mb.is_local && mb.latency_ms >= 0) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "%d ms", mb.latency_ms);
      text(buf);
    } else {
      text_col(th->text_muted, "—");
    }

    // Column 5: kick.
    ImGui::TableSetColumnIndex(5);
    // The button is 34 high in a row of 42, so it starts 4 below the row's top.
    ImGui::SetCursorPosY(top + (kRowHeight - 34) * 0.5f);
    char boot[32];
    np_display("🥾", boot, sizeof boot);
    const ImVec2 bs = ImGui::CalcTextSize(boot);
    if (s.is_host && occ && !mb.is_host && t->kick_member) {
      // The button has no label of its own; the symbol is painted over it, which adds no item. The
      // hover test therefore still refers to the button, and the kick waits until the drawing for
      // this cell is done.
      const bool kick = ImGui::Button("##kick", ImVec2(34, 34));
      screens_log_item((std::string("kick:") + label).c_str());
      const ImVec2 a = ImGui::GetItemRectMin();
      ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + (34 - bs.x) * 0.5f, a.y + (34 - bs.y) * 0.5f),
                                          ImGui::GetColorU32(ImGuiCol_Text), boot);
      if (ImGui::IsItemHovered()) tooltip(tr("Kick player"));
      if (kick) t->kick_member(t->user, slot);
    } else {
      // A plain placeholder of the same size keeps the column aligned and can still be hovered, so
      // the tooltip can say why there is no kick.
      ImGui::Dummy(ImVec2(34, 34));
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
      dl->AddText(ImVec2(a.x + (34 - bs.x) * 0.5f, a.y + (34 - bs.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                  boot);
      if (ImGui::IsItemHovered()) {
        // The first reason that applies wins: an empty place comes before missing host rights, and
        // those before the protected host. The last text remains for a service that offers no kick
        // callback.
        const char* why = !occ         ? (v.spectator ? "Open seat" : "Open slot")
                          : !s.is_host ? "Only the host can kick"
                          : mb.is_host ? "Cannot kick the host"
                                       : "Kick unavailable";
        tooltip(tr(why));
      }
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Looks for the host in the seats only, so a host in the spectator table, or no host at all, gives
// no notice. The host's own choice is tested first; what the others own matters only when the host
// did not pick OpenBIOS.
void draw_bios_notice(const LauncherTheme* th, const LobbySnapshot& s) {
  const LobbyMember* host = nullptr;
  for (int i = 0; i < s.seat_count; ++i) {
    if (s.seat_occupied[i] && s.seats[i].is_host) host = &s.seats[i];
  }
  if (!host) return;
  const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
  // A BIOS not yet reported counts as OpenBIOS here and as not owned in the loop below, so the
  // retail message appears only when each seated member has confirmed it.
  auto open_bios = [](const LobbyMember& mb) { return !mb.bios_known || mb.open_bios; };
  bool all_retail = true;
  for (int i = 0; i < s.seat_count; ++i) {
    if (s.seat_occupied[i] && !(s.seats[i].bios_known && s.seats[i].owns_retail_bios)) all_retail = false;
  }
  std::string t;
  if (open_bios(*host)) {
    t = std::string("Host has selected OpenBIOS for this session.") + note;
    text_wrapped_col(th->ok, t.c_str());
  } else if (all_retail) {
    t = std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + note;
    text_wrapped_col(th->ok, t.c_str());
  } else {
    t = std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + note;
    text_wrapped_col(th->warn, t.c_str());
  }
}

// The seat-swap request of another player.
void draw_swap_request(const KilnLauncherCNetplayCallbacks* t, const LobbySnapshot& s) {
  // The service is asked again each frame, and the popup is drawn only while a request stands. The
  // name buffer starts empty and from starts at -1, so a value the service leaves out falls back
  // to "Another player" or drops the second line.
  bool asking = false;
  char name[64] = {};
  int from = -1;
  if (t->incoming_swap) {
    asking = t->incoming_swap(t->user, name, sizeof name, &from) != 0;
    name[sizeof name - 1] = '\0';
  }
  // During the cooldown the request is answered with 0 at once, so the asking player does not wait
  // and no popup appears here.
  if (asking && np_swap_cooldown_left() > 0) {
    if (t->answer_swap) t->answer_swap(t->user, 0);
    asking = false;
  }
  const char* title = "Swap seats?";
  // Opened only if it is not open yet, because this code runs each frame while the request lasts.
  if (asking && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!asking) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!kui_compat::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char buf[192];
  std::snprintf(buf, sizeof buf, "%s wants to swap seats with you.", name[0] ? name : "Another player");
  text(buf);
  if (from >= 0) {
    // A slot below the spectator base is a seat: 1 reads "P2". From the base upwards it is a
    // spectator place: with a base of 8, slot 9 gives 9 - 8 + 1 and reads "S2".
    if (s.spectator_slots <= 0 || from < s.spectator_base) {
      std::snprintf(buf, sizeof buf, "They are in P%d; you would move there.", from + 1);
    } else {
      std::snprintf(buf, sizeof buf, "They are watching from S%d; you would move there and they would take your seat.",
                    from - s.spectator_base + 1);
    }
    text(buf);
  }
  bool close = false;
  if (button("Swap", ImVec2(120, 0))) {
    if (t->answer_swap) t->answer_swap(t->user, 1);
    close = true;
  }
  ImGui::SameLine();
  if (button("Keep my seat", ImVec2(140, 0))) {
    if (t->answer_swap) t->answer_swap(t->user, 0);
    // Only a refusal by hand starts the cooldown. The automatic refusals above do not extend it,
    // so it ends 30 seconds after the click however many requests arrive.
    s_swap_decline_until = now() + kSwapCooldownSeconds;
    close = true;
  }
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void section(const LauncherTheme* th, const char* t) {
  ImGui::Dummy(ImVec2(0, 4));
  text_col(th->link, tr(t));
}

// Sends the value on each change and once more when the field is left, clamped both times, so the
// service gets a number inside the range. Typing 45 where the range is 2 to 20 stores and sends
// 20. A null setter still updates the model.
void settings_int(const KilnLauncherCNetplayCallbacks* t, const char* id, int* value, int lo, int hi,
                  void (*set)(void*, int)) {
  ImGui::SetNextItemWidth(140);
  if (ImGui::InputInt(id, value, 1)) {
    *value = clamp(*value, lo, hi);
    if (set) set(t->user, *value);
  }
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    *value = clamp(*value, lo, hi);
    if (set) set(t->user, *value);
  }
  screens_log_item(id, !disabled_now());
}

void draw_lobby_settings(LauncherModel* m, const LauncherTheme* th, const KilnLauncherCNetplayCallbacks* t,
                         const LobbySnapshot& s) {
  const char* title = "Lobby Settings";
  const bool open = m->np_lobby_settings_open != 0;
  // Each opening clears the synced flag, which makes the dialog read the service's current values
  // again before the host starts to edit.
  if (open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    g_lobby_settings_synced = false;
  }
  if (!open) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (!kui_compat::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;

  section(th, "ROOM");
  if (m->np_lan_room) {
    char address[96], port[16] = "7777";
    copy_text(address, sizeof address, m->np_lan_address);
    // Splits at the last colon: "myhost:7780" becomes "myhost" and "7780". Without a colon, or
    // with nothing after it, the port stays at 7777. The split is made in a local copy, so the
    // model keeps the joined text.
    if (char* colon = std::strrchr(address, ':')) {
      *colon = '\0';
      if (colon[1]) copy_text(port, sizeof port, colon + 1);
    }
    if (!m->np_public_ip_fetched) {
      // The flag is set before the lookup, so a failed lookup is not repeated each frame while the
      // dialog is open. An empty answer is stored as "Unavailable".
      m->np_public_ip_fetched = 1;
      char buf[64] = {};
      if (t->public_address && t->public_address(t->user, buf, sizeof buf)) buf[sizeof buf - 1] = '\0';
      copy_text(m->np_public_ip, sizeof m->np_public_ip, buf[0] ? buf : "Unavailable");
    }
    ImGui::BeginGroup();
    text_col(th->text_muted, tr("LAN IP Address"));
    np_copyable_readonly_input("##lobby_ip", address, sizeof address, th, 260);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    text_col(th->text_muted, tr("Port"));
    np_copyable_readonly_input("##lobby_port", port, sizeof port, th, 96);
    ImGui::EndGroup();
    text_col(th->text_muted, tr("Public IP Address"));
    np_copyable_readonly_input("##lobby_public_ip", m->np_public_ip, sizeof m->np_public_ip, th, 260);
    ImGui::SameLine();
    const float sq = ImGui::GetFrameHeight();
    button("?", ImVec2(sq, sq));
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360);
      ImGui::TextUnformatted(tr(
          "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
          "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
          "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
          "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
          "connect."));
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  } else {
    const char* url = t->lobby_server_url ? t->lobby_server_url(t->user) : nullptr;
    // The address reported by the service comes first, then the one in the model, then a plain
    // placeholder so the field is not blank.
    if (empty(url)) url = m->np_lobby_server_url[0] ? m->np_lobby_server_url : "lobby server";
    text_col(th->text_muted, tr("Lobby Server"));
    np_copyable_readonly_input("##lobby_server", url, 256, th, 440);
  }

  ImGui::Dummy(ImVec2(0, 6));
  if (s.is_host) {
    section(th, "MATCH SETTINGS");
  } else {
    ImGui::Dummy(ImVec2(0, 4));
    std::string head = std::string(tr("MATCH SETTINGS")) + tr(" (set by the host)");
    text_col(th->link, head.c_str());
  }
  // A guest copies the service's values each frame and so follows the host's changes live. The
  // host copies them once per opening; reading them again each frame could overwrite an edit in
  // progress.
  if (!s.is_host || !g_lobby_settings_synced) {
    if (t->input_delay) m->np_input_delay = t->input_delay(t->user);
    // The ranges, 2 to 20 for delay and 2 to 16 for prediction, match those given to settings_int
    // below and must be changed in both places.
    m->np_input_delay = clamp(m->np_input_delay, 2, 20);
    if (t->input_prediction) m->np_input_prediction = t->input_prediction(t->user);
    m->np_input_prediction = clamp(m->np_input_prediction, 2, 16);
    if (t->rollback_enabled) m->np_rollback = t->rollback_enabled(t->user) ? 1 : 0;
    if (s.is_host) g_lobby_settings_synced = true;
  }
  // Guests see the same controls greyed out. Nested disabled blocks add up in ImGui, so the inner
  // ones can restrict further but cannot give a guest access.
  ImGui::BeginDisabled(!s.is_host);
  text(tr("Manual Input Delay"));
  ImGui::SameLine();
  text_col(th->text_muted, tr("(frames)"));
  bool manual = m->np_manual_delay != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_manual_delay = manual ? 1 : 0;
  screens_log_item("##manual_input_delay", !disabled_now());
  // Guests see this item disabled, and without the flag ImGui would not report the hover that
  // opens its explanation.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(
        tr("Off (default): at match start the host sets input delay from the highest peer latency in the "
           "lobby.\n\nOn: use the frame value to the right for every player."));
  ImGui::SameLine();
  // The frame count can be edited only while the manual box is ticked.
  ImGui::BeginDisabled(!m->np_manual_delay);
  settings_int(t, "##lobby_input_delay", &m->np_input_delay, 2, 20, t->set_input_delay);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::SmallButton("?##input_delay_help");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(
        tr("Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
           "peer RTT (§59/§60 WAN-aware):\n  0–50 ms → 3, 50–80 → 4, 80–120 → 6,\n  120–160 → 7, then steps up "
           "(floor 3).\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
           "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = "
           "ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds "
           "input lag for everyone."));

  // Prediction belongs to rollback, so the whole group, help button included, is locked while
  // np_rollback is 0.
  ImGui::BeginDisabled(!m->np_rollback);
  text(tr("Manual Input Prediction"));
  ImGui::SameLine();
  text_col(th->text_muted, tr("(frames)"));
  bool manual_p = m->np_manual_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_manual_prediction = manual_p ? 1 : 0;
  screens_log_item("##manual_input_prediction", !disabled_now());
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(
        tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame "
           "value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_manual_prediction);
  settings_int(t, "##lobby_input_prediction", &m->np_input_prediction, 2, 16, t->set_input_prediction);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::SmallButton("?##input_prediction_help");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(
        tr("How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
           "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep "
           "the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer "
           "freezes until the buffer refills; sustained freezes raise delay."));
  ImGui::EndDisabled();

  if (launcher_model_multitap_analog_available(m)) {
    // The service's value wins where it has one; otherwise the box shows the model's setting. A
    // change is written to both, so the two do not drift apart.
    bool on = t->multitap_analog ? t->multitap_analog(t->user) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
      m->settings.multitap_analog = on ? 1 : 0;
      if (t->set_multitap_analog) t->set_multitap_analog(t->user, on ? 1 : 0);
    }
    screens_log_item("Multitap analog (hack)", !disabled_now());
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip(
          tr("Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). "
             "Off = faithful digital taps. Peers apply the host setting at launch."));
  }
  ImGui::EndDisabled();

  ImGui::Dummy(ImVec2(0, 8));
  if (button("Close", ImVec2(120, 0))) m->np_lobby_settings_open = 0;
  // The popup closes in the same frame in which the button clears the flag.
  if (!m->np_lobby_settings_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_room(LauncherModel* m, const LauncherTheme* th, const KilnLauncherCNetplayCallbacks* t) {
  LobbySnapshot s;
  // One snapshot serves the whole frame, so the tables, notices and dialogs below agree on who
  // sits where.
  np_lobby_snapshot(m, t, &s);
  const float avail_w = ImGui::GetContentRegionAvail().x;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // From 920 upwards the panels stand side by side: at 920 the seats get 520, the gap 20 and the
  // side panel 380, which fills the width exactly. Below that the chat goes under the seats with a
  // fixed height of 320.
  const bool wide = avail_w >= 920;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th->panel_bg));
  if (wide) {
    ImGui::BeginChild("lobby_seats", ImVec2(avail_w - 400, avail_h), true);
  } else {
    kui_compat::BeginAutoHeightChild("lobby_seats", 0, true);
  }
  text_col(th->link, tr("PLAYERS"));
  ImGui::SameLine(0, 0);
  char buf[192];
  std::snprintf(buf, sizeof buf, "  %d / %d seated", s.seated, s.seat_count);
  text_col(th->text_muted, buf);
  if (m->np_status[0]) text_wrapped_col(th->warn, m->np_status);

  const LobbySeatView all{s.seats, s.seat_occupied, s.seat_count, 0, false, "P"};
  if (s.linked) {
    text_col(th->accent, "PSX-Tether lobby");
    ImGui::SameLine(0, 0);
    text_col(th->text_muted, tr(" — two linked consoles, 2 players each"));
    text_col(th->text_muted, tr("Console A — Players 1 & 2"));
    const LobbySeatView a{s.seats, s.seat_occupied, 2, 0, false, "P"};
    draw_table(m, th, t, s, a, "lobby_players_a");
    text_col(th->text_muted, tr("Console B — Players 3 & 4"));
    // The first two seats belong to console A. Four seats leave two rows for console B and three
    // would leave one.
    const int b_rows = std::min(s.seat_count, 4) - 2;
    if (b_rows > 0) {
      // Both arrays are moved on by two and first_slot is 2, so row 0 of this table is slot 2 and
      // reads "P3". Moving one without the other would show one member and act on another.
      const LobbySeatView b{s.seats + 2, s.seat_occupied + 2, b_rows, 2, false, "P"};
      draw_table(m, th, t, s, b, "lobby_players_b");
    }
    // Appears when nobody sits in P3 or P4. The fourth seat is looked at only if the room has one.
    if (s.seat_count < 3 || (!s.seat_occupied[2] && (s.seat_count == 3 || !s.seat_occupied[3])))
      text_wrapped_col(th->text_muted, tr("Console B is empty — the match will start as a standard 2-player race."));
  } else {
    if (s.spectator_slots > 0) text_col(th->text_muted, tr("Players"));
    draw_table(m, th, t, s, all, "lobby_players");
  }

  if (is_psx(m) && s.seat_count > 1 && s.seat_occupied[1]) {
    const LobbyMember& p2 = s.seats[1];
    const bool guests_on = !t->guest_memory_cards || t->guest_memory_cards(t->user) != 0;
    if (p2.can_bring_card && p2.has_card && p2.offers_card && guests_on) {
      std::snprintf(buf, sizeof buf, "P2 (%s) brings their memory card — it is slot 2 for everyone this match.",
                    p2.name);
      text_wrapped_col(th->text_muted, buf);
    }
  }

  if (s.spectator_slots > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    text_col(th->text_muted, tr("Spectators"));
    const LobbySeatView sv{s.spectators, s.spectator_occupied, s.spectator_slots, s.spectator_base, true, "S"};
    draw_table(m, th, t, s, sv, "lobby_spectators");
    bool host_watching = false;
    // The host may be watching instead of playing, in which case the room says so, with one text
    // for the host and one for everybody else.
    for (int i = 0; i < s.spectator_slots; ++i) {
      if (s.spectator_occupied[i] && s.spectators[i].is_host) host_watching = true;
    }
    if (host_watching) {
      text_wrapped_col(th->text_muted, tr(s.is_host ? "You are hosting from the spectator table: you keep save "
                                                      "states and the host controls; your controller is not in the "
                                                      "game."
                                                    : "The host is spectating and still runs the match."));
    }
  }

  if (is_psx(m)) draw_bios_notice(th, s);

  // State 1 waits for an answer and -1 shows a refusal until the player confirms it. State 2 is
  // cleared at once without a message.
  const int swap = t->swap_state ? t->swap_state(t->user) : 0;
  if (swap == 1) {
    text_col(th->text_muted, tr("Waiting for the other player to accept the seat swap…"));
  } else if (swap == -1) {
    text_col(th->warn, tr("That player kept their seat."));
    ImGui::SameLine();
    const bool ok = ImGui::SmallButton("OK##swapres");
    screens_log_item("OK##swapres");
    if (ok && t->clear_swap_state) t->clear_swap_state(t->user);
  } else if (swap == 2 && t->clear_swap_state) {
    t->clear_swap_state(t->user);
  }
  if (const int left = np_swap_cooldown_left(); left > 0) {
    std::snprintf(buf, sizeof buf, "Declining seat requests for another %d s.", left);
    text_col(th->text_muted, buf);
  }
  if (s.is_host && (t->move_member || t->kick_member)) {
    text_wrapped_col(th->text_muted, tr(s.spectator_slots > 0 ? "Drag a row to move a player; drag between the tables "
                                                                "to move somebody in or out of play."
                                                              : "Drag a row to move a player to another seat."));
  }
  // The End call has to match the Begin call chosen by the same flag above.
  if (wide) {
    ImGui::EndChild();
    ImGui::SameLine(0, 20);
    ImGui::BeginChild("lobby_side", ImVec2(380, avail_h), true);
  } else {
    kui_compat::EndAutoHeightChild();
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::BeginChild("lobby_side", ImVec2(0, 320), true);
  }
  // Chat needs all three callbacks: one to send, one to count and one to read. If one is missing,
  // a short notice takes the panel's place.
  if (t->send_lobby_chat && t->lobby_chat_count && t->lobby_chat_at) {
    const ChatPanelIo io{t->user, t->send_lobby_chat, t->lobby_chat_count, t->lobby_chat_at};
    draw_chat_panel(m, th, io, "lobby_chat", "CHAT", "Say hello — everyone in the room sees this.",
                    "Message the lobby…", "Chat is not available in this room.", m->np_lobby_chat,
                    sizeof m->np_lobby_chat, &m->np_lobby_chat_seen, &m->np_lobby_chat_refocus);
  } else {
    text_col(th->link, tr("CHAT"));
    text_col(th->text_muted, tr("This build does not have lobby chat."));
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // Drawn after the side panel and its background colour have ended, so the popups are not part of
  // that child window and do not take on the colour.
  draw_lobby_settings(m, th, t, s);
  draw_swap_request(t, s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot.

void np_lobby_snapshot(LauncherModel* m, const KilnLauncherCNetplayCallbacks* t, LobbySnapshot* out) {
  if (!out) return;
  // Zeroing marks all places as empty and makes the name list an empty string, so the code below
  // has to write only what it finds.
  std::memset(out, 0, sizeof *out);
  if (!m || !t) {
    // Without a model or a service the result is still drawable: two empty seats, no spectators,
    // not the host.
    out->seat_count = 2;
    return;
  }
  out->is_host = t->is_host && t->is_host(t->user) != 0;
  const int n = t->member_count ? t->member_count(t->user) : 0;
  int seats = 0;
  const int reported = t->seat_count ? t->seat_count(t->user) : 0;
  // A reported count above 1 is remembered in the model and used, so when the service later
  // reports nothing the room keeps its size. With nothing remembered, the game's player_count
  // decides. The snapshot always ends up with 2 to 8 seats: a report of 12 gives 8.
  if (reported > 1) {
    m->np_room_seats = reported;
    seats = std::min(reported, 8);
  } else if (m->np_room_seats < 1) {
    seats = clamp(m->player_count, 2, 8);
  } else if (m->np_room_seats == 1) {
    seats = 2;
  } else {
    seats = std::min(m->np_room_seats, 8);
  }
  out->seat_count = seats;
  if (t->spectator_table && t->spectator_table(t->user)) {
    out->spectator_slots = t->spectator_slots ? clamp(t->spectator_slots(t->user), 0, 4) : 0;
    out->spectator_base = t->spectator_base ? t->spectator_base(t->user, 0) : 0;
    // A base below 1 would make spectator numbers collide with seat 0, so the spectator table is
    // dropped.
    if (out->spectator_base < 1) out->spectator_slots = 0;
  }
  // This has to follow the spectator fields above, which decide where a watching member goes. A
  // member the service fails to return is skipped and the rest are still read.
  for (int i = 0; i < n && t->member_at; ++i) {
    LobbyMember mb{};
    if (!t->member_at(t->user, i, &mb)) continue;
    np_seal(&mb);
    if (mb.spectator) {
      // Turns a slot number into a row of the spectator table: with a base of 8, slot 9 is row 1.
      // Numbers outside the table are dropped, because they would write past the array.
      const int place = mb.slot - out->spectator_base;
      if (out->spectator_slots > 0 && place >= 0 && place < out->spectator_slots) {
        out->spectators[place] = mb;
        // A member without a name leaves the place empty. The same rule holds for the seats, and
        // find_member and the tables rely on it.
        out->spectator_occupied[place] = mb.name[0] != '\0';
      }
    } else if (mb.slot >= 0 && mb.slot < 8) {
      // Stored by slot for the full 8 places, even beyond the room's seat count; the totals below
      // look only at the seats the room has.
      out->seats[mb.slot] = mb;
      out->seat_occupied[mb.slot] = mb.name[0] != '\0';
    }
  }
  for (int i = 0; i < seats; ++i) {
    if (!out->seat_occupied[i]) continue;
    ++out->seated;
    const LobbyMember& mb = out->seats[i];
    // The host is never listed as missing mods.
    if (mb.is_host || mb.has_mods) continue;
    ++out->missing_mods;
    const size_t used = std::strlen(out->missing_mods_names);
    // Names are appended after the text already there, with a comma before all but the first. A
    // full buffer leaves room for just the terminator, so snprintf cuts the list and never writes
    // past the end.
    const size_t room = sizeof out->missing_mods_names - used;
    std::snprintf(out->missing_mods_names + used, room, "%s%s", used ? ", " : "", mb.name);
  }
  // Two linked consoles need four seats, so a smaller room is never shown as linked, whatever the
  // service says.
  if (seats > 3) {
    if (t->lobby_type && t->lobby_type(t->user) == 1) {
      out->linked = true;
    } else {
      out->linked = t->linked_lobbies && t->linked_lobbies(t->user) != 0;
    }
  }
}

int np_swap_cooldown_left(void) {
  // Can be called without an ImGui context, where there is no clock to read; the answer is then 0.
  if (!GImGui) return 0;
  const double left = s_swap_decline_until - now();
  // Rounds up so that the last part of a second still counts: 0.2 seconds left gives 1 and 29.4
  // gives 30. The result is 0 only when the cooldown is over, which is what the callers test.
  return left > 0 ? static_cast<int>(left) + 1 : 0;
}

// The cooldown lives in a static and would otherwise carry over from one room to the next.
void np_room_reset_state(void) { s_swap_decline_until = 0.0; }

void np_reset_process_state(void) {
  np_shared_reset_state();
  np_room_reset_state();
}

// ---------------------------------------------------------------------------
// Drops.

void np_lobby_drop(LauncherModel* m, const LobbySnapshot& s, int source_slot, bool target_spectator,
                   int target_first_slot, int target_row) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  // These arrays start at the table's first place, not at target_first_slot as in draw_table, so
  // members are read by index and not by row. The row count is left at 0 because request_place and
  // move_failed use only the first slot, the prefix and the row.
  const LobbySeatView v{target_spectator ? s.spectators : s.seats,
                        target_spectator ? s.spectator_occupied : s.seat_occupied,
                        0,
                        target_first_slot,
                        target_spectator,
                        target_spectator ? "S" : "P"};
  const int target_slot = target_first_slot + target_row;
  if (target_slot == source_slot) return;
  bool src_spec = false;
  // Looked up by slot in the current snapshot, because the member may have left or moved since the
  // drag began; an empty source ends the drop.
  const LobbyMember* src = find_member(s, source_slot, &src_spec);
  if (!src) return;
  // Dropping on row 1 of console B gives slot 2 + 1 = 3 and index 3. In the spectator table the
  // base is taken off again, so its row 1 has index 1.
  const int index = target_spectator ? target_slot - s.spectator_base : target_slot;
  const bool in_range = index >= 0 && index < (target_spectator ? 4 : 8);
  const LobbyMember* target = in_range && v.occupied[index] ? &v.members[index] : nullptr;
  if (!src->is_local) {
    // 1. Another member: only the host moves it.
    if (s.is_host && t->move_member && t->move_member(t->user, source_slot, target_slot) != 0)
      move_failed(m, src, v, target_row);
    return;
  }
  const char* no_spectating = "This room cannot run the match with the host in the spectator table.";
  if (s.is_host && src_spec != target_spectator) {
    // 2. The host moving itself out of or into the spectator table.
    if (host_can_spectate(t) && t->move_member) {
      if (t->move_member(t->user, source_slot, target_slot) != 0) move_failed(m, src, v, target_row);
      return;
    }
    if (target_spectator && !host_can_spectate(t)) {
      status(m, no_spectating);
      return;
    }
    request_place(m, t, v, target_row, target);
    return;
  }
  if (!s.is_host && src_spec && !target_spectator && target && target->is_host) {
    // 3. A guest leaving the spectator table for the host's seat.
    if (!host_can_spectate(t)) {
      status(m, no_spectating);
      return;
    }
    request_place(m, t, v, target_row, target);
    return;
  }
  if (!src_spec && !target_spectator) {
    // 4. Between two seats.
    if (target) {
      if (t->request_swap && t->request_swap(t->user, target_slot) != 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "Could not ask %s to swap seats.", target->name);
        status(m, buf);
      }
      return;
    }
    // The seat is empty at this point, so null is passed and request_place asks for the seat
    // instead of a swap.
    request_place(m, t, v, target_row, nullptr);
    return;
  }
  // 5. Every other move of the local player is a request.
  request_place(m, t, v, target_row, target);
}

// ---------------------------------------------------------------------------
// The page.

void draw_lobby(LauncherModel* m, const LauncherTheme* th) {
  const KilnLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !th) return;
  if (m->netplay_mode_count > 1 && m->netplay_modes) {
    // The saved mode may lie outside this game's list, so it is clamped for display. The setting
    // itself changes only when a mode is picked.
    const int cur = clamp(m->settings.netplay_mode, 0, m->netplay_mode_count - 1);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo(tr("Your display##netplay_view"), m->netplay_modes[cur] ? m->netplay_modes[cur] : "")) {
      for (int i = 0; i < m->netplay_mode_count; ++i) {
        // Two modes may have the same name or none, so the row number keeps their ids apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(m->netplay_modes[i] ? m->netplay_modes[i] : "", i == cur)) m->settings.netplay_mode = i;
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    screens_log_item("Your display");
    if (ImGui::IsItemHovered()) tooltip(tr("Only changes your view. Other players can use a different size."));
  }
  // Polling comes first so that the error, launch and room checks below work with the service's
  // latest state in the same frame.
  if (t->poll) t->poll(t->user);
  np_ingest_last_error(m, t);
  if (is_psx(m) && t->set_memory_card_offer) {
    // The card in slot 1 counts as usable when it is enabled and not known to be unformatted: a
    // card that has not been inspected passes, one inspected without a format does not.
    const bool usable = m->settings.memcard_enabled[0] && (!m->memcard_inspected[0] || m->memcard_formatted[0]);
    // Sent each frame, so a change of card on the dashboard reaches the room. The last argument is
    // -1 here, whereas a click on the memory card icon passes 0 or 1.
    t->set_memory_card_offer(t->user, usable ? 1 : 0, -1);
  }
  if (t->launch_ready && t->launch_ready(t->user)) np_try_launch(m);
  // Asked after the poll and the launch attempt, since either may have ended the stay in the room.
  if (np_in_room(m)) {
    draw_room(m, th, t);
  } else {
    text_col(th->text_muted, tr("Leaving lobby…"));
  }
}

// ---------------------------------------------------------------------------
// Chat panel.

int chat_panel_submit(LauncherModel* m, const ChatPanelIo& io, const char* failure_text, char* input,
                      size_t input_size) {
  // Returns 1 only if the message was sent, and only then empties the field. After a failure the
  // text stays for another try, without its trailing blanks, and the reason goes to the status
  // line.
  if (!input || input_size == 0) return 0;
  input[input_size - 1] = '\0';
  const char* p = input;
  while (*p == ' ' || *p == '\t') ++p;
  // A text of nothing but spaces and tabs is not sent and is not an error.
  if (!*p) return 0;
  // Trailing blanks are cut in the buffer itself, while leading ones are only skipped through p: "
  // hi  " is sent as "hi". The cut cannot pass p, because p points at a character that is not
  // blank.
  size_t n = std::strlen(input);
  while (n > 0 && (input[n - 1] == ' ' || input[n - 1] == '\t')) input[--n] = '\0';
  char restored[kEmojiRestoreSize];
  // The input field holds emoji in their display form, so the text is converted back before it is
  // sent.
  emoji_restore(p, restored);
  if (!io.send || io.send(io.user, restored) != 0) {
    if (m) copy_text(m->np_status, sizeof m->np_status, failure_text);
    return 0;
  }
  input[0] = '\0';
  return 1;
}

void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text, char* input,
                     size_t input_size, uint32_t* last_seen_serial, uint8_t* refocus) {
  // The room and the netplay page share this panel, and the id keeps their widgets apart.
  ImGui::PushID(id);
  text_col(th->link, tr(title));
  const int n = io.count ? io.count(io.user) : 0;
  // Leaves room below the log for the input line and a margin of 10. In a very small window the
  // log still gets 80.
  const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (10 + ImGui::GetFrameHeight()));
  ImGui::BeginChild("##chat_log", ImVec2(0, log_h), true);
  ImGui::PushTextWrapPos(0.0f);
  uint32_t newest = 0;
  if (n <= 0) {
    text_col(th->text_muted, tr(empty_text));
  } else {
    for (int i = 0; i < n; ++i) {
      ChatMessage msg{};
      if (!io.get || !io.get(io.user, i, &msg)) continue;
      np_seal(&msg);
      // Recorded before the filter below, so a message from an ignored player also counts as the
      // newest one.
      newest = msg.serial;
      char body[640];
      if (msg.is_system) {
        np_display(msg.text, body, sizeof body);
        text_col(th->text_muted, body);
        continue;
      }
      // Hides messages from ignored accounts, except the local player's own. System messages have
      // been drawn by now and are not filtered.
      if (!msg.is_local && kiln_moderation_is_ignored(msg.sender_account)) continue;
      // Senders repeat, so the message number sets their player menus apart.
      ImGui::PushID(i);
      char name[128];
      np_display(msg.sender[0] ? msg.sender : "?", name, sizeof name);
      text_col(msg.is_local ? th->ok : th->accent, name);
      if (!msg.is_local) np_player_menu(m, th, msg.sender_account, msg.sender, msg.message_id);
      ImGui::SameLine(0, 6);
      np_display(msg.text, body, sizeof body);
      text(body);
      ImGui::PopID();
    }
  }
  // Scrolls only when the newest serial has changed, so a player reading older messages is left in
  // peace. It has to happen inside the log, after its last line, because it scrolls to the
  // cursor's position. A null pointer switches this off.
  if (last_seen_serial && newest != *last_seen_serial) {
    ImGui::SetScrollHereY(1.0f);
    *last_seen_serial = newest;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();

  // Enter takes the focus from the field, so the flag set below brings it back one frame later.
  // SetKeyboardFocusHere applies to the next item and must stay ahead of the input field.
  if (refocus && *refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  // The 80 kept free are the Send button's 72 and the gap of 8 before it.
  ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - 80));
  // Limits the text to 255 characters plus the terminator even if the buffer is larger, and never
  // exceeds the buffer itself.
  const int cap = static_cast<int>(std::min<size_t>(input_size, 256));
  const bool enter = ImGui::InputTextWithHint("##chat_edit", tr(hint), input, static_cast<size_t>(cap),
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              emoji_input_callback);
  screens_log_item("##chat_edit");
  if (enter && refocus) *refocus = 1;
  ImGui::SameLine(0, 8);
  const bool send = button("Send", ImVec2(72, 0));
  // Enter and the button share one call, so a message goes out once even if both happen in the
  // same frame.
  if (enter || send) chat_panel_submit(m, io, failure_text, input, input_size);
  ImGui::PopID();
}
