// The game window's presentation: the picture laid out and drawn with the
// overlays and the touch pad, the read-back, the frame-rate readout and the
// cadence record of the presents.
#include "host/host_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/switches.h"
#include "host/host_window_backend.h"
#include "host/touch_hub.h"

namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

// A present's running number modulo this size picks its slot, so present 16384 lands on slot 0
// again and replaces the oldest record. start_cadence_record gives the vector this same size.
constexpr size_t kCadenceRing = 16384;

// The product is taken in floating point, so ticks times a million cannot wrap around in 64 bits.
// A result above the 32-bit range sticks at 4294967295, and a zero frequency gives 0 instead of a
// division by zero. At 10000000 ticks a second, 166667 ticks become 16666.
uint32_t capped_us(uint64_t ticks, uint64_t freq) {
  if (freq == 0) return 0;
  const long double us = static_cast<long double>(ticks) * 1000000.0L / static_cast<long double>(freq);
  return us > 4294967295.0L ? 4294967295u : static_cast<uint32_t>(us);
}

// Takes the value at index floor((size - 1) * p) of the sorted order: with 360 values, 0.5 picks
// index 179 and 0.95 picks 341. nth_element reorders v in place, so the caller's vector is no
// longer in present order afterwards.
uint32_t percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = static_cast<size_t>(std::floor(static_cast<double>(v.size() - 1) * p));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Covers the newest presents, up to 360 of them. present_timed calls it when the count reaches a
// multiple of 360, so successive summaries meet without overlapping.
void summarize_cadence(HostWindowBackend* b) {
  const uint64_t count = b->presents_recorded;
  const uint64_t n = std::min<uint64_t>(count, 360);
  std::vector<uint32_t> blocks, gaps;
  blocks.reserve(n);
  gaps.reserve(n);
  uint64_t gap_sum = 0;
  int fs = 0, na = 0;
  int buckets[6] = {0, 0, 0, 0, 0, 0};
  bool chain = false;
  uint64_t prev = 0;
  uint32_t max_block = 0;
  // i is a present's running number, not a slot. The window is far smaller than the ring, so none
  // of these records has been overwritten yet.
  for (uint64_t i = count - n; i < count; ++i) {
    const CadenceRecord& r = b->cadence[i % kCadenceRing];
    blocks.push_back(r.block_us);
    max_block = std::max(max_block, r.block_us);
    // The first present has no predecessor and carries gap 0. Counting it would pull the median
    // down and the frame rate up.
    if (r.gap_us) {
      gaps.push_back(r.gap_us);
      gap_sum += r.gap_us;
    }
    if (r.fullscreen) ++fs;
    // Refresh 0 means there was no counter reading. It breaks the chain, so the next real reading
    // just sets a new base and no step is counted across the hole.
    if (r.refresh == 0) {
      ++na;
      chain = false;
    } else if (!chain) {
      chain = true;
      prev = r.refresh;
    } else {
      // A step of 7 lands in the last bucket, which gathers 5 and above. The subtraction is
      // unsigned, so a reading below prev would wrap to a huge step and land there too.
      buckets[std::min<uint64_t>(r.refresh - prev, 5)] += 1;
      prev = r.refresh;
    }
  }
  // The rate comes from the mean distance between present starts: 359 gaps adding up to 5983333 us
  // give 60.00.
  const double fps = gap_sum ? static_cast<double>(gaps.size()) * 1000000.0 / static_cast<double>(gap_sum) : 0.0;
  const uint32_t gap50 = percentile(gaps, 0.5);
  const uint32_t p50 = percentile(blocks, 0.5);
  const uint32_t p95 = percentile(blocks, 0.95);
  // No desktop compositor counter on this platform: its rate reads 0.
  std::fprintf(stderr,
               "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u rdel{0:%d 1:%d 2:%d "
               "3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
               static_cast<unsigned long long>(count), fps, p50, p95, max_block, gap50, buckets[0], buckets[1],
               buckets[2], buckets[3], buckets[4], buckets[5], na, 0.0, fs, static_cast<int>(n));
}

