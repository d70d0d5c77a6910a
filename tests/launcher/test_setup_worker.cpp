// The setup worker against fake host jobs that the test steps through:
// progress, results, the prepare-then-rebuild chain, a tentative BIOS put
// back after a failed job, and jobs that outlive their launcher run or the
// process. Also built under ThreadSanitizer (setup_worker_threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/setup_worker.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

unsigned next_script_id() {
  static std::atomic<unsigned> n{0};
  return ++n;
}

// A fake host job: reports each step's progress, then waits until the test
// releases that step; finally writes its output and message.
struct Script {
  unsigned id = next_script_id();  // tells a script from the one it replaced
  std::vector<std::pair<float, std::string>> steps;
  int ok = 1;
  std::string out, message;
  // Recorded by the host.
  int calls = 0;
  std::string input;
  int mode = -1;
  std::string archive;
  bool archive_null = false;
  // Steps released by the test.
  int released = 0;
  // The worker thread that ran the job has ended, after all the launcher
  // does once the job returns.
  bool thread_ended = false;
};

// The fake host's state. A real host's lives as long as its process, and so
// does this one's: a job still running when a test or the process ends may
// still read it.
struct Host {
  std::mutex mu;
  std::condition_variable cv;
  Script prepare, rebuild, toolchain;
  int threads = 0;  // worker threads that entered the host and have not ended
};
Host& g_host = *new Host;
std::mutex& g_mu = g_host.mu;
std::condition_variable& g_cv = g_host.cv;
Script& g_prepare = g_host.prepare;
Script& g_rebuild = g_host.rebuild;
Script& g_toolchain = g_host.toolchain;

// Counts the worker thread that runs a host job until it ends, and then
// marks its script (unless the test has replaced the script since).
struct ThreadEnd {
  Script* script = nullptr;
  unsigned id = 0;
  void enter(Script& s) {
    std::lock_guard<std::mutex> lock(g_mu);
    script = &s;
    id = s.id;
    ++g_host.threads;
  }
  ~ThreadEnd() {
    if (!script) return;
    std::lock_guard<std::mutex> lock(g_mu);
    if (script->id == id) script->thread_ended = true;
    --g_host.threads;
    g_cv.notify_all();
  }
};

int run_script(Script& s, const char* in, char* out, size_t out_size, char* msg, size_t msg_size,
               LauncherProgressFn progress, void* ctx) {
  thread_local ThreadEnd thread_end;  // each job runs on a thread of its own
  thread_end.enter(s);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    ++s.calls;
    s.input = in ? in : "";
  }
  const size_t n = [&] {
    std::lock_guard<std::mutex> lock(g_mu);
    return s.steps.size();
  }();
  for (size_t i = 0; i < n; ++i) {
    std::pair<float, std::string> step;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      step = s.steps[i];
    }
    if (progress) progress(ctx, step.first, step.second.c_str());
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait(lock, [&] { return s.released > static_cast<int>(i); });
  }
  std::lock_guard<std::mutex> lock(g_mu);
  if (out) std::snprintf(out, out_size, "%s", s.out.c_str());
  std::snprintf(msg, msg_size, "%s", s.message.c_str());
  return s.ok;
}

int prepare_job(const char* in, char* out, size_t os, char* msg, size_t ms, LauncherProgressFn p, void* c) {
  return run_script(g_prepare, in, out, os, msg, ms, p, c);
}
int simple_prepare(const char* in, char* out, size_t os, char* msg, size_t ms) {
  return run_script(g_prepare, in, out, os, msg, ms, nullptr, nullptr);
}
int rebuild_job(const char* in, char* out, size_t os, char* msg, size_t ms, LauncherProgressFn p, void* c) {
  return run_script(g_rebuild, in, out, os, msg, ms, p, c);
}
int toolchain_job(int mode, const char* archive, char* msg, size_t ms, LauncherProgressFn p, void* c) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_toolchain.mode = mode;
    g_toolchain.archive_null = archive == nullptr;
    g_toolchain.archive = archive ? archive : "";
  }
  return run_script(g_toolchain, nullptr, nullptr, 0, msg, ms, p, c);
}

