// The accessory cards: a memory card slot (for the save panel of consoles
// that use memory cards), the transfer pak panel with one card per pak
// port, and the per-port pak kind chooser.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"
#include "launcher/util.h"

// The cartridge pictures are indexed by cart_kind, 1 to 4. Entry 0 is used for an empty pak, a
// cartridge not yet inspected or a kind outside that range.
LauncherTexture g_memcard, g_tpak, g_cart[5];

// The position in this table must equal the kind value, because pak_kind returns 0 or 1 and is
// used directly as the index. A null body means that the port gets no card in the transfer pak
// panel.
const PakKind kPakKinds[2] = {{0, "None", nullptr}, {1, "Transfer Pak", pak_body_transfer}};

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void logged_text(const LauncherRgba& c, const char* t) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::TextUnformatted(t);
  ImGui::PopStyleColor();
  screens_log_item(t);
}

// Returns a pointer into the given string, so it is valid as long as that string is. "cards/a.mcr"
// gives "a.mcr"; a path that ends in a separator gives an empty string.
const char* last_component(const char* p) {
  const char* s = p;
  for (const char* c = p; *c; ++c)
    if (*c == '/' || *c == '\\') s = c + 1;
  return s;
}

bool has_texture(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

int pak_kind(const LauncherModel* m, int port) { return launcher_model_tpak_enabled(m, port) ? 1 : 0; }

}  // namespace

// Draws the card for slot 0 or 1 and ignores other numbers. The picture, the texts beside it and
// the block strip are placed relative to the starting corner; the buttons below follow the normal
// flow.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  ImGui::PushID(slot);
  const bool fill = g_save_fill_h;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float pic_h = 108.0f;
  // In fill mode the picture grows with the panel. With 400 by 300 available, half the width
  // allows a height of about 221 and the height less 110 allows 190, so it becomes 190; the limits
  // are 92 and 200.
  if (fill) pic_h = std::clamp(std::min(avail.x * 0.5f * 41.0f / 37.0f, avail.y - 110.0f), 92.0f, 200.0f);
  // Width follows the texture's proportions, or 37 to 41 without a texture, when a blank area of
  // that size holds the layout.
  const float pic_w = has_texture(g_memcard) ? pic_h * g_memcard.width / g_memcard.height : pic_h * 37.0f / 41.0f;
  const ImVec2 top = ImGui::GetCursorPos();
  if (has_texture(g_memcard)) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_memcard.id)), ImVec2(pic_w, pic_h));
  } else {
    ImGui::Dummy(ImVec2(pic_w, pic_h));
  }
  const bool enabled = m->settings.memcard_enabled[slot] != 0;

  // Beside the picture: the switch, the card's name and its use.
  const float x = top.x + pic_w + 14.0f;
  ImGui::SetCursorPos(ImVec2(x, top.y));
  bool on = enabled;
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  screens_log_item(tr("Enabled"));
  ImGui::SetCursorPos(ImVec2(x, top.y + ImGui::GetFrameHeight() + 10.0f));
  const char* path = m->settings.memcard_path[slot];
  const char* file = last_component(path);
  char name[160];
  // Without a file name the label is made from the slot, counted from 1: slot 0 reads "Memory Card
  // 1".
  if (*file) {
    launcher_util::copy_text_utf8(name, sizeof name, file);
  } else {
    std::snprintf(name, sizeof name, "%s %d", tr("Memory Card"), slot + 1);
  }
  logged_text(enabled ? th.accent : th.text_muted, name);
  ImGui::SetCursorPos(ImVec2(x, top.y + ImGui::GetFrameHeight() + 10.0f + ImGui::GetTextLineHeight() + 6.0f));
  // One bit per block, cut to the 15 that are drawn, so the count cannot pass 15 and agrees with
  // the squares. A mask of 0x13 has bits 0, 1 and 4 set and reads "3 / 15".
  const unsigned mask = static_cast<unsigned>(launcher_model_memcard_blocks_used(m, slot)) & 0x7FFFu;
  char used[32];
  std::snprintf(used, sizeof used, "%d / 15", __builtin_popcount(mask));
  logged_text(th.text_muted, used);

  // Under the picture: one square per block.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + pic_h + 14.0f));
  // The 56 is 14 gaps of 4 pixels between 15 squares. A width of 206 gives squares of 10; from 326
  // on they stay at 18. The lower limit keeps the size positive in a narrow panel.
  const float size = std::max(1.0f, std::min((ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f, 18.0f));
  const ImVec2 strip = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float alpha = enabled ? 1.0f : 0.4f;
  for (int b = 0; b < 15; ++b) {
    const ImVec2 a(strip.x + b * (size + 4.0f), strip.y);
    const ImVec2 z(a.x + size, a.y + size);
    const bool in_use = (mask >> b) & 1u;
    dl->AddRectFilled(a, z, u32(in_use ? th.accent : th.frame_bg, alpha), 3.0f);
    dl->AddRect(a, z, u32(th.border, alpha), 3.0f);
  }
  ImGui::Dummy(ImVec2(15.0f * size + 56.0f, size));
  // The squares are mere shapes, so their state is logged as text: a mask of 5 starts "#.#" and
  // goes on with dots. Seven characters of prefix, 15 marks and the terminator need 23 bytes of
  // the 48.
  char blocks[48] = "blocks:";
  for (int b = 0; b < 15; ++b) std::strcat(blocks, ((mask >> b) & 1u) ? "#" : ".");
  screens_log_item(blocks, enabled);

  // In fill mode the remaining height, less the 32 pixels of a button, pushes the buttons towards
  // the bottom edge, with at least 16 pixels of distance.
  const float rest = ImGui::GetContentRegionAvail().y - 32.0f;
  ImGui::Dummy(ImVec2(0, fill ? std::max(16.0f, rest) : 16.0f));
  const float bw = (ImGui::GetContentRegionAvail().x - th.gap_s) / 2.0f;
  if (screens_logged_button(tr("Browse"), ImVec2(bw, 32))) {
    ui_pick_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                 [m, slot](const char* p) {
                   if (p) launcher_model_set_memcard_path(m, slot, p);
                 });
  }
  ImGui::SameLine(0, th.gap_s);
  if (screens_logged_button(tr("New"), ImVec2(bw, 32))) {
    // Built by hand because this request uses mode 1, and its result goes to the call that creates
    // a card instead of the one that selects an existing file. A null path does nothing.
    PickRequest r;
    r.mode = 1;
    r.title = "Create new memory card";
    r.filters = {"*.mcd", "*.mcr", "*.mc"};
    r.filter_label = "PS1 memory card (.mcd)";
    r.callback = [m, slot](const char* p) {
      if (p) launcher_model_new_memcard(m, slot, p);
    };
    ui_pick(m, std::move(r));
  }
  ImGui::PopID();
}

