// Frames per second of the whole program, each workload run as the program
// itself (headless, over the benchmark cartridge or the demo), with the
// ratios that say whether waiting costs what halting costs.
//
//   speed_bench [seconds of steady running per measurement, default 2]
//               [build directory of an earlier version, measured beside
//                this one on the RAM routine]
//
// Steady frames per second leave start-up out: each workload runs for a few
// frames and for many more, and the difference in frames over the
// difference in time is the figure (fastest of three runs each, the
// workloads compared with each other taking turns). Start-up is the time of
// a one-frame run against one read and SHA-1 of the image in this process.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha1.h"
#include "platform/file_read.h"

extern char** environ;

namespace {

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Program {
  std::string exe, rom, bios;
};

struct Workload {
  std::string name;
  int mode;                                              // first byte of the battery save
  std::vector<std::pair<std::string, std::string>> env;  // set for the run
  const Program* program = nullptr;                      // another program than the one measured
};

std::string g_tmp;
constexpr long kWarm = 30;  // frames of the short run

bool write_save(const std::string& path, int mode) {
  std::vector<char> image(32768, 0);
  image[0] = static_cast<char>(mode);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(out);
}

// Runs the program for `frames` frames; the wall time in seconds, or a
// negative value when it could not run or failed.
double run_frames(const Program& program, const Workload& w, long frames) {
  const Program& p = w.program != nullptr ? *w.program : program;
  const std::string save = g_tmp + (w.mode >= 0 ? "/speed.sav" : "/game.sav");
  if (w.mode < 0) std::remove(save.c_str());  // the game starts from a blank save every run
  if (w.mode >= 0 && !write_save(save, w.mode)) return -1;
  std::vector<std::string> args = {p.exe,     "--rom",       p.rom,      "--bios",
                                   p.bios,    "--no-window", "--frames", std::to_string(frames),
                                   "--quiet", "--save",      save};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string key = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    const bool replaced = std::any_of(w.env.begin(), w.env.end(), [&](const auto& kv) { return kv.first == key; });
    const bool ours = key == "GBAKILN_FORCE_INTERP" || key == "GBAKILN_SELFHEAL_RECOMPILE" ||
                      key == "GBAKILN_RAM_OVERLAY_HEAL" || key == "GBAKILN_IDLE_ELISION" ||
                      key == "GBAKILN_HEAL_BACKEND" || key == "GBAKILN_HEAL_CACHE";
    if (!replaced && !ours) env_text.emplace_back(*e);
  }
  for (const auto& [k, v] : w.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double t0 = now_s();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, p.exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double t1 = now_s();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return t1 - t0;
}

// How many frames past the warm-up make a run `seconds` longer than the
// warm-up alone (at least 60). 0 on failure.
long calibrate(const Program& p, const Workload& w, double seconds, double* warm_time) {
  *warm_time = run_frames(p, w, kWarm);
  if (*warm_time < 0) return 0;
  long extra = 60;
  for (;;) {
    const double t = run_frames(p, w, kWarm + extra);
    if (t < 0) return 0;
    const double added = t - *warm_time;
    if (added >= seconds || extra >= 2'000'000) return extra;
    extra = added > 0.05 ? static_cast<long>(static_cast<double>(extra) * seconds * 1.1 / added) + 1 : extra * 8;
    extra = std::min(extra, 2'000'000L);
  }
}

// Steady frames per second (start-up excluded) of several workloads: extra
// frames over the time they add to a short run. The workloads take turns,
// three rounds of one short and one long run each, and each keeps its
// fastest short and fastest long run: a slow spell of the shared machine
// then falls on all of them alike rather than on one. 0 on failure.
std::vector<double> steady_fps(const Program& p, const std::vector<const Workload*>& ws, double seconds,
                               std::vector<long>* frames_used) {
  const size_t n = ws.size();
  std::vector<double> shortest(n, 1e30), longest(n, 1e30), fps(n, 0);
  std::vector<long> extra(n, 0);
  std::vector<bool> ok(n, true);
  for (size_t i = 0; i < n; ++i) {
    extra[i] = calibrate(p, *ws[i], seconds, &shortest[i]);
    ok[i] = extra[i] != 0;
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < n; ++i) {
      if (!ok[i]) continue;
      const double a = run_frames(p, *ws[i], kWarm);
      const double b = run_frames(p, *ws[i], kWarm + extra[i]);
      if (a < 0 || b < 0) {
        ok[i] = false;
        continue;
      }
      shortest[i] = std::min(shortest[i], a);
      longest[i] = std::min(longest[i], b);
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (ok[i] && longest[i] > shortest[i]) fps[i] = static_cast<double>(extra[i]) / (longest[i] - shortest[i]);
  *frames_used = extra;
  return fps;
}

std::string read_key(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

void print_ratio(const char* what, double num, double den, const char* goal) {
  if (num <= 0 || den <= 0) {
    std::printf("  %-52s n/a\n", what);
    return;
  }
  std::printf("  %-52s %7.2f   (goal %s)\n", what, num / den, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 2.0;
  char tmpl[] = "/tmp/speed_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("speed_bench: mkdtemp");
    return 1;
  }
  g_tmp = tmpl;
  const Program cart{SPEED_GAME, SPEED_ROM, SPEED_BIOS};

  const std::vector<std::pair<std::string, std::string>> interp = {{"GBAKILN_FORCE_INTERP", "1"}};
  // The recompiled workloads keep their modules in a cache of their own,
  // warm after the first run, as a player's is.
  const std::vector<std::pair<std::string, std::string>> heal = {
      {"GBAKILN_SELFHEAL_RECOMPILE", "1"}, {"GBAKILN_RAM_OVERLAY_HEAL", "1"}, {"GBAKILN_HEAL_CACHE", g_tmp + "/cache"}};
  const Workload halt{"halt (BIOS VBlank wait)", 0, {}};
  const Workload self{"b . in ROM, work in the interrupt handler", 1, {}};
  const Workload poll_if{"polling IF in ROM", 2, {}};
  const Workload poll_stat{"polling DISPSTAT in ROM", 3, {}};
  const Workload iwram{"IWRAM VCOUNT poll through the bridge", 4, {}};
  const Workload iwram_heal{"IWRAM VCOUNT poll, recompiled", 4, heal};
  const Workload rom_interp{"the same routine in ROM, forced interpretation", 5, interp};
  // With idle elision off every turn of the wait runs: the bridge's and the
  // recompiled code's own speed, which elision otherwise hides.
  const std::vector<std::pair<std::string, std::string>> no_idle = {{"GBAKILN_IDLE_ELISION", "0"}};
  std::vector<std::pair<std::string, std::string>> heal_no_idle = heal;
  heal_no_idle.emplace_back("GBAKILN_IDLE_ELISION", "0");
  std::vector<std::pair<std::string, std::string>> heal_tcc_no_idle = heal_no_idle;
  heal_tcc_no_idle.emplace_back("GBAKILN_HEAL_BACKEND", "tcc");
  const Workload iwram_every{"IWRAM poll through the bridge, every turn run", 4, no_idle};
  const Workload iwram_heal_every{"IWRAM poll recompiled, every turn run", 4, heal_no_idle};
  const Workload iwram_tcc_every{"IWRAM poll recompiled by tcc, every turn run", 4, heal_tcc_no_idle};
  const Workload rom_every{"the same routine in ROM, generated, every turn run", 5, no_idle};

  // An earlier version's program, over its own cartridge and BIOS, on the
  // RAM routine with every turn run.
  const std::string before_dir = argc > 2 ? argv[2] : "";
  const Program before{before_dir + "/bench/speed/bench_speed_game", before_dir + "/bench/speed/bench_speed_cart.gba",
                       before_dir + "/bios/gk_bios.bin"};
  std::vector<Workload> before_every;
  if (!before_dir.empty()) {
    for (const Workload* w : {&iwram_every, &iwram_heal_every, &iwram_tcc_every, &rom_every}) {
      Workload b = *w;
      b.name = "before: " + w->name;
      b.program = &before;
      before_every.push_back(b);
    }
  }

  std::printf("speed_bench: %s, %.1f s of steady running per measurement\n", SPEED_ROM, seconds);
  std::printf("steady frames per second:\n");
  struct Row {
    const Workload* w;
    double fps;
  };
  std::vector<Row> rows;
  // Halting and the three ways of waiting that are compared with it take
  // turns; the RAM routines take turns among themselves.
  std::vector<std::vector<const Workload*>> groups = {{&halt, &self, &poll_if, &poll_stat},
                                                      {&iwram, &iwram_heal, &rom_interp},
                                                      {&iwram_every, &iwram_heal_every, &iwram_tcc_every, &rom_every}};
  for (const Workload& w : before_every) groups.back().push_back(&w);
  for (const auto& group : groups) {
    std::vector<long> frames;
    const std::vector<double> fps = steady_fps(cart, group, seconds, &frames);
    for (size_t i = 0; i < group.size(); ++i) {
      rows.push_back({group[i], fps[i]});
      if (fps[i] > 0)
        std::printf("  %-52s %10.1f frames/s  (%ld frames)\n", group[i]->name.c_str(), fps[i], frames[i]);
      else
        std::printf("  %-52s failed\n", group[i]->name.c_str());
    }
    std::fflush(stdout);
  }
  auto fps_of = [&](const Workload& w) {
    for (const Row& r : rows)
      if (r.w == &w) return r.fps;
    return 0.0;
  };

  // Start-up: a one-frame run against one read and SHA-1 of the image, the
  // two taking turns so that a busy spell of the machine falls on both; the
  // fastest of ten each. The reference reads the image as the program does,
  // in one read of the whole file into a fresh buffer, and hashes it. The
  // buffer is fresh memory every time, as in a starting process: with the
  // allocator's threshold fixed, a buffer this large is mapped anew rather
  // than taken from pages an earlier round already touched.
  // With an earlier version given, its one-frame run takes its turn too.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  double startup = 1e9, hash = 1e9, before_startup = 1e9;
  std::vector<uint8_t> image;
  for (int i = 0; i < 10; ++i) {
    const double t = run_frames(cart, halt, 1);
    if (t >= 0) startup = std::min(startup, t);
    if (!before_dir.empty()) {
      Workload b = halt;
      b.program = &before;
      const double tb = run_frames(cart, b, 1);
      if (tb >= 0) before_startup = std::min(before_startup, tb);
    }
    std::vector<uint8_t>().swap(image);
    const double t0 = now_s();
    if (!platform::read_regular_file(cart.rom, platform::kMaxImageBytes, image) || image.empty()) return 1;
    const gba::Sha1Digest d = gba::sha1(image.data(), image.size());
    const double t1 = now_s();
    if (d.hex().empty()) return 1;
    hash = std::min(hash, t1 - t0);
  }
  // SHA-1 throughput of both block functions over the image in memory.
  auto throughput = [&image](gba::Sha1Digest (*fn)(const void*, uint64_t), gba::Sha1Digest* out) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const double t0 = now_s();
      *out = fn(image.data(), image.size());
      best = std::min(best, now_s() - t0);
    }
    return static_cast<double>(image.size()) / best / 1e6;
  };
  gba::Sha1Digest fast, portable;
  const double fast_mbs = throughput(&gba::sha1, &fast);
  const double portable_mbs = throughput(&gba::sha1_portable, &portable);
  // The RAM routine's overlays compile on the game thread when the routine
  // first runs: a short run with an empty cache against the same run with
  // the modules cached, fastest of five each.
  std::printf("first compile of the RAM routine's overlays (a stall of the game thread):\n");
  std::vector<std::pair<std::string, const Program*>> programs = {{"", nullptr}};
  if (!before_dir.empty()) programs.push_back({"before: ", &before});
  for (const auto& [label, program] : programs) {
    for (const Workload* w : {&iwram_heal_every, &iwram_tcc_every}) {
      Workload cold = *w, warm = *w;
      cold.program = warm.program = program;
      const std::string cold_dir = g_tmp + "/cold", warm_dir = g_tmp + "/warm";
      std::error_code ec;
      std::filesystem::remove_all(warm_dir, ec);
      for (auto& [key, value] : cold.env)
        if (key == "GBAKILN_HEAL_CACHE") value = cold_dir;
      for (auto& [key, value] : warm.env)
        if (key == "GBAKILN_HEAL_CACHE") value = warm_dir;
      double t_cold = 1e9, t_warm = 1e9;
      bool ok = run_frames(cart, warm, kWarm) >= 0;
      for (int i = 0; i < 5 && ok; ++i) {
        std::filesystem::remove_all(cold_dir, ec);
        const double c = run_frames(cart, cold, kWarm);
        const double h = run_frames(cart, warm, kWarm);
        ok = c >= 0 && h >= 0;
        t_cold = std::min(t_cold, c);
        t_warm = std::min(t_warm, h);
      }
      std::filesystem::remove_all(cold_dir, ec);
      std::filesystem::remove_all(warm_dir, ec);
      const std::string what = label + (w == &iwram_tcc_every ? "compiled by tcc" : "compiled by the chosen backend");
      if (ok)
        std::printf("  %-52s %10.1f ms  (%.1f against %.1f ms)\n", what.c_str(), (t_cold - t_warm) * 1e3, t_cold * 1e3,
                    t_warm * 1e3);
      else
        std::printf("  %-52s failed\n", what.c_str());
    }
  }
  std::fflush(stdout);

  std::printf("start-up:\n");
  std::printf("  %-52s %10.1f ms\n", "program, one frame, to exit", startup * 1e3);
  std::printf("  %-52s %10.1f ms\n", "one read and SHA-1 of the image", hash * 1e3);
  if (!before_dir.empty()) {
    if (before_startup < 1e9)
      std::printf("  %-52s %10.1f ms\n", "before: program, one frame, to exit", before_startup * 1e3);
    else
      std::printf("  %-52s failed\n", "before: program, one frame, to exit");
  }
  std::printf("  %-52s %10.0f MB/s%s\n",
              gba::sha1_uses_processor_extensions() ? "SHA-1, processor's SHA extensions"
                                                    : "SHA-1 (no SHA extensions here: portable)",
              fast_mbs, fast.bytes == portable.bytes ? "" : "  DIGESTS DIFFER");
  std::printf("  %-52s %10.0f MB/s\n", "SHA-1, portable", portable_mbs);

  std::printf("ratios:\n");
  print_ratio("b . / halt", fps_of(self), fps_of(halt), ">= 0.7");
  print_ratio("IF polling / halt", fps_of(poll_if), fps_of(halt), ">= 0.7");
  print_ratio("DISPSTAT polling / halt", fps_of(poll_stat), fps_of(halt), ">= 0.7");
  print_ratio("IWRAM bridge / ROM routine interpreted", fps_of(iwram), fps_of(rom_interp), ">= 1.0");
  print_ratio("IWRAM recompiled / IWRAM bridge", fps_of(iwram_heal), fps_of(iwram), ">= 5");
  print_ratio("the same, every turn run", fps_of(iwram_heal_every), fps_of(iwram_every), ">= 5");
  print_ratio("IWRAM recompiled / ROM generated, every turn run", fps_of(iwram_heal_every), fps_of(rom_every),
              ">= 0.8");
  print_ratio("the same, recompiled by tcc", fps_of(iwram_tcc_every), fps_of(rom_every), ">= 0.8");
  if (!before_every.empty()) {
    print_ratio("before: IWRAM recompiled / ROM generated", fps_of(before_every[1]), fps_of(before_every[3]), ">= 0.8");
    print_ratio("before: the same, recompiled by tcc", fps_of(before_every[2]), fps_of(before_every[3]), ">= 0.8");
  }
  print_ratio("start-up / (read + SHA-1)", startup, hash, "<= 1.3, and start-up <= 25 ms");
  if (!before_dir.empty()) print_ratio("before: start-up / (read + SHA-1)", before_startup, hash, "<= 1.3");
  std::fflush(stdout);

  // The demo game, when the program is built over it.
  const std::string images = std::string(SPEED_BUILD_DIR) + "/ThornwickEmberfallKiln.images";
  const Program demo{std::string(SPEED_BUILD_DIR) + "/ThornwickEmberfallKiln", read_key(images, "rom"),
                     read_key(images, "bios")};
  if (!demo.rom.empty() && access(demo.exe.c_str(), X_OK) == 0) {
    const Workload game{"the program's own game", -1, {}};
    std::vector<long> frames;
    const double fps = steady_fps(demo, {&game}, seconds, &frames)[0];
    std::printf("demo (%s):\n  %-52s %10.1f frames/s  (%ld frames)\n", demo.rom.c_str(), "steady", fps, frames[0]);
  } else {
    std::printf("demo: %s not built\n", demo.exe.c_str());
  }
  std::fflush(stdout);
#ifdef SPEED_PPU_BENCH
  std::printf("compositor (ppu_bench):\n");
  std::fflush(stdout);
  const std::string cmd = std::string(SPEED_PPU_BENCH) + " --benchmark_min_time=0.5 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) std::printf("  ppu_bench failed\n");
#endif
  std::error_code ec;
  std::filesystem::remove_all(g_tmp, ec);
  return 0;
}