int toolchain_missing(void*) { return 0; }

int scripted_verify(const char* path, KilnLauncherCBiosVerify* out) {
  const std::string p = path ? path : "";
  out->ok = p.find("good") != std::string::npos || p.find("regen") != std::string::npos;
  out->needs_regen = p.find("regen") != std::string::npos;
  return 1;
}

void release(Script& s, int steps = 1000) {
  std::lock_guard<std::mutex> lock(g_mu);
  s.released += steps;
  g_cv.notify_all();
}

// Waits until the thread that ran the script's job has ended: its result is
// published and the launcher is done with the job.
void wait_thread_ended(Script& s) {
  std::unique_lock<std::mutex> lock(g_mu);
  ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [&] { return s.thread_ended; }))
      << "the worker thread of the host's job did not end within 60 s";
}

// Once armed, lets the host's job go during the process's own tear-down and
// holds the exit until the job's worker thread has ended. This file comes
// before the launcher library in the link, so its globals are set up before
// the library's and torn down after them: the job returns and its worker
// finishes while the launcher's globals are already gone.
struct ReleaseAtExit {
  bool armed = false;
  ~ReleaseAtExit() {
    if (!armed) return;
    std::unique_lock<std::mutex> lock(g_mu);
    g_prepare.released += 1000;
    g_cv.notify_all();
    if (!g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_prepare.thread_ended; })) {
      std::fputs("the setup job's worker thread did not end at process exit\n", stderr);
      std::_Exit(3);
    }
  }
} g_release_at_exit;

// A fresh script for each given, once no worker thread runs a host job any
// more (a finished job's thread may still be ending).
void reset_scripts(std::initializer_list<Script*> scripts) {
  std::unique_lock<std::mutex> lock(g_mu);
  ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [] { return g_host.threads == 0; }))
      << g_host.threads << " worker threads of host jobs still running after 60 s";
  for (Script* sc : scripts) *sc = Script{};
}

// Polls the model, as the wizard does once a frame, until pred holds.
bool poll_until(LauncherModel* m, const std::function<bool()>& pred) {
  for (int i = 0; i < 20000; ++i) {
    launcher_model_poll_prepare_disc(m);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class SetupWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_scripts({&g_prepare, &g_rebuild, &g_toolchain});
    for (const char* n : {"game.gba", "prepared.gba", "good.bin", "regen.bin"})
      lt::write_bytes(dir.path() / n, lt::image(16384, 3));
    p.title = "Thornwick: Emberfall";
    p.system_name = "GAME BOY ADVANCE";
    p.setup_jobs_offered = 1;
    p.system_panel_offered = 1;
    p.bios_verify = scripted_verify;
    p.prepare_progress = prepare_job;
    p.rebuild = rebuild_job;
    s.window_scale = 3;
  }
  void TearDown() override {
    // Never leave a fake host waiting, nor a job running into the next test.
    for (Script* sc : {&g_prepare, &g_rebuild, &g_toolchain}) release(*sc);
    EXPECT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; })) << "the model's job did not finish";
    reset_scripts({});
    for (lt::Model* mm : {&m, &other}) launcher_model_release_job(mm->m);
    setup_worker_fail_thread_start(false);
  }
  void init(const char* rom = "game.gba") {
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("good.bin").c_str());
    ASSERT_EQ(launcher_model_init(m.m, &s, &p, rom), 1);
  }
  // Starts a job, lets its run end while the host's job is under way and
  // exits the process (in a death test's child).
  void exit_while_a_job_runs(bool returns_during_exit) {
    g_prepare.steps = {{0.5f, "working"}};
    init();
    launcher_model_start_prepare_disc(m.m, "game.gba");
    if (!poll_until(m.m, [&] { return std::string(m->job_message) == "working"; })) {
      std::fputs("the job never reported its progress\n", stderr);
      std::_Exit(2);
    }
    launcher_model_release_job(m.m);
    g_release_at_exit.armed = returns_during_exit;
    // The child's own folder goes; the fixture's tear-down never runs.
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir.path(), ec);
    std::exit(0);
  }
  std::string full(const char* name) const { return fs::canonical(dir.path() / name).string(); }

  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  LauncherProfile p = lt::zero_profile();
  LauncherSettings s = lt::zero_settings();
  lt::Model m, other;
};

