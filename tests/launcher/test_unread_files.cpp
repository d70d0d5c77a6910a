// The launcher's INI and binding writers when something is at the file's
// place that cannot be read: a file over the text cap, a FIFO, a folder, a
// link that leads nowhere it can open. Each writer leaves it exactly as it
// was and says so on standard error, and none waits on the FIFO. A link to a
// regular file, or to a name not yet there, is the player's own: the
// settings go to the file it leads to and the link stays.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <span>
#include <future>
#include <string>
#include <thread>

#include "launcher/screens/window.h"
#include "launcher/binds.h"
#include "launcher/console_binds.h"
#include "launcher/moderation.h"
#include "launcher/pad_store.h"
#include "host/touch_pad.h"
#include "platform/file_read.h"
#include "support.h"
#include "tests/support/linked_settings.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { Oversized, Fifo, Folder, LinkLoop, LinkToFifo };

struct Writer {
  const char* name;
  const char* file;
  void (*run)(lt::Model& model);
};

const Writer kWriters[] = {
    {"hotkey change", "config.ini", [](lt::Model& m) { launcher_binds_set_hotkey(m.m, 2, SDLK_p, 0x0040); }},
    {"settings key", "config.ini", [](lt::Model&) { launcher_ini_kv_write("config.ini", "Launcher", "scale", "3"); }},
    {"keybinds opened", "keybinds.ini", [](lt::Model&) { kilnui_keybinds_init(nullptr); }},
    {"keybinds change", "keybinds.ini",
     [](lt::Model& m) {
       kilnui_keybinds_init(nullptr);
       launcher_binds_set_button(m.m, 1, 4, SDL_SCANCODE_K);
     }},
    {"moderation set", "moderation.ini",
     [](lt::Model&) {
       kiln_moderation_load(".");
       kiln_moderation_set("acct-1", "Someone", 2);
     }},
};

// The oversized file: other sections, then enough comment lines to pass the
// cap.
std::string oversized_text() {
  std::string text = "[Other]\nkeep = 1\n\n[KeyMap]\nPause = Ctrl+P\n\n[player1]\na = X\n";
  const std::string filler = "# " + std::string(98, '.') + "\n";
  while (text.size() <= platform::kMaxTextFileBytes) text += filler;
  return text;
}

void plant(Kind kind, const std::string& name) {
  switch (kind) {
    case Kind::Oversized: lt::write_text(name, oversized_text()); break;
    case Kind::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
    case Kind::Folder: fs::create_directory(name); break;
    case Kind::LinkLoop: fs::create_symlink(name, name); break;
    case Kind::LinkToFifo:
      ASSERT_EQ(::mkfifo((name + ".fifo").c_str(), 0600), 0);
      fs::create_symlink(name + ".fifo", name);
      break;
  }
}

void expect_untouched(Kind kind, const std::string& name) {
  switch (kind) {
    case Kind::Oversized: EXPECT_TRUE(lt::read_text(name) == oversized_text()) << "the file changed"; break;
    case Kind::Fifo: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name))); break;
    case Kind::Folder: EXPECT_TRUE(fs::is_directory(fs::symlink_status(name))); break;
    case Kind::LinkLoop:
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(name)));
      EXPECT_EQ(fs::read_symlink(name), fs::path(name));
      break;
    case Kind::LinkToFifo:
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(name)));
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name + ".fifo")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".fifo.tmp")));
      break;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".tmp")));
}

// Runs fn, but gives up after ten seconds: a reader stuck on the FIFO is
// released by opening its other end.
bool finishes(const std::function<void()>& fn, const std::string& fifo) {
  std::packaged_task<void()> task(fn);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  const bool in_time = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!in_time) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  worker.join();
  return in_time;
}

class UnreadFiles : public ::testing::Test {
 protected:
  UnreadFiles() : cwd_(dir_.str()) {
    kilnui_keybinds_forget();
    g_launcher_config_path[0] = g_launcher_keybinds_path[0] = '\0';
    model->system = launcher_system_profile_by_tag("gba");
  }
  lt::TempDir dir_;
  lt::CwdGuard cwd_;
  lt::Model model;
};

TEST_F(UnreadFiles, WritersLeaveWhatTheyCannotReadAlone) {
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"over the cap", Kind::Oversized},
               {"FIFO", Kind::Fifo},
               {"folder", Kind::Folder},
               {"link loop", Kind::LinkLoop},
               {"link to a FIFO", Kind::LinkToFifo}};
  for (const Writer& w : kWriters) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(w.name) + ", " + k.name);
      kilnui_keybinds_forget();
      fs::remove_all(w.file);
      plant(k.kind, w.file);
      testing::internal::CaptureStderr();
      const bool in_time = finishes([&] { w.run(model); }, w.file);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(in_time) << "the writer waited on the FIFO";
      expect_untouched(k.kind, w.file);
      EXPECT_EQ(err.rfind("[launcher] ", 0), 0u) << err;
      EXPECT_NE(err.find(std::string(w.file) + " left as it is: it cannot be read"), std::string::npos) << err;
      fs::remove_all(w.file);
      fs::remove_all(std::string(w.file) + ".fifo");
    }
  }
}

