#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "debug/tcp_debug_server_worker.h"
#include "fake_machine.h"
#include "loopback_client.h"

using gbakiln::debug::GuestWorker;

namespace {

// A guest whose VBlank comes every `period` slices (0: never). A slice can
// be made to block until released, to model a wedged guest.
struct FakeGuest {
  std::atomic<uint64_t> slices{0};
  std::atomic<uint64_t> vblanks{0};
  std::atomic<uint64_t> period{10};
  std::atomic<bool> wedge{false};
  std::atomic<bool> in_slice{false};
  std::atomic<uint64_t> at_vblank_calls{0};

  void slice() {
    in_slice = true;
    // Wedged until the test lets go; a minute at most, so that a test that
    // never does cannot hang the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (wedge && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t n = ++slices;
    if (period && n % period == 0) ++vblanks;
    in_slice = false;
  }
};

GuestWorker::Hooks hooks_for(const std::shared_ptr<FakeGuest>& g) {
  GuestWorker::Hooks h;
  h.slice = [g] { g->slice(); };
  h.vblank_starts = [g] { return g->vblanks.load(); };
  h.at_vblank = [g] { ++g->at_vblank_calls; };
  return h;
}

// Limits for a guest that answers: a step, a park or a shutdown that must
// succeed has a minute, however loaded the machine.
GuestWorker::Limits sure_limits() {
  GuestWorker::Limits l;
  l.slice_budget = 1000;
  l.park_timeout_ns = 60000000000ull;
  l.step_timeout_ns = 60000000000ull;
  l.quit_timeout_ns = 60000000000ull;
  return l;
}

// Limits for a wedged guest, whose every wait is meant to run out: short, so
// that the test does not wait long for it.
GuestWorker::Limits wedged_limits() {
  GuestWorker::Limits l = sure_limits();
  l.park_timeout_ns = 300000000;  // 300 ms
  l.step_timeout_ns = 300000000;
  l.quit_timeout_ns = 300000000;
  return l;
}

// Limits for a service whose guest answers and then wedges: a park of the
// answering guest has seconds, a request to the wedged one gives up after
// them.
GuestWorker::Limits served_limits() {
  GuestWorker::Limits l = sure_limits();
  l.park_timeout_ns = 3000000000ull;
  return l;
}

// Waits for cond, a minute at most.
bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(GuestWorker, StepsToVBlankOrGivesUp) {
  auto g = std::make_shared<FakeGuest>();
  GuestWorker w(hooks_for(g), sure_limits());
  w.start();
  EXPECT_TRUE(eventually([&] { return w.parked(); }));
  EXPECT_TRUE(w.step());
  EXPECT_EQ(g->slices, 10u);
  EXPECT_EQ(g->at_vblank_calls, 1u);
  EXPECT_TRUE(w.step());
  EXPECT_EQ(g->slices, 20u);
  EXPECT_EQ(w.run_state(), GuestWorker::kIdle);

  g->period = 0;  // never a VBlank: the step gives up after the budget
  EXPECT_FALSE(w.step());
  EXPECT_EQ(g->slices, 1020u);
  EXPECT_EQ(w.run_state(), GuestWorker::kIdle);
  EXPECT_EQ(g->at_vblank_calls, 2u);
  EXPECT_TRUE(w.shutdown());
}

TEST(GuestWorker, ResumePauseAndPark) {
  auto g = std::make_shared<FakeGuest>();
  GuestWorker w(hooks_for(g), sure_limits());
  w.start();
  w.pause();  // idle already: returns parked at once
  EXPECT_TRUE(w.parked());
  EXPECT_NE(w.status_json(0x08000000, 0x1F, 5, 6).find("\"run\":\"paused\",\"parked\":true"), std::string::npos);

  w.resume();
  w.resume();
  EXPECT_EQ(w.run_state(), GuestWorker::kRunning);
  EXPECT_TRUE(eventually([&] { return g->slices > 100; }));
  EXPECT_EQ(w.status_json(0x08000000, 0x1F, 5, 6).rfind(R"({"ok":true,"run":"running","parked":false,")", 0), 0u);
  w.pause();
  EXPECT_TRUE(w.parked());
  EXPECT_EQ(w.run_state(), GuestWorker::kIdle);
  uint64_t at = g->slices;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g->slices, at);  // nothing runs while parked

  // A save parks a free run, and it stays paused afterwards.
  w.resume();
  std::string err;
  EXPECT_TRUE(w.park(err));
  EXPECT_TRUE(w.parked());
  EXPECT_EQ(w.run_state(), GuestWorker::kIdle);
  EXPECT_EQ(
      w.status_json(0x080000CC, 0x6000001F, 5, 6),
      R"({"ok":true,"run":"paused","parked":true,"pc":"0x080000CC","cpsr":"0x6000001F","frame":5,"vblank_starts":6})");

  // step_inst runs one slice on this thread with the worker parked.
  w.resume();
  at = g->slices;
  EXPECT_TRUE(w.step_inst());
  EXPECT_TRUE(w.parked());
  uint64_t after = g->slices;
  EXPECT_GT(after, at);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g->slices, after);
  EXPECT_TRUE(w.shutdown());
}

