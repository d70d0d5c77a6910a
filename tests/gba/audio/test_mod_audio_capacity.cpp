/*
 * Fills the 64 clip slots one by one and checks that a further clip is refused; ids must come out
 * as 1 to 64, so no clip may be registered earlier in the same process.
 */
#include <gtest/gtest.h>

#include <set>

#include "gba/mod_audio.h"

TEST(ModAudioCapacity, SixtyFourClipsThenRefused) {
  int16_t s[2] = {1, -1};
  std::set<uint32_t> ids;
  for (int i = 0; i < 64; ++i) {
    uint32_t id = gba_mod_audio_register_pcm_s16_mono(s, 2, 0x10000);
    ASSERT_EQ(id, static_cast<uint32_t>(i + 1));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(s, 2, 0x10000), 0u);
  // Clips survive a reset (disabled) and keep their slots.
  gba_mod_audio_reset();
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(s, 2, 0x10000), 0u);
  EXPECT_EQ(gba_mod_audio_play(64, 100, 0), 0);
  EXPECT_EQ(gba_mod_audio_set_enabled(64, 1), 1);
  EXPECT_EQ(gba_mod_audio_play(64, 100, 0), 1);
}
