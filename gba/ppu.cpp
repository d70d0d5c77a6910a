// Picture unit timing, affine reference latches, framebuffers and the
// "PPU0" snapshot section.
#include "gba/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "gba/ppu_bytes.h"
#include "gba/ppu_compositor.h"
#include "gba/ppu_wide.h"
#include "base/switches.h"

namespace gba {

namespace {

using ppu_bytes::rd16;
using ppu_bytes::rd32;
using ppu_bytes::sext28;
using ppu_bytes::wr32;

// Brings one affine background's internal reference point up to this line
// and stores it in the register block so that the compositor's
// reference + line * PB (PD) lands on it.
void latch_affine(PpuAffineLatch& l, uint32_t line, const uint8_t* io, uint8_t* block, uint32_t base) {
  const int32_t reg_x = sext28(rd32(io, base + 8));
  const int32_t reg_y = sext28(rd32(io, base + 12));
  const uint32_t pb = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(rd16(io, base + 2))));
  const uint32_t pd = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(rd16(io, base + 6))));
  if (line == 0) {
    l.ref_x = reg_x;
    l.ref_y = reg_y;
    l.x_loaded = l.y_loaded = true;
  } else {
    // A latch first loaded below line 0 (a state load in the middle of a
    // frame) starts where the internal reference has got to by this line
    // when nothing rewrote it since line 0; a rewrite loads the register.
    if (!l.x_loaded) {
      l.ref_x = static_cast<int32_t>(static_cast<uint32_t>(reg_x) + line * pb);
      l.x_loaded = true;
    } else if (l.x_rewritten) {
      l.ref_x = reg_x;
    }
    if (!l.y_loaded) {
      l.ref_y = static_cast<int32_t>(static_cast<uint32_t>(reg_y) + line * pd);
      l.y_loaded = true;
    } else if (l.y_rewritten) {
      l.ref_y = reg_y;
    }
  }
  l.x_rewritten = l.y_rewritten = false;
  wr32(block, base + 8, (static_cast<uint32_t>(l.ref_x) - line * pb) & 0x0FFFFFFF);
  wr32(block, base + 12, (static_cast<uint32_t>(l.ref_y) - line * pd) & 0x0FFFFFFF);
  l.ref_x = static_cast<int32_t>(static_cast<uint32_t>(l.ref_x) + pb);
  l.ref_y = static_cast<int32_t>(static_cast<uint32_t>(l.ref_y) + pd);
}

// Copies a frame 64 bytes a step in fixed-size moves, which the compiler
// turns into a few vector loads and stores each; the library's copy of a
// block this size goes through a string instruction that counts one step a
// byte under instruction-counting profilers and is no faster here.
void copy_frame_plain(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    uint8_t chunk[64];
    std::memcpy(chunk, src + i, sizeof chunk);
    std::memcpy(dst + i, chunk, sizeof chunk);
  }
  std::memcpy(dst + i, src + i, bytes - i);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same steps with the 32-byte moves of processors that have AVX2.
__attribute__((target("avx2"))) void copy_frame_avx2(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), b);
  }
  std::memcpy(dst + i, src + i, bytes - i);
}
#endif

void copy_frame(uint8_t* dst, const uint8_t* src, size_t bytes) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    copy_frame_avx2(dst, src, bytes);
    return;
  }
#endif
  copy_frame_plain(dst, src, bytes);
}

// The compositors read the registers from BG0CNT (0x08) on; the display
// control word comes apart.
constexpr uint32_t kKeyRegsFrom = 0x08;

// The line cache (rows kept while their inputs stay the same) is a
// shortcut: GBAKILN_EXACT draws every row.
const bool kLineCache = !gbakiln::switches::exact_mode();

}  // namespace

// Everything one row of the view was drawn from, besides what is fixed
// while the kept rows last (the view geometry and the framebuffer).
struct PpuLineKey {
  uint64_t palette;
  uint64_t vram;
  uint64_t oam;
  uint32_t wide_flags;
  uint32_t bg_x_layers;
  uint32_t bg_xy_layers;
  uint16_t dispcnt;
  uint8_t valid;
  uint8_t unused;
  uint8_t regs[GbaPpu::kIoBlockBytes - kKeyRegsFrom];
};
static_assert(sizeof(PpuLineKey) == 40 + GbaPpu::kIoBlockBytes - kKeyRegsFrom, "no padding: keys compare as bytes");

