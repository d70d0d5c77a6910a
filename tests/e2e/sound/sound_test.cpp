// The sound cartridge on the whole machine: it plays each PSG channel alone,
// then a Direct Sound stream fed by timer 0 and DMA1, then silence, and the
// sample stream drained once per frame (as the game session drains it) must
// hold each source at the frequency and level the sound hardware's rules
// give. The stream is also dumped as a WAV file with a spectrum picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "machine_harness.h"
#include "png_write.h"
#include "spectrum_plot.h"
#include "wav_write.h"

namespace {

constexpr uint32_t kSegmentAddr = 0x03007C00;
constexpr uint32_t kSegmentFrames = 30;
constexpr uint32_t kSegments = 6;
constexpr uint32_t kDone = 7;
constexpr double kClock = 16777216.0;

// PSG output for a channel value v with both master volumes 7 and the PSG at
// 100 %: ((v * (7 + 7)) / 14) / 1 * 600.
constexpr double kPsgUnit = 600.0;

// The triangle in the wave channel's bank: nibbles 0..15 then 15..0, each
// played as 2n - 15.
double triangle_rms_units() {
  double sq = 0;
  for (int i = 0; i < 32; ++i) {
    const int n = i < 16 ? i : 31 - i;
    sq += (2.0 * n - 15) * (2.0 * n - 15);
  }
  return std::sqrt(sq / 32);
}

// The cartridge's sine bytes, as a Direct Sound value: byte x 4 (full
// volume) x 2 (both sides) x 24.
double sine_fifo_rms() {
  double sq = 0;
  for (int i = 0; i < 32; ++i) {
    const double b = std::lround(100.0 * std::sin(2.0 * M_PI * i / 32.0));
    sq += b * b;
  }
  return std::sqrt(sq / 32) * 4 * 2 * 24;
}

struct Stream {
  bool ok = false;
  std::string failure;
  uint32_t rate = 0;
  std::vector<int16_t> all;
  // The steady part of each segment: its first two and its last drained
  // frame are left out, as they hold the switch from the segment before.
  std::map<uint32_t, std::vector<int16_t>> steady;
};

Stream run_cartridge() {
  Stream st;
  e2e::Machine m;
  std::string err;
  if (!m.load_rom_file(KILN_IMAGE, &err) || !m.load_bios_file(GK_BIOS_STANDIN, &err)) {
    st.failure = err;
    return st;
  }
  m.publish();
  m.boot_reset();
  st.rate = gba::GbaAudio::kClockHz / m.bus->audio.cycles_per_sample;
  std::map<uint32_t, std::vector<std::vector<int16_t>>> chunks;
  std::vector<int16_t> buf(2048);
  uint32_t seg = 0;
  for (uint32_t frame = 0; frame < 600 + (kSegments + 1) * kSegmentFrames && seg != kDone; ++frame) {
    m.run_frames(1);
    buf.resize(2048);
    buf.resize(m.bus->audio.drain_samples(buf.data(), buf.size()));
    seg = m.bus->read32(kSegmentAddr);
    st.all.insert(st.all.end(), buf.begin(), buf.end());
    if (seg >= 1 && seg <= kSegments) chunks[seg].push_back(buf);
  }
  if (seg != kDone) {
    st.failure = "cartridge stopped in segment " + std::to_string(seg);
    return st;
  }
  if (m.result_word() != e2e::kPassWord) {
    st.failure = "no pass word";
    return st;
  }
  for (auto& [s, list] : chunks) {
    std::vector<int16_t>& out = st.steady[s];
    for (size_t i = 2; i + 1 < list.size(); ++i) out.insert(out.end(), list[i].begin(), list[i].end());
  }
  st.ok = true;
  return st;
}

const Stream& stream() {
  static const Stream st = run_cartridge();
  return st;
}

double rms(const std::vector<int16_t>& s) {
  double sq = 0;
  for (int16_t v : s) sq += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sq / static_cast<double>(s.size()));
}

// Sign changes between successive non-zero samples.
uint32_t sign_changes(const std::vector<int16_t>& s) {
  uint32_t n = 0;
  int last = 0;
  for (int16_t v : s) {
    if (v == 0) continue;
    const int sign = v > 0 ? 1 : -1;
    if (last != 0 && sign != last) ++n;
    last = sign;
  }
  return n;
}

class E2eSoundCartridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stream().ok) << stream().failure;
    ASSERT_EQ(stream().rate, 32768u) << "SOUNDBIAS left at its power-on 512 cycles per sample";
    for (uint32_t s = 1; s <= kSegments; ++s)
      ASSERT_GE(stream().steady.at(s).size(), stream().rate / 4) << "segment " << s << " too short";
  }
};

struct Source {
  uint32_t segment;
  const char* name;
  double crossings_per_s;  // sign changes per second
  double rms;
  double tolerance;  // relative, for both figures
};

