// The program against damaged and unusual inputs, always as a child process
// with a time limit, so that a hang, an abort or a crash fails the test
// instead of ending it:
//  - every file reader over a FIFO, a folder, an empty file, a huge sparse
//    file, a truncated and a mutated copy: the exit code, the message, and
//    every file that existed before left as it was;
//  - a fixed-seed set of mutations of a real state file, each loaded and run;
//  - SIGKILL at fixed-seed random moments against the battery-save flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "tests/session/crafted_states.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A sanitizer report in a child's log (a sanitizer build ends with exit
// code 1 after one, which alone looks like a refusal).
bool sanitizer_report(const std::string& log) {
  return log.find("Sanitizer") != std::string::npos || log.find("runtime error:") != std::string::npos;
}

// What a folder holds: each entry's kind and, for regular files, the bytes.
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const fs::file_status st = fs::symlink_status(e.path());
    std::string v;
    if (fs::is_symlink(st)) {
      v = "link:" + fs::read_symlink(e.path()).string();
    } else if (fs::is_directory(st)) {
      v = "folder";
    } else if (fs::is_fifo(st)) {
      v = "fifo";
    } else if (fs::is_regular_file(st)) {
      const uint64_t size = fs::file_size(e.path());
      // A huge sparse file is compared by its size alone.
      v = size > (64u << 20) ? "size:" + std::to_string(size) : "file:" + slurp(e.path());
    } else {
      v = "other";
    }
    out[e.path().filename().string()] = v;
  }
  return out;
}

// A port that was free a moment ago.
int free_port() {
  platform::socket_t s = platform::tcp_socket();
  int port = 0;
  if (s != platform::kInvalidSocket && platform::bind_loopback(s, 0)) port = platform::local_port(s);
  platform::close_socket(s);
  return port;
}

// One request line, one reply line, bounded by a receive timeout.
std::string ask(platform::socket_t s, const std::string& request) {
  const std::string line = request + "\n";
  if (!platform::send_all(s, line.data(), line.size())) return "<send failed>";
  std::string got;
  char c;
  while (platform::recv_some(s, &c, 1) == 1) {
    if (c == '\n') return got;
    got.push_back(c);
  }
  return "<no reply>";
}

const char* const kClearedEnv[] = {"GBAKILN_INPUT_RECORD",
                                   "GBAKILN_INPUT_REPLAY",
                                   "GBAKILN_DEMO_INPUT",
                                   "GBAKILN_WRAM_TRACE",
                                   "GBAKILN_FORCE_INTERP",
                                   "GBAKILN_FRAME_PHASE",
                                   "GBAKILN_IWRAM_DUMP",
                                   "GBAKILN_EWRAM_DUMP",
                                   "GBAKILN_VRAM_DUMP",
                                   "GBAKILN_PAL_DUMP",
                                   "DISPLAY",
                                   "WAYLAND_DISPLAY"};

// The good inputs every case starts from, made once: the images, the
// settings file naming the battery SRAM, a battery save and a state file
// written by the debugging service after 200 frames, and a key replay.
struct Inputs {
  std::string rom, bios, toml, save, state, replay;
};

