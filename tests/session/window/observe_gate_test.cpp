// The observe hand-off between a game thread and service threads, under
// ThreadSanitizer: reads while the game thread writes, queued saves served
// on the game thread, and the refusals.
#include "session/observe_gate.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace gbakiln {
namespace {

using namespace std::chrono_literals;

// A stand-in machine: a frame writes every byte with the frame's number.
struct Machine {
  std::array<uint8_t, 4096> memory{};
  void run_frame(uint8_t k) {
    for (uint8_t& b : memory) b = k;
  }
  bool whole() const {
    for (uint8_t b : memory)
      if (b != memory[0]) return false;
    return true;
  }
};

TEST(ObserveGate, ServiceReadsAndQueuedSavesNeverSeeAHalfRunFrame) {
  ObserveGate gate;
  Machine m;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0}, saves{0};
  std::vector<std::array<uint8_t, 4096>> saved;
  std::thread::id game_id;
  std::atomic<bool> saved_elsewhere{false};

  std::thread game([&] {
    game_id = std::this_thread::get_id();
    gate.game_take();
    for (int f = 0; !stop; ++f) {
      m.run_frame(static_cast<uint8_t>(f));
      gate.serve([&](bool save, const std::string&, std::string&) {
        if (std::this_thread::get_id() != game_id) saved_elsewhere = true;
        if (save) saved.push_back(m.memory);
        return save;
      });
      ObserveGate::Unlocked pacing(gate);
      std::this_thread::sleep_for(200us);
    }
    gate.shut_down();
    gate.game_give_up();
  });
  std::thread reader([&] {
    while (reads < 300) {
      std::string err;
      if (gate.hold_for_service([&] { torn += m.whole() ? 0 : 1; }, err)) ++reads;
    }
  });
  std::thread saver([&] {
    while (saves < 50) {
      std::string err;
      bool ok = false;
      // As the service does: the save is asked for while answering a request.
      gate.hold_for_service([&] { ok = gate.queue(true, "state", err); }, err);
      if (ok) ++saves;
    }
  });
  reader.join();
  saver.join();
  stop = true;
  game.join();
  EXPECT_EQ(torn, 0);
  EXPECT_FALSE(saved_elsewhere);
  ASSERT_EQ(saved.size(), 50u);
  for (const auto& s : saved) {
    for (uint8_t b : s) ASSERT_EQ(b, s[0]);
  }
}

TEST(ObserveGate, LoadErrorsComeBackToTheService) {
  ObserveGate gate;
  std::thread game([&] {
    while (!gate.serve([](bool, const std::string& path, std::string& err) {
      err = "no such state: " + path;
      return false;
    }))
      std::this_thread::sleep_for(1ms);
  });
  std::string err;
  EXPECT_FALSE(gate.queue(false, "missing.state", err));
  EXPECT_EQ(err, "no such state: missing.state");
  game.join();
}

TEST(ObserveGate, OneRequestAtATimeAndShuttingDown) {
  ObserveGate gate;
  std::string first_err;
  std::atomic<bool> first_done{false};
  bool first_ok = true;
  std::thread first([&] {
    first_ok = gate.queue(true, "a", first_err);
    first_done = true;
  });
  // Nobody serves: a second request while the first waits is refused.
  for (int i = 0; i < 5000 && !gate.request_waiting(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(gate.request_waiting());
  std::string err;
  EXPECT_FALSE(gate.queue(false, "b", err));
  EXPECT_EQ(err, "another request pending");
  EXPECT_FALSE(first_done);
  // The stop releases the waiting request, and refuses new ones.
  gate.shut_down();
  first.join();
  EXPECT_FALSE(first_ok);
  EXPECT_EQ(first_err, "shutting down");
  EXPECT_FALSE(gate.queue(true, "c", err));
  EXPECT_EQ(err, "shutting down");
  EXPECT_FALSE(gate.serve([](bool, const std::string&, std::string&) { return true; }));
}

TEST(ObserveGate, ServiceGivesUpOnABusyGameThread) {
  ObserveGate gate;
  gate.game_take();
  std::string err;
  bool ran = false;
  std::thread service([&] { EXPECT_FALSE(gate.hold_for_service([&] { ran = true; }, err, 50ms)); });
  service.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(err, "game thread busy");
  {
    ObserveGate::Unlocked waiting(gate);
    std::thread again([&] { EXPECT_TRUE(gate.hold_for_service([&] { ran = true; }, err, 1s)); });
    again.join();
  }
  EXPECT_TRUE(ran);
  EXPECT_TRUE(gate.game_holds());
  gate.game_give_up();
}

}  // namespace
}  // namespace gbakiln
