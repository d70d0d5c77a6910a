/*
 * Mixes registered clips and one callback stream into a sample buffer, with all state in a single
 * Engine that state() creates on first use. Clips must be registered, enabled and then played; a
 * stream must be registered inside an activation window, enabled and then played, with each later
 * call presenting its capability. gba_mod_audio_mix() advances the voices and pulls the stream.
 * There is no locking here, so callers have to serialize their calls.
 */
#include "gba/mod_audio.h"

#include <algorithm>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kClips = 64;
constexpr uint32_t kVoices = 8;
constexpr uint32_t kRevoked = 64;
constexpr size_t kChunk = 1024;
constexpr uint32_t kClipRate = 0x10000;

struct Clip {
  std::vector<int16_t> samples;
  bool enabled = false;
};

struct Voice {
  // 1-based, as returned by registration; 0 marks the voice as free.
  uint32_t clip_id = 0;
  uint32_t position = 0;
  uint32_t volume = 100;
  bool loop = false;
};

struct Stream {
  uint64_t capability = 0;
  gba_mod_audio_stream_cb callback = nullptr;
  void* user = nullptr;
  // Activation epoch in which the stream was registered; only that epoch may replace its callback.
  uint32_t epoch = 0;
  uint32_t volume = 100;
  bool enabled = false;
  bool playing = false;
};

struct Engine {
  Clip clips[kClips];
  Voice voices[kVoices];
  uint32_t cursor = 0;
  Stream stream;
  uint32_t activation_depth = 0;
  uint32_t epoch = 0;
  // Ring of capabilities retired by reset, consulted so that a new one does not repeat them. After
  // 64 entries the oldest is overwritten.
  uint64_t revoked[kRevoked] = {};
  uint32_t revoked_cursor = 0;
  uint32_t native_gain = 100;
  gbakiln::mod_audio_engine_private::RandomSource random = nullptr;
};

Engine& state() {
  static Engine engine;
  return engine;
}

// Percentages reach at most 200, so the product stays within 32768 * 200 = 6553600. Division
// truncates toward zero: -3 at 50 percent gives -1.
int32_t scale(int32_t sample, uint32_t percent) { return sample * static_cast<int32_t>(percent) / 100; }

void free_voice(Voice& v) { v = Voice{}; }

// Skips 0 on wrap-around, so the initial value never comes back.
void advance_epoch(Engine& e) { e.epoch = e.epoch == 0xFFFFFFFFu ? 1 : e.epoch + 1; }

void clear_stream(Stream& s) { s = Stream{}; }

bool valid_clip(const Engine& e, uint32_t id) { return id >= 1 && id <= kClips && !e.clips[id - 1].samples.empty(); }

bool draw32(Engine& e, uint32_t& out) {
  if (e.random) return e.random(&out);
  // std::random_device may throw, and an exception must not leave through the C interface; it
  // becomes a failed draw instead.
  try {
    static std::random_device device;
    out = device();
    return true;
  } catch (...) {
    return false;
  }
}

uint64_t make_capability(Engine& e) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    uint32_t hi = 0, lo = 0;
    if (!draw32(e, hi) || !draw32(e, lo)) return 0;
    uint64_t cand = (static_cast<uint64_t>(hi) << 32) | lo;
    // Small values are refused, which also keeps 0 free as the failure result. Rejected candidates
    // use up one of the 32 attempts.
    if (cand <= 0xFFFF || cand == e.stream.capability) continue;
    bool revoked = false;
    for (uint64_t r : e.revoked) revoked = revoked || r == cand;
    if (!revoked) return cand;
  }
  return 0;
}

bool stream_ok(const Engine& e, uint64_t cap) {
  return cap != 0 && cap == e.stream.capability && e.stream.callback != nullptr;
}

// Ends playback only: clips, their enabled flags and the stream registration remain.
void stop_everything(Engine& e) {
  for (Voice& v : e.voices) free_voice(v);
  e.stream.playing = false;
  e.cursor = 0;
}

}  // namespace

