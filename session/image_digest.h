// Digests of the image files start-up reads, computed once per process.
//
// The cartridge image is read by the identity check, by asset validation
// and by the session set-up, and each wants its SHA-1. The first computes
// it; the others find it again as long as the file has not changed: a file
// is known by its device, inode, size and modification and change times,
// taken before and after each read, and any write to it, or putting another
// file in its place, changes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gbakiln {

struct FileStamp {
  bool valid = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of path now (following links); not valid when it cannot be read.
FileStamp file_stamp(const std::string& path);

// Digests of `bytes`, read from path after `before` was taken: the ones
// remembered for the file when it is unchanged since they were computed and
// still unchanged now, else computed (and remembered when the file did not
// change during the read).
std::string image_sha1_hex(const std::string& path, const FileStamp& before, const std::vector<uint8_t>& bytes);
uint32_t image_crc32(const std::string& path, const FileStamp& before, const std::vector<uint8_t>& bytes);

// Forgets every remembered digest (tests).
void forget_image_digests();

}  // namespace gbakiln
