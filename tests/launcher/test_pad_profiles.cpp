// The binding hub's PlayStation, Nintendo 64 and SNES branches, their
// controller profiles, the NES camera keys, and controller events routed to
// a running capture.
#include "launcher/pad_profiles.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/binds.h"
#include "launcher/capture_events.h"
#include "launcher/pad_store.h"
#include "launcher/util.h"
#include "support.h"

namespace {

// Exercises the binding functions on a model in an empty temporary directory and compares two
// results: the labels in the model and the text of the files written. The first tests change
// bindings directly, the later ones feed SDL events to a running capture, and the last ones use
// SDL's virtual controllers. A test loads a console profile first, because that decides which
// files and rules apply. Most launcher_binds calls count players from 1, while the model's arrays
// and launcher_model_set_source count from 0.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The two GUIDs differ in their last eight digits, the part that shows up in the fallback name of
// an unnamed controller.
constexpr const char* kGuidA = "03000000aaaa00000000000011110000";
constexpr const char* kGuidB = "03000000bbbb00000000000022220000";

// Builds the record a controller poll would deliver, so assignment can be tested without SDL or a
// device. Name and GUID are copied with the size of their fixed buffers.
LauncherGamepadInfo pad(int id, const char* name, const char* guid) {
  LauncherGamepadInfo p{};
  p.instance_id = id;
  launcher_util::copy_text(p.name, sizeof p.name, name);
  launcher_util::copy_text(p.guid, sizeof p.guid, guid);
  return p;
}

class Hub : public ::testing::Test {
 protected:
  // The binding modules keep what they have read, and the tests use the same relative file names
  // in different directories. Without these calls a test could see the bindings of the one before
  // it.
  Hub() : cwd_(dir_.str()) {
    kui_pad_binds_forget();
    kui_psx_binds_forget();
    kui_n64_binds_forget();
    kui_nes_binds_forget();
    kilnui_keybinds_forget();
    // Eight players with the multitap on let the tests use high player indexes, such as the eighth
    // keyboard column on the Nintendo 64.
    model->player_count = 8;
    model->settings.multitap_enabled = 1;
  }
  void load(const char* tag, const char* keybinds = nullptr) {
    // The system has to be set before loading, since loading picks its files and labels by it.
    // Without a keybinds path the files land under their default names in the temporary directory.
    model->system = launcher_system_profile_by_tag(tag);
    launcher_binds_load(model.m, nullptr, keybinds);
  }
  void controller(int p, int id, const char* name, const char* guid) {
    // Source 2 is a controller and source 1 the keyboard. The player index here starts at 0,
    // unlike in the binding calls that usually follow.
    launcher_model_set_source(model.m, p, 2, id, name, guid);
  }
  // The directory must be declared before the guard that enters it. Destruction runs the other way
  // round, so the test leaves the directory before it is removed.
  lt::TempDir dir_;
  lt::CwdGuard cwd_;
  lt::Model model;
};

// --- PlayStation -------------------------------------------------------------

TEST_F(Hub, PsxChangesLandInTheKeyboardFileAndTheStore) {
  std::filesystem::create_directory("cfg");
  load("psx", "cfg/psx_keys.ini");
  ASSERT_TRUE(std::filesystem::exists("cfg/psx_keys.ini"));
  ASSERT_TRUE(std::filesystem::exists("cfg/input.ini"));  // the store sits beside the binding file
  EXPECT_STREQ(model->key_labels[0][6], "X");
  EXPECT_STREQ(model->alt_key_labels[0][6], "(unbound)");
  EXPECT_STREQ(model->pad_labels[0][6], "a");
  EXPECT_STREQ(model->key_labels[5][0], "(unbound)");  // the file holds five players

  launcher_binds_set_button(model.m, 1, 6, SDL_SCANCODE_SPACE);
  // Mouse buttons share the number range with keys: 513 is shown as Mouse1, and 514 as Mouse2 in
  // the camera test. Slot 1 is the alternative binding, written after the comma in the file.
  launcher_binds_set_button_slot(model.m, 1, 6, 1, 513);
  EXPECT_STREQ(model->key_labels[0][6], "Space");
  EXPECT_STREQ(model->alt_key_labels[0][6], "Mouse1");
  EXPECT_TRUE(has(lt::read_text("cfg/psx_keys.ini"), "[player1]\nup        = Up\n"));
  EXPECT_TRUE(has(lt::read_text("cfg/psx_keys.ini"), "cross     = Space, Mouse1\n"));
  launcher_binds_set_button_slot(model.m, 1, 24, 0, 5);  // no such input
  launcher_binds_set_button_slot(model.m, 9, 0, 0, 5);

  // A controller player's binding goes to its profile in the store.
  launcher_binds_set_pad_button(model.m, 1, 6, 1, SDL_CONTROLLER_BUTTON_X, 0);  // no GUID yet: nothing
  EXPECT_FALSE(has(lt::read_text("cfg/input.ini"), "[mapping.0"));
  controller(0, 4, "Arcade Stick", kGuidA);
  launcher_binds_set_pad_button(model.m, 1, 6, 1, SDL_CONTROLLER_BUTTON_X, 0);
  // Only the sign of the last argument matters for an axis: -3 is stored as the negative
  // direction, righty-.
  launcher_binds_set_pad_button(model.m, 1, 20, 2, SDL_CONTROLLER_AXIS_RIGHTY, -3);
  EXPECT_STREQ(model->pad_labels[0][6], "x");
  EXPECT_STREQ(model->pad_labels[0][20], "righty-");
  std::string store = lt::read_text("cfg/input.ini");
  EXPECT_TRUE(has(store, std::string("[gamepads]\n") + kGuidA + " = Arcade Stick\n"));
  EXPECT_TRUE(has(store, std::string("[mapping.") + kGuidA + "]\ndeadzone  = 10\n"));
  EXPECT_TRUE(has(store, "cross     = x\n"));
  // The unnamed mapping section is the base layout. It stays as it was while the section with the
  // GUID takes the change.
  EXPECT_TRUE(has(store, "[mapping]\nup        = dpup\n"));

  // Reset: the controller profile with a GUID, the keyboard without one.
  launcher_binds_reset_player(model.m, 1);
  EXPECT_STREQ(model->pad_labels[0][6], "a");
  // The key binding made above is still there: resetting a player on a controller touches only
  // that controller's profile.
  EXPECT_STREQ(model->key_labels[0][6], "Space");
  launcher_model_set_source(model.m, 0, 1, 0, nullptr, nullptr);
  launcher_binds_reset_player(model.m, 1);
  EXPECT_STREQ(model->key_labels[0][6], "X");
  EXPECT_FALSE(has(lt::read_text("cfg/psx_keys.ini"), "Space"));

  launcher_binds_save_psx_keyboard(model.m, 1);
  // Dropping the kept bindings forces the next read to come from the file, so this proves what was
  // saved and not what was still in memory.
  kui_psx_binds_forget();
  kui_psx_binds_init("cfg/psx_keys.ini");
  EXPECT_EQ(kui_psx_binds_get("cfg/psx_keys.ini", 0, 6), SDL_SCANCODE_X);
}

TEST_F(Hub, PsxProfilesOfControllers) {
  load("psx");
  controller(0, 1, "Gamepad", kGuidA);
  controller(2, 1, "Gamepad", kGuidA);  // two identical controllers report one GUID
  launcher_binds_hydrate_psx_pad_names(model.m);
  // The literal is split because a hex escape takes in all hex digits that follow it; joined up,
  // the 1s would become part of \xA6. A controller that reports just "Gamepad" is shown by the
  // last eight digits of its GUID.
  EXPECT_STREQ(model->pad_names[0],
               "Controller \xE2\x80\xA6"
               "11110000");
  launcher_model_set_deadzone(model.m, 0, 33);
  launcher_binds_save_psx_gamepad(model.m, 1);
  EXPECT_EQ(kui_psx_pad_binds_deadzone("input.ini", kGuidA), 33);
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  launcher_binds_rename_psx_gamepad(model.m, 1, "Left hand");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
  char guid[40], name[64];
  ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Left hand");
  // The deadzone of the third player is zeroed first, so the 33 afterwards can only come from the
  // profile the first player saved. This call takes the player index from 0, unlike the save and
  // rename calls.
  model->settings.deadzone_pct[2] = 0;
  launcher_binds_apply_psx_pad_profile(model.m, 2);
  EXPECT_EQ(model->settings.deadzone_pct[2], 33);
  EXPECT_STREQ(model->pad_names[2], "Left hand");

  // Deleting works on the GUID and not on one player, so the third player, who uses the same one,
  // loses the controller as well.
  launcher_binds_delete_psx_gamepad(model.m, 1);
  EXPECT_EQ(model->settings.player_source[0], 1);
  EXPECT_EQ(model->settings.player_source[2], 1);  // both players on the keyboard
  EXPECT_EQ(model->settings.pad_guid[2][0], '\0');
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);