TEST_F(SetupWorker, ProgressReachesTheModelAndTheResultSelectsTheDisc) {
  g_prepare.steps = {{0.25f, "Converting tracks\xE2\x80\xA6"}, {-1.0f, "Checking digests"}};
  g_prepare.out = dir.str("prepared.gba");
  p.prepare_done_text = "Disc converted.";
  init();
  launcher_model_start_prepare_disc(m.m, "game.gba");
  ASSERT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_message, "Preparing disc image\xE2\x80\xA6");
  EXPECT_EQ(m->job_progress, -1.0f);
  EXPECT_EQ(launcher_model_can_launch(m.m), 0);

  ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->job_message) == "Converting tracks\xE2\x80\xA6"; }));
  EXPECT_FLOAT_EQ(m->job_progress, 0.25f);
  EXPECT_GT(m->job_pulse, 0.0f);
  release(g_prepare, 1);
  // A report without a fraction keeps the bar where it was but shows its text.
  ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->job_message) == "Checking digests"; }));
  EXPECT_FLOAT_EQ(m->job_progress, 0.25f);
  EXPECT_EQ(m->job_running, 1);

  release(g_prepare);
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(m->job_progress, -1.0f);
  EXPECT_EQ(std::string(m->rom_path), full("prepared.gba"));
  EXPECT_EQ(g_prepare.input, "game.gba");
  EXPECT_EQ(m->build_done, 1);
  EXPECT_STREQ(m->job_message, "Disc converted.");
  EXPECT_STREQ(m->setup_error, "");
}

TEST_F(SetupWorker, PulseAdvancesAndWraps) {
  g_prepare.steps = {{-1.0f, "Working"}};
  init();
  launcher_model_start_prepare_disc(m.m, "game.gba");
  float last = 0.0f;
  bool wrapped = false;
  for (int i = 0; i < 60; ++i) {
    launcher_model_poll_prepare_disc(m.m);
    ASSERT_LE(m->job_pulse, 1.0f);
    if (m->job_pulse < last) wrapped = true;
    last = m->job_pulse;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(m->job_progress, -1.0f);
}

TEST_F(SetupWorker, PrepareChainsIntoRebuildWithoutGoingIdle) {
  for (bool relaunch : {false, true}) {
    SCOPED_TRACE(relaunch ? "relaunch after build" : "stay");
    reset_scripts({&g_prepare, &g_rebuild});
    g_prepare.out = dir.str("prepared.gba");
    g_rebuild.steps = {{0.5f, "Compiling"}};
    g_rebuild.out = dir.str("game_rebuilt");
    p.build_after_prepare = 1;
    p.relaunch_after_build = relaunch;
    init();
    launcher_model_start_prepare_disc(m.m, "game.gba");
    ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->rom_path) == full("prepared.gba"); }));
    // The prepare's result is taken and the rebuild runs at once.
    EXPECT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->job_message, "Building game\xE2\x80\xA6");
    EXPECT_EQ(m->build_done, 0);
    ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->job_message) == "Compiling"; }));
    EXPECT_EQ(g_rebuild.input, full("prepared.gba"));
    release(g_rebuild);
    ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
    EXPECT_EQ(std::string(m->relaunch_exe), dir.str("game_rebuilt"));
    EXPECT_EQ(m->build_done, 1);
    EXPECT_STREQ(m->job_message, relaunch ? "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6" : "Build complete.");
    EXPECT_EQ(m->action, relaunch ? 3 : 0);
  }
}

