// The picture unit: timing and events, margins, latching, affine reference
// latches, rendering rows, observer.
#include <gtest/gtest.h>

#include "scene_layers.h"

namespace ppu_test {
namespace {

using gba::GbaPpu;

// Sets vcount together with line, because the tests check that the two agree even in cases that
// stay within one line.
void place(GbaPpu& p, uint32_t line, uint32_t dot, uint32_t sub = 0) {
  p.line = line;
  p.dot = dot;
  p.sub_dot_cycles = sub;
  p.vcount = static_cast<uint16_t>(line);
}

// 3 carried cycles plus 0xFFFFFFFF: the sum needs 33 bits.
constexpr uint64_t kHugeDots = (3ull + 0xFFFFFFFFull) / 4;

// Runs one tick from a chosen position and checks the event mask, the new position and the frame
// count. The numbers rest on 4 cycles a dot, 308 dots a line (1232 cycles) and 228 lines a frame
// (280896 cycles).
TEST(PpuTiming, TickEventsFromAStartingPoint) {
  struct Case {
    const char* what;
    uint32_t line, dot, sub, cycles;
    uint16_t lyc;
    uint32_t want_events, want_line, want_dot, want_sub;
    uint64_t frames;
  } cases[] = {
      {"less than a dot", 10, 5, 1, 2, 0xFF, 0, 10, 5, 3, 0},
      {"completes a dot", 10, 5, 3, 1, 0xFF, 0, 10, 6, 0, 0},
      {"hblank at dot 252", 10, 251, 0, 4, 0xFF, gba::kPpuEventHBlank, 10, 252, 0, 0},
      {"hblank not yet", 10, 250, 0, 7, 0xFF, 0, 10, 251, 3, 0},
      {"line end", 10, 307, 0, 4, 0xFF, 0, 11, 0, 0, 0},
      {"line end matches lyc", 10, 307, 0, 4, 11, gba::kPpuEventLineMatch, 11, 0, 0, 0},
      {"lyc compared 16-bit", 10, 307, 0, 4, 0x10B, 0, 11, 0, 0, 0},
      {"line 159 whole line", 159, 0, 0, 1232, 0xFF, gba::kPpuEventHBlank | gba::kPpuEventVBlank, 160, 0, 0, 0},
      {"line 227 whole line", 227, 0, 0, 1232, 0xFF, gba::kPpuEventHBlank | gba::kPpuEventNewFrame, 0, 0, 0, 1},
      {"line 227 with lyc 0", 227, 0, 0, 1232, 0,
       gba::kPpuEventHBlank | gba::kPpuEventNewFrame | gba::kPpuEventLineMatch, 0, 0, 0, 1},
      {"lyc 228 never matches", 227, 307, 0, 4 + 1232 * 227, 228,
       gba::kPpuEventHBlank | gba::kPpuEventNewFrame | gba::kPpuEventVBlank, 227, 0, 0, 1},
      {"three lines collect", 50, 0, 2, 3 * 1232, 51, gba::kPpuEventHBlank | gba::kPpuEventLineMatch, 53, 0, 2, 0},
      {"whole frame", 0, 0, 0, 280896, 0xFF, gba::kPpuEventHBlank | gba::kPpuEventVBlank | gba::kPpuEventNewFrame, 0, 0,
       0, 1},
      {"two frames", 0, 0, 0, 2 * 280896 + 5, 0xFF,
       gba::kPpuEventHBlank | gba::kPpuEventVBlank | gba::kPpuEventNewFrame, 0, 1, 1, 2},
      {"zero cycles", 3, 3, 3, 0, 3, 0, 3, 3, 3, 0},
      {"huge count", 0, 0, 3, 0xFFFFFFFF, 0xFF, gba::kPpuEventHBlank | gba::kPpuEventVBlank | gba::kPpuEventNewFrame,
       static_cast<uint32_t>(kHugeDots % 70224 / 308), static_cast<uint32_t>(kHugeDots % 70224 % 308), 2,
       kHugeDots / 70224},
  };
  for (const Case& c : cases) {
    GbaPpu p;
    place(p, c.line, c.dot, c.sub);
    // The whole mask is compared, so an extra event fails the case just as a missing one does.
    EXPECT_EQ(p.tick(c.cycles, c.lyc), c.want_events) << c.what;
    EXPECT_EQ(p.line, c.want_line) << c.what;
    EXPECT_EQ(p.dot, c.want_dot) << c.what;
    EXPECT_EQ(p.sub_dot_cycles, c.want_sub) << c.what;
    EXPECT_EQ(p.vcount, c.want_line) << c.what;
    EXPECT_EQ(p.frame, c.frames) << c.what;
  }
}

TEST(PpuTiming, EventsArriveAtTheRightDotsStepByStep) {
  // One cycle at a time through a whole frame: every event at its dot and line.
  GbaPpu p;
  uint32_t hblanks = 0, vblanks = 0, matches = 0, frames = 0;
  for (uint32_t c = 0; c < 280896; ++c) {
    const uint32_t ev = p.tick(1, 100);
    if (ev & gba::kPpuEventHBlank) {
      ++hblanks;
      ASSERT_EQ(p.dot, 252u);
      ASSERT_EQ(p.sub_dot_cycles, 0u);
    }
    if (ev & gba::kPpuEventVBlank) {
      ++vblanks;
      ASSERT_EQ(p.line, 160u);
      ASSERT_EQ(p.dot, 0u);
    }
    if (ev & gba::kPpuEventLineMatch) {
      ++matches;
      ASSERT_EQ(p.vcount, 100u);
    }
    if (ev & gba::kPpuEventNewFrame) {
      ++frames;
      ASSERT_EQ(p.line, 0u);
    }
    // Event bits may lie only at bit 0 of each of the four bytes.
    ASSERT_EQ(ev & ~0x01010101u, 0u);
    ASSERT_EQ(p.vcount, p.line);
  }
  // 228 rather than 160: the horizontal blank event also comes on the lines of the vertical blank.
  EXPECT_EQ(hblanks, 228u);
  EXPECT_EQ(vblanks, 1u);
  EXPECT_EQ(matches, 1u);
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(p.frame, 1u);
}

// The next event is dot 252 or, from there on, the line end at dot 308. From dot 100 with 2 cycles
// carried it is (252 - 100) * 4 - 2 = 606 cycles; from dot 252 it is (308 - 252) * 4 = 224.
TEST(PpuTiming, CyclesUntilNextEvent) {
  struct Case {
    uint32_t dot, sub, want;
  } cases[] = {
      {0, 0, 1008}, {0, 3, 1005}, {251, 0, 4}, {251, 3, 1}, {252, 0, 224}, {307, 0, 4}, {307, 3, 1}, {100, 2, 606},
  };
  for (const Case& c : cases) {
    GbaPpu p;
    place(p, 5, c.dot, c.sub);
    EXPECT_EQ(p.cycles_until_next_event(), c.want) << c.dot << "/" << c.sub;
    // Ticking exactly that far reaches the event; one cycle less does not.
    GbaPpu q;
    place(q, 5, c.dot, c.sub);
    EXPECT_EQ(q.tick(c.want - 1, 0xFF), 0u);
    EXPECT_NE(q.tick(1, 0xFF) | (q.dot == 0 ? 1u : 0u), 0u);
  }
  // Never 0, wherever it stands.
  GbaPpu p;
  // Two whole lines, cycle by cycle, cover both sides of dot 252 and the wrap at the line end. A
  // result of 0 would leave a caller that advances by it standing still.
  for (uint32_t c = 0; c < 1232 * 2; ++c) {
    ASSERT_GE(p.cycles_until_next_event(), 1u);
    p.tick(1, 0xFF);
  }
}

// Side margins are limited to 168 columns and top and bottom margins to 352 rows. The latched flag
// survives a call that leaves the clamped values as they were.
TEST(PpuMargins, ClampAndLatchedFlag) {
  GbaPpu p;
  p.set_view_margins(500, 0, 0, 0);
  EXPECT_EQ(p.margin_left, 168u);
  p.set_view_margins(169, 1000, 353, 0xFFFFFFFF);
  EXPECT_EQ(p.margin_left, 168u);
  EXPECT_EQ(p.margin_right, 168u);
  EXPECT_EQ(p.margin_top, 352u);
  EXPECT_EQ(p.margin_bottom, 352u);
  // 240 + 2 * 168 = 576 columns and 160 + 2 * 352 = 864 rows: the largest view fills the
  // framebuffer exactly.
  EXPECT_EQ(p.view_width(), 576u);
  EXPECT_EQ(p.view_height(), 864u);
  EXPECT_EQ(p.view_bytes(), GbaPpu::kFramebufferBytes);

  p.latched = true;
  p.set_view_margins(168, 168, 352, 352);  // same after clamping
  EXPECT_TRUE(p.latched);
  p.set_view_margins(500, 500, 400, 400);
  EXPECT_TRUE(p.latched);
  // One changed margin is enough to drop the flag. The view narrows from 576 to 416 columns, so a
  // picture latched with the old row length no longer fits it.
  p.set_view_margins(8, 168, 352, 352);
  EXPECT_FALSE(p.latched);
}

TEST(PpuFrames, LatchCopiesTheViewAndRenderChangesNothing) {
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  GbaPpu p;
  for (uint32_t y = 0; y < 160; ++y)
    p.render_scanline(y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  // Drawing rows leaves the latched copy alone; it stays zero until the latch call below.
  EXPECT_FALSE(p.latched);
  EXPECT_EQ(p.latched_framebuffer[0], 0);
  p.mark_framebuffer_latched();
  EXPECT_TRUE(p.latched);
  EXPECT_EQ(0, std::memcmp(p.latched_framebuffer.get(), p.framebuffer.get(), GbaPpu::kNativeFrameBytes));
  // Pixels are three bytes in the order red, green, blue, so byte 0 is the red channel of the
  // first pixel.
  EXPECT_EQ(p.latched_framebuffer[0], 0xFF);
  EXPECT_EQ(p.latched_framebuffer[GbaPpu::kNativeFrameBytes], 0);  // only the view is copied

  // render() writes the given buffer only.
  std::vector<uint8_t> out(GbaPpu::kNativeFrameBytes, 0);
  // The layer turns green while the framebuffer still holds red, so a stray write by render()
  // would show in the comparison with the copy taken here.
  solid_text_layer(s, 0, 0, kGreen);
  const std::vector<uint8_t> before(p.framebuffer.get(), p.framebuffer.get() + GbaPpu::kNativeFrameBytes);
  p.render(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(0, std::memcmp(before.data(), p.framebuffer.get(), before.size()));

  // latch_framebuffer renders the current registers and latches them.
  p.latch_framebuffer(s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  // The last native pixel starts at byte 115197. It was red in the earlier latch, so green here
  // shows that the picture was drawn anew down to its last row before being copied.
  EXPECT_EQ(p.latched_framebuffer[(159 * 240 + 239) * 3 + 1], 0xFF);
  EXPECT_EQ(p.latched_framebuffer[(159 * 240 + 239) * 3], 0);
}

// Puts the counters, the latched flag and an affine latch in a used state first, so that the reset
// has something to undo. The margins are settings and must outlive it.
TEST(PpuFrames, ResetFillsWhiteAndKeepsMargins) {
  GbaPpu p;
  p.set_view_margins(4, 4, 2, 2);
  place(p, 100, 200, 3);
  p.frame = 9;
  p.latched = true;
  p.bg2_affine.x_loaded = true;
  static const uint16_t pic[240 * 160] = {};
  gba::foreign_presentation_internal::set_background(pic);
  p.reset();
  EXPECT_EQ(p.line, 0u);
  EXPECT_EQ(p.dot, 0u);
  EXPECT_EQ(p.sub_dot_cycles, 0u);
  EXPECT_EQ(p.frame, 0u);
  EXPECT_FALSE(p.latched);
  EXPECT_FALSE(p.bg2_affine.x_loaded);
  EXPECT_EQ(p.margin_left, 4u);
  // The foreign background is global rather than a member, yet resetting one unit clears it.
  EXPECT_EQ(gba::g_foreign_background, nullptr);
  // The view is 248 by 164 here, far smaller than the buffer, so a white last byte means the fill
  // covers the whole allocation.
  EXPECT_EQ(p.framebuffer[GbaPpu::kFramebufferBytes - 1], 0xFF);
  EXPECT_EQ(p.latched_framebuffer[0], 0xFF);
}

// Affine BG2 whose map column colours tell the sampled x (8 pixels a column).
void affine_columns(Scene& s) {
  s.bgcnt(2, 0, 1, 16, false, 3, true);  // 1024 square, wrapping
  const uint16_t colors[4] = {kRed, kGreen, kBlue, kYellow};
  for (uint32_t t = 0; t < 4; ++t) {
    // Tiles 1 to 4 take 64 bytes each, one byte a pixel, filled with the tile's own number as the
    // palette index.
    std::memset(&s.vram[0x4000 + (t + 1) * 64], static_cast<int>(t + 1), 64);
    s.set_bg_color(t + 1, colors[t]);
  }
  // Map columns repeat red, green, blue, yellow: column 4 is red again. The rows are all alike, so
  // a colour says nothing about the sampled y.
  for (uint32_t i = 0; i < 128 * 128; ++i) s.vram[16 * 0x800 + i] = static_cast<uint8_t>(1 + (i % 128) % 4);
  s.dispcnt = 0x0401;
}

// x and y count from the corner of the view, margins included, so a test with margins must add
// them to native coordinates.
Rgb pixel(const GbaPpu& p, uint32_t x, uint32_t y) {
  const uint8_t* q = &p.framebuffer[(size_t{y} * p.view_width() + x) * 3];
  return {q[0], q[1], q[2]};
}

TEST(PpuAffineLatch, ReferencePointsLoadAtLineZeroAndOnRewrite) {
  Scene s;
  affine_columns(s);
  // PB = 8 pixels per line: line n starts n map columns to the right.
  s.affine(2, 256, 8 * 256, 0, 256, 0, 0);
  GbaPpu p;
  auto line = [&](uint32_t y) {
    p.render_scanline(y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  };
  line(0);
  line(1);
  line(2);
  EXPECT_EQ(pixel(p, 0, 0), rgb555(kRed));
  EXPECT_EQ(pixel(p, 0, 1), rgb555(kGreen));
  EXPECT_EQ(pixel(p, 0, 2), rgb555(kBlue));
  // The register changes but is not marked as written: the internal point keeps walking.
  s.io32(0x28, 0x0FFFFFFF & static_cast<uint32_t>(-100 * 256));
  line(3);
  EXPECT_EQ(pixel(p, 0, 3), rgb555(kYellow));
  // A write to BG2Y: Y reloads (row 0 again), X keeps advancing by PB.
  s.affine(2, 256, 8 * 256, 0, 256, 0, 0);
  s.io32(0x2C, 0);
  p.note_affine_reference_write(2, true);
  line(4);
  EXPECT_EQ(pixel(p, 0, 4), rgb555(kRed));  // column 4
  EXPECT_EQ(p.bg2_affine.ref_x, 5 * 8 * 256);
  EXPECT_EQ(p.bg2_affine.ref_y, 256);
  // A write to BG2X: X reloads from the register (8 pixels: column 1).
  s.io32(0x28, 8 * 256);
  p.note_affine_reference_write(2, false);
  line(5);
  EXPECT_EQ(pixel(p, 0, 5), rgb555(kGreen));
  // Other backgrounds are ignored; background 3 has a latch of its own.
  p.note_affine_reference_write(0, false);
  p.note_affine_reference_write(7, true);
  p.note_affine_reference_write(3, false);
  EXPECT_TRUE(p.bg3_affine.x_rewritten);
  EXPECT_FALSE(p.bg2_affine.x_rewritten);
  // Line 0 reloads everything.
  line(0);
  // The walked point now stands at x 16, which is blue. Green comes from the register's 8 pixels,
  // loaded without a noted write.
  EXPECT_EQ(pixel(p, 0, 0), rgb555(kGreen));
  EXPECT_FALSE(p.bg3_affine.x_rewritten);
}

TEST(PpuAffineLatch, PresentationScanlineTakesTheSourceLatches) {
  Scene s;
  affine_columns(s);
  s.affine(2, 256, 8 * 256, 0, 256, 0, 0);
  GbaPpu src, dst;
  for (uint32_t y = 0; y < 3; ++y)
    src.render_scanline(y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  dst.render_presentation_scanline(src, 3, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  EXPECT_EQ(pixel(dst, 0, 3), rgb555(kYellow));
  // The target advances its own copy by PB after drawing and so ends one step past the source.
  EXPECT_EQ(dst.bg2_affine.ref_x, src.bg2_affine.ref_x + 8 * 256);
}

// Keeps the line numbers in call order, which shows both which lines were announced and how often.
struct RecordingObserver : gba::PpuObserver {
  std::vector<uint32_t> lines;
  int latches = 0;
  void before_scanline(const GbaPpu&, uint32_t line, uint16_t, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*) override {
    lines.push_back(line);
  }
  void after_latch() override { ++latches; }
};

TEST(PpuRows, MarginRowsRenderAtLineZeroOnly) {
  Scene s;
  solid_text_layer(s, 0, 0, kRed);
  // The hooks are globals shared with other tests, so they are reset before use and again at the
  // end.
  gba::reset_widescreen_hooks_state();
  // A tile-map provider and authored margins make margin rows composite;
  // the provider counts the rows it is asked for.
  static std::vector<int> rows;
  // The vector is static so that the captureless provider can reach it; it therefore keeps old
  // entries if the test runs again in the same process.
  rows.clear();
  g_ws_authored_margin_layers = 1;
  g_ws_tilemap_provider = [](unsigned, int x, int y, uint16_t*) {
    // Noting only x 0 gives one entry per row. The answer 2 keeps the ordinary map entry, so the
    // layer stays red.
    if (x == 0) rows.push_back(y);
    return 2;
  };
  GbaPpu p;
  p.set_view_margins(0, 0, 8, 8);
  RecordingObserver obs;
  p.observer = &obs;
  p.render_scanline(0, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  std::vector<int> want;
  for (int y = -8; y < 0; ++y) want.push_back(y);
  for (int y = 160; y < 168; ++y) want.push_back(y);
  EXPECT_EQ(rows, want);
  rows.clear();
  p.render_scanline(1, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  EXPECT_TRUE(rows.empty());  // native rows ask nothing for native columns
  EXPECT_EQ(pixel(p, 0, 8), rgb555(kRed));
  EXPECT_EQ(pixel(p, 0, 0), rgb555(kRed));    // margin row -8
  EXPECT_EQ(pixel(p, 0, 175), rgb555(kRed));  // margin row 167
  EXPECT_EQ(obs.lines, (std::vector<uint32_t>{0, 1}));
  p.mark_framebuffer_latched();
  EXPECT_EQ(obs.latches, 1);
  // A line past the picture renders nothing and must not touch memory.
  p.render_scanline(400, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
  gba::reset_widescreen_hooks_state();
}

}  // namespace
}  // namespace ppu_test
