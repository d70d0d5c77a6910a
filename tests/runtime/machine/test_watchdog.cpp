// The hang watchdog: progress rules and its report files, written once.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine_fixture.h"

namespace machine_test {
namespace {

// Runs HangWatchdog on a clock that the tests set by hand, and checks when it trips and which
// report files it leaves in the working directory. The fixture moves the process into a temporary
// directory, because the reports are looked up by bare file name. A test sets g_fake_ns and the
// guest state first, then polls a whole window so that the new time gets read; the clock stands
// still while the window runs.
uint64_t g_fake_ns = 0;
uint64_t fake_clock() { return g_fake_ns; }

class Watchdog : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_fake_ns = 0;
    // The process id keeps test processes that run side by side out of one another's directory.
    dir_ = std::filesystem::temp_directory_path() / ("gk_watchdog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave before deleting, or the process would be left in a directory that no longer exists and
    // later relative paths would fail.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    MachineTest::TearDown();
  }
  // Polls as the yield rules would, one clock reading's worth.
  bool poll_window(gbakiln::HangWatchdog& dog, bool halted = false) {
    bool tripped = false;
    // No early exit and no short circuit: a trip is answered with true once, so the |= keeps that
    // answer when further polls in the window return false.
    for (uint64_t i = 0; i < gbakiln::HangWatchdog::kPollsPerClockRead; ++i) tripped |= dog.check(halted);
    return tripped;
  }
  static bool exists(const char* name) { return std::filesystem::exists(name); }
  static std::string slurp(const char* name) {
    std::ifstream f(name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_, old_;
};

TEST_F(Watchdog, WritesItsReportOnceWhenTheGuestSpins) {
  gbakiln::HangWatchdog dog(true, 2, fake_clock);
  g_cpu.R[15] = 0x08001234;
  g_cpu.R[0] = 0x03000100;
  // Lands at 0x0300015C; the dump has to find it again through r0, as *(r0+0x5c).
  bus_write_u32(0x03000100 + 0x5C, 0xFEEDBEEF);
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
  runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08001230, 0x03000000, 7, 4);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(poll_window(dog));  // 0 s without progress
  g_fake_ns = 1'500'000'000;
  EXPECT_FALSE(poll_window(dog));  // 1 s
  EXPECT_FALSE(exists("hang_dump.log"));
  g_fake_ns = 2'100'000'000;
  EXPECT_TRUE(poll_window(dog));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[hang-watchdog] guest has not HALTed for several seconds"), std::string::npos) << err;
  ASSERT_TRUE(exists("hang_dump.log"));
  ASSERT_TRUE(exists("hang_trace.csv"));
  // Without fingerprints there is no tail file; the report says so.
  EXPECT_NE(err.find("[hang-watchdog] wrote hang_fp_tail.csv (0 records); arm GBAKILN_INSN_TRACE=1 if 0."),
            std::string::npos);
  EXPECT_NE(err.find("[hang-watchdog] wrote hang_trace.csv (1 mem-write/branch records"), std::string::npos) << err;
  const std::string dump = slurp("hang_dump.log");
  EXPECT_NE(dump.find("\npc=0x08001234\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("regs=r0=0x03000100 r1=0x00000000 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("obj@r0=0x03000100  *(r0+0x5c)=0xFEEDBEEF  obj[0x00..0x60]: 00000000"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\nm4a={"), std::string::npos) << dump;
  const std::string trace = slurp("hang_trace.csv");
  EXPECT_EQ(trace.rfind("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", 0), 0u);
  // The event recorded above, from kind to r0: kind 4, pc, address, value 7, aux 4, then the r0
  // set at the start.
  EXPECT_NE(trace.find(",4,0x08001230,0x03000000,0x00000007,0x4,0x03000100,"), std::string::npos) << trace;

  // Once per process: later spinning writes nothing.
  std::filesystem::remove("hang_dump.log");
  // The old report was just removed, so a second one would be noticed; 60 s is far past the limit
  // of 2 s.
  g_fake_ns = 60'000'000'000;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(poll_window(dog));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists("hang_dump.log"));
  EXPECT_TRUE(dog.tripped());
}

TEST_F(Watchdog, HaltingOrBothCountersMovingIsProgress) {
  struct Case {
    const char* name;
    // Makes its change and then one poll, so that the watchdog sees the change before the window
    // starts.
    void (*progress)(gbakiln::HangWatchdog&);
    bool trips;
  };
  const Case cases[] = {
      {"halt", [](gbakiln::HangWatchdog& d) { d.check(true); }, false},
      {"vblank and vcount spin both advance",
       [](gbakiln::HangWatchdog& d) {
         ++g_runtime_vblank_starts;
         ++g_vcount_spin_progress;
         d.check(false);
       },
       false},
      {"vblank alone",
       [](gbakiln::HangWatchdog& d) {
         // One counter without the other is no progress, so 5 s against a limit of 1 s trips.
         ++g_runtime_vblank_starts;
         d.check(false);
       },
       true},
      {"vcount spin alone",
       [](gbakiln::HangWatchdog& d) {
         ++g_vcount_spin_progress;
         d.check(false);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine and an empty directory for the next row: SetUp puts the clock back to 0, and
    // a report of the row before cannot be mistaken for this one's.
    TearDown();
    SetUp();
    gbakiln::HangWatchdog dog(true, 1, fake_clock);
    // Polled once at 0 s, so that the watchdog has seen the counters before they move and the
    // clock jumps.
    dog.check(false);
    g_fake_ns = 5'000'000'000;
    c.progress(dog);
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll_window(dog), c.trips);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(exists("hang_dump.log"), c.trips);
  }
}

TEST_F(Watchdog, OffOrWithoutABusItDoesNothing) {
  gbakiln::HangWatchdog off(false, 1, fake_clock);
  g_fake_ns = 100'000'000'000;
  EXPECT_FALSE(poll_window(off));
  // Calls the dump directly, past the watchdog's own rules: with no active bus it writes neither
  // file.
  gbakiln::set_active_bus(nullptr);
  gbakiln::dump_hang_state();
  EXPECT_FALSE(exists("hang_dump.log"));
  EXPECT_FALSE(exists("hang_trace.csv"));
}

}  // namespace
}  // namespace machine_test
