// The mods page and the memory card panel in the real launcher window under
// a virtual X server: a host mod table placed before the run, the page
// reached through the dashboard's Mods button, an integer option edited by
// script, and screenshots of both. GK_SCREEN_SHOTS=<folder> keeps them.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>

#include "fake_mods.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"
#include "keep_sdl.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Reports that nothing was opened, so a link clicked by a script has no effect outside the test.
bool never_open(const char*) { return false; }

// Each run opens the real window, plays a script and leaves its drawn items in log. A test usually
// runs once to learn where things are, then builds clicks from those rectangles for the next run.
class ModsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    p.title = "Thornwick: Emberfall";
    s.window_scale = 3;
    s.volume = 80;
    const char* keep = std::getenv("GK_SCREEN_SHOTS");
    // Unless a folder is named, the pictures go to the temporary one and last no longer than the
    // test.
    shots = keep && *keep ? std::string(keep) : dir.str();
    // Links in this test are never handed to the desktop.
    kui_compat::SetPlatformOpenInShell(never_open);
  }
  void TearDown() override {
    // The callback table is set for the whole process, while the host behind it is a local of the
    // test body. Clearing it keeps a later window from using that host.
    kiln_launcher_set_mod_callbacks(nullptr);
    kui_compat::SetPlatformOpenInShell(nullptr);
  }
  int run(const std::string& script) {
    lt::EnvGuard sc("HWY_SCRIPT", script);
    screens_item_log_enable(true);
    // The window receives the settings by pointer and may change them. Restoring the copy gives
    // each run in a test the same start, so positions learned in one hold in the next.
    const LauncherSettings keep = s;
    const int r = kiln_launcher_run_window("Launcher", &s, &p, ".", nullptr, out, sizeof out);
    s = keep;
    log = screens_item_log();
    screens_item_log_enable(false);
    return r;
  }
  // Returns the first item with this label, as a pointer into log. The next run replaces log, so
  // the pointer must be used before then.
  const LoggedItem* item(const std::string& label) const {
    for (const LoggedItem& it : log)
      if (it.label == label) return &it;
    return nullptr;
  }
  std::string centre(const std::string& label, float dx = 0) {
    const LoggedItem* it = item(label);
    if (!it) {
      // ASSERT macros need a function that returns void, so this records a failure and goes on
      // with a harmless position.
      ADD_FAILURE() << "no item " << label;
      return "0,0";
    }
    char at[64];
    std::snprintf(at, sizeof at, "%d,%d", static_cast<int>((it->min.x + it->max.x) / 2 + dx),
                  static_cast<int>((it->min.y + it->max.y) / 2));
    return at;
  }
  // The size must equal the one set by the script. A failed assertion leaves only this helper, not
  // the test that called it.
  void expect_shot(const std::string& shot) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << shot;
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);
    stbi_image_free(px);
  }

  // dir comes first because the guards below are built from it.
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::EnvGuard hidden{"HWY_TEST_HIDDEN", std::string("1")};
  lt::EnvGuard path{"PATH", std::string("/nonexistent")};
  lt::EnvGuard home{"HOME", dir.str()};
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  char out[1024] = "";
  std::string shots;
  std::vector<LoggedItem> log;
};