namespace gbakiln::mod_audio_engine_private {

void begin_stream_activation() {
  Engine& e = state();
  // Only the outermost begin opens a new epoch; nested windows share it.
  if (e.activation_depth == 0) advance_epoch(e);
  e.activation_depth++;
}

void end_stream_activation() {
  Engine& e = state();
  if (e.activation_depth > 0) e.activation_depth--;
}

void set_random_source(RandomSource source) { state().random = source; }

}  // namespace gbakiln::mod_audio_engine_private

extern "C" {

uint32_t gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, uint32_t count, uint32_t rate) {
  // Clips are mixed without resampling, so the one accepted rate is 65536 Hz.
  if (!samples || count == 0 || rate != kClipRate) return 0;
  Engine& e = state();
  for (uint32_t i = 0; i < kClips; ++i) {
    Clip& c = e.clips[i];
    if (!c.samples.empty()) continue;
    try {
      // The samples are copied, so the caller may release its buffer after the call. The clip
      // stays silent until it is enabled.
      c.samples.assign(samples, samples + count);
    } catch (const std::bad_alloc&) {
      c.samples.clear();
      return 0;
    }
    return i + 1;
  }
  return 0;
}

int gba_mod_audio_set_enabled(uint32_t clip_id, int enabled) {
  Engine& e = state();
  if (!valid_clip(e, clip_id)) return 0;
  e.clips[clip_id - 1].enabled = enabled != 0;
  if (!enabled)
    for (Voice& v : e.voices)
      if (v.clip_id == clip_id) free_voice(v);
  return 1;
}

int gba_mod_audio_play(uint32_t clip_id, int volume_percent, int loop) {
  Engine& e = state();
  if (!valid_clip(e, clip_id) || !e.clips[clip_id - 1].enabled) return 0;
  uint32_t volume = static_cast<uint32_t>(std::clamp(volume_percent, 0, 200));
  Voice* target = nullptr;
  for (Voice& v : e.voices) {
    if (v.clip_id == 0) {
      target = &v;
      break;
    }
  }
  if (!target) {
    // All eight voices are busy, so one is taken over in rotation. The cursor moves only here, so
    // successive takeovers hit voices 0, 1, 2 and so on.
    target = &e.voices[e.cursor];
    e.cursor = (e.cursor + 1) % kVoices;
  }
  target->clip_id = clip_id;
  target->position = 0;
  target->volume = volume;
  target->loop = loop != 0;
  return 1;
}

void gba_mod_audio_stop(uint32_t clip_id) {
  for (Voice& v : state().voices)
    if (v.clip_id == clip_id) free_voice(v);
}

void gba_mod_audio_stop_all(void) { stop_everything(state()); }

void gba_mod_audio_on_savestate_load(void) {
  Engine& e = state();
  stop_everything(e);
  e.native_gain = 100;
}

void gba_mod_audio_reset(void) {
  Engine& e = state();
  stop_everything(e);
  // The samples are kept, so clip ids remain valid after a reset but need enabling again.
  for (Clip& c : e.clips) c.enabled = false;
  // The capability must be recorded before clear_stream() erases it.
  if (e.stream.capability != 0) {
    e.revoked[e.revoked_cursor] = e.stream.capability;
    e.revoked_cursor = (e.revoked_cursor + 1) % kRevoked;
  }
  clear_stream(e.stream);
  e.native_gain = 100;
  e.activation_depth = 0;
  advance_epoch(e);
}

uint64_t gba_mod_audio_stream_register_s16_mono(gba_mod_audio_stream_cb callback, void* user) {
  Engine& e = state();
  if (!callback || e.activation_depth == 0) return 0;
  Stream& s = e.stream;
  if (s.capability != 0) {
    // Registering again in the same epoch swaps the callback under the same capability and leaves
    // the stream disabled. In a later epoch it fails until a reset has cleared the stream.
    if (s.epoch != e.epoch) return 0;
    s.callback = callback;
    s.user = user;
    s.enabled = false;
    s.playing = false;
    s.volume = 100;
    return s.capability;
  }
  clear_stream(s);
  e.native_gain = 100;
  uint64_t cap = make_capability(e);
  if (cap == 0) return 0;
  s.capability = cap;
  s.epoch = e.epoch;
  s.callback = callback;
  s.user = user;
  s.enabled = false;
  s.playing = false;
  s.volume = 100;
  return cap;
}

