// Running an external program: an argument vector (never a shell command
// line), its standard output and error sent to a log file, standard input
// from the null device, and a time limit after which it is killed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;    // the program could be started
  bool timed_out = false;  // killed after the time limit
  int exit_code = -1;      // exit status; -1 when not started, killed or ended by a signal
  std::string error;       // why it failed to start or to finish
};

// Runs argv[0] (searched on PATH when it holds no '/') with argv as its
// arguments. log_path is created or truncated and receives standard output
// and standard error. timeout_ms 0 waits without a limit.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& log_path, uint64_t timeout_ms);

// Hands target (a URL or a folder) to the desktop's opener (xdg-open) as one
// argument, without a shell, and returns without waiting; the child is
// reaped in the background. False when the opener could not be started.
bool open_in_desktop(const std::string& target);

// Path of the first regular, executable file named name in the ':'-separated
// directory list path_list; "" when none.
std::string find_on_path(const std::string& name, const std::string& path_list);

}  // namespace platform
