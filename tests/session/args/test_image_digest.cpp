// Start-up images are read and hashed once per file: digests and kept bytes
// are found again only while the file is unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/sha1.h"
#include "session/assets.h"
#include "session/image_digest.h"
#include "test_support.h"

namespace {

using gbakiln::file_stamp;
using gbakiln::image_crc32;
using gbakiln::image_sha1_hex;
using testsupport::TempDir;

// The fill character tells the contents apart: 'a' is what the file starts with, 'b' and 'c' are
// later contents, and 'k' marks kept bytes that never were in the file.
std::vector<uint8_t> bytes_of(char fill, size_t n = 4096) {
  return std::vector<uint8_t>(n, static_cast<uint8_t>(fill));
}

// Opening with "wb" empties an existing file but leaves it the same file, unlike the rename used
// in the "replaced" rows. The assertions need a void function, and a failure leaves only this
// helper, not the calling test.
void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

// Gives the file a modification time of its own, so that a rewrite in the
// same clock tick still shows.
void set_mtime(const std::string& path, long seconds) {
  // Sets access and modification time alike, to whole seconds. Tests start at 1000000000 and move
  // to another value when a change must be visible.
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
         // The size is still 4096 and the file is the same one, so the time is what has to give
         // the rewrite away.
         set_mtime(p, 2000000000);
         return bytes_of('b');
       },
       false},
      {"replaced by another file",
       [](const std::string& p) {
         const std::string other = p + ".new";
         write_bytes(other, bytes_of('c'));
         // Puts a different file of the same size under the old path. A digest remembered by path
         // and size alone would wrongly survive this.
         std::rename(other.c_str(), p.c_str());
         return bytes_of('c');
       },
       false},
      {"grown",
       [](const std::string& p) {
         // The first 4096 bytes stay as they were; the size goes from 4096 to 8192.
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
    // The first request computes the digest and stores it under the stamp. The time must be set
    // before this, or the stamp would already be out of date.
    EXPECT_EQ(image_sha1_hex(path, file_stamp(path), bytes_of('a')), sha1_of(bytes_of('a')));
    EXPECT_EQ(image_crc32(path, file_stamp(path), bytes_of('a')), gba::crc32(bytes_of('a').data(), 4096));

    const std::vector<uint8_t> now = c.change(path);
    // Bytes that are not the file's show which digest was taken: a
    // remembered one is the file's, a computed one is theirs.
    std::vector<uint8_t> probe = now;
    // The first byte goes from 0x61 to 0x60 in the rows that hold 'a'. The size stays that of the
    // file, so it gives no reason to refuse a remembered digest.
    probe[0] ^= 1;
    // On a match the bytes passed in are not hashed at all, so a caller must pass the bytes that
    // belong to the stamp.
    const std::string got = image_sha1_hex(path, file_stamp(path), probe);
    EXPECT_EQ(got, c.remembered ? sha1_of(bytes_of('a')) : sha1_of(probe));
    // The CRC is remembered under the same conditions as the SHA-1, and is checked separately
    // because each has its own function.
    const uint32_t crc = image_crc32(path, file_stamp(path), probe);
    EXPECT_EQ(crc, c.remembered ? gba::crc32(bytes_of('a').data(), 4096) : gba::crc32(probe.data(), probe.size()));
  }
}

