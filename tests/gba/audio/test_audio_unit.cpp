#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "audio_test_util.h"
#include "gba/audio.h"

using gba::GbaAudio;
using namespace audiotest;

namespace {

// Channel 1 or 2 square wave: duty, volume and 11-bit frequency, then trigger.
void square(GbaAudio& a, int channel, uint8_t duty, uint8_t volume, uint16_t freq, bool length_enable = false,
            uint8_t length_bits = 0) {
  uint32_t base = channel == 1 ? 0x62 : 0x68;
  uint32_t fbase = channel == 1 ? 0x64 : 0x6C;
  a.write_io8(base, static_cast<uint8_t>((duty << 6) | (length_bits & 0x3F)));
  a.write_io8(base + 1, static_cast<uint8_t>(volume << 4));
  a.write_io8(fbase, static_cast<uint8_t>(freq));
  a.write_io8(fbase + 1, static_cast<uint8_t>(0x80 | (length_enable ? 0x40 : 0) | ((freq >> 8) & 7)));
}

// Channel 3 playing bank 0 with the first 16 positions at 15 and the rest at 0.
void wave_square(GbaAudio& a, uint8_t volume_reg, uint16_t freq) {
  a.write_io8(0x70, 0x40);  // bank select 1: writes reach bank 0
  for (uint32_t i = 0; i < 16; ++i) a.write_io8(0x90 + i, i < 8 ? 0xFF : 0x00);
  a.write_io8(0x70, 0x80);  // DAC on, bank 0 played
  a.write_io8(0x73, volume_reg);
  a.write_io8(0x74, static_cast<uint8_t>(freq));
  a.write_io8(0x75, static_cast<uint8_t>(0x80 | ((freq >> 8) & 7)));
}

void noise(GbaAudio& a, uint8_t volume, uint8_t poly) {
  a.write_io8(0x79, static_cast<uint8_t>(volume << 4));
  a.write_io8(0x7C, poly);
  a.write_io8(0x7D, 0x80);
}

}  // namespace

TEST(AudioUnit, PowerOnRunsAnEventAtOnce) {
  GbaAudio a;
  EXPECT_EQ(a.cycles_until_next_sample(), 1u);
  EXPECT_EQ(a.cycles_until_next_sample_event(), 1u);
  EXPECT_EQ(a.samples_per_event(), 2u);
  a.tick(0);
  EXPECT_EQ(a.samples_generated, 2u);
  EXPECT_EQ(a.cycles_until_next_sample(), 1024u);
  a.tick(1000);
  EXPECT_EQ(a.samples_generated, 2u);
  EXPECT_EQ(a.cycles_until_next_sample(), 24u);
  int16_t buf[8];
  EXPECT_EQ(a.drain_samples(buf, 8), 2u);
  EXPECT_EQ(a.drain_samples(buf, 8), 0u);
  EXPECT_EQ(a.drain_samples(buf, 0), 0u);
}

TEST(AudioUnit, SoundbiasSetsSamplesPerEvent) {
  struct Case {
    uint8_t high;
    uint32_t n, s, rate;
  };
  const Case cases[] = {{0x02, 512, 2, 32768}, {0x42, 256, 4, 65536}, {0x82, 128, 8, 131072}, {0xC2, 64, 16, 262144}};
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    a.write_io8(0x89, c.high);
    EXPECT_EQ(a.cycles_per_sample, c.n) << int(c.high);
    EXPECT_EQ(a.samples_per_event(), c.s);
    EXPECT_EQ(GbaAudio::kClockHz / a.cycles_per_sample, c.rate);
    a.tick(1024);
    EXPECT_EQ(a.samples_generated, 2u + c.s);
  }
  // Low byte writes keep the rate bits of the high byte.
  GbaAudio a;
  a.write_io16(0x88, 0xC123);
  a.write_io8(0x88, 0x00);
  EXPECT_EQ(a.soundbias, 0xC100);
  EXPECT_EQ(a.cycles_per_sample, 64u);
}

TEST(AudioUnit, SquareOnChannelOneGivesNineThousand) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  square(a, 1, 2, 15, 2016);  // one duty step per sample
  // Duty 2 = 1 0 0 0 0 1 1 1; the first sample already advanced to step 1.
  std::vector<int16_t> got = run(a, 16);
  const int16_t H = 9000, L = -9000;
  std::vector<int16_t> want = {L, L, L, L, H, H, H, H, L, L, L, L, H, H, H, H};
  EXPECT_EQ(got, want);
}