namespace {

// Nothing the unit does not see can change the pixels: no foreign hook, and
// in the widened view no widescreen provider.
bool row_inputs_visible(bool wide) {
  if (g_foreign_background != nullptr || g_foreign_obj_focus != nullptr || g_foreign_screen_overlay != nullptr)
    return false;
  if (!wide) return true;
  return g_ws_tilemap_provider == nullptr && g_ws_bg_x_provider == nullptr && g_ws_bg_xy_provider == nullptr &&
         g_ws_affine_filter_provider == nullptr && g_ws_obj_attr_x_provider == nullptr &&
         g_ws_obj_x_provider == nullptr && g_ws_obj_margin_provider == nullptr;
}

void make_key(PpuLineKey& k, bool wide, uint16_t dispcnt, const uint8_t* regs, const VideoMemoryGenerations& c) {
  k.palette = c.palette;
  k.vram = c.vram;
  k.oam = c.oam;
  k.wide_flags = 0;
  k.bg_x_layers = k.bg_xy_layers = 0;
  if (wide) {
    k.wide_flags = (g_ws_authored_margin_layers != 0 ? 1u : 0u) | (g_ws_pillarbox != 0 ? 2u : 0u) |
                   (g_ws_pillarbox_left != 0 ? 4u : 0u) | (g_ws_pillarbox_right != 0 ? 8u : 0u) |
                   (g_ws_obj_native_clip != 0 ? 16u : 0u) | (g_ws_affine_filter_enabled != 0 ? 32u : 0u);
    k.bg_x_layers = g_ws_bg_x_provider_layers;
    k.bg_xy_layers = g_ws_bg_xy_provider_layers;
  }
  k.dispcnt = dispcnt;
  k.valid = 1;
  k.unused = 0;
  std::memcpy(k.regs, regs + kKeyRegsFrom, sizeof k.regs);
}

}  // namespace

