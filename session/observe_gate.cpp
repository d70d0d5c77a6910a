/*
 * Lets a game thread and a service thread take turns with the machine, and passes save or load
 * requests to the game thread. Two separate locks are used: machine_mutex_ guards the two holder
 * flags, mutex_ guards the one pending request. A request made from within hold_for_service gives
 * up the machine while it waits and takes it back before returning.
 */
#include "session/observe_gate.h"

namespace gbakiln {

namespace {

// The service thread holds the machine while it answers a request.
thread_local bool t_service_holds = false;

}  // namespace

// The caller passes machine_mutex_ locked. Waiting for both flags to clear keeps the holders
// exclusive.
void ObserveGate::take(bool game, std::unique_lock<std::mutex>& lock) {
  machine_cv_.wait(lock, [&] { return !game_holds_ && !service_holds_; });
  (game ? game_holds_ : service_holds_) = true;
}

void ObserveGate::game_take() {
  std::unique_lock<std::mutex> lock(machine_mutex_);
  // Without this check a game thread that already holds the machine would wait for itself.
  if (!game_holds_) take(true, lock);
}

void ObserveGate::game_give_up() {
  {
    std::lock_guard<std::mutex> lock(machine_mutex_);
    game_holds_ = false;
  }
  machine_cv_.notify_all();
}

// Remembers whether the game held the machine, so a nested Unlocked neither releases nor retakes
// it.
ObserveGate::Unlocked::Unlocked(ObserveGate& gate) : gate_(gate), was_(gate.game_holds()) {
  if (was_) gate_.game_give_up();
}

ObserveGate::Unlocked::~Unlocked() {
  if (was_) gate_.game_take();
}

bool ObserveGate::hold_for_service(const std::function<void()>& body, std::string& err,
                                   std::chrono::milliseconds wait) {
  {
    std::unique_lock<std::mutex> lock(machine_mutex_);
    // On a timeout body is not run and no flag has changed.
    if (!machine_cv_.wait_for(lock, wait, [&] { return !game_holds_ && !service_holds_; })) {
      err = "game thread busy";
      return false;
    }
    service_holds_ = true;
  }
  // Thread-local, so queue sees it only when body calls it on this same thread.
  t_service_holds = true;
  body();
  t_service_holds = false;
  {
    std::lock_guard<std::mutex> lock(machine_mutex_);
    service_holds_ = false;
  }
  machine_cv_.notify_all();
  return true;
}

bool ObserveGate::queue(bool save, const std::string& path, std::string& err) {
  Request req;
  req.save = save;
  req.path = path;
  // The game thread serves the request holding the machine: let go of it
  // first, and take nothing else while holding it.
  const bool held = t_service_holds;
  if (held) {
    {
      std::lock_guard<std::mutex> lock(machine_mutex_);
      service_holds_ = false;
    }
    machine_cv_.notify_all();
  }
  bool ok = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutting_down_) {
      err = "shutting down";
    } else if (pending_) {
      err = "another request pending";
    } else {
      // req lives on this thread's stack, so the pointer must be gone from pending_ before the
      // function returns: serve clears it, or the shutdown branch below does.
      pending_ = &req;
      cv_.wait(lock, [&] { return req.done || shutting_down_; });
      // done is checked before the shutdown, so a finished request still reports its result.
      if (req.done) {
        err = req.error;
        ok = req.ok;
      } else {
        if (pending_ == &req) pending_ = nullptr;
        err = "shutting down";
      }
    }
  }
  // Retaken on failure too, because body goes on using the machine after queue returns.
  if (held) {
    std::unique_lock<std::mutex> lock(machine_mutex_);
    take(false, lock);
  }
  return ok;
}

bool ObserveGate::serve(const Operation& op) {
  // mutex_ stays locked while op runs, which keeps the requester from leaving with its request. op
  // must therefore not call queue, request_waiting or shut_down.
  std::lock_guard<std::mutex> lock(mutex_);
  Request* req = pending_;
  if (!req || req->done) return false;
  std::string error;
  req->ok = op(req->save, req->path, error);
  req->error = error;
  req->done = true;
  pending_ = nullptr;
  cv_.notify_all();
  return true;
}

bool ObserveGate::request_waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_ != nullptr;
}

void ObserveGate::shut_down() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutting_down_ = true;
  }
  cv_.notify_all();
}

}  // namespace gbakiln
