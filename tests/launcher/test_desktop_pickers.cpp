// The desktop pickers against a fake zenity that logs its arguments and
// answers as told.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.h"

namespace {

// Runs the launcher's native file, folder and save pickers against a shell script named zenity
// that sits first on PATH. The environment links test and script: FAKE_PICK is the answer it
// prints, FAKE_RC its exit status and FAKE_LOG the file it appends its arguments to. A test sets
// the answer through guards, calls a picker, then checks the return value and the caller's buffer.
// Where the arguments matter, it also reads the log, which collects all dialogs of one test in
// call order.
class Picker : public ::testing::Test {
 protected:
  // The fake prints $FAKE_PICK and exits with $FAKE_RC; each argument goes
  // on its own line of the log.
  void SetUp() override {
    const std::string script = dir.str("zenity");
    // Each call ends its block in the log with a "--" line, so the arguments of several dialogs
    // stay apart. An empty FAKE_PICK prints no line at all, and an unset FAKE_RC exits with 0.
    lt::write_text(script,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$FAKE_LOG\"; done\n"
                   "printf '%s\\n' '--' >> \"$FAKE_LOG\"\n"
                   "[ -n \"$FAKE_PICK\" ] && printf '%s\\n' \"$FAKE_PICK\"\n"
                   "exit ${FAKE_RC:-0}\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string log() { return lt::read_text(dir.path() / "log"); }
  // Must stay above the guards: their initialisers call dir.str(), and members are initialised in
  // order of declaration.
  lt::TempDir dir;
  lt::EnvGuard path{"PATH", dir.str() + ":/usr/bin:/bin"};
  lt::EnvGuard logfile{"FAKE_LOG", dir.str("log")};
  lt::EnvGuard dummy{"SDL_VIDEODRIVER", std::string("dummy")};
};

// A pick counts only when the status is 0 and a path was printed. The last two rows print a valid
// path with a nonzero status and still expect 0.
TEST_F(Picker, ResultsByExitStatus) {
  struct Row {
    const char* pick;
    const char* rc;
    int result;
    const char* path;
  } rows[] = {{"/roms/game.gba", "0", 1, "/roms/game.gba"},
              {"", "0", 0, ""},
              {"/roms/game.gba", "1", 0, ""},
              {"/roms/game.gba", "5", 0, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pick) + " rc " + r.rc);
    lt::EnvGuard pick("FAKE_PICK", std::string(r.pick)), rc("FAKE_RC", std::string(r.rc));
    // Starts out filled, so the rows with an empty path prove that a failed pick clears the
    // buffer.
    char buf[64] = "stale";
    EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), r.result);
    EXPECT_STREQ(buf, r.path);
  }
}

