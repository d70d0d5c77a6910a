/*
 * Checks the colour lookup that imitates different screens. A screen name is parsed to a kind, the
 * kind and its settings build a table of RGB triples indexed by a 15-bit colour, and map_rgb888
 * sends 24-bit pixels through that table. The raw kind has no table at all, so the helpers that
 * read one are used only with the other kinds.
 */
#include "host/color_lut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gbakiln::runtime {
namespace {

TEST(ScreenKind, Names) {
  const struct {
    const char* name;
    bool ok;
    ScreenKind kind;
  } cases[] = {{"raw", true, ScreenKind::raw},           {"unlit", true, ScreenKind::unlit},
               {"frontlit", true, ScreenKind::frontlit}, {"backlit", true, ScreenKind::backlit},
               {"classic", true, ScreenKind::classic},   {"Backlit", false, ScreenKind::raw},
               {"back lit", false, ScreenKind::raw},     {"", false, ScreenKind::raw}};
  // Names must match exactly, including case. A rejected name leaves k at raw, its starting value.
  for (const auto& c : cases) {
    ScreenKind k = ScreenKind::raw;
    EXPECT_EQ(screen_kind_from_name(c.name, k), c.ok) << c.name;
    EXPECT_EQ(k, c.kind) << c.name;
  }
}

// Red, green and blue are consecutive bytes, so entry j starts at j * 3. The lut must not be an
// identity, whose table() is null.
std::vector<uint8_t> entry(const ColorLut& lut, int j) {
  return {lut.table()[j * 3], lut.table()[j * 3 + 1], lut.table()[j * 3 + 2]};
}

TEST(ColorLut, RawIsTheIdentity) {
  ColorLut lut(ColorSettings{});
  EXPECT_TRUE(lut.identity());
  EXPECT_EQ(lut.table(), nullptr);
  uint8_t px[6] = {1, 2, 3, 250, 251, 252};
  // Source and destination may be the same buffer.
  lut.map_rgb888(px, px, 2, 1);
  EXPECT_EQ(px[3], 250);
  uint8_t out[6] = {};
  lut.map_rgb888(px, out, 2, 1);
  EXPECT_EQ(std::memcmp(px, out, 6), 0);
}

// Index 0 is black and 0x7FFF is white. The unlit screen lifts black to 66, while classic keeps it
// at 0.
TEST(ColorLut, KnownEntries) {
  const struct {
    ScreenKind kind;
    double strength;
    int index;
    std::vector<uint8_t> rgb;
  } cases[] = {
      {ScreenKind::classic, -1, 0, {0, 0, 0}},
      {ScreenKind::classic, -1, 0x7FFF, {252, 238, 242}},
      {ScreenKind::unlit, -1, 0, {66, 66, 66}},
  };
  for (const auto& c : cases) {
    ColorLut lut(ColorSettings{c.kind, c.strength, 0});
    ASSERT_FALSE(lut.identity());
    EXPECT_EQ(entry(lut, c.index), c.rgb) << static_cast<int>(c.kind) << " " << c.index;
  }
}

bool same_table(const ColorLut& a, const ColorLut& b) {
  return std::memcmp(a.table(), b.table(), ColorLut::kEntries * 3) == 0;
}

TEST(ColorLut, Strength) {
  // Strength is clamped to 1 for the reflective screens; backlit ignores it.
  EXPECT_TRUE(same_table(ColorLut({ScreenKind::unlit, 5, 0}), ColorLut({ScreenKind::unlit, 1, 0})));
  // A strength of -1 selects the kind's own default: 0.7 for unlit and 0.15 for frontlit, as the
  // next two checks show.
  EXPECT_FALSE(same_table(ColorLut({ScreenKind::unlit, -1, 0}), ColorLut({ScreenKind::unlit, 1, 0})));
  EXPECT_TRUE(same_table(ColorLut({ScreenKind::unlit, -1, 0}), ColorLut({ScreenKind::unlit, 0.7, 0})));
  EXPECT_TRUE(same_table(ColorLut({ScreenKind::frontlit, -1, 0}), ColorLut({ScreenKind::frontlit, 0.15, 0})));
  EXPECT_TRUE(same_table(ColorLut({ScreenKind::backlit, 0, 0}), ColorLut({ScreenKind::backlit, 1, 0})));
  // Unlike strength, the third setting does change the backlit table.
  EXPECT_FALSE(same_table(ColorLut({ScreenKind::backlit, -1, 0}), ColorLut({ScreenKind::backlit, -1, 1})));
}

TEST(ColorLut, MappingUsesTheTopFiveBits) {
  ColorLut lut({ScreenKind::frontlit, -1, 0});
  const uint8_t in[6] = {255, 255, 255, 248, 248, 248};
  uint8_t out[6] = {};
  lut.map_rgb888(in, out, 2, 1);
  // 255 and 248 both give 31 when shifted right by 3, so they share entry 0x7FFF.
  EXPECT_EQ(std::memcmp(out, out + 3, 3), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), entry(lut, 0x7FFF));
  // Red 8 (index 1), green 16 (index 2 << 5), blue 24 (index 3 << 10).
  const uint8_t one[3] = {8, 16, 24};
  lut.map_rgb888(one, out, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), entry(lut, 1 | 2 << 5 | 3 << 10));
  // A width of 0 writes nothing, whatever the height.
  uint8_t untouched[3] = {9, 9, 9};
  lut.map_rgb888(one, untouched, 0, 5);
  EXPECT_EQ(untouched[0], 9);
}

}  // namespace
}  // namespace gbakiln::runtime