TEST_F(SetupWorker, FailedJobPutsTheTentativeBiosBack) {
  g_prepare.ok = 0;
  g_prepare.message = "The converter stopped.";
  init();
  ASSERT_EQ(m->bios_ok, 1);
  const std::string before = m->settings.bios_path;
  // Inside the wizard a BIOS that needs a rebuild is taken tentatively.
  m->wizard_open = 1;
  m->wizard_step = 1;
  launcher_model_request_bios_path(m.m, "regen.bin");
  ASSERT_EQ(std::string(m->settings.bios_path), full("regen.bin"));
  ASSERT_EQ(m->bios_previous_saved, 1);
  ASSERT_EQ(launcher_model_can_start_bios_regen(m.m), 1);
  launcher_model_setup_start_bios_regen(m.m);
  ASSERT_EQ(m->job_running, 1);
  EXPECT_EQ(m->wizard_open, 0);

  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(std::string(m->settings.bios_path), before);
  EXPECT_EQ(m->bios_previous_saved, 0);
  EXPECT_EQ(m->bios_needs_regen, 0);
  EXPECT_STREQ(m->setup_error, "The converter stopped.");
  EXPECT_STREQ(m->job_message, "");
  // The wizard comes back on its BIOS and disc page.
  EXPECT_EQ(m->wizard_open, 1);
  EXPECT_EQ(m->wizard_step, 1);
  EXPECT_EQ(m->bios_reopen_wizard, 0);
}

TEST_F(SetupWorker, SuccessfulRebuildKeepsTheTentativeBios) {
  g_prepare.out = dir.str("prepared.gba");
  g_rebuild.out = dir.str("game_rebuilt");
  p.build_after_prepare = 1;
  init();
  m->wizard_open = 1;
  launcher_model_request_bios_path(m.m, "regen.bin");
  launcher_model_setup_start_bios_regen(m.m);
  ASSERT_EQ(m->job_running, 1);
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(std::string(m->settings.bios_path), full("regen.bin"));
  EXPECT_EQ(m->bios_previous_saved, 0);
  EXPECT_STREQ(m->bios_pending_path, "");
  EXPECT_STREQ(m->job_message, "Build complete.");
}

