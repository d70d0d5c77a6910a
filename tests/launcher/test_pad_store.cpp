// The pad-binding store "input.ini", the PlayStation keyboard file and the
// Nintendo 64 "input.cfg": golden files, round trips and the readers' rules.
#include "launcher/pad_store.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// Joins the name to a folder fixed at build time. A relative folder there would be resolved
// against the temporary directory the fixture works in, so the macro needs to hold an absolute
// path.
std::string golden(const char* name) { return lt::read_text(std::string(GK_LAUNCHER_TEST_DATA) + "/" + name); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kGuid = "030000005e040000ea02000001000000";

// Gives each test its own working directory and empties the three stores' in-memory state first.
// The stores are process-wide, so without the forget calls a test could see bindings loaded by an
// earlier one.
class PadFiles : public ::testing::Test {
 protected:
  PadFiles() : cwd_(dir_.str()) {
    kui_pad_binds_forget();
    kui_psx_binds_forget();
    kui_n64_binds_forget();
  }
  // Asks for the display text of one binding, with the file fixed to "input.ini"; a test that uses
  // another file name can't use this helper. An empty GUID reads the base [mapping] section
  // instead of a controller's own profile.
  std::string label(const PadBindSpec* spec, const char* guid, int button) {
    char out[48];
    kui_pad_binds_label(spec, "input.ini", guid, button, out, sizeof out);
    return out;
  }
  // Must stay declared before cwd_: members are built in declaration order and cwd_ is constructed
  // from this path. Destruction runs in reverse, so cwd_ is gone before the folder object is.
  lt::TempDir dir_;
  lt::CwdGuard cwd_;
};

// --- Store ------------------------------------------------------------------

TEST_F(PadFiles, StoreNewFilesMatchTheGoldens) {
  kui_pad_binds_init(&kPsxPadSpec, "psx/input.ini");  // a folder that is missing: nothing written
  EXPECT_FALSE(std::filesystem::exists("psx/input.ini"));
  // Same spec, new path, and no forget in between: the earlier failed attempt must not stop the
  // default file from being written here.
  kui_pad_binds_init(&kPsxPadSpec, "input.ini");
  EXPECT_EQ(lt::read_text("input.ini"), golden("psx_input_default.ini"));
  kui_pad_binds_init(&kN64PadSpec, "n64.ini");
  EXPECT_EQ(lt::read_text("n64.ini"), golden("n64_input_default.ini"));
  EXPECT_FALSE(std::filesystem::exists("input.ini.tmp"));
}

TEST_F(PadFiles, StoreGoldenWithAProfileRoundTrips) {
  const std::string g = golden("psx_input_profile.ini");
  lt::write_text("input.ini", g);
  kui_pad_binds_init(&kPsxPadSpec, "input.ini");
  EXPECT_EQ(lt::read_text("input.ini"), g);  // a current file is left alone at load
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 6), "x");
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 4), "y");
  EXPECT_EQ(kui_pad_binds_deadzone(&kPsxPadSpec, "input.ini", kGuid), 25);
  EXPECT_EQ(kui_pad_binds_name_is_custom(&kPsxPadSpec, "input.ini", kGuid), 1);
  // A change that changes nothing rewrites the same bytes.
  kui_pad_binds_remember(&kPsxPadSpec, "input.ini", kGuid, "Other name", 25);
  // The profile's name is marked custom, so "Other name" is dropped, and 25 is the dead zone
  // already stored. The save therefore has to reproduce the golden file byte for byte.
  EXPECT_EQ(lt::read_text("input.ini"), g);
  // Drops the cached profile so that the next label has to come from the file just written.
  kui_pad_binds_forget();
  kui_pad_binds_init(&kPsxPadSpec, "input.ini");
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 6), "x");
}