TEST(GuestWorker, HoldParksFreeRunAroundRequest) {
  auto g = std::make_shared<FakeGuest>();
  GuestWorker w(hooks_for(g), sure_limits());
  w.start();
  w.resume();
  ASSERT_TRUE(eventually([&] { return g->slices > 50; }));
  std::string err;
  bool moved = false;
  bool was_parked = false;
  ASSERT_TRUE(w.hold(
      [&] {
        was_parked = w.parked();
        uint64_t a = g->slices;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        moved = g->slices != a;
      },
      err));
  EXPECT_TRUE(was_parked);
  EXPECT_FALSE(moved);
  EXPECT_EQ(w.run_state(), GuestWorker::kRunning);  // the free run goes on
  uint64_t a = g->slices;
  EXPECT_TRUE(eventually([&] { return g->slices > a; }));

  // A request that takes control itself is not undone.
  ASSERT_TRUE(w.hold([&] { w.pause(); }, err));
  EXPECT_EQ(w.run_state(), GuestWorker::kIdle);
  ASSERT_TRUE(w.hold([&] { EXPECT_TRUE(w.step()); }, err));
  EXPECT_EQ(w.run_state(), GuestWorker::kIdle);
  EXPECT_TRUE(w.shutdown());
}

TEST(GuestWorker, WedgedGuestCannotHangTheService) {
  auto g = std::make_shared<FakeGuest>();
  {
    GuestWorker w(hooks_for(g), wedged_limits());
    w.start();
    g->wedge = true;
    EXPECT_FALSE(w.step());  // times out
    // The worker may be slow to reach the slice on a loaded machine; it
    // stays in it once there.
    ASSERT_TRUE(eventually([&] { return g->in_slice.load(); })) << "the worker never entered the wedged slice";
    std::string err;
    EXPECT_FALSE(w.park(err));
    EXPECT_EQ(err, GuestWorker::kNotParked);
    err.clear();
    EXPECT_FALSE(w.hold([] { ADD_FAILURE() << "body ran with the guest running"; }, err));
    EXPECT_EQ(err, GuestWorker::kNotParked);
    EXPECT_FALSE(w.step_inst());
    testing::internal::CaptureStderr();
    std::string why;
    EXPECT_FALSE(w.shutdown(&why));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(why, "tcp_debug_server: guest worker did not stop within 300 ms");
  }
  // Let the detached worker finish before the test's guest goes away.
  g->wedge = false;
  EXPECT_TRUE(eventually([&] { return !g->in_slice && g.use_count() == 1; }))
      << "the detached worker did not let go of the guest";
}

TEST(GuestWorker, ServesDebugClientsEndToEnd) {
  auto g = std::make_shared<FakeGuest>();
  GuestWorker w(hooks_for(g), served_limits());
  w.start();
  FakeMachine m;
  gbakiln::debug::TcpDebugServer::Context ctx;
  ctx.cpu = &m.cpu;
  ctx.bus = m.bus;
  w.wire(ctx);
  ctx.run_status = [&] { return w.status_json(m.cpu.R[15], m.cpu.cpsr, 0, g->vblanks); };
  gbakiln::debug::TcpDebugServer server;
  std::thread t([&] { server.run(0, ctx); });
  ASSERT_TRUE(eventually([&] { return server.bound_port() != 0; }));
  {
    LoopbackClient c(server.bound_port(), 60000);  // beyond the worker's park limit
    EXPECT_EQ(c.ask(R"({"cmd":"step"})"), R"({"ok":true,"frame":0})");
    EXPECT_EQ(g->slices, 10u);
    std::string si = c.ask(R"({"cmd":"step_inst"})");
    EXPECT_EQ(si.rfind(R"({"ok":true,"pc":)", 0), 0u) << si;
    EXPECT_EQ(g->slices, 11u);
    EXPECT_EQ(c.ask(R"({"cmd":"resume"})"), R"({"ok":true,"run":"running"})");
    EXPECT_EQ(c.ask(R"({"cmd":"read_iwram","addr":0,"len":1})"), R"({"ok":true,"base":50331648,"len":1,"data":"00"})");
    EXPECT_EQ(w.run_state(), GuestWorker::kRunning);
    std::string st = c.ask(R"({"cmd":"pause"})");
    EXPECT_EQ(st.rfind(R"({"ok":true,"run":"paused","parked":true,")", 0), 0u) << st;
    g->wedge = true;
    EXPECT_EQ(c.ask(R"({"cmd":"resume"})"), R"({"ok":true,"run":"running"})");
    ASSERT_TRUE(eventually([&] { return g->in_slice.load(); }));
    // A guest that cannot be held answers every request with the reason.
    EXPECT_EQ(c.ask("ping"), std::string("{\"ok\":false,\"error\":\"") + GuestWorker::kNotParked + "\"}");
    EXPECT_EQ(c.ask(R"({"cmd":"quit"})"), R"({"ok":true,"bye":true})");
  }
  t.join();
  g->wedge = false;
  EXPECT_TRUE(w.shutdown());
}

}  // namespace
