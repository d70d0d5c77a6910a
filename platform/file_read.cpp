#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "is not a regular file";
}

bool fail(ReadError* err, ReadFailure kind, const std::string& path, const std::string& reason, int error_number = 0) {
  if (err) {
    err->kind = kind;
    err->message = path + ": " + reason;
    err->error_number = error_number;
  }
  return false;
}

// Without a progress callback the whole file is read in one call; with one
// it is read in pieces of at most `piece` bytes into storage reserved first,
// and progress is told after each piece how many bytes from the start are in.
template <class Buffer>
bool read_into(const std::string& path, uint64_t max_size, Buffer& out, ReadError* err, size_t piece = 0,
               const std::function<void(size_t)>* progress = nullptr) {
  out.clear();
  if (path.empty()) return fail(err, ReadFailure::Open, path, "no file named");
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; the
  // descriptor is then checked before a single byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    return fail(err, ReadFailure::Open, path, std::strerror(e), e);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(err, ReadFailure::Open, path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(err, ReadFailure::NotRegular, path, kind_of(st.st_mode));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > max_size) {
    return fail(err, ReadFailure::TooLarge, path,
                std::to_string(size) + " bytes, more than the " + std::to_string(max_size) + " allowed");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const size_t step = progress && piece != 0 ? piece : static_cast<size_t>(size);
  if (progress) out.reserve(static_cast<size_t>(size));
  size_t got = 0;
  while (got < size) {
    const size_t want = std::min<size_t>(step, static_cast<size_t>(size) - got);
    out.resize(got + want);
    ssize_t n;
    do n = ::read(fd, reinterpret_cast<char*>(out.data()) + got, want);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      out.clear();
      const int e = errno;
      return fail(err, ReadFailure::Read, path, std::strerror(e), e);
    }
    if (n == 0) break;  // shrank since fstat: keep what is there
    got += static_cast<size_t>(n);
    if (progress) (*progress)(got);
  }
  out.resize(got);
  // A file that grew since fstat is read no further than the cap allows.
  if (got == size && size < max_size) {
    char probe;
    ssize_t n;
    do n = ::read(fd, &probe, 1);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
      out.clear();
      return fail(err, ReadFailure::Read, path, "changed while it was read");
    }
  }
  return true;
}

}  // namespace

bool ReadError::missing() const { return kind == ReadFailure::Open && error_number == ENOENT; }

bool read_regular_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, ReadError* err) {
  return read_into(path, max_size, out, err);
}

bool read_regular_file(const std::string& path, uint64_t max_size, std::string& out, ReadError* err) {
  return read_into(path, max_size, out, err);
}

bool read_regular_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& out, size_t piece,
                       const std::function<void(size_t)>& progress, ReadError* err) {
  return read_into(path, max_size, out, err, piece, &progress);
}

bool is_regular_file(const std::string& path, std::string* why) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (why) *why = path.empty() ? "no file named" : std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = kind_of(st.st_mode);
    return false;
  }
  return true;
}

}  // namespace platform