class Robust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* v : kClearedEnv) unsetenv(v);
    setenv("GBAKILN_MISS_FRAG", "/dev/null", 1);
    setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
    platform::ignore_sigpipe();
    inputs_ = new Inputs;
    inputs_->rom = slurp(ROBUST_ROM);
    inputs_->bios = slurp(ROBUST_BIOS);
    inputs_->toml = "[save]\ntype = \"sram\"\n";
    inputs_->replay = "# gbakiln-keyinput-v1\n0,0x03FF\n2,0x03FE\n4,0x03FF\n";

    const fs::path dir = fs::path(ROBUST_TMP) / "inputs";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    place(dir, *inputs_, {});
    const std::string state = (dir / "made.state").string();
    for (int attempt = 0; attempt < 3 && inputs_->state.empty(); ++attempt) {
      const int port = free_port();
      std::atomic<bool> done{false};
      platform::ProcessResult result;
      std::thread child([&] {
        result =
            platform::run_process(argv_in(dir, {"--tcp", std::to_string(port)}), (dir / "made.log").string(), 120000);
        done = true;
      });
      platform::socket_t s = platform::kInvalidSocket;
      for (int i = 0; i < 400 && !done && s == platform::kInvalidSocket; ++i) {
        s = platform::connect_loopback(port);
        if (s == platform::kInvalidSocket) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (s != platform::kInvalidSocket) {
        platform::set_recv_timeout(s, 60000);
        ask(s, R"({"cmd":"run_frames","n":200})");
        ask(s, "{\"cmd\":\"savestate_save\",\"path\":\"" + state + "\"}");
        ask(s, R"({"cmd":"quit"})");
        platform::close_socket(s);
      }
      child.join();
      if (fs::exists(state)) {
        inputs_->state = slurp(state);
        inputs_->save = slurp(dir / "game.sav");
      }
    }
  }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(inputs_->state.empty()) << "no state file could be made: "
                                         << slurp(fs::path(ROBUST_TMP) / "inputs" / "made.log");
    ASSERT_EQ(inputs_->save.size(), 32768u);
  }

  // The files of a run in dir, minus those named in skip. The program is
  // started through a link in the folder, so that the remembered-path files
  // it writes beside itself stay there.
  static void place(const fs::path& dir, const Inputs& in, const std::vector<std::string>& skip) {
    auto want = [&](const char* name) {
      for (const std::string& s : skip) {
        if (s == name) return false;
      }
      return true;
    };
    if (want("game.gba")) spit(dir / "game.gba", in.rom);
    if (want("bios.bin")) spit(dir / "bios.bin", in.bios);
    if (want("game.toml")) spit(dir / "game.toml", in.toml);
    if (want("game.sav") && !in.save.empty()) spit(dir / "game.sav", in.save);
    if (want("start.state") && !in.state.empty()) spit(dir / "start.state", in.state);
    if (want("keys.txt")) spit(dir / "keys.txt", in.replay);
    if (!fs::exists(dir / "program")) fs::create_symlink(ROBUST_GAME, dir / "program");
  }

  static std::vector<std::string> argv_in(const fs::path& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {(dir / "program").string(),  "--rom",  (dir / "game.gba").string(), "--bios",
                                     (dir / "bios.bin").string(), "--save", (dir / "game.sav").string(), "--config",
                                     (dir / "game.toml").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  static fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(ROBUST_TMP) / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
  }

  static Inputs* inputs_;
};

Inputs* Robust::inputs_ = nullptr;

// What a damaged input must lead to.
enum class Verdict {
  Refused,  // exit 1 with the message, and nothing on disk changed
  Runs,     // exit 0, or 1 with a message of the program's own; never a signal
};

