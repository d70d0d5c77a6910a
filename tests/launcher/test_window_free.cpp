// Window-free parts of the run: start sizes, colour keys, themes, boot
// timing and the automation script's steps over a model.
#include <gtest/gtest.h>

#include "launcher/screens/window.h"
#include "support.h"

namespace {

// In the two small areas the height comes out 64 below the area: 768 gives 704 and 700 gives 636.
// For 1024x768 the width keeps the wanted 5:4 shape, 704 * 1100 / 880 = 880. 1920x1080 has room
// for the full size, and 60x60 is too small to fit anything, so the wanted size comes back
// unchanged.
TEST(StartSize, FitsTheUsableArea) {
  struct Row {
    int aw, ah, w, h;
  } rows[] = {{1024, 768, 880, 704}, {900, 700, 820, 636}, {1920, 1080, 1100, 880}, {60, 60, 1100, 880}};
  for (const Row& r : rows) {
    int w = 0, h = 0;
    launcher_platform_start_size(1100, 880, r.aw, r.ah, &w, &h);
    EXPECT_EQ(w, r.w) << r.aw << "x" << r.ah;
    EXPECT_EQ(h, r.h) << r.aw << "x" << r.ah;
  }
}

// The key is the first pixel, 10,10,10. The second pixel differs by 2 in red and 5 in green:
// tolerance 0 keeps it and 5 clears it, so the limit is inclusive and applies to each channel, as
// the sum would be 7. A negative tolerance acts like 0.
TEST(ColourKey, ToleranceAgainstTheFirstPixel) {
  struct Row {
    int tolerance;
    std::vector<uint8_t> alphas;
  } rows[] = {{0, {0, 255, 0}}, {-3, {0, 255, 0}}, {5, {0, 0, 0}}};
  for (const Row& r : rows) {
    // Built anew for each row, because the function changes the alpha bytes in place.
    std::vector<uint8_t> px = {10, 10, 10, 255, 12, 15, 10, 255, 10, 10, 10, 255};
    launcher_image_apply_colorkey(px.data(), 3, 1, r.tolerance);
    EXPECT_EQ((std::vector<uint8_t>{px[3], px[7], px[11]}), r.alphas) << r.tolerance;
  }
}

// Tags match in either case, and some share a theme, such as "ps" with "psx". An empty or null tag
// gets the fallback, accent 0.604 with scanlines.
TEST(Theme, ByConsoleTag) {
  struct Row {
    const char* tag;
    float accent_r;
    int scanlines;
  } rows[] = {{"gba", 0.463f, 0}, {"GBA", 0.463f, 0}, {"gb", 0.545f, 0},  {"gbx", 0.545f, 0},  {"gbc", 0.859f, 0},
              {"ge", 0.090f, 1},  {"nds", 0.078f, 0}, {"n64", 0.878f, 0}, {"nes", 0.898f, 1},  {"ps", 0.180f, 0},
              {"psx", 0.180f, 0}, {"nx4", 0.604f, 1}, {"", 0.604f, 1},    {nullptr, 0.604f, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag ? r.tag : "<null>");
    LauncherTheme t;
    launcher_theme_for_tag(r.tag, &t);
    EXPECT_FLOAT_EQ(t.accent.r, r.accent_r);
    EXPECT_EQ(t.scanlines, r.scanlines);
    // The scanline opacity and font size are common to all rows, even those with scanlines off.
    EXPECT_FLOAT_EQ(t.scanline.a, 0.18f);
    EXPECT_FLOAT_EQ(t.font_size, 18.0f);
  }
  LauncherTheme gba;
  launcher_theme_for_tag("gba", &gba);
  // 0.090 * 255 is about 23, the blue value the screenshot test expects at the bottom edge of the
  // window.
  EXPECT_FLOAT_EQ(gba.window_bg.b, 0.090f);
  EXPECT_FLOAT_EQ(gba.text_muted.g, 0.510f);
}

// Boot timing is decided once per process: each case runs in a fresh one.
struct TimingCase {
  // An empty optional stands for a variable that is not set at all, which is a different case from
  // "0".
  std::optional<std::string> psx, hwy;
  bool on;
};
void check_timing(const TimingCase& c) {
  // The threadsafe style runs the test binary again for the child, so the choice made once per
  // process is made afresh. The variables must be set before that, as the child inherits them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lt::EnvGuard a("PSX_LAUNCHER_BOOT_TIMING", c.psx), b("HWY_BOOT_TIMING", c.hwy);
  // Exits by itself, since the death test needs the child to end; the null mark must print as "?".
  auto marks = [] {
    launcher_boot_timing_mark("first");
    launcher_boot_timing_mark(nullptr);
    std::exit(0);
  };
  if (c.on) {
    EXPECT_EXIT(marks(), ::testing::ExitedWithCode(0),
                "\\[boot-timing\\] \\+ *[0-9.]+ ms  total +[0-9.]+ ms  first\n\\[boot-timing\\] .* ms  \\?\n");
  } else {
    // The pattern is matched against standard error, so this demands that nothing at all is
    // printed.
    EXPECT_EXIT(marks(), ::testing::ExitedWithCode(0), "^$");
  }
}
TEST(BootTiming, HwyZeroIsOff) { check_timing({std::nullopt, std::string("0"), false}); }
// When both are set, PSX_LAUNCHER_BOOT_TIMING decides: its 0 beats the other's 1.
TEST(BootTiming, PsxZeroWins) { check_timing({std::string("0"), std::string("1"), false}); }
TEST(BootTiming, EitherOneIsOn) { check_timing({std::nullopt, std::string("1"), true}); }
TEST(BootTiming, PsxOneIsOn) { check_timing({std::string("1"), std::nullopt, true}); }
TEST(BootTiming, UnsetIsOff) { check_timing({std::nullopt, std::nullopt, false}); }

TEST(RunHelpers, RelaunchPathAndText) {
  char buf[8] = "x";
  EXPECT_EQ(kiln_launcher_relaunch_exe(buf, sizeof buf), 0);
  EXPECT_EQ(kiln_launcher_relaunch_exe(nullptr, 4), 0);
  // Null text becomes an empty string, not a null pointer, so the result can be printed directly.
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  EXPECT_STREQ(launcher_i18n_text("PLAY"), "PLAY");
  EXPECT_STREQ(launcher_i18n_language(), "en");
}

// Steps the automation script over a bare model with a null window.
class Script : public ::testing::Test {
 protected:
  void SetUp() override { launcher_model_init(m.m, nullptr, nullptr, nullptr); }
  // Runs frames until the action is set; returns how many it took.
  int frames_until_action(int limit = 200) {
    // Counts from 1, so the frame that sets the action is included. The limit turns a script that
    // never ends into -1 instead of a hang.
    for (int i = 1; i <= limit; ++i) {
      launcher_debug_step(nullptr, m.m);
      if (m->action) return i;
    }
    return -1;
  }
  lt::Model m;
};

TEST_F(Script, PageWaitShotQuit) {
  lt::EnvGuard sc("HWY_SCRIPT", std::string("view:settings;wait:2;shot:a.png;quit"));
  // The script is read here, so HWY_SCRIPT must be set before this call.
  launcher_debug_init();
  EXPECT_EQ(launcher_debug_active(), 1);
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(m->view, 1);
  // The wait command's frame, two skipped frames, the shot frame (no
  // window: nothing written), then quit.
  EXPECT_EQ(frames_until_action(), 5);
  EXPECT_EQ(m->action, 2);
  EXPECT_FALSE(std::filesystem::exists("a.png"));
}

// Blanks and lone separators make no commands. Such a script is inactive and must not end the run,
// unlike one whose commands have been used up.
TEST_F(Script, InactiveScripts) {
  for (const char* text : {"", " ; ;;  ;", ";"}) {
    lt::EnvGuard sc("HWY_SCRIPT", std::string(text));
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_active(), 0) << "[" << text << "]";
    launcher_debug_step(nullptr, m.m);
    EXPECT_EQ(m->action, 0);
  }
}

