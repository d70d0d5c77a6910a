// Run-time overlays: compiles with tcc and g++ into the cache layout, cached
// loads, rebuilds after a change of the guest bytes, stale interface
// versions, broken compilers, the loader's status lines, and whole
// cartridges dispatched natively in child processes (cold and warm cache).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "codegen/overlay_source.h"
#include "gk_carts.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/selfheal.h"
#include "selfheal_fixture.h"
#include "tests/support/switch_env.h"

namespace fs = std::filesystem;

namespace {

// Forty hexadecimal digits, because the loader stays disabled for any other text. The digits also
// become a folder name in the cache path.
constexpr const char* kSha1 = "0123456789abcdef0123456789abcdef01234567";

// Empties the folder on each call, so files found in it later belong to the current test or case.
// Asking for the same name again deletes what the first caller put there.
std::string tmp_dir(const std::string& name) {
  const std::string d = std::string(SELFHEAL_TMP) + "/" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The temporary stream is destroyed at the end of its statement, so the script is written out and
// closed before the mode changes and before anything executes it. Without the execute bits it
// could not stand in for a compiler.
std::string write_script(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

// The name doubles as the value of GBAKILN_HEAL_BACKEND and as part of the folder names. An empty
// compiler string means this backend is not available, and the tests check for that before using
// it.
struct Backend {
  const char* name;
  gbakiln::HealBackend backend;
  const char* compiler;
};
const Backend kBackends[] = {{"tcc", gbakiln::HealBackend::Tcc, SELFHEAL_TCC},
                             {"gcc", gbakiln::HealBackend::Gcc, SELFHEAL_GXX}};

// Gives each test a fresh machine holding the branch cartridge. The switches are cleared on both
// sides of a test, since the environment belongs to the whole process and a compiler path set by
// one test would otherwise reach the next.
class OverlayCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    selfheal_test::clear_env();
    m = std::make_unique<selfheal_test::Machine>(GK_CART_BRANCH);
  }
  void TearDown() override {
    m.reset();
    selfheal_test::clear_env();
  }
  // Describes an ARM function at pc inside an image whose first byte sits at 0x08000000. The item
  // only points into the vector, so a changed image passed here must outlive the compile call;
  // with no image the machine's own ROM is used.
  gbakiln::OverlayWorkItem item(uint32_t pc = selfheal_test::kEntry, const std::vector<uint8_t>* image = nullptr) {
    const std::vector<uint8_t>& img = image ? *image : m->rom;
    gbakiln::OverlayWorkItem it;
    it.pc = pc;
    it.thumb = false;
    it.code = img.data();
    it.size = img.size();
    it.base = 0x08000000;
    return it;
  }
  std::unique_ptr<selfheal_test::Machine> m;
};

// Three requests against one folder: a real build, a load-only request with a compiler that cannot
// succeed, and a load-only request for altered bytes, which must find nothing.
TEST_F(OverlayCompile, EachBackendBuildsTheCacheLayoutAndReloadsIt) {
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    if (std::string(b.compiler).empty()) GTEST_SKIP() << "no " << b.name;
    const std::string dir = tmp_dir(std::string("compile_") + b.name);
    if (b.backend == gbakiln::HealBackend::Tcc)
      gktest::set_env("GBAKILN_HEAL_TCC", b.compiler);
    else
      gktest::set_env("GBAKILN_HEAL_CXX", b.compiler);

    gbakiln::OverlayCompiled out;
    std::string err;
    ASSERT_TRUE(gbakiln::overlay_compile_one(item(), dir, gbakiln::overlay_callbacks(), true, b.backend, &out, &err))
        << err;
    ASSERT_GT(out.end, out.pc);
    EXPECT_NE(out.fn, nullptr);
    // The checksum covers just the bytes from pc up to end. The function starts at the first ROM
    // byte, so the range begins at data() with no offset.
    EXPECT_EQ(out.crc, gba::crc32(m->rom.data(), out.end - out.pc));
    const std::string stem = gbakiln::overlay_stem(out.pc, out.crc, false);
    EXPECT_EQ(stem.size(), 19u);
    for (const char* ext : {".c", ".log", ".so"}) EXPECT_TRUE(fs::exists(dir + "/" + stem + ext)) << ext;
    EXPECT_FALSE(fs::exists(dir + "/" + stem + ".so.tmp"));
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".build-"), std::string::npos) << "the compiler's folder stayed";
    const std::string src = selfheal_test::read_text(dir + "/" + stem + ".c");
    // The exported name carries the guest address in eight hexadecimal digits, here 08000000 for
    // the entry point.
    EXPECT_NE(src.find("OVL_EXPORT void func_08000000(void) {"), std::string::npos);

    // Load-only: the cached module, without running a compiler.
    gktest::set_env(b.backend == gbakiln::HealBackend::Tcc ? "GBAKILN_HEAL_TCC" : "GBAKILN_HEAL_CXX", "/bin/false");
    gbakiln::OverlayCompiled again;
    ASSERT_TRUE(gbakiln::overlay_compile_one(item(), dir, gbakiln::overlay_callbacks(), false, b.backend, &again, &err))
        << err;
    EXPECT_EQ(again.crc, out.crc);
    // The first module is still loaded in this process, and dlopen on a file that is already open
    // gives the same object again, so the function address must match too.
    EXPECT_EQ(again.fn, out.fn);

    // One changed byte inside the function names another module.
    std::vector<uint8_t> changed = m->rom;
    // Half the length is an index inside the checksummed range: for a 12-byte function it would be
    // byte 6. A one-bit change over the same length is certain to change a CRC-32, so the lookup
    // asks for a file that does not exist.
    changed[(out.end - out.pc) / 2] ^= 0x01;
    ASSERT_FALSE(gbakiln::overlay_compile_one(item(selfheal_test::kEntry, &changed), dir, nullptr, false, b.backend,
                                              &again, &err));
    EXPECT_EQ(err, "no cached DLL (load-only)");
  }
}

