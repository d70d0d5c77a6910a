// The program started in a folder of its own, with a stand-in launcher
// window and session: which start-ups show the launcher, what it is handed,
// what is stored after Play and which arguments the session receives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Each test starts a copy of the program as a child process in a fresh temporary folder and judges
// it by its exit code, its printed lines and the files it leaves there. Environment variables,
// held by guards, tell the child's launcher how to answer, so they must be set before run() is
// called. run() overwrites exit_code and output, while files in the folder stay from one start to
// the next within a test; some tests build on that, and the table tests delete leftovers before
// each row. The later tests derive from the same fixture but let the real game session play, and
// read the battery save it writes.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds one environment variable at a value for a scope. Guards on the same name nest: a local one
// in a test hides the fixture's value, and its destructor brings that value back for the next run.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before the change, because the pointer from getenv may
    // not survive a setenv of the same name.
    if (const char* old = std::getenv(name)) old_ = old;
    // No value and an empty value are different states: nullopt removes the variable, "" leaves it
    // set but empty. WhoShowsTheLauncher tests both.
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left behind as an empty one.
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The guards are members, so they are in place before SetUp and are undone only after TearDown.
// GoogleTest builds a new fixture object for each test, so no folder or variable carries over
// between tests.
class Preboot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string and not
    // the literal.
    std::string tmpl = (fs::temp_directory_path() / "gk_preboot_XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // The program is copied because its settings and saves are expected in the folder it lies in;
    // run from the build folder, the tests would share them.
    fs::copy_file(PREBOOT_GAME, dir_ / "game", fs::copy_options::overwrite_existing);
    // The canonical forms are what the launcher is handed for remembered images, while PREBOOT_ROM
    // and PREBOOT_BIOS are the spellings the launcher gives back on Play. Expectations must pick
    // the right one of the two.
    rom_ = fs::canonical(PREBOOT_ROM).string();
    bios_ = fs::canonical(PREBOOT_BIOS).string();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }
  // Runs the program with args; returns the session's arguments (empty when
  // it did not start) and fills exit_code.
  std::vector<std::string> run(const std::vector<std::string>& args = {}) {
    // The program is named by its full path, so run() also works after a test has changed the
    // working directory.
    std::vector<std::string> argv = {(dir_ / "game").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = (dir_ / "out.log").string();
    const platform::ProcessResult r = platform::run_process(argv, log, 60000);
    // An ASSERT cannot be used here: it returns without a value, and this function returns a
    // vector.
    EXPECT_TRUE(r.started) << r.error;
    exit_code = r.exit_code;
    output = read(log);
    // The session prints its argument 0 too, so a session that started gives at least one entry
    // and an empty result means it did not start. With the real session print_args is not called,
    // so those tests look at output and exit_code instead.
    std::vector<std::string> seen;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 can match only at the start, which makes it a prefix test; the same
      // idiom is used on config.ini below.
      if (line.rfind("ARG ", 0) == 0) seen.push_back(line.substr(4));
    }
    return seen;
  }
  // The log stays after a run, so a test that starts the program several times must delete it
  // first, or an earlier showing counts for a later start.
  bool launcher_shown() const { return fs::exists(dir_ / "launcher.log"); }
  std::string launcher_log() const { return read(dir_ / "launcher.log"); }
  // The arguments made from default settings, in the order the program appends them. Full screen
  // off adds nothing here, which is why it is not in the list.
  std::vector<std::string> settings_args(const char* scale = "3") const {
    return {"--scale", scale, "--volume", "100", "--linear-filter", "0", "--screen", "raw"};
  }
  // Puts the folder in the state after an earlier Play, so that a start which skips the launcher
  // still finds its ROM and BIOS.
  void remember_images() {
    std::ofstream(dir_ / "rom.cfg") << rom_ << "\n";
    std::ofstream(dir_ / "bios.cfg") << bios_ << "\n";
  }

  fs::path dir_;
  std::string rom_, bios_, output;
  // Starts at -1 so that a check made before any run cannot pass as a success.
  int exit_code = -1;
  // Clears a value the developer's own shell may carry, which would otherwise hide the launcher in
  // every test.
  EnvGuard no_launcher{"GBAKILN_NO_LAUNCHER", std::nullopt};
  // With 0 the launcher answers Play and hands back the two image paths below. Tests that only
  // want to see what the launcher was given set 1, which ends the start without a session.
  EnvGuard result{"PREBOOT_RESULT", std::string("0")};
  EnvGuard rom_env{"PREBOOT_ROM", std::string(PREBOOT_ROM)};
  EnvGuard bios_env{"PREBOOT_BIOS", std::string(PREBOOT_BIOS)};
};

