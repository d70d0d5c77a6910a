/*
 * Starts other programs with posix_spawnp, passing an argument vector so that no shell parses it.
 * run_process waits for its child and reports the outcome in a ProcessResult, while
 * open_in_desktop returns at once and leaves the wait to a detached thread. Both open their
 * descriptors close-on-exec, let the spawn file actions duplicate them onto the child's standard
 * streams, and then close the parent's copies. find_on_path stands apart and only probes the file
 * system.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Monotonic, so that setting the wall clock neither shortens nor stretches a time limit.
uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

bool open_in_desktop(const std::string& target) {
  if (target.empty()) return false;
  // A relative path that starts with '-' would read as an option.
  const std::string arg = target[0] == '-' ? "./" + target : target;
  const char* args[] = {"xdg-open", arg.c_str(), nullptr};
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on the copy, so descriptor 0 stays open in the child while null_fd
  // closes at exec.
  if (null_fd >= 0) posix_spawn_file_actions_adddup2(&fa, null_fd, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (null_fd >= 0) ::close(null_fd);
  if (rc != 0) return false;
  // A child nobody waits for stays a zombie, so a thread that holds only the pid collects it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& log_path, uint64_t timeout_ms) {
  ProcessResult res;
  if (argv.empty() || argv[0].empty()) {
    res.error = "no program to run";
    return res;
  }
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    res.error = "cannot open log " + log_path + ": " + std::strerror(errno);
    return res;
  }
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (null_fd >= 0) posix_spawn_file_actions_adddup2(&fa, null_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, log_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a kill reaches the compiler's children.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what kill(-pid) below relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(log_fd);
  if (null_fd >= 0) ::close(null_fd);
  if (rc != 0) {
    // posix_spawnp returns the error number itself, so rc is used and not errno.
    res.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return res;
  }
  res.started = true;

  const uint64_t deadline = timeout_ms ? now_ms() + timeout_ms : 0;
  int status = 0;
  while (true) {
    // Without a limit waitpid blocks. With one, WNOHANG gives 0 while the child runs, and the loop
    // naps 5 ms between looks. The exit is tested before the deadline, so a child found finished
    // is not reported as timed out.
    const pid_t w = ::waitpid(pid, &status, timeout_ms ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      res.error = std::string("waitpid failed: ") + std::strerror(errno);
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return res;
    }
    if (timeout_ms && now_ms() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      res.timed_out = true;
      res.error = "killed after " + std::to_string(timeout_ms) + " ms";
      return res;
    }
    timespec nap{0, 5 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else {
    res.error = "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return res;
}

std::string find_on_path(const std::string& name, const std::string& path_list) {
  size_t pos = 0;
  while (pos <= path_list.size()) {
    size_t next = path_list.find(':', pos);
    if (next == std::string::npos) next = path_list.size();
    const std::string dir = path_list.substr(pos, next - pos);
    if (!dir.empty()) {
      const std::string cand = dir + "/" + name;
      struct stat st {};
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    // The last entry sets next to the list's size, so pos ends one past it and the loop stops.
    // Empty entries, as in "/bin::/usr/bin", are skipped and not read as the current folder.
    pos = next + 1;
  }
  return "";
}

}  // namespace platform
