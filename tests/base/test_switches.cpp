/*
 * Checks how the switch registry turns environment text into set, on and numeric answers, and that
 * the registry stays the single reader of the environment. Values are cached, so a test changes
 * them through gktest::set_env and unset_env, whose effect the registry sees at once; a bare
 * setenv shows only after sw::reload. The tests that set a switch unset it at the end, since later
 * tests share the process environment.
 */
#include "base/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <optional>
#include <vector>
#include <sstream>
#include <string>

#include "tests/support/switch_env.h"

namespace fs = std::filesystem;
namespace sw = gbakiln::switches;

namespace {

// Binary mode keeps line endings as stored, which the byte-for-byte comparison with the reference
// document needs. A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Switches, ReadingRules) {
  struct Case {
    const char* value;  // nullptr = unset
    bool set, on, unless_zero;
  };
  // The rows separate the three readings: an empty value is set but not on, "00" is not taken as
  // zero by is_on_unless_zero, and unset counts as on there alone.
  const Case cases[] = {
      {nullptr, false, false, true}, {"", true, false, true},   {"0", true, false, false},  {"00", true, false, true},
      {"1", true, true, true},       {"yes", true, true, true}, {"0x1", true, false, true},
  };
  for (const Case& c : cases) {
    if (c.value)
      gktest::set_env("GBAKILN_SAVE_LOG", c.value);
    else
      gktest::unset_env("GBAKILN_SAVE_LOG");
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(sw::is_set(sw::GBAKILN_SAVE_LOG), c.set);
    EXPECT_EQ(sw::is_on(sw::GBAKILN_SAVE_LOG), c.on);
    EXPECT_EQ(sw::is_on_unless_zero(sw::GBAKILN_SAVE_LOG), c.unless_zero);
    EXPECT_EQ(sw::value(sw::GBAKILN_SAVE_LOG).has_value(), c.set);
  }
  gktest::unset_env("GBAKILN_SAVE_LOG");
}

TEST(Switches, NumbersFollowTheKind) {
  // GBAKILN_DMA_WATCH_ADDR is a C-notation number, GBAKILN_HEAL_COMPILE_TIMEOUT_MS a decimal one.
  ASSERT_EQ(sw::info(sw::GBAKILN_DMA_WATCH_ADDR).kind, sw::Kind::Number);
  ASSERT_EQ(sw::info(sw::GBAKILN_HEAL_COMPILE_TIMEOUT_MS).kind, sw::Kind::Decimal);
  struct Case {
    const char* value;
    std::optional<long long> c_notation, decimal;
  };
  // Parsing stops at the first character that does not fit, so "12abc" gives 12. With no digits at
  // all, or a value beyond long long, the result is nullopt and not 0 or a clamped limit.
  const Case cases[] = {
      {"0x10", 16, 0},  // decimal reads the leading 0
      {"010", 8, 10},
      {"-5", -5, -5},
      {"12abc", 12, 12},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const char* name : {"GBAKILN_DMA_WATCH_ADDR", "GBAKILN_HEAL_COMPILE_TIMEOUT_MS"}) {
      if (c.value)
        gktest::set_env(name, c.value);
      else
        gktest::unset_env(name);
    }
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(sw::number(sw::GBAKILN_DMA_WATCH_ADDR), c.c_notation);
    EXPECT_EQ(sw::number(sw::GBAKILN_HEAL_COMPILE_TIMEOUT_MS), c.decimal);
  }
  gktest::unset_env("GBAKILN_DMA_WATCH_ADDR");
  gktest::unset_env("GBAKILN_HEAL_COMPILE_TIMEOUT_MS");
}

TEST(Switches, EnvironmentIsReadOnceUntilReload) {
  gktest::set_env("KILN_SOLAR_FIXED", "7");
  ::setenv("KILN_SOLAR_FIXED", "9", 1);
  ::setenv("GBAKILN_FLASH_DUMB", "", 1);
  EXPECT_EQ(sw::value(sw::KILN_SOLAR_FIXED), std::optional<std::string>("7")) << "the value as first read";
  EXPECT_FALSE(sw::is_set(sw::GBAKILN_FLASH_DUMB));
  sw::reload();
  EXPECT_EQ(sw::value(sw::KILN_SOLAR_FIXED), std::optional<std::string>("9"));
  EXPECT_TRUE(sw::is_set(sw::GBAKILN_FLASH_DUMB));
  gktest::unset_env("KILN_SOLAR_FIXED");
  gktest::unset_env("GBAKILN_FLASH_DUMB");
  // No reload comes before this check: the unset helper alone makes the change visible.
  EXPECT_FALSE(sw::value(sw::KILN_SOLAR_FIXED).has_value());
}

TEST(Switches, ReferenceDocumentMatchesTheTable) {
  const std::string doc = read_text(fs::path(GK_SOURCE_DIR) / "docs" / "switches.md");
  EXPECT_EQ(doc, sw::reference_markdown())
      << "docs/switches.md is out of date: run build/tools/switch_table > docs/switches.md";
}

// Nothing outside the registry reads the environment, so no switch can be
// missing from it.
TEST(Switches, OnlyTheRegistryReadsTheEnvironment) {
  // The word boundary lets std::getenv( and secure_getenv( match but not a longer name such as
  // my_getenv(. It is a plain text search, so a call written in a comment counts too.
  const std::regex call(R"(\b(secure_)?getenv\s*\()");
  std::vector<std::string> offenders;
  for (const char* dir :
       {"base", "platform", "src", "runtime", "gba", "host", "session", "codegen", "debug", "launcher", "tools"}) {
    const fs::path root = fs::path(GK_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".cc")) continue;
      // Both the file name and its directory must match, so a switches.cpp elsewhere is still
      // searched.
      if (e.path().filename() == "switches.cpp" && e.path().parent_path().filename() == "base") continue;
      if (std::regex_search(read_text(e.path()), call))
        offenders.push_back(fs::relative(e.path(), GK_SOURCE_DIR).string());
    }
  }
  EXPECT_TRUE(offenders.empty()) << "getenv outside base/switches.cpp: " << ::testing::PrintToString(offenders);
}

}  // namespace
