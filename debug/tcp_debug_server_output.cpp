#include "debug/tcp_debug_server_output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/file_read.h"
#include "platform/platform.h"

namespace gbakiln::debug {

namespace {

namespace fs = std::filesystem;

std::string normalised(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return fs::path(path).lexically_normal().string();
  return p.string();
}

// The same file (through links too), or the same place when either is absent.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec) && !ec;
  return normalised(a) == normalised(b);
}

// What is at path now, looked at without following a link in its place.
struct Found {
  bool exists = false;
  std::string refusal;
};

std::string refused(const char* prefix, const std::string& path, const std::string& why) {
  return std::string(prefix) + ": refusing to write " + path + ": " + why;
}

// True when the regular file at path (not a link) starts with magic.
bool starts_with(const std::string& path, const struct stat& seen, std::string_view magic, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino;
  if (!ok) why = "it changed while it was looked at";
  std::string head(magic.size(), '\0');
  size_t got = 0;
  while (ok && got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  if (got != head.size() || head != magic) {
    why = "it is not a " + std::string(magic) + " file";
    return false;
  }
  return true;
}

Found look(const std::string& path, const ServiceOutput& kind, const char* prefix) {
  Found f;
  if (path.empty()) {
    f.refusal = std::string(prefix) + ": refusing to write: no file named";
    return f;
  }
  for (const std::string& guarded : kind.protected_paths) {
    if (!guarded.empty() && same_file(path, guarded)) {
      f.refusal = std::string(prefix) + ": refusing to write over " + guarded + ", a file of the running game";
      return f;
    }
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return f;  // a new file
    f.refusal = refused(prefix, path, std::strerror(errno));
    return f;
  }
  f.exists = true;
  if (S_ISLNK(st.st_mode)) {
    f.refusal = refused(prefix, path, "is a symbolic link");
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    std::string why;
    platform::is_regular_file(path, &why);
    f.refusal = refused(prefix, path, why.empty() ? "not a regular file" : why);
    return f;
  }
  std::string why;
  if (!starts_with(path, st, kind.magic, why)) {
    f.refusal = std::string(prefix) + ": refusing to write over " + path + ": " + why;
  }
  return f;
}

// A new file, created here and nowhere else: complete under its name or
// not there at all, never through a link, never over a file that appeared
// since it was looked at.
bool create_new(const std::string& path, const std::vector<uint8_t>& bytes, const char* prefix, std::string& err) {
  std::string why;
  bool existed = false;
  if (platform::atomic_create_file(path, bytes.data(), bytes.size(), &why, &existed)) return true;
  if (existed)
    err = refused(prefix, path, "it appeared while it was being written");
  else if (why.rfind("cannot create", 0) == 0)
    err = std::string(prefix) + ": cannot open for write: " + path + " (" + why + ")";
  else
    err = std::string(prefix) + ": write failed: " + path + " (" + why + ")";
  return false;
}

}  // namespace

std::string service_output_refusal(const std::string& path, const ServiceOutput& kind, const char* prefix) {
  return look(path, kind, prefix).refusal;
}

bool write_service_output(const std::string& path, const std::vector<uint8_t>& bytes, const ServiceOutput& kind,
                          const char* prefix, std::string& err) {
  const Found f = look(path, kind, prefix);
  if (!f.refusal.empty()) {
    err = f.refusal;
    return false;
  }
  if (!f.exists) return create_new(path, bytes, prefix, err);
  // An earlier output of the same kind: replaced whole by a rename, which
  // swaps the name itself and never writes through whatever it points at.
  std::string why;
  if (!platform::atomic_write_file(path, bytes.data(), bytes.size(), &why)) {
    err = std::string(prefix) + ": write failed: " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace gbakiln::debug