// The checksum is part of the file name, so a rebuild for new bytes takes a name of its own and
// does not overwrite the module built for the old ones.
TEST_F(OverlayCompile, ChangedGuestBytesForceARebuildBesideTheOldModule) {
  if (std::string(SELFHEAL_TCC).empty()) GTEST_SKIP() << "no tcc";
  const std::string dir = tmp_dir("crc");
  gktest::set_env("GBAKILN_HEAL_TCC", SELFHEAL_TCC);
  gbakiln::OverlayCompiled a, b;
  std::string err;
  ASSERT_TRUE(gbakiln::overlay_compile_one(item(), dir, gbakiln::overlay_callbacks(), true, gbakiln::HealBackend::Tcc,
                                           &a, &err))
      << err;
  // Change an operand bit of the first instruction (a branch): still code.
  std::vector<uint8_t> changed = m->rom;
  // ARM code is little-endian, so byte 0 holds the lowest bits of the branch's word offset.
  // Flipping bit 0 moves the target by one instruction, four bytes, and leaves the condition and
  // opcode in the top byte alone.
  changed[0] ^= 0x01;
  ASSERT_TRUE(gbakiln::overlay_compile_one(item(selfheal_test::kEntry, &changed), dir, gbakiln::overlay_callbacks(),
                                           true, gbakiln::HealBackend::Tcc, &b, &err))
      << err;
  EXPECT_NE(a.crc, b.crc);
  EXPECT_TRUE(fs::exists(dir + "/" + gbakiln::overlay_stem(a.pc, a.crc, false) + ".so"));
  EXPECT_TRUE(fs::exists(dir + "/" + gbakiln::overlay_stem(b.pc, b.crc, false) + ".so"));
}