// The frame into the texture, through the colour model when it is not the
// identity.
void upload_frame(HostWindowBackend* b, const uint8_t* rgb888) {
  const uint8_t* pixels = rgb888;
  // The mapped buffer must hold exactly one RGB frame, 115200 bytes for a 240x160 view. At another
  // size the frame goes up unmapped, so map_rgb888 is not handed a buffer that does not fit.
  if (b->colors && !b->colors->identity() &&
      b->mapped.size() == static_cast<size_t>(b->view_w) * static_cast<size_t>(b->view_h) * 3) {
    b->colors->map_rgb888(rgb888, b->mapped.data(), b->view_w, b->view_h);
    pixels = b->mapped.data();
  }
  // The pitch leaves no room for row padding, so the caller's rows must be tightly packed, view_w
  // * 3 bytes apart.
  SDL_UpdateTexture(b->texture, nullptr, pixels, b->view_w * 3);
  // This colour shows wherever draw_game leaves the drawable uncovered, as in the bars beside the
  // picture.
  SDL_SetRenderDrawColor(b->renderer, 7, 11, 20, 255);
  SDL_RenderClear(b->renderer);
}

// Where the game picture goes in the drawable now.
LayoutInput layout_input(const HostWindowBackend* b) {
  int dw = 0, dh = 0;
  // Window size and renderer output size can differ on a high-density display. The resize-driven
  // mode lays out in window size; the others use the output size and fall back to the window size
  // when the query fails.
  if (b->resize_driven) {
    SDL_GetWindowSize(b->window, &dw, &dh);
  } else if (SDL_GetRendererOutputSize(b->renderer, &dw, &dh) != 0) {
    SDL_GetWindowSize(b->window, &dw, &dh);
  }
  LayoutInput li;
  // resize_driven wins when both flags are set.
  li.mode = b->resize_driven ? LayoutMode::resize_driven : (b->extended ? LayoutMode::extended : LayoutMode::standard);
  li.view_w = b->view_w;
  li.view_h = b->view_h;
  li.drawable_w = dw;
  li.drawable_h = dh;
  li.anchor_top = b->anchor_top && li.mode != LayoutMode::standard;
  li.top_inset = b->insets[1];
  return li;
}

// A layout that differs from the last one is logged (with the pad's when
// the touch pad is on); then it becomes the current one.
void take_layout(HostWindowBackend* b, const LayoutInput& li, const PresentLayout& l) {
  // layout_log_due forces a line even when nothing has moved, and it is cleared at once so that an
  // unchanged layout is logged a single time.
  if (b->layout_log_due || l.drawable_w != b->layout.drawable_w || l.drawable_h != b->layout.drawable_h ||
      l.x != b->layout.x || l.y != b->layout.y || l.w != b->layout.w || l.h != b->layout.h) {
    b->layout_log_due = false;
    int ow = 0, oh = 0, ww = 0, wh = 0;
    SDL_GetRendererOutputSize(b->renderer, &ow, &oh);
    SDL_GetWindowSize(b->window, &ww, &wh);
    SDL_Rect vp{};
    SDL_RenderGetViewport(b->renderer, &vp);
    log("presentation drawable=%dx%d output=%dx%d window=%dx%d viewport=%d,%d %dx%d logical=%dx%d layout=%d,%d "
        "%dx%d\n",
        li.drawable_w, li.drawable_h, ow, oh, ww, wh, vp.x, vp.y, vp.w, vp.h, b->view_w, b->view_h, l.x, l.y, l.w, l.h);
    if (b->touch.enabled) {
      // pad_geometry reads b->layout, so the new layout must be stored before the pad's line is
      // built. Otherwise the log would describe the pad on the previous surface.
      b->layout = l;
      const PadGeometry g = pad_geometry(b);
      std::fputs(pad_layout_log_line(g, compute_pad_layout(g, b->touch)).c_str(), stderr);
      std::fflush(stderr);
    }
  }
  // Stored outside the comparison because scale is not among the compared fields and still has to
  // be carried over.
  b->layout = l;
}

