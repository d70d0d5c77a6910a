// Kept rows: a machine's picture unit, which keeps the rows whose inputs did
// not change, against a unit that draws every row, frame after frame while
// registers and memories change through every path that can change them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/snapshot_stream.h"
#include "gba/machine.h"
#include "gba/ppu_compositor.h"
#include "gba/ppu_wide.h"
#include "scene_layers.h"

namespace {

using gbakiln::debug::SnapshotReader;
using gbakiln::debug::SnapshotWriter;

constexpr uint32_t kPal = 0x05000000, kVram = 0x06000000, kOam = 0x07000000, kIo = 0x04000000;
constexpr uint32_t kEwram = 0x02000000;

// Changes with no write anywhere: what the providers below answer.
int g_provider_phase = 0;

int tilemap_provider(unsigned bg, int x, int y, uint16_t* entry) {
  if ((x + y + g_provider_phase) % 3 == 0) return 0;
  *entry = static_cast<uint16_t>((bg * 7 + static_cast<unsigned>(x / 8 + g_provider_phase)) & 0x3F);
  return 1;
}

const GbaWsObjMarginPixel* obj_margin_provider(int line, int* start_x, int* count, int) {
  static GbaWsObjMarginPixel px[16];
  for (int k = 0; k < 16; ++k)
    px[k] = {static_cast<uint16_t>((line * 37 + k * 5 + g_provider_phase * 11) & 0x7FFF), 0, 0};
  *start_x = -20 + g_provider_phase % 8;
  *count = 16;
  return px;
}

int obj_x_provider(unsigned raw_x, int* x) {
  *x = static_cast<int>(raw_x & 0xFF) - g_provider_phase % 5;
  return 1;
}

class LineCache : public ::testing::Test {
 protected:
  void SetUp() override {
    gba::reset_widescreen_hooks_state();
    gba::foreign_presentation_internal::clear();
    g_provider_phase = 0;
  }
  void TearDown() override {
    gba::reset_widescreen_hooks_state();
    gba::foreign_presentation_internal::clear();
  }

  gba::GbaBus& bus() { return m->bus; }

  // The scene as the guest would write it: through the bus.
  void load_scene(const ppu_test::Scene& s) {
    for (uint32_t i = 0; i < 0x400; i += 2)
      bus().write16(kPal + i, static_cast<uint16_t>(s.pal[i] | s.pal[i + 1] << 8));
    for (uint32_t i = 0; i < 0x18000; i += 2)
      bus().write16(kVram + i, static_cast<uint16_t>(s.vram[i] | s.vram[i + 1] << 8));
    for (uint32_t i = 0; i < 0x400; i += 2)
      bus().write16(kOam + i, static_cast<uint16_t>(s.oam[i] | s.oam[i + 1] << 8));
    for (uint32_t i = 0x08; i < 0x56; i += 2) bus().write16(kIo + i, static_cast<uint16_t>(s.io[i] | s.io[i + 1] << 8));
    bus().write16(kIo, s.dispcnt);
  }

  void set_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    m->ppu.set_view_margins(left, right, top, bottom);
    ref.set_view_margins(left, right, top, bottom);
  }

  // One line through both units: the reference takes the machine unit's
  // affine latches as they stand before the line.
  void line(uint32_t y) {
    const uint8_t* io = bus().io.regs;
    const uint16_t dispcnt = bus().io.read16(0);
    ref.render_presentation_scanline(m->ppu, y, dispcnt, io, bus().vram, bus().oam, bus().palette);
    m->ppu.render_scanline(y, dispcnt, io, bus().vram, bus().oam, bus().palette, &bus().video_generations);
  }

  // A frame; mid(y) runs before line y. Returns the rows kept.
  template <typename Mid>
  uint64_t frame(Mid mid) {
    const uint64_t hits = m->ppu.line_cache.hits;
    for (uint32_t y = 0; y < 160; ++y) {
      mid(y);
      line(y);
    }
    return m->ppu.line_cache.hits - hits;
  }
  uint64_t frame() {
    return frame([](uint32_t) {});
  }

  bool same_picture() { return std::memcmp(m->ppu.framebuffer.get(), ref.framebuffer.get(), m->ppu.view_bytes()) == 0; }

