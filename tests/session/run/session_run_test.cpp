// The game session as a process over the save-counter cartridge: headless
// frame and slice limits, final-frame dumps, the battery save across runs
// and on a folder it cannot write, key-input replay and the diagnostics
// file; plus the session's trace reader, save writer and demo keys in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/sha1.h"
#include "platform/process.h"
#include "session/frame_loop.h"
#include "session/game_session.h"

namespace fs = std::filesystem;

namespace {

// SetUp and TearDown both unset each name here, so a test may set one of these and leave it for
// TearDown. A variable that is not listed, such as GBAKILN_AUDIO_SHADOW, has to be unset by the
// test that sets it, or it reaches the runs of later tests in the same process.
const char* const kSessionEnv[] = {"GBAKILN_INPUT_RECORD", "GBAKILN_INPUT_REPLAY", "GBAKILN_SESSION_DIAGNOSTICS",
                                   "SESSION_RUN_DIAG_GAME", "GBAKILN_DEMO_INPUT", "GBAKILN_WRAM_TRACE",
                                   "GBAKILN_PRESENT_IN_PLACE", "GBAKILN_FRAME_PHASE", "GBAKILN_FORCE_INTERP",
                                   "GBAKILN_VRAM_DUMP", "GBAKILN_WRAM_TRACE_LO", "GBAKILN_WRAM_TRACE_HI",
                                   "SESSION_RUN_LEFTOVERS", "GBAKILN_SELFHEAL_RECOMPILE", "GBAKILN_WS_WIP",
                                   "GBAKILN_WS_SIDECAR", "GBAKILN_WS_SC_PAINTCELL", "GBAKILN_WS_SC_TILEMAP_PTRS",
                                   "GBAKILN_WS_SC_DUMP", "GBAKILN_WS_PROBE_PAINTCELL", "GBAKILN_WS_PROBE_DUMP",
                                   // Runs never see a display, so a window cannot open.
                                   "DISPLAY", "WAYLAND_DISPLAY"};

// What a test learns from one finished child process: its exit code and the text of the log file
// that run() handed to run_process.
struct RunResult {
  int exit_code = -1;
  std::string log;
};

// Reads a whole file in binary mode. A file that cannot be opened gives an empty string and no
// error, so callers check the size before they index into the result.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own folder as the current directory and an environment without session
// switches, so that relative names such as "out.png" mean the same file to the test and to the
// program it starts.
class SessionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder name joins suite and test, for example SessionRun_ExitDumps, so two tests of this
    // suite do not share files.
    dir_ = fs::path(SESSION_RUN_TMP) / (std::string(info->test_suite_name()) + "_" + info->name());
    std::error_code ec;
    // Errors land in ec and are ignored, because on the first run the folder is not there yet.
    // Owner rights come first, since remove_all cannot empty a folder it may not write to.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
    // This overload throws on failure, so a test does not go on without its folder.
    fs::create_directories(dir_);
    // The old directory has to be read before the change, as TearDown returns to it.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    for (const char* v : kSessionEnv) unsetenv(v);
    // These two are not in kSessionEnv, so they stay set for the rest of the test process.
    // Pointing them at /dev/null keeps their output out of the test's folder.
    setenv("GBAKILN_MISS_FRAG", "/dev/null", 1);
    setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
  }
  void TearDown() override {
    // The folder itself stays on disk with its logs until the same test's next SetUp clears it.
    fs::current_path(old_cwd_);
    for (const char* v : kSessionEnv) unsetenv(v);
  }

  // Starts the game program with the default images, waits for it with a time limit, and returns
  // the exit code with the captured output. It checks with EXPECT and not ASSERT because ASSERT
  // needs a function that returns void; after a failed start the caller still gets a result.
  RunResult run(std::vector<std::string> extra) {
    // Every run keeps its battery save in the test's own folder unless the
    // test names one (a later "--save" wins).
    std::vector<std::string> argv = {SESSION_RUN_GAME,
                                     "--rom",
                                     SESSION_RUN_ROM,
                                     "--bios",
                                     SESSION_RUN_BIOS,
                                     "--save",
                                     (dir_ / "default.sav").string()};
    // Extra arguments go last so that they can override the defaults; some tests replace "--rom"
    // this way as well as "--save".
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Each run gets its own log, run1.log, run2.log and so on, so a test with several runs keeps
    // the output of each.
    const std::string log = (dir_ / ("run" + std::to_string(++runs_) + ".log")).string();
    const platform::ProcessResult r = platform::run_process(argv, log, 120000);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    return RunResult{r.exit_code, slurp(log)};
  }

  // A value from the exit summary, e.g. "steps".
  static long long summary(const std::string& log, const std::string& key) {
    // The space in front keeps a key from matching the tail of a longer one: "steps" does not
    // match inside "total_steps=". A key at the very start of a line is not found for the same
    // reason.
    const std::string needle = " " + key + "=";
    const size_t at = log.find(needle);
    // An absent key gives -1, which keeps it apart from a printed 0 in tests that expect zero
    // frames or steps.
    if (at == std::string::npos) return -1;
    // strtoll stops at the first character that is not a digit, so the text after the value does
    // no harm.
    return std::strtoll(log.c_str() + at + needle.size(), nullptr, 10);
  }

  fs::path dir_;
  fs::path old_cwd_;
  // Counts the runs of one test; the fixture object is new for each test, so numbering starts
  // again at 1.
  int runs_ = 0;
};

// Big-endian read, the byte order of PNG fields. The uint8_t casts stop bytes of 0x80 and up from
// being sign-extended where char is signed. There is no bounds check: the caller makes sure that
// at + 3 lies inside the string.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// The little-endian counterpart for BMP headers, with the same casts and the same duty on the
// caller to check the size first.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) | (uint32_t(uint8_t(s[at + 2])) << 16) |
         (uint32_t(uint8_t(s[at + 3])) << 24);
}

// Red channel of pixel (x, y) of a 240x160 24-bit BMP; -1 when unreadable.
int bmp_red(const std::string& s, int x, int y) {
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the header reads below
  // stay inside the string.
  if (s.size() < 54 || s[0] != 'B' || s[1] != 'M') return -1;
  // Bytes 10, 18 and 22 hold the start of the pixel data, the width and the height. The height is
  // signed, and its sign tells the row order.
  const uint32_t off = le32(s, 10);
  const int32_t w = static_cast<int32_t>(le32(s, 18));
  const int32_t h = static_cast<int32_t>(le32(s, 22));
  if (w != 240 || (h != 160 && h != -160)) return -1;
  // A positive height means the bottom row is stored first, so y = 8 is stored row 151; a negative
  // height means the top row comes first.
  const int row = h > 0 ? 159 - y : y;
  // A row is 240 * 3 = 720 bytes, already a multiple of four, so it has no padding. Pixels are
  // stored blue, green, red, hence the + 2. For x = 12, y = 8 in a bottom-up file this is off +
  // 108720 + 36 + 2.
  const size_t at = off + static_cast<size_t>(row) * 720 + static_cast<size_t>(x) * 3 + 2;
  return at < s.size() ? uint8_t(s[at]) : -1;
}

