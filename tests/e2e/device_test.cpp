// A device cartridge of our own, translated with the BIOS stand-in, booted
// through the BIOS and run on the whole machine: it must report the pass
// word, and what it left in the devices must be what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "machine_harness.h"
#include "png_write.h"

namespace {

constexpr uint32_t kReport = 0x03007C00;

class DeviceCartridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
    ASSERT_TRUE(m.load_bios_file(GK_BIOS_STANDIN, &err)) << err;
    exit_loop = e2e::nm_symbol(KILN_SYMS, "_exit_loop");
    ASSERT_NE(exit_loop, 0u);
    ASSERT_GT(kBiosDispatchTableLen, 0u) << "the BIOS was not translated into this program";
  }
  // Boots through the BIOS reset vector and runs to the cartridge's final loop.
  void run(uint64_t max_slices = 100000) {
    m.publish();
    m.boot_reset();
    g_runtime_break_pc = exit_loop;
    const auto stop = m.run_until_pc(exit_loop, max_slices);
    g_runtime_break_pc = 0;
    ASSERT_TRUE(stop.reached) << "stopped at 0x" << std::hex << g_cpu.R[15];
    EXPECT_EQ(m.result_word(), e2e::kPassWord) << "failed check " << m.result_word();
  }
  uint32_t report(uint32_t i) { return m.bus->read32(kReport + 4 * i); }
  friend void expect_halts_end(DeviceCartridge&, const char*);

  e2e::Machine m;
  uint32_t exit_loop = 0;
};

// One suite per cartridge, so that every program's tests have their own names.
#define E2E_CAT2(a, b) a##b
#define E2E_CAT(a, b) E2E_CAT2(a, b)
#define E2E_SUITE E2E_CAT(E2eDevice_, E2E_DEV)
class E2E_SUITE : public DeviceCartridge {};

#if defined(E2E_CASE_SRAM)
TEST_F(E2E_SUITE, SramBytesLandInTheChip) {
  m.bus->save.configure_sram(32768);
  run();
  const std::vector<uint8_t> bytes = m.bus->save.sram_bytes();
  ASSERT_EQ(bytes.size(), 32768u);
  size_t wrong = 0;
  for (uint32_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != static_cast<uint8_t>(i * 7u + (i >> 8) + 0x35u)) ++wrong;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(m.bus->save.dirty);
}
#endif

#if defined(E2E_CASE_EEPROM6) || defined(E2E_CASE_EEPROM14)
TEST_F(E2E_SUITE, EepromBlocksThroughDma) {
#if defined(E2E_CASE_EEPROM6)
  const uint32_t size = 512, last_block = 63;
#else
  const uint32_t size = 8192, last_block = 1023;
#endif
  m.bus->save.configure_eeprom(size);
  run();
  const std::vector<uint8_t> bytes = m.bus->save.eeprom_bytes();
  ASSERT_EQ(bytes.size(), size);
  const uint8_t first[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const uint8_t second[8] = {0xC0, 0xFF, 0xEE, 0x00, 0x5A, 0xA5, 0x3C, 0x96};
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t want = 0xFF;
    if (i / 8 == 2) want = first[i % 8];
    if (i / 8 == last_block) want = second[i % 8];
    ASSERT_EQ(bytes[i], want) << "byte " << i;
  }
}
#endif

#if defined(E2E_CASE_FLASH64) || defined(E2E_CASE_FLASH128)
TEST_F(E2E_SUITE, FlashCommandScripts) {
#if defined(E2E_CASE_FLASH64)
  const uint32_t size = 65536;
#else
  const uint32_t size = 131072;
#endif
  m.bus->save.configure_flash(size);
  run();
  EXPECT_EQ(report(0), m.bus->save.flash_manufacturer);
  EXPECT_EQ(report(1), m.bus->save.flash_device);
  const std::vector<uint8_t> bytes = m.bus->save.flash_bytes();
  ASSERT_EQ(bytes.size(), size);
  // After the chip erase only the final programmed bytes remain.
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t want = 0xFF;
    if (i == 0x0300) want = 0xC0;
    if (size == 131072 && i == 0x10200) want = 0xC1;
    ASSERT_EQ(bytes[i], want) << "byte " << i;
  }
}
#endif

#if defined(E2E_CASE_TIMERS)
TEST_F(E2E_SUITE, CascadedTimerInterruptsThroughTheBiosTrampoline) {
  run();
  EXPECT_GE(g_runtime_irq_entries, 8u);
  // Interrupt periods seen by the guest: 4 overflows of 256 cycles.
  for (uint32_t i = 1; i < 8; ++i) {
    const uint32_t period = report(i) - report(i - 1);
    EXPECT_NEAR(static_cast<double>(period), 1024.0, 48.0) << "interrupt " << i;
  }
  EXPECT_NEAR(static_cast<double>(report(8)), 2048.0, 2.0) << "1/64 prescaler";
  EXPECT_NEAR(static_cast<double>(report(9)), 128.0, 1.0) << "1/1024 prescaler";
}
#endif

