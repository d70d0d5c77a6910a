// The set-up screens in a Dear ImGui context without a window: the wizard's
// pages for every built-in console profile and set-up state, the toolchain
// page with and without a pinned download, and the progress modal driven by
// a fake host job through the real setup worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/setup_worker.h"
#include "launcher/util.h"
#include "screens_harness.h"
#include "support.h"

namespace {

constexpr const char kWizard[] = "First-run setup";
constexpr const char kProgress[] = "Setup progress";

// Host jobs: the progress job reports what the test hands it with report()
// and waits until released. Like a real host's, its state lives as long as
// the process: a job may still be ending when a test ends.
struct HostJob {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::string text;
  float fraction = -1.0f;
  int reports = 0;
  int running = 0;  // progress jobs under way
};
HostJob& g_job = *new HostJob;

void report(const std::string& text, float fraction) {
  std::lock_guard<std::mutex> lock(g_job.mu);
  g_job.text = text;
  g_job.fraction = fraction;
  ++g_job.reports;
  g_job.cv.notify_all();
}

void set_release(bool release) {
  std::lock_guard<std::mutex> lock(g_job.mu);
  g_job.release = release;
  g_job.cv.notify_all();
}

int prepare_simple(const char*, char* out, size_t out_size, char*, size_t) {
  std::snprintf(out, out_size, "%s", "prepared.gba");
  return 1;
}

int prepare_progress(const char*, char* out, size_t out_size, char*, size_t, LauncherProgressFn progress, void* ctx) {
  std::unique_lock<std::mutex> lock(g_job.mu);
  ++g_job.running;
  int last = -1;
  while (!g_job.release) {
    if (g_job.reports != last) {
      last = g_job.reports;
      const std::string text = g_job.text;
      const float fraction = g_job.fraction;
      lock.unlock();
      progress(ctx, fraction, text.c_str());
      lock.lock();
      continue;
    }
    g_job.cv.wait(lock);
  }
  std::snprintf(out, out_size, "%s", "prepared.gba");
  --g_job.running;
  g_job.cv.notify_all();
  return 1;
}

int verify(const char* path, KilnLauncherCBiosVerify* out) {
  const std::string p = path ? path : "";
  out->ok = p.find("good") != std::string::npos || p.find("regen") != std::string::npos;
  out->needs_regen = p.find("regen") != std::string::npos;
  return 1;
}

int no_toolchain(void*) { return 0; }
int ensure_toolchain(int, const char*, char*, size_t, LauncherProgressFn, void*) { return 1; }

class SetupScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"game.gba", "prepared.gba", "good.bin", "regen.bin"})
      lt::write_bytes(dir.path() / n, lt::image(4096, 5));
    p.title = "Thornwick: Emberfall";
    p.setup_jobs_offered = 1;
    p.bios_verify = verify;
  }
  void TearDown() override {
    // No job is left running into the next case.
    set_release(true);
    {
      std::unique_lock<std::mutex> lock(g_job.mu);
      EXPECT_TRUE(g_job.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_job.running == 0; }))
          << "the host's progress job did not return within 60 s of its release";
    }
    EXPECT_TRUE(polls_until([&] { return m->job_running == 0; })) << "the finished job's result was never taken";
    launcher_model_release_job(m.m);
  }
  // Runs step (a poll, a frame) until pred holds, for at most a minute.
  static bool until(const std::function<void()>& step, const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool polls_until(const std::function<bool()>& pred) {
    return until([&] { launcher_model_poll_prepare_disc(m.m); }, pred);
  }
  // Frames poll the job as the wizard does.
  bool frames_until(const std::function<bool()>& pred) {
    return until([&] { h.frame(m.m); }, pred);
  }
  void init(const char* rom, const char* bios = "") {
    s.window_scale = 3;
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios[0] ? dir.str(bios).c_str() : "");
    std::error_code ec;
    std::filesystem::remove(dir.path() / "rom.cfg", ec);
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, rom ? dir.str(rom).c_str() : nullptr), 1);
    m->wizard_open = 1;
  }
  // A few frames, so that the auto-sized popups have their layout.
  void frames(int n = 4) {
    for (int i = 0; i < n; ++i) h.frame(m.m);
  }
  // The tooltip shown while the item is hovered ("" when none).
  std::string hover_tooltip(const std::string& label) {
    const LoggedItem* it = find_last(label);
    if (!it) return "(no item " + label + ")";
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    frames(2);
    std::string tip;
    for (const std::string& l : h.labels())
      if (l.rfind("tooltip:", 0) == 0) tip = l.substr(8);
    io.MousePos = ImVec2(-1, -1);
    frames(1);
    return tip;
  }
  // The last item of that label (a button drawn after a heading of the
  // same text).
  const LoggedItem* find_last(const std::string& label) const {
    const LoggedItem* found = nullptr;
    for (const LoggedItem& it : screens_item_log())
      if (it.label == label) found = &it;
    return found;
  }
  int items_in(const char* window) const {
    int n = 0;
    for (const LoggedItem& it : screens_item_log())
      if (it.window == window) ++n;
    return n;
  }

  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  lt::Harness h;
};

