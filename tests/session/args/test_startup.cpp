// Process start-up: environment defaults and gates, bare launch, the default
// battery-save path and the exit clean-up.
#include <gtest/gtest.h>

#include "platform/null_device.h"
#include "runtime/selfheal.h"
#include "session/startup.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::EnvGuard;
using testsupport::TempDir;

// The three starting states matter: unset must gain a default, while an empty string and "1" both
// count as present and must come through untouched.
TEST(Startup, EnvironmentDefaultsOnlyWhenAbsent) {
  // The call under test writes to the process environment, which outlives the test. The guards
  // give each variable a known start and put the old value back at the end, so no default leaks
  // into other tests.
  EnvGuard a("GBAKILN_SELFHEAL_RECOMPILE", std::nullopt), b("GBAKILN_MISS_FRAG", std::string("")),
      c("GBAKILN_COVERAGE_JSON", std::nullopt), d("GBAKILN_SESSION_DIAGNOSTICS", std::string("1")),
      e("GBAKILN_PRESENT_IN_PLACE", std::nullopt), f("GBAKILN_HANG_WATCHDOG", std::nullopt),
      g1("GBAKILN_ENABLE_TEST_INPUT", std::nullopt), g2("GBAKILN_DEBUG_DUMPS", std::nullopt);
  gbakiln::apply_environment_defaults();
  EXPECT_STREQ(std::getenv("GBAKILN_SELFHEAL_RECOMPILE"), "0");
  EXPECT_STREQ(std::getenv("GBAKILN_MISS_FRAG"), "");  // present, even empty: kept
  // This variable holds a path, so its off value is a path too, not "0" as for the switches around
  // it.
  EXPECT_STREQ(std::getenv("GBAKILN_COVERAGE_JSON"), platform::kDisabledPath);
  EXPECT_STREQ(std::getenv("GBAKILN_SESSION_DIAGNOSTICS"), "1");
  EXPECT_STREQ(std::getenv("GBAKILN_PRESENT_IN_PLACE"), "0");
  EXPECT_STREQ(std::getenv("GBAKILN_HANG_WATCHDOG"), "0");
}

// Both gates get the same value in a row, so the test shows what opens a gate, not which gate
// governs which variable.
TEST(Startup, DebugGates) {
  const char* dumps[] = {"GBAKILN_INPUT_RECORD", "GBAKILN_DUMP_STATE", "GBAKILN_AUDIO_WAV",
                         "GBAKILN_FP_SAVE",      "GBAKILN_IRQ_LOG",    "GBAKILN_SWI_LOG",
                         "GBAKILN_WRAM_TRACE",   "GBAKILN_IWRAM_DUMP", "GBAKILN_FRAME_PHASE"};
  struct Row {
    std::optional<std::string> gate;
    bool kept;
  };
  // The gate is compared as text, not as a number: "01" and "1 " would both parse as 1, yet they
  // keep it closed just as an unset or empty gate does.
  const Row rows[] = {{std::string("1"), true},   {std::nullopt, false},        {std::string("01"), false},
                      {std::string("1 "), false}, {std::string("true"), false}, {std::string(""), false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.gate.value_or("<unset>"));
    EnvGuard g1("GBAKILN_DEBUG_DUMPS", r.gate), g2("GBAKILN_ENABLE_TEST_INPUT", r.gate),
        replay("GBAKILN_INPUT_REPLAY", std::string("r.bin"));
    // The guards are held by pointer so that a growing vector never copies one. EnvGuard restores
    // in its destructor, so destroying the old copies during a reallocation would undo the
    // settings before the call under test.
    std::vector<std::unique_ptr<EnvGuard>> guards;
    for (const char* n : dumps) guards.push_back(std::make_unique<EnvGuard>(n, std::string("x")));
    gbakiln::apply_environment_defaults();
    // A closed gate takes the variable out of the environment, so code that later reads it with
    // getenv needs no gate check of its own.
    EXPECT_EQ(std::getenv("GBAKILN_INPUT_REPLAY") != nullptr, r.kept);
    for (const char* n : dumps) EXPECT_EQ(std::getenv(n) != nullptr, r.kept) << n;
  }
}