  std::unique_ptr<gba::Machine> m = std::make_unique<gba::Machine>();
  gba::GbaPpu ref;
};

// DMA 3 at once: count units from src to dst.
void dma3(gba::GbaBus& bus, uint32_t src, uint32_t dst, uint16_t count, bool word) {
  bus.write32(kIo + 0xD4, src);
  bus.write32(kIo + 0xD8, dst);
  bus.write16(kIo + 0xDC, count);
  bus.write16(kIo + 0xDE, static_cast<uint16_t>(0x8000 | (word ? 0x0400 : 0)));
}

TEST_F(LineCache, AnUnchangedFrameIsKeptWholeAndRewritingTheSameBytesKeepsIt) {
  ppu_test::Scene s;
  ppu_test::busy_scene(s, 5, 1);
  load_scene(s);
  EXPECT_EQ(frame(), 0u);
  EXPECT_EQ(frame(), 160u);
  ASSERT_TRUE(same_picture());

  // The object table copied out and back by DMA, the way games refresh it
  // every frame: no byte changes, nothing is drawn again.
  dma3(bus(), kOam, kEwram, 0x100, true);
  dma3(bus(), kEwram, kOam, 0x100, true);
  bus().write16(kPal + 2, bus().read16(kPal + 2));
  EXPECT_EQ(frame(), 160u);

  // One changed palette byte, one changed object: every row is drawn.
  bus().write8(kPal + 3, static_cast<uint8_t>(bus().read8(kPal + 3) ^ 0x11));
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(same_picture());
  bus().write16(kOam + 2, static_cast<uint16_t>(bus().read16(kOam + 2) ^ 0x0040));
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(same_picture());
  // A scroll register changed for the lower half of the picture only.
  EXPECT_EQ(frame([&](uint32_t y) {
              if (y == 80) bus().write16(kIo + 0x10, 0x33);
            }),
            80u);
  EXPECT_TRUE(same_picture());
}

TEST_F(LineCache, ResetAndStateLoadsDropTheKeptRows) {
  ppu_test::Scene s;
  ppu_test::busy_scene(s, 7, 1);
  load_scene(s);
  frame();
  SnapshotWriter bus_state, ppu_state;
  bus().serialize(bus_state);
  m->ppu.serialize(ppu_state);
  ASSERT_EQ(frame(), 160u);

  // Memory changed, then the saved memory loaded back: the load replaced
  // every byte without a write.
  for (uint32_t i = 0; i < 0x400; i += 2) bus().write16(kPal + i, static_cast<uint16_t>(i * 13));
  frame();
  SnapshotReader r(bus_state.data());
  ASSERT_TRUE(bus().deserialize(r));
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(same_picture());

  // A picture unit load puts the saved picture in the working frame.
  ppu_test::Scene other;
  ppu_test::busy_scene(other, 8, 1);
  load_scene(other);
  frame();
  SnapshotReader rp(ppu_state.data());
  ASSERT_TRUE(m->ppu.deserialize(rp));
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(same_picture());

  m->ppu.reset();
  EXPECT_EQ(m->ppu.line_cache.lines, 0u);
  EXPECT_EQ(frame(), 0u);
  EXPECT_TRUE(same_picture());
  EXPECT_EQ(frame(), 160u);
}

