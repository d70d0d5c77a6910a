// The run window for real, under a virtual X server: results, the
// automation script, screenshots and the window's sizes.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <fstream>
#include <sstream>

#include "host/input_config.h"
#include "keep_sdl.h"
#include "launcher/screens/window.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Plays the host's BIOS check: a null or empty path gives ok 0 and "required", any other path
// passes without the file being opened. The verdict travels in out->ok; the return value is 1 in
// both cases.
int verify_any(const char* path, KilnLauncherCBiosVerify* out) {
  out->ok = path && *path;
  std::snprintf(out->message, sizeof out->message, "%s", out->ok ? "verified" : "required");
  return 1;
}

// Declaration order matters here: cwd is built from dir, and since members are destroyed in
// reverse, the working directory guard ends before the folder goes. The profile p holds raw
// pointers into list and sha1, so those must live as long as the fixture.
class RunWindow : public ::testing::Test {
 protected:
  // Writes a matching ROM and a BIOS image, then fills the profile so that this ROM is the one
  // expected. A test spoils a single part of that state to see Play refused.
  void SetUp() override {
    rom_data = lt::image(8 * 1024 * 1024, 7);
    lt::write_bytes(dir.path() / "game.gba", rom_data);
    lt::write_bytes(dir.path() / "bios.bin", lt::image(16384, 3));
    sha1 = lt::sha1_hex(rom_data);
    // A borrowed pointer into sha1's buffer: assigning sha1 again after this would leave the
    // profile's hash list dangling.
    list[0] = sha1.c_str();
    p.title = "Test";
    p.system_name = "GAME BOY ADVANCE";
    p.console_tag = "gba";
    p.expected_sha1 = list;
    p.expected_sha1_count = 1;
    p.system_panel_offered = 1;
    p.bios_verify = verify_any;
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("bios.bin").c_str());
    // A non-zero mark, so that a test can see the run set it back to zero.
    s.netplay_launch[5] = 7;
  }
  // The script variable is set for this one call and restored on return. The result is 0 for Play,
  // 1 for quit and 2 when no window was shown.
  int run(const std::string& script, const char* start_rom) {
    lt::EnvGuard sc("HWY_SCRIPT", script);
    return kiln_launcher_run_window("Launcher test", &s, &p, ".", start_rom, out, sizeof out);
  }
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::EnvGuard hidden{"HWY_TEST_HIDDEN", std::string("1")};
  std::vector<uint8_t> rom_data;
  std::string sha1;
  const char* list[1];
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  // A known text, so a test can tell a run that reported a path from one that left the buffer
  // alone.
  char out[1024] = "stale";
};

// Quitting still clears the netplay field that SetUp marked with 7, although the output buffer is
// not written.
TEST_F(RunWindow, QuitScriptReturnsOne) {
  EXPECT_EQ(run("quit", dir.str("game.gba").c_str()), 1);
  EXPECT_EQ(s.netplay_launch[5], 0);
  EXPECT_STREQ(out, "stale");  // nothing reported on quit
}

// Rebinding Up and Fullscreen in the launcher window reaches the game
// window's bindings through keybinds.ini and config.ini.
TEST_F(RunWindow, CapturedKeysReachTheGameWindowsBindings) {
  // Launcher button 0 is the "up" line of keybinds.ini and entry 6 of the game window's keys, so
  // this also pins how the two numberings meet. Button 4 is "a": Escape during its capture must
  // leave its X in place.
  EXPECT_EQ(run("view:controller;capbtn:0;key:i;wait:1;caphk:0;key:f10;wait:1;capbtn:4;key:escape;wait:1;quit",
                dir.str("game.gba").c_str()),
            1);
  std::ifstream kb(dir.str("keybinds.ini"));
  std::stringstream text;
  text << kb.rdbuf();
  EXPECT_NE(text.str().find("[player1]\na       = X\n"), std::string::npos);  // Escape bound nothing
  EXPECT_NE(text.str().find("up      = I\n"), std::string::npos);
  gbakiln::InputBindings b = gbakiln::InputBindings::defaults();
  // Loading starts from the defaults and lays the files the run just wrote over them, the same
  // files the launcher saved in the test's folder.
  gbakiln::load_input_config(b, dir.str().c_str(), true, 4);
  EXPECT_EQ(b.keys[6], SDL_SCANCODE_I);
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyFullscreen].keycode, SDLK_F10);
  EXPECT_EQ(b.hotkeys[gbakiln::kHotkeyFullscreen].mods, 0);
}

