// What colour emoji cost the launcher's UI thread: rendering one new emoji
// (what registering a sprite costs a frame, so it bounds how many a frame
// may take), scanning text for emoji runs, converting a chat line whose
// emoji are known, and drawing the whole flag atlas at build time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/screens/emoji_display.h"
#include "launcher/emoji_flag_sheet.h"

namespace {

std::string utf8(uint32_t cp) {
  return {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// One distinct emoji per iteration, at the pixel size of the argument.
void BM_EmojiRender(benchmark::State& state) {
  const int px = static_cast<int>(state.range(0));
  uint32_t cp = 0x1F600;
  for (auto _ : state) {
    const std::string e = utf8(cp);
    cp = cp == 0x1F64F ? 0x1F600 : cp + 1;
    EmojiBitmap b{};
    benchmark::DoNotOptimize(kiln_emoji_render(e.data(), 4, px, &b));
    kiln_emoji_free(&b);
  }
}
BENCHMARK(BM_EmojiRender)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

std::string chat_text(size_t bytes) {
  const std::string line = "gg everyone " + utf8(0x1F600) + " rematch? " + utf8(0x1F44D) + utf8(0x1F3FD) +
                           " see you at 8 \xE2\x9D\xA4\xEF\xB8\x8F\n";
  std::string s;
  while (s.size() < bytes) s += line;
  return s;
}

void BM_EmojiScan(benchmark::State& state) {
  const std::string text = chat_text(64 * 1024);
  for (auto _ : state) {
    int from = 0, start = 0, len = 0, runs = 0;
    while (kiln_emoji_scan(text.data(), static_cast<int>(text.size()), from, &start, &len)) {
      from = start + len;
      ++runs;
    }
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EmojiScan);

// A chat line whose three emoji are registered already: look-ups only.
void BM_EmojiDisplayLine(benchmark::State& state) {
  g_emoji_px = 16;
  std::string line = chat_text(1);
  line.pop_back();
  char out[640];
  emoji_display(line.c_str(), out, sizeof out);
  for (auto _ : state) benchmark::DoNotOptimize(emoji_display(line.c_str(), out, sizeof out));
  g_emoji_px = 0;
}
BENCHMARK(BM_EmojiDisplayLine);

void BM_FlagSheet(benchmark::State& state) {
  std::vector<uint8_t> rgba;
  int drawn = 0;
  for (auto _ : state) benchmark::DoNotOptimize(emoji_flag_sheet_build(48, 36, &rgba, &drawn));
  state.counters["flags"] = drawn;
}
BENCHMARK(BM_FlagSheet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
