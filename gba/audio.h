// The handheld's sound unit: two square-wave channels (one with sweep), a
// wave-table channel, a noise channel, the two Direct Sound FIFOs and a mono
// signed 16-bit mixer. Samples are produced in 1,024-cycle sample events;
// sound register writes first mix what is already due so they take effect at
// the exact sample in which they happen.
//
// The machine's scheduler does not step the unit event by event: it hands
// the cycles over with defer, and the sample events run in one go when
// something looks at the unit (a sound register write, a FIFO step, the host
// draining samples, a snapshot, a developer query) or a frame's worth of
// cycles has gathered. Nothing outside the unit sees a sample event happen,
// so the samples are the same as if each had run at its own cycle. While the
// MP2K shadow mixer is on, the events read guest memory and run on time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/switches.h"
#include "base/zeroed_buffer.h"
#include "gba/mp2k.h"

namespace gbakiln::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace gbakiln::debug

namespace gba {

struct ToneChannel {
  uint8_t playing = 0;
  uint8_t duty = 0;
  uint8_t length = 0;
  uint8_t length_enable = 0;
  uint8_t initial_volume = 0;
  uint8_t envelope_increase = 0;
  uint8_t envelope_step_time = 0;
  uint8_t volume = 0;
  uint16_t frequency = 0;
  uint32_t phase = 0;
  uint8_t duty_step = 0;
  uint32_t envelope_counter = 0;
  uint32_t length_timer = 0;
};

struct ToneSweepChannel : ToneChannel {
  uint8_t sweep_shift = 0;
  uint8_t sweep_decrease = 0;
  uint8_t sweep_time = 0;
  uint32_t sweep_counter = 0;
};

struct WaveChannel {
  uint8_t playing = 0;
  uint8_t dac_enable = 0;
  uint8_t two_banks = 0;
  uint8_t bank_select = 0;
  uint16_t length = 0;
  uint8_t length_enable = 0;
  uint8_t volume_code = 0;
  uint8_t force75 = 0;
  uint16_t frequency = 0;
  uint32_t phase = 0;
  uint8_t position = 0;
  uint32_t length_timer = 0;
  uint8_t wave_ram[32] = {};
};

struct NoiseChannel {
  uint8_t playing = 0;
  uint8_t length = 0;
  uint8_t length_enable = 0;
  uint8_t initial_volume = 0;
  uint8_t envelope_increase = 0;
  uint8_t envelope_step_time = 0;
  uint8_t volume = 0;
  uint8_t divisor_code = 0;
  uint8_t seven_bit = 0;
  uint8_t shift = 0;
  uint16_t lfsr = 0;
  uint32_t phase = 0;
  uint32_t envelope_counter = 0;
  uint32_t length_timer = 0;
};

// One entry per FIFO timer step (developer trace).
struct FifoTraceEntry {
  uint64_t base = 0;
  uint8_t fifo = 0;
  uint32_t until = 0;
  uint32_t start = 0;
  uint32_t slots = 0;
  uint8_t count = 0;
  uint8_t remaining = 0;
  int8_t sample = 0;
};
static_assert(sizeof(FifoTraceEntry) == 32);

extern const uint8_t kDutyPatterns[4][8];
extern const int32_t kNoiseDiv[8];

class GbaAudio {
 public:
  static constexpr uint32_t kClockHz = 0x1000000;
  static constexpr uint32_t kEventCycles = 1024;
  static constexpr uint32_t kMaxSlots = 16;
  static constexpr uint32_t kRingSize = 16384;
  static constexpr uint32_t kCaptureSize = 262144;
  static constexpr uint32_t kTraceSize = 1024;
  static constexpr size_t kSnapshotSize = 33042;

  struct DirectFifo {
    uint32_t queue[8] = {};
    uint8_t write = 0;
    uint8_t read = 0;
    uint8_t count = 0;
    uint32_t shift_word = 0;
    uint8_t bytes_remaining = 0;
    int8_t samples[16] = {};
  };

  struct ChannelTap {
    int16_t ch1 = 0, ch2 = 0, ch3 = 0, ch4 = 0;
    int16_t direct_a = 0, direct_b = 0;
  };
  static_assert(sizeof(ChannelTap) == 12);

  struct CapSample {
    int16_t mixed = 0;
    int16_t ch1 = 0, ch2 = 0, ch3 = 0, ch4 = 0;
    int16_t direct_a = 0, direct_b = 0;
  };
  static_assert(sizeof(CapSample) == 14);

  struct FifoDebugState {
    uint8_t write = 0;
    uint8_t read = 0;
    uint8_t count = 0;
    uint32_t shift_word = 0;
    uint8_t bytes_remaining = 0;
    int8_t samples[16] = {};
  };

  GbaAudio();
  ~GbaAudio();
  GbaAudio(const GbaAudio&) = delete;
  GbaAudio& operator=(const GbaAudio&) = delete;

  void reset();

  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Returns false and leaves the unit unchanged when the payload is short or
  // holds an index, length or rate the unit cannot use.
  bool deserialize(gbakiln::debug::SnapshotReader& r);

