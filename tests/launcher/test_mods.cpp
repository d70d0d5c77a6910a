// The mod listing rules and the mod screens with a fake host mod system:
// grouping, search, order, bulk actions and their rollback, the option
// editors, links and the packages screen.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_mods.h"
#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens_mods.h"
#include "screens_harness.h"
#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// Listing rules.

TEST(ModFilters, ConcealedAndListedFeatures) {
  // Each row gives the host state, then the two answers wanted. A feature counts as concealed only
  // while a table is present and its concealment is active. With concealment off, a feature
  // flagged concealed is still listed if it is enabled, so something that is running can be seen
  // and turned off.
  lt::FakeMods host;
  const struct Case {
    bool table, active;
    int concealed, enabled;
    int want_concealed, want_listed;
  } cases[] = {
      {true, true, 0, 0, 0, 1},   {true, true, 0, 1, 0, 1},   {true, true, 1, 1, 1, 0},
      {true, true, 1, 0, 1, 0},   {true, false, 1, 1, 0, 1},  {true, false, 1, 0, 0, 0},
      {false, false, 1, 1, 0, 1}, {false, false, 1, 0, 0, 0}, {false, false, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    host.table.concealment_active = c.active ? 1 : 0;
    KilnLauncherCModFeature f{};
    f.concealed = c.concealed;
    f.enabled = c.enabled;
    // A null table must give the same answers as a table with concealment off, which the last
    // three rows check.
    const KilnLauncherCModCallbacks* t = c.table ? &host.table : nullptr;
    EXPECT_EQ(launcher_mod_feature_concealed(t, &f), c.want_concealed)
        << c.table << c.active << c.concealed << c.enabled;
    EXPECT_EQ(launcher_mod_feature_listed(t, &f), c.want_listed) << c.table << c.active << c.concealed << c.enabled;
  }
  // A null feature is neither concealed nor listed, so the two answers are not simply opposites.
  EXPECT_EQ(launcher_mod_feature_concealed(&host.table, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_listed(&host.table, nullptr), 0);
}

// A package is hidden when it has features and all of them are concealed. One visible feature
// keeps it, as b2 does for "mixed", and so does having no features at all.
TEST(ModFilters, PackagesHideOnlyWhenEveryFeatureIsConcealed) {
  lt::FakeMods host;
  host.add_feature("a1", "A1", "", "all_hidden").rec.concealed = 1;
  host.add_feature("a2", "A2", "", "all_hidden").rec.concealed = 1;
  host.add_feature("b1", "B1", "", "mixed").rec.concealed = 1;
  host.add_feature("b2", "B2", "", "mixed");
  host.table.concealment_active = 1;
  EXPECT_EQ(launcher_mod_package_listed(&host.table, "all_hidden"), 0);
  EXPECT_EQ(launcher_mod_package_listed(&host.table, "mixed"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&host.table, "no_features"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&host.table, nullptr), 1);
  EXPECT_EQ(launcher_mod_package_listed(nullptr, "all_hidden"), 1);
  // A package record passed for its id.
  KilnLauncherCModPackage rec{};
  // The record's address is read as a plain string here, which yields the id only while id is the
  // first member of the package record. Moving that member would break callers that pass the
  // record.
  std::snprintf(rec.id, sizeof rec.id, "all_hidden");
  EXPECT_EQ(launcher_mod_package_listed(&host.table, reinterpret_cast<const char*>(&rec)), 0);
  // Only b2 is left: a1, a2 and b1 are concealed while concealment is active.
  EXPECT_EQ(launcher_mod_listed_feature_count(&host.table), 1);

  host.table.concealment_active = 0;
  EXPECT_EQ(launcher_mod_package_listed(&host.table, "all_hidden"), 1);
  // Concealed and enabled features show while concealment is off.
  EXPECT_EQ(launcher_mod_listed_feature_count(&host.table), 4);
  // a1 is now both concealed and disabled, the one combination that stays out of the list while
  // concealment is off, so the count falls from 4 to 3.
  host.features[0].rec.enabled = 0;
  EXPECT_EQ(launcher_mod_listed_feature_count(&host.table), 3);

  host.table.concealment_active = 1;
  // When features cannot be read, through an empty slot here or a failing call below, the two
  // rules lean different ways: the count is 0, but the package stays listed because nothing shows
  // that its features are concealed.
  KilnLauncherCModCallbacks no_slot = host.table;
  no_slot.get_feature = nullptr;
  EXPECT_EQ(launcher_mod_package_listed(&no_slot, "all_hidden"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&no_slot), 0);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  host.fail_get_feature = true;
  EXPECT_EQ(launcher_mod_listed_feature_count(&host.table), 0);
  EXPECT_EQ(launcher_mod_package_listed(&host.table, "all_hidden"), 1);
}

// These helpers decide what the screens show and commit, so they are checked here on plain records
// without drawing a frame.
TEST(ModScreens, SearchOrderAndIntegerRules) {
  KilnLauncherCModFeature f{};
  std::snprintf(f.title, sizeof f.title, "Widescreen HUD");
  std::snprintf(f.group, sizeof f.group, "Display");
  std::snprintf(f.package_id, sizeof f.package_id, "wide_pack");
  std::snprintf(f.warning, sizeof f.warning, "Needs a restart");
  // An empty search matches everything. The searches after it ignore case and reach the title,
  // group, package id and warning in turn.
  EXPECT_TRUE(mod_feature_text_matches("", f));
  EXPECT_TRUE(mod_feature_text_matches("hud", f));
  EXPECT_TRUE(mod_feature_text_matches("DISPLAY", f));
  EXPECT_TRUE(mod_feature_text_matches("wide_PACK", f));
  EXPECT_TRUE(mod_feature_text_matches("restart", f));
  EXPECT_FALSE(mod_feature_text_matches("dev", f));
  // No text field contains "dev" or "experimental"; the match comes from the stability number
  // alone, 2 for the first word and 1 for the second.
  f.stability = 2;
  EXPECT_TRUE(mod_feature_text_matches("dev", f));
  f.stability = 1;
  EXPECT_TRUE(mod_feature_text_matches("experimental", f));

  KilnLauncherCModPackage p{};
  std::snprintf(p.display_name, sizeof p.display_name, "Better Sound");
  std::snprintf(p.author, sizeof p.author, "Ann");
  EXPECT_TRUE(mod_text_matches("ann", p));
  EXPECT_TRUE(mod_text_matches("sound", p));
  EXPECT_FALSE(mod_text_matches("video", p));

  KilnLauncherCModFeature a{}, b{};
  std::snprintf(a.group, sizeof a.group, "a");
  std::snprintf(b.group, sizeof b.group, "b");
  EXPECT_TRUE(mod_feature_less(a, b));
  EXPECT_FALSE(mod_feature_less(b, a));
  // With the groups made equal and both titles empty, the id decides, so x1 comes before x2.
  std::snprintf(b.group, sizeof b.group, "a");
  std::snprintf(a.id, sizeof a.id, "x2");
  std::snprintf(b.id, sizeof b.id, "x1");
  EXPECT_TRUE(mod_feature_less(b, a));
  // An item must not be less than itself, since a sort needs a strict ordering and may misbehave
  // without one.
  EXPECT_FALSE(mod_feature_less(a, a));

  // The second argument, 5, is the fallback for text that is not wholly a number or does not fit
  // in 64 bits. Leading spaces and a sign are accepted, a trailing space is not, and empty text
  // reads as 0 rather than as the fallback.
  const struct Parse {
    const char* text;
    int64_t want;
  } parses[] = {{"42", 42}, {"  -7", -7}, {"", 0}, {"abc", 5}, {"12abc", 5}, {"99999999999999999999", 5},
                {"1 ", 5},  {"+3", 3}};
  for (const Parse& c : parses) EXPECT_EQ(parse_mod_integer(c.text, 5), c.want) << c.text;
  // The value is held within lo and hi, then lowered to the nearest lo + n * step. The grid starts
  // at lo, not at zero: 9 with lo 3 and step 5 gives 8. A step of zero or less only clamps. In the
  // last row hi - lo does not fit in a signed 64-bit integer, so the distance has to be worked out
  // unsigned; it is odd, hence INT64_MAX - 1.
  const struct Snap {
    int64_t v, lo, hi, step, want;
  } snaps[] = {{57, 0, 100, 10, 50},   {-5, 0, 100, 10, 0},
               {250, 0, 100, 10, 100}, {7, 3, 20, 5, 3},
               {9, 3, 20, 5, 8},       {5, 0, 10, 0, 5},
               {5, 0, 10, -4, 5},      {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1}};
  for (const Snap& c : snaps) EXPECT_EQ(snap_mod_integer(c.v, c.lo, c.hi, c.step), c.want) << c.v;
}

// A link needs an http or https scheme in either letter case, something after the slashes, and no
// space or line break. Mod packages supply these strings, so local paths and other schemes must be
// turned down before they reach the desktop.
TEST(ModScreens, OnlyWebLinksOpen) {
  const struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.org/mod", true},
               {"http://example.org", true},
               {"HTTPS://EXAMPLE.ORG", true},
               {"https://", false},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"ftp://example.org", false},
               {"/home/user/mod", false},
               {"https://example.org/a b", false},
               {"https://example.org/\n--help", false},
               {"", false},
               {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(mod_link_openable(c.url), c.ok) << (c.url ? c.url : "(null)");
}

// ---------------------------------------------------------------------------
// The screens.

std::vector<std::string> g_opened;
// Takes the place of the desktop's opener, so a clicked link ends up in g_opened. A null path is
// stored as an empty string because std::string cannot be built from null.
bool record_open(const char* path) {
  g_opened.push_back(path ? path : "");
  return true;
}

// Puts a model straight on the mods page with the fake host behind it. A test changes the host or
// the model, draws frames, then checks the logged item labels, the calls the host recorded and the
// status text in mod_error.
class ModScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    p.title = "Thornwick: Emberfall";
    p.system_name = "GAME BOY ADVANCE";
    p.console_tag = "gba";
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, nullptr), 1);
    m->mods = &host.table;
    m->view = 4;
    ImGuiIO& io = ImGui::GetIO();
    // Enter is mapped to key slot 13, the slot that type_into and the text option test press
    // through KeysDown.
    io.KeyMap[ImGuiKey_Enter] = 13;
    // The list is global, so links opened by an earlier test would otherwise still be in it.
    g_opened.clear();
    kui_compat::SetPlatformOpenInShell(record_open);
  }
  void TearDown() override { kui_compat::SetPlatformOpenInShell(nullptr); }
  // Two frames by default, because an immediate-mode screen may show the result of a change only
  // in the frame after the one that handled it.
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) h.frame(m.m);
  }
  std::vector<std::string> labels() { return h.labels(); }
  bool has(const std::string& l) { return h.has(l); }
  // Gives the place of a label in the item log, or -1 if it was not drawn. Since -1 sorts before
  // every real place, an order check needs its first label asserted as present.
  int index_of(const std::string& l) {
    const auto v = labels();
    const auto it = std::find(v.begin(), v.end(), l);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
  }
  // Clicks an item, types the text and presses Enter.
  void type_into(const std::string& label, const std::string& text) {
    // Draws once so that the rectangle looked up next belongs to the current layout.
    frames(1);
    ImGuiIO& io = ImGui::GetIO();
    const LoggedItem* it = h.find(label);
    ASSERT_NE(it, nullptr) << label;
    // Aims 20 pixels inside the left edge at mid height, where the editable box of the item is.
    io.MousePos = ImVec2(it->min.x + 20, (it->min.y + it->max.y) / 2);
    frames(1);
    // Press and release fall in separate frames because ImGui detects a click by comparing the
    // button state from one frame to the next. The Enter key below is handled the same way.
    io.MouseDown[0] = true;
    frames(1);
    io.MouseDown[0] = false;
    frames(1);
    io.AddInputCharactersUTF8(text.c_str());
    frames(1);
    io.KeysDown[13] = true;
    frames(1);
    io.KeysDown[13] = false;
    // Parks the pointer off the screen so that no item stays hovered in the frames that follow.
    io.MousePos = ImVec2(-1, -1);
    frames(2);
  }
  // The prefix must sit at the very start of the call, so "option" does not pick up the "package
  // option" calls.
  std::vector<std::string> calls_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : host.calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  // The order of these members matters: cwd is built from dir, and as members are destroyed in
  // reverse, the guard goes before the folder it refers to.
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::FakeMods host;
  lt::Harness h;
};

