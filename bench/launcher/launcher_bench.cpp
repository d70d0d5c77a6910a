// What picking the game image costs the launcher's UI thread: selecting an
// 8 MiB image reads it whole and digests it (CRC-32 always, SHA-1 for this
// game's expectation), and SHA-256 alone for hosts that expect it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model.h"

namespace {

constexpr size_t kImage = 8u << 20;

// The seed is fixed, so each call returns the same 8,388,608 bytes and the figures of two runs
// compare.
std::vector<uint8_t> make_image() {
  std::vector<uint8_t> v(kImage);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// The file is written on the first call, and later calls return the same path. The process id in
// the name keeps two runs at once from sharing a file.
const std::string& image_file() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("gk_launcher_bench_" + std::to_string(::getpid()) + ".gba"))
            .string();
    const auto data = make_image();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

void BM_SelectRom8MiB(benchmark::State& state) {
  static const char* const kSha1[] = {"0000000000000000000000000000000000000000"};
  LauncherProfile p;
  // Fields not assigned below must read as zero or null.
  std::memset(&p, 0, sizeof p);
  p.system_name = "GAME BOY ADVANCE";
  p.expected_sha1 = kSha1;
  p.expected_sha1_count = 1;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &p, nullptr);
  // One model serves all iterations, so each selection after the first replaces an earlier one.
  for (auto _ : state) benchmark::DoNotOptimize(launcher_model_set_rom(m.get(), image_file().c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}
BENCHMARK(BM_SelectRom8MiB)->Unit(benchmark::kMillisecond);

// Digests a buffer already in memory, so unlike the selection benchmark its figure has no file
// reading in it.
void BM_Sha256_8MiB(benchmark::State& state) {
  const auto data = make_image();
  uint8_t out[32];
  for (auto _ : state) {
    kilnui_sha256_compute(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}
BENCHMARK(BM_Sha256_8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the temporary image can be deleted once the
// benchmarks have finished with it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(image_file().c_str());
  return 0;
}