  // Time.
  void tick(uint32_t cycles);
  uint32_t cycles_until_next_sample() const;
  uint32_t cycles_until_next_sample_event() const { return cycles_until_next_sample(); }
  uint32_t samples_per_event() const;
  // Scheduler entry: the cycles are stepped when settle runs (at once while
  // the shadow mixer is on).
  void defer(uint32_t cycles);
  // Runs the sample events of the cycles handed to defer.
  void settle();
  // The unit's place in the scheduler's horizon: 0xFFFFFFFF while its
  // events are deferred, else cycles_until_next_sample.
  uint32_t cycles_until_next_event() const;
  // Cycles from the devices' present time to the next sample event, the
  // deferred cycles counted as stepped.
  uint32_t cycles_until_due_sample() const;

  // Sound registers, offsets relative to the I/O base (0x60-0xAF).
  void write_io8(uint32_t offset, uint8_t value);
  void write_io16(uint32_t offset, uint16_t value);
  void write_io32(uint32_t offset, uint32_t value);

  // Direct Sound.
  void timer_overflow(int timer);
  bool fifo_needs_dma(int fifo) const;

  // Output.
  uint64_t drain_samples(int16_t* out, uint64_t max);

  // Developer queries.
  uint64_t query_capture(uint64_t start, uint64_t max, CapSample* out, uint64_t& first) const;
  FifoDebugState debug_fifo_state(int fifo) const;
  static bool debug_fifo_trace_enabled();
  FifoTraceEntry debug_trace_entry(uint32_t index) const;

  // MP2K shadow mixer set-up, once per game session after detection.
  void configure_shadow(const std::vector<Mp2kSig>& sigs, const uint8_t* rom, uint64_t rom_size, const uint8_t* ewram,
                        uint64_t ewram_size, const uint8_t* iwram, uint64_t iwram_size, bool default_on);
  // Whether configure_shadow can switch the shadow on (given a driver hit)
  // in a session whose default is default_on; when it cannot, detection has
  // nothing to find and may be skipped.
  static bool shadow_may_switch_on(bool default_on);

  // --- state (plain fields, read directly by the debugging service) ---
  ToneSweepChannel ch1;
  ToneChannel ch2;
  WaveChannel ch3;
  NoiseChannel ch4;
  bool master_enable = false;
  uint8_t volume_left = 0;
  uint8_t volume_right = 0;
  bool side_enable[8] = {};  // ch1 L, ch1 R, ch2 L, ch2 R, ch3 L, ch3 R, ch4 L, ch4 R
  uint8_t psg_ratio = 0;
  DirectFifo fifo_a;
  DirectFifo fifo_b;
  // A left, A right, A timer, A full volume, B left, B right, B timer, B full volume
  uint8_t fifo_flags[8] = {};
  uint16_t soundbias = 0;
  uint32_t cycles_per_sample = 512;
  uint32_t cycle_accum = 0;
  std::vector<int16_t> ring;
  uint64_t ring_write = 0;
  uint64_t ring_read = 0;
  uint64_t samples_generated = 0;
  // Fresh zero pages: a run that never fills the ring never touches most of it.
  gbakiln::ZeroedBuffer<CapSample> capture;
  int16_t event_samples[16] = {};
  uint32_t samples_done = 0;
  std::vector<FifoTraceEntry> trace;
  uint32_t trace_write = 0;
  uint32_t trace_count = 0;
  // Cycles handed to defer whose sample events have not run yet; not part
  // of the snapshot (the snapshot is taken of a settled unit).
  uint64_t deferred_cycles = 0;
  // The sample events run on time whatever the shadow mixer does (under
  // GBAKILN_EXACT: the deferral is a shortcut).
  bool on_time = gbakiln::switches::exact_mode();

  Mp2kShadow shadow;
  MemView shadow_view;
  uint8_t shadow_on = 0;
  // Bumped when the unit's next event may move other than by its own steps
  // (the shadow mixer switched, whose events the scheduler then sees).
  uint64_t timing_changes = 0;
  uint64_t shadow_samples = 0;
  uint32_t shadow_frame_samples = 0;
  uint32_t shadow_samples_per_frame = 1097;

  // --- operations used inside the unit (public for the tests) ---
  int16_t mix_one_sample(uint32_t slot, bool with_fifo, ChannelTap* tap);
  void run_sample_event();
  void run_silent_events(uint64_t n);
  void sample_until_current_time();
  void ch1_trigger();
  void ch2_trigger();
  void ch3_trigger();
  void ch4_trigger();
  static void fifo_reset(DirectFifo& f);
  static void fifo_clear_queue(DirectFifo& f);
  static void fifo_push_word(DirectFifo& f, uint32_t word);
  void fifo_timer_step(DirectFifo& f, int fifo);
  void update_soundbias(uint16_t value);
  void ring_push(int16_t sample);
  void cap_push(const CapSample& record);

 private:
  uint32_t sample_rate() const { return kClockHz / cycles_per_sample; }
  int16_t tone_step(ToneChannel& ch, bool sweep);
  int16_t wave_step();
  int16_t noise_step();
  void write_trace(const FifoTraceEntry& e);
};

}  // namespace gba