std::vector<Source> sources() {
  // Square: 131,072 / (2,048 - f) Hz. Wave: 2,097,152 / (32 x (2,048 - f))
  // Hz for a 32-sample bank. Noise: one LFSR shift per 64 x 2^4 x 4 cycles;
  // the 7-bit sequence changes value 64 times in its 127 shifts.
  // Direct Sound: one byte per 1,024 cycles, 32 bytes per sine period.
  const double noise_shifts = kClock / (64.0 * 16 * 4);
  return {
      {1, "square 1", 2 * 131072.0 / (2048 - 1792), 15 * kPsgUnit, 0.01},
      {2, "square 2", 2 * 131072.0 / (2048 - 1920), 8 * kPsgUnit, 0.01},
      {3, "wave", 2 * 2097152.0 / (32.0 * (2048 - 1856)), triangle_rms_units() * kPsgUnit, 0.01},
      {4, "noise", noise_shifts * 64.0 / 127.0, 10 * kPsgUnit, 0.03},
      {5, "direct sound A", 2 * kClock / 1024 / 32, sine_fifo_rms(), 0.02},
  };
}

TEST_F(E2eSoundCartridge, EachSourcePlaysAtItsFrequencyAndLevel) {
  for (const Source& src : sources()) {
    SCOPED_TRACE(src.name);
    const std::vector<int16_t>& s = stream().steady.at(src.segment);
    const double seconds = static_cast<double>(s.size()) / stream().rate;
    const double changes = sign_changes(s) / seconds;
    EXPECT_NEAR(changes, src.crossings_per_s, src.crossings_per_s * src.tolerance);
    EXPECT_NEAR(rms(s), src.rms, src.rms * src.tolerance);
  }
}

TEST_F(E2eSoundCartridge, SquareAndNoiseSamplesAreExactlyTheirVolume) {
  // These sources only ever output +volume or -volume.
  const struct {
    uint32_t segment;
    int level;
  } cases[] = {{1, 15 * 600}, {2, 8 * 600}, {4, 10 * 600}};
  for (const auto& c : cases) {
    size_t wrong = 0;
    for (int16_t v : stream().steady.at(c.segment))
      if (v != c.level && v != -c.level) ++wrong;
    EXPECT_EQ(wrong, 0u) << "segment " << c.segment;
  }
}

TEST_F(E2eSoundCartridge, SevenBitNoiseRepeatsEvery127Shifts) {
  // One LFSR shift per 4,096 cycles is 8 samples at 512 cycles per sample;
  // the 7-bit register runs through 127 states, changing its output bit 64
  // times per round.
  const size_t period = 127 * 8;
  const std::vector<int16_t>& s = stream().steady.at(4);
  ASSERT_GT(s.size(), 3 * period);
  size_t differ = 0;
  for (size_t i = 0; i + period < s.size(); ++i)
    if (s[i] != s[i + period]) ++differ;
  EXPECT_EQ(differ, 0u);
  const std::vector<int16_t> round(s.begin(), s.begin() + period + 1);
  EXPECT_EQ(sign_changes(round), 64u);
}

TEST_F(E2eSoundCartridge, MasterEnableOffIsSilent) {
  size_t loud = 0;
  for (int16_t v : stream().steady.at(6))
    if (v != 0) ++loud;
  EXPECT_EQ(loud, 0u);
}

TEST_F(E2eSoundCartridge, SpectrumPeaksAtEachTone) {
  const uint32_t rate = stream().rate;
  const double bin_hz = 8.0;
  std::vector<e2e_sound::Spectrum> spectra;
  for (uint32_t s = 1; s <= kSegments; ++s)
    spectra.push_back(e2e_sound::dft_magnitude(stream().steady.at(s), rate, 1024, bin_hz));
  const std::vector<uint8_t> rgb = e2e_sound::plot_spectra(spectra, 1024, 80);
  EXPECT_TRUE(e2e::write_png(std::string(SOUND_OUT_DIR) + "/sound_spectrum.png", rgb.data(), 1024, 80 * kSegments));
  EXPECT_TRUE(e2e_sound::write_wav(std::string(SOUND_OUT_DIR) + "/sound_stream.wav", stream().all, rate));
  // The fundamental is the strongest component of a square, a triangle and a sine.
  for (const Source& src : sources()) {
    if (src.segment == 4) continue;  // noise has no single peak
    const e2e_sound::Spectrum& sp = spectra[src.segment - 1];
    size_t peak = 1;
    for (size_t k = 1; k < sp.magnitude.size(); ++k)
      if (sp.magnitude[k] > sp.magnitude[peak]) peak = k;
    EXPECT_NEAR(peak * bin_hz, src.crossings_per_s / 2, bin_hz) << src.name;
  }
}

TEST(E2eSoundWav, HeaderDescribesSixteenBitMonoAtTheRate) {
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32767, 0x1234};
  const std::vector<uint8_t> b = e2e_sound::wav_bytes(samples, 32768);
  ASSERT_EQ(b.size(), 44u + 2 * samples.size());
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(b[o] | b[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  auto tag = [&](size_t o) { return std::string(b.begin() + o, b.begin() + o + 4); };
  EXPECT_EQ(tag(0), "RIFF");
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(tag(8), "WAVE");
  EXPECT_EQ(tag(12), "fmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1u);      // PCM
  EXPECT_EQ(u16(22), 1u);      // channels
  EXPECT_EQ(u32(24), 32768u);  // sample rate
  EXPECT_EQ(u32(28), 65536u);  // bytes per second
  EXPECT_EQ(u16(32), 2u);      // block align
  EXPECT_EQ(u16(34), 16u);     // bits
  EXPECT_EQ(tag(36), "data");
  EXPECT_EQ(u32(40), 2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(static_cast<int16_t>(u16(44 + 2 * i)), samples[i]) << i;
}

}  // namespace
