// The demo cartridge booted through the BIOS stand-in on the whole machine:
// what it shows (status text, clock, sprites, layers), what it keeps in the
// battery save across boots and what it plays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine_harness.h"
#include "png_write.h"
#include "tests/support/switch_env.h"

namespace {

// Fixed clock for the run: 2026-12-17 15:04:05.
constexpr const char* kEpoch = "1797519845";

constexpr uint32_t kFontTile = 32;  // first sprite tile of the font
constexpr uint32_t kOam = 0x07000000;
constexpr uint32_t kDispcnt = 0x04000000;
constexpr uint32_t kDma1CntH = 0x040000C6;
constexpr uint16_t kNoKeys = 0x3FF;
constexpr uint16_t kRight = 0x010, kDown = 0x080, kA = 0x001, kB = 0x002;

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads the epoch when it is constructed with the machine.
    gktest::set_env("KILN_RTC_EPOCH", kEpoch);
    m = std::make_unique<e2e::Machine>();
    std::string err;
    ASSERT_TRUE(m->load_rom_file(DEMO_IMAGE, &err)) << err;
    ASSERT_TRUE(m->load_bios_file(GK_BIOS_STANDIN, &err)) << err;
    ASSERT_GT(kBiosDispatchTableLen, 0u) << "the BIOS was not translated into this program";
  }
  void TearDown() override { gktest::unset_env("KILN_RTC_EPOCH"); }

  // Sets up the cartridge's devices the way the game session does, then
  // boots through the BIOS reset vector.
  void boot(const std::vector<uint8_t>* sram = nullptr) {
    m->bus->save.configure_sram(32768);
    if (sram) {
      ASSERT_TRUE(m->bus->save.load_sram_bytes(sram->data(), sram->size()));
    }
    m->bus->rtc.configure(m->rom.data(), m->rom.size());
    m->bus->gpio.attach(&m->bus->rtc);
    m->publish();
    m->boot_reset();
    m->bus->io.set_keyinput(kNoKeys);
  }
  void frames(uint64_t n, uint16_t held = 0) {
    m->bus->io.set_keyinput(static_cast<uint16_t>(kNoKeys & ~held));
    m->run_frames(n);
  }

  // The status text at (col, row) as the displayed 8x8 sprites spell it:
  // every shown sprite with a font tile puts its character at its position.
  std::string text_at(uint32_t col, uint32_t row, uint32_t len) {
    std::string s(len, ' ');
    for (uint32_t slot = 0; slot < 128; ++slot) {
      const uint16_t a0 = m->bus->read16(kOam + slot * 8), a1 = m->bus->read16(kOam + slot * 8 + 2);
      const uint16_t a2 = m->bus->read16(kOam + slot * 8 + 4);
      const uint32_t tile = a2 & 0x3FF;
      if ((a0 & 0x0300) == 0x0200 || (a1 & 0xC000) != 0 || tile < kFontTile || tile >= kFontTile + 64) continue;
      const uint32_t x = a1 & 0x1FF, y = a0 & 0xFF;
      if (x % 8 || y != row * 8 || x / 8 < col || x / 8 >= col + len) continue;
      s[x / 8 - col] = static_cast<char>(tile - kFontTile + 0x20);
    }
    return s;
  }
  // An I/O register as last written (the scroll registers read back as 0).
  uint32_t io_reg(uint32_t offset) { return m->bus->io.regs[offset] | (m->bus->io.regs[offset + 1] << 8); }
  int sprite_x(uint32_t slot) { return m->bus->read16(kOam + slot * 8 + 2) & 0x1FF; }
  int sprite_y(uint32_t slot) { return m->bus->read16(kOam + slot * 8) & 0xFF; }
  uint32_t sprite_tile(uint32_t slot) { return m->bus->read16(kOam + slot * 8 + 4) & 0x3FF; }

  void dump(const char* name) {
    ASSERT_TRUE(m->ppu->latched);
    EXPECT_TRUE(e2e::write_png(std::string(DEMO_OUT_DIR) + "/" + name, m->ppu->latched_framebuffer.get(),
                               m->ppu->view_width(), 160));
  }

  std::unique_ptr<e2e::Machine> m;
};