// The touch hub learns where the picture and the margins are while the pad
// takes fingers.
void publish_touch_presentation(const HostWindowBackend* b, const PresentLayout& l) {
  TouchPresentation tp;
  tp.drawable_w = l.drawable_w;
  tp.drawable_h = l.drawable_h;
  tp.game_x = l.x;
  tp.game_y = l.y;
  tp.game_w = l.w;
  tp.game_h = l.h;
  tp.scale = l.scale;
  tp.view_w = b->view_w;
  tp.view_h = b->view_h;
  // Margins are indexed left, right, top, bottom, but the insets below are left, top, right,
  // bottom. The two index orders must not be mixed.
  tp.margin_left = b->margins[0];
  tp.margin_right = b->margins[1];
  tp.margin_top = b->margins[2];
  tp.margin_bottom = b->margins[3];
  tp.px_per_mm = b->px_per_mm;
  tp.inset_left = b->insets[0];
  tp.inset_top = b->insets[1];
  tp.inset_right = b->insets[2];
  tp.inset_bottom = b->insets[3];
  TouchHub::instance().set_presentation(tp);
}

// The sharp scaler's target of tw x th: kept, made anew, or (over the
// renderer's limit, or when it cannot be made) none, warned once. True when
// it stands ready.
bool sharp_target_ready(HostWindowBackend* b, int tw, int th) {
  if (b->sharp_target && b->sharp_w == tw && b->sharp_h == th) return true;
  SDL_RendererInfo info{};
  // A limit of 0 counts as no limit, and a failed query skips the check and leaves the decision to
  // SDL_CreateTexture. With a limit of 4096, a target 4320 wide is refused.
  if (SDL_GetRendererInfo(b->renderer, &info) == 0 && ((info.max_texture_width > 0 && info.max_texture_width < tw) ||
                                                       (info.max_texture_height > 0 && info.max_texture_height < th))) {
    if (!b->sharp_fallback_warned)
      log("sharp scaler target %dx%d exceeds renderer limit %dx%d; using nearest fallback\n", tw, th,
          info.max_texture_width, info.max_texture_height);
    b->sharp_fallback_warned = true;
    if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
    // Pointer and size are cleared together, so the early return above cannot hand out a destroyed
    // texture.
    b->sharp_target = nullptr;
    b->sharp_w = b->sharp_h = 0;
    return false;
  }
  if (b->sharp_target) SDL_DestroyTexture(b->sharp_target);
  b->sharp_target = SDL_CreateTexture(b->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, tw, th);
  b->sharp_w = b->sharp_h = 0;
  if (!b->sharp_target) {
    if (!b->sharp_fallback_warned)
      log("sharp scaler target creation failed: %s; using nearest fallback\n", SDL_GetError());
    b->sharp_fallback_warned = true;
    return false;
  }
  // A success rearms the warning, so a later failure is logged again.
  b->sharp_fallback_warned = false;
  b->sharp_w = tw;
  b->sharp_h = th;
  SDL_SetTextureBlendMode(b->sharp_target, SDL_BLENDMODE_NONE);
  // Linear filtering takes effect when this target is stretched to the final rectangle, which
  // softens just the borders between the enlarged pixels.
  SDL_SetTextureScaleMode(b->sharp_target, SDL_ScaleModeLinear);
  return true;
}

