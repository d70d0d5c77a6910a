// Scenes drawn by guest code on the whole machine: each latched frame must
// match the picture reviewed when the scene was written (kept as a hash of
// the RGB888 frame, with the picture itself in golden/), and a few pixels
// whose colour follows directly from the picture rules are checked on their
// own so that a changed hash comes with a readable fault.
//
// Every run writes the frames as PNG files into the build tree. When a scene
// is changed on purpose, look at its new picture, and only when it shows what
// the cartridge draws, copy it into golden/ and take the new hash here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine_harness.h"
#include "png_write.h"

namespace {

constexpr uint32_t kReport = 0x03007C00;
constexpr uint32_t kWidth = 240, kHeight = 160;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
// 5-bit channels to the display's 8 bits.
Rgb c5(uint32_t r, uint32_t g, uint32_t b) {
  auto w = [](uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
  return Rgb{w(r), w(g), w(b)};
}

struct Probe {
  uint32_t x, y;
  Rgb want;
};

struct Scene {
  uint32_t number;
  const char* name;
  uint64_t hash;  // FNV-1a of the reviewed 240x160 RGB888 frame
  std::vector<Probe> probes;
};

std::vector<Scene> scenes() {
  const Rgb white = c5(31, 31, 31), black = c5(0, 0, 0);
  return {
      // BG0 scrolled by 200: its second screen block starts at x 56.
      {1, "text_scroll", 0xb517e59503db24b8ull, {{55, 0, c5(31, 8, 0)}, {56, 0, c5(19, 18, 16)}}},
      {2, "affine", 0x6d903499e4b6a93bull, {{0, 0, white}, {100, 50, c5(28, 7, 12)}}},
      {3, "mode3", 0x210e5623999edb72ull, {{40, 40, black}, {100, 100, c5(12, 20, 16)}, {239, 159, c5(29, 31, 1)}}},
      {4, "mode4_page0", 0x4763994a12b94f83ull, {{0, 0, c5(1, 0, 30)}, {16, 0, c5(0, 10, 0)}, {33, 5, c5(1, 4, 30)}}},
      {5,
       "mode4_page1",
       0x99201013a8694152ull,
       {{120, 80, c5(1, 0, 30)}, {121, 80, c5(2, 0, 29)}, {0, 0, c5(0, 10, 0)}}},
      {6, "mode5_page0", 0xc4ed7d75bc2620beull, {{0, 0, c5(0, 31, 0)}, {160, 0, c5(8, 8, 8)}, {170, 100, white}}},
      // The object on tile 0 at (200, 10) is not drawn in a bitmap mode.
      {7,
       "mode5_page1",
       0xdaf6ed88ef099b3eull,
       {{20, 0, c5(0, 0, 31)}, {0, 128, c5(8, 8, 8)}, {175, 105, c5(31, 31, 0)}, {200, 10, c5(8, 8, 8)}}},
      // The 64x64 object, then the 32x32 one mirrored: its corner mark moves.
      {8,
       "sprites_1d",
       0x0dcb1166d6eee506ull,
       {{70, 2, white},
        {71, 3, c5(31, 0, 0)},
        {120, 101, c5(0, 0, 31)},
        {91, 101, c5(0, 24, 24)},
        {131, 130, c5(0, 0, 31)},
        {200, 130, c5(0, 0, 31)}}},
      // Double size at 1:1 is centred in its box; the magnified mirror has
      // its mark on the right; the object at (-12, -26) shows its corner.
      {9,
       "sprites_2d_affine",
       0xabe0ac172b9b13ddull,
       {{26, 76, white},
        {27, 77, c5(31, 0, 0)},
        {25, 76, c5(14, 10, 6)},
        {90, 61, c5(14, 10, 6)},
        {94, 64, c5(0, 24, 24)},
        {150, 64, c5(0, 0, 31)},
        {0, 0, c5(0, 24, 0)},
        {19, 5, white},
        {0, 6, c5(14, 10, 6)}}},
      // Window edges: right and bottom edges are outside; WIN0 over WIN1.
      {10,
       "windows",
       0x5369cae4170066aeull,
       {{19, 20, c5(8, 8, 31)},
        {99, 79, black},
        {100, 79, white},
        {60, 80, black},
        {200, 12, c5(8, 8, 31)},
        {179, 129, c5(6, 28, 6)},
        {180, 129, c5(31, 6, 6)}}},
      // Alpha 10/16 + 6/16 with 6-bit green; the normal object is not blended.
      {11,
       "blend_alpha",
       0xcca03100abc7f537ull,
       {{0, 0, c5(22, 14, 6)},
        {40, 44, c5(22, 30, 22)},
        {41, 44, c5(22, 10, 2)},
        {120, 44, white},
        {121, 44, c5(31, 0, 0)},
        {0, 130, c5(31, 6, 6)}}},
      {12,
       "blend_brighten",
       0xae83506d1dc96e83ull,
       {{0, 0, c5(31, 19, 19)},
        {0, 5, c5(18, 18, 22)},
        {59, 40, c5(31, 19, 19)},
        {60, 40, c5(31, 6, 6)},
        {60, 44, c5(4, 4, 12)}}},
      {13, "blend_darken", 0xbbea350656938803ull, {{0, 5, c5(2, 10, 2)}, {0, 0, c5(31, 6, 6)}, {4, 5, white}}},
  };
}

TEST(E2eScenes, EveryLatchedFrameMatchesItsReviewedPicture) {
  e2e::Machine m;
  std::string err;
  ASSERT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
  ASSERT_TRUE(m.load_bios_file(GK_BIOS_STANDIN, &err)) << err;
  const uint32_t exit_loop = e2e::nm_symbol(KILN_SYMS, "_exit_loop");
  ASSERT_NE(exit_loop, 0u);
  m.publish();
  m.boot_reset();
  ASSERT_EQ(m.ppu->view_width(), kWidth);
  auto report = [&](uint32_t i) { return m.bus->read32(kReport + 4 * i); };

  for (const Scene& s : scenes()) {
    SCOPED_TRACE(s.name);
    uint64_t slices = 0;
    while (report(0) != s.number && slices < 20000) {
      m.slice();
      ++slices;
    }
    ASSERT_EQ(report(0), s.number) << "scene never shown";
    ASSERT_TRUE(m.ppu->latched);
    const uint8_t* frame = m.ppu->latched_framebuffer.get();
    const std::string png = std::string(SCENES_OUT_DIR) + "/" + s.name + ".png";
    EXPECT_TRUE(e2e::write_png(png, frame, kWidth, kHeight));
    const uint64_t got = e2e::fnv1a(frame, size_t{kWidth} * kHeight * 3);
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, s.hash) << "frame hash " << hex << "; picture in " << png;
    for (const Probe& p : s.probes) {
      const uint8_t* q = frame + (size_t{p.y} * kWidth + p.x) * 3;
      EXPECT_EQ((Rgb{q[0], q[1], q[2]}), p.want) << "at " << p.x << "," << p.y;
    }
    m.bus->write32(kReport + 4, s.number);
  }
  g_runtime_break_pc = exit_loop;
  EXPECT_TRUE(m.run_until_pc(exit_loop, 100000).reached);
  g_runtime_break_pc = 0;
  EXPECT_EQ(m.result_word(), e2e::kPassWord);
}

// The machine's unit keeps rows whose inputs did not change; a second unit
// draws every row from the same inputs, and every latched frame of the run
// must be the same in both.
class FromScratch final : public gba::PpuObserver {
 public:
  void before_scanline(const gba::GbaPpu& ppu, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                       const uint8_t* oam, const uint8_t* palette) override {
    machine_ = &ppu;
    if (line <= 159) ref_.render_presentation_scanline(ppu, line, dispcnt, io, vram, oam, palette);
  }
  void after_latch() override {
    ++frames;
    if (machine_ != nullptr &&
        std::memcmp(ref_.framebuffer.get(), machine_->latched_framebuffer.get(), size_t{kWidth} * kHeight * 3) != 0)
      ++different;
  }
  uint64_t frames = 0;
  uint64_t different = 0;