TEST_F(ModsWindow, ModsPageThroughTheDashboardWithAnIntegerEdit) {
  p.system_name = "GAME BOY ADVANCE";
  p.console_tag = "gba";
  lt::FakeMods host;
  lt::FakeMods::Feature& wide = host.add_feature("wide", "Widescreen HUD", "Display", "thorn_plus");
  std::snprintf(wide.rec.package_name, sizeof wide.rec.package_name, "Thornwick Plus");
  std::snprintf(wide.rec.package_version, sizeof wide.rec.package_version, "1.4.0");
  std::snprintf(wide.rec.author, sizeof wide.rec.author, "Ann and Bo");
  std::snprintf(wide.rec.author_links[0].name, 64, "Ann");
  std::snprintf(wide.rec.author_links[0].url, 256, "https://ann.example/");
  wide.rec.author_link_count = 1;
  std::snprintf(wide.rec.description, sizeof wide.rec.description,
                "Moves the health and ember gauges to the corners of a wide picture.");
  std::snprintf(wide.rec.source_url, sizeof wide.rec.source_url, "https://example.org/thornwick-plus");
  KilnLauncherCModOption level = lt::mod_option("margin", "Edge margin", 2, "20", "Layout");
  level.min = 0;
  level.max = 100;
  level.step = 10;
  wide.options.push_back(level);
  wide.options.push_back(lt::mod_option("shadow", "Gauge shadow", 0, "true", "Layout"));
  wide.options.push_back(lt::mod_option("label", "Gauge label", 3, "EMBER", "Text"));
  host.add_feature("fps", "Frame timing overlay", "Tools", "thorn_dev").rec.stability = 2;
  host.add_feature("fast", "Faster menus", "", "thorn_plus").rec.stability = 1;
  host.add_feature("music", "Remastered music", "Audio", "thorn_audio", 0).rec.warning_flag = 1;
  host.add_package("thorn_plus", "Thornwick Plus", "1.4.0");
  kiln_launcher_set_mod_callbacks(&host.table);

  // This run clicks nothing; it only logs where the Mods button lies. The same window size in the
  // later scripts keeps that position right.
  run("size:1280x800;wait:3");
  const std::string mods = centre("Mods");
  const std::string to_page = "size:1280x800;wait:2;click:" + mods + ";wait:3";
  const std::string shot = shots + "/launcher_mods.png";
  // A picture kept from an earlier run could otherwise satisfy the check even if no new one was
  // written.
  fs::remove(shot);
  EXPECT_EQ(run(to_page + ";shot:" + shot), 1);
  expect_shot(shot);
  // The editors belong to "wide", the first feature added and so the one selected at the start.
  // "DEV" and "EXP" come from stability 2 and 1, and "General" from the feature without a group.
  for (const char* l : {"Features", "Installed packages", "Install .psxcrate", "Enable all", "Disable all", "General",
                        "Audio", "Display", "Tools", "Widescreen HUD", "DEV", "EXP", "by: ", "Ann", "Project page",
                        "Edge margin", "Gauge shadow", "Gauge label", "Layout"}) {
    EXPECT_NE(item(l), nullptr) << l;
  }
  // General sorts first, the named groups after it.
  const auto at = [&](const char* l) { return item(l) ? item(l)->min.y : -1.0f; };
  EXPECT_LT(at("General"), at("Audio"));
  EXPECT_LT(at("Audio"), at("Display"));
  EXPECT_LT(at("Display"), at("Tools"));

  // The integer field: 57 typed, Return, committed as 50.
  const LoggedItem* field = item("Edge margin");
  ASSERT_NE(field, nullptr);
  // The position is turned into text now, since field points into the log that the next run
  // replaces.
  char click[64];
  std::snprintf(click, sizeof click, "%d,%d", static_cast<int>(field->min.x + 30),
                static_cast<int>((field->min.y + field->max.y) / 2));
  // Drops whatever the earlier runs recorded, so the count below covers this edit alone.
  host.calls.clear();
  run(to_page + ";click:" + click + ";wait:2;text:57;wait:2;key:return;wait:3");
  const auto committed = std::count(host.calls.begin(), host.calls.end(), std::string("option wide margin=50"));
  EXPECT_EQ(committed, 1) << "calls: " << host.calls.size();
}

TEST_F(ModsWindow, MemoryCardPanelOnThePlayStationDashboard) {
  p.system_name = "PLAYSTATION";
  p.console_tag = "psx";
  lt::write_text(dir.path() / "slot1.mcd", "");
  std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "%s", dir.str("slot1.mcd").c_str());
  s.memcard_enabled[1] = -1;
  const std::string shot = shots + "/launcher_memcards.png";
  fs::remove(shot);
  EXPECT_EQ(run("size:1280x800;wait:4;shot:" + shot), 1);
  expect_shot(shot);
  // Both items are dereferenced in the last check, so their absence has to end the test here.
  ASSERT_NE(item("slot1.mcd"), nullptr);
  ASSERT_NE(item("Memory Card 2"), nullptr);
  EXPECT_NE(item("2 / 15"), nullptr);
  // Equal top edges mean that the two cards share a row.
  EXPECT_FLOAT_EQ(item("slot1.mcd")->min.y, item("Memory Card 2")->min.y) << "side by side at 1280";
}

}  // namespace
