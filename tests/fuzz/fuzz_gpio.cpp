// GPIO port with the clock, gyro and light sensor attached: arbitrary
// register writes and reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gba/gpio.h"
#include "gba/rtc.h"

namespace {

// The brightness source is a plain function pointer without context, so the level reaches it
// through this global, set anew for each input.
uint8_t g_level = 0;
uint8_t level() { return g_level; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> rom(0x200, 0);
  std::memcpy(&rom[0xAC], "RZWE", 4);
  std::memcpy(&rom[0x100], "SIIRTC_V", 8);

  gba::GbaRtc rtc;
  gba::GbaGyro gyro;
  gba::GbaSolarSensor solar;
  gba::GpioPort port;
  // Bits of the first byte choose which devices are configured or enabled; all three are attached
  // either way.
  if (data[0] & 1) rtc.configure(rom.data(), rom.size());
  if (data[0] & 2) {
    gyro.configure(rom.data(), rom.size());
    gyro.sweep = (data[0] & 8) != 0;
  }
  solar.enabled = (data[0] & 4) != 0;
  solar.brightness_source = (data[0] & 16) ? &level : nullptr;
  g_level = data[0];
  port.attach(&rtc);
  port.attach(&gyro);
  port.attach(&solar);

  if (size > 16384) size = 16384;  // keep one input quick
  static const uint32_t kOffsets[] = {0xC4, 0xC6, 0xC8, 0xC5, 0xC7, 0xC9, 0xC2, 0xCA};
  // Each step is an operation and a value. Bit 7 reads, otherwise bit 6 moves the gyro sample,
  // otherwise the value is written; the low three bits pick the offset, so 0x81 reads 0xC6.
  for (size_t i = 1; i + 1 < size; i += 2) {
    uint8_t op = data[i];
    uint8_t v = data[i + 1];
    uint32_t off = kOffsets[op & 7];
    if (op & 0x80) {
      uint8_t r = port.read(off);
      if (off == 0xC4 && (r & 0xF0)) std::abort();
    } else if (op & 0x40) {
      gyro.set_sample_offset(static_cast<int8_t>(v) * 40);
    } else {
      port.write(off, v);
    }
    // Checked after every step: the port fields stay within four bits and the light counter within
    // twelve.
    if (port.direction > 0xF || port.data > 0xF || port.driven > 0xF) std::abort();
    if (solar.counter > 0xFFF) std::abort();
  }
  return 0;
}
