// The accessory cards (memory cards, transfer paks) with each built-in
// profile, and the shader presets from a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/screens/shader_presets.h"
#include "launcher/util.h"
#include "screens_harness.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Draws the launcher's screens without a real window and checks them through the item log, which
// holds the label, rectangle, window and enabled state of what was drawn. A test builds the model
// with init(), changes settings or callbacks on it, draws some frames and then looks labels up.
// Settings are changed on the model after init(), or in s before it, since init() hands s over to
// the model. Clicks are simulated through ImGui's mouse state over several frames. The tests on
// shader paths and text cutting call the helpers directly.
class Media : public ::testing::Test {
 protected:
  void init(const char* tag, int players = 1) {
    p.title = "Game";
    p.console_tag = tag;
    // The look-up result is dereferenced at once, so tag has to be that of a built-in profile.
    p.system_name = launcher_system_profile_by_tag(tag)->name;
    p.player_count = players;
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, nullptr), 1) << tag;
    ASSERT_STREQ(m->system->tag, tag);
  }
  // Draws several frames by default, since ImGui layouts that depend on measured sizes settle a
  // frame after the sizes are first known.
  void frames(float w = 1280, float hh = 800, int n = 3) {
    for (int i = 0; i < n; ++i) h.frame(m.m, w, hh);
  }
  // The result points at an entry of the item log, so callers look a label up again after drawing
  // more frames.
  const LoggedItem* find(const std::string& l) { return h.find(l); }
  bool has(const std::string& l) { return h.has(l); }

  lt::TempDir dir;
  // Declared after dir because its initializer reads dir. Members are destroyed in reverse order,
  // so the guard also goes before the folder does.
  lt::CwdGuard cwd{dir.str()};
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::Harness h;
};

TEST_F(Media, EachProfileShowsOnlyItsAccessories) {
  for (const SystemProfile* sp : kSystemProfiles) {
    lt::Model fresh;
    // The fixture takes the new model, and the one from the previous pass goes to fresh, which
    // ends with this pass. Each profile therefore starts from a model that no other profile has
    // touched.
    std::swap(m.m, fresh.m);
    s = lt::zero_settings();
    // Port 1 alone gets a pak. With two players on the n64 profile this shows that the second
    // port's card depends on its own state and not on the player count.
    s.tpak_state[0] = 1;
    init(sp->tag, 2);
    frames();
    const bool cards = std::string(sp->tag) == "psx";
    const bool paks = std::string(sp->tag) == "n64";
    EXPECT_EQ(has("Memory Card 1"), cards) << sp->tag;
    EXPECT_EQ(has("Memory Card 2"), cards) << sp->tag;
    EXPECT_EQ(has("PLAYER 1 - TRANSFER PAK"), paks) << sp->tag;
    EXPECT_FALSE(has("PLAYER 2 - TRANSFER PAK")) << sp->tag << ": port 2 holds no pak";
    EXPECT_FALSE(has("Memory cards are not offered here.")) << sp->tag;
  }
}