// Of 70 commands the last 6 are dropped. The 64 kept take one frame each, and frame 65 finds the
// script finished and sets the quit action.
TEST_F(Script, AtMostSixtyFourCommands) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "player:1;";
  lt::EnvGuard sc("HWY_SCRIPT", text);
  testing::internal::CaptureStderr();
  launcher_debug_init();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
  EXPECT_EQ(frames_until_action(), 65);
}

TEST_F(Script, CommandsAndTheirLimits) {
  lt::EnvGuard sc("HWY_SCRIPT", std::string("player:12;player:-3;view:nowhere;view:netplay;size:0x600;click:10;"
                                            "bogus;view:dashboard"));
  launcher_debug_init();
  launcher_debug_step(nullptr, m.m);
  // The player index is held within 0 to 7: 12 ends at the top and -3 at the bottom.
  EXPECT_EQ(m->config_player, 7);
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(m->config_player, 0);
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(m->view, 0);
  // Set by hand so the next step can show that going to the netplay page clears it.
  m->np_listing = 1;
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->np_listing, 0);
  launcher_debug_step(nullptr, m.m);  // size:0x600 does nothing
  launcher_debug_step(nullptr, m.m);  // click:10 does nothing
  testing::internal::CaptureStderr();
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown command: bogus\n");
  // An unknown command is reported and skipped; the script goes on, and the next step moves from
  // page 3 back to 0.
  EXPECT_EQ(m->action, 0);
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(m->view, 0);
}

// An action already chosen wins: the step uses up no command and does not replace Play with quit.
TEST_F(Script, SetActionStopsTheScript) {
  lt::EnvGuard sc("HWY_SCRIPT", std::string("view:settings"));
  launcher_debug_init();
  m->action = 1;  // Play pressed
  launcher_debug_step(nullptr, m.m);
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->action, 1);
}

// No window exists here, so the sizes have to be refused before any pixels are read.
TEST(Screenshot, RefusesEmptySizes) {
  EXPECT_EQ(launcher_capture_png("x.png", 0, 10), 0);
  EXPECT_EQ(launcher_capture_png("x.png", 10, -1), 0);
}

}  // namespace
