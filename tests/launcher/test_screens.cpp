// The screens' logic without a window: page rules, layouts, rows and
// widgets, drawn into a Dear ImGui context that has no renderer.
#include <gtest/gtest.h>

#include <algorithm>

#include "screens_harness.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The verdict goes into the out structure, while the return value is 1 for every path, so an empty
// selection counts as a check that ran and refused. The null test comes before the dereference,
// which makes a null path another plain refusal. SystemPanelBiosRow has to replace this check,
// because a cleared selection is an empty path.
int verify_nonempty(const char* path, KilnLauncherCBiosVerify* out) {
  out->ok = path && *path;
  return 1;
}

// A model as the game's host fills it: the built-in profile of the console,
// a BIOS check, screen models, a save file.
class Screens : public ::testing::Test {
 protected:
  // Prepares files, profile and hash but builds no model, so a test can still change the profile
  // or the settings before it calls init() or builds a model of its own. The profile holds bare
  // pointers into sha1 and save, and those strings must not be modified afterwards.
  void SetUp() override {
    rom = lt::image(4096, 1);
    lt::write_bytes(dir.path() / "game.gba", rom);
    sha1 = lt::sha1_hex(rom);
    list[0] = sha1.c_str();
    p.title = "Thornwick: Emberfall";
    p.system_name = "GAME BOY ADVANCE";
    p.console_tag = "gba";
    p.expected_sha1 = list;
    p.expected_sha1_count = 1;
    p.system_panel_offered = 1;
    p.screen_kind_offered = 1;
    p.bios_verify = verify_nonempty;
    save = dir.str("game.sav");
    p.save_path = save.c_str();
  }
  // A null start_rom opens the launcher with no game chosen. The settings written here are what
  // later tests count on: scale 3 gives the "3x" label. A failed ASSERT in this helper leaves the
  // helper, not the calling test.
  void init(const char* start_rom = nullptr) {
    s.window_scale = 3;
    s.volume = 50;
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, start_rom), 1);
  }
  // The declaration order matters: cwd is initialised from dir, so dir has to come first, and
  // destruction in reverse ends the guard before the directory object goes. The model is likewise
  // declared after the profile and settings it is initialised with, and so goes before them.
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  std::vector<uint8_t> rom;
  std::string sha1, save;
  const char* list[1];
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::Harness h;
};

// Each case draws one page and checks both what must be there and what must not. The credits text
// switches between a string and null, which decides whether page 0 has its Credits button, while
// page 6 opens either way and shows a fallback sentence when the text is null.
TEST_F(Screens, HeaderButtonsAndBackFollowThePage) {
  init();
  const char* credits = "Made by us.";
  struct Case {
    int view;
    bool credits;
    std::vector<std::string> present, absent;
  } const cases[] = {
      {0, false, {"Settings", "Thornwick: Emberfall", "GAME BOY ADVANCE"}, {"< Back", "Credits", "Mods"}},
      {0, true, {"Settings", "Credits"}, {"< Back"}},
      {1, false, {"< Back"}, {"Settings"}},
      {2, false, {"< Back"}, {"Settings"}},
      {6, true, {"< Back", "Made by us."}, {"Settings"}},
      {6, false, {"< Back", "Credits have not been supplied for this title."}, {}},
      {7, false, {}, {"< Back", "Settings"}},
  };
  for (const Case& c : cases) {
    // The page and the credits text are set on the model directly, with no clicks, so a case
    // doesn't depend on how the previous page was left.
    m->credits_text = c.credits ? credits : nullptr;
    m->view = c.view;
    h.frame(m.m);
    for (const std::string& l : c.present) EXPECT_TRUE(h.has(l)) << "view " << c.view << ": " << l;
    for (const std::string& l : c.absent) EXPECT_FALSE(h.has(l)) << "view " << c.view << ": " << l;
  }
  // The header buttons are 110 wide and end at the content's right edge.
  m->view = 0;
  m->credits_text = credits;
  h.frame(m.m);
  const LoggedItem* settings = h.find("Settings");
  const LoggedItem* cr = h.find("Credits");
  ASSERT_TRUE(settings && cr);
  EXPECT_FLOAT_EQ(settings->max.x - settings->min.x, 110);
  // Only the width of Settings is measured. Credits is pinned by the 6 pixel gap on its left and
  // by the window padding on its right, measured from a frame 1280 wide.
  EXPECT_FLOAT_EQ(cr->min.x - settings->max.x, 6);
  EXPECT_FLOAT_EQ(cr->max.x, 1280 - ImGui::GetStyle().WindowPadding.x);
}

