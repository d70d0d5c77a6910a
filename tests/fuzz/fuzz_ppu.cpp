// Picture unit: arbitrary "PPU0" payloads, then timing; arbitrary register
// blocks, OAM, palette and video memory through both compositors.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/ppu.h"
#include "gba/ppu_compositor.h"
#include "gba/ppu_wide.h"

namespace {

void fuzz_snapshot(const uint8_t* data, size_t size) {
  static gba::GbaPpu ppu;  // the framebuffers are large: allocate once
  ppu.reset();
  const uint8_t m = size > 0 ? data[0] : 0;
  // Four two-bit fields, lowest first: 0x1B gives 180, 120, 120 and 0. Bytes with both top bits
  // set go to the compositor instead, so the last value is at most 240 here.
  ppu.set_view_margins((m & 3) * 60, ((m >> 2) & 3) * 60, ((m >> 4) & 3) * 120, (m >> 6) * 120);
  gbakiln::debug::SnapshotReader r(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  // The result is not looked at, because the ranges checked next must hold after a refused payload
  // as well as an accepted one.
  ppu.deserialize(r);
  if (ppu.line >= 228 || ppu.dot >= 308 || ppu.sub_dot_cycles >= 4 || ppu.vcount >= 228) __builtin_trap();
  gbakiln::debug::SnapshotWriter w;
  ppu.serialize(w);
  if (w.size() != gba::GbaPpu::kSnapshotBytes) __builtin_trap();
  uint32_t ev = 0;
  // Jumps from event to event, and the count is capped so that a restored state which never
  // reaches VBlank traps below and does not loop forever.
  for (int k = 0; k < 1000 && !(ev & gba::kPpuEventVBlank); ++k) ev |= ppu.tick(ppu.cycles_until_next_event(), 0);
  if (!(ev & gba::kPpuEventVBlank)) __builtin_trap();
  ppu.mark_framebuffer_latched();
}

// Replaces the map entry by bits 16 to 31 of a 32-bit product, so the result depends on the entry
// alone: 1 becomes 0x9E37 and 0 stays 0.
int scrambled_entry(unsigned, int, int, uint16_t* e) {
  *e = static_cast<uint16_t>((*e * 2654435761u) >> 16);
  return 1;
}

void fuzz_compositor(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> io(0x400), vram(0x18000), oam(0x400), pal(0x400);
  static std::vector<uint8_t> fb(gba::GbaPpu::kFramebufferBytes);
  std::memset(io.data(), 0, io.size());
  std::memset(oam.data(), 0, oam.size());
  // Input layout: dispcnt (2), line (1), margins (2), io 0x60, OAM, palette, then VRAM.
  size_t at = 1;
  // Copies what is left of the input, up to n bytes, and leaves the rest of dst alone. The
  // position never passes the end, so later calls on a used-up input copy nothing.
  auto take = [&](uint8_t* dst, size_t n) {
    const size_t k = at < size ? (size - at < n ? size - at : n) : 0;
    if (k) std::memcpy(dst, data + at, k);
    at += k;
  };
  uint8_t head[5] = {};
  take(head, sizeof head);
  take(io.data(), 0x60);
  take(oam.data(), oam.size());
  take(pal.data(), pal.size());
  // Video memory repeats the rest of the input so that tiles and maps see it.
  if (at < size) {
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = data[at + i % (size - at)];
  } else {
    std::memset(vram.data(), 0x11, vram.size());
  }
  const uint16_t dispcnt = static_cast<uint16_t>(head[0] | (head[1] << 8));
  const uint32_t line = head[2] % 170;
  gba::render_scanline_internal(fb.data(), line, dispcnt, io.data(), vram.data(), oam.data(), pal.data());
  // Each margin is 0 to 168, which keeps the width between 240 and 576.
  const uint32_t left = head[3] % 169, right = head[4] % 169;
  const uint32_t width = 240 + left + right;
  const int32_t wline = static_cast<int32_t>(head[2]) - 40;  // -40 .. 215
  g_ws_authored_margin_layers = head[3] & 1;
  g_ws_tilemap_provider = (head[4] & 1) ? scrambled_entry : nullptr;
  gba::render_scanline_wide(fb.data(), wline, dispcnt, io.data(), vram.data(), oam.data(), pal.data(), width, left, 40);
  // The two globals set above outlive this call, so they are reset before the next input runs.
  gba::reset_widescreen_hooks_state();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 0x80) && (data[0] & 0x40))
    fuzz_compositor(data, size);
  else
    fuzz_snapshot(data, size);
  return 0;
}