// Plants a module with the wrong interface version under the very name the loader will look up. A
// module that exports no overlay_abi is reported as version 0.
TEST_F(OverlayCompile, StaleInterfaceVersionsAreDeleted) {
  if (std::string(SELFHEAL_TCC).empty()) GTEST_SKIP() << "no tcc";
  struct Case {
    const char* name;
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"abi4", "unsigned overlay_abi(void) { return 4; }\nvoid overlay_init(const void* p) { (void)p; }\n",
       "(dll=4 runtime=6)"},
      // The interface before the in-line view: its table is shorter.
      {"abi5", "unsigned overlay_abi(void) { return 5; }\nvoid overlay_init(const void* p) { (void)p; }\n",
       "(dll=5 runtime=6)"},
      {"no abi", "void overlay_init(const void* p) { (void)p; }\n", "(dll=0 runtime=6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp_dir(std::string("abi_") + c.name);  // a loaded module keeps its path
    uint32_t end = 0;
    // Translates once without compiling, only to learn where the function ends. The checksum, and
    // so the planted file's name, must cover the same range that overlay_compile_one will work out
    // for itself.
    ASSERT_FALSE(
        gbakiln::emit_overlay_c(selfheal_test::kEntry, false, m->rom.data(), m->rom.size(), 0x08000000, &end).empty());
    const uint32_t crc = gba::crc32(m->rom.data(), end - selfheal_test::kEntry);
    const std::string so = dir + "/" + gbakiln::overlay_stem(selfheal_test::kEntry, crc, false) + ".so";
    const std::string c_path = dir + "/stale.c";
    std::ofstream(c_path) << c.source;
    const platform::ProcessResult pr =
        platform::run_process({SELFHEAL_TCC, "-shared", "-o", so, c_path}, dir + "/stale.log", 60000);
    ASSERT_EQ(pr.exit_code, 0) << selfheal_test::read_text(dir + "/stale.log");
    gbakiln::OverlayCompiled out;
    std::string err;
    // Compiling is allowed here, yet the call still fails: a stale module is reported and deleted,
    // not replaced within the same request. The second call finds no file and builds one.
    EXPECT_FALSE(gbakiln::overlay_compile_one(item(), dir, gbakiln::overlay_callbacks(), true,
                                              gbakiln::HealBackend::Tcc, &out, &err));
    EXPECT_NE(err.find("ABI mismatch in " + so + " " + c.want), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(so));
    // The next request builds the module of this interface in its place.
    ASSERT_TRUE(gbakiln::overlay_compile_one(item(), dir, gbakiln::overlay_callbacks(), true, gbakiln::HealBackend::Tcc,
                                             &out, &err))
        << err;
    EXPECT_TRUE(fs::exists(so));
    EXPECT_NE(out.fn, nullptr);
  }
}

// Covers a compiler that exits with an error, one that succeeds but writes no real module, one
// that never ends and one that does not exist. In each case the source and the log stay and no
// temporary output does.
TEST_F(OverlayCompile, BrokenCompilersAreReportedAndLeaveNoModule) {
  const std::string sdir = tmp_dir("fake_compilers");
  struct Case {
    const char* name;
    std::string compiler;
    const char* want;
    bool log_kept;
    // The compile's time limit: short where the compiler hangs, so that the
    // case is quick; a minute where it must run to its own end.
    const char* timeout_ms;
  };
  const std::string fails = write_script(sdir, "fails.sh", "echo 'broken compiler says no' >&2\nexit 3\n");
  // Walks the arguments to find the path after -o and writes plain text there. The script itself
  // exits with 0, so the failure only shows when the result is opened as a module.
  const std::string garbage = write_script(
      sdir, "garbage.sh",
      "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=$2; fi; shift; done\necho garbage > \"$out\"\n");
  // exec replaces the shell with sleep, so stopping the started process stops the sleep itself and
  // leaves no child running on for 30 seconds.
  const std::string hangs = write_script(sdir, "hangs.sh", "exec sleep 30\n");
  // Exit code 3 is the script's own. A compiler stopped at its time limit and one that cannot be
  // started both appear as -1.
  const Case cases[] = {
      {"fails", fails, "tcc exit 3 compiling ", true, "60000"},
      {"garbage", garbage, "dlopen(", true, "60000"},
      {"hangs", hangs, "tcc exit -1 compiling ", true, "500"},
      {"missing", sdir + "/no-such-compiler", "tcc exit -1 compiling ", true, "60000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gktest::set_env("GBAKILN_HEAL_COMPILE_TIMEOUT_MS", c.timeout_ms);
    // The folder is emptied for each case, so the files counted below come from this case alone.
    // The scripts live in sdir and survive that.
    const std::string dir = tmp_dir("broken");
    gktest::set_env("GBAKILN_HEAL_TCC", c.compiler.c_str());
    gbakiln::OverlayCompiled out;
    std::string err;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(gbakiln::overlay_compile_one(item(), dir, gbakiln::overlay_callbacks(), true,
                                              gbakiln::HealBackend::Tcc, &out, &err));
    // Ten seconds lies between the 500 ms limit of the hanging case and its 30-second sleep, so a
    // limit that was ignored would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_NE(err.find(c.want), std::string::npos) << err;
    bool have_c = false, have_log = false, have_tmp = false;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      have_c |= n.size() > 2 && n.substr(n.size() - 2) == ".c";
      have_log |= n.size() > 4 && n.substr(n.size() - 4) == ".log";
      have_tmp |= n.find(".so.tmp") != std::string::npos || n.find(".build-") != std::string::npos;
    }
    EXPECT_TRUE(have_c);
    EXPECT_EQ(have_log, c.log_kept);
    EXPECT_FALSE(have_tmp);
    if (std::string(c.name) == "fails") {
      EXPECT_NE(err.find(" — see "), std::string::npos);
      // The log path is everything after the separator. The separator's length is taken in bytes,
      // nine in UTF-8 because the dash alone takes three, so a count of its seven visible
      // characters would cut the path wrongly.
      const std::string log = err.substr(err.find(" — see ") + std::string(" — see ").size());
      EXPECT_NE(selfheal_test::read_text(log).find("broken compiler says no"), std::string::npos) << log;
    }
  }
}