TEST_F(PadFiles, StoreNewProfileFromTheBaseMapping) {
  // Covers loose spelling in one file: spaces around the comma, "None" in mixed case, and
  // "disabled", which is written back as "none".
  lt::write_text("input.ini", "[mapping]\nls_up = lefty-\ncross = b , a\ncircle = None\ntriangle = disabled\n");
  // No init comes first, so set has to load the file itself. The arguments after the GUID are
  // input 3 (right), source kind, code and direction: kind 0 clears, 1 is a button, 2 is an axis
  // whose direction is its sign. Setting one input for an unknown GUID creates a whole profile
  // filled from the base mapping.
  kui_pad_binds_set(&kPsxPadSpec, "input.ini", kGuid, 3, 1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
  const std::string text = lt::read_text("input.ini");
  EXPECT_FALSE(has(text, "\n[gamepads]\n"));  // no name yet
  EXPECT_TRUE(has(text, std::string("[mapping.") + kGuid + "]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"));
  EXPECT_TRUE(has(text, "[mapping]\nup        = dpup\n"));
  EXPECT_TRUE(has(text, "triangle  = none\ncircle    = none\ncross     = b\n"));
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 6), "b");  // the base mapping's first source
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 5), "b");  // unbound in the base: the default
  // The inputs run from 0 (up) to 23 (rs_right), so 24 is one past the end and must give a label,
  // not a read beyond the table.
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 24), "(unbound)");
  kui_pad_binds_set(&kPsxPadSpec, "input.ini", kGuid, 5, 0, 0, 0);
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 5), "b");  // still falls through to the default
  kui_pad_binds_set(&kPsxPadSpec, "input.ini", kGuid, 21, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
  EXPECT_EQ(label(&kPsxPadSpec, kGuid, 21), "righty-");
  kui_pad_binds_remember(&kPsxPadSpec, "input.ini", kGuid, "Pad One", 130);
  // Once a name is known, the [gamepads] section appears, and it goes ahead of [mapping].
  EXPECT_TRUE(has(lt::read_text("input.ini"), std::string("[gamepads]\n") + kGuid + " = Pad One\n\n[mapping]\n"));
  // The 130 passed to remember is capped at 100.
  EXPECT_EQ(kui_pad_binds_deadzone(&kPsxPadSpec, "input.ini", kGuid), 100);
}

TEST_F(PadFiles, StoreLoadRules) {
  // One file per load rule; "rewritten" says whether init changes the bytes on disk. The
  // PlayStation spec takes a file without stick keys such as ls_up for an old one and completes
  // it. "left = dpright" copies the opposite direction, so it heals to dpleft, while "left = a" is
  // a real choice and stays. On the N64 the four directions begin at 4, which makes dpad_left
  // input 6.
  struct Case {
    const char* what;
    const char* file;
    const PadBindSpec* spec;
    int button;
    const char* want;
    bool rewritten;
  } cases[] = {
      {"stick keys missing: rewritten with them", "[mapping]\nup = dpup\n", &kPsxPadSpec, 16, "lefty-", true},
      {"a duplicated direction heals", "[mapping]\nleft = dpright\nls_up = lefty-\n", &kPsxPadSpec, 2, "dpleft", true},
      {"a direction moved elsewhere stays", "[mapping]\nleft = a\nls_up = lefty-\n", &kPsxPadSpec, 2, "a", false},
      {"N64 cardinals start at button 4", "[mapping]\ndpad_left = dpright\n", &kN64PadSpec, 6, "dpleft", true},
      {"N64 needs no markers", "[mapping]\na = x\n", &kN64PadSpec, 0, "x", false},
      {"keys ignore case, values fold", "[Mapping]\n  CROSS =  LeftShoulder  \nls_up=lefty-\n", &kPsxPadSpec, 6,
       "leftshoulder", false},
  };
  for (const Case& c : cases) {
    // Spec and path repeat from case to case, so the previous case's bindings have to go before
    // the new file is read.
    kui_pad_binds_forget();
    lt::write_text("input.ini", c.file);
    kui_pad_binds_init(c.spec, "input.ini");
    EXPECT_EQ(label(c.spec, "", c.button), c.want) << c.what;
    EXPECT_EQ(lt::read_text("input.ini") != c.file, c.rewritten) << c.what;
  }
}

