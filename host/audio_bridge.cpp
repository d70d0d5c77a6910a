/*
 * Carries 16-bit audio from a producer to a consumer through a float ring, resampling on the way
 * out with a table of windowed-sinc filters. Pushes advance write_pos and pulls advance the
 * fractional read_pos, both counted in input frames since the start and wrapped only when the ring
 * is indexed. Each pull nudges the resampling step so that the fill drifts towards its target.
 * When input runs short, a recent stretch of signal is looped, and a gain ramp softens starts and
 * stops. rab_init must succeed before pushing or pulling, and rab_free releases both buffers.
 */
#include "host/audio_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The % operator keeps the sign of the dividend, so a negative frame needs the capacity added: -1
// maps to capacity - 1.
int64_t ring_slot(const rab_bridge* b, int64_t frame) {
  const int64_t m = frame % b->capacity;
  return m < 0 ? m + b->capacity : m;
}

// Interpolated value at a fractional input position, used while concealing.
void sample_at(const rab_bridge* b, double position, float out[2]) {
  // The whole part picks the frames and the fraction picks the filter row. With 32 taps and 512
  // phases, position 100.25 uses row 128 over frames 85 to 116.
  const int64_t i = static_cast<int64_t>(std::floor(position));
  int phase = static_cast<int>((position - static_cast<double>(i)) * b->config.phases);
  phase = std::clamp(phase, 0, b->config.phases - 1);
  const float* row = b->table + static_cast<size_t>(phase) * b->config.taps;
  const int ch = b->config.channels;
  double acc[2] = {0, 0};
  for (int t = 0; t < b->config.taps; ++t) {
    const int64_t f = std::max<int64_t>(0, i - b->half + 1 + t);
    const float* s = b->ring + ring_slot(b, f) * ch;
    acc[0] += static_cast<double>(s[0]) * row[t];
    if (ch == 2) acc[1] += static_cast<double>(s[1]) * row[t];
  }
  out[0] = static_cast<float>(acc[0]);
  out[1] = ch == 2 ? static_cast<float>(acc[1]) : 0.0f;
}

// Chooses the stretch to loop by finding the lag at which the latest signal best matches its own
// past.
void start_concealment(rab_bridge* b) {
  const double rate = b->config.input_rate;
  const int64_t half = b->half;
  const int64_t write = static_cast<int64_t>(b->write_pos);
  // Keeps the filter's right half inside written data. With half = 16 and write = 10000, newest is
  // 9983 and its last tap reads frame 9999.
  const int64_t newest = half + 1 < write - half - 1 ? write - half - 1 : half + 2;
  const int64_t oldest = std::max<int64_t>(half, write + half - b->capacity + 2);
  const int64_t shortest = std::max<int64_t>(1, static_cast<int64_t>(b->config.conceal_min_period_ms * rate / 1000));
  int64_t longest = std::max<int64_t>(shortest, static_cast<int64_t>(rate * b->config.conceal_max_period_ms / 1000));
  while (newest - shortest - longest < oldest && longest > shortest) --longest;
  // Stays in use when there is too little history for a search.
  int64_t period = shortest;
  if (newest - shortest - longest >= oldest) {
    const int ch = b->config.channels;
    double best = -1e30;
    for (int64_t k = shortest; k <= longest; ++k) {
      double ab = 0, aa = 0, bb = 0;
      for (int64_t f = newest - shortest + 1; f <= newest; ++f) {
        const double a = b->ring[ring_slot(b, f) * ch];
        const double c = b->ring[ring_slot(b, f - k) * ch];
        ab += a * c;
        aa += a * a;
        bb += c * c;
      }
      // Normalising by energy stops loud passages from winning on level alone, and the small
      // constant avoids dividing by zero in silence. Ties keep the shorter lag.
      const double score = ab / (std::sqrt(aa * bb) + 1e-9);
      if (score > best) {
        best = score;
        period = k;
      }
    }
  }
  // Starts one period before newest, where the waveform resembles the point at which real input
  // ran out.
  b->conceal_start = static_cast<double>(std::max<int64_t>(half, newest - period));
  b->conceal_period = static_cast<double>(period);
  b->conceal_pos = b->conceal_start;
  b->concealing = 1;
  b->stats.stretch_events += 1;
}

void conceal_frame(rab_bridge* b, double crossfade, float value[2]) {
  if (!b->concealing) start_concealment(b);
  sample_at(b, b->conceal_pos, value);
  // Near the loop's end the output blends into the signal one period earlier, so the jump back is
  // continuous. With start 9503, period 480 and crossfade 192, blending begins at 9791 and is half
  // done at 9887, where it mixes in position 9407.
  const double fade_from = b->conceal_start + b->conceal_period - crossfade;
  if (b->conceal_pos - fade_from > 0 && b->conceal_period > crossfade) {
    const double w = std::min(1.0, (b->conceal_pos - fade_from) / crossfade);
    float earlier[2];
    sample_at(b, b->conceal_pos - b->conceal_period, earlier);
    for (int c = 0; c < 2; ++c) value[c] = static_cast<float>(value[c] * (1.0 - w) + earlier[c] * w);
  }
  b->stats.stretch_frames += 1;
  b->conceal_pos += b->step;
  if (b->conceal_pos >= b->conceal_start + b->conceal_period) b->conceal_pos -= b->conceal_period;
  b->concealed_frames += 1;
  b->last[0] = value[0];
  b->last[1] = value[1];
}