// Back is not a history: its target is fixed per page. Pages 3 and 9 lead to 8, and 8 leads to 0,
// so leaving page 3 for the dashboard takes two presses. The page is set by hand before each
// press, which shows that where the user came from plays no part.
TEST_F(Screens, BackLeadsWhereThePageSays) {
  init();
  struct Case {
    int from, to;
  } const cases[] = {{1, 0}, {2, 0}, {6, 0}, {3, 8}, {9, 8}, {8, 0}};
  for (const Case& c : cases) {
    m->view = c.from;
    h.frame(m.m);
    h.click(m.m, "< Back");
    EXPECT_EQ(m->view, c.to) << "from " << c.from;
  }
  m->view = 0;
  h.frame(m.m);
  h.click(m.m, "Settings");
  EXPECT_EQ(m->view, 1);
}

// The widths sit on both sides of the limit, 819 and 820, and the list ends with a narrow window
// after a wide one, so the switch back to a single column is covered as well.
TEST_F(Screens, DashboardColumnsSwitchAt820) {
  init();
  struct Case {
    float width;
    bool columns;
  } const cases[] = {{819, false}, {820, true}, {1280, true}, {640, false}};
  for (const Case& c : cases) {
    h.frame(m.m, c.width, 800);
    ImGuiWindow* left = nullptr;
    // Dear ImGui keeps windows of earlier frames in its list. The Active test is what stops the
    // left column drawn at 1280 from being found again in the 640 case. The name is searched for a
    // part because a child window's full name also holds its parent's name and an id.
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string(w->Name).find("/dash_l_") != std::string::npos && w->Active) left = w;
    if (c.columns) {
      ASSERT_NE(left, nullptr) << c.width;
      // The left column measures 400 at 820 as well as at 1280, so a wider window does not widen
      // it.
      EXPECT_FLOAT_EQ(left->Size.x, 400) << c.width;
      // The game panel is alone in its column and fills its height.
      EXPECT_TRUE(g_game_fill_h);
    } else {
      EXPECT_EQ(left, nullptr) << c.width;
      EXPECT_FALSE(g_game_fill_h);
    }
  }
}

// The first half runs before init(), since the registry can be read without a model. The second
// half composes panels for a console: find_composed gives null both for a panel the console's list
// lacks and for a listed one that is not available now.
TEST_F(Screens, PanelRegistry) {
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
  const LauncherPanel* all = launcher_panels_all();
  // The table ends with an entry whose id is null, so the count comes from walking to it. With 12
  // panels the last index is 11, which the next lookup uses.
  int n = 0;
  while (all[n].id) ++n;
  EXPECT_EQ(n, 12);
  EXPECT_EQ(launcher_panel_find("controller_config"), &all[11]);
  // Lookup is by exact spelling: "Game" finds nothing although "game" exists, and a null id is
  // answered with null.
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), nullptr), 1);
  EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
  init();
  const char* const* dash = m->system->dashboard_panels;
  const char* const* set = m->system->settings_panels;
  // The console's dashboard does not list the save panel, whatever the host.
  EXPECT_EQ(find_composed(dash, "save", m.m), nullptr);
  EXPECT_NE(find_composed(dash, "game", m.m), nullptr);
  EXPECT_NE(find_composed(set, "system", m.m), nullptr);
  EXPECT_EQ(find_composed(set, "solar", m.m), nullptr);
  // The console lists the solar panel from the start, but it was held back while the host did not
  // offer it. Setting the flag on the model is enough, with no new init. Two lines below, the
  // system panel goes the opposite way.
  m->solar_offered = 1;
  EXPECT_NE(find_composed(set, "solar", m.m), nullptr);
  m->system_panel_offered = 0;
  EXPECT_EQ(find_composed(set, "system", m.m), nullptr);
}

