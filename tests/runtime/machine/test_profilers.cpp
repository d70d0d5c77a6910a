// The scheduler's developer aids, whose switches a process reads once at
// start: the PC sampling profiler with its live and exit histograms, the
// cycle probe, and the exit reports of the scanline phase timer and of
// idle-loop elision. Each case runs this test program again as a child with
// the switches in its environment and reads what the child printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gba/machine.h"
#include "platform/process.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"
#include "tests/support/switch_env.h"

namespace {

// The machine stays published until the process ends, so that the exit
// reports see it (it is destroyed after the exit handlers that the runtime
// registers while it is published).
gba::Machine& published_machine() {
  static gba::Machine machine;
  static const bool published = [] {
    gbakiln::set_active_machine(&machine);
    runtime_init(&machine.bus);
    runtime_resync_horizon();
    return true;
  }();
  (void)published;
  return machine;
}

const GbaCodeSymbol kSymbols[] = {{0x08000120, 0, "probe_fn"}};

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Run by the parent below, once per case; PROFILER_CHILD_CASE names it.
TEST(ProfilerChild, DISABLED_Run) {
  const char* which = std::getenv("PROFILER_CHILD_CASE");
  ASSERT_NE(which, nullptr);
  const std::string c = which;
  g_cpu.cpsr = ARM_MODE_SYS;
  g_cpu.R[15] = 0x08000123;
  if (c == "frame") {
    // One frame: 160 rendered lines.
    published_machine();
    for (int i = 0; i < 281; ++i) runtime_tick(1000);
  } else if (c == "idle") {
    // Three equal arrivals 6 cycles apart, 1,000 cycles before an event.
    runtime_idle_backedge(0x08000100);
    g_runtime_cycles += 6;
    runtime_idle_backedge(0x08000100);
    g_runtime_cycles += 6;
    gbakiln::set_event_budget(1000);
    runtime_idle_backedge(0x08000100);
  } else if (c == "probe") {
    published_machine();
    for (int i = 0; i < 6; ++i) {
      if (g_runtime_cycles == 150) bus_write_u16(0x04000102, 0);  // TM0CNT_H: a re-synchronisation
      runtime_tick(50);
    }
  } else if (c == "sample") {
    gba_symbol_register_cart(kSymbols, 1);
    published_machine();
    // Without the switch no sampler runs; with it the child runs until the
    // sampler has written its first live report into the child's log, a
    // minute at most.
    if (!std::getenv("GBAKILN_SAMPLE")) {
      EXPECT_FALSE(gbakiln::sampler_running());
      return;
    }
    const char* log = std::getenv("PROFILER_CHILD_LOG");
    ASSERT_NE(log, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_text(log).find("[sample] live samples=") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no live sampler report within a minute";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Runs the child case with the given switches; its standard error.
std::string run_child(const std::string& which, const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string dir = std::string(MACHINE_TMP) + "/profilers";
  std::filesystem::create_directories(dir);
  const std::string log = dir + "/" + which + ".log";
  gktest::set_env("PROFILER_CHILD_CASE", which.c_str());
  gktest::set_env("PROFILER_CHILD_LOG", log.c_str());
  for (const auto& [k, v] : env) gktest::set_env(k.c_str(), v.c_str());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  const platform::ProcessResult pr = platform::run_process(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=ProfilerChild.DISABLED_Run"}, log, 60000);
  for (const auto& [k, v] : env) gktest::unset_env(k.c_str());
  gktest::unset_env("PROFILER_CHILD_CASE");
  gktest::unset_env("PROFILER_CHILD_LOG");
  const std::string out = read_text(log);
  EXPECT_EQ(pr.exit_code, 0) << out;
  return out;
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(Profilers, PhaseReportAtExit) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{"", true}, Case{"1", true}, Case{"0", false}}) {
    SCOPED_TRACE(std::string("GBAKILN_PHASE_PROF=\"") + c.value + "\"");
    const std::string out = run_child("frame", {{"GBAKILN_PHASE_PROF", c.value}});
    EXPECT_EQ(has(out, "[phase] render_scanline: "), c.on) << out;
    if (c.on) {
      EXPECT_TRUE(has(out, " ns over 160 calls (avg ")) << out;
      EXPECT_TRUE(has(out, " ns/call)\n")) << out;
    }
  }
}

TEST(Profilers, IdleReportAtExit) {
  EXPECT_TRUE(
      has(run_child("idle", {}), "[idle] elided 166 loop iterations (996 cycles) over 1 skip ops across 1 site(s)\n"));
  EXPECT_FALSE(has(run_child("idle", {{"GBAKILN_IDLE_ELISION", "0"}}), "[idle]"));
}

// Only charges that start inside the window are reported, with the label,
// the execution phase, the cycles added and the clock before and after.
TEST(Profilers, CycleProbeReportsItsWindow) {
  const std::string out = run_child("probe", {{"GBAKILN_CYC_LO", "100"}, {"GBAKILN_CYC_HI", "200"}});
  const char* const kWant =
      "[cycprobe] tick         [gen] +50  clk=100->150  pc=08000123 cpsr=0000001f\n"
      "[cycprobe] resync       [gen] +0  clk=150->150  pc=08000123 cpsr=0000001f\n"
      "[cycprobe] tick         [gen] +50  clk=150->200  pc=08000123 cpsr=0000001f\n"
      "[cycprobe] tick         [gen] +50  clk=200->250  pc=08000123 cpsr=0000001f\n";
  EXPECT_TRUE(has(out, kWant)) << out;
  EXPECT_FALSE(has(out, "clk=50->100")) << out;
  EXPECT_FALSE(has(out, "clk=250->300")) << out;
  EXPECT_FALSE(has(run_child("probe", {{"GBAKILN_CYC_LO", "100"}}), "[cycprobe]"));
}

// The sampler reads R15 of the running guest from its own thread: a live
// histogram every second, and one at exit, named by the symbol table.
TEST(Profilers, SamplerHistograms) {
  const std::string out = run_child("sample", {{"GBAKILN_SAMPLE", "0"}, {"GBAKILN_SAMPLE_LIVE_SECONDS", "1"}});
  EXPECT_TRUE(has(out, "[sample] live samples=")) << out;
  const size_t exit_at = out.find("[sample] exit samples=");
  ASSERT_NE(exit_at, std::string::npos) << out;
  const std::string exit_report = out.substr(exit_at);
  EXPECT_TRUE(has(exit_report, " current_pc=0x08000123 cpsr=0x0000001F cycles=0 ppu_frame=0 vcount=0\n")) << out;
  EXPECT_TRUE(has(exit_report, "  0x08000123 <probe_fn+0x3>  100.00%  (")) << out;
  EXPECT_FALSE(has(run_child("sample", {}), "[sample]"));
}

}  // namespace