// The game picture into its rectangle: in the standard layout as it is;
// otherwise through the sharp scaler (an integer-scaled copy, then
// filtered) when it is on and stands ready, else nearest.
void draw_game(HostWindowBackend* b, LayoutMode mode, const PresentLayout& l) {
  // compute_layout leaves the rectangle empty when the drawable or the view has no size. Returning
  // here also keeps a zero view size out of the divisions below.
  if (l.w <= 0 || l.h <= 0) return;
  const SDL_Rect dst{l.x, l.y, l.w, l.h};
  if (mode == LayoutMode::standard) {
    SDL_RenderCopy(b->renderer, b->texture, nullptr, &dst);
    return;
  }
  bool done = false;
  // The largest whole factor that fits the rectangle. For a 240x160 view in 1000x667 it is min(667
  // / 160, 1000 / 240) = 4, so the sharp target is 960x640 and the filter stretches it the rest of
  // the way.
  const int k = std::min(l.h / b->view_h, l.w / b->view_w);
  // A nonzero scale means the rectangle is already an exact multiple of the view, where a plain
  // copy is enough. With k at 1 the enlarged copy would be no larger than the view itself.
  if (b->sharp && l.scale == 0 && k > 1) {
    const bool ready = sharp_target_ready(b, b->view_w * k, b->view_h * k);
    // The order matters: select the target, fill it, go back to the window, then stretch the
    // target into place. The first failure stops the chain and leaves done false.
    if (ready && SDL_SetRenderTarget(b->renderer, b->sharp_target) == 0 &&
        SDL_RenderCopy(b->renderer, b->texture, nullptr, nullptr) == 0 &&
        SDL_SetRenderTarget(b->renderer, nullptr) == 0 &&
        SDL_RenderCopy(b->renderer, b->sharp_target, nullptr, &dst) == 0)
      done = true;
  }
  if (!done) {
    // A chain that broke midway may have left the sharp target selected, and the plain copy would
    // then miss the window.
    SDL_SetRenderTarget(b->renderer, nullptr);
    SDL_RenderCopy(b->renderer, b->texture, nullptr, &dst);
  }
}

// Drawing in drawable pixels: the renderer's logical size and viewport are
// lifted while this lives and put back by restore or at its end.
class DrawablePixels {
 public:
  explicit DrawablePixels(SDL_Renderer* r) : r_(r) {
    // Both values are read before either is changed, because setting the logical size also resets
    // the viewport.
    SDL_RenderGetLogicalSize(r_, &lw_, &lh_);
    SDL_RenderGetViewport(r_, &vp_);
    SDL_RenderSetLogicalSize(r_, 0, 0);
    SDL_RenderSetViewport(r_, nullptr);
  }
  ~DrawablePixels() { restore(); }
  DrawablePixels(const DrawablePixels&) = delete;
  DrawablePixels& operator=(const DrawablePixels&) = delete;
  void restore() {
    // A null renderer marks the state as already put back, so the destructor does nothing after an
    // explicit restore.
    if (!r_) return;
    // Setting a logical size recomputes the viewport, so the saved viewport has to go in after it.
    // A saved size of 0 means no logical size was set.
    if (lw_ > 0 && lh_ > 0) SDL_RenderSetLogicalSize(r_, lw_, lh_);
    SDL_RenderSetViewport(r_, &vp_);
    r_ = nullptr;
  }

 private:
  SDL_Renderer* r_;
  int lw_ = 0, lh_ = 0;
  SDL_Rect vp_{};
};

// The host's overlay and the touch pad, drawn in drawable pixels (the
// logical size and viewport are lifted meanwhile).
void draw_overlays(HostWindowBackend* b, const PresentLayout& l) {
  DrawablePixels lifted(b->renderer);
  OverlayFrame frame;
  frame.drawable_w = l.drawable_w;
  frame.drawable_h = l.drawable_h;
  frame.rect = OverlayGameRect{l.x, l.y, l.w, l.h, l.scale};
  frame.view_w = b->view_w;
  frame.view_h = b->view_h;
  frame.px_per_mm = b->px_per_mm;
  frame.insets = OverlayInsets{b->insets[0], b->insets[1], b->insets[2], b->insets[3]};
  frame.host_ms = touch_clock_ms();
  SdlOverlay overlay(frame, b->renderer);
  if (b->overlay) b->overlay(&overlay);
  const bool pad_shown = b->touch.visible && b->touch.enabled;
  // The toggle can be live while the pad is hidden, so the layout is computed for either case and
  // the pad itself is drawn just when shown.
  if (pad_shown || pad_toggle_live(b->touch)) {
    const PadLayout pad = compute_pad_layout(pad_geometry(b), b->touch);
    if (pad_shown) draw_touch_pad(overlay, b->touch, pad, b->px_per_mm);
    draw_touch_toggle(overlay, b->touch, pad);
  }
  lifted.restore();
  // DrawablePixels does not save the blend mode, so it is set back separately after the overlay
  // drawing.
  SDL_SetRenderDrawBlendMode(b->renderer, SDL_BLENDMODE_NONE);
}

