/* The resampling audio bridge: a float ring filled by the game thread and
 * drained by the audio device's callback through a Blackman-windowed sinc
 * polyphase resampler. Its ratio is trimmed continuously to hold the ring at
 * a target fill; output starts behind a gate, fades in and out over 3 ms, and
 * an empty ring is bridged by repeating a pitch period found by correlation.
 *
 * Not thread-safe by itself: the user serialises rab_push and rab_pull. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rab_config {
  int32_t channels;      /* 1 or 2 */
  double input_rate;     /* Hz */
  double output_rate;    /* Hz */
  int32_t taps;          /* per phase, even, >= 4 */
  int32_t phases;        /* >= 16 */
  double target_fill_ms; /* fill the rate control steers to */
  double max_fill_ms;    /* sizes the ring */
  double rate_gain;      /* correction per unit of relative fill error */
  double max_correction; /* largest relative rate change */
  double smoothing;      /* fill-error smoothing, in pulls */
  double slew;           /* largest correction change per pull, in hundredths of 0.012 */
  double dead_band_ms;   /* fill error ignored within this distance of the target */
  double reserved0;      /* carried, not read */
  double reserved1;      /* carried, not read */
  double start_gate_ms;  /* output starts once this much is buffered */
  int32_t conceal;       /* bridge underruns by repeating a period */
  double conceal_min_period_ms;
  double conceal_max_period_ms;
  double crossfade_ms;
  double conceal_max_ms; /* longest concealment before holding and fading */
} rab_config;

typedef struct rab_stats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;
  uint64_t overflow_drops;
  uint64_t stretch_frames;
  uint64_t stretch_events;
  double fill_ms;
  double rate_correction;
} rab_stats;

typedef struct rab_bridge {
  rab_config config;
  int32_t half;
  float* table;       /* phases x taps */
  float* ring;        /* capacity x channels, interleaved */
  int64_t capacity;   /* frames */
  uint64_t write_pos; /* absolute index of the next input frame */
  double read_pos;    /* absolute fractional input position of the next output frame */
  double step;
  double smoothed_error;
  double correction;
  double gain;
  int32_t started;
  double gate_ms;
  float last[2];
  int32_t concealing;
  double conceal_start;
  double conceal_period;
  double conceal_pos;
  uint64_t concealed_frames;
  rab_stats stats;
} rab_bridge;

enum {
  RAB_OK = 0,
  RAB_ERR_NULL = 1,
  RAB_ERR_CHANNELS = 2,
  RAB_ERR_TAPS = 3,
  RAB_ERR_PHASES = 4,
  RAB_ERR_RATE = 5,
  RAB_ERR_TABLE_ALLOC = 6,
  RAB_ERR_RING_ALLOC = 7
};

void rab_config_defaults(rab_config* config);
int rab_init(rab_bridge* bridge, const rab_config* config);
void rab_free(rab_bridge* bridge);
double rab_fill_ms(const rab_bridge* bridge);
void rab_push(rab_bridge* bridge, const int16_t* frames, int count);
int rab_pull(rab_bridge* bridge, int16_t* out, int count);
void rab_get_stats(const rab_bridge* bridge, rab_stats* stats);

#ifdef __cplusplus
}
#endif
