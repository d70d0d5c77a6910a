/*
 * Runs the guest on its own thread and lets other threads control it through one state block
 * guarded by a mutex. Callers set run_state and signal the condition variable; the worker reads
 * it, runs a burst of slices with the mutex released, then reports back through parked and
 * step_done. Whatever needs a still machine waits for parked first, and hold() puts that wait
 * around one request before restoring a free run. kQuit is final: nothing here moves run_state
 * away from it.
 */
#include "debug/tcp_debug_server_worker.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace gbakiln::debug {

struct GuestWorker::Shared {
  Hooks hooks;
  Limits limits;
  std::mutex worker_mutex;
  std::condition_variable worker_cv;
  int32_t run_state = kIdle;
  // Starts true so that parking succeeds at once while no thread has been started.
  bool parked = true;
  bool step_done = false;
  bool step_ended_at_vblank = true;
  bool exited = false;
  uint64_t control_gen = 0;  // bumped by every deliberate state change
};

namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// Takes the shared_ptr by value, so the state block stays alive for this thread even after
// shutdown() has detached it.
void worker_main(std::shared_ptr<GuestWorker::Shared> sp) {
  GuestWorker::Shared& s = *sp;
  for (;;) {
    Lock lock(s.worker_mutex);
    s.parked = (s.run_state == GuestWorker::kIdle);
    if (s.parked) s.worker_cv.notify_all();
    if (s.run_state == GuestWorker::kIdle) {
      auto deadline = Clock::now() + std::chrono::nanoseconds(s.limits.idle_wait_ns);
      s.worker_cv.wait_until(lock, deadline, [&] { return s.run_state != GuestWorker::kIdle; });
    }
    // Control calls may change run_state during the unlocked burst, so the burst is finished by
    // the state it began with.
    int32_t state = s.run_state;
    if (state == GuestWorker::kQuit) {
      s.exited = true;
      s.parked = true;
      s.worker_cv.notify_all();
      return;
    }
    if (state == GuestWorker::kIdle) continue;
    s.parked = false;
    lock.unlock();

    uint64_t start = s.hooks.vblank_starts();
    bool vblank = false;
    // With start at 41, a third slice that moves the counter to 42 ends the burst there; otherwise
    // slice_budget bounds it.
    for (uint64_t i = 0; i < s.limits.slice_budget; ++i) {
      s.hooks.slice();
      if (s.hooks.vblank_starts() != start) {
        vblank = true;
        break;
      }
    }
    if (vblank && s.hooks.at_vblank) s.hooks.at_vblank();
    lock.lock();
    if (state == GuestWorker::kStep) {
      s.step_ended_at_vblank = vblank;
      s.step_done = true;
      if (s.run_state != GuestWorker::kQuit) s.run_state = GuestWorker::kIdle;
      s.worker_cv.notify_all();
    } else if (!vblank) {
      // A free run that spent its whole budget without a vblank goes idle, but a quit posted
      // meanwhile is kept.
      if (s.run_state != GuestWorker::kQuit) s.run_state = GuestWorker::kIdle;
      s.worker_cv.notify_all();
    }
  }
}

}  // namespace

GuestWorker::GuestWorker(Hooks hooks, Limits limits) : shared_(std::make_shared<Shared>()) {
  shared_->hooks = std::move(hooks);
  shared_->limits = limits;
}

GuestWorker::~GuestWorker() {
  if (thread_.joinable()) shutdown(nullptr);
}

void GuestWorker::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread(worker_main, shared_);
}

bool GuestWorker::step() {
  Shared& s = *shared_;
  Lock lock(s.worker_mutex);
  if (s.run_state == kQuit || !thread_.joinable()) return false;
  // Cleared under the lock that also posts kStep, so an earlier step's result cannot satisfy the
  // wait below.
  s.step_done = false;
  ++s.control_gen;
  s.run_state = kStep;
  s.worker_cv.notify_all();
  auto deadline = Clock::now() + std::chrono::nanoseconds(s.limits.step_timeout_ns);
  if (!s.worker_cv.wait_until(lock, deadline, [&] { return s.step_done; })) return false;
  return s.step_ended_at_vblank;
}

void GuestWorker::resume() {
  Shared& s = *shared_;
  Lock lock(s.worker_mutex);
  if (s.run_state == kQuit) return;
  ++s.control_gen;
  s.run_state = kRunning;
  s.worker_cv.notify_all();
}