TEST(Startup, BareLaunchAndHelp) {
  using V = std::vector<std::string>;
  // Element 0 is the program, so a list of one means that no arguments were given.
  EXPECT_TRUE(gbakiln::is_bare_launch(V{"p"}));
  EXPECT_TRUE(gbakiln::is_bare_launch(V{"p", "--launcher"}));
  EXPECT_FALSE(gbakiln::is_bare_launch(V{"p", "--Launcher"}));
  EXPECT_FALSE(gbakiln::is_bare_launch(V{"p", "--launcher "}));
  // The switch must be the sole argument and match exactly. Another case, a trailing blank or a
  // second option makes it an ordinary launch.
  EXPECT_FALSE(gbakiln::is_bare_launch(V{"p", "--launcher", "--window"}));
  // Help is found at any place after the program, here behind an option and its value.
  EXPECT_TRUE(gbakiln::wants_help(V{"p", "--rom", "x", "-h"}));
  EXPECT_TRUE(gbakiln::wants_help(V{"p", "--help"}));
  EXPECT_FALSE(gbakiln::wants_help(V{"--help"}));  // element 0 is the program
  EXPECT_FALSE(gbakiln::wants_help(V{"p", "--helps"}));
}

TEST(Startup, SavePathChoice) {
  // The array is in order of preference, and each name is relative to the folder given to
  // choose_save_path. The last two lie in "saves", which write_text creates when needed.
  const char* names[] = {"Thornwick - Emberfall(US)(Velloran)(64Mb).sav", "Thornwick - Emberfall (USA).sav", "twk.sav",
                         "saves/twk.sav", "saves/Thornwick - Emberfall(US)(Velloran)(64Mb).sav"};
  // Each candidate alone wins; with all present the first wins.
  for (int only = 0; only < 5; ++only) {
    SCOPED_TRACE(names[only]);
    // A new folder for each pass leaves names[only] as the sole candidate, so no earlier name can
    // win by still being there.
    TempDir E;
    testsupport::write_text(E.path() / names[only], "");
    // The flag starts at the opposite of the expected value, which proves that the call writes it.
    bool expl = true;
    EXPECT_EQ(gbakiln::choose_save_path({"p"}, E.str(), &expl), (E.path() / names[only]).string());
    EXPECT_FALSE(expl);
  }
  {
    TempDir E;
    // Files 1 to 4 and the folder made next leave all five candidates present, so only the order
    // of preference can decide for names[0].
    for (int i = 4; i >= 1; --i) testsupport::write_text(E.path() / names[i], "");
    fs::create_directory(E.path() / names[0]);  // a folder counts
    // A null flag pointer is accepted when the caller does not care who chose the path.
    EXPECT_EQ(gbakiln::choose_save_path({"p"}, E.str(), nullptr), (E.path() / names[0]).string());
  }
  {
    TempDir E;
    bool expl = true;
    // A "--save" at the very end has no value and so names nothing. With no candidate present
    // either, the choice falls to saves/twk.sav, and the folder is made so that a later write of
    // the file can succeed.
    EXPECT_EQ(gbakiln::choose_save_path({"p", "--save"}, E.str(), &expl), (E.path() / "saves" / "twk.sav").string());
    EXPECT_FALSE(expl);
    EXPECT_TRUE(fs::is_directory(E.path() / "saves"));
  }
  {
    TempDir E;
    bool expl = false;
    // A typed path comes back as typed, not joined to the folder, and here --save-path wins over
    // the --save after it.
    EXPECT_EQ(gbakiln::choose_save_path({"p", "--save-path", "rel.sav", "--save", "b.sav"}, E.str(), &expl), "rel.sav");
    EXPECT_TRUE(expl);
    // The "saves" folder is a side effect of the default alone; a typed path leaves the disk as it
    // was.
    EXPECT_FALSE(fs::exists(E.path() / "saves"));
  }
}

