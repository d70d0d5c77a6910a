// A settings writer against a symbolic link in its file's place: the player
// keeps the file elsewhere (a synced folder) and links to it. The writer runs
// once on a plain file and once through a link; the link must stay a link
// and the file it leads to must get exactly what the plain file got.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace gktest {

enum class LinkedTarget {
  Existing,  // the link leads to a regular file holding the old text
  Dangling,  // the link leads to a name in an existing folder, nothing there yet
};

inline std::string linked_read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs write (which writes the file `name` of the working folder) twice:
// first with `name` a regular file holding old_text (absent for Dangling),
// then with `name` a relative link to "linked/<name>". reset runs before
// each write, for writers that keep what they read in memory.
inline void expect_written_through_link(const std::string& name, LinkedTarget kind, const std::string& old_text,
                                        const std::function<void()>& write, const std::function<void()>& reset = {}) {
  namespace fs = std::filesystem;
  const fs::path plain = name, target = fs::path("linked") / name;
  std::error_code ec;
  fs::remove_all(plain, ec);
  fs::remove_all("linked", ec);
  if (kind == LinkedTarget::Existing) std::ofstream(plain, std::ios::binary) << old_text;
  if (reset) reset();
  write();
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(plain))) << "the writer wrote no plain " << name;
  const std::string expected = linked_read(plain);
  fs::remove(plain);

  fs::create_directory("linked");
  if (kind == LinkedTarget::Existing) std::ofstream(target, std::ios::binary) << old_text;
  fs::create_symlink(target, plain);
  if (reset) reset();
  write();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(plain))) << name << " was replaced by a plain file";
  if (fs::is_symlink(fs::symlink_status(plain))) {
    EXPECT_EQ(fs::read_symlink(plain), target);
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << "the file " << name << " leads to was not written";
  EXPECT_TRUE(linked_read(target) == expected) << "the file " << name << " leads to did not get the new settings";
  EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
  fs::remove_all(plain, ec);
  fs::remove_all("linked", ec);
}

}  // namespace gktest