// lock_ptr must point to a Lock that holds worker_mutex. Only a free run is told to go idle; a
// pending step is waited out. control_gen is left to the callers, since hold() must not count as
// taking control.
bool GuestWorker::wait_parked_locked(void* lock_ptr) {
  Shared& s = *shared_;
  Lock& lock = *static_cast<Lock*>(lock_ptr);
  if (s.run_state == kRunning) s.run_state = kIdle;
  s.worker_cv.notify_all();
  auto deadline = Clock::now() + std::chrono::nanoseconds(s.limits.park_timeout_ns);
  // parked may still be true just after step() posts kStep, before the worker wakes, so it is not
  // enough alone.
  return s.worker_cv.wait_until(lock, deadline, [&] { return s.parked && s.run_state != kStep; });
}

void GuestWorker::pause() {
  Lock lock(shared_->worker_mutex);
  ++shared_->control_gen;
  wait_parked_locked(&lock);
}

bool GuestWorker::park(std::string& err) {
  Lock lock(shared_->worker_mutex);
  ++shared_->control_gen;
  if (wait_parked_locked(&lock)) return true;
  err = kNotParked;
  return false;
}

bool GuestWorker::step_inst() {
  std::string err;
  if (!park(err)) return false;
  // Runs on the calling thread, which is why the worker has to be parked first.
  shared_->hooks.slice();
  return true;
}

bool GuestWorker::hold(const std::function<void()>& body, std::string& err) {
  Shared& s = *shared_;
  bool was_running;
  uint64_t gen;
  {
    Lock lock(s.worker_mutex);
    was_running = (s.run_state == kRunning);
    // Read before body runs: if it is 7 here and body calls pause(), it becomes 8 and the free run
    // is not restored.
    gen = s.control_gen;
    if (!wait_parked_locked(&lock)) {
      if (was_running && s.run_state == kIdle) s.run_state = kRunning;
      err = kNotParked;
      return false;
    }
  }
  // Called without the mutex, because step(), pause() and the like lock it themselves.
  body();
  Lock lock(s.worker_mutex);
  // Resume a free run the hold interrupted, unless the request itself took
  // control (pause, step, a save that parks, ...).
  if (was_running && s.run_state == kIdle && s.control_gen == gen) {
    s.run_state = kRunning;
    s.worker_cv.notify_all();
  }
  return true;
}

// The callbacks capture this, so ctx must not be used after the worker is destroyed.
void GuestWorker::wire(TcpDebugServer::Context& ctx) {
  ctx.step = [this] { return step(); };
  ctx.step_inst = [this] { return step_inst(); };
  ctx.resume = [this] { resume(); };
  ctx.pause = [this] { pause(); };
  ctx.hold_guest = [this](const std::function<void()>& body, std::string& err) { return hold(body, err); };
}

int32_t GuestWorker::run_state() const {
  Lock lock(shared_->worker_mutex);
  return shared_->run_state;
}

bool GuestWorker::parked() const {
  Lock lock(shared_->worker_mutex);
  return shared_->parked;
}

std::string GuestWorker::status_json(uint32_t pc, uint32_t cpsr, uint64_t frame, uint64_t vblank_starts) const {
  int32_t state;
  bool is_parked;
  {
    Lock lock(shared_->worker_mutex);
    state = shared_->run_state;
    is_parked = shared_->parked;
  }
  // "paused" can appear with parked false while a burst is still finishing.
  const char* run = state == kStep ? "stepping" : state == kQuit ? "quit" : state == kRunning ? "running" : "paused";
  char buf[192];
  std::snprintf(buf, sizeof buf,
                "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\",\"frame\":%llu,"
                "\"vblank_starts\":%llu}",
                run, is_parked ? "true" : "false", pc, cpsr, static_cast<unsigned long long>(frame),
                static_cast<unsigned long long>(vblank_starts));
  return buf;
}

bool GuestWorker::shutdown(std::string* err) {
  if (!thread_.joinable()) return true;
  Shared& s = *shared_;
  bool exited;
  {
    Lock lock(s.worker_mutex);
    s.run_state = kQuit;
    s.worker_cv.notify_all();
    auto deadline = Clock::now() + std::chrono::nanoseconds(s.limits.quit_timeout_ns);
    exited = s.worker_cv.wait_until(lock, deadline, [&] { return s.exited; });
  }
  if (exited) {
    thread_.join();
    return true;
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "tcp_debug_server: guest worker did not stop within %llu ms",
                static_cast<unsigned long long>(s.limits.quit_timeout_ns / 1000000));
  if (err) *err = buf;
  std::fprintf(stderr, "%s\n", buf);
  // Destroying a joinable std::thread would terminate the process.
  thread_.detach();
  return false;
}

}  // namespace gbakiln::debug
