/*
 * Models the sound unit in steps of 1,024 cycles: tick collects cycles, and each full step mixes 2
 * to 16 slots into the output ring and the capture ring. A modelled register write first settles
 * deferred cycles, then for most registers mixes the slots already due, so old values still shape
 * the earlier slots. Timer overflows take bytes from the FIFO queues and write them into the slots
 * still to come, which the mixer reads later. The generators advance as they are mixed, so
 * samples_done has to record which slots of the current event are finished. drain_samples settles
 * and then empties the output ring.
 */
#include "gba/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/switches.h"

namespace sw = gbakiln::switches;

namespace gba {

// The rows are high for 1, 2, 4 and 6 of the 8 steps, giving duties of 12.5, 25, 50 and 75
// percent.
const uint8_t kDutyPatterns[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

const int32_t kNoiseDiv[8] = {8, 16, 32, 48, 64, 80, 96, 112};

namespace {

constexpr uint32_t kRingMask = GbaAudio::kRingSize - 1;
// Deferred cycles are settled at the latest after one frame of the handheld.
constexpr uint64_t kSettleCycles = 280896;
constexpr uint32_t kCaptureMask = GbaAudio::kCaptureSize - 1;
// Masking an index equals a modulo only for a power of two, so a changed ring size must stay one.
static_assert((GbaAudio::kRingSize & kRingMask) == 0);
static_assert((GbaAudio::kCaptureSize & kCaptureMask) == 0);

// The range is symmetric: -32768 is never returned.
int16_t clamp_sample(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32767) return -32767;
  return static_cast<int16_t>(v);
}

// Length, envelope and sweep periods in samples at sample rate `rate`.
uint32_t length_period(uint32_t rate) { return rate >> 8; }
// At 512 cycles per sample the rate is 16,777,216 / 512 = 32,768, so a length tick takes 128
// samples, an envelope step 512 per unit of step_time and a sweep step 256 per unit of sweep_time.
uint32_t envelope_period(uint32_t rate, uint32_t step_time) { return (rate >> 6) * step_time; }
uint32_t sweep_period(uint32_t rate, uint32_t sweep_time) { return (rate >> 7) * sweep_time; }

// Runs one envelope timer sample for a channel with the ToneChannel-like
// envelope fields.
template <typename Ch>
void envelope_sample(Ch& ch, uint32_t rate) {
  // A step time of 0 holds the volume and also leaves the counter where it is.
  if (ch.envelope_step_time == 0) return;
  uint32_t period = envelope_period(rate, ch.envelope_step_time);
  if (++ch.envelope_counter < period) return;
  ch.envelope_counter = 0;
  if (ch.envelope_increase) {
    // Volume stays within 0 to 15; at either end the steps go on without effect.
    if (ch.volume <= 14) ch.volume++;
  } else if (ch.volume != 0) {
    ch.volume--;
  }
}

// Runs one length timer sample; returns false when the channel stopped.
template <typename Ch>
bool length_sample(Ch& ch, uint32_t rate) {
  uint32_t period = length_period(rate);
  if (++ch.length_timer < period) return true;
  ch.length_timer = 0;
  // The timer has already wrapped here, so it keeps its rhythm while the length is disabled.
  // Enabling the length in mid-note joins that rhythm, and the first tick may come sooner than a
  // full period.
  if (!ch.length_enable) return true;
  if (ch.length != 0) {
    ch.length--;
    if (ch.length == 0) {
      ch.playing = 0;
      return false;
    }
  }
  return true;
}

bool trace_switch() {
  // The switch is read once, at the first call, and keeps that value for the life of the process.
  static const bool on = sw::is_on(sw::GBAKILN_AUDIO_FIFO_TRACE);
  return on;
}

}  // namespace

GbaAudio::GbaAudio() : ring(kRingSize, 0), capture(kCaptureSize) { reset(); }

GbaAudio::~GbaAudio() = default;

// Returns the unit's own state to power-on values. The shadow mixer's fields and on_time are left
// alone, as are the old contents of capture and trace: the zeroed samples_generated and
// trace_count keep the queries from returning them.
void GbaAudio::reset() {
  ch1 = ToneSweepChannel{};
  ch1.duty = 2;
  ch1.length = 64;
  ch2 = ToneChannel{};
  ch2.duty = 2;
  ch2.length = 64;
  ch3 = WaveChannel{};
  ch3.length = 256;
  ch4 = NoiseChannel{};
  ch4.length = 64;
  ch4.lfsr = 0x7FFF;
  master_enable = false;
  volume_left = 7;
  volume_right = 7;
  std::fill(std::begin(side_enable), std::end(side_enable), false);
  psg_ratio = 1;
  fifo_reset(fifo_a);
  fifo_reset(fifo_b);
  std::fill(std::begin(fifo_flags), std::end(fifo_flags), 0);
  soundbias = 0x200;
  cycles_per_sample = 512;
  // A full accumulator makes the first tick run an event at once, and cycles_until_next_sample
  // reports 1 until then.
  cycle_accum = kEventCycles;
  std::fill(ring.begin(), ring.end(), 0);
  ring_write = 0;
  ring_read = 0;
  samples_generated = 0;
  std::fill(std::begin(event_samples), std::end(event_samples), 0);
  samples_done = 0;
  trace_write = 0;
  trace_count = 0;
  deferred_cycles = 0;
}

// ---------------------------------------------------------------- time

uint32_t GbaAudio::samples_per_event() const {
  // The four rates of update_soundbias, 512, 256, 128 and 64 cycles, give 2, 4, 8 and 16 slots.
  // The guard prevents a division by zero and a result of 0 slots, which would break the s - 1
  // index in run_sample_event.
  uint32_t n = cycles_per_sample;
  if (n == 0 || n > kEventCycles) return 1;
  return std::min<uint32_t>(kMaxSlots, kEventCycles / n);
}

uint32_t GbaAudio::cycles_until_next_sample() const {
  return cycle_accum < kEventCycles ? kEventCycles - cycle_accum : 1;
}

void GbaAudio::tick(uint32_t cycles) {
  // The sum is 64 bits wide so that a large step cannot wrap. With 1,000 cycles held, a step of
  // 2,100 gives 3,100: three events run and 28 cycles remain.
  uint64_t acc = static_cast<uint64_t>(cycle_accum) + cycles;
  while (acc >= kEventCycles) {
    acc -= kEventCycles;
    cycle_accum = static_cast<uint32_t>(acc);
    run_sample_event();
    // With the unit off every further event of this step pushes silence.
    if (!master_enable && !shadow_on && acc >= kEventCycles) {
      // The event just run finished any partly mixed slots and levelled the FIFO slots, so the
      // remaining ones can be written in bulk. An acc of 5,200 gives n = 5 and leaves 80 cycles.
      const uint64_t n = acc / kEventCycles;
      acc -= n * kEventCycles;
      cycle_accum = static_cast<uint32_t>(acc);
      run_silent_events(n);
    }
  }
  cycle_accum = static_cast<uint32_t>(acc);
}

// What n sample events in a row do while the unit is off, after one that ran
// with it off: every slot mixes to 0, each event's records and samples are
// zero, and the FIFOs' slots already hold their last sample.
void GbaAudio::run_silent_events(uint64_t n) {
  const uint64_t count = n * samples_per_event();
  std::fill(std::begin(event_samples), std::end(event_samples), int16_t{0});
  // The capture ring: the slots from samples_generated on, at most all of it.
  uint64_t left = std::min<uint64_t>(count, kCaptureSize);
  uint64_t at = samples_generated & kCaptureMask;
  while (left > 0) {
    // Each run stops at the end of the buffer, and the next pass continues from index 0.
    const uint64_t run = std::min<uint64_t>(left, kCaptureSize - at);
    std::fill(capture.data() + at, capture.data() + at + run, CapSample{});
    left -= run;
    at = (at + run) & kCaptureMask;
  }
  // The output ring: the oldest samples give way once it is full.
  const uint64_t used = (ring_write - ring_read) & kRingMask;
  left = std::min<uint64_t>(count, kRingSize);
  // When count exceeds the ring, only the last kRingSize samples are written, at the positions
  // they would have reached one by one.
  at = (ring_write + count - left) & kRingMask;
  while (left > 0) {
    const uint64_t run = std::min<uint64_t>(left, kRingSize - at);
    std::fill(ring.begin() + static_cast<std::ptrdiff_t>(at), ring.begin() + static_cast<std::ptrdiff_t>(at + run),
              int16_t{0});
    left -= run;
    at = (at + run) & kRingMask;
  }
  ring_write = (ring_write + count) & kRingMask;
  // Equal indices mean an empty ring, so at most 16,383 samples can be held. With 16,000 waiting
  // and 1,000 added, the total is capped at 16,383 and the oldest 617 are dropped, as the
  // sample-by-sample path would do.
  ring_read = (ring_write - std::min<uint64_t>(used + count, kRingMask)) & kRingMask;
  samples_generated += count;
}

void GbaAudio::defer(uint32_t cycles) {
  if (shadow_on || on_time) {
    tick(cycles);
    return;
  }
  deferred_cycles += cycles;
  // A frame is about 274 events, or some 4,400 samples at 16 slots each, so settling once a frame
  // stays far below the ring's size.
  if (deferred_cycles >= kSettleCycles) settle();
}

void GbaAudio::settle() {
  // Split only to keep each step within tick's argument; the events fall on
  // the same cycles whatever the split.
  while (deferred_cycles > 0) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(deferred_cycles, 0x40000000u));
    deferred_cycles -= step;
    tick(step);
  }
}

