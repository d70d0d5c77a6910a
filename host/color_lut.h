// Screen colour models: every 15-bit handheld colour mapped once to RGB888,
// so a frame is coloured with one table lookup per pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace gbakiln::runtime {

enum class ScreenKind : int { raw = 0, unlit = 1, frontlit = 2, backlit = 3, classic = 4 };

// Accepts exactly "raw", "unlit", "frontlit", "backlit" and "classic".
bool screen_kind_from_name(std::string_view name, ScreenKind& out);

struct ColorSettings {
  ScreenKind kind = ScreenKind::raw;
  double strength = -1.0;    // LCD response of unlit and frontlit, 0..1; negative: the kind's default
  int32_t target_gamut = 0;  // 1 = Display P3, anything else sRGB
};

class ColorLut {
 public:
  static constexpr int kEntries = 32768;

  explicit ColorLut(const ColorSettings& settings);
  ColorLut(const ColorLut&) = delete;
  ColorLut& operator=(const ColorLut&) = delete;

  bool identity() const { return identity_; }
  // Entry j (red in bits 0-4, green 5-9, blue 10-14) as three bytes R, G, B;
  // null for the identity.
  const uint8_t* table() const { return table_.get(); }
  // Maps width x height RGB888 pixels through the table, using the top five
  // bits of each channel. The identity copies (source and destination may
  // overlap) unless they are the same buffer.
  void map_rgb888(const uint8_t* source, uint8_t* destination, int width, int height) const;

 private:
  std::unique_ptr<uint8_t[]> table_;
  bool identity_ = true;
};

}  // namespace gbakiln::runtime