TEST_F(ModScreen, DashboardOffersModsOnlyWithATable) {
  m->view = 0;
  // Without a host table there is nothing to list, so the dashboard must not offer the button.
  // Setting the table brings it in on the next frames with no new model.
  m->mods = nullptr;
  frames();
  EXPECT_FALSE(has("Mods"));
  m->mods = &host.table;
  frames();
  ASSERT_TRUE(has("Mods"));
  h.click(m.m, "Mods");
  EXPECT_EQ(m->view, 4);
  EXPECT_TRUE(has("Features"));
  EXPECT_TRUE(has("No mod features installed."));
}

// Features are added out of order on purpose. Groups sort by name with the unnamed one first,
// under the heading "General"; within a group the title counts before the id, as "Another b" is f4
// yet comes before "Beta tweak", f1.
TEST_F(ModScreen, GroupsInOrderWithAnEmptyGroupFirst) {
  host.add_feature("f1", "Beta tweak", "b");
  host.add_feature("f2", "Plain", "");
  host.add_feature("f3", "Alpha tweak", "a");
  host.add_feature("f4", "Another b", "b");
  frames();
  const int general = index_of("General"), a = index_of("a"), b = index_of("b");
  // With this assertion and the two comparisons after it, all three headings are proven to be
  // drawn, since an absent one would give -1.
  ASSERT_GE(general, 0);
  EXPECT_LT(general, a);
  EXPECT_LT(a, b);
  EXPECT_LT(index_of("Plain"), index_of("Alpha tweak"));
  EXPECT_LT(index_of("Another b"), index_of("Beta tweak"));
  // The selection starts on the first listed feature, whose detail shows.
  EXPECT_EQ(m->mod_feature_selected, 0);
  EXPECT_TRUE(has("From Pack"));
}

