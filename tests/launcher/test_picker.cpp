// Pick requests and the built-in file browser's filters and listing.
#include <gtest/gtest.h>

#include "screens_harness.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Checks the built-in file browser, from filter matching up to mouse clicks in a drawn frame.
// open_builtin_picker moves a PickRequest into the global g_picker, which the listing, drawing and
// finishing calls then work on. Because that state outlives a test, those that use it hold a
// PickerReset, whose destructor puts back a fresh BuiltinPicker even when an ASSERT returns early.
// The request-building test works on returned PickRequest values and needs no reset.
struct PickerReset {
  ~PickerReset() { g_picker = BuiltinPicker{}; }
};

TEST(Picker, FilterPatterns) {
  PickerReset reset;
  g_picker.filters = {"*.gba"};
  // "gba" fails because the pattern's dot is missing, and "x.gba.bak" because the suffix must end
  // the name. Case is ignored and a folder in front does no harm.
  struct Case {
    const char* name;
    bool match;
  } const cases[] = {{"game.GBA", true}, {"x.gba", true}, {"gba", false}, {"x.gba.bak", false}, {"/a/b/c.gba", true}};
  for (const Case& c : cases) EXPECT_EQ(builtin_picker_matches(c.name), c.match) << c.name;
  // Filters are alternatives: "*.sav" rejects anything.bin, but a catch-all beside it lets the
  // file through.
  for (const char* all : {"*", "*.*", ""}) {
    g_picker.filters = {"*.sav", all};
    EXPECT_TRUE(builtin_picker_matches("anything.bin")) << all;
  }
  // A pattern without a star must equal the whole file name, compared without its folder and
  // without regard to case.
  g_picker.filters = {"exact.bin"};
  EXPECT_TRUE(builtin_picker_matches("/x/EXACT.bin"));
  EXPECT_FALSE(builtin_picker_matches("/x/exact.bin2"));
  g_picker.filters.clear();
  EXPECT_TRUE(builtin_picker_matches("whatever"));
}

TEST(Picker, ListingPutsFoldersFirstByLowerCaseName) {
  PickerReset reset;
  lt::TempDir dir;
  // A folder whose name fits the filter must still be listed as a folder. Zeta does not fit and is
  // listed too, since filters apply to files. By plain byte order Zeta would come before roms.gba;
  // lower-casing puts it after.
  fs::create_directory(dir.path() / "roms.gba");
  fs::create_directory(dir.path() / "Zeta");
  for (const char* f : {"b.gba", "A.gba", "c.txt", "d.GBA"}) lt::write_text(dir.path() / f, "x");
  fs::create_symlink(dir.path() / "b.gba", dir.path() / "link.gba");
  // A link to a real file is listed like a file, while one whose target is missing is left out.
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling.gba");
  g_picker.filters = {"*.gba"};
  std::vector<PickerEntry> entries;
  ASSERT_TRUE(builtin_picker_list(dir.str(), 0, &entries));
  std::vector<std::string> names;
  for (const PickerEntry& e : entries) names.push_back((e.is_folder ? "[F]" : "") + e.path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"[F]roms.gba", "[F]Zeta", "A.gba", "b.gba", "d.GBA", "link.gba"}));
  // Mode 2 lists folders alone. The size of 2 also shows that the vector is replaced, not appended
  // to.
  ASSERT_TRUE(builtin_picker_list(dir.str(), 2, &entries));
  EXPECT_EQ(entries.size(), 2u);
  // A folder that cannot be listed returns false and also empties the vector, so the two earlier
  // entries do not linger.
  EXPECT_FALSE(builtin_picker_list(dir.str("nope"), 0, &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(Picker, RomRequestDefaultsAndStartPath) {
  lt::TempDir dir;
  lt::EnvGuard hint("KILN_DISC_HINT", std::nullopt);
  lt::Model m;
  // The null in the middle is skipped without ending the list, so a count of 3 gives two filters.
  const char* pats[] = {"*.gba", nullptr, "*.agb"};
  PickRequest r = rom_pick_request(m.m, "", pats, 3, nullptr, false);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.filters, (std::vector<std::string>{"*.gba", "*.agb"}));
  EXPECT_EQ(r.filter_label, "");
  EXPECT_EQ(r.start_path, "");
  // With a count of 0 the patterns are ignored even though the array is not null.
  EXPECT_TRUE(rom_pick_request(m.m, "t", pats, 0, "l", true).filters.empty());
  // A folder does not count as the ROM path; a file does.
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.str().c_str());
  EXPECT_EQ(rom_pick_request(m.m, "t", nullptr, 0, nullptr, false).start_path, "");
  lt::write_text(dir.path() / "g.gba", "x");
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.str("g.gba").c_str());
  EXPECT_EQ(rom_pick_request(m.m, "t", nullptr, 0, nullptr, false).start_path, dir.str("g.gba"));
}