uint32_t GbaAudio::cycles_until_next_event() const {
  return shadow_on || on_time ? cycles_until_next_sample() : 0xFFFFFFFFu;
}

uint32_t GbaAudio::cycles_until_due_sample() const {
  if (deferred_cycles == 0) return cycles_until_next_sample();
  const uint64_t acc = cycle_accum + deferred_cycles;
  // With 1,000 cycles held and 100 deferred, acc is 1,100; 76 of them belong to the next event, so
  // 948 remain. The result lies between 1 and 1,024.
  return static_cast<uint32_t>(kEventCycles - (acc >= kEventCycles ? acc % kEventCycles : acc));
}

// Mixes the slots whose time has passed with the register values still in force. With 700 cycles
// held at 512 per sample, slot 0 is due and is mixed now, while slot 1 will hear the coming write.
void GbaAudio::sample_until_current_time() {
  uint32_t s = samples_per_event();
  uint32_t due = std::min(s, cycle_accum / cycles_per_sample);
  for (uint32_t k = samples_done; k < due; ++k) event_samples[k] = mix_one_sample(k, true, nullptr);
  // A slot once mixed is never mixed again, even if a rate change lowered
  // the number of slots already due.
  if (due > samples_done) samples_done = due;
}

void GbaAudio::run_sample_event() {
  const uint32_t s = samples_per_event();
  CapSample records[kMaxSlots] = {};
  // Slots that sample_until_current_time has mixed are skipped, because mixing them again would
  // advance the generators twice.
  for (uint32_t k = samples_done; k < s; ++k) {
    ChannelTap tap{};
    int16_t sample;
    if (shadow_on) {
      float left = 0, right = 0;
      std::string message;
      shadow.render(shadow_view, fifo_a.samples[k], fifo_b.samples[k], left, right, message);
      if (!message.empty()) std::fprintf(stderr, "[audio] MP2K shadow DEGRADED: %s\n", message.c_str());
      shadow_samples++;
      if (++shadow_frame_samples >= shadow_samples_per_frame) {
        shadow.frame_hook(shadow_view, shadow_samples, shadow.address_count != 0 ? shadow.sound_main[0] : 0);
        shadow_frame_samples = 0;
      }
      // Only when all three conditions hold does the shadow's output replace the FIFO part of the
      // mix; otherwise the FIFO bytes are mixed as usual, so Direct Sound is heard from one source
      // at a time.
      bool trusted = shadow.ready && shadow.live && shadow.verifier.armed;
      sample = mix_one_sample(k, !trusted, &tap);
      if (trusted) {
        // The stereo pair is averaged to mono and scaled: 0.5 on both sides adds 12,000.
        float extra = (left + right) * 0.5f * 24000.0f;
        // Keep the float-to-int conversion defined whatever the driver state.
        if (!(extra == extra)) extra = 0.0f;
        // The clamp handles infinities and keeps sample + add well within the integer range.
        int32_t add = static_cast<int32_t>(std::trunc(std::clamp(extra, -1e6f, 1e6f)));
        sample = clamp_sample(sample + add);
      }
    } else {
      sample = mix_one_sample(k, true, &tap);
    }
    event_samples[k] = sample;
    records[k] = CapSample{sample, tap.ch1, tap.ch2, tap.ch3, tap.ch4, tap.direct_a, tap.direct_b};
    samples_done = k + 1;
  }
  for (uint32_t k = 0; k < s; ++k) {
    capture[(samples_generated + k) & kCaptureMask] = records[k];
    ring[ring_write] = event_samples[k];
    ring_write = (ring_write + 1) & kRingMask;
    // Once the ring is full the read index is pushed ahead, dropping the oldest sample.
    if (ring_write == ring_read) ring_read = (ring_read + 1) & kRingMask;
  }
  samples_done = 0;
  samples_generated += s;
  int8_t a = fifo_a.samples[s - 1];
  int8_t b = fifo_b.samples[s - 1];
  // A FIFO holds its last byte until the next timer step. Copying it to every slot carries it into
  // the next event, where a step overwrites only the slots from its own time onward.
  std::fill(std::begin(fifo_a.samples), std::end(fifo_a.samples), a);
  std::fill(std::begin(fifo_b.samples), std::end(fifo_b.samples), b);
}

