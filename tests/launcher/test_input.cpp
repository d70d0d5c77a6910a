// Controller polling over SDL's virtual joysticks.
#include <SDL.h>
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Runs the launcher's controller polling against virtual joysticks that SDL provides, so no
// hardware is needed. Each test starts SDL's game controller subsystem, adds pads through
// attach(), which records their device indices, and then polls and queries by instance id.
// TearDown goes in a fixed order: the launcher's input shuts down while SDL is still running, then
// the recorded pads are detached, and SDL quits last.
class Pads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  void TearDown() override {
    launcher_input_shutdown();
    for (int index : attached) SDL_JoystickDetachVirtual(index);
    SDL_Quit();
  }
  int attach() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    attached.push_back(index);
    return index;
  }
  std::vector<int> attached;
};

TEST_F(Pads, OpensUpToEightAndListsTheRest) {
  for (int i = 0; i < 9; ++i) ASSERT_GE(attach(), 0) << SDL_GetError();
  LauncherGamepadInfo info[9];
  testing::internal::CaptureStderr();
  // Nine pads are attached and info has room for nine, so the limit of eight comes from the poll
  // and not from the array.
  EXPECT_EQ(launcher_input_poll(info, 9, 0), 8);  // at most eight entries
  const std::string err = testing::internal::GetCapturedStderr();
  size_t opened = 0;
  for (size_t at = err.find("[launcher] gamepad opened"); at != std::string::npos;
       at = err.find("[launcher] gamepad opened", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 8u);
  EXPECT_GT(std::strlen(info[0].guid), 0u);
  EXPECT_GT(std::strlen(info[0].name), 0u);
  EXPECT_EQ(launcher_input_poll(info, 0, 0), 0);
  EXPECT_EQ(launcher_input_poll(nullptr, 4, 0), 0);
}

TEST_F(Pads, ButtonsAxesAndUnplugging) {
  const int index = attach();
  ASSERT_GE(index, 0) << SDL_GetError();
  LauncherGamepadInfo info[8];
  ASSERT_EQ(launcher_input_poll(info, 8, 0), 1);
  const int id = info[0].instance_id;
  SDL_Joystick* j = SDL_JoystickFromInstanceID(id);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  struct Row {
    int axis_value;
    int at_rest;
  } rows[] = {{7999, 1}, {-7999, 1}, {8000, 0}, {-8000, 0}};
  for (const Row& r : rows) {
    // A virtual axis or button value reaches the controller API with the next update, so each
    // change is followed by SDL_GameControllerUpdate() before it is queried.
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(r.axis_value));
    SDL_GameControllerUpdate();
    // The rest zone ends between 7999 and 8000 in both directions.
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), r.at_rest) << r.axis_value;
  }
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 0);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
  SDL_GameControllerUpdate();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1 << SDL_CONTROLLER_BUTTON_B);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  // An unknown id reads as a pad with no buttons held and at rest.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 100), 0);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id + 100), 1);

  // Unplugged: closed on the next poll; plugged in again: opened again.
  SDL_JoystickDetachVirtual(index);
  // The index is already detached. Left in the list, TearDown would detach it again, perhaps
  // hitting the pad attached below.
  attached.clear();
  EXPECT_EQ(launcher_input_poll(info, 8, 0), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0);
  ASSERT_GE(attach(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_input_poll(info, 8, 1), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("gamepad opened"), std::string::npos);
}

}  // namespace
