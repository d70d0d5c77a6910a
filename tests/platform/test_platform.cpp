/*
 * Tests the platform layer on the real file system: three ways of writing a file, the clocks, the
 * program's folder and the desktop opener. The plain writer replaces whatever file or link has the
 * name, the creating form refuses any name already taken, and the write-through form follows links
 * to the file behind them. They build the data under the name plus ".tmp", so the tests also look
 * for leftovers there. Each file test works in its own temporary folder, named after the process
 * id, and removes it at the end.
 */
#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(PlatformFiles, AtomicWriteReplacesAndLeavesNoTemporary) {
  fs::path dir = fs::temp_directory_path() / ("gk_plat_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "a.bin").string();
  std::string err;
  ASSERT_TRUE(platform::atomic_write_file(path, "first", 5, &err)) << err;
  // The length is passed separately from the text. This second write meets an existing file and
  // must replace it whole.
  ASSERT_TRUE(platform::atomic_write_file(path, "second", 6, &err)) << err;
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "second");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  fs::remove_all(dir);
}

TEST(PlatformFiles, AtomicWriteFailureKeepsOldFile) {
  if (geteuid() == 0) {
    // root ignores directory permissions; use a path whose parent is a file.
    fs::path dir = fs::temp_directory_path() / ("gk_plat_f_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A regular file used as a folder makes creation fail for every user, root included.
    std::ofstream(dir / "file") << "x";
    std::string err;
    EXPECT_FALSE(platform::atomic_write_file((dir / "file" / "a.bin").string(), "z", 1, &err));
    EXPECT_NE(err.find("cannot create"), std::string::npos);
    fs::remove_all(dir);
    return;
  }
  fs::path dir = fs::temp_directory_path() / ("gk_plat_ro_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "a.bin").string();
  ASSERT_TRUE(platform::atomic_write_file(path, "keep", 4));
  // Without write permission on the folder no temporary can be created in it, so the write fails
  // before the old file is touched.
  chmod(dir.c_str(), 0555);
  std::string err;
  EXPECT_FALSE(platform::atomic_write_file(path, "lost", 4, &err));
  // Restored before the cleanup, which could not delete the file from a read-only folder.
  chmod(dir.c_str(), 0755);
  std::ifstream in(path);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "keep");
  fs::remove_all(dir);
}

TEST(PlatformFiles, AtomicWriteNeverReplacesWhatIsNotARegularFile) {
  // A rename over a device or FIFO would destroy it (and as root replace a
  // system device with a file); such targets are refused.
  fs::path dir = fs::temp_directory_path() / ("gk_plat_n_" + std::to_string(getpid()));
  // Cleared first, because mkfifo fails when the name already exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"FIFO", (dir / "fifo").string(), "': not a regular file"},
      {"folder", (dir / "folder").string(), "': not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(platform::atomic_write_file(c.path, "data", 4, &err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // The refusal must come before a temporary is made, not at the final rename.
  EXPECT_FALSE(fs::exists(dir / "fifo.tmp"));
  fs::remove_all(dir);
}

namespace {

// Follows links, and gives an empty string when the file cannot be opened, so a comparison with
// expected text fails instead of passing unnoticed.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Whatever already has the temporary's name is removed, never written
// through: a link there must not carry the data to the file it leads to.
TEST(PlatformFiles, AtomicWriteReplacesWhateverHasTheTemporaryName) {
  const fs::path dir = fs::temp_directory_path() / ("gk_plat_t_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "victim") << "victim bytes";
  const fs::path target = dir / "a.bin";
  const fs::path tmp = dir / "a.bin.tmp";
  struct Case {
    const char* name;
    // Puts one kind of obstacle at the temporary's name; victim is the file that must not receive
    // the data.
    void (*plant)(const fs::path& tmp, const fs::path& victim);
  };
  const Case cases[] = {
      {"link to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"dangling link", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".none", t); }},
      {"FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); }},
      {"stale file", [](const fs::path& t, const fs::path&) { std::ofstream(t) << "half a write"; }},
      {"empty folder", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts without a target, so the contents checked below can only come from this
    // write.
    fs::remove(target);
    c.plant(tmp, dir / "victim");
    std::string err;
    EXPECT_TRUE(platform::atomic_write_file(target.string(), "new data", 8, &err)) << err;
    EXPECT_EQ(slurp(target), "new data");
    // If a planted link had been kept and renamed into place, the target itself would now be a
    // link.
    EXPECT_FALSE(fs::is_symlink(target));
    // symlink_status looks at the name itself. A plain exists follows links and would report a
    // leftover dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(slurp(dir / "victim"), "victim bytes");
    // Opening the dangling link for writing would have created this file.
    EXPECT_FALSE(fs::exists(dir / "victim.none"));
  }
  fs::remove_all(dir);
}

// A new file: written whole under its name, or not at all; whatever is at
// the name already (a file, a link, dangling or not, a folder) stays.
TEST(PlatformFiles, AtomicCreateNeverReplacesAnything) {
  const fs::path dir = fs::temp_directory_path() / ("gk_plat_c_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "victim") << "victim bytes";
  const fs::path target = dir / "new.bin";
  std::string err;
  // Starts as true, so the false below shows that the call wrote it.
  bool existed = true;
  ASSERT_TRUE(platform::atomic_create_file(target.string(), "new data", 8, &err, &existed)) << err;
  EXPECT_FALSE(existed);
  EXPECT_EQ(slurp(target), "new data");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& victim);
  };
  const Case cases[] = {
      {"file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "someone's file"; }},
      {"link to a file", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
      {"dangling link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + ".none", at); }},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so the cases do not disturb each other.
    const fs::path at = dir / c.name;
    c.plant(at, dir / "victim");
    const auto status_before = fs::symlink_status(at).type();
    // Contents are kept only when the name is itself a regular file. For links the type is
    // compared here, and the victim's bytes are checked separately.
    const std::string bytes_before = fs::is_regular_file(fs::symlink_status(at)) ? slurp(at) : "";
    EXPECT_FALSE(platform::atomic_create_file(at.string(), "new data", 8, &err, &existed));
    // Tells "the name is taken" from other failures; both return false.
    EXPECT_TRUE(existed) << err;
    EXPECT_EQ(fs::symlink_status(at).type(), status_before);
    if (!bytes_before.empty()) {
      EXPECT_EQ(slurp(at), bytes_before);
    }
    EXPECT_EQ(slurp(dir / "victim"), "victim bytes");
    EXPECT_FALSE(fs::exists(dir / "victim.none"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(at.string() + ".tmp")));
  }
  // A folder that is not there: nothing is created, and the reason is given.
  EXPECT_FALSE(platform::atomic_create_file((dir / "none" / "x").string(), "x", 1, &err, &existed));
  // The other kind of failure: nothing had the name, the parent folder is missing.
  EXPECT_FALSE(existed);
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  fs::remove_all(dir);
}

// A link at the target itself: the plain writer replaces the link with a
// file; the write-through form replaces the file it leads to and keeps it.
TEST(PlatformFiles, WriteThroughLinkKeepsTheLink) {
  const fs::path dir = fs::temp_directory_path() / ("gk_plat_l_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "here");
  std::ofstream(dir / "elsewhere" / "game.sav") << "old";
  // A relative link counts from the folder that holds it, so this leads from here/ to elsewhere/,
  // whatever the working directory is.
  fs::create_symlink("../elsewhere/game.sav", dir / "here" / "game.sav");
  fs::create_symlink("game.sav", dir / "here" / "second.sav");  // a chain of two links
  fs::create_symlink(dir / "elsewhere" / "new.sav", dir / "here" / "dangling.sav");
  // A link to itself, which can never be resolved to a file.
  fs::create_symlink("loop.sav", dir / "here" / "loop.sav");
  struct Case {
    const char* name;
    fs::path link, target;
  };
  const Case cases[] = {
      {"relative link", dir / "here" / "game.sav", dir / "elsewhere" / "game.sav"},
      {"chain", dir / "here" / "second.sav", dir / "elsewhere" / "game.sav"},
      {"dangling link", dir / "here" / "dangling.sav", dir / "elsewhere" / "new.sav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    ASSERT_TRUE(platform::atomic_write_through_link(c.link.string(), "saved", 5, &err)) << err;
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(slurp(c.link), "saved");
    EXPECT_EQ(slurp(c.target), "saved");
    EXPECT_FALSE(fs::is_symlink(c.target));
    // The temporary belongs beside neither name once the write is done; both places are checked
    // because the link and its target lie in different folders.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.target.string() + ".tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.link.string() + ".tmp")));
  }
  std::string err;
  EXPECT_FALSE(platform::atomic_write_through_link((dir / "here" / "loop.sav").string(), "x", 1, &err));
  EXPECT_NE(err.find("cannot follow"), std::string::npos) << err;
  // Kept until last, because it destroys the link that the chain above runs through. The file in
  // elsewhere/ keeps "saved", as the plain writer replaces only the name it is given.
  EXPECT_TRUE(platform::atomic_write_file((dir / "here" / "game.sav").string(), "plain", 5, &err)) << err;
  EXPECT_FALSE(fs::is_symlink(dir / "here" / "game.sav"));
  EXPECT_EQ(slurp(dir / "elsewhere" / "game.sav"), "saved");
  fs::remove_all(dir);
}

TEST(PlatformClock, MonotonicAdvancesAndExeDirExists) {
  uint64_t a = platform::monotonic_ns();
  // One millisecond, so that the later reading must be strictly greater even if the clock is
  // coarse.
  usleep(1000);
  EXPECT_GT(platform::monotonic_ns(), a);
  EXPECT_TRUE(fs::is_directory(platform::executable_dir()));
  std::tm tm{};
  EXPECT_TRUE(platform::local_time(tm));
  // tm_year counts from 1900, so 100 means the year 2000 or later.
  EXPECT_GE(tm.tm_year, 100);
}

// The desktop opener gets the target as one argument, never through a
// shell: a stand-in xdg-open on PATH records what it was given.
TEST(PlatformProcess, DesktopOpenerGetsOneArgument) {
  const fs::path dir = fs::temp_directory_path() / ("gk_open_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path record = dir / "args.txt";
  {
    // The inner block closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(dir / "xdg-open");
    // Prints each argument in brackets on its own line, so a target split at its space would show
    // as two lines. The record is written under another name and then moved, so the waiting loop
    // never sees half of it.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
           << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string keep = old ? old : "";
  ::setenv("PATH", (dir.string() + ":" + keep).c_str(), 1);
  // The first target holds a space, a semicolon and a command substitution, which a shell would
  // act on. The second starts with a dash and must arrive as "./-folder", or the opener would take
  // it for an option.
  const struct Case {
    std::string target, seen;
  } cases[] = {{"https://example.org/a b;$(touch pwned)", "[https://example.org/a b;$(touch pwned)]\n"},
               {"-folder", "[./-folder]\n"}};
  for (const Case& c : cases) {
    // Removed each round, so that the wait ends on this target's record and not the previous one.
    fs::remove(record);
    ASSERT_TRUE(platform::open_in_desktop(c.target));
    // The opener runs on its own; its record appears whole (moved into
    // place), a minute at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < until) ::usleep(10000);
    if (!fs::exists(record)) {
      ADD_FAILURE() << "the stand-in opener wrote no record within a minute";
      continue;
    }
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), c.seen);
  }
  // A shell would have run the touch command and left this file in the working directory.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(platform::open_in_desktop(""));
  ::setenv("PATH", "/nonexistent", 1);
  // With no opener to be found on PATH the call must report failure, not claim success.
  EXPECT_FALSE(platform::open_in_desktop("https://example.org"));
  ::setenv("PATH", keep.c_str(), 1);
  fs::remove_all(dir);
}
