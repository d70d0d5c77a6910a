// Memory cards, transfer paks, multitap and stylus; the GBA profile offers
// none of them.
#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Drives the launcher model through its peripheral calls and checks the flags, counts and paths
// that result. A model test builds a LauncherProfile with console(), sets extra fields where it
// needs them, and passes it to launcher_model_init before toggling or querying ports, since the
// answers depend on the profile given at init. The memory card formatter is tested apart from the
// model, through the bytes of the file it writes.
LauncherProfile console(const char* name, int players) {
  LauncherProfile p = lt::zero_profile();
  p.system_name = name;
  p.player_count = players;
  return p;
}

TEST(Peripherals, BlankMemoryCard) {
  lt::TempDir dir;
  const std::string path = dir.str("card.mcd");
  ASSERT_EQ(kilnui_memcard_format_file(path.c_str()), 0);
  const std::string card = lt::read_text(path);
  // 131072 bytes is 1024 frames of 128 bytes. This is an ASSERT because the checks below index as
  // far as byte 8192.
  ASSERT_EQ(card.size(), 131072u);
  EXPECT_EQ(card.substr(0, 2), "MC");
  // The last byte of frame 0 is its checksum: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E, with the bytes
  // between adding nothing.
  EXPECT_EQ(static_cast<uint8_t>(card[127]), 0x0E);
  EXPECT_EQ(static_cast<uint8_t>(card[128]), 0xA0);
  EXPECT_EQ(static_cast<uint8_t>(card[8192]), 0xFF);
  // Offset 8064 is frame 63, the last one in the first 8192 bytes, and it repeats frame 0.
  EXPECT_EQ(card.substr(8064, 128), card.substr(0, 128));
  for (int f = 0; f < 36; ++f) {  // every frame's last byte is the XOR of the rest
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= static_cast<uint8_t>(card[128 * f + i]);
    EXPECT_EQ(x, static_cast<uint8_t>(card[128 * f + 127])) << f;
  }
  EXPECT_EQ(kilnui_memcard_format_file(""), -1);
  EXPECT_EQ(kilnui_memcard_format_file((dir.str() + "/no/such/dir/c.mcd").c_str()), -1);
}

TEST(Peripherals, MemoryCardSlots) {
  lt::TempDir dir;
  LauncherProfile p = console("PLAYSTATION", 2);
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  // The result is a bit mask with one bit per block, so popcount turns it into a number of used
  // blocks.
  EXPECT_EQ(__builtin_popcount(launcher_model_memcard_blocks_used(m.m, 0)), 3);
  EXPECT_EQ(__builtin_popcount(launcher_model_memcard_blocks_used(m.m, 1)), 2);
  launcher_model_new_memcard(m.m, 1, dir.str("new.mcd").c_str());
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.m, 1), 0);
  EXPECT_EQ(std::string(m->settings.memcard_path[1]), dir.str("new.mcd"));
  // Slots 2 and -1 are out of range and read as 0, the same answer a blank card gives.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.m, 2), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.m, -1), 0);
  launcher_model_toggle_memcard(m.m, 0);
  EXPECT_EQ(m->settings.memcard_enabled[0], 0);
  launcher_model_toggle_memcard(m.m, -1);  // ignored
}

