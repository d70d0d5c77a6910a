// Output paths that mean "write nowhere". The start-up defaults name the
// Windows null device "NUL"; on this host that text is a disabled value, not
// a file name, and neither it nor the real null device is ever opened for
// writing or removed by path.
#pragma once

#include <string_view>

namespace platform {

// The value start-up stores for a report that is off by default.
inline constexpr const char kDisabledPath[] = "NUL";

// True for "NUL" (any letter case) and "/dev/null".
inline bool is_disabled_path(std::string_view path) {
  if (path == "/dev/null") return true;
  if (path.size() != 3) return false;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(path[0]) == 'N' && up(path[1]) == 'U' && up(path[2]) == 'L';
}

}  // namespace platform
