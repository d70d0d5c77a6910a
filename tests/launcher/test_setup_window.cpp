// The set-up screens in the real launcher window under a virtual X server,
// for a host that runs setup jobs: the wizard's media page, its toolchain
// page and the progress modal of a running job, each photographed.
// GK_SCREEN_SHOTS=<folder> keeps the pictures.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "launcher/screens/screens.h"
#include "keep_sdl.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The fake host's state. Like a real host's it lives as long as the
// process: the job of a run that ended is still running when the run ends.
struct HostJob {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int calls = 0;
  int running = 0;     // conversions under way
  bool reported = false;  // the running conversion has handed over its progress
};
HostJob& g_job = *new HostJob;

// A conversion that reports a long message and waits until released.
int slow_prepare(const char*, char* out, size_t out_size, char*, size_t, LauncherProgressFn progress, void* ctx) {
  {
    std::lock_guard<std::mutex> lock(g_job.mu);
    ++g_job.calls;
    ++g_job.running;
  }
  std::string msg = "Converting the raw dump ";
  while (msg.size() < 300) msg += "track \xC3\xA9\xE2\x82\xAC ";
  progress(ctx, 0.35f, msg.c_str());
  std::unique_lock<std::mutex> lock(g_job.mu);
  g_job.reported = true;
  g_job.cv.notify_all();
  g_job.cv.wait(lock, [] { return g_job.release; });
  std::snprintf(out, out_size, "%s", "converted.gba");
  --g_job.running;
  g_job.cv.notify_all();
  return 1;
}

int verify(const char* path, KilnLauncherCBiosVerify* out) {
  if (!path || !*path) {
    std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS required (16 KB).");
    return 1;
  }
  out->ok = 1;
  std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS verified (16 KB).");
  return 1;
}

int no_toolchain(void*) { return 0; }

// The script's press of F24 is where the test waits for the conversion,
// which runs on a thread of its own, to have reported its progress: the
// launcher's frame loop stands still inside the script's step until then, so
// the frames after it show the progress however late the thread ran.
// Bounded; the run goes on without it and the case fails with the reason.
const char kAwaitProgress[] = "key:F24";
bool g_progress_missed = false;

int await_progress(void*, SDL_Event* e) {
  if (e->type != SDL_KEYDOWN || e->key.keysym.sym != SDLK_F24) return 1;
  std::unique_lock<std::mutex> lock(g_job.mu);
  if (!g_job.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_job.reported; })) g_progress_missed = true;
  return 1;
}

class SetupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_job.mu);
      g_job.release = false;
      g_job.calls = 0;
      g_job.reported = false;
    }
    lt::write_bytes(dir.path() / "thornwick.gba", lt::image(64 * 1024, 21));
    p.title = "Thornwick: Emberfall";
    p.system_name = "GAME BOY ADVANCE";
    p.console_tag = "gba";
    p.system_panel_offered = 1;
    p.bios_verify = verify;
    p.setup_jobs_offered = 1;
    p.prepare_progress = slow_prepare;
    p.prepare_from_selection = 1;
    p.build_required = 1;
    s.window_scale = 3;
    const char* keep = std::getenv("GK_SCREEN_SHOTS");
    shots = keep && *keep ? std::string(keep) : dir.str();
  }
  void TearDown() override {
    // The stray job of a run that ended finishes on its own, before the
    // next case starts.
    std::unique_lock<std::mutex> lock(g_job.mu);
    g_job.release = true;
    g_job.cv.notify_all();
    EXPECT_TRUE(g_job.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_job.running == 0; }))
        << "the stray conversion did not return within 60 s of its release";
  }
  int run(const std::string& script, const char* rom) {
    lt::EnvGuard sc("HWY_SCRIPT", script);
    screens_item_log_enable(true);
    const std::string start = rom ? dir.str(rom) : "";
    const int r = kiln_launcher_run_window("Thornwick: Emberfall - Launcher", &s, &p, ".",
                                           rom ? start.c_str() : nullptr, out, sizeof out);
    log = screens_item_log();
    screens_item_log_enable(false);
    return r;
  }
  const LoggedItem* item(const std::string& label) const {
    const LoggedItem* found = nullptr;
    for (const LoggedItem& it : log)
      if (it.label == label) found = &it;
    return found;
  }
  bool logged(const std::string& label) const { return item(label) != nullptr; }
  bool in_window(const char* name) const {
    for (const LoggedItem& it : log)
      if (it.window == name) return true;
    return false;
  }
  void expect_picture(const std::string& path) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << path;
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);
    stbi_image_free(px);
  }

  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  lt::EnvGuard hidden{"HWY_TEST_HIDDEN", std::string("1")};
  lt::EnvGuard path{"PATH", std::string("/nonexistent")};
  lt::EnvGuard home{"HOME", dir.str()};
  std::string shots;
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  char out[1024] = "";
  std::vector<LoggedItem> log;
};

