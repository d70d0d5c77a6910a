// The picture unit: dot, line and frame timing, the affine reference-point
// latches, the working and latched RGB888 framebuffers, the view margins of
// the widened view and the "PPU0" snapshot section.
//
// The compositors that turn one line of guest picture state into pixels are
// declared in gba/ppu_compositor.h (native 240-pixel lines) and
// gba/ppu_wide.h (lines of the widened view, with the g_ws_ hooks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/snapshot_stream.h"
#include "gba/ppu_generations.h"

namespace gba {

class GbaPpu;
struct PpuLineKey;

// Optional notifications around rendering. Nothing in the program installs
// one; with no observer set the picture unit behaves exactly the same.
class PpuObserver {
 public:
  virtual ~PpuObserver() = default;
  virtual void before_scanline(const GbaPpu& ppu, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                               const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) = 0;
  virtual void after_latch() = 0;
};

// Internal reference point of one affine background (8.8 fixed point, the
// full 32-bit running sums between lines).
struct PpuAffineLatch {
  int32_t ref_x = 0;
  int32_t ref_y = 0;
  bool x_loaded = false;
  bool y_loaded = false;
  bool x_rewritten = false;
  bool y_rewritten = false;
};

// Bits of the event word returned by GbaPpu::tick.
// Lines asked for through render_scanline with change counters, and how
// many of them kept the output they already had.
struct PpuLineCacheStats {
  uint64_t lines = 0;
  uint64_t hits = 0;
};

enum : uint32_t {
  kPpuEventVBlank = 1u << 0,      // line 160 began
  kPpuEventHBlank = 1u << 8,      // dot 252 reached
  kPpuEventLineMatch = 1u << 16,  // the new line equals LYC
  kPpuEventNewFrame = 1u << 24,   // line 227 wrapped to 0
};

class GbaPpu {
 public:
  // Timing.
  static constexpr uint32_t kCyclesPerDot = 4;
  static constexpr uint32_t kDotsPerLine = 308;
  static constexpr uint32_t kHBlankDot = 252;
  static constexpr uint32_t kLinesPerFrame = 228;
  static constexpr uint32_t kVBlankLine = 160;
  static constexpr uint32_t kCyclesPerLine = kCyclesPerDot * kDotsPerLine;      // 1,232
  static constexpr uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;  // 280,896

  // Picture geometry.
  static constexpr uint32_t kNativeWidth = 240;
  static constexpr uint32_t kNativeHeight = 160;
  static constexpr uint32_t kMaxSideMargin = 168;                                        // left, right
  static constexpr uint32_t kMaxVerticalMargin = 352;                                    // top, bottom
  static constexpr uint32_t kMaxWidth = kNativeWidth + 2 * kMaxSideMargin;               // 576
  static constexpr uint32_t kMaxHeight = kNativeHeight + 2 * kMaxVerticalMargin;         // 864
  static constexpr size_t kFramebufferBytes = size_t{kMaxWidth} * kMaxHeight * 3;        // 1,492,992
  static constexpr size_t kNativeFrameBytes = size_t{kNativeWidth} * kNativeHeight * 3;  // 115,200
  static constexpr size_t kSnapshotBytes = 23 + kNativeFrameBytes;                       // 115,223
  // I/O bytes copied into the per-line register block.
  static constexpr size_t kIoBlockBytes = 0x60;

  GbaPpu();
  ~GbaPpu();
  GbaPpu(const GbaPpu&) = delete;
  GbaPpu& operator=(const GbaPpu&) = delete;

  // Timing, latches and hooks to zero, both framebuffers filled with 0xFF,
  // the kept lines dropped. Margins and observer stay.
  void reset();

  // Clamps left/right to 168 and top/bottom to 352; a change clears the
  // latched flag and drops the kept lines. The framebuffers are not cleared.
  void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);

