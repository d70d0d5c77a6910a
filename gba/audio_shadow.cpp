// Set-up of the MP2K shadow mixer inside the sound unit, and the live driver
// report read through the bus.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/switches.h"
#include "gba/audio.h"
#include "gba/mp2k_live.h"

#if __has_include("gba/bus.h")
#include "gba/bus.h"

namespace sw = gbakiln::switches;
#define GK_AUDIO_HAVE_BUS 1
#endif

namespace gba {

bool GbaAudio::shadow_may_switch_on(bool default_on) {
  const auto& v = sw::value(sw::GBAKILN_AUDIO_SHADOW);
  return v ? *v != "0" : default_on;
}

void GbaAudio::configure_shadow(const std::vector<Mp2kSig>& sigs, const uint8_t* rom, uint64_t rom_size,
                                const uint8_t* ewram, uint64_t ewram_size, const uint8_t* iwram, uint64_t iwram_size,
                                bool default_on) {
  settle();  // the events so far ran without the shadow
  shadow_view.rom = {rom, rom ? rom_size : 0};
  shadow_view.ewram = {ewram, ewram ? ewram_size : 0};
  shadow_view.iwram = {iwram, iwram ? iwram_size : 0};
  shadow.init(sigs);
  shadow_samples = 0;
  shadow_frame_samples = 0;
  const uint32_t rate = kClockHz / cycles_per_sample;
  shadow_samples_per_frame = rate < 60 ? 1097 : rate / 60;
  const bool on = !sigs.empty() && shadow_may_switch_on(default_on);
  shadow_on = on ? 1 : 0;
  ++timing_changes;
  if (on)
    std::fprintf(stderr,
                 "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
}

#ifdef GK_AUDIO_HAVE_BUS
void mp2k_dump_live(GbaBus& bus, std::string& out) { mp2k_detail::dump_live(bus, out); }
#endif

}  // namespace gba