TEST_F(Screens, DisplayPanelShowsTheFourRowsOfThisGame) {
  init();
  m->view = 1;
  // Auto-height panels take the height their content had a frame before:
  // the second frame has the layout that clicks land on.
  h.frame(m.m);
  h.frame(m.m);
  // The display panel's own rows (the hotkeys card has a "Fullscreen" too).
  std::vector<std::string> rows;
  // The outer loop follows the drawing order, so the result checks order as well as presence. The
  // inner list also names five rows that this game must not have. If one of them were drawn, it
  // would enter the result and break the comparison.
  for (const LoggedItem& it : screens_item_log())
    for (const char* want : {"Window scale", "Fullscreen", "Linear filtering", "Screen model", "Integer scaling",
                             "Renderer", "Aspect ratio", "VSync", "Run-ahead"})
      if (it.label == want && it.window.find("/hotkeys") == std::string::npos) rows.push_back(it.label);
  EXPECT_EQ(rows, (std::vector<std::string>{"Window scale", "Fullscreen", "Linear filtering", "Screen model"}));
  // The scale comes from the 3 that init() stores in the settings.
  EXPECT_TRUE(h.has("3x"));
  // The screen model steps through the console's list and wraps.
  const char* expect[] = {"Unlit", "Frontlit", "Backlit", "Classic", "Raw"};
  EXPECT_TRUE(h.has("Raw"));
  for (const char* next : expect) {
    // The button is labelled with its current value, so the label is asked for again before each
    // click. Starting at Raw, five clicks pass through Unlit, Frontlit, Backlit and Classic and
    // end at Raw again.
    h.click(m.m, launcher_model_screen_kind_label(m.m));
    EXPECT_STREQ(launcher_model_screen_kind_label(m.m), next);
  }
}

// Drawing the page is enough to correct the stored scale, without any click. The cases show the
// range 1 to 6: 0 and -3 are raised to 1, 7 is lowered to 6, and 4 stays.
TEST_F(Screens, WindowScaleIsWrittenBackEveryFrame) {
  init();
  m->view = 1;
  struct Case {
    int stored, shown_after;
    const char* preview;
  } const cases[] = {{0, 1, "1x"}, {-3, 1, "1x"}, {4, 4, "4x"}, {7, 6, ""}};
  for (const Case& c : cases) {
    m->settings.window_scale = c.stored;
    h.frame(m.m);
    EXPECT_EQ(m->settings.window_scale, c.shown_after) << c.stored;
    // An empty preview means that the case makes no claim about the label, only about the stored
    // number.
    if (*c.preview) {
      EXPECT_TRUE(h.has(c.preview)) << c.stored;
    }
  }
}

// A step that would leave the range stops at its end: 98 + 5 would be 103 and becomes 100, and 3 -
// 5 would be -2 and becomes 0. At 100 and 0 themselves the button changes nothing.
TEST_F(Screens, VolumeStepsByFiveAndClamps) {
  init();
  m->view = 1;
  struct Case {
    int start;
    const char* button;
    int expect;
  } const cases[] = {{50, "+", 55}, {50, "-", 45}, {100, "+", 100}, {0, "-", 0}, {98, "+", 100}, {3, "-", 0}};
  for (const Case& c : cases) {
    m->settings.volume = c.start;
    h.frame(m.m);
    // The longest text is "100%", five bytes with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%d%%", c.start);
    EXPECT_TRUE(h.has(text)) << c.start;
    h.click(m.m, c.button);
    EXPECT_EQ(m->settings.volume, c.expect) << c.start << c.button;
  }
}

TEST_F(Screens, SystemPanelBiosRow) {
  // A host whose check lets the selection be removed.
  p.bios_verify = [](const char*, KilnLauncherCBiosVerify* out) {
    out->ok = 1;
    return 1;
  };
  init();
  m->view = 1;
  h.frame(m.m);
  EXPECT_TRUE(h.has("Retail GBA BIOS required"));
  EXPECT_FALSE(h.has("Clear"));
  const std::string bios = dir.str("gba_bios.bin");
  lt::write_bytes(bios, lt::image(16384, 2));
  launcher_model_request_bios_path(m.m, bios.c_str());
  h.frame(m.m);
  bool shown = false;
  // Only the end of the label is compared, because the directory part is temporary and may be
  // shortened to fit. The file name has 12 characters, and asking for more than 12 makes sure that
  // some text stands before it.
  for (const std::string& l : h.labels()) shown |= l.size() > 12 && l.compare(l.size() - 12, 12, "gba_bios.bin") == 0;
  EXPECT_TRUE(shown);
  ASSERT_TRUE(h.has("Clear"));
  h.frame(m.m);
  h.click(m.m, "Clear");
  EXPECT_STREQ(m->settings.bios_path, "");
  h.frame(m.m);
  EXPECT_TRUE(h.has("Retail GBA BIOS required"));
}

