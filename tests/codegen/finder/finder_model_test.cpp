// Function finder on small hand-encoded images: image readers, code copies,
// data ranges, code tests, the walk's stopping rules and data flow, jump
// tables and the run's post-processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "codegen/function_finder.h"

using namespace gbakiln;

namespace {

constexpr uint32_t kBase = 0x08000000u;

struct Image {
  std::vector<uint8_t> bytes;
  void h(uint32_t addr, uint16_t v) {
    size_t o = addr - kBase;
    if (bytes.size() < o + 2) bytes.resize(o + 2, 0);
    bytes[o] = uint8_t(v);
    bytes[o + 1] = uint8_t(v >> 8);
  }
  void w(uint32_t addr, uint32_t v) {
    h(addr, uint16_t(v));
    h(addr + 2, uint16_t(v >> 16));
  }
  void fill_thumb(uint32_t from, uint32_t to, uint16_t v) {
    for (uint32_t a = from; a < to; a += 2) h(a, v);
  }
};

// Thumb and ARM encodings used below.
constexpr uint16_t kTNop = 0x46C0;      // mov r8, r8
constexpr uint16_t kTBxLr = 0x4770;     // bx lr
constexpr uint16_t kTUndef = 0xB600;    // undefined in ARMv4T Thumb
constexpr uint32_t kANop = 0xE1A00000;  // mov r0, r0
constexpr uint32_t kABxLr = 0xE12FFF1E;
constexpr uint32_t kAUndef = 0xE7F000F0;

void t_bl(Image& im, uint32_t pc, uint32_t target) {
  uint32_t off = target - pc - 4;
  im.h(pc, uint16_t(0xF000 | ((off >> 12) & 0x7FF)));
  im.h(pc + 2, uint16_t(0xF800 | ((off >> 1) & 0x7FF)));
}
uint32_t a_b(uint32_t pc, uint32_t target) { return 0xEA000000u | (((target - pc - 8) >> 2) & 0xFFFFFF); }

const Function* find_fn(const FunctionFinder& f, uint32_t start, CpuMode mode) {
  for (const Function& fn : f.functions)
    if (fn.start == start && is_thumb(fn.mode) == is_thumb(mode)) return &fn;
  return nullptr;
}

bool has_target(const Function& fn, uint32_t t) {
  return std::find(fn.targets.begin(), fn.targets.end(), t) != fn.targets.end();
}

FunctionSeed seed(uint32_t addr, CpuMode mode, bool resume = false) {
  FunctionSeed s;
  s.addr = addr;
  s.mode = mode;
  s.resume = resume;
  return s;
}

}  // namespace

TEST(FinderReaders, BoundsAndLittleEndianReads) {
  std::vector<uint8_t> img(64);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i);
  FunctionFinder f(img.data(), img.size(), kBase);
  struct Case {
    uint32_t addr, n;
    bool ok;
  } cases[] = {
      {kBase, 4, true},      {kBase + 60, 4, true},  {kBase + 62, 4, false},          {kBase - 1, 1, false},
      {kBase + 63, 1, true}, {kBase + 64, 1, false}, {kBase + 1, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) EXPECT_EQ(f.can_read_at(c.addr, c.n), c.ok) << std::hex << c.addr << " n=" << c.n;
  EXPECT_EQ(f.read_u32_public(kBase + 62), 0u);
  EXPECT_EQ(f.read_u32_public(kBase + 1), 0x04030201u);  // unaligned inside the image
  EXPECT_EQ(f.read_u32_public(kBase - 4), 0u);
}

TEST(FinderReaders, CodeCopyMappingUsesTheFirstContainingCopy) {
  std::vector<uint8_t> img(0x100);
  FunctionFinder f(img.data(), img.size(), kBase);
  f.add_code_copy(0x03000000, kBase + 0x40, 0x20, "a");
  f.add_code_copy(0x03000010, kBase + 0x1000, 0x40, "outside");  // maps outside the image
  f.add_code_copy(0x03000000, kBase + 0x80, 0x80, "shadowed");
  uint32_t m = 0;
  EXPECT_TRUE(f.map_addr_to_source(0x03000004, &m));
  EXPECT_EQ(m, kBase + 0x44);
  // dest + length lies outside the first copy; the second one maps it out
  // of the image and later copies are not tried.
  EXPECT_FALSE(f.map_addr_to_source(0x03000020, &m));
  EXPECT_TRUE(f.map_addr_to_source(kBase + 8, &m));
  EXPECT_EQ(m, kBase + 8);
  EXPECT_FALSE(f.map_addr_to_source(0x02000000, &m));
}