TEST_F(DemoRun, ShowsStatusClockAndLayersAfterBoot) {
  ASSERT_NO_FATAL_FAILURE(boot());
  frames(300);
  ASSERT_NO_FATAL_FAILURE(dump("demo_boot.png"));

  EXPECT_EQ(m->bus->read16(kDispcnt), 0x1000 | 0x0700 | 0x0040 | 1) << "mode 1, BG0-2, sprites, 1D mapping";
  EXPECT_EQ(text_at(1, 1, 14), "THORNWICK DEMO");
  EXPECT_EQ(text_at(8, 4, 5), "00001") << "a fresh save chip counts the first boot";
  EXPECT_EQ(text_at(8, 5, 8), "15:04:05") << "the clock through the GPIO port, 24-hour mode";
  const int frame_no = std::stoi(text_at(8, 18, 6));
  EXPECT_GT(frame_no, 250);
  EXPECT_LE(frame_no, 300);
  // Parallax: the near words move at twice the wallpaper's speed, which is
  // one pixel a frame.
  const uint32_t near_x = io_reg(0x10) & 0x1FF, wall_x = io_reg(0x14) & 0x1FF;
  EXPECT_EQ(wall_x, static_cast<uint32_t>(frame_no) & 0x1FF);
  EXPECT_EQ(near_x, (2 * wall_x) & 0x1FF);

  // The picture: white text pixels where the title is, sprites at the centre.
  const uint8_t* fb = m->ppu->latched_framebuffer.get();
  const uint32_t w = m->ppu->view_width();
  uint32_t white = 0;
  for (uint32_t y = 8; y < 16; ++y)
    for (uint32_t x = 8; x < 8 + 14 * 8; ++x) {
      const uint8_t* p = fb + (y * w + x) * 3;
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
  EXPECT_GT(white, 100u) << "title text drawn";
  EXPECT_EQ(sprite_x(0), 112);
  EXPECT_EQ(sprite_y(0), 72);
}

TEST_F(DemoRun, KeysMoveThePlayerAndPickTheAnimation) {
  ASSERT_NO_FATAL_FAILURE(boot());
  frames(20);
  const int x0 = sprite_x(0), y0 = sprite_y(0);
  frames(10, kRight);
  frames(1);
  EXPECT_GE(sprite_x(0) - x0, 18);
  EXPECT_LE(sprite_x(0) - x0, 22);
  frames(200, kRight | kDown);
  EXPECT_EQ(sprite_x(0), 240 - 16) << "held at the right edge";
  EXPECT_EQ(sprite_y(0), 160 - 16) << "held at the bottom edge";
  EXPECT_GT(sprite_y(0), y0);

  // The spin animation uses tiles 0-15, the pulse animation 16-31; the
  // companions show the other one.
  EXPECT_LT(sprite_tile(0), 16u);
  EXPECT_GE(sprite_tile(1), 16u);
  frames(2, kB);
  frames(2);
  EXPECT_GE(sprite_tile(0), 16u);
  EXPECT_LT(sprite_tile(1), 16u);
  frames(2, kA);
  frames(2);
  EXPECT_LT(sprite_tile(0), 16u);
  EXPECT_NE(m->bus->read16(kDma1CntH) & 0x8000, 0) << "A starts the sampled effect";
  frames(30);
  EXPECT_EQ(m->bus->read16(kDma1CntH) & 0x8000, 0) << "the effect stops once played";
  ASSERT_NO_FATAL_FAILURE(dump("demo_moved.png"));
}

TEST_F(DemoRun, BootCounterSurvivesInTheBatterySave) {
  ASSERT_NO_FATAL_FAILURE(boot());
  frames(10);
  std::vector<uint8_t> sram = m->bus->save.sram_bytes();
  ASSERT_GE(sram.size(), 8u);
  EXPECT_EQ(std::string(sram.begin(), sram.begin() + 4), "TWK1");
  EXPECT_EQ(sram[4], 1);

  // Boot again over what the first run left, twice.
  for (uint8_t want = 2; want <= 3; ++want) {
    e2e::reset_runtime_globals();
    m = std::make_unique<e2e::Machine>();
    std::string err;
    ASSERT_TRUE(m->load_rom_file(DEMO_IMAGE, &err)) << err;
    ASSERT_TRUE(m->load_bios_file(GK_BIOS_STANDIN, &err)) << err;
    ASSERT_NO_FATAL_FAILURE(boot(&sram));
    frames(10);
    sram = m->bus->save.sram_bytes();
    EXPECT_EQ(sram[4], want);
    EXPECT_EQ(text_at(8, 4, 5), "0000" + std::to_string(want));
  }
}

TEST_F(DemoRun, PlaysTuneAndEffect) {
  ASSERT_NO_FATAL_FAILURE(boot());
  std::vector<int16_t> out(1 << 16);
  // Share of clearly audible samples over `n` frames, with the DMA that
  // feeds the effect seen running at least once when `effect` is set.
  auto loudness = [&](int n, bool* effect) {
    uint64_t total = 0, loud = 0;
    for (int f = 0; f < n; ++f) {
      frames(1);
      if (effect) *effect |= (m->bus->read16(kDma1CntH) & 0x8000) != 0;
      const uint64_t got = m->bus->audio.drain_samples(out.data(), out.size());
      total += got;
      for (uint64_t i = 0; i < got; ++i) loud += out[i] > 2000 || out[i] < -2000;
    }
    EXPECT_GT(total, 0u);
    return total ? double(loud) / double(total) : 0.0;
  };
  bool effect = false;
  const double greeting = loudness(12, &effect);
  EXPECT_TRUE(effect) << "the effect plays at start";
  EXPECT_GT(greeting, 0.05);
  frames(20);
  m->bus->audio.drain_samples(out.data(), out.size());
  bool after = false;
  const double tune = loudness(240, &after);
  EXPECT_FALSE(after) << "the effect played out";
  EXPECT_GT(tune, 0.05) << "the tone channels carry the tune on their own";
  printf("loud share: greeting %.3f, tune %.3f\n", greeting, tune);
}

}  // namespace
