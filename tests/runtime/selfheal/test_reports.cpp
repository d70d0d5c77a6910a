// Miss reports: clustering, the stdout summary, the proposal file (read back
// with toml++) and the coverage record (read back with the JSON reader).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "json_check.h"
#include "gk_carts.h"
#include "runtime/selfheal.h"
#include "selfheal_fixture.h"

namespace {

using gbakiln::SelfHealMiss;

// Each expected run is a half-open range of row indices plus the jump-table flag stored as 0 or 1.
// Rows join while the mode stays the same and the step to the next address is at most 128.
TEST(SelfHealCluster, RunsFollowGapAndMode) {
  struct Case {
    const char* name;
    std::vector<SelfHealMiss> rows;
    std::vector<std::vector<uint64_t>> runs;  // {first, end, candidate}
  };
  const uint32_t A = 0x08001000;
  // The step limit is inclusive: A to A + 128 joins, while A + 128 to A + 260 is a step of 132 and
  // starts a new run. That leaves runs of two rows and one row, both too short to be flagged. A
  // mode change splits even when the step is only 4.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"single", {{A, 0, 1}}, {{0, 1, 0}}},
      {"gap 128 joins", {{A, 0, 1}, {A + 128, 0, 1}, {A + 256, 0, 1}}, {{0, 3, 1}}},
      {"gap 132 splits", {{A, 0, 1}, {A + 128, 0, 1}, {A + 260, 0, 1}}, {{0, 2, 0}, {2, 3, 0}}},
      {"mode change splits", {{A, 0, 1}, {A + 4, 1, 1}}, {{0, 1, 0}, {1, 2, 0}}},
      {"two candidates",
       {{A, 1, 1},
        {A + 2, 1, 1},
        {A + 4, 1, 1},
        {A + 0x1000, 0, 1},
        {A + 0x1004, 0, 1},
        {A + 0x1008, 0, 1},
        {A + 0x100C, 0, 1}},
       {{0, 3, 1}, {3, 7, 1}}},
  };
  for (const Case& c : cases) {
    // 128 is the largest step inside a run and 3 is the row count from which a run is flagged, so
    // a run of exactly three rows is already a candidate.
    const auto runs = gbakiln::self_heal_cluster_misses(c.rows, 128, 3);
    // This must be an ASSERT, because the loop below indexes c.runs by the position in runs and
    // would read past its end on a size mismatch.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first, c.runs[i][0]) << c.name << " run " << i;
      EXPECT_EQ(runs[i].end, c.runs[i][1]) << c.name << " run " << i;
      EXPECT_EQ(runs[i].jump_table_candidate, c.runs[i][2] != 0) << c.name << " run " << i;
    }
  }
}

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    selfheal_test::clear_env();
    m = std::make_unique<selfheal_test::Machine>(GK_CART_ALU_ARM);
    gbakiln::self_heal_reset();
    // One folder per test: ctest runs the tests of this program in parallel.
    dir = std::string(SELFHEAL_TMP) + "/reports_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Files left by an earlier run would break the checks that no file was written, so the folder
    // is emptied before it is made again.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    m.reset();
    gbakiln::self_heal_reset();
    // The identity is process-wide. Without this, the title set by one test could show up in the
    // reports of the next one run in the same process.
    gbakiln::self_heal_set_program_identity(nullptr, nullptr, nullptr);
  }
  // A miss at addr whose code returns at once (bx lr).
  void miss(uint32_t addr, bool thumb) {
    // addr must lie in IWRAM, since it is turned into an array index without a check: 0x03000904
    // becomes iwram[0x904]. The opcode has to be in place before the dispatch below, which
    // interprets it.
    if (thumb) {
      const uint16_t h = 0x4770;
      std::memcpy(&m->bus->iwram[addr - 0x03000000], &h, 2);
    } else {
      const uint32_t w = 0xE12FFF1E;
      std::memcpy(&m->bus->iwram[addr - 0x03000000], &w, 4);
    }
    // The T bit decides whether the miss is run and recorded as thumb or arm. LR is where bx lr
    // goes; its bit 0 is clear, so the return leaves the CPU in ARM state. Each call therefore
    // costs exactly one interpreted instruction.
    g_cpu.cpsr = ARM_MODE_SYS | (thumb ? CPSR_T_BIT : 0);
    g_cpu.R[14] = 0x03007000;
    testing::internal::CaptureStderr();
    runtime_dispatch_miss(addr);
    testing::internal::GetCapturedStderr();
  }
  std::unique_ptr<selfheal_test::Machine> m;
  std::string dir;
};