  char fallback[64];
  // A GUID shorter than eight digits is shown whole and without the ellipsis, and an empty one
  // leaves just the word.
  launcher_binds_fallback_pad_name("abcde", fallback, sizeof fallback);
  EXPECT_STREQ(fallback, "Controller abcde");
  launcher_binds_fallback_pad_name("", fallback, sizeof fallback);
  EXPECT_STREQ(fallback, "Controller");
}

TEST_F(Hub, PsxSyncAssignsConnectedAndRememberedControllers) {
  load("psx");
  // The first profile has a plain, not custom, name and the second none at all, so the sync below
  // has to show a stored name for one and a fallback for the other.
  kui_psx_pad_binds_save_profile("input.ini", kGuidA, "Known A", 0, 20);
  kui_psx_pad_binds_save_profile("input.ini", kGuidB, "", 0, 20);
  launcher_model_set_source(model.m, 0, 2, 0, nullptr, nullptr);
  launcher_model_set_source(model.m, 1, 2, 0, nullptr, nullptr);
  model->settings.pad_guid[0][0] = model->settings.pad_guid[1][0] = '\0';

  // Nothing connected: remembered profiles no other player holds, instance 0.
  launcher_binds_sync_psx_pad_sources(model.m, nullptr, 0);
  EXPECT_STREQ(model->settings.pad_guid[0], kGuidA);
  EXPECT_STREQ(model->pad_names[0], "Known A");
  EXPECT_STREQ(model->settings.pad_guid[1], kGuidB);
  EXPECT_STREQ(model->pad_names[1],
               "Controller \xE2\x80\xA6"
               "22220000");
  EXPECT_EQ(model->pad_instance_ref[1], 0);
  EXPECT_EQ(model->settings.pad_instance[1], 0);

  // Connected: the instance follows, a vendor name replaces a plain one and
  // is remembered, a custom name stays.
  kui_psx_pad_binds_rename("input.ini", kGuidB, "Mine");
  const LauncherGamepadInfo pads[] = {pad(7, "Vendor A", kGuidA), pad(9, "Vendor B", kGuidB)};
  launcher_binds_sync_psx_pad_sources(model.m, pads, 2);
  EXPECT_EQ(model->settings.pad_instance[0], 7);
  // The reference is the instance id plus one, so 7 becomes 8 and 0 is left to mean that no
  // connected controller is behind the profile.
  EXPECT_EQ(model->pad_instance_ref[0], 8);
  EXPECT_STREQ(model->pad_names[0], "Vendor A");
  char stored[64];
  kui_psx_pad_binds_name("input.ini", kGuidA, stored, sizeof stored);
  EXPECT_STREQ(stored, "Vendor A");
  EXPECT_STREQ(model->pad_names[1], "Mine");

  // A new controller player takes the first free connected controller.
  launcher_model_set_source(model.m, 0, 2, 0, nullptr, nullptr);
  // The second player still holds the other GUID, so the first entry of the list is the only free
  // one.
  model->settings.pad_guid[0][0] = '\0';
  launcher_binds_sync_psx_pad_sources(model.m, pads, 2);
  EXPECT_STREQ(model->settings.pad_guid[0], kGuidA);
  EXPECT_EQ(model->settings.pad_instance[0], 7);
}

