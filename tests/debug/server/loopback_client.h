// A small blocking client for tests: every wait is bounded by a receive
// timeout, so a broken server fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.h"

struct LoopbackClient {
  platform::socket_t s = platform::kInvalidSocket;
  std::string pending;
  bool closed = false;

  explicit LoopbackClient(int port, int timeout_ms = 5000) {
    s = platform::connect_loopback(port);
    if (s != platform::kInvalidSocket) platform::set_recv_timeout(s, timeout_ms);
  }
  ~LoopbackClient() { platform::close_socket(s); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool ok() const { return s != platform::kInvalidSocket; }
  bool send(const std::string& data) { return platform::send_all(s, data.data(), data.size()); }

  // Next reply line without its newline; empty with closed set at end of
  // stream or on timeout.
  bool line(std::string& out) {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        out = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      char buf[65536];
      long n = platform::recv_some(s, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        return false;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
  }

  std::string ask(const std::string& request) {
    std::string out;
    if (!send(request + "\n") || !line(out)) return "<no reply>";
    return out;
  }

  // True when the server closed the stream (recv returned 0).
  bool at_eof() {
    char c;
    return platform::recv_some(s, &c, 1) == 0;
  }
};
