// Symbol registry and function-entry plugins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/runtime_arm.h"

namespace {

// Checks the registry that turns addresses into symbol names, and the table of callbacks that can
// take over a guest function at its entry. Both are state of the whole process, so the symbol
// tests finish by emptying the tables they filled and the plugin tests finish by disabling the
// hooks. The callbacks report through globals and their return value: 1 takes the function over, 0
// declines it. A hook has to be registered and then enabled by name before an entry at its address
// and instruction set reaches it.
TEST(Symbols, CodeLookupBiosFirstThenCart) {
  static const GbaCodeSymbol bios[] = {
      {0x0000u, 0, "bios_reset_vector"}, {0x0008u, 0, nullptr}, {0x0140u, 0, "swi_vector"}};
  // low_cart lies inside the BIOS address range, so that a fall-through to the cartridge table
  // gives a visible answer. The nearest row at or below the address wins: 0x0200 is 0xC0 past
  // swi_vector at 0x0140.
  static const GbaCodeSymbol cart[] = {
      {0x00000004u, 0, "low_cart"}, {0x08000000u, 0, "gf_cart_reset_stub"}, {0x080000C0u, 0, "gf_start_vector"}};
  gba_symbol_register_bios(bios, 3);
  gba_symbol_register_cart(cart, 3);
  struct Case {
    uint32_t addr;
    const char* name;
    uint32_t off;
  };
  const Case cases[] = {
      {0x0000u, "bios_reset_vector", 0},
      {0x0004u, "bios_reset_vector", 4},
      {0x000Cu, "low_cart", 8},  // BIOS row without a name: the cartridge table answers
      {0x0200u, "swi_vector", 0xC0},
      {0x3FFFu, "swi_vector", 0x3FFF - 0x140},
      {0x4000u, "low_cart", 0x3FFC},  // above the BIOS: cartridge table only
      {0x080000BFu, "gf_cart_reset_stub", 0xBF},
      {0x0A000000u, "gf_start_vector", 0x0A000000u - 0x080000C0u},
      {0x00000002u + 0x4000u, "low_cart", 0x3FFE},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a lookup that leaves the offset unwritten fails.
    uint32_t off = 0xFFFFFFFFu;
    const char* name = gba_symbol_lookup(c.addr, &off);
    ASSERT_NE(name, nullptr) << std::hex << c.addr;
    EXPECT_STREQ(name, c.name) << std::hex << c.addr;
    EXPECT_EQ(off, c.off) << std::hex << c.addr;
  }
  // Below every cartridge row and not BIOS: nothing, offset 0.
  static const GbaCodeSymbol cart2[] = {{0x08000000u, 0, "gf_cart_reset_stub"}};
  // Registering again replaces the former table. Had low_cart at 0x00000004 stayed, it would
  // answer for both 0x07FFFFFF and 0x0008 below.
  gba_symbol_register_cart(cart2, 1);
  uint32_t off = 77;
  EXPECT_EQ(gba_symbol_lookup(0x07FFFFFFu, &off), nullptr);
  EXPECT_EQ(off, 0u);
  off = 77;
  EXPECT_EQ(gba_symbol_lookup(0x0008u, &off), nullptr);  // nameless BIOS row, no cartridge row
  EXPECT_EQ(off, 0u);
  EXPECT_STREQ(gba_symbol_lookup(0x08001000u, nullptr), "gf_cart_reset_stub");
  gba_symbol_register_bios(nullptr, 0);
  gba_symbol_register_cart(nullptr, 0);
  EXPECT_EQ(gba_symbol_lookup(0x08001000u, &off), nullptr);
}

TEST(Symbols, DataLookupHonoursSize) {
  // The second field is the size in bytes, and 0 stands for 32: offset 31 still hits
  // default_sized, offset 32 misses. A data row does not reach up to the next row as a code row
  // does, so 0x03000104 has no name although word starts 4 bytes below it.
  static const GbaDataSymbol data[] = {
      {0x03000000u, 0, "default_sized"}, {0x03000100u, 4, "word"}, {0x03000200u, 0x100, "buffer"}};
  gba_data_symbol_register_cart(data, 3);
  struct Case {
    uint32_t addr;
    const char* name;
    uint32_t off;
  };
  const Case cases[] = {
      {0x03000000u + 31, "default_sized", 31},
      {0x03000000u + 40, nullptr, 0},
      {0x03000000u + 32, nullptr, 0},
      {0x03000103u, "word", 3},
      {0x03000104u, nullptr, 0},
      {0x030002FFu, "buffer", 0xFF},
      {0x03000300u, nullptr, 0},
      {0x02FFFFFFu, nullptr, 0},
  };
  for (const Case& c : cases) {
    // A miss has to overwrite this with 0, which is why the offset is compared after both
    // branches.
    uint32_t off = 99;
    const char* name = gba_data_symbol_lookup(c.addr, &off);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << std::hex << c.addr;
    } else {
      ASSERT_NE(name, nullptr) << std::hex << c.addr;
      EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(off, c.off) << std::hex << c.addr;
  }
  gba_data_symbol_register_cart(nullptr, 0);
}

// ---- Plugins ---------------------------------------------------------------

int g_calls;
// Leaves a marker in R0, so a test can tell from the registers alone that this callback had the
// last word.
int take_over(uint32_t, uint32_t, ArmCpuState* cpu) {
  ++g_calls;
  cpu->R[0] = 0xC0FFEEu;
  return 1;
}
// Declines only after damaging registers, status and a banked SPSR, so the caller must undo all of
// it before going on.
int decline_after_scribbling(uint32_t, uint32_t, ArmCpuState* cpu) {
  ++g_calls;
  for (uint32_t& r : cpu->R) r = 0xBADBADu;
  cpu->cpsr = 0;
  cpu->spsr_bank[3] = 0xBADu;
  return 0;
}
uint32_t g_seen_pc, g_seen_thumb;
int record_args(uint32_t pc, uint32_t thumb, ArmCpuState*) {
  g_seen_pc = pc;
  g_seen_thumb = thumb;
  return 1;
}

// The plugin table lives for the process: each test uses its own names and
// addresses, and this one runs its checks in one sequence.
TEST(Plugins, RegistrationRulesAndEntry) {
  struct Reg {
    const char* name;
    uint32_t pc;
    uint32_t thumb;
    GbaModFunctionEntryCallback cb;
    int want;
  };
  // Order matters: the two thumb_hook entries share a place and are called as registered, the
  // declining one first. The rows fill four slots, since the repeated arm_hook row adds none.
  const Reg regs[] = {
      {nullptr, 0x08000100u, 0, take_over, 0},
      {"", 0x08000100u, 0, take_over, 0},
      {"x", 0x08000100u, 0, nullptr, 0},
      {"x", 0x08000100u, 2, take_over, 0},
      {"x", 0x08000102u, 0, take_over, 0},  // ARM needs 4-byte alignment
      {"x", 0x08000101u, 1, take_over, 0},  // Thumb needs 2-byte alignment
      {"arm_hook", 0x08000100u, 0, take_over, 1},
      {"arm_hook", 0x08000100u, 0, take_over, 1},  // duplicate: accepted, not added twice
      {"thumb_hook", 0x08000102u, 1, decline_after_scribbling, 1},
      {"thumb_hook", 0x08000102u, 1, take_over, 1},  // same name and place, other callback
      {"args", 0x08000200u, 1, record_args, 1},
  };
  for (const Reg& r : regs)
    EXPECT_EQ(gba_mod_register_function_entry_plugin(r.name, r.pc, r.thumb, r.cb), r.want)
        << (r.name ? r.name : "(null)") << " " << std::hex << r.pc;

  ArmCpuState cpu{};
  for (int i = 0; i < 16; ++i) cpu.R[i] = 100u + i;
  cpu.cpsr = 0x3F;
  // New entries start disabled.
  EXPECT_EQ(gba_mod_function_entry(0x08000100u, 0, &cpu), 0);
  EXPECT_EQ(gba_mod_function_hook_enabled("arm_hook"), 0);

  EXPECT_EQ(gba_mod_set_function_hook_enabled("nope", 1), 0);
  EXPECT_EQ(gba_mod_set_function_hook_enabled(nullptr, 1), 0);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("arm_hook", 1), 1);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("arm_hook", 1), 1);  // already on: count unchanged
  EXPECT_EQ(gba_mod_function_hook_enabled("arm_hook"), 1);

  // The hit counter runs for the whole process, so only the difference is checked. Of the three
  // calls below, just the last takes over and counts.
  const uint64_t hits0 = gba_mod_function_hook_hits();
  g_calls = 0;
  EXPECT_EQ(gba_mod_function_entry(0x08000100u, 0, nullptr), 0);
  EXPECT_EQ(gba_mod_function_entry(0x08000100u, 1, &cpu), 0);  // wrong instruction set
  EXPECT_EQ(gba_mod_function_entry(0x08000101u, 0, &cpu), 1);  // bit 0 ignored
  EXPECT_EQ(cpu.R[0], 0xC0FFEEu);
  EXPECT_EQ(gba_mod_function_hook_hits() - hits0, 1u);

  // First Thumb entry declines after changing registers, the second takes over
  // and must see the registers as they were.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("thumb_hook", 1), 1);
  // The earlier take-over left its marker in R0; clearing it makes the next one visible.
  cpu.R[0] = 0;
  const ArmCpuState before = cpu;
  g_calls = 0;
  // Any nonzero thumb argument selects Thumb, here 5.
  EXPECT_EQ(gba_mod_function_entry(0x08000102u, 5, &cpu), 1);
  EXPECT_EQ(g_calls, 2);
  ArmCpuState want = before;
  want.R[0] = 0xC0FFEEu;
  // Comparing the whole struct also catches a leftover in the CPSR or the SPSR bank, which a check
  // of R0 alone would miss.
  EXPECT_EQ(std::memcmp(&cpu, &want, sizeof cpu), 0);

  // One call by name switches both thumb_hook entries.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("thumb_hook", 0), 1);
  EXPECT_EQ(gba_mod_function_hook_enabled("thumb_hook"), 0);

  EXPECT_EQ(gba_mod_set_function_hook_enabled("args", 1), 1);
  // The callback must see normalised arguments: 0x08000201 arrives as 0x08000200 and thumb 3 as 1.
  EXPECT_EQ(gba_mod_function_entry(0x08000201u, 3, &cpu), 1);
  EXPECT_EQ(g_seen_pc, 0x08000200u);
  EXPECT_EQ(g_seen_thumb, 1u);

  gba_mod_disable_all_function_hooks();
  EXPECT_EQ(gba_mod_function_hook_enabled("arm_hook"), 0);
  EXPECT_EQ(gba_mod_function_entry(0x08000100u, 0, &cpu), 0);
  // Re-enabling after disable-all counts again.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("arm_hook", 1), 1);
  EXPECT_EQ(gba_mod_function_entry(0x08000100u, 0, &cpu), 1);
  gba_mod_disable_all_function_hooks();
}