// Read the whole output, whatever logical size and viewport are set.
void read_back_output(HostWindowBackend* b) {
  int ow = 0, oh = 0;
  // When the size is unknown or empty, the previous picture and its size stay as they were.
  if (SDL_GetRendererOutputSize(b->renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
  DrawablePixels lifted(b->renderer);
  b->readback_rgb.resize(static_cast<size_t>(ow) * oh * 3);
  if (SDL_RenderReadPixels(b->renderer, nullptr, SDL_PIXELFORMAT_RGB24, b->readback_rgb.data(), ow * 3) == 0) {
    b->readback_w = ow;
    b->readback_h = oh;
  }
}

// The present, timed into the cadence ring when the cadence record is on.
void present_timed(HostWindowBackend* b) {
  if (!b->cadence_on) {
    SDL_RenderPresent(b->renderer);
    return;
  }
  const uint64_t start = SDL_GetPerformanceCounter();
  SDL_RenderPresent(b->renderer);
  const bool fs = b->fullscreen != 0;
  const uint64_t end = SDL_GetPerformanceCounter();
  CadenceRecord r;
  r.start = start;
  // block_us is how long SDL_RenderPresent held this thread, while gap_us runs from the previous
  // start to this one. Starts at 1000 and 17667 us, with the second call returning at 18167, give
  // a block of 500 and a gap of 16667.
  r.block_us = capped_us(end - start, b->counter_freq);
  r.gap_us = b->previous_start ? capped_us(start - b->previous_start, b->counter_freq) : 0;
  b->previous_start = start;
  r.refresh = 0;  // no desktop compositor counter on this platform
  r.fullscreen = fs;
  // The slot is filled before the count goes up, since the readers take presents_recorded as one
  // past the newest record.
  b->cadence[b->presents_recorded % kCadenceRing] = r;
  b->presents_recorded += 1;
  if (b->presents_recorded % 360 == 0) summarize_cadence(b);
}

// The frame rate in the title, every half second.
void update_fps_readout(HostWindowBackend* b) {
  b->fps_frames += 1;
  const uint32_t now = SDL_GetTicks();
  if (b->fps_start == 0) {
    b->fps_start = now;
  } else if (now - b->fps_start >= 500) {
    // The real elapsed time is used, not a nominal 500 ms: 31 frames over 516 ms read 60.1.
    const double fps = b->fps_frames * 1000.0 / static_cast<double>(now - b->fps_start);
    char text[192];
    std::snprintf(text, sizeof text, "%s \xE2\x80\x94 %.1f fps", b->title.c_str(), fps);
    SDL_SetWindowTitle(b->window, text);
    b->fps_start = now;
    b->fps_frames = 0;
  }
}

}  // namespace

// The surface the touch pad lies on, as the last present laid it out.
PadGeometry pad_geometry(const HostWindowBackend* b) {
  // Depends on take_layout having stored the current layout. The log line and the drawn pad both
  // get their geometry here, so they agree.
  PadGeometry g;
  g.drawable_w = b->layout.drawable_w;
  g.drawable_h = b->layout.drawable_h;
  g.inset_left = b->insets[0];
  g.inset_top = b->insets[1];
  g.inset_right = b->insets[2];
  g.inset_bottom = b->insets[3];
  g.game_x = b->layout.x;
  g.game_y = b->layout.y;
  g.game_w = b->layout.w;
  g.game_h = b->layout.h;
  g.view_w = b->view_w;
  g.view_h = b->view_h;
  g.px_per_mm = b->px_per_mm;
  return g;
}

void start_cadence_record(HostWindowBackend* b) {
  b->cadence_on = true;
  // The whole ring is allocated up front, so present_timed can index it without a size check and
  // does not allocate while recording.
  b->cadence.assign(kCadenceRing, CadenceRecord{});
  b->counter_freq = SDL_GetPerformanceFrequency();
  const auto p = sw::value(sw::GBAKILN_PRESENT_CADENCE_DUMP);
  // An unset switch and an empty one both lead to the default name, relative to the working
  // directory.
  b->cadence_path = p && !p->empty() ? *p : "_present_cadence.csv";
}

void dump_cadence(HostWindowBackend* b) {
  if (!b->cadence_on || b->presents_recorded == 0) return;
  FILE* f = std::fopen(b->cadence_path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "[present-cadence] cannot write %s\n", b->cadence_path.c_str());
    return;
  }
  std::fputs(kPresentCadenceCsvHeader, f);
  const uint64_t n = b->presents_recorded;
  // Once the ring has wrapped, the rows start at the oldest record still held. After 20000
  // presents that is number 3616, and its start becomes time zero in the file.
  const uint64_t first = n > kCadenceRing ? n - kCadenceRing : 0;
  const uint64_t t0 = b->cadence[first % kCadenceRing].start;
  uint64_t prev_refresh = 0;
  for (uint64_t i = first; i < n; ++i) {
    const CadenceRecord& r = b->cadence[i % kCadenceRing];
    const double t_ms = b->counter_freq ? static_cast<double>(r.start - t0) * 1000.0 / b->counter_freq : 0.0;
    // A delta of -1 means there was no pair of readings to compare. Unlike in summarize_cadence,
    // prev_refresh outlives a hole of zeros, so the next delta spans it.
    long long delta = -1;
    if (r.refresh != 0 && prev_refresh != 0) delta = static_cast<long long>(r.refresh - prev_refresh);
    if (r.refresh != 0) prev_refresh = r.refresh;
    std::fprintf(f, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(i), t_ms, r.gap_us, r.block_us,
                 static_cast<unsigned long long>(r.refresh), delta, r.fullscreen ? 1u : 0u);
  }
  std::fclose(f);
  std::fprintf(stderr, "[present-cadence] dumped %llu presents -> %s\n", static_cast<unsigned long long>(n - first),
               b->cadence_path.c_str());
}