TEST_F(Robust, EveryReaderRefusesUnusableFilesWithoutHangingOrChangingAnything) {
  struct Reader {
    const char* name;
    const char* file;
    std::vector<std::string> args;  // beyond the images, save and settings
    const char* env = nullptr;      // variable naming the file, when that is how it is given
  };
  const Reader readers[] = {
      {"ROM", "game.gba", {}},
      {"BIOS", "bios.bin", {}},
      {"battery save", "game.sav", {}},
      {"state file", "start.state", {"--load-state", "start.state"}},
      {"settings file", "game.toml", {}},
      {"key replay", "keys.txt", {}, "GBAKILN_INPUT_REPLAY"},
  };
  struct Damage {
    const char* name;
    // Puts the damaged input in place of the file.
    std::function<void(const fs::path&, const std::string&)> make;
  };
  const Damage damages[] = {
      {"FIFO", [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p, const std::string&) { fs::create_directory(p); }},
      {"empty", [](const fs::path& p, const std::string&) { spit(p, ""); }},
      {"huge sparse",
       [](const fs::path& p, const std::string&) {
         spit(p, "");
         fs::resize_file(p, uint64_t{1} << 40);
       }},
      {"truncated", [](const fs::path& p, const std::string& good) { spit(p, good.substr(0, good.size() / 2)); }},
      {"mutated",
       [](const fs::path& p, const std::string& good) {
         std::string b = good;
         std::mt19937 rng(17);
         for (int i = 0; i < 24 && !b.empty(); ++i) b[rng() % b.size()] ^= static_cast<char>(1u << (rng() % 8));
         spit(p, b);
       }},
  };
  // The expected verdict and message for each reader and damage. The images
  // fall back to the file picker, which has no display here and so ends in
  // the cancelled-dialog message; the other readers name the path and why.
  const auto expect = [](const std::string& reader, const std::string& damage,
                         const std::string& path) -> std::pair<Verdict, std::string> {
    const bool unusable = damage == "FIFO" || damage == "folder" || damage == "huge sparse";
    const std::string why = damage == "FIFO"     ? path + ": is a FIFO, not a regular file"
                            : damage == "folder" ? path + ": is a folder, not a file"
                                                 : path + ": 1099511627776 bytes, more than the ";
    if (reader == "ROM") {
      if (unusable || damage == "empty") return {Verdict::Refused, "ROM resolution failed:"};
      return {Verdict::Runs, ""};  // another ROM is run with a digest warning
    }
    if (reader == "BIOS") {
      if (unusable || damage == "empty" || damage == "truncated") return {Verdict::Refused, "BIOS resolution failed:"};
      return {Verdict::Runs, ""};
    }
    if (reader == "battery save") {
      if (damage == "huge sparse") return {Verdict::Refused, "save file too large: " + path};
      // A save that cannot be written back is refused before the run starts.
      if (damage == "FIFO") return {Verdict::Refused, "the battery save to " + path + ": it is not a regular file"};
      if (damage == "folder") return {Verdict::Refused, "the battery save to " + path + ": it is a folder"};
      return {Verdict::Runs, ""};
    }
    if (reader == "state file") {
      if (damage == "huge sparse") return {Verdict::Refused, "failed: snapshot: file too large: " + why};
      if (unusable)
        return {Verdict::Refused, "--load-state \"" + path + "\" failed: snapshot: cannot open for read: " + why};
      if (damage == "empty") return {Verdict::Refused, "snapshot: empty/unreadable: " + path};
      if (damage == "truncated") return {Verdict::Refused, "snapshot: section overruns file"};
      return {Verdict::Runs, ""};
    }
    if (reader == "settings file") {
      if (unusable) return {Verdict::Refused, "could not open config " + why};
      return {Verdict::Runs, ""};
    }
    // key replay
    if (unusable) return {Verdict::Refused, "could not open input trace " + why};
    if (damage == "empty") return {Verdict::Refused, "input trace has no events: " + path};
    return {Verdict::Runs, ""};
  };

  for (const Reader& r : readers) {
    for (const Damage& d : damages) {
      const std::string label = std::string(r.name) + " / " + d.name;
      SCOPED_TRACE(label);
      const fs::path dir =
          fresh_dir(std::string("readers_") + std::to_string(&r - readers) + "_" + std::to_string(&d - damages));
      place(dir, *inputs_, {r.file});
      const std::string good = std::string(r.file) == "game.gba"      ? inputs_->rom
                               : std::string(r.file) == "bios.bin"    ? inputs_->bios
                               : std::string(r.file) == "game.sav"    ? inputs_->save
                               : std::string(r.file) == "start.state" ? inputs_->state
                               : std::string(r.file) == "game.toml"   ? inputs_->toml
                                                                      : inputs_->replay;
      d.make(dir / r.file, good);
      const auto before = contents_of(dir);
      if (r.env) setenv(r.env, (dir / r.file).c_str(), 1);
      std::vector<std::string> extra = {"--frames", "3"};
      for (const std::string& a : r.args) extra.push_back(a == r.file ? (dir / a).string() : a);
      const fs::path cwd = fs::current_path();
      fs::current_path(dir);
      const platform::ProcessResult res = platform::run_process(argv_in(dir, extra), (dir / "run.log").string(), 60000);
      fs::current_path(cwd);
      if (r.env) unsetenv(r.env);
      const std::string log = slurp(dir / "run.log");
      ASSERT_TRUE(res.started) << res.error;
      EXPECT_FALSE(res.timed_out) << log;
      EXPECT_FALSE(sanitizer_report(log)) << log;
      const auto [verdict, message] = expect(r.name, d.name, (dir / r.file).string());
      std::map<std::string, std::string> after = contents_of(dir);
      after.erase("run.log");
      if (verdict == Verdict::Refused) {
        EXPECT_EQ(res.exit_code, 1) << log;
        EXPECT_NE(log.find(message), std::string::npos) << "expected: " << message << "\n" << log;
      } else {
        EXPECT_TRUE(res.exit_code == 0 || res.exit_code == 1) << "exit " << res.exit_code << "\n" << log;
        // A run may write its battery save and remember its images.
        after["game.sav"] = before.at("game.sav");
      }
      for (const auto& [name, was] : before) {
        ASSERT_TRUE(after.count(name)) << name << " is gone";
        EXPECT_TRUE(after.at(name) == was) << name << " changed";
      }
    }
  }
}