TEST_F(SetupScreens, ConsoleKindFromTheSystemName) {
  struct Case {
    const char* name;
    int kind;
  } const cases[] = {
      {"Sony PlayStation", 1},
      {"psx", 1},
      {"PS1 classics", 1},
      {"gba", 2},
      {"GAME BOY ADVANCE", 2},
      {"Super Nintendo Entertainment System", 3},
      {"snes", 3},
      {"GAME BOY", 0},
      {"NINTENDO 64", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(setup_console_kind(c.name), c.kind) << (c.name ? c.name : "(null)");
}

TEST_F(SetupScreens, NothingWithoutSetupJobs) {
  // The game's own host: no setup jobs, whatever the wizard flags say.
  p.setup_jobs_offered = 0;
  p.system_name = "GAME BOY ADVANCE";
  p.system_panel_offered = 1;
  init(nullptr);
  m->wizard_open = 1;
  m->job_running = 1;
  frames();
  EXPECT_EQ(items_in(kWizard), 0);
  EXPECT_EQ(items_in(kProgress), 0);
  m->job_running = 0;
  EXPECT_TRUE(h.has("PLAY"));
}

// Every built-in profile in every set-up state: the headline, the start of
// the description, and the confirm (or rebuild) button with its tooltip.
TEST_F(SetupScreens, WizardPagesForEachProfileAndState) {
  enum State { kRequired, kRequiredBios, kConfirm, kConfirmBios, kRegen };
  struct Expect {
    const char* headline;
    const char* description;  // its beginning
    const char* button;
    bool enabled;
    const char* tooltip;
  };
  auto expect = [](int kind, State st, const std::string& noun) -> Expect {
    static std::string head, desc, button, tip;
    const std::string g = "Thornwick: Emberfall";
    switch (st) {
      case kRequired:
        head = "Setup required";
        desc = kind == 3 ? g + " needs a playable Super Nintendo " + noun : g + " needs a playable " + noun;
        return {head.c_str(), desc.c_str(), "Continue to launcher", false,
                (tip = "Select a " + noun + " first").c_str()};
      case kRequiredBios:
        head = "Setup required";
        desc = kind == 1   ? g + " needs a " + noun + " to launch."
               : kind == 2 ? g + " needs a Game Boy Advance BIOS dump and a playable " + noun
               : kind == 3 ? g + " needs a playable Super Nintendo " + noun
                           : g + " needs a BIOS image and a playable " + noun;
        return {head.c_str(), desc.c_str(), "Continue to launcher", false, "BIOS check required"};
      case kConfirm:
        head = "Confirm " + noun;
        desc = "This build is already ready. Confirm a playable " + noun;
        button = head;
        return {head.c_str(), desc.c_str(), button.c_str(), true, ""};
      case kConfirmBios:
        head = "Confirm BIOS and " + noun;
        desc = kind == 1 ? std::string("This build is already generated. Select a PlayStation BIOS")
                         : "This build is already ready. Confirm a BIOS image and a playable " + noun;
        button = head;
        return {head.c_str(), desc.c_str(), button.c_str(), false, "BIOS check required"};
      case kRegen:
        head = "Rebuild required for this BIOS";
        desc = g + " was built against a different BIOS.";
        return {head.c_str(), desc.c_str(), "Generate & rebuild", false, "Select a disc image first"};
    }
    return {};
  };
  for (const SystemProfile* prof : kSystemProfiles) {
    const int kind = setup_console_kind(prof->name);
    for (State st : {kRequired, kRequiredBios, kConfirm, kConfirmBios, kRegen}) {
      SCOPED_TRACE(std::string(prof->name) + " state " + std::to_string(st));
      TearDown();
      set_release(false);
      p = lt::zero_profile();
      SetUp();
      p.system_name = prof->name;
      p.media_noun = prof->media_noun;
      const bool bios = st == kRequiredBios || st == kConfirmBios || st == kRegen;
      p.system_panel_offered = bios;
      if (st == kConfirm || st == kConfirmBios || st == kRegen) p.prepare = prepare_simple;
      const char* rom = (st == kRequired || st == kRegen) ? nullptr : "game.gba";
      init(rom, st == kRegen ? "regen.bin" : "");
      frames();
      const std::string noun = prof->media_noun && *prof->media_noun ? prof->media_noun : "ROM";
      const Expect e = expect(kind, st, noun);
      ASSERT_GT(items_in(kWizard), 0);
      EXPECT_TRUE(h.has(e.headline)) << e.headline;
      bool found = false;
      for (const std::string& l : h.labels()) found = found || l.rfind(e.description, 0) == 0;
      EXPECT_TRUE(found) << e.description;
      const LoggedItem* b = find_last(e.button);
      ASSERT_NE(b, nullptr) << e.button;
      EXPECT_EQ(b->enabled, e.enabled);
      EXPECT_EQ(hover_tooltip(e.button), e.tooltip);
      // The BIOS section names the console's BIOS.
      if (bios) {
        EXPECT_TRUE(h.has(kind == 2   ? "1. GBA BIOS (required)"
                          : kind == 1 ? "1. PlayStation BIOS (optional)"
                                      : "1. BIOS"));
        EXPECT_EQ(h.has("Use OpenBIOS##setup"), kind == 1);
        EXPECT_TRUE(h.has(m->bios_ok ? "OK" : "Needed"));
      }
      EXPECT_TRUE(h.has(std::string(bios ? "2" : "1") + ". " + noun + " image"));
      EXPECT_TRUE(h.has("Browse " + noun));
      // A disc console shows the verdict checklist in the wizard.
      EXPECT_EQ(h.has("ISO header"), prof->disc_media == 1);
      EXPECT_TRUE(h.has("Quit"));
    }
  }
}

TEST_F(SetupScreens, GbaBiosHintAndConfirmFinishes) {
  p.system_name = "gba";
  p.system_panel_offered = 1;
  p.prepare = prepare_simple;
  init("game.gba");
  frames();
  bool hint = false;
  for (const std::string& l : h.labels())
    hint = hint || (l.find("gba_bios.bin") != std::string::npos && l.find("300c20df") != std::string::npos);
  EXPECT_TRUE(hint);
  EXPECT_TRUE(h.has("Select your verified Game Boy Advance ROM (.gba)."));
  // A good BIOS makes the confirm button work; pressing it closes the wizard.
  launcher_model_request_bios_path(m.m, "good.bin");
  frames();
  const LoggedItem* confirm = find_last("Confirm BIOS and ROM");
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->enabled);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((confirm->min.x + confirm->max.x) / 2, (confirm->min.y + confirm->max.y) / 2);
  h.frame(m.m);
  io.MouseDown[0] = true;
  h.frame(m.m);
  io.MouseDown[0] = false;
  h.frame(m.m);
  EXPECT_EQ(m->wizard_open, 0);
  frames();
  EXPECT_EQ(items_in(kWizard), 0);
}

TEST_F(SetupScreens, QuitFromEitherPage) {
  p.system_name = "PLAYSTATION";
  p.toolchain_step = 1;
  p.toolchain_check = no_toolchain;
  for (int step : {0, 1}) {
    init(nullptr);
    m->wizard_step = step;
    frames();
    EXPECT_EQ(h.has("Next##tc_next"), step == 0);
    EXPECT_EQ(h.has("Back"), step == 1);
    h.click(m.m, "Quit");
    EXPECT_EQ(m->action, 2) << "step " << step;
  }
}

TEST_F(SetupScreens, ToolchainPage) {
  p.system_name = "PLAYSTATION";
  p.toolchain_step = 1;
  p.toolchain_check = no_toolchain;
  p.toolchain_ensure = ensure_toolchain;
  const char* unavailable =
      "Automatic download is unavailable: this build names no pinned toolchain release and checksum. Browse for a "
      "local cmake-clang-v1 zip instead (a release asset from the repository linked below).";

  // No pin: no download, and Next waits for a zip.
  init(nullptr);
  frames();
  EXPECT_TRUE(h.has("Build tools"));
  EXPECT_TRUE(h.has(unavailable));
  ASSERT_NE(h.find("Download latest portable toolchain##tc"), nullptr);
  EXPECT_FALSE(h.find("Download latest portable toolchain##tc")->enabled);
  ASSERT_NE(h.find("Next##tc_next"), nullptr);
  EXPECT_FALSE(h.find("Next##tc_next")->enabled);
  EXPECT_EQ(hover_tooltip("Next##tc_next"), "Enable automatic download or select a toolchain zip");
  EXPECT_TRUE(h.has("Needed"));
  std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", "/tmp/cmake-clang-v1-linux.zip");
  frames();
  EXPECT_TRUE(h.find("Next##tc_next")->enabled);

  // Pinned: the box works and ticking it clears a stale error at once.
  const char pin[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  LauncherToolchainInfo info{};
  info.pinned_version = "v1.4.2";
  info.pinned_sha256 = pin;
  p.toolchain_info = &info;
  init(nullptr);
  frames();
  EXPECT_FALSE(h.has(unavailable));
  EXPECT_TRUE(h.find("Download latest portable toolchain##tc")->enabled);
  std::snprintf(m->setup_error, sizeof m->setup_error, "%s", "stale error");
  frames();  // the error line moves the centred popup
  EXPECT_TRUE(h.has("stale error"));
  h.click(m.m, "Download latest portable toolchain##tc");
  EXPECT_EQ(m->toolchain_auto_download, 1);
  EXPECT_STREQ(m->setup_error, "");
  EXPECT_TRUE(h.find("Next##tc_next")->enabled);

  // Update mode.
  info.installed_version = "v1.3.0";
  info.latest_version = "v1.4.2";
  info.update_available = 1;
  init(nullptr);
  m->toolchain_ready = 1;
  frames();
  EXPECT_TRUE(h.has("Toolchain update"));
  EXPECT_TRUE(h.has("Installed: v1.3.0   Latest: v1.4.2"));
  EXPECT_TRUE(h.has("Update##tc_next"));
  h.click(m.m, "Skip for now##tc_skip");
  EXPECT_EQ(m->toolchain_update_skipped, 1);
  EXPECT_EQ(m->wizard_step, 1);
  frames();
  EXPECT_TRUE(h.has("Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc."));
  // Back returns to the toolchain page and clears the update skip.
  h.click(m.m, "Back");
  EXPECT_EQ(m->wizard_step, 0);
  EXPECT_EQ(m->toolchain_update_skipped, 0);
}

// The progress modal replaces the wizard while a job runs.
TEST_F(SetupScreens, ProgressModalDrivenByAFakeJob) {
  p.system_name = "SUPER NINTENDO";
  p.prepare_progress = prepare_progress;
  p.prepare_from_selection = 1;
  p.build_required = 1;
  set_release(false);
  // Three hundred bytes with two- and three-byte characters, so that a cut
  // at a fixed byte count would split one.
  std::string msg;
  while (msg.size() < 300) msg += "Converting track \xC3\xA9\xE2\x82\xAC ";
  report(msg, -1.0f);
  init("game.gba");
  frames();
  h.click(m.m, "Convert raw dump\xE2\x80\xA6");
  ASSERT_EQ(m->job_running, 1);
  std::string shown;
  EXPECT_TRUE(frames_until([&] {
    for (const std::string& l : h.labels())
      if (l.rfind("Converting", 0) == 0) shown = l;
    return !shown.empty();
  })) << "the job's progress text was never shown";
  EXPECT_EQ(items_in(kWizard), 0);
  EXPECT_GT(items_in(kProgress), 0);
  EXPECT_TRUE(h.has("Please wait \xE2\x80\x94 Thornwick: Emberfall is working. Do not close this window."));
  // The title is the job's, else the host's button label, else "Setup".
  EXPECT_TRUE(h.has("Setup"));
  // Without a reported fraction the bar sweeps.
  char sweep[32];
  std::snprintf(sweep, sizeof sweep, "progress:%.2f", m->job_pulse);
  EXPECT_TRUE(h.has(sweep)) << sweep;
  // Cut to two lines with an ellipsis, on a character boundary.
  ASSERT_FALSE(shown.empty());
  ASSERT_GT(shown.size(), 3u);
  const std::string ell = "\xE2\x80\xA6";
  ASSERT_EQ(shown.substr(shown.size() - 3), ell);
  const std::string kept = shown.substr(0, shown.size() - 3);
  EXPECT_LT(kept.size(), msg.size());
  EXPECT_EQ(msg.compare(0, kept.size(), kept), 0);
  EXPECT_NE(static_cast<unsigned char>(msg[kept.size()]) & 0xC0, 0x80u) << "cut inside a character";

  // A fraction fixes the bar; a short message is shown whole.
  report("WARNING: short", 0.4f);
  EXPECT_TRUE(frames_until([&] { return h.has("WARNING: short"); })) << "the second report was never shown";
  EXPECT_TRUE(h.has("progress:0.40"));

  // The job ends: the build-required wizard finishes by itself and nothing
  // of the set-up screens is left.
  set_release(true);
  EXPECT_TRUE(frames_until([&] { return m->job_running == 0; })) << "the released job's result was never taken";
  frames();
  EXPECT_EQ(m->job_running, 0);
  EXPECT_EQ(m->build_done, 1);
  EXPECT_EQ(m->wizard_open, 0);
  EXPECT_EQ(items_in(kProgress), 0);
  EXPECT_EQ(items_in(kWizard), 0);
}

TEST_F(SetupScreens, MessageCutTable) {
  h.frame(m.m);  // a frame gives the font
  ImGui::NewFrame();
  const float line = ImGui::GetTextLineHeight();
  const float area = 2 * line + 1;
  struct Case {
    const char* name;
    std::string text;
    bool cut;
  } const cases[] = {
      {"short", "Working\xE2\x80\xA6", false},
      {"exactly two lines of short words", "one two three", false},
      {"ascii", std::string(300, 'x'), true},
      {"two-byte",
       [] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
      {"four-byte",
       [] {
         std::string s;
         for (int i = 0; i < 75; ++i) s += "\xF0\x9F\x94\xA5";
         return s;
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = setup_fit_message(c.text.c_str(), 200.0f, area);
    EXPECT_LE(ImGui::CalcTextSize(out.c_str(), nullptr, false, 200.0f).y, area);
    EXPECT_LT(out.size(), 260u);
    if (!c.cut) {
      EXPECT_EQ(out, c.text);
      continue;
    }
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(out.size() - 3), "\xE2\x80\xA6");
    const size_t kept = out.size() - 3;
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(c.text.compare(0, kept, out, 0, kept), 0);
    EXPECT_NE(static_cast<unsigned char>(c.text[kept]) & 0xC0, 0x80u);
    // The longest such prefix: one more character would not fit.
    size_t next = kept + 1;
    while (next < c.text.size() && (static_cast<unsigned char>(c.text[next]) & 0xC0) == 0x80) ++next;
    const std::string longer = c.text.substr(0, next) + "\xE2\x80\xA6";
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str(), nullptr, false, 200.0f).y, area);
  }
  ImGui::EndFrame();
}

TEST_F(SetupScreens, ElideLeftKeepsWholeCharacters) {
  h.frame(m.m);
  ImGui::NewFrame();
  std::string path = "/home/\xC3\xA9l\xC3\xA8ve/";
  for (int i = 0; i < 60; ++i) path += "\xE2\x82\xAC";
  path += "/game.gba";
  for (float w : {40.0f, 80.0f, 120.0f, 200.0f}) {
    char out[600];
    elide_left(path.c_str(), w, out, sizeof out);
    const std::string o = out;
    ASSERT_EQ(o.rfind("\xE2\x80\xA6", 0), 0u) << w;
    const std::string tail = o.substr(3);
    ASSERT_LE(tail.size(), path.size());
    EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80u) << "cut inside a character at " << w;
  }
  // A small output buffer is cut on a character boundary too.
  char small[8];
  elide_left("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 1000.0f, small, sizeof small);
  EXPECT_STREQ(small, "\xE2\x82\xAC\xE2\x82\xAC");
  ImGui::EndFrame();
}

// The disc verdict on the game panel of a disc console.
TEST_F(SetupScreens, DiscVerdictOnTheGamePanel) {
  p.setup_jobs_offered = 0;
  p.system_name = "PLAYSTATION";
  struct Case {
    bool selected;
    int verdict;
    int sbi;
    const char* headline;
    const char* sbi_text;
  } const cases[] = {
      {false, 0, 0, "No disc selected", "\xE2\x80\x94"},   {true, 1, 2, "Disc verified", "OK"},
      {true, 2, 1, "Disc verified (warnings)", "Missing"}, {true, 3, 0, "Disc verification failed", "N/A"},
      {true, 0, 0, "Disc not recognized", "N/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    init(c.selected ? "game.gba" : nullptr);
    m->wizard_open = 0;
    m->disc_id.disc_verdict = c.verdict;
    m->disc_id.panel_verdict = c.sbi;
    std::snprintf(m->disc_id.serial, sizeof m->disc_id.serial, "%s", c.selected ? "SLUS-00001" : "");
    frames(2);
    EXPECT_TRUE(h.has(c.headline));
    EXPECT_TRUE(h.has("ISO header"));
    EXPECT_TRUE(h.has(c.sbi_text));
    EXPECT_EQ(h.has("SLUS-00001"), c.selected);
  }
}

TEST_F(SetupScreens, Msu1BlockOnTheGamePanel) {
  p.setup_jobs_offered = 0;
  p.system_name = "SUPER NINTENDO";
  init("game.gba");
  m->wizard_open = 0;
  m->msu1_offer = 1;
  frames(2);
  EXPECT_TRUE(h.has("MSU-1 patch available"));
  EXPECT_TRUE(
      h.has("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
            "modified)?"));
  h.click(m.m, "Skip (Play Unpatched)");
  EXPECT_EQ(m->msu1_offer, 0);
  frames(1);
  EXPECT_FALSE(h.has("MSU-1 patch available"));
}

// The edge cases of the media page's own controls.
TEST_F(SetupScreens, MediaPageControls) {
  // PlayStation: "Use OpenBIOS##setup" only once a BIOS is set; a track
  // image asks for the .cue.
  p.system_name = "PLAYSTATION";
  p.media_noun = "Disc";
  p.system_panel_offered = 1;
  lt::write_bytes(dir.path() / "track01.BIN", lt::image(4096, 7));
  init("track01.BIN");
  frames();
  ASSERT_NE(find_last("Use OpenBIOS##setup"), nullptr);
  EXPECT_FALSE(find_last("Use OpenBIOS##setup")->enabled);
  EXPECT_EQ(hover_tooltip("Use OpenBIOS##setup"), "OpenBIOS is already selected.");
  EXPECT_TRUE(
      h.has("You picked a track image (.BIN). Prefer the matching .cue in the same folder so multitrack discs "
            "are handled correctly."));
  init("track01.BIN", "good.bin");
  frames();
  EXPECT_TRUE(find_last("Use OpenBIOS##setup")->enabled);
  EXPECT_EQ(hover_tooltip("Use OpenBIOS##setup"), "Switch to bundled OpenBIOS (no rebuild).");

  // Preparing the selected file needs a file that could be measured.
  p = lt::zero_profile();
  SetUp();
  p.system_name = "SUPER NINTENDO";
  p.prepare_progress = prepare_progress;
  p.prepare_from_selection = 1;
  p.build_required = 1;
  p.prepare_button_label = "Convert ##and more";  // host text, shown as it is
  lt::write_bytes(dir.path() / "empty.sfc", {});
  init("empty.sfc");
  frames();
  ASSERT_STREQ(m->rom_size_text, "--");
  const LoggedItem* prep = find_last("Convert ##and more");
  ASSERT_NE(prep, nullptr);
  EXPECT_FALSE(prep->enabled);
  EXPECT_EQ(hover_tooltip("Convert ##and more"), "Select a verified ROM first");
  EXPECT_TRUE(h.has("2. Convert raw dump (optional)"));
}

TEST_F(SetupScreens, DiscSetSection) {
  p.system_name = "PLAYSTATION";
  p.media_noun = "Disc";
  std::string defaults[3];
  LauncherDiscSlot slots[3];
  for (int i = 0; i < 3; ++i) {
    defaults[i] = dir.str("Orbit (Disc " + std::to_string(i + 1) + ").cue");
    slots[i] = {i + 1, nullptr, defaults[i].c_str()};
  }
  p.disc_slots = slots;
  p.disc_slot_count = 3;
  struct Case {
    int ready;  // discs present on disk
    const char* located;
    bool find_enabled;
  } const cases[] = {{0, "0 of 3 located", false}, {1, "1 of 3 located", true}, {3, "3 of 3 located", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.located);
    for (int i = 0; i < 3; ++i) {
      std::error_code ec;
      std::filesystem::remove(defaults[i], ec);
      if (i < c.ready) lt::write_text(defaults[i], "disc");
    }
    init(nullptr);
    frames();
    EXPECT_TRUE(h.has("1. Disc images (3)"));
    EXPECT_TRUE(h.has(c.located));
    const LoggedItem* find = find_last("Find other discs");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->enabled, c.find_enabled);
    if (c.ready == 0) {
      EXPECT_EQ(hover_tooltip("Find other discs"), "Pick one disc first, then this looks for the rest.");
    }
  }
}

// The dispatcher's set-up modals: a BIOS that needs a rebuild asks first,
// and its Generate button says why it cannot run.
TEST_F(SetupScreens, SwitchBiosAndFmvModals) {
  p.system_name = "PLAYSTATION";
  p.system_panel_offered = 1;
  init(nullptr, "good.bin");
  m->wizard_open = 0;
  launcher_model_request_bios_path(m.m, "regen.bin");
  ASSERT_EQ(m->bios_confirm_open, 1);
  frames();
  const LoggedItem* gen = find_last("Generate & rebuild\xE2\x80\xA6");
  ASSERT_NE(gen, nullptr);
  EXPECT_FALSE(gen->enabled);
  EXPECT_EQ(hover_tooltip("Generate & rebuild\xE2\x80\xA6"),
            "Generate is unavailable (project/SDK not found).\nLaunch from Hearthway, or run the game from its source "
            "tree (src/current).");
  h.click(m.m, "Cancel");
  EXPECT_EQ(m->bios_confirm_open, 0);

  // The FMV confirmation starts its job through the worker.
  p.pgo_optimize = prepare_progress;
  init("game.gba");
  m->wizard_open = 0;
  set_release(false);
  launcher_model_request_pgo_optimize(m.m);
  ASSERT_EQ(m->pgo_confirm_open, 1);
  frames();
  EXPECT_TRUE(h.has("Start training"));
  h.click(m.m, "Start training");
  EXPECT_EQ(m->pgo_confirm_open, 0);
  EXPECT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_title, "Optimize FMV Playback");
}

}  // namespace
