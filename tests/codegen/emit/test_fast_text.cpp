// Text of the fast stretches the body emitter adds on request: where they
// start and end, the most cycles each may take, where they leave to, and
// that the per-instruction form around them is the same text as without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codegen/emit_body.h"
#include "emit_test_util.h"

using namespace emit_test;
using gbakiln::kModeArm;
using gbakiln::kModeThumb;

namespace {

// ARM encodings used below.
constexpr uint32_t kMovR0_1 = 0xE3A00001;    // mov r0, #1
constexpr uint32_t kAddR1R0R0 = 0xE0801000;  // add r1, r0, r0
constexpr uint32_t kMsrCR0 = 0xE121F000;     // msr cpsr_c, r0
constexpr uint32_t kMovR2_3 = 0xE3A02003;    // mov r2, #3
constexpr uint32_t kSubR3R2_1 = 0xE2423001;  // sub r3, r2, #1
constexpr uint32_t kLdrR0R1 = 0xE5910000;    // ldr r0, [r1]
constexpr uint32_t kStrR2R1_4 = 0xE5812004;  // str r2, [r1, #4]
constexpr uint32_t kSwi0 = 0xEF000000;       // swi 0
constexpr uint32_t kSubsR0_1 = 0xE2500001;   // subs r0, r0, #1
constexpr uint32_t kBneBack4 = 0x1AFFFFFD;   // bne to the instruction before it
constexpr uint32_t kBneBack8 = 0x1AFFFFFC;   // bne to two instructions before it
constexpr uint32_t kMulR4R2R3 = 0xE0040392;  // mul r4, r2, r3

struct Text {
  std::string plain;
  std::string fast;
};

Text emit_both(const std::vector<uint8_t>& img, uint32_t base, gbakiln::CpuMode mode, bool resume) {
  const uint32_t width = mode == kModeThumb ? 2 : 4;
  std::vector<uint32_t> resume_pcs;
  if (resume)
    for (uint32_t pc = base + width; pc < base + img.size(); pc += width) resume_pcs.push_back(pc);
  const gbakiln::Function fn = make_fn(base, base + static_cast<uint32_t>(img.size()), mode, resume_pcs);
  gbakiln::BodyOptions fast;
  fast.fast_stretches = true;
  Text t;
  t.plain = gbakiln::emit_function_body_str(fn, img.data(), img.size(), base, {}, nullptr, nullptr);
  t.fast = gbakiln::emit_function_body_str(fn, img.data(), img.size(), base, {}, nullptr, nullptr, fast);
  return t;
}

bool is_label(const std::string& l) {
  return l.size() == 11 && (l[0] == 'L' || l[0] == 'S') && l[1] == '_' && l.back() == ':';
}

// The text without the fast stretches and without any label line.
std::vector<std::string> without_fast(const std::string& text) {
  std::vector<std::string> out;
  bool in_fast = false;
  for (const std::string& l : lines_of(text)) {
    if (l.rfind("    /* fast stretch ", 0) == 0) in_fast = true;
    if (!in_fast && !is_label(l)) out.push_back(l);
    if (l == "#endif") in_fast = false;
  }
  return out;
}

std::vector<std::string> labels(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(text))
    if (is_label(l)) out.push_back(l);
  return out;
}

// "start:bound" of every stretch, in order.
std::vector<std::string> stretches(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(text)) {
    unsigned first = 0, last = 0;
    unsigned long long bound = 0;
    if (std::sscanf(l.c_str(), "    /* fast stretch 0x%X-0x%X: at most %llu cycles */", &first, &last, &bound) == 3) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%08X:%llu", first, bound);
      out.push_back(buf);
    }
  }
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

struct StretchCase {
  const char* name;
  std::vector<uint32_t> words;
  uint32_t base;
  std::vector<std::string> want;  // "start:bound"
};

}  // namespace

