// Throughput of the image digests over a whole 64 MiB cartridge image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/crc32.h"
#include "base/sha1.h"

namespace {

// Built on the first call and kept until exit, so both benchmarks digest the same bytes. Each
// fetches it before its timing loop, which keeps the 67,108,864 generator steps out of the
// figures.
const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v(64u << 20);
    uint32_t x = 12345;
    for (auto& b : v) {
      x = x * 1103515245u + 12345u;
      // Bits 16 to 23 are used because the low bits of this generator repeat quickly: bit 0 merely
      // alternates.
      b = static_cast<uint8_t>(x >> 16);
    }
    return v;
  }();
  return img;
}

void BM_Sha1(benchmark::State& state) {
  const auto& img = image();
  for (auto _ : state) benchmark::DoNotOptimize(gba::sha1(img.data(), img.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

void BM_Crc32(benchmark::State& state) {
  const auto& img = image();
  for (auto _ : state) benchmark::DoNotOptimize(gba::crc32(img.data(), img.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

}  // namespace
