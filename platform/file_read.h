// Reading whole input files. Every file the program reads goes through here:
// the path must name a regular file (a folder, FIFO, socket or device is
// refused without ever blocking on it) no larger than a cap chosen for its
// kind, and a failure carries a message that names the path and the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Size caps of the program's input files.
inline constexpr uint64_t kMaxTextFileBytes = 4u << 20;      // TOML, INI, remembered paths
inline constexpr uint64_t kMaxImageBytes = 32u << 20;        // cartridge images: the whole ROM address space
inline constexpr uint64_t kMaxStateFileBytes = 64u << 20;    // save states, mod state slots
inline constexpr uint64_t kMaxRecordFileBytes = 256u << 20;  // replays, traces

enum class ReadFailure {
  None,
  Open,        // missing, unreadable or similar: the open failed
  NotRegular,  // a folder, FIFO, socket or device
  TooLarge,    // more than the cap
  Read,        // an I/O error while reading
};

struct ReadError {
  ReadFailure kind = ReadFailure::None;
  // "<path>: <reason>", e.g. "saves/x.sav: is a folder".
  std::string message;
  // The system's error number of a failed open or read, 0 otherwise.
  int error_number = 0;
  // True when the file simply is not there (nothing at the path).
  bool missing() const;
};

// Reads the whole of path into out when it is a regular file of at most
// max_size bytes. On failure out is empty, err (when given) says why and the
// result is false.
bool read_regular_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, ReadError* err = nullptr);
bool read_regular_file(const std::string& path, uint64_t max_size, std::string& out, ReadError* err = nullptr);

// The same, read in pieces of at most `piece` bytes: after each, progress
// is told how many bytes from the start of the file are in out. out's
// storage is reserved before the first piece and does not move until the
// call returns, so another thread may read the bytes reported meanwhile
// (through out.data() as it was at the first report).
bool read_regular_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, size_t piece,
                       const std::function<void(size_t)>& progress, ReadError* err = nullptr);

// True when path names an existing regular file (following links); why gets
// the reason otherwise. Opens nothing.
bool is_regular_file(const std::string& path, std::string* why = nullptr);

}  // namespace platform
