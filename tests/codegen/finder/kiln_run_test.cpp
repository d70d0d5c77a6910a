// The generated code of a self-checking CPU cartridge, run natively over the
// flat test memory map, reaches the pass word as the interpreter does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "finder_test_util.h"
#include "runtime/runtime_arm.h"
#include "tests/support/cart_runner.h"
#include "tests/support/flat_bus.h"
#include "tests/support/flat_runtime.h"

TEST(KilnRun, KILN_CASE) {
  gktest::FlatBus bus;
  std::string err;
  ASSERT_TRUE(bus.load_rom_file(KILN_IMAGE, &err)) << err;
  const auto syms = read_nm(KILN_SYMS);
  ASSERT_TRUE(syms.count("cart_halt"));
  const uint32_t halt = syms.at("cart_halt");

  // Reference: the interpreter.
  gktest::FlatBus ref_bus;
  ASSERT_TRUE(ref_bus.load_rom_file(KILN_IMAGE, &err)) << err;
  const gktest::CartRun ref = gktest::run_cart(ref_bus);
  ASSERT_TRUE(ref.passed()) << ref.error;

  gktest::flat_runtime_attach(&bus);
  gktest::flat_runtime_reset();
  gktest::flat_runtime_yield_every_instruction(true);
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = gktest::kCartEntry;
  uint64_t slices = 0;
  while (g_cpu.R[15] != halt && slices < 20000000) {
    runtime_dispatch(g_cpu.R[15]);
    ++slices;
  }
  gktest::flat_runtime_attach(nullptr);
  EXPECT_EQ(g_cpu.R[15], halt);
  EXPECT_EQ(bus.read32(gktest::kCartResultAddr), gktest::kCartPassWord);
  EXPECT_EQ(bus.read32(gktest::kCartResultAddr), ref_bus.read32(gktest::kCartResultAddr));
}