TEST_F(Media, MemoryCardNamesBlocksAndLayout) {
  init("psx");
  // The path is the folder with a separator at its end, so there is no file name to show and the
  // card falls back to its numbered title. Slot 2 has a name to show, though no such file was
  // created.
  std::snprintf(m->settings.memcard_path[0], sizeof m->settings.memcard_path[0], "%s/", dir.str().c_str());
  std::snprintf(m->settings.memcard_path[1], sizeof m->settings.memcard_path[1], "cards/slot2.mcd");
  m->settings.memcard_enabled[0] = 1;
  m->settings.memcard_enabled[1] = 0;
  frames();
  ASSERT_TRUE(has("Memory Card 1")) << "a path that ends in a separator has no name";
  ASSERT_TRUE(has("slot2.mcd"));
  // Without an inspect callback the cards show the sample use.
  EXPECT_TRUE(has("3 / 15"));
  EXPECT_TRUE(has("2 / 15"));
  // The label has one character for each of the 15 blocks, with # for a used one. Here # stands at
  // places 1 and 4, which agrees with "2 / 15"; slot 1 has it at 1, 3 and 6, which agrees with "3
  // / 15".
  const LoggedItem* b1 = find("blocks:#..#...........");
  ASSERT_NE(b1, nullptr) << "slot 2: blocks 1 and 4";
  EXPECT_FALSE(b1->enabled) << "a card that is off is drawn faded";
  const LoggedItem* b0 = find("blocks:#.#..#.........");
  ASSERT_NE(b0, nullptr);
  EXPECT_TRUE(b0->enabled);
  // Wide: side by side.
  const LoggedItem* c1 = find("Memory Card 1");
  const LoggedItem* c2 = find("slot2.mcd");
  // The same top edge with the second card well to the right means one row. The stacked check
  // below swaps the axes: same left edge, second card lower.
  EXPECT_FLOAT_EQ(c1->min.y, c2->min.y);
  EXPECT_GT(c2->min.x, c1->min.x + 300);
  // Narrower than two cards: stacked (tall enough that the game panel's
  // disc verdict and the player card above leave both cards in view).
  frames(600, 1400);
  // Looked up again because the frames just drawn have new positions for both cards.
  c1 = find("Memory Card 1");
  c2 = find("slot2.mcd");
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_FLOAT_EQ(c1->min.x, c2->min.x);
  EXPECT_GT(c2->min.y, c1->min.y + 100);
  // The switch.
  frames();
  const int before = m->settings.memcard_enabled[1];
  const LoggedItem* second = nullptr;
  // Both cards have a switch labelled "Enabled", so the label alone is ambiguous. The window name
  // picks the second card, whose state is memcard_enabled[1].
  for (const LoggedItem& it : screens_item_log())
    if (it.label == "Enabled" && it.window.find("mcp1") != std::string::npos) second = &it;
  ASSERT_NE(second, nullptr);
  // Copied so that the coordinates stay valid while the next frames are drawn.
  const LoggedItem copy = *second;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((copy.min.x + copy.max.x) / 2, (copy.min.y + copy.max.y) / 2);
  // A click takes three frames: one with the pointer over the switch, one with the button down and
  // one with it up again. ImGui buttons act on the release by default, and need to have been
  // hovered when the press came.
  frames(1280, 800, 1);
  io.MouseDown[0] = true;
  frames(1280, 800, 1);
  io.MouseDown[0] = false;
  frames(1280, 800, 1);
  EXPECT_NE(m->settings.memcard_enabled[1], before);
}

// Stands in for the host's cartridge reader. It ignores both paths and gives the same answer for
// whatever is inserted, so the test's ROM can hold plain text and its save file need not exist.
int inspect_cart(const char*, const char*, LauncherTpakInfo* out) {
  std::snprintf(out->title, sizeof out->title, "POCKET RED");
  std::snprintf(out->save_text, sizeof out->save_text, "32 KB SRAM");
  std::snprintf(out->id_text, sizeof out->id_text, "APEE");
  out->cart_kind = 1;
  return 1;
}

// Follows one port through four states: pak without cartridge, cartridge without an inspect
// callback, cartridge described by the callback, and cartridge removed. Each state starts from
// what the one before left in the model, so the order matters.
TEST_F(Media, TransferPakCartridgeLifecycle) {
  init("n64", 1);
  m->settings.tpak_state[0] = 1;
  frames();
  EXPECT_TRUE(has("PLAYER 1 - TRANSFER PAK"));
  EXPECT_TRUE(has("Empty"));
  EXPECT_TRUE(has("No cartridge"));
  EXPECT_TRUE(has("Insert cartridge..."));
  EXPECT_FALSE(has("Battery save"));

  lt::write_text(dir.path() / "red.gb", "cart");
  // With no inspect callback set yet, the card can show the ROM's file name but no title or save
  // type. Those appear after inspect_cart is installed below.
  launcher_model_set_tpak_rom(m.m, 0, dir.str("red.gb").c_str());
  frames();
  EXPECT_TRUE(has("red.gb"));
  EXPECT_TRUE(has("No save data"));
  EXPECT_TRUE(has("Change cartridge..."));
  EXPECT_TRUE(has("Battery save"));
  EXPECT_TRUE(has("Default (runtime chooses)"));

  m->tpak_inspect = inspect_cart;
  launcher_model_set_tpak_save(m.m, 0, dir.str("red.srm").c_str());
  frames();
  EXPECT_TRUE(has("POCKET RED"));
  EXPECT_TRUE(has("32 KB SRAM  \xC2\xB7  ID APEE"));
  EXPECT_TRUE(has("red.srm"));

  h.click(m.m, "Remove");
  frames();
  EXPECT_TRUE(has("PLAYER 1 - TRANSFER PAK")) << "the pak stays in the port";
  EXPECT_TRUE(has("Empty"));
  EXPECT_TRUE(has("No cartridge"));
  // Removing the cartridge clears the stored ROM path but leaves the pak itself enabled, which is
  // why the card is still drawn.
  EXPECT_EQ(m->settings.tpak_rom[0][0], '\0');
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 0), 1);
}