// The other settings writers, which write without reading the old file or
// say nothing when they cannot.
const Writer kOtherWriters[] = {
    {"touch pad", "config.ini",
     [](lt::Model&) {
       gbakiln::TouchPadState s;
       s.config_dir = ".";
       s.visibility_saved = true;
       s.visible = true;
       EXPECT_TRUE(gbakiln::save_touch_config(s));
     }},
    {"remembered ROM", "rom.cfg",
     [](lt::Model&) { EXPECT_EQ(lm_write_sidecar_in_dir(nullptr, "rom.cfg", "/roms/game.gba"), 1); }},
    {"Game Boy keys", "runtime_prefs.ini", [](lt::Model&) { kui_gb_binds_set_slot("runtime_prefs.ini", 4, 1, 9); }},
    {"pad profile", "input.ini",
     [](lt::Model&) { kui_psx_pad_binds_set("input.ini", "030000005e040000", 3, 1, 2, 0); }},
};

TEST_F(UnreadFiles, WritersFollowALinkToThePlayersFile) {
  const struct {
    const char* name;
    gktest::LinkedTarget kind;
  } kinds[] = {{"link to a file", gktest::LinkedTarget::Existing}, {"dangling link", gktest::LinkedTarget::Dangling}};
  const std::string old_text = "[Other]\nkeep = 1\n\n[KeyMap]\nPause = Ctrl+P\n";
  for (const std::span<const Writer> table :
       {std::span<const Writer>(kWriters), std::span<const Writer>(kOtherWriters)}) {
    for (const Writer& w : table) {
      for (const auto& k : kinds) {
        SCOPED_TRACE(std::string(w.name) + ", " + k.name);
        gktest::expect_written_through_link(
            w.file, k.kind, old_text, [&] { w.run(model); },
            [] {
              kilnui_keybinds_forget();
              kui_gb_binds_forget();
              kui_pad_binds_forget();
            });
      }
    }
  }
  // A remembered path that is cleared: a plain file goes, a link stays and
  // the file it leads to is emptied.
  lt::write_text("rom.cfg", "/roms/game.gba\n");
  EXPECT_EQ(lm_write_sidecar_in_dir(nullptr, "rom.cfg", ""), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status("rom.cfg")));
  fs::create_directory("linked");
  lt::write_text("linked/rom.cfg", "/roms/game.gba\n");
  fs::create_symlink("linked/rom.cfg", "rom.cfg");
  EXPECT_EQ(lm_write_sidecar_in_dir(nullptr, "rom.cfg", ""), 1);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status("rom.cfg")));
  EXPECT_EQ(lt::read_text("linked/rom.cfg"), "");
}

// The readers refuse a FIFO at once rather than wait for a writer.
TEST_F(UnreadFiles, ReadersNeverWaitOnAFifo) {
  const struct {
    const char* name;
    const char* file;
    void (*run)(lt::Model& model);
  } readers[] = {
      {"hotkeys and bindings", "config.ini", [](lt::Model& m) { launcher_binds_load(m.m, nullptr, nullptr); }},
      {"moderation list", "moderation.ini", [](lt::Model&) { kiln_moderation_load("."); }},
      {"picture", "box.png",
       [](lt::Model&) { EXPECT_EQ(launcher_image_load_rgba("box.png", nullptr, nullptr), nullptr); }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(::mkfifo(r.file, 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(finishes([&] { r.run(model); }, r.file)) << "the reader waited on the FIFO";
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_fifo(r.file));
    fs::remove(r.file);
  }
  EXPECT_EQ(kiln_moderation_count(), 0);
}

// A missing file is still created, and a readable one keeps its other
// sections byte for byte.
TEST_F(UnreadFiles, MissingAndReadableFilesAreStillWritten) {
  launcher_binds_set_hotkey(model.m, 2, SDLK_p, 0x0040);
  EXPECT_EQ(lt::read_text("config.ini"), "[KeyMap]\nPause = Ctrl+P\n");
  const std::string other = "[Other]\r\nkeep = 1\n\n[Launcher]\nscale = 2\n";
  lt::write_text("config.ini", other);
  launcher_binds_set_hotkey(model.m, 2, SDLK_p, 0x0040);
  EXPECT_EQ(lt::read_text("config.ini"), "[Other]\nkeep = 1\n\n[Launcher]\nscale = 2\n\n[KeyMap]\nPause = Ctrl+P\n");
  EXPECT_NE(kilnui_keybinds_init(nullptr), 0);
  EXPECT_TRUE(fs::is_regular_file("keybinds.ini"));
}

}  // namespace
