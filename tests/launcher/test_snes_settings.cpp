// The Super Nintendo host's settings file: loading values of each kind,
// comments and odd lines, and writing back only what changed.
#include <gtest/gtest.h>

#include "support.h"

namespace {

// Each test gets its own temporary settings file, a profile p saying which rows are offered, and a
// baseline s. Loads start from a copy of s, so a value the loader rejects shows up as the baseline
// value.
class SnesSettings : public ::testing::Test {
 public:
  void SetUp() override {
    path = dir.str("snes.ini");
    p.system_name = "Super Nintendo";
    // This points into path's own buffer, so path must not be reassigned after SetUp. Declaring
    // path before p also keeps the text alive for as long as the profile.
    p.config_path = path.c_str();
    p.shaders_offered = 1;
    p.snes_display_aspect = 1;
    p.vsync_offered = 1;
    // Non-zero baselines let a test tell a rejected value from a cleared one: a bad WindowScale
    // must leave 2, not 0.
    s.window_scale = 2;
    s.vsync = 1;
    s.aspect = 0;
  }
  LauncherSettings load(const std::string& text) {
    lt::write_text(path, text);
    LauncherSettings out = s;
    launcher_settings_load(&out, &p);
    return out;
  }

  lt::TempDir dir;
  std::string path;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
};

TEST_F(SnesSettings, LoadsEachKind) {
  // Rows with refused input expect the value from SetUp, or zero where SetUp sets none. For vsync
  // the file text and the stored number differ: "false" is stored as 2 and "Adaptive" as 3, while
  // the text "2" is ignored and leaves 1. The overlong row is 2113 characters; reading just its
  // start would give 5 instead of 2.
  struct {
    const char* name;
    std::string text;
    // A pointer to member lets one table check different fields, provided they are int32_t.
    int32_t LauncherSettings::*field;
    int32_t want;
  } table[] = {
      {"integer", "[Graphics]\nWindowScale=3\n", &LauncherSettings::window_scale, 3},
      {"integer with comment", "[Graphics]\nWindowScale = 3 ; big\n", &LauncherSettings::window_scale, 3},
      {"integer out of range", "[Graphics]\nWindowScale=9\n", &LauncherSettings::window_scale, 2},
      {"integer with suffix", "[Graphics]\nWindowScale=3x\n", &LauncherSettings::window_scale, 2},
      {"lower-case section and key", "[graphics]\nwindowscale=4\n", &LauncherSettings::window_scale, 4},
      {"key in another section", "[Sound]\nWindowScale=4\n", &LauncherSettings::window_scale, 2},
      {"flag word", "[Graphics]\nLinearFiltering=TRUE\n", &LauncherSettings::linear_filter, 1},
      {"flag number out of range", "[Graphics]\nLinearFiltering=2\n", &LauncherSettings::linear_filter, 0},
      {"output method name", "[Graphics]\nOutputMethod=sdl-software\n", &LauncherSettings::output_method, 1},
      {"output method number", "[Graphics]\nOutputMethod=2\n", &LauncherSettings::output_method, 2},
      {"vsync adaptive", "[Graphics]\nVSync=Adaptive\n", &LauncherSettings::vsync, 3},
      {"vsync off", "[Graphics]\nVSync=false\n", &LauncherSettings::vsync, 2},
      {"vsync 2 ignored", "[Graphics]\nVSync=2\n", &LauncherSettings::vsync, 1},
      {"aspect square pixels", "[Graphics]\nDisplayAspect=SquarePixels\n", &LauncherSettings::aspect, 1},
      {"aspect square frame", "[Graphics]\nDisplayAspect=1:1\n", &LauncherSettings::aspect, 2},
      {"aspect unknown", "[Graphics]\nDisplayAspect=16:9\n", &LauncherSettings::aspect, 0},
      {"audio rate", "[Sound]\nAudioFreq=48000\n", &LauncherSettings::audio_rate, 48000},
      {"audio rate too low", "[Sound]\nAudioFreq=4000\n", &LauncherSettings::audio_rate, 0},
      {"huge number", "[Sound]\nVolume=99999999999999999999\n", &LauncherSettings::volume, 0},
      {"run ahead not offered", "[General]\nRunAhead=2\n", &LauncherSettings::run_ahead, 0},
      {"commented line", "[Graphics]\n# WindowScale=5\n;WindowScale=6\n", &LauncherSettings::window_scale, 2},
      {"overlong line skipped whole", "[Graphics]\nWindowScale=5" + std::string(2100, ' ') + "\n",
       &LauncherSettings::window_scale, 2},
      {"CR LF lines", "[Graphics]\r\nWindowScale=6\r\n", &LauncherSettings::window_scale, 6},
      {"section without bracket", "[Graphics\nWindowScale=6\n", &LauncherSettings::window_scale, 2},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    // load rewrites the file and starts again from s, so no row sees the result of the one before
    // it.
    EXPECT_EQ(load(t.text).*t.field, t.want);
  }
}

TEST_F(SnesSettings, TextValuesAndPlayers) {
  // Player numbers in keys start at 1 and array indexes at 0, so SourceP2 lands in
  // player_source[1]. The two GUIDs sit either side of the size limit: 39 characters are kept, 40
  // are dropped whole rather than cut.
  const LauncherSettings got =
      load("[Graphics]\nShader = shaders/crt;scan.glsl\nRenderer=gl\n[Controller]\nSourceP2=2\nGuidP1=" +
           std::string(39, 'f') + "\nGuidP2=" + std::string(40, 'e') + "\n[GamepadMap]\nDeadzoneP2=25\n");
  // A semicolon inside a value is kept here, whereas " ; big" after a number in the table above is
  // treated as a comment.
  EXPECT_STREQ(got.shader_path, "shaders/crt;scan.glsl");
  EXPECT_STREQ(got.renderer_id, "");  // renderer row not offered
  EXPECT_EQ(got.player_source[1], 2);
  EXPECT_EQ(got.deadzone_pct[1], 25);
  EXPECT_EQ(std::string(got.pad_guid[0]), std::string(39, 'f'));
  EXPECT_STREQ(got.pad_guid[1], "");  // does not fit with its terminator
}

TEST_F(SnesSettings, OtherSystemsAndMissingFilesChangeNothing) {
  const LauncherSettings before = s;
  // The same text is first loaded for the supported system, which proves that the later lack of
  // change comes from the system name and not from the text.
  LauncherSettings got = load("[Graphics]\nWindowScale=5\n");
  EXPECT_EQ(got.window_scale, 5);
  p.system_name = "GAME BOY ADVANCE";
  got = load("[Graphics]\nWindowScale=5\n");
  // Comparing the whole struct also catches a change to a field this test does not name.
  EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
  EXPECT_EQ(launcher_settings_supported(&p), 0);
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  p.system_name = "SUPER NINTENDO";
  std::remove(path.c_str());
  got = s;
  launcher_settings_load(&got, &p);
  EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
  // There is no result to check; the test passes if the call returns without crashing.
  launcher_settings_load(nullptr, &p);
}

TEST_F(SnesSettings, SavesOnlyWhatChanged) {
  const std::string original = "[graphics]\nWindowScale=2\n; keep me\n";
  lt::write_text(path, original);
  LauncherSettings now = s;
  // With now equal to the baseline, the file must stay identical byte for byte, including its
  // lower-case section name and its comment.
  launcher_settings_save(&now, &s, &p);
  EXPECT_EQ(lt::read_text(path), original);

  now.vsync = 3;
  now.aspect = 1;
  now.output_method = 1;
  // A changed source for player 1 is expected to produce two lines, SourceP1 = 2 and
  // EnableGamepad1 = true.
  now.player_source[0] = 2;
  now.run_ahead = 3;                     // not offered: never written
  now.window_scale = 12;                 // out of range: never written
  std::strcpy(now.shader_path, "a\nb");  // a line break: never written
  launcher_settings_save(&now, &s, &p);
  const std::string text = lt::read_text(path);
  // Saved lines have spaces around the equals sign, so finding "WindowScale=2" without them shows
  // that the original line was left alone.
  for (const char* want : {"VSync = adaptive", "DisplayAspect = 8:7", "OutputMethod = SDL-Software", "SourceP1 = 2",
                           "EnableGamepad1 = true", "WindowScale=2", "; keep me"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  // These are plain substring searches over the whole file, so "12" must not occur in any other
  // value this test saves.
  for (const char* absent : {"RunAhead", "Shader", "12"}) EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // What was written loads back.
  LauncherSettings back = s;
  // back starts from the baseline, where vsync is 1 and aspect is 0, so the values checked below
  // must have come from the file.
  launcher_settings_load(&back, &p);
  EXPECT_EQ(back.vsync, 3);
  EXPECT_EQ(back.aspect, 1);
  EXPECT_EQ(back.output_method, 1);
  EXPECT_EQ(back.player_source[0], 2);
}

}  // namespace