TEST_F(Media, FourPakCardsInAPanel700Wide) {
  init("n64", 4);
  for (int i = 0; i < 4; ++i) m->settings.tpak_state[i] = 1;
  LauncherTheme th = h.theme();
  // The gap is fixed here because the expected column positions below are worked out from it.
  th.gap_m = 16;
  float x[4] = {}, y[4] = {};
  for (int f = 0; f < 3; ++f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    // Cleared before each frame, so the log read after the loop holds the positions of the last
    // frame alone.
    screens_item_log().clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The padding on both sides is added to the window, which leaves exactly 700 for the cards.
    ImGui::SetNextWindowSize(ImVec2(700 + 2 * ImGui::GetStyle().WindowPadding.x, 800));
    ImGui::Begin("paks", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar);
    panel_tpak_draw(m.m, &th);
    ImGui::End();
    ImGui::Render();
  }
  for (int i = 0; i < 4; ++i) {
    char label[64];
    std::snprintf(label, sizeof label, "PLAYER %d - TRANSFER PAK", i + 1);
    const LoggedItem* it = find(label);
    ASSERT_NE(it, nullptr) << label;
    x[i] = it->min.x;
    y[i] = it->min.y;
  }
  // Two columns share 700 less one gap: (700 - 16) / 2 = 342. The second column therefore starts
  // 342 + 16 = 358 to the right of the first, and cards 3 and 4 repeat this on the next row.
  EXPECT_NEAR(x[1] - x[0], 342 + 16, 0.5f);
  EXPECT_FLOAT_EQ(y[1], y[0]);
  EXPECT_FLOAT_EQ(x[2], x[0]);
  EXPECT_GT(y[2], y[0] + 100);
  EXPECT_NEAR(x[3] - x[2], 342 + 16, 0.5f);
}

// ---------------------------------------------------------------------------
// Shader presets.

TEST(ShaderPresets, ScanSkipsHiddenAndLabelsWords) {
  lt::TempDir dir;
  const fs::path root = dir.path() / "assets" / "shaders";
  // Four of the nine files are to be listed. The extension is matched without regard to case, so
  // .GLSLP and .GLSL count. Names starting with a dot or an underscore are left out, also when it
  // is a folder further down, as in deep/.cache. The files ending in .txt and .bak are left out by
  // their last extension.
  for (const char* f : {"crt/crt-easymode.glsl", "Crt/scan_lines.GLSLP", "_wip/test.glsl", ".hidden.glslp",
                        "deep/.cache/inner.glsl", "readme.txt", "zz.GLSL", "deep/x_y.glslp", "notes.glsl.bak"}) {
    fs::create_directories((root / f).parent_path());
    lt::write_text(root / f, "void main() {}");
  }
  const auto list = scan_shader_presets(root);
  std::vector<std::string> labels;
  for (const ShaderPresetEntry& e : list) labels.push_back(e.label);
  // The expected order is that of the labels, with folder names forming their first words.
  const std::vector<std::string> want = {"Crt Crt Easymode", "Crt Scan Lines", "Deep X Y", "Zz"};
  EXPECT_EQ(labels, want);
  for (const ShaderPresetEntry& e : list) {
    EXPECT_EQ(e.path.find('\\'), std::string::npos);
    // rfind with start position 0 can match at the beginning alone, so this tests that the path
    // starts with the root.
    EXPECT_EQ(e.path.rfind(root.generic_string(), 0), 0u) << e.path;
  }
  EXPECT_TRUE(scan_shader_presets(dir.path() / "missing").empty());

  // Separators, hyphens and underscores become spaces, the extension goes, and the first letter of
  // each word is raised: "x/y_z.glslp" gives "X Y Z". A word that starts with a non-ASCII
  // character is kept as it is.
  const struct Label {
    const char* rel;
    const char* want;
  } cases[] = {
      {"a-b.glsl", "A B"}, {"x/y_z.glslp", "X Y Z"}, {"already Up.glsl", "Already Up"}, {"ümlaut.glsl", "ümlaut"}};
  for (const Label& c : cases) EXPECT_EQ(shader_preset_label(c.rel), c.want) << c.rel;
}

