// Serial real-time clock on the cartridge GPIO port. Backed by the host's
// local civil time and a monotonic clock; a date or time written by the guest
// is kept as an offset in seconds.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/snapshot_stream.h"
#include "gba/gpio.h"

namespace gba {

class GbaRtc : public GpioDevice {
 public:
  struct Civil {
    int32_t year = 1970;
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t weekday = 4;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
  };

  // Host services. Both default to the platform layer; tests install fixed
  // clocks through set_host_clock.
  using LocalTimeFn = bool (*)(std::tm& out);
  using MonotonicNsFn = uint64_t (*)();

  static constexpr uint64_t kSnapshotBytes = 42;

  GbaRtc();
  ~GbaRtc() override;

  void set_host_clock(LocalTimeFn local_time, MonotonicNsFn monotonic_ns);

  void configure(const uint8_t* rom, uint64_t size);

  bool gpio_active() const override;
  void gpio_write(uint8_t pins) override;
  int gpio_drive(uint8_t pin) const override;

  int64_t current_seconds() const;
  Civil now() const;
  Civil host_now() const;
  int64_t linear_seconds(const Civil& c) const;
  Civil civil_from_seconds(int64_t s) const;

  void set_offset_from(const Civil& c);
  void commit_write();
  void decode_command();
  void clock_bit(bool sio);
  void load_datetime();
  void load_time();

  void seed_boot_time();
  void reset_clock();
  void advance_byte(bool commit);
  uint8_t bit_pos() const;
  void set_emulated_clock(int64_t base_seconds, uint64_t cycles);
  void advance_emulated_clock(uint32_t cycles);

  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Validates the 42-byte state before taking any of it: on a malformed or
  // truncated payload the clock is left as it was and false is returned.
  bool deserialize(gbakiln::debug::SnapshotReader& r);

  bool emulated = false;
  uint64_t emulated_cycles = 0;
  bool enabled = false;
  bool prev_sck = false;
  bool prev_cs = false;
  uint8_t output_bit = 0;
  int32_t state = 0;
  uint8_t command = 0;
  uint8_t bit_index = 0;
  uint64_t byte_index = 0;
  uint64_t length = 0;
  uint8_t data[7] = {};
  uint8_t reg = 0;
  bool msb_first_command = false;
  uint8_t status = 0;
  int64_t offset_seconds = 0;
  bool seeded = false;
  int64_t base_seconds = 0;
  int64_t seed_steady_seconds = 0;
  bool epoch_override = false;
  int64_t epoch_seconds = 0;
  bool trace = false;

 private:
  int64_t seconds_without_offset() const;
  int64_t steady_seconds() const;
  uint8_t hour_byte(uint8_t hour) const;
  uint8_t decode_hour(uint8_t byte) const;

  LocalTimeFn local_time_fn_;
  MonotonicNsFn monotonic_ns_fn_;
};

}  // namespace gba
