// How often a start-up opens the player's settings files, counted by inotify
// (each open is queued as an event before the call returns; the closes are
// watched too, as inotify merges a repeated event that directly follows
// its twin): the launcher's
// settings and binding hub, then the game window's readers of the same
// files. A config.ini of nearly the text cap, full of sections and keys that
// every reader looks up, is opened exactly as often as a small one, so no
// section or key lookup reads the file again and the cost stays linear in
// its size.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host/input_config.h"
#include "host/touch_pad.h"
#include "launcher/binds.h"
#include "launcher/keybinds.h"
#include "launcher/model.h"
#include "platform/file_read.h"
#include "support.h"

namespace {

// Opens of the files in the working folder, by name, since the last take().
class OpenCounter {
 public:
  OpenCounter() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, ".", IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::map<std::string, int> take() {
    std::map<std::string, int> opens;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && (e->mask & IN_OPEN)) ++opens[e->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
};

// Every section and key the readers look up, then controller profiles and
// pad layouts until the file is size bytes long.
std::string settings_text(size_t size) {
  std::string text =
      "[Launcher]\nscale = 3\nassist_tools = 1\nassist_rewind_key = 30\n\n[Solar]\nzip = 1\n\n[KeyMap]\n";
  for (const char* key : {"Fullscreen", "Reset", "Pause", "Turbo", "Rewind", "SaveStateMenu", "OpenLauncher"})
    text += std::string(key) + " = F1\n";
  text += "\n[Touch]\npad_visible = 1\n\n[Graphics]\nWindowScale = 2\n\n[GamepadMap]\nController1Layout = a, b\n";
  text += "\n[player1]\na = X\n";
  for (unsigned i = 0; text.size() < size; ++i) {
    char section[200];
    std::snprintf(section, sizeof section, "\n[Controller.%08x]\nName = Pad %u\nControls = a, b\nDeadzone = 10\n", i,
                  i);
    text += section;
  }
  text.resize(size);
  return text;
}

std::map<std::string, int> startup_opens(const char* tag, size_t size) {
  lt::TempDir dir;
  lt::CwdGuard cwd(dir.str());
  lt::write_text("config.ini", settings_text(size));
  lt::write_text("keybinds.ini", "[player1]\na = X\nb = Z\n" + std::string(size / 4, '#') + "\n");
  kilnui_keybinds_forget();
  g_launcher_config_path[0] = g_launcher_keybinds_path[0] = '\0';
  LauncherProfile profile = lt::zero_profile();
  profile.system_name = std::strcmp(tag, "snes") == 0 ? "SUPER NINTENDO" : "GAME BOY ADVANCE";
  profile.console_tag = tag;
  profile.config_path = "config.ini";
  LauncherSettings settings = lt::zero_settings();
  lt::Model model;
  model->system = launcher_system_profile_by_tag(tag);
  for (int p = 0; p < 2; ++p) {
    model->settings.player_source[p] = 2;
    std::snprintf(model->settings.pad_guid[p], sizeof model->settings.pad_guid[p], "%08x", p);
  }
  OpenCounter counter;
  launcher_settings_load(&settings, &profile);
  launcher_binds_load(model.m, profile.config_path, nullptr);
  gbakiln::InputBindings bindings{};
  gbakiln::load_input_config(bindings, ".", false, 2);
  gbakiln::TouchPadState touch;
  touch.config_dir = ".";
  gbakiln::read_touch_config(touch);
  return counter.take();
}

TEST(SettingsReads, ABigFileIsOpenedAsOftenAsASmallOne) {
  if (!OpenCounter().ok()) GTEST_SKIP() << "inotify is not available here";
  const size_t big = platform::kMaxTextFileBytes - 4096;
  // One pass per reader: the hub's hotkeys (and for the SNES profile its
  // settings and the two players' pad layouts), the game window's keys,
  // hotkeys, assist keys and touch pad; keybinds.ini by the hub and the
  // game window.
  const struct {
    const char* tag;
    int config_passes;
  } kProfiles[] = {{"gba", 4}, {"snes", 7}};
  for (const auto& [tag, config_passes] : kProfiles) {
    SCOPED_TRACE(tag);
    testing::internal::CaptureStdout();
    const std::map<std::string, int> small_opens = startup_opens(tag, 4096);
    const std::map<std::string, int> big_opens = startup_opens(tag, big);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(big_opens, small_opens);
    ASSERT_TRUE(big_opens.count("config.ini"));
    EXPECT_LE(big_opens.at("config.ini"), config_passes) << "config.ini read again for a lookup";
    EXPECT_LE(big_opens.count("keybinds.ini") ? big_opens.at("keybinds.ini") : 0, 2);
  }
}

}  // namespace
