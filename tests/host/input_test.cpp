/*
 * Checks how text settings, key presses and gamepad state turn into bindings, matches and pulses.
 * The parsing, matching and pad tests are tables of inputs and expected results that print the
 * failing input. The file tests write INI text into a temporary directory, load it over the
 * built-in defaults and inspect the resulting bindings. A keycode or scancode of 0 means nothing
 * is bound, so a value that cannot be parsed ends as 0, while a setting that is absent keeps its
 * default.
 */
#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_input.h"
#include "host/input_config.h"

namespace gbakiln {
namespace {

// Parsing is all or nothing: "Shift+" and "Ctrl+NoSuchKey" must lose their valid prefix too,
// giving key 0 with mods 0. Prefixes combine as bits, so their order and repeats make no
// difference, and the plus sign in "Keypad +" belongs to the key name.
TEST(Hotkeys, Parse) {
  const struct {
    const char* text;
    int32_t key;
    uint16_t mods;
  } cases[] = {
      {"Alt+Return", SDLK_RETURN, kModAlt},
      {"Shift+P", SDLK_p, kModShift},
      {"Tab", SDLK_TAB, 0},
      {"Ctrl+Shift+P", SDLK_p, kModCtrl | kModShift},
      {"Shift+Ctrl+Shift+P", SDLK_p, kModCtrl | kModShift},
      {"Keypad +", SDLK_KP_PLUS, 0},
      {"", 0, 0},
      {"None", 0, 0},
      {"Shift+", 0, 0},
      {"Ctrl+NoSuchKey", 0, 0},
      {"shift+P", 0, 0},  // prefixes are case-sensitive
  };
  for (const auto& c : cases) {
    const HotkeyBinding b = parse_hotkey(c.text);
    EXPECT_EQ(b.keycode, c.key) << c.text;
    EXPECT_EQ(b.mods, c.mods) << c.text;
  }
}

TEST(Hotkeys, MatchByModifierGroup) {
  const HotkeyBinding shift_p = parse_hotkey("Shift+P");
  const struct {
    HotkeyBinding binding;
    int32_t key;
    // Raw SDL modifier state with separate left and right bits, unlike the side-neutral kMod bits
    // held in a binding.
    uint16_t mods;
    // The set of held modifier groups must equal the bound set. Either Shift satisfies Shift+P,
    // but adding Ctrl breaks the match, and plain P does not fire while Shift is down. An empty
    // binding must not match even key 0.
    bool match;
  } cases[] = {
      {shift_p, SDLK_p, KMOD_LSHIFT, true},
      {shift_p, SDLK_p, KMOD_RSHIFT, true},
      {shift_p, SDLK_p, 0, false},
      {shift_p, SDLK_p, KMOD_LSHIFT | KMOD_LCTRL, false},
      {shift_p, SDLK_p, KMOD_LSHIFT | KMOD_NUM | KMOD_CAPS, true},  // lock keys are not looked at
      {shift_p, SDLK_o, KMOD_LSHIFT, false},
      {parse_hotkey("P"), SDLK_p, KMOD_LSHIFT, false},
      {parse_hotkey("Alt+Return"), SDLK_RETURN, KMOD_RALT, true},
      {HotkeyBinding{}, 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hotkey_matches(c.binding, c.key, c.mods), c.match) << c.binding.keycode << " " << c.mods;
}

TEST(Hotkeys, Defaults) {
  const InputBindings b = InputBindings::defaults();
  EXPECT_EQ(b.hotkeys[kHotkeyFullscreen].keycode, SDLK_RETURN);
  EXPECT_EQ(b.hotkeys[kHotkeyPause].mods, kModShift);
  EXPECT_EQ(b.hotkeys[kHotkeyTurbo].keycode, SDLK_TAB);
  EXPECT_EQ(b.hotkeys[kHotkeyDisplayPerf].keycode, SDLK_f);
  // These hotkeys exist by name but start without a key, so a config file has to bind them before
  // they can fire.
  for (int unbound : {kHotkeyWindowBigger, kHotkeyWindowSmaller, kHotkeyVolumeUp, kHotkeyVolumeDown,
                      kHotkeySolarBrighter, kHotkeySolarDimmer, kHotkeySolarLive})
    EXPECT_EQ(b.hotkeys[unbound].keycode, 0) << kHotkeyNames[unbound];
  EXPECT_EQ(b.keys[0], SDL_SCANCODE_X);
  EXPECT_EQ(b.keys[2], SDL_SCANCODE_RSHIFT);
}

// Name lookup ignores case and has two different empty answers: "" for a known hotkey without a
// default key, and null for a name that is no hotkey, including an empty or null name.
TEST(Hotkeys, DefaultByKeyMapName) {
  const struct {
    const char* name;
    const char* binding;  // null: no such hotkey in the game window
  } cases[] = {{"Fullscreen", "Alt+Return"},
               {"pause", "Shift+P"},
               {"TURBO", "Tab"},
               {"DisplayPerf", "F"},
               {"WindowBigger", ""},
               {"WindowSmaller", ""},
               {"VolumeUp", ""},
               {"VolumeDown", ""},
               {"SolarLive", ""},
               {"Reset", nullptr},
               {"", nullptr},
               {nullptr, nullptr}};
  for (const auto& c : cases) {
    const char* got = hotkey_default(c.name);
    if (!c.binding) {
      EXPECT_EQ(got, nullptr) << (c.name ? c.name : "(null)");
    } else {
      // A null result ends the test here, before the string comparison.
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.binding) << c.name;
    }
  }
}

TEST(AssistPad, Codes) {
  PadState pad;
  pad.connected = true;
  pad.buttons[0] = true;  // A
  pad.axes[4] = 20000;    // left trigger
  pad.axes[1] = -20000;   // left stick up
  const struct {
    // Button codes are one above the array index, so code 1 reads buttons[0]. Axes have codes of
    // their own: 20000 on axis 4 sets 109, and -20000 on axis 1 sets 102 but not 103. Codes that
    // map to nothing, such as 0 or 99, read as not down.
    int code;
    bool down;
  } cases[] = {{1, true},    {2, false}, {109, true}, {108, false}, {102, true}, {103, false},
               {111, false}, {0, false}, {22, false}, {99, false},  {112, false}};
  for (const auto& c : cases) EXPECT_EQ(assist_pad_code_down(pad, c.code), c.down) << c.code;
  // buttons[0] is still true here, so the connected flag has to override leftover button state.
  pad.connected = false;
  EXPECT_FALSE(assist_pad_code_down(pad, 1));
}

TEST(Rewind, PulsesEvery500msWhileHeld) {
  // One object runs through all the steps, so each result depends on the rows before it and their
  // order matters. The press at 1000 pulses at once, 1499 is too early and 1500 is due. Releasing
  // at 2100 resets the wait, so the press at 2120 pulses although only 110 ms have passed since
  // the pulse at 2010.
  RewindPulse r;
  const struct {
    bool down;
    uint32_t t;
    bool pulse;
  } steps[] = {{true, 1000, true},  {true, 1016, false}, {true, 1499, false},  {true, 1500, true},
               {true, 1999, false}, {true, 2010, true},  {false, 2100, false}, {true, 2120, true}};
  for (const auto& s : steps) EXPECT_EQ(r.update(s.down, s.t), s.pulse) << s.t;
}

class InputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps the tests of this fixture out of each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("gk_input_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left, since a stale INI file would change the
    // results.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // following load(). An existing file of that name is replaced, which lets table loops reuse it.
  void write(const char* name, const std::string& text) { std::ofstream(dir / name) << text; }
  // Starts from fresh defaults on each call, so nothing carries over from one table row to the
  // next except the files in dir.
  InputBindings load(bool assist = true, int ff = 4) {
    InputBindings b = InputBindings::defaults();
    load_input_config(b, dir.c_str(), assist, ff);
    return b;
  }
  std::filesystem::path dir;
};

TEST_F(InputFiles, NoFilesKeepDefaults) {
  const InputBindings b = load();
  EXPECT_EQ(b.keys[0], SDL_SCANCODE_X);
  EXPECT_EQ(b.keys[2], SDL_SCANCODE_RSHIFT);
  EXPECT_EQ(b.ff_multiplier, 4);
}

// Key names ignore case, and "None" or a blank value clears the default instead of keeping it.
// Only # starts a trailing comment: "Z ; note" is taken whole as a key name, matches nothing and
// gives 0.
TEST_F(InputFiles, KeybindsValues) {
  const struct {
    const char* line;
    int bit;
    int32_t scancode;
  } cases[] = {
      {"a = esc", 0, 41},
      {"A = ESC", 0, 41},
      {"a = None", 0, 0},
      {"a =", 0, 0},
      {"b = Z # comment", 1, SDL_SCANCODE_Z},
      {"b = Z ; note", 1, 0},
      {"select = Right Shift", 2, SDL_SCANCODE_RSHIFT},
      {"start=return", 3, SDL_SCANCODE_RETURN},
      {"l = lctrl", 9, 224},
  };
  for (const auto& c : cases) {
    // The [player2] line comes last on purpose: if its section were not skipped, Q would replace
    // the value expected for a.
    write("keybinds.ini", std::string("# launcher keys\n[player1]\n") + c.line + "\n[player2]\na = Q\n");
    EXPECT_EQ(load().keys[c.bit], c.scancode) << c.line;
  }
}

TEST_F(InputFiles, SectionsAndRepeats) {
  write("keybinds.ini", "[PLAYER1]\n  up = W\n[player2]\nup = I\n[player1]\nup = E\n");
  EXPECT_EQ(load().keys[6], SDL_SCANCODE_E);  // later section lines win
  // A line longer than the reader's buffer is read as pieces, none of them a key.
  write("keybinds.ini", "[player1]\nx=" + std::string(600, 'y') + "\ndown = S\n");
  // The line after the overlong one must still be read normally.
  EXPECT_EQ(load().keys[7], SDL_SCANCODE_S);
}

// An invalid value such as "Shift+" unbinds Turbo and does not fall back to Tab. For a repeated
// name the last line wins, so WindowBigger ends as F11, and the unknown name Reset must not
// disturb the others.
TEST_F(InputFiles, KeyMapHotkeys) {
  write("config.ini",
        "[KEYMAP]\npause = Ctrl+Shift+P\nFullscreen = None\nTurbo = Shift+\nWindowBigger = Keypad +\n"
        "WindowBigger = F11\nReset = F5\n");
  const InputBindings b = load();
  EXPECT_EQ(b.hotkeys[kHotkeyPause].keycode, SDLK_p);
  EXPECT_EQ(b.hotkeys[kHotkeyPause].mods, kModCtrl | kModShift);
  EXPECT_EQ(b.hotkeys[kHotkeyFullscreen].keycode, 0);
  EXPECT_EQ(b.hotkeys[kHotkeyTurbo].keycode, 0);
  EXPECT_EQ(b.hotkeys[kHotkeyWindowBigger].keycode, SDLK_F11);
}

TEST_F(InputFiles, LauncherAssist) {
  const struct {
    const char* text;
    // Multiplier passed by the caller, used when the file sets none. It is held to 2 through 10
    // like the file's value: an argument of 0 gives 2, and 25 in the file gives 10.
    int ff_arg;
    // load() passes true, so false shows the file overriding the caller. The word "yes" also turns
    // the tools off.
    bool assist;
    int ff;
    int rewind_key;
  } cases[] = {
      {"assist_fast_forward_multiplier = 25\n", 4, true, 10, 30},
      {"assist_fast_forward_multiplier = 1\n", 4, true, 2, 30},
      {"", 0, true, 2, 30},
      {"assist_tools = 0\nassist_rewind_key = 21\n", 4, false, 4, 21},
      {"assist_tools = yes\n", 4, false, 4, 30},
  };
  for (const auto& c : cases) {
    write("config.ini", std::string("[Launcher]\n") + c.text);
    const InputBindings b = load(true, c.ff_arg);
    EXPECT_EQ(b.assist_tools, c.assist) << c.text;
    EXPECT_EQ(b.ff_multiplier, c.ff) << c.text;
    EXPECT_EQ(b.assist_rewind_key, c.rewind_key) << c.text;
  }
}

TEST_F(InputFiles, DirectoryNamedLikeTheFileIsSkipped) {
  // The path exists but holds no readable text, so loading must carry on and leave the defaults in
  // place.
  std::filesystem::create_directories(dir / "keybinds.ini");
  EXPECT_EQ(load().keys[0], SDL_SCANCODE_X);
}

}  // namespace
}  // namespace gbakiln
