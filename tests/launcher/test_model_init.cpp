// Building the model for one run: defaults, the checks applied to stored
// settings, the system profile and the commit back to the host.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Builds models from zeroed profiles and settings and checks what launcher_model_init makes of
// them. The tables change a few fields per row and look at one rule each: the choice of console,
// the player limit, or the correction of a stored value. Input is corrected in the model's own
// copy of the settings, and launcher_model_commit later copies that back to the host. The last
// test checks this round trip byte by byte, so a new correction at start can make it fail until
// its prepared values allow for it.
TEST(ModelInit, WithoutProfileOrSettings) {
  lt::Model m;
  // Settings, profile and the last argument may all be null. The model then gets the defaults
  // below, with snes as the console.
  launcher_model_init(m.m, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->player_count, 2);
  ASSERT_NE(m->system, nullptr);
  EXPECT_STREQ(m->system->tag, "snes");
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.memcard_enabled[0], 1);
  EXPECT_EQ(m->settings.memcard_enabled[1], 1);
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->action, 0);
}

TEST(ModelInit, SystemChoice) {
  // The name is compared without regard to case but as a whole, so "GAME BOY ADVANCED" is unknown
  // and falls back to snes. A null name with the system panel offered gives psx. The player count
  // is held between 1 and the console's limit: 0 becomes 1 and 4 becomes 1 on gba, 8 becomes 4 on
  // n64, and 5 becomes 2 on snes.
  struct Row {
    const char* name;
    int players;
    int system_panel;
    const char* tag;
    int count;
  } rows[] = {
      {"game boy advance", 4, 0, "gba", 1},
      {"GAME BOY ADVANCE", 0, 0, "gba", 1},
      {"PLAYSTATION", 6, 0, "psx", 6},
      {"NINTENDO 64", 8, 0, "n64", 4},
      {"GENESIS", 3, 0, "genesis", 3},
      {"NINTENDO", 9, 0, "nes", 4},
      {"GAME BOY", 2, 0, "gb", 1},
      {"", 5, 0, "snes", 2},
      {nullptr, 5, 1, "psx", 5},
      {"GAME BOY ADVANCED", 1, 0, "snes", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name ? r.name : "<null>");
    LauncherProfile p = lt::zero_profile();
    p.system_name = r.name;
    p.player_count = r.players;
    p.system_panel_offered = r.system_panel;
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, nullptr);
    EXPECT_STREQ(m->system->tag, r.tag);
    EXPECT_EQ(m->player_count, r.count);
  }
}

