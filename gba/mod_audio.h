// Audio interface for mods: mono 16-bit clips played on eight voices, one
// capability-guarded callback stream, and ducking of the game's own audio.
// Everything is mixed into the game's sample stream in place.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef size_t (*gba_mod_audio_stream_cb)(void* user, int16_t* out, size_t max_samples);

uint32_t gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, uint32_t count, uint32_t rate);
int gba_mod_audio_set_enabled(uint32_t clip_id, int enabled);
int gba_mod_audio_play(uint32_t clip_id, int volume_percent, int loop);
void gba_mod_audio_stop(uint32_t clip_id);
void gba_mod_audio_stop_all(void);
void gba_mod_audio_on_savestate_load(void);
void gba_mod_audio_reset(void);

uint64_t gba_mod_audio_stream_register_s16_mono(gba_mod_audio_stream_cb callback, void* user);
int gba_mod_audio_stream_set_enabled(uint64_t capability, int enabled);
int gba_mod_audio_stream_play(uint64_t capability, int volume_percent);
int gba_mod_audio_stream_stop(uint64_t capability);
int gba_mod_audio_stream_set_native_gain_percent(uint64_t capability, uint32_t percent);

void gba_mod_audio_mix(int16_t* samples, size_t count);

}  // extern "C"

namespace gbakiln::mod_audio_engine_private {

// A mod host brackets the activation of its mods with these; streams can be
// registered only inside the window.
void begin_stream_activation();
void end_stream_activation();

// Source of the 32-bit random values behind stream capabilities; returns
// false when it cannot deliver. Null (the default) uses the system's
// non-deterministic source. Lets tests drive the capability rules.
using RandomSource = bool (*)(uint32_t* out);
void set_random_source(RandomSource source);

}  // namespace gbakiln::mod_audio_engine_private
