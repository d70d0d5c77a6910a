// A rewind point loaded back: the mod audio hears of the load as it does for
// a state file, so a clip playing before the rewind does not go on over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gba/machine.h"
#include "gba/mod_audio.h"
#include "runtime/runtime_arm.h"
#include "session/frame_loop.h"
#include "session/tcp_mode.h"

namespace {

bool any_sound(std::vector<int16_t>& buf) {
  std::fill(buf.begin(), buf.end(), int16_t{0});
  gba_mod_audio_mix(buf.data(), buf.size());
  for (int16_t v : buf)
    if (v != 0) return true;
  return false;
}

TEST(RewindLoad, StopsTheModAudioLikeAStateFileLoad) {
  gba_mod_audio_reset();
  gba::Machine machine;
  machine.bus.matrix.configure(nullptr, 0);
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = 0xD3u;
  gbakiln::GameSession session;
  gbakiln::SessionSnapshot snap;
  snap.session = &session;
  snap.machine = &machine;
  snap.bus = &machine.bus;
  snap.ppu = &machine.ppu;
  std::vector<uint8_t> point;
  std::string err;
  ASSERT_TRUE(gbakiln::session_save_state_bytes(snap, point, err)) << err;

  const std::vector<int16_t> clip(4096, 8000);
  const uint32_t id = gba_mod_audio_register_pcm_s16_mono(clip.data(), static_cast<uint32_t>(clip.size()), 0x10000);
  ASSERT_NE(id, 0u);
  ASSERT_NE(gba_mod_audio_set_enabled(id, 1), 0);
  ASSERT_NE(gba_mod_audio_play(id, 100, 1), 0);
  std::vector<int16_t> buf(256);
  ASSERT_TRUE(any_sound(buf));

  ASSERT_TRUE(gbakiln::session_load_state_bytes(snap, point, err)) << err;
  EXPECT_FALSE(any_sound(buf));
  gba_mod_audio_reset();
}

}  // namespace