TEST(ModelInit, StoredValuesChecked) {
  // The lambdas capture nothing and so convert to plain function pointers. prepare changes the
  // zeroed profile and settings, and check reads the finished model. A row that leaves the profile
  // alone also tests what happens when the host offers nothing.
  struct Row {
    const char* what;
    void (*prepare)(LauncherProfile&, LauncherSettings&);
    bool (*check)(const LauncherModel&);
  } rows[] = {
      {"rewind interval 30 reads 15", [](LauncherProfile&, LauncherSettings& s) { s.rewind_interval = 30; },
       [](const LauncherModel& m) { return m.settings.rewind_interval == 15; }},
      {"rewind interval 12 stays", [](LauncherProfile&, LauncherSettings& s) { s.rewind_interval = 12; },
       [](const LauncherModel& m) { return m.settings.rewind_interval == 12; }},
      {"aspect 2 with only 16:9 offered",
       [](LauncherProfile& p, LauncherSettings& s) {
         // The mask has one bit per aspect value. 2 is bit 1, so value 1 is the one offered, and
         // the stored 2 falls back to it. In the next row the mask is 0, which means no
         // restriction.
         p.aspect_mask = 2;
         s.aspect = 2;
       },
       [](const LauncherModel& m) { return m.settings.aspect == 1; }},
      {"aspect 2 without a mask stays", [](LauncherProfile&, LauncherSettings& s) { s.aspect = 2; },
       [](const LauncherModel& m) { return m.settings.aspect == 2; }},
      {"fmv filter 0 becomes 4", [](LauncherProfile& p, LauncherSettings&) { p.fmv_filter_offered = 1; },
       [](const LauncherModel& m) { return m.settings.fmv_filter == 4; }},
      {"deadzone 37 becomes 35 for two players",
       [](LauncherProfile& p, LauncherSettings& s) {
         // Both players are corrected. The 5 also becomes 35 although it is a multiple of five, so
         // this is not plain rounding to the nearest step.
         p.deadzone_steps = 1;
         s.deadzone_pct[0] = 37;
         s.deadzone_pct[1] = 5;
       },
       [](const LauncherModel& m) { return m.settings.deadzone_pct[0] == 35 && m.settings.deadzone_pct[1] == 35; }},
      {"deadzone 80 becomes 50",
       [](LauncherProfile& p, LauncherSettings& s) {
         // A value that is too large goes to 50 and not to the 35 seen in the row before.
         p.deadzone_steps = 1;
         s.deadzone_pct[0] = 80;
       },
       [](const LauncherModel& m) { return m.settings.deadzone_pct[0] == 50; }},
      {"negative memory card off", [](LauncherProfile&, LauncherSettings& s) { s.memcard_enabled[1] = -3; },
       [](const LauncherModel& m) { return m.settings.memcard_enabled[1] == 0 && m.settings.memcard_enabled[0] == 1; }},
      {"netplay launch record emptied", [](LauncherProfile&, LauncherSettings& s) { s.netplay_launch[17] = 9; },
       [](const LauncherModel& m) { return m.settings.netplay_launch[17] == 0; }},
      {"fast-forward clamped to the host's bounds",
       [](LauncherProfile& p, LauncherSettings& s) {
         // 40 lies above the range of 2 to 10 and takes its upper end.
         p.ff_min = 2;
         p.ff_max = 10;
         s.ff_multiplier = 40;
       },
       [](const LauncherModel& m) { return m.settings.ff_multiplier == 10; }},
      {"zero fast-forward takes the minimum",
       [](LauncherProfile& p, LauncherSettings&) {
         // The settings stay zeroed, as on a first run. 0 lies below the minimum of 3 and is
         // raised to it.
         p.ff_min = 3;
         p.ff_max = 8;
       },
       [](const LauncherModel& m) { return m.settings.ff_multiplier == 3; }},
      {"patching not offered clears the patch",
       [](LauncherProfile&, LauncherSettings& s) {
         // The zeroed profile does not offer patching, so the switch and the path are both cleared
         // and no old patch remains in the settings.
         s.rom_patch_enabled = 1;
         std::strcpy(s.rom_patch_path, "/p.ips");
       },
       [](const LauncherModel& m) { return m.settings.rom_patch_enabled == 0 && m.settings.rom_patch_path[0] == 0; }},
      {"gyro 0 becomes 1 when motion is offered", [](LauncherProfile& p, LauncherSettings&) { p.motion_offered = 1; },
       [](const LauncherModel& m) { return m.settings.gyro_sensitivity == 1.0f; }},
      {"adaptive view off when not offered", [](LauncherProfile&, LauncherSettings& s) { s.adaptive_view = 1; },
       [](const LauncherModel& m) { return m.settings.adaptive_view == 0; }},
      {"screen model clamped to the console's list",
       [](LauncherProfile& p, LauncherSettings& s) {
         // The limit depends on the console, so the row has to name one. For this one the highest
         // value is 4, and 9 is lowered to it.
         p.system_name = "GAME BOY ADVANCE";
         p.screen_kind_offered = 1;
         s.screen_kind = 9;
       },
       [](const LauncherModel& m) { return m.settings.screen_kind == 4; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Both start from zero for each row, so nothing a row prepares reaches the next one.
    LauncherProfile p = lt::zero_profile();
    LauncherSettings s = lt::zero_settings();
    r.prepare(p, s);
    lt::Model m;
    launcher_model_init(m.m, &s, &p, nullptr);
    EXPECT_TRUE(r.check(*m.m));
  }
}

TEST(ModelInit, AssistDefaultsFillZeroCodes) {
  // Code 0 means unset and takes the default from the same index. Key 0 is unset and becomes 30,
  // key 1 holds 44 and keeps it, and pad 1 becomes 111. The arrays are static, so they outlive the
  // model that is given pointers to them.
  static const int32_t keys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
  static const int32_t pads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
  LauncherProfile p = lt::zero_profile();
  p.assist_default_keys = keys;
  p.assist_default_pads = pads;
  p.assist_action_count = 2;
  LauncherSettings s = lt::zero_settings();
  s.assist_keys[1] = 44;
  lt::Model m;
  launcher_model_init(m.m, &s, &p, nullptr);
  EXPECT_EQ(m->settings.assist_keys[0], 30);
  EXPECT_EQ(m->settings.assist_keys[1], 44);
  EXPECT_EQ(m->settings.assist_pads[1], 111);
  EXPECT_EQ(m->assist_default_pads[0], 109);
}

TEST(ModelInit, CommitHandsBackEveryByteAsEdited) {
  LauncherSettings s = lt::zero_settings();
  auto* bytes = reinterpret_cast<uint8_t*>(&s);
  // The pattern goes 1, 8, 15 and so on and wraps at 256. Neighbouring bytes differ, so a field
  // that is skipped, shifted or cut at its terminator shows up in the comparison at the end.
  for (size_t i = 0; i < sizeof s; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  // Valid values where the start checks would otherwise correct them.
  s.rewind_depth = 100;
  s.rewind_interval = 8;
  s.netplay_mode = 0;
  s.ff_multiplier = 2;
  s.adaptive_view = 0;
  s.display_layout = 0;
  s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
  s.rom_patch_enabled = 0;
  std::memset(s.rom_patch_path, 0, sizeof s.rom_patch_path);
  std::memset(s.patch_source_rom, 0, sizeof s.patch_source_rom);
  std::memset(s.patched_sha1, 0, sizeof s.patched_sha1);
  std::memset(s.patched_crc32, 0, sizeof s.patched_crc32);
  std::memset(s.bios_path, 0, sizeof s.bios_path);
  // Taken after the corrections above and before the start, so it holds exactly what the host
  // handed in.
  LauncherSettings before = s;
  LauncherProfile p = lt::zero_profile();
  p.ff_min = 2;
  p.ff_max = 10;
  lt::Model m;
  launcher_model_init(m.m, &s, &p, nullptr);
  launcher_model_set_scale(m.m, 4);
  // Zeroed first, so a byte that the commit fails to write stays 0 and differs from the pattern.
  LauncherSettings out = lt::zero_settings();
  launcher_model_commit(m.m, &out);
  // The expected copy follows the two intended changes: the start empties the netplay launch
  // record, and the scale was set to 4 above.
  std::memset(before.netplay_launch, 0, sizeof before.netplay_launch);
  before.window_scale = 4;
  // The tail bytes of the texts after their terminator are data too.
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

}  // namespace