TEST_F(Hub, PsxLaunchSavesEveryControllerPlayer) {
  load("psx");
  launcher_model_set_source(model.m, 0, 2, 0, nullptr, nullptr);
  launcher_model_set_source(model.m, 3, 2, 0, nullptr, nullptr);
  // Players 1 and 4 want a controller but have none, and the two between them are not set to one.
  // The launch step must skip those, hand out the controllers in list order and save both profiles
  // without a separate save call.
  model->settings.pad_guid[0][0] = model->settings.pad_guid[3][0] = '\0';
  launcher_model_set_deadzone(model.m, 3, 140);
  const LauncherGamepadInfo pads[] = {pad(2, "First", kGuidA), pad(5, "Second", kGuidB)};
  launcher_binds_prepare_psx_launch(model.m, pads, 2);
  EXPECT_STREQ(model->settings.pad_guid[0], kGuidA);
  EXPECT_STREQ(model->settings.pad_guid[3], kGuidB);
  const std::string store = lt::read_text("input.ini");
  EXPECT_TRUE(has(store, std::string(kGuidA) + " = First\n"));
  EXPECT_TRUE(has(store, std::string(kGuidB) + " = Second\n"));
  // The 140 set above ends up as 100: a deadzone is a percentage and is limited before it reaches
  // the store.
  EXPECT_EQ(kui_psx_pad_binds_deadzone("input.ini", kGuidB), 100);
}

// --- Nintendo 64 ---------------------------------------------------------------

TEST_F(Hub, N64ChangesLandInInputCfgAndTheStore) {
  load("n64");
  EXPECT_STREQ(model->key_labels[0][0], "X");
  EXPECT_STREQ(model->key_labels[7][0], "X");  // one keyboard device for every player
  EXPECT_STREQ(model->pad_labels[0][2], "lefttrigger+");

  // The change is made through player 3 and shows up for player 1, because there is one keyboard
  // device. The file holds SDL scancodes: Q is 20, and X, the default, is 27.
  launcher_binds_set_button(model.m, 3, 0, SDL_SCANCODE_Q);
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "kb.A.0=key:20\n"));
  EXPECT_STREQ(model->key_labels[0][0], "Q");
  launcher_binds_set_button(model.m, 1, 18, SDL_SCANCODE_Q);

  controller(1, 3, "N64 Pad", kGuidA);
  // Button and axis numbers are SDL's. LEFTY is axis 1, so its negative direction is written as
  // axis-:1, and Y is button 3.
  launcher_binds_set_pad_button(model.m, 2, 0, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
  launcher_binds_set_pad_button(model.m, 2, 1, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  // Kind 0 removes the binding, so input.cfg has no line for Z in this slot, while the label falls
  // back to the base mapping.
  launcher_binds_set_pad_button(model.m, 2, 2, 0, 0, 0);
  const std::string cfg = lt::read_text("input.cfg");
  EXPECT_TRUE(has(cfg, "pad.A.0=axis-:1\n"));
  EXPECT_TRUE(has(cfg, "pad.B.0=button:3\n"));
  EXPECT_FALSE(has(cfg, "pad.Z.0="));
  const std::string store = lt::read_text("input.ini");
  EXPECT_TRUE(has(store, std::string("[gamepads]\n") + kGuidA + " = N64 Pad\n"));
  EXPECT_TRUE(
      has(store, std::string("[mapping.") + kGuidA + "]\ndeadzone    = 15\nname_custom = 0\na           = lefty-\n"));
  EXPECT_STREQ(model->pad_labels[1][0], "lefty-");
  EXPECT_STREQ(model->pad_labels[1][2], "lefttrigger+");  // unbound in the profile: the base's

  // Fields: kind 1 is the keyboard device; others the controller player's.
  launcher_binds_set_field(model.m, 2, 2, 1, 1, SDL_SCANCODE_TAB);
  launcher_binds_set_field(model.m, 2, 3, 1, 5, 7);
  launcher_binds_set_field(model.m, 1, 3, 1, 5, 8);  // player 1 is on the keyboard
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "kb.Z.1=key:43\n"));
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "pad.START.1=joybtn:7\n"));
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "kb.START.1=joybtn:8\n"));

  // Player 2 is on a controller, so the pad lines return to their defaults and the keyboard line
  // keeps the changed key. Player 1 is on the keyboard, and the second reset does the opposite.
  launcher_binds_reset_player(model.m, 2);
  EXPECT_STREQ(model->pad_labels[1][0], "a");
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "pad.A.0=button:0\n"));
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "kb.A.0=key:20\n"));  // the keyboard keeps Q
  launcher_binds_reset_player(model.m, 1);
  EXPECT_TRUE(has(lt::read_text("input.cfg"), "kb.A.0=key:27\n"));
}