TEST(FinderDeclarations, DataRangesExcludesAndCollisions) {
  std::vector<uint8_t> img(0x400);
  FunctionFinder f(img.data(), img.size(), 0);
  f.add_data_range(0x100, 0x200, "first");
  f.add_data_range(0x180, 0x300, "second");
  EXPECT_TRUE(f.addr_in_data_range(0x1FF));
  EXPECT_EQ(f.find_data_range(0x1FF)->name, "first");
  EXPECT_EQ(f.find_data_range(0x200)->name, "second");
  EXPECT_FALSE(f.addr_in_data_range(0x300));

  f.add_exclude(0x40, "one");
  f.add_exclude(0x40, "two");
  EXPECT_EQ(f.excluded.size(), 1u);
  EXPECT_EQ(f.exclude_reasons[0x40], "two");

  f.probing = true;
  f.record_collision(0x150, 7, "fn", "branch");
  EXPECT_TRUE(f.collisions.empty());
  EXPECT_TRUE(f.probe_collided);
  f.probing = false;
  f.record_collision(0x1F0, 7, "fn", "branch");
  f.record_collision(0x3F0, 0, "s", "seed");
  ASSERT_EQ(f.collisions.size(), 2u);
  EXPECT_EQ(f.collisions[0].range_start, 0x100u);
  EXPECT_EQ(f.collisions[0].range_name, "first");
  EXPECT_EQ(f.collisions[1].range_start, 0u);
  EXPECT_EQ(f.collisions[1].range_end, 0u);
  EXPECT_TRUE(f.collisions[1].range_name.empty());
}

TEST(FinderCodeTests, LooksLikeCodeAndPrologues) {
  Image im;
  im.w(kBase + 0x00, 0xE92D4010);  // stmdb sp!, {r4, lr}
  im.w(kBase + 0x04, kANop);
  im.w(kBase + 0x08, 0x192D4010);  // stmnedb sp!, {r4, lr}
  im.w(kBase + 0x0C, 0xE8AD4010);  // stmia sp!, {r4, lr}
  im.w(kBase + 0x10, 0xE90D4010);  // stmdb sp, {r4, lr}
  im.w(kBase + 0x14, 0xE92C4010);  // stmdb r12!, {r4, lr}
  im.w(kBase + 0x18, 0xE92D0010);  // stmdb sp!, {r4}
  im.w(kBase + 0x1C, kANop);
  im.h(kBase + 0x20, 0xB5F0);  // push {r4-r7, lr}
  im.h(kBase + 0x22, 0xB4F0);  // push {r4-r7}
  im.fill_thumb(kBase + 0x24, kBase + 0x30, kTNop);
  im.h(kBase + 0x30, kTNop);  // two good Thumb instructions, then the end
  im.h(kBase + 0x32, kTNop);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  struct Case {
    uint32_t addr;
    bool arm_prologue;
  } pro[] = {{kBase + 0x00, true},  {kBase + 0x04, true},  // second word
             {kBase + 0x08, true},  {kBase + 0x0C, false}, {kBase + 0x10, false},
             {kBase + 0x14, false}, {kBase + 0x18, false}};
  for (const Case& c : pro) EXPECT_EQ(f.is_arm_func_prologue(c.addr), c.arm_prologue) << std::hex << c.addr;
  EXPECT_TRUE(f.is_thumb_func_prologue(kBase + 0x20));
  EXPECT_FALSE(f.is_thumb_func_prologue(kBase + 0x22));

  EXPECT_FALSE(f.looks_like_code(kBase + 2, kModeArm, false));  // misaligned ARM
  EXPECT_FALSE(f.looks_like_code(kBase + 0x21, kModeThumb, false));
  EXPECT_TRUE(f.looks_like_code(kBase + 0x22, kModeThumb, true));  // Thumb needs only evenness
  EXPECT_TRUE(f.looks_like_code(kBase + 0x30, kModeThumb, true));  // image ends after two
  im.h(kBase + 0x34, kTUndef);
  FunctionFinder g(im.bytes.data(), im.bytes.size(), kBase);
  EXPECT_FALSE(g.looks_like_code(kBase + 0x30, kModeThumb, true));
  g.add_data_range(kBase + 0x20, kBase + 0x24, "d");
  EXPECT_FALSE(g.looks_like_code(kBase + 0x20, kModeThumb, false));
}

