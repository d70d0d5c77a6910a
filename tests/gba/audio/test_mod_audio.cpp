/*
 * Drives the mod audio engine through its public calls and checks what it adds to the game's
 * samples. Tests register clips or a stream, enable and play them, then send a buffer through mix
 * and compare the result. Stream tests also let the engine call back into stream_cb, which follows
 * and fills a StreamLog, and can script the random words that capabilities are built from. The
 * engine's state is global, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gba/mod_audio.h"

namespace priv = gbakiln::mod_audio_engine_private;

namespace {

struct StreamLog {
  std::vector<size_t> asked;
  int16_t value = 0;
  int extra = 0;  // added to the returned count
  // Far above the 1024 samples requested at a time, so it has no effect until a test lowers it.
  size_t limit = 1u << 30;
};

// Writes at most max samples even when it lies about the count: with max 100 and extra 1 it fills
// 100 and returns 101.
size_t stream_cb(void* user, int16_t* out, size_t max) {
  auto* log = static_cast<StreamLog*>(user);
  log->asked.push_back(max);
  size_t n = std::min(max, log->limit);
  for (size_t i = 0; i < n; ++i) out[i] = log->value;
  return static_cast<size_t>(static_cast<long>(n) + log->extra);
}

// Scripted random source for the capability rules.
std::vector<uint32_t> g_script;
size_t g_script_pos = 0;
// Returns false once the script runs out, which stands for a failing random source. Whoever
// refills g_script must also set g_script_pos back to 0.
bool scripted(uint32_t* out) {
  if (g_script_pos >= g_script.size()) return false;
  *out = g_script[g_script_pos++];
  return true;
}

// Reset drops the stream, but clips keep their slots, as the capacity test shows. Tests in one
// process therefore share the 64 slots; this file fills 26 of them, so ids are taken from
// registration and not assumed.
class ModAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    priv::set_random_source(nullptr);
    gba_mod_audio_reset();
  }
  void TearDown() override {
    priv::set_random_source(nullptr);
    gba_mod_audio_reset();
  }
  // The samples die with this call while playback comes later, so the tests count on registration
  // keeping its own copy. Returns 0 if the clip was refused.
  static uint32_t clip(std::vector<int16_t> s, bool enable = true) {
    uint32_t id = gba_mod_audio_register_pcm_s16_mono(s.data(), static_cast<uint32_t>(s.size()), 0x10000);
    if (id && enable) gba_mod_audio_set_enabled(id, 1);
    return id;
  }
  // Takes the buffer by value because the engine mixes in place and callers compare the result
  // with their input.
  static std::vector<int16_t> mix(std::vector<int16_t> in) {
    gba_mod_audio_mix(in.data(), in.size());
    return in;
  }
  // Registers inside an activation window, since outside one the call returns 0. The stream starts
  // out disabled.
  static uint64_t open_stream(StreamLog& log) {
    priv::begin_stream_activation();
    uint64_t cap = gba_mod_audio_stream_register_s16_mono(stream_cb, &log);
    priv::end_stream_activation();
    return cap;
  }
};

}  // namespace

TEST_F(ModAudio, PassesGameAudioThroughUnchanged) {
  std::mt19937 rng(7);
  std::vector<int16_t> in(2500);
  for (auto& s : in) s = static_cast<int16_t>(rng());
  EXPECT_EQ(mix(in), in);
  gba_mod_audio_mix(nullptr, 10);
  gba_mod_audio_mix(in.data(), 0);
}

TEST_F(ModAudio, ClipRegistrationRefusals) {
  int16_t s[4] = {1, 2, 3, 4};
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(s, 4, 44100), 0u);
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(nullptr, 4, 0x10000), 0u);
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(s, 0, 0x10000), 0u);
  uint32_t id = gba_mod_audio_register_pcm_s16_mono(s, 4, 0x10000);
  ASSERT_NE(id, 0u);
  // A new clip is disabled until enabled.
  EXPECT_EQ(gba_mod_audio_play(id, 100, 0), 0);
  EXPECT_EQ(gba_mod_audio_set_enabled(id, 1), 1);
  EXPECT_EQ(gba_mod_audio_play(id, 100, 0), 1);
  EXPECT_EQ(gba_mod_audio_set_enabled(0, 1), 0);
  // Ids run from 1 to 64, so 65 and 1000 are refused however many clips exist.
  EXPECT_EQ(gba_mod_audio_set_enabled(65, 1), 0);
  EXPECT_EQ(gba_mod_audio_play(0, 100, 0), 0);
  EXPECT_EQ(gba_mod_audio_play(1000, 100, 0), 0);
}

TEST_F(ModAudio, VolumesAndSaturation) {
  struct Case {
    int16_t native, sample;
    int volume;
    int16_t want;
  };
  // Volume is a percentage clamped to 0..200, so 500 acts as 200 and -5 as 0. Scaling truncates
  // toward zero: 999 * 50 / 100 is 499.5 and gives 499, and -999 gives -499. The sum with the
  // game's sample saturates instead of wrapping.
  const Case cases[] = {
      {0, 1000, 200, 2000},
      {0, 1000, 500, 2000},
      {0, 1000, -5, 0},
      {0, 999, 50, 499},
      {0, -999, 50, -499},
      {32767, 32767, 100, 32767},
      {-32768, -32768, 100, -32768},
      {100, 10, 100, 110},
  };
  uint32_t id = clip(std::vector<int16_t>(4, 0));
  (void)id;
  for (const Case& c : cases) {
    gba_mod_audio_stop_all();
    uint32_t cid = clip({c.sample});
    ASSERT_NE(cid, 0u);
    ASSERT_EQ(gba_mod_audio_play(cid, c.volume, 0), 1);
    std::vector<int16_t> out = mix({c.native, c.native});
    EXPECT_EQ(out[0], c.want) << c.sample << " @" << c.volume;
    EXPECT_EQ(out[1], c.native);  // a one-sample clip ended
  }
}

TEST_F(ModAudio, LoopingClipRepeatsAndKeepsPosition) {
  uint32_t id = clip({1, 2, 3});
  ASSERT_EQ(gba_mod_audio_play(id, 100, 1), 1);
  // Ten samples of a three-sample loop stop after its first sample, so the next mix has to begin
  // with 2.
  EXPECT_EQ(mix(std::vector<int16_t>(10, 0)), (std::vector<int16_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1}));
  EXPECT_EQ(mix(std::vector<int16_t>(2, 0)), (std::vector<int16_t>{2, 3}));
  gba_mod_audio_stop(id);
  EXPECT_EQ(mix(std::vector<int16_t>(2, 0)), (std::vector<int16_t>{0, 0}));
  // Not looping: plays once across chunk boundaries.
  std::vector<int16_t> long_clip(1500);
  for (size_t i = 0; i < long_clip.size(); ++i) long_clip[i] = static_cast<int16_t>(i);
  uint32_t lid = clip(long_clip);
  gba_mod_audio_play(lid, 100, 0);
  std::vector<int16_t> out = mix(std::vector<int16_t>(2500, 0));
  for (size_t i = 0; i < 1500; ++i) ASSERT_EQ(out[i], static_cast<int16_t>(i));
  for (size_t i = 1500; i < 2500; ++i) ASSERT_EQ(out[i], 0);
}

TEST_F(ModAudio, VoiceReplacementOrder) {
  // Each clip is a long constant of a distinct bit, so the mixed value tells
  // which clips are playing.
  std::vector<uint32_t> ids;
  // Bits 0 to 10 plus the blip's bit 14 add up to at most 0x47FF, so saturation cannot blur the
  // value. 5000 samples outlast the one-sample mixes below.
  for (int i = 0; i < 11; ++i) ids.push_back(clip(std::vector<int16_t>(5000, static_cast<int16_t>(1 << i))));
  uint32_t blip = clip({0x4000});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(gba_mod_audio_play(ids[i], 100, 0), 1);
  EXPECT_EQ(mix({0})[0], 0xFF);
  gba_mod_audio_play(ids[8], 100, 0);  // replaces voice 0 (bit 0)
  EXPECT_EQ(mix({0})[0], 0x1FE);
  gba_mod_audio_play(ids[9], 100, 0);  // replaces voice 1 (bit 1)
  EXPECT_EQ(mix({0})[0], 0x3FC);
  // Voice 2 (bit 2) stops; the next play takes it without moving the cursor.
  gba_mod_audio_stop(ids[2]);
  gba_mod_audio_play(blip, 100, 0);
  EXPECT_EQ(mix({0})[0], 0x4000 + 0x3F8);
  EXPECT_EQ(mix({0})[0], 0x3F8);        // blip ended, voice 2 free again
  gba_mod_audio_play(ids[10], 100, 0);  // free voice 2
  EXPECT_EQ(mix({0})[0], 0x7F8);
  // Two replacements moved the cursor to 2, and taking free voices left it there, so voice 2 goes
  // next: 0x7F8 - 0x400 + 1 = 0x3F9.
  gba_mod_audio_play(ids[0], 100, 0);  // cursor at 2: replaces bit 10
  EXPECT_EQ(mix({0})[0], 0x3F9);
  gba_mod_audio_play(ids[1], 100, 0);  // cursor at 3: replaces bit 3
  EXPECT_EQ(mix({0})[0], 0x3F3);
}

TEST_F(ModAudio, DisablingSilencesAtOnce) {
  uint32_t a = clip(std::vector<int16_t>(100, 7));
  uint32_t b = clip(std::vector<int16_t>(100, 100));
  gba_mod_audio_play(a, 100, 1);
  // One clip may hold two voices: 7 + 7 + 100 = 114. Disabling it must free both.
  gba_mod_audio_play(a, 100, 1);
  gba_mod_audio_play(b, 100, 1);
  EXPECT_EQ(mix({0})[0], 114);
  EXPECT_EQ(gba_mod_audio_set_enabled(a, 0), 1);
  EXPECT_EQ(mix({0})[0], 100);
  EXPECT_EQ(gba_mod_audio_play(a, 100, 1), 0);
  gba_mod_audio_set_enabled(a, 1);
  EXPECT_EQ(mix({0})[0], 100);  // freed voices do not come back
  gba_mod_audio_stop_all();
  EXPECT_EQ(mix({5})[0], 5);
}

TEST_F(ModAudio, StreamChunksAndMisbehavingCallbacks) {
  StreamLog log;
  log.value = 10;
  uint64_t cap = open_stream(log);
  ASSERT_NE(cap, 0u);
  EXPECT_GT(cap, 0xFFFFu);
  EXPECT_EQ(gba_mod_audio_stream_play(cap, 100), 0);  // not enabled yet
  ASSERT_EQ(gba_mod_audio_stream_set_enabled(cap, 1), 1);
  ASSERT_EQ(gba_mod_audio_stream_play(cap, 50), 1);
  // At 50 percent the stream adds 5 to the game's 1. The request is split into chunks of at most
  // 1024, hence 1024 + 1024 + 452.
  std::vector<int16_t> out = mix(std::vector<int16_t>(2500, 1));
  EXPECT_EQ(log.asked, (std::vector<size_t>{1024, 1024, 452}));
  for (int16_t s : out) ASSERT_EQ(s, 6);

  // Too many samples claimed: none mixed, stream stops.
  log.asked.clear();
  log.extra = 1;
  out = mix(std::vector<int16_t>(100, 1));
  for (int16_t s : out) ASSERT_EQ(s, 1);
  out = mix(std::vector<int16_t>(100, 1));
  EXPECT_EQ(log.asked.size(), 1u);

  // Fewer samples: mixed, then the stream stops.
  log.asked.clear();
  log.extra = 0;
  // 30 of the first 1024 samples arrive, so no request follows for the remaining 976. Playing
  // again needs no new enable.
  log.limit = 30;
  ASSERT_EQ(gba_mod_audio_stream_play(cap, 100), 1);
  out = mix(std::vector<int16_t>(2000, 0));
  EXPECT_EQ(log.asked.size(), 1u);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(out[i], 10);
  for (int i = 30; i < 2000; ++i) ASSERT_EQ(out[i], 0);

  // Disabling clears playing; stopping works; play volume is clamped.
  log.limit = 1u << 30;
  ASSERT_EQ(gba_mod_audio_stream_play(cap, 900), 1);
  EXPECT_EQ(mix({0})[0], 20);
  EXPECT_EQ(gba_mod_audio_stream_stop(cap), 1);
  EXPECT_EQ(mix({0})[0], 0);
  ASSERT_EQ(gba_mod_audio_stream_play(cap, 100), 1);
  ASSERT_EQ(gba_mod_audio_stream_set_enabled(cap, 0), 1);
  EXPECT_EQ(mix({0})[0], 0);
  EXPECT_EQ(gba_mod_audio_stream_play(cap, 100), 0);
}

TEST_F(ModAudio, CapabilityRules) {
  StreamLog log;
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(stream_cb, &log), 0u);  // outside activation
  priv::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(nullptr, &log), 0u);
  uint64_t cap = gba_mod_audio_stream_register_s16_mono(stream_cb, &log);
  ASSERT_NE(cap, 0u);
  ASSERT_EQ(gba_mod_audio_stream_set_enabled(cap, 1), 1);
  priv::begin_stream_activation();  // nested: same window
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(stream_cb, &log), cap);
  priv::end_stream_activation();
  priv::end_stream_activation();
  // Re-registering disabled it again.
  EXPECT_EQ(gba_mod_audio_stream_play(cap, 100), 0);
  // A later window cannot register while the stream exists.
  priv::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(stream_cb, &log), 0u);
  priv::end_stream_activation();
  // Wrong capabilities are refused everywhere.
  for (uint64_t wrong : {uint64_t{0}, cap + 1}) {
    EXPECT_EQ(gba_mod_audio_stream_set_enabled(wrong, 1), 0);
    EXPECT_EQ(gba_mod_audio_stream_play(wrong, 100), 0);
    EXPECT_EQ(gba_mod_audio_stream_stop(wrong), 0);
    EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(wrong, 50), 0);
  }
  // After a reset the old capability is dead and never handed out again.
  gba_mod_audio_reset();
  EXPECT_EQ(gba_mod_audio_stream_set_enabled(cap, 1), 0);
  EXPECT_EQ(gba_mod_audio_stream_stop(cap), 0);
  EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(cap, 50), 0);
  // A candidate takes two words, high half first. The script yields the revoked number, then
  // 0x1234, which does not exceed 0xFFFF, then the first acceptable one.
  g_script = {static_cast<uint32_t>(cap >> 32), static_cast<uint32_t>(cap), 0, 0x1234, 0xABCD, 0x1234};
  g_script_pos = 0;
  priv::set_random_source(scripted);
  priv::begin_stream_activation();
  uint64_t fresh = gba_mod_audio_stream_register_s16_mono(stream_cb, &log);
  priv::end_stream_activation();
  EXPECT_EQ(fresh, 0xABCD00001234ull);  // revoked and too small candidates skipped
  EXPECT_EQ(gba_mod_audio_stream_set_enabled(fresh, 1), 1);
}

TEST_F(ModAudio, CapabilityDrawFailures) {
  StreamLog log;
  // A failing random source: no stream.
  g_script.clear();
  g_script_pos = 0;
  priv::set_random_source(scripted);
  priv::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(stream_cb, &log), 0u);
  // 32 rejected candidates: no stream either.
  g_script.assign(64, 0);
  g_script_pos = 0;
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(stream_cb, &log), 0u);
  EXPECT_EQ(g_script_pos, 64u);
  g_script.assign(66, 0);
  // The 33rd candidate would be 0x100000002, large enough to accept, so a result of 0 shows that
  // the limit of 32 ended the search.
  g_script[64] = 1;
  g_script[65] = 2;
  g_script_pos = 0;
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(stream_cb, &log), 0u);  // the 33rd is never drawn
  priv::end_stream_activation();
}

TEST_F(ModAudio, NativeGainDucking) {
  StreamLog log;
  uint64_t cap = open_stream(log);
  ASSERT_NE(cap, 0u);
  EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(cap, 101), 0);
  ASSERT_EQ(gba_mod_audio_stream_set_native_gain_percent(cap, 0), 1);
  EXPECT_EQ(mix({1000, -1000}), (std::vector<int16_t>{0, 0}));
  // The gain scales the game's own samples although this stream is neither enabled nor playing:
  // 1000 * 33 / 100 = 330.
  ASSERT_EQ(gba_mod_audio_stream_set_native_gain_percent(cap, 33), 1);
  EXPECT_EQ(mix({1000, -1000}), (std::vector<int16_t>{330, -330}));
  // Stop-all keeps the gain; a snapshot load restores 100.
  gba_mod_audio_stop_all();
  EXPECT_EQ(mix({1000})[0], 330);
  EXPECT_EQ(gba_mod_audio_stream_set_enabled(cap, 1), 1);  // still registered
  gba_mod_audio_on_savestate_load();
  EXPECT_EQ(mix({1000})[0], 1000);
  ASSERT_EQ(gba_mod_audio_stream_set_native_gain_percent(cap, 10), 1);
  gba_mod_audio_reset();
  EXPECT_EQ(mix({1000})[0], 1000);
}
