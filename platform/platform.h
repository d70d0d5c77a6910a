// The small operating-system layer: everything the rest of the program needs
// from the host that is not plain standard C++.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Folder that holds the running executable (no trailing slash).
std::string executable_dir();

// Monotonic clock in nanoseconds from an arbitrary origin.
uint64_t monotonic_ns();

// Local civil time now. Returns false when the host cannot tell.
bool local_time(std::tm& out);

// Environment switches. The four reading rules:
//   env_set        - on when the variable is set at all, whatever its value
//   env_on         - on when set, non-empty and not starting with '0'
//   env_on_unless_zero - on unless the value is exactly "0" (on when unset)
//   env_number     - a number in C base-0 notation (or decimal when asked)
bool env_set(const char* name);
bool env_on(const char* name);
bool env_on_unless_zero(const char* name);
std::optional<long long> env_number(const char* name, bool decimal_only = false);
// The raw value, or nullopt when unset.
std::optional<std::string> env_value(const char* name);

// Writes data to path + ".tmp", flushes it to disk and renames it over path.
// On failure the old file is untouched, the temporary is removed and err
// holds a message.
bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* err = nullptr);
// Flushes an existing file to disk.
bool fsync_path(const std::string& path);

}  // namespace platform
