// The program started in a folder of its own, with a stand-in launcher
// window and session: which start-ups show the launcher, what it is handed,
// what is stored after Play and which arguments the session receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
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

class Preboot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "gk_preboot_XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    fs::copy_file(PREBOOT_GAME, dir_ / "game", fs::copy_options::overwrite_existing);
    rom_ = fs::canonical(PREBOOT_ROM).string();
    bios_ = fs::canonical(PREBOOT_BIOS).string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs the program with args; returns the session's arguments (empty when
  // it did not start) and fills exit_code.
  std::vector<std::string> run(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {(dir_ / "game").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = (dir_ / "out.log").string();
    const platform::ProcessResult r = platform::run_process(argv, log, 60000);
    EXPECT_TRUE(r.started) << r.error;
    exit_code = r.exit_code;
    output = read(log);
    std::vector<std::string> seen;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("ARG ", 0) == 0) seen.push_back(line.substr(4));
    }
    return seen;
  }
  bool launcher_shown() const { return fs::exists(dir_ / "launcher.log"); }
  std::string launcher_log() const { return read(dir_ / "launcher.log"); }
  std::vector<std::string> settings_args(const char* scale = "3") const {
    return {"--scale", scale, "--volume", "100", "--linear-filter", "0", "--screen", "raw"};
  }
  void remember_images() {
    std::ofstream(dir_ / "rom.cfg") << rom_ << "\n";
    std::ofstream(dir_ / "bios.cfg") << bios_ << "\n";
  }

  fs::path dir_;
  std::string rom_, bios_, output;
  int exit_code = -1;
  EnvGuard no_launcher{"GBAKILN_NO_LAUNCHER", std::nullopt};
  EnvGuard result{"PREBOOT_RESULT", std::string("0")};
  EnvGuard rom_env{"PREBOOT_ROM", std::string(PREBOOT_ROM)};
  EnvGuard bios_env{"PREBOOT_BIOS", std::string(PREBOOT_BIOS)};
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(Preboot, BareStartPlaysWithTheLaunchersChoices) {
  const auto args = run();
  ASSERT_EQ(exit_code, 0) << output;
  const std::string save = (fs::canonical(dir_) / "saves" / "twk.sav").string();
  const auto expected = concat({{"ThornwickEmberfallKiln", "--rom", PREBOOT_ROM, "--bios", PREBOOT_BIOS},
                                settings_args(),
                                {"--rom", PREBOOT_ROM, "--bios", PREBOOT_BIOS, "--rom-sha1"}});
  ASSERT_GE(args.size(), expected.size() + 4) << output;
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(args[args.size() - 3], "--save");
  EXPECT_EQ(fs::path(args[args.size() - 2]).filename(), "twk.sav");
  EXPECT_EQ(args.back(), "--window");

  EXPECT_EQ(read(dir_ / "rom.cfg"), std::string(PREBOOT_ROM) + "\n");
  EXPECT_EQ(read(dir_ / "bios.cfg"), std::string(PREBOOT_BIOS) + "\n");
  const std::string ini = read(dir_ / "config.ini");
  EXPECT_EQ(ini.rfind("[Launcher]\nscale = 3\nfullscreen = 0\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("\nscreen = raw\n"), std::string::npos);
  EXPECT_NE(ini.find("\ngyro_sensitivity = 1\n"), std::string::npos);
  EXPECT_NE(ini.find("\nassist_tools = 1\n"), std::string::npos);
  EXPECT_NE(ini.find("\nassist_fast_forward_multiplier = 4\n"), std::string::npos);

  // What the launcher was handed on a bare first start.
  const std::string log = launcher_log();
  EXPECT_NE(log.find("title=Thornwick: Emberfall \xE2\x80\x94 Launcher\n"), std::string::npos) << log;
  EXPECT_NE(log.find("start_rom=\n"), std::string::npos);
  EXPECT_NE(log.find("scale=3 volume=100 screen=0 fullscreen=0 audio=1 rate=32768 output=2 p1=1 p2=0\n"),
            std::string::npos);
  EXPECT_NE(log.find("assist=1 ff=4 keys=30,31 pads=109,111\n"), std::string::npos);
  EXPECT_NE(log.find("system=GAME BOY ADVANCE tag=gba noun=ROM players=1 screen_offered=1 bios_required=1\n"),
            std::string::npos);
  EXPECT_NE(log.find("sha1_count=1 sha1="), std::string::npos);
  EXPECT_NE(log.find("config=./config.ini\nkeybinds=./keybinds.ini\n"), std::string::npos);
  // The keys the game itself reads: its skip flag and its hotkey defaults.
  EXPECT_NE(log.find("skip=[Launcher] skip_launcher\n"), std::string::npos) << log;
  EXPECT_NE(log.find("hotkeys=Fullscreen:Alt+Return,"), std::string::npos) << log;
  EXPECT_NE(log.find(",VolumeUp:,VolumeDown:,"), std::string::npos) << log;
  // The BIOS check the launcher calls.
  EXPECT_NE(log.find("verify[]=1 ok=0 Retail Game Boy Advance BIOS required (16 KB).\n"), std::string::npos);
  EXPECT_NE(
      log.find("verify[" + std::string(PREBOOT_BIOS) + "]=1 ok=1 Retail Game Boy Advance BIOS verified (16 KB).\n"),
      std::string::npos);
  EXPECT_NE(log.find("verify[" + std::string(PREBOOT_ROM) + "]=1 ok=0 BIOS size mismatch"), std::string::npos);
}

TEST_F(Preboot, SecondStartRemembersTheImages) {
  run();
  ASSERT_EQ(exit_code, 0) << output;
  EnvGuard quit("PREBOOT_RESULT", std::string("1"));
  run();
  const std::string log = launcher_log();
  EXPECT_NE(log.find("start_rom=" + rom_ + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("bios_path=" + bios_ + "\n"), std::string::npos);
}

TEST_F(Preboot, RelativeRememberedPathsResolveAgainstTheirFile) {
  fs::create_directories(dir_ / "cfg");
  fs::copy_file(rom_, dir_ / "cfg" / "game.gba");
  std::ofstream(dir_ / "rom.cfg") << "cfg/game.gba  \r\n";
  EnvGuard quit("PREBOOT_RESULT", std::string("1"));
  run();
  EXPECT_NE(launcher_log().find("start_rom=" + fs::canonical(dir_ / "cfg" / "game.gba").string() + "\n"),
            std::string::npos);
}

TEST_F(Preboot, QuitEndsWithoutPlayingOrStoring) {
  EnvGuard quit("PREBOOT_RESULT", std::string("1"));
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(launcher_shown());
  for (const char* f : {"config.ini", "rom.cfg", "bios.cfg"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
}

TEST_F(Preboot, NotShownStartsWithoutSettingArguments) {
  remember_images();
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
    std::optional<std::string> env;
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
      {"--rom=file is not a direct start", {"--rom=x.gba"}, std::nullopt, nullptr, true},
      {"skip_launcher", {}, std::nullopt, "[Launcher]\nskip_launcher = 1\nscale = 5\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(dir_ / "launcher.log");
    fs::remove(dir_ / "config.ini");
    if (r.config) std::ofstream(dir_ / "config.ini") << r.config;
    EnvGuard e("GBAKILN_NO_LAUNCHER", r.env);
    EnvGuard quit("PREBOOT_RESULT", std::string("1"));
    const auto args = run(r.args);
    EXPECT_EQ(launcher_shown(), r.shown);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--launcher"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "--no-launcher"), args.end());
  }
}

TEST_F(Preboot, SkipLauncherAppendsStoredSettings) {
  remember_images();
  std::ofstream(dir_ / "config.ini") << "[Launcher]\nskip_launcher = 1\nscale = 5\nvolume = 150\nscreen = classic\n";
  const auto args = run();
  ASSERT_EQ(exit_code, 0) << output;
  EXPECT_FALSE(launcher_shown());
  const std::vector<std::string> want = {"--scale",         "5", "--volume", "100",
                                         "--linear-filter", "0", "--screen", "classic"};
  ASSERT_GE(args.size(), 1 + want.size());
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 1 + static_cast<long>(want.size())), want);
}

TEST_F(Preboot, LaunchedValuesAreStoredWithinRange) {
  EnvGuard scale("PREBOOT_SCALE", std::string("5")), fs_("PREBOOT_FULLSCREEN", std::string("5")),
      screen("PREBOOT_SCREEN", std::string("7"));
  const auto args = run({"--scale", "2", "--launcher"});
  ASSERT_EQ(exit_code, 0) << output;
  const std::string ini = read(dir_ / "config.ini");
  EXPECT_NE(ini.find("\nfullscreen = 0\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nscreen = raw\n"), std::string::npos);
  // The launcher's scale comes after the command line's and so applies.
  const auto first = std::find(args.begin(), args.end(), "--scale");
  ASSERT_NE(first, args.end());
  EXPECT_EQ(*(first + 1), "2");
  const auto second = std::find(first + 1, args.end(), "--scale");
  ASSERT_NE(second, args.end());
  EXPECT_EQ(*(second + 1), "5");
}

}  // namespace