TEST_F(Robust, ReportsSwitchedOffWithTheDisabledPathWriteNothing) {
  // "NUL" is how start-up switches a report off; it is never a file name.
  const fs::path dir = fresh_dir("disabled_reports");
  place(dir, *inputs_, {"start.state"});
  const char* const vars[] = {"GBAKILN_MISS_FRAG", "GBAKILN_COVERAGE_JSON", "GBAKILN_IWRAM_DUMP",
                              "GBAKILN_VRAM_DUMP", "GBAKILN_PAL_DUMP",      "GBAKILN_EWRAM_DUMP"};
  for (const char* v : vars) setenv(v, "NUL", 1);
  setenv("GBAKILN_VRAM_DUMP", "nul", 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  const platform::ProcessResult r =
      platform::run_process(argv_in(dir, {"--frames", "3"}), (dir / "run.log").string(), 60000);
  fs::current_path(cwd);
  for (const char* v : vars) unsetenv(v);
  setenv("GBAKILN_MISS_FRAG", "/dev/null", 1);
  setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
  EXPECT_EQ(r.exit_code, 0) << slurp(dir / "run.log");
  EXPECT_FALSE(fs::exists(dir / "NUL"));
  EXPECT_FALSE(fs::exists(dir / "nul"));
  EXPECT_FALSE(fs::exists(fs::path(ROBUST_GAME).parent_path() / "NUL"));
}

// Runs jobs on a few threads at once; each job is independent.
void run_parallel(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) job(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

TEST_F(Robust, MutatedStateFilesNeverCrashHangOrAbortTheProgram) {
  // A fixed-seed set of damaged copies of one real state: single bit flips
  // anywhere and in the header and CPU block, overwritten runs, words set to
  // random values, cut ends. Each is loaded and run for some frames. Loaded
  // or refused, the program must end by itself with 0 or 1, never by a
  // signal or the time limit, and a run that stopped in a dead end writes no
  // battery save.
  constexpr size_t kMutations = 300;
  const std::string& good = inputs_->state;
  const fs::path dir = fresh_dir("mutations");
  place(dir, *inputs_, {"game.sav", "start.state"});
  const std::string rom_before = slurp(dir / "game.gba"), bios_before = slurp(dir / "bios.bin");
  std::mt19937 rng(20261219);
  std::vector<std::string> images(kMutations);
  std::vector<std::string> how(kMutations);
  for (size_t i = 0; i < kMutations; ++i) {
    std::string b = good;
    const unsigned kind = rng() % 10;
    if (kind < 4) {
      const size_t at = rng() % b.size();
      const unsigned bit = rng() % 8;
      b[at] ^= static_cast<char>(1u << bit);
      how[i] = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
    } else if (kind < 6) {
      const size_t at = rng() % 300;
      const unsigned bit = rng() % 8;
      b[at] ^= static_cast<char>(1u << bit);
      how[i] = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
    } else if (kind < 8) {
      const size_t at = rng() % b.size();
      const size_t len = std::min<size_t>(1 + rng() % 4096, b.size() - at);
      for (size_t k = 0; k < len; ++k) b[at + k] = static_cast<char>(rng());
      how[i] = std::to_string(len) + " random bytes at " + std::to_string(at);
    } else if (kind < 9) {
      const size_t at = (rng() % (b.size() / 4)) * 4;
      const uint32_t v = static_cast<uint32_t>(rng());
      for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
      how[i] = "word at " + std::to_string(at);
    } else {
      const size_t len = rng() % b.size();
      b.resize(len);
      how[i] = "cut to " + std::to_string(len) + " bytes";
    }
    images[i] = std::move(b);
  }

  std::mutex report;
  std::atomic<int> loaded{0}, dead_ends{0};
  run_parallel(kMutations, 8, [&](size_t i) {
    const std::string state = (dir / ("m" + std::to_string(i) + ".state")).string();
    const std::string sav = (dir / ("m" + std::to_string(i) + ".sav")).string();
    const std::string log = (dir / ("m" + std::to_string(i) + ".log")).string();
    spit(state, images[i]);
    std::vector<std::string> argv = argv_in(dir, {"--load-state", state, "--frames", "20"});
    for (size_t k = 0; k + 1 < argv.size(); ++k) {
      if (argv[k] == "--save") argv[k + 1] = sav;
    }
    const platform::ProcessResult r = platform::run_process(argv, log, 60000);
    const std::string text = slurp(log);
    const bool ok = r.started && !r.timed_out && (r.exit_code == 0 || r.exit_code == 1) && !sanitizer_report(text);
    const bool dead_end = text.find("guest stopped: ") != std::string::npos;
    if (text.find("savestate_loaded ") != std::string::npos) ++loaded;
    if (dead_end) ++dead_ends;
    std::lock_guard<std::mutex> lock(report);
    EXPECT_TRUE(ok) << "mutation " << i << " (" << how[i] << "): exit " << r.exit_code
                    << (r.timed_out ? " after the time limit" : "") << "\n"
                    << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    if (dead_end) {
      EXPECT_EQ(r.exit_code, 1) << "mutation " << i << " (" << how[i] << ")";
      EXPECT_FALSE(fs::exists(sav)) << "mutation " << i << " (" << how[i] << ") wrote the battery save of a dead end";
    }
  });
  // The set exercises both ways: some states load and run, others are refused.
  EXPECT_GT(loaded.load(), 0);
  EXPECT_LT(loaded.load(), static_cast<int>(kMutations));
  std::printf("mutated states: %zu, loaded %d, stopped in a dead end %d\n", kMutations, loaded.load(),
              dead_ends.load());
  EXPECT_EQ(slurp(dir / "game.gba"), rom_before);
  EXPECT_EQ(slurp(dir / "bios.bin"), bios_before);
}

#if defined(ROBUST_PROGRAM)
TEST(RobustProgram, SigkillAtRandomMomentsNeverTearsOrRollsBackTheBatterySave) {
  // The demo counts its boots in battery SRAM ("TWK1", then the count as a
  // little-endian word) and the program flushes the save 60 frames after the
  // write. Each run is killed at a fixed-seed random moment: before, during
  // or after the flush. The save on disk is always whole, and never older
  // than the last flush a run reported.
  for (const char* v : kClearedEnv) unsetenv(v);
  unsetenv("GBAKILN_MISS_FRAG");
  unsetenv("GBAKILN_COVERAGE_JSON");
  const fs::path dir = fs::path(ROBUST_TMP) / "kills";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path program_dir = fs::path(ROBUST_PROGRAM).parent_path();
  fs::remove(program_dir / "NUL", ec);
  const fs::path sav = dir / "twk.sav";
  const std::vector<std::string> argv = {ROBUST_PROGRAM, "--no-launcher", "--rom",      ROBUST_PROGRAM_ROM, "--bios",
                                         ROBUST_BIOS,    "--save",        sav.string(), "--no-window",      "--frames"};
  // A first run of 120 frames to its end measures how long start-up and
  // the first flush take on this machine (sanitizer builds are slower); the
  // kills then fall within that span.
  auto frames = [&](const char* n) {
    std::vector<std::string> a = argv;
    a.push_back(n);
    return a;
  };
  const auto t0 = std::chrono::steady_clock::now();
  const platform::ProcessResult first = platform::run_process(frames("120"), (dir / "run0.log").string(), 120000);
  const uint64_t span_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  ASSERT_EQ(first.exit_code, 0) << slurp(dir / "run0.log");
  ASSERT_NE(slurp(dir / "run0.log").find("save_flushed path="), std::string::npos);
  std::mt19937 rng(4242);
  constexpr int kRuns = 40;
  int flushed_runs = 1;
  uint32_t last_count = 1;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const uint64_t kill_ms = 1 + rng() % (span_ms + 1);
    const std::string log = (dir / ("run" + std::to_string(run) + ".log")).string();
    const platform::ProcessResult r = platform::run_process(frames("100000000"), log, kill_ms);
    ASSERT_TRUE(r.started) << r.error;
    const std::string text = slurp(log);
    ASSERT_TRUE(r.timed_out) << "the run ended by itself: " << text;
    if (text.find("save_flushed path=") != std::string::npos) ++flushed_runs;
    ASSERT_TRUE(fs::exists(sav)) << "a flush was reported but there is no save";
    const std::string bytes = slurp(sav);
    ASSERT_EQ(bytes.size(), 32768u) << "torn save";
    ASSERT_EQ(bytes.substr(0, 4), "TWK1") << "torn save";
    const uint32_t count = uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8 |
                           uint32_t(uint8_t(bytes[6])) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
    EXPECT_GE(count, static_cast<uint32_t>(flushed_runs)) << "older than a reported flush";
    EXPECT_GE(count, last_count) << "went back";
    EXPECT_LE(count, static_cast<uint32_t>(run + 1));
    last_count = count;
  }
  // The kills came at all moments: some runs flushed, some did not.
  EXPECT_GT(flushed_runs, 1);
  EXPECT_LT(flushed_runs, kRuns + 1);
  // The reports that start-up switches off by default leave nothing behind.
  EXPECT_FALSE(fs::exists(program_dir / "NUL"));
}

// The program as a child whose standard error is read through a pipe and
// counted: killed when it writes more than max_stderr bytes (a flood is a
// finding, not a full disk) or runs past timeout_ms (a hang). Standard
// output goes to a file.
class BoundedChild {
 public:
  struct Result {
    bool started = false;
    bool timed_out = false;
    bool flooded = false;  // killed for writing more than the bound
    int exit_code = -1;    // -1 when killed or ended by a signal
    uint64_t stderr_bytes = 0;
    std::string stderr_head;  // the first 64 KiB
  };

  BoundedChild(const std::vector<std::string>& argv, const std::string& stdout_path, uint64_t max_stderr,
               uint64_t timeout_ms) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(fds[1], 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (out >= 0) ::close(out);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    result_.started = true;
    reader_ = std::thread([this, fd = fds[0], max_stderr, timeout_ms] { read_until_end(fd, max_stderr, timeout_ms); });
  }
  ~BoundedChild() { wait(); }
  BoundedChild(const BoundedChild&) = delete;
  BoundedChild& operator=(const BoundedChild&) = delete;

  bool done() const { return done_; }
  Result wait() {
    if (reader_.joinable()) reader_.join();
    return result_;
  }

 private:
  void read_until_end(int fd, uint64_t max_stderr, uint64_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[65536];
    bool killed = false;
    for (;;) {
      const long n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        result_.stderr_bytes += static_cast<uint64_t>(n);
        const size_t room = (64u << 10) - std::min<size_t>(result_.stderr_head.size(), 64u << 10);
        result_.stderr_head.append(buf, std::min<size_t>(room, static_cast<size_t>(n)));
        if (!killed && result_.stderr_bytes > max_stderr) {
          result_.flooded = true;
          killed = true;
          ::kill(pid_, SIGKILL);
        }
        continue;
      }
      if (n == 0) break;  // every writer has closed it: the child ended
      if (!killed && std::chrono::steady_clock::now() > deadline) {
        result_.timed_out = true;
        killed = true;
        ::kill(pid_, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    done_ = true;
  }

  pid_t pid_ = -1;
  Result result_;
  std::thread reader_;
  std::atomic<bool> done_{false};
};

// The crafted states (crafted_states.h), made from a real one saved by the
// debugging service after 120 frames of the demo, each run for 60 frames
// through --load-state and through the service's savestate_load.
TEST(RobustProgram, CraftedStatesEndAtTheirLimitOrStopWithBoundedOutput) {
  for (const char* v : kClearedEnv) unsetenv(v);
  setenv("GBAKILN_MISS_FRAG", "/dev/null", 1);
  setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
  platform::ignore_sigpipe();
  const fs::path dir = fs::path(ROBUST_TMP) / "crafted";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  constexpr uint64_t kMaxStderr = 64u << 10;
  constexpr uint64_t kTimeoutMs = 300000;  // ends a hung child; the runs end by themselves in seconds
  auto argv = [&](const std::string& sav, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {ROBUST_PROGRAM, "--no-launcher", "--rom",  ROBUST_PROGRAM_ROM,
                                  "--bios",       ROBUST_BIOS,     "--save", (dir / sav).string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // Serves one session of the debugging service: waits until the program
  // listens (or ends), then sends the requests and gives back the replies.
  auto serve = [&](const std::string& sav, const std::string& name, const std::vector<std::string>& requests,
                   std::vector<std::string>* replies) {
    const int port = free_port();
    BoundedChild child(argv(sav, {"--tcp", std::to_string(port)}), (dir / (name + ".out")).string(), kMaxStderr,
                       kTimeoutMs);
    platform::socket_t s = platform::kInvalidSocket;
    while (!child.done() && s == platform::kInvalidSocket) {
      s = platform::connect_loopback(port);
      if (s == platform::kInvalidSocket) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (s != platform::kInvalidSocket) {
      platform::set_recv_timeout(s, 120000);
      for (const std::string& r : requests) replies->push_back(ask(s, r));
      platform::close_socket(s);
    }
    return child.wait();
  };

  const std::string made = (dir / "made.state").string();
  std::vector<std::string> replies;
  const BoundedChild::Result maker =
      serve("made.sav", "made",
            {R"({"cmd":"run_frames","n":120})", "{\"cmd\":\"savestate_save\",\"path\":\"" + made + "\"}",
             R"({"cmd":"quit"})"},
            &replies);
  ASSERT_EQ(maker.exit_code, 0) << maker.stderr_head;
  const std::string good = slurp(made);
  ASSERT_FALSE(good.empty()) << maker.stderr_head;

  const size_t cpu = session_test::state_cpu_block(good);
  ASSERT_NE(cpu, 0u);

  const std::vector<session_test::CraftedState>& crafts = session_test::crafted_states();
  for (const session_test::CraftedState& c : crafts) {
    SCOPED_TRACE(c.name);
    const std::string b = session_test::craft_state(good, c);
    const std::string tag = std::to_string(&c - crafts.data());
    const std::string state = (dir / (tag + ".state")).string();
    spit(state, b);

    // The command line's start state.
    const std::string out = (dir / (tag + ".out")).string();
    BoundedChild run(
        argv(tag + ".sav", {"--no-window", "--frames", "60", "--load-state", state}), out,
        kMaxStderr, kTimeoutMs);
    const BoundedChild::Result r = run.wait();
    const std::string text = slurp(out);
    EXPECT_FALSE(r.flooded) << r.stderr_bytes << " bytes of standard error:\n" << r.stderr_head.substr(0, 2000);
    EXPECT_FALSE(r.timed_out) << r.stderr_head.substr(0, 2000);
    EXPECT_FALSE(sanitizer_report(r.stderr_head)) << r.stderr_head;
    const bool stopped = r.stderr_head.find("guest stopped: ") != std::string::npos;
    EXPECT_EQ(r.exit_code, stopped ? 1 : 0) << r.stderr_head;
    // 60 frames from the state's frame (fewer when it stopped), never more.
    const size_t at = text.find("savestate_loaded ");
    const size_t end = text.find("ppu_frames=");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << text;
    const uint64_t start = std::stoull(text.substr(text.find("frame=", at) + 6));
    const uint64_t frames = std::stoull(text.substr(end + 11)) - start;
    if (stopped) {
      EXPECT_LE(frames, 60u) << text;
    } else {
      EXPECT_EQ(frames, 60u) << text;
    }

    // The service's load, then 60 frames and a quit.
    replies.clear();
    const BoundedChild::Result t = serve(tag + "t.sav", tag + "t",
                                         {"{\"cmd\":\"savestate_load\",\"path\":\"" + state + "\"}",
                                          R"({"cmd":"run_frames","n":60})", R"({"cmd":"quit"})"},
                                         &replies);
    EXPECT_FALSE(t.flooded) << t.stderr_bytes << " bytes of standard error:\n" << t.stderr_head.substr(0, 2000);
    EXPECT_FALSE(t.timed_out) << t.stderr_head.substr(0, 2000);
    EXPECT_FALSE(sanitizer_report(t.stderr_head)) << t.stderr_head;
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "{\"ok\":true,\"pc\":" + std::to_string(session_test::state_u32(b, cpu + 60)) +
                              ",\"frame\":" + std::to_string(start) + "}");
    const bool service_stopped = t.stderr_head.find("guest stopped: ") != std::string::npos;
    // 60 steps to a VBlank (fewer when it stopped). A step ends at the next
    // VBlank, or a frame later while the guest stays in an exception mode
    // (as it does once a handler that never returns was left where it
    // stood): the picture unit never goes further than 120 frames.
    const size_t f = replies[1].find("\"frame\":");
    ASSERT_NE(f, std::string::npos) << replies[1];
    EXPECT_LE(std::stoull(replies[1].substr(f + 8)), start + 120) << replies[1];
    if (!service_stopped) {
      EXPECT_EQ(replies[1].rfind("{\"ok\":true,\"frames\":60,", 0), 0u) << replies[1];
    }
    EXPECT_EQ(replies[2], R"({"ok":true,"bye":true})");
    EXPECT_EQ(t.exit_code, service_stopped ? 1 : 0) << t.stderr_head;
  }
}
#endif

}  // namespace