#if defined(E2E_CASE_HALT)
// Each halt must end when timer 1 requests its interrupt, 256 cycles after
// the timers start, whatever IME and the I bit say; timer 0, started with
// it, is read right after the halt.
void expect_halts_end(DeviceCartridge& t, const char* mode) {
  SCOPED_TRACE(mode);
  const char* const names[] = {"IME off, byte write, ROM", "IME off, byte write, IWRAM", "IME off, halfword write, ROM",
                               "IME off, BIOS Halt call", "IME on, I bit set, IWRAM"};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_GE(t.report(i), 256u) << names[i];
    EXPECT_LE(t.report(i), 400u) << names[i];
  }
  EXPECT_EQ(t.report(7), 1u) << "the request waits while the I bit is set";
  std::printf("%s: timer 0 after the halts %u %u %u %u %u\n", mode, t.report(0), t.report(1), t.report(2), t.report(3),
              t.report(4));
  EXPECT_EQ(t.report(6), 1u) << "and is taken once it is clear";
}

TEST_F(E2E_SUITE, HaltsEndOnARequestWhateverImeAndTheIBitSay) {
  run(200000);
  expect_halts_end(*this, "generated code");
  // From IWRAM the halt ends and timer 0 reads about 264.
  EXPECT_NEAR(static_cast<double>(report(1)), 264.0, 24.0);
}

TEST_F(E2E_SUITE, HaltsEndTheSameWayUnderForcedInterpretation) {
  m.interpret = true;
  run(20000000);
  expect_halts_end(*this, "forced interpretation");
  EXPECT_NEAR(static_cast<double>(report(1)), 264.0, 24.0);
}
#endif

#if defined(E2E_CASE_OPENBUS)
// A DMA from unmapped memory copies the word prefetched after the newest
// guest read: a load that generated code runs inside a fast stretch must
// leave its own PC for the bus, as it does run one instruction at a time.
TEST_F(E2E_SUITE, DmaFromUnmappedMemoryShowsTheWordAfterTheNewestLoad) {
  run();
  EXPECT_NE(report(0), 0u) << "the DMA copied nothing";
}

TEST_F(E2E_SUITE, DmaFromUnmappedMemoryShowsTheSameUnderForcedInterpretation) {
  m.interpret = true;
  run(20000000);
}
#endif

#if defined(E2E_CASE_VIDEO)
TEST_F(E2E_SUITE, LineAndFrameTimingSeenByTheGuest) {
  run();
  for (uint32_t i = 0; i < 8; ++i) EXPECT_NEAR(static_cast<double>(report(i)), 1232.0, 40.0) << "line " << i;
  for (uint32_t i = 8; i < 10; ++i) EXPECT_NEAR(static_cast<double>(report(i)), 280896.0, 64.0) << "frame " << i - 8;

  // The final loop is a branch to itself, which hands control back to the
  // frame loop at every turn.
  const uint64_t frame0 = m.ppu->frame, cycles0 = g_runtime_cycles, vblanks0 = g_runtime_vblank_starts;
  const uint64_t slices = m.run_frames(3);
  EXPECT_EQ(m.ppu->frame - frame0, 3u);
  EXPECT_GE(g_runtime_vblank_starts - vblanks0, 2u);
  EXPECT_LE(g_runtime_vblank_starts - vblanks0, 3u);
  EXPECT_GT(g_runtime_cycles - cycles0, 2u * e2e::kFrameCycles);
  EXPECT_LE(g_runtime_cycles - cycles0, 3u * e2e::kFrameCycles);
  // Every slice runs one 3-cycle branch, except that a new VBlank yields
  // once before the branch runs.
  const uint64_t vblanks = g_runtime_vblank_starts - vblanks0;
  EXPECT_EQ(g_runtime_cycles - cycles0, 3u * (slices - vblanks));
  EXPECT_EQ(g_cpu.R[15], exit_loop);
}
#endif