  // Advances timing by cycles and returns the union of the events passed
  // (kPpuEvent* bits). lyc is DISPSTAT bits 8-15.
  uint32_t tick(uint32_t cycles, uint16_t lyc);
  // Cycles until the next HBlank start or line end; at least 1.
  uint32_t cycles_until_next_event() const;

  // Renders visible line `line` (0..159) into the working framebuffer.
  // io: I/O register bytes from offset 0 (at least 0x60); vram 96 KiB;
  // oam 1 KiB; palette 1 KiB.
  //
  // With `changes` (the counters of the three memories passed) a row of the
  // view whose inputs are those it was last drawn from keeps its pixels:
  // the registers as latched for the line, the display control word, the
  // counters and the widescreen flags. A row is always drawn while a
  // foreign presentation hook, or (in the widened view) a widescreen
  // provider, is installed: their answers may change with nothing written.
  // Without `changes` every row is drawn. The working framebuffer must be
  // written only by this unit for the kept rows to stay right.
  void render_scanline(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                       const uint8_t* palette, const VideoMemoryGenerations* changes = nullptr);
  // Renders a whole frame from the current registers into out (at least
  // view_width() * view_height() * 3 bytes). Changes nothing here.
  void render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
              const uint8_t* palette) const;

  // A byte of BG2X/BG2Y (bg 2) or BG3X/BG3Y (bg 3) was written.
  void note_affine_reference_write(uint32_t bg, bool is_y);

  // Copies the working frame into the latched framebuffer.
  void mark_framebuffer_latched();
  // Renders a whole frame into the working framebuffer (dropping the kept
  // lines), then latches it.
  void latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                         const uint8_t* palette);
  // Takes the affine latches of source, then renders the line here.
  void render_presentation_scanline(const GbaPpu& source, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                    const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                                    const VideoMemoryGenerations* changes = nullptr);

  // "PPU0" payload.
  void serialize(gbakiln::debug::SnapshotWriter& w) const;
  // Reads a "PPU0" payload. A short payload loads zeros for what is missing
  // (a black native picture when the frame is incomplete) and shows in the
  // reader's ok flag. A payload whose line, dot, sub-dot or VCOUNT value is
  // out of range is rejected: returns false and leaves the unit unchanged.
  // A load drops the kept lines.
  bool deserialize(gbakiln::debug::SnapshotReader& r);

  // View geometry.
  uint32_t view_width() const { return kNativeWidth + margin_left + margin_right; }
  uint32_t view_height() const { return kNativeHeight + margin_top + margin_bottom; }
  size_t view_bytes() const { return size_t{view_width()} * view_height() * 3; }
  bool has_margins() const { return (margin_left | margin_right | margin_top | margin_bottom) != 0; }

  // Plain fields, read directly by the I/O block, the scheduler, the game
  // session and the debugging service.
  PpuObserver* observer = nullptr;
  uint32_t line = 0;            // 0..227
  uint32_t dot = 0;             // 0..307
  uint32_t sub_dot_cycles = 0;  // 0..3 after every tick
  uint16_t vcount = 0;
  uint64_t frame = 0;  // frames begun since construction
  // Both start all zero as pages the system hands out zeroed: a framebuffer
  // costs nothing beyond what the view touches until it is filled.
  struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], FreeBytes> framebuffer;          // working, kFramebufferBytes
  std::unique_ptr<uint8_t[], FreeBytes> latched_framebuffer;  // last complete frame, kFramebufferBytes
  bool latched = false;
  PpuAffineLatch bg2_affine;
  PpuAffineLatch bg3_affine;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
  PpuLineCacheStats line_cache;

 private:
  // Draws view row top + y (y from -top to 159 + bottom) unless its kept
  // inputs match.
  void draw_row(int32_t y, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                const uint8_t* palette, const VideoMemoryGenerations* changes);
  void drop_kept_lines();
  void render_rows(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                   const uint8_t* palette) const;

  // What each view row was last drawn from (kMaxHeight entries).
  std::unique_ptr<PpuLineKey[]> kept_;
};

}  // namespace gba