TEST(ShaderPresets, MatchingAndStoredPaths) {
  lt::TempDir dir;
  const fs::path root = dir.path() / "assets" / "shaders";
  fs::create_directories(root / "crt");
  lt::write_text(root / "crt" / "x.glsl", "a");
  lt::write_text(dir.path() / "outside.glsl", "b");
  const std::string preset = (root / "crt" / "x.glsl").generic_string();
  {
    // Relative paths are resolved against the working directory, so the temporary folder has to be
    // current for the relative and the absolute form to name the same file.
    lt::CwdGuard cwd(dir.str());
    EXPECT_TRUE(shader_path_matches(preset, "assets/shaders/crt/x.glsl"));
    EXPECT_TRUE(shader_path_matches(preset, preset.c_str()));
    EXPECT_FALSE(shader_path_matches(preset, "outside.glsl"));
    // A path to a file that does not exist matches nothing, and neither do the empty and the null
    // path.
    EXPECT_FALSE(shader_path_matches(preset, "assets/shaders/crt/missing.glsl"));
    EXPECT_FALSE(shader_path_matches(preset, ""));
    EXPECT_FALSE(shader_path_matches(preset, nullptr));

    lt::Model m;
    m->system_name = "GAME BOY ADVANCE";
    // Here the working directory is the folder above assets, and the stored path comes out
    // relative to it.
    EXPECT_EQ(shader_preset_stored_path(m.m, preset, root), "assets/shaders/crt/x.glsl");
  }
  lt::Model m;
  m->system_name = "SUPER NINTENDO";
  // That host stores the folder-relative form whatever the working
  // directory.
  lt::CwdGuard elsewhere(fs::temp_directory_path().string());
  EXPECT_EQ(shader_preset_stored_path(m.m, preset, root), "assets/shaders/crt/x.glsl");
}

TEST_F(Media, ShaderRowPreviewsCustomForAnOutsideFile) {
  init("gba");
  m->shaders_offered = 1;
  m->view = 1;
  frames();
  ASSERT_TRUE(has("Shader"));
  EXPECT_TRUE(has("None"));
  // The search is limited to the display window, since "Clear" is a label that other windows may
  // use too. With no shader set there is nothing to clear, so the button is disabled.
  const LoggedItem* clear = nullptr;
  for (const LoggedItem& it : screens_item_log())
    if (it.label == "Clear" && it.window.find("disp") != std::string::npos) clear = &it;
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->enabled);
  lt::write_text(dir.path() / "mine.glsl", "x");
  // The file exists but lies outside the preset folder. No preset matches it, so the row's preview
  // reads "Custom" instead of a preset label.
  launcher_model_set_shader_path(m.m, dir.str("mine.glsl").c_str());
  frames();
  EXPECT_TRUE(has("Custom"));
  h.click(m.m, "Custom");
  frames(1280, 800, 1);
  // The open list holds None and the disabled Custom entry.
  int customs = 0;
  bool none = false;
  for (const LoggedItem& it : screens_item_log()) {
    // Counting disabled entries alone keeps the row's own "Custom" preview out of the total.
    if (it.label == "Custom" && !it.enabled) ++customs;
    if (it.label == "None") none = true;
  }
  EXPECT_EQ(customs, 1);
  EXPECT_TRUE(none);
}

}  // namespace