// The randomized comparison: between frames (and now and then between two
// lines) registers and memories change through the bus, DMA, writes that
// bypass the bus and move the counter themselves, state loads, the view's
// size, the widescreen flags and providers, and a foreign background.
TEST_F(LineCache, EveryFrameMatchesAFromScratchDrawing) {
  std::mt19937 rng(20261227);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Two saved states of different scenes, loaded at random below.
  SnapshotWriter saved[2];
  for (uint32_t k = 0; k < 2; ++k) {
    ppu_test::Scene s;
    ppu_test::busy_scene(s, 3 + k, 2);
    load_scene(s);
    bus().serialize(saved[k]);
  }
  std::vector<uint16_t> foreign(240 * 160, 0x1234);

  auto mutate = [&] {
    switch (pick(16)) {
      case 0: {  // any width, anywhere in the three memories
        static constexpr uint32_t kBase[] = {kPal, kVram, kOam};
        static constexpr uint32_t kSize[] = {0x400, 0x18000, 0x400};
        const uint32_t k = pick(3);
        const uint32_t at = kBase[k] + pick(kSize[k]);
        if (pick(2) != 0)
          bus().write16(at & ~1u, static_cast<uint16_t>(rng()));
        else if (pick(2) != 0)
          bus().write32(at & ~3u, rng());
        else
          bus().write8(at, static_cast<uint8_t>(rng()));
        break;
      }
      case 1:  // a register the compositor reads (windows, blending, scroll, affine)
        bus().write16(kIo + 0x08 + 2 * pick(0x27), static_cast<uint16_t>(rng()));
        break;
      case 2: {  // display control: modes 0-5, layers, windows, blank
        uint16_t v = static_cast<uint16_t>(rng() & 0xFFF7);
        if (pick(4) != 0) v &= static_cast<uint16_t>(~0x80);
        if (pick(2) != 0) v = static_cast<uint16_t>((v & ~7) | pick(3));
        bus().write16(kIo, v);
        break;
      }
      case 3: {  // DMA of fresh bytes into one of the memories
        for (uint32_t i = 0; i < 0x200; i += 4) bus().write32(kEwram + i, rng());
        static constexpr uint32_t kDst[] = {kPal + 0x100, kVram + 0xC000, kVram + 0x10000, kOam + 0x80};
        dma3(bus(), kEwram, kDst[pick(4)], 0x40, pick(2) != 0);
        break;
      }
      case 4:  // DMA of what is there already
        dma3(bus(), kOam, kEwram + 0x1000, 0x100, true);
        dma3(bus(), kEwram + 0x1000, kOam, 0x100, true);
        break;
      case 5: {  // a writer past the bus that moves the counter itself
        bus().vram[pick(0x18000)] = static_cast<uint8_t>(rng());
        ++bus().video_generations.vram;
        break;
      }
      case 6: {  // a state load
        SnapshotReader r(saved[pick(2)].data());
        ASSERT_TRUE(bus().deserialize(r));
        break;
      }
      case 7: {  // the view's size
        static constexpr uint32_t kSides[] = {0, 0, 8, 60};
        static constexpr uint32_t kTops[] = {0, 0, 4};
        set_margins(kSides[pick(4)], kSides[pick(4)], kTops[pick(3)], kTops[pick(3)]);
        break;
      }
      case 8:  // widescreen flags
        g_ws_pillarbox = static_cast<int>(pick(2));
        g_ws_pillarbox_left = static_cast<int>(pick(2));
        g_ws_pillarbox_right = static_cast<int>(pick(2));
        g_ws_authored_margin_layers = static_cast<int>(pick(2));
        g_ws_obj_native_clip = static_cast<int>(pick(2));
        break;
      case 9:  // providers whose answers change with nothing written
        g_ws_tilemap_provider = pick(3) == 0 ? tilemap_provider : nullptr;
        g_ws_obj_margin_provider = pick(3) == 0 ? obj_margin_provider : nullptr;
        g_ws_obj_x_provider = pick(3) == 0 ? obj_x_provider : nullptr;
        break;
      case 10:  // a foreign background whose pixels change behind the unit's back
        gba::foreign_presentation_internal::set_background(pick(3) == 0 ? foreign.data() : nullptr);
        break;
      default: break;  // nothing: the next frame may keep rows
    }
  };

  uint64_t kept = 0;
  for (int f = 0; f < 400; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    for (uint32_t k = pick(3); k > 0; --k) mutate();
    ++g_provider_phase;
    foreign[pick(240 * 160)] = static_cast<uint16_t>(rng() & 0x7FFF);
    const uint32_t mid_line = pick(4) == 0 ? pick(160) : 999;
    kept += frame([&](uint32_t y) {
      if (y == mid_line) mutate();
    });
    ASSERT_TRUE(same_picture());
  }
  // The comparison meant something: rows were kept, and rows were drawn.
  EXPECT_GT(kept, 400u * 160u / 40);
  EXPECT_LT(kept, 400u * 160u * 9 / 10);
}

}  // namespace
