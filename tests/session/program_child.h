// The game program as a child process in the session tests: its log, the
// process on a thread of its own, and a port that was free a moment ago.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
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

// A test of its own: a fresh folder as the working directory, the switches
// the test must not inherit cleared and the self-heal reports sent nowhere.
// Gives back the working directory to return to.
template <size_t N>
inline std::filesystem::path enter_fresh_folder(const std::filesystem::path& dir, const char* const (&cleared)[N]) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const char* v : cleared) unsetenv(v);
  setenv("GBAKILN_MISS_FRAG", "/dev/null", 1);
  setenv("GBAKILN_COVERAGE_JSON", "/dev/null", 1);
  return old;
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

// One connection, every reply bounded by a receive timeout.
class Client {
 public:
  explicit Client(platform::socket_t s) : s_(s) { platform::set_recv_timeout(s_, 30000); }
  ~Client() { platform::close_socket(s_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (!platform::send_all(s_, line.data(), line.size())) return "<send failed>";
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string out = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return out;
      }
      char buf[65536];
      const long n = platform::recv_some(s_, buf, sizeof buf);
      if (n <= 0) return "<no reply>";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string cmd(const std::string& name, const std::string& args = "") {
    return ask("{\"cmd\":\"" + name + "\"" + (args.empty() ? "" : "," + args) + "}");
  }
  bool at_eof() {
    char c;
    return platform::recv_some(s_, &c, 1) == 0;
  }

 private:
  platform::socket_t s_;
  std::string pending_;
};

}  // namespace session_test