// PLAY needs a recognised ROM and an accepted BIOS at once. The four cases take away one condition
// at a time, so each tooltip can be tied to its cause: the second case has a good BIOS and
// complains of the ROM, the third has the right ROM and complains of the BIOS.
TEST_F(Screens, GameVerdictAndPlay) {
  const std::string other = dir.str("other.gba");
  lt::write_bytes(other, lt::image(4096, 9));
  const std::string bios = dir.str("gba_bios.bin");
  lt::write_bytes(bios, lt::image(16384, 2));
  struct Case {
    const char* rom;
    bool bios;
    const char* verdict;
    bool play;
    const char* tooltip;
  } const cases[] = {
      {nullptr, true, "No ROM loaded", false, "tooltip:Select a valid ROM first"},
      {"other.gba", true, "ROM not recognized", false, "tooltip:Select a valid ROM first"},
      {"game.gba", false, "ROM verified", false,
       "tooltip:Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
      {"game.gba", true, "ROM verified", true, nullptr},
  };
  for (const Case& c : cases) {
    // A new model per case, because the start ROM and the stored BIOS path take effect through
    // launcher_model_init.
    lt::Model mm;
    LauncherSettings ss = lt::zero_settings();
    if (c.bios) std::snprintf(ss.bios_path, sizeof ss.bios_path, "%s", bios.c_str());
    // The temporary string from dir.str lives until the end of the full expression, so its pointer
    // is valid for the call.
    ASSERT_EQ(launcher_model_init(mm.m, &ss, &p, c.rom ? dir.str(c.rom).c_str() : nullptr), 1);
    h.frame(mm.m);
    EXPECT_TRUE(h.has(c.verdict)) << c.verdict;
    const LoggedItem* play = h.find("PLAY");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->enabled, c.play) << c.verdict;
    // Hovering the disabled button explains why.
    ImGui::GetIO().MousePos = ImVec2((play->min.x + play->max.x) / 2, (play->min.y + play->max.y) / 2);
    h.frame(mm.m);
    h.frame(mm.m);
    if (c.tooltip) {
      EXPECT_TRUE(h.has(c.tooltip)) << c.verdict;
    }
    // The click is sent to the disabled button as well: action must stay 0 there, and becomes 1
    // only when PLAY was enabled.
    h.click(mm.m, "PLAY");
    EXPECT_EQ(mm->action, c.play ? 1 : 0) << c.verdict;
    if (c.rom) {
      EXPECT_TRUE(h.has(c.rom)) << "File row";
    }
  }
}

TEST_F(Screens, SkipLauncherAsksBeforeTurningOn) {
  init();
  h.frame(m.m);
  h.click(m.m, "Skip launcher on boot");
  // Ticking the box only opens the question. The setting itself stays 0 until the confirming
  // button is pressed.
  EXPECT_EQ(m->skip_confirm_open, 1);
  EXPECT_EQ(m->settings.skip_launcher, 0);
  h.frame(m.m);
  h.click(m.m, "Skip on Boot");
  EXPECT_EQ(m->skip_confirm_open, 0);
  EXPECT_EQ(m->settings.skip_launcher, 1);
  // Turning it off does not ask.
  h.frame(m.m);
  h.click(m.m, "Skip launcher on boot");
  EXPECT_EQ(m->settings.skip_launcher, 0);
  EXPECT_EQ(m->skip_confirm_open, 0);
  // Cancel leaves it off.
  h.click(m.m, "Skip launcher on boot");
  h.frame(m.m);
  h.click(m.m, "Cancel");
  EXPECT_EQ(m->skip_confirm_open, 0);
  EXPECT_EQ(m->settings.skip_launcher, 0);
}

