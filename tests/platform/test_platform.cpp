#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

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
  chmod(dir.c_str(), 0555);
  std::string err;
  EXPECT_FALSE(platform::atomic_write_file(path, "lost", 4, &err));
  chmod(dir.c_str(), 0755);
  std::ifstream in(path);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "keep");
  fs::remove_all(dir);
}

TEST(PlatformFiles, AtomicWriteNeverReplacesWhatIsNotARegularFile) {
  // A rename over a device or FIFO would destroy it (and as root replace a
  // system device with a file); such targets, and such temporaries, are refused.
  fs::path dir = fs::temp_directory_path() / ("gk_plat_n_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "b.bin.tmp").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"FIFO", (dir / "fifo").string(), "': not a regular file"},
      {"folder", (dir / "folder").string(), "': not a regular file"},
      {"FIFO as the temporary", (dir / "b.bin").string(), "cannot create '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(platform::atomic_write_file(c.path, "data", 4, &err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "b.bin.tmp"));
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
  EXPECT_FALSE(fs::exists(dir / "fifo.tmp"));
  fs::remove_all(dir);
}

TEST(PlatformClock, MonotonicAdvancesAndExeDirExists) {
  uint64_t a = platform::monotonic_ns();
  usleep(1000);
  EXPECT_GT(platform::monotonic_ns(), a);
  EXPECT_TRUE(fs::is_directory(platform::executable_dir()));
  std::tm tm{};
  EXPECT_TRUE(platform::local_time(tm));
  EXPECT_GE(tm.tm_year, 100);
}

// The desktop opener gets the target as one argument, never through a
// shell: a stand-in xdg-open on PATH records what it was given.
TEST(PlatformProcess, DesktopOpenerGetsOneArgument) {
  const fs::path dir = fs::temp_directory_path() / ("gk_open_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path record = dir / "args.txt";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
           << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  const std::string keep = old ? old : "";
  ::setenv("PATH", (dir.string() + ":" + keep).c_str(), 1);
  const struct Case {
    std::string target, seen;
  } cases[] = {{"https://example.org/a b;$(touch pwned)", "[https://example.org/a b;$(touch pwned)]\n"},
               {"-folder", "[./-folder]\n"}};
  for (const Case& c : cases) {
    fs::remove(record);
    ASSERT_TRUE(platform::open_in_desktop(c.target));
    for (int i = 0; i < 500 && !fs::exists(record); ++i) ::usleep(10000);
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), c.seen);
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(platform::open_in_desktop(""));
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(platform::open_in_desktop("https://example.org"));
  ::setenv("PATH", keep.c_str(), 1);
  fs::remove_all(dir);
}