void GbaAudio::ring_push(int16_t sample) {
  ring[ring_write] = sample;
  ring_write = (ring_write + 1) & kRingMask;
  if (ring_write == ring_read) ring_read = (ring_read + 1) & kRingMask;
  samples_generated++;
}

// Writes at the index ring_push is about to advance past, so for one sample it has to be called
// before ring_push.
void GbaAudio::cap_push(const CapSample& record) { capture[samples_generated & kCaptureMask] = record; }

// ---------------------------------------------------------------- channels

int16_t GbaAudio::tone_step(ToneChannel& ch, bool sweep) {
  const uint32_t rate = sample_rate();
  // One duty step lasts this many cycles. Frequency 1750 gives 298 * 16 = 4,768, so the eight
  // steps take 38,144 cycles, about 440 Hz.
  uint32_t period = (2048u - (ch.frequency & 0x7FF)) * 16u;
  ch.phase += cycles_per_sample;
  if (ch.phase >= period) {
    // A short period can pass several times within one sample: at frequency 2047 it is 16 cycles,
    // which makes 32 steps in 512 cycles.
    uint32_t steps = ch.phase / period;
    ch.phase -= steps * period;
    ch.duty_step = static_cast<uint8_t>((ch.duty_step + steps) & 7);
  }
  envelope_sample(ch, rate);
  bool alive = length_sample(ch, rate);
  if (sweep) {
    ToneSweepChannel& c1 = static_cast<ToneSweepChannel&>(ch);
    if (c1.sweep_time != 0 && ++c1.sweep_counter >= sweep_period(rate, c1.sweep_time)) {
      c1.sweep_counter = 0;
      uint32_t f = c1.frequency & 0x7FF;
      // The change is a fraction of the current frequency: 1024 with shift 2 moves by 256. Rising
      // from 1800 with the same shift would reach 2250, beyond 2047, and that stops the channel.
      uint32_t delta = f >> (c1.sweep_shift & 7);
      if (c1.sweep_decrease) {
        if (delta <= f) c1.frequency = static_cast<uint16_t>(f - delta);
      } else if (f + delta > 0x7FF) {
        c1.playing = 0;
        alive = false;
      } else {
        c1.frequency = static_cast<uint16_t>(f + delta);
      }
    }
  }
  if (!alive) return 0;
  int v = ch.volume;
  // The wave swings around zero, between plus and minus the volume.
  return static_cast<int16_t>(kDutyPatterns[ch.duty & 3][ch.duty_step & 7] ? v : -v);
}