// With no misses the report still succeeds and prints its summary, but it must not create a
// proposal file. The whole stdout text is compared, so an extra line would fail as well.
TEST_F(Reports, FullyStaticWritesNoFile) {
  const std::string path = dir + "/misses.toml";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(gbakiln::self_heal_write_report(path.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  selfheal_test::Json v;
  ASSERT_TRUE(selfheal_test::parse_json(gbakiln::self_heal_misses_json(), v));
  EXPECT_EQ(v["coverage"].str, "FULLY_STATIC");
  EXPECT_EQ(v["enabled"].kind, selfheal_test::Json::Bool);
  EXPECT_EQ(v["misses"].kind, selfheal_test::Json::Array);
  // The list is present and empty rather than left out, so a reader can loop over it without a
  // special case.
  EXPECT_TRUE(v["misses"].items.empty());
}

TEST_F(Reports, SummaryProposalAndCoverageAgree) {
  const uint32_t A = 0x03000100;
  miss(A, false);
  miss(A + 128, false);
  miss(A + 256, false);
  // Repeating an address raises that row's count instead of adding a row. The six calls thus give
  // five distinct misses, which is what dispatch_misses reports, but six interpreted instructions.
  miss(A + 256, false);
  // These two lie only 4 bytes apart and form a run of their own, but two rows are below the
  // candidate limit. Just the three arm rows are flagged.
  miss(A + 0x800, true);
  miss(A + 0x804, true);
  // The quotes in the title test escaping in the JSON output. The empty sha1 appears as
  // "(unknown)" in the proposal header but stays an empty string in the JSON.
  gbakiln::self_heal_set_program_identity("Test \"cart\"", "KCPU", "");
  const std::string path = dir + "/misses.toml";

  testing::internal::CaptureStdout();
  EXPECT_TRUE(gbakiln::self_heal_write_report(path.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("self_heal_coverage=NOT_STATIC dispatch_misses=5 interpreted_insns=6 healed_native=0 "
                     "native_calls=0 inflight=0 failed=0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("bridged 5 distinct PC(s) this session; see " + path), std::string::npos) << out;
  EXPECT_NE(out.find("  1 jump-table candidate region(s) flagged"), std::string::npos) << out;
  EXPECT_NE(out.find("    bridged 0x03000200 (arm) x2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    bridged 0x03000904 (thumb) x1\n"), std::string::npos) << out;

  const std::string text = selfheal_test::read_text(path);
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(text.rfind("# kiln_master_misses.toml.frag — AUTO-GENERATED proposal.\n", 0), 0u);
  EXPECT_NE(text.find("# game:  Test \"cart\"\n# code:  KCPU\n# sha1:  (unknown)\n"), std::string::npos);
  // The printed range is closed: its upper end, 0x03000200, is the last miss itself, unlike the
  // exclusive end index of a cluster run.
  EXPECT_NE(text.find("# ── JUMP-TABLE CANDIDATE: 3 consecutive arm misses in [0x03000100, 0x03000200] ──"),
            std::string::npos);
  toml::table t;
  // toml++ reports a syntax error by throwing, so this line proves that the comments and notes
  // leave the proposal parseable.
  ASSERT_NO_THROW(t = toml::parse(text));
  const toml::array* funcs = t["extra_func"].as_array();
  ASSERT_NE(funcs, nullptr);
  ASSERT_EQ(funcs->size(), 5u);
  struct Want {
    int64_t addr;
    const char* mode;
    bool candidate;
    const char* count;
  };
  // Rows are expected in ascending address order, which here is also the order in which they were
  // first missed.
  const Want want[] = {{A, "arm", true, "x1"},
                       {A + 128, "arm", true, "x1"},
                       {A + 256, "arm", true, "x2"},
                       {A + 0x800, "thumb", false, "x1"},
                       {A + 0x804, "thumb", false, "x1"}};
  for (size_t i = 0; i < 5; ++i) {
    const toml::table& e = *funcs->get(i)->as_table();
    // The fallback values match no expected row, so a missing key or a wrong type fails the
    // comparison instead of crashing.
    EXPECT_EQ(e["addr"].value<int64_t>().value_or(-1), want[i].addr) << i;
    EXPECT_EQ(e["mode"].value<std::string>().value_or(""), want[i].mode) << i;
    const std::string note = e["note"].value<std::string>().value_or("");
    EXPECT_EQ(note.find("part of a JUMP-TABLE CANDIDATE") != std::string::npos, want[i].candidate) << note;
    EXPECT_NE(note.find(std::string("bridged ") + want[i].count), std::string::npos) << note;
  }

  selfheal_test::Json v;
  ASSERT_TRUE(selfheal_test::parse_json(gbakiln::self_heal_misses_json(), v)) << gbakiln::self_heal_misses_json();
  const std::vector<std::string> keys = {"ok",
                                         "program",
                                         "code",
                                         "sha1",
                                         "coverage",
                                         "enabled",
                                         "distinct_misses",
                                         "interpreted_insns",
                                         "healed_native",
                                         "native_calls",
                                         "inflight",
                                         "failed",
                                         "jump_table_candidate_regions",
                                         "misses"};
  // order holds the keys as they appear in the text, so moving or adding a key fails here even if
  // the values stay right.
  EXPECT_EQ(v.order, keys);
  EXPECT_EQ(v["program"].str, "Test \"cart\"");
  EXPECT_EQ(v["sha1"].str, "");
  EXPECT_EQ(v["coverage"].str, "NOT_STATIC");
  EXPECT_EQ(v["distinct_misses"].num, 5);
  EXPECT_EQ(v["interpreted_insns"].num, 6);
  EXPECT_EQ(v["jump_table_candidate_regions"].num, 1);
  const selfheal_test::Json& misses = v["misses"];
  ASSERT_EQ(misses.items.size(), 5u);
  const std::vector<std::string> row_keys = {"pc", "mode", "bridged", "healed", "native_calls", "jump_table_candidate"};
  EXPECT_EQ(misses.items[0].order, row_keys);
  EXPECT_EQ(misses.items[2]["pc"].str, "0x03000200");
  EXPECT_EQ(misses.items[2]["bridged"].num, 2);
  EXPECT_TRUE(misses.items[2]["jump_table_candidate"].b);
  EXPECT_EQ(misses.items[3]["mode"].str, "thumb");
  EXPECT_FALSE(misses.items[3]["jump_table_candidate"].b);

  const std::string cov = dir + "/coverage.json";
  EXPECT_TRUE(gbakiln::self_heal_write_coverage_json(cov.c_str()));
  const std::string file = selfheal_test::read_text(cov);
  // The coverage file is the same JSON text plus one newline, so the field checks above hold for
  // the file too.
  EXPECT_EQ(file, gbakiln::self_heal_misses_json() + "\n");
}

TEST_F(Reports, NullPathAndUnwritablePaths) {
  miss(0x03000100, false);
  testing::internal::CaptureStdout();
  // A null path means no proposal is wanted: the report still prints its summary and succeeds. The
  // coverage writer has nothing else to do and returns false.
  EXPECT_TRUE(gbakiln::self_heal_write_report(nullptr));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("see (none) for"), std::string::npos);
  EXPECT_FALSE(gbakiln::self_heal_write_coverage_json(nullptr));

  // The disabled-path values write nothing: no file named NUL, and the null
  // device is never replaced.
  const std::filesystem::path cwd = std::filesystem::current_path();
  // A relative name such as NUL would be created in the working directory, so the test moves into
  // its own folder to be able to look for it. The EXPECT checks in between do not return early, so
  // the old directory is restored.
  std::filesystem::current_path(dir);
  for (const char* off : {"NUL", "nul", "/dev/null"}) {
    SCOPED_TRACE(off);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gbakiln::self_heal_write_report(off));
    EXPECT_TRUE(gbakiln::self_heal_write_coverage_json(off));
    testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "NUL"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "nul"));
  std::filesystem::current_path(cwd);

  // The parent folders do not exist, so opening fails. Both writers must return false and name the
  // path on stderr.
  const std::string bad = dir + "/no/such/dir/x.toml";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gbakiln::self_heal_write_report(bad.c_str()));
  EXPECT_FALSE(gbakiln::self_heal_write_coverage_json(bad.c_str()));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("self_heal: could not open " + bad + " for the miss proposal"), std::string::npos) << err;
  EXPECT_NE(err.find("self_heal: could not open " + bad + " for the coverage summary"), std::string::npos) << err;
}

}  // namespace