// Outcomes of a finished job without a usable result: the error line shows
// the host's message, else the job's own.
TEST_F(SetupWorker, FailuresAndEmptyResults) {
  struct Case {
    const char* name;
    int kind;  // 0 prepare, 1 rebuild
    int ok;
    const char* out;
    const char* message;
    const char* error;
  } const cases[] = {
      {"prepare ok without output", 0, 1, "", "", "Disc prepare failed."},
      {"prepare ok without output, host text", 0, 1, "", "Nothing to convert.", "Nothing to convert."},
      {"prepare failed", 0, 0, "prepared.gba", "", "Disc prepare failed."},
      {"rebuild failed", 1, 0, "", "", "Rebuild failed."},
      {"rebuild failed with text", 1, 0, "", "clang: error", "clang: error"},
      {"rebuild ok without output", 1, 1, "", "", "Rebuild failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script& sc = c.kind == 0 ? g_prepare : g_rebuild;
    reset_scripts({&sc});
    sc.ok = c.ok;
    sc.out = c.out[0] ? dir.str(c.out) : "";
    sc.message = c.message;
    init();
    if (c.kind == 0) {
      launcher_model_start_prepare_disc(m.m, "game.gba");
    } else {
      launcher_model_start_rebuild(m.m);
    }
    ASSERT_EQ(m->job_running, 1);
    ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
    EXPECT_STREQ(m->setup_error, c.error);
    EXPECT_STREQ(m->job_message, "");
    EXPECT_EQ(m->build_done, 0);
    EXPECT_EQ(m->relaunch_exe[0], '\0');
  }
}

// Starters that refuse: nothing starts and the error line says why (or
// stays empty where nothing was asked for).
TEST_F(SetupWorker, StartersThatRefuse) {
  struct Case {
    const char* name;
    std::function<void(LauncherProfile&)> profile;
    const char* rom;
    std::function<void(LauncherModel*)> start;
    const char* error;
  } const cases[] = {
      {"prepare without callbacks", [](LauncherProfile& q) { q.prepare_progress = nullptr; }, "game.gba",
       [](LauncherModel* mm) { launcher_model_start_prepare_disc(mm, "game.gba"); }, ""},
      {"prepare with an empty path", [](LauncherProfile&) {}, "game.gba",
       [](LauncherModel* mm) { launcher_model_start_prepare_disc(mm, ""); }, ""},
      {"rebuild without callback", [](LauncherProfile& q) { q.rebuild = nullptr; }, "game.gba",
       [](LauncherModel* mm) { launcher_model_start_rebuild(mm); }, ""},
      {"rebuild without ROM", [](LauncherProfile&) {}, nullptr,
       [](LauncherModel* mm) { launcher_model_start_rebuild(mm); }, "Select a ROM before rebuilding."},
      {"PGO without disc", [](LauncherProfile& q) { q.pgo_optimize = rebuild_job; }, nullptr,
       [](LauncherModel* mm) { launcher_model_pgo_confirm_accept(mm); }, "Select a disc image before optimizing FMV."},
      {"FMV timing without disc", [](LauncherProfile& q) { q.fmv_timing = rebuild_job; }, nullptr,
       [](LauncherModel* mm) { launcher_model_fmv_timing_confirm_accept(mm); },
       "Select a disc image before applying FMV timing."},
      {"toolchain without ensure callback",
       [](LauncherProfile& q) {
         q.toolchain_step = 1;
         q.toolchain_check = toolchain_missing;
       },
       "game.gba", [](LauncherModel* mm) { launcher_model_start_ensure_toolchain(mm); },
       "Toolchain install is not available in this build."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p = lt::zero_profile();
    SetUp();
    c.profile(p);
    std::error_code ec;
    fs::remove(dir.path() / "rom.cfg", ec);  // no ROM remembered from an earlier case
    init(c.rom);
    m->pgo_confirm_open = m->fmv_timing_confirm_open = 1;
    c.start(m.m);
    EXPECT_EQ(m->job_running, 0);
    EXPECT_STREQ(m->setup_error, c.error);
  }
  // The confirmations close when accepted, whatever follows.
  EXPECT_EQ(m->pgo_confirm_open, 1);  // the last case accepted neither
  launcher_model_pgo_confirm_accept(m.m);
  EXPECT_EQ(m->pgo_confirm_open, 0);
}

TEST_F(SetupWorker, OneJobAtATime) {
  g_prepare.steps = {{0.1f, "first"}};
  init();
  launcher_model_start_prepare_disc(m.m, "game.gba");
  ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->job_message) == "first"; }));
  launcher_model_start_prepare_disc(m.m, "prepared.gba");
  launcher_model_start_rebuild(m.m);
  EXPECT_STREQ(m->rom_path, "game.gba");
  release(g_prepare);
  wait_thread_ended(g_prepare);
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  std::lock_guard<std::mutex> lock(g_mu);
  EXPECT_EQ(g_prepare.calls, 1);
  EXPECT_EQ(g_rebuild.calls, 0);
}

TEST_F(SetupWorker, SimplePrepareAndAFailedThreadStart) {
  p.prepare_progress = nullptr;
  p.prepare = simple_prepare;
  g_prepare.out = dir.str("prepared.gba");
  init();
  setup_worker_fail_thread_start(true);
  launcher_model_start_prepare_disc(m.m, "game.gba");
  EXPECT_EQ(m->job_running, 0);
  EXPECT_STREQ(m->setup_error, "Failed to start prepare thread.");
  EXPECT_STREQ(m->job_message, "");
  setup_worker_fail_thread_start(false);
  launcher_model_start_prepare_disc(m.m, "game.gba");
  ASSERT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->setup_error, "");
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(std::string(m->rom_path), full("prepared.gba"));
  EXPECT_STREQ(m->job_message, "Disc ready.");
}

