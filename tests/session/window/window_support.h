// What the windowed-program tests share: files, the program as a child
// process, a line client of the debugging service, free ports, region
// replies and real X input.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "tests/session/program_child.h"
#include "tests/support/window_manager.h"

namespace session_test {

// A client of the program's service once it listens on the port (null when
// the program ended first or did not listen within ten seconds).
inline std::unique_ptr<Client> connect_client(int port, const Child& child) {
  for (int i = 0; i < 400 && !child.done(); ++i) {
    const platform::socket_t sock = platform::connect_loopback(port);
    if (sock != platform::kInvalidSocket) return std::make_unique<Client>(sock);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return nullptr;
}

// Looks at `ready` every 20 ms until it holds, the child ends or `bound`
// passes; whether it held.
template <typename Ready>
inline bool wait_for(const Child& child, std::chrono::milliseconds bound, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (child.done() || std::chrono::steady_clock::now() >= until) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The present count the window driver logged for its step `step` and `what`
// ("pushed" or "taken"); -1 when it logged none.
inline long long driver_step_at(const std::string& log, int step, const std::string& what) {
  const std::string head = "window_driver: step " + std::to_string(step) + " (";
  const std::string tail = ") " + what + " after present ";
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const size_t eol = log.find('\n', at);
    const std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    const size_t t = line.find(tail);
    if (t != std::string::npos) return std::strtoll(line.c_str() + t + tail.size(), nullptr, 10);
  }
  return -1;
}

// First byte value of the "data" hex text of a region reply.
inline std::vector<int> hex_bytes(const std::string& reply) {
  std::vector<int> out;
  const size_t at = reply.find("\"data\":\"");
  if (at == std::string::npos) return out;
  for (size_t i = at + 8; i + 1 < reply.size() && reply[i] != '"'; i += 2)
    out.push_back(std::stoi(reply.substr(i, 2), nullptr, 16));
  return out;
}

// Real X input through the XTEST extension; every call bounded in time.
inline int xdotool(const std::string& args) {
  return std::system(("timeout 20 xdotool " + args + " >/dev/null 2>&1").c_str());
}
// Focuses the program's window once it is mapped (found by its class, the
// executable's name).
inline bool focus_program_window() {
  return xdotool("search --sync --class ThornwickEmberfallKiln windowfocus --sync") == 0;
}

using test_support::WindowManager;

}  // namespace session_test