int16_t GbaAudio::wave_step() {
  WaveChannel& ch = ch3;
  // This is the time of one 4-bit sample. A 32-sample wave takes 256 * (2048 - frequency) cycles,
  // twice a square channel's 128, so the same frequency value sounds an octave lower.
  uint32_t period = (2048u - (ch.frequency & 0x7FF)) * 8u;
  uint32_t size = ch.two_banks ? 64u : 32u;
  ch.phase += cycles_per_sample;
  if (ch.phase >= period) {
    uint32_t steps = ch.phase / period;
    ch.phase -= steps * period;
    ch.position = static_cast<uint8_t>((ch.position + steps) % size);
  }
  if (!length_sample(ch, sample_rate())) return 0;
  uint32_t index = (ch.bank_select ? 32u : 0u) + ch.position;
  // The mask lets a two-bank wave that starts in bank 1 run on into bank 0: position 40 gives
  // index 72, byte 36, which wraps to byte 4.
  uint8_t byte = ch.wave_ram[(index >> 1) & 31];
  int nibble = (index & 1) ? (byte & 0x0F) : (byte >> 4);
  int mul = 0, div = 1;
  if (ch.force75) {
    mul = 3, div = 4;
  } else {
    switch (ch.volume_code & 3) {
      case 0: mul = 0, div = 1; break;
      case 1: mul = 1, div = 1; break;
      case 2: mul = 1, div = 2; break;
      default: mul = 1, div = 4; break;
    }
  }
  // Nibbles 0 to 15 become the odd values -15 to 15. At 75 percent a nibble of 15 gives 15 * 3 / 4
  // = 11.
  return static_cast<int16_t>(((nibble * 2 - 15) * mul) / div);
}