namespace {

// Zeroed bytes without writing them: calloc hands a block this large out as
// fresh pages, which the system maps zeroed on first touch.
uint8_t* zeroed_bytes(size_t n) {
  void* p = std::calloc(n, 1);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

GbaPpu::GbaPpu()
    : framebuffer(zeroed_bytes(kFramebufferBytes)),
      latched_framebuffer(zeroed_bytes(kFramebufferBytes)),
      kept_(new PpuLineKey[kMaxHeight]()) {}

GbaPpu::~GbaPpu() = default;

void GbaPpu::reset() {
  foreign_presentation_internal::clear();
  line = dot = sub_dot_cycles = 0;
  vcount = 0;
  frame = 0;
  latched = false;
  bg2_affine = PpuAffineLatch{};
  bg3_affine = PpuAffineLatch{};
  std::memset(framebuffer.get(), 0xFF, kFramebufferBytes);
  std::memset(latched_framebuffer.get(), 0xFF, kFramebufferBytes);
  drop_kept_lines();
  line_cache = PpuLineCacheStats{};
}

void GbaPpu::drop_kept_lines() { std::memset(static_cast<void*>(kept_.get()), 0, sizeof(PpuLineKey) * kMaxHeight); }

void GbaPpu::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
  if (left > kMaxSideMargin) left = kMaxSideMargin;
  if (right > kMaxSideMargin) right = kMaxSideMargin;
  if (top > kMaxVerticalMargin) top = kMaxVerticalMargin;
  if (bottom > kMaxVerticalMargin) bottom = kMaxVerticalMargin;
  if (left != margin_left || right != margin_right || top != margin_top || bottom != margin_bottom) {
    latched = false;
    drop_kept_lines();
  }
  margin_left = left;
  margin_right = right;
  margin_top = top;
  margin_bottom = bottom;
}

uint32_t GbaPpu::tick(uint32_t cycles, uint16_t lyc) {
  // 64-bit sum: a cycle count near 2^32 must not wrap with the carried cycles.
  uint64_t avail = uint64_t{sub_dot_cycles} + cycles;
  if (avail < kCyclesPerDot) {
    sub_dot_cycles = static_cast<uint32_t>(avail);
    return 0;
  }
  uint32_t events = 0;
  uint64_t dots = avail / kCyclesPerDot;
  sub_dot_cycles = static_cast<uint32_t>(avail % kCyclesPerDot);
  while (dots > 0) {
    // Advance straight to the next dot that matters (252 or 308).
    const uint32_t target = dot < kHBlankDot ? kHBlankDot : kDotsPerLine;
    const uint64_t step = target - dot;
    if (dots < step) {
      dot += static_cast<uint32_t>(dots);
      break;
    }
    dots -= step;
    dot = target;
    if (dot == kHBlankDot) {
      events |= kPpuEventHBlank;
      continue;
    }
    dot = 0;
    ++line;
    if (line == kLinesPerFrame) {
      line = 0;
      ++frame;
      events |= kPpuEventNewFrame;
    }
    if (line == kVBlankLine) events |= kPpuEventVBlank;
    vcount = static_cast<uint16_t>(line);
    if (line == lyc) events |= kPpuEventLineMatch;
  }
  return events;
}

uint32_t GbaPpu::cycles_until_next_event() const {
  const uint32_t distance =
      dot < kHBlankDot ? (kHBlankDot - dot) * kCyclesPerDot : (kDotsPerLine - dot) * kCyclesPerDot;
  if (sub_dot_cycles >= distance) return 1;
  return distance - sub_dot_cycles;
}

void GbaPpu::render_scanline(uint32_t ln, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                             const uint8_t* palette, const VideoMemoryGenerations* changes) {
  if (observer != nullptr) observer->before_scanline(*this, ln, dispcnt, io, vram, oam, palette);
  if (ln > 159) return;
  uint8_t block[kIoBlockBytes];
  std::memcpy(block, io, kIoBlockBytes);
  latch_affine(bg2_affine, ln, io, block, 0x20);
  latch_affine(bg3_affine, ln, io, block, 0x30);

  if (has_margins() && ln == 0) {
    for (int32_t y = -static_cast<int32_t>(margin_top); y < 0; ++y)
      draw_row(y, dispcnt, io, vram, oam, palette, changes);
    for (int32_t y = 160; y < 160 + static_cast<int32_t>(margin_bottom); ++y)
      draw_row(y, dispcnt, io, vram, oam, palette, changes);
  }
  draw_row(static_cast<int32_t>(ln), dispcnt, block, vram, oam, palette, changes);
}

void GbaPpu::draw_row(int32_t y, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                      const uint8_t* palette, const VideoMemoryGenerations* changes) {
  const bool wide = has_margins();
  PpuLineKey& kept = kept_[static_cast<size_t>(int64_t{y} + margin_top)];
  if (changes != nullptr && kLineCache) {
    ++line_cache.lines;
    if (row_inputs_visible(wide)) {
      PpuLineKey key;
      make_key(key, wide, dispcnt, regs, *changes);
      if (std::memcmp(&key, &kept, sizeof key) == 0) {
        ++line_cache.hits;
        return;
      }
      kept = key;
    } else {
      kept.valid = 0;
    }
  } else {
    kept.valid = 0;
  }
  if (!wide)
    render_scanline_internal(framebuffer.get(), static_cast<uint32_t>(y), dispcnt, regs, vram, oam, palette);
  else
    render_scanline_wide(framebuffer.get(), y, dispcnt, regs, vram, oam, palette, view_width(), margin_left,
                         margin_top);
}

void GbaPpu::render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                    const uint8_t* palette) const {
  render_rows(out, dispcnt, io, vram, oam, palette);
}

