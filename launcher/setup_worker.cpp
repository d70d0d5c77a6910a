// The setup worker: host jobs on a thread of their own, their progress and
// results taken by the UI thread's per-frame poll.
#include "launcher/setup_worker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/util.h"

using launcher_util::copy_text;
using launcher_util::copy_text_utf8;
using launcher_util::empty;

namespace {

enum JobKind { kPrepare = 0, kRebuild = 1, kToolchain = 2, kPgo = 3, kFmvTiming = 4 };

using ToolchainFn = int (*)(int, const char*, char*, size_t, LauncherProgressFn, void*);

// One job's record, owned jointly by the worker thread and, until its result
// is taken or its model lets go of it, the list of jobs. The input fields and
// the callbacks are written before the worker starts and only read
// afterwards; the worker and the host write output_path and message until
// done is published; everything else is read and written under the record's
// own lock. Once the host's callback has returned, the worker touches
// nothing but this record, so a job that outlives its launcher run, or
// still runs while the process tears down its globals, holds all it needs.
struct PrepJob {
  std::mutex lock;
  uint32_t generation = 0;
  // The model that started the job: compared under the job list's lock,
  // never read by the worker.
  const LauncherModel* model = nullptr;
  char input_path[512] = {};
  char output_path[512] = {};
  char message[256] = {};
  char progress_text[256] = {};
  char toolchain_zip[512] = {};
  float progress = -1.0f;
  int32_t kind = 0;
  int32_t toolchain_mode = 0;
  int32_t result = 0;
  int32_t done = 0;
  int32_t progress_updated = 0;
  LauncherPrepareFn prepare = nullptr;
  LauncherJobFn prepare_progress = nullptr;
  LauncherJobFn rebuild = nullptr;
  LauncherJobFn pgo = nullptr;
  LauncherJobFn fmv_timing = nullptr;
  ToolchainFn toolchain = nullptr;
};

// The UI thread's side of the worker: the jobs whose results a model may
// still take. A job leaves the list when its result is taken or its model
// lets go of it. The worker threads never touch this record.
struct PrepState {
  std::mutex lock;  // guards jobs
  std::vector<std::shared_ptr<PrepJob>> jobs;
  std::atomic<uint32_t> generation{0};
  // The test seam's switch: starting a worker thread fails while it is set.
  std::atomic<bool> fail_thread_start{false};
};
PrepState g_prep;

// The model's running job in the list, or the list's end (the list's lock
// held).
std::vector<std::shared_ptr<PrepJob>>::iterator find_job(const LauncherModel* m) {
  return std::find_if(g_prep.jobs.begin(), g_prep.jobs.end(), [m](const std::shared_ptr<PrepJob>& j) {
    return j->model == m && j->generation == m->job_generation;
  });
}

const char* or_default(const char* text, const char* fallback) { return empty(text) ? fallback : text; }

void prep_thread_main(std::shared_ptr<PrepJob> job) {
  PrepJob& j = *job;
  j.output_path[0] = '\0';
  j.message[0] = '\0';
  int ok = 0;
  switch (j.kind) {
    case kPrepare:
      if (j.prepare_progress) {
        ok = j.prepare_progress(j.input_path, j.output_path, sizeof j.output_path, j.message, sizeof j.message,
                                prep_progress_cb, &j);
      } else if (j.prepare) {
        ok = j.prepare(j.input_path, j.output_path, sizeof j.output_path, j.message, sizeof j.message);
      } else {
        copy_text(j.message, sizeof j.message, "No prepare callback.");
      }
      break;
    case kRebuild:
    case kPgo:
    case kFmvTiming: {
      LauncherJobFn fn = j.kind == kRebuild ? j.rebuild : (j.kind == kPgo ? j.pgo : j.fmv_timing);
      if (fn) {
        ok = fn(j.input_path, j.output_path, sizeof j.output_path, j.message, sizeof j.message, prep_progress_cb, &j);
      } else {
        copy_text(j.message, sizeof j.message,
                  j.kind == kRebuild
                      ? "No rebuild callback."
                      : (j.kind == kPgo ? "No PGO optimize callback." : "No FMV timing optimize callback."));
      }
      break;
    }
    case kToolchain:
      if (j.toolchain) {
        ok = j.toolchain(j.toolchain_mode, j.toolchain_zip[0] ? j.toolchain_zip : nullptr, j.message, sizeof j.message,
                         prep_progress_cb, &j);
        if (ok) copy_text(j.output_path, sizeof j.output_path, "ok");
      } else {
        copy_text(j.message, sizeof j.message, "No toolchain ensure callback.");
      }
      break;
    default: break;
  }
  // A host may fill its buffers to the brim without a terminator.
  j.output_path[sizeof j.output_path - 1] = '\0';
  j.message[sizeof j.message - 1] = '\0';
  std::lock_guard<std::mutex> lock(j.lock);
  j.result = ok ? 1 : 0;
  j.done = 1;
}

struct JobStart {
  int kind = 0;
  std::string input;
  const char* title = "";
  const char* message = "";
  int toolchain_mode = 0;
  const char* toolchain_zip = nullptr;
};

// The common start of every job: a fresh record, the model's job state, and
// the worker thread.
bool start_job(LauncherModel* m, const JobStart& s) {
  auto job = std::make_shared<PrepJob>();
  job->generation = g_prep.generation.fetch_add(1) + 1;
  job->model = m;
  job->kind = s.kind;
  copy_text(job->input_path, sizeof job->input_path, s.input.c_str());
  job->toolchain_mode = s.toolchain_mode;
  copy_text(job->toolchain_zip, sizeof job->toolchain_zip, s.toolchain_zip);
  job->prepare = m->prepare;
  job->prepare_progress = m->prepare_progress;
  job->rebuild = m->rebuild;
  job->pgo = m->pgo_optimize;
  job->fmv_timing = m->fmv_timing;
  job->toolchain = m->toolchain_ensure;

  m->job_running = 1;
  m->job_pulse = 0.0f;
  m->job_progress = -1.0f;
  m->job_generation = job->generation;
  m->setup_error[0] = '\0';
  copy_text_utf8(m->job_title, sizeof m->job_title, s.title);
  copy_text_utf8(m->job_message, sizeof m->job_message, s.message);
  {
    std::lock_guard<std::mutex> lock(g_prep.lock);
    g_prep.jobs.push_back(job);
  }
  try {
    if (g_prep.fail_thread_start.load())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(prep_thread_main, job).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(g_prep.lock);
      g_prep.jobs.erase(std::remove(g_prep.jobs.begin(), g_prep.jobs.end(), job), g_prep.jobs.end());
    }
    m->job_running = 0;
    m->job_message[0] = '\0';
    copy_text(m->setup_error, sizeof m->setup_error, "Failed to start prepare thread.");
    return false;
  }
  return true;
}