TEST(FastText, StretchesStartAndEndAtTheRightInstructions) {
  const StretchCase cases[] = {
      {"a status write splits the function",
       {kMovR0_1, kAddR1R0R0, kMsrCR0, kMovR2_3, kSubR3R2_1},
       0x08000000,
       {"08000000:2", "0800000C:2"}},
      {"a software interrupt ends the stretch", {kMovR0_1, kAddR1R0R0, kSwi0, kMovR2_3}, 0x08000000, {"08000000:2"}},
      {"one member alone keeps only the per-instruction form", {kMsrCR0, kMovR0_1, kMsrCR0}, 0x08000000, {}},
      {"a load counts at the worst wait states", {kLdrR0R1, kMovR2_3}, 0x08000000, {"08000000:11"}},
      {"a store counts at the worst wait states", {kMovR2_3, kStrR2R1_4}, 0x08000000, {"08000000:10"}},
      {"a multiply counts at its most", {kMovR2_3, kMulR4R2R3}, 0x08000000, {"08000000:6"}},
      {"the loop's branch ends its stretch and the loop starts one",
       {kMovR0_1, kMovR2_3, kSubsR0_1, kBneBack4, kMovR2_3},
       0x08000000,
       {"08000000:2", "08000008:4"}},
      {"nothing in the BIOS", {kMovR0_1, kAddR1R0R0, kMovR2_3}, 0x00000100, {}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img;
    for (uint32_t w : c.words)
      for (int i = 0; i < 4; ++i) img.push_back(static_cast<uint8_t>(w >> (8 * i)));
    const Text t = emit_both(img, c.base, kModeArm, true);
    EXPECT_EQ(stretches(t.fast), c.want) << t.fast;
    EXPECT_TRUE(stretches(t.plain).empty());
  }
}

TEST(FastText, PerInstructionFormIsUnchanged) {
  struct Case {
    const char* name;
    std::vector<uint8_t> img;
    gbakiln::CpuMode mode;
    bool resume;
  };
  const Case cases[] = {
      {"ARM with resume rows",
       arm_image({kMovR0_1, kLdrR0R1, kStrR2R1_4, kSubsR0_1, kBneBack8, kMsrCR0, kMovR2_3, kMulR4R2R3}), kModeArm,
       true},
      {"ARM without resume rows", arm_image({kMovR0_1, kLdrR0R1, kStrR2R1_4, kSubsR0_1, kBneBack8, kMovR2_3}), kModeArm,
       false},
      // movs r0, #1; adds r1, r0, r0; subs r0, #1; bne back; ldr r2, [r1]; push {r4, lr}; pop {r4}
      {"Thumb", thumb_image({0x2001, 0x1801, 0x3801, 0xD1FC, 0x680A, 0xB510, 0xBC10}), kModeThumb, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Text t = emit_both(c.img, 0x08000000, c.mode, c.resume);
    ASSERT_FALSE(stretches(t.fast).empty()) << t.fast;
    EXPECT_EQ(without_fast(t.fast), without_fast(t.plain));
    // Every label of the plain form is still there, each once.
    const std::vector<std::string> fast_labels = labels(t.fast);
    for (const std::string& l : labels(t.plain))
      EXPECT_EQ(std::count(fast_labels.begin(), fast_labels.end(), l), 1) << l;
    for (const std::string& l : fast_labels) EXPECT_EQ(std::count(fast_labels.begin(), fast_labels.end(), l), 1) << l;
  }
}

TEST(FastText, ExitsLeadToTheInstructionThatCouldNotRun) {
  // mov r2, #3; ldr r0, [r1]; str r2, [r1, #4]; msr: the stretch covers the
  // first three, and each access may leave before it runs.
  const Text t = emit_both(arm_image({kLdrR0R1, kMovR2_3, kStrR2R1_4, kMsrCR0}), 0x08000000, kModeArm, false);
  // The first instruction leaves to its own per-instruction form, behind S_.
  EXPECT_TRUE(has_line(t.fast, "        case 0x08000000u: goto S_08000000;")) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "        case 0x08000008u: goto L_08000008;")) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "        default: goto L_0800000C;")) << t.fast;
  // Without resume rows the function has none of these labels but those
  // the fast form needs, each once.
  const std::vector<std::string> want = {"L_08000000:", "S_08000000:", "L_08000008:", "L_0800000C:"};
  EXPECT_EQ(labels(t.fast), want);
  // The registers are written back once, before the one charge.
  EXPECT_TRUE(has_line(t.fast, "        g_cpu.R[0] = _r0; g_cpu.R[2] = _r2;")) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "    if (rt_fast_block_ok(20u, 0x08000000u, 12u)) {")) << t.fast;
}

