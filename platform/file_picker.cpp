/*
 * Shows file and message dialogs by running zenity as a child process. A dialog call builds an
 * argument vector, run_program_capture spawns it and blocks until it exits, and for a file choice
 * the exit status and captured output decide the result. Arguments reach the child as they stand,
 * since no shell parses them.
 */
#include "platform/file_picker.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace platform {

int run_program_capture(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return -1;
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  int fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the started program; the dup2 copy on its standard
  // output lacks the flag and survives.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  // Output is drained before waitpid, since a child that fills the pipe would block and never
  // exit. End of file can come only because the parent has closed its own write end.
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (out) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// "label\0*.a;*.b\0...\0" -> zenity's "label | *.a *.b" filters.
std::vector<std::string> zenity_filters(const char* filter) {
  std::vector<std::string> out;
  if (!filter) return out;
  const char* p = filter;
  while (*p) {
    std::string label = p;
    p += label.size() + 1;
    std::string patterns = p;
    p += patterns.size() + 1;
    for (char& c : label) {
      if (c == '|') c = '/';
    }
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    out.push_back("--file-filter=" + label + " | " + patterns);
    // An entry without patterns has already moved p past the list's closing empty text, so the
    // loop must stop before it reads *p again.
    if (patterns.empty()) break;
  }
  return out;
}

}  // namespace

std::optional<std::string> ZenityFilePicker::pick_file(const std::string& title, const char* filter) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + title};
  for (std::string& f : zenity_filters(filter)) argv.push_back(std::move(f));
  std::string chosen;
  // A cancelled dialog and a zenity that could not start both end here as nullopt.
  if (run_program_capture(argv, &chosen) != 0) return std::nullopt;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

void ZenityFilePicker::show_message(const std::string& caption, const std::string& text, bool is_error) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::vector<std::string> argv = {"zenity", is_error ? "--error" : "--warning", "--no-markup", "--title=" + caption,
                                   "--text=" + text};
  run_program_capture(argv, nullptr);
}

FilePicker& desktop_file_picker() {
  static ZenityFilePicker picker;
  return picker;
}

}  // namespace platform