void start_rebuild_job(LauncherModel* m) {
  JobStart s;
  s.kind = kRebuild;
  s.input = m->rom_path;
  s.message = or_default(m->rebuild_running_text, "Building game\xE2\x80\xA6");
  start_job(m, s);
}

// A tentative BIOS switch becomes the BIOS in use.
void keep_tentative_bios(LauncherModel* m) {
  if (m->bios_previous_saved) {
    m->bios_previous_saved = 0;
    m->bios_pending_path[0] = '\0';
    lm_persist_setup_sidecars(m);
  }
}

// A tentative BIOS switch is undone.
void revert_tentative_bios(LauncherModel* m) {
  if (!m->bios_previous_saved) return;
  copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  m->bios_previous_saved = 0;
  m->bios_pending_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

bool update_pending(const LauncherModel* m) { return m->toolchain_update_available && !m->toolchain_update_skipped; }

bool hex64(const char* s) {
  if (!s || std::strlen(s) != 64) return false;
  for (const char* p = s; *p; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

void setup_worker_fail_thread_start(bool fail) { g_prep.fail_thread_start.store(fail); }

extern "C" {

void prep_progress_cb(void* context, float fraction, const char* text) {
  if (!context) return;
  PrepJob* j = static_cast<PrepJob*>(context);
  std::lock_guard<std::mutex> lock(j->lock);
  j->progress = fraction;
  if (text && *text) copy_text_utf8(j->progress_text, sizeof j->progress_text, text);
  j->progress_updated = 1;
}

int launcher_model_toolchain_download_available(const LauncherModel* m) {
  return (m && m->toolchain_info && !empty(m->toolchain_info->pinned_version) &&
          hex64(m->toolchain_info->pinned_sha256))
             ? 1
             : 0;
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_running || !(m->prepare || m->prepare_progress) || empty(path)) return;
  const std::string input = path;  // path may point into the model
  if (input != m->rom_path) launcher_model_set_rom(m, input.c_str());
  lm_persist_setup_sidecars(m);
  JobStart s;
  s.kind = kPrepare;
  s.input = input;
  s.message = or_default(m->prepare_running_text, "Preparing disc image\xE2\x80\xA6");
  start_job(m, s);
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_running || !m->rebuild) return;
  if (!m->rom_path[0]) {
    copy_text(m->setup_error, sizeof m->setup_error, "Select a ROM before rebuilding.");
    return;
  }
  start_rebuild_job(m);
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m) return;
  m->pgo_confirm_open = 0;
  if (m->job_running || !m->pgo_optimize) return;
  if (!m->rom_path[0]) {
    copy_text(m->setup_error, sizeof m->setup_error, "Select a disc image before optimizing FMV.");
    return;
  }
  JobStart s;
  s.kind = kPgo;
  s.input = m->rom_path;
  s.title = "Optimize FMV Playback";
  s.message = or_default(m->pgo_running_text,
                         "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6");
  start_job(m, s);
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m) return;
  m->fmv_timing_confirm_open = 0;
  if (m->job_running || !m->fmv_timing) return;
  if (!m->rom_path[0]) {
    copy_text(m->setup_error, sizeof m->setup_error, "Select a disc image before applying FMV timing.");
    return;
  }
  JobStart s;
  s.kind = kFmvTiming;
  s.input = m->rom_path;
  s.title = "Apply FMV Timing Opt";
  s.message = or_default(m->fmv_timing_running_text, "Regenerating sources and rebuilding\xE2\x80\xA6");
  start_job(m, s);
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_running) return;
  if (!m->toolchain_step) {
    m->toolchain_ready = 1;
    m->wizard_step = 1;
    return;
  }
  const bool pending = update_pending(m);
  if (!pending && (m->toolchain_ready || (m->toolchain_check && m->toolchain_check(m)))) {
    m->toolchain_ready = 1;
    copy_text(m->job_message, sizeof m->job_message, "Using existing portable toolchain.");
    m->wizard_step = 1;
    m->setup_error[0] = '\0';
    return;
  }
  if (!m->toolchain_ensure) {
    copy_text(m->setup_error, sizeof m->setup_error, "Toolchain install is not available in this build.");
    return;
  }
  JobStart s;
  s.kind = kToolchain;
  s.title = pending ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
  if (m->toolchain_auto_download) {
    // A download is only made of the release the host pins, whose archive
    // it checks against the SHA-256 it names.
    if (!launcher_model_toolchain_download_available(m)) {
      copy_text(m->setup_error, sizeof m->setup_error,
                "Automatic download is unavailable: this build names no pinned toolchain release and checksum.");
      return;
    }
    s.toolchain_mode = pending ? 2 : 1;
    s.message = pending ? "Downloading toolchain update\xE2\x80\xA6" : "Downloading portable cmake/clang\xE2\x80\xA6";
  } else {
    if (!m->toolchain_zip_path[0]) {
      copy_text(m->setup_error, sizeof m->setup_error,
                "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
      return;
    }
    s.toolchain_mode = 0;
    s.toolchain_zip = m->toolchain_zip_path;
    s.message = "Installing toolchain from zip\xE2\x80\xA6";
  }
  start_job(m, s);
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_running) return;
  m->job_pulse = m->job_pulse + 0.02f > 1.0f ? 0.0f : m->job_pulse + 0.02f;

  std::shared_ptr<PrepJob> job;
  {
    std::lock_guard<std::mutex> lock(g_prep.lock);
    auto it = find_job(m);
    if (it == g_prep.jobs.end()) return;
    job = *it;
  }
  int kind = 0, result = 0;
  char out[512], msg[256];
  {
    PrepJob& j = *job;
    std::lock_guard<std::mutex> lock(j.lock);
    if (j.progress_updated) {
      if (j.progress >= 0.0f) m->job_progress = j.progress;
      if (j.progress_text[0]) copy_text_utf8(m->job_message, sizeof m->job_message, j.progress_text);
      j.progress_updated = 0;
    }
    if (!j.done) return;
    kind = j.kind;
    result = j.result;
    copy_text(out, sizeof out, j.output_path);
    copy_text_utf8(msg, sizeof msg, j.message);
  }
  {
    std::lock_guard<std::mutex> lock(g_prep.lock);
    g_prep.jobs.erase(std::remove(g_prep.jobs.begin(), g_prep.jobs.end(), job), g_prep.jobs.end());
    job->model = nullptr;
  }
  m->job_running = 0;
  m->job_progress = -1.0f;

  if (kind == kToolchain) {
    m->job_title[0] = '\0';
    if (result) {
      m->toolchain_update_skipped = 0;
      m->toolchain_ready = 1;
      m->toolchain_update_available = 0;
      copy_text(m->job_message, sizeof m->job_message, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
      m->wizard_step = 1;
      m->setup_error[0] = '\0';
    } else {
      m->job_message[0] = '\0';
      copy_text_utf8(m->setup_error, sizeof m->setup_error, msg[0] ? msg : "Toolchain install failed.");
    }
    return;
  }

  if (result && out[0] && (kind == kRebuild || kind == kPgo || kind == kFmvTiming)) {
    copy_text(m->relaunch_exe, sizeof m->relaunch_exe, out);
    keep_tentative_bios(m);
    m->bios_reopen_wizard = 0;
    lm_persist_setup_sidecars(m);
    m->build_done = 1;
    const char* done = nullptr;
    const char* restart = nullptr;
    if (kind == kRebuild) {
      done = or_default(m->rebuild_done_text, "Build complete.");
      restart = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    } else if (kind == kPgo) {
      done = or_default(m->pgo_done_text, "FMV optimize complete.");
      restart = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    } else {
      done = or_default(m->fmv_timing_done_text, "FMV timing applied.");
      restart = "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6";
    }
    copy_text_utf8(m->job_message, sizeof m->job_message, done);
    m->setup_error[0] = '\0';
    if (m->relaunch_after_build) {
      copy_text(m->job_message, sizeof m->job_message, restart);
      m->action = 3;
    }
    return;
  }

  if (result && out[0] && kind == kPrepare) {
    launcher_model_set_rom(m, out);
    m->setup_error[0] = '\0';
    if (!m->build_after_prepare || !m->rebuild) {
      keep_tentative_bios(m);
      m->bios_reopen_wizard = 0;
      m->build_done = 1;
      copy_text_utf8(m->job_message, sizeof m->job_message, or_default(m->prepare_done_text, "Disc ready."));
    } else {
      // The tentative BIOS stays pending until the build ends.
      start_rebuild_job(m);
    }
    return;
  }

  revert_tentative_bios(m);
  m->job_message[0] = '\0';
  const char* fallback = kind == kPrepare   ? "Disc prepare failed."
                         : kind == kRebuild ? "Rebuild failed."
                         : kind == kPgo     ? "FMV optimize failed."
                                            : "FMV timing apply failed.";
  copy_text_utf8(m->setup_error, sizeof m->setup_error, msg[0] ? msg : fallback);
  if (m->bios_reopen_wizard || m->build_required) {
    m->wizard_open = 1;
    m->wizard_step = 1;
  }
  m->bios_reopen_wizard = 0;
}

void launcher_model_release_job(LauncherModel* m) {
  if (!m) return;
  {
    std::lock_guard<std::mutex> lock(g_prep.lock);
    g_prep.jobs.erase(std::remove_if(g_prep.jobs.begin(), g_prep.jobs.end(),
                                     [m](const std::shared_ptr<PrepJob>& j) { return j->model == m; }),
                      g_prep.jobs.end());
  }
  m->job_running = 0;
  m->job_generation = 0;
}

}  // extern "C"
