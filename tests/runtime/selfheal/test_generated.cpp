// The branch cartridge translated with gba_kiln with one called function
// left out: the bridge covers it, the run ends like a run on the reference
// interpreter, the miss is reported, and the proposal fed back into gba_kiln
// gives that function a generated entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

// At top level and inside an interrupt handler the bridge stops where a
// generated function starts, reached by a branch or by running on into it
// from the instruction before; an interrupt handler's run leaves the
// call-return stack as it was. The same address reached in Thumb state is
// no such place (the run goes on to the return address after it).
TEST(SelfHealGenerated, BridgeStopsWhereGeneratedCodeStarts) {
  selfheal_test::clear_env();
  uint32_t start_fn = 0;  // an ARM function with a generated entry and none just before it
  for (const auto& [name, addr] : selfheal_test::read_nm(SELFHEAL_SYMS)) {
    if (addr > selfheal_test::kEntry + 4 && addr < 0x09000000u && (addr & 3u) == 0 &&
        runtime_has_static_entry(addr, 0) && !runtime_has_static_entry(addr - 4, 0) &&
        !runtime_has_static_entry(addr, 1)) {
      start_fn = addr;
      break;
    }
  }
  ASSERT_NE(start_fn, 0u);
  constexpr uint32_t kIwramCode = 0x03000100;
  struct Case {
    const char* name;
    bool run_on;  // from the instruction before the function, else by bx from IWRAM
    bool in_handler;
    bool thumb = false;
  };
  const Case cases[] = {{"branch at top level", false, false},
                        {"running on at top level", true, false},
                        {"branch in an interrupt handler", false, true},
                        {"running on in an interrupt handler", true, true},
                        {"running on in Thumb state", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selfheal_test::Machine m(SELFHEAL_IMAGE);
    gbakiln::self_heal_reset();
    uint32_t start = kIwramCode;
    uint32_t want_pc = start_fn;
    uint64_t want_insns = 1;
    g_cpu.R[14] = 0x03007000;
    if (c.thumb) {
      start = start_fn - 2;
      const uint16_t mov_r8_r8 = 0x46C0;
      std::memcpy(&m.rom[start - selfheal_test::kEntry], &mov_r8_r8, 2);
      std::memcpy(&m.rom[start_fn - selfheal_test::kEntry], &mov_r8_r8, 2);
      g_cpu.R[14] = want_pc = start_fn + 2;
      want_insns = 2;
    } else if (c.run_on) {
      start = start_fn - 4;
      const uint32_t mov_r1_r1 = 0xE1A01001;
      std::memcpy(&m.rom[start - selfheal_test::kEntry], &mov_r1_r1, 4);
    } else {
      const uint32_t bx_r0 = 0xE12FFF10;
      std::memcpy(&m.bus->iwram[kIwramCode - 0x03000000], &bx_r0, 4);
      g_cpu.R[0] = start_fn;
    }
    g_cpu.cpsr = ARM_MODE_SYS | (c.thumb ? CPSR_T_BIT : 0);
    const uint32_t stack[1] = {0x03000300};
    if (c.in_handler) {
      runtime_call_stack_restore(stack, 1);
      g_irq_nest_depth = 1;
    }
    EXPECT_EQ(gbakiln::bridge_interpret(start, c.thumb ? 1 : 0, 0, 50), 1);
    g_irq_nest_depth = 0;
    EXPECT_EQ(g_cpu.R[15], want_pc);
    EXPECT_EQ(gbakiln::self_heal_interpreted_insns(), want_insns);
    EXPECT_EQ(runtime_call_stack_depth(), c.in_handler ? 1u : 0u);
  }
}

}  // namespace
