/*
 * Works out picture rectangles and view sizes by plain arithmetic on the inputs, with no shared
 * state. compute_layout fits a given view into a drawable and centres it. compute_view_size goes
 * the other way, from the drawable to a view: it picks the density or the aspect rule, then
 * derives the right and bottom margins from what that rule set.
 */
#include "host/layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gbakiln {

PresentLayout compute_layout(const LayoutInput& in) {
  PresentLayout l;
  const int32_t vw = in.view_w, vh = in.view_h, dw = in.drawable_w, dh = in.drawable_h;
  l.drawable_w = dw;
  l.drawable_h = dh;
  switch (in.mode) {
    case LayoutMode::standard: {
      if (dw <= 0 || dh <= 0 || vw <= 0 || vh <= 0) return l;
      const float va = static_cast<float>(vw) / static_cast<float>(vh);
      const float da = static_cast<float>(dw) / static_cast<float>(dh);
      // Nearly equal ratios fill the drawable outright, so rounding down cannot leave a thin bar.
      if (std::fabs(va - da) < 0.0001f) {
        l.w = dw;
        l.h = dh;
      } else if (va > da) {
        l.w = dw;
        l.h =
            static_cast<int32_t>(std::floor(static_cast<float>(dw) / static_cast<float>(vw) * static_cast<float>(vh)));
        l.y = (dh - l.h) / 2;
      } else {
        l.h = dh;
        l.w =
            static_cast<int32_t>(std::floor(static_cast<float>(dh) / static_cast<float>(vh) * static_cast<float>(vw)));
        l.x = (dw - l.w) / 2;
      }
      return l;
    }
    case LayoutMode::resize_driven: {
      if (dw <= 0 || dh <= 0 || vw <= 0 || vh <= 0) return l;
      // Cross-multiplying in 64 bits compares the ratios without division or overflow. For 240x160
      // in 1000x600, 160000 > 144000, so the height fills and the width is (144000 + 80) / 160 =
      // 900, with x at 50.
      if (static_cast<int64_t>(dw) * vh > static_cast<int64_t>(dh) * vw) {
        l.h = dh;
        l.w = static_cast<int32_t>(std::max<int64_t>(1, (static_cast<int64_t>(dh) * vw + vh / 2) / vh));
        l.x = (dw - l.w) / 2;
      } else {
        l.w = dw;
        l.h = static_cast<int32_t>(std::max<int64_t>(1, (static_cast<int64_t>(dw) * vh + vw / 2) / vw));
        l.y = (dh - l.h) / 2;
      }
      if (l.w % vw == 0 && l.h % vh == 0 && l.w / vw == l.h / vh) l.scale = l.w / vw;
      break;
    }
    case LayoutMode::extended: {
      if (dw <= 0 || dh <= 0 || vw <= 0 || vh <= 0) return l;
      const int32_t g = std::gcd(vw, vh), ax = vw / g, ay = vh / g;
      // Whole steps keep the aspect ratio exact. 240x160 reduces to 3x2 with g = 80; in 1000x600,
      // k = min(300, 333) = 300 gives 900x600 with scale 0, whereas k = 320 would give scale 4.
      const int32_t k = std::min(dh / ay, dw / ax);
      if (k <= 0) return l;
      l.w = ax * k;
      l.h = ay * k;
      l.x = (dw - l.w) / 2;
      l.y = (dh - l.h) / 2;
      l.scale = k % g == 0 ? k / g : 0;
      break;
    }
  }
  // Applies to portrait drawables with height to spare. The min keeps a large inset from pushing
  // the picture past the bottom edge.
  if (in.anchor_top && dw < dh && l.h > 0 && l.h < dh) l.y = std::min(in.top_inset, dh - l.h);
  return l;
}

namespace {

// The value when it is above the floor, else the floor.
double at_least(double value, double floor) { return value > floor ? value : floor; }

ViewSize density_view_size(const ViewSizeInput& in, int64_t wmax, int64_t hmax) {
  ViewSize v;
  const int64_t w = in.drawable_w, h = in.drawable_h;
  if (w < 1 || h < 1) return v;
  // The floors keep k positive even when an input is zero or negative.
  const double k =
      std::max(static_cast<double>(in.density_factor), 0.05) * at_least(in.px_per_mm, 0.25) * at_least(in.zoom, 0.25);
  const double dw = static_cast<double>(w), dh = static_cast<double>(h);
  // Window pixels per view pixel. The inner max keeps the view within wmax by hmax, and the outer
  // min keeps it from falling below 240x160.
  const double scale =
      std::min({dh / 160.0, dw / 240.0, std::max({dw / static_cast<double>(wmax), dh / static_cast<double>(hmax), k})});
  const auto rounded = [](double x) { return static_cast<int64_t>(std::floor(x + 0.5)); };
  v.width = static_cast<uint32_t>(std::clamp<int64_t>(rounded(dw / scale), 240, wmax));
  v.height = static_cast<uint32_t>(std::clamp<int64_t>(rounded(dh / scale), 160, hmax));
  v.top = (v.height - 160) / 2;
  v.left = (v.width - 240) / 2;
  return v;
}

ViewSize aspect_view_size(const ViewSizeInput& in, int64_t wmax, int64_t hmax) {
  ViewSize v;
  const int64_t w = in.drawable_w, h = in.drawable_h;
  const bool valid = w >= 1 && h >= 1;
  // The width is rounded to the nearest pixel: 1920x1080 gives (307200 + 540) / 1080 = 284 and, if
  // wmax allows it, left = 22.
  const int64_t width = valid ? std::min(wmax, std::max<int64_t>(240, (w * 160 + h / 2) / h)) : 240;
  v.width = static_cast<uint32_t>(width);
  v.left = v.width / 2 - 120;
  // A window narrower than 3:2 keeps the native width and grows the height.
  if (valid && width == 240) {
    v.height = static_cast<uint32_t>(std::min(hmax, std::max<int64_t>(160, (h * 240 + w / 2) / w)));
    v.top = v.height / 2 - 80;
  }
  return v;
}

}  // namespace

ViewSize compute_view_size(const ViewSizeInput& in) {
  ViewSize v;
  if (!in.keep_fixed) {
    const int64_t wmax = std::clamp<int64_t>(in.max_w, 240, 576);
    const int64_t hmax = std::clamp<int64_t>(in.max_h, 160, 864);
    v = in.density ? density_view_size(in, wmax, hmax) : aspect_view_size(in, wmax, hmax);
  }
  // Taking the remainder gives an odd spare pixel to the right or bottom: a width of 285 has 22 on
  // the left and 23 on the right. A fixed view ends up with zero margins.
  v.right = v.width - 240 - v.left;
  v.bottom = v.height - 160 - v.top;
  return v;
}

}  // namespace gbakiln
