// The game in its window for 1,200 frames on the display this runs on (the
// bench target starts it under a virtual X server): frames per second and
// the 99th-percentile frame-to-frame interval from the window's presentation
// cadence record, and the program's CPU time per frame.
//   window_bench PROGRAM ROM BIOS WORK_DIR
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: window_bench PROGRAM ROM BIOS WORK_DIR\n");
    return 2;
  }
  const std::string dir = argv[4];
  const std::string csv = dir + "/cadence.csv";
  const std::string frames = "1200";
  std::remove(csv.c_str());
  setenv("GBAKILN_PRESENT_CADENCE", "1", 1);
  setenv("GBAKILN_PRESENT_CADENCE_DUMP", csv.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string log = dir + "/window_bench.log";
    if (FILE* f = std::freopen(log.c_str(), "w", stdout)) (void)f;
    dup2(fileno(stdout), 2);
    const std::string save = dir + "/window_bench.sav";
    execl(argv[1], argv[1], "--rom", argv[2], "--bios", argv[3], "--save", save.c_str(), "--window", "--frames",
          frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "window_bench: the program failed (see %s/window_bench.log)\n", dir.c_str());
    return 1;
  }
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<double> gaps;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string idx, t, gap;
    std::getline(ss, idx, ',');
    std::getline(ss, t, ',');
    std::getline(ss, gap, ',');
    const double g = std::atof(gap.c_str());
    if (g > 0) gaps.push_back(g);
  }
  if (gaps.size() < 100) {
    std::fprintf(stderr, "window_bench: no cadence record in %s\n", csv.c_str());
    return 1;
  }
  double sum = 0;
  for (double g : gaps) sum += g;
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  const double p50 = sorted[sorted.size() / 2];
  const double p99 = sorted[static_cast<size_t>((sorted.size() - 1) * 0.99)];
  const double cpu_s =
      usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  const double n = gaps.size() + 1;
  std::printf("window: %zu presents of %s frames\n", gaps.size() + 1, frames.c_str());
  std::printf("  frames per second %.3f (handheld: 59.727)\n", gaps.size() * 1e6 / sum);
  std::printf("  frame-to-frame interval: median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n", p50 / 1000,
              p99 / 1000, sorted.back() / 1000);
  std::printf("  CPU time per frame %.2f ms (%.2f s user+system over %.0f frames)\n", cpu_s * 1000 / n, cpu_s, n);
  return 0;
}