// Joins the groups in the order given, since the order of arguments decides which of two equal
// options applies.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(Preboot, BareStartPlaysWithTheLaunchersChoices) {
  const auto args = run();
  ASSERT_EQ(exit_code, 0) << output;
  const std::string save = (fs::canonical(dir_) / "saves" / "twk.sav").string();
  // The images appear twice, before and after the settings. That makes 5 + 8 + 5 = 18 known
  // arguments; the digest after --rom-sha1 and the closing --window bring the total to 20.
  const auto expected = concat({{"ThornwickEmberfallKiln", "--rom", PREBOOT_ROM, "--bios", PREBOOT_BIOS},
                                settings_args(),
                                {"--rom", PREBOOT_ROM, "--bios", PREBOOT_BIOS, "--rom-sha1"}});
  // The size has to hold before the next line builds an iterator range of 18 entries from args.
  ASSERT_EQ(args.size(), expected.size() + 2) << output;
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(args.back(), "--window");
  // The save reaches the session through the run options, as on every
  // other way of starting.
  EXPECT_NE(output.find("SAVE " + save + "\n"), std::string::npos) << output;

  // The path is stored as the launcher returned it; it is resolved only when it is read back on a
  // later start.
  EXPECT_EQ(read(dir_ / "rom.cfg"), std::string(PREBOOT_ROM) + "\n");
  EXPECT_EQ(read(dir_ / "bios.cfg"), std::string(PREBOOT_BIOS) + "\n");
  const std::string ini = read(dir_ / "config.ini");
  // The section must open the file, with no blank line before it, when there was no config.ini.
  EXPECT_EQ(ini.rfind("[Launcher]\nscale = 3\nfullscreen = 0\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("\nscreen = raw\n"), std::string::npos);
  EXPECT_NE(ini.find("\ngyro_sensitivity = 1\n"), std::string::npos);
  EXPECT_NE(ini.find("\nassist_tools = 1\n"), std::string::npos);
  EXPECT_NE(ini.find("\nassist_fast_forward_multiplier = 4\n"), std::string::npos);

  // What the launcher was handed on a bare first start.
  const std::string log = launcher_log();
  // The three escaped bytes are a long dash in UTF-8. The space after them ends the last escape,
  // which would otherwise take in following hex digits.
  EXPECT_NE(log.find("title=Thornwick: Emberfall \xE2\x80\x94 Launcher\n"), std::string::npos) << log;
  // Without a remembered ROM the launcher gets an empty string, not a null pointer, which the log
  // would show as (null).
  EXPECT_NE(log.find("start_rom=\n"), std::string::npos);
  EXPECT_NE(log.find("scale=3 volume=100 screen=0 fullscreen=0 audio=1 rate=32768 output=2 p1=1 p2=0\n"),
            std::string::npos);
  EXPECT_NE(log.find("assist=1 ff=4 keys=30,31 pads=109,111\n"), std::string::npos);
  EXPECT_NE(log.find("system=GAME BOY ADVANCE tag=gba noun=ROM players=1 screen_offered=1 bios_required=1\n"),
            std::string::npos);
  // Only the count and the presence of the field are checked, so the expectation does not depend
  // on the digest itself.
  EXPECT_NE(log.find("sha1_count=1 sha1="), std::string::npos);
  EXPECT_NE(log.find("config=./config.ini\nkeybinds=./keybinds.ini\n"), std::string::npos);
  // The keys the game itself reads: its skip flag and its hotkey defaults.
  EXPECT_NE(log.find("skip=[Launcher] skip_launcher\n"), std::string::npos) << log;
  EXPECT_NE(log.find("hotkeys=Fullscreen:Alt+Return,"), std::string::npos) << log;
  // These two hotkeys are listed with an empty default. The commas on both sides make sure that
  // nothing follows the colon.
  EXPECT_NE(log.find(",VolumeUp:,VolumeDown:,"), std::string::npos) << log;
  // The BIOS check the launcher calls.
  EXPECT_NE(
      log.find("verify[]=1 ok=0 The game needs the Game Boy Advance BIOS image this build was made from (16 KB).\n"),
      std::string::npos);
  // The return value is 1 for accepted and refused images alike; the verdict is in ok, so a caller
  // must read the record.
  EXPECT_NE(log.find("verify[" + std::string(PREBOOT_BIOS) +
                     "]=1 ok=1 Game Boy Advance BIOS verified (16 KB): the image this build was made from.\n"),
            std::string::npos);
  EXPECT_NE(log.find("verify[" + std::string(PREBOOT_ROM) + "]=1 ok=0 BIOS size mismatch"), std::string::npos);
}

// The player keeps the settings in a synced folder and links to them: after
// Play the links are still links, and the files they lead to hold the
// choices (created where the link leads to a name not there yet).
TEST_F(Preboot, SettingsGoThroughLinksToThePlayersFiles) {
  fs::create_directory(dir_ / "synced");
  // Only the config.ini target exists. The links for rom.cfg and bios.cfg lead to names not there
  // yet, so one run covers both kinds of link.
  std::ofstream(dir_ / "synced" / "config.ini") << "[Other]\nkeep = 1\n";
  // The link text is relative and is resolved from the link's own folder, dir_, not from the
  // working directory of the test.
  for (const char* f : {"config.ini", "rom.cfg", "bios.cfg"}) fs::create_symlink(fs::path("synced") / f, dir_ / f);
  run();
  ASSERT_EQ(exit_code, 0) << output;
  for (const char* f : {"config.ini", "rom.cfg", "bios.cfg"}) {
    // symlink_status looks at the link itself; a plain status call would follow it and could not
    // tell a link from a file put in its place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / f))) << f << " was replaced by a plain file";
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "synced" / (std::string(f) + ".tmp")))) << f;
  }
  EXPECT_EQ(read(dir_ / "synced" / "rom.cfg"), std::string(PREBOOT_ROM) + "\n");
  EXPECT_EQ(read(dir_ / "synced" / "bios.cfg"), std::string(PREBOOT_BIOS) + "\n");
  // The foreign section stays first and unchanged, and one blank line separates it from the new
  // section.
  EXPECT_EQ(read(dir_ / "synced" / "config.ini").rfind("[Other]\nkeep = 1\n\n[Launcher]\nscale = 3\n", 0), 0u)
      << read(dir_ / "synced" / "config.ini");
}

