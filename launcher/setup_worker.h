// The setup worker: one host job at a time (prepare a disc, rebuild the
// game, optimise video playback, install the build tools) on a thread of its
// own, with its progress and result handed to the UI thread by a per-frame
// poll.
//
// Each job has a record of its own with its own lock, shared by the worker
// and the poll; the worker thread is never joined and, once the host's job
// has returned, touches nothing but that record. A job that outlives its
// launcher run, or the process's globals, keeps writing only into its own
// record: a later job gets a new record and a new job number, so a finished
// stray job can never land in another run's model.
#pragma once

#include "launcher/model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Job starters (UI thread). Each does nothing while the model runs a job or
// when the host does not supply the job's callback.
void launcher_model_start_prepare_disc(LauncherModel* m, const char* path);
void launcher_model_start_rebuild(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
void launcher_model_start_ensure_toolchain(LauncherModel* m);

// Moves the running job's progress into the model and takes its result once
// it is done (UI thread, once per frame).
void launcher_model_poll_prepare_disc(LauncherModel* m);

// The model lets go of its job at the end of its run: whatever the job
// still reports is never taken.
void launcher_model_release_job(LauncherModel* m);

// 1 when the host names a pinned toolchain release and its SHA-256, without
// which the launcher offers no download.
int launcher_model_toolchain_download_available(const LauncherModel* m);

// The progress callback handed to the host; context is the job's record.
void prep_progress_cb(void* context, float fraction, const char* text);

#ifdef __cplusplus
}

// Test seam: while set, starting a worker thread fails as if the system had
// refused it.
void setup_worker_fail_thread_start(bool fail);
#endif