// The digest taken while a whole image is read is the digest of what was
// read, and is remembered for the unchanged file; a file that cannot be read
// gives no digest and no bytes.
TEST(ImageDigest, ReadWithItsDigest) {
  gbakiln::forget_image_digests();
  TempDir dir;
  const std::string path = dir.str("image.gba");
  // 3145733 bytes: several megabytes with five left over, so a reader working in power-of-two
  // blocks ends on a partial one.
  std::vector<uint8_t> image(3 * 1024 * 1024 + 5);
  // The first term repeats every 256 bytes; the second changes every 2048, so neighbouring blocks
  // differ and a swapped or repeated one would alter the digest.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
  write_bytes(path, image);
  set_mtime(path, 1000000000);

  // Old contents must be replaced, not added to.
  std::vector<uint8_t> bytes = {1, 2, 3};
  gbakiln::FileStamp stamp;
  platform::ReadError err;
  // The limit equals the file's size, which is allowed. The "over the cap" row below lowers it by
  // one and is refused.
  EXPECT_EQ(gbakiln::read_image_with_sha1(path, image.size(), bytes, &stamp, &err), sha1_of(image));
  EXPECT_TRUE(bytes == image);
  EXPECT_TRUE(stamp == file_stamp(path));
  EXPECT_EQ(err.kind, platform::ReadFailure::None);
  std::vector<uint8_t> probe = image;
  probe[0] ^= 1;
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), probe), sha1_of(image)) << "remembered";

  // The last row uses the file whose digest was just remembered, so the limit applies even then.
  // The 1 GiB limit in the others keeps size from being the cause.
  const struct {
    const char* name;
    std::string path;
    uint64_t max_size;
    platform::ReadFailure kind;
  } failures[] = {
      {"missing", dir.str("missing.gba"), 1u << 30, platform::ReadFailure::Open},
      {"a folder", dir.str(), 1u << 30, platform::ReadFailure::NotRegular},
      {"over the cap", path, image.size() - 1, platform::ReadFailure::TooLarge},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // Filled again for each row, so that an empty result must come from this call.
    bytes = {1, 2, 3};
    err = {};
    EXPECT_EQ(gbakiln::read_image_with_sha1(f.path, f.max_size, bytes, &stamp, &err), "");
    // A failed read empties the buffer, whereas a refused take_image_bytes leaves it as it was.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(err.kind, f.kind);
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
  // The caller still gets the right digest for its bytes, but it is not stored, because the file
  // no longer fits the stamp. The time alone changed, not the contents.
  EXPECT_EQ(image_sha1_hex(path, before, bytes_of('a')), sha1_of(bytes_of('a')));
  std::vector<uint8_t> probe = bytes_of('a');
  probe[7] = 'z';
  // Had the call above stored its digest under either time, this could return that of the
  // unmodified bytes.
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), probe), sha1_of(probe));
}

TEST(ImageDigest, NoFileMeansComputedEveryTime) {
  gbakiln::forget_image_digests();
  TempDir dir;
  const std::string path = dir.str("missing.gba");
  EXPECT_FALSE(file_stamp(path).valid);
  EXPECT_FALSE(file_stamp(dir.str()).valid) << "a folder has no stamp";
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), bytes_of('a')), sha1_of(bytes_of('a')));
  // Same path, and again a stamp that is not valid. Two such stamps must not count as a match, or
  // this would return the digest of 'a'.
  EXPECT_EQ(image_sha1_hex(path, file_stamp(path), bytes_of('b')), sha1_of(bytes_of('b')));
}

// Kept bytes are told from a fresh read by being different from the file's
// (same size, so the stamp still fits them).
TEST(ImageDigest, KeptBytesHandedOnceToTheNextReaderOfTheUnchangedFile) {
  struct Case {
    const char* name;
    // Runs between keeping and taking; returns the path to take from.
    std::function<std::string(const std::string&)> between;
    // Inclusive: 4096 kept bytes are handed to a reader that takes 4096, but not to one that takes
    // 4095.
    uint64_t max_size;
    bool taken;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string& p) { return p; }, 4096, true},
      {"through a symbolic link to the file",
       [](const std::string& p) {
         // The path differs but leads to the same file, so kept bytes are matched by the file and
         // not by the text of its path.
         const std::string link = p + ".link";
         EXPECT_EQ(::symlink(p.c_str(), link.c_str()), 0);
         return link;
       },
       4096, true},
      {"rewritten",
       [](const std::string& p) {
         write_bytes(p, bytes_of('b'));
         set_mtime(p, 2000000000);
         return p;
       },
       4096, false},
      {"replaced",
       [](const std::string& p) {
         // Even identical contents do not help: the new file is not the one that was stamped.
         write_bytes(p + ".new", bytes_of('a'));
         std::rename((p + ".new").c_str(), p.c_str());
         return p;
       },
       4096, false},
      {"another file",
       [](const std::string& p) {
         write_bytes(p + ".other", bytes_of('a'));
         return p + ".other";
       },
       4096, false},
      {"more than the reader takes", [](const std::string& p) { return p; }, 4095, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gbakiln::forget_image_digests();
    TempDir dir;
    const std::string path = dir.str("image.gba");
    write_bytes(path, bytes_of('a'));
    set_mtime(path, 1000000000);
    const gbakiln::FileStamp stamp = file_stamp(path);
    // Accepted although the file holds 'a': size and stamp are checked, the contents are not. The
    // caller answers for the bytes being the file's.
    gbakiln::keep_image_bytes(path, stamp, bytes_of('k'));
    const std::string from = c.between(path);
    std::vector<uint8_t> out = {1, 2, 3};
    gbakiln::FileStamp got_stamp;
    EXPECT_EQ(gbakiln::take_image_bytes(from, c.max_size, out, &got_stamp), c.taken);
    if (c.taken) {
      EXPECT_EQ(out, bytes_of('k'));
      EXPECT_TRUE(got_stamp == stamp);
      // Taking the bytes gives them up, so a second reader has to go to the file.
      EXPECT_FALSE(gbakiln::take_image_bytes(from, c.max_size, out, &got_stamp)) << "handed over twice";
    } else {
      EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << "untouched";
      EXPECT_FALSE(got_stamp.valid);
    }
  }
}