TEST_F(Hub, N64Profiles) {
  load("n64");
  controller(0, 1, "Gamepad", kGuidA);
  // Both players report the same GUID and so share one profile. That is why a save by player 5
  // must keep the custom name set by player 1, and why the deletion moves both to the keyboard.
  controller(4, 2, "Same model", kGuidA);
  launcher_model_set_deadzone(model.m, 0, 40);
  launcher_binds_save_n64_gamepad(model.m, 1);
  EXPECT_STREQ(model->pad_names[0],
               "Controller \xE2\x80\xA6"
               "11110000");
  EXPECT_EQ(kui_n64_pad_binds_deadzone("input.ini", kGuidA), 40);
  launcher_binds_rename_n64_gamepad(model.m, 1, "Named");
  EXPECT_EQ(kui_n64_pad_binds_name_is_custom("input.ini", kGuidA), 1);
  launcher_binds_save_n64_gamepad(model.m, 5);  // keeps the custom flag
  EXPECT_EQ(kui_n64_pad_binds_name_is_custom("input.ini", kGuidA), 1);
  launcher_binds_delete_n64_gamepad(model.m, 1);
  EXPECT_EQ(model->settings.player_source[4], 1);
  EXPECT_EQ(kui_n64_pad_binds_known_count("input.ini"), 0);
}

// --- SNES --------------------------------------------------------------------