TEST_F(SetupWorker, PollFromAnotherModelLeavesTheJob) {
  g_prepare.out = dir.str("prepared.gba");
  init();
  ASSERT_EQ(launcher_model_init(other.m, &s, &p, "game.gba"), 1);
  launcher_model_start_prepare_disc(m.m, "game.gba");
  wait_thread_ended(g_prepare);  // the job's result is there to take
  // The other model thinks it runs a job too (it never started one).
  other->job_running = 1;
  other->job_generation = m->job_generation;
  for (int i = 0; i < 3; ++i) launcher_model_poll_prepare_disc(other.m);
  EXPECT_EQ(other->job_running, 1);
  EXPECT_STREQ(other->rom_path, "game.gba");
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(std::string(m->rom_path), full("prepared.gba"));
}

// A job still running when its launcher run ends finishes into its own
// record: the next run's job, even in a model at the same address, never
// sees its result.
TEST_F(SetupWorker, StrayJobFromAnEndedRunNeverLandsInTheNext) {
  g_prepare.steps = {{0.5f, "old run"}};
  g_prepare.out = dir.str("prepared.gba");
  g_prepare.message = "old";
  init();
  launcher_model_start_prepare_disc(m.m, "game.gba");
  ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->job_message) == "old run"; }));
  launcher_model_release_job(m.m);  // the run ends

  // The next run in the same memory starts a rebuild.
  g_rebuild.steps = {{0.5f, "new run"}};
  g_rebuild.out = dir.str("game_rebuilt");
  init();
  launcher_model_start_rebuild(m.m);
  ASSERT_TRUE(poll_until(m.m, [&] { return std::string(m->job_message) == "new run"; }));
  release(g_prepare);
  wait_thread_ended(g_prepare);  // the stray job's result is published
  for (int i = 0; i < 3; ++i) launcher_model_poll_prepare_disc(m.m);
  EXPECT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_message, "new run");
  EXPECT_STREQ(m->rom_path, "game.gba");
  release(g_rebuild);
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(std::string(m->relaunch_exe), dir.str("game_rebuilt"));
  EXPECT_STREQ(m->job_message, "Build complete.");
}

// A job still running when its launcher run ends, and its model is freed,
// keeps reporting into its own record and finishes on its own; a later run
// starts and finishes a job of its own as usual.
TEST_F(SetupWorker, JobRunningWhenTheRunEndsFinishesOnItsOwn) {
  g_prepare.steps = {{0.25f, "before the end"}, {0.75f, "after the end"}};
  g_prepare.out = dir.str("prepared.gba");
  {
    lt::Model run;
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", dir.str("good.bin").c_str());
    ASSERT_EQ(launcher_model_init(run.m, &s, &p, "game.gba"), 1);
    launcher_model_start_prepare_disc(run.m, "game.gba");
    ASSERT_TRUE(poll_until(run.m, [&] { return std::string(run->job_message) == "before the end"; }));
    launcher_model_release_job(run.m);  // the run ends, as the run window's does
    EXPECT_EQ(run->job_running, 0);
  }
  release(g_prepare);  // the host reports once more and returns
  wait_thread_ended(g_prepare);

  g_rebuild.out = dir.str("game_rebuilt");
  init();
  EXPECT_STREQ(m->rom_path, "game.gba");  // the stray prepare selected nothing
  launcher_model_start_rebuild(m.m);
  ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
  EXPECT_EQ(std::string(m->relaunch_exe), dir.str("game_rebuilt"));
  std::lock_guard<std::mutex> lock(g_mu);
  EXPECT_EQ(g_prepare.calls, 1);
  EXPECT_EQ(g_rebuild.calls, 1);
}

