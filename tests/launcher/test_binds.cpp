// The generic keybinds file, the KeyMap hotkeys with the INI key writer, and
// the binding hub on the Game Boy Advance profile, down to the game window's
// reader of the same files.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_input.h"
#include "host/input_config.h"
#include "launcher/binds.h"
#include "support.h"

namespace {

// Runs the binding code against real files in a temporary working folder and checks both the text
// on disk and the values in memory. The early tests drive the process-wide button table through
// init, set, save and get, then come the INI key writer and the hotkeys. The hub tests join these
// through the model's labels, and the last one reads the same folder with the game window's
// parser. The button table outlives a test, so the fixture forgets it first; tests also forget it
// in between to force a fresh read from disk.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode keeps line endings as given, which the rows with \r\n depend on.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The stored default file serves as the expected text, and the hub test also edits a copy of it to
// describe a single changed binding.
std::string golden() { return slurp(std::string(GK_LAUNCHER_TEST_DATA) + "/keybinds_default.ini"); }

// Every test runs in a fresh folder with the process-wide tables reset.
class Binds : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_, so the folder exists by the time the working directory moves
  // into it. The two path globals are emptied so that a path stored by an earlier test cannot
  // carry over.
  Binds() : cwd_(dir_.str()) {
    kilnui_keybinds_forget();
    g_launcher_config_path[0] = g_launcher_keybinds_path[0] = '\0';
  }
  void use_tag(const char* tag) { model->system = launcher_system_profile_by_tag(tag); }
  lt::TempDir dir_;
  lt::CwdGuard cwd_;
  lt::Model model;
};