int gba_mod_audio_stream_set_enabled(uint64_t capability, int enabled) {
  Engine& e = state();
  if (!stream_ok(e, capability)) return 0;
  e.stream.enabled = enabled != 0;
  if (!enabled) e.stream.playing = false;
  return 1;
}

int gba_mod_audio_stream_play(uint64_t capability, int volume_percent) {
  Engine& e = state();
  if (!stream_ok(e, capability) || !e.stream.enabled) return 0;
  e.stream.volume = static_cast<uint32_t>(std::clamp(volume_percent, 0, 200));
  e.stream.playing = true;
  return 1;
}

int gba_mod_audio_stream_stop(uint64_t capability) {
  Engine& e = state();
  if (!stream_ok(e, capability)) return 0;
  e.stream.playing = false;
  return 1;
}

int gba_mod_audio_stream_set_native_gain_percent(uint64_t capability, uint32_t percent) {
  Engine& e = state();
  // A gain above 100 is refused, not clamped as the play volumes are.
  if (!stream_ok(e, capability) || percent > 100) return 0;
  e.native_gain = percent;
  return 1;
}

void gba_mod_audio_mix(int16_t* samples, size_t count) {
  if (!samples || count == 0) return;
  Engine& e = state();
  size_t done = 0;
  while (done < count) {
    // Work is split to fit the fixed buffers: 2500 samples go through as 1024, 1024 and 452, with
    // one stream callback per piece.
    const size_t c = std::min(kChunk, count - done);
    int16_t* out = samples + done;
    // The stream buffer is always a full chunk long, so a callback that
    // writes up to the count it was given stays inside it; a result above
    // that count is not trusted at all.
    int16_t stream_buf[kChunk] = {};
    size_t k = 0;
    Stream& s = e.stream;
    if (s.playing && s.enabled && s.callback) {
      size_t got = s.callback(s.user, stream_buf, c);
      if (got > c) {
        s.playing = false;
        k = 0;
      } else {
        // A short result marks the end of the stream: 300 of 1024 samples are still mixed, then
        // the callback is no longer called.
        if (got < c) s.playing = false;
        k = got;
      }
    }
    // Sums are kept in 32 bits and clamped once at the end. The worst case, 32768 of game audio
    // plus nine sources at 65536, is 622592.
    int32_t acc[kChunk];
    for (size_t i = 0; i < c; ++i) acc[i] = scale(out[i], e.native_gain);
    for (Voice& v : e.voices) {
      if (v.clip_id == 0) continue;
      if (v.clip_id > kClips) {
        free_voice(v);
        continue;
      }
      const Clip& clip = e.clips[v.clip_id - 1];
      const size_t len = clip.samples.size();
      if (len == 0 || !clip.enabled || v.position >= len) {
        free_voice(v);
        continue;
      }
      for (size_t i = 0; i < c; ++i) {
        acc[i] += scale(clip.samples[v.position], v.volume);
        v.position++;
        if (v.position == len) {
          if (v.loop) {
            v.position = 0;
          } else {
            // Leaving the loop is required: free_voice() resets position and volume, so going on
            // would replay the clip from its start at volume 100.
            free_voice(v);
            break;
          }
        }
      }
    }
    for (size_t i = 0; i < k; ++i) acc[i] += scale(stream_buf[i], s.volume);
    for (size_t i = 0; i < c; ++i) out[i] = static_cast<int16_t>(std::clamp<int32_t>(acc[i], -32768, 32767));
    done += c;
  }
}

}  // extern "C"