TEST_F(PadFiles, StoreKeepsTheUsersSectionsInPlace) {
  // The store's own sections are mixed in with foreign ones here: [extra] comes last and
  // [gamepads] follows [mapping]. The rename below forces a full rewrite, which has to carry over
  // what the store does not own.
  lt::write_text("input.ini",
                 "; mine\n[controller]\nenabled = false\n\n[mapping]\nls_up = lefty-\n[gamepads]\nabc = Old\n"
                 "[mapping.abc]\nname = Ignored\ncross = x\n[extra]\nkeep = 1\n");
  kui_pad_binds_init(&kPsxPadSpec, "input.ini");
  kui_pad_binds_rename(&kPsxPadSpec, "input.ini", "ABC", "New");  // GUIDs are kept in lower case
  const std::string text = lt::read_text("input.ini");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // comment, [controller] and [extra] come first in their old order, then the store's own
  // sections; the name in [gamepads] is the one that counts, not the "name" key inside the
  // profile.
  EXPECT_EQ(text.rfind("; mine\n[controller]\nenabled = false\n[extra]\nkeep = 1\n[gamepads]\nabc = New\n\n", 0), 0u)
      << text;
  // Renaming marks the name as custom, and the dead zone missing from the file is filled in with
  // the spec's 10.
  EXPECT_TRUE(has(text, "[mapping.abc]\ndeadzone  = 10\nname_custom = 1\n"));
  EXPECT_EQ(label(&kPsxPadSpec, "abc", 6), "x");
}