// Checks the frame limit through the exit summary, then walks the PNG chunk by chunk without a
// decoder.
TEST_F(SessionRun, FramesLimitAndPngDump) {
  const RunResult r = run({"--no-window", "--frames", "3", "--dump-png", "out.png"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(summary(r.log, "ppu_frames"), 3) << r.log;
  EXPECT_GT(summary(r.log, "steps"), 0);
  const std::string png = slurp("out.png");
  // The smallest plausible file: the 8-byte signature, 25 bytes of IHDR chunk (4 length, 4 type,
  // 13 data, 4 CRC) and 12 bytes of empty IEND.
  ASSERT_GT(png.size(), 8u + 25 + 12);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Every chunk's CRC holds; IHDR first with 240x160 RGB, IEND last.
  size_t at = 8;
  std::vector<std::string> types;
  // 12 bytes is a chunk with no data: length, type and CRC. Fewer bytes than that cannot hold
  // another chunk, and the loop ends.
  while (at + 12 <= png.size()) {
    const uint32_t len = be32(png, at);
    // Has to stop the test at once, because the CRC is read from behind the data and a wrong
    // length would lead outside the string.
    ASSERT_LE(at + 12 + len, png.size());
    const std::string type = png.substr(at + 4, 4);
    types.push_back(type);
    // The CRC covers the type and the data but not the length field, so it starts at at + 4 and
    // spans len + 4 bytes.
    const uint32_t crc = gba::crc32(reinterpret_cast<const uint8_t*>(png.data() + at + 4), len + 4);
    EXPECT_EQ(crc, be32(png, at + 8 + len)) << type;
    if (type == "IHDR") {
      // Chunk data begins 8 bytes in, after length and type; IHDR starts with the width, followed
      // by the height.
      EXPECT_EQ(be32(png, at + 8), 240u);
      EXPECT_EQ(be32(png, at + 12), 160u);
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 2);  // RGB
    }
    // Moves past length, type, data and CRC to the next chunk.
    at += 12 + len;
  }
  // Equal only if the chunks fill the file exactly, with no stray bytes behind the last one.
  EXPECT_EQ(at, png.size());
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
}

// Without a frame limit a windowless run stops after one frame. "--frames" alone also runs
// windowless, and 0 is a real limit of no frames, not a missing value.
TEST_F(SessionRun, WindowlessFrameCounts) {
  struct Case {
    std::vector<std::string> args;
    long long frames;
  };
  const Case cases[] = {{{"--no-window"}, 1}, {{"--frames", "5"}, 5}, {{"--frames", "0"}, 0}};
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.log;
    EXPECT_EQ(summary(r.log, "ppu_frames"), c.frames) << r.log;
  }
}