TEST_F(Preboot, SecondStartRemembersTheImages) {
  run();
  ASSERT_EQ(exit_code, 0) << output;
  // The first run has stored the images; this one only opens the launcher and leaves, and its log
  // replaces the first one.
  EnvGuard quit("PREBOOT_RESULT", std::string("1"));
  run();
  const std::string log = launcher_log();
  // rom.cfg holds the path as it was handed over, yet the launcher is given the canonical one,
  // hence rom_ and not PREBOOT_ROM.
  EXPECT_NE(log.find("start_rom=" + rom_ + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("bios_path=" + bios_ + "\n"), std::string::npos);
}

TEST_F(Preboot, RelativeRememberedPathsResolveAgainstTheirFile) {
  fs::create_directories(dir_ / "cfg");
  fs::copy_file(rom_, dir_ / "cfg" / "game.gba");
  // The two blanks and the CR LF must be cut off, and the rest is taken from the folder of
  // rom.cfg, although the test runs elsewhere.
  std::ofstream(dir_ / "rom.cfg") << "cfg/game.gba  \r\n";
  EnvGuard quit("PREBOOT_RESULT", std::string("1"));
  run();
  EXPECT_NE(launcher_log().find("start_rom=" + fs::canonical(dir_ / "cfg" / "game.gba").string() + "\n"),
            std::string::npos);
}

TEST_F(Preboot, ClosingTheLauncherKeepsItsSettingsButPlaysNothing) {
  // Result 1 stands for a closed window. The scale is still changed, because the launcher applies
  // the player's changes before it returns, whatever the result.
  EnvGuard quit("PREBOOT_RESULT", std::string("1")), scale("PREBOOT_SCALE", std::string("5"));
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(launcher_shown());
  const std::string ini = read(dir_ / "config.ini");
  EXPECT_EQ(ini.rfind("[Launcher]\nscale = 5\n", 0), 0u) << ini;
  // The images are remembered only by Play, so a closed launcher must not leave files that a later
  // start would read.
  for (const char* f : {"rom.cfg", "bios.cfg"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
}

TEST_F(Preboot, NotShownStartsWithoutSettingArguments) {
  remember_images();
  // With 3 the launcher also hands back paths, with 2 and 7 it hands back nothing, so the
  // remembered images are needed. In all three cases the stored settings are left alone and none
  // become arguments.
  for (const char* code : {"2", "3", "7"}) {
    SCOPED_TRACE(code);
    EnvGuard r("PREBOOT_RESULT", std::string(code));
    const auto args = run();
    EXPECT_EQ(exit_code, 0) << output;
    EXPECT_EQ(std::find(args.begin(), args.end(), "--scale"), args.end());
    EXPECT_FALSE(fs::exists(dir_ / "config.ini"));
  }
}

TEST_F(Preboot, WhoShowsTheLauncher) {
  remember_images();
  struct Row {
    const char* what;
    std::vector<std::string> args;
    // nullopt leaves the variable unset. "off" hides the launcher, but "0ff", spelled with a digit
    // zero, shows it, as do "0" and an empty value.
    std::optional<std::string> env;
    // The text of config.ini before the start; nullptr for no file.
    const char* config;
    bool shown;
  } rows[] = {
      {"bare", {}, std::nullopt, nullptr, true},
      {"--no-launcher", {"--no-launcher"}, std::nullopt, nullptr, false},
      {"variable 1", {}, std::string("1"), nullptr, false},
      {"variable off", {}, std::string("off"), nullptr, false},
      {"variable empty", {}, std::string(""), nullptr, true},
      {"variable 0", {}, std::string("0"), nullptr, true},
      {"variable 0ff", {}, std::string("0ff"), nullptr, true},
      {"--launcher beats the variable", {"--launcher"}, std::string("1"), nullptr, true},
      {"--launcher beats skip_launcher", {"--launcher"}, std::nullopt, "[Launcher]\nskip_launcher = 1\n", true},
      {"direct start wins over --launcher", {"--launcher", "--frames", "3"}, std::nullopt, nullptr, false},
      {"--window is a direct start", {"--window"}, std::nullopt, nullptr, false},
      {"--scale alone is not", {"--scale", "2"}, std::nullopt, nullptr, true},
      {"--rom=file is not a direct start", {"--rom=x.gba"}, std::nullopt, nullptr, true},
      {"skip_launcher", {}, std::nullopt, "[Launcher]\nskip_launcher = 1\nscale = 5\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(dir_ / "launcher.log");
    // A launcher closed with result 1 writes its settings, so a config.ini from the row before
    // would otherwise be read by this one.
    fs::remove(dir_ / "config.ini");
    if (r.config) std::ofstream(dir_ / "config.ini") << r.config;
    EnvGuard e("GBAKILN_NO_LAUNCHER", r.env);
    EnvGuard quit("PREBOOT_RESULT", std::string("1"));
    const auto args = run(r.args);
    EXPECT_EQ(launcher_shown(), r.shown);
    // The two switches are for the start-up alone and must not reach the session. This matters in
    // the rows that start one; elsewhere args is empty.
    EXPECT_EQ(std::find(args.begin(), args.end(), "--launcher"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "--no-launcher"), args.end());
  }
}

TEST_F(Preboot, SkipLauncherAppendsStoredSettings) {
  remember_images();
  // The volume is above its limit and must arrive as 100, while scale and screen pass through
  // unchanged.
  std::ofstream(dir_ / "config.ini") << "[Launcher]\nskip_launcher = 1\nscale = 5\nvolume = 150\nscreen = classic\n";
  const auto args = run();
  ASSERT_EQ(exit_code, 0) << output;
  EXPECT_FALSE(launcher_shown());
  const std::vector<std::string> want = {"--scale",         "5", "--volume", "100",
                                         "--linear-filter", "0", "--screen", "classic"};
  ASSERT_GE(args.size(), 1 + want.size());
  // Entry 0 is the program name and the stored settings follow directly, ahead of anything typed,
  // so that a typed option comes later and wins.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 1 + static_cast<long>(want.size())), want);
}

TEST_F(Preboot, LaunchedValuesAreStoredWithinRange) {
  // A scale of 5 is allowed. Full screen 5 and screen 7 are outside their ranges and must be
  // stored as the defaults, 0 and raw, not as the nearest limit.
  EnvGuard scale("PREBOOT_SCALE", std::string("5")), fs_("PREBOOT_FULLSCREEN", std::string("5")),
      screen("PREBOOT_SCREEN", std::string("7"));
  const auto args = run({"--scale", "2", "--launcher"});
  ASSERT_EQ(exit_code, 0) << output;
  const std::string ini = read(dir_ / "config.ini");
  EXPECT_NE(ini.find("\nfullscreen = 0\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nscreen = raw\n"), std::string::npos);
  // The launcher's scale comes after the command line's and so applies.
  const auto first = std::find(args.begin(), args.end(), "--scale");
  // The iterator is dereferenced and advanced below, so the test has to stop here when the option
  // is not found.
  ASSERT_NE(first, args.end());
  EXPECT_EQ(*(first + 1), "2");
  const auto second = std::find(first + 1, args.end(), "--scale");
  ASSERT_NE(second, args.end());
  EXPECT_EQ(*(second + 1), "5");
}

// The value of the last occurrence of option; "" when it does not occur.
std::string last_value(const std::vector<std::string>& args, const std::string& option) {
  std::string v;
  // Comparing i + 1 with the size avoids an underflow on an empty list and passes over an option
  // in the last place, which has no value after it.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) v = args[i + 1];
  }
  return v;
}

TEST_F(Preboot, TypedSettingsBeatStoredOnesAndLauncherChangesBeatBoth) {
  remember_images();
  const char* stored = "[Launcher]\nscale = 3\nscreen = backlit\n";
  // The order of strength is stored, typed, changed in the launcher. In the second row scale 3 is
  // stored, 2 is typed and shown, and the player picks 4: the session runs with 4 and 4 is stored.
  // Left alone, the session runs with the typed 2 and the file keeps 3.
  struct Row {
    const char* what;
    std::vector<std::string> args;
    const char* config;
    const char* launcher_scale;  // the player's change in the launcher; "" for none
    bool shown;
    // Screen 3 is backlit and 4 is classic. A typed scale of 12 is beyond the launcher's range, so
    // it shows the stored 3, but the session still gets 12. Null when the launcher is not shown.
    const char* shows;  // what the launcher was handed
    const char* run_scale;
    const char* run_screen;
    const char* stored_after;  // the start of config.ini afterwards
  } rows[] = {
      {"shown, left alone",
       {"--scale", "2", "--screen", "classic"},
       stored,
       "",
       true,
       "scale=2 volume=100 screen=4",
       "2",
       "classic",
       "[Launcher]\nscale = 3\n"},
      {"shown, scale changed",
       {"--scale", "2", "--screen", "classic"},
       stored,
       "4",
       true,
       "scale=2 volume=100 screen=4",
       "4",
       "classic",
       "[Launcher]\nscale = 4\n"},
      {"a typed value the launcher cannot show",
       {"--scale", "12"},
       stored,
       "",
       true,
       "scale=3 volume=100 screen=3",
       "12",
       "backlit",
       "[Launcher]\nscale = 3\n"},
      {"launcher skipped by the settings",
       {"--scale", "2"},
       "[Launcher]\nskip_launcher = 1\nscale = 3\n",
       "",
       false,
       nullptr,
       "2",
       "raw",
       "[Launcher]\nskip_launcher = 1\nscale = 3\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(dir_ / "launcher.log");
    // Opening the file for writing empties it, so each row starts from its own settings and not
    // from what the last row stored.
    std::ofstream(dir_ / "config.ini") << r.config;
    EnvGuard change("PREBOOT_SCALE", *r.launcher_scale ? std::optional<std::string>(r.launcher_scale) : std::nullopt);
    const auto args = run(r.args);
    ASSERT_EQ(exit_code, 0) << output;
    EXPECT_EQ(launcher_shown(), r.shown);
    if (r.shows) {
      EXPECT_NE(launcher_log().find(r.shows), std::string::npos) << launcher_log();
    }
    // The session may receive an option several times; the last one applies, so that is the one
    // compared.
    EXPECT_EQ(last_value(args, "--scale"), r.run_scale) << output;
    EXPECT_EQ(last_value(args, "--screen"), r.run_screen) << output;
    const std::string ini = read(dir_ / "config.ini");
    EXPECT_EQ(ini.rfind(r.stored_after, 0), 0u) << ini;
    if (r.shown) {
      // The typed screen, classic in two of the rows, is for this start only and must not replace
      // the stored one.
      EXPECT_NE(ini.find("\nscreen = backlit\n"), std::string::npos) << ini;
    }
  }
}

TEST_F(Preboot, TypedFullScreenTurnedOffInTheLauncher) {
  remember_images();
  EnvGuard off("PREBOOT_FULLSCREEN", std::string("0"));
  const auto args = run({"--fullscreen"});
  ASSERT_EQ(exit_code, 0) << output;
  EXPECT_NE(launcher_log().find(" fullscreen=1 "), std::string::npos) << launcher_log();
  std::string last;
  for (const std::string& a : args) {
    // The prefix catches both spellings, the bare switch and the one with a value, in the order
    // the session sees them.
    if (a.rfind("--fullscreen", 0) == 0) last = a;
  }
  // Full screen off is normally left out of the arguments. Here it has to be spelled out, or the
  // typed switch before it would still apply.
  EXPECT_EQ(last, "--fullscreen=0") << output;
}

TEST_F(Preboot, AnOptionLeftWithoutItsValueIsReportedAsTyped) {
  remember_images();
  // In each case the last word is the option that lacks its value. The first entry names its type
  // so that the list's element type can be deduced.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--save"}, {"--no-window", "--scale"}, {"--window", "--config"}}) {
    SCOPED_TRACE(args.back());
    fs::remove(dir_ / "launcher.log");
    EXPECT_TRUE(run(args).empty()) << output;
    EXPECT_EQ(exit_code, 1);
    EXPECT_NE(output.find("[gbakiln:runtime] missing value for " + args.back() + "\n"), std::string::npos) << output;
    EXPECT_FALSE(launcher_shown());
  }
}

// Changes the working directory of the test for the life of the guard.
class CwdGuard {
 public:
  // old_ is filled before the body changes the directory, so it holds the directory to go back to.
  explicit CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  // Runs at the end of the test body, before TearDown, so the test is no longer inside the folder
  // when it is deleted.
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST_F(Preboot, TypedPathsNameFilesWhereTheProgramWasStarted) {
  // Canonical, because the program builds full paths from its working directory, and a link in the
  // temporary path would make the texts differ.
  const fs::path start = fs::canonical(dir_) / "start";
  fs::create_directories(start / "imgs");
  fs::copy_file(rom_, start / "imgs" / "r.gba");
  fs::copy_file(bios_, start / "imgs" / "b.bin");
  CwdGuard cwd(start);
  EnvGuard gate("GBAKILN_ENABLE_TEST_INPUT", std::string("1")), replay("GBAKILN_INPUT_REPLAY", std::string("k.txt"));
  // Only the two images exist. The other names must be made absolute without a file behind them,
  // and the BIOS path must also lose its "..".
  const auto args = run({"--no-window", "--rom", "imgs/r.gba", "--bios", "imgs/../imgs/b.bin", "--save", "s.sav",
                         "--dump-png", "out/f.png", "--load-state", "st.state", "--config", "my.toml"});
  ASSERT_EQ(exit_code, 0) << output;  // the identity check found the images
  EXPECT_EQ(last_value(args, "--rom"), (start / "imgs" / "r.gba").string());
  EXPECT_EQ(last_value(args, "--bios"), (start / "imgs" / "b.bin").string());
  EXPECT_EQ(last_value(args, "--save"), (start / "s.sav").string());
  EXPECT_EQ(last_value(args, "--dump-png"), (start / "out" / "f.png").string());
  EXPECT_EQ(last_value(args, "--load-state"), (start / "st.state").string());
  EXPECT_EQ(last_value(args, "--config"), (start / "my.toml").string());
  EXPECT_NE(output.find("SAVE " + (start / "s.sav").string() + "\n"), std::string::npos) << output;
  // A path given through the variable follows the same rule as a typed one.
  EXPECT_NE(output.find("REPLAY " + (start / "k.txt").string() + "\n"), std::string::npos) << output;
}

TEST_F(Preboot, TheSaveRowShowsTheSaveTheGamePlays) {
  remember_images();
  const fs::path d = fs::canonical(dir_);
  EnvGuard quit("PREBOOT_RESULT", std::string("1"));
  struct Row {
    const char* what;
    // The text of game.toml, nullptr for no file. Its relative path counts from the program's
    // folder, and a typed --save beats it.
    const char* toml;
    std::vector<std::string> args;
    std::string save;
  } rows[] = {
      {"the program's save", nullptr, {}, (d / "saves" / "twk.sav").string()},
      {"the TOML file's", "[save]\npath = \"mine.sav\"\n", {}, (d / "mine.sav").string()},
      {"a typed one", "[save]\npath = \"mine.sav\"\n", {"--save", "/x/typed.sav"}, "/x/typed.sav"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(dir_ / "game.toml");
    if (r.toml) std::ofstream(dir_ / "game.toml") << r.toml;
    run(r.args);
    // The line break in front ties the match to the save line. The log needs no deletion here, as
    // each start writes it anew.
    EXPECT_NE(launcher_log().find("\nsave=" + r.save + "\n"), std::string::npos) << launcher_log();
  }
}

// The real game session over the program's cartridge (a boot counter in
// battery SRAM), from copies of the images in the test's folder.
class PrebootSession : public Preboot {
 protected:
  void SetUp() override {
    // The base must run first: it makes dir_ and fills rom_ and bios_, which the lines below copy
    // from.
    Preboot::SetUp();
    fs::create_directories(dir_ / "roms");
    fs::copy_file(rom_, dir_ / "roms" / "game.gba");
    fs::copy_file(bios_, dir_ / "bios.bin");
    rom_copy_ = (dir_ / "roms" / "game.gba").string();
    bios_copy_ = (dir_ / "bios.bin").string();
    // The old place of a save is beside the ROM, with the ROM's name and .sav. Keeping the ROM in
    // its own subfolder separates it from the program's saves folder.
    old_save_ = (dir_ / "roms" / "game.sav").string();
    program_save_ = (fs::canonical(dir_) / "saves" / "twk.sav").string();
  }
  // The frame count and --no-window make this a direct start that ends by itself. The extra
  // arguments come last, so they win over the ones given here.
  std::vector<std::string> play(std::vector<std::string> extra) {
    EnvGuard real("PREBOOT_SESSION", std::string("real"));
    std::vector<std::string> args = {"--no-window", "--frames", "2", "--rom", rom_copy_, "--bios", bios_copy_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  // The boot counter of a save written by the cartridge; -1 for none.
  static int boots(const std::string& save) {
    const std::string bytes = read(save);
    // A file that does not exist reads as empty, fails the size check and so gives -1, the same as
    // a save of the wrong size or without the marker.
    if (bytes.size() != 32768 || bytes.compare(0, 4, "GKSV") != 0) return -1;
    // The cast keeps counts from 128 on positive where char is signed; -1 stays free to mean no
    // save.
    return static_cast<uint8_t>(bytes[4]);
  }
  std::string rom_copy_, bios_copy_, old_save_, program_save_;
};

TEST_F(PrebootSession, EveryStartPlaysTheProgramsSaveAndAdoptsTheOldOneOnce) {
  // A save of earlier starts beside the cartridge image.
  play({"--save", old_save_});
  ASSERT_EQ(exit_code, 0) << output;
  ASSERT_EQ(boots(old_save_), 1);
  const std::string old_bytes = read(old_save_);

  // A start with arguments and no --save plays the program's save: the old
  // one is copied there once and stays as it was.
  play({});
  ASSERT_EQ(exit_code, 0) << output;
  EXPECT_NE(output.find("[gbakiln:runtime] battery save: copied " + old_save_ + " to " + program_save_),
            std::string::npos)
      << output;
  // The copied save held 1 and this start adds one. A result of 1 would mean a new save had been
  // begun instead.
  EXPECT_EQ(boots(program_save_), 2);
  EXPECT_EQ(read(old_save_), old_bytes);

  play({});
  ASSERT_EQ(exit_code, 0) << output;
  // Once the program's save exists, it is simply played: no second copy and no message.
  EXPECT_EQ(output.find("battery save:"), std::string::npos) << output;
  EXPECT_EQ(boots(program_save_), 3);
  EXPECT_EQ(read(old_save_), old_bytes);
}

TEST_F(PrebootSession, AdoptionCases) {
  struct Row {
    const char* what;
    // -1 stands for no file at all.
    int old_size;      // bytes of the save beside the image; 0: a save the cartridge wrote
    bool program_has;  // the program's save exists already
    const char* line;  // the line of the first start; "" for none
    // Without an adoptable save the counter begins at 1, also when the old file has 100 bytes
    // instead of 32768. When both exist, the program's save already holds 1 and goes to 2.
    int boots_after;   // the program save's counter after the first start
  } rows[] = {
      {"no old save", -1, false, "", 1},
      {"wrong size", 100, false, "is not copied to", 1},
      {"both exist", 0, true, "battery save: playing ", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::error_code ec;
    // Both saves are cleared so that a row does not adopt or play what the row before it left.
    fs::remove_all(dir_ / "saves", ec);
    fs::remove(old_save_, ec);
    if (r.old_size == 0) {
      play({"--save", old_save_});
      ASSERT_EQ(exit_code, 0) << output;
    } else if (r.old_size > 0) {
      std::ofstream(old_save_, std::ios::binary) << std::string(static_cast<size_t>(r.old_size), 'x');
    }
    if (r.program_has) {
      // Naming the program's save outright creates it without going through the adoption, which is
      // under test further down.
      play({"--save", program_save_});
      ASSERT_EQ(exit_code, 0) << output;
    }
    const std::string old_bytes = read(old_save_);
    play({});
    ASSERT_EQ(exit_code, 0) << output;
    if (*r.line) {
      EXPECT_NE(output.find(r.line), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find("battery save:"), std::string::npos) << output;
    }
    EXPECT_EQ(boots(program_save_), r.boots_after);
    EXPECT_EQ(read(old_save_), old_bytes);
    // The start must neither delete an old save nor create one where there was none.
    EXPECT_EQ(fs::exists(old_save_), r.old_size >= 0);
    // Said once.
    play({});
    ASSERT_EQ(exit_code, 0) << output;
    EXPECT_EQ(output.find("battery save:"), std::string::npos) << output;
  }
}

TEST_F(PrebootSession, OutputsNeverReplaceTheGamesOwnFiles) {
  const fs::path d = fs::canonical(dir_);
  const std::string save = (d / "s.sav").string();
  const std::string program = (d / "game").string();
  // Makes a real save first, so that the rows below have contents that could be lost.
  play({"--save", save});
  ASSERT_EQ(exit_code, 0) << output;
  fs::create_directories(d / "sub");
  fs::create_symlink(bios_copy_, d / "link_bios");
  fs::create_symlink(save, d / "link_save");
  fs::create_symlink(program, d / "link_program");
  // A hard link shares no part of its path with the ROM and resolves to itself, so only the
  // identity of the file on disk gives it away.
  fs::create_hard_link(rom_copy_, d / "hard_rom");
  const std::string via_dots = (d / "sub" / ".." / "bios.bin").string();
  // This file does not exist yet, so the save and the picture can only be matched by their names,
  // before either is written.
  const std::string fresh = (d / "fresh.sav").string();
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool refused;
  } rows[] = {
      {"save onto the BIOS", {"--save", bios_copy_}, true},
      {"save onto the ROM", {"--save", rom_copy_}, true},
      {"save onto the program", {"--save", program}, true},
      {"save onto the BIOS through a link", {"--save", (d / "link_bios").string()}, true},
      {"save onto the BIOS through ..", {"--save", via_dots}, true},
      {"save onto the ROM through a hard link", {"--save", (d / "hard_rom").string()}, true},
      {"PNG onto the save", {"--save", save, "--dump-png", save}, true},
      {"PNG onto the save through a link", {"--save", save, "--dump-png", (d / "link_save").string()}, true},
      {"PNG onto a save not written yet", {"--save", fresh, "--dump-png", fresh}, true},
      {"BMP onto the ROM", {"--save", save, "--dump-bmp", rom_copy_}, true},
      {"PNG onto the BIOS through ..", {"--save", save, "--dump-png", via_dots}, true},
      {"BMP onto the program through a link", {"--save", save, "--dump-bmp", (d / "link_program").string()}, true},
      {"PNG beside them", {"--save", save, "--dump-png", (d / "frame.png").string()}, false},
  };
  const std::string rom_bytes = read(rom_copy_), bios_bytes = read(bios_copy_);
  // The program is compared by size and time of last write instead of by its contents.
  const auto program_size = fs::file_size(program);
  const auto program_time = fs::last_write_time(program);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Read again for each row, because an accepted start plays the save and moves its boot counter
    // on.
    const std::string save_bytes = read(save);
    play(r.args);
    if (r.refused) {
      EXPECT_EQ(exit_code, 1) << output;
      EXPECT_NE(output.find("[gbakiln:runtime] refusing to write "), std::string::npos) << output;
      EXPECT_EQ(read(save), save_bytes);
      // A refusal has to come before the session writes anything, so the save not yet there must
      // still not exist.
      EXPECT_FALSE(fs::exists(fresh));
    } else {
      EXPECT_EQ(exit_code, 0) << output;
      // The first four bytes of the PNG signature. The P is no hex digit, so it ends the escape.
      EXPECT_EQ(read(d / "frame.png").substr(0, 4), "\x89PNG");
    }
    EXPECT_EQ(read(rom_copy_), rom_bytes);
    EXPECT_EQ(read(bios_copy_), bios_bytes);
    EXPECT_EQ(fs::file_size(program), program_size);
    EXPECT_EQ(fs::last_write_time(program), program_time);
  }
}

}  // namespace