// The skip confirmation names what brings the launcher back: the key and
// section the game reads, in its own settings file, when the host names
// them; the launcher's own key otherwise.
TEST_F(Screens, SkipAdviceNamesTheKeyTheGameReads) {
  // The config path is a process-wide buffer that this test overwrites per case. It is copied here
  // and put back at the end, so that tests running later see the original.
  const std::string saved = g_launcher_config_path;
  const LauncherConfigKeys keys = {nullptr, "Launcher", "skip_launcher"};
  // Without a section name the advice drops the words about the section and goes straight from the
  // key to the file name.
  const LauncherConfigKeys key_only = {nullptr, nullptr, "skip_launcher"};
  struct Case {
    const LauncherConfigKeys* keys;
    const char* config;
    const char* advice;
  } const cases[] = {
      {nullptr, "", "Run with \"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back."},
      {&keys, "", "Run with \"--launcher\" or set \"skip_launcher = 0\" in the [Launcher] section of config.ini"},
      {&keys, "/games/thornwick/my.ini",
       "Run with \"--launcher\" or set \"skip_launcher = 0\" in the [Launcher] section of my.ini to bring it back."},
      {&key_only, "", "set \"skip_launcher = 0\" in config.ini to bring it back."},
  };
  init();
  for (const Case& c : cases) {
    // An empty path makes the advice speak of config.ini. A full path is cut down to its file
    // name, so /games/thornwick/my.ini is shown as my.ini.
    std::snprintf(g_launcher_config_path, sizeof g_launcher_config_path, "%s", c.config);
    m->config_keys = c.keys;
    m->skip_confirm_open = 1;
    h.frame(m.m);
    h.frame(m.m);
    bool found = false;
    // The advice is searched inside the labels, as some cases give only a part of the sentence.
    for (const std::string& l : h.labels()) found |= l.find(c.advice) != std::string::npos;
    EXPECT_TRUE(found) << c.advice;
    // One frame with the question closed separates the cases, so each one opens it anew.
    m->skip_confirm_open = 0;
    h.frame(m.m);
  }
  std::snprintf(g_launcher_config_path, sizeof g_launcher_config_path, "%s", saved.c_str());
}

// The sample-rate row exists only where the game lets the rate be chosen.
TEST_F(Screens, SampleRateRowOnlyWhereTheRateIsAChoice) {
  struct Case {
    const char* system;
    bool shown;
  } const cases[] = {{"GAME BOY ADVANCE", false},
                     {"SUPER NINTENDO", true},
                     {"NINTENDO DS", false},
                     {"NINTENDO ENTERTAINMENT SYSTEM", false}};
  for (const Case& c : cases) {
    p.system_name = c.system;
    lt::Model mm;
    LauncherSettings ss = lt::zero_settings();
    ss.audio_rate = 32768;
    ASSERT_EQ(launcher_model_init(mm.m, &ss, &p, nullptr), 1);
    mm->view = 1;
    h.frame(mm.m);
    // The Volume row proves that the audio rows were drawn at all. Without this check, a missing
    // "Sample rate" could just mean an empty page.
    EXPECT_TRUE(h.has("Volume")) << c.system;
    EXPECT_EQ(h.has("Sample rate"), c.shown) << c.system;
  }
}

// The aspect row: shown for the host's list of view modes as for the
// built-in aspects of a mask, labelled by the host, marked EXPERIMENTAL
// when the host says so.
TEST_F(Screens, AspectRowFollowsTheListOrTheMask) {
  static const char* const widths[] = {"240 (native)", "296 (wide)", "352 (wider)"};
  // With count and mask both 0 there is no row. Mask 2 alone gives a row that starts at 4:3 and
  // steps to 16:9. A list of three labels takes the place of the built-in names, and a null row
  // label falls back to "Aspect ratio".
  struct Case {
    int count, mask, flag;
    const char* row_label;
    const char* row;  // null: no row
    const char* value;
    const char* after_click;
  } const cases[] = {
      {0, 0, 0, nullptr, nullptr, nullptr, nullptr},
      {0, 2, 0, nullptr, "Aspect ratio", "4:3 (Native)", "16:9 (Widescreen)"},
      {3, 0, 1, "View width", "View width", "240 (native)", "296 (wide)"},
      {3, 0, 0, nullptr, "Aspect ratio", "240 (native)", "296 (wide)"},
  };
  for (const Case& c : cases) {
    // Every field that a case can set is written on each pass, so nothing of the previous case's
    // list, flag or label remains in the shared profile.
    p.view_mode_labels = c.count ? widths : nullptr;
    p.view_mode_count = c.count;
    p.view_mode_flag = c.flag;
    p.aspect_mask = c.mask;
    p.aspect_row_label = c.row_label;
    lt::Model mm;
    LauncherSettings ss = lt::zero_settings();
    ss.window_scale = 3;
    ASSERT_EQ(launcher_model_init(mm.m, &ss, &p, nullptr), 1);
    mm->view = 1;
    h.frame(mm.m);
    h.frame(mm.m);
    const std::string what = std::to_string(c.count) + "/" + std::to_string(c.mask);
    if (!c.row) {
      EXPECT_FALSE(h.has("Aspect ratio")) << what;
      EXPECT_FALSE(h.has("EXPERIMENTAL")) << what;
      continue;
    }
    EXPECT_TRUE(h.has(c.row)) << what;
    ASSERT_TRUE(h.has(c.value)) << what;
    EXPECT_EQ(h.has("EXPERIMENTAL"), c.flag != 0) << what;
    if (c.flag) {
      // The mark follows the button and the pair ends at the panel's edge.
      const LoggedItem* button = h.find(c.value);
      const LoggedItem* mark = h.find("EXPERIMENTAL");
      EXPECT_NEAR(mark->min.x, button->max.x + 8, 1.0f);
      // The window scale button stands in for the panel's right edge. It reads "3x" because the
      // settings above were given scale 3.
      const LoggedItem* scale = h.find("3x");
      ASSERT_NE(scale, nullptr);
      EXPECT_NEAR(mark->max.x, scale->max.x, 2.0f);
    }
    h.click(mm.m, c.value);
    EXPECT_STREQ(launcher_model_aspect_label(mm.m), c.after_click) << what;
  }
}