TEST(FinderWalk, StoppingRulesAndTargets) {
  Image im;
  // 0x000 Thumb: undefined first instruction.
  im.h(kBase + 0x000, kTUndef);
  // 0x010 Thumb: BL pair to 0x040, then bx lr.
  t_bl(im, kBase + 0x010, kBase + 0x040);
  im.h(kBase + 0x014, kTBxLr);
  im.h(kBase + 0x040, kTBxLr);
  // 0x080 ARM: bxne lr; nop; bx lr.
  im.w(kBase + 0x080, 0x112FFF1E);
  im.w(kBase + 0x084, kANop);
  im.w(kBase + 0x088, kABxLr);
  // 0x0C0 ARM: mov lr, pc; bx r3 (r3 unknown).
  im.w(kBase + 0x0C0, 0xE1A0E00F);
  im.w(kBase + 0x0C4, 0xE12FFF13);
  im.w(kBase + 0x0C8, kANop);
  // 0x100 ARM: ldr r3, [pc, #0] (=0x08000141); bx r3; literal.
  im.w(kBase + 0x100, 0xE59F3000);
  im.w(kBase + 0x104, 0xE12FFF13);
  im.w(kBase + 0x108, kBase + 0x141);
  im.h(kBase + 0x140, kTBxLr);
  // 0x180 Thumb: ldr r0, [pc, #4]; push {r0}; pop {pc}; nop; literal 0x080001C1.
  im.h(kBase + 0x180, 0x4801);
  im.h(kBase + 0x182, 0xB401);
  im.h(kBase + 0x184, 0xBD00);
  im.h(kBase + 0x186, kTNop);
  im.w(kBase + 0x188, kBase + 0x1C1);
  im.h(kBase + 0x1C0, kTBxLr);
  im.fill_thumb(kBase + 0x1C2, kBase + 0x200, kTNop);

  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  for (auto s : {seed(kBase, kModeThumb), seed(kBase + 0x10, kModeThumb), seed(kBase + 0x80, kModeArm),
                 seed(kBase + 0xC0, kModeArm), seed(kBase + 0x100, kModeArm), seed(kBase + 0x180, kModeThumb)})
    f.add_seed(s);
  f.run(1000);

  const Function* und = find_fn(f, kBase, kModeThumb);
  ASSERT_NE(und, nullptr);
  EXPECT_EQ(und->end, und->start);
  EXPECT_EQ(und->walk_end, und->start);
  EXPECT_GE(f.stats[kStatUndefinedStops], 1u);

  const Function* bl = find_fn(f, kBase + 0x10, kModeThumb);
  ASSERT_NE(bl, nullptr);
  EXPECT_TRUE(has_target(*bl, kBase + 0x40));
  EXPECT_TRUE(has_target(*bl, kBase + 0x14));  // the return point after the pair
  EXPECT_NE(find_fn(f, kBase + 0x40, kModeThumb), nullptr);
  EXPECT_EQ(bl->name, "tfunc_08000010");

  const Function* cr = find_fn(f, kBase + 0x80, kModeArm);
  ASSERT_NE(cr, nullptr);
  EXPECT_EQ(cr->walk_end, kBase + 0x84);  // a conditional return ends the walk
  EXPECT_TRUE(has_target(*cr, kBase + 0x84));
  EXPECT_EQ(cr->name, "afunc_08000080");

  const Function* ml = find_fn(f, kBase + 0xC0, kModeArm);
  ASSERT_NE(ml, nullptr);
  EXPECT_TRUE(has_target(*ml, kBase + 0xC8));  // mov lr, pc gives the return address
  EXPECT_TRUE(ml->has_indirect);

  // An odd literal loaded and used by BX becomes a Thumb function.
  EXPECT_NE(find_fn(f, kBase + 0x140, kModeThumb), nullptr);
  EXPECT_EQ(find_fn(f, kBase + 0x140, kModeArm), nullptr);

  const Function* sl = find_fn(f, kBase + 0x180, kModeThumb);
  ASSERT_NE(sl, nullptr);
  EXPECT_TRUE(has_target(*sl, kBase + 0x1C0));  // through the store slot (r13, 0)
}