TEST_F(ModScreen, SearchFindsDeveloperFeaturesThroughTheirStabilityWord) {
  host.add_feature("f1", "Frame counter", "Tools").rec.stability = 2;
  host.add_feature("f2", "Widescreen", "Display");
  host.add_feature("f3", "Hitbox view", "Tools").rec.stability = 2;
  frames();
  // The text goes straight into the model's search buffer, as if typed. No title or group here
  // contains "dev", so the two tools are found by their stability alone.
  std::snprintf(m->mod_search, sizeof m->mod_search, "dev");
  frames();
  EXPECT_TRUE(has("Frame counter"));
  EXPECT_TRUE(has("Hitbox view"));
  EXPECT_FALSE(has("Widescreen"));
  EXPECT_TRUE(has("DEV"));
  std::snprintf(m->mod_search, sizeof m->mod_search, "nothing like this");
  frames();
  EXPECT_TRUE(has("No matching features."));
}

TEST_F(ModScreen, SelectionMovesToTheLastThenToTheFirstListed) {
  host.add_feature("f1", "One", "");
  host.add_feature("f2", "Two", "");
  host.add_feature("f3", "Three", "");
  // 9 is past the end of three features, so the selection falls back to the last one, index 2.
  m->mod_feature_selected = 9;
  frames(1);
  EXPECT_EQ(m->mod_feature_selected, 2);
  host.table.concealment_active = 1;
  host.features[2].rec.concealed = 1;
  host.features[0].rec.concealed = 1;
  // The same fallback now lands on index 2, which is concealed, so the selection goes on to the
  // first listed feature. Index 0 is concealed too, which leaves 1.
  m->mod_feature_selected = 9;
  frames(1);
  EXPECT_EQ(m->mod_feature_selected, 1);
  EXPECT_FALSE(has("One"));
  EXPECT_FALSE(has("Three"));
}