// Clear that the host's check refuses says why, under the button, while
// that BIOS stays chosen.
TEST_F(Screens, RefusedBiosClearSaysWhyBesideTheButton) {
  // The check accepts a non-empty path and refuses an empty one with a message. Pressing Clear
  // asks for the empty path, so the refusal comes from here and its text is what the row must
  // show.
  p.bios_verify = [](const char* path, KilnLauncherCBiosVerify* out) {
    out->ok = path && *path;
    if (!out->ok) std::snprintf(out->message, sizeof out->message, "This game needs its BIOS.");
    return 1;
  };
  const std::string bios = dir.str("gba_bios.bin"), other = dir.str("other_bios.bin");
  lt::write_bytes(bios, lt::image(16384, 2));
  lt::write_bytes(other, lt::image(16384, 3));
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  init();
  m->view = 1;
  h.frame(m.m);
  h.frame(m.m);
  EXPECT_FALSE(h.has("This game needs its BIOS."));
  h.click(m.m, "Clear");
  // The refused request left the stored path as it was, so the game can still be started with it.
  EXPECT_STREQ(m->settings.bios_path, bios.c_str());
  const LoggedItem* clear = h.find("Clear");
  const LoggedItem* why = h.find("This game needs its BIOS.");
  ASSERT_NE(clear, nullptr);
  ASSERT_NE(why, nullptr);
  EXPECT_GT(why->min.y, clear->min.y);
  EXPECT_NEAR(why->min.x, clear->min.x, 1.0f);
  // Another BIOS chosen: the old refusal is gone.
  launcher_model_request_bios_path(m.m, other.c_str());
  h.frame(m.m);
  EXPECT_FALSE(h.has("This game needs its BIOS."));
}

// Over a running game the footer reads RESUME with QUIT GAME beside it;
// each ends the launcher with its own action.
TEST_F(Screens, ResumeModeFooter) {
  // The BIOS and the expected ROM are both supplied, since RESUME could not be pressed without
  // them.
  const std::string bios = dir.str("gba_bios.bin");
  lt::write_bytes(bios, lt::image(16384, 2));
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  p.resume_mode = 1;
  struct Case {
    const char* press;
    int action;
  } const cases[] = {{"QUIT GAME", 2}, {"RESUME", 1}};
  for (const Case& c : cases) {
    lt::Model mm;
    ASSERT_EQ(launcher_model_init(mm.m, &s, &p, dir.str("game.gba").c_str()), 1);
    h.frame(mm.m);
    EXPECT_TRUE(h.has("RESUME"));
    EXPECT_TRUE(h.has("QUIT GAME"));
    EXPECT_FALSE(h.has("PLAY"));
    EXPECT_FALSE(h.has("NETPLAY"));
    // QUIT GAME sits 12 pixels left of the main button.
    EXPECT_NEAR(h.find("QUIT GAME")->max.x + 12, h.find("RESUME")->min.x, 1.0f);
    h.click(mm.m, c.press);
    EXPECT_EQ(mm->action, c.action) << c.press;
  }
}