TEST(FastText, FlagsAreComputedOnlyWhereRead) {
  // subs r0, r0, #1 twice, then bne: the first result's flags are
  // overwritten before anything reads them; the second one's reach the
  // branch.
  const Text t = emit_both(arm_image({kSubsR0_1, kSubsR0_1, 0x1AFFFFFC}), 0x08000000, kModeArm, false);
  // Where a member's flags are built: in place, or (right before the branch
  // that reads them) kept as operands for the exits to build.
  auto flag_sites = [](const std::string& text) {
    size_t n = 0;
    for (const std::string& l : lines_of(text))
      if (l.find("_fl = rt_flags_sub(_fl, _n, _o, _d)") != std::string::npos ||
          l.find("_ka = _n; _kb = _o;") != std::string::npos)
        ++n;
    return n;
  };
  EXPECT_EQ(flag_sites(t.fast), 1u) << t.fast;
  // A tail that could leave before the branch keeps both: the load exits
  // with the status word as the per-instruction form leaves it.
  const Text u = emit_both(arm_image({kSubsR0_1, kLdrR0R1, kSubsR0_1, 0x1AFFFFFB}), 0x08000000, kModeArm, false);
  EXPECT_EQ(flag_sites(u.fast), 2u) << u.fast;
}

TEST(FastText, ALoopOnItsOwnStretchGoesRoundInTheLocals) {
  // str r2, [r1, #4]; subs r0, r0, #1; bne back to the str: the loop's own
  // stretch (the store keeps it from being an idle candidate, whose every
  // turn goes through the idle rule).
  const Text t =
      emit_both(arm_image({kMovR0_1, kMovR2_3, kStrR2R1_4, kSubsR0_1, kBneBack8}), 0x08000000, kModeArm, true);
  EXPECT_TRUE(has_line(t.fast, "    FL_08000008:;")) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "            if (g_event_budget - (int64_t)_cy > 13) goto FL_08000008;")) << t.fast;
  // Out of budget it writes everything back and takes the loop's label.
  EXPECT_TRUE(has_line(t.fast, "            goto L_08000008;")) << t.fast;
  // An idle candidate goes round through its label and the idle rule.
  const Text u = emit_both(arm_image({kMovR0_1, kMovR2_3, kSubsR0_1, kBneBack4}), 0x08000000, kModeArm, true);
  EXPECT_FALSE(has_line(u.fast, "    FL_08000008:;")) << u.fast;
  EXPECT_TRUE(has_line(u.fast, "            runtime_idle_backedge(0x08000008u);")) << u.fast;
}

namespace {

// The fast text of the function [base, end) of a longer image: what follows
// end is the code of other functions.
std::string emit_fast_part(const std::vector<uint8_t>& img, uint32_t base, uint32_t end) {
  std::vector<uint32_t> resume_pcs;
  for (uint32_t pc = base + 4; pc < end; pc += 4) resume_pcs.push_back(pc);
  const gbakiln::Function fn = make_fn(base, end, kModeArm, resume_pcs);
  gbakiln::BodyOptions fast;
  fast.fast_stretches = true;
  return gbakiln::emit_function_body_str(fn, img.data(), img.size(), base, {}, nullptr, nullptr, fast);
}

constexpr uint32_t kBeqFwd8 = 0x0A000002;    // beq two instructions past the next
constexpr uint32_t kBBack4 = 0xEAFFFFFA;     // b four instructions back
constexpr uint32_t kAddR3R1R1 = 0xE0813001;  // add r3, r1, r1

}  // namespace

