// The game program as a child process in the session tests: its log, the
// process on a thread of its own, and a port that was free a moment ago.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"

namespace session_test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program as a child process on a thread of its own.
class Child {
 public:
  Child(std::vector<std::string> argv, std::string log, uint64_t timeout_ms) {
    thread_ = std::thread([this, argv = std::move(argv), log = std::move(log), timeout_ms] {
      result_ = platform::run_process(argv, log, timeout_ms);
      done_ = true;
    });
  }
  ~Child() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  platform::ProcessResult wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  platform::ProcessResult result_;
  std::atomic<bool> done_{false};
};

// A port that was free a moment ago (the program binds it itself).
inline int free_port() {
  platform::socket_t s = platform::tcp_socket();
  int port = 0;
  if (s != platform::kInvalidSocket && platform::bind_loopback(s, 0)) port = platform::local_port(s);
  platform::close_socket(s);
  return port;
}

}  // namespace session_test