// A controller's Start takes the keyboard focus to the footer's first
// button: QUIT GAME over a running game, else the main button. Activating
// the focus then presses that button; without Start the main button (the
// default focus) is pressed.
TEST_F(Screens, StartMovesTheFocusToTheFooter) {
  const std::string bios = dir.str("gba_bios.bin");
  lt::write_bytes(bios, lt::image(16384, 2));
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  // Dear ImGui activates the focused item with Space, which is mapped to index 32 of KeysDown
  // here. The keyboard navigation flag is switched on for this test and removed at its end.
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.KeyMap[ImGuiKey_Space] = 32;
  struct Case {
    bool resume, start;
    int action;
  } const cases[] = {{true, true, 2}, {false, true, 1}, {true, false, 1}};
  // The third case is the contrast to the first: in resume mode without Start, Space still presses
  // RESUME, so it is Start that moves the focus to QUIT GAME.
  for (const Case& c : cases) {
    p.resume_mode = c.resume;
    lt::Model mm;
    ASSERT_EQ(launcher_model_init(mm.m, &s, &p, dir.str("game.gba").c_str()), 1);
    h.frame(mm.m);
    // The order of frames matters. One frame sets the default focus, Start is seen for a single
    // frame, and another lets the focus arrive. Space is then held for one frame and released in
    // the next.
    g_pad_start_pressed = c.start;
    h.frame(mm.m);
    g_pad_start_pressed = false;
    h.frame(mm.m);
    io.KeysDown[32] = true;
    h.frame(mm.m);
    io.KeysDown[32] = false;
    h.frame(mm.m);
    EXPECT_EQ(mm->action, c.action) << "resume " << c.resume << " start " << c.start;
  }
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
}

// Names are matched by their beginning, which is why "x11ish" counts as x11. An empty or null
// driver name gives false.
TEST(ScreenWidgets, GlobalMouseDrivers) {
  struct Case {
    const char* driver;
    bool global;
  } const cases[] = {{"x11", true},    {"windows", true}, {"cocoa", true},    {"DIVE", true},
                     {"VMAN", true},   {"x11ish", true},  {"wayland", false}, {"KMSDRM", false},
                     {"dummy", false}, {"", false},       {nullptr, false}};
  for (const Case& c : cases)
    EXPECT_EQ(launcher_video_driver_has_global_mouse(c.driver), c.global) << (c.driver ? c.driver : "(null)");
}

TEST_F(Screens, SaveRowImportAndClearKeepABackup) {
  init();
  // The console lists no save panel on the dashboard: the save row sits in
  // the game panel.
  h.frame(m.m);
  EXPECT_TRUE(h.has("no save yet"));
  const LoggedItem* clear = h.find("Clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->enabled);
  // The save appears on disk behind the model's back. The next frame already shows its name, so
  // the row looks at the file while drawing instead of keeping an answer from init.
  lt::write_bytes(save, lt::image(32768, 4));
  h.frame(m.m);
  EXPECT_TRUE(h.has("game.sav"));
  // Clear asks first: cancelling keeps the save, confirming moves it to
  // its backup.
  h.click(m.m, "Clear");
  h.frame(m.m);
  // "Clear Save" is the confirming button of the question, so its presence tells whether the
  // question is open.
  ASSERT_TRUE(h.has("Clear Save"));
  EXPECT_TRUE(fs::exists(save));
  h.click(m.m, "Cancel");
  h.frame(m.m);
  EXPECT_FALSE(h.has("Clear Save"));
  EXPECT_TRUE(fs::exists(save));
  EXPECT_FALSE(fs::exists(save + ".bak"));
  h.click(m.m, "Clear");
  h.frame(m.m);
  h.click(m.m, "Clear Save");
  EXPECT_FALSE(fs::exists(save));
  EXPECT_TRUE(fs::exists(save + ".bak"));
  h.frame(m.m);
  EXPECT_TRUE(h.has("no save yet"));
}

TEST(ScreenWidgets, AssetPaths) {
  // Backslashes come out as slashes. A path that begins with a drive or a slash is used without
  // the base, and a base with no final slash gets one: "/usr/bin" and "assets/fonts/a.ttf" give
  // "/usr/bin/assets/fonts/a.ttf".
  struct Case {
    const char *rel, *base, *expect;
  } const cases[] = {
      {"assets/img/pad.tga", "C:\\Game\\", "C:/Game/assets/img/pad.tga"},
      {"D:\\x\\y.png", "C:\\Game\\", "D:/x/y.png"},
      {"/opt/a", "/usr/bin/", "/opt/a"},
      {"assets/fonts/a.ttf", "/usr/bin", "/usr/bin/assets/fonts/a.ttf"},
      {"", "/usr/bin/", "/usr/bin/"},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_with_base(c.rel, c.base), c.expect) << (c.rel ? c.rel : "(null)");
}

TEST(ScreenWidgets, ElideAndFit) {
  lt::Harness h;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  // The frame and the window are opened by hand: text can be measured only once a frame has set
  // the font, and image_fit needs a window to place its item in.
  ImGui::NewFrame();
  ImGui::Begin("w");
  char out[64];
  // The room is exactly the width of the ellipsis and the file name, so the directories go and the
  // name stays whole. In a room one pixel wide the ellipsis alone remains, although it does not
  // fit either.
  elide_left("C:/roms/game.gba", ImGui::CalcTextSize("\xE2\x80\xA6game.gba").x, out, sizeof out);
  EXPECT_STREQ(out, "\xE2\x80\xA6game.gba");
  elide_left("short", 500, out, sizeof out);
  EXPECT_STREQ(out, "short");
  elide_left("abc", 1, out, sizeof out);
  EXPECT_STREQ(out, "\xE2\x80\xA6");
  // Here the buffer is the limit, not the width: five bytes hold four characters and the
  // terminator, and the text is cut at its end without an ellipsis.
  elide_left("a long text that does not fit", 500, out, 5);
  EXPECT_STREQ(out, "a lo");
  struct Fit {
    float w, h, ew, eh;
  } const fits[] = {{130, 32, 64, 32}, {240, 20, 40, 20}, {32, 32, 32, 16}};
  // The picture is 64 by 32 and keeps its shape, with the tighter side deciding. A box of 240 by
  // 20 allows 3.75 and 0.625, so the result is 40 by 20. A box of 32 by 32 allows 0.5 and 1,
  // giving 32 by 16.
  const LauncherTexture tex{7, 64, 32};
  for (const Fit& f : fits) {
    image_fit(tex, f.w, f.h);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, f.ew);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, f.eh);
  }
  // Texture id 0 means that there is no picture. The item then takes the full width of the box, so
  // the layout around it holds.
  image_fit(LauncherTexture{0, 64, 32}, 100, 50);
  EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 100);
  ImGui::End();
  ImGui::EndFrame();
}