TEST_F(Hub, SnesLayoutLabelsAndWrites) {
  load("snes");
  // This is the order of the inputs on the page, not the order in the file. The file puts Back and
  // Start right after the D-pad, so input 4 is the seventh entry of the line and input 8 the
  // eleventh.
  const char* want[12] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B",     "A",
                          "Y",        "X",          "L1",         "R1",          "Start", "Back"};
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(model->pad_labels[p][i], want[i]) << p << "/" << i;

  launcher_binds_set_pad_button(model.m, 1, 8, 1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
  EXPECT_STREQ(model->pad_labels[0][8], "L1");
  EXPECT_TRUE(has(lt::read_text("config.ini"),
                  "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"));
  const std::string before = lt::read_text("config.ini");
  // Three refused bindings follow: a trigger in its negative direction, a stick axis, and a player
  // beyond the two of this console. The file must stay the same to the last byte.
  launcher_binds_set_pad_button(model.m, 1, 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -1);
  launcher_binds_set_pad_button(model.m, 1, 9, 2, SDL_CONTROLLER_AXIS_LEFTX, 1);
  launcher_binds_set_pad_button(model.m, 3, 9, 1, 0, 0);
  EXPECT_EQ(lt::read_text("config.ini"), before);
  // A trigger without a direction is accepted and written as R2. Unbinding input 4 leaves its
  // place in the line empty; dropping the entry would shift the ones after it.
  launcher_binds_set_pad_button(model.m, 2, 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  launcher_binds_set_pad_button(model.m, 2, 4, 0, 0, 0);
  EXPECT_STREQ(model->pad_labels[1][9], "R2");
  EXPECT_STREQ(model->pad_labels[1][4], "(unbound)");
  EXPECT_TRUE(has(lt::read_text("config.ini"),
                  "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, , A, Y, X, Lb, R2\n"));

  // Keyboard keys stay in the generic file.
  launcher_binds_set_button(model.m, 1, 6, SDL_SCANCODE_Q);
  EXPECT_TRUE(has(lt::read_text("keybinds.ini"), "[player1]\na       = X\nb       = Z\nx       = Q\n"));

  launcher_binds_reset_player(model.m, 2);
  EXPECT_STREQ(model->pad_labels[1][9], "R1");
  EXPECT_TRUE(
      has(lt::read_text("config.ini"), "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A"));
}

TEST_F(Hub, SnesLayoutLineReading) {
  // The line tests the reader's tolerance: lower-case names, stray spaces and a trailing comment.
  // The sections after it hold a key that must not count, one of them under a name that merely
  // begins with the right one.
  lt::write_text(
      "config.ini",
      "[gamepadmap]\n  controls  = A, B , X,Y # mine\n[Other]\nControlsP2 = X\n[GamepadMapX]\nControlsP2 = X\n");
  char items[12][48];
  snes_gamepad_read_config_order(0, items);
  // Four entries are given, so the first four places change and the remaining eight keep the
  // default for their own position.
  const char* want[12] = {"A", "B", "X", "Y", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
  for (int i = 0; i < 12; ++i) EXPECT_STREQ(items[i], want[i]) << i;
  snes_gamepad_read_config_order(1, items);
  EXPECT_STREQ(items[0], "DpadUp");  // other sections do not count
  struct Label {
    const char* name;
    const char* want;
  } labels[] = {{"lb", "L1"}, {"r1", "R1"}, {"l3", "L3"}, {"back", "Back"}, {"DPADLEFT", "D-Pad Left"}, {"Zed", "Zed"}};
  // Names are matched without regard to case, and several spellings are known for a button. An
  // unknown name comes back unchanged.
  for (const Label& l : labels) {
    char out[32];
    snes_gamepad_label(l.name, out);
    EXPECT_STREQ(out, l.want) << l.name;
  }
}

TEST_F(Hub, SnesControllerProfiles) {
  load("snes");
  controller(0, 3, "Pad Pro", kGuidA);
  launcher_model_set_deadzone(model.m, 0, 22);
  launcher_binds_set_pad_button(model.m, 1, 0, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  // A binding change alone does not create a controller profile here, unlike on the PlayStation;
  // it has to be saved explicitly.
  EXPECT_EQ(launcher_binds_snes_profile_exists(model.m, 1), 0);
  launcher_binds_save_snes_gamepad(model.m, 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(model.m, 1), 1);
  const std::string section = std::string("[Controller.") + kGuidA + "]\nControls = Y, DpadDown";
  EXPECT_TRUE(has(lt::read_text("config.ini"), section));
  EXPECT_TRUE(has(lt::read_text("config.ini"), "Deadzone = 22\nName = Pad Pro\n"));
  launcher_binds_rename_snes_gamepad(model.m, 1, "Couch");
  // A name with a line break is refused and the earlier one stays. Written out, it would split
  // into two lines of the file.
  launcher_binds_rename_snes_gamepad(model.m, 1, "Bad\nname");
  EXPECT_STREQ(model->pad_names[0], "Couch");
  EXPECT_TRUE(has(lt::read_text("config.ini"), "Name = Couch\nNameCustom = 1\n"));

  // Applying puts the remembered layout back.
  launcher_binds_reset_player(model.m, 1);
  EXPECT_STREQ(model->pad_labels[0][0], "D-Pad Up");
  // The deadzone is set to zero so that the 22 afterwards can only have come from the profile.
  launcher_model_set_deadzone(model.m, 0, 0);
  launcher_binds_apply_snes_pad_profile(model.m, 1);
  EXPECT_STREQ(model->pad_labels[0][0], "Y");
  EXPECT_EQ(model->settings.deadzone_pct[0], 22);

  launcher_binds_delete_snes_gamepad(model.m, 1);
  // Deleting empties the values and leaves the section in place. A section without values counts
  // as no profile, so applying it afterwards changes neither layout nor name.
  EXPECT_TRUE(has(lt::read_text("config.ini"), "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"));
  EXPECT_EQ(launcher_binds_snes_profile_exists(model.m, 1), 0);
  launcher_binds_reset_player(model.m, 1);
  launcher_binds_apply_snes_pad_profile(model.m, 1);
  EXPECT_STREQ(model->pad_labels[0][0], "D-Pad Up");
  EXPECT_STREQ(model->pad_names[0], "Couch");
  EXPECT_EQ(model->settings.deadzone_pct[0], 10);
}

TEST_F(Hub, SnesHydrateAssignsControllers) {
  load("snes");
  for (int p = 0; p < 2; ++p) launcher_model_set_source(model.m, p, 2, 0, nullptr, "");
  const LauncherGamepadInfo one[] = {pad(4, "Only", kGuidA)};
  // With one controller for two waiting players, the first gets it and the second stays without a
  // GUID. Once a second controller appears, the first player keeps his and only the empty place is
  // filled.
  launcher_binds_hydrate_snes_pad_names(model.m, one, 1);
  EXPECT_STREQ(model->settings.pad_guid[0], kGuidA);
  EXPECT_STREQ(model->settings.pad_guid[1], "");
  const LauncherGamepadInfo two[] = {pad(4, "Only", kGuidA), pad(6, "Second", kGuidB)};
  launcher_binds_hydrate_snes_pad_names(model.m, two, 2);
  EXPECT_STREQ(model->settings.pad_guid[1], kGuidB);
  EXPECT_STREQ(model->pad_names[1], "Second");
  EXPECT_EQ(model->settings.pad_instance[1], 6);
}

// --- NES and this game's profile -------------------------------------------

TEST_F(Hub, NesCameraKeys) {
  load("nes");
  launcher_binds_set_camera(model.m, 12, 5);
  launcher_binds_set_camera(model.m, 3, 514);
  EXPECT_STREQ(model->camera_labels[3], "Mouse2");
  launcher_binds_set_camera(model.m, 0, SDL_SCANCODE_I);
  EXPECT_TRUE(has(lt::read_text("keybinds.ini"), "look_up = I\n"));
  launcher_binds_reset_camera(model.m);
  EXPECT_STREQ(model->camera_labels[0], "Keypad 8");
  // The first argument is the mouse switch and the second the crosshair, so this turns only the
  // mouse off.
  launcher_binds_set_zapper(0, 1);
  EXPECT_TRUE(has(lt::read_text("keybinds.ini"), "mouse = false\n"));
}

TEST_F(Hub, ThisGamesProfileIgnoresTheProfileFunctions) {
  load("gba");
  controller(0, 1, "Pad", kGuidA);
  // A copy of all bytes of the model shows a change in any field, including those without a check
  // of their own. The calls below belong to other consoles and must also leave no file behind.
  const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(model.m), reinterpret_cast<uint8_t*>(model.m + 1));
  const LauncherGamepadInfo pads[] = {pad(1, "Pad", kGuidA)};
  launcher_binds_save_n64_gamepad(model.m, 1);
  launcher_binds_rename_n64_gamepad(model.m, 1, "x");
  launcher_binds_delete_n64_gamepad(model.m, 1);
  launcher_binds_save_psx_gamepad(model.m, 1);
  launcher_binds_rename_psx_gamepad(model.m, 1, "x");
  launcher_binds_delete_psx_gamepad(model.m, 1);
  launcher_binds_save_psx_keyboard(model.m, 1);
  launcher_binds_apply_psx_pad_profile(model.m, 0);
  launcher_binds_hydrate_psx_pad_names(model.m);
  launcher_binds_sync_psx_pad_sources(model.m, pads, 1);
  launcher_binds_prepare_psx_launch(model.m, pads, 1);
  launcher_binds_hydrate_snes_pad_names(model.m, pads, 1);
  launcher_binds_save_snes_gamepad(model.m, 1);
  launcher_binds_apply_snes_pad_profile(model.m, 1);
  launcher_binds_set_camera(model.m, 0, 5);
  launcher_binds_reset_camera(model.m);
  launcher_binds_set_field(model.m, 1, 0, 0, 1, 5);
  launcher_binds_set_pad_button(model.m, 1, 0, 1, 0, 0);
  const std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(model.m), reinterpret_cast<uint8_t*>(model.m + 1));
  EXPECT_TRUE(before == after);
  EXPECT_FALSE(std::filesystem::exists("input.ini"));
  EXPECT_FALSE(std::filesystem::exists("input.cfg"));
  EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

// --- Controller events during a capture ---------------------------------------

SDL_Event button_down(int which, int button) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.which = which;
  e.cbutton.button = static_cast<Uint8>(button);
  return e;
}

SDL_Event axis(int which, int a, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = which;
  e.caxis.axis = static_cast<Uint8>(a);
  e.caxis.value = static_cast<Sint16>(value);
  return e;
}

SDL_Event key(SDL_Scancode sc) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = sc;
  return e;
}

