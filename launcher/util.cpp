#include "launcher/util.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  struct stat st {};
  bool ok = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::fclose(f);
  return ok;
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

bool copy_file_atomic(const char* src, const char* dst) {
  if (!readable_file(src) || empty(dst)) return false;
  std::FILE* in = std::fopen(src, "rb");
  if (!in) return false;
  const std::string tmp = std::string(dst) + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  char buf[8192];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
    if (n < sizeof buf) {
      if (std::ferror(in)) ok = false;
      break;
    }
  }
  std::fclose(in);
  if (std::fflush(out) != 0) ok = false;
  if (std::fclose(out) != 0) ok = false;
  if (ok) ok = platform::fsync_path(tmp);
  if (ok) ok = std::rename(tmp.c_str(), dst) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace launcher_util
