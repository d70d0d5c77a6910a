// Compositing cost of a busy frame: four text layers, 128 objects, alpha
// blending. Reports frames per second of compositing alone (160 lines).
#include <benchmark/benchmark.h>

#include "tests/gba/ppu/scene_layers.h"

// Built over older trees too (for a before-and-after run): without change
// counters every row is drawn.
#if __has_include("gba/ppu_generations.h")
#include "gba/ppu_generations.h"
#define PPU_BENCH_CHANGES , &changes
#else
#define PPU_BENCH_CHANGES
#endif

namespace {

using ppu_test::Scene;

void frames_counter(benchmark::State& state) {
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Objects of sizes 0-1 (8x8 to 32x16) are the common case; sizes 0-3 (up
// to 64x64, double-size affine boxes to 128x128) make a worst case with
// over three screens' worth of object pixels.
void BM_NativeFrame(benchmark::State& state) {
  Scene s;
  ppu_test::busy_scene(s, 11, static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> fb(240 * 160 * 3);
  for (auto _ : state) {
    for (uint32_t y = 0; y < 160; ++y)
      gba::render_scanline_internal(fb.data(), y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    benchmark::DoNotOptimize(fb.data());
  }
  frames_counter(state);
}
BENCHMARK(BM_NativeFrame)->ArgName("max_obj_size")->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The same frame through the picture unit's per-line path (register copy,
// affine bookkeeping) and a latch at the end.
void BM_PpuFrameWithLatch(benchmark::State& state) {
  Scene s;
  ppu_test::busy_scene(s, 11, 1);
  gba::GbaPpu ppu;
  for (auto _ : state) {
    for (uint32_t y = 0; y < 160; ++y)
      ppu.render_scanline(y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    ppu.mark_framebuffer_latched();
    benchmark::DoNotOptimize(ppu.latched_framebuffer.get());
  }
  frames_counter(state);
}
BENCHMARK(BM_PpuFrameWithLatch)->Unit(benchmark::kMicrosecond);

// A busy frame drawn again and again: with nothing changed (the picture of a
// game that waits), or with every line changed (all four layers scroll by a
// pixel every frame).
void draw_busy_frame_again(benchmark::State& state, bool scroll) {
  Scene s;
  ppu_test::busy_scene(s, 11, 1);
  gba::GbaPpu ppu;
#if __has_include("gba/ppu_generations.h")
  const gba::VideoMemoryGenerations changes;
#endif
  uint16_t step = 0;
  for (auto _ : state) {
    ++step;
    if (scroll) {
      for (uint32_t n = 0; n < 4; ++n)
        s.scroll(n, static_cast<uint16_t>(step + 40 * n), static_cast<uint16_t>(step + n));
    }
    for (uint32_t y = 0; y < 160; ++y)
      ppu.render_scanline(y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data() PPU_BENCH_CHANGES);
    benchmark::DoNotOptimize(ppu.framebuffer.get());
  }
  frames_counter(state);
}
void BM_PpuFrameUnchanged(benchmark::State& state) { draw_busy_frame_again(state, false); }
BENCHMARK(BM_PpuFrameUnchanged)->Unit(benchmark::kMicrosecond);
void BM_PpuFrameScrolling(benchmark::State& state) { draw_busy_frame_again(state, true); }
BENCHMARK(BM_PpuFrameScrolling)->Unit(benchmark::kMicrosecond);

// A widened view: 60-pixel side margins, no hooks.
void BM_WideFrame(benchmark::State& state) {
  Scene s;
  ppu_test::busy_scene(s, 11, 1);
  gba::reset_widescreen_hooks_state();
  gba::GbaPpu ppu;
  ppu.set_view_margins(60, 60, 0, 0);
  for (auto _ : state) {
    for (uint32_t y = 0; y < 160; ++y)
      ppu.render_scanline(y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    benchmark::DoNotOptimize(ppu.framebuffer.get());
  }
  frames_counter(state);
}
BENCHMARK(BM_WideFrame)->Unit(benchmark::kMicrosecond);

// Backgrounds alone and objects alone, common object sizes.
void BM_LayersOnly(benchmark::State& state) {
  Scene s;
  ppu_test::busy_scene(s, 11, 1);
  s.dispcnt = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> fb(240 * 160 * 3);
  for (auto _ : state) {
    for (uint32_t y = 0; y < 160; ++y)
      gba::render_scanline_internal(fb.data(), y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    benchmark::DoNotOptimize(fb.data());
  }
  frames_counter(state);
}
BENCHMARK(BM_LayersOnly)->ArgName("dispcnt")->Arg(0x0000)->Arg(0x0F40)->Arg(0x1040)->Unit(benchmark::kMicrosecond);

// Timing alone: one frame of ticks at event granularity.
void BM_TickFrame(benchmark::State& state) {
  gba::GbaPpu ppu;
  for (auto _ : state) {
    for (int k = 0; k < 456; ++k) benchmark::DoNotOptimize(ppu.tick(ppu.cycles_until_next_event(), 100));
  }
  frames_counter(state);
}
BENCHMARK(BM_TickFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