int16_t GbaAudio::noise_step() {
  NoiseChannel& ch = ch4;
  // Divisor code 0 with shift 0 gives 8 * 1 * 4 = 32 cycles, so the register shifts 16 times in a
  // 512-cycle sample.
  uint32_t period = static_cast<uint32_t>(kNoiseDiv[ch.divisor_code & 7]) * (1u << (ch.shift & 15)) * 4u;
  ch.phase += cycles_per_sample;
  while (ch.phase >= period) {
    ch.phase -= period;
    // The XOR of the two lowest bits enters at bit 14, and in seven-bit mode also at bit 6, which
    // shortens the sequence. From 0x7FFF both bits are 1, so the next state is 0x3FFF.
    uint16_t fb = (ch.lfsr ^ (ch.lfsr >> 1)) & 1;
    uint16_t next = static_cast<uint16_t>(ch.lfsr >> 1);
    next = static_cast<uint16_t>((next & ~(1u << 14)) | (fb << 14));
    if (ch.seven_bit) next = static_cast<uint16_t>((next & ~(1u << 6)) | (fb << 6));
    ch.lfsr = next;
  }
  const uint32_t rate = sample_rate();
  envelope_sample(ch, rate);
  if (!length_sample(ch, rate)) return 0;
  int v = ch.volume;
  return static_cast<int16_t>((ch.lfsr & 1) ? -v : v);
}

// Each call advances the playing channels by one sample, so a slot must be mixed exactly once and
// in order. With the unit off the generators stand still and tap is left untouched.
int16_t GbaAudio::mix_one_sample(uint32_t slot, bool with_fifo, ChannelTap* tap) {
  if (!master_enable) return 0;
  int32_t c1 = ch1.playing ? tone_step(ch1, true) : 0;
  int32_t c2 = ch2.playing ? tone_step(ch2, false) : 0;
  int32_t c3 = (ch3.playing && ch3.dac_enable) ? wave_step() : 0;
  int32_t c4 = ch4.playing ? noise_step() : 0;
  const int32_t c[4] = {c1, c2, c3, c4};
  int32_t psg = 0;
  // A channel counts once if it is routed to either side, since the output is mono.
  for (int i = 0; i < 4; ++i)
    if (side_enable[2 * i] || side_enable[2 * i + 1]) psg += c[i];
  int32_t psg_part = 0;
  // Ratio 3 silences the four channels and must not index kDiv. With psg at 30, both volumes at 7
  // and ratio 2, the part is 30 * 14 / 14 / 1 * 600 = 18,000.
  if (psg_ratio < 3) {
    static const int32_t kDiv[3] = {4, 2, 1};
    psg_part = ((psg * (volume_left + volume_right)) / 14) / kDiv[psg_ratio] * 600;
  }
  int32_t out = psg_part;
  slot &= kMaxSlots - 1;
  int8_t sa = fifo_a.samples[slot];
  int8_t sb = fifo_b.samples[slot];
  if (with_fifo) {
    // A byte of 100 at full volume on both sides adds (400 + 400) * 24 = 19,200.
    int32_t a = sa * (fifo_flags[3] ? 4 : 2);
    int32_t b = sb * (fifo_flags[7] ? 4 : 2);
    int32_t fifo =
        (fifo_flags[0] ? a : 0) + (fifo_flags[1] ? a : 0) + (fifo_flags[4] ? b : 0) + (fifo_flags[5] ? b : 0);
    out += fifo * 24;
  }
  int16_t mixed = clamp_sample(out);
  if (tap) {
    // The tap receives the channel levels before routing, volume and ratio are applied.
    tap->ch1 = static_cast<int16_t>(c1);
    tap->ch2 = static_cast<int16_t>(c2);
    tap->ch3 = static_cast<int16_t>(c3);
    tap->ch4 = static_cast<int16_t>(c4);
    tap->direct_a = with_fifo ? sa : 0;
    tap->direct_b = with_fifo ? sb : 0;
  }
  return mixed;
}

// ---------------------------------------------------------------- triggers

void GbaAudio::ch1_trigger() {
  ch1.playing = 1;
  // An expired length is reloaded in full, while one still running is kept.
  if (ch1.length == 0) ch1.length = 64;
  ch1.phase = 0;
  ch1.envelope_counter = 0;
  ch1.length_timer = 0;
  ch1.sweep_counter = 0;
  ch1.duty_step = 0;
  // The envelope register's volume becomes audible only here; writing it during a note changes the
  // step time and direction at once but not the current volume.
  ch1.volume = ch1.initial_volume;
  // A start volume of 0 that cannot rise would stay silent, so the channel is not started.
  if (ch1.initial_volume == 0 && ch1.envelope_increase == 0) ch1.playing = 0;
}