// Draws the body for ports 0 to 3 with the pak picture on the left and the texts and buttons 100
// pixels further right. An empty pak ends after the insert button; the battery save section needs
// a cartridge.
void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int port) {
  if (!m || port < 0 || port > 3) return;
  ImGui::PushID(port);
  const ImVec2 top = ImGui::GetCursorPos();
  image_fit(g_tpak, 88, 112);
  const float x = top.x + 100.0f;
  const bool cart = m->settings.tpak_rom[port][0] != '\0';
  const LauncherTpakInfo& info = m->tpak_info[port];
  const bool inspected = m->tpak_inspected[port] != 0;
  // The kind counts only after inspection and within 1 to 4, which also keeps the index into
  // g_cart in range.
  const int pic = (cart && inspected && info.cart_kind >= 1 && info.cart_kind <= 4) ? info.cart_kind : 0;
  ImGui::SetCursorPos(ImVec2(x, top.y));
  image_fit(g_cart[pic], 28, 28);

  // The card is at most 420 wide: that leaves 320 for the buttons beside the picture and 288 for
  // the texts, which also make room for the small cartridge picture.
  const float card_w = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
  const float button_w = std::max(80.0f, card_w - 100.0f);
  const float text_w = button_w - 32.0f;
  char line1[256], line2[256], buf[256];
  const LauncherRgba* first = &th.text_muted;
  if (cart) {
    launcher_util::copy_text_utf8(
        buf, sizeof buf, (inspected && info.title[0]) ? info.title : last_component(m->settings.tpak_rom[port]));
    elide_left(buf, text_w, line1, sizeof line1);
    first = &th.text;
    char save[96];
    if (!inspected || !info.save_text[0]) {
      std::snprintf(save, sizeof save, "No save data");
    } else if (info.id_text[0]) {
      // The precision limits each read to the size of its field, so a field filled to the last
      // byte needs no terminator. The escaped bytes are a middle dot in UTF-8.
      std::snprintf(save, sizeof save, "%.*s  \xC2\xB7  ID %.*s", static_cast<int>(sizeof info.save_text),
                    info.save_text, static_cast<int>(sizeof info.id_text), info.id_text);
    } else {
      std::snprintf(save, sizeof save, "%.*s", static_cast<int>(sizeof info.save_text), info.save_text);
    }
    elide_left(save, text_w, line2, sizeof line2);
  } else {
    elide_left("Empty", text_w, line1, sizeof line1);
    elide_left("No cartridge", text_w, line2, sizeof line2);
  }
  ImGui::SetCursorPos(ImVec2(x + 32.0f, top.y + 2.0f));
  logged_text(*first, line1);
  ImGui::SetCursorPos(ImVec2(x + 32.0f, top.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
  logged_text(th.text_muted, line2);

  auto pick_cart = [m, port]() {
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* p) {
                   if (p) launcher_model_set_tpak_rom(m, port, p);
                 });
  };
  ImGui::SetCursorPos(ImVec2(x, top.y + 48.0f));
  if (!cart) {
    if (screens_logged_button("Insert cartridge...", ImVec2(button_w, 28))) pick_cart();
    // Moves to 10 pixels below the 112 pixel picture box. The empty Dummy makes that position
    // count towards the content height, which moving the cursor alone does not do. The ID must be
    // popped here too, because this path leaves early.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 122.0f));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
    return;
  }
  if (screens_logged_button("Change cartridge...", ImVec2(button_w, 28))) pick_cart();
  ImGui::SetCursorPos(ImVec2(x, top.y + 80.0f));
  if (screens_logged_button("Remove", ImVec2(button_w, 26))) {
    // The pak stays in the port, empty.
    launcher_model_clear_tpak(m, port);
    // The toggle flips the state, so it is called only when clearing has left the pak switched
    // off; an unconditional call could remove a pak that is still there.
    if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
  }

  ImGui::SetCursorPos(ImVec2(top.x, top.y + 122.0f));
  logged_text(th.text_muted, tr("Battery save"));
  const char* save_path = m->settings.tpak_save[port];
  elide_left(save_path[0] ? last_component(save_path) : "Default (runtime chooses)", card_w, buf, sizeof buf);
  ImGui::TextUnformatted(buf);
  screens_log_item(buf);
  const float half = (card_w - th.gap_s) / 2.0f;
  if (screens_logged_button("Browse save...", ImVec2(half, 26))) {
    ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* p) {
      if (p) launcher_model_set_tpak_save(m, port, p);
    });
  }
  ImGui::SameLine(0, th.gap_s);
  if (screens_logged_button("Use default", ImVec2(half, 26))) launcher_model_set_tpak_save(m, port, "");
  ImGui::PopID();
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
  const int ports = launcher_model_pak_ports(m);
  if (!m || !th || ports < 1) return;
  int shown[4];
  int n = 0;
  // Collects the ports whose kind has a body, so the grid has no gaps for ports without a pak and
  // the body call further down is never null.
  for (int p = 0; p < ports && p < 4; ++p)
    if (kPakKinds[pak_kind(m, p)].body) shown[n++] = p;
  if (n == 0) return;
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gm = th->gap_m;
  // As many columns as fit at 300 pixels each, but no more than there are cards; n is at least 1
  // here, so the limits are in order. With 924 available and a gap of 16, 940 / 316 gives 2
  // columns, and each card then widens to 454.
  const int cols = std::clamp(static_cast<int>(std::floor((avail + gm) / (300.0f + gm))), 1, n);
  float card_w = (avail - (cols - 1) * gm) / cols;
  if (card_w < 1.0f) card_w = avail;
  for (int k = 0; k < n; ++k) {
    const int port = shown[k];
    if (k > 0) {
      // A card stays on the current line unless its number is a multiple of the column count, in
      // which case it begins a new row.
      if (k % cols != 0) {
        ImGui::SameLine(0, gm);
      } else {
        ImGui::Dummy(ImVec2(0, gm));
      }
    }
    char id[16];
    std::snprintf(id, sizeof id, "pk%d", port);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The outer child takes the card's width and the inner one is laid out inside it. Both are
    // ended before the colour is popped.
    kui_compat::BeginAutoHeightChild(id, card_w, false);
    std::snprintf(id, sizeof id, "pak%d", port);
    kui_compat::BeginAutoHeightChild(id, 0, true);
    const PakKind& kind = kPakKinds[pak_kind(m, port)];
    char heading[96];
    std::snprintf(heading, sizeof heading, "%s %d - %s", tr("PLAYER"), port + 1, tr(kind.name));
    // Works byte by byte. The cast is needed because translated text can hold bytes that are
    // negative as char, for which toupper is undefined.
    for (char* c = heading; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    eyebrow_tracked(heading);
    screens_log_item(heading);
    kind.body(m, *th, port);
    kui_compat::EndAutoHeightChild();
    kui_compat::EndAutoHeightChild();
    ImGui::PopStyleColor();
  }
}

// Choosing the other kind is carried out as a single toggle, which works because there are exactly
// two kinds; a third would need a call that sets the kind.
void pak_kind_picker(LauncherModel* m, int port, float width) {
  if (!m) return;
  ImGui::PushID("pak");
  ImGui::PushID(port);
  const int cur = pak_kind(m, port);
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", tr(kPakKinds[cur].name))) {
    for (const PakKind& k : kPakKinds) {
      // Clicking the kind already in place must not toggle, or it would switch to the other one.
      if (ImGui::Selectable(tr(k.name), k.kind == cur) && k.kind != cur) launcher_model_toggle_tpak(m, port);
      screens_log_item(tr(k.name));
    }
    ImGui::EndCombo();
  }
  // Logs the kind read before the list was drawn, so a change made in this frame appears in the
  // log one frame later.
  screens_log_item(tr(kPakKinds[cur].name));
  ImGui::PopID();
  ImGui::PopID();
}
