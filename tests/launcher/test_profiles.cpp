// The built-in console descriptions as data.
#include <gtest/gtest.h>

#include <set>

#include "support.h"

namespace {

// Compares the built-in console profiles, looked up by tag, with expected values. count() measures
// a panel list by walking to its closing null pointer, and gives 0 for a null list. The first test
// checks the same set of fields for each listed console, and the second looks at the GBA's names
// and at fields particular to a few others. A deliberate change to a profile therefore needs the
// matching value changed here.
int count(const char* const* list) {
  int n = 0;
  while (list && list[n]) ++n;
  return n;
}

TEST(SystemProfiles, Table) {
  struct Row {
    const char* tag;
    const char* name;
    const char* media;
    int buttons, key_slots, save_kind, disc;
    uint32_t hotkeys;
    int dashboard, settings;
    const char* pad_image;
  } rows[] = {
      {"vb", "VIRTUAL BOY", "ROM", 12, 0, 0, 0, 2047, 2, 3, "pad.tga"},
      {"smsgg", "MASTER SYSTEM", "ROM", 12, 0, 0, 0, 2047, 2, 3, "pad.tga"},
      {"nds", "NINTENDO DS", "ROM", 12, 0, 0, 0, 0, 3, 3, "pad_nds.tga"},
      {"gbc", "GAME BOY COLOR", "ROM", 8, 2, 1, 0, 0, 2, 2, "pad_gbc.tga"},
      {"gb", "GAME BOY", "ROM", 8, 2, 1, 0, 0, 2, 2, "pad_gb.tga"},
      {"genesis", "SEGA GENESIS", "ROM", 12, 1, 1, 0, 0, 2, 2, "pad_genesis.tga"},
      {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", 8, 0, 1, 0, 0, 2, 2, "pad_nes.tga"},
      {"n64", "NINTENDO 64", "ROM", 18, 1, 1, 0, 0, 3, 2, "pad_n64.tga"},
      {"gba", "GAME BOY ADVANCE", "ROM", 10, 0, 1, 0, 1013, 2, 5, "pad_gba.tga"},
      {"psx", "PLAYSTATION", "Disc", 24, 2, 2, 1, 181137, 3, 5, "pad.tga"},
      {"snes", "SUPER NINTENDO", "ROM", 12, 1, 1, 0, 51199, 2, 3, "pad.tga"},
  };
  std::set<std::string> seen;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    const SystemProfile* p = launcher_system_profile_by_tag(r.tag);
    // A failed lookup ends the whole test, so later rows go unchecked; going on would dereference
    // null.
    ASSERT_NE(p, nullptr);
    // Collects the tag found in the profile, not the one asked for. Two tags leading to the same
    // profile would leave fewer than 11 entries in the set.
    seen.insert(p->tag);
    EXPECT_STREQ(p->name, r.name);
    EXPECT_STREQ(p->media_noun, r.media);
    EXPECT_EQ(p->pad_button_count, r.buttons);
    EXPECT_EQ(p->key_slots, r.key_slots);
    EXPECT_EQ(p->save_kind, r.save_kind);
    EXPECT_EQ(p->disc_media, r.disc);
    // Each bit stands for one hotkey: 2047 sets bits 0 to 10, and 0 sets none.
    EXPECT_EQ(p->hotkey_mask, r.hotkeys);
    EXPECT_EQ(count(p->dashboard_panels), r.dashboard);
    EXPECT_EQ(count(p->settings_panels), r.settings);
    EXPECT_EQ(count(p->controller_panels), 1);
    EXPECT_STREQ(p->controller_panels[0], "controller_config");
    EXPECT_STREQ(p->pad_image, r.pad_image);
    // A button's index must equal its place in the array, so either can be used to find it.
    for (int i = 0; i < p->pad_button_count; ++i) EXPECT_EQ(p->pad_buttons[i].index, i);
  }
  EXPECT_EQ(seen.size(), 11u);
  // The lookup is case-sensitive, and a tag it does not know gives null.
  EXPECT_EQ(launcher_system_profile_by_tag("GBA"), nullptr);
}

TEST(SystemProfiles, GbaDetails) {
  const SystemProfile* p = launcher_system_profile_by_tag("gba");
  const char* buttons[] = {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Start", "Select"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(p->pad_buttons[i].name, buttons[i]);
  const char* settings[] = {"video", "audio", "system", "solar", "hotkeys"};
  // Panels are compared by position, so reordering them fails as surely as renaming one.
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(p->settings_panels[i], settings[i]);
  // The count is asserted first because the next line reads element 4, the last of five.
  ASSERT_EQ(p->screen_kind_count, 5);
  EXPECT_STREQ(p->screen_kinds[4], "Classic");
  ASSERT_EQ(p->file_pattern_count, 3);
  EXPECT_STREQ(p->file_patterns[1], "*.agb");
  // The filter text mentions just .gba although the profile has three patterns.
  EXPECT_STREQ(p->file_filter_text, "Game Boy Advance ROM (.gba)");
  // Hotkeys shown: 0, 2, 4..9.
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ((p->hotkey_mask >> i) & 1u, (i == 0 || i == 2 || (i >= 4 && i <= 9)) ? 1u : 0u);
  const SystemProfile* g = launcher_system_profile_by_tag("genesis");
  ASSERT_EQ(g->pad_mode_count, 2);
  EXPECT_STREQ(g->pad_modes[1].name, "6-Button");
  // The second mode's 12 buttons equal the pad_button_count expected for genesis in the table
  // above.
  EXPECT_EQ(g->pad_modes[1].button_count, 12);
  EXPECT_EQ(g->ws_cells_offered, 1);
  EXPECT_STREQ(launcher_system_profile_by_tag("nes")->renderer_labels[1], "Software");
  EXPECT_EQ(launcher_system_profile_by_tag("n64")->has_pak_ports, 1);
  EXPECT_STREQ(launcher_system_profile_by_tag("psx")->pad_image_analog, "pad_analog.tga");
}

}  // namespace
