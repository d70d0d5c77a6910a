#include "session/image_digest.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/crc32.h"
#include "base/sha1.h"

namespace gbakiln {
namespace {

struct Known {
  FileStamp stamp;
  bool has_sha1 = false, has_crc32 = false;
  std::string sha1_hex;
  uint32_t crc32 = 0;
};

std::mutex s_mutex;
// By device and inode, so that every path to one file finds it.
using FileKey = std::pair<uint64_t, uint64_t>;
std::map<FileKey, Known>& known() {
  static std::map<FileKey, Known> m;
  return m;
}

// The entry for path when the file is the one it describes and did not
// change while `bytes` were read; else null, with *stable telling whether
// the file stayed the same over the read.
Known* find(const std::string& path, const FileStamp& before, const std::vector<uint8_t>& bytes, bool* stable) {
  const FileStamp after = file_stamp(path);
  *stable = before.valid && after == before && after.size == bytes.size();
  if (!*stable) return nullptr;
  auto it = known().find(FileKey{after.device, after.inode});
  if (it == known().end() || !(it->second.stamp == after)) return nullptr;
  return &it->second;
}

// The one image kept for the next reader.
struct Kept {
  FileStamp stamp;
  std::vector<uint8_t> bytes;
};
Kept& kept() {
  static Kept k;
  return k;
}

Known& entry(const FileStamp& stamp) {
  Known& k = known()[FileKey{stamp.device, stamp.inode}];
  if (!(k.stamp == stamp)) {
    k = Known();
    k.stamp = stamp;
  }
  return k;
}

}  // namespace

FileStamp file_stamp(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.valid = true;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

std::string image_sha1_hex(const std::string& path, const FileStamp& before, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(s_mutex);
  bool stable = false;
  if (Known* k = find(path, before, bytes, &stable); k != nullptr && k->has_sha1) return k->sha1_hex;
  const std::string hex = gba::sha1(bytes.data(), bytes.size()).hex();
  if (stable) {
    Known& k = entry(before);
    k.sha1_hex = hex;
    k.has_sha1 = true;
  }
  return hex;
}

uint32_t image_crc32(const std::string& path, const FileStamp& before, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(s_mutex);
  bool stable = false;
  if (Known* k = find(path, before, bytes, &stable); k != nullptr && k->has_crc32) return k->crc32;
  const uint32_t crc = gba::crc32(bytes.data(), bytes.size());
  if (stable) {
    Known& k = entry(before);
    k.crc32 = crc;
    k.has_crc32 = true;
  }
  return crc;
}

std::string read_image_with_sha1(const std::string& path, uint64_t max_size, std::vector<uint8_t>& bytes,
                                 FileStamp* stamp, platform::ReadError* err) {
  const FileStamp before = file_stamp(path);
  if (stamp) *stamp = before;
  // The reading thread reports each piece read; this one hashes behind it,
  // so the digest is ready soon after the last piece is in.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    const uint8_t* base = nullptr;
    size_t ready = 0;
    bool ended = false;
  } progress;
  gba::Sha1Stream hash;
  size_t hashed = 0;
  std::thread hasher([&] {
    for (;;) {
      const uint8_t* base;
      size_t ready;
      {
        std::unique_lock<std::mutex> lock(progress.mutex);
        progress.changed.wait(lock, [&] { return progress.ready > hashed || progress.ended; });
        base = progress.base;
        ready = progress.ready;
        if (ready == hashed) return;  // ended, everything reported is hashed
      }
      hash.update(base + hashed, ready - hashed);
      hashed = ready;
    }
  });
  constexpr size_t kPiece = 512 * 1024;
  const bool read = platform::read_regular_file(
      path, max_size, bytes, kPiece,
      [&](size_t got) {
        {
          std::lock_guard<std::mutex> lock(progress.mutex);
          progress.base = bytes.data();
          progress.ready = got;
        }
        progress.changed.notify_one();
      },
      err);
  {
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress.ended = true;
  }
  progress.changed.notify_one();
  hasher.join();
  if (!read) return {};
  // Every byte read was reported, and the hasher ends only once it has
  // hashed all that was reported.
  const std::string hex = hash.finish().hex();
  std::lock_guard<std::mutex> lock(s_mutex);
  bool stable = false;
  find(path, before, bytes, &stable);
  if (stable) {
    Known& k = entry(before);
    k.sha1_hex = hex;
    k.has_sha1 = true;
  }
  return hex;
}

void keep_image_bytes(const std::string& path, const FileStamp& stamp, std::vector<uint8_t>&& bytes) {
  std::lock_guard<std::mutex> lock(s_mutex);
  Kept& k = kept();
  k = Kept();
  if (!stamp.valid || stamp.size != bytes.size() || !(file_stamp(path) == stamp)) return;
  k.stamp = stamp;
  k.bytes = std::move(bytes);
}

bool take_image_bytes(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, FileStamp* stamp) {
  std::lock_guard<std::mutex> lock(s_mutex);
  Kept& k = kept();
  if (!k.stamp.valid) return false;
  const FileStamp now = file_stamp(path);
  if (!(now == k.stamp)) return false;
  if (k.bytes.size() > max_size) return false;
  out = std::move(k.bytes);
  if (stamp) *stamp = k.stamp;
  k = Kept();
  return true;
}

void forget_image_digests() {
  std::lock_guard<std::mutex> lock(s_mutex);
  known().clear();
  kept() = Kept();
}

}  // namespace gbakiln