void GbaAudio::ch2_trigger() {
  ch2.playing = 1;
  if (ch2.length == 0) ch2.length = 64;
  ch2.phase = 0;
  ch2.envelope_counter = 0;
  ch2.length_timer = 0;
  ch2.duty_step = 0;
  ch2.volume = ch2.initial_volume;
  if (ch2.initial_volume == 0 && ch2.envelope_increase == 0) ch2.playing = 0;
}

void GbaAudio::ch3_trigger() {
  if (!ch3.dac_enable) {
    ch3.playing = 0;
    return;
  }
  ch3.playing = 1;
  if (ch3.length == 0) ch3.length = 256;
  ch3.position = 0;
  ch3.phase = 0;
  ch3.length_timer = 0;
}

void GbaAudio::ch4_trigger() {
  ch4.playing = 1;
  if (ch4.length == 0) ch4.length = 64;
  ch4.phase = 0;
  ch4.envelope_counter = 0;
  ch4.length_timer = 0;
  // Reloading the register makes every trigger begin the same noise sequence.
  ch4.lfsr = 0x7FFF;
  ch4.volume = ch4.initial_volume;
  if (ch4.initial_volume == 0 && ch4.envelope_increase == 0) ch4.playing = 0;
}

// ---------------------------------------------------------------- FIFOs

void GbaAudio::fifo_reset(DirectFifo& f) { f = DirectFifo{}; }

// Unlike fifo_reset, this keeps the word being shifted out and the slot samples, so up to four
// bytes already taken from the queue still play.
void GbaAudio::fifo_clear_queue(DirectFifo& f) {
  f.write = 0;
  f.read = 0;
  f.count = 0;
}

void GbaAudio::fifo_push_word(DirectFifo& f, uint32_t word) {
  f.queue[f.write & 7] = word;
  f.write = static_cast<uint8_t>((f.write + 1) & 7);
  // When all eight words are in use the new one has replaced the oldest, so the read index moves
  // on and count stays at 8.
  if (f.count < 8)
    f.count++;
  else
    f.read = static_cast<uint8_t>((f.read + 1) & 7);
}

void GbaAudio::fifo_timer_step(DirectFifo& f, int fifo) {
  // A new word is taken only after all four bytes of the last one are used. By then the shifts
  // have left shift_word at 0, so an empty queue plays silence.
  if (f.bytes_remaining == 0 && f.count > 0) {
    f.shift_word = f.queue[f.read & 7];
    f.read = static_cast<uint8_t>((f.read + 1) & 7);
    f.count--;
    f.bytes_remaining = 4;
  }
  int8_t byte = static_cast<int8_t>(f.shift_word & 0xFF);
  const uint32_t s = samples_per_event();
  uint32_t until = cycle_accum < kEventCycles ? kEventCycles - cycle_accum : 1;
  // Rounding up includes the slot now in progress. With 324 cycles left at 512 per sample e is 1,
  // so of two slots only slot 1 gets the byte; with 924 left both do. Slots already due keep the
  // earlier byte.
  uint32_t e = std::min(s, (until + cycles_per_sample - 1) / cycles_per_sample);
  uint32_t start = s - e;
  for (uint32_t k = start; k < s; ++k) f.samples[k] = byte;
  if (trace_switch()) {
    FifoTraceEntry entry;
    entry.base = samples_generated;
    entry.fifo = static_cast<uint8_t>(fifo);
    entry.until = until;
    entry.start = start;
    entry.slots = s;
    entry.count = f.count;
    entry.remaining = f.bytes_remaining;
    entry.sample = byte;
    write_trace(entry);
  }
  if (f.bytes_remaining > 0) {
    // Bytes play from the lowest to the highest.
    f.shift_word >>= 8;
    f.bytes_remaining--;
  }
}

void GbaAudio::write_trace(const FifoTraceEntry& e) {
  // The buffer is allocated at the first entry, so it costs nothing while tracing is off.
  if (trace.size() < kTraceSize) trace.assign(kTraceSize, FifoTraceEntry{});
  trace[trace_write % kTraceSize] = e;
  trace_write = (trace_write + 1) % kTraceSize;
  if (trace_count < kTraceSize) trace_count++;
}

void GbaAudio::timer_overflow(int timer) {
  if (timer != 0 && timer != 1) return;
  // The byte's slots are counted from the current cycle of the event.
  if (fifo_flags[2] == timer || fifo_flags[6] == timer) settle();
  // Both FIFOs may follow the same timer, and each then takes one byte.
  if (fifo_flags[2] == timer) fifo_timer_step(fifo_a, 0);
  if (fifo_flags[6] == timer) fifo_timer_step(fifo_b, 1);
}