// Full scale is asymmetric: 1.0 scales to 32768 and must be clamped to 32767 before the cast.
int16_t to_int16(double v) {
  const double s = std::clamp(v * 32768.0, -32768.0, 32767.0);
  return static_cast<int16_t>(std::nearbyint(s));
}

}  // namespace

extern "C" {

void rab_config_defaults(rab_config* c) {
  if (!c) return;
  *c = rab_config{};
  c->channels = 2;
  c->input_rate = 48000;
  c->output_rate = 48000;
  c->taps = 32;
  c->phases = 512;
  c->target_fill_ms = 50;
  c->max_fill_ms = 150;
  c->rate_gain = 0.02;
  c->max_correction = 0.005;
  c->smoothing = 75;
  c->slew = 0.75;
  c->dead_band_ms = 1;
  c->reserved0 = 12;
  c->reserved1 = 105;
  c->start_gate_ms = 0;
  c->conceal = 1;
  c->conceal_min_period_ms = 5;
  c->conceal_max_period_ms = 25;
  c->crossfade_ms = 4;
  c->conceal_max_ms = 80;
}

// Arguments are checked before b is touched. After that the struct is zeroed without freeing old
// buffers, so a bridge already in use must go through rab_free first.
int rab_init(rab_bridge* b, const rab_config* c) {
  if (!b || !c) return RAB_ERR_NULL;
  if (c->channels != 1 && c->channels != 2) return RAB_ERR_CHANNELS;
  if (c->taps < 4 || c->taps % 2 != 0) return RAB_ERR_TAPS;
  if (c->phases < 16) return RAB_ERR_PHASES;
  // Written as negated comparisons so that NaN is rejected too.
  if (!(c->input_rate > 0) || !(c->output_rate > 0)) return RAB_ERR_RATE;
  std::memset(b, 0, sizeof *b);
  b->config = *c;
  const int taps = c->taps, phases = c->phases;
  const int half = taps / 2;
  b->half = half;
  // Cutoff relative to the input rate, lowered when downsampling to limit aliasing: 0.92 at equal
  // rates, 0.46 for 48000 to 24000.
  const double f = 0.92 * std::min(1.0, c->output_rate / c->input_rate);
  b->table = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(taps) * phases));
  if (!b->table) return RAB_ERR_TABLE_ALLOC;
  for (int p = 0; p < phases; ++p) {
    float* row = b->table + static_cast<size_t>(p) * taps;
    double sum = 0;
    for (int t = 0; t < taps; ++t) {
      // Distance from the tap to the fractional position. Tap half - 1 is the frame at or just
      // before it, which the frame offsets in sample_at and rab_pull rely on.
      const double x = (t + 1 - half) - static_cast<double>(p) / phases;
      const double u = x / half;
      const double w =
          (u > -1 && u < 1) ? 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1)) : 0;
      const double s = std::fabs(x * f) < 1e-9 ? f : std::sin(kPi * x * f) / (kPi * x * f) * f;
      row[t] = static_cast<float>(w * s);
      sum += row[t];
    }
    // Scales the row to sum to one; otherwise the level would vary slightly with the phase.
    if (sum > 1e-12) {
      const float k = static_cast<float>(1.0 / sum);
      for (int t = 0; t < taps; ++t) row[t] *= k;
    }
  }
  const double span_ms = std::max(40.0 + c->start_gate_ms, std::max(c->target_fill_ms + 40.0, c->max_fill_ms));
  // With the defaults, 150 ms at 48000 Hz plus 34 frames gives 7234.
  b->capacity = static_cast<int64_t>(span_ms * c->input_rate / 1000.0) + taps + 2;
  b->ring = static_cast<float*>(std::calloc(static_cast<size_t>(b->capacity) * c->channels, sizeof(float)));
  if (!b->ring) {
    std::free(b->table);
    b->table = nullptr;
    return RAB_ERR_RING_ALLOC;
  }
  b->step = c->input_rate / c->output_rate;
  // The first filter window then begins exactly at frame 0.
  b->read_pos = half - 1;
  b->gate_ms = std::max(c->start_gate_ms, c->target_fill_ms);
  return RAB_OK;
}

void rab_free(rab_bridge* b) {
  if (!b) return;
  std::free(b->table);
  std::free(b->ring);
  b->table = nullptr;
  b->ring = nullptr;
}

double rab_fill_ms(const rab_bridge* b) {
  return std::max(0.0, static_cast<double>(b->write_pos) - b->read_pos) * 1000.0 / b->config.input_rate;
}