TEST_F(OverlayCompile, RequestsWithoutAUsableImageFail) {
  // Here size is only a flag: 0 removes the code pointer, and 1 keeps the whole cartridge image
  // with its real length.
  struct Case {
    uint32_t pc;
    uint64_t size;
    const char* want;
  };
  // The first case has both a null image and a PC four bytes below the base, and its message shows
  // that the missing image is checked first. The last PC is 0x09000000, 16 MiB above the base.
  const Case cases[] = {{0x07FFFFFC, 0, "no code image for the overlay function"},
                        {0x07FFFFFC, 1, "overlay PC is outside the supplied code image"},
                        {0x08000000 + 0x01000000, 1, "overlay PC is outside the supplied code image"}};
  for (const Case& c : cases) {
    gbakiln::OverlayWorkItem it = item(c.pc);
    if (c.size == 0) it.code = nullptr;
    std::string err;
    EXPECT_FALSE(
        gbakiln::overlay_compile_one(it, tmp_dir("noimage"), nullptr, true, gbakiln::HealBackend::Tcc, nullptr, &err));
    EXPECT_EQ(err, c.want);
  }
}

// ---- the loader's status lines ------------------------------------------------

TEST(OverlayLoader, StatusLinesFollowTheSwitches) {
  selfheal_test::clear_env();
  const std::string cache = tmp_dir("status");
  gktest::set_env("GBAKILN_HEAL_CACHE", cache.c_str());
  // A null pointer removes the variable, while an empty string sets it to nothing; the tables
  // below test the two separately.
  struct Case {
    const char* strict;     // null: unset
    const char* recompile;  // null: unset
    const char* backend;
    const char* sha1;
    std::string want;
  };
  // The 6 in abi6 is the interface version that the stale-module test expects as runtime=6, so
  // modules of different versions are kept in different folders.
  const std::string tcc_dir = cache + "/" + kSha1 + "/tcc/linux-x64/abi6-ram3";
  const std::string gcc_dir = cache + "/" + kSha1 + "/gcc/linux-x64/abi6-ram3";
  const std::string off = " - pure Stage-1 interpreter bridge this session)\n";
  // Unset and empty both mean the build default, while 0, false and off are explicit refusals.
  // Strict mode wins even when recompiling is asked for, and a SHA-1 text that could climb out of
  // the cache folder is refused.
  const Case disabled[] = {
      {nullptr, nullptr, nullptr, kSha1, "self_heal_recompile=DISABLED (build default" + off},
      {nullptr, "", nullptr, kSha1, "self_heal_recompile=DISABLED (build default" + off},
      {nullptr, "0", nullptr, kSha1, "self_heal_recompile=DISABLED (GBAKILN_SELFHEAL_RECOMPILE=0" + off},
      {nullptr, "false", nullptr, kSha1, "self_heal_recompile=DISABLED (GBAKILN_SELFHEAL_RECOMPILE=0" + off},
      {nullptr, "off", nullptr, kSha1, "self_heal_recompile=DISABLED (GBAKILN_SELFHEAL_RECOMPILE=0" + off},
      {"1", "1", nullptr, kSha1,
       "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n"},
      {nullptr, "1", nullptr, "../../../tmp/x",
       "self_heal_recompile=DISABLED (ROM SHA-1 text is not 40 hexadecimal digits" + off},
  };
  // The off words match exactly, so 00, False and OFF all leave recompiling on. Strict mode given
  // as 0 or as an empty string does not apply.
  const Case enabled[] = {
      {nullptr, "1", "tcc", kSha1, "self_heal_recompile=ENABLED backend=tcc cache=\"" + tcc_dir + "\" warm_loaded=0\n"},
      {"0", "00", "auto-no-gcc", kSha1,
       "self_heal_recompile=ENABLED backend=tcc cache=\"" + tcc_dir + "\" warm_loaded=0\n"},
      {"", "False", "gcc", kSha1, "self_heal_recompile=ENABLED backend=gcc cache=\"" + gcc_dir + "\" warm_loaded=0\n"},
      // Not a recognised name: the automatic choice finds g++ on PATH.
      {nullptr, "OFF", "TCC", kSha1,
       "self_heal_recompile=ENABLED backend=gcc cache=\"" + gcc_dir + "\" warm_loaded=0\n"},
  };
  // Sets or removes all three switches every time, so no case inherits a value from the one
  // before. Returns all that init and shutdown printed, together with the loader's state between
  // them.
  auto run = [](const Case& c) {
    auto set = [](const char* name, const char* v) {
      if (v)
        gktest::set_env(name, v);
      else
        gktest::unset_env(name);
    };
    set("GBAKILN_STRICT_STATIC", c.strict);
    set("GBAKILN_SELFHEAL_RECOMPILE", c.recompile);
    set("GBAKILN_HEAL_BACKEND", c.backend);
    testing::internal::CaptureStdout();
    // The folder named here does not appear in the expected paths, because GBAKILN_HEAL_CACHE
    // takes its place.
    gbakiln::overlay_loader_init("kiln_cache", c.sha1, nullptr);
    // Must be read before shutdown, after which overlay_enabled is false even for a loader that
    // started properly.
    const bool active = gbakiln::overlay_enabled();
    gbakiln::overlay_loader_shutdown();
    return std::make_pair(testing::internal::GetCapturedStdout(), active);
  };
  for (const Case& c : disabled) {
    const auto [out, active] = run(c);
    // Compares the whole captured output, so one extra line from init or shutdown fails the case.
    EXPECT_EQ(out, c.want);
    EXPECT_FALSE(active);
    EXPECT_FALSE(gbakiln::overlay_was_enabled());
  }
  // Stands after the disabled cases so that they are checked even without g++, which the enabled
  // cases need for the automatic choice.
  if (std::string(SELFHEAL_GXX).empty()) GTEST_SKIP() << "no g++ on the search path";
  for (const Case& c : enabled) {
    const auto [out, active] = run(c);
    EXPECT_EQ(out, c.want);
    EXPECT_TRUE(active);
    EXPECT_TRUE(gbakiln::overlay_was_enabled());
    EXPECT_FALSE(gbakiln::overlay_enabled());  // after shutdown
  }
  selfheal_test::clear_env();
}

