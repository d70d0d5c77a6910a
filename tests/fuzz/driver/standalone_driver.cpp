// Runs a fuzz target without libFuzzer: files named on the command line first,
// then a fixed-seed stream of random inputs and of truncations and bit flips
// of the earlier ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 3000;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fuzz driver: cannot read %s\n", argv[i]);
      return 2;
    }
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

  std::mt19937_64 rng(0x6b696c6eu);
  std::vector<uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    int kind = static_cast<int>(rng() % 4);
    if (kind == 0 || corpus.empty()) {
      // Sizes cluster on small values but reach a few hundred KiB.
      size_t n = (rng() % 8 == 0) ? rng() % (256 * 1024) : rng() % 4096;
      buf.resize(n);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    } else {
      buf = corpus[rng() % corpus.size()];
      if (kind == 1 && !buf.empty()) {
        buf.resize(rng() % buf.size());
      } else if (!buf.empty()) {
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) buf[rng() % buf.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
    if (buf.size() < 512 * 1024 && corpus.size() < 64 && rng() % 16 == 0) corpus.push_back(buf);
  }
  std::printf("fuzz driver: %ld inputs, no crash\n", runs);
  return 0;
}