namespace {

// Checks the structure of UTF-8: the lead byte gives the length, and that many bytes less one must
// follow as 10xxxxxx. For 0xE2, c >> 4 is 14, so three bytes are needed, and a text that ends
// after two of them fails the size test. A continuation byte in lead position gives n = 0 and
// fails too. Overlong forms are not looked for.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(ScreenText, CutsLandOnCharacterBoundaries) {
  const std::string euro = "ab\xE2\x82\xAC";  // 2 + 3 bytes
  // The euro sign takes bytes 2 to 4. Limits 3 and 4 fall inside it and go back to 2, limit 5
  // takes it whole, and limit 9 stops at the text's length.
  const struct Prefix { size_t limit, want; } prefixes[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {9, 5}};
  for (const Prefix& c : prefixes)
    EXPECT_EQ(launcher_util::utf8_prefix(euro.c_str(), euro.size(), c.limit), c.want) << c.limit;
  // Five bytes leave four for text next to the terminator. "ab" and the euro sign need five, so
  // the whole sign is dropped.
  char small[5];
  launcher_util::copy_text_utf8(small, sizeof small, euro.c_str());
  EXPECT_STREQ(small, "ab");

  lt::Harness h;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  // Measuring text needs the current font, which ImGui sets when a frame begins, so the calls are
  // made inside an open frame and window. Nothing has to be drawn, hence EndFrame() without
  // Render().
  ImGui::NewFrame();
  ImGui::Begin("w");
  const std::string name = "/saves/\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC.sav";
  // Small steps in the width move the cut through the two-byte and three-byte characters of the
  // name.
  for (float w = 1; w < 200; w += 3) {
    char out[64];
    elide_left(name.c_str(), w, out, sizeof out);
    EXPECT_TRUE(valid_utf8(out)) << w;
    // The width is ample here, so the 12-byte buffer sets the limit: the name has 23 bytes and at
    // most 11 fit with the terminator.
    elide_left(name.c_str(), 1000, out, 12);  // a buffer smaller than the text
    EXPECT_TRUE(valid_utf8(out));
  }
  ImGui::End();
  ImGui::EndFrame();
}

TEST_F(Media, PakKindChooserSwitchesThePort) {
  init("n64", 2);
  // Draws the picker for the second port by itself, so that no other control in the log can share
  // its labels.
  auto frame = [&]() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    screens_item_log().clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("chooser", nullptr, ImGuiWindowFlags_NoTitleBar);
    pak_kind_picker(m.m, 1, 200);
    ImGui::End();
    ImGui::Render();
  };
  // The first frame puts the label's current position in the log, which matters for entries that
  // exist only while the list is open. Then come hover, press and release, a frame each. The
  // pointer is parked outside at the end so that it hovers nothing before the next click.
  auto click = [&](const std::string& label) {
    frame();
    const LoggedItem* it = find(label);
    ASSERT_NE(it, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-1, -1);
    frame();
  };
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 1), 0);
  click("None");          // opens the list
  click("Transfer Pak");  // chooses the pak
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 1), 1);
  // The other port must not change with it.
  EXPECT_EQ(launcher_model_tpak_enabled(m.m, 0), 0);
}

TEST_F(Media, LongSaveNamesAreCutOnCharacters) {
  init("gba");
  std::string name;
  // Forty two-byte characters make 80 bytes before the extension, so a cut at an arbitrary byte
  // would often split one.
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9";
  name += ".sav";
  const std::string path = dir.str(name);
  lt::write_text(path, "save");
  m->save_path_given = 1;
  m->save_path = path.c_str();
  for (float w : {340.0f, 357.0f, 390.0f}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    screens_item_log().clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, 200));
    ImGui::Begin("save", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw_save_row(m.m, h.theme());
    ImGui::End();
    ImGui::Render();
    bool seen = false;
    for (const LoggedItem& it : screens_item_log()) {
      // Looks at labels that end in the three bytes of the ellipsis, which are the ones that were
      // shortened. The size test comes first because compare() throws when its start lies beyond
      // the end.
      if (it.label.size() < 3 || it.label.compare(it.label.size() - 3, 3, "\xE2\x80\xA6") != 0) continue;
      seen = true;
      EXPECT_TRUE(valid_utf8(it.label)) << w;
      EXPECT_EQ(it.label.rfind("\xC3\xA9", 0), 0u) << "the name's start is kept: " << it.label << " at " << w;
    }
    // Without this the test would pass at a width where no label was shortened and nothing was
    // checked.
    EXPECT_TRUE(seen) << w;
  }
}

}  // namespace
