// The game window's sound: the audio device, the bridge that resamples for
// it or (in direct mode) the queue with its converter, and the probe lines.
#include "host/host_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/switches.h"
#include "host/audio_bridge.h"
#include "host/host_window_backend.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

// Set at the first failed queue call and not cleared afterwards, so a device that keeps failing
// logs one line per process instead of one for each block.
bool s_reported_queue_failure = false;

// SDL calls this on its own audio thread, and only in bridge mode. The length is in bytes, and the
// whole buffer has to be filled on every path, with silence when there is no bridge.
void gba_audio_callback(void* user, Uint8* stream, int length) {
  auto* b = static_cast<HostWindowBackend*>(user);
  // This first look is made without the lock because the lock may not exist: open_audio sets
  // bridge_ready only once both the mutex and the bridge were made.
  if (!b || !b->bridge_ready) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  // Checked again under the lock: the bridge is rebuilt when the game
  // changes its sample rate.
  SDL_LockMutex(b->audio_lock);
  // Half the byte length is the sample count, since samples are mono 16-bit: 2048 bytes ask for
  // 1024 samples.
  if (b->bridge_ready)
    rab_pull(&b->bridge, reinterpret_cast<int16_t*>(stream), length / 2);
  else
    std::memset(stream, 0, static_cast<size_t>(length));
  SDL_UnlockMutex(b->audio_lock);
}

// Direct mode: the block at the device's rate. The converter keeps the few
// samples its filter still needs for the next block; a block it holds back
// whole gives count 0.
const int16_t* to_device_rate(HostWindowBackend* b, const int16_t* data, size_t& count) {
  // At equal rates the caller's own buffer goes back uncopied, with the count unchanged.
  if (b->direct_input_rate == b->output_rate) return data;
  // A missing converter or a refused block gives count 0, on which push_audio_samples drops the
  // block rather than queue it at the wrong rate.
  if (!b->direct_stream || SDL_AudioStreamPut(b->direct_stream, data, static_cast<int>(count * 2)) != 0) {
    count = 0;
    return data;
  }
  const int available = SDL_AudioStreamAvailable(b->direct_stream);
  // SDL counts bytes here and the vector counts samples. The vector is reused, so the returned
  // pointer holds only until the next conversion.
  b->direct_converted.resize(static_cast<size_t>(std::max(available, 0)) / 2);
  const int got = b->direct_converted.empty() ? 0
                                              : SDL_AudioStreamGet(b->direct_stream, b->direct_converted.data(),
                                                                   static_cast<int>(b->direct_converted.size() * 2));
  // A negative result is an SDL error and counts as no samples.
  count = got > 0 ? static_cast<size_t>(got) / 2 : 0;
  return b->direct_converted.data();
}

}  // namespace