TEST(FinderWalk, CodeEndsAtPaddingTheNeverConditionAndUndefinedEncodings) {
  // A function whose last act is a call that never returns, followed by
  // filler: the walk ends where the filler starts, nothing is found in it,
  // and the stop says what was left out.
  struct Case {
    const char* name;
    CpuMode mode;
    std::function<void(Image&)> make;
    uint32_t end;  // walk end, relative to the entry
    const char* why;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"call, then 0xFF filler to the end", kModeArm,
       [](Image& im) {
         im.w(kBase, 0xEB00003E);  // bl 0x08000100
         for (uint32_t a = kBase + 4; a < kBase + 0x100; a += 4) im.w(a, 0xFFFFFFFFu);
         im.w(kBase + 0x100, a_b(kBase + 0x100, kBase + 0x100));  // b . : never returns
         for (uint32_t a = kBase + 0x104; a < kBase + 0x400; a += 4) im.w(a, 0xFFFFFFFFu);
       },
       4, "padding of 0xFF", 0xFC},
      {"Thumb call, then zero filler", kModeThumb,
       [](Image& im) {
         t_bl(im, kBase, kBase + 0x100);
         im.h(kBase + 0x100, 0xE7FE);  // b .
         im.fill_thumb(kBase + 0x102, kBase + 0x200, 0x0000);
         im.fill_thumb(kBase + 4, kBase + 0x100, 0x0000);
       },
       4, "padding of 0x00", 0xFC},
      {"never condition", kModeArm,
       [](Image& im) {
         im.w(kBase, kANop);
         im.w(kBase + 4, 0xF0000000u);
         im.w(kBase + 8, kABxLr);
       },
       4, "never condition", 0},
      {"undefined encoding", kModeArm,
       [](Image& im) {
         im.w(kBase, kANop);
         im.w(kBase + 4, kAUndef);
         im.w(kBase + 8, kABxLr);
       },
       4, "undefined encoding", 0},
      {"a few zero words are code", kModeArm,
       [](Image& im) {
         im.w(kBase, 0);
         im.w(kBase + 4, 0);
         im.w(kBase + 8, kABxLr);
         im.w(kBase + 12, kANop);
       },
       12, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im;
    c.make(im);
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.add_seed(seed(kBase, c.mode));
    f.run(1000);
    const Function* fn = find_fn(f, kBase, c.mode);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->walk_end, kBase + c.end);
    // Nothing is walked in the filler: the only other function is the one
    // called, and a return point that lies in the filler stays empty.
    for (const Function& other : f.functions) {
      EXPECT_TRUE(other.start == kBase || other.start == kBase + 0x100 || other.walk_end == other.start)
          << std::hex << other.start;
    }
    if (c.why == nullptr) {
      EXPECT_TRUE(f.code_ends.empty());
      continue;
    }
    ASSERT_FALSE(f.code_ends.empty());
    EXPECT_EQ(f.code_ends[0].pc, kBase + c.end);
    EXPECT_EQ(f.code_ends[0].function, kBase);
    EXPECT_EQ(f.code_ends[0].why, c.why);
    EXPECT_EQ(f.code_ends[0].bytes, c.bytes);
  }
}

TEST(FinderWalk, InstructionLimitAndModesShareNoKey) {
  Image im;
  im.fill_thumb(kBase, kBase + 2 * 5000, kTNop);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.add_seed(seed(kBase, kModeThumb));
  f.add_seed(seed(kBase, kModeArm));
  f.run(10);
  const Function* t = find_fn(f, kBase, kModeThumb);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->walk_end, kBase + 4096 * 2);
  EXPECT_NE(find_fn(f, kBase, kModeArm), nullptr);
  EXPECT_EQ(f.stats[kStatFunctionsThumb], 1u);
  EXPECT_EQ(f.stats[kStatFunctionsArm], 1u);
}

TEST(FinderRun, TrimmingResumeFoldingExclusionAndAllResume) {
  Image im;
  // 0x000: straight Thumb code up to bx lr at 0x020, with a BL at 0x008 to
  // 0x040 (the callee) - and a second seed at 0x010 inside the first.
  im.fill_thumb(kBase, kBase + 0x20, kTNop);
  t_bl(im, kBase + 0x08, kBase + 0x40);
  im.h(kBase + 0x20, kTBxLr);
  im.fill_thumb(kBase + 0x40, kBase + 0x48, kTNop);
  im.h(kBase + 0x48, kTBxLr);

  {
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.add_seed(seed(kBase, kModeThumb));
    f.add_seed(seed(kBase + 0x10, kModeThumb));
    f.run(100);
    const Function* a = find_fn(f, kBase, kModeThumb);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->end, kBase + 0x0C);  // cut at the return point after the BL
    EXPECT_EQ(a->walk_end, kBase + 0x22);
    ASSERT_TRUE(std::is_sorted(f.functions.begin(), f.functions.end(),
                               [](const Function& x, const Function& y) { return x.start < y.start; }));
    EXPECT_EQ(f.stats[kStatSeededAndDiscovered] + f.stats[kStatSeededOnly], 2u);
  }
  {
    // A resume seed folds into the innermost containing function and does
    // not shorten it.
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.add_seed(seed(kBase + 0x0C, kModeThumb));
    f.add_seed(seed(kBase + 0x14, kModeThumb, true));
    f.add_seed(seed(kBase + 0x100, kModeThumb, true));  // outside the image: never a function
    f.run(100);
    const Function* a = find_fn(f, kBase + 0x0C, kModeThumb);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->end, kBase + 0x22);
    EXPECT_EQ(a->resume_pcs, std::vector<uint32_t>{kBase + 0x14});
    EXPECT_EQ(find_fn(f, kBase + 0x14, kModeThumb), nullptr);
    EXPECT_EQ(f.stats[kStatResumePoints], 1u);
    EXPECT_EQ(f.stats[kStatFunctionsWithResume], 1u);
  }
  {
    // Exclusion drops the function but its callees are still found.
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.add_seed(seed(kBase, kModeThumb));
    f.add_exclude(kBase, "test");
    f.add_exclude(kBase + 0x04, "inside, not a start");
    f.run(100);
    EXPECT_EQ(find_fn(f, kBase, kModeThumb), nullptr);
    EXPECT_NE(find_fn(f, kBase + 0x40, kModeThumb), nullptr);
    EXPECT_EQ(f.stats[kStatExcludedRemoved], 1u);
  }
  {
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.all_resume = true;
    f.add_seed(seed(kBase + 0x40, kModeThumb));
    f.run(100);
    const Function* c = find_fn(f, kBase + 0x40, kModeThumb);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->end, kBase + 0x4A);
    std::vector<uint32_t> want;
    for (uint32_t a = kBase + 0x42; a < kBase + 0x4A; a += 2) want.push_back(a);
    EXPECT_EQ(c->resume_pcs, want);
  }
  {
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.run(100);
    EXPECT_TRUE(f.functions.empty());
    EXPECT_EQ(f.stats[kStatFunctionsTotal], 0u);
  }
}