TEST(ScreenWidgets, NeonButtonDisabledNeverPresses) {
  lt::Harness h;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  bool pressed[2] = {};
  for (int enabled = 0; enabled < 2; ++enabled) {
    bool any = false;
    // The pointer rests on the button for a frame, presses in the second and releases in the
    // third. The press is reported in one of these frames, so the results are gathered over the
    // four. The enabled pass proves that the same clicks do reach the button.
    for (int frame = 0; frame < 4; ++frame) {
      io.MousePos = ImVec2(60, 40);
      io.MouseDown[0] = frame == 1;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
      // The button covers 10 to 220 across and 20 to 66 down, so the pointer at 60, 40 is inside
      // it.
      ImGui::SetCursorScreenPos(ImVec2(10, 20));
      any |= neon_cta("##b", "PLAY", ImVec2(210, 46), enabled != 0, true);
      ImGui::End();
      ImGui::Render();
    }
    pressed[enabled] = any;
  }
  EXPECT_FALSE(pressed[0]);
  EXPECT_TRUE(pressed[1]);
}

}  // namespace

namespace {

// ROM and BIOS are both good here, which leaves the patch as the one obstacle. PLAY must then not
// end the launcher: action stays 0 and page 4 opens with the reason.
TEST_F(Screens, PlayWithAPatchThatCannotBePreparedShowsWhy) {
  p.rom_patch_offered = 1;
  const std::string cache = dir.str("cache");
  std::filesystem::create_directory(cache);
  p.patch_cache_dir = cache.c_str();
  const std::string bios = dir.str("gba_bios.bin");
  lt::write_bytes(bios, lt::image(16384, 2));
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  s.rom_patch_enabled = 1;
  const std::string bad = dir.str("broken.ips");
  // An IPS file starts with the word PATCH in capitals. This text does not, so it cannot be read
  // as one.
  lt::write_text(bad, "not a patch");
  std::snprintf(s.rom_patch_path, sizeof s.rom_patch_path, "%s", bad.c_str());
  init(dir.str("game.gba").c_str());
  h.frame(m.m);
  h.click(m.m, "PLAY");
  EXPECT_EQ(m->action, 0);
  EXPECT_EQ(m->view, 4);
  h.frame(m.m);
  EXPECT_TRUE(h.has("ROM PATCH"));
  EXPECT_TRUE(h.has(m->patch_status)) << m->patch_status;
  // The message's wording is left to the model, so the lookup above uses the model's own text.
  // This check makes sure that the text is not empty.
  EXPECT_NE(m->patch_status[0], '\0');
}

}  // namespace
