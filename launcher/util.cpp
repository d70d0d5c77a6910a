/*
 * Bounded text copies, UTF-8 cuts and file access for the launcher. The copy functions turn a null
 * source into an empty text and end what they write with a zero byte. Reads go through read_file,
 * which sorts failures into missing and unreadable; rewrite_file depends on that split to decide
 * whether it may replace what is on disk. Writing and copying are left to the platform layer.
 */
#include "launcher/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/platform.h"

namespace launcher_util {

void copy_text(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

size_t utf8_boundary(const char* text, size_t len) {
  if (!text) return 0;
  while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  return len;
}

void copy_text_utf8(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  // The byte at size - 1 is the first one dropped, so the boundary test starts there. With size 3
  // and the bytes 61 C3 A9, index 2 holds the continuation byte A9, the cut moves back to 1 and
  // only "a" is copied.
  if (n > size - 1) n = utf8_boundary(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool copy_fitting(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return false;
  if (!src) src = "";
  if (std::strlen(src) > size - 1) return false;
  copy_text(dst, size, src);
  return true;
}

size_t utf8_prefix(const char* s, size_t n, size_t limit) {
  if (!s) return 0;
  return limit >= n ? n : utf8_boundary(s, limit);
}

bool readable_file(const char* path) {
  if (empty(path)) return false;
  // O_NONBLOCK lets the open of a FIFO return at once; the fstat on the open descriptor then
  // refuses whatever is not a regular file.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

FileRead read_file(const char* path, std::string& out, uint64_t max_size, std::string* why) {
  out.clear();
  platform::ReadError err;
  if (platform::read_regular_file(or_empty(path), max_size, out, &err)) return FileRead::Read;
  if (why) *why = err.message;
  return err.missing() ? FileRead::Missing : FileRead::Failed;
}

FileRead read_text_file(const char* path, std::string& out, std::string* why) {
  return read_file(path, out, platform::kMaxTextFileBytes, why);
}

int64_t file_size(const char* path) {
  if (empty(path)) return -1;
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string full_path(const char* path) {
  if (empty(path)) return {};
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec || p.empty()) {
    // Fallback when links cannot be resolved: the path is made absolute and tidied as text only.
    // If even that fails, the caller gets its own path back unchanged.
    p = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    p = p.lexically_normal();
  }
  return p.string();
}

std::string exe_folder() { return platform::executable_dir(); }

bool write_file_atomic(const std::string& path, const std::string& text) {
  return platform::atomic_write_file(path, text.data(), text.size());
}

void report_unread(const std::string& path, const std::string& why) {
  // why is "<path>: <reason>"; the reason alone reads better after the name.
  const std::string reason = why.rfind(path + ": ", 0) == 0 ? why.substr(path.size() + 2) : why;
  std::fprintf(stderr, "[launcher] %s left as it is: it cannot be read (%s)\n", path.c_str(), reason.c_str());
}

bool rewrite_file(const std::string& path, const std::string& text) {
  std::string old, why;
  // The old text is read only as a test and then dropped. Missing passes, so a first write can
  // create the file.
  if (read_text_file(path.c_str(), old, &why) == FileRead::Failed) {
    report_unread(path, why);
    return false;
  }
  return platform::write_settings_file(path, text);
}

bool copy_file_atomic(const char* src, const char* dst) {
  if (empty(src) || empty(dst)) return false;
  return platform::atomic_copy_file(src, dst, platform::kMaxStateFileBytes);
}

}  // namespace launcher_util
