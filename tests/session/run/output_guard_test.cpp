// The outputs a run writes because it is told to (the final-frame dumps,
// the battery save, the key-input record and the developer switches' files)
// against every kind of file the program keeps beside itself: each is
// refused before the run starts or written, and no other file changes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "runtime/selfheal.h"
#include "session/game_session.h"
#include "session/output_guard.h"
#include "session/run_options.h"
#include "session/window_module.h"
#include "tests/session/program_child.h"

namespace fs = std::filesystem;

namespace {

using session_test::slurp;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kPng("\x89PNG\r\n\x1a\nold picture", 19);

// The program's folder: the test program (linked in), its module, settings
// files, TOML file, assets and toolchain, and files of the player's.
class OutputGuard : public ::testing::Test {
 protected:
  // The switches a case sets, and what a run must not inherit.
  static constexpr const char* kCleared[] = {
      "GBAKILN_INPUT_RECORD",  "GBAKILN_VRAM_DUMP", "GBAKILN_FRAME_PHASE", "GBAKILN_MISS_FRAG", "GBAKILN_WRAM_TRACE",
      "GBAKILN_FRAMEDUMP_DIR", "DISPLAY",           "WAYLAND_DISPLAY"};
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(SESSION_RUN_TMP) / (std::string("OutputGuard_") + info->name());
    for (const char* v : kCleared) unsetenv(v);
    setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
  }
  void TearDown() override {
    for (const char* v : kCleared) unsetenv(v);
  }

  // A fresh program folder: every case starts from the same files.
  void make_folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
    program_ = dir_ / "game";
    fs::create_hard_link(SESSION_RUN_GAME, program_, ec);
    if (ec) fs::copy_file(SESSION_RUN_GAME, program_);
    put(dir_ / gbakiln::kWindowModuleFile, std::string("\x7f"
                                                       "ELF module",
                                                       11));
    // The images the runs use, as a run remembers them.
    put(dir_ / gbakiln::kRomCfgName, std::string(SESSION_RUN_ROM) + "\n");
    put(dir_ / gbakiln::kBiosCfgName, std::string(SESSION_RUN_BIOS) + "\n");
    put(dir_ / gbakiln::kConfigIniName, "[Launcher]\nscale = 5\nvolume = 20\n");
    put(dir_ / gbakiln::kKeybindsIniName, "[player1]\nup = Up\n");
    put(dir_ / gbakiln::kDefaultGameToml, "# this game's settings\n");
    put(dir_ / gbakiln::kAssetsDirName / "img" / "flags.png", kPng);  // a PNG, but the program's
    put(dir_ / gbakiln::kOverlayToolchainDir / "include" / "overlay.h", "#pragma once\n");
    put(dir_ / "notes.txt", "a text file of the player's\n");
    put(dir_ / "empty", "");
    put(dir_ / "short.sav", std::string(100, '\x5a'));
    put(dir_ / "old.png", kPng);
    put(dir_ / "old.bmp", "BM old picture");
    put(dir_ / "old.rec", std::string(gbakiln::kKeyTraceHeader) + "0,0x3ff\n");
    put(dir_ / "vram.bin", std::string(98304, '\x01'));
    fs::create_directories(dir_ / "folder");
    for (const char* name : {"gk_window.so", "rom.cfg", "bios.cfg", "config.ini", "keybinds.ini", "game.toml",
                             "notes.txt", "folder", "assets", "overlay_toolchain", "game"})
      fs::create_symlink(name, dir_ / (std::string("link-") + name));
  }

  // Every file in the folder with its bytes (a link by where it points).
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string rel = e.path().lexically_relative(dir_).string();
      if (rel.rfind("run", 0) == 0 && e.path().extension() == ".log") continue;
      if (e.is_symlink())
        out[rel] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        out[rel] = slurp(e.path());
      else
        out[rel] = "(folder)";
    }
    return out;
  }

  struct Run {
    int exit_code = -1;
    std::string log;
  };
  Run run(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {program_.string(), "--rom", SESSION_RUN_ROM, "--bios", SESSION_RUN_BIOS,
                                     "--frames",        "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::string log = (dir_ / ("run" + std::to_string(++runs_) + ".log")).string();
    const platform::ProcessResult r = platform::run_process(argv, log, 120000);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out) << "the run did not end within 120 s";
    return Run{r.exit_code, slurp(log)};
  }

  fs::path dir_, program_;
  int runs_ = 0;
};

// The names whose bytes differ between two listings, "" when none.
std::string changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end())
      out += " removed " + name;
    else if (it->second != bytes)
      out += " changed " + name;
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) out += " added " + name;
  return out;
}

// How an output is asked for, and what a written one starts with.
struct Output {
  const char* name;
  const char* option;  // command-line option, or null for the record switch
  std::string written_start;
  size_t written_size;  // 0: any
};

