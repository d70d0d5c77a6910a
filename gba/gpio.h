// Cartridge general-purpose I/O port (ROM offsets 0xC4/0xC6/0xC8) and the
// devices that can sit on its four pins: the real-time clock (rtc.h), the
// gyro sensor and the light sensor.
#pragma once

#include <cstdint>

namespace gba {

class GpioDevice {
 public:
  virtual ~GpioDevice();
  virtual bool gpio_active() const = 0;
  virtual void gpio_write(uint8_t pins) = 0;
  // Level driven on pin 0-3 (0 or 1), or -1 when this device leaves it alone.
  virtual int gpio_drive(uint8_t pin) const = 0;
};

class GpioPort {
 public:
  static constexpr int kMaxDevices = 4;

  void attach(GpioDevice* device);
  bool active() const;
  uint8_t read(uint32_t offset) const;
  uint8_t read_data() const;
  void write(uint32_t offset, uint8_t value);
  void latch_driven();

  uint8_t data = 0;
  uint8_t driven = 0;
  uint8_t direction = 0;
  uint8_t readable = 0;
  GpioDevice* devices[kMaxDevices] = {nullptr, nullptr, nullptr, nullptr};
  int count = 0;
};

class GbaGyro : public GpioDevice {
 public:
  static constexpr int kMinOffset = -1792;
  static constexpr int kMaxOffset = 2303;

  ~GbaGyro() override;
  void configure(const uint8_t* rom, uint64_t size);
  void set_sample_offset(int v);
  void capture_sample();

  bool gpio_active() const override;
  void gpio_write(uint8_t pins) override;
  int gpio_drive(uint8_t pin) const override;

  bool enabled = false;
  bool prev_clock = false;
  bool has_output = false;
  uint8_t output_bit = 0;
  bool sweep = false;
  int32_t sample_offset = 0;
  uint16_t shift = 0;
  uint32_t sweep_counter = 0;

 private:
  // The reading to send next: the sweep value or the host offset.
  int32_t next_reading();
};

class GbaSolarSensor : public GpioDevice {
 public:
  using BrightnessSource = uint8_t (*)();

  ~GbaSolarSensor() override;
  void configure(bool offered);
  uint8_t sample_threshold() const;

  bool gpio_active() const override;
  void gpio_write(uint8_t pins) override;
  int gpio_drive(uint8_t pin) const override;

  bool enabled = false;
  BrightnessSource brightness_source = nullptr;
  uint16_t counter = 0;
  uint8_t threshold = 0xFF;
  bool armed = false;
  bool driving = false;
  bool fixed = false;
  uint8_t fixed_level = 0;
};

}  // namespace gba
