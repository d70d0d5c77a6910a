/*
 * Models the cartridge's four-pin port, with a gyro and a light sensor that answer one bit at a
 * time. A write to the data register hands the pin levels to each active device, which moves its
 * own shift or count state, and latch_driven then samples what the devices drive back. Reads
 * return those latched levels and change nothing. Each sensor stays inactive until its configure
 * enables it.
 */
#include "gba/gpio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/switches.h"

namespace sw = gbakiln::switches;

namespace gba {

GpioDevice::~GpioDevice() = default;

// ---------------------------------------------------------------- Port

void GpioPort::attach(GpioDevice* device) {
  // Null, repeated and surplus devices are silently ignored. Only a bare pointer is kept, so the
  // device must outlive its use here.
  if (!device || count >= kMaxDevices) return;
  for (int i = 0; i < count; ++i) {
    if (devices[i] == device) return;
  }
  devices[count++] = device;
}

bool GpioPort::active() const {
  for (int i = 0; i < count; ++i) {
    if (devices[i]->gpio_active()) return true;
  }
  return false;
}

// Output pins (direction bit 1) read back data and the rest read driven: direction 3, data 1 and
// driven 4 give 1 | 4 = 5.
uint8_t GpioPort::read_data() const { return static_cast<uint8_t>(((data & direction) | (driven & ~direction)) & 0xF); }

uint8_t GpioPort::read(uint32_t offset) const {
  if (!readable) return 0;
  switch (offset) {
    case 0xC4: return read_data();
    case 0xC6: return direction;
    case 0xC8: return 1;
    default: return 0;
  }
}

void GpioPort::write(uint32_t offset, uint8_t value) {
  switch (offset) {
    case 0xC6:
      direction = value & 0xF;
      // latch_driven skips output pins, so a pin just turned to input has no fresh level until it
      // is sampled again.
      latch_driven();
      break;
    case 0xC8: readable = value & 1; break;
    case 0xC4:
      data = value & 0xF;
      // Devices see the write before the pins are sampled, so the next read gets the bit this
      // clock edge produced.
      for (int i = 0; i < count; ++i) {
        if (devices[i]->gpio_active()) devices[i]->gpio_write(data);
      }
      latch_driven();
      break;
    default: break;
  }
}

// On each input pin the first attached active device that returns a level wins; a pin nobody
// drives reads 0.
void GpioPort::latch_driven() {
  uint8_t levels = 0;
  for (uint8_t pin = 0; pin < 4; ++pin) {
    if (direction & (1u << pin)) continue;
    for (int i = 0; i < count; ++i) {
      if (!devices[i]->gpio_active()) continue;
      int level = devices[i]->gpio_drive(pin);
      if (level >= 0) {
        levels |= static_cast<uint8_t>((level & 1) << pin);
        break;
      }
    }
  }
  driven = levels;
}

// ---------------------------------------------------------------- Gyro

namespace {

// Game codes of the cartridges that carry the gyro sensor (regional releases).
constexpr char kGyroGameCodes[][5] = {"RZWE", "RZWJ", "RZWP"};

int clamp_gyro(long long v) {
  return static_cast<int>(std::clamp<long long>(v, GbaGyro::kMinOffset, GbaGyro::kMaxOffset));
}

}  // namespace

GbaGyro::~GbaGyro() = default;

void GbaGyro::configure(const uint8_t* rom, uint64_t size) {
  enabled = false;
  sample_offset = 0;
  sweep_counter = 0;
  prev_clock = false;
  has_output = false;
  output_bit = 0;
  sweep = false;
  shift = 0;
  if (!rom || size < 0xB0) return;
  for (const char* code : kGyroGameCodes) {
    if (std::memcmp(rom + 0xAC, code, 4) == 0) enabled = true;
  }
  if (!enabled) return;
  auto test = sw::value(sw::GBAKILN_GYRO_TEST);
  if (!test || test->empty()) return;
  if (*test == "sweep") {
    sweep = true;
  } else if (auto v = sw::number(sw::GBAKILN_GYRO_TEST)) {
    sample_offset = clamp_gyro(*v);
  }
}

void GbaGyro::set_sample_offset(int v) { sample_offset = clamp_gyro(v); }

// The sweep is a triangle over 240 readings: p = 0 gives -1280, p = 119 and 120 both give 1280,
// and p = 239 is back at -1280.
int32_t GbaGyro::next_reading() {
  if (!sweep) return sample_offset;
  uint32_t p = sweep_counter++ % 240;
  int32_t t = p < 120 ? int32_t(p) : int32_t(239 - p);
  return (t * 2560) / 119 - 1280;
}

void GbaGyro::capture_sample() { shift = static_cast<uint16_t>(next_reading() + 1792); }

bool GbaGyro::gpio_active() const { return enabled; }

// Pin 0 high loads a sample and outputs its top bit at once; each falling edge of pin 1 with pin 0
// low then sends the next bit down. Adding 1792 turns -1792..2303 into 0..4095, so the first four
// bits are 0.
void GbaGyro::gpio_write(uint8_t pins) {
  bool clock = (pins & 2) != 0;
  bool falling = prev_clock && !clock;
  if (pins & 1) {
    uint16_t s = static_cast<uint16_t>(next_reading() + 1792);
    output_bit = static_cast<uint8_t>(s >> 15);
    shift = static_cast<uint16_t>(s << 1);
    has_output = true;
  } else if (falling) {
    output_bit = static_cast<uint8_t>(shift >> 15);
    shift = static_cast<uint16_t>(shift << 1);
    has_output = true;
  }
  prev_clock = clock;
}

int GbaGyro::gpio_drive(uint8_t pin) const { return (pin == 2 && has_output) ? output_bit : -1; }

// ---------------------------------------------------------------- Light sensor

GbaSolarSensor::~GbaSolarSensor() = default;

void GbaSolarSensor::configure(bool offered) {
  enabled = offered && !sw::is_set(sw::KILN_SOLAR_OFF);
  counter = 0;
  threshold = 0xFF;
  armed = false;
  driving = false;
  fixed = false;
  fixed_level = 0;
  if (auto v = sw::number(sw::KILN_SOLAR_FIXED)) {
    if (*v >= 0 && *v <= 255) {
      fixed = true;
      fixed_level = static_cast<uint8_t>(*v);
    }
  }
  if (enabled) std::printf("solar_sensor=ENABLED%s\n", fixed ? " (KILN_SOLAR_FIXED pinned)" : "");
}

// More light means a lower threshold and so fewer clocks before pin 3 rises: level 200 gives 255 -
// 200 = 55.
uint8_t GbaSolarSensor::sample_threshold() const {
  if (fixed) return static_cast<uint8_t>(~fixed_level);
  if (brightness_source) return static_cast<uint8_t>(~brightness_source());
  return 0xFF;
}

bool GbaSolarSensor::gpio_active() const { return enabled; }

void GbaSolarSensor::gpio_write(uint8_t pins) {
  driving = (pins & 4) == 0;
  if (pins & 4) return;
  if (pins & 2) {
    armed = true;
    counter = 0;
    threshold = sample_threshold();
  }
  // Pin 0 counts on a rise, since a write with it low arms the counter. A reset arms it too, so a
  // reset with pin 0 high counts to 1 at once.
  if ((pins & 1) && armed) counter = static_cast<uint16_t>((counter + 1) & 0xFFF);
  armed = (pins & 1) == 0;
}

int GbaSolarSensor::gpio_drive(uint8_t pin) const {
  if (pin == 3 && driving) return counter >= threshold ? 1 : 0;
  return -1;
}

}  // namespace gba