// A bulk change is all or nothing. If the host refuses one feature, those already changed are put
// back, so the player is not left with a half-applied set.
TEST_F(ModScreen, DisableAllRollsBackWhenTheHostRefuses) {
  for (const char* id : {"f1", "f2", "f3", "f4"}) host.add_feature(id, id, "");
  host.features[3].rec.enabled = 0;  // already off: left alone
  // The host accepts two changes, f1 and f2, and refuses the third, f3.
  host.refuse_enable_after = 2;
  host.error = "f3 is locked by another mod";
  frames();
  h.click(m.m, "Disable all");
  // The undo runs backwards, f2 before f1. The refused f3 is not undone because it never changed,
  // and f4 is never touched.
  const std::vector<std::string> want = {"enable pack/f1 off", "enable pack/f2 off", "enable pack/f3 off",
                                         "enable pack/f2 on", "enable pack/f1 on"};
  EXPECT_EQ(calls_starting("enable"), want);
  EXPECT_STREQ(m->mod_error, "f3 is locked by another mod");
  EXPECT_EQ(host.features[0].rec.enabled, 1);
  EXPECT_EQ(host.features[1].rec.enabled, 1);
  EXPECT_EQ(host.features[2].rec.enabled, 1);

  host.calls.clear();
  host.refuse_enable_after = -1;
  host.error.clear();
  set_all_mod_features(m.m, false);
  // Three calls and not four, because f4 was off from the start and only features whose state
  // differs are sent to the host.
  EXPECT_EQ(calls_starting("enable").size(), 3u);
  EXPECT_STREQ(m->mod_error, "All mod features disabled. Changes apply on PLAY.");
  // Concealed features are left as they are.
  host.calls.clear();
  host.table.concealment_active = 1;
  host.features[1].rec.concealed = 1;
  set_all_mod_features(m.m, true);
  // All four are off by now. f2 is concealed and therefore skipped, while f4 is switched on with
  // the others: a bulk enable does not remember which features were on before.
  const std::vector<std::string> on = {"enable pack/f1 on", "enable pack/f3 on", "enable pack/f4 on"};
  EXPECT_EQ(calls_starting("enable"), on);
  // A refusal without a reason reads as the generic failure.
  host.calls.clear();
  host.refuse_enable_after = 0;
  // The fake counts its enable calls towards the refusal, so the counter is reset along with the
  // limit to make the very first call fail.
  host.enable_calls = 0;
  set_all_mod_features(m.m, false);
  EXPECT_STREQ(m->mod_error, "The mod operation failed.");
}

