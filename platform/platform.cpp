#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

namespace platform {

std::string executable_path() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

std::string executable_dir() {
  const std::string p = executable_path();
  if (p.empty()) return ".";
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

uint64_t monotonic_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool local_time(std::tm& out) {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  return ::localtime_r(&now, &out) != nullptr;
}

bool fsync_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

static void fsync_parent(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* err) {
  std::string tmp = path + ".tmp";
  auto fail = [&](const char* what) {
    if (err) *err = std::string(what) + " '" + tmp + "': " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  };
  // Only a regular file (or a link, which the rename replaces) is ever
  // replaced: renaming over a device or FIFO would destroy it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (err) *err = std::string("cannot replace '") + path + "': not a regular file";
    return false;
  }
  // O_NONBLOCK: a FIFO in the temporary's place fails to open instead of
  // waiting for a reader; anything but a regular file is refused.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    if (err) *err = std::string("cannot create '") + tmp + "': not a regular file";
    return false;
  }
  if (fd < 0) {
    if (err) *err = std::string("cannot create '") + tmp + "': " + std::strerror(errno);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      return fail("cannot write");
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return fail("cannot flush");
  }
  if (::close(fd) != 0) return fail("cannot close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    if (err) *err = std::string("cannot replace '") + path + "': " + std::strerror(e);
    ::unlink(tmp.c_str());
    return false;
  }
  fsync_parent(path);
  return true;
}

}  // namespace platform