TEST(AudioUnit, DutyPatternsSampleBySample) {
  for (int duty = 0; duty < 4; ++duty) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 2);
    square(a, 2, static_cast<uint8_t>(duty), 15, 2016);
    std::vector<int16_t> got = run(a, 8);
    for (int k = 0; k < 8; ++k) {
      int step = (k + 1) % 8;
      int16_t want = gba::kDutyPatterns[duty][step] ? 9000 : -9000;
      EXPECT_EQ(got[k], want) << "duty " << duty << " sample " << k;
    }
  }
}

TEST(AudioUnit, PsgRatioAndMasterVolumes) {
  struct Case {
    uint8_t ratio, vol;
    int16_t magnitude;
  };
  // psg_part = ((15 * (l + r)) / 14) / D * 600
  const Case cases[] = {
      {2, 0x77, 9000}, {1, 0x77, 4200}, {0, 0x77, 1800}, {3, 0x77, 0}, {2, 0x70, 4200}, {2, 0x00, 0}, {2, 0x31, 2400},
  };
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 1);
    a.write_io8(0x82, c.ratio);
    a.write_io8(0x80, c.vol);
    square(a, 1, 2, 15, 2016);
    std::vector<int16_t> got = run(a, 8);
    for (int16_t s : got) EXPECT_EQ(std::abs(s), c.magnitude) << int(c.ratio) << " " << int(c.vol);
  }
}

TEST(AudioUnit, SideEnablesCountAChannelOnce) {
  struct Case {
    uint8_t enables;
    int16_t magnitude;
  };
  const Case cases[] = {{0x11, 9000}, {0x01, 9000}, {0x10, 9000}, {0x22, 0}, {0x00, 0}};
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 1);
    a.write_io8(0x81, c.enables);
    square(a, 1, 2, 15, 2016);
    for (int16_t s : run(a, 4)) EXPECT_EQ(std::abs(s), c.magnitude) << int(c.enables);
  }
}

TEST(AudioUnit, ClampsAtPlusAndMinus32767) {
  // Four PSG channels at +15 each: 60 * 600 = 36,000.
  GbaAudio a;
  settle(a);
  a.write_io8(0x84, 0x80);
  a.write_io8(0x80, 0x77);
  a.write_io8(0x81, 0xFF);
  a.write_io8(0x82, 0x02);
  square(a, 1, 3, 15, 2016);  // duty 3 step 1..6 high
  square(a, 2, 3, 15, 2016);
  wave_square(a, 0x20, 2016);  // positions 2 and 4: nibble 15 -> +15
  a.write_io8(0x79, 0xF0);
  a.write_io8(0x7C, 0xF7);  // slowest noise: LFSR stays 0x7FFF (bit 0 = 1 -> -15) for this test
  a.write_io8(0x7D, 0x80);
  a.ch4.lfsr = 0x7FFE;  // bit 0 clear -> +15
  std::vector<int16_t> got = run(a, 2);
  EXPECT_EQ(got[0], 32767);
  EXPECT_EQ(got[1], 32767);

  // FIFO side: both FIFOs at -128, full volume, both sides: -49,152.
  GbaAudio b;
  settle(b);
  b.write_io8(0x84, 0x80);
  b.write_io8(0x82, 0x0C);
  b.write_io8(0x83, 0x33);
  b.write_io32(0xA0, 0x80808080u);
  b.write_io32(0xA4, 0x80808080u);
  b.timer_overflow(0);
  std::vector<int16_t> neg = run(b, 2);
  EXPECT_EQ(neg[0], -32767);
  EXPECT_EQ(neg[1], -32767);
}