TEST(ImageDigest, BytesNotKeptWhenTheFileIsNoLongerTheStampedOne) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> after_stamp;
    size_t kept_size;
  };
  const Case cases[] = {
      {"touched after the stamp", [](const std::string& p) { set_mtime(p, 1000000001); }, 4096},
      {"bytes of another size", [](const std::string&) {}, 100},
      {"removed", [](const std::string& p) { std::remove(p.c_str()); }, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gbakiln::forget_image_digests();
    TempDir dir;
    const std::string path = dir.str("image.gba");
    write_bytes(path, bytes_of('a'));
    set_mtime(path, 1000000000);
    const gbakiln::FileStamp stamp = file_stamp(path);
    // Runs between stamping and keeping, the gap in which a real file could change while it is
    // being read.
    c.after_stamp(path);
    // Refusal is silent here; it shows only when the take below finds nothing. In the second row
    // it is the 100 bytes against a 4096-byte file that are refused.
    gbakiln::keep_image_bytes(path, stamp, bytes_of('k', c.kept_size));
    std::vector<uint8_t> out;
    EXPECT_FALSE(gbakiln::take_image_bytes(path, UINT64_MAX, out, nullptr));
  }
}

TEST(ImageDigest, KeepingAnotherImageDropsTheFirst) {
  gbakiln::forget_image_digests();
  TempDir dir;
  const std::string first = dir.str("first.gba"), second = dir.str("second.gba");
  write_bytes(first, bytes_of('a'));
  write_bytes(second, bytes_of('b'));
  gbakiln::keep_image_bytes(first, file_stamp(first), bytes_of('a'));
  // There is room for one image only, so this releases the first, though its file has not changed.
  gbakiln::keep_image_bytes(second, file_stamp(second), bytes_of('b'));
  std::vector<uint8_t> out;
  // Asked first on purpose: a failed take for one file must not use up the bytes kept for another.
  EXPECT_FALSE(gbakiln::take_image_bytes(first, UINT64_MAX, out, nullptr));
  EXPECT_TRUE(gbakiln::take_image_bytes(second, UINT64_MAX, out, nullptr));
  EXPECT_EQ(out, bytes_of('b'));
}

// Asset validation takes what the identity check kept, with its digest, and
// reads the file itself when nothing was kept.
TEST(ImageDigest, AssetValidationTakesKeptBytes) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "nothing kept");
    gbakiln::forget_image_digests();
    TempDir dir;
    const std::string path = dir.str("image.gba");
    write_bytes(path, bytes_of('a'));
    set_mtime(path, 1000000000);
    const gbakiln::FileStamp stamp = file_stamp(path);
    if (keep) {
      // As the identity check leaves it: the digest remembered, the bytes kept.
      EXPECT_EQ(image_sha1_hex(path, stamp, bytes_of('a')), sha1_of(bytes_of('a')));
      // The kept bytes would hash to something else than the remembered digest. Validation can
      // succeed only by looking the digest up under the stamp, not by hashing what it took.
      gbakiln::keep_image_bytes(path, stamp, bytes_of('k'));
    }
    gbakiln::AssetSpec spec;
    spec.kind = "game ROM";
    // spec holds a pointer into this string, so it has to outlive the validation.
    const std::string want = sha1_of(bytes_of('a'));
    spec.expected_sha1 = want.c_str();
    const gbakiln::AssetResult r = gbakiln::validate_asset_path(path, spec);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sha1_hex, want);
    // 'k' can come only from the kept bytes and 'a' only from the file, so this shows which source
    // was used.
    EXPECT_EQ(r.bytes, keep ? bytes_of('k') : bytes_of('a'));
    EXPECT_TRUE(r.stamp == stamp);
  }
}

}  // namespace
