// The game in its window on the display this runs on (the bench target
// starts it under a virtual X server), playing and paused.
// Playing, 1,200 frames: frames per second and the 99th-percentile
// frame-to-frame interval from the window's presentation cadence record, and
// the program's CPU time per frame.
// Paused (Shift+P pressed on the X keyboard after two seconds of play, again
// seven seconds later): presents per second while paused, counted from the
// cadence record, and the share of one core the program uses, read from its
// process times over four quiet seconds of the pause.
// With a second program (an older build, say) both are measured in the same
// run, the second first, and printed one after the other.
//   window_bench PROGRAM ROM BIOS WORK_DIR [BASELINE_PROGRAM]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  std::string program, rom, bios, dir;
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The program with the cadence record on and its output in dir/LOG.
pid_t start(const Target& t, const std::string& csv, const std::string& log, const std::string& frames) {
  std::remove(csv.c_str());
  setenv("GBAKILN_PRESENT_CADENCE", "1", 1);
  setenv("GBAKILN_PRESENT_CADENCE_DUMP", csv.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::fflush(stdout);  // or the child writes the figures printed so far again
  const pid_t pid = fork();
  if (pid == 0) {
    if (FILE* f = std::freopen(log.c_str(), "w", stdout)) (void)f;
    dup2(fileno(stdout), 2);
    const std::string save = t.dir + "/window_bench.sav";
    execl(t.program.c_str(), t.program.c_str(), "--rom", t.rom.c_str(), "--bios", t.bios.c_str(), "--save",
          save.c_str(), "--window", "--frames", frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool finished_ok(pid_t pid, rusage* usage) {
  int status = 0;
  rusage local{};
  return pid > 0 && wait4(pid, &status, 0, usage ? usage : &local) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The gaps column of the cadence record (microseconds, the first present
// has none), and the number of presents in it.
std::vector<double> read_gaps(const std::string& csv, size_t& presents) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<double> gaps;
  presents = 0;
  while (std::getline(in, line)) {
    ++presents;
    std::istringstream ss(line);
    std::string idx, t, gap;
    std::getline(ss, idx, ',');
    std::getline(ss, t, ',');
    std::getline(ss, gap, ',');
    const double g = std::atof(gap.c_str());
    if (g > 0) gaps.push_back(g);
  }
  return gaps;
}

double cpu_seconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// User plus system time of a running process, from /proc.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream ss(text.substr(paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && ss >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int xdotool(const std::string& args) {
  return std::system(("timeout 20 xdotool " + args + " >/dev/null 2>&1").c_str());
}

bool measure_playing(const Target& t) {
  const std::string csv = t.dir + "/cadence.csv";
  const std::string frames = "1200";
  const auto began = Clock::now();
  const pid_t pid = start(t, csv, t.dir + "/window_bench.log", frames);
  rusage usage{};
  if (!finished_ok(pid, &usage)) {
    std::fprintf(stderr, "window_bench: the program failed (see %s/window_bench.log)\n", t.dir.c_str());
    return false;
  }
  const double wall = seconds_between(began, Clock::now());
  size_t presents = 0;
  std::vector<double> gaps = read_gaps(csv, presents);
  if (gaps.size() < 100) {
    std::fprintf(stderr, "window_bench: no cadence record in %s\n", csv.c_str());
    return false;
  }
  double sum = 0;
  for (double g : gaps) sum += g;
  std::sort(gaps.begin(), gaps.end());
  const double p50 = gaps[gaps.size() / 2];
  const double p99 = gaps[static_cast<size_t>((gaps.size() - 1) * 0.99)];
  const double cpu_s = cpu_seconds(usage);
  const double n = static_cast<double>(presents);
  std::printf("  playing: %zu presents of %s frames\n", presents, frames.c_str());
  std::printf("    frames per second %.3f (handheld: 59.727)\n", (gaps.size()) * 1e6 / sum);
  std::printf("    frame-to-frame interval: median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n", p50 / 1000,
              p99 / 1000, gaps.back() / 1000);
  std::printf("    CPU time per frame %.2f ms (%.2f s user+system over %.0f frames), %.1f %% of a core\n",
              cpu_s * 1000 / n, cpu_s, n, cpu_s * 100 / wall);
  return true;
}

bool measure_paused(const Target& t) {
  const std::string csv = t.dir + "/cadence_paused.csv";
  const std::string log = t.dir + "/window_bench_paused.log";
  const int frames = 600;
  const pid_t pid = start(t, csv, log, std::to_string(frames));
  if (xdotool("search --sync --class ThornwickEmberfallKiln windowfocus --sync") != 0) {
    std::fprintf(stderr, "window_bench: the game window did not appear (see %s)\n", log.c_str());
    kill(pid, SIGKILL);
    finished_ok(pid, nullptr);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  xdotool("key shift+p");
  const auto paused = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = process_cpu_seconds(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double cpu1 = process_cpu_seconds(pid);
  const double quiet = seconds_between(t0, Clock::now());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int status = 0;
  const bool ended_early = waitpid(pid, &status, WNOHANG) == pid;
  xdotool("key shift+p");
  const double pause_s = seconds_between(paused, Clock::now());
  if (ended_early || !finished_ok(pid, nullptr)) {
    std::fprintf(stderr, "window_bench: the paused run %s (see %s)\n",
                 ended_early ? "ended before it was resumed: the pause key did not arrive" : "failed", log.c_str());
    return false;
  }
  size_t presents = 0;
  read_gaps(csv, presents);
  const double extra = presents > static_cast<size_t>(frames) ? static_cast<double>(presents - frames) : 0.0;
  std::printf("  paused, no events: %.1f presents per second (%.0f presents over %.1f s), %.1f %% of a core\n",
              extra / pause_s, extra, pause_s, (cpu1 - cpu0) * 100 / quiet);
  return true;
}

bool measure(const char* label, const Target& t) {
  std::printf("window (%s: %s)\n", label, t.program.c_str());
  std::fflush(stdout);
  const bool ok = measure_playing(t) && measure_paused(t);
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: window_bench PROGRAM ROM BIOS WORK_DIR [BASELINE_PROGRAM]\n");
    return 2;
  }
  const Target now{argv[1], argv[2], argv[3], argv[4]};
  if (argc > 5 && !measure("baseline", Target{argv[5], argv[2], argv[3], argv[4]})) return 1;
  return measure(argc > 5 ? "this build" : "program", now) ? 0 : 1;
}