TEST(AudioUnit, FifoLevels) {
  struct Case {
    uint8_t cnt_h_low, cnt_h_high;
    uint32_t word_a, word_b;
    int16_t want;
  };
  const Case cases[] = {
      {0x04, 0x03, 0x7F, 0, 24384},     // A full volume, both sides, 127
      {0x00, 0x03, 0x7F, 0, 12192},     // A half volume
      {0x04, 0x02, 0x7F, 0, 12192},     // A full volume, left only
      {0x08, 0x30, 0, 0x7F, 24384},     // B full volume, both sides
      {0x0C, 0x33, 0x40, 0xC0, 0},      // +64 and -64 cancel
      {0x04, 0x00, 0x7F, 0, 0},         // no side enabled
      {0x0C, 0x33, 0x7F, 0x7F, 32767},  // clamps
  };
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    a.write_io8(0x84, 0x80);
    a.write_io8(0x82, c.cnt_h_low);
    a.write_io8(0x83, c.cnt_h_high);
    a.write_io32(0xA0, c.word_a);
    a.write_io32(0xA4, c.word_b);
    a.timer_overflow(0);
    std::vector<int16_t> got = run(a, 2);
    EXPECT_EQ(got[0], c.want) << std::hex << int(c.cnt_h_low) << " " << int(c.cnt_h_high);
    EXPECT_EQ(got[1], c.want);
  }
}

TEST(AudioUnit, MasterOffSilencesAndFreezesChannels) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  a.write_io8(0x84, 0x00);
  square(a, 1, 2, 15, 2016);  // triggering still sets the playing flag
  ASSERT_EQ(a.ch1.playing, 1);
  a.write_io8(0x83, 0x03);
  a.write_io8(0x82, 0x06);
  a.write_io32(0xA0, 0x7F7F7F7F);
  a.timer_overflow(0);
  for (int16_t s : run(a, 64)) EXPECT_EQ(s, 0);
  EXPECT_EQ(a.ch1.phase, 0u);
  EXPECT_EQ(a.ch1.duty_step, 0);
  EXPECT_EQ(a.ch1.length_timer, 0u);
  // Clearing the master enable stops every channel.
  a.write_io8(0x84, 0x80);
  square(a, 2, 2, 15, 2016);
  a.write_io8(0x84, 0x00);
  EXPECT_EQ(a.ch1.playing, 0);
  EXPECT_EQ(a.ch2.playing, 0);
}

TEST(AudioUnit, WriteMidEventAppliesFromTheCurrentSlot) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  a.write_io8(0x84, 0x00);    // set up everything but the master enable
  a.tick(600);                // inside slot 1 of the event
  a.write_io8(0x84, 0x80);    // catch-up mixes slot 0 with master off
  square(a, 1, 2, 15, 2016);  // slot 1 starts with the new tone
  a.tick(424);
  int16_t buf[4];
  ASSERT_EQ(a.drain_samples(buf, 4), 2u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], -9000);
  // The slot mixed ahead keeps an all-zero capture record; slot 1 has its taps.
  GbaAudio::CapSample cap[2];
  uint64_t first = 0;
  ASSERT_EQ(a.query_capture(2, 2, cap, first), 2u);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(cap[0].mixed, 0);
  EXPECT_EQ(cap[1].mixed, -9000);
  EXPECT_EQ(cap[1].ch1, -15);
}

TEST(AudioUnit, SoundcntHWritesSkipCatchUp) {
  struct Case {
    uint32_t offset;
    uint8_t value;
    int16_t slot0, slot1;
  };
  // Running at ratio 100 % (9000); a mid-event write in slot 1.
  const Case cases[] = {
      {0x82, 0x00, -1800, -1800},  // no catch-up: slot 0 also at 25 %
      {0x80, 0x33, -9000, -3600},  // catch-up: slot 0 keeps the old volumes
      {0x81, 0x00, -9000, 0},
  };
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 1);
    square(a, 1, 2, 15, 2016);
    a.tick(700);
    a.write_io8(c.offset, c.value);
    a.tick(324);
    int16_t buf[2];
    ASSERT_EQ(a.drain_samples(buf, 2), 2u);
    EXPECT_EQ(buf[0], c.slot0) << std::hex << c.offset;
    EXPECT_EQ(buf[1], c.slot1) << std::hex << c.offset;
  }
}

TEST(AudioUnit, ToneFrequencyAndLevelPerChannel) {
  struct Case {
    int channel;
    double hz;     // expected tone frequency
    double level;  // expected RMS
  };
  const Case cases[] = {{1, 512, 9000}, {2, 1024, 4800}, {3, 512, 9000}, {3, 256, 4200}};
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, c.channel);
    if (c.channel == 1)
      square(a, 1, 2, 15, 1792);  // 131072 / 256 = 512 Hz
    else if (c.channel == 2)
      square(a, 2, 2, 8, 1920);  // 131072 / 128 = 1024 Hz, volume 8
    else if (c.hz == 512)
      wave_square(a, 0x20, 1920);  // 65536 / 128 = 512 Hz
    else
      wave_square(a, 0x40, 1792);            // 256 Hz at half volume (+-7)
    std::vector<int16_t> v = run(a, 32768);  // one second
    EXPECT_NEAR(zero_crossings(v) / 2.0, c.hz, 1.0) << "channel " << c.channel;
    EXPECT_NEAR(rms(v), c.level, 1.0) << "channel " << c.channel;
  }
}