TEST_F(SetupWindow, MediaPageAndProgressModal) {
  const std::string wizard = shots + "/setup_wizard.png";
  fs::remove(wizard);
  EXPECT_EQ(run("size:1280x800;wait:4;shot:" + wizard, "thornwick.gba"), 1);
  expect_picture(wizard);
  EXPECT_TRUE(in_window("First-run setup"));
  for (const char* l : {"Setup required", "1. GBA BIOS (required)", "Needed", "Browse BIOS##setup", "2. ROM image",
                        "Browse ROM", "3. Convert raw dump (optional)", "Convert raw dump\xE2\x80\xA6", "Quit"})
    EXPECT_TRUE(logged(l)) << l;
  EXPECT_TRUE(item("Convert raw dump\xE2\x80\xA6")->enabled);
  // A build is required: no confirm button until a job has succeeded.
  EXPECT_FALSE(logged("Continue to launcher"));

  // Pressing the conversion replaces the wizard by the progress modal.
  const LoggedItem* b = item("Convert raw dump\xE2\x80\xA6");
  char at[64];
  std::snprintf(at, sizeof at, "%d,%d", static_cast<int>((b->min.x + b->max.x) / 2),
                static_cast<int>((b->min.y + b->max.y) / 2));
  const std::string progress = shots + "/setup_progress.png";
  fs::remove(progress);
  g_progress_missed = false;
  SDL_AddEventWatch(await_progress, nullptr);
  EXPECT_EQ(run(std::string("size:1280x800;wait:4;click:") + at + ";wait:6;" + kAwaitProgress + ";wait:4;shot:" +
                    progress,
                "thornwick.gba"),
            1);
  SDL_DelEventWatch(await_progress, nullptr);
  EXPECT_FALSE(g_progress_missed) << "the conversion did not report its progress within 60 s of the click";
  {
    std::lock_guard<std::mutex> lock(g_job.mu);
    EXPECT_EQ(g_job.calls, 1);
  }
  expect_picture(progress);
  EXPECT_TRUE(in_window("Setup progress"));
  EXPECT_FALSE(in_window("First-run setup"));
  EXPECT_TRUE(logged("progress:0.35"));
  bool cut = false;
  for (const LoggedItem& it : log) {
    const std::string& l = it.label;
    if (l.rfind("Converting the raw dump", 0) == 0 && l.size() > 3 && l.compare(l.size() - 3, 3, "\xE2\x80\xA6") == 0)
      cut = true;
  }
  EXPECT_TRUE(cut);
}

TEST_F(SetupWindow, ToolchainPage) {
  const char pin[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  LauncherToolchainInfo info{};
  info.installed_version = "v1.3.0";
  info.latest_version = "v1.4.2";
  info.update_available = 1;
  info.pinned_version = "v1.4.2";
  info.pinned_sha256 = pin;
  p.toolchain_step = 1;
  p.toolchain_check = no_toolchain;
  p.toolchain_info = &info;
  const std::string shot = shots + "/setup_toolchain.png";
  fs::remove(shot);
  EXPECT_EQ(run("size:1280x800;wait:4;shot:" + shot, "thornwick.gba"), 1);
  expect_picture(shot);
  for (const char* l : {"Build tools", "1. Portable toolchain", "Installed: v1.3.0   Latest: v1.4.2",
                        "Download latest portable toolchain##tc", "Next##tc_next", "Quit"})
    EXPECT_TRUE(logged(l)) << l;
  // Without a pinned release the page says the download is unavailable.
  p.toolchain_info = nullptr;
  const std::string bare = shots + "/setup_toolchain_unpinned.png";
  EXPECT_EQ(run("size:1280x800;wait:4;shot:" + bare, "thornwick.gba"), 1);
  EXPECT_TRUE(logged(
      "Automatic download is unavailable: this build names no pinned toolchain release and checksum. Browse for a "
      "local cmake-clang-v1 zip instead (a release asset from the repository linked below)."));
  EXPECT_FALSE(item("Download latest portable toolchain##tc")->enabled);
}

}  // namespace