// Typed text replaces the old value, is parsed, and is snapped before the host sees it: 57 becomes
// 50, -5 becomes 0 and 250 becomes 100. The exact comparison also proves a single call per edit,
// so keystrokes do not commit by themselves.
TEST_F(ModScreen, IntegerOptionCommitsOnTheStepGrid) {
  lt::FakeMods::Feature& f = host.add_feature("f1", "Speed", "");
  KilnLauncherCModOption o = lt::mod_option("level", "Level", 2, "20");
  o.min = 0;
  o.max = 100;
  o.step = 10;
  f.options.push_back(o);
  frames();
  ASSERT_TRUE(has("Level"));
  const struct Case {
    const char* typed;
    const char* committed;
  } cases[] = {{"57", "50"}, {"-5", "0"}, {"250", "100"}};
  for (const Case& c : cases) {
    host.calls.clear();
    type_into("Level", c.typed);
    EXPECT_EQ(calls_starting("option"), std::vector<std::string>{std::string("option f1 level=") + c.committed})
        << c.typed;
  }
}

TEST_F(ModScreen, TextOptionKeepsTypingWhileFocused) {
  lt::FakeMods::Feature& f = host.add_feature("f1", "Names", "");
  f.options.push_back(lt::mod_option("first", "First name", 3, "Ann"));
  f.options.push_back(lt::mod_option("second", "Second name", 3, "Bo"));
  frames();
  // The steps of type_into are written out here because the host's value has to change between the
  // typing and the Enter key.
  const LoggedItem* it = h.find("First name");
  ASSERT_NE(it, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(it->max.x - 20, (it->min.y + it->max.y) / 2);
  frames(1);
  io.MouseDown[0] = true;
  frames(1);
  io.MouseDown[0] = false;
  frames(1);
  io.AddInputCharactersUTF8("xyz");
  frames(1);
  // The host's value changes while the field has focus; the typing stays,
  // and the second field does not take the edit over.
  std::snprintf(host.features[0].options[0].value, sizeof host.features[0].options[0].value, "Changed");
  frames(3);
  io.KeysDown[13] = true;
  frames(1);
  io.KeysDown[13] = false;
  frames(2);
  const auto opts = calls_starting("option");
  // One commit, holding the typed text. Finding neither "Changed" nor "Bo" in it shows that the
  // edit buffer was not reloaded from the host during the edit and was not mixed with the second
  // field.
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_NE(opts[0].find("option f1 first="), std::string::npos);
  EXPECT_NE(opts[0].find("xyz"), std::string::npos);
  EXPECT_EQ(opts[0].find("Bo"), std::string::npos);
  EXPECT_EQ(opts[0].find("Changed"), std::string::npos);
}

TEST_F(ModScreen, BooleanIsTickedOnlyByTrueAndChoicesPreviewTheirLabel) {
  lt::FakeMods::Feature& f = host.add_feature("f1", "Toggles", "");
  // "True" with a capital is not the exact word "true", so the box is drawn unticked and the click
  // below commits "true". Had it counted as ticked, the click would have committed "false".
  f.options.push_back(lt::mod_option("flag", "Capital flag", 0, "True"));
  KilnLauncherCModOption ch = lt::mod_option("mode", "Mode", 1, "b");
  ch.choice_count = 2;
  f.options.push_back(ch);
  KilnLauncherCModChoice c1{}, c2{};
  std::snprintf(c1.value, sizeof c1.value, "a");
  std::snprintf(c1.label, sizeof c1.label, "Choice A");
  std::snprintf(c2.value, sizeof c2.value, "b");
  std::snprintf(c2.label, sizeof c2.label, "Choice B");
  host.choices = {c1, c2};
  frames();
  // The stored value is "b", but the closed list shows the label of the matching choice.
  EXPECT_TRUE(has("Choice B"));
  EXPECT_TRUE(has("Configuration"));
  h.click(m.m, "Capital flag");
  EXPECT_EQ(calls_starting("option"), std::vector<std::string>{"option f1 flag=true"});
}

TEST_F(ModScreen, DisabledOptionsNeverCommit) {
  lt::FakeMods::Feature& f = host.add_feature("f1", "Locked", "");
  KilnLauncherCModOption o = lt::mod_option("flag", "Locked flag", 0, "false");
  o.disabled = 1;
  f.options.push_back(o);
  frames();
  h.click(m.m, "Locked flag");
  EXPECT_TRUE(calls_starting("option").empty());
}

TEST_F(ModScreen, AuthorLineLinksEveryNameInTextOrder) {
  lt::FakeMods::Feature& f = host.add_feature("f1", "Linked", "");
  std::snprintf(f.rec.author, sizeof f.rec.author, "Ann and Bo");
  // The links are stored in the opposite order to the names in the author text. The line must
  // follow the text, giving "by: ", "Ann", " and ", "Bo".
  std::snprintf(f.rec.author_links[0].name, 64, "Bo");
  std::snprintf(f.rec.author_links[0].url, 256, "https://bo.example/");
  std::snprintf(f.rec.author_links[1].name, 64, "Ann");
  std::snprintf(f.rec.author_links[1].url, 256, "file:///home/ann");
  f.rec.author_link_count = 2;
  std::snprintf(f.rec.source_url, sizeof f.rec.source_url, "https://src.example/x");
  frames();
  const int by = index_of("by: "), ann = index_of("Ann"), mid = index_of(" and "), bo = index_of("Bo");
  ASSERT_GE(by, 0);
  EXPECT_LT(by, ann);
  EXPECT_LT(ann, mid);
  EXPECT_LT(mid, bo);
  EXPECT_TRUE(has("Project page"));
  // The file: link is shown but never opened; the web links open.
  h.click(m.m, "Ann");
  EXPECT_TRUE(g_opened.empty());
  h.click(m.m, "Bo");
  h.click(m.m, "Project page");
  const std::vector<std::string> want = {"https://bo.example/", "https://src.example/x"};
  EXPECT_EQ(g_opened, want);
}

TEST_F(ModScreen, HostTextIsDrawnAsData) {
  // In ImGui a label is cut at "##" and a format string expands "%". Text from a host must go
  // through neither, so the whole title has to appear as written.
  host.add_feature("f1", "100% ##hidden %s%n", "grp %d ##x");
  frames();
  EXPECT_TRUE(has("100% ##hidden %s%n"));
  // A title that fills its whole field, without an end, is cut before its
  // last whole character.
  lt::FakeMods::Feature& full = host.add_feature("f2", "", "");
  std::memset(full.rec.title, 'a', sizeof full.rec.title);
  // The euro sign fills the last three bytes, 125 to 127. Making room for the terminator would
  // split it, so the whole sign is dropped and 125 letters remain.
  full.rec.title[125] = '\xE2';
  full.rec.title[126] = '\x82';
  full.rec.title[127] = '\xAC';
  frames();
  EXPECT_TRUE(has(std::string(125, 'a')));
  EXPECT_TRUE(has("grp %d ##x"));
  // A host reason longer than the status line is cut on a character
  // boundary.
  std::string reason;
  for (int i = 0; i < 120; ++i) reason += "\xC3\xA9";  // 240 bytes
  reason += "abcdefghijklm\xE2\x82\xAC";               // 13 + 3 bytes: the euro sign straddles 255
  host.error = reason;
  set_all_mod_features(m.m, true);  // nothing to change: succeeds
  host.refuse_enable_after = 0;
  host.features[0].rec.enabled = 0;
  set_all_mod_features(m.m, true);
  // The two-byte letters take 240 bytes and the plain ones 13, so the euro sign covers bytes 253
  // to 255. Only 255 bytes fit before the terminator, and the cut moves back to 253 to keep the
  // text valid UTF-8.
  EXPECT_EQ(std::strlen(m->mod_error), 253u);
  EXPECT_EQ(std::string(m->mod_error), reason.substr(0, 253));
}

TEST_F(ModScreen, TableWithoutFeatureOptionsShowsOnlyPackages) {
  // A table without this slot cannot edit feature options, so the screen drops the Features tab
  // altogether.
  host.table.set_feature_option = nullptr;
  host.add_package("p1", "Sound Pack");
  m->mods_tab = 0;
  frames();
  EXPECT_FALSE(has("Features"));
  // Tab 0 no longer exists, so drawing the page moves the model to the packages tab instead of
  // showing nothing.
  EXPECT_EQ(m->mods_tab, 1);
  EXPECT_TRUE(has("Sound Pack"));
  EXPECT_TRUE(has("Enabled")) << "packages carry their own switch without the features screen";
}

TEST_F(ModScreen, PackagesRemoveMovesTheSelectionUp) {
  host.table.set_feature_option = nullptr;
  host.add_package("p1", "First");
  host.add_package("p2", "Second");
  host.add_package("p3", "Third");
  frames();
  m->mod_package_selected = 2;
  frames();
  // The first click only opens the question. The button inside it carries "##confirm" in its
  // label, which keeps its ImGui id apart from that of the page's own button.
  h.click(m.m, "Remove");
  ASSERT_TRUE(has("Remove Third 1.0 from this installation?"));
  h.click(m.m, "Remove##confirm");
  EXPECT_EQ(calls_starting("remove"), std::vector<std::string>{"remove p3 1.0"});
  // The removed package was the last, at index 2, so the index moves up to 1 to stay within the
  // two that remain.
  EXPECT_EQ(m->mod_package_selected, 1);
  m->mod_package_selected = 0;
  frames();
  h.click(m.m, "Remove");
  h.click(m.m, "Remove##confirm");
  // There is nothing above index 0, so it stays there and now points at "Second", which took the
  // place of "First".
  EXPECT_EQ(m->mod_package_selected, 0);
  frames();
  EXPECT_FALSE(has("Remove mod package?"));
  EXPECT_TRUE(has("Second"));
}

TEST_F(ModScreen, PackageOptionsVersionsAndSearch) {
  host.table.set_feature_option = nullptr;
  lt::FakeMods::Package& pk = host.add_package("p1", "Sound Pack", "2.0");
  pk.options.push_back(lt::mod_option("reverb", "Reverb", 0, "false", "Audio"));
  pk.options.push_back(lt::mod_option("name", "Voice name", 3, "Ann", "Voices"));
  KilnLauncherCModVersion v1{}, v2{};
  std::snprintf(v1.text, sizeof v1.text, "1.0");
  std::snprintf(v2.text, sizeof v2.text, "2.0");
  // The version flagged current is the one the package shows, here 2.0.
  v2.current = 1;
  pk.versions = {v1, v2};
  frames();
  EXPECT_TRUE(has("Audio"));
  EXPECT_TRUE(has("Voices"));
  EXPECT_TRUE(has("2.0"));
  h.click(m.m, "Reverb");
  EXPECT_EQ(calls_starting("package option"), std::vector<std::string>{"package option p1 reverb=true"});
  // The search narrows the options to those it finds.
  std::snprintf(m->mod_search, sizeof m->mod_search, "voice");
  frames();
  // The package's own name lacks the word "voice"; it stays on the page because one of its options
  // matches.
  EXPECT_TRUE(has("Voice name"));
  EXPECT_FALSE(has("Reverb"));
  std::snprintf(m->mod_search, sizeof m->mod_search, "no such thing");
  frames();
  EXPECT_TRUE(has("No matching packages."));
}

TEST_F(ModScreen, BrokenPackagesAreListed) {
  KilnLauncherCModDiagnostic d{};
  std::snprintf(d.message, sizeof d.message, "manifest.toml: missing name");
  std::snprintf(d.resource, sizeof d.resource, "mods/broken.psxcrate");
  // The same record twice is enough, since the heading depends only on the count. Shrinking the
  // list to one below checks the singular wording.
  host.broken = {d, d};
  frames();
  EXPECT_TRUE(has("2 mod packages could not be loaded"));
  EXPECT_TRUE(has("manifest.toml: missing name"));
  EXPECT_TRUE(has("mods/broken.psxcrate"));
  host.broken.resize(1);
  frames();
  EXPECT_TRUE(has("1 mod package could not be loaded"));
}

TEST_F(ModScreen, InstallAndApplyReportThroughTheStatusLine) {
  host.add_feature("f1", "One", "");
  frames();
  EXPECT_TRUE(has("Install .psxcrate"));
  // The button text is built from the table on each draw, so a new extension shows without
  // reopening the page.
  host.table.package_file_extension = ".crate";
  frames();
  EXPECT_TRUE(has("Install .crate"));
  // The apply step of Play.
  host.fail_apply = true;
  EXPECT_EQ(launcher_mods_apply(m.m), 0);
  EXPECT_STREQ(m->mod_error, "The mod operation failed.");
  host.fail_apply = false;
  EXPECT_EQ(launcher_mods_apply(m.m), 1);
  // With no host table there is nothing to apply, which counts as success so that Play can go on.
  m->mods = nullptr;
  EXPECT_EQ(launcher_mods_apply(m.m), 1);
}

TEST_F(ModScreen, FileSlotsPickValidationAndCameraNote) {
  // With PATH pointing nowhere, no desktop file dialog can be found and started, which leaves the
  // pick to the built-in browser.
  lt::EnvGuard no_desktop("PATH", std::string("/nonexistent"));
  lt::FakeMods::Feature& f = host.add_feature("f1", "Voice pack", "");
  f.rec.camera_controls = 1;
  KilnLauncherCModFileSlot need{}, opt{};
  std::snprintf(need.id, sizeof need.id, "voices");
  std::snprintf(need.label, sizeof need.label, "Voice archive");
  // The pattern list is split at commas, trimmed, and stripped of empty entries, so this untidy
  // text yields just "*.zip" and "*.7z".
  std::snprintf(need.patterns, sizeof need.patterns, "*.zip, *.7z,,");
  need.required = 1;
  std::snprintf(opt.id, sizeof opt.id, "extras");
  std::snprintf(opt.label, sizeof opt.label, "Extras folder");
  std::snprintf(opt.kind, sizeof opt.kind, "folder");
  std::snprintf(opt.path, sizeof opt.path, "/data/extras");
  host.slots = {need, opt};
  KilnLauncherCModDiagnostic d{};
  d.severity = 2;
  std::snprintf(d.message, sizeof d.message, "Two mods patch the same table");
  std::snprintf(d.item_a, sizeof d.item_a, "voices");
  std::snprintf(d.item_b, sizeof d.item_b, "music");
  host.validation = {d};
  frames();
  // The first slot has no path, hence "Not selected" and "Select file"; the second has one, hence
  // "Change folder" and "Clear selection".
  for (const char* l : {"Files", "Voice archive", "Not selected", "Select file", "Extras folder", "(optional)",
                        "extras", "Change folder", "Clear selection", "Validation", "Two mods patch the same table",
                        "Also involved: voices / music", "3D camera controls", "Review Camera Bindings"})
    EXPECT_TRUE(has(l)) << l;
  // The built-in browser takes the pick; its result goes to the host.
  h.click(m.m, "Select file");
  ASSERT_TRUE(g_picker.open);
  const std::vector<std::string> patterns = {"*.zip", "*.7z"};
  EXPECT_EQ(g_picker.filters, patterns);
  // Ends the pick as if the player had chosen this path, without walking through folders on disk.
  builtin_picker_finish("/data/voices.zip");
  EXPECT_EQ(calls_starting("slot"), std::vector<std::string>{"slot pack/f1/voices=/data/voices.zip"});
  EXPECT_STREQ(m->mod_error, "Voice archive verified. Changes apply on PLAY.");
  host.calls.clear();
  frames();
  h.click(m.m, "Clear selection");
  // Clearing a slot is sent to the host as an ordinary set call with an empty path.
  EXPECT_EQ(calls_starting("slot"), std::vector<std::string>{"slot pack/f1/extras="});
  EXPECT_STREQ(m->mod_error, "Extras folder selection cleared. Changes apply on PLAY.");
  host.fail_set_slot = true;
  host.error = "not a voice archive";
  frames();
  h.click(m.m, "Clear selection");
  EXPECT_STREQ(m->mod_error, "not a voice archive");
  h.click(m.m, "Review Camera Bindings");
  EXPECT_EQ(m->view, 2);
  // The picker is a global, so it is put back to its starting state for the tests that follow.
  g_picker = BuiltinPicker{};
}

// Accepts any non-empty path without reading the file, so the BIOS check does not hold up PLAY in
// the test below.
int bios_ok(const char* path, KilnLauncherCBiosVerify* out) {
  out->ok = path && *path;
  return 1;
}

// PLAY must ask the host to apply its mods before the launcher reports an action. All other
// conditions, the image hash and the BIOS, are met here, so only the host's refusal can keep the
// action at 0.
TEST(ModPlay, PlayRunsTheHostModStepFirst) {
  lt::TempDir dir;
  lt::CwdGuard cwd(dir.str());
  const auto rom = lt::image(4096, 1);
  lt::write_bytes(dir.path() / "game.gba", rom);
  lt::write_bytes(dir.path() / "bios.bin", lt::image(1024, 2));
  const std::string sha1 = lt::sha1_hex(rom);
  // The list points into sha1's own buffer, and the profile points at the list, so both must
  // outlive the model.
  const char* list[1] = {sha1.c_str()};
  LauncherProfile p = lt::zero_profile();
  p.title = "Thornwick: Emberfall";
  p.system_name = "GAME BOY ADVANCE";
  p.console_tag = "gba";
  p.expected_sha1 = list;
  p.expected_sha1_count = 1;
  p.system_panel_offered = 1;
  p.bios_verify = bios_ok;
  LauncherSettings s = lt::zero_settings();
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("bios.bin").c_str());
  lt::Model m;
  ASSERT_EQ(launcher_model_init(m.m, &s, &p, dir.str("game.gba").c_str()), 1);
  lt::FakeMods host;
  host.fail_apply = true;
  m->mods = &host.table;
  lt::Harness h;
  h.frame(m.m);
  h.click(m.m, "PLAY");
  EXPECT_EQ(m->action, 0) << "a refused mod step keeps the launcher open";
  EXPECT_STREQ(m->mod_error, "The mod operation failed.");
  // The click leads to a single host call, and it carries the path of the chosen image.
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], "apply " + dir.str("game.gba"));
  host.fail_apply = false;
  h.click(m.m, "PLAY");
  EXPECT_EQ(m->action, 1);
}

}  // namespace
