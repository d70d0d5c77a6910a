// The finder over a cartridge built from C with -O2: compiled switch
// statements (Thumb and ARM jump tables), calls between ARM and Thumb code
// and a routine that the start-up code copies to IWRAM. Expected addresses
// come from the cartridge's own symbol table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/function_finder.h"
#include "finder_test_util.h"

using namespace gbakiln;

namespace {

class FinderCart : public ::testing::Test {
 protected:
  // The symbol checks matter because the tests look names up with syms[...], which would quietly
  // insert address 0 for a missing one.
  void SetUp() override {
    rom = read_bytes(FINDER_CART_IMAGE);
    ASSERT_FALSE(rom.empty());
    syms = read_nm(FINDER_CART_SYMS);
    for (const char* s : {"main", "thumb_switch", "thumb_leaf", "arm_switch", "arm_leaf", "iwram_mix", "__iwram_load",
                          "__iwram_start", "__iwram_end"})
      ASSERT_TRUE(syms.count(s)) << s;
  }
  // The result points into f.functions, so it holds only while that finder lives and its list is
  // unchanged.
  const Function* find(const FunctionFinder& f, const std::string& sym) {
    // The Thumb functions come from finder_main.c, the ARM ones from
    // finder_arm.arm.c.
    uint32_t v = syms[sym];
    // Only the "arm_" prefix selects ARM; main and iwram_mix fall through to Thumb, so a new ARM
    // function needs that prefix to be found here.
    CpuMode m = sym.rfind("arm_", 0) == 0 ? kModeArm : kModeThumb;
    for (const Function& fn : f.functions)
      if (fn.start == (v & ~1u) && is_thumb(fn.mode) == is_thumb(m)) return &fn;
    return nullptr;
  }
  std::vector<uint8_t> rom;
  std::map<std::string, uint32_t> syms;
};

// Half-open, and measured to walk_end because end may be cut short where another function starts
// inside the walked code.
bool inside(const Function& fn, uint32_t a) { return fn.start <= a && a < fn.walk_end; }

}  // namespace

TEST_F(FinderCart, FindsFunctionsAcrossInterworkingCalls) {
  FunctionFinder f(rom.data(), rom.size(), 0x08000000u);
  FunctionSeed s;
  // The start of the ROM is the only seed, so the named functions below have to be reached by
  // following the code from there.
  s.addr = 0x08000000u;
  f.add_seed(s);
  f.run(UINT64_MAX);
  for (const char* name : {"main", "thumb_switch", "thumb_leaf", "arm_switch", "arm_leaf"}) {
    const Function* fn = find(f, name);
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_GT(fn->end, fn->start) << name;
  }
  // Every result is sorted, and no two functions of one space overlap.
  for (size_t i = 1; i < f.functions.size(); ++i) {
    const Function& a = f.functions[i - 1];
    const Function& b = f.functions[i];
    ASSERT_LE(a.start, b.start);
    // Source minus start tells the address spaces apart: it is the same for two functions of one
    // mapping. Neighbours that differ in it or in mode, or share a start, are not compared.
    if (is_thumb(a.mode) == is_thumb(b.mode) && a.source - a.start == b.source - b.start && a.start != b.start) {
      EXPECT_LE(a.end, b.start) << std::hex << a.start;
    }
  }
}

TEST_F(FinderCart, ExpandsTheCompiledSwitchTables) {
  FunctionFinder f(rom.data(), rom.size(), 0x08000000u);
  FunctionSeed s;
  s.addr = 0x08000000u;
  f.add_seed(s);
  f.run(UINT64_MAX);
  const Function* ts = find(f, "thumb_switch");
  const Function* as = find(f, "arm_switch");
  ASSERT_NE(ts, nullptr);
  ASSERT_NE(as, nullptr);
  const JumpTable* tt = nullptr;
  const JumpTable* at = nullptr;
  for (const JumpTable& jt : f.jump_tables) {
    // The site is the address of the dispatching instruction, not of the table, which ties each
    // table to its switch.
    if (inside(*ts, jt.site)) tt = &jt;
    if (inside(*as, jt.site)) at = &jt;
  }
  ASSERT_NE(tt, nullptr) << "no table at the Thumb switch";
  ASSERT_NE(at, nullptr) << "no table at the ARM switch";
  for (const JumpTable* jt : {tt, at}) {
    EXPECT_EQ(jt->count, 7u);  // cases 0..6
    EXPECT_EQ(jt->bounded, 1);
    for (uint32_t i = 0; i < jt->count; ++i) {
      char name[40];
      // For a table at 0x08000200, entry 3 is expected as autojt_08000200_03.
      std::snprintf(name, sizeof name, "autojt_%08X_%02u", jt->base, i);
      bool found = false;
      for (const Function& fn : f.functions) found = found || fn.name == name;
      EXPECT_TRUE(found) << name;
    }
  }
  EXPECT_EQ(tt->mode, kModeThumb);
  EXPECT_EQ(at->mode, kModeArm);
}

TEST_F(FinderCart, WalksTheIwramCopyFromItsRomBytes) {
  const uint32_t start = syms["__iwram_start"], end = syms["__iwram_end"], load = syms["__iwram_load"];
  FunctionFinder f(rom.data(), rom.size(), 0x08000000u);
  // The copy has to be declared before the run, since the seed below is an IWRAM address with no
  // bytes of its own in the image.
  f.add_code_copy(start, load, end - start, "iwram");
  FunctionSeed s;
  s.addr = syms["iwram_mix"] & ~1u;
  s.mode = kModeThumb;
  f.add_seed(s);
  f.run(UINT64_MAX);
  const Function* fn = find(f, "iwram_mix");
  ASSERT_NE(fn, nullptr);
  // A function 0x10 bytes into the section must have its source at load + 0x10.
  EXPECT_EQ(fn->source, load + (fn->start - start));
  EXPECT_GT(fn->end, fn->start);
  EXPECT_LE(fn->walk_end, end);
}
