// The "PPU0" snapshot section: layout, round trips with and without
// margins, short and hostile payloads.
#include <gtest/gtest.h>

#include <random>

#include "scene_layers.h"

namespace ppu_test {
namespace {

using gba::GbaPpu;
using gbakiln::debug::SnapshotReader;
using gbakiln::debug::SnapshotWriter;

// Fills the view's latched framebuffer with a recognisable pattern.
void pattern(GbaPpu& p, uint8_t seed) {
  // Since 7 is odd, the byte value repeats only every 256 positions, so a picture copied with a
  // small offset no longer matches. The loop runs to view_bytes(), so set the margins before
  // calling this.
  for (size_t i = 0; i < p.view_bytes(); ++i) p.latched_framebuffer[i] = static_cast<uint8_t>(i * 7 + seed);
}

std::vector<uint8_t> save(const GbaPpu& p) {
  SnapshotWriter w;
  p.serialize(w);
  return w.data();
}

// The section is a 23-byte little-endian header followed by the native picture: line at 0, dot at
// 4, sub-dot cycles at 8 (four bytes each), vcount at 12 (two), frame at 14 (eight), latched at 22
// (one). With 240 x 160 x 3 = 115200 picture bytes that makes 115223.
TEST(PpuSnapshot, LayoutOfTheSection) {
  GbaPpu p;
  // Gives 37, in range for a line and small enough that b[0] alone holds the whole value.
  p.line = 0x0A0B0C0D % 228;
  p.dot = 300;
  p.sub_dot_cycles = 3;
  p.vcount = 0x00C5;
  p.frame = 0x0102030405060708ull;
  p.latched = true;
  pattern(p, 1);
  const std::vector<uint8_t> b = save(p);
  ASSERT_EQ(b.size(), GbaPpu::kSnapshotBytes);
  ASSERT_EQ(b.size(), 115223u);
  EXPECT_EQ(b[0], p.line);
  EXPECT_EQ(b[4], 300 & 0xFF);
  EXPECT_EQ(b[5], 300 >> 8);
  EXPECT_EQ(b[8], 3);
  EXPECT_EQ(b[12], 0xC5);
  // The lowest byte of frame comes first and its highest, 0x01, last at 14 + 7 = 21.
  EXPECT_EQ(b[14], 0x08);
  EXPECT_EQ(b[21], 0x01);
  EXPECT_EQ(b[22], 1);
  EXPECT_EQ(0, std::memcmp(&b[23], p.latched_framebuffer.get(), GbaPpu::kNativeFrameBytes));
}

TEST(PpuSnapshot, RoundTripWithoutMargins) {
  GbaPpu a;
  a.line = 200;
  a.dot = 17;
  a.sub_dot_cycles = 2;
  a.vcount = 200;
  a.frame = 12345;
  a.latched = true;
  pattern(a, 3);
  a.bg2_affine.x_loaded = true;
  const std::vector<uint8_t> b = save(a);

  GbaPpu c;
  // These flags are not part of the section. Setting them before the load shows that deserialize
  // clears them rather than leaving them as they were.
  c.bg2_affine.x_loaded = true;
  c.bg3_affine.y_rewritten = true;
  static const uint16_t pic[240 * 160] = {};
  gba::foreign_presentation_internal::set_background(pic);
  SnapshotReader r(b);
  ASSERT_TRUE(c.deserialize(r));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(c.line, 200u);
  EXPECT_EQ(c.dot, 17u);
  EXPECT_EQ(c.sub_dot_cycles, 2u);
  EXPECT_EQ(c.vcount, 200u);
  EXPECT_EQ(c.frame, 12345u);
  EXPECT_TRUE(c.latched);
  EXPECT_EQ(0, std::memcmp(c.latched_framebuffer.get(), a.latched_framebuffer.get(), GbaPpu::kNativeFrameBytes));
  // Without margins the load fills the working framebuffer as well as the latched one.
  EXPECT_EQ(0, std::memcmp(c.framebuffer.get(), a.latched_framebuffer.get(), GbaPpu::kNativeFrameBytes));
  EXPECT_FALSE(c.bg2_affine.x_loaded);
  EXPECT_FALSE(c.bg3_affine.y_rewritten);
  EXPECT_EQ(gba::g_foreign_background, nullptr);
  EXPECT_EQ(save(c), b);
  // The timing goes on from the loaded point.
  EXPECT_EQ(c.cycles_until_next_event(), (252u - 17u) * 4 - 2);
}

TEST(PpuSnapshot, RoundTripWithMarginsCarriesTheNativePictureOnly) {
  GbaPpu a;
  a.set_view_margins(10, 6, 3, 5);
  a.latched = true;
  pattern(a, 9);
  const std::vector<uint8_t> b = save(a);
  ASSERT_EQ(b.size(), GbaPpu::kSnapshotBytes);
  // The view is 10 + 240 + 6 = 256 pixels wide, so a row takes 768 bytes and native row i starts
  // at (3 + i) * 768 + 30. In the payload the rows are packed at 720 bytes each.
  const size_t stride = a.view_width() * 3;
  for (uint32_t i = 0; i < 160; ++i)
    ASSERT_EQ(0, std::memcmp(&b[23 + i * 720], &a.latched_framebuffer[(3 + i) * stride + 10 * 3], 720)) << i;

  // Same margins: the native picture lands in the working framebuffer at
  // (left, top); the margins and the latched framebuffer stay as they were.
  gba::reset_widescreen_hooks_state();
  GbaPpu c;
  c.set_view_margins(10, 6, 3, 5);
  // A filler value that makes any write into the margins visible below.
  std::memset(c.framebuffer.get(), 0x55, GbaPpu::kFramebufferBytes);
  c.latched = true;
  SnapshotReader r(b);
  ASSERT_TRUE(c.deserialize(r));
  // The payload says latched, but with margins the latched framebuffer is not filled, so the flag
  // ends up false.
  EXPECT_FALSE(c.latched);
  for (uint32_t i = 0; i < 160; ++i)
    ASSERT_EQ(0, std::memcmp(&c.framebuffer[(3 + i) * stride + 30], &b[23 + i * 720], 720)) << i;
  EXPECT_EQ(c.framebuffer[0], 0x55);                      // top margin row
  EXPECT_EQ(c.framebuffer[3 * stride + 29], 0x55);        // left margin
  EXPECT_EQ(c.framebuffer[3 * stride + 30 + 720], 0x55);  // right margin
  // Still the initial zero; the saved picture has 219 at this position.
  EXPECT_EQ(c.latched_framebuffer[3 * stride + 30], 0);
  EXPECT_EQ(g_ws_pillarbox, 1);
}

TEST(PpuSnapshot, LoadIntoAViewWithMarginsSetsPillarboxUnlessAuthored) {
  GbaPpu a;
  pattern(a, 4);
  a.latched = true;
  const std::vector<uint8_t> b = save(a);
  struct Case {
    int authored;
    int want_pillarbox;
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    // The g_ws_ values are globals shared between tests, so each case starts from a reset and then
    // sets its own.
    gba::reset_widescreen_hooks_state();
    g_ws_authored_margin_layers = c.authored;
    g_ws_pillarbox_left = 1;
    g_ws_pillarbox_right = 1;
    // Neither expected result is 7, so both cases prove that the load writes the value.
    g_ws_pillarbox = 7;
    GbaPpu d;
    d.set_view_margins(20, 20, 0, 0);
    SnapshotReader r(b);
    ASSERT_TRUE(d.deserialize(r));
    EXPECT_FALSE(d.latched);
    EXPECT_EQ(d.framebuffer[20 * 3], a.latched_framebuffer[0]);
    // Second row, second pixel, third colour byte: the view row is 280 pixels wide, the native row
    // 240.
    EXPECT_EQ(d.framebuffer[(280 + 20) * 3 + 5], a.latched_framebuffer[240 * 3 + 5]);
    EXPECT_EQ(g_ws_pillarbox, c.want_pillarbox);
    EXPECT_EQ(g_ws_pillarbox_left, 0);
    EXPECT_EQ(g_ws_pillarbox_right, 0);
  }
  gba::reset_widescreen_hooks_state();
}

// Running out of data is not a rejection: deserialize still returns true, missing fields read as
// zero, and only r.ok() tells that the payload was short.
TEST(PpuSnapshot, ShortPayloadLoadsZerosAndABlackPicture) {
  GbaPpu a;
  a.line = 100;
  a.dot = 5;
  a.vcount = 100;
  a.frame = 0xFFFFFFFFFFull;
  a.latched = true;
  pattern(a, 2);
  const std::vector<uint8_t> full = save(a);
  struct Case {
    // Number of leading bytes handed to the reader. With 22 the latched byte is the first one
    // missing; with 1 the line is still 100, because its three upper bytes are zero anyway.
    size_t keep;
    uint32_t line;
    uint64_t frame;
    bool latched;
  } cases[] = {
      {115222, 100, 0xFFFFFFFFFFull, true},  // one frame byte short: the whole frame is black
      {23, 100, 0xFFFFFFFFFFull, true},
      {22, 100, 0xFFFFFFFFFFull, false},
      {18, 100, 0xFFFFFFFFull, false},  // frame keeps its four low bytes
      {1, 100, 0, false},
      {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    GbaPpu d;
    std::memset(d.latched_framebuffer.get(), 0x77, GbaPpu::kFramebufferBytes);
    SnapshotReader r(full.data(), c.keep);
    ASSERT_TRUE(d.deserialize(r)) << c.keep;
    EXPECT_FALSE(r.ok()) << c.keep;
    EXPECT_EQ(d.line, c.line) << c.keep;
    EXPECT_EQ(d.frame, c.frame) << c.keep;
    EXPECT_EQ(d.latched, c.latched) << c.keep;
    // Samples the picture in steps of 997 bytes; the last byte is not on that grid and is checked
    // separately.
    for (size_t i = 0; i < GbaPpu::kNativeFrameBytes; i += 997) ASSERT_EQ(d.latched_framebuffer[i], 0) << c.keep;
    EXPECT_EQ(d.latched_framebuffer[GbaPpu::kNativeFrameBytes - 1], 0);
    EXPECT_EQ(d.framebuffer[GbaPpu::kNativeFrameBytes - 1], 0);
  }
}

// Each case spoils one header field of an otherwise valid payload. The later ones have a valid
// line and dot in front of the bad field, so the load must not store anything before all timing
// fields are checked.
TEST(PpuSnapshot, OutOfRangeTimingIsRejectedAndChangesNothing) {
  struct Case {
    const char* what;
    size_t offset, width;
    uint64_t value;
  } cases[] = {
      {"line 228", 0, 4, 228}, {"line huge", 0, 4, 0xFFFFFFFF}, {"dot 308", 4, 4, 308},
      {"sub-dot 4", 8, 4, 4},  {"vcount 228", 12, 2, 228},      {"vcount 0xFFFF", 12, 2, 0xFFFF},
  };
  GbaPpu good;
  good.line = 227;
  good.dot = 307;
  good.sub_dot_cycles = 3;
  good.vcount = 227;
  const std::vector<uint8_t> base = save(good);
  {
    GbaPpu d;
    SnapshotReader r(base);
    EXPECT_TRUE(d.deserialize(r)) << "largest valid values load";
    EXPECT_EQ(d.line, 227u);
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> b = base;
    for (size_t k = 0; k < c.width; ++k) b[c.offset + k] = static_cast<uint8_t>(c.value >> (8 * k));
    GbaPpu d;
    // Values that differ from those in the payload (227, 307, 0), so a partial load would show.
    d.line = 7;
    d.dot = 8;
    d.frame = 9;
    d.latched = true;
    d.framebuffer[0] = 0x42;
    d.bg2_affine.x_loaded = true;
    SnapshotReader r(b);
    EXPECT_FALSE(d.deserialize(r)) << c.what;
    EXPECT_EQ(d.line, 7u) << c.what;
    EXPECT_EQ(d.dot, 8u) << c.what;
    EXPECT_EQ(d.frame, 9u) << c.what;
    EXPECT_TRUE(d.latched) << c.what;
    EXPECT_EQ(d.framebuffer[0], 0x42) << c.what;
    EXPECT_TRUE(d.bg2_affine.x_loaded) << c.what;
  }
}

TEST(PpuSnapshot, RandomAndTruncatedPayloadsNeverBreakTheUnit) {
  // The fixed seed makes a failing iteration repeatable.
  std::mt19937 rng(20261219);
  GbaPpu ref;
  ref.latched = true;
  pattern(ref, 5);
  const std::vector<uint8_t> valid = save(ref);
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<uint8_t> b;
    switch (iter % 3) {
      case 0:  // random bytes of random length
        b.resize(rng() % 200);
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        break;
      case 1:  // a valid payload cut short
        // The length is at most valid.size() - 1, so at least one byte is always missing.
        b.assign(valid.begin(), valid.begin() + static_cast<long>(rng() % valid.size()));
        break;
      default:  // a valid payload with random header bytes
        b = valid;
        for (int k = 0; k < 4; ++k) b[rng() % 23] = static_cast<uint8_t>(rng());
        break;
    }
    GbaPpu d;
    d.set_view_margins(rng() % 200, rng() % 200, rng() % 400, rng() % 400);
    SnapshotReader r(b);
    // The result is ignored on purpose: accepted or rejected, the timing must end up in range.
    d.deserialize(r);
    ASSERT_LT(d.line, 228u);
    ASSERT_LT(d.dot, 308u);
    ASSERT_LT(d.sub_dot_cycles, 4u);
    ASSERT_LT(d.vcount, 228u);
    // The unit keeps running: a frame's worth of cycles reaches VBlank.
    uint32_t ev = 0;
    // Each tick advances exactly to the next event; the limit of 1000 turns a unit that never
    // reaches VBlank into a failure instead of an endless loop.
    for (int k = 0; k < 1000 && !(ev & gba::kPpuEventVBlank); ++k) ev |= d.tick(d.cycles_until_next_event(), 0);
    ASSERT_TRUE(ev & gba::kPpuEventVBlank);
  }
  // Loads into views with margins change the global pillarbox state, which must not leak into
  // later tests.
  gba::reset_widescreen_hooks_state();
}

}  // namespace
}  // namespace ppu_test
