/*
 * Checks the bounded file reader against real files, links, a folder, a FIFO and a device. One
 * table drives all the forms: each case is read whole into bytes, read again in pieces with a
 * progress callback, read into a string, and finally asked whether it is a regular file. The forms
 * must agree on success, contents and the kind of failure. The files are made first in a temporary
 * folder that is removed when the test ends.
 */
#include "platform/file_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The process id keeps parallel runs apart; the constructor first clears anything an earlier run
// with the same id left behind.
struct Dir {
  fs::path path = fs::temp_directory_path() / ("gk_file_read_" + std::to_string(::getpid()));
  Dir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Dir() { fs::remove_all(path); }
  std::string str(const char* name) const { return (path / name).string(); }
};

// The stream is a temporary, so the file is flushed and closed by the end of the statement.
void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

TEST(FileRead, RegularFilesOnlyWithinTheCap) {
  Dir d;
  write(d.str("ten"), "0123456789");
  write(d.str("empty"), "");
  fs::create_directory(d.path / "folder");
  ASSERT_EQ(::mkfifo(d.str("fifo").c_str(), 0600), 0);
  {
    // A sparse file that claims far more than any cap: refused from its size
    // alone, without reading it.
    std::ofstream(d.str("sparse")).close();
    // 2 to the power 40 is 1099511627776, the size quoted in the expected message.
    fs::resize_file(d.path / "sparse", uint64_t{1} << 40);
  }
  fs::create_symlink(d.path / "ten", d.path / "link");

  // The expected message is the path, ": " and the reason; it is empty on success.
  struct Case {
    const char* name;
    std::string path;
    uint64_t cap;
    bool ok;
    std::string bytes;
    platform::ReadFailure kind;
    std::string reason;
  };
  const Case cases[] = {
      {"regular", d.str("ten"), 10, true, "0123456789", platform::ReadFailure::None, ""},
      {"link to a regular file", d.str("link"), 10, true, "0123456789", platform::ReadFailure::None, ""},
      {"empty", d.str("empty"), 10, true, "", platform::ReadFailure::None, ""},
      {"one byte over the cap", d.str("ten"), 9, false, "", platform::ReadFailure::TooLarge,
       "10 bytes, more than the 9 allowed"},
      {"huge sparse", d.str("sparse"), uint64_t{1} << 30, false, "", platform::ReadFailure::TooLarge,
       "1099511627776 bytes, more than the 1073741824 allowed"},
      {"folder", d.str("folder"), 10, false, "", platform::ReadFailure::NotRegular, "is a folder, not a file"},
      {"FIFO without a writer", d.str("fifo"), 10, false, "", platform::ReadFailure::NotRegular,
       "is a FIFO, not a regular file"},
      {"device", "/dev/zero", 10, false, "", platform::ReadFailure::NotRegular, "is a device, not a regular file"},
      {"missing", d.str("missing"), 10, false, "", platform::ReadFailure::Open, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a stray byte, so a failed read must empty the buffer, not just leave it alone.
    std::vector<uint8_t> bytes{9};
    platform::ReadError err;
    EXPECT_EQ(platform::read_regular_file(c.path, c.cap, bytes, &err), c.ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    EXPECT_EQ(err.kind, c.kind);
    EXPECT_EQ(err.message, c.ok ? "" : c.path + ": " + c.reason);
    // Read in pieces of three bytes: the same outcome, each piece reported,
    // the storage never moving.
    std::vector<uint8_t> pieces{9};
    std::vector<size_t> reports;
    const uint8_t* first = nullptr;
    bool moved = false;
    platform::ReadError piece_err;
    auto report = [&](size_t got) {
      reports.push_back(got);
      if (!first) first = pieces.data();
      moved = moved || pieces.data() != first;
    };
    EXPECT_EQ(platform::read_regular_file(c.path, c.cap, pieces, 3, report, &piece_err), c.ok);
    EXPECT_EQ(std::string(pieces.begin(), pieces.end()), c.bytes);
    EXPECT_EQ(piece_err.kind, c.kind);
    EXPECT_EQ(piece_err.message, err.message);
    std::vector<size_t> want;
    // The running totals expected: 10 bytes in threes give 3, 6, 9, 10. An empty or refused file
    // gives no reports.
    for (size_t at = 3; at < c.bytes.size() + 3; at += 3) want.push_back(std::min(at, c.bytes.size()));
    EXPECT_EQ(reports, want);
    EXPECT_FALSE(moved);
    std::string text = "x";
    EXPECT_EQ(platform::read_regular_file(c.path, c.cap, text), c.ok);
    EXPECT_EQ(text, c.bytes);
    std::string why;
    // The cap plays no part in this question, so files that were too large still count as regular.
    EXPECT_EQ(platform::is_regular_file(c.path, &why),
              c.kind != platform::ReadFailure::NotRegular && c.kind != platform::ReadFailure::Open);
  }
}