// The process exits while a job runs: with the host's job still under way,
// and with the job returning while the process tears its globals down. The
// process ends with its own exit code and nothing on its error stream.
TEST_F(SetupWorker, JobRunningAtProcessExitEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool returns_during_exit : {false, true}) {
    SCOPED_TRACE(returns_during_exit ? "the job returns during the exit" : "the job still runs after the exit");
    EXPECT_EXIT(exit_while_a_job_runs(returns_during_exit), ::testing::ExitedWithCode(0), "^$");
  }
}

const char kPin[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST_F(SetupWorker, ToolchainJobs) {
  struct Case {
    const char* name;
    bool pinned;
    bool ready;
    bool update;
    bool auto_download;
    const char* zip;
    int ok;
    // Expected: a job with this mode (-1: none), its title, the error line
    // and wizard step afterwards.
    int mode;
    const char* title;
    const char* error;
    int step;
  } const cases[] = {
      {"download, pinned", true, false, false, true, "", 1, 1, "Installing build tools\xE2\x80\xA6", "", 1},
      {"update, pinned", true, true, true, true, "", 1, 2, "Updating build tools\xE2\x80\xA6", "", 1},
      {"download without a pin", false, false, false, true, "", 1, -1, "",
       "Automatic download is unavailable: this build names no pinned toolchain release and checksum.", 0},
      {"from a zip", false, false, false, false, "tools.zip", 1, 0, "Installing build tools\xE2\x80\xA6", "", 1},
      {"no zip", false, false, false, false, "", 1, -1, "",
       "Select a cmake-clang-v1 toolchain zip, or enable automatic download.", 0},
      {"ready, no update", false, true, false, false, "", 1, -1, "", "", 1},
      {"install fails", true, false, false, true, "", 0, 1, "Installing build tools\xE2\x80\xA6",
       "Toolchain install failed.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_scripts({&g_toolchain});
    g_toolchain.ok = c.ok;
    LauncherToolchainInfo info{};
    info.installed_version = c.ready ? "v1" : "";
    info.latest_version = "v2";
    info.update_available = c.update;
    info.pinned_version = c.pinned ? "v2" : nullptr;
    info.pinned_sha256 = c.pinned ? kPin : nullptr;
    p.toolchain_step = 1;
    p.toolchain_check = toolchain_missing;
    p.toolchain_ensure = toolchain_job;
    p.toolchain_info = &info;
    init();
    m->toolchain_ready = c.ready;
    m->toolchain_auto_download = c.auto_download;
    std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", c.zip);
    EXPECT_EQ(launcher_model_toolchain_download_available(m.m), c.pinned ? 1 : 0);
    launcher_model_start_ensure_toolchain(m.m);
    if (c.mode < 0) {
      EXPECT_EQ(m->job_running, 0);
    } else {
      ASSERT_EQ(m->job_running, 1);
      EXPECT_STREQ(m->job_title, c.title);
      ASSERT_TRUE(poll_until(m.m, [&] { return m->job_running == 0; }));
      std::lock_guard<std::mutex> lock(g_mu);
      EXPECT_EQ(g_toolchain.mode, c.mode);
      EXPECT_EQ(g_toolchain.archive_null, c.zip[0] == '\0');
      EXPECT_EQ(g_toolchain.archive, c.zip);
      EXPECT_STREQ(m->job_title, "");
    }
    EXPECT_STREQ(m->setup_error, c.error);
    EXPECT_EQ(m->wizard_step, c.step);
    if (c.step == 1 && c.mode >= 0) {
      EXPECT_STREQ(m->job_message, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
      EXPECT_EQ(m->toolchain_ready, 1);
      EXPECT_EQ(m->toolchain_update_available, 0);
    }
  }
  // A pin whose checksum is not 64 hex digits is no pin.
  LauncherToolchainInfo bad{};
  bad.pinned_version = "v2";
  bad.pinned_sha256 = "abc";
  p.toolchain_info = &bad;
  init();
  EXPECT_EQ(launcher_model_toolchain_download_available(m.m), 0);
}

}  // namespace
