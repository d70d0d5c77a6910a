/*
 * Answers small questions about the host through /proc, the clocks and file descriptors; failure
 * comes back as an empty string, a "." folder or false.
 */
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
  // readlink writes no terminator and at most PATH_MAX bytes here, so the extra byte of buf has
  // room for this one.
  buf[n] = '\0';
  return buf;
}

std::string executable_dir() {
  const std::string p = executable_path();
  if (p.empty()) return ".";
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/prog" the slash is at 0 and substr would give an empty string.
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

}  // namespace platform