TEST_F(PadFiles, StoreProfilesNamesAndLimits) {
  const char* s = "input.ini";
  // The last three arguments are the name, the custom flag and the dead zone. A generic "Gamepad"
  // and an empty name are both replaced by a made-up one, as the checks below show.
  kui_pad_binds_save_profile(&kPsxPadSpec, s, "0123456789abcdef", "Gamepad", 0, -5);
  kui_pad_binds_save_profile(&kPsxPadSpec, s, "abcde", "", 1, 40);
  EXPECT_EQ(kui_pad_binds_known_count(&kPsxPadSpec, s), 2);
  char guid[40], name[64];
  ASSERT_EQ(kui_pad_binds_known_at(&kPsxPadSpec, s, 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "0123456789abcdef");
  // The made-up name ends in an ellipsis and the GUID's last eight characters; the five-character
  // "abcde" is too short for that and gets plain "Controller". The literal is split because a hex
  // escape takes in every hex digit after it, so "89abcdef" would otherwise become part of the
  // escape.
  EXPECT_STREQ(name,
               "Controller \xE2\x80\xA6"
               "89abcdef");
  ASSERT_EQ(kui_pad_binds_known_at(&kPsxPadSpec, s, 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Controller");
  EXPECT_EQ(kui_pad_binds_known_at(&kPsxPadSpec, s, 2, guid, sizeof guid, name, sizeof name), 0);
  EXPECT_EQ(kui_pad_binds_deadzone(&kPsxPadSpec, s, "0123456789abcdef"), 10);  // negative: the spec's
  EXPECT_EQ(kui_pad_binds_deadzone(&kPsxPadSpec, s, "nobody"), 10);
  EXPECT_EQ(kui_pad_binds_deadzone(&kN64PadSpec, "n64.ini", "nobody"), 15);

  // A custom name survives remember; a plain one does not.
  kui_pad_binds_rename(&kPsxPadSpec, s, "abcde", "Mine");
  kui_pad_binds_remember(&kPsxPadSpec, s, "abcde", "Vendor", -1);
  kui_pad_binds_name(&kPsxPadSpec, s, "abcde", name, sizeof name);
  EXPECT_STREQ(name, "Mine");
  kui_pad_binds_remember(&kPsxPadSpec, s, "0123456789abcdef", "Vendor", -1);
  kui_pad_binds_name(&kPsxPadSpec, s, "0123456789abcdef", name, sizeof name);
  EXPECT_STREQ(name, "Vendor");

  // Names or GUIDs with line breaks are refused: nothing changes on disk.
  const std::string before = lt::read_text(s);
  kui_pad_binds_rename(&kPsxPadSpec, s, "abcde", "Two\nlines");
  kui_pad_binds_remember(&kPsxPadSpec, s, "abcde", "Two\r", 5);
  kui_pad_binds_set(&kPsxPadSpec, s, "ab\ncd", 0, 1, 0, 0);
  // An empty GUID is good for reading the base mapping but is refused for writing.
  kui_pad_binds_set(&kPsxPadSpec, s, "", 0, 1, 0, 0);
  EXPECT_EQ(lt::read_text(s), before);

  kui_pad_binds_delete(&kPsxPadSpec, s, "abcde");
  EXPECT_EQ(kui_pad_binds_known_count(&kPsxPadSpec, s), 1);
  EXPECT_FALSE(has(lt::read_text(s), "[mapping.abcde]"));
  kui_pad_binds_delete(&kPsxPadSpec, s, "abcde");  // no profile, no write
  EXPECT_EQ(kui_pad_binds_known_count(&kPsxPadSpec, s), 1);

  // Resetting an unknown GUID adds a profile for it. One profile is already there, so the loop
  // offers 21 in total, and the count has to stop at the limit.
  for (int i = 0; i < 20; ++i) kui_pad_binds_reset(&kPsxPadSpec, s, ("g" + std::to_string(i)).c_str());
  EXPECT_EQ(kui_pad_binds_known_count(&kPsxPadSpec, s), KUI_PAD_MAX_PROFILES);
}

TEST_F(PadFiles, StoreHasFourSlotsForSpecs) {
  // The copies have the same contents but different addresses, and each one still takes a store of
  // its own. The PlayStation spec and three copies fill the four slots; the fourth copy is turned
  // away with a message and no file.
  PadBindSpec extra[4];
  for (PadBindSpec& e : extra) e = kN64PadSpec;
  kui_pad_binds_init(&kPsxPadSpec, "a.ini");
  kui_pad_binds_init(&extra[0], "b.ini");
  kui_pad_binds_init(&extra[1], "c.ini");
  kui_pad_binds_init(&extra[2], "c2.ini");
  testing::internal::CaptureStderr();
  kui_pad_binds_init(&extra[3], "d.ini");
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "[pad_binds] no free store for spec"));
  EXPECT_FALSE(std::filesystem::exists("d.ini"));
}

TEST_F(PadFiles, StoreSkipsALineLongerThanItsBufferWhole) {
  // The tail of an over-long line must not be read as a line of its own.
  lt::write_text("input.ini", "[mapping]\nls_up = lefty-\n# " + std::string(300, ' ') + "cross = x\ncircle = y\n");
  // "cross = x" lies beyond 300 spaces inside a "#" line, so cross keeps its default "a". "circle
  // = y" on the following line is still read, which shows that skipping ends at the line break.
  kui_pad_binds_init(&kPsxPadSpec, "input.ini");
  EXPECT_EQ(label(&kPsxPadSpec, "", 6), "a");
  EXPECT_EQ(label(&kPsxPadSpec, "", 5), "y");
}

TEST_F(PadFiles, SiblingPaths) {
  // The folder is everything up to the last slash of either kind, whatever the platform. With no
  // folder or a null base the name stands alone, and an empty or null name gives an empty result
  // rather than the bare folder.
  struct Case {
    const char* base;
    const char* name;
    const char* want;
  } cases[] = {{"cfg/keybinds.ini", "input.ini", "cfg/input.ini"},
               {"C:\\games\\k.ini", "input.ini", "C:\\games\\input.ini"},
               {"keybinds.ini", "input.ini", "input.ini"},
               {nullptr, "input.ini", "input.ini"},
               {"a/b", "", ""},
               {"a/b", nullptr, ""}};
  for (const Case& c : cases) {
    char out[64];
    kui_pad_binds_sibling_path(c.base, c.name, out, sizeof out);
    EXPECT_STREQ(out, c.want) << (c.base ? c.base : "null");
  }
  // Six bytes leave room for five characters and the terminator, so "dir/input.ini" is cut to
  // "dir/i".
  char small[6];
  kui_pad_binds_sibling_path("dir/x", "input.ini", small, sizeof small);
  EXPECT_STREQ(small, "dir/i");
}

// --- PlayStation keyboard file ---------------------------------------------

TEST_F(PadFiles, PsxKeyboardGoldenRoundTrip) {
  kui_psx_binds_init("keybinds.ini");
  EXPECT_EQ(lt::read_text("keybinds.ini"), golden("psx_keybinds_default.ini"));
  // Arguments are player, input, slot and code, counted from 0: player 4 is the fifth player, and
  // slot 1 is the alternate key. Keys use SDL scancodes; mouse buttons follow from 513 for Mouse1
  // to 517 for Mouse5, past the scancode range.
  kui_psx_binds_set_slot("keybinds.ini", 0, 6, 0, SDL_SCANCODE_SPACE);
  kui_psx_binds_set_slot("keybinds.ini", 0, 6, 1, 513);
  kui_psx_binds_set_slot("keybinds.ini", 4, 23, 0, SDL_SCANCODE_KP_6);
  const std::string written = lt::read_text("keybinds.ini");
  EXPECT_TRUE(has(written, "[player1]\nup        = Up\n"));
  EXPECT_TRUE(has(written, "cross     = Space, Mouse1\n"));
  kui_psx_binds_forget();
  kui_psx_binds_init("keybinds.ini");
  EXPECT_EQ(kui_psx_binds_get_slot("keybinds.ini", 0, 6, 1), 513);
  EXPECT_EQ(kui_psx_binds_get("keybinds.ini", 4, 23), SDL_SCANCODE_KP_6);
  // Saving what was just loaded must give the same bytes, so neither the reader nor the writer may
  // lose or reorder anything.
  kui_psx_binds_save("keybinds.ini");
  EXPECT_EQ(lt::read_text("keybinds.ini"), written);
}

TEST_F(PadFiles, PsxKeyboardReaderRules) {
  // Player 2 lists all 24 inputs as None because the return to defaults depends on the whole
  // section being unbound.
  lt::write_text("k.ini",
                 "# c\n[player1]\n  Cross = Space, mouse1\ncircle = lalt\nsquare = rmb\n[player6]\ntriangle = Q\n"
                 "[player2]\nup = None\ndown = None\nleft = None\nright = None\ntriangle = None\ncircle = None\n"
                 "cross = None\nsquare = None\nl1 = None\nl2 = None\nr1 = None\nr2 = None\nl3 = None\nr3 = None\n"
                 "start = None\nselect = None\nls_up = None\nls_down = None\nls_left = None\nls_right = None\n"
                 "rs_up = None\nrs_down = None\nrs_left = None\nrs_right = None\n[player3]\nl1 = Bogus\n");
  const std::string before = lt::read_text("k.ini");
  kui_psx_binds_init("k.ini");
  EXPECT_EQ(lt::read_text("k.ini"), before);  // a file with face or stick keys is left alone
  // Expected codes are SDL scancodes: Space is 44, left Alt 226, Up 82 and A 4; "rmb" is mouse
  // code 515. The last three rows go out of range by player, input and slot in turn, and each
  // reads as 0, unbound.
  struct Case {
    int player, input, slot, want;
  } cases[] = {
      {0, 6, 0, 44},  {0, 6, 1, 513}, {0, 5, 0, 226},
      {0, 7, 0, 515}, {1, 0, 0, 82},  // all "None": the defaults come back
      {2, 8, 0, 0},                   // an unknown name is unbound
      {0, 4, 0, 4},                   // player 6's section is ignored
      {5, 0, 0, 0},   {0, 24, 0, 0},  {0, 0, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kui_psx_binds_get_slot("k.ini", c.player, c.input, c.slot), c.want)
        << c.player << "/" << c.input << "/" << c.slot;
}

TEST_F(PadFiles, PsxKeyboardOldFileAndSlots) {
  // With neither face nor stick keys the file counts as an old one and is replaced as a whole, so
  // the W and Tab bindings are not carried over.
  lt::write_text("k.ini", "[player1]\nup = W\nstart = Tab\n");
  kui_psx_binds_init("k.ini");
  EXPECT_EQ(lt::read_text("k.ini"), golden("psx_keybinds_default.ini"));  // replaced by the defaults
  EXPECT_EQ(kui_psx_binds_get("k.ini", 0, 0), 82);
  // A key may sit in only one slot of an input. Giving 82 to slot 1 empties slot 0, and setting
  // the primary again below empties slot 1.
  kui_psx_binds_set_slot("k.ini", 0, 0, 1, 82);  // the alternate takes the primary's key
  EXPECT_EQ(kui_psx_binds_get_slot("k.ini", 0, 0, 0), 0);
  EXPECT_EQ(kui_psx_binds_get_slot("k.ini", 0, 0, 1), 82);
  kui_psx_binds_set("k.ini", 0, 0, 82);  // and back
  EXPECT_EQ(kui_psx_binds_get_slot("k.ini", 0, 0, 1), 0);
  kui_psx_binds_reset("k.ini", 0);
  EXPECT_EQ(lt::read_text("k.ini"), golden("psx_keybinds_default.ini"));
  // Names match in any letter case, and short forms such as "ESC" work beside SDL's own names like
  // "Keypad 8". Mouse names end at 5, so "mouse6" is unknown and gives 0, just as an empty name
  // does.
  struct Alias {
    const char* name;
    int code;
  } aliases[] = {{"enter", 40}, {"ESC", 41}, {"Mouse5", 517}, {"mouse6", 0}, {"mmb", 514}, {"", 0}, {"Keypad 8", 96}};
  for (const Alias& a : aliases) EXPECT_EQ(psx_kb_name_to_scancode(a.name), a.code) << a.name;
}

// --- Nintendo 64 binding file -----------------------------------------------

TEST_F(PadFiles, N64GoldenRoundTrip) {
  kui_n64_binds_reset_device(nullptr, 0);  // the default name, written with the defaults
  EXPECT_EQ(lt::read_text("input.cfg"), golden("n64_input_default.cfg"));
  // Arguments are device (0 keyboard, 1 pad), input, slot, type and value. Type 0 with -1 clears
  // the slot. The types in use are 1 key, 2 button, 3 and 4 positive and negative axis, 5 raw
  // joystick button, 6 and 7 positive and negative raw joystick axis.
  kui_n64_binds_set(nullptr, 1, 2, 1, 0, -1);
  kui_n64_binds_set(nullptr, 1, 10, 0, 7, 3);
  kui_n64_binds_set(nullptr, 0, 0, 1, 9, 1);  // an unknown type is written "none"
  const std::string written = lt::read_text("input.cfg");
  // START follows Z directly, so the cleared Z slot 1 has no line. It does not come back as a
  // default after reloading, because reading a slot 0 line clears slot 1.
  EXPECT_TRUE(has(written, "pad.Z.0=axis+:4\npad.START.0=button:6\n"));
  EXPECT_TRUE(has(written, "pad.C_UP.0=joyaxis-:3\n"));
  EXPECT_TRUE(has(written, "kb.A.0=key:27\nkb.A.1=none\n"));
  kui_n64_binds_forget();
  kui_n64_binds_init(nullptr);
  int type, value;
  kui_n64_binds_get(nullptr, 1, 2, 1, &type, &value);
  EXPECT_EQ(type, 0);  // a cleared slot 1 stays cleared behind its slot 0
  kui_n64_binds_get(nullptr, 1, 10, 0, &type, &value);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(value, 3);
}

TEST_F(PadFiles, N64ReaderRules) {
  // Order matters in this file: pad.Z.1 stands before pad.Z.0 and is wiped by it, while pad.R.1
  // has no slot 0 line after it and survives. The B lines are each wrong in one way (letter case,
  // device, slot, value, type), so B keeps its default key 29.
  lt::write_text("in.cfg",
                 "# x\nkb.A.0=key:4\npad.Z.1=axis+:9\npad.Z.0=axis+:4\nkb.b.0=key:5\njoy.B.0=key:5\nkb.B.2=key:5\n"
                 "kb.B.0=key:x\nkb.B.0=warp:3\nkb.L.0=none\npad.R.1=joybtn:7\n");
  kui_n64_binds_init("in.cfg");
  struct Case {
    int device, input, slot, type, value;
  } cases[] = {
      {0, 0, 0, 1, 4},  {0, 0, 1, 0, -1},  // slot 0 line clears slot 1
      {1, 2, 1, 0, -1},                    // slot 1 before slot 0 is undone
      {0, 1, 0, 1, 29},                    // lower-case keys, bad devices, slots and values skipped
      {0, 8, 0, 0, -1}, {1, 9, 1, 5, 7},  {2, 0, 0, 0, -1}, {0, 18, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // Starts from 9, a value no case expects, so a lookup that left its outputs alone would fail.
    // Even for a bad device or input, get has to write type 0 and value -1.
    int type = 9, value = 9;
    kui_n64_binds_get("in.cfg", c.device, c.input, c.slot, &type, &value);
    EXPECT_EQ(type, c.type) << c.device << "/" << c.input << "/" << c.slot;
    EXPECT_EQ(value, c.value) << c.device << "/" << c.input << "/" << c.slot;
  }
  kui_n64_binds_set("in.cfg", 1, 0, 0, 2, 3);
  kui_n64_binds_reset_device("in.cfg", 1);
  int type, value;
  kui_n64_binds_get("in.cfg", 1, 0, 0, &type, &value);
  EXPECT_EQ(value, 0);
  kui_n64_binds_get("in.cfg", 0, 0, 0, &type, &value);
  // The keyboard's A came from the file as key 4, while its default is 27, so a reset that reached
  // both devices would show up here.
  EXPECT_EQ(value, 4);  // the keyboard is untouched
}

TEST_F(PadFiles, N64Labels) {
  // Each lookup has a fallback for codes outside its table: key 0 has no name and becomes "Key 0",
  // button 15 is one past D-Pad Right and becomes "Button", and axis 9 becomes "Axis-". SDL's
  // vertical axes grow downwards, so the positive half of axis 1 is "L-Stick Down". The escaped
  // bytes are a dash in UTF-8, shown for an empty slot and for an unknown type alike.
  struct Case {
    int type, value;
    const char* want;
  } cases[] = {{1, 44, "Space"},       {1, 0, "Key 0"},        {2, 0, "A"},
               {2, 9, "LB"},           {2, 14, "D-Pad Right"}, {2, 15, "Button"},
               {3, 4, "LT"},           {3, 1, "L-Stick Down"}, {4, 1, "L-Stick Up"},
               {4, 2, "R-Stick Left"}, {4, 9, "Axis-"},        {5, 3, "Btn 3"},
               {6, 2, "Axis 2+"},      {7, 2, "Axis 2-"},      {0, -1, "\xE2\x80\x94"},
               {12, 0, "\xE2\x80\x94"}};
  for (const Case& c : cases) {
    char out[32];
    kui_n64_binds_label(c.type, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.type << ":" << c.value;
  }
}

}  // namespace