void HostWindow::present(const uint8_t* rgb888) {
  // A closed window or a null frame returns before redraw_pending is cleared, so a pending redraw
  // stays pending.
  if (!is_open() || !rgb888) return;
  HostWindowBackend* b = backend_.get();
  b->redraw_pending = false;
  upload_frame(b, rgb888);
  const LayoutInput li = layout_input(b);
  const PresentLayout l = compute_layout(li);
  // Must run before draw_overlays, which places the pad from the stored layout.
  take_layout(b, li, l);
  if (pad_takes_fingers(b->touch)) publish_touch_presentation(b, l);
  draw_game(b, li.mode, l);
  if (b->overlay || pad_takes_fingers(b->touch)) draw_overlays(b, l);
  // The read-back follows the overlays, so it includes them, and precedes the present, after which
  // the back buffer's contents are no longer defined.
  if (b->readback) read_back_output(b);
  present_timed(b);
  if (b->fps_readout) update_fps_readout(b);
}

void HostWindow::set_fps_readout(bool on) {
  // Setting the current value again does nothing, so repeated calls do not restart the
  // measurement. A real change zeroes both counters, and switching off puts back the plain title
  // that the readout had replaced.
  if (!is_open() || backend_->fps_readout == on) return;
  HostWindowBackend* b = backend_.get();
  b->fps_readout = on;
  b->fps_start = 0;
  b->fps_frames = 0;
  if (!on) SDL_SetWindowTitle(b->window, b->title.c_str());
}
bool HostWindow::fps_readout() const { return is_open() && backend_->fps_readout; }

PresentLayout HostWindow::last_layout() const { return is_open() ? backend_->layout : PresentLayout{}; }
void HostWindow::set_present_readback(bool on) {
  // Switching off stops further reads but keeps the last picture available to last_readback.
  if (is_open()) backend_->readback = on;
}
bool HostWindow::last_readback(std::vector<uint8_t>& rgb, int& width, int& height) const {
  if (!is_open() || backend_->readback_w <= 0) return false;
  // The pixels are copied out, so later presents do not change the caller's vector. When the
  // result is false, the arguments are left untouched.
  rgb = backend_->readback_rgb;
  width = backend_->readback_w;
  height = backend_->readback_h;
  return true;
}

}  // namespace gbakiln