TEST(AudioUnit, NoiseRateAndLevel) {
  struct Case {
    uint8_t poly;
    double shifts_per_second;
  };
  // period = kNoiseDiv[r] * 2^s * 4 cycles
  const Case cases[] = {{0x70, 16777216.0 / (8 * 128 * 4)}, {0x51, 16777216.0 / (16 * 32 * 4)}};
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 4);
    noise(a, 15, c.poly);
    std::vector<int16_t> v = run(a, 32768);
    // A maximal-length sequence changes its output bit on half of its shifts.
    EXPECT_NEAR(zero_crossings(v), c.shifts_per_second / 2, c.shifts_per_second * 0.05) << int(c.poly);
    EXPECT_NEAR(rms(v), 9000, 1.0);
    for (int16_t s : v) ASSERT_EQ(std::abs(s), 9000);
  }
  // Seven-bit mode repeats every 127 shifts.
  GbaAudio a;
  settle(a);
  mixer_for(a, 4);
  noise(a, 15, 0x78);  // r 0, seven-bit, s 7: one shift per 8 samples
  std::vector<int16_t> v = run(a, 8 * 127 * 3);
  for (size_t i = 0; i + 8 * 127 < v.size(); ++i) ASSERT_EQ(v[i], v[i + 8 * 127]) << i;
}

TEST(AudioUnit, LfsrStepsExactly) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 4);
  noise(a, 15, 0x50);  // r 0, s 5: period 1024 cycles = 2 samples
  uint16_t lfsr = 0x7FFF;
  std::vector<int16_t> v = run(a, 40);
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 2 == 1) {
      uint16_t fb = (lfsr ^ (lfsr >> 1)) & 1;
      lfsr = static_cast<uint16_t>((lfsr >> 1) | (fb << 14));
    }
    EXPECT_EQ(v[i], (lfsr & 1) ? -9000 : 9000) << i;
  }
}

TEST(AudioUnit, EnvelopeStepsEveryStepTimeSixtyFourths) {
  struct Case {
    uint8_t reg;  // initial volume, direction, step time
    int start, dir, step;
  };
  const Case cases[] = {{0x09, 0, +1, 1}, {0xF1, 15, -1, 1}, {0x82, 8, -1, 2}, {0xFB, 15, 0, 3}};
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 2);
    a.write_io8(0x68, 0x80);
    a.write_io8(0x69, c.reg);
    a.write_io8(0x6C, 0xE0);  // f 2016
    a.write_io8(0x6D, 0x87);
    std::vector<int16_t> v = run(a, 512 * 20);
    for (size_t i = 0; i < v.size(); i += 97) {
      int steps = static_cast<int>((i + 1) / (512 * c.step));
      int vol = std::clamp(c.start + c.dir * steps, 0, 15);
      ASSERT_EQ(std::abs(v[i]), vol * 600) << "reg " << int(c.reg) << " sample " << i;
    }
  }
}

TEST(AudioUnit, LengthCounterStopsChannels) {
  // Written length 60 leaves 4 steps of 128 samples: the 512th sample is silent.
  GbaAudio a;
  settle(a);
  mixer_for(a, 2);
  square(a, 2, 2, 15, 2016, true, 60);
  std::vector<int16_t> v = run(a, 600);
  for (int i = 0; i < 511; ++i) ASSERT_NE(v[i], 0) << i;
  for (int i = 511; i < 600; ++i) ASSERT_EQ(v[i], 0) << i;
  EXPECT_EQ(a.ch2.playing, 0);

  // Without length enable the channel keeps playing.
  GbaAudio b;
  settle(b);
  mixer_for(b, 2);
  square(b, 2, 2, 15, 2016, false, 60);
  std::vector<int16_t> w = run(b, 600);
  EXPECT_NE(w[599], 0);

  // Channel 3: 256 - 254 = 2 steps.
  GbaAudio c;
  settle(c);
  mixer_for(c, 3);
  c.write_io8(0x72, 254);
  wave_square(c, 0x20, 2040);
  c.write_io8(0x75, 0xC7);  // retrigger with length enable
  std::vector<int16_t> x = run(c, 300);
  EXPECT_NE(x[254], 0);
  EXPECT_EQ(x[255], 0);
  EXPECT_EQ(c.ch3.playing, 0);
}