namespace {

// The compiler's usual Thumb switch: cmp r0, #N; bhi default; lsl r0, #2;
// ldr r1, =table; add r0, r1; ldr r0, [r0]; mov pc, r0; then the table.
Image thumb_switch_image(uint32_t n_cases, bool break_entry) {
  Image im;
  const uint32_t f = kBase + 0x100, table = kBase + 0x200, cases = kBase + 0x300;
  im.h(f + 0x00, uint16_t(0x2800 | (n_cases - 1)));      // cmp r0, #N-1
  im.h(f + 0x02, uint16_t(0xD800 | ((0x40 - 4) >> 1)));  // bhi f+0x42
  im.h(f + 0x04, 0x0080);                                // lsls r0, r0, #2
  im.h(f + 0x06, 0x4902);                                // ldr r1, [pc, #8] -> f+0x10
  im.h(f + 0x08, 0x1840);                                // adds r0, r0, r1
  im.h(f + 0x0A, 0x6800);                                // ldr r0, [r0]
  im.h(f + 0x0C, 0x4687);                                // mov pc, r0
  im.h(f + 0x0E, kTNop);
  im.w(f + 0x10, table);
  im.fill_thumb(f + 0x40, f + 0x44, kTNop);
  im.h(f + 0x44, kTBxLr);
  for (uint32_t i = 0; i < n_cases; ++i) {
    uint32_t target = cases + 0x10 * i;
    im.w(table + 4 * i, target);
    im.h(target, kTNop);
    im.h(target + 2, kTBxLr);
  }
  if (break_entry) im.w(table + 4 * (n_cases - 1), 0xFFFFFFF0u);  // points outside the image
  im.fill_thumb(cases + 0x10 * n_cases, cases + 0x10 * n_cases + 0x20, kTNop);
  return im;
}

}  // namespace

TEST(FinderJumpTables, BoundedThumbSwitchIsExpanded) {
  Image im = thumb_switch_image(8, false);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.add_seed(seed(kBase + 0x100, kModeThumb));
  f.run(1000);
  ASSERT_EQ(f.jump_tables.size(), 1u);
  const JumpTable& jt = f.jump_tables[0];
  EXPECT_EQ(jt.base, kBase + 0x200);
  EXPECT_EQ(jt.count, 8u);
  EXPECT_EQ(jt.site, kBase + 0x10C);
  EXPECT_EQ(jt.bounded, 1);
  EXPECT_EQ(jt.via_bx, 0);
  for (uint32_t i = 0; i < 8; ++i) {
    const Function* c = find_fn(f, kBase + 0x300 + 0x10 * i, kModeThumb);
    ASSERT_NE(c, nullptr) << i;
    char want[40];
    std::snprintf(want, sizeof want, "autojt_%08X_%02u", kBase + 0x200, i);
    EXPECT_EQ(c->name, want);
  }
  // The table became data: no function starts inside it.
  EXPECT_TRUE(f.addr_in_data_range(kBase + 0x200));
  EXPECT_FALSE(f.addr_in_data_range(kBase + 0x220));
  EXPECT_EQ(f.stats[kStatJumpTablesEmitted], 1u);
  EXPECT_EQ(f.stats[kStatJumpTableEntries], 8u);
}

TEST(FinderJumpTables, BoundedTableWithABadEntryIsRefused) {
  Image im = thumb_switch_image(8, true);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.add_seed(seed(kBase + 0x100, kModeThumb));
  f.run(1000);
  EXPECT_TRUE(f.jump_tables.empty());
  EXPECT_EQ(f.stats[kStatJumpTablesRefused], 1u);
  EXPECT_EQ(f.stats[kStatJumpTableCandidates], 1u);
  EXPECT_EQ(find_fn(f, kBase + 0x300, kModeThumb), nullptr);
}