TEST_F(RunWindow, PlayReportsTheRomAndShotWritesPng) {
  const std::string shot = dir.str("shot.png");
  // The shot comes before Enter, because Enter on a verified ROM ends the run and no later command
  // would be carried out.
  EXPECT_EQ(run("view:settings;shot:" + shot + ";key:return", dir.str("game.gba").c_str()), 0);
  EXPECT_EQ(std::string(out), dir.str("game.gba"));
  // The verified ROM is remembered with its full path.
  EXPECT_EQ(lt::read_text(dir.path() / "rom.cfg"), fs::canonical(dir.path() / "game.gba").string() + "\n");
  int w = 0, h = 0, n = 0;
  // The last argument forces three bytes per pixel whatever the PNG holds; the row offset below,
  // (h - 1) * w * 3, depends on it.
  unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  // The background's gradient comes back to the theme's background colour
  // at the bottom edge, below the footer.
  const unsigned char* corner = px + static_cast<size_t>(h - 1) * w * 3;
  // The first pixel of the bottom row, allowed to be off by two steps per channel to absorb
  // rounding in drawing and reading back.
  EXPECT_NEAR(corner[0], 12, 2);
  EXPECT_NEAR(corner[1], 11, 2);
  EXPECT_NEAR(corner[2], 23, 2);
  stbi_image_free(px);
}

TEST_F(RunWindow, PlayIsRefusedUntilTheImagesAreRight) {
  // A wrong image: Enter does nothing, the script ends the run.
  lt::write_bytes(dir.path() / "other.gba", lt::image(8 * 1024 * 1024, 8));
  // Image 8 differs from image 7, so its SHA-1 is not the one in the list. Had Enter been
  // accepted, the result would be 0 instead of 1.
  EXPECT_EQ(run("key:return;wait:2", dir.str("other.gba").c_str()), 1);
  // No BIOS: the host requires one.
  s.bios_path[0] = '\0';
  // The right ROM alone is not enough: verify_any answers ok 0 for the empty path, and Play stays
  // refused.
  EXPECT_EQ(run("key:return;wait:2", dir.str("game.gba").c_str()), 1);
}

TEST_F(RunWindow, PlayWithoutRomReportsEmptyPath) {
  LauncherProfile none = lt::zero_profile();
  none.system_name = "GAME BOY ADVANCE";
  p = none;
  // This test calls the window directly with null title, settings, folder and ROM, so it has to
  // set the script that run() would otherwise set.
  lt::EnvGuard sc("HWY_SCRIPT", std::string("quit"));
  // Without a ROM, Play cannot be pressed; the result is quit.
  EXPECT_EQ(kiln_launcher_run_window(nullptr, nullptr, &p, nullptr, nullptr, out, sizeof out), 1);
}

// No quit command here: running out of commands counts as quitting, so a script cannot leave the
// window open. The malformed size and click are passed over and do not stop it.
TEST_F(RunWindow, ScriptEndsTheRunAfterItsLastCommand) {
  EXPECT_EQ(run("view:controller;player:3;size:0x600;click:10;wait:1", dir.str("game.gba").c_str()), 1);
}