TEST(AudioUnit, SweepSteps) {
  struct Case {
    uint8_t sweep;  // SOUND1CNT_L
    uint16_t freq;
    uint16_t after_first;  // frequency after the first step
    bool stops_first;
  };
  const Case cases[] = {
      {0x18, 1000, 0, false},     // shift 0, decrease: f - f = 0
      {0x11, 1000, 1500, false},  // shift 1, increase
      {0x19, 1000, 500, false},   // shift 1, decrease
      {0x10, 1024, 1024, true},   // shift 0, increase: 2048 > 0x7FF stops
      {0x10, 1023, 2046, false},  // 2046 still fits
  };
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    mixer_for(a, 1);
    a.write_io8(0x60, c.sweep);  // sweep time 1: every 256 samples
    square(a, 1, 2, 15, c.freq);
    run(a, 254);
    EXPECT_EQ(a.ch1.frequency, c.freq);
    std::vector<int16_t> v = run(a, 2);
    EXPECT_EQ(a.ch1.frequency, c.after_first) << int(c.sweep);
    EXPECT_EQ(a.ch1.playing, c.stops_first ? 0 : 1) << int(c.sweep);
    if (c.stops_first) {
      EXPECT_EQ(v[1], 0);
    }
  }
  // With increase the channel stops as soon as 2f exceeds 0x7FF.
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  a.write_io8(0x60, 0x10);
  square(a, 1, 2, 15, 600);
  run(a, 256);
  EXPECT_EQ(a.ch1.frequency, 1200);
  run(a, 256);
  EXPECT_EQ(a.ch1.playing, 0);
}

TEST(AudioUnit, TriggersThatLeaveChannelsSilent) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  a.write_io8(0x81, 0xFF);
  a.write_io8(0x63, 0x00);  // initial volume 0, decrease
  a.write_io8(0x65, 0x80);
  EXPECT_EQ(a.ch1.playing, 0);
  a.write_io8(0x63, 0x08);  // volume 0 but increasing: plays
  a.write_io8(0x65, 0x80);
  EXPECT_EQ(a.ch1.playing, 1);
  a.write_io8(0x84, 0x00);
  a.write_io8(0x84, 0x80);
  a.write_io8(0x70, 0x00);  // DAC off
  a.write_io8(0x73, 0x20);
  a.write_io8(0x75, 0x80);
  EXPECT_EQ(a.ch3.playing, 0);
  a.write_io8(0x79, 0x00);
  a.write_io8(0x7D, 0x80);
  EXPECT_EQ(a.ch4.playing, 0);
  for (int16_t s : run(a, 32)) EXPECT_EQ(s, 0);
  // Switching the DAC off stops a playing channel 3.
  wave_square(a, 0x20, 2040);
  EXPECT_EQ(a.ch3.playing, 1);
  a.write_io8(0x70, 0x00);
  EXPECT_EQ(a.ch3.playing, 0);
}