TEST_F(Picker, ArgumentsReachTheDialogUnchanged) {
  lt::EnvGuard pick("FAKE_PICK", std::string("/x/GAME.GBA"));
  const char* patterns[] = {"*.gba", "*.agb", "*.bin"};
  char buf[64];
  // A shell would run the touch and the id and eat the quotes. The log has to show the title
  // character for character.
  const char* title = "Pick; $(touch /tmp/gk_injected) `id` 'q'";
  EXPECT_EQ(launcher_try_pick_file(title, patterns, 3, "Game Boy Advance ROM (.gba)", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/x/GAME.GBA");
  EXPECT_EQ(log(), std::string("--file-selection\n--title=") + title +
                       "\n--file-filter=Game Boy Advance ROM (.gba) | *.gba *.agb *.bin\n--\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/gk_injected"));
}

// Letter case is ignored and only the end of the file name counts: "/r.gba/game" fails because its
// dot belongs to the folder. "*.*" takes even a name without a dot, and an empty pattern list
// takes everything.
TEST_F(Picker, ExtensionCheck) {
  const char* gba[] = {"*.gba", "*.agb", "*.bin"};
  const char* any[] = {"*.*"};
  struct Row {
    const char* path;
    const char* const* patterns;
    int count;
    int accepted;
  } rows[] = {{"/r/GAME.GBA", gba, 3, 1},  {"/r/game.gba.bak", gba, 3, 0}, {"/r/game", gba, 3, 0},
              {"/r.gba/game", gba, 3, 0},  {"/r/game", any, 1, 1},         {"/r/x.agb", gba, 3, 1},
              {"C:\\r\\x.Bin", gba, 3, 1}, {"/r/x.gb", gba, 3, 0},         {"/r/x.gb", nullptr, 0, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(launcher_file_matches_patterns(r.path, r.patterns, r.count), r.accepted) << r.path;
  // A refused pick leaves an empty buffer.
  lt::EnvGuard pick("FAKE_PICK", std::string("/r/game.gba.bak"));
  char buf[64] = "stale";
  EXPECT_EQ(launcher_try_pick_file(nullptr, gba, 3, nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Picker, FoldersSaveFilesAndBuffers) {
  lt::EnvGuard pick("FAKE_PICK", std::string("/some/folder"));
  // "/some/folder" has 12 characters and needs 13 bytes with its terminator, so 8 are too few and
  // the 64 of big are enough.
  char buf[8];
  // Without a usable buffer the try variants return -1, while the plain variant returns 0, the
  // same as for no pick.
  EXPECT_EQ(launcher_try_pick_folder(nullptr, nullptr, 0), -1);
  EXPECT_EQ(launcher_pick_folder(nullptr, nullptr, 0), 0);
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, buf, 0), -1);
  // A path longer than the buffer is refused, never handed over cut.
  EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  char big[64];
  EXPECT_EQ(launcher_try_pick_folder(nullptr, big, sizeof big), 1);
  EXPECT_STREQ(big, "/some/folder");
  EXPECT_EQ(launcher_pick_save_file("Export", nullptr, 0, nullptr, big, sizeof big), 1);
  // The refusal was shown to the user (SDL's message box, here through the
  // same desktop helper), and every dialog got its arguments.
  const std::string seen = log();
  // rfind with position 0 can match only at the start of the log, so this is a prefix test. It
  // also shows that a null title becomes "Select folder".
  EXPECT_EQ(seen.rfind("--file-selection\n--directory\n--title=Select folder\n--\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("The path of the chosen file is too long; move it to a shorter path.\n"), std::string::npos);
  EXPECT_NE(seen.find("--file-selection\n--save\n--title=Export\n--\n"), std::string::npos);
}

TEST_F(Picker, AvailabilityAndSelfTest) {
  EXPECT_EQ(launcher_native_file_picker_available(), 1);
  {
    // The answer has to change within one process, so the lookup must follow the current PATH. The
    // block ends the guard before the rows below need the fake again.
    lt::EnvGuard empty_path("PATH", std::string("/nonexistent"));
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
  }
  struct Row {
    std::optional<std::string> value;
    // The switch is compared as text, not as a number: "0" turns the self-test off but "00" turns
    // it on.
    int ran;
  } rows[] = {{std::nullopt, 0},         {std::string(""), 0},   {std::string("0"), 0},
              {std::string("false"), 0}, {std::string("00"), 1}, {std::string("1"), 1}};
  lt::EnvGuard pick("FAKE_PICK", std::string("/r/a.gba"));
  for (const Row& r : rows) {
    lt::EnvGuard v("KILN_UI_PICKER_SELFTEST", r.value);
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), r.ran);
    const std::string out = testing::internal::GetCapturedStdout();
    if (r.ran) {
      EXPECT_EQ(out,
                "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/r/a.gba]\n"
                "[picker-selftest] builtin_fallback=no\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
  lt::EnvGuard v("KILN_UI_PICKER_SELFTEST", std::string("1"));
  // With no dialog program the self-test still prints its report, now with result 0, an empty path
  // and the built-in fallback.
  lt::EnvGuard no_zenity("PATH", std::string("/nonexistent"));
  testing::internal::CaptureStdout();
  launcher_file_picker_selftest();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
}

}  // namespace
