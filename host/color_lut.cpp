/*
 * Precomputes an output colour for each of the 32768 fifteen-bit inputs in the constructor, so
 * mapping a frame costs one lookup per pixel. The raw kind builds no table, and map_rgb888 then
 * copies. The classic kind mixes the channels with fixed weights; the other kinds raise each
 * channel to a screen gamma, go from the screen's primaries through XYZ to the target's, and lift
 * black before sRGB encoding. The table isn't written again after construction.
 */
#include "host/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gbakiln::runtime {

namespace {

struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};
using Mat3 = double[3][3];

constexpr Chromaticities kSrgb{0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
constexpr Chromaticities kDisplayP3{0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};
constexpr Chromaticities kReflectiveScreen{0.4925, 0.31, 0.315, 0.4825, 0.1625, 0.1925, 0.3127, 0.329};
constexpr Chromaticities kBacklitScreen{0.6191, 0.3454, 0.3269, 0.6003, 0.1436, 0.0893, 0.3127, 0.329};

// Cofactors over the determinant, so m must not be singular, as it would be with three primaries
// on one line. The elements are copied first, which lets out be the same matrix as m.
void mat_inverse(const Mat3 m, Mat3 out) {
  const double a = m[0][0], b = m[0][1], c = m[0][2];
  const double d = m[1][0], e = m[1][1], f = m[1][2];
  const double g = m[2][0], h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  out[0][0] = (e * i - f * h) / det;
  out[0][1] = (c * h - b * i) / det;
  out[0][2] = (b * f - c * e) / det;
  out[1][0] = (f * g - d * i) / det;
  out[1][1] = (a * i - c * g) / det;
  out[1][2] = (c * d - a * f) / det;
  out[2][0] = (d * h - e * g) / det;
  out[2][1] = (b * g - a * h) / det;
  out[2][2] = (a * e - b * d) / det;
}

// Linear RGB to CIE XYZ for primaries with a white point.
void rgb_to_xyz(const Chromaticities& p, Mat3 out) {
  const double xs[3] = {p.rx, p.gx, p.bx}, ys[3] = {p.ry, p.gy, p.by};
  Mat3 m0;
  // Each column is one primary's XYZ at luminance 1, so no y may be zero. For sRGB red, X is 0.64
  // / 0.33, about 1.94.
  for (int i = 0; i < 3; ++i) {
    m0[0][i] = xs[i] / ys[i];
    m0[1][i] = 1.0;
    m0[2][i] = (1.0 - xs[i] - ys[i]) / ys[i];
  }
  const double w[3] = {p.wx / p.wy, 1.0, (1.0 - p.wx - p.wy) / p.wy};
  Mat3 inv;
  mat_inverse(m0, inv);
  double s[3];
  // Solves for the amount of each primary that makes RGB (1, 1, 1) land exactly on the white point
  // with Y = 1.
  for (int r = 0; r < 3; ++r) s[r] = inv[r][0] * w[0] + inv[r][1] * w[1] + inv[r][2] * w[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = m0[r][c] * s[c];
}

// Adding 0.5 before truncation rounds to nearest: 0.5 becomes 128.
uint8_t to_byte(double v) {
  if (v < 0) return 0;
  return static_cast<uint8_t>(static_cast<int>(std::min(1.0, v) * 255.0 + 0.5));
}

double srgb_encode(double y) { return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055; }

}  // namespace

bool screen_kind_from_name(std::string_view name, ScreenKind& out) {
  static constexpr std::pair<std::string_view, ScreenKind> kNames[] = {{"raw", ScreenKind::raw},
                                                                       {"unlit", ScreenKind::unlit},
                                                                       {"frontlit", ScreenKind::frontlit},
                                                                       {"backlit", ScreenKind::backlit},
                                                                       {"classic", ScreenKind::classic}};
  for (const auto& [n, k] : kNames) {
    if (n == name) {
      out = k;
      return true;
    }
  }
  return false;
}

ColorLut::ColorLut(const ColorSettings& settings) {
  if (settings.kind == ScreenKind::raw) return;
  identity_ = false;
  table_ = std::make_unique<uint8_t[]>(kEntries * 3);
  uint8_t* t = table_.get();
  if (settings.kind == ScreenKind::classic) {
    constexpr double kScale = 0.9107142857142857;
    for (int j = 0; j < kEntries; ++j) {
      // j stays below 32768, so the blue shift needs no mask. White mixes to 305, 270 and 280 over
      // 255; after the root and kScale its bytes are 252, 238 and 242.
      const double r = std::pow((j & 31) / 31.0, 4.0);
      const double g = std::pow(((j >> 5) & 31) / 31.0, 4.0);
      const double b = std::pow((j >> 10) / 31.0, 4.0);
      const double out[3] = {std::pow((0 * b + 50 * g + 255 * r) / 255.0, 1 / 2.2) * kScale,
                             std::pow((30 * b + 230 * g + 10 * r) / 255.0, 1 / 2.2) * kScale,
                             std::pow((50 * r + 10 * g + 220 * b) / 255.0, 1 / 2.2) * kScale};
      for (int k = 0; k < 3; ++k) t[j * 3 + k] = to_byte(out[k]);
    }
    return;
  }
  const Chromaticities* screen = &kReflectiveScreen;
  double gamma = 2.2, scale = 0.91, lift = 0.0;
  const double strength = settings.strength;
  switch (settings.kind) {
    case ScreenKind::unlit:
      // A negative strength takes the default, here 2.2 + 1.6 * 0.7 = 3.32; strengths above 1 stop
      // at a gamma of 3.8.
      gamma = 2.2 + 1.6 * (strength < 0 ? 0.7 : std::min(1.0, strength));
      lift = 0.055;
      break;
    case ScreenKind::frontlit:
      gamma = 2.2 + 1.6 * (strength < 0 ? 0.15 : std::min(1.0, strength));
      lift = 0.03;
      break;
    // Backlit has its own primaries and ignores strength.
    default:
      screen = &kBacklitScreen;
      scale = 0.935;
      lift = 0.002;
      break;
  }
  // The screens' white is D65 like both targets', so no adaptation is needed.
  Mat3 target, target_inv, source, conv;
  rgb_to_xyz(settings.target_gamut == 1 ? kDisplayP3 : kSrgb, target);
  mat_inverse(target, target_inv);
  rgb_to_xyz(*screen, source);
  // Screen RGB to XYZ, then XYZ to target RGB. With a shared white each row sums to 1 up to
  // rounding, so greys stay neutral.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      conv[r][c] = target_inv[r][0] * source[0][c] + target_inv[r][1] * source[1][c] + target_inv[r][2] * source[2][c];
  for (int j = 0; j < kEntries; ++j) {
    const int ch[3] = {j & 31, (j >> 5) & 31, j >> 10};
    double l[3];
    for (int k = 0; k < 3; ++k) l[k] = std::min(1.0, std::pow(ch[k] / 31.0, gamma) * scale);
    for (int k = 0; k < 3; ++k) {
      const double o = conv[k][0] * l[0] + conv[k][1] * l[1] + conv[k][2] * l[2];
      // Colours outside the target gamut give values below 0 or above 1, so they are clamped
      // before the lift. Unlit black becomes 0.055 linear, which encodes to byte 66.
      const double y = std::clamp(o, 0.0, 1.0) * (1.0 - lift) + lift;
      t[j * 3 + k] = to_byte(srgb_encode(y));
    }
  }
}

void ColorLut::map_rgb888(const uint8_t* source, uint8_t* destination, int width, int height) const {
  // Stops a negative size before the cast turns it into a huge size_t.
  if (width <= 0 || height <= 0) return;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!table_) {
    if (source != destination) std::memmove(destination, source, pixels * 3);
    return;
  }
  const uint8_t* t = table_.get();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = source + i * 3;
    // The index is complete before the pixel is written, so mapping in place works. (255, 128, 7)
    // gives 31 + 16 * 32 + 0 = 543.
    const unsigned index = (s[0] >> 3) | (s[1] >> 3) << 5 | (s[2] >> 3) << 10;
    const uint8_t* e = t + index * 3;
    uint8_t* d = destination + i * 3;
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
  }
}

}  // namespace gbakiln::runtime