// The list is edited in place. A relative value is joined to the start folder and then tidied as
// text: "../b/bios.bin" from /start/here becomes /start/b/bios.bin.
TEST(Startup, TypedPathsResolveWhereTheProgramWasStarted) {
  // The odd entries are the point. "extra.toml" follows no option but is still resolved, the
  // values of --scale, --screen and --rom-sha1 are not paths and stay, an absolute path stays, and
  // an empty value stays empty instead of turning into the start folder.
  std::vector<std::string> args = {
      "prog",        "--rom",      "r.gba",        "--bios",     "../b/bios.bin", "--save",  "s.sav",
      "--save-path", "./t.sav",    "--load-state", "st.state",   "--dump-png",    "o/f.png", "--dump-bmp",
      "f.bmp",       "--config",   "my.toml",      "extra.toml", "--scale",       "2",       "--screen",
      "raw",         "--rom-sha1", "abc",          "--bios",     "/abs/bios.bin", "--save",  ""};
  gbakiln::absolutize_path_options(args, "/start/here");
  const std::vector<std::string> want = {"prog",
                                         "--rom",
                                         "/start/here/r.gba",
                                         "--bios",
                                         "/start/b/bios.bin",
                                         "--save",
                                         "/start/here/s.sav",
                                         "--save-path",
                                         "/start/here/t.sav",
                                         "--load-state",
                                         "/start/here/st.state",
                                         "--dump-png",
                                         "/start/here/o/f.png",
                                         "--dump-bmp",
                                         "/start/here/f.bmp",
                                         "--config",
                                         "/start/here/my.toml",
                                         "/start/here/extra.toml",
                                         "--scale",
                                         "2",
                                         "--screen",
                                         "raw",
                                         "--rom-sha1",
                                         "abc",
                                         "--bios",
                                         "/abs/bios.bin",
                                         "--save",
                                         ""};
  // Comparing the whole list also catches a word that was added, dropped or moved.
  EXPECT_EQ(args, want);
}