// The self-test answers on standard output and returns 2, the same result as a window that was not
// shown. The PATH leads nowhere, so no picker program can be found and the report must say 0.
TEST_F(RunWindow, SelfTestRunsWithoutWindow) {
  lt::EnvGuard st("KILN_UI_PICKER_SELFTEST", std::string("1"));
  lt::EnvGuard path("PATH", std::string("/nonexistent"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(run("quit", nullptr), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("native_available=0"), std::string::npos);
}

// With the scale forced to 2, the logical size is half the drawable size, whatever drawable size
// the display really gave.
TEST(PlatformWindow, ForcedScaleAndMetrics) {
  lt::EnvGuard scale("HWY_FORCE_SCALE", std::string("2"));
  lt::EnvGuard sc("HWY_SCRIPT", std::string("quit")), hidden("HWY_TEST_HIDDEN", std::string("1"));
  LauncherPlatform p;
  ASSERT_EQ(launcher_platform_open(&p, "scale", 400, 300), 1);
  EXPECT_FLOAT_EQ(p.ui_scale, 2.0f);
  EXPECT_EQ(p.logical_w, p.drawable_w / 2);
  EXPECT_EQ(p.logical_h, p.drawable_h / 2);
  launcher_platform_close(&p);
  EXPECT_EQ(p.window, nullptr);
  launcher_platform_close(&p);  // closing twice is harmless
}

// Forced scales that are not accepted must act as if the variable were unset. The expected value
// is measured first instead of written down, since the natural scale depends on the display.
TEST(PlatformWindow, ScaleOutsideRangeIgnored) {
  lt::EnvGuard sc("HWY_SCRIPT", std::string("quit")), hidden("HWY_TEST_HIDDEN", std::string("1"));
  auto open_scale = [](std::optional<std::string> v, int* logical_w) {
    lt::EnvGuard scale("HWY_FORCE_SCALE", v);
    LauncherPlatform p;
    EXPECT_EQ(launcher_platform_open(&p, "scale", 400, 300), 1);
    // Read before the close, which resets at least the window handle.
    const float s = p.ui_scale;
    *logical_w = p.logical_w;
    launcher_platform_close(&p);
    return s;
  };
  int base_w = 0, w = 0;
  const float base = open_scale(std::nullopt, &base_w);
  for (const char* v : {"5", "1", "-2", "x"}) {
    EXPECT_FLOAT_EQ(open_scale(std::string(v), &w), base) << v;
    EXPECT_EQ(w, base_w) << v;
  }
}

TEST(PlatformWindow, TexturesAndIcon) {
  lt::TempDir dir;
  lt::EnvGuard sc("HWY_SCRIPT", std::string("quit")), hidden("HWY_TEST_HIDDEN", std::string("1"));
  LauncherPlatform p;
  ASSERT_EQ(launcher_platform_open(&p, "tex", 320, 240), 1);
  // A 2x1 TGA: the texture loader accepts anything stb_image decodes.
  const std::vector<uint8_t> tga = {0, 0, 2, 0,  0,    0,  0,  0,  0,   0,  0,  0,  2,
                                    0, 1, 0, 32, 0x28, 10, 20, 30, 255, 40, 50, 60, 255};
  lt::write_bytes(dir.path() / "img.tga", tga);
  LauncherTexture t;
  // A negative tolerance must not make the load fail; the picture keeps its size of 2 by 1.
  launcher_texture_load_colorkey(&t, dir.str("img.tga").c_str(), -5);
  EXPECT_NE(t.id, 0u);
  EXPECT_EQ(t.width, 2);
  EXPECT_EQ(t.height, 1);
  launcher_texture_free(&t);
  EXPECT_EQ(t.id, 0u);
  // The same texture object is used again after being freed. A failed load has to leave id 0 and
  // width 0, so that callers can test the id.
  launcher_texture_load(&t, dir.str("missing.tga").c_str());
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 0);
  launcher_platform_set_icon(&p, dir.str("img.tga").c_str());
  // A null path must simply be tolerated; nothing is asserted beyond getting past the call.
  launcher_platform_set_icon(&p, nullptr);
  launcher_platform_close(&p);
}

}  // namespace

namespace {

// Without a display the window cannot open: the launcher is not shown and
// the caller's settings stay as they were.
TEST(NoDisplay, NotShown) {
  // Non-zero values are planted so that any reset would show. A run that does open clears
  // netplay_launch, so this one must give up before that step.
  LauncherSettings s = lt::zero_settings();
  s.window_scale = 4;
  s.netplay_launch[3] = 9;
  const LauncherSettings before = s;
  char out[16] = "stale";
  // Unset, so that a driver choice inherited from the environment cannot decide the outcome.
  lt::EnvGuard video("SDL_VIDEODRIVER", std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kiln_launcher_run_window("t", &s, nullptr, ".", nullptr, out, sizeof out), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[launcher] "), std::string::npos);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_STREQ(out, "stale");
}

}  // namespace
