// Run control for the headless debugging mode: the guest runs on a worker
// thread, the debugging service on the caller's thread, and the two meet
// through one mutex, one condition variable and a run state.
//
// Use from the game session:
//   GuestWorker worker({.slice = run_one_slice, .vblank_starts = [] { return g_runtime_vblank_starts; }});
//   worker.start();
//   TcpDebugServer::Context ctx;  // pointers, counters, trace and misses
//   worker.wire(ctx);             // step, step_inst, resume, pause, hold_guest
//   ctx.run_status = [&] { return worker.status_json(g_cpu.R[15], g_cpu.cpsr, ppu.frame, ...); };
//   ctx.savestate_save = [&](const char* p, std::string& err) { return worker.park(err) && save(p, err); };
//   bool served = TcpDebugServer().run(port, ctx);
//   worker.shutdown(&err);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "debug/tcp_debug_server.h"

namespace gbakiln::debug {

class GuestWorker {
 public:
  enum RunState : int32_t { kIdle = 0, kRunning = 1, kStep = 2, kQuit = 3 };

  struct Hooks {
    // Runs one guest slice (the session's frame-loop slice). Required.
    std::function<void()> slice;
    // Count of VBlank starts; a change ends a run at a VBlank. Required.
    std::function<uint64_t()> vblank_starts;
    // Optional, on the worker after a run that ended at a VBlank.
    std::function<void()> at_vblank;
  };

  struct Limits {
    uint64_t slice_budget = 2000000;  // slices per run without a VBlank
    uint64_t idle_wait_ns = 4000000;  // worker's idle wait
    uint64_t park_timeout_ns = 2000000000;
    // A step or shutdown that takes longer than this gives up instead of
    // blocking the service forever (a slice that never returns).
    uint64_t step_timeout_ns = 60000000000ull;
    uint64_t quit_timeout_ns = 5000000000ull;
  };

  static constexpr const char* kNotParked = "core not parked (running/wedged) \xE2\x80\x94 pause first";

  GuestWorker(Hooks hooks, Limits limits);
  explicit GuestWorker(Hooks hooks) : GuestWorker(std::move(hooks), Limits{}) {}
  // Calls shutdown() when still running.
  ~GuestWorker();
  GuestWorker(const GuestWorker&) = delete;
  GuestWorker& operator=(const GuestWorker&) = delete;

  // Starts the worker thread (idle and parked).
  void start();

  // Runs to the next VBlank on the worker; true when the step ended at a
  // VBlank, false when it gave up after the slice budget or timed out.
  bool step();
  // Lets the guest run freely; does not wait.
  void resume();
  // Stops a free run and waits (bounded) for the worker to park.
  void pause();
  // Stops a free run and waits for the park; false with kNotParked in err
  // when the worker did not park in time. The worker stays parked.
  bool park(std::string& err);
  // One slice on the calling thread, only while the worker is parked.
  bool step_inst();
  // Runs body while the worker is parked, restoring a free run afterwards.
  bool hold(const std::function<void()>& body, std::string& err);

  // Fills the context's step, step_inst, resume, pause and hold_guest with
  // this worker's operations (the worker must outlive the context's use).
  void wire(TcpDebugServer::Context& ctx);

  int32_t run_state() const;
  bool parked() const;
  // {"ok":true,"run":...,"parked":...,"pc":"0x..","cpsr":"0x..","frame":N,"vblank_starts":N}
  std::string status_json(uint32_t pc, uint32_t cpsr, uint64_t frame, uint64_t vblank_starts) const;

  // Quit: true when the worker ended and was joined. When it does not end in
  // time err says so and the thread is left to finish on its own (it keeps
  // only shared state alive); the caller should end the process.
  bool shutdown(std::string* err = nullptr);

  struct Shared;

 private:
  bool wait_parked_locked(void* lock);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace gbakiln::debug