TEST(Plugins, DecliningHookRestoresRegisters) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("decliner", 0x08004000u, 0, decline_after_scribbling), 1);
  ASSERT_EQ(gba_mod_set_function_hook_enabled("decliner", 1), 1);
  ArmCpuState cpu{};
  for (int i = 0; i < 16; ++i) cpu.R[i] = 0x200u + i;
  cpu.cpsr = 0x6000001Fu;
  // Nonzero and different from what the callback writes, so neither a stale nor a zeroed SPSR
  // passes for a restored one.
  cpu.spsr_bank[3] = 0x13u;
  const ArmCpuState before = cpu;
  g_calls = 0;
  EXPECT_EQ(gba_mod_function_entry(0x08004000u, 0, &cpu), 0);
  // Proves that the callback ran; without this, an entry that skipped the hook would also leave
  // the registers equal.
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0);
  gba_mod_disable_all_function_hooks();
}

TEST(Plugins, TableHoldsAtMost32) {
  // Fill the remaining slots, then one more is refused.
  // The other tests of this file may have used up to 5 slots already.
  static std::string names[40];
  int accepted = 0;
  bool refused = false;
  for (int i = 0; i < 40; ++i) {
    names[i] = "fill" + std::to_string(i);
    // The names are in static storage, so the pointers stay valid after the test ends. Steps of 4
    // keep each address aligned for ARM.
    const int ok = gba_mod_register_function_entry_plugin(names[i].c_str(), 0x08010000u + 4u * i, 0, take_over);
    // Once one registration is refused, each later one must be refused too.
    if (refused) {
      EXPECT_EQ(ok, 0) << "accepted after the table was full: " << i;
    }
    if (!ok) refused = true;
    accepted += ok;
  }
  // With 5 slots taken by the tests above, 32 - 5 = 27 remain; run alone, this test gets all 32.
  // The 40 attempts overrun the table in both cases.
  EXPECT_GE(accepted, 27);
  EXPECT_LE(accepted, 32);
  EXPECT_EQ(gba_mod_register_function_entry_plugin("one_more", 0x08020000u, 0, take_over), 0);
  // Registered entries stay usable.
  EXPECT_EQ(gba_mod_set_function_hook_enabled(names[0].c_str(), 1), 1);
  ArmCpuState cpu{};
  EXPECT_EQ(gba_mod_function_entry(0x08010000u, 0, &cpu), 1);
  gba_mod_disable_all_function_hooks();
}

}  // namespace