// ---- whole cartridges in child processes ------------------------------------------

// Run by the parent below with the switches in the environment.
TEST(OverlayChild, DISABLED_RunCart) {
  const char* image = std::getenv("SELFHEAL_CHILD_IMAGE");
  ASSERT_NE(image, nullptr);
  selfheal_test::Machine m(image);
  gbakiln::self_heal_reset();
  gbakiln::overlay_loader_init("kiln_cache", kSha1, nullptr);
  const bool done = m.run(false);
  gbakiln::overlay_loader_shutdown();
  uint64_t healed = 0, calls = 0, inflight = 0, failed = 0, entry_calls = 0;
  // Read after shutdown, so the totals and the per-function call count have to outlive the
  // loader's active state. The inflight value is fetched but not printed.
  gbakiln::overlay_counters(&healed, &calls, &inflight, &failed);
  const bool entry = gbakiln::overlay_query(selfheal_test::kEntry, false, &entry_calls);
  // The parent reads this line with field(), which needs a space before each key and a space or
  // newline after each value. Renaming a key here means changing the checks in the parent too.
  std::printf("child done=%d result=%08X healed=%llu calls=%llu failed=%llu misses=%u entry=%d entry_calls=%llu\n",
              done ? 1 : 0, m.result(), static_cast<unsigned long long>(healed), static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(failed), gbakiln::self_heal_distinct_misses(), entry ? 1 : 0,
              static_cast<unsigned long long>(entry_calls));
  std::fflush(stdout);
}

struct ChildRun {
  std::string out;
  int exit_code = -1;
};

