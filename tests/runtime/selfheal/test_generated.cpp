// The branch cartridge translated with gba_kiln with one called function
// left out: the bridge covers it, the run ends like a run on the reference
// interpreter, the miss is reported, and the proposal fed back into gba_kiln
// gives that function a generated entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <toml++/toml.h>

#include "json_check.h"
#include "platform/process.h"
#include "runtime/selfheal.h"
#include "selfheal_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(SelfHealGenerated, ExcludedFunctionIsBridgedReportedAndProposed) {
  selfheal_test::clear_env();
  const auto syms = selfheal_test::read_nm(SELFHEAL_SYMS);
  ASSERT_TRUE(syms.count("arm_sub"));
  const uint32_t missing = syms.at("arm_sub");
  ASSERT_EQ(runtime_has_static_entry(missing, 0), 0);
  ASSERT_EQ(runtime_has_static_entry(selfheal_test::kEntry, 0), 1);

  ArmCpuState reference{};
  uint32_t ref_result = 0;
  {
    selfheal_test::Machine m(SELFHEAL_IMAGE);
    ASSERT_TRUE(m.run(true));
    reference = g_cpu;
    ref_result = m.result();
  }
  ASSERT_EQ(ref_result, selfheal_test::kPassWord);

  selfheal_test::Machine m(SELFHEAL_IMAGE);
  gbakiln::self_heal_reset();
  gbakiln::self_heal_set_program_identity("BRANCH", "KCPU", "");
  ASSERT_TRUE(m.run(false));
  EXPECT_EQ(m.result(), ref_result);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(g_cpu.R[r], reference.R[r]) << "r" << r;
  EXPECT_EQ(g_cpu.cpsr, reference.cpsr);

  const auto rows = gbakiln::self_heal_miss_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pc, missing);
  EXPECT_EQ(rows[0].thumb, 0u);
  EXPECT_GE(rows[0].bridged, 1u);
  EXPECT_GT(gbakiln::self_heal_interpreted_insns(), 0u);

  const std::string dir = SELFHEAL_TMP;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string toml_path = dir + "/proposal.toml";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(gbakiln::self_heal_write_report(toml_path.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  uint32_t off = 0;
  const char* near = gba_symbol_lookup(missing, &off);
  ASSERT_NE(near, nullptr);
  char line[160];
  std::snprintf(line, sizeof line, "    bridged 0x%08X (arm) x%llu near %s\n", missing,
                static_cast<unsigned long long>(rows[0].bridged), near);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.rfind("self_heal_coverage=NOT_STATIC dispatch_misses=1 ", 0), 0u) << out;

  toml::table t;
  ASSERT_NO_THROW(t = toml::parse_file(toml_path));
  const toml::array* funcs = t["extra_func"].as_array();
  ASSERT_NE(funcs, nullptr);
  ASSERT_EQ(funcs->size(), 1u);
  EXPECT_EQ((*funcs->get(0)->as_table())["addr"].value<int64_t>().value_or(-1), static_cast<int64_t>(missing));
  EXPECT_EQ((*funcs->get(0)->as_table())["mode"].value<std::string>().value_or(""), "arm");

  const std::string cov = dir + "/coverage.json";
  ASSERT_TRUE(gbakiln::self_heal_write_coverage_json(cov.c_str()));
  selfheal_test::Json j;
  ASSERT_TRUE(selfheal_test::parse_json(selfheal_test::read_text(cov), j));
  EXPECT_EQ(j["program"].str, "BRANCH");
  EXPECT_EQ(j["coverage"].str, "NOT_STATIC");
  EXPECT_FALSE(j["enabled"].b);
  ASSERT_EQ(j["misses"].items.size(), 1u);
  char pc_text[16];
  std::snprintf(pc_text, sizeof pc_text, "0x%08X", missing);
  EXPECT_EQ(j["misses"].items[0]["pc"].str, pc_text);
  EXPECT_FALSE(j["misses"].items[0]["healed"].b);

  // The proposal as the build configuration: the function is generated.
  const std::string gen = dir + "/regen";
  const platform::ProcessResult pr = platform::run_process(
      {GBA_KILN_EXE, "--rom", SELFHEAL_IMAGE, "--config", toml_path, "--out", gen}, dir + "/kiln.log", 120000);
  ASSERT_EQ(pr.exit_code, 0) << selfheal_test::read_text(dir + "/kiln.log");
  char row[48];
  std::snprintf(row, sizeof row, "{0x%08Xu, 0, 0, 0, ", missing);
  EXPECT_NE(selfheal_test::read_text(gen + "/dispatch.c").find(row), std::string::npos);
}

}  // namespace