TEST(FinderJumpTables, ArmLoadIntoPcUnderTheCompareBound) {
  // push {r4, lr}; cmp r0, #3; ldrls pc, [pc, r0, lsl #2]; b default;
  // .word case0..case3
  Image im;
  const uint32_t f = kBase + 0x100;
  im.w(f + 0x00, 0xE92D4010);
  im.w(f + 0x04, 0xE3500003);
  im.w(f + 0x08, 0x979FF100);
  im.w(f + 0x0C, a_b(f + 0x0C, f + 0x60));
  for (uint32_t i = 0; i < 4; ++i) {
    im.w(f + 0x10 + 4 * i, f + 0x20 + 8 * i);
    im.w(f + 0x20 + 8 * i, kANop);
    im.w(f + 0x24 + 8 * i, 0xE8BD8010);  // pop {r4, pc}
  }
  im.w(f + 0x60, 0xE8BD8010);
  FunctionFinder ff(im.bytes.data(), im.bytes.size(), kBase);
  ff.add_seed(seed(f, kModeArm));
  ff.run(1000);
  ASSERT_EQ(ff.jump_tables.size(), 1u);
  EXPECT_EQ(ff.jump_tables[0].base, f + 0x10);
  EXPECT_EQ(ff.jump_tables[0].count, 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(find_fn(ff, f + 0x20 + 8 * i, kModeArm), nullptr) << i;
  EXPECT_NE(find_fn(ff, f + 0x0C, kModeArm), nullptr);  // the path after the conditional load
}

TEST(FinderCopies, CopySeedsAndFunctionsRunningFromRam) {
  Image im;
  // ROM 0x400..0x440 is copied to IWRAM 0x03000000: a Thumb function with
  // push {r4, lr} that calls a second one (push {lr}) in the copy.
  const uint32_t src = kBase + 0x400, dest = 0x03000000;
  im.h(src + 0x00, 0xB510);  // push {r4, lr}
  im.fill_thumb(src + 0x02, src + 0x10, kTNop);
  im.h(src + 0x10, 0xBD10);  // pop {r4, pc}
  im.h(src + 0x20, 0xB500);  // push {lr}
  im.fill_thumb(src + 0x22, src + 0x30, kTNop);
  im.h(src + 0x30, 0xBD00);
  im.fill_thumb(src + 0x32, src + 0x40, kTNop);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.add_code_copy(dest, src, 0x40, "iwram");
  f.add_seed(seed(dest, kModeThumb));
  const std::vector<FunctionSeed> cs = f.collect_code_copy_seeds();
  ASSERT_EQ(cs.size(), 1u);  // the seed's own PUSH is already known
  EXPECT_EQ(cs[0].addr, dest + 0x20);
  EXPECT_EQ(cs[0].source, src + 0x20);
  EXPECT_TRUE(cs[0].probe);
  f.run(1000);
  const Function* a = find_fn(f, dest, kModeThumb);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->source, src);
  EXPECT_EQ(a->end, dest + 0x12);
  const Function* b = find_fn(f, dest + 0x20, kModeThumb);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->source, src + 0x20);
  EXPECT_EQ(f.stats[kStatCopySeeds], 1u);

  // Without a seed inside the copy nothing is scanned.
  FunctionFinder g(im.bytes.data(), im.bytes.size(), kBase);
  g.add_code_copy(dest, src, 0x40, "iwram");
  EXPECT_TRUE(g.collect_code_copy_seeds().empty());
}

TEST(FinderCollisions, SeedsAndProbesInsideData) {
  Image im;
  im.fill_thumb(kBase, kBase + 0x40, kTNop);
  im.h(kBase + 0x40, kTBxLr);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.add_data_range(kBase + 0x20, kBase + 0x30, "table");
  f.add_seed(seed(kBase + 0x24, kModeThumb));
  FunctionSeed p = seed(kBase + 0x10, kModeThumb);
  p.probe = true;
  f.add_seed(p);
  f.add_seed(seed(kBase, kModeThumb));
  f.run(100);
  // The seed inside data is a "seed" collision; its walk stops at once.
  ASSERT_FALSE(f.collisions.empty());
  EXPECT_EQ(f.collisions[0].kind, "seed");
  EXPECT_EQ(f.collisions[0].range_name, "table");
  // The probe that ran into the data was dropped; the plain walk from 0
  // records a "branch" collision and stops before the data.
  EXPECT_EQ(find_fn(f, kBase + 0x10, kModeThumb), nullptr);
  const Function* a = find_fn(f, kBase, kModeThumb);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->walk_end, kBase + 0x20);
  EXPECT_EQ(f.index_by_key.count(mode_key(kBase + 0x10, kModeThumb)), 0u);
}

