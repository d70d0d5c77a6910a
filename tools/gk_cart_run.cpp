// gk_cart_run: runs a self-checking cartridge on the reference interpreter.
//
//   gk_cart_run IMAGE [--max-steps N]
//
// Prints "result=0x........" and exits 0 when the cartridge stored the pass
// word and halted, 1 otherwise (a failing case number, a step limit, an
// instruction the interpreter refused, or a bad image).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/cart_runner.h"

int main(int argc, char** argv) {
  std::string path;
  uint64_t max_steps = gktest::kCartDefaultSteps;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--max-steps") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "gk_cart_run: missing value after --max-steps\n");
        return 1;
      }
      const char* v = argv[++i];
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(v, &end, 0);
      if (errno != 0 || end == v || *end != '\0' || n == 0 || v[0] == '-') {
        std::fprintf(stderr, "gk_cart_run: bad step count \"%s\"\n", v);
        return 1;
      }
      max_steps = n;
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      std::fprintf(stderr, "usage: gk_cart_run IMAGE [--max-steps N]\n");
      return 1;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: gk_cart_run IMAGE [--max-steps N]\n");
    return 1;
  }
  gktest::CartRun run = gktest::run_cart_file(path, max_steps);
  if (!run.error.empty()) std::fprintf(stderr, "gk_cart_run: %s\n", run.error.c_str());
  if (!run.passed())
    std::fprintf(stderr, "gk_cart_run: stopped at 0x%08X after %llu steps\n", run.pc,
                 static_cast<unsigned long long>(run.steps));
  std::printf("result=0x%08X\n", run.result);
  return run.passed() ? 0 : 1;
}