// The result is the name of the option left open at the end, or an empty string. Options are read
// from the left and each takes its value along, so a word that looks like an option can be a
// value; --window, --fullscreen and --quiet take none and may come last.
TEST(Startup, OptionLeftWithoutItsValue) {
  struct Row {
    std::vector<std::string> args;
    std::string open;
  } rows[] = {
      {{"p"}, ""},
      {{"p", "--save"}, "--save"},
      {{"p", "--window", "--scale"}, "--scale"},
      {{"p", "--config"}, "--config"},
      {{"p", "--rom", "--save"}, ""},  // "--save" is the ROM's value
      {{"p", "--save", "x.sav", "--window"}, ""},
      {{"p", "--fullscreen", "--quiet"}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(gbakiln::option_missing_its_value(r.args), r.open) << r.args.back();
}

TEST(Startup, CleanupRemovesReportsButNeverTheNullDevice) {
  TempDir dir;
  // The clean-up looks for its files by relative name, so the test has to run inside the folder.
  // The guard is declared after dir and is therefore destroyed first, which leaves the folder
  // before it is deleted.
  testsupport::CwdGuard cwd(dir.path());
  // The three kiln_ files hold just "x" and must still go, so they are known by name alone. A file
  // named by a switch is judged by its content instead, which is why miss.frag gets a real header
  // below.
  for (const char* n : {"kiln_master_misses_BTWE.toml.frag", "kiln_coverage.json", "kiln_seed_proposals.toml",
                        "other.txt", "miss.frag", "NUL"}) {
    testsupport::write_text(dir.path() / n, "x");
  }
  fs::create_directory(dir.path() / "cov_dir");
  // A report named by its switch is removed when it is one: a file of
  // another kind, a settings file say, stays.
  testsupport::write_text(dir.path() / "miss.frag", std::string(gbakiln::kSelfHealReportHeader) + "# more\n");
  testsupport::write_text(dir.path() / "config.ini", "[Launcher]\nscale = 5\n");
  // This text opens as a coverage report does, while notes.json is also JSON but opens differently
  // and must stay.
  testsupport::write_text(dir.path() / "cov.json", std::string(gbakiln::kSelfHealCoverageStart) + "\"x\"}\n");
  testsupport::write_text(dir.path() / "notes.json", "{\"mine\":true}\n");
  {
    EnvGuard m("GBAKILN_MISS_FRAG", std::string("miss.frag")), c("GBAKILN_COVERAGE_JSON", std::string("cov_dir"));
    gbakiln::cleanup_runtime_diagnostics();
  }
  {
    // Both switches now name files that exist but are not reports.
    EnvGuard m("GBAKILN_MISS_FRAG", std::string("config.ini")), c("GBAKILN_COVERAGE_JSON", std::string("notes.json"));
    gbakiln::cleanup_runtime_diagnostics();
  }
  // The content is compared, not just the file's presence, so emptying the file would fail too.
  EXPECT_EQ(testsupport::read_text(dir.path() / "config.ini"), "[Launcher]\nscale = 5\n");
  EXPECT_TRUE(fs::exists(dir.path() / "notes.json"));
  {
    EnvGuard c("GBAKILN_COVERAGE_JSON", std::string("cov.json"));
    gbakiln::cleanup_runtime_diagnostics();
  }
  // This is the counterpart to notes.json: the content check must still let a real coverage report
  // be removed.
  EXPECT_FALSE(fs::exists(dir.path() / "cov.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "kiln_master_misses_BTWE.toml.frag"));
  EXPECT_FALSE(fs::exists(dir.path() / "kiln_coverage.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "kiln_seed_proposals.toml"));
  EXPECT_FALSE(fs::exists(dir.path() / "miss.frag"));
  EXPECT_TRUE(fs::exists(dir.path() / "other.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "cov_dir"));  // folders are not reports
  {
    EnvGuard m("GBAKILN_MISS_FRAG", std::string("NUL")), c("GBAKILN_COVERAGE_JSON", std::string("/dev/null"));
    gbakiln::cleanup_runtime_diagnostics();
  }
  EXPECT_TRUE(fs::exists(dir.path() / "NUL"));  // the disabled value names no file
  EXPECT_TRUE(fs::exists("/dev/null"));
  // The match ignores case but covers the whole name, so "NUL.txt" is an ordinary file.
  EXPECT_TRUE(platform::is_disabled_path("nul"));
  EXPECT_FALSE(platform::is_disabled_path("NUL.txt"));
}

TEST(Startup, GameRunOptions) {
  gbakiln::RunOptions o;
  gbakiln::fill_game_run_options(o, "saves/twk.sav");
  EXPECT_STREQ(o.title, "Thornwick: Emberfall");
  EXPECT_STREQ(o.region, "USA");
  EXPECT_STREQ(o.game_toml, "game.toml");
  EXPECT_STREQ(o.save_path, "saves/twk.sav");
  // 240 and 160 are the width and height of the console's screen in pixels.
  EXPECT_EQ(o.fixed_view_max_width, 240);
  EXPECT_EQ(o.resize_max_height, 160);
  EXPECT_TRUE(o.window_resizable);
  EXPECT_EQ(o.touch_pad_mode, -1);
  EXPECT_EQ(o.rewind_seconds, 0);
  EXPECT_EQ(o.rewind_interval, 15);
  EXPECT_EQ(o.ff_multiplier_default, 4);
  // 0.3 has no exact binary form, so the check allows for rounding.
  EXPECT_FLOAT_EQ(o.density_factor, 0.3f);
  EXPECT_FLOAT_EQ(o.gyro_multiplier, 1.0f);
  EXPECT_EQ(o.netplay_runner, nullptr);
}

namespace {

// run_startup takes a plain function pointer, which cannot carry state, so the count is a global
// that each row resets.
int g_runs = 0;

// It returns 0, the same code as help does, so only the counter can tell a run from an early stop.
int fake_run_game(int, char**, const gbakiln::RunOptions&) {
  ++g_runs;
  return 0;
}

}  // namespace

TEST(Startup, ChainStopsBeforeTheSession) {
  // Help and a rejected BIOS both end start-up without running the game.
  struct Row {
    std::vector<std::string> args;
    int rc;
    const char* stdout_start;
    const char* stderr_start;
  };
  const Row rows[] = {
      {{"anything/launch/path", "--help"}, 0, "Usage: ThornwickEmberfallKiln", ""},
      {{"x", "--rom", "r.gba", "-h"}, 0, "Usage: ThornwickEmberfallKiln", ""},
      {{"x", "--bios", "/nonexistent/bios.bin", "--rom", "r.gba"}, 1, "", "[twk] "},
  };
  const fs::path cwd = fs::current_path();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.back());
    // The guard brings every row back to the same folder, so a change of directory during start-up
    // cannot affect the next row.
    testsupport::CwdGuard restore(cwd);
    // argv needs writable characters and the rows are const, hence the copy. The strings must not
    // be changed or moved once their pointers are taken.
    std::vector<std::string> storage = r.args;
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    g_runs = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = gbakiln::run_startup(static_cast<int>(argv.size()), argv.data(), &fake_run_game);
    // Both captures end before the first check, so that a failure message is printed and not
    // swallowed.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(g_runs, 0);
    // A backward search from position 0 can only match at the start, so this tests a prefix. An
    // empty prefix matches any output, so a row checks only the stream it gives text for.
    EXPECT_EQ(out.rfind(r.stdout_start, 0), 0u) << out;
    EXPECT_EQ(err.rfind(r.stderr_start, 0), 0u) << err;
    EXPECT_STREQ(argv[0], gbakiln::kProgramName);  // the launch path is replaced
  }
}
