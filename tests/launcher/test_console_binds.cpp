// The Game Boy, NES and Genesis binding files through the binding hub: each
// change lands in the file and the key its runtime reads, other lines stay.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/binds.h"
#include "support.h"

namespace {

// Checks binding files for three consoles by writing them, loading them through the hub, changing
// bindings and comparing the text on disk. Each test runs in its own temporary directory, because
// the file names are relative. The console modules keep what they have parsed between calls, so
// they are told to forget before each test, and again wherever a test must prove that a value was
// really saved. The hub counts players from 1 while the modules and the label arrays count from 0.
std::string slurp(const std::string& path) {
  // Binary mode keeps line ends as they are on disk, so a carriage return the writer left behind
  // would show up in the comparisons.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream closes on return, so the text is on disk before a loader opens the file.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ConsoleBinds : public ::testing::Test {
 protected:
  // The directory change comes first in the initialiser list, and the forget calls drop state that
  // an earlier test in the same process may have left.
  ConsoleBinds() : cwd_(dir_.str()) {
    kui_gb_binds_forget();
    kui_nes_binds_forget();
    kui_genesis_binds_forget();
    kilnui_keybinds_forget();
  }
  // With no path the hub picks the console's own file in the current directory: runtime_prefs.ini,
  // keybinds.ini or settings.ini.
  void load(const char* tag, const char* path = nullptr) {
    model->system = launcher_system_profile_by_tag(tag);
    launcher_binds_load(model.m, nullptr, path);
  }
  // The order of these members matters: cwd_ is built from dir_, and on the way out the guard is
  // destroyed before the directory it points into.
  lt::TempDir dir_;
  lt::CwdGuard cwd_;
  lt::Model model;
};

TEST_F(ConsoleBinds, GameBoyDuplicateResolutionTable) {
  // Numbers are SDL scancodes, and a result of 0 means unbound. In the first file Select's slot 1
  // claims 82, the default of Up, so Up loses it. In the third file, key 10 stays with Select
  // (action 7) in slot 0 although B (action 5) has the lower number, because B holds it in slot 1.
  struct Case {
    const char* file;
    int action, slot, want;
  } cases[] = {
      // The slot away from its default keeps the key.
      {"keyboard.select.1=key:82\n", 0, 0, 0},
      {"keyboard.select.1=key:82\n", 7, 1, 82},
      // Same key on both slots, no default: slot 0 keeps it.
      {"keyboard.select.0=key:10\nkeyboard.select.1=key:10\n", 7, 0, 10},
      {"keyboard.select.0=key:10\nkeyboard.select.1=key:10\n", 7, 1, 0},
      // Slot 0 beats slot 1 before the lower action wins.
      {"keyboard.b.1=key:10\nkeyboard.select.0=key:10\n", 7, 0, 10},
      {"keyboard.b.1=key:10\nkeyboard.select.0=key:10\n", 5, 1, 0},
      {"[x]\n  keyboard.a.0 = none\n", 4, 0, 0},
      {"keyboard.A.0=key:5\nkeyboard.a.0=junk\n", 4, 0, 29},  // case-sensitive keys; other values keep the slot
  };
  for (const Case& c : cases) {
    spit("p.ini", c.file);
    // The same path is rewritten for every case with no forget between, so init has to read the
    // file afresh.
    kui_gb_binds_init("p.ini");
    EXPECT_EQ(kui_gb_binds_get_slot("p.ini", c.action, c.slot), c.want) << c.file;
  }
}

TEST_F(ConsoleBinds, GameBoyHubWritesBothSlotsInPlace) {
  // Mixed line ends and spaces around the equals sign are deliberate input: the saved text checked
  // below has neither.
  spit("runtime_prefs.ini", "# prefs\r\n[keys]\nkeyboard.up.1 = key:26\nvolume=3\n");
  load("gbc");
  EXPECT_STREQ(model->key_labels[0][0], "Up");
  EXPECT_STREQ(model->alt_key_labels[0][0], "W");
  launcher_binds_set_button_slot(model.m, 1, 0, 1, SDL_SCANCODE_UP);  // takes Up from slot 0
  EXPECT_STREQ(model->key_labels[0][0], "(unbound)");
  EXPECT_STREQ(model->alt_key_labels[0][0], "Up");
  // Action 7 is Select. Its default 42 in the saved text below shows that 600 was not stored.
  launcher_binds_set_button(model.m, 1, 7, 600);  // out of the key range: refused
  // Player 2 has no bindings in this file, so Up must stay as player 1 left it.
  launcher_binds_set_button_slot(model.m, 2, 0, 0, 5);
  const std::string text = slurp("runtime_prefs.ini");
  // rfind with position 0 can match only at the very start, which makes this a prefix check. The
  // existing Up line is changed in place, and the missing ones follow after volume.
  EXPECT_EQ(text.rfind("# prefs\n[keys]\nkeyboard.up.1=key:82\nvolume=3\nkeyboard.up.0=none\n", 0), 0u) << text;
  EXPECT_TRUE(has(text, "keyboard.select.0=key:42\nkeyboard.select.1=key:229\n"));
  // Reading again from disk shows that the change was saved and not just held in memory.
  kui_gb_binds_forget();
  kui_gb_binds_init("runtime_prefs.ini");
  EXPECT_EQ(kui_gb_binds_get_slot("runtime_prefs.ini", 0, 1), 82);
  launcher_binds_reset_player(model.m, 1);
  EXPECT_STREQ(model->alt_key_labels[0][0], "W");
  EXPECT_TRUE(has(slurp("runtime_prefs.ini"), "keyboard.up.0=key:82\n"));
}

TEST_F(ConsoleBinds, NesNewFileAndHub) {
  // The directory is empty, so loading also creates the file with its defaults.
  load("nes");
  const std::string fresh = slurp("keybinds.ini");
  EXPECT_EQ(fresh.rfind("# NES Controller Keybinds\n", 0), 0u);
  EXPECT_TRUE(has(fresh, "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"));
  EXPECT_TRUE(has(fresh, "[zapper]\n"));
  EXPECT_TRUE(has(fresh, "toggle = Keypad 0\n"));
  EXPECT_TRUE(has(fresh, "[gamepad2]\na = a,b\n"));
  EXPECT_EQ(model->zapper_mouse, 1);
  EXPECT_STREQ(model->camera_labels[7], "Keypad -");
  EXPECT_STREQ(model->key_labels[1][0], "W");

  // Hub index 4 is the A button, although the file lists a first in its section.
  launcher_binds_set_button(model.m, 2, 4, SDL_SCANCODE_Q);
  EXPECT_STREQ(model->key_labels[1][4], "Q");
  EXPECT_TRUE(has(slurp("keybinds.ini"), "[player2]\na = Q\n"));
  // Player 3 has no default keys here, so a reset writes None rather than leaving the lines out.
  launcher_binds_reset_player(model.m, 3);
  EXPECT_TRUE(has(slurp("keybinds.ini"), "[player3]\nup = None\ndown = None\n"));
  // Inputs run from 0 to 7, so this call must change nothing.
  launcher_binds_set_button(model.m, 2, 8, SDL_SCANCODE_Q);  // no ninth input
  kui_nes_binds_forget();
  kui_nes_binds_init("keybinds.ini");
  EXPECT_EQ(kui_nes_binds_get("keybinds.ini", 1, 4), SDL_SCANCODE_Q);
  // Index 5, the B button, still has its default, scancode 15.
  EXPECT_EQ(kui_nes_binds_get("keybinds.ini", 1, 5), 15);
}

TEST_F(ConsoleBinds, NesOlderFileGainsCameraKeys) {
  // Key names are matched without regard to case, so A binds the button, while section names are
  // matched exactly.
  spit("nes.ini", "; mine\n[player1]\nA = LShift\n[Player2]\na = Q\n[zapper]\nmouse = Yes\ncrosshair = on\n");
  load("nes", "nes.ini");
  EXPECT_EQ(kui_nes_binds_get("nes.ini", 0, 4), 225);
  EXPECT_EQ(kui_nes_binds_get("nes.ini", 1, 4), 14);  // a capitalised section is not player 2's
  EXPECT_EQ(model->zapper_mouse, 1);
  // The word on does not switch the crosshair on.
  EXPECT_EQ(model->zapper_crosshair, 0);
  const std::string text = slurp("nes.ini");
  // Loading alone adds the camera section, and the older lines before it must survive unchanged.
  EXPECT_EQ(text.rfind("; mine\n[player1]\nA = LShift\n[Player2]\na = Q\n", 0), 0u);
  EXPECT_TRUE(has(text, "\n[camera]\nlook_up = Keypad 8\n"));
  EXPECT_TRUE(has(text, "toggle = Keypad 0\n"));
}

TEST_F(ConsoleBinds, GenesisSectionWriterKeepsTheRest) {
  // The section for player 2 is incomplete and is followed by blank lines and another section,
  // which shows where the writer puts missing keys.
  spit("settings.ini",
       "# runtime\r\n[video]\nscale = 3\n\n[input.p2]\nkey.Up = 99\nkey.y = 5\npad.Left = axis:0:-\n\n\n[audio]\nrate "
       "= 1\n");
  load("genesis");
  EXPECT_EQ(kui_genesis_binds_get_key("settings.ini", 1, 0), 99);
  EXPECT_EQ(kui_genesis_binds_get_key("settings.ini", 1, 9), 18);  // key.y is not key.Y
  int type, value, dir;
  kui_genesis_binds_get_pad("settings.ini", 1, 2, &type, &value, &dir);
  // Type 2 is an axis, and the minus sign becomes direction -1. With axis 0 that gives the label
  // leftx-.
  EXPECT_EQ(type, 2);
  EXPECT_EQ(dir, -1);
  EXPECT_STREQ(model->pad_labels[1][2], "leftx-");
  EXPECT_STREQ(model->pad_labels[1][0], "dpup");

  launcher_binds_set_button(model.m, 2, 4, SDL_SCANCODE_Q);
  EXPECT_STREQ(model->key_labels[1][4], "Q");
  // Missing keys go after the last line of the section, ahead of its trailing blank lines. Up is
  // already present, so Down is the first one added.
  const std::string text = slurp("settings.ini");
  EXPECT_EQ(text.rfind("# runtime\n[video]\nscale = 3\n\n[input.p2]\nkey.Up = 99\nkey.y = 5\npad.Left = axis:0:-\n"
                       "key.Down = 14\n",
                       0),
            0u)
      << text;
  EXPECT_TRUE(has(text, "key.A = 20\n"));
  EXPECT_TRUE(has(text, "pad.Mode = button:4\n\n\n[audio]\nrate = 1\n"));

  // Type 2 with value 3 is axis 3, and the direction 5 is written as a plain plus. The file had no
  // section for player 1, so one is created.
  launcher_binds_set_pad_button(model.m, 1, 11, 2, 3, 5);
  EXPECT_TRUE(has(slurp("settings.ini"), "\n[input.p1]\nkey.Up = 82\n"));
  EXPECT_TRUE(has(slurp("settings.ini"), "pad.Mode = axis:3:+\n"));
  // Type 0 unbinds the input, and the value and direction are ignored.
  launcher_binds_set_pad_button(model.m, 1, 11, 0, 3, 5);
  EXPECT_TRUE(has(slurp("settings.ini"), "pad.Mode = none\n"));
  EXPECT_STREQ(model->pad_labels[0][11], "(unbound)");

  // Index 2 is the third player, whose keys reset to 0 while the controller buttons get real
  // defaults.
  kui_genesis_binds_reset("settings.ini", 2);
  EXPECT_TRUE(has(slurp("settings.ini"), "[input.p3]\nkey.Up = 0\n"));
  EXPECT_TRUE(has(slurp("settings.ini"), "pad.Up = button:11\n"));
}

}  // namespace
