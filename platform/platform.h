// The small operating-system layer: everything the rest of the program needs
// from the host that is not plain standard C++.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Files that must survive a crash are written through file_write.h.
#include "platform/file_write.h"

namespace platform {

// Full path of the running executable; "" when the host cannot tell.
std::string executable_path();

// Folder that holds the running executable (no trailing slash).
std::string executable_dir();

// Monotonic clock in nanoseconds from an arbitrary origin.
uint64_t monotonic_ns();

// Local civil time now. Returns false when the host cannot tell.
bool local_time(std::tm& out);

// Flushes an existing file to disk.
bool fsync_path(const std::string& path);

}  // namespace platform