// Audio: mono signed 16-bit at the handheld's 65536 Hz; in bridge mode the
// device may pick its own rate and the bridge resamples to it.
void open_audio(HostWindowBackend* b) {
  b->direct_audio = sw::is_on(sw::GBAKILN_AUDIO_DIRECT);
  SDL_AudioSpec want{}, have{};
  want.freq = 65536;
  want.format = AUDIO_S16LSB;
  want.channels = 1;
  want.samples = 1024;
  // SDL accepts queued audio only on a device opened without a callback, so the callback is set
  // for the bridge alone.
  if (!b->direct_audio) {
    want.callback = gba_audio_callback;
    want.userdata = b;
  }
  const auto dev = sw::value(sw::GBAKILN_AUDIO_DEVICE);
  const char* device = dev && !dev->empty() ? dev->c_str() : nullptr;
  // In bridge mode only the frequency may differ from the request. Format and channel count stay
  // as asked, which lets the callback treat the stream as mono 16-bit.
  b->audio = SDL_OpenAudioDevice(device, 0, &want, &have, b->direct_audio ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  // The id stays 0 and the window runs without sound; the later audio calls test for it.
  if (b->audio == 0) return;
  if (b->direct_audio) {
    b->output_rate = have.freq;
    if (have.freq != b->direct_input_rate)
      b->direct_stream = SDL_NewAudioStream(AUDIO_S16LSB, 1, b->direct_input_rate, AUDIO_S16LSB, 1, have.freq);
    const char* driver = SDL_GetCurrentAudioDriver();
    log("audio=direct-queue driver=%s device=%s format=%dHz mono S16 quantum=%u\n", driver ? driver : "(unknown)",
        device ? device : "(default)", have.freq, static_cast<unsigned>(have.samples));
    if (sw::is_on(sw::GBAKILN_AUDIO_PROBE))
      for (int i = 0; i < SDL_GetNumAudioDevices(0); ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        log("audio_device[%d]=%s\n", i, name ? name : "");
      }
    // The device is left paused, as SDL opens it; push_audio_samples starts it once enough sound
    // is queued.
    return;
  }
  b->audio_lock = SDL_CreateMutex();
  rab_config cfg;
  rab_config_defaults(&cfg);
  cfg.channels = 1;
  cfg.input_rate = 65536;
  cfg.output_rate = have.freq;
  cfg.target_fill_ms = 60;
  cfg.start_gate_ms = 250;
  // The flag goes up last, since the callback takes it as leave to use both the lock and the
  // bridge. If either fails, the device still starts and plays silence.
  if (b->audio_lock && rab_init(&b->bridge, &cfg) == RAB_OK) b->bridge_ready = true;
  SDL_PauseAudioDevice(b->audio, 0);
}

void close_audio(HostWindowBackend* b) {
  // The device goes first: closing it ends the callback, which could otherwise still be using the
  // bridge and the mutex released below.
  if (b->audio) SDL_CloseAudioDevice(b->audio);
  b->audio = 0;
  if (b->direct_stream) SDL_FreeAudioStream(b->direct_stream);
  b->direct_stream = nullptr;
  if (b->bridge_ready) rab_free(&b->bridge);
  b->bridge_ready = false;
  if (b->audio_lock) SDL_DestroyMutex(b->audio_lock);
  b->audio_lock = nullptr;
}

void HostWindow::push_audio_samples(const int16_t* samples, size_t count) {
  if (!is_open() || !samples || count == 0) return;
  HostWindowBackend* b = backend_.get();
  if (b->audio == 0) return;
  const int16_t* data = samples;
  // Scaling goes to a scratch buffer because the input is const. The division truncates toward
  // zero: -1001 at 50 percent becomes -500.
  if (b->volume != 100) {
    if (b->volume_scratch.size() < count) b->volume_scratch.resize(count);
    for (size_t i = 0; i < count; ++i) b->volume_scratch[i] = static_cast<int16_t>(samples[i] * b->volume / 100);
    data = b->volume_scratch.data();
  }
  if (b->direct_audio) {
    // From here count is in samples at the device's rate, and it may differ from what the caller
    // passed.
    data = to_device_rate(b, data, count);
    if (count == 0) return;
    uint32_t queued = SDL_GetQueuedAudioSize(b->audio);
    // An empty queue while playing is an underrun. Pausing lets a new reserve build up, so that
    // playback does not stutter from one block to the next.
    if (b->direct_playing && queued == 0) {
      b->direct_playing = false;
      b->direct_underruns += 1;
      SDL_PauseAudioDevice(b->audio, 1);
    }
    // The low mark is taken before this block is added and the high mark after it, so they catch
    // the queue's trough and crest.
    b->least_queued = std::min(b->least_queued, queued);
    if (SDL_QueueAudio(b->audio, data, static_cast<Uint32>(count * 2)) != 0) {
      if (!s_reported_queue_failure) log("SDL_QueueAudio failed: %s\n", SDL_GetError());
      s_reported_queue_failure = true;
      return;
    }
    queued = SDL_GetQueuedAudioSize(b->audio);
    b->most_queued = std::max(b->most_queued, queued);
    b->direct_pushes += 1;
    b->direct_samples += count;
    // Playback starts at 16384 queued bytes, which is 8192 samples or 125 ms at 65536 Hz.
    if (!b->direct_playing && queued > 16383) {
      b->direct_playing = true;
      SDL_PauseAudioDevice(b->audio, 0);
    }
    static const bool s_direct_probe = sw::is_on(sw::GBAKILN_AUDIO_PROBE);
    if (s_direct_probe) {
      for (size_t i = 0; i < count; ++i) {
        const int v = data[i];
        b->win_samples += 1;
        if (v) b->win_nonzero += 1;
        b->win_peak = std::max(b->win_peak, std::abs(v));
        b->win_sum_sq += static_cast<long double>(v) * v;
      }
      if (b->direct_pushes % 120 == 0) {
        // Bytes per millisecond, two for each sample: 131.072 at 65536 Hz, so 16384 queued bytes
        // print as 125.0 ms.
        const double per_ms = b->output_rate * 2 / 1000.0;
        const double rms = b->win_samples ? std::sqrt(static_cast<double>(b->win_sum_sq / b->win_samples)) : 0.0;
        std::fprintf(stderr,
                     "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms "
                     "underrun=%llu block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
                     static_cast<unsigned long long>(b->direct_pushes),
                     b->direct_samples / static_cast<double>(b->output_rate), queued / per_ms, b->least_queued / per_ms,
                     b->most_queued / per_ms, static_cast<unsigned long long>(b->direct_underruns),
                     static_cast<size_t>(b->win_nonzero), static_cast<size_t>(b->win_samples), rms, b->win_peak);
        b->win_samples = b->win_nonzero = 0;
        b->win_sum_sq = 0;
        b->win_peak = 0;
        // Both marks restart from the present depth, so each line covers its own 120 pushes; the
        // push, sample and underrun totals run on.
        b->least_queued = b->most_queued = queued;
      }
    }
    return;
  }
  if (!b->bridge_ready) return;
  SDL_LockMutex(b->audio_lock);
  if (b->bridge_ready) rab_push(&b->bridge, data, static_cast<int>(count));
  SDL_UnlockMutex(b->audio_lock);
  static const bool s_probe = sw::is_on(sw::GBAKILN_AUDIO_PROBE);
  if (s_probe) {
    static uint64_t s_pushes = 0, s_samples = 0;
    s_pushes += 1;
    s_samples += count;
    if (s_pushes % 120 == 0) {
      // The figures are copied under the lock and printed after it, so slow output does not hold
      // up the audio callback.
      SDL_LockMutex(b->audio_lock);
      const rab_stats st = b->bridge.stats;
      const double fill = b->bridge_ready ? rab_fill_ms(&b->bridge) : 0.0;
      SDL_UnlockMutex(b->audio_lock);
      const double seconds = s_samples / b->bridge.config.input_rate;
      // The overlay compiler runs off the game thread in this build.
      std::fprintf(stderr,
                   "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
                   "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms)\n",
                   static_cast<unsigned long long>(s_pushes), seconds, static_cast<unsigned long long>(st.underruns),
                   seconds > 0 ? st.underruns / seconds : 0.0,
                   st.stretch_frames * 1000.0 / b->bridge.config.output_rate,
                   static_cast<unsigned long long>(st.stretch_events),
                   static_cast<unsigned long long>(st.overflow_drops), fill, st.rate_correction * 100.0, 0.0, 0.0);
    }
  }
}

void HostWindow::set_audio_input_rate(int hz) {
  if (!is_open() || hz <= 0) return;
  HostWindowBackend* b = backend_.get();
  if (b->direct_audio) {
    if (b->audio == 0 || b->direct_input_rate == hz) return;
    if (b->direct_stream) {
      // What the old converter still holds is queued before the new rate.
      SDL_AudioStreamFlush(b->direct_stream);
      std::vector<int16_t> rest(static_cast<size_t>(std::max(SDL_AudioStreamAvailable(b->direct_stream), 0)) / 2);
      const int got =
          rest.empty() ? 0 : SDL_AudioStreamGet(b->direct_stream, rest.data(), static_cast<int>(rest.size() * 2));
      // SDL_AudioStreamGet returns bytes, which is also what the queue takes, so this size is not
      // doubled.
      if (got > 0) SDL_QueueAudio(b->audio, rest.data(), static_cast<Uint32>(got));
      SDL_FreeAudioStream(b->direct_stream);
      b->direct_stream = nullptr;
    }
    b->direct_input_rate = hz;
    // Equal rates need no converter; to_device_rate then passes blocks straight through.
    if (hz != b->output_rate) {
      b->direct_stream = SDL_NewAudioStream(AUDIO_S16LSB, 1, hz, AUDIO_S16LSB, 1, b->output_rate);
      if (!b->direct_stream)
        log("audio conversion %d Hz -> %d Hz unavailable, sound dropped: %s\n", hz, b->output_rate, SDL_GetError());
    }
    return;
  }
  if (!b->bridge_ready || b->bridge.config.input_rate == hz) return;
  // Copied before the bridge is freed, so that all settings but the input rate carry over.
  rab_config cfg = b->bridge.config;
  cfg.input_rate = hz;
  // Held across both the free and the init, so the callback cannot pull from a half-built bridge.
  // If the init fails, the callback plays silence and later pushes are dropped.
  SDL_LockMutex(b->audio_lock);
  rab_free(&b->bridge);
  b->bridge_ready = rab_init(&b->bridge, &cfg) == RAB_OK;
  SDL_UnlockMutex(b->audio_lock);
}

void HostWindow::set_volume(int percent) {
  // Out-of-range values are clamped, 150 to 100 for example. The new volume applies to blocks
  // pushed from now on, not to sound already queued.
  if (is_open()) backend_->volume = std::clamp(percent, 0, 100);
}
int HostWindow::volume() const { return is_open() ? backend_->volume : 100; }

void HostWindow::set_audio_enabled(bool on) {
  if (is_open() && backend_->audio) SDL_PauseAudioDevice(backend_->audio, on ? 0 : 1);
}
// Asks the device itself, so in direct mode this is also false while the queue is still filling
// before playback starts.
bool HostWindow::audio_enabled() const {
  return is_open() && backend_->audio && SDL_GetAudioDeviceStatus(backend_->audio) == SDL_AUDIO_PLAYING;
}

bool HostWindow::audio_stats(rab_stats* out) const {
  // Direct mode has no bridge and ends here, with out left untouched.
  if (!is_open() || !backend_->bridge_ready || !out) return false;
  SDL_LockMutex(backend_->audio_lock);
  rab_get_stats(&backend_->bridge, out);
  SDL_UnlockMutex(backend_->audio_lock);
  return true;
}

}  // namespace gbakiln