TEST(Picker, OpenFinishAndCancel) {
  PickerReset reset;
  lt::TempDir dir;
  lt::write_text(dir.path() / "g.gba", "x");
  int calls = 0;
  std::string got = "unset";
  PickRequest r;
  r.start_path = dir.str("g.gba");
  r.filters = {"*.gba"};
  r.callback = [&](const char* p) {
    // Counting calls as well as storing the text shows that the callback ran exactly once, and
    // "(null)" sets a cancel apart from "unset", which means no call.
    ++calls;
    got = p ? p : "(null)";
  };
  open_builtin_picker(nullptr, std::move(r));
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");
  // A start path that names a file fills two fields: name gets the full path and folder gets its
  // parent.
  EXPECT_STREQ(g_picker.name, dir.str("g.gba").c_str());
  EXPECT_STREQ(g_picker.folder, dir.str().c_str());
  // Null stands for cancel: the callback still runs, with null, and the browser closes.
  builtin_picker_finish(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "(null)");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");
  // A new pick replaces a pending one without calling it.
  PickRequest a, b;
  // Adding 100 makes a stray call obvious; calls must still be 1 at the end. Request b has no
  // callback, so finishing it must also cope with an empty one.
  a.callback = [&](const char*) { calls += 100; };
  b.mode = 2;
  open_builtin_picker(nullptr, std::move(a));
  open_builtin_picker(nullptr, std::move(b));
  EXPECT_STREQ(g_picker.title, "Select folder");
  builtin_picker_finish("x");
  EXPECT_EQ(calls, 1);
}

// The browser drawn for real in a headless frame: the confirm rules.
class Browser : public ::testing::Test {
 protected:
  // Draws one frame and keeps its item log. The size and position calls must come before Begin to
  // apply to this window, and fixed values keep items in the same place from frame to frame. The
  // shared log is cleared after copying, so the next copy holds one frame's items.
  void draw() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(900, 700);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 700));
    ImGui::Begin("b", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw_builtin_rom_picker_contents(nullptr, h.theme(), false);
    ImGui::End();
    ImGui::Render();
    screens_item_log_saved = screens_item_log();
    screens_item_log().clear();
  }
  // Clicks the item with this exact label at its centre. ImGui buttons react to a release over the
  // item that was pressed, so hover, press and release each get a frame of their own.
  void press(const std::string& label) {
    draw();
    const LoggedItem* it = nullptr;
    for (const LoggedItem& i : screens_item_log_saved)
      if (i.label == label) it = &i;
    // A missing label ends press() but not the calling test, which goes on to its next line.
    ASSERT_NE(it, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    // The position must be read before the next draw(), which overwrites the vector that the item
    // pointer points into.
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
  }
  lt::Harness h;
  // The callback stored by open() captures this fixture; resetting g_picker at teardown drops it
  // before it can dangle.
  PickerReset reset;
  lt::TempDir dir;
  std::vector<LoggedItem> screens_item_log_saved;
  std::vector<std::string> results;
  void open(int mode, std::vector<std::string> filters = {}, const char* label = "") {
    PickRequest r;
    r.mode = mode;
    r.filters = std::move(filters);
    r.filter_label = label;
    r.start_path = dir.str();
    r.callback = [this](const char* p) { results.push_back(p ? p : "(null)"); };
    open_builtin_picker(nullptr, std::move(r));
  }
};

TEST_F(Browser, OpenNeedsAMatchingFile) {
  lt::write_text(dir.path() / "a.gba", "x");
  lt::write_text(dir.path() / "a.txt", "x");
  open(0, {"*.gba"}, "GBA ROM");
  // The name is set after open(), as if typed. The file exists but does not fit the filter, so it
  // must be refused.
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir.str("a.txt").c_str());
  press("Use selected file");
  EXPECT_STREQ(g_picker.error, "Select an existing file matching: GBA ROM");
  EXPECT_TRUE(results.empty());
  // In ImGui the text after ## is part of the ID and is not shown; here it is the full path.
  // Clicking an entry fills in the name, and the button must still confirm it.
  press("a.gba##" + dir.str("a.gba"));
  EXPECT_STREQ(g_picker.name, dir.str("a.gba").c_str());
  press("Use selected file");
  EXPECT_EQ(results, (std::vector<std::string>{dir.str("a.gba")}));
  EXPECT_FALSE(g_picker.open);
}

TEST_F(Browser, SaveOverAnExistingFileAsksFirst) {
  lt::write_text(dir.path() / "s.sav", "x");
  open(1);
  // A bare name is joined to the current folder, so the result is the full path of s.sav.
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", "s.sav");
  press("Save here");
  EXPECT_STREQ(g_picker.error, "That file already exists. Press Overwrite to replace it.");
  // The first press changes nothing but the message and the button, which now reads "Overwrite";
  // the callback has not run yet.
  press("Overwrite");
  EXPECT_EQ(results, (std::vector<std::string>{dir.str("s.sav")}));
  open(1);
  g_picker.name[0] = '\0';
  press("Save here");
  EXPECT_STREQ(g_picker.error, "Type a file name to save as.");
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", "nofolder/x.sav");
  press("Save here");
  EXPECT_STREQ(g_picker.error, "That folder does not exist.");
}

TEST_F(Browser, FolderModeAndCancel) {
  fs::create_directory(dir.path() / "sub");
  open(2);
  // Clicking a folder entry enters it and does not choose it, so nothing is reported yet.
  press("[Folder] sub##" + dir.str("sub"));
  EXPECT_STREQ(g_picker.folder, dir.str("sub").c_str());
  press("Up");
  EXPECT_STREQ(g_picker.folder, dir.str().c_str());
  // A folder that does not exist is refused and the browser stays open, so the single result comes
  // from Cancel.
  std::snprintf(g_picker.folder, sizeof g_picker.folder, "%s", dir.str("gone").c_str());
  press("Use this folder");
  EXPECT_STREQ(g_picker.error, "Open an existing folder first.");
  press("Cancel");
  EXPECT_EQ(results, (std::vector<std::string>{"(null)"}));
}

}  // namespace
