// The asynchronous overlay path, the normal one for cartridge code: requests
// queued to the compile worker, the in-flight set, finished compiles
// installed only by the drain, a failed request never retried, shutdown
// finishing the queue; a whole cartridge healed while it runs on the
// interpreter bridge. And RAM overlays, compiled at once from a snapshot of
// the RAM at the request. This test program links no generated code, so
// every cartridge address misses the ahead-of-time tables.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gk_carts.h"
#include "runtime/selfheal.h"
#include "selfheal_fixture.h"
#include "src/armv4t/decoder.h"
#include "tests/support/switch_env.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSha1 = "89abcdef0123456789abcdef0123456789abcdef";

struct Counters {
  uint64_t healed = 0, native_calls = 0, in_flight = 0, failed = 0;
};

Counters counters() {
  Counters c;
  gbakiln::overlay_counters(&c.healed, &c.native_calls, &c.in_flight, &c.failed);
  return c;
}

class OverlayQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(SELFHEAL_TCC).empty()) GTEST_SKIP() << "no tcc";
    selfheal_test::clear_env();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::string(SELFHEAL_TMP) + "/queue_" + name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    gktest::set_env("GBAKILN_SELFHEAL_RECOMPILE", "1");
    gktest::set_env("GBAKILN_HEAL_BACKEND", "tcc");
    gktest::set_env("GBAKILN_HEAL_CACHE", (dir_ + "/cache").c_str());
    gktest::set_env("GBAKILN_HEAL_TCC", SELFHEAL_TCC);
  }
  void TearDown() override {
    if (started_) gbakiln::overlay_loader_shutdown();
    m_.reset();
    selfheal_test::clear_env();
  }
  // The machine with a CPU cartridge, and the loader with its worker.
  void start(const char* image) {
    m_ = std::make_unique<selfheal_test::Machine>(image);
    testing::internal::CaptureStdout();
    gbakiln::overlay_loader_init("kiln_cache", kSha1, nullptr);
    const std::string status = testing::internal::GetCapturedStdout();
    ASSERT_NE(status.find("self_heal_recompile=ENABLED backend=tcc"), std::string::npos) << status;
    started_ = true;
  }
  // Where the cartridge's first instruction (a branch) goes.
  uint32_t start_code() const {
    const uint32_t w = m_->bus->read32(selfheal_test::kEntry);
    return armv4t::ArmDecoder::decode(w, selfheal_test::kEntry).target;
  }
  // Drains until nothing is in flight (the worker has answered every
  // request); false after a minute.
  static bool drain_until_idle() {
    for (int i = 0; i < 6000; ++i) {
      gbakiln::overlay_drain_ready();
      if (counters().in_flight == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string write_script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
  std::unique_ptr<selfheal_test::Machine> m_;
  bool started_ = false;
};

// A queued request stays in flight, is asked for once and is not
// dispatched until a drain installs it, however long ago the worker
// finished; then requests answer true and dispatch runs it.
TEST_F(OverlayQueue, QueuedCompileIsInstalledByTheDrain) {
  start(GK_CART_ALU_ARM);
  const uint32_t pc = start_code();
  const Counters before = counters();
  EXPECT_FALSE(gbakiln::overlay_request_compile(pc, false));
  EXPECT_FALSE(gbakiln::overlay_request_compile(pc | 1u, false));  // bit 0 ignored: the same key
  EXPECT_EQ(counters().in_flight, before.in_flight + 1);
  EXPECT_EQ(overlay_try_dispatch(pc, 0), 0);

  bool installed = false;
  for (int i = 0; i < 6000 && !installed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(gbakiln::overlay_query(pc, false, nullptr)) << "installed without a drain";
    ASSERT_FALSE(gbakiln::overlay_request_compile(pc, false));
    gbakiln::overlay_drain_ready();
    installed = gbakiln::overlay_query(pc, false, nullptr);
  }
  ASSERT_TRUE(installed) << "the worker did not answer within a minute";
  const Counters after = counters();
  EXPECT_EQ(after.in_flight, before.in_flight);
  EXPECT_EQ(after.healed, before.healed + 1);
  EXPECT_EQ(after.failed, before.failed);
  EXPECT_TRUE(gbakiln::overlay_request_compile(pc, false));
  EXPECT_FALSE(gbakiln::overlay_query(pc, true, nullptr));  // the Thumb key is another

  g_cpu.cpsr = ARM_MODE_SYS;
  g_cpu.R[15] = pc;
  EXPECT_EQ(overlay_try_dispatch(pc, 0), 1);
  uint64_t calls = 0;
  EXPECT_TRUE(gbakiln::overlay_query(pc, false, &calls));
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(counters().native_calls, before.native_calls + 1);
  EXPECT_NE(g_cpu.R[15], pc);  // the overlay ran guest code
}

// Shutdown lets the worker finish what is queued, then drains it.
TEST_F(OverlayQueue, ShutdownFinishesEveryQueuedRequest) {
  start(GK_CART_ALU_ARM);
  const uint32_t pc = start_code() + 0x20;  // keys of their own in this process
  const Counters before = counters();
  for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(gbakiln::overlay_request_compile(pc + 4 * i, false));
  EXPECT_EQ(counters().in_flight, before.in_flight + 3);
  gbakiln::overlay_loader_shutdown();
  started_ = false;
  const Counters after = counters();
  EXPECT_EQ(after.in_flight, before.in_flight);
  EXPECT_EQ(after.healed, before.healed + 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(gbakiln::overlay_query(pc + 4 * i, false, nullptr)) << i;
  EXPECT_EQ(overlay_try_dispatch(pc, 0), 0);  // overlays are off after shutdown
}

// A compile that fails is reported once and marks the key failed; asking
// again runs no compiler, even once a working one is configured.
TEST_F(OverlayQueue, FailedRequestIsNeverRetried) {
  const std::string count = dir_ + "/runs";
  gktest::set_env("GBAKILN_HEAL_TCC",
                  write_script("fails.sh", "echo run >> '" + count + "'\necho 'no such luck' >&2\nexit 2\n").c_str());
  start(GK_CART_ALU_ARM);
  const uint32_t pc = start_code() + 0x40;
  const Counters before = counters();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gbakiln::overlay_request_compile(pc, false));
  ASSERT_TRUE(drain_until_idle());
  const std::string err = testing::internal::GetCapturedStderr();
  char want[96];
  std::snprintf(want, sizeof want, "self_heal: compile FAILED for 0x%08X (arm): tcc exit 2 compiling ", pc);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_NE(err.find(" - staying on the interpreter bridge this session.\n"), std::string::npos) << err;
  EXPECT_EQ(counters().failed, before.failed + 1);
  EXPECT_EQ(counters().healed, before.healed);

  gktest::set_env("GBAKILN_HEAL_TCC", SELFHEAL_TCC);
  EXPECT_FALSE(gbakiln::overlay_request_compile(pc, false));
  EXPECT_EQ(counters().in_flight, before.in_flight);
  gbakiln::overlay_loader_shutdown();  // the worker finishes anything queued
  started_ = false;
  EXPECT_EQ(selfheal_test::read_text(count), "run\n");
  EXPECT_FALSE(gbakiln::overlay_query(pc, false, nullptr));
}

// A cartridge whose code is in no table runs on the interpreter bridge while
// the worker compiles what it missed; once drained, the same run goes
// through the overlays.
TEST_F(OverlayQueue, CartridgeRunsNativelyOnceTheWorkerHealedIt) {
  start(GK_CART_ALU_ARM);
  gbakiln::self_heal_reset();
  const Counters before = counters();
  ASSERT_TRUE(m_->run(false));
  EXPECT_EQ(m_->result(), selfheal_test::kPassWord);
  EXPECT_GT(gbakiln::self_heal_distinct_misses(), 0u);
  ASSERT_TRUE(drain_until_idle());
  const Counters healed = counters();
  EXPECT_GT(healed.healed, before.healed);
  EXPECT_EQ(healed.failed, before.failed);

  m_->bus->write32(selfheal_test::kResultAddr, 0);
  ASSERT_TRUE(m_->run(false));
  EXPECT_EQ(m_->result(), selfheal_test::kPassWord);
  uint64_t entry_calls = 0;
  EXPECT_TRUE(gbakiln::overlay_query(selfheal_test::kEntry, false, &entry_calls));
  EXPECT_GE(entry_calls, 1u);
  EXPECT_GT(counters().native_calls, healed.native_calls);
}

// RAM code compiles at once, from the RAM as it was at the request; with RAM
// overlays off, or outside EWRAM and IWRAM, the key is failed silently.
TEST_F(OverlayQueue, RamOverlaysCompileAtOnceFromASnapshot) {
  constexpr uint32_t kOff = 0x03000100, kQuiet = 0x03000200, kLoud = 0x03000300, kReturn = 0x08000100;
  start(GK_CART_ALU_ARM);
  for (uint32_t pc : {kOff, kQuiet, kLoud}) {
    m_->bus->write32(pc, 0xE3A00005);      // mov r0, #5
    m_->bus->write32(pc + 4, 0xE12FFF1E);  // bx lr
  }
  const Counters before = counters();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gbakiln::overlay_request_compile(kOff, false));  // RAM overlays off
  gktest::set_env("GBAKILN_RAM_OVERLAY_HEAL", "1");
  EXPECT_FALSE(gbakiln::overlay_request_compile(kOff, false));        // failed stays failed
  EXPECT_FALSE(gbakiln::overlay_request_compile(0x02040000, false));  // past EWRAM
  EXPECT_EQ(counters().failed, before.failed + 2);
  EXPECT_TRUE(gbakiln::overlay_request_compile(kQuiet, false));  // compiled on this thread
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(counters().in_flight, before.in_flight);
  EXPECT_EQ(counters().healed, before.healed + 1);

  gktest::set_env("GBAKILN_SELFHEAL_VERBOSE", "1");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(gbakiln::overlay_request_compile(kLoud, false));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("self_heal: HEALED RAM 0x03000300 (arm) -> native via tcc (crc="), std::string::npos) << err;
  EXPECT_NE(err.find(", [0x03000300,0x03000308)); dispatching immediately.\n"), std::string::npos) << err;

  // The code changes after the request: the overlay runs what was there.
  m_->bus->write32(kQuiet, 0xE3A00007);  // mov r0, #7
  g_cpu.cpsr = ARM_MODE_SYS;
  g_cpu.R[0] = 0;
  g_cpu.R[14] = kReturn;
  runtime_call_push_return(kReturn);
  EXPECT_EQ(overlay_try_dispatch(kQuiet, 0), 1);
  EXPECT_EQ(g_cpu.R[0], 5u);
  EXPECT_EQ(g_cpu.R[15], kReturn);
}

}  // namespace