// Starts this same test program again with only the child test selected. The variables are set in
// the parent so that the child inherits them, then removed; a value that one of them held before
// is not put back.
ChildRun run_child(const std::vector<std::pair<std::string, std::string>>& env, const std::string& log) {
  for (const auto& [k, v] : env) gktest::set_env(k.c_str(), v.c_str());
  char self[4096];
  // readlink adds no terminator, so one byte is kept free for it. On failure n is -1 and the path
  // becomes an empty string.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  const platform::ProcessResult pr = platform::run_process(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=OverlayChild.DISABLED_RunCart"}, log, 600000);
  for (const auto& [k, v] : env) gktest::unset_env(k.c_str());
  return {selfheal_test::read_text(log), pr.exit_code};
}

// Returns the text after the first " key=" or "?" if there is none. In "child done=1
// result=600DC0DE", key done is found at 5, the value starts at 5 + 4 + 2 = 11, and the next space
// ends it: "1". The leading space keeps calls from matching inside entry_calls.
std::string field(const std::string& out, const std::string& key) {
  const size_t p = out.find(" " + key + "=");
  if (p == std::string::npos) return "?";
  const size_t s = p + key.size() + 2;
  return out.substr(s, out.find_first_of(" \n", s) - s);
}

// Uses two processes per backend, because only a new process starts with no module in memory and
// so proves that the second run's code came from disk.
TEST(OverlayCarts, MissedCodeRunsNativelyAndTheNextProcessWarmLoadsIt) {
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    if (std::string(b.compiler).empty()) continue;
    // Called once per backend: the warm run depends on the modules the cold run left here, and a
    // second call would delete them.
    const std::string cache = tmp_dir(std::string("carts_") + b.name);
    const std::string compiler_var = b.backend == gbakiln::HealBackend::Tcc ? "GBAKILN_HEAL_TCC" : "GBAKILN_HEAL_CXX";
    // Holds everything but the compiler, so the cold and warm runs differ in that variable alone.
    const std::vector<std::pair<std::string, std::string>> common = {{"SELFHEAL_CHILD_IMAGE", GK_CART_ALU_ARM},
                                                                     {"GBAKILN_SELFHEAL_RECOMPILE", "1"},
                                                                     {"GBAKILN_SYNC_OVERLAY_HEAL", "1"},
                                                                     {"GBAKILN_HEAL_CACHE", cache},
                                                                     {"GBAKILN_HEAL_BACKEND", b.name}};
    auto env = common;
    env.push_back({compiler_var, b.compiler});
    const ChildRun cold = run_child(env, cache + "/cold.log");
    ASSERT_EQ(cold.exit_code, 0) << cold.out;
    EXPECT_NE(cold.out.find(std::string("self_heal_recompile=ENABLED backend=") + b.name), std::string::npos)
        << cold.out;
    EXPECT_EQ(field(cold.out, "warm_loaded"), "0") << cold.out;
    EXPECT_EQ(field(cold.out, "done"), "1") << cold.out;
    EXPECT_EQ(field(cold.out, "result"), "600DC0DE") << cold.out;
    EXPECT_EQ(field(cold.out, "entry"), "1") << cold.out;
    // A module for the entry point could exist without being used; a call count above zero shows
    // that the dispatcher really ran it.
    EXPECT_NE(field(cold.out, "entry_calls"), "0") << cold.out;
    EXPECT_EQ(field(cold.out, "failed"), "0") << cold.out;
    // Each distinct missed address must have ended up with a native module, with none left to the
    // interpreter alone.
    EXPECT_EQ(field(cold.out, "misses"), field(cold.out, "healed")) << cold.out;

    // A compiler that always fails: everything must come from the cache.
    env = common;
    env.push_back({compiler_var, "/bin/false"});
    const ChildRun warm = run_child(env, cache + "/warm.log");
    ASSERT_EQ(warm.exit_code, 0) << warm.out;
    // As many modules load at start as the cold run built. With zero misses below, the warm run
    // never met an address that lacked native code.
    EXPECT_EQ(field(warm.out, "warm_loaded"), field(cold.out, "healed")) << warm.out;
    EXPECT_EQ(field(warm.out, "result"), "600DC0DE") << warm.out;
    EXPECT_EQ(field(warm.out, "misses"), "0") << warm.out;
    EXPECT_EQ(field(warm.out, "failed"), "0") << warm.out;
    EXPECT_NE(field(warm.out, "entry_calls"), "0") << warm.out;
  }
}

}  // namespace
