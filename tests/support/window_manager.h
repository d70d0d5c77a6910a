// A window manager for the tests that show windows on a virtual X server,
// which has none of its own: without one, the server grants no full screen.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace test_support {

// A window manager on the test's display for the life of the guard:
// openbox, started and ready (it runs its start-up command, which marks a
// file in dir, once it manages the screen).
class WindowManager {
 public:
  explicit WindowManager(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path ready = dir / "openbox.ready";
    std::filesystem::remove(ready, ec);
    const std::string startup = "touch " + ready.string();
    const char* argv[] = {"openbox", "--startup", startup.c_str(), nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
    for (int i = 0; pid_ > 0 && i < 400 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = pid_ > 0 && std::filesystem::exists(ready);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = 0;
  bool ready_ = false;
};

}  // namespace test_support