TEST(FastText, ALoopThroughTwoStretchesGoesRoundAlongItsPath) {
  // mov r0, #1; L: subs r0, r0, #1; beq out; add r1, r0, r0; add r3, r1, r1;
  // b L; out: mov r2, #3. The stretch at L (subs, beq) goes on past the
  // forward branch through the adds and the branch back.
  const Text t = emit_both(arm_image({kMovR0_1, kSubsR0_1, kBeqFwd8, kAddR1R0R0, kAddR3R1R1, kBBack4, kMovR2_3}),
                           0x08000000, kModeArm, true);
  // The stretch after the beq goes round the same loop from there.
  EXPECT_EQ(stretches(t.fast), (std::vector<std::string>{"08000004:9", "0800000C:9"})) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "    FL_08000004:;")) << t.fast;
  // The budget is checked per segment: subs and beq (4 cycles) on entry and
  // at each turn, the adds and the branch back (5) after the beq.
  EXPECT_TRUE(has_line(t.fast, "    if (rt_fast_block_ok(4u, 0x08000004u, 20u)) {")) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "        if (g_event_budget - (int64_t)_cy <= 5) {")) << t.fast;
  EXPECT_TRUE(has_line(t.fast, "        if (g_event_budget - (int64_t)_cy > 4) goto FL_08000004;")) << t.fast;
  // Short of budget after the beq, the per-instruction form goes on at the
  // first add.
  EXPECT_TRUE(has_line(t.fast, "            goto L_0800000C;")) << t.fast;
  EXPECT_EQ(without_fast(t.fast), without_fast(t.plain));
}

TEST(FastText, APathRunsOnIntoTheNextFunctionOnlyWhereNoIdleRuleIsSkipped) {
  // [subs r0, r0, #1; str r2, [r1, #4]] is the function; the bne back to
  // its start belongs to the next one. The store keeps that loop from being
  // an idle candidate there, so the stretch goes round through the bne.
  const std::string t = emit_fast_part(arm_image({kSubsR0_1, kStrR2R1_4, kBneBack8, kMovR2_3}), 0x08000000, 0x08000008);
  EXPECT_TRUE(has_line(t, "    if (rt_fast_path_ok() && rt_fast_block_ok(13u, 0x08000000u, 12u)) {")) << t;
  EXPECT_TRUE(has_line(t, "    FL_08000000:;")) << t;
  // Past the bne it is the other functions' code: through the dispatcher.
  EXPECT_TRUE(has_line(t, "        default: GBAKILN_TAIL_DISPATCH(0x0800000Cu);")) << t;
  // Without the store the loop is one the next function's idle rule sees:
  // the stretch ends at the function's end.
  const std::string u = emit_fast_part(arm_image({kSubsR0_1, kAddR1R0R0, kBneBack8, kMovR2_3}), 0x08000000, 0x08000008);
  EXPECT_EQ(stretches(u), (std::vector<std::string>{"08000000:2"})) << u;
  EXPECT_EQ(u.find("rt_fast_path_ok"), std::string::npos) << u;
  EXPECT_EQ(u.find("FL_08000000"), std::string::npos) << u;
}

TEST(FastText, TheFlagsReachEveryExitOfAPath) {
  // The budget check after an unconditional branch inside a path is an exit
  // too: the flags set before it are written back there.
  constexpr uint32_t kAddsR1R0R0 = 0xE0901000;  // adds r1, r0, r0
  constexpr uint32_t kBFwd0 = 0xEA000000;       // b past the next instruction
  constexpr uint32_t kBneBack6 = 0x1AFFFFFA;    // bne four instructions back
  // mov r0, #1; L: adds r1, r0, r0; b M; mov r2, #3; M: subs r0, r0, #1;
  // bne L: the adds's flags are overwritten by the subs on the path, but
  // not at the check after the b.
  const Text t =
      emit_both(arm_image({kMovR0_1, kAddsR1R0R0, kBFwd0, kMovR2_3, kSubsR0_1, kBneBack6}), 0x08000000, kModeArm, true);
  EXPECT_NE(t.fast.find("_fl = rt_flags_add(_fl, _n, _o, _d);"), std::string::npos) << t.fast;
  // L: mov r2, #3; b M; ...: the subs's flags, left to the exits, must be
  // built before each turn, since the check after the b may leave with them.
  const Text u =
      emit_both(arm_image({kMovR0_1, kMovR2_3, kBFwd0, kMovR2_3, kSubsR0_1, kBneBack6}), 0x08000000, kModeArm, true);
  const std::vector<std::string> ls = lines_of(u.fast);
  auto turn = std::find_if(ls.begin(), ls.end(),
                           [](const std::string& l) { return l.find("goto FL_08000004;") != std::string::npos; });
  ASSERT_NE(turn, ls.end()) << u.fast;
  ASSERT_NE(turn, ls.begin());
  EXPECT_NE((turn - 1)->find("_fl = rt_flags_sub(_fl, _ka, _kb, _ka - _kb);"), std::string::npos) << u.fast;
}