namespace {

// Functions and pointer tables of the harvest tests: Thumb functions with
// PUSH {r4, lr} (T1-T3) and one without (T4), ARM functions with
// STMDB sp!, {r4, lr} (A1-A3) and one without (A4), all inside the window
// [kBase, kBase + 0x400); tables from kBase + 0x400 on.
constexpr uint32_t kT1 = kBase + 0x100, kT2 = kBase + 0x120, kT3 = kBase + 0x140, kT4 = kBase + 0x160;
constexpr uint32_t kA1 = kBase + 0x200, kA2 = kBase + 0x240, kA3 = kBase + 0x280, kA4 = kBase + 0x2C0;
constexpr uint32_t kTables = kBase + 0x400, kWindowEnd = kBase + 0x400;

Image harvest_image() {
  Image im;
  for (uint32_t t : {kT1, kT2, kT3, kT4}) {
    im.fill_thumb(t, t + 0x1E, kTNop);
    im.h(t + 0x1E, kTBxLr);
  }
  for (uint32_t t : {kT1, kT2, kT3}) im.h(t, 0xB510);  // push {r4, lr}
  for (uint32_t a : {kA1, kA2, kA3, kA4}) {
    for (uint32_t p = a; p < a + 0x3C; p += 4) im.w(p, kANop);
    im.w(a + 0x3C, kABxLr);
  }
  for (uint32_t a : {kA1, kA2, kA3}) im.w(a, 0xE92D4010);  // stmdb sp!, {r4, lr}
  im.w(kTables + 0x1000, 0);                               // room for the tables
  return im;
}

std::vector<std::pair<uint32_t, CpuMode>> seeds_of(const FunctionFinder& f) {
  std::vector<std::pair<uint32_t, CpuMode>> out;
  for (const FunctionSeed& s : f.pending_table_seeds) {
    EXPECT_TRUE(s.probe);
    EXPECT_FALSE(s.resume);
    EXPECT_TRUE(s.name.empty());
    out.emplace_back(s.addr, s.mode);
  }
  return out;
}

}  // namespace