TEST(AudioUnit, WaveBanksAndVolumeCodes) {
  // Wave RAM writes reach the bank that is not played.
  GbaAudio a;
  a.write_io8(0x70, 0x00);
  a.write_io8(0x90, 0x12);
  a.write_io8(0x70, 0x40);
  a.write_io8(0x9F, 0x34);
  EXPECT_EQ(a.ch3.wave_ram[16], 0x12);
  EXPECT_EQ(a.ch3.wave_ram[15], 0x34);

  struct Case {
    uint8_t reg73;
    int16_t hi, lo;  // values of nibbles 15 and 0
  };
  const Case cases[] = {{0x00, 0, 0}, {0x20, 15, -15}, {0x40, 7, -7}, {0x60, 3, -3}, {0x80, 11, -11}, {0xE0, 11, -11}};
  for (const Case& c : cases) {
    GbaAudio b;
    settle(b);
    mixer_for(b, 3);
    wave_square(b, c.reg73, 2016);  // two positions per sample
    run(b, 64);
    GbaAudio::CapSample cap[64];
    uint64_t first = 0;
    ASSERT_EQ(b.query_capture(b.samples_generated - 64, 64, cap, first), 64u);
    std::set<int> seen;
    for (const auto& s : cap) seen.insert(s.ch3);
    std::set<int> want = {c.hi, c.lo};
    EXPECT_EQ(seen, want) << std::hex << int(c.reg73);
  }

  // 64-sample mode with bank select 1 plays bank 1 first.
  GbaAudio m;
  settle(m);
  mixer_for(m, 3);
  m.write_io8(0x70, 0x00);  // writes go to bank 1
  for (uint32_t i = 0; i < 16; ++i) m.write_io8(0x90 + i, 0xFF);
  m.write_io8(0x70, 0x40);  // writes go to bank 0
  for (uint32_t i = 0; i < 16; ++i) m.write_io8(0x90 + i, 0x00);
  m.write_io8(0x70, 0xE0);  // DAC, bank select 1, two banks
  m.write_io8(0x73, 0x20);
  m.write_io8(0x74, 0xF8);  // f 2040: period 64 cycles, 8 positions per sample
  m.write_io8(0x75, 0x87);
  std::vector<int16_t> v = run(m, 8);
  // positions 8, 16, 24, 32 (bank 1 region, +15) then 40, 48, 56, 0 (bank 0, -15 ... ) wrap
  std::vector<int16_t> want = {9000, 9000, 9000, -9000, -9000, -9000, -9000, 9000};
  EXPECT_EQ(v, want);
}

TEST(AudioUnit, FifoPushOverwritesOldestOnNinthWord) {
  GbaAudio a;
  settle(a);
  for (uint32_t w = 1; w <= 9; ++w) a.write_io32(0xA0, w);
  GbaAudio::FifoDebugState st = a.debug_fifo_state(0);
  EXPECT_EQ(st.count, 8);
  EXPECT_EQ(st.write, 1);
  EXPECT_EQ(st.read, 1);
  // The first word popped is 2.
  a.timer_overflow(0);
  st = a.debug_fifo_state(0);
  EXPECT_EQ(st.count, 7);
  EXPECT_EQ(st.shift_word, 0u);  // 2 >> 8
  EXPECT_EQ(st.bytes_remaining, 3);
  EXPECT_EQ(st.samples[0], 2);
  EXPECT_EQ(a.debug_fifo_state(1).count, 0);
}

