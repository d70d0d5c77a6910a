/*
 * Tests the cartridge GPIO port and two devices that sit on it, a light sensor and a gyro. The
 * port tests use FakeDevice, whose pin levels are set by hand and which records the writes it
 * gets. The sensor and gyro tests skip the port and call gpio_write() and gpio_drive() directly,
 * with pin levels as bits of one value, so a clock pulse takes two writes. Environment settings
 * are put in place with ScopedEnv before configure() runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cart_test_util.h"
#include "gba/gpio.h"

namespace {

using carttest::ScopedEnv;
using gba::GbaGyro;
using gba::GbaSolarSensor;
using gba::GpioPort;

// A scripted device: drives chosen pins and records what it was sent.
class FakeDevice : public gba::GpioDevice {
 public:
  bool gpio_active() const override { return active; }
  void gpio_write(uint8_t pins) override { writes.push_back(pins); }
  // -1 means the pin is left alone, 0 and 1 are driven levels. The mask keeps the index inside the
  // four entries.
  int gpio_drive(uint8_t pin) const override { return level[pin & 3]; }

  bool active = true;
  int level[4] = {-1, -1, -1, -1};
  std::vector<uint8_t> writes;
};

TEST(GpioPort, DrivenLevelsLatchOnPortWrites) {
  GpioPort port;
  FakeDevice clock;
  clock.level[1] = 1;
  port.attach(&clock);
  port.write(0xC8, 1);
  // 0x5 makes pins 0 and 2 outputs. The data write of 0x5 supplies those two bits and the device
  // adds 0x2 on input pin 1, which gives 0x7.
  port.write(0xC6, 0x5);
  port.write(0xC4, 0x5);
  EXPECT_EQ(port.read(0xC4), 0x7);
  clock.level[1] = 0;
  EXPECT_EQ(port.read(0xC4), 0x7);  // not visible until the next write
  port.write(0xC4, 0x1);
  EXPECT_EQ(port.read(0xC4), 0x1);
  ASSERT_EQ(clock.writes.size(), 2u);
  EXPECT_EQ(clock.writes[0], 0x5);
}

TEST(GpioPort, RegistersReadBackOnlyWhenReadable) {
  GpioPort port;
  FakeDevice dev;
  port.attach(&dev);
  port.write(0xC6, 0xFF);
  port.write(0xC4, 0xFA);
  // Only bit 0 of the control value counts: 3 reads back as 1, while 2 leaves the registers
  // reading 0. Data written as 0xFA comes back as 0xA because there are four pins.
  const struct {
    uint8_t control;
    uint32_t offset;
    uint8_t value;
  } cases[] = {
      {1, 0xC4, 0xA}, {1, 0xC6, 0xF}, {1, 0xC8, 1}, {1, 0xC5, 0}, {1, 0xC7, 0}, {1, 0xC9, 0},
      {1, 0xC2, 0},   {0, 0xC4, 0},   {0, 0xC6, 0}, {0, 0xC8, 0}, {3, 0xC8, 1}, {2, 0xC8, 0},
  };
  for (const auto& c : cases) {
    port.write(0xC8, c.control);
    EXPECT_EQ(port.read(c.offset), c.value) << int(c.control) << " " << std::hex << c.offset;
  }
  // The last case left the port unreadable, yet read_data() still gives the pins: it bypasses the
  // control bit that read() obeys.
  EXPECT_EQ(port.read_data(), 0xA);
}

TEST(GpioPort, OutputPinsAndUndrivenInputsReadZeroInDriven) {
  GpioPort port;
  FakeDevice first, second;
  first.level[0] = 1;
  first.level[2] = 0;
  second.level[2] = 1;  // pin 2: the first device wins
  second.level[3] = 1;
  port.attach(&first);
  port.attach(&second);
  port.write(0xC6, 0x8);  // pin 3 is an output
  port.write(0xC4, 0x0);
  // Pin 0 is high from the first device, pin 2 is low because the first device comes before the
  // second, pin 1 has no driver, and pin 3 is left out as an output.
  EXPECT_EQ(port.driven, 0x1);
  first.active = false;  // inactive devices neither drive nor receive writes
  port.write(0xC4, 0x0);
  EXPECT_EQ(port.driven, 0x4);
  EXPECT_EQ(first.writes.size(), 1u);
  EXPECT_EQ(second.writes.size(), 2u);
}

TEST(GpioPort, AttachLimits) {
  GpioPort port;
  FakeDevice d[5];
  port.attach(nullptr);
  EXPECT_EQ(port.count, 0);
  EXPECT_FALSE(port.active());
  // Four devices fit. The fifth is dropped without an error and so gets no writes later.
  for (auto& x : d) port.attach(&x);
  port.attach(&d[0]);
  EXPECT_EQ(port.count, 4);
  EXPECT_EQ(port.devices[3], &d[3]);
  for (int i = 0; i < 4; ++i) d[i].active = false;
  EXPECT_FALSE(port.active());
  d[2].active = true;
  EXPECT_TRUE(port.active());
  port.write(0xC4, 1);
  EXPECT_TRUE(d[4].writes.empty());
}

// ---------------------------------------------------------------- Light sensor

uint8_t g_brightness = 0;
uint8_t brightness() { return g_brightness; }

// Resets the sensor, then counts the pulses until the output turns on.
int pulses_until_on(GbaSolarSensor& s, int limit = 5000) {
  s.gpio_write(0b010);
  s.gpio_write(0b000);
  for (int n = 1; n <= limit; ++n) {
    s.gpio_write(0b001);
    s.gpio_write(0b000);
    if (s.gpio_drive(3) == 1) return n;
  }
  return -1;
}

TEST(SolarSensor, PinnedLevelSetsThresholdAndCounterWraps) {
  ScopedEnv fixed("KILN_SOLAR_FIXED", "100");
  ScopedEnv off("KILN_SOLAR_OFF", nullptr);
  GbaSolarSensor s;
  testing::internal::CaptureStdout();
  s.configure(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "solar_sensor=ENABLED (KILN_SOLAR_FIXED pinned)\n");
  ASSERT_TRUE(s.enabled);
  s.gpio_write(0b010);
  s.gpio_write(0b000);
  for (int n = 1; n <= 4096; ++n) {
    s.gpio_write(0b001);
    s.gpio_write(0b000);
    // The threshold is 255 - 100 = 155, so the output is on from pulse 155. The counter has 12
    // bits: pulse 4096 brings it back to 0, below the threshold.
    int expect = (n >= 155 && n < 4096) ? 1 : 0;
    ASSERT_EQ(s.gpio_drive(3), expect) << n;
  }
  EXPECT_EQ(s.counter, 0);
}

TEST(SolarSensor, ThresholdSources) {
  ScopedEnv off("KILN_SOLAR_OFF", nullptr);
  // The expected pulses are 255 minus the level in use: 255 - 200 = 55, or 255 - 32 = 223 for the
  // pinned 0x20.
  const struct {
    const char* fixed;
    bool with_source;
    uint8_t level;
    int pulses;
  } cases[] = {
      {nullptr, false, 0, 255},  // no source, no pin: 0xFF
      {nullptr, true, 200, 55},  // from the brightness source
      {nullptr, true, 255, 0},   // brightest: on at once
      {"0x20", true, 200, 223},  // pin wins over the source
      {"300", true, 200, 55},    // out of range: not pinned
      {"abc", false, 0, 255},
  };
  for (const auto& c : cases) {
    ScopedEnv fixed("KILN_SOLAR_FIXED", c.fixed);
    GbaSolarSensor s;
    testing::internal::CaptureStdout();
    s.configure(true);
    testing::internal::GetCapturedStdout();
    // Source and level are set after configure(), so the threshold has to be taken later than
    // that.
    s.brightness_source = c.with_source ? &brightness : nullptr;
    g_brightness = c.level;
    // pulses_until_on() looks at the output only after a pulse and so can't return 0.
    if (c.pulses == 0) {
      s.gpio_write(0b010);
      s.gpio_write(0b000);
      EXPECT_EQ(s.gpio_drive(3), 1);
    } else {
      EXPECT_EQ(pulses_until_on(s), c.pulses) << (c.fixed ? c.fixed : "-");
    }
    EXPECT_EQ(s.sample_threshold(), s.threshold);
  }
}

TEST(SolarSensor, ResetWithClockHighCountsOnceAndChipSelect) {
  ScopedEnv off("KILN_SOLAR_OFF", nullptr);
  ScopedEnv fixed("KILN_SOLAR_FIXED", nullptr);
  GbaSolarSensor s;
  testing::internal::CaptureStdout();
  s.configure(true);
  testing::internal::GetCapturedStdout();
  // Reset and a rising clock arrive in one write. The reset is applied first and the edge counted
  // after it, which leaves 1.
  s.gpio_write(0b011);
  EXPECT_EQ(s.counter, 1);
  s.gpio_write(0b001);  // clock still high: no new edge
  EXPECT_EQ(s.counter, 1);
  s.gpio_write(0b100);  // chip deselected: output released, nothing counted
  EXPECT_FALSE(s.driving);
  EXPECT_EQ(s.gpio_drive(3), -1);
  s.gpio_write(0b101);
  EXPECT_EQ(s.counter, 1);
  EXPECT_EQ(s.gpio_drive(0), -1);
}

TEST(SolarSensor, OffSwitchAndNotOffered) {
  {
    // Being set is what counts: even the value 0 turns the sensor off.
    ScopedEnv off("KILN_SOLAR_OFF", "0");
    GbaSolarSensor s;
    testing::internal::CaptureStdout();
    s.configure(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(s.gpio_active());
  }
  ScopedEnv off("KILN_SOLAR_OFF", nullptr);
  GbaSolarSensor s;
  s.configure(false);
  EXPECT_FALSE(s.gpio_active());
}

// ---------------------------------------------------------------- Gyro

std::vector<uint8_t> gyro_rom(const char* code) {
  std::vector<uint8_t> rom(0x200, 0);
  std::memcpy(&rom[0xAC], code, 4);
  return rom;
}

// Latches a reading and clocks out its 16 bits, most significant first.
uint16_t read_gyro(GbaGyro& g) {
  g.gpio_write(0b011);  // latch with the clock high
  // Pin 2 already shows bit 15 after the latch, so just 15 falling edges follow.
  uint16_t v = static_cast<uint16_t>(g.gpio_drive(2) << 15);
  g.gpio_write(0b010);
  for (int i = 14; i >= 0; --i) {
    g.gpio_write(0b000);  // falling edge: next bit
    v = static_cast<uint16_t>(v | (g.gpio_drive(2) << i));
    g.gpio_write(0b010);
  }
  return v;
}

TEST(Gyro, EnabledOnlyForItsCartridges) {
  ScopedEnv test("GBAKILN_GYRO_TEST", nullptr);
  const struct {
    const char* code;
    bool enabled;
  } cases[] = {{"RZWE", true}, {"RZWJ", true}, {"RZWP", true}, {"AKLE", false}, {"rzwe", false}};
  for (const auto& c : cases) {
    GbaGyro g;
    auto rom = gyro_rom(c.code);
    g.configure(rom.data(), rom.size());
    EXPECT_EQ(g.gpio_active(), c.enabled) << c.code;
  }
  GbaGyro g;
  auto rom = gyro_rom("RZWE");
  g.configure(rom.data(), rom.size());
  g.sample_offset = 5;
  // The game code takes bytes 0xAC to 0xAF, so a size of 0xAF cuts off its last letter.
  g.configure(rom.data(), 0xAF);  // too short: everything cleared
  EXPECT_FALSE(g.enabled);
  EXPECT_EQ(g.sample_offset, 0);
  g.configure(nullptr, 0x200);
  EXPECT_FALSE(g.enabled);
}

TEST(Gyro, SendsReadingMostSignificantBitFirst) {
  GbaGyro g;
  g.enabled = true;
  EXPECT_EQ(g.gpio_drive(2), -1);  // nothing latched yet
  EXPECT_EQ(read_gyro(g), 0x0700);
  g.set_sample_offset(100);
  EXPECT_EQ(read_gyro(g), 0x0700 + 100);
  // A reading is 0x0700 = 1792 plus the offset, kept within 12 bits. The offset is therefore
  // limited to 4095 - 1792 = 2303 upwards and to -1792 downwards.
  g.set_sample_offset(5000);
  EXPECT_EQ(g.sample_offset, 2303);
  EXPECT_EQ(read_gyro(g), 4095);
  g.set_sample_offset(-5000);
  EXPECT_EQ(read_gyro(g), 0);
  EXPECT_EQ(g.gpio_drive(1), -1);
}

TEST(Gyro, TestSwitch) {
  const struct {
    const char* value;
    bool sweep;
    int offset;
  } cases[] = {{"-5000", false, -1792}, {"0x10", false, 16}, {"9999", false, 2303}, {"sweep", true, 0}, {"", false, 0}};
  for (const auto& c : cases) {
    ScopedEnv test("GBAKILN_GYRO_TEST", c.value);
    GbaGyro g;
    auto rom = gyro_rom("RZWJ");
    g.configure(rom.data(), rom.size());
    EXPECT_EQ(g.sweep, c.sweep) << c.value;
    EXPECT_EQ(g.sample_offset, c.offset) << c.value;
  }
}

TEST(Gyro, SweepIsATriangle) {
  GbaGyro g;
  g.enabled = true;
  g.sweep = true;
  std::vector<int> seen;
  for (int k = 0; k < 480; ++k) seen.push_back(int(read_gyro(g)) - 1792);
  // Each reading moves the sweep on by one: 120 steps up, then 120 down, with the end values twice
  // in a row. Reading 60 is 153600 / 119 - 1280 = 1290 - 1280 = 10.
  const struct {
    int k;
    int value;
  } points[] = {{0, -1280}, {60, (60 * 2560) / 119 - 1280}, {119, 1280}, {120, 1280}, {239, -1280}, {240, -1280}};
  for (const auto& p : points) EXPECT_EQ(seen[p.k], p.value) << p.k;
  for (int k = 0; k < 240; ++k) ASSERT_EQ(seen[k], seen[k + 240]) << k;
}

TEST(Gyro, CaptureSampleLoadsShiftWithoutSending) {
  GbaGyro g;
  g.enabled = true;
  g.set_sample_offset(8);
  // 1792 + 8 = 1800 is loaded, but this call alone doesn't start the output.
  g.capture_sample();
  EXPECT_EQ(g.shift, 1800);
  EXPECT_FALSE(g.has_output);
}

}  // namespace
