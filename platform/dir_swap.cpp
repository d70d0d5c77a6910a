/*
 * Swaps a finished folder in under the target name. A target that is not there takes a plain
 * rename. On Linux an existing one is exchanged by a single system call, so the name never goes
 * missing; elsewhere renames through target + ".old" do it.
 */
#include "platform/dir_swap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
#endif

namespace gbakiln::platform {

bool replace_directory(const std::string& fresh, const std::string& target, std::string* error) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(target, ec);
  if (!exists) {
    if (std::rename(fresh.c_str(), target.c_str()) == 0) return true;
    if (error) *error = "cannot rename " + fresh + " to " + target + ": " + std::strerror(errno);
    return false;
  }
#if defined(__linux__)
  if (syscall(SYS_renameat2, AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (error) *error = "cannot exchange " + fresh + " with " + target + ": " + std::strerror(errno);
  return false;
#else
  // Without an exchange primitive: move the old folder aside, then the new
  // one in; on failure put the old one back.
  const std::string aside = target + ".old";
  // A leftover aside folder with files in it would make the next rename fail.
  remove_tree(aside);
  if (std::rename(target.c_str(), aside.c_str()) != 0) {
    if (error) *error = "cannot move " + target + " aside: " + std::strerror(errno);
    return false;
  }
  if (std::rename(fresh.c_str(), target.c_str()) != 0) {
    // Saved first, because the rename that puts the old folder back can overwrite errno.
    int e = errno;
    std::rename(aside.c_str(), target.c_str());
    if (error) *error = "cannot rename " + fresh + " to " + target + ": " + std::strerror(e);
    return false;
  }
  // Gives the old folder the fresh name, the same end state as the exchange.
  std::rename(aside.c_str(), fresh.c_str());
  return true;
#endif
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace gbakiln::platform