TEST_F(OutputGuard, CommandLineOutputsNeverReplaceTheProgramsFiles) {
  const Output outputs[] = {
      {"png", "--dump-png", "\x89PNG", 0},
      {"bmp", "--dump-bmp", "BM", 0},
      {"save", "--save", "", 32768},  // the cartridge's SRAM
      {"record", nullptr, gbakiln::kKeyTraceHeader, 0},
  };
  // Targets the program keeps, and the player's own files.
  const char* const programs_own[] = {"game",
                                      "gk_window.so",
                                      "rom.cfg",
                                      "bios.cfg",
                                      "config.ini",
                                      "keybinds.ini",
                                      "game.toml",
                                      "assets/img/flags.png",
                                      "assets",
                                      "overlay_toolchain",
                                      "overlay_toolchain/include/overlay.h",
                                      "link-game",
                                      "link-gk_window.so",
                                      "link-rom.cfg",
                                      "link-bios.cfg",
                                      "link-config.ini",
                                      "link-keybinds.ini",
                                      "link-game.toml",
                                      "link-assets",
                                      "link-overlay_toolchain",
                                      "link-assets/img/flags.png",
                                      "assets/new.png"};
  struct Player {
    const char* target;
    std::vector<const char*> written_by;  // outputs that may replace it
  };
  const Player players[] = {
      {"notes.txt", {"save"}},
      {"link-notes.txt", {"save"}},
      {"folder", {}},
      {"link-folder", {}},
      {"empty", {"png", "bmp", "save", "record"}},
      {"short.sav", {"save"}},
      {"old.png", {"png", "save"}},
      {"old.bmp", {"bmp", "save"}},
      {"old.rec", {"record", "save"}},
      {"new-file", {"png", "bmp", "save", "record"}},
  };
  struct Case {
    const Output* out;
    std::string target;
    bool written;
  };
  std::vector<Case> cases;
  for (const Output& o : outputs) {
    for (const char* t : programs_own) cases.push_back({&o, t, false});
    for (const Player& p : players) {
      bool w = false;
      for (const char* by : p.written_by) w = w || std::string(by) == o.name;
      cases.push_back({&o, p.target, w});
    }
  }
  for (const Case& c : cases) {
    make_folder();
    const std::string what = std::string(c.out->name) + " -> " + c.target;
    const fs::path target = dir_ / c.target;
    std::vector<std::string> extra = {"--save", (dir_ / "default.sav").string()};
    if (c.out->option) {
      extra.push_back(c.out->option);
      extra.push_back(target.string());
    } else {
      setenv("GBAKILN_INPUT_RECORD", target.c_str(), 1);
    }
    const auto before = files();
    const Run r = run(extra);
    unsetenv("GBAKILN_INPUT_RECORD");
    auto after = files();
    after.erase("default.sav");
    auto expected = before;
    expected.erase("default.sav");
    if (c.written) {
      ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.log;
      // The file written is the one the name leads to.
      const fs::path real = fs::weakly_canonical(target);
      const std::string rel = fs::relative(real, dir_).string();
      ASSERT_TRUE(after.count(rel)) << what;
      EXPECT_EQ(after[rel].rfind(c.out->written_start, 0), 0u) << what;
      if (c.out->written_size) {
        EXPECT_EQ(after[rel].size(), c.out->written_size) << what;
      }
      expected[rel] = after[rel];
    } else {
      EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.log;
      EXPECT_NE(r.log.find("refusing to write "), std::string::npos) << what << "\n" << r.log;
      EXPECT_EQ(r.log.find("final_pc="), std::string::npos) << what << ": the run started\n" << r.log;
    }
    EXPECT_EQ(changed(expected, after), "") << what << "\n" << r.log;
  }
}

// The developer switches that name output files keep to the same rule; a
// file of the switch's own kind (here a VRAM image of the right size) is
// replaced.
TEST_F(OutputGuard, DeveloperSwitchOutputsKeepToTheSameRule) {
  struct Case {
    const char* var;
    const char* target;
    bool written;
    const char* message;
  };
  const Case cases[] = {
      {"GBAKILN_VRAM_DUMP", "config.ini", false, "that file is the launcher's settings file (GBAKILN_VRAM_DUMP)"},
      {"GBAKILN_VRAM_DUMP", "notes.txt", false, "it is not a VRAM dump (GBAKILN_VRAM_DUMP)"},
      {"GBAKILN_VRAM_DUMP", "vram.bin", true, "vram_dump_saved"},
      {"GBAKILN_FRAME_PHASE", "link-keybinds.ini", false, "that file is the key bindings file"},
      {"GBAKILN_MISS_FRAG", "rom.cfg", false, "that file is the remembered cartridge image path"},
      {"GBAKILN_WRAM_TRACE", "gk_window.so", false, "that file is the window module"},
      {"GBAKILN_WRAM_TRACE", "trace.jsonl", true, "final_pc="},
      {"GBAKILN_FRAMEDUMP_DIR", "assets/img", false, "that is in the program's assets folder"},
  };
  for (const Case& c : cases) {
    make_folder();
    const std::string what = std::string(c.var) + " -> " + c.target;
    setenv(c.var, (dir_ / c.target).c_str(), 1);
    auto before = files();
    const Run r = run({"--save", (dir_ / "default.sav").string()});
    unsetenv(c.var);
    auto after = files();
    before.erase("default.sav");
    after.erase("default.sav");
    EXPECT_EQ(r.exit_code, c.written ? 0 : 1) << what << "\n" << r.log;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << what << "\n" << r.log;
    if (c.written) {
      before.erase(c.target);
      after.erase(c.target);
    }
    EXPECT_EQ(changed(before, after), "") << what << "\n" << r.log;
  }
}

// The list of the program's files comes from the names the program uses
// and the run options' overrides of them.
TEST(ProgramFiles, NamesAndOverrides) {
  gbakiln::RunOptions o;
  gbakiln::fill_game_run_options(o, "");
  o.config_ini_name = "settings/other.ini";
  const auto files = gbakiln::program_files("/opt/game", o, "/opt/game/twk.toml");
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path + (f.folder ? "/" : ""));
  for (const char* p : {"/opt/game/gk_window.so", "/opt/game/config.ini", "/opt/game/settings/other.ini",
                        "/opt/game/keybinds.ini", "/opt/game/rom.cfg", "/opt/game/bios.cfg", "/opt/game/twk.toml",
                        "/opt/game/game.toml", "/opt/game/assets/", "/opt/game/overlay_toolchain/"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
  }
}

}  // namespace