// The step count in the exit summary has to equal the limit exactly, including 0. The loop shares
// s.sav, while the last run uses a fresh name so that the absence of the file means something.
TEST_F(SessionRun, StepsLimitRunsExactlyThatManySlices) {
  for (const char* n : {"0", "1", "5", "40"}) {
    const RunResult r = run({"--steps", n, "--save", "s.sav"});
    EXPECT_EQ(r.exit_code, 0) << r.log;
    EXPECT_EQ(summary(r.log, "steps"), std::stoll(n)) << r.log;
  }
  // No slice ran the game's save code in the zero-slice run; none wrote a file
  // before the cartridge reached its first SRAM write.
  const RunResult none = run({"--steps", "0", "--save", "never.sav"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_FALSE(fs::exists("never.sav"));
}

// The cartridge keeps a boot counter in its save. It can reach 2 and 3 only if each run loads what
// the run before it wrote, so the counter proves both the write and the load.
TEST_F(SessionRun, BatterySaveCarriesAcrossRuns) {
  // Neither "deep" nor "folder" exists yet, so the first run also has to create the folders on the
  // way.
  const std::string save = (dir_ / "deep" / "folder" / "game.sav").string();
  for (int boot = 1; boot <= 3; ++boot) {
    const RunResult r = run({"--frames", "4", "--save", save});
    ASSERT_EQ(r.exit_code, 0) << r.log;
    const std::string bytes = slurp(save);
    // 32768 bytes is the full SRAM size; the file holds the whole memory and not just the bytes
    // the game touched.
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_EQ(bytes.substr(0, 4), "GKSV");
    EXPECT_EQ(uint8_t(bytes[4]), boot);
    // The save goes through a temporary beside it, and a good write leaves none behind.
    EXPECT_FALSE(fs::exists(save + ".tmp"));
    // The first boot has no file to load, so the load message is expected from the second boot on.
    if (boot > 1) {
      EXPECT_NE(r.log.find("save_loaded path=\"" + save + "\" size=32768/32768"), std::string::npos);
    }
  }
}

// The first run makes a good save; the second cannot create its temporary and must exit with 1,
// name the file and the reason, and leave the first save as it was.
TEST_F(SessionRun, UnwritableSaveFolderFailsAndKeepsOldSave) {
  fs::create_directories("saves");
  const std::string save = (dir_ / "saves" / "game.sav").string();
  // Sets up the old save with the boot counter at 1, the state that must survive the failed write.
  ASSERT_EQ(run({"--frames", "2", "--save", save}).exit_code, 0);
  const std::string before = slurp(save);
  ASSERT_EQ(uint8_t(before[4]), 1);
  // The temporary name cannot be created (a folder in the way that cannot
  // be cleared away; and the folder read-only when permissions apply to
  // this user).
  fs::create_directories(fs::path(save + ".tmp") / "x");
  // Root is not held back by permission bits, so for root the folder at the temporary's name is
  // the sole obstacle. Read and execute without write still lets the program load the old save.
  if (geteuid() != 0) fs::permissions("saves", fs::perms::owner_read | fs::perms::owner_exec);
  const RunResult r = run({"--frames", "2", "--save", save});
  // Write permission has to come back before the checks, or the next SetUp could not remove the
  // file inside.
  fs::permissions("saves", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_NE(r.log.find("[gbakiln:runtime] could not open save file for write " + save + ".tmp"), std::string::npos)
      << r.log;
  // With the system's reason: the folder in the way is not empty, or this
  // user may not change the folder.
  const std::string why = "(cannot create '" + save + ".tmp': ";
  // Which reason appears depends on the user: a read-only folder gives EACCES, while root gets as
  // far as the non-empty folder and sees ENOTEMPTY. Either one is accepted.
  const bool reason_given = r.log.find(why + std::strerror(ENOTEMPTY) + ")") != std::string::npos ||
                            r.log.find(why + std::strerror(EACCES) + ")") != std::string::npos;
  EXPECT_TRUE(reason_given) << r.log;
  // Byte for byte the same, so the boot counter is still 1 although the second run got past the
  // boot.
  EXPECT_EQ(slurp(save), before);
}

// A final-frame dump asked for and not written fails the run, while the
// shutdown goes on and the battery save is still written. A full disk is
// stood in for by a limit on the size of the files the run may write: the
// save fits under it, the pictures do not.
TEST_F(SessionRun, UnwrittenFinalFrameDumpExitsOneAfterTheSaveIsWritten) {
  // Prepares the two obstacles used by the last cases: a folder with a picture's name, and a plain
  // file where a folder is needed.
  fs::create_directories("folder.png");
  std::ofstream("plain") << "a file where a folder should be";
  // One way for a dump to fail. The message is searched for in the log, and saved tells a failure
  // at the end of the run from a refusal before it begins.
  struct Case {
    const char* what;
    std::vector<std::string> dump;
    rlim_t file_size_limit;  // 0: none
    const char* message;
    bool saved;  // false: refused before the run, no save written
  };
  // The first four fail while writing, after the game has run, so the save exists. The last two
  // are found before the run, so there is none. The limit of 65536 lets the 32768-byte save
  // through, while a BMP needs 240 * 160 * 3 = 115200 bytes for its pixels alone.
  const Case cases[] = {
      {"missing folder", {"--dump-png", "missing/f.png"}, 0, "failed to write ", true},
      {"missing folder (BMP)", {"--dump-bmp", "missing/f.bmp"}, 0, "failed to write ", true},
      {"full disk", {"--dump-png", "full.png"}, 65536, "failed to write ", true},
      {"full disk (BMP)", {"--dump-bmp", "full.bmp"}, 65536, "failed to write ", true},
      {"a folder in the file's place", {"--dump-png", "folder.png"}, 0, "it is a folder", false},
      {"a file in the folder's place", {"--dump-png", "plain/f.png"}, 0, "Not a directory", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own save name, otherwise a save from an earlier case would satisfy or
    // spoil the exists check.
    const std::string save = (dir_ / ("s" + std::to_string(++n) + ".sav")).string();
    std::vector<std::string> args = {"--frames", "2", "--save", save};
    args.insert(args.end(), c.dump.begin(), c.dump.end());
    struct rlimit old {};
    // Reads the current limit first so that it can be put back after the run.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The limit and the ignored signal are set in the test process itself, because a child process
    // inherits both across fork and exec.
    if (c.file_size_limit) {
      // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
      std::signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise the
      // soft one again afterwards.
      struct rlimit lim = old;
      lim.rlim_cur = c.file_size_limit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    const RunResult r = run(args);
    // Undone directly after the run and before any check, since the limit also applies to files
    // that the test process writes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.log;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << c.what << "\n" << r.log;
    EXPECT_EQ(fs::exists(save), c.saved) << c.what << "\n" << r.log;
    if (c.saved) {
      EXPECT_EQ(fs::file_size(save), 32768u) << c.what;
      // The summary comes after the dumps, so finding it shows that a failed dump did not cut the
      // shutdown short.
      EXPECT_NE(r.log.find("final_pc="), std::string::npos) << c.what << ": the summary follows the dumps";
    }
  }
}

// One byte over the SRAM size is enough for refusal. The file is compared afterwards because a run
// that cut it down to 32768 bytes would destroy someone's data.
TEST_F(SessionRun, OversizedSaveIsRefusedUntouched) {
  const std::string big(32769, 'x');
  std::ofstream("big.sav", std::ios::binary) << big;
  const RunResult r = run({"--frames", "2", "--save", "big.sav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.log.find("save file too large: big.sav (32769 bytes, SRAM is 32768 bytes)"), std::string::npos) << r.log;
  EXPECT_EQ(slurp("big.sav"), big);
}

// Key masks are active low over ten bits: 0x3FF is no key, 0x3FE clears bit 0 for A and 0x3FD
// clears bit 1 for B. Runs of different length stop before or after the change at frame 3, and the
// cells painted by the cartridge tell which key it saw.
TEST_F(SessionRun, ReplayedTraceDrivesTheKeysDeterministically) {
  // A held from frame 0, then B instead from frame 3 on.
  std::ofstream("keys.txt") << gbakiln::kKeyTraceHeader << "0,0x03FE\n3,0x03FD\n";
  // Three views of the same last frame, so that VRAM, PNG and BMP can be checked against each
  // other and between runs.
  struct Final {
    std::string frame;  // the final-frame PNG
    std::string vram;   // VRAM at exit
    std::string bmp;    // the final frame as BMP
  };
  // Runs to the given frame count with or without the trace and collects the three files, whose
  // names come from name so that runs do not overwrite each other.
  auto final_state = [&](bool replay, int frames, const std::string& name) {
    if (replay) {
      setenv("GBAKILN_INPUT_REPLAY", "keys.txt", 1);
    } else {
      unsetenv("GBAKILN_INPUT_REPLAY");
    }
    setenv("GBAKILN_VRAM_DUMP", (name + ".vram").c_str(), 1);
    const RunResult r = run({"--frames", std::to_string(frames), "--dump-png", name + ".png", "--dump-bmp",
                             name + ".bmp", "--save", "k.sav"});
    unsetenv("GBAKILN_VRAM_DUMP");
    EXPECT_EQ(r.exit_code, 0) << r.log;
    // 98304 bytes are the 96 KiB of video memory.
    EXPECT_NE(r.log.find("vram_dump_saved path=\"" + name + ".vram\" bytes=98304"), std::string::npos);
    // Without this the next run would load the save and start from another state, and comparing
    // two runs would no longer be fair.
    fs::remove("k.sav");
    return Final{slurp(name + ".png"), slurp(name + ".vram"), slurp(name + ".bmp")};
  };
  // ... and the picture shows it: red channel high in a white cell.
  auto shown = [](const Final& f, int k) { return bmp_red(f.bmp, k * 24 + 12, 8) > 192; };
  // The cartridge paints key cell k white (0x7FFF) while that key is held.
  auto held = [](const Final& f, int k) {
    const size_t at = (8 * 240 + static_cast<size_t>(k) * 24 + 12) * 2;
    return f.vram.size() == 98304 && uint8_t(f.vram[at]) == 0xFF && uint8_t(f.vram[at + 1]) == 0x7F;
  };
  // One run without keys as the baseline, one that stops at frame 2 while A is held, and two equal
  // runs past frame 3, where B has replaced A.
  const Final plain = final_state(false, 6, "plain");
  const Final early = final_state(true, 2, "early");
  const Final late1 = final_state(true, 6, "late1");
  const Final late2 = final_state(true, 6, "late2");
  // held() also answers false for a dump of the wrong size, so the size is settled before any
  // EXPECT_FALSE relies on it.
  ASSERT_EQ(plain.vram.size(), 98304u);
  EXPECT_FALSE(held(plain, 0));
  EXPECT_FALSE(held(plain, 1));
  EXPECT_TRUE(held(early, 0));
  EXPECT_FALSE(held(early, 1));
  EXPECT_FALSE(held(late1, 0));
  EXPECT_TRUE(held(late1, 1));
  EXPECT_NE(plain.vram, late1.vram);
  // The picture has to agree with video memory for both cells, lit or not, which ties the dumped
  // frame to the state the game left.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(shown(plain, k), held(plain, k)) << k;
    EXPECT_EQ(shown(early, k), held(early, k)) << k;
    EXPECT_EQ(shown(late1, k), held(late1, k)) << k;
  }
  // Before the first event's frame the keys are left alone.
  std::ofstream("keys.txt", std::ios::trunc) << "3,0x03FE\n";
  // This trace has no header line and starts at frame 3. Two frames end before its first event, so
  // A must still be up; six frames go past it.
  const Final before = final_state(true, 2, "before");
  const Final after = final_state(true, 6, "after");
  EXPECT_FALSE(held(before, 0));
  EXPECT_TRUE(held(after, 0));
  // The same trace gives the same final frame and memory.
  ASSERT_FALSE(late1.frame.empty());
  // Identical PNG bytes and identical video memory from two separate processes.
  EXPECT_EQ(late1.frame, late2.frame);
  EXPECT_EQ(late1.vram, late2.vram);
}

// Replays A and then B and asks for a trace of a small stretch of video memory. The bounds are
// inclusive: 0x06000000 to 0x0600002F is 48 bytes, the 24 pixels of the first key cell on the top
// line.
TEST_F(SessionRun, MemoryTraceListsChangedBytesInsideTheBounds) {
  std::ofstream("keys.txt") << "0,0x03FE\n3,0x03FD\n";
  setenv("GBAKILN_INPUT_REPLAY", "keys.txt", 1);
  setenv("GBAKILN_WRAM_TRACE", "trace.jsonl", 1);
  setenv("GBAKILN_WRAM_TRACE_LO", "0x06000000", 1);
  setenv("GBAKILN_WRAM_TRACE_HI", "0x0600002F", 1);
  const RunResult r = run({"--frames", "6", "--save", "t.sav"});
  unsetenv("GBAKILN_WRAM_TRACE_LO");
  unsetenv("GBAKILN_WRAM_TRACE_HI");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  std::ifstream in("trace.jsonl");
  std::string line;
  int lines = 0;
  // In little-endian order the colour's high byte is at the odd address, so white to dark blue
  // shows at 0x06000001 as 7F to 28.
  bool a_released = false;
  while (std::getline(in, line)) {
    ++lines;
    unsigned long long pass = 0;
    unsigned adr = 0, old_byte = 0, new_byte = 0;
    // Four conversions mean the line has the expected shape up to the last value. The widths cap
    // the address at eight hex digits and each byte at two.
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"f\":%llu,\"adr\":\"0x%8x\",\"old\":\"0x%2x\",\"val\":\"0x%2x\"}", &pass,
                          &adr, &old_byte, &new_byte),
              4)
        << line;
    EXPECT_GE(pass, 1u) << line;  // the first pass only fills the shadows
    EXPECT_GE(adr, 0x06000000u) << line;
    EXPECT_LE(adr, 0x0600002Fu) << line;
    EXPECT_NE(old_byte, new_byte) << line;
    // Cell A turns from white (0x7FFF) to dark blue (0x2800) when A is let go.
    if (adr == 0x06000001 && old_byte == 0x7F && new_byte == 0x28) a_released = true;
  }
  // With an empty trace the loop body would not run and its checks would pass unseen, so at least
  // one line is required.
  EXPECT_GT(lines, 0);
  EXPECT_TRUE(a_released);
}

TEST_F(SessionRun, WidescreenReportsAtExit) {
  // Armed with addresses of nothing in particular: the probes watch for a
  // routine this cartridge never calls, and the reports still come at exit.
  setenv("GBAKILN_WS_PROBE_PAINTCELL", "0x08000101", 1);
  // Names the report file; arming is done by the address above, as the unarmed run at the end
  // shows.
  setenv("GBAKILN_WS_PROBE_DUMP", "probe.txt", 1);
  setenv("GBAKILN_WS_WIP", "1", 1);
  setenv("GBAKILN_WS_SIDECAR", "1", 1);
  setenv("GBAKILN_WS_SC_PAINTCELL", "0x08000101", 1);
  // The first word of the picture, never 0 here, as the first buffer pointer.
  setenv("GBAKILN_WS_SC_TILEMAP_PTRS", "0x06000000", 1);
  setenv("GBAKILN_WS_SC_DUMP", "sidecar.txt", 1);
  // 336 - 240 = 96 extra pixels, 48 on each side, which is the extra_px=48 in the report below.
  const RunResult r = run({"--frames", "3", "--view-width", "336"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  // The address was given as 0x08000101 and is reported with bit 0 cleared, the bit that marks
  // Thumb code in a function address.
  EXPECT_NE(r.log.find("[ws-probe] armed: PaintCellAt=0x08000100"), std::string::npos) << r.log;
  // Both probes want the same function-entry hook. The second one finds it taken and warns, yet it
  // still has to write its report.
  EXPECT_NE(r.log.find("[ws-sidecar] WARNING: fn-entry hook already installed by another probe"), std::string::npos)
      << r.log;
  const std::string probe = slurp("probe.txt"), sidecar = slurp("sidecar.txt");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test; what
  // follows the head is left open.
  EXPECT_EQ(
      probe.rfind("# widescreen tilemap-provenance report\nPaintCellAt=0x08000100  draws_recorded=0  extra_px=48\n", 0),
      0u)
      << probe;
  // Passive fills ran in the frame loop once the picture had a first word.
  const std::string head = "# widescreen sidecar verify report\ndraws=0 syncs=";
  ASSERT_EQ(sidecar.rfind(head, 0), 0u) << sidecar;
  // Reads the number right behind the prefix, which the ASSERT above has confirmed is there.
  EXPECT_GE(std::strtol(sidecar.c_str() + head.size(), nullptr, 10), 1) << sidecar;
  EXPECT_NE(sidecar.find("central slot not owned yet (no field draw seen)\n"), std::string::npos) << sidecar;
  EXPECT_FALSE(fs::exists("probe.txt.tmp"));
  EXPECT_FALSE(fs::exists("sidecar.txt.tmp"));

  // Unarmed, nothing is written.
  fs::remove("probe.txt");
  fs::remove("sidecar.txt");
  // Just the two arming variables are cleared. The dump names stay set, so the run shows that a
  // file name alone writes nothing.
  unsetenv("GBAKILN_WS_PROBE_PAINTCELL");
  unsetenv("GBAKILN_WS_SIDECAR");
  ASSERT_EQ(run({"--frames", "1"}).exit_code, 0);
  EXPECT_FALSE(fs::exists("probe.txt"));
  EXPECT_FALSE(fs::exists("sidecar.txt"));
}

// A trace with a bad line, no events or no file has to end the run with exit code 1 and a message
// that quotes the culprit.
TEST_F(SessionRun, BadKeyTracesStopTheStart) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In order: a mask above the ten key bits, a frame number that goes backwards with a comment
  // line in between, a line that is no event, and a file of comments and blanks. The last parses
  // without a bad line but is still refused at start for having no events.
  const Case cases[] = {
      {"0,0x03FF\n5,0x400\n", "invalid input trace line: 5,0x400"},
      {"9,0x03FF\n# note\n4,0x03FE\n", "invalid input trace line: 4,0x03FE"},
      {"frame,keys\n", "invalid input trace line: frame,keys"},
      {"# gbakiln-keyinput-v1\n\n", "input trace has no events: t.txt"},
  };
  for (const Case& c : cases) {
    std::ofstream("t.txt", std::ios::trunc) << c.text;
    setenv("GBAKILN_INPUT_REPLAY", "t.txt", 1);
    const RunResult r = run({"--frames", "1"});
    EXPECT_EQ(r.exit_code, 1) << c.text;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
  }
  setenv("GBAKILN_INPUT_REPLAY", "missing.txt", 1);
  const RunResult missing = run({"--frames", "1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.log.find("could not open input trace missing.txt"), std::string::npos);
  // Recording and replay are asked for together. t.txt still holds the text of the last case, yet
  // the expected complaint is about the pair, and no recording file may be created.
  setenv("GBAKILN_INPUT_REPLAY", "t.txt", 1);
  setenv("GBAKILN_INPUT_RECORD", "rec.txt", 1);
  const RunResult both = run({"--frames", "1"});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_NE(both.log.find("GBAKILN_INPUT_RECORD and GBAKILN_INPUT_REPLAY are mutually exclusive"), std::string::npos);
  EXPECT_FALSE(fs::exists("rec.txt"));
}

// Three frames pass without a window, so no key event is recorded, but the file must still exist
// and begin with the header.
TEST_F(SessionRun, WindowlessRecordingHoldsOnlyTheHeader) {
  setenv("GBAKILN_INPUT_RECORD", "rec.txt", 1);
  const RunResult r = run({"--frames", "3", "--save", "r.sav"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(slurp("rec.txt"), gbakiln::kKeyTraceHeader);
}

// The file name is built as session-<time>-<frame>-exit.json. The test takes the time from the
// name and puts it into the expected text, which lets it compare the whole file although the clock
// differs on every run.
TEST_F(SessionRun, DiagnosticsFileContents) {
  setenv("GBAKILN_SESSION_DIAGNOSTICS", "1", 1);
  // The text of this variable is what should appear as the "game" value at the end of the file.
  setenv("SESSION_RUN_DIAG_GAME", "{\"boots\":1}", 1);
  const RunResult r = run({"--frames", "2", "--save", "d.sav"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator("diagnostics")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  const std::string prefix = "session-", suffix = "-2-exit.json";
  // Strictly longer, so at least one character is left for the time and the subtraction below
  // cannot wrap around.
  ASSERT_GT(name.size(), prefix.size() + suffix.size()) << name;
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  ASSERT_EQ(name.substr(name.size() - suffix.size()), suffix) << name;
  const std::string time = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << name;
  // The touch hub's object: no touches, the presentation of a session
  // without a window, and one key sample per VBlank.
  const std::string touch =
      "{\"status\":{\"ok\":true,\"claims\":0,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,"
      "\"events\":0,\"gestures\":0,\"synth_frames\":3,\"drawable\":[960,640],\"layout\":[0,0,960,640],"
      "\"view\":[240,160],\"margins\":[0,0,0,0],\"px_per_mm\":16.000,\"insets\":[0,0,0,0]},"
      "\"events\":{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]},"
      "\"gestures\":{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"gestures\":[]},"
      "\"key_synth\":{\"ok\":true,\"total\":3,\"samples\":[{\"frame\":0,\"host\":1023,\"synth\":1023,"
      "\"composed\":1023},{\"frame\":1,\"host\":1023,\"synth\":1023,\"composed\":1023},{\"frame\":2,"
      "\"host\":1023,\"synth\":1023,\"composed\":1023}]}}";
  // An exact comparison: a new field or another field order in the diagnostics needs a change
  // here. The value 1023 in the key samples is 0x3FF, no key pressed.
  EXPECT_EQ(slurp(files[0]), "{\"reason\":\"exit\",\"unix_time\":" + time + ",\"frame\":2,\"touch\":" + touch +
                                 ",\"game\":{\"boots\":1}}\n");
  EXPECT_NE(r.log.find("session diagnostics (exit): diagnostics/" + name), std::string::npos);
}

// Diagnostics need both the switch and a provider for the game's part; with either one lacking,
// neither folder nor log line may appear.
TEST_F(SessionRun, DiagnosticsOffOrWithoutProviderWritesNothing) {
  struct Case {
    const char* env;   // null: unset
    const char* game;  // null: no provider
  };
  // "0abc" and an empty value count as off, just like "0" and an unset variable. The last row has
  // the switch on but no provider.
  const Case cases[] = {{"0", "1"}, {"0abc", "1"}, {"", "1"}, {nullptr, "1"}, {"1", nullptr}};
  for (const Case& c : cases) {
    if (c.env) {
      setenv("GBAKILN_SESSION_DIAGNOSTICS", c.env, 1);
    } else {
      unsetenv("GBAKILN_SESSION_DIAGNOSTICS");
    }
    if (c.game) {
      setenv("SESSION_RUN_DIAG_GAME", c.game, 1);
    } else {
      unsetenv("SESSION_RUN_DIAG_GAME");
    }
    const RunResult r = run({"--frames", "1", "--save", "d.sav"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists("diagnostics")) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(r.log.find("session diagnostics"), std::string::npos);
  }
}

// Ten old files and one new one are cut down to eight. Names are compared as text, which follows
// the time as long as the times have equally many digits.
TEST_F(SessionRun, DiagnosticsKeepTheEightGreatestNames) {
  fs::create_directories("diagnostics");
  for (int i = 0; i < 10; ++i) std::ofstream("diagnostics/session-1000000000-" + std::to_string(i) + "-exit.json");
  // Neither this file nor the next is a session file: one lacks the "session-" prefix, the other
  // does not end in .json. Both must survive the clean-up.
  std::ofstream("diagnostics/notes.json");
  std::ofstream("diagnostics/session-x.json.tmp");
  setenv("GBAKILN_SESSION_DIAGNOSTICS", "1", 1);
  setenv("SESSION_RUN_DIAG_GAME", "", 1);  // provider present, appends nothing
  const RunResult r = run({"--frames", "1", "--save", "d.sav"});
  ASSERT_EQ(r.exit_code, 0) << r.log;
  std::vector<std::string> sessions;
  std::string fresh;
  for (const auto& e : fs::directory_iterator("diagnostics")) {
    const std::string n = e.path().filename().string();
    // Sorts the listing into the old files, known by their fixed time, and the one this run wrote.
    if (n.rfind("session-1000000000-", 0) == 0)
      sessions.push_back(n);
    else if (n.rfind("session-", 0) == 0 && e.path().extension() == ".json")
      fresh = n;
  }
  // A directory listing comes in no fixed order, so it is sorted before the comparison.
  std::sort(sessions.begin(), sessions.end());
  // The new file (a later time) is kept with the seven greatest old ones.
  EXPECT_EQ(sessions, (std::vector<std::string>{"session-1000000000-3-exit.json", "session-1000000000-4-exit.json",
                                                "session-1000000000-5-exit.json", "session-1000000000-6-exit.json",
                                                "session-1000000000-7-exit.json", "session-1000000000-8-exit.json",
                                                "session-1000000000-9-exit.json"}));
  ASSERT_FALSE(fresh.empty());
  // A provider that appends nothing leaves "game" as null, so the file stays valid JSON.
  EXPECT_NE(slurp("diagnostics/" + fresh).find(",\"game\":null}\n"), std::string::npos);
  EXPECT_TRUE(fs::exists("diagnostics/notes.json"));
  EXPECT_TRUE(fs::exists("diagnostics/session-x.json.tmp"));
}

// The requested width, the game's opt-in and the width limit together decide the size of the
// picture, read from the PNG header.
TEST_F(SessionRun, ViewWidthRequests) {
  struct Case {
    const char* width;
    bool wip;
    uint32_t png_width;
    const char* message;  // expected on standard error ("" for none)
  };
  // A wide view needs the opt-in, given here through GBAKILN_WS_WIP; without it the picture stays
  // at 240. A width of 400 gives margins of (400 - 240) / 2 = 80, and 1000 is cut to 576. A
  // refused or reduced width is reported but still exits with 0.
  const Case cases[] = {
      {"240", false, 240, ""},
      {"400", false, 240,
       "extended view requested at 400x160, but this game has not opted in; rendering faithful 240x160"},
      {"400", true, 400, "extended view ON: requested=400x160 effective=400x160 margins=80/80"},
      {"1000", true, 576, "requested view 1000x160 exceeds this game's validated maximum; clamping to 576x160"},
  };
  for (const Case& c : cases) {
    if (c.wip) {
      setenv("GBAKILN_WS_WIP", "1", 1);
    } else {
      unsetenv("GBAKILN_WS_WIP");
    }
    const RunResult r = run({"--frames", "2", "--view-width", c.width, "--dump-png", "v.png", "--save", "v.sav"});
    unsetenv("GBAKILN_WS_WIP");
    EXPECT_EQ(r.exit_code, 0) << r.log;
    const std::string png = slurp("v.png");
    // The header fields read below end at byte 24: 8 of signature, 8 of chunk length and type, 4
    // of width and 4 of height.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(be32(png, 16), c.png_width) << c.width;
    EXPECT_EQ(be32(png, 20), 160u) << c.width;
    if (*c.message) {
      EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    } else {
      // The plain width must not bring up any talk of an extended view.
      EXPECT_EQ(r.log.find("extended view"), std::string::npos) << r.log;
    }
  }
}

// "--quiet" drops the start-up and save messages but keeps the exit summary that summary() reads.
TEST_F(SessionRun, QuietRunKeepsTheSummaryOnly) {
  const RunResult r = run({"--frames", "2", "--quiet", "--save", "q.sav"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(summary(r.log, "ppu_frames"), 2);
  EXPECT_NE(r.log.find("pal_nonzero="), std::string::npos);
  for (const char* line : {"bios_loaded", "rom_loaded", "bios_backend=", "force_interp=", "save_flushed"})
    EXPECT_EQ(r.log.find(line), std::string::npos) << line;
  EXPECT_NE(r.log.find("cpu_backend=static-recompiled"), std::string::npos);  // standard error, always
}

// A first run reveals the digest of the ROM, so the test holds no fixed value and keeps working
// when the cartridge changes.
TEST_F(SessionRun, ImageChecks) {
  // An expected digest in capitals still matches.
  const RunResult first = run({"--frames", "1"});
  const size_t at = first.log.find("rom_loaded sha1=");
  ASSERT_NE(at, std::string::npos) << first.log;
  // 16 is the length of "rom_loaded sha1=", and a SHA-1 is 40 hex digits.
  std::string digest = first.log.substr(at + 16, 40);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(run({"--frames", "1", "--rom-sha1", digest}).exit_code, 0);
  // Sizes outside 192 bytes .. 64 MiB are refused before any digest.
  std::ofstream("small.gba", std::ios::binary) << std::string(191, '\0');
  // 191 bytes is one below the lower bound. The later "--rom" takes the place of the default one.
  const RunResult small = run({"--frames", "1", "--rom", (dir_ / "small.gba").string()});
  EXPECT_EQ(small.exit_code, 1);
  EXPECT_NE(small.log.find("invalid ROM size: 191 bytes"), std::string::npos) << small.log;
}

// The sound-driver scan runs beside start-up: over a cartridge with the
// driver's literal pool, the shadow mixer (when asked for) is armed with the
// hit once the first frame is behind, so a one-frame run never waits for the
// scan; without the switch nothing is armed.
TEST_F(SessionRun, SoundDriverShadowArmedAfterTheFirstFrame) {
  std::string image = slurp(SESSION_RUN_ROM);
  // Rounds the size up to a multiple of four, for example 5 to 8, so that the words appended next
  // are aligned.
  image.resize((image.size() + 3) & ~size_t(3), '\0');
  // Appends each word low byte first, the order in which the console's processor reads it from the
  // cartridge.
  for (uint32_t w : {0x03007FF0u, 0x68736D53u, 0x03001235u, 0x04000006u, 0x350u})
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<char>(w >> (8 * i)));
  const std::string rom = (dir_ / "with_driver.gba").string();
  std::ofstream(rom, std::ios::binary) << image;
  // The added words change the digest, so the expected one is computed from the new image and
  // passed along with it.
  const std::string sha1 = gba::sha1(image.data(), image.size()).hex();
  const char* const kArmed = "MP2K shadow mixer ARMED";
  struct Case {
    const char* shadow;  // GBAKILN_AUDIO_SHADOW, null = unset
    const char* frames;
    bool armed;
  };
  // The same switch with one frame and with three shows when arming happens; three frames without
  // the switch show that it is needed.
  const Case cases[] = {{"1", "1", false}, {"1", "3", true}, {nullptr, "3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shadow ? c.shadow : "(unset)") + " frames " + c.frames);
    if (c.shadow)
      setenv("GBAKILN_AUDIO_SHADOW", c.shadow, 1);
    else
      unsetenv("GBAKILN_AUDIO_SHADOW");
    const RunResult r = run({"--rom", rom, "--rom-sha1", sha1, "--frames", c.frames});
    EXPECT_EQ(r.exit_code, 0) << r.log;
    EXPECT_EQ(r.log.find(kArmed) != std::string::npos, c.armed) << r.log;
  }
  // Not in kSessionEnv, so TearDown would leave it set for later tests.
  unsetenv("GBAKILN_AUDIO_SHADOW");
}

// Asks for several memory dumps at once and checks each file's size and its log line.
TEST_F(SessionRun, ExitDumps) {
  setenv("GBAKILN_IWRAM_DUMP", "iwram.bin", 1);
  setenv("GBAKILN_PAL_DUMP", "pal.bin", 1);
  setenv("GBAKILN_EWRAM_DUMP", "ewram.bin", 1);
  setenv("GBAKILN_FP_SAVE", "", 1);
  setenv("GBAKILN_FRAME_PHASE", "phase.csv", 1);
  const RunResult r = run({"--frames", "2"});
  // These four are not in kSessionEnv and have to be cleared here; GBAKILN_FRAME_PHASE is in the
  // list and is left to TearDown.
  for (const char* v : {"GBAKILN_IWRAM_DUMP", "GBAKILN_PAL_DUMP", "GBAKILN_EWRAM_DUMP", "GBAKILN_FP_SAVE"}) unsetenv(v);
  EXPECT_EQ(r.exit_code, 0) << r.log;
  struct Case {
    const char* file;
    uintmax_t size;
    const char* line;
  };
  // The sizes are those of the console's memories: 32 KiB internal RAM, 1 KiB palette and 256 KiB
  // external RAM.
  const Case cases[] = {{"iwram.bin", 32768, "iwram_dump_saved path=\"iwram.bin\" bytes=32768"},
                        {"pal.bin", 1024, "pal_dump_saved path=\"pal.bin\" bytes=1024"},
                        {"ewram.bin", 262144, "ewram_dump_saved path=\"ewram.bin\" bytes=262144"}};
  for (const Case& c : cases) {
    // file_size throws when the file does not exist, which googletest reports as a failure of this
    // test.
    EXPECT_EQ(fs::file_size(c.file), c.size) << c.file;
    EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
  }
  EXPECT_NE(r.log.find("fp_ring_saved path=\"\" records=0"), std::string::npos) << r.log;
  // No VRAM dump was asked for, so its message must be absent.
  EXPECT_EQ(r.log.find("vram_dump_saved"), std::string::npos);
  // A windowless run handles no frame, so no phase file is made.
  EXPECT_FALSE(fs::exists("phase.csv"));
}

// Records more frames than the ring holds and checks which ones reach the file: 20000 - 16384 =
// 3616, so the first row kept is frame 3616.
TEST(FramePhaseRing, KeepsTheNewestRecordsOldestFirst) {
  const fs::path dir = fs::path(SESSION_RUN_TMP) / "phase";
  fs::create_directories(dir);
  gbakiln::FramePhaseRing ring;
  ring.arm((dir / "p.csv").string());
  // The stamps are in nanoseconds, 1000 apart within a record, and t moves on by 7000. The first
  // stamp is therefore 2000 after the last stamp of the previous record, which gives guest_us = 2,
  // while the five later phases take 1 each.
  uint64_t t = 1000000;
  for (uint64_t f = 0; f < 20000; ++f, t += 7000)
    ring.record(f, t + 1000, t + 2000, t + 3000, t + 4000, t + 5000, t + 6000, 0);
  uint64_t written = 0;
  ASSERT_TRUE(ring.dump(&written));
  EXPECT_EQ(written, 16384u);
  std::ifstream in(dir / "p.csv");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us");
  std::vector<std::string> rows;
  while (std::getline(in, line)) rows.push_back(line);
  // The rows have to be counted before front() and back() are used, as both are undefined on an
  // empty vector.
  ASSERT_EQ(rows.size(), 16384u);
  EXPECT_EQ(rows.front(), "3616,2,1,1,1,1,1,0");  // the 3,617th record written
  EXPECT_EQ(rows.back(), "19999,2,1,1,1,1,1,0");
  gbakiln::FramePhaseRing idle;
  idle.arm((dir / "none.csv").string());
  // A ring that is armed but has no records reports false and creates no file. The null argument
  // shows that the count is optional.
  EXPECT_FALSE(idle.dump(nullptr));
  EXPECT_FALSE(fs::exists(dir / "none.csv"));
}

TEST_F(SessionRun, SetUpErrorsExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A wrong digest, a window without a display, and an option that lacks its value. For the last
  // one just the program's message prefix is checked.
  const Case cases[] = {
      {{"--rom-sha1", "0000000000000000000000000000000000000000", "--frames", "1"}, "ROM SHA-1 mismatch: got "},
      // Run without a display: the window cannot open and says so.
      {{"--window"}, "host_window: no display to open the game window on"},
      {{"--frames"}, "[gbakiln:runtime] "},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.log;
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
  }
}

// Whichever way the session ends, normally or at a set-up step before or
// after the machine started, it leaves no hook, no published machine and no
// running overlay loader behind.
TEST_F(SessionRun, EveryWayOutLeavesNothingInstalled) {
  // booted separates the ways out before the machine starts from those after it, and marker proves
  // that the run ended for the intended reason.
  struct Case {
    std::vector<std::string> args;
    const char* replay;  // GBAKILN_INPUT_REPLAY, or null
    int exit_code;
    bool booted;         // the machine started and the overlay loader ran
    const char* marker;  // a line the run must have printed
  };
  // The two normal endings come first. The digest mismatch is the one case that stops before the
  // machine exists; the others get further and fail at the window, the saved state or the input
  // trace.
  const Case cases[] = {
      {{"--no-window", "--frames", "2"}, nullptr, 0, true, "headless present-in-place ON"},
      {{"--steps", "3"}, nullptr, 0, true, "final_pc="},
      {{"--rom-sha1", "0000000000000000000000000000000000000000", "--frames", "1"},
       nullptr,
       1,
       false,
       "ROM SHA-1 mismatch"},
      {{"--window"}, nullptr, 1, true, "host_window: no display to open the game window on"},
      {{"--frames", "1", "--load-state", "missing.state"}, nullptr, 1, true, "--load-state \"missing.state\" failed"},
      {{"--tcp", "1", "--load-state", "missing.state"}, nullptr, 1, true, "--load-state \"missing.state\" failed"},
      {{"--frames", "1"}, "missing.trace", 1, true, "could not open input trace missing.trace"},
  };
  // Every counter must be 0. The comparison covers the whole line, so a new item in that report
  // has to be added here too.
  const std::string nothing_left =
      "leftovers active_bus=0 active_ppu=0 frame_present=0 host_service=0 frame_start=0 vblank_input=0 "
      "ram_dispatch=0 force_interp_hook=0 overlay_loader=0\n";
  // Makes the program print the leftovers line that the loop looks for.
  setenv("SESSION_RUN_LEFTOVERS", "1", 1);
  // Switches the overlay loader on. Without it, a loader count of 0 at the end would prove
  // nothing.
  setenv("GBAKILN_SELFHEAL_RECOMPILE", "1", 1);
  for (const Case& c : cases) {
    if (c.replay)
      setenv("GBAKILN_INPUT_REPLAY", c.replay, 1);
    else
      unsetenv("GBAKILN_INPUT_REPLAY");
    const RunResult r = run(c.args);
    const std::string what = c.args.front() + " " + c.args.back();
    EXPECT_EQ(r.exit_code, c.exit_code) << what << "\n" << r.log;
    EXPECT_NE(r.log.find(c.marker), std::string::npos) << what << "\n" << r.log;
    // An equality and not a plain search: the loader's line has to appear in booted runs and must
    // be absent in the one that stopped early.
    EXPECT_EQ(r.log.find("self_heal_recompile=ENABLED") != std::string::npos, c.booted) << what << "\n" << r.log;
    EXPECT_NE(r.log.find(nothing_left), std::string::npos) << what << "\n" << r.log;
  }
}

#ifdef SESSION_PROGRAM
// The program through its own start-up (environment defaults, identity
// check) over the cartridge it is built from, when no demo game replaces it.
TEST_F(SessionRun, ProgramRunsHeadlessOverItsCartridge) {
  // This test does not go through run(), so it names its own save and picture and gets none of the
  // default arguments.
  const std::string save = (dir_ / "p.sav").string();
  const std::string png = (dir_ / "p.png").string();
  const std::vector<std::string> argv = {
      SESSION_PROGRAM, "--no-window",    "--frames", "3",  "--rom",      SESSION_PROGRAM_ROM,
      "--bios",        SESSION_RUN_BIOS, "--save",   save, "--dump-png", png};
  const std::string log = (dir_ / "program.log").string();
  const platform::ProcessResult r = platform::run_process(argv, log, 120000);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0) << slurp(log);
  EXPECT_EQ(summary(slurp(log), "ppu_frames"), 3);
  EXPECT_EQ(slurp(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The fifth byte is the boot counter, 1 after a first boot. The length is given explicitly, as
  // for the other byte strings here.
  EXPECT_EQ(slurp(save).substr(0, 5), std::string("GKSV\x01", 5));
}
#endif

// In-process checks of the pieces the runs above use.

TEST(KeyTrace, ParsesEventsAndNamesTheFirstBadLine) {
  // events counts for good traces and bad for refused ones; the test does not look at what is left
  // in the list after a failure.
  struct Case {
    const char* text;
    bool ok;
    size_t events;
    const char* bad;
  };
  // Comments and blank lines are skipped, CRLF endings are accepted, and two events on the same
  // frame are fine, since only a step backwards is refused. Empty text parses as zero events; it
  // is the session start that turns that into an error.
  const Case cases[] = {
      {"# h\n0,0x03FF\n\n# mid\n10,0x03FE\n10,0x0000\n", true, 3, ""},
      {"0,0x3FF\r\n4,0x1\r\n", true, 2, ""},
      {"1,0x0400\n", false, 0, "1,0x0400"},
      {"5,0x3FF\n4,0x3FF\n", false, 0, "4,0x3FF"},
      {"5;0x3FF\n", false, 0, "5;0x3FF"},
      {"-1,0x3FF\n", false, 0, "-1,0x3FF"},
      {"", true, 0, ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    std::vector<gbakiln::ReplayEvent> events;
    std::string bad;
    EXPECT_EQ(gbakiln::parse_key_trace(in, events, &bad), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(events.size(), c.events) << c.text;
    } else {
      EXPECT_EQ(bad, c.bad);
    }
  }
  std::istringstream in("2,0x0155\n");
  std::vector<gbakiln::ReplayEvent> events;
  // The null pointer shows that naming the bad line is optional. ASSERT is needed because
  // events[0] is read next.
  ASSERT_TRUE(gbakiln::parse_key_trace(in, events, nullptr));
  EXPECT_EQ(events[0].frame, 2u);
  EXPECT_EQ(events[0].keys, 0x155);
}

TEST(BatterySaveWriter, WritesThroughTemporaryAndKeepsOldOnFailure) {
  const fs::path dir = fs::path(SESSION_RUN_TMP) / "writer";
  // These tests do not use the fixture, so they clear their own folder of whatever an earlier run
  // left.
  fs::remove_all(dir);
  const std::string path = (dir / "a" / "b.sav").string();
  std::string err;
  // Folder "a" does not exist yet, so this also covers creating the parent folder.
  ASSERT_TRUE(gbakiln::write_battery_save(path, {1, 2, 3}, &err)) << err;
  EXPECT_EQ(slurp(path), std::string("\x01\x02\x03", 3));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  fs::create_directories(fs::path(path + ".tmp") / "x");  // a folder that cannot be cleared away
  // The temporary cannot be made, so the writer gives up before it touches the old file; the three
  // old bytes are checked again below.
  EXPECT_FALSE(gbakiln::write_battery_save(path, {9}, &err));
  EXPECT_EQ(err, "could not open save file for write " + path + ".tmp (cannot create '" + path +
                     ".tmp': " + std::strerror(ENOTEMPTY) + ")");
  EXPECT_EQ(slurp(path), std::string("\x01\x02\x03", 3));
  // A plain file stands where the save's folder should be. Just the start of the message is
  // compared, because the system's wording of the reason may differ.
  std::ofstream((dir / "file").string()) << "x";
  EXPECT_FALSE(gbakiln::write_battery_save((dir / "file" / "c.sav").string(), {1}, &err));
  EXPECT_EQ(err.rfind("could not create save directory " + (dir / "file").string() + ": ", 0), 0u) << err;
}

// A save kept as a link (to a synced folder, say) stays a link, and the file
// it leads to receives the save; a link planted at the temporary's name
// carries nothing to the file it leads to.
TEST(BatterySaveWriter, LinkedSaveAndLinkedTemporary) {
  const fs::path dir = fs::path(SESSION_RUN_TMP) / "writer_links";
  fs::remove_all(dir);
  fs::create_directories(dir / "synced");
  fs::create_directories(dir / "game");
  std::ofstream(dir / "synced" / "twk.sav") << "old";
  std::ofstream(dir / "victim") << "victim";
  const fs::path link = dir / "game" / "twk.sav";
  // A relative link target is resolved from the folder that holds the link, "game", so it leads to
  // synced/twk.sav.
  fs::create_symlink("../synced/twk.sav", link);
  // The temporary is made beside the real file and not beside the link, so the trap is laid in
  // "synced".
  fs::create_symlink(dir / "victim", dir / "synced" / "twk.sav.tmp");
  std::string err;
  ASSERT_TRUE(gbakiln::write_battery_save(link.string(), {4, 5}, &err)) << err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp((dir / "synced" / "twk.sav").string()), std::string("\x04\x05", 2));
  // Had the writer followed the planted link, the save's bytes would be in this file.
  EXPECT_EQ(slurp((dir / "victim").string()), "victim");
  // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "synced" / "twk.sav.tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link.string() + ".tmp")));
  fs::remove_all(dir);
}

// Other characters are dropped and not replaced, so "B-T.1" becomes "BT1". If nothing is left, the
// result is "unknown", which keeps the id from being empty.
TEST(ExitDumpId, KeepsOnlyLettersAndDigits) {
  EXPECT_EQ(gbakiln::exit_dump_id("BTWE"), "BTWE");
  EXPECT_EQ(gbakiln::exit_dump_id("B-T.1"), "BT1");
  EXPECT_EQ(gbakiln::exit_dump_id(""), "unknown");
  EXPECT_EQ(gbakiln::exit_dump_id("?!"), "unknown");
}

// Samples each pattern at chosen frames, so a change in a script's timing or keys shows up as a
// failing row.
TEST(DemoInput, PatternsPressTheScriptedKeys) {
  struct Case {
    const char* pattern;
    const char* strategy;
    uint64_t frame;
    uint16_t pressed;  // before the active-low inversion
  };
  // Bits follow the console's key register: 0 A, 1 B, 3 Start, 4 Right, 5 Left, 6 Up, 7 Down, 8 R,
  // 9 L. So 0x011 is A with Right, and 0x213 is L, Right, B and A. The walk rows go right, down,
  // left and up, and at frame 720 are back at the keys of frame 0.
  const Case cases[] = {
      {"walk", "", 0, 0x011},
      {"walk", "", 2, 0x010},
      {"walk", "", 180, 0x081},
      {"walk", "", 370, 0x020},
      {"walk", "", 541, 0x041},
      {"walk", "", 720, 0x011},
      {"x", "", 0, 0x008},
      {"x", "", 6, 0x000},
      {"x", "", 12, 0x001},
      {"x", "", 9000, 0x002},
      {"campaign", "", 9000, 0x011},
      {"campaign-safe", "", 9018, 0x011},
      {"campaign-safe", "", 9003, 0x010},
      {"campaign-traverse", "", 9075, 0x010},
      {"campaign-traverse", "", 9020, 0x213},
      {"campaign-combat", "", 9030, 0x211},
      {"campaign-combat", "", 9050, 0x012},
      {"campaign-clear", "stand_fire", 14500, 0x002},
      {"campaign-clear", "golem_attempt", 14530, 0x101},
      {"campaign-clear", "golem_attempt", 20000, 0x010},
      {"campaign-clear", "other", 14503, 0x010},
  };
  // The table lists pressed keys as ones, while the function returns the register's form, where
  // pressed is zero. Flipping the ten key bits converts one to the other: 0x011 becomes 0x3EE.
  for (const Case& c : cases)
    EXPECT_EQ(gbakiln::demo_input_keys(c.pattern, c.strategy, c.frame), (c.pressed ^ 0x3FF) & 0x3FF)
        << c.pattern << " " << c.strategy << " " << c.frame;
}

}  // namespace