// One table per case, the words from its start, harvested by a fresh finder
// with the code window set: which entries become seeds, in which mode.
TEST(FinderHarvest, PointerTablesVoteOnTheirMode) {
  using Seeds = std::vector<std::pair<uint32_t, CpuMode>>;
  struct Case {
    const char* name;
    std::vector<uint32_t> words;  // the table, ended by the zero word after it
    Seeds want;
    uint64_t with_prologue, without_prologue;
  };
  const Case cases[] = {
      {"odd Thumb addresses: by bit 0",
       {kT1 | 1, kT2 | 1, kT4 | 1},
       {{kT1, kModeThumb}, {kT2, kModeThumb}, {kT4, kModeThumb}},
       2,
       1},
      {"by bit 0, an ARM entry among them",
       {kT1 | 1, kA1, kT2 | 1},
       {{kT1, kModeThumb}, {kA1, kModeArm}, {kT2, kModeThumb}},
       3,
       0},
      {"by bit 0, an ARM entry without a prologue is left out",
       {kT1 | 1, kA4, kT2 | 1},
       {{kT1, kModeThumb}, {kT2, kModeThumb}},
       2,
       0},
      {"even addresses of Thumb PUSH {lr}: all Thumb",
       {kT1, kT2, kT3},
       {{kT1, kModeThumb}, {kT2, kModeThumb}, {kT3, kModeThumb}},
       3,
       0},
      {"ARM prologues: all ARM", {kA1, kA2, kA3}, {{kA1, kModeArm}, {kA2, kModeArm}, {kA3, kModeArm}}, 3, 0},
      {"ARM prologues and one Thumb PUSH: nothing", {kA1, kA2, kT1}, {}, 0, 0},
      {"one usable entry: nothing", {kT1 | 1}, {}, 0, 0},
      {"an even word with bit 1 set ends the table",
       {kT1 | 1, kT2 | 1, kT1 + 2, kT3 | 1},
       {{kT1, kModeThumb}, {kT2, kModeThumb}},
       2,
       0},
      {"a word outside the window ends the table",
       {kA1, kA2, kWindowEnd, kA3},
       {{kA1, kModeArm}, {kA2, kModeArm}},
       2,
       0},
      {"the same target twice is seeded once", {kA1, kA2, kA1}, {{kA1, kModeArm}, {kA2, kModeArm}}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im = harvest_image();
    for (size_t i = 0; i < c.words.size(); ++i) im.w(kTables + 4 * uint32_t(i), c.words[i]);
    FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
    f.aot_code_lo = kBase;
    f.aot_code_hi = kWindowEnd;
    f.harvest_aot_pointer_table(kTables);
    EXPECT_EQ(seeds_of(f), c.want);
    EXPECT_EQ(f.stats[kStatTableSeedsWithPrologue], c.with_prologue);
    EXPECT_EQ(f.stats[kStatTableSeedsWithoutPrologue], c.without_prologue);
    EXPECT_EQ(f.stats[kStatTablesHarvested], c.want.empty() ? 0u : 1u);
  }
}

// Each table is harvested once per finder and each target seeded once over
// all tables; without a window, at a misaligned address or outside the image
// nothing happens, not even the note that the table was seen.
TEST(FinderHarvest, OncePerTableAndTarget) {
  Image im = harvest_image();
  const uint32_t first = kTables, second = kTables + 0x20;
  for (uint32_t i = 0; i < 3; ++i) im.w(first + 4 * i, (kT1 + 0x20 * i) | 1);  // T1, T2, T3
  im.w(second, kT3 | 1);
  im.w(second + 4, kT4 | 1);
  FunctionFinder off(im.bytes.data(), im.bytes.size(), kBase);
  off.harvest_aot_pointer_table(first);
  EXPECT_TRUE(off.harvested_tables.empty());
  EXPECT_TRUE(off.pending_table_seeds.empty());

  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.aot_code_lo = kBase;
  f.aot_code_hi = kWindowEnd;
  f.harvest_aot_pointer_table(first + 2);                          // misaligned
  f.harvest_aot_pointer_table(kBase + uint32_t(im.bytes.size()));  // past the image
  EXPECT_TRUE(f.harvested_tables.empty());
  f.harvest_aot_pointer_table(first);
  EXPECT_EQ(f.pending_table_seeds.size(), 3u);
  f.harvest_aot_pointer_table(first);  // read a second time, from another literal
  EXPECT_EQ(f.pending_table_seeds.size(), 3u);
  f.harvest_aot_pointer_table(second);  // T3 again, T4 new
  using Seeds = std::vector<std::pair<uint32_t, CpuMode>>;
  EXPECT_EQ(seeds_of(f), (Seeds{{kT1, kModeThumb}, {kT2, kModeThumb}, {kT3, kModeThumb}, {kT4, kModeThumb}}));
  EXPECT_EQ(f.stats[kStatTablesHarvested], 2u);
  EXPECT_EQ(f.harvested_tables.size(), 2u);
}

// A walk reads a literal that points at a table: its targets are seeds of
// the run, walked as functions (with the code window set).
TEST(FinderHarvest, RunWalksTheSeedsOfATableItsCodeLoads) {
  Image im = harvest_image();
  const uint32_t entry = kBase + 0x300;
  im.w(entry, 0xE59F0000);  // ldr r0, [pc, #0]: the literal at entry + 8
  im.w(entry + 4, kABxLr);
  im.w(entry + 8, kTables);
  im.w(kTables, kA1);
  im.w(kTables + 4, kA2);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  f.aot_code_lo = kBase;
  f.aot_code_hi = kWindowEnd;
  f.add_seed(seed(entry, kModeArm));
  f.run(1000);
  EXPECT_NE(find_fn(f, kA1, kModeArm), nullptr);
  EXPECT_NE(find_fn(f, kA2, kModeArm), nullptr);
  EXPECT_EQ(f.stats[kStatTablesHarvested], 1u);
  // Without a window the table stays data.
  FunctionFinder g(im.bytes.data(), im.bytes.size(), kBase);
  g.add_seed(seed(entry, kModeArm));
  g.run(1000);
  EXPECT_EQ(find_fn(g, kA1, kModeArm), nullptr);
  EXPECT_EQ(g.stats[kStatTablesHarvested], 0u);
}

// A worklist past two million entries stops the run with one line; what was
// found so far is still post-processed and returned.
TEST(FinderRun, WorklistBrake) {
  Image im = harvest_image();
  const uint32_t entry = kBase + 0x300;
  im.w(entry, 0xEB000000 | (((kA1 - entry - 8) >> 2) & 0xFFFFFF));  // bl A1
  im.w(entry + 4, 0xEB000000 | (((kA2 - entry - 4 - 8) >> 2) & 0xFFFFFF));
  im.w(entry + 8, 0xEB000000 | (((kA3 - entry - 8 - 8) >> 2) & 0xFFFFFF));
  im.w(entry + 12, kABxLr);
  FunctionFinder f(im.bytes.data(), im.bytes.size(), kBase);
  // Two million copies of one seed: the caller's list may repeat a key, and
  // the first walk's three calls take the worklist past the brake.
  f.seeds.assign(2000000, seed(entry, kModeArm));
  testing::internal::CaptureStderr();
  f.run(1u << 30);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[finder] WORKLIST BRAKE at 2000003 (pos=1 functions=1) \xE2\x80\x94 halting; discovery is not "
            "converging\n");
  ASSERT_EQ(f.functions.size(), 1u);
  EXPECT_EQ(f.functions[0].start, entry);
  EXPECT_EQ(f.functions[0].end, entry + 16);
}
