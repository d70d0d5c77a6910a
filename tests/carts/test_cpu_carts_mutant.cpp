// The cartridges must catch a broken interpreter: this program links an
// interpreter built with the carry of subtraction inverted.
#include <gtest/gtest.h>

#include "gk_carts.h"
#include "tests/support/cart_runner.h"

namespace {

struct Cart {
  const char* path;
  const char* name;
};

TEST(MutantInterpreter, AluCartridgesReportAFailingCase) {
  const Cart carts[] = {{GK_CART_ALU_ARM, "alu_arm"}, {GK_CART_ALU_THUMB, "alu_thumb"}};
  for (const Cart& c : carts) {
    SCOPED_TRACE(c.name);
    gktest::CartRun run = gktest::run_cart_file(c.path, 1'000'000);
    EXPECT_FALSE(run.passed());
    // The failure is reported as a case number by the cartridge itself, not
    // by the run breaking down.
    EXPECT_TRUE(run.halted) << run.error;
    EXPECT_GE(run.result, 1u);
    EXPECT_LT(run.result, 500u);
  }
}

}  // namespace