TEST(Peripherals, PlayersPortsAndMultitap) {
  // A pak_limit of 0 leaves the port count to the console, so NINTENDO 64 still has 4. PLAYSTATION
  // with 4 players shows 2 until the multitap is on, and a player count of 0 still shows 2 on
  // SUPER NINTENDO.
  struct Row {
    const char* name;
    int players;
    int pak_limit;
    int visible, ports, multitap;
  } rows[] = {{"PLAYSTATION", 4, 4, 2, 2, 1},
              {"NINTENDO 64", 4, 0, 4, 4, 0},
              {"GAME BOY ADVANCE", 1, 0, 1, 0, 0},
              {"SUPER NINTENDO", 0, 4, 2, 2, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LauncherProfile p = console(r.name, r.players);
    p.pak_port_limit = r.pak_limit;
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, nullptr);
    EXPECT_EQ(launcher_model_visible_player_count(m.m), r.visible);
    EXPECT_EQ(launcher_model_pak_ports(m.m), r.ports);
    EXPECT_EQ(launcher_model_multitap_available(m.m), r.multitap);
  }
  LauncherProfile p = console("PLAYSTATION", 4);
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  // Player indexes start at 0, so 3 is the fourth player. Turning the multitap off leaves 2
  // visible players, and the selection must drop to 1, the last one still shown.
  m->config_player = 3;
  launcher_model_toggle_multitap(m.m);
  EXPECT_EQ(launcher_model_visible_player_count(m.m), 4);
  launcher_model_toggle_multitap(m.m);
  EXPECT_EQ(launcher_model_visible_player_count(m.m), 2);
  EXPECT_EQ(m->config_player, 1);
}

// The callback has no context argument, so it counts in a global. The count is not reset, which is
// why the test compares it with a copy taken earlier.
int g_tpak_calls = 0;
// Writes both arguments into the title, so a test can read back which paths the model passed; a
// null save shows as "(none)".
int tpak_inspect(const char* cart, const char* save, LauncherTpakInfo* out) {
  ++g_tpak_calls;
  std::snprintf(out->title, sizeof out->title, "%s|%s", cart, save ? save : "(none)");
  return 1;
}

TEST(Peripherals, TransferPaks) {
  LauncherProfile p = console("NINTENDO 64", 4);
  p.tpak_inspect = tpak_inspect;
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 0), 0);
  // Choosing a cartridge also enables the pak and runs the inspection at once, with a null save.
  launcher_model_set_tpak_rom(m.m, 0, "/c.gb");
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 0), 1);
  EXPECT_STREQ(m->tpak_info[0].title, "/c.gb|(none)");
  // A new save repeats the inspection with the cartridge already chosen, so the title now holds
  // both paths.
  launcher_model_set_tpak_save(m.m, 0, "/c.sav");
  EXPECT_STREQ(m->tpak_info[0].title, "/c.gb|/c.sav");
  launcher_model_toggle_tpak(m.m, 0);
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 0), 0);
  launcher_model_clear_tpak(m.m, 0);
  EXPECT_EQ(m->settings.tpak_state[0], 0);
  EXPECT_EQ(m->tpak_inspected[0], 0);
  const int calls = g_tpak_calls;
  launcher_model_set_tpak_rom(m.m, 4, "/x.gb");   // past the ports
  launcher_model_set_tpak_rom(m.m, -1, "/x.gb");  // before them
  EXPECT_EQ(g_tpak_calls, calls);
}

TEST(Peripherals, GbaOffersNone) {
  LauncherProfile p = console("GAME BOY ADVANCE", 1);
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  EXPECT_EQ(launcher_model_pak_ports(m.m), 0);
  EXPECT_EQ(launcher_model_multitap_enabled(m.m), 0);
  EXPECT_EQ(launcher_model_multitap_analog_available(m.m), 0);
  EXPECT_EQ(launcher_model_virtual_stylus_available(m.m), 0);
  // Toggling something the console does not offer must leave the setting at 0, not store a hidden
  // 1.
  launcher_model_toggle_virtual_stylus(m.m);
  launcher_model_toggle_zapper_mouse(m.m);
  EXPECT_EQ(m->settings.virtual_stylus, 0);
  EXPECT_EQ(m->zapper_mouse, 0);

  LauncherProfile ds = console("NINTENDO DS", 1);
  // Once offered, the stylus is on straight after init, so the first toggle turns it off.
  ds.stylus_offered = 1;
  lt::Model n;
  launcher_model_init(n.m, nullptr, &ds, nullptr);
  EXPECT_EQ(launcher_model_virtual_stylus_enabled(n.m), 1);
  launcher_model_toggle_virtual_stylus(n.m);
  EXPECT_EQ(launcher_model_virtual_stylus_enabled(n.m), 0);
}

}  // namespace
