// Random request lines into the touch commands of the debugging service.
// The first byte picks a frame for the rest (the bare line, or the rest as
// the arguments or the points, steps or name of a command), so random input
// reaches every command; the hub is drained now and then so queued scripts
// play and the recogniser and the reports see what the lines left behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/touch_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFrames[][2] = {
      {"", ""},
      {"{\"cmd\":\"touch_", ""},
      {"{\"cmd\":\"touch_tap\",", "}"},
      {"{\"cmd\":\"touch_down\",", "}"},
      {"{\"cmd\":\"touch_drag\",\"points\":", "}"},
      {"{\"cmd\":\"touch_script\",\"steps\":[", "]}"},
      {"{\"cmd\":\"touch_events\",", "}"},
      {"{\"cmd\":\"key_synth\",", "}"},
  };
  static uint64_t frame = 0;
  gbakiln::TouchHub& hub = gbakiln::TouchHub::instance();
  const size_t pick = size ? data[0] % (sizeof kFrames / sizeof kFrames[0]) : 0;
  const std::string rest(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  const std::string line = kFrames[pick][0] + rest + kFrames[pick][1];
  std::string reply;
  // A handled line always gets a reply.
  if (gbakiln::touch_tcp_command(line, reply) && reply.empty()) __builtin_trap();
  for (int i = 0; i < 3; ++i) {
    const uint32_t now = static_cast<uint32_t>(frame * 17);
    hub.drain(frame, now);
    ++frame;
  }
  if (frame % 64 == 0) {
    (void)hub.diagnostics_json();
    hub.reset_for_tests();
  }
  return 0;
}