TEST_F(Hub, PsxPadCaptureTargetsThePlayersController) {
  load("psx");
  controller(0, 5, "Pad", kGuidA);
  // The table pairs accepted and refused input for targets of different kinds. For a refused event
  // the label is the default one, since the bindings are reset before each case.
  struct Case {
    const char* what;
    int target;
    SDL_Event event;
    const char* label;  // the target's label afterwards
    bool ends;
  } cases[] = {
      {"another controller is ignored", 6, button_down(9, SDL_CONTROLLER_BUTTON_X), "a", false},
      {"a button binds", 6, button_down(5, SDL_CONTROLLER_BUTTON_X), "x", true},
      {"Up takes only the D-pad up", 0, button_down(5, SDL_CONTROLLER_BUTTON_A), "dpup", false},
      {"Up takes the D-pad up", 0, button_down(5, SDL_CONTROLLER_BUTTON_DPAD_UP), "dpup", true},
      {"a face button refuses the D-pad", 5, button_down(5, SDL_CONTROLLER_BUTTON_DPAD_LEFT), "b", false},
      {"a stick binds to a stick direction", 18, axis(5, SDL_CONTROLLER_AXIS_LEFTX, -20000), "leftx-", true},
      {"-19999 is not far enough", 19, axis(5, SDL_CONTROLLER_AXIS_LEFTX, -19999), "leftx+", false},
      {"a stick does not bind to a button", 8, axis(5, SDL_CONTROLLER_AXIS_RIGHTX, 32767), "leftshoulder", false},
      {"a trigger binds to a button", 8, axis(5, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767), "lefttrigger+", true},
  };
  for (const Case& c : cases) {
    launcher_binds_reset_player(model.m, 1);
    ASSERT_EQ(launcher_model_begin_pad_capture(model.m, c.target), 1);
    // The event counts as handled even when it binds nothing, so a running capture keeps it from
    // the rest of the launcher.
    EXPECT_TRUE(launcher_capture_route_event(model.m, &c.event)) << c.what;
    EXPECT_STREQ(model->pad_labels[0][c.target], c.label) << c.what;
    EXPECT_EQ(!model->capture_active, c.ends) << c.what;
    // Refused cases leave the capture running, so it is cancelled before the next case begins its
    // own.
    launcher_model_cancel_capture(model.m);
  }
  // Keys do nothing to a controller target but Backspace, which unbinds.
  launcher_model_begin_pad_capture(model.m, 6);
  SDL_Event k = key(SDL_SCANCODE_Q);
  launcher_capture_route_event(model.m, &k);
  EXPECT_TRUE(model->capture_active);
  // Backspace is stored as none, which is different from having no line. The label nevertheless
  // shows the base mapping's button, as the last checks tell.
  k = key(SDL_SCANCODE_BACKSPACE);
  launcher_capture_route_event(model.m, &k);
  EXPECT_FALSE(model->capture_active);
  char out[48];
  kui_psx_pad_binds_label("input.ini", kGuidA, 6, out, sizeof out);
  EXPECT_STREQ(out, "a");  // unbound in the profile: the base mapping shows
  EXPECT_TRUE(has(lt::read_text("input.ini"), "cross     = none\n"));
}