void GbaPpu::render_rows(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                         const uint8_t* palette) const {
  if (!has_margins()) {
    for (uint32_t y = 0; y < kNativeHeight; ++y) render_scanline_internal(out, y, dispcnt, io, vram, oam, palette);
    return;
  }
  const uint32_t w = view_width();
  for (int32_t y = -static_cast<int32_t>(margin_top); y < 160 + static_cast<int32_t>(margin_bottom); ++y)
    render_scanline_wide(out, y, dispcnt, io, vram, oam, palette, w, margin_left, margin_top);
}

void GbaPpu::note_affine_reference_write(uint32_t bg, bool is_y) {
  PpuAffineLatch* l = bg == 2 ? &bg2_affine : bg == 3 ? &bg3_affine : nullptr;
  if (l == nullptr) return;
  if (is_y)
    l->y_rewritten = true;
  else
    l->x_rewritten = true;
}

void GbaPpu::mark_framebuffer_latched() {
  copy_frame(latched_framebuffer.get(), framebuffer.get(), view_bytes());
  latched = true;
  if (observer != nullptr) observer->after_latch();
}

void GbaPpu::latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                               const uint8_t* palette) {
  drop_kept_lines();
  render(framebuffer.get(), dispcnt, io, vram, oam, palette);
  mark_framebuffer_latched();
}

void GbaPpu::render_presentation_scanline(const GbaPpu& source, uint32_t ln, uint16_t dispcnt, const uint8_t* io,
                                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                                          const VideoMemoryGenerations* changes) {
  bg2_affine = source.bg2_affine;
  bg3_affine = source.bg3_affine;
  render_scanline(ln, dispcnt, io, vram, oam, palette, changes);
}

void GbaPpu::serialize(gbakiln::debug::SnapshotWriter& w) const {
  w.u32(line);
  w.u32(dot);
  w.u32(sub_dot_cycles);
  w.u16(vcount);
  w.u64(frame);
  w.u8(latched ? 1 : 0);
  if (!has_margins()) {
    w.bytes(latched_framebuffer.get(), kNativeFrameBytes);
    return;
  }
  const size_t stride = size_t{view_width()} * 3;
  for (uint32_t i = 0; i < kNativeHeight; ++i)
    w.bytes(latched_framebuffer.get() + (margin_top + i) * stride + size_t{margin_left} * 3, kNativeWidth * 3);
}

bool GbaPpu::deserialize(gbakiln::debug::SnapshotReader& r) {
  const uint32_t new_line = r.u32();
  const uint32_t new_dot = r.u32();
  const uint32_t new_sub = r.u32();
  const uint16_t new_vcount = r.u16();
  const uint64_t new_frame = r.u64();
  const bool new_latched = r.u8() != 0;
  // Timing outside its ranges would stop the line and frame events for good.
  if (new_line >= kLinesPerFrame || new_dot >= kDotsPerLine || new_sub >= kCyclesPerDot || new_vcount >= kLinesPerFrame)
    return false;

  std::vector<uint8_t> native(kNativeFrameBytes);
  r.bytes(native.data(), native.size());  // zeros when short

  foreign_presentation_internal::clear();
  drop_kept_lines();
  line = new_line;
  dot = new_dot;
  sub_dot_cycles = new_sub;
  vcount = new_vcount;
  frame = new_frame;
  if (!has_margins()) {
    latched = new_latched;
    std::memcpy(latched_framebuffer.get(), native.data(), kNativeFrameBytes);
    std::memcpy(framebuffer.get(), native.data(), kNativeFrameBytes);
  } else {
    latched = false;
    const size_t stride = size_t{view_width()} * 3;
    for (uint32_t i = 0; i < kNativeHeight; ++i)
      std::memcpy(framebuffer.get() + (margin_top + i) * stride + size_t{margin_left} * 3,
                  native.data() + size_t{i} * kNativeWidth * 3, kNativeWidth * 3);
    g_ws_pillarbox_left = 0;
    g_ws_pillarbox_right = 0;
    g_ws_pillarbox = g_ws_authored_margin_layers == 0 ? 1 : 0;
  }
  bg2_affine = PpuAffineLatch{};
  bg3_affine = PpuAffineLatch{};
  return true;
}

}  // namespace gba