TEST(AudioUnit, FifoPlaysBytesLowFirstThenZeroWhenEmpty) {
  GbaAudio a;
  settle(a);
  a.write_io8(0x83, 0x44);  // both FIFOs on timer 1
  a.write_io32(0xA0, 0x04030201u);
  a.write_io32(0xA4, 0xFFFEFD80u);
  std::vector<int8_t> a_bytes, b_bytes;
  for (int i = 0; i < 6; ++i) {
    a.timer_overflow(0);  // wrong timer: nothing
    a.timer_overflow(1);
    a_bytes.push_back(a.fifo_a.samples[0]);
    b_bytes.push_back(a.fifo_b.samples[0]);
  }
  EXPECT_EQ(a_bytes, (std::vector<int8_t>{1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(b_bytes, (std::vector<int8_t>{-128, -3, -2, -1, 0, 0}));
  a.timer_overflow(2);
  a.timer_overflow(-1);
  EXPECT_EQ(a.debug_fifo_state(0).bytes_remaining, 0);
}

TEST(AudioUnit, FifoTimerStepFillsFromTheCurrentSlot) {
  struct Case {
    uint8_t bias_high;
    uint32_t at;  // cycles into the event
    uint32_t start;
  };
  const Case cases[] = {{0x02, 0, 0}, {0x02, 511, 0}, {0x02, 512, 1}, {0x02, 1023, 1}, {0xC2, 100, 1}, {0xC2, 960, 15}};
  for (const Case& c : cases) {
    GbaAudio a;
    settle(a);
    a.write_io8(0x89, c.bias_high);
    a.write_io32(0xA0, 0x55);
    a.tick(c.at);
    a.timer_overflow(0);
    uint32_t s = a.samples_per_event();
    for (uint32_t k = 0; k < s; ++k) EXPECT_EQ(a.fifo_a.samples[k], k >= c.start ? 0x55 : 0) << c.at << " " << k;
    // After the event every slot holds the last byte.
    a.tick(1024 - c.at);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(a.fifo_a.samples[k], 0x55);
  }
}

TEST(AudioUnit, FifoQueueResetKeepsTheWordInPlay) {
  GbaAudio a;
  settle(a);
  a.write_io32(0xA4, 0x44332211u);
  a.write_io32(0xA4, 0x88776655u);
  a.write_io8(0x83, 0x40);
  a.timer_overflow(1);
  EXPECT_EQ(a.fifo_b.samples[0], 0x11);
  a.write_io8(0x83, 0xC0);  // reset B
  EXPECT_EQ(a.fifo_b.count, 0);
  EXPECT_EQ(a.fifo_b.bytes_remaining, 3);
  std::vector<int8_t> got;
  for (int i = 0; i < 4; ++i) {
    a.timer_overflow(1);
    got.push_back(a.fifo_b.samples[0]);
  }
  EXPECT_EQ(got, (std::vector<int8_t>{0x22, 0x33, 0x44, 0}));
}

TEST(AudioUnit, FifoNeedsDmaAtThreeWordsOrFewer) {
  for (int words = 0; words <= 8; ++words) {
    GbaAudio b;
    for (int i = 0; i < words; ++i) b.write_io32(0xA4, 0);
    EXPECT_EQ(b.fifo_needs_dma(1), words <= 3) << words;
    EXPECT_EQ(b.fifo_needs_dma(7), words <= 3);
    EXPECT_TRUE(b.fifo_needs_dma(0));
  }
}

TEST(AudioUnit, NarrowWritesToFifoAreIgnored) {
  GbaAudio a;
  a.write_io8(0xA0, 0x11);
  a.write_io16(0xA4, 0x2222);
  a.write_io16(0xA2, 0x3333);
  EXPECT_EQ(a.fifo_a.count, 0);
  EXPECT_EQ(a.fifo_b.count, 0);
  // A 32-bit write elsewhere is four byte writes.
  a.write_io32(0x80, 0x8C0BFF35u);
  EXPECT_EQ(a.volume_right, 5);
  EXPECT_EQ(a.volume_left, 3);
  for (bool e : a.side_enable) EXPECT_TRUE(e);
  EXPECT_EQ(a.psg_ratio, 3);
  EXPECT_EQ(a.fifo_flags[3], 0);
  EXPECT_EQ(a.fifo_flags[7], 1);
  EXPECT_EQ(a.fifo_flags[1], 0);
  EXPECT_EQ(a.fifo_flags[0], 0);
  EXPECT_EQ(a.fifo_flags[2], 1);
  EXPECT_EQ(a.fifo_flags[5], 0);
  EXPECT_EQ(a.fifo_flags[4], 0);
  EXPECT_EQ(a.fifo_flags[6], 0);
}

TEST(AudioUnit, RingOverflowKeepsTheNewest) {
  GbaAudio a;
  settle(a);
  mixer_for(a, 1);
  a.write_io8(0x60, 0x11);  // sweep so that the signal keeps changing
  square(a, 1, 1, 15, 100);
  for (int i = 0; i < 10000; ++i) a.tick(1024);  // 20,000 samples, no drain
  std::vector<int16_t> out(20000);
  uint64_t got = a.drain_samples(out.data(), out.size());
  ASSERT_EQ(got, 16383u);
  std::vector<GbaAudio::CapSample> cap(16383);
  uint64_t first = 0;
  ASSERT_EQ(a.query_capture(a.samples_generated - 16383, 16383, cap.data(), first), 16383u);
  for (uint64_t i = 0; i < got; ++i) ASSERT_EQ(out[i], cap[i].mixed) << i;
  EXPECT_EQ(a.drain_samples(out.data(), out.size()), 0u);
}

TEST(AudioUnit, CaptureQueryBounds) {
  GbaAudio a;
  settle(a);
  run(a, 100);
  GbaAudio::CapSample cap[300];
  uint64_t first = 77;
  EXPECT_EQ(a.query_capture(5, 0, cap, first), 0u);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(a.query_capture(0, 300, cap, first), 102u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(a.query_capture(100, 300, cap, first), 2u);
  EXPECT_EQ(a.query_capture(102, 300, cap, first), 0u);
  EXPECT_EQ(first, 102u);
  EXPECT_EQ(a.query_capture(5000, 3, cap, first), 0u);
  // After the capture ring wrapped, a query from 0 starts at the oldest kept.
  a.samples_generated += GbaAudio::kCaptureSize;
  EXPECT_EQ(a.query_capture(0, 3, cap, first), 3u);
  EXPECT_EQ(first, 102u);
}