// Three words or fewer leave room for a 16-byte DMA transfer of four words.
bool GbaAudio::fifo_needs_dma(int fifo) const { return (fifo == 0 ? fifo_a : fifo_b).count <= 3; }

// ---------------------------------------------------------------- registers

void GbaAudio::update_soundbias(uint16_t value) {
  soundbias = value;
  cycles_per_sample = 512u >> (value >> 14);
}

void GbaAudio::write_io16(uint32_t offset, uint16_t value) {
  // The low byte goes first, so the frequency is complete when the trigger bit in the high byte
  // acts.
  write_io8(offset, static_cast<uint8_t>(value));
  write_io8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void GbaAudio::write_io32(uint32_t offset, uint32_t value) {
  // A queued word needs no settling, because it cannot be heard before a later timer step.
  if (offset == 0xA0) {
    fifo_push_word(fifo_a, value);
    return;
  }
  if (offset == 0xA4) {
    fifo_push_word(fifo_b, value);
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) write_io8(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

namespace {

// Must agree with the switch in write_io8: an offset accepted here without a case there would land
// in wave RAM through its default branch. Other offsets are dropped before any settling.
bool is_modelled(uint32_t offset) {
  switch (offset) {
    case 0x60:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x68:
    case 0x69:
    case 0x6C:
    case 0x6D:
    case 0x70:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x78:
    case 0x79:
    case 0x7C:
    case 0x7D:
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x88:
    case 0x89: return true;
    default: return offset >= 0x90 && offset <= 0x9F;
  }
}

template <typename Ch>
void write_envelope(Ch& ch, uint8_t v) {
  // A value of 0xB3 sets volume 11, falling, with step time 3.
  ch.envelope_step_time = v & 7;
  ch.envelope_increase = (v >> 3) & 1;
  ch.initial_volume = v >> 4;
}

}  // namespace

void GbaAudio::write_io8(uint32_t offset, uint8_t v) {
  if (!is_modelled(offset)) return;
  settle();
  // Changes to 0x82 and 0x83 apply to every slot of the event not mixed yet.
  if (offset != 0x82 && offset != 0x83) sample_until_current_time();
  switch (offset) {
    case 0x60:
      ch1.sweep_shift = v & 7;
      ch1.sweep_decrease = (v >> 3) & 1;
      ch1.sweep_time = (v >> 4) & 7;
      break;
    case 0x62:
    case 0x68: {
      ToneChannel& ch = offset == 0x62 ? static_cast<ToneChannel&>(ch1) : ch2;
      // The register counts down from the full length: 0 gives 64 ticks and 63 gives 1.
      ch.length = static_cast<uint8_t>(64 - (v & 0x3F));
      ch.duty = v >> 6;
      break;
    }
    case 0x63: write_envelope(ch1, v); break;
    case 0x69: write_envelope(ch2, v); break;
    case 0x64: ch1.frequency = static_cast<uint16_t>((ch1.frequency & 0x700) | v); break;
    case 0x6C: ch2.frequency = static_cast<uint16_t>((ch2.frequency & 0x700) | v); break;
    case 0x74: ch3.frequency = static_cast<uint16_t>((ch3.frequency & 0x700) | v); break;
    case 0x65:
    case 0x6D:
    case 0x75: {
      uint16_t& freq = offset == 0x65 ? ch1.frequency : offset == 0x6D ? ch2.frequency : ch3.frequency;
      uint8_t& len_en = offset == 0x65 ? ch1.length_enable : offset == 0x6D ? ch2.length_enable : ch3.length_enable;
      freq = static_cast<uint16_t>((freq & 0xFF) | ((v & 7) << 8));
      len_en = (v >> 6) & 1;
      if (v & 0x80) {
        if (offset == 0x65)
          ch1_trigger();
        else if (offset == 0x6D)
          ch2_trigger();
        else
          ch3_trigger();
      }
      break;
    }
    case 0x70:
      ch3.two_banks = (v >> 5) & 1;
      ch3.bank_select = (v >> 6) & 1;
      ch3.dac_enable = (v >> 7) & 1;
      // Clearing the bit stops the channel at once; setting it again does not restart it, which
      // takes a trigger.
      if (!ch3.dac_enable) ch3.playing = 0;
      break;
    case 0x72: ch3.length = static_cast<uint16_t>(256 - v); break;
    case 0x73:
      ch3.volume_code = (v >> 5) & 3;
      ch3.force75 = (v >> 7) & 1;
      break;
    case 0x78: ch4.length = static_cast<uint8_t>(64 - (v & 0x3F)); break;
    case 0x79: write_envelope(ch4, v); break;
    case 0x7C:
      ch4.divisor_code = v & 7;
      ch4.seven_bit = (v >> 3) & 1;
      ch4.shift = v >> 4;
      break;
    case 0x7D:
      ch4.length_enable = (v >> 6) & 1;
      if (v & 0x80) ch4_trigger();
      break;
    case 0x80:
      volume_right = v & 7;
      volume_left = (v >> 4) & 7;
      break;
    case 0x81:
      for (int i = 0; i < 4; ++i) {
        // The low four bits are the right side and the high four the left, while side_enable
        // stores left first. A value of 0x21 enables channel 1 right and channel 2 left.
        side_enable[2 * i + 1] = (v >> i) & 1;
        side_enable[2 * i] = (v >> (4 + i)) & 1;
      }
      break;
    case 0x82:
      psg_ratio = v & 3;
      fifo_flags[3] = (v >> 2) & 1;
      fifo_flags[7] = (v >> 3) & 1;
      break;
    case 0x83:
      fifo_flags[1] = v & 1;
      fifo_flags[0] = (v >> 1) & 1;
      fifo_flags[2] = (v >> 2) & 1;
      // The clear bits act at once and are not stored.
      if (v & 0x08) fifo_clear_queue(fifo_a);
      fifo_flags[5] = (v >> 4) & 1;
      fifo_flags[4] = (v >> 5) & 1;
      fifo_flags[6] = (v >> 6) & 1;
      if (v & 0x80) fifo_clear_queue(fifo_b);
      break;
    case 0x84:
      master_enable = (v >> 7) & 1;
      // Channels stopped here stay silent after the unit is switched on again until they are
      // triggered.
      if (!master_enable) {
        ch1.playing = 0;
        ch2.playing = 0;
        ch3.playing = 0;
        ch4.playing = 0;
      }
      break;
    case 0x88: update_soundbias(static_cast<uint16_t>((soundbias & 0xFF00) | v)); break;
    case 0x89: update_soundbias(static_cast<uint16_t>((soundbias & 0x00FF) | (v << 8))); break;
    default: {
      // Wave RAM: the bank that is not being played takes the write.
      uint32_t base = ch3.bank_select ? 0u : 16u;
      // With bank 0 selected, offset 0x93 writes byte 19, in bank 1.
      ch3.wave_ram[base + ((offset - 0x90) & 15)] = v;
      break;
    }
  }
}

// ---------------------------------------------------------------- output and queries

uint64_t GbaAudio::drain_samples(int16_t* out, uint64_t max) {
  if (!out) return 0;
  settle();
  uint64_t n = 0;
  // Samples beyond max stay in the ring for the next call.
  while (n < max && ring_read != ring_write) {
    out[n++] = ring[ring_read];
    ring_read = (ring_read + 1) & kRingMask;
  }
  return n;
}

uint64_t GbaAudio::query_capture(uint64_t start, uint64_t max, CapSample* out, uint64_t& first) const {
  if (max == 0 || !out) {
    first = start;
    return 0;
  }
  // With 300,000 samples generated, the oldest record still held is 37,856; a request from 0 then
  // starts there and reports it in first. Deferred cycles are not run here, so the caller must
  // settle to see the newest samples.
  uint64_t oldest = samples_generated >= kCaptureSize ? samples_generated - kCaptureSize : 0;
  uint64_t s = std::max(start, oldest);
  uint64_t n = s >= samples_generated ? 0 : std::min(max, samples_generated - s);
  for (uint64_t i = 0; i < n; ++i) out[i] = capture[(s + i) & kCaptureMask];
  first = s;
  return n;
}

GbaAudio::FifoDebugState GbaAudio::debug_fifo_state(int fifo) const {
  const DirectFifo& f = fifo == 0 ? fifo_a : fifo_b;
  FifoDebugState d;
  d.write = f.write;
  d.read = f.read;
  d.count = f.count;
  d.shift_word = f.shift_word;
  d.bytes_remaining = f.bytes_remaining;
  std::memcpy(d.samples, f.samples, sizeof d.samples);
  return d;
}

bool GbaAudio::debug_fifo_trace_enabled() { return trace_switch(); }

FifoTraceEntry GbaAudio::debug_trace_entry(uint32_t index) const {
  if (index >= trace_count || trace.size() < kTraceSize) return FifoTraceEntry{};
  // Index 0 is the oldest entry. Once the trace is full, that is the slot trace_write will
  // overwrite next.
  return trace[(trace_write + kTraceSize - trace_count + index) % kTraceSize];
}

}  // namespace gba
