// Windows and colour effects: the window mask of every column of a line
// and of any sample point, and the blend and brightness of one column.
// Part of the scanline engine (ppu_line_engine_body.h).
#pragma once

#include "gba/ppu_line_engine_core.h"

namespace gba::GBA_LINE_ENGINE_NS {

namespace {

void LineEngine::setup_windows() {
  windows_ = (dispcnt_ & 0xE000) != 0;
  const uint16_t winin = rd16(io_, 0x48), winout = rd16(io_, 0x4A);
  winin0_ = winin & 0x3F;
  winin1_ = (winin >> 8) & 0x3F;
  winout_ = winout & 0x3F;
  winobj_ = (winout >> 8) & 0x3F;
  win0h_ = rd16(io_, 0x40);
  win1h_ = rd16(io_, 0x42);
  win0_ = (dispcnt_ & 0x2000) && inside_span(rd16(io_, 0x44), line_, 160);
  win1_ = (dispcnt_ & 0x4000) && inside_span(rd16(io_, 0x46), line_, 160);
  objwin_on_ = (dispcnt_ & 0x8000) && native_line();
  if (objwin_on_) {
    std::memset(objwin_, 0, sizeof objwin_);
    mark_obj_window_line(objwin_, static_cast<uint32_t>(line_), dispcnt_, vram_, oam_);
  }
  // Without windows run() fills the mask, where a line needs it.
  if (!windows_) return;
  for (int x = 0; x < 240; ++x) mask_[left_ + x] = native_mask(x);
  if (W_ == 240) return;
  uint8_t margin = winout_;
  if (hooks_.tilemap != nullptr && !hooks_.authored) {
    bool uniform = true;
    for (int x = 1; x < 240 && uniform; ++x) uniform = mask_[left_ + x] == mask_[left_];
    if (uniform) {
      margin = mask_[left_];
    } else {
      margin = 0;
      margins_black_ = true;
    }
  }
  for (int i = 0; i < left_; ++i) mask_[i] = margin;
  for (int i = left_ + 240; i < W_; ++i) mask_[i] = margin;
}

uint8_t LineEngine::native_mask(int x) const {
  if (win0_ && inside_span(win0h_, x, 240)) return winin0_;
  if (win1_ && inside_span(win1h_, x, 240)) return winin1_;
  if (objwin_on_ && objwin_[x]) return winobj_;
  return winout_;
}

// Window mask at an arbitrary sample point (x native, y a line).
uint8_t LineEngine::fresh_mask(int x, int y) const {
  if ((dispcnt_ & 0x2000) && inside_span(rd16(io_, 0x44), y, 160) && inside_span(win0h_, x, 240)) return winin0_;
  if ((dispcnt_ & 0x4000) && inside_span(rd16(io_, 0x46), y, 160) && inside_span(win1h_, x, 240)) return winin1_;
  if (y == line_) {
    if (objwin_on_ && x >= 0 && x < 240 && objwin_[x]) return winobj_;
    return winout_;
  }
  return (dispcnt_ & 0x8000) ? 0 : winout_;
}

// The colour-effect result of one column whose top entry t is a first
// target, as a 5-bit colour; false when no effect acts on it.
bool LineEngine::effect_color(LinePixel t, LinePixel s, const Effects& fx, uint32_t& r, uint32_t& g,
                              uint32_t& b) const {
  const bool t_obj = px_layer(t) == kLayerObj;
  const bool s_under = (s & kPresent) && (s & kSecond);
  int op = 0;  // 0 plain, 1 alpha, 2 brightness
  if (fx.effect == 1) {
    if (s_under && !(t_obj && px_layer(s) == kLayerObj)) op = 1;
  } else if (t_obj) {
    if (s_under && px_layer(s) != kLayerObj)
      op = 1;
    else if (fx.bright)
      op = 2;
  } else if (fx.bright) {
    op = 2;
  }
  if (op == 0) return false;
  const uint16_t tcol = px_color(t);
  const uint32_t tr = tcol & 31, tb = (tcol >> 10) & 31;
  const uint32_t tg6 = (((tcol >> 5) & 31u) << 1) | (tcol >> 15);
  if (op == 1) {
    const uint16_t scol = (s & kPaletteIndex) ? pal(px_color(s)) : px_color(s);
    const uint32_t sr = scol & 31, sb = (scol >> 10) & 31;
    const uint32_t sg6 = (((scol >> 5) & 31u) << 1) | (scol >> 15);
    r = std::min<uint32_t>(31, (tr * fx.eva + sr * fx.evb + 8) >> 4);
    b = std::min<uint32_t>(31, (tb * fx.eva + sb * fx.evb + 8) >> 4);
    g = std::min<uint32_t>(63, (tg6 * fx.eva + sg6 * fx.evb + 8) >> 4) >> 1;
  } else if (fx.effect == 2) {
    r = tr + (((31 - tr) * fx.evy + 8) >> 4);
    b = tb + (((31 - tb) * fx.evy + 8) >> 4);
    g = (tg6 + (((63 - tg6) * fx.evy + 8) >> 4)) >> 1;
  } else {
    r = tr - ((tr * fx.evy + 7) >> 4);
    b = tb - ((tb * fx.evy + 7) >> 4);
    g = (tg6 - ((tg6 * fx.evy + 7) >> 4)) >> 1;
  }
  return true;
}

LineEngine::Effects LineEngine::effects() const {
  const uint16_t bldalpha = rd16(io_, 0x52);
  Effects fx;
  fx.eva = std::min<uint32_t>(16, bldalpha & 31);
  fx.evb = std::min<uint32_t>(16, (bldalpha >> 8) & 31);
  fx.evy = std::min<uint32_t>(16, rd16(io_, 0x54) & 31);
  fx.effect = (bldcnt_ >> 6) & 3;
  fx.bright = (fx.effect == 2 || fx.effect == 3) && fx.evy != 0;
  return fx;
}

}  // namespace

}  // namespace gba::GBA_LINE_ENGINE_NS
