/*
 * Replaces files by writing and flushing a temporary beside the target, then renaming it over the
 * target. The flush has to come before the rename, or a crash could leave the target's name on
 * incomplete data. The link-following writers resolve the path first, so the temporary lands in
 * the real file's folder and the rename stays within it. Failures come back as false, with an
 * optional text.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_read.h"

namespace platform {

namespace {

bool fail(std::string* err, const std::string& text) {
  if (err) *err = text;
  return false;
}

std::string reason(const char* what, const std::string& path, int e) {
  return std::string(what) + " '" + path + "': " + std::strerror(e);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is sure to survive a crash only once its folder is flushed. Failure is ignored here, as
// the new contents are already in place.
void fsync_folder(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Removes whatever entry has the name: a stale temporary, a link (never what
// it leads to), a FIFO, an empty folder.
bool clear_name(const std::string& name, std::string* err) {
  // ENOTDIR means a parent in the path is not a folder; the open that follows in write_temp_file
  // fails and reports it.
  if (::unlink(name.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  if ((errno == EISDIR || errno == EPERM) && ::rmdir(name.c_str()) == 0) return true;
  // Reported as the creation it stands in the way of.
  return fail(err, reason("cannot create", name, errno));
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string temp_path_for(const std::string& path) { return path + ".tmp"; }

bool write_temp_file(const std::string& tmp, const void* data, size_t size, std::string* err) {
  if (!clear_name(tmp, err)) return false;
  // O_EXCL with O_CREAT fails on any entry that appeared since, a link
  // included, so the data only ever lands in a file made here.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return fail(err, reason("cannot create", tmp, errno));
  auto abandon = [&](const char* what) {
    // Saved first, because close and unlink may overwrite errno.
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(err, reason(what, tmp, e));
  };
  if (!write_all(fd, data, size)) return abandon("cannot write");
  if (::fsync(fd) != 0) return abandon("cannot flush");
  // This does not go through abandon, which would close again: Linux releases the descriptor even
  // when close reports an error.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(err, reason("cannot close", tmp, e));
  }
  return true;
}

bool commit_temp_file(const std::string& tmp, const std::string& path, std::string* err) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(err, reason("cannot replace", path, errno));
  fsync_folder(path);
  return true;
}

bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* err) {
  if (path.empty()) return fail(err, "cannot write: no file named");
  // Only a regular file (or a link, which the rename replaces) is ever
  // replaced: renaming over a device or FIFO would destroy it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return fail(err, "cannot replace '" + path + "': not a regular file");
  const std::string tmp = temp_path_for(path);
  if (!write_temp_file(tmp, data, size, err)) return false;
  if (commit_temp_file(tmp, path, err)) return true;
  ::unlink(tmp.c_str());
  return false;
}

bool resolve_link(const std::string& path, std::string* out, std::string* err) {
  std::string at = path;
  // The final lookup of a non-link takes a round too, so a chain of 39 links resolves and one of
  // 40 fails with ELOOP, as a loop does.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = at;
      return true;
    }
    // The spare byte reveals a target that grew after lstat: for a length of 5 the buffer holds 6,
    // and a result of 6 is refused as possibly cut short. Some links, such as those under /proc,
    // report size 0, hence PATH_MAX.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return fail(err, reason("cannot read the link", at, errno));
    const std::string to(buf.data(), static_cast<size_t>(n));
    // A link "saves/a.sav" that leads to "../b.sav" becomes "saves/../b.sav".
    at = (to.empty() || to[0] == '/' || at.find('/') == std::string::npos) ? to : folder_of(at) + "/" + to;
  }
  return fail(err, reason("cannot follow", path, ELOOP));
}

bool atomic_write_through_link(const std::string& path, const void* data, size_t size, std::string* err) {
  std::string target;
  if (!resolve_link(path, &target, err)) return false;
  return atomic_write_file(target, data, size, err);
}

bool write_settings_file(const std::string& path, const std::string& text, std::string* err) {
  return atomic_write_through_link(path, text.data(), text.size(), err);
}

bool make_private_folder(const std::string& prefix, std::string* out, std::string* err) {
  std::vector<char> name(prefix.begin(), prefix.end());
  // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated copy.
  name.insert(name.end(), {'X', 'X', 'X', 'X', 'X', 'X', '\0'});
  if (::mkdtemp(name.data()) == nullptr) return fail(err, reason("cannot create", prefix + "XXXXXX", errno));
  *out = name.data();
  return true;
}

bool atomic_copy_file(const std::string& src, const std::string& dst, uint64_t max_size, std::string* err) {
  std::vector<uint8_t> bytes;
  ReadError why;
  // The source is held whole in memory before dst is touched, so src and dst may name the same
  // file.
  if (!read_regular_file(src, max_size, bytes, &why)) return fail(err, "cannot read " + why.message);
  return atomic_write_file(dst, bytes.data(), bytes.size(), err);
}

}  // namespace platform
