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
  if (in.anchor_top && dw < dh && l.h > 0 && l.h < dh) l.y = std::min(in.top_inset, dh - l.h);
  return l;
}

}  // namespace gbakiln