 private:
  gba::GbaPpu ref_;
  const gba::GbaPpu* machine_ = nullptr;
};

TEST(E2eScenes, KeptRowsMatchAFromScratchDrawing) {
  e2e::Machine m;
  std::string err;
  ASSERT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
  ASSERT_TRUE(m.load_bios_file(GK_BIOS_STANDIN, &err)) << err;
  m.publish();
  m.boot_reset();
  FromScratch check;
  m.ppu->observer = &check;
  auto report = [&](uint32_t i) { return m.bus->read32(kReport + 4 * i); };
  for (const Scene& s : scenes()) {
    SCOPED_TRACE(s.name);
    uint64_t slices = 0;
    while (report(0) != s.number && slices < 20000) {
      m.slice();
      ++slices;
    }
    ASSERT_EQ(report(0), s.number) << "scene never shown";
    // A few more frames of the scene standing still.
    m.run_frames(3);
    m.bus->write32(kReport + 4, s.number);
  }
  m.ppu->observer = nullptr;
  EXPECT_GT(check.frames, 30u);
  EXPECT_EQ(check.different, 0u);
  // Scenes that stand still keep their rows.
  EXPECT_GT(m.ppu->line_cache.hits, 0u);
  std::printf("frames=%llu rows=%llu kept=%llu\n", static_cast<unsigned long long>(check.frames),
              static_cast<unsigned long long>(m.ppu->line_cache.lines),
              static_cast<unsigned long long>(m.ppu->line_cache.hits));
}

}  // namespace
