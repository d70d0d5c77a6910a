// The launcher screens on the virtual X server's software OpenGL: the time
// from the call to the first presented frame, the CPU time of a dashboard
// frame, and the CPU the launcher burns while it sits idle for 10 seconds.
// Run it under a virtual X server:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/launcher/launcher_screens_bench
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "tests/support/switch_env.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Run {
  double wall, cpu;
};

Run run(const char* script) {
  gktest::set_env("HWY_SCRIPT", script);
  LauncherProfile p;
  std::memset(&p, 0, sizeof p);
  p.title = "Thornwick: Emberfall";
  p.system_name = "GAME BOY ADVANCE";
  p.console_tag = "gba";
  p.system_panel_offered = 1;
  p.screen_kind_offered = 1;
  LauncherSettings s;
  std::memset(&s, 0, sizeof s);
  s.window_scale = 3;
  s.volume = 80;
  char out[512];
  const double w0 = now(), c0 = cpu_seconds();
  kiln_launcher_run_window("bench", &s, &p, ".", nullptr, out, sizeof out);
  return Run{now() - w0, cpu_seconds() - c0};
}

}  // namespace

int main() {
  // The launcher writes its binding files into the working folder.
  char tmpl[] = "/tmp/launcher_screens_bench_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  kiln_launcher_set_preserve_sdl(1);
  gktest::set_env("HWY_TEST_HIDDEN", "1");
  // The first run also loads the GL driver; the figures come from the runs
  // after it.
  run("quit");
  const Run one = run("quit");
  std::printf("start to first frame (window, fonts, one frame, close): %.1f ms\n", one.wall * 1000);
  // Frames driven by a script of waits never block on input, so the CPU
  // time per frame is the cost of drawing the dashboard.
  const Run many = run("size:1280x800;wait:600");
  std::printf("dashboard frame: %.2f ms CPU, %.2f ms wall per frame (600 frames)\n", (many.cpu - one.cpu) / 600 * 1000,
              (many.wall - one.wall) / 600 * 1000);
  // Idle: no script and no input; the frame limit ends the run after about
  // 10 seconds of waits.
  gktest::unset_env("HWY_SCRIPT");
  gktest::set_env("HWY_SMOKE_FRAMES", "42");
  LauncherProfile p;
  std::memset(&p, 0, sizeof p);
  p.title = "idle";
  p.console_tag = "gba";
  LauncherSettings s;
  std::memset(&s, 0, sizeof s);
  char out[512];
  const double w0 = now(), c0 = cpu_seconds();
  kiln_launcher_run_window("idle", &s, &p, ".", nullptr, out, sizeof out);
  const double wall = now() - w0, cpu = cpu_seconds() - c0;
  std::printf("idle: %.1f s of CPU over %.1f s (%.0f %% of one core)\n", cpu, wall, 100 * cpu / wall);
  return 0;
}