#if defined(E2E_CASE_SWI)
TEST_F(E2E_SUITE, SoftwareInterruptsServedByTheTranslatedBios) {
  run();
  EXPECT_GT(m.halted_slices, 0u) << "VBlankIntrWait never halted the CPU";
  EXPECT_GE(g_runtime_irq_entries, 3u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_NEAR(static_cast<double>(report(i)), 280896.0, 256.0) << "frame " << i;

  // A halt nothing can end (no interrupt enabled in IE) costs one frame's
  // worth of cycles per slice.
  const uint16_t ie = m.bus->read16(0x04000200);
  ASSERT_NE(ie & 1, 0) << "VBlank is expected in IE";
  bus_write_u16(0x04000200, 0);
  m.bus->io.halted = 1;
  EXPECT_EQ(m.slice(), e2e::kFrameCycles);
  EXPECT_EQ(m.bus->io.halted, 1);
  // With the VBlank interrupt on again the next VBlank ends the halt early,
  // and the handler runs before the slice returns.
  const uint64_t entries = g_runtime_irq_entries;
  bus_write_u16(0x04000202, 0xFFFF);
  bus_write_u16(0x04000200, ie);
  bus_write_u16(0x04000208, 1);
  const uint64_t used = m.slice();
  EXPECT_GT(used, 0u);
  EXPECT_LT(used, e2e::kFrameCycles);
  EXPECT_EQ(m.bus->io.halted, 0);
  EXPECT_EQ(g_runtime_irq_entries, entries + 1);
  EXPECT_EQ(m.bus->read16(0x04000006), 160);
}
#endif

#if defined(E2E_CASE_PICTURE)
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
// 5-bit channel to 8 bits, as the display widens it.
uint8_t widen(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

TEST_F(E2E_SUITE, PicturesOfTextBackgroundSpriteAndBitmap) {
  m.publish();
  m.boot_reset();
  const uint32_t w = m.ppu->view_width();
  ASSERT_EQ(w, 240u);
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = m.ppu->latched_framebuffer.get() + (size_t{y} * w + x) * 3;
    return Rgb{p[0], p[1], p[2]};
  };
  // Runs until the cartridge shows `scene`, then keeps its latched frame.
  auto wait_scene = [&](uint32_t scene, const char* png) {
    uint64_t slices = 0;
    while (report(0) != scene && slices < 2000) {
      m.slice();
      ++slices;
    }
    ASSERT_EQ(report(0), scene) << "scene " << scene << " never shown";
    ASSERT_TRUE(m.ppu->latched);
    EXPECT_TRUE(e2e::write_png(std::string(E2E_OUT_DIR) + "/" + png, m.ppu->latched_framebuffer.get(), w, 160));
  };
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

  ASSERT_NO_FATAL_FAILURE(wait_scene(1, "scene_mode0.png"));
  struct Probe {
    uint32_t x, y;
    Rgb want;
  };
  const Probe mode0[] = {
      {0, 0, red},      {239, 79, red},   {0, 80, blue},   {239, 159, blue},  // band and backdrop
      {0, 96, green},   {3, 103, green},  {4, 96, red},    {7, 103, red},     // tile at (0, 12)
      {8, 96, blue},    {0, 104, blue},                                       // around it
      {50, 100, white}, {65, 115, white}, {49, 100, blue}, {66, 115, blue},   // sprite edges
      {50, 99, blue},   {50, 116, blue},
  };
  for (const Probe& p : mode0) EXPECT_EQ(pixel(p.x, p.y), p.want) << "mode 0 at " << p.x << "," << p.y;
  m.bus->write32(kReport + 4, 1);

  ASSERT_NO_FATAL_FAILURE(wait_scene(2, "scene_mode3.png"));
  const uint32_t xs[] = {0, 1, 120, 238, 239};
  const uint32_t ys[] = {0, 80, 159};
  for (uint32_t y : ys)
    for (uint32_t x : xs)
      EXPECT_EQ(pixel(x, y), (Rgb{widen(x * 31 / 239), 0, widen(y * 31 / 159)})) << "mode 3 at " << x << "," << y;
  m.bus->write32(kReport + 4, 2);

  g_runtime_break_pc = exit_loop;
  EXPECT_TRUE(m.run_until_pc(exit_loop, 1000).reached);
  g_runtime_break_pc = 0;
  EXPECT_EQ(m.result_word(), e2e::kPassWord);
}
#endif

#if defined(E2E_CASE_SOUND)
TEST_F(E2E_SUITE, SquareToneReachesTheSampleStream) {
  run();
  const uint32_t rate = gba::GbaAudio::kClockHz / m.bus->audio.cycles_per_sample;
  ASSERT_GT(rate, 0u);
  // The newest half second or less of output (the ring keeps the newest).
  std::vector<int16_t> s(gba::GbaAudio::kRingSize);
  s.resize(m.bus->audio.drain_samples(s.data(), s.size()));
  ASSERT_GE(s.size(), rate / 4) << "too few samples";
  double mean = 0;
  for (int16_t v : s) mean += v;
  mean /= static_cast<double>(s.size());
  double sq = 0;
  uint32_t crossings = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double d = s[i] - mean;
    sq += d * d;
    if (i > 0 && (s[i - 1] - mean < 0) != (d < 0)) ++crossings;
  }
  const double rms = std::sqrt(sq / static_cast<double>(s.size()));
  const double seconds = static_cast<double>(s.size()) / rate;
  const double hz = crossings / 2.0 / seconds;
  EXPECT_GT(rms, 1000.0) << "tone too quiet";
  EXPECT_NEAR(hz, 512.0, 512.0 * 0.03) << crossings << " crossings in " << seconds << " s";
}
#endif

}  // namespace