TEST_F(Hub, PadCaptureWithoutAControllerOfItsOwn) {
  // A keyboard player on the PlayStation profile has no target; on a console
  // without stores any controller counts.
  load("psx");
  launcher_model_begin_pad_capture(model.m, 6);
  SDL_Event e = button_down(3, SDL_CONTROLLER_BUTTON_X);
  launcher_capture_route_event(model.m, &e);
  EXPECT_TRUE(model->capture_active);
  launcher_model_cancel_capture(model.m);

  load("genesis");
  launcher_model_begin_pad_capture(model.m, 4);
  // The same event that was ignored above binds here, although no controller was given to the
  // player.
  launcher_capture_route_event(model.m, &e);
  EXPECT_FALSE(model->capture_active);
  EXPECT_STREQ(model->pad_labels[0][4], "x");
}

// The first press binds Up, moves to step 1 and sets the wait. The first Down event merely clears
// the wait, and the second binds and moves to step 2. Without the wait, input still held from one
// step could bind the next as well.
TEST_F(Hub, PsxMapAllWaitsForRestBetweenSteps) {
  load("psx");
  controller(0, 5, "Pad", kGuidA);
  model->config_player = 0;
  launcher_model_begin_map_all(model.m);
  ASSERT_TRUE(model->capture_pad);
  SDL_Event e = button_down(5, SDL_CONTROLLER_BUTTON_DPAD_UP);
  launcher_capture_route_event(model.m, &e);
  EXPECT_EQ(model->map_all_step, 1);
  EXPECT_EQ(model->capture_button, 1);  // Down
  EXPECT_TRUE(model->map_all_wait_rest);
  // The next event of that controller only ends the wait (an unopened
  // controller reads as at rest).
  e = button_down(5, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  launcher_capture_route_event(model.m, &e);
  EXPECT_FALSE(model->map_all_wait_rest);
  EXPECT_EQ(model->map_all_step, 1);
  launcher_capture_route_event(model.m, &e);
  EXPECT_EQ(model->map_all_step, 2);
  EXPECT_STREQ(model->pad_labels[0][1], "dpdown");
}

TEST_F(Hub, AssistShortcutCodes) {
  load("gba");
  model->assist_bindings_offered = 1;
  model->assist_action_count = 2;
  // A button gives its SDL number plus one, so Y, number 3, gives 4. An axis gives 100 plus twice
  // its number, plus one for the positive direction: RIGHTX to the right is 100 + 4 + 1 = 105.
  // Axis values short of 20000 are ignored.
  struct Case {
    SDL_Event event;
    int code;  // -1: ignored
  } cases[] = {
      {button_down(0, SDL_CONTROLLER_BUTTON_Y), 4},
      {button_down(0, SDL_CONTROLLER_BUTTON_BACK), -1},  // Select alone is the modifier
      {axis(0, SDL_CONTROLLER_AXIS_RIGHTX, 20000), 100 + 2 * 2 + 1},
      {axis(0, SDL_CONTROLLER_AXIS_RIGHTY, -25000), 100 + 2 * 3},
      {axis(0, SDL_CONTROLLER_AXIS_RIGHTY, 19999), -1},
  };
  for (const Case& c : cases) {
    // The binding is set back to -1 before each case, so an ignored event can be told from a code
    // left over by the case before.
    model->settings.assist_pads[1] = -1;
    launcher_model_begin_assist_capture(model.m, 1, 1);
    launcher_capture_route_event(model.m, &c.event);
    EXPECT_EQ(model->settings.assist_pads[1], c.code) << c.event.type;
    EXPECT_EQ(model->capture_active != 0, c.code == -1);
    launcher_model_cancel_capture(model.m);
  }
}

TEST_F(Hub, CameraCaptureStoresTheKey) {
  load("nes");
  launcher_model_begin_camera_capture(model.m, 2);
  SDL_Event e = key(SDL_SCANCODE_J);
  EXPECT_TRUE(launcher_capture_route_event(model.m, &e));
  EXPECT_FALSE(model->camera_capture_active);
  EXPECT_STREQ(model->camera_labels[2], "J");
  launcher_model_begin_camera_capture(model.m, 2);
  e = key(SDL_SCANCODE_BACKSPACE);
  launcher_capture_route_event(model.m, &e);
  EXPECT_STREQ(model->camera_labels[2], "(unbound)");
  // Clearing writes None and keeps the line, so the file records that the key was removed on
  // purpose and does not merely lack an entry.
  EXPECT_TRUE(has(lt::read_text("keybinds.ini"), "look_left = None\n"));
}

// The light-gun switches reach the NES binding file, both at every toggle;
// without the zapper offered they change nothing.
TEST_F(Hub, ZapperSwitchesReachTheBindingFile) {
  load("nes");
  model->zapper_offered = 1;
  // Both switches start on, so after the first toggle the file must show one changed and one
  // unchanged value. That proves that both are written together.
  model->zapper_mouse = model->zapper_crosshair = 1;
  launcher_model_toggle_zapper_mouse(model.m);
  std::string text = lt::read_text("keybinds.ini");
  EXPECT_TRUE(has(text, "mouse = false\n")) << text;
  EXPECT_TRUE(has(text, "crosshair = true\n")) << text;
  launcher_model_toggle_zapper_crosshair(model.m);
  text = lt::read_text("keybinds.ini");
  EXPECT_TRUE(has(text, "mouse = false\n")) << text;
  EXPECT_TRUE(has(text, "crosshair = false\n")) << text;
  // The file is what the next run reads back.
  kui_nes_binds_forget();
  // Starting from -1 shows that the two zeros were really read from the file and are not just the
  // initial values.
  int mouse = -1, crosshair = -1;
  kui_nes_zapper_get("keybinds.ini", &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 0);

  model->zapper_offered = 0;
  launcher_model_toggle_zapper_mouse(model.m);
  EXPECT_EQ(model->zapper_mouse, 0);
  EXPECT_EQ(lt::read_text("keybinds.ini"), text);
}

// Over SDL's virtual controllers: held buttons make a chord, and the
// frame's poll binds a held D-pad direction.
class HubPads : public Hub {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  void TearDown() override {
    // The launcher closes its controllers first, while the device and SDL still exist. The index
    // stays -1 if no controller was attached, and then there is nothing to detach.
    launcher_input_shutdown();
    if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    SDL_Quit();
  }
  // Attaches a controller and polls it open; returns its instance id.
  int attach(LauncherGamepadInfo* info) {
    index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index_, 0) << SDL_GetError();
    // The poll has to come before the lookup below, because SDL finds a joystick by instance id
    // only once it is open. It must report exactly one controller, so a real one plugged into the
    // machine would fail the check.
    EXPECT_EQ(launcher_input_poll(info, 8, 0), 1);
    joystick_ = SDL_JoystickFromInstanceID(info[0].instance_id);
    return info[0].instance_id;
  }
  void hold(int button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
    // SDL takes over the state of a virtual button at its next update, so without this call the
    // launcher would still read the old state.
    SDL_GameControllerUpdate();
  }
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

TEST_F(HubPads, ChordOfHeldButtons) {
  LauncherGamepadInfo info[8];
  const int id = attach(info);
  load("gba");
  model->assist_bindings_offered = 1;
  model->assist_action_count = 1;
  // A is held on the device before the event for B arrives, so the capture finds two buttons down
  // and stores one code for the chord. By the rule for single buttons, B alone would give 2.
  hold(SDL_CONTROLLER_BUTTON_A, true);
  launcher_model_begin_assist_capture(model.m, 0, 1);
  SDL_Event e = button_down(id, SDL_CONTROLLER_BUTTON_B);
  launcher_capture_route_event(model.m, &e);
  EXPECT_EQ(model->settings.assist_pads[0], 1003);
}

TEST_F(HubPads, PollBindsAHeldDirectionAndEndsTheWait) {
  LauncherGamepadInfo info[8];
  const int id = attach(info);
  load("psx");
  controller(0, id, info[0].name, info[0].guid);
  launcher_model_begin_pad_capture(model.m, 1);
  // The wait is set by hand, as a map-all run would leave it after a step. The first poll finds
  // the direction still held and does nothing, the second finds it released and just ends the
  // wait, and the third binds the new press.
  model->map_all_wait_rest = 1;
  hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  launcher_capture_poll(model.m, info, 1);
  EXPECT_TRUE(model->map_all_wait_rest);  // still held
  EXPECT_TRUE(model->capture_active);
  hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  launcher_capture_poll(model.m, info, 1);
  EXPECT_FALSE(model->map_all_wait_rest);
  EXPECT_TRUE(model->capture_active);
  hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  launcher_capture_poll(model.m, info, 1);
  EXPECT_FALSE(model->capture_active);
  EXPECT_STREQ(model->pad_labels[0][1], "dpdown");
  // The binding made by the poll must also reach the store, under the GUID the virtual device
  // reported.
  EXPECT_TRUE(has(lt::read_text("input.ini"), std::string("[mapping.") + info[0].guid));
}

}  // namespace
