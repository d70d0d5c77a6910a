#include "session/output_guard.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

// Links and dot segments resolved as far as the path exists.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::u8path(path), ec), ec);
  if (ec) p = fs::absolute(fs::u8path(path), ec).lexically_normal();
  return p;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {
  }, sb{};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists != b_exists) return false;
  return resolved(a) == resolved(b);
}

std::string output_refusal(const char* output, const std::string& path, const std::vector<GuardedFile>& guarded) {
  if (path.empty()) return {};
  for (const GuardedFile& g : guarded) {
    if (same_file(path, g.path)) {
      return std::string("refusing to write ") + output + " to " + path + ": that file is " + g.what;
    }
  }
  return {};
}

}  // namespace gbakiln
