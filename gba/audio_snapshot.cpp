// The sound unit's snapshot section: channels 1 and 2, the mixer registers,
// both Direct Sound FIFOs, the timing state and the output ring.
#include <algorithm>
#include <cstring>

#include "base/snapshot_stream.h"
#include "gba/audio.h"

namespace gba {

namespace {

// Bytes 0 to 27 hold the fields shared by both tone channels, 28 to 30 the sweep settings and 32
// to 35 the sweep counter. Gaps such as byte 31 stay zero because the writer clears its buffers
// first.
constexpr size_t kCh1Record = 36;
constexpr size_t kCh2Record = 28;
// The fields end at byte 56; the rest of the record is zero padding that decode_fifo ignores.
constexpr size_t kFifoRecord = 60;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Bytes go out lowest first whatever the host's own order, so 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Channel 1 layout; channel 2 uses its first 28 bytes.
void encode_tone(const ToneChannel& c, uint8_t* b) {
  b[0] = c.playing;
  b[1] = c.duty;
  b[2] = c.length;
  b[3] = c.length_enable;
  b[4] = c.initial_volume;
  b[5] = c.envelope_increase;
  b[6] = c.envelope_step_time;
  b[7] = c.volume;
  put16(b + 8, c.frequency);
  put32(b + 12, c.phase);
  b[16] = c.duty_step;
  put32(b + 20, c.envelope_counter);
  put32(b + 24, c.length_timer);
}

// Copies values without judging them, apart from turning flag bytes into true or false. Callers
// must pass the result to tone_valid before using it.
void decode_tone(const uint8_t* b, ToneChannel& c) {
  c.playing = b[0] != 0;
  c.duty = b[1];
  c.length = b[2];
  c.length_enable = b[3] != 0;
  c.initial_volume = b[4];
  c.envelope_increase = b[5] != 0;
  c.envelope_step_time = b[6];
  c.volume = b[7];
  c.frequency = get16(b + 8);
  c.phase = get32(b + 12);
  c.duty_step = b[16];
  c.envelope_counter = get32(b + 20);
  c.length_timer = get32(b + 24);
}

// Limits are the widths of the hardware fields: duty has 2 bits, volumes 4, frequency 11. A length
// of 64 is allowed because it is a count, while duty_step selects one of eight steps and stops at
// 7.
bool tone_valid(const ToneChannel& c) {
  return c.duty <= 3 && c.length <= 64 && c.initial_volume <= 15 && c.envelope_step_time <= 7 && c.volume <= 15 &&
         c.frequency <= 0x7FF && c.duty_step <= 7;
}

void encode_fifo(const GbaAudio::DirectFifo& f, uint8_t* b) {
  for (int i = 0; i < 8; ++i) put32(b + 4 * i, f.queue[i]);
  b[32] = f.write;
  b[33] = f.read;
  b[34] = f.count;
  put32(b + 36, f.shift_word);
  b[40] = f.bytes_remaining;
  std::memcpy(b + 41, f.samples, 16);
}

void decode_fifo(const uint8_t* b, GbaAudio::DirectFifo& f) {
  for (int i = 0; i < 8; ++i) f.queue[i] = get32(b + 4 * i);
  f.write = b[32];
  f.read = b[33];
  f.count = b[34];
  f.shift_word = get32(b + 36);
  f.bytes_remaining = b[40];
  std::memcpy(f.samples, b + 41, 16);
}

// Both positions index the eight-word queue, so 8 is already out of range for them. The count may
// be 8, which is a full queue, and shift_word holds at most four unplayed bytes.
bool fifo_valid(const GbaAudio::DirectFifo& f) {
  return f.write <= 7 && f.read <= 7 && f.count <= 8 && f.bytes_remaining <= 4;
}

}  // namespace

// The order of these writes is the format. deserialize reads the same sequence with the same
// widths, so a field added or moved here must change there too.
void GbaAudio::serialize(gbakiln::debug::SnapshotWriter& w) const {
  uint8_t c1[kCh1Record] = {};
  encode_tone(ch1, c1);
  c1[28] = ch1.sweep_shift;
  c1[29] = ch1.sweep_decrease;
  c1[30] = ch1.sweep_time;
  put32(c1 + 32, ch1.sweep_counter);
  w.bytes(c1, sizeof c1);
  // The buffer has the longer channel 1 size, but only its first 28 bytes are written.
  uint8_t c2[kCh1Record] = {};
  encode_tone(ch2, c2);
  w.bytes(c2, kCh2Record);

  w.u8(master_enable ? 1 : 0);
  w.u8(volume_left);
  w.u8(volume_right);
  for (int i = 0; i < 4; ++i) w.u8(side_enable[i] ? 1 : 0);
  w.u8(psg_ratio);

  uint8_t fa[kFifoRecord] = {};
  uint8_t fb[kFifoRecord] = {};
  encode_fifo(fifo_a, fa);
  encode_fifo(fifo_b, fb);
  w.bytes(fa, sizeof fa);
  w.bytes(fb, sizeof fb);
  for (uint8_t f : fifo_flags) w.u8(f ? 1 : 0);

  w.u16(soundbias);
  w.u32(cycles_per_sample);
  w.u32(cycle_accum);
  // Written ahead of the samples so that the reader can refuse a ring of another length before it
  // reads any of them.
  w.u32(kRingSize);
  std::vector<uint8_t> raw(2 * static_cast<size_t>(kRingSize));
  for (uint32_t i = 0; i < kRingSize; ++i) put16(raw.data() + 2 * i, static_cast<uint16_t>(ring[i]));
  w.bytes(raw.data(), raw.size());
  w.u64(ring_write);
  w.u64(ring_read);
  w.u64(samples_generated);
  // Signed samples travel as their 16-bit pattern: -1 is written as 0xFFFF and the cast on loading
  // gives -1 back.
  for (int16_t s : event_samples) w.u16(static_cast<uint16_t>(s));
  w.u32(samples_done);
}

bool GbaAudio::deserialize(gbakiln::debug::SnapshotReader& r) {
  // Everything is decoded into locals first; the unit changes only when the
  // whole payload is present and every index, length and rate is usable.
  uint8_t c1[kCh1Record];
  uint8_t c2[kCh2Record];
  r.bytes(c1, sizeof c1);
  r.bytes(c2, sizeof c2);
  ToneSweepChannel n1;
  decode_tone(c1, n1);
  n1.sweep_shift = c1[28];
  n1.sweep_decrease = c1[29] != 0;
  n1.sweep_time = c1[30];
  n1.sweep_counter = get32(c1 + 32);
  ToneChannel n2;
  decode_tone(c2, n2);

  bool master = r.u8() != 0;
  uint8_t vol_l = r.u8();
  uint8_t vol_r = r.u8();
  bool sides[4];
  for (bool& s : sides) s = r.u8() != 0;
  uint8_t ratio = r.u8();

  uint8_t fa[kFifoRecord];
  uint8_t fb[kFifoRecord];
  r.bytes(fa, sizeof fa);
  r.bytes(fb, sizeof fb);
  DirectFifo na, nb;
  decode_fifo(fa, na);
  decode_fifo(fb, nb);
  uint8_t flags[8];
  for (uint8_t& f : flags) f = r.u8() != 0 ? 1 : 0;

  uint16_t bias = r.u16();
  uint32_t n_cycles = r.u32();
  uint32_t accum = r.u32();
  uint32_t ring_len = r.u32();
  // One test covers all the reads above. The ring length must match exactly, since the sample
  // block that follows is read with this build's kRingSize.
  if (!r.ok() || ring_len != kRingSize) return false;
  std::vector<uint8_t> raw(2 * static_cast<size_t>(kRingSize));
  r.bytes(raw.data(), raw.size());
  uint64_t w_index = r.u64();
  uint64_t r_index = r.u64();
  uint64_t generated = r.u64();
  int16_t ev[kMaxSlots];
  for (int16_t& s : ev) s = static_cast<int16_t>(r.u16());
  uint32_t done = r.u32();
  if (!r.ok()) return false;

  // configure_shadow divides by this value, so zero must never get in. With the console's 16.78
  // MHz clock, 512 cycles give 32768 samples a second and 64 give 262144.
  const bool rate_ok = n_cycles == 512 || n_cycles == 256 || n_cycles == 128 || n_cycles == 64;
  // Ring positions are indexes and must stay below kRingSize. The accumulator and the count of
  // finished samples may equal their limits, a count of kMaxSlots meaning that every slot is
  // filled.
  if (!rate_ok || accum > kEventCycles || w_index >= kRingSize || r_index >= kRingSize || done > kMaxSlots ||
      vol_l > 7 || vol_r > 7 || ratio > 3 || !tone_valid(n1) || !tone_valid(n2) || n1.sweep_shift > 7 ||
      n1.sweep_time > 7 || !fifo_valid(na) || !fifo_valid(nb))
    return false;

  ch1 = n1;
  ch2 = n2;
  // Channels 3 and 4 are not in the payload, so they restart from fixed values instead of keeping
  // what played before the load. The noise register starts with all 15 bits set, since a shift
  // register fed by XOR would never leave zero.
  ch3 = WaveChannel{};
  ch3.length = 256;
  ch4 = NoiseChannel{};
  ch4.length = 64;
  ch4.lfsr = 0x7FFF;
  master_enable = master;
  volume_left = vol_l;
  volume_right = vol_r;
  for (int i = 0; i < 4; ++i) side_enable[i] = sides[i];
  psg_ratio = ratio;
  fifo_a = na;
  fifo_b = nb;
  std::memcpy(fifo_flags, flags, sizeof flags);
  soundbias = bias;
  cycles_per_sample = n_cycles;
  cycle_accum = accum;
  for (uint32_t i = 0; i < kRingSize; ++i) ring[i] = static_cast<int16_t>(get16(raw.data() + 2 * i));
  ring_write = w_index;
  ring_read = r_index;
  samples_generated = generated;
  std::memcpy(event_samples, ev, sizeof ev);
  samples_done = done;
  // Not part of the payload either; clearing it keeps cycles counted before the load from being
  // added to the restored state.
  deferred_cycles = 0;
  return true;
}

}  // namespace gba
