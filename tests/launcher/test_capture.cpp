// Player input settings and the capture state machines, headless.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/binds.h"
#include "support.h"

namespace {

// Puts a launcher model into each capture state without a window and checks the flags, target
// indexes and stored codes that result. A test first picks a console profile, since the valid
// button range and Map All depend on it. It then starts a capture, feeds key or pad codes, and
// reads them back from the settings or through launcher_model_bind_code. Button, hotkey and camera
// captures share the one model and displace each other, so the order of the begin calls matters.
// The later tests cover the input setters, which clamp, ignore or default what they are given.
class Capture : public ::testing::Test {
 protected:
  // Installs the profile straight into the model without launcher_model_init, so offered flags and
  // defaults stay as the fixture made them until a test sets them.
  void use_tag(const char* tag) { model->system = launcher_system_profile_by_tag(tag); }
  lt::Model model;
};

TEST_F(Capture, BeginCaptureRangeOnTheTenButtonProfile) {
  use_tag("gba");
  // A started capture returns 1, while a refused index returns the profile's button count. Here 10
  // is the first index past the end and 9 the last valid one; -1 is refused the same way.
  EXPECT_EQ(launcher_model_begin_capture(model.m, 10), 10);
  EXPECT_FALSE(model->capture_active);
  EXPECT_EQ(launcher_model_begin_capture(model.m, -1), 10);
  // Both flags are raised by hand so that the next successful begin has something to clear.
  model->hotkey_capture_active = 1;
  model->camera_capture_active = 1;
  EXPECT_EQ(launcher_model_begin_capture(model.m, 9), 1);
  EXPECT_TRUE(model->capture_active);
  EXPECT_EQ(model->capture_button, 9);
  EXPECT_FALSE(model->capture_pad);
  EXPECT_TRUE(model->capture_accepts_mouse);
  EXPECT_FALSE(model->hotkey_capture_active);
  EXPECT_FALSE(model->camera_capture_active);

  // Slots 0 and 1 exist. An unknown slot such as 7 does not refuse the capture but falls back to
  // slot 0.
  EXPECT_EQ(launcher_model_begin_capture_slot(model.m, 3, 1), 1);
  EXPECT_EQ(model->capture_slot, 1);
  EXPECT_EQ(launcher_model_begin_capture_slot(model.m, 3, 7), 1);
  EXPECT_EQ(model->capture_slot, 0);
  // Out of range: a running capture becomes a controller capture.
  EXPECT_EQ(launcher_model_begin_pad_capture(model.m, 12), 10);
  EXPECT_TRUE(model->capture_pad);
  // Button 3 is left over from the slot calls above: the refused index 12 switches the device but
  // not the target.
  EXPECT_EQ(model->capture_button, 3);

  // Without a profile the limit is twelve buttons, so 12 is now the first refused index and also
  // the value returned.
  model->system = nullptr;
  EXPECT_EQ(launcher_model_begin_capture(model.m, 12), 12);
}

TEST_F(Capture, HotkeyAndCameraCapturesEndAButtonCapture) {
  use_tag("gba");
  launcher_model_begin_capture(model.m, 0);
  // Hotkey indexes end at 17. A refused index must leave the running button capture alone, so the
  // old capture is ended only once the new one is accepted.
  launcher_model_begin_hk_capture(model.m, 18);
  EXPECT_TRUE(model->capture_active);
  launcher_model_begin_hk_capture(model.m, 17);
  EXPECT_FALSE(model->capture_active);
  EXPECT_TRUE(model->hotkey_capture_active);
  EXPECT_EQ(model->hotkey_capture_index, 17);
  // Starting the camera capture takes over from the hotkey capture without a cancel call in
  // between.
  launcher_model_begin_camera_capture(model.m, 11);
  EXPECT_FALSE(model->hotkey_capture_active);
  EXPECT_TRUE(model->camera_capture_active);
  launcher_model_cancel_camera_capture(model.m);
  EXPECT_FALSE(model->camera_capture_active);
}

TEST_F(Capture, MapAllForAControllerPlayerWaitsForRest) {
  use_tag("psx");
  // Players count from 0 here, so config_player 1 and the player argument 1 below name the same
  // player. Map All takes the device from that player's source, and source 2 is a controller.
  model->config_player = 1;
  launcher_model_set_source(model.m, 1, 2, 4, "Pad", "0300abcd");
  launcher_model_begin_map_all(model.m);
  ASSERT_TRUE(model->map_all_active);
  EXPECT_TRUE(model->capture_pad);
  EXPECT_EQ(model->capture_button, 0);  // Up
  // No input has been taken yet, so the first step has nothing to wait for. Each later controller
  // step raises the flag.
  EXPECT_FALSE(model->map_all_wait_rest);
  // Maps each step to the button index it asks for. The order is not numeric: step 4 jumps from
  // the first four buttons to index 16.
  const int order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
  for (int step = 1; step < 24; ++step) {
    // The code goes to the button of the step before, order[step - 1], and only then does the
    // advance move on. At step 5 the code 105 is stored for order[4], which is 16.
    launcher_model_set_captured_pad(model.m, 100 + step);
    launcher_model_map_all_advance(model.m);
    EXPECT_EQ(model->capture_button, order[step]) << step;
    EXPECT_TRUE(model->map_all_wait_rest) << step;
    EXPECT_TRUE(model->capture_pad) << step;
  }
  EXPECT_EQ(launcher_model_bind_code(model.m, 1, 1, 16), 105);  // L-Stick Up was the fifth input (101 the first)
  // The last button, index 13, gets no code. Advancing past it still ends the run and puts the
  // step back to 0.
  launcher_model_map_all_advance(model.m);
  EXPECT_FALSE(model->map_all_active);
  EXPECT_FALSE(model->capture_active);
  EXPECT_EQ(model->map_all_step, 0);
}

TEST_F(Capture, MapAllForAKeyboardPlayerAndItsLimits) {
  use_tag("gba");
  launcher_model_begin_map_all(model.m);
  EXPECT_FALSE(model->map_all_active);  // only the PlayStation profile maps all
  use_tag("psx");
  // Source 1 is the keyboard, which makes Map All capture keys instead of pad inputs.
  launcher_model_set_source(model.m, 0, 1, 0, nullptr, nullptr);
  launcher_model_begin_map_all(model.m);
  EXPECT_FALSE(model->capture_pad);
  // Advancing needs no captured code, so a button can be passed over unbound. Keyboard steps also
  // never raise the wait for rest.
  launcher_model_map_all_advance(model.m);
  EXPECT_FALSE(model->map_all_wait_rest);
  EXPECT_EQ(model->capture_button, 1);
  // Stopping (Escape) ends Map All wherever it is.
  launcher_model_cancel_capture(model.m);
  EXPECT_FALSE(model->map_all_active);
  EXPECT_FALSE(model->capture_active);
  EXPECT_EQ(model->map_all_step, 0);
  // An advance that arrives after the stop must not start the capture again.
  launcher_model_map_all_advance(model.m);
  EXPECT_FALSE(model->capture_active);
}

// The controller page shows every host's named shortcut rows, so they
// capture even where the assist tools view does not edit them; with the
// bindings hidden, or without names, only a settings host captures.
TEST_F(Capture, AssistCaptureOfTheControllerPageRows) {
  use_tag("gba");
  // The model is given a pointer to this array and outlives the test body, so the array is static.
  static const char* const names[2] = {"Rewind", "Fast-forward"};
  // A capture starts when settings_host is set, or when the rows are named and not hidden. The
  // fourth case is hidden and unnamed yet starts, because it is a settings host.
  const struct {
    uint8_t settings_host, hidden;
    bool named, starts;
  } cases[] = {
      {0, 0, true, true}, {0, 1, true, false}, {0, 0, false, false}, {1, 1, false, true}, {1, 0, true, true},
  };
  for (const auto& c : cases) {
    // Ends what the previous case may have started, so a refused start reads as inactive.
    launcher_model_cancel_capture(model.m);
    model->assist_action_count = 2;
    model->assist_bindings_offered = c.settings_host;
    model->bindings_hidden = c.hidden;
    model->assist_action_names = c.named ? names : nullptr;
    launcher_model_begin_assist_capture(model.m, 1, 0);
    EXPECT_EQ(model->assist_capture_active != 0, c.starts) << int(c.settings_host) << int(c.hidden) << c.named;
  }
  // Relies on the last case having started a capture for action 1. Keep a starting case at the end
  // of the table.
  launcher_model_set_captured_key(model.m, 31);
  EXPECT_EQ(model->settings.assist_keys[1], 31);
}

TEST_F(Capture, CapturedCodesGoWhereTheCaptureSays) {
  use_tag("gba");
  // Captured button codes go to this player, which is why the lookups below ask for player 2.
  model->config_player = 2;
  launcher_model_set_captured_key(model.m, 20);  // no capture running
  EXPECT_EQ(launcher_model_bind_code(model.m, 0, 2, 0), 0);
  launcher_model_begin_capture(model.m, 4);
  // The device is fixed when the capture begins: the pad code 7 is dropped, and the key table
  // alone receives 513.
  launcher_model_set_captured_pad(model.m, 7);  // a key capture takes no pad code
  launcher_model_set_captured_key(model.m, 513);
  EXPECT_EQ(launcher_model_bind_code(model.m, 0, 2, 4), 513);
  EXPECT_EQ(launcher_model_bind_code(model.m, 1, 2, 4), 0);
  EXPECT_TRUE(model->capture_active);  // the caller ends it

  model->assist_bindings_offered = 1;
  model->assist_action_count = 2;
  // With two actions, index 2 is the first one refused. The last argument chooses the device, 1
  // being the controller.
  launcher_model_begin_assist_capture(model.m, 2, 1);
  EXPECT_FALSE(model->assist_capture_active);
  launcher_model_begin_assist_capture(model.m, 1, 1);
  launcher_model_set_captured_pad(model.m, 111);
  EXPECT_EQ(model->settings.assist_pads[1], 111);
  // The pad code went to assist action 1 and must not also land on the player's button 1.
  EXPECT_EQ(launcher_model_bind_code(model.m, 1, 2, 1), 0);

  // The reset copies the host's defaults over both devices, so the 111 captured above gives way to
  // 109.
  model->assist_default_keys[0] = 30;
  model->assist_default_pads[1] = 109;
  launcher_model_reset_assist_bindings(model.m);
  EXPECT_EQ(model->settings.assist_keys[0], 30);
  EXPECT_EQ(model->settings.assist_pads[1], 109);

  launcher_model_reset_player_bindings(model.m, 2);  // no defaults: nothing
  EXPECT_EQ(launcher_model_bind_code(model.m, 0, 2, 4), 513);
  // The flag alone enables the reset. The default tables were not filled in, so the binding
  // becomes 0.
  model->has_defaults = 1;
  launcher_model_reset_player_bindings(model.m, 2);
  EXPECT_EQ(launcher_model_bind_code(model.m, 0, 2, 4), 0);
}

TEST_F(Capture, SourcesAndPadModes) {
  use_tag("gba");
  model->pad_modes_offered = model->analog_offered = 1;
  // Player 9 is clamped to the last index, 7. The missing name becomes a generic one and the long
  // identifier is cut to 39 characters.
  launcher_model_set_source(model.m, 9, 2, 0, nullptr, "guid-of-a-pad-that-is-much-longer-than-39-characters");
  EXPECT_EQ(model->settings.player_source[7], 2);
  EXPECT_EQ(model->settings.pad_instance[7], 0);
  // The reference holds the instance plus one, so instance 0 is stored as 1 and 0 can mean no
  // controller.
  EXPECT_EQ(model->pad_instance_ref[7], 1);
  EXPECT_STREQ(model->pad_names[7], "Gamepad");
  EXPECT_EQ(std::strlen(model->settings.pad_guid[7]), 39u);
  EXPECT_EQ(model->settings.pad_mode[7], 1);
  EXPECT_EQ(launcher_model_cycle_player_src(model.m, 7), 0);
  EXPECT_EQ(model->settings.pad_guid[7][0], 'g');  // cycling clears nothing else
  // Source 0 drops the name and identifier it is handed and clears the stored ones, unlike cycling
  // to the same source.
  launcher_model_set_source(model.m, 7, 0, 3, "x", "y");
  EXPECT_EQ(model->settings.pad_guid[7][0], '\0');
  EXPECT_EQ(model->pad_names[7][0], '\0');
  EXPECT_EQ(model->pad_instance_ref[7], 0);

  // A keyboard player gets mode 2 whatever is asked. For a controller the mode is clamped to 1 and
  // 2, so 7 gives 2 and -3 gives 1.
  struct Case {
    int source, mode, want;
  } cases[] = {{1, 1, 2}, {1, 2, 2}, {2, 7, 2}, {2, 0, 1}, {2, -3, 1}, {2, 2, 2}};
  for (const Case& c : cases) {
    launcher_model_set_source(model.m, 5, c.source, 1, "Pad", "g");
    launcher_model_set_pad_mode(model.m, 5, c.mode);
    EXPECT_EQ(model->settings.pad_mode[5], c.want) << c.source << " " << c.mode;
  }
  // A multitap player's pad type is its own, not player 2's.
  model->settings.pad_mode[1] = 1;
  launcher_model_set_source(model.m, 5, 2, 1, "Pad", "g");
  launcher_model_set_pad_mode(model.m, 5, 2);
  EXPECT_EQ(model->settings.pad_mode[1], 1);
  EXPECT_EQ(model->settings.pad_mode[5], 2);
}

TEST_F(Capture, ClampedSettings) {
  launcher_model_set_deadzone(model.m, 3, 140);
  EXPECT_EQ(model->settings.deadzone_pct[3], 100);
  // The delta is applied to the clamped value: 100 - 150 is -50, which is held at 0.
  launcher_model_deadzone_delta(model.m, 3, -150);
  EXPECT_EQ(model->settings.deadzone_pct[3], 0);
  // Mouse sensitivity is kept between 0.01 and 0.5.
  launcher_model_set_mouse_sensitivity(model.m, 0.001f);
  EXPECT_FLOAT_EQ(model->settings.mouse_sensitivity, 0.01f);
  launcher_model_set_mouse_sensitivity(model.m, 0.75f);
  EXPECT_FLOAT_EQ(model->settings.mouse_sensitivity, 0.5f);
  // Until motion is offered the gyro value is not written at all. Afterwards 9 is clamped to 4.
  launcher_model_set_gyro_sensitivity(model.m, 2.0f);
  EXPECT_FLOAT_EQ(model->settings.gyro_sensitivity, 0.0f);
  model->motion_offered = 1;
  launcher_model_set_gyro_sensitivity(model.m, 9.0f);
  EXPECT_FLOAT_EQ(model->settings.gyro_sensitivity, 4.0f);
  // Negative binds are stored as -1, so one value stands for them all.
  launcher_model_set_mouse_bind(model.m, 2, -7);
  launcher_model_set_mouse_bind(model.m, 3, 5);
  EXPECT_EQ(model->settings.mouse_binds[2], -1);
  launcher_model_set_mouse_source(model.m, 1);
  EXPECT_EQ(model->settings.mouse_enabled, 0);  // not offered
  model->mouse_offered = 1;
  // Gives player 0 a controller first, so that turning the mouse on has a source to change and an
  // identifier to clear.
  launcher_model_set_source(model.m, 0, 2, 1, "Pad", "g");
  launcher_model_set_mouse_source(model.m, 1);
  EXPECT_EQ(model->settings.mouse_enabled, 1);
  EXPECT_EQ(model->settings.player_source[0], 1);
  EXPECT_EQ(model->settings.pad_guid[0][0], '\0');

  // Turning the option off takes effect at once. Turning it on only opens the question, and the
  // setting changes when that is confirmed.
  model->settings.skip_launcher = 1;
  launcher_model_request_skip_toggle(model.m);
  EXPECT_EQ(model->settings.skip_launcher, 0);
  EXPECT_FALSE(model->skip_confirm_open);
  launcher_model_request_skip_toggle(model.m);
  EXPECT_TRUE(model->skip_confirm_open);
  launcher_model_skip_confirm(model.m);
  EXPECT_EQ(model->settings.skip_launcher, 1);
  EXPECT_FALSE(model->skip_confirm_open);
}

}  // namespace
