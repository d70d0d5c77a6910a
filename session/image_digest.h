// The image files start-up reads, read and hashed once per process.
//
// The cartridge image is wanted by the identity check, by asset validation
// and by the session set-up, each with its SHA-1. The first reads it and
// computes the digest; it keeps the bytes for the next, which takes them
// instead of reading the file again and finds the digest again, as long as
// the file has not changed: a file is known by its device, inode, size and
// modification and change times, taken before and after each read, and any
// write to it, or putting another file in its place, changes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_read.h"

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

// Reads path whole into `bytes` (as platform::read_regular_file, no more
// than max_size bytes), taking its SHA-1 while it is read, and returns the
// digest as 40 lower-case hexadecimal digits; remembered for the file as
// image_sha1_hex remembers it. *stamp gets the file's stamp from before the
// read. On failure: empty text, `bytes` empty and *err (when given) says why.
std::string read_image_with_sha1(const std::string& path, uint64_t max_size, std::vector<uint8_t>& bytes,
                                 FileStamp* stamp, platform::ReadError* err = nullptr);

// Keeps `bytes`, read from path after `stamp` was taken, for the next
// reader of the file, when the file is still the one the stamp describes
// (else they are dropped). One image is kept at a time: keeping another
// drops the one before.
void keep_image_bytes(const std::string& path, const FileStamp& stamp, std::vector<uint8_t>&& bytes);

// Moves the kept bytes of path into `out` and its stamp into `*stamp` when
// the file is unchanged since they were read and they are no more than
// max_size bytes; false (out and stamp untouched) when there are none. The
// bytes are handed over once.
bool take_image_bytes(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, FileStamp* stamp);

// Forgets every remembered digest and kept image (tests).
void forget_image_digests();

}  // namespace gbakiln
