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