// Besides the contents, this checks that the call reports the new file on stdout and leaves no
// .tmp file behind.
TEST_F(Binds, MissingFileIsCreatedAtTheDefaultsByteForByte) {
  testing::internal::CaptureStdout();
  EXPECT_NE(kilnui_keybinds_init(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  EXPECT_EQ(slurp("keybinds.ini"), golden());
  EXPECT_FALSE(std::filesystem::exists("keybinds.ini.tmp"));
}

// Only the folder part of the argument matters: sub/game.gba is never created, yet the keybinds
// file appears in sub. A bare file name means the working directory.
TEST_F(Binds, InitPathBesideAFile) {
  std::filesystem::create_directory("sub");
  EXPECT_NE(kilnui_keybinds_init("sub/game.gba"), 0);
  EXPECT_STREQ(kilnui_keybinds_path(), "sub/keybinds.ini");
  EXPECT_TRUE(std::filesystem::exists("sub/keybinds.ini"));
  kilnui_keybinds_forget();
  EXPECT_NE(kilnui_keybinds_init("game.gba"), 0);
  EXPECT_STREQ(kilnui_keybinds_path(), "keybinds.ini");
}

// Codes are SDL scancodes and indices follow the order of the file: a, b, x, y, l, r, start,
// select, up and so on. The defaults for a and b are 27 (X) and 29 (Z), so a row expecting one of
// these shows that its line was ignored. An unknown key name differs from an ignored line: "b =
// Nonsense" gives 0, which means unbound, and not 29.
TEST_F(Binds, LoadTable) {
  struct Case {
    const char* file;
    int player;
    unsigned index;
    int code;
  } cases[] = {
      {"[player1]\nA = Left Shift\n", 1, 0, 225},   // key case-insensitive, SDL name
      {"[player1]\na = lshift\n", 1, 0, 225},       // alias
      {"[player1]\na = LSHIFT\n", 1, 0, 225},       // alias after lower-casing
      {"[player1]\na = esc\n", 1, 0, 41},           //
      {"[Player1]\na = Q\n", 1, 0, 27},             // section names are case-sensitive
      {"a = Q\n[player1]\n", 1, 0, 27},             // before any header: ignored
      {"[player1]\nstart = None\n", 1, 6, 0},       //
      {"[player1]\nstart =\n", 1, 6, 0},            // empty value unbinds
      {"[player1]\nb = Z # note\n", 1, 1, 0},       // no comments after a value
      {"[player1]\nb = Nonsense\n", 1, 1, 0},       //
      {"[player1]\nb = Q\nb = W\n", 1, 1, 26},      // last one wins
      {"[player1]\nzz = Q\nb\n", 1, 1, 29},         // other keys and '='-less lines
      {"; x\n# y\n[player2]\na = Q\n", 2, 0, 20},   //
      {"[player2]\na = Q\n", 2, 1, 29},             // others keep their values
      {"[player2]\na = Q\n", 1, 0, 27},             // player 1 untouched
      {"  [player1]  \n\t up\t=\tI \n", 1, 8, 12},  // trimmed
  };
  for (const Case& c : cases) {
    // Each row must start from the defaults; otherwise a binding from the row before could satisfy
    // or spoil the next check.
    kilnui_keybinds_forget();
    spit("keybinds.ini", c.file);
    testing::internal::CaptureStdout();
    EXPECT_NE(kilnui_keybinds_init(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n") << c.file;
    EXPECT_EQ(kilnui_keybinds_get_button(c.player, c.index), c.code) << c.file;
  }
}

// Read normally, the first long line would trim to "b = x" and give 27, so the 29 shows it was
// dropped. The short line after it must still count, which gives a the code 20, so skipping ends
// at the newline. The default 82 for up shows that the second long line was dropped too.
TEST_F(Binds, OverlongLineIsSkippedWhole) {
  // The tail of the long line would read "a = Q" if it were cut into pieces.
  spit("keybinds.ini",
       "[player1]\nb = " + std::string(300, ' ') + "x\na = Q\n" + "up = " + std::string(300, 'k') + "a = Q\n");
  kilnui_keybinds_init(nullptr);
  EXPECT_EQ(kilnui_keybinds_get_button(1, 1), 29);
  EXPECT_EQ(kilnui_keybinds_get_button(1, 0), 20);
  EXPECT_EQ(kilnui_keybinds_get_button(1, 8), 82);
}

// The table holds a mouse code such as 513 in memory, but the file has no spelling for it. Saving
// writes None, so after a reload the button reads 0. Code 600, which has no key name, is written
// the same way.
TEST_F(Binds, MouseAndUnboundCodesWriteNone) {
  kilnui_keybinds_init(nullptr);
  kilnui_keybinds_set_button(1, 0, 513);
  kilnui_keybinds_set_button(1, 1, 0);
  kilnui_keybinds_set_button(1, 2, 600);
  EXPECT_EQ(kilnui_keybinds_get_button(1, 0), 513);
  kilnui_keybinds_save();
  const std::string text = slurp("keybinds.ini");
  EXPECT_NE(text.find("[player1]\na       = None\nb       = None\nx       = None\n"), std::string::npos);
  kilnui_keybinds_forget();
  kilnui_keybinds_init(nullptr);
  EXPECT_EQ(kilnui_keybinds_get_button(1, 0), 0);
}

// The sixteen buttons are 0 to 15, so 16 is the first bad index: its name is "?" and its code
// reads 0, the same as unbound. The fallback to player 1 also holds for the reset, where player 0
// restores code 27 over the 5 set through player 7.
TEST_F(Binds, IndicesAndPlayers) {
  EXPECT_EQ(kilnui_keybinds_button_count(), 16u);
  EXPECT_STREQ(kilnui_keybinds_button_name(15), "r3");
  EXPECT_STREQ(kilnui_keybinds_button_name(16), "?");
  EXPECT_EQ(kilnui_keybinds_get_button(1, 16), 0);
  kilnui_keybinds_set_button(1, 16, 5);  // ignored
  kilnui_keybinds_set_button(7, 0, 5);   // any player but 2 is player 1
  EXPECT_EQ(kilnui_keybinds_get()[0].codes[0], 5);
  EXPECT_EQ(kilnui_keybinds_get()[1].codes[0], 27);
  kilnui_keybinds_reset_player(0);
  EXPECT_EQ(kilnui_keybinds_get()[0].codes[0], 27);
}

// The mask has its own bit order, from b at 0x800 down to r at 0x001, unlike the order in the
// file. Each row holds one key and expects one bit, or none for Q. Both players give the same mask
// because their defaults are equal.
TEST_F(Binds, PlayerMask) {
  struct Case {
    SDL_Scancode held;
    unsigned mask;
  } cases[] = {
      {SDL_SCANCODE_Z, 0x800},  // b
      {SDL_SCANCODE_A, 0x400},  // y
      {SDL_SCANCODE_RSHIFT, 0x200}, {SDL_SCANCODE_RETURN, 0x100}, {SDL_SCANCODE_UP, 0x080}, {SDL_SCANCODE_DOWN, 0x040},
      {SDL_SCANCODE_LEFT, 0x020},   {SDL_SCANCODE_RIGHT, 0x010},  {SDL_SCANCODE_X, 0x008},  // a
      {SDL_SCANCODE_S, 0x004},                                                              // x
      {SDL_SCANCODE_C, 0x002},                                                              // l
      {SDL_SCANCODE_V, 0x001},                                                              // r
      {SDL_SCANCODE_Q, 0},                                                                  // l2 is not in the mask
  };
  for (const Case& c : cases) {
    unsigned char state[SDL_NUM_SCANCODES] = {};
    state[c.held] = 1;
    EXPECT_EQ(kilnui_keybinds_read_player(state, 1), c.mask) << c.held;
    EXPECT_EQ(kilnui_keybinds_read_player(state, 2), c.mask) << c.held;
  }
  unsigned char none[SDL_NUM_SCANCODES] = {};
  // An unbound button has code 0, which would index this slot. With b unbound on the next line, a
  // plain lookup would report b as held and return 0x800.
  none[0] = 1;  // an unbound button never counts
  kilnui_keybinds_set_button(1, 1, 0);
  EXPECT_EQ(kilnui_keybinds_read_player(none, 1), 0u);
  // A null key state is accepted and counts as nothing held.
  EXPECT_EQ(kilnui_keybinds_read_player(nullptr, 1), 0u);
}

// The writer matches section and key names in any case but whole, so TurboToggle is not taken for
// Turbo. A live line is replaced before a commented one; if only "# Turbo = Q" exists, that line
// becomes the setting. The key is written as the caller spells it, and a note after the old value
// is lost.
TEST_F(Binds, IniKeyWriterTable) {
  struct Case {
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    // A new key goes after the last non-blank line of its section, so "Turbo = Tab" lands right
    // below "Pause = P" and above the empty line. A missing section is added at the end with one
    // blank line before it, not two if one is there already. The result uses \n throughout and
    // ends with one, even when the input had \r\n or no final newline. A null value writes an
    // empty one.
    const char* after;
  } cases[] = {
      {nullptr, "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
      {"", "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
      {"[KeyMap]\n# Turbo = Q\nPause = P\n", "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\nPause = P\n"},
      {"[KeyMap]\n#Turbo=Q\nTurbo = Q\n", "KeyMap", "Turbo", "Tab", "[KeyMap]\n#Turbo=Q\nTurbo = Tab\n"},
      {"[KeyMap]\nTurboToggle = F9\nTurbo\t= Q # old\n", "KeyMap", "turbo", "Tab",
       "[KeyMap]\nTurboToggle = F9\nturbo = Tab\n"},
      {"[keymap]\nPause = P\n\n[Other]\nTurbo = Z\n", "KeyMap", "Turbo", "Tab",
       "[keymap]\nPause = P\nTurbo = Tab\n\n[Other]\nTurbo = Z\n"},
      {"[A]\nTurbo = Z\n[KeyMap]\n", "KeyMap", "Turbo", "Tab", "[A]\nTurbo = Z\n[KeyMap]\nTurbo = Tab\n"},
      {"[A]\r\nx = 1\r\n", "KeyMap", "Turbo", nullptr, "[A]\nx = 1\n\n[KeyMap]\nTurbo = \n"},
      {"[A]\nx = 1\n\n", "KeyMap", "Turbo", "Tab", "[A]\nx = 1\n\n[KeyMap]\nTurbo = Tab\n"},
      {"[A]\nx = 1", "A", "x", "2", "[A]\nx = 2\n"},
  };
  for (const Case& c : cases) {
    // Without this, a row that expects to start with no file could find an earlier row's output.
    std::filesystem::remove("c.ini");
    if (c.before) spit("c.ini", c.before);
    EXPECT_TRUE(launcher_ini_kv_write("c.ini", c.section, c.key, c.value));
    EXPECT_EQ(slurp("c.ini"), c.after) << (c.before ? c.before : "(none)");
  }
}

// A line break in any part would add lines of its own, here a section header [Evil]. Such a call
// returns false and leaves the file as it was. A missing folder also makes the write fail.
TEST_F(Binds, IniKeyWriterRefusesLineBreaks) {
  spit("c.ini", "[KeyMap]\nTurbo = Tab\n");
  EXPECT_FALSE(launcher_ini_kv_write("c.ini", "KeyMap", "Turbo", "Q\n[Evil]"));
  EXPECT_FALSE(launcher_ini_kv_write("c.ini", "KeyMap", "Tur\rbo", "Q"));
  EXPECT_FALSE(launcher_ini_kv_write("c.ini", "Key\nMap", "Turbo", "Q"));
  EXPECT_EQ(slurp("c.ini"), "[KeyMap]\nTurbo = Tab\n");
  EXPECT_FALSE(launcher_ini_kv_write("missing/c.ini", "KeyMap", "Turbo", "Q"));
}

// Different modifier bits can give one name: 0x0040 and 0x0080 both read Ctrl, 0x0001 and 0x0002
// both read Shift, and 0x1000 leaves no trace. With keycode 0, or one without a name, the
// modifiers are dropped; the file then says None while the label says (unbound).
TEST_F(Binds, HotkeyTextsAndLabels) {
  use_tag("gba");
  struct Case {
    unsigned index;
    int keycode;
    unsigned mods;
    const char* text;
    const char* label;
  } cases[] = {
      {1, SDLK_F5, 0x0040 | 0x0001, "Ctrl+Shift+F5", "Ctrl+Shift+F5"},
      {0, SDLK_RETURN, 0x0100 | 0x0080, "Ctrl+Alt+Return", "Ctrl+Alt+Return"},
      {2, SDLK_p, 0x0002 | 0x1000, "Shift+P", "Shift+P"},
      {4, 0, 0x0040, "None", "(unbound)"},
      {9, 0x7fffffff, 0x0040, "None", "(unbound)"},
  };
  for (const Case& c : cases) {
    launcher_binds_set_hotkey(model.m, c.index, c.keycode, c.mods);
    EXPECT_EQ(slurp("config.ini").find(std::string(kHotkeyKey[c.index]) + " = " + c.text + "\n") != std::string::npos,
              true)
        << c.text;
    EXPECT_STREQ(model->hotkey_labels[c.index], c.label);
  }
  launcher_binds_set_hotkey(model.m, 18, SDLK_a, 0);  // ignored
  // The labels are now rebuilt from the file and must match what the setter showed. Hotkey 7 was
  // never written, so it shows its default.
  launcher_binds_read_hotkeys(model.m);
  EXPECT_STREQ(model->hotkey_labels[1], "Ctrl+Shift+F5");
  EXPECT_STREQ(model->hotkey_labels[4], "(unbound)");
  EXPECT_STREQ(model->hotkey_labels[7], "Keypad +");
}

// Section and key names match in any case here, and a # note after a value is cut off, both unlike
// the keybinds file. An empty value, none and (UNBOUND) all unbind. Keys under [Other] and
// [KeyMapX] and the commented Rewind line are ignored, so Turbo stays at Tab and Rewind at F8. Of
// the two TurboToggle lines the last one counts.
TEST_F(Binds, KeyMapReader) {
  spit("config.ini",
       "[Other]\nTurbo = Z\n"
       "[keymap]\n  fullscreen = F11 # note\nPause=\nReset = none\nVolumeUp = (UNBOUND)\n"
       "# Rewind = F1\nTurboToggle = F2\nTurboToggle = F3\nNoSuch = 1\n"
       "[KeyMapX]\nDisplayPerf = Q\n");
  launcher_binds_read_hotkeys(model.m);
  EXPECT_STREQ(model->hotkey_labels[0], "F11");
  EXPECT_STREQ(model->hotkey_labels[1], "(unbound)");
  EXPECT_STREQ(model->hotkey_labels[2], "(unbound)");
  EXPECT_STREQ(model->hotkey_labels[4], "Tab");
  // An empty default shows as empty text, which is distinct from the (unbound) of a key the file
  // clears.
  EXPECT_STREQ(model->hotkey_labels[5], "");
  EXPECT_STREQ(model->hotkey_labels[7], "(unbound)");
  EXPECT_STREQ(model->hotkey_labels[9], "F");
  EXPECT_STREQ(model->hotkey_labels[14], "F8");
  EXPECT_STREQ(model->hotkey_labels[17], "F3");
}

// A host whose game has hotkey defaults of its own hands them over as the
// game's key names and texts: every hotkey the settings page shows for this
// game then reads as the game window will parse it (Volume up and down are
// unbound there), and a key the host leaves out keeps the launcher's default.
TEST_F(Binds, HotkeyDefaultsComeFromTheGamesOwnTable) {
  use_tag("gba");
  std::vector<const char*> pairs;
  for (int i = 0; i < gbakiln::kHotkeyCount; ++i) {
    pairs.push_back(gbakiln::kHotkeyNames[i]);
    pairs.push_back(gbakiln::kHotkeyDefaults[i]);
  }
  // The list alternates name and text without a count, so a null entry marks its end.
  pairs.push_back(nullptr);
  // The pointer into pairs is taken after the last push_back, as growing the vector could move its
  // storage. pairs and keys must both outlive the reads below.
  const LauncherConfigKeys keys = {pairs.data(), "Launcher", "skip_launcher"};
  launcher_binds_read_hotkeys(model.m);
  EXPECT_STREQ(model->hotkey_labels[7], "Keypad +");  // no host table: the launcher's own
  model->config_keys = &keys;
  launcher_binds_read_hotkeys(model.m);
  int shown = 0;
  for (int i = 0; i < kLauncherHotkeys; ++i) {
    // Only hotkeys whose bit is set in the profile's mask are compared with the game's table.
    if (!(model->system->hotkey_mask & (1u << i))) continue;
    ++shown;
    int host = -1;
    for (int j = 0; j < gbakiln::kHotkeyCount; ++j)
      if (std::strcmp(gbakiln::kHotkeyNames[j], kHotkeyKey[i]) == 0) host = j;
    ASSERT_GE(host, 0) << kHotkeyKey[i] << " is shown but the game has no such hotkey";
    const gbakiln::HotkeyBinding want = gbakiln::parse_hotkey(gbakiln::kHotkeyDefaults[host]);
    // Both texts go through the game's own parser, so the test compares the key and modifiers they
    // mean and not how they are spelled.
    const gbakiln::HotkeyBinding got = gbakiln::parse_hotkey(model->hotkey_labels[i]);
    EXPECT_EQ(got.keycode, want.keycode) << kHotkeyKey[i] << ": " << model->hotkey_labels[i];
    EXPECT_EQ(got.mods, want.mods) << kHotkeyKey[i];
  }
  // Keeps the loop from passing without comparing anything, as it would if the mask were empty.
  EXPECT_EQ(shown, 8);
  EXPECT_STREQ(model->hotkey_labels[7], "");
  EXPECT_STREQ(model->hotkey_labels[8], "");
  EXPECT_STREQ(model->hotkey_labels[14], "F8");  // the game has no Rewind hotkey
  // The file still wins over either default.
  spit("config.ini", "[KeyMap]\nVolumeUp = Keypad +\n");
  launcher_binds_read_hotkeys(model.m);
  EXPECT_STREQ(model->hotkey_labels[7], "Keypad +");
  EXPECT_STREQ(model->hotkey_labels[8], "");
}

// The hub numbers buttons in its own order, starting with Up, so each call is translated to a file
// entry: hub button 6 is l, which has index 4 in the file.
TEST_F(Binds, GbaHubBindsThroughTheGenericFile) {
  use_tag("gba");
  launcher_binds_load(model.m, nullptr, "elsewhere/keys.ini");  // the host's path is not used for gba
  EXPECT_EQ(slurp("keybinds.ini"), golden());
  EXPECT_STREQ(model->key_labels[0][0], "Up");
  EXPECT_STREQ(model->key_labels[0][4], "X");
  EXPECT_STREQ(model->key_labels[1][9], "Right Shift");
  EXPECT_STREQ(model->hotkey_labels[0], "Alt+Return");

  launcher_binds_set_button(model.m, 1, 6, SDL_SCANCODE_Q);
  EXPECT_STREQ(model->key_labels[0][6], "Q");
  std::string want = golden();
  const size_t p1 = want.find("[player1]");
  // The search starts at the [player1] header so that this player's line is the one edited. The
  // replaced text "l       = C" is 11 characters long, and comparing the whole file shows that
  // nothing else changed.
  want.replace(want.find("l       = C", p1), 11, "l       = Q");
  EXPECT_EQ(slurp("keybinds.ini"), want);

  // Out of range: nothing changes.
  launcher_binds_set_button(model.m, 3, 0, SDL_SCANCODE_W);
  launcher_binds_set_button(model.m, 1, 10, SDL_SCANCODE_W);
  launcher_binds_set_button(model.m, 0, 0, SDL_SCANCODE_W);
  // Player 1 and button 0 are valid, so it is the slot setter itself that leaves the file alone
  // under this profile.
  for (int slot = 0; slot < 2; ++slot) launcher_binds_set_button_slot(model.m, 1, 0, slot, SDL_SCANCODE_W);
  EXPECT_EQ(slurp("keybinds.ini"), want);

  // A refresh must fill only the rows of the two players, so the marker in the third row has to
  // survive.
  std::strcpy(model->key_labels[2][0], "keep");
  launcher_binds_refresh(model.m);
  EXPECT_STREQ(model->key_labels[2][0], "keep");

  launcher_binds_set_button(model.m, 2, 0, 0);
  EXPECT_STREQ(model->key_labels[1][0], "(unbound)");
  EXPECT_NE(slurp("keybinds.ini")
                .find("[player2]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\n"
                      "r       = V\nstart   = Return\nselect  = Right Shift\nup      = None\n"),
            std::string::npos);
  // The label can name a mouse button although the keybinds file can only store None for it.
  launcher_binds_set_button(model.m, 2, 9, 513);
  EXPECT_STREQ(model->key_labels[1][9], "Mouse1");

  // Sets all sixteen entries, including those the hub does not show, so the reset has to restore
  // the hidden ones too. The file must then equal want, which still has Q for player 1's l, so
  // only player 2 was reset.
  for (unsigned i = 0; i < 16; ++i) kilnui_keybinds_set_button(2, i, SDL_SCANCODE_K);
  launcher_binds_reset_player(model.m, 2);
  EXPECT_EQ(slurp("keybinds.ini"), want);
  EXPECT_STREQ(model->key_labels[1][0], "Up");
}

// With twelve buttons the hub order differs from the gba one: 6 is x and 11 is select, which is
// index 7 in the file. An unknown tag must behave the same as snes.
TEST_F(Binds, SnesAndUnknownTagsShowTwelveButtons) {
  for (const char* tag : {"snes", "no-such-console"}) {
    model->system = launcher_system_profile_by_tag(tag);
    kilnui_keybinds_forget();
    // The first pass saves K for select. Both the table and the file must go, or the second pass
    // would load K where it expects Right Shift.
    std::filesystem::remove("keybinds.ini");
    launcher_binds_load(model.m, nullptr, nullptr);
    EXPECT_STREQ(model->key_labels[0][6], "S") << tag;
    EXPECT_STREQ(model->key_labels[0][11], "Right Shift") << tag;
    launcher_binds_set_button(model.m, 1, 11, SDL_SCANCODE_K);
    EXPECT_EQ(kilnui_keybinds_get_button(1, 7), SDL_SCANCODE_K) << tag;
  }
}

// The launcher's writers and the game window's reader over one folder: the
// loop a player goes through when rebinding Up and Fullscreen.
TEST_F(Binds, GameWindowReadsWhatTheHubWrote) {
  use_tag("gba");
  launcher_binds_load(model.m, nullptr, nullptr);
  launcher_binds_set_button(model.m, 1, 0, SDL_SCANCODE_I);
  launcher_binds_set_hotkey(model.m, 0, SDLK_F10, 0);
  // The Ctrl and Shift bits go through the text "Ctrl+Shift+P", so the reader gets back its own
  // general modifier flags and not the bits passed here.
  launcher_binds_set_hotkey(model.m, 2, SDLK_p, 0x0040 | 0x0001);
  launcher_binds_set_hotkey(model.m, 4, 0, 0);

  gbakiln::InputBindings b = gbakiln::InputBindings::defaults();
  gbakiln::load_input_config(b, dir_.str().c_str(), true, 4);
  // The game numbers its keys in yet another order: Up is button 0 in the hub, index 8 in the
  // keybinds file and 6 here.
  EXPECT_EQ(b.keys[6], SDL_SCANCODE_I);  // Up
  EXPECT_EQ(b.keys[0], SDL_SCANCODE_X);  // A unchanged
  EXPECT_EQ(b.keys[9], SDL_SCANCODE_C);  // L
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyFullscreen].keycode, SDLK_F10);
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyFullscreen].mods, 0);
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyPause].keycode, SDLK_p);
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyPause].mods, gbakiln::kModCtrl | gbakiln::kModShift);
  // Turbo was cleared with keycode 0 and written as None, which the game must read back as no key.
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyTurbo].keycode, 0);
}

}  // namespace
