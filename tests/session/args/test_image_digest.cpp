// Digests of start-up images are computed once per file and found again
// only while the file is unchanged.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/sha1.h"
#include "session/image_digest.h"
#include "test_support.h"

namespace {

using gbakiln::file_stamp;
using gbakiln::image_crc32;
using gbakiln::image_sha1_hex;
using testsupport::TempDir;

std::vector<uint8_t> bytes_of(char fill, size_t n = 4096) {
  return std::vector<uint8_t>(n, static_cast<uint8_t>(fill));
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

// Gives the file a modification time of its own, so that a rewrite in the
// same clock tick still shows.
void set_mtime(const std::string& path, long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string sha1_of(const std::vector<uint8_t>& b) { return gba::sha1(b.data(), b.size()).hex(); }

TEST(ImageDigest, RememberedOnlyWhileTheFileIsUnchanged) {
  struct Case {
    const char* name;
    // Changes the file (or not) after its digest was remembered; returns the
    // bytes now in it.
    std::function<std::vector<uint8_t>(const std::string&)> change;
    bool remembered;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) { return bytes_of('a'); }, true},
      {"rewritten in place, same size",
       [](const std::string& p) {
         write_bytes(p, bytes_of('b'));
         set_mtime(p, 2000000000);
         return bytes_of('b');
       },
       false},
      {"replaced by another file",
       [](const std::string& p) {
         const std::string other = p + ".new";
         write_bytes(other, bytes_of('c'));
         std::rename(other.c_str(), p.c_str());
         return bytes_of('c');
       },
       false},
      {"grown",
       [](const std::string& p) {
         write_bytes(p, bytes_of('a', 8192));
         return bytes_of('a', 8192);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gbakiln::forget_image_digests();
    TempDir dir;
    const std::string path = dir.str("image.gba");
    write_bytes(path, bytes_of('a'));
    set_mtime(path, 1000000000);
    EXPECT_EQ(image_sha1_hex(path, file_stamp(path), bytes_of('a')), sha1_of(bytes_of('a')));
    EXPECT_EQ(image_crc32(path, file_stamp(path), bytes_of('a')), gba::crc32(bytes_of('a').data(), 4096));

    const std::vector<uint8_t> now = c.change(path);
    // Bytes that are not the file's show which digest was taken: a
    // remembered one is the file's, a computed one is theirs.
    std::vector<uint8_t> probe = now;
    probe[0] ^= 1;
    const std::string got = image_sha1_hex(path, file_stamp(path), probe);
    EXPECT_EQ(got, c.remembered ? sha1_of(bytes_of('a')) : sha1_of(probe));
    const uint32_t crc = image_crc32(path, file_stamp(path), probe);
    EXPECT_EQ(crc, c.remembered ? gba::crc32(bytes_of('a').data(), 4096) : gba::crc32(probe.data(), probe.size()));
  }
}

TEST(ImageDigest, AFileThatChangesDuringTheReadIsNotRemembered) {
  gbakiln::forget_image_digests();
  TempDir dir;
  const std::string path = dir.str("image.gba");
  write_bytes(path, bytes_of('a'));
  set_mtime(path, 1000000000);
  const gbakiln::FileStamp before = file_stamp(path);
  set_mtime(path, 1000000001);  // touched between the stamp and the end of the read
  EXPECT_EQ(image_sha1_hex(path, before, bytes_of('a')), sha1_of(bytes_of('a')));
  std::vector<uint8_t> probe = bytes_of('a');
  probe[7] = 'z';
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), probe), sha1_of(probe));
}

TEST(ImageDigest, NoFileMeansComputedEveryTime) {
  gbakiln::forget_image_digests();
  TempDir dir;
  const std::string path = dir.str("missing.gba");
  EXPECT_FALSE(file_stamp(path).valid);
  EXPECT_FALSE(file_stamp(dir.str()).valid) << "a folder has no stamp";
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), bytes_of('a')), sha1_of(bytes_of('a')));
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), bytes_of('b')), sha1_of(bytes_of('b')));
}

}  // namespace