// count is in frames, with channels interleaved. This can move read_pos as well as write_pos and
// takes no lock, so it must not overlap a pull on the same bridge.
void rab_push(rab_bridge* b, const int16_t* frames, int count) {
  if (count <= 0) {
    b->stats.frames_pushed += static_cast<uint64_t>(static_cast<int64_t>(count));
    return;
  }
  const int ch = b->config.channels;
  for (int n = 0; n < count; ++n) {
    const uint64_t i = b->write_pos + static_cast<uint64_t>(n);
    // A full ring gives up its oldest unread frame for each new one.
    if (static_cast<double>(i) - b->read_pos >= static_cast<double>(b->capacity - 1)) {
      b->read_pos += 1;
      b->stats.overflow_drops += 1;
    }
    float* slot = b->ring + ring_slot(b, static_cast<int64_t>(i)) * ch;
    for (int c = 0; c < ch; ++c) slot[c] = static_cast<float>(frames[n * ch + c] * (1.0 / 32768.0));
  }
  b->write_pos += static_cast<uint64_t>(count);
  b->stats.frames_pushed += static_cast<uint64_t>(count);
}

int rab_pull(rab_bridge* b, int16_t* out, int count) {
  const rab_config& c = b->config;
  const double fill = rab_fill_ms(b);
  b->stats.fill_ms = fill;
  if (!b->started && fill >= b->gate_ms) b->started = 1;

  // Inside the dead band the error is zero. Above target it is positive, which enlarges step and
  // drains the ring faster.
  const double error = (fill > c.target_fill_ms - c.dead_band_ms && fill < c.target_fill_ms + c.dead_band_ms)
                           ? 0.0
                           : (fill - c.target_fill_ms) / c.target_fill_ms;
  b->smoothed_error += (12.0 / (c.smoothing + 12.0)) * (error - b->smoothed_error);
  const double desired = std::clamp(c.rate_gain * b->smoothed_error, -c.max_correction, c.max_correction);
  // Limits the change per call, not per frame: 0.75 gives 0.00009, so reaching a correction of
  // 0.005 takes 56 calls.
  const double slew_step = c.slew / 100.0 * 0.012;
  b->correction += std::clamp(desired - b->correction, -slew_step, slew_step);
  b->stats.rate_correction = b->correction;
  b->step = c.input_rate / c.output_rate * (1.0 + b->correction);

  if (count <= 0) {
    b->stats.frames_pulled += static_cast<uint64_t>(static_cast<int64_t>(count));
    return count;
  }
  // Gain change per output frame, giving a full ramp in 3 ms, or 144 frames at 48000 Hz.
  const double fade = 1.0 / (0.003 * c.output_rate);
  const double crossfade = std::max(1.0, c.crossfade_ms * c.input_rate / 1000.0);
  const uint64_t limit = c.conceal_max_ms > 0 ? static_cast<uint64_t>(c.conceal_max_ms * c.output_rate / 1000.0) : 0;
  const int ch = c.channels;
  const int half = b->half;
  const int64_t write = static_cast<int64_t>(b->write_pos);

  for (int n = 0; n < count; ++n) {
    float value[2] = {b->last[0], b->last[1]};
    double goal = 0.0;
    if (b->started) {
      const int64_t base = static_cast<int64_t>(std::floor(b->read_pos));
      // Real input is used only if the whole filter window has been written and starts no earlier
      // than frame 0.
      if (base + half < write && base - half >= -1) {
        int phase = static_cast<int>((b->read_pos - static_cast<double>(base)) * c.phases);
        phase = std::min(phase, c.phases - 1);
        const float* row = b->table + static_cast<size_t>(phase) * c.taps;
        double acc[2] = {0, 0};
        for (int t = 0; t < c.taps; ++t) {
          const float* s = b->ring + ring_slot(b, base - half + 1 + t) * ch;
          acc[0] += static_cast<double>(s[0]) * row[t];
          if (ch == 2) acc[1] += static_cast<double>(s[1]) * row[t];
        }
        value[0] = static_cast<float>(acc[0]);
        value[1] = ch == 2 ? static_cast<float>(acc[1]) : 0.0f;
        b->read_pos += b->step;
        b->concealing = 0;
        b->concealed_frames = 0;
        b->last[0] = value[0];
        b->last[1] = value[1];
        goal = 1.0;
      } else if (c.conceal && !(limit > 0 && b->concealed_frames >= limit) &&
                 b->write_pos > static_cast<uint64_t>(2 * half + 4)) {
        // read_pos stays put meanwhile, so real input resumes where it stopped. Past the limit,
        // the goal stays 0 and the last value fades out; a limit of 0 means no limit.
        conceal_frame(b, crossfade, value);
        goal = 1.0;
      } else if (base + half >= write) {
        b->stats.underruns += 1;
      }
    }
    if (b->gain < goal)
      b->gain = std::min(goal, b->gain + fade);
    else if (b->gain > goal)
      b->gain = std::max(goal, b->gain - fade);
    for (int k = 0; k < ch; ++k) out[n * ch + k] = to_int16(static_cast<double>(value[k]) * b->gain);
  }
  b->stats.frames_pulled += static_cast<uint64_t>(count);
  return count;
}

// The fill and rate figures date from the latest pull, not from this call.
void rab_get_stats(const rab_bridge* b, rab_stats* s) {
  if (b && s) *s = b->stats;
}

}  // extern "C"
