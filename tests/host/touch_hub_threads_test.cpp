// The touch hub under three threads at once, built with ThreadSanitizer: a
// game thread draining once per frame and recording key samples, a service
// thread injecting samples, gestures and scripts through the touch commands,
// and a reader paging through the reports.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/touch_hub.h"

namespace gbakiln {
namespace {

TEST(TouchHubThreads, DrainWhileInjectingAndReading) {
  TouchHub& hub = TouchHub::instance();
  hub.reset_for_tests();
  constexpr int kInjected = 3000;
  std::atomic<bool> injecting{true};

  std::vector<TouchEvent> handed_out;
  uint64_t frames = 0;
  std::thread game([&] {
    uint64_t frame = 0;
    for (;;) {
      const bool last = !injecting.load();
      TouchFrame f = hub.drain(frame, touch_clock_ms());
      for (const TouchEvent& e : f.events) {
        EXPECT_EQ(e.frame, frame);
        handed_out.push_back(e);
      }
      hub.record_key_synth(KeySynthSample{frame, 0x3FF, 0x3FF, 0x3FF});
      hub.take_host_actions();
      ++frame;
      if (last) break;
      std::this_thread::yield();
    }
    frames = frame;
  });

  std::thread service([&] {
    std::string reply;
    for (int i = 0; i < kInjected; ++i) {
      const std::string x = std::to_string(i % 240);
      EXPECT_TRUE(touch_tcp_command(
          "{\"cmd\":\"touch_down\",\"pointer\":" + std::to_string(i % 3) + ",\"x\":" + x + ",\"y\":40}", reply));
      if (i % 50 == 0) {
        EXPECT_TRUE(touch_tcp_command("{\"cmd\":\"touch_tap\",\"x\":10,\"y\":10,\"pointer\":9}", reply));
      }
      if (i % 97 == 0) {
        EXPECT_TRUE(touch_tcp_command("{\"cmd\":\"touch_back\"}", reply));
      }
      if (i % 3 == 2) {
        for (int p = 0; p < 3; ++p) {
          EXPECT_TRUE(touch_tcp_command("{\"cmd\":\"touch_up\",\"pointer\":" + std::to_string(p) + "}", reply));
        }
      }
    }
    injecting.store(false);
  });

  std::thread reader([&] {
    while (injecting.load()) {
      const std::string status = hub.status_json();
      EXPECT_EQ(status.rfind("{\"ok\":true,", 0), 0u);
      const std::string page = hub.events_json(0, 16);
      EXPECT_EQ(page.back(), '}');
      hub.key_synth_json(0, 8);
      hub.points();
      hub.presentation();
    }
    EXPECT_EQ(hub.diagnostics_json().rfind("{\"status\":{\"ok\":true,", 0), 0u);
  });

  service.join();
  reader.join();
  game.join();
  // Every event was handed out once, in sequence order, by some drain.
  const std::string status = hub.status_json();
  ASSERT_FALSE(handed_out.empty());
  for (size_t i = 1; i < handed_out.size(); ++i) ASSERT_EQ(handed_out[i].seq, handed_out[i - 1].seq + 1);
  EXPECT_EQ(handed_out.front().seq, 1u);
  EXPECT_NE(status.find("\"events\":" + std::to_string(handed_out.size()) + ","), std::string::npos) << status;
  EXPECT_NE(status.find("\"synth_frames\":" + std::to_string(frames) + ","), std::string::npos) << status;
}

}  // namespace
}  // namespace gbakiln
