// Text of generated functions: the worked examples of the generated form,
// the frame of single instructions and the body emitter's pre-pass rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "emit_test_util.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/disasm.h"
#include "codegen/emit_body.h"
#include "src/armv4t/emit.h"

using namespace emit_test;
using gbakiln::kModeArm;
using gbakiln::kModeThumb;

namespace {

// Builds the expected per-instruction comment through format_ir itself, so these tests pin where
// the disassembly line stands and its address, not the wording of the disassembly.
std::string comment(uint32_t addr, const armv4t::Instr& in) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "    /* %08X  %s */", addr, armv4t::format_ir(in).c_str());
  return buf;
}
// Decodes first, so the expected line follows the decoder; the address is passed to it too because
// PC-relative operands and branch targets depend on it.
std::string tcomment(uint32_t addr, uint16_t h) { return comment(addr, armv4t::ThumbDecoder::decode(h, addr)); }
std::string acomment(uint32_t addr, uint32_t w) { return comment(addr, armv4t::ArmDecoder::decode(w, addr)); }

// The four lines that open an ordinary instruction. R[15] is stored before the yield check, so a
// function that returns there leaves the address of the instruction not yet run. The cycle counter
// is named after the address, which keeps the locals of different instructions apart, and starts
// at 1; costlier forms overwrite it or add to it.
std::vector<std::string> frame(uint32_t addr) {
  char a[64], c[64];
  std::snprintf(a, sizeof a, "    g_cpu.R[15] = 0x%08Xu;", addr);
  std::snprintf(c, sizeof c, "    uint32_t _cyc_%08X = 1u;", addr);
  return {a, "    if (runtime_should_yield()) return;", "    if (g_runtime_insn_trace) runtime_insn_fp();", c};
}

void append(std::vector<std::string>& v, const std::vector<std::string>& more) {
  v.insert(v.end(), more.begin(), more.end());
}

// Compares whole text line by line. The length check comes first because it keeps got[i] in range;
// its ASSERT leaves only this helper, not the calling test. The last check is needed because
// splitting into lines does not by itself show that the text ends with a newline.
void expect_lines(const std::vector<std::string>& want, const std::string& got_text) {
  const auto got = lines_of(got_text);
  ASSERT_EQ(got.size(), want.size()) << got_text;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  EXPECT_EQ(got_text.back(), '\n');
}

// Index of the line equal to `l`, or -1.
int find_line(const std::vector<std::string>& ls, const std::string& l) {
  // Matches the whole line, indentation included, and gives the first hit. A line that is nested
  // one level deeper is therefore not found.
  for (size_t i = 0; i < ls.size(); ++i)
    if (ls[i] == l) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Covers resume points, both halves of a Thumb BL and a named tail call in one function. Any
// change to the emitted form, even in spacing, fails here and needs the expected list changed with
// it.
TEST(BodyText, ThumbWorkedExampleIsByteForByte) {
  // BL pair at 0x03002268 (high part +0x1000, low part +0x634), then a
  // branch to the named entry 0x030024F4.
  const uint16_t h0 = 0xF001, h1 = 0xFB1A, h2 = 0xE142;
  const auto img = thumb_image({h0, h1, h2});
  // The two extra addresses are resume points. Each gets a case in the opening switch and a label
  // in front of its instruction.
  auto fn = make_fn(0x03002268, 0x0300226E, kModeThumb, {0x0300226A, 0x0300226C});
  // Names are keyed by address * 2 plus 1 for Thumb, so ARM and Thumb code at the same address
  // have separate entries. A wrong low bit would miss the name.
  std::unordered_map<uint64_t, std::string> names{{0x030024F4ull * 2 + 1, "gf_tfunc_030024F4"}};
  const std::string body =
      gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x03002268, names, nullptr, nullptr);

  // The resume address is cleared before the jump, so it is used once. The gotos pass over the
  // entry hook, which thus runs on a normal entry or on an address the switch does not know, but
  // not on a resume. Each instruction is wrapped in braces here; without them the gotos would
  // cross the initialised locals of earlier instructions, which C++ rejects.
  std::vector<std::string> w = {"    if (g_runtime_resume_pc) {",
                                "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;",
                                "        switch (_resume) {",
                                "        case 0x0300226Au: goto L_0300226A;",
                                "        case 0x0300226Cu: goto L_0300226C;",
                                "        default: break;",
                                "        }",
                                "    }",
                                "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x03002268u);",
                                tcomment(0x03002268, h0),
                                "    {"};
  append(w, frame(0x03002268));
  // First half of BL: LR takes the PC, read as address + 4, plus the high offset: 0x03002268 + 4 +
  // 0x1000 = 0x0300326C. Nothing is called yet, so the second half can also be entered by itself
  // as a resume point.
  append(w, {"    _cyc_03002268 = 1u;", "    g_cpu.R[14] = 0x0300326Cu;", "    g_cpu.R[15] = 0x0300226Au;",
             "    runtime_tick(_cyc_03002268);", "    }", "L_0300226A:", tcomment(0x0300226A, h1), "    {"});
  append(w, frame(0x0300226A));
  // Second half: the target, 0x0300326C + 0x634 = 0x030038A0 at run time, is computed before LR is
  // overwritten with the return address plus the Thumb bit. The 3 cycles are charged before the
  // dispatch and the counter is then zeroed, so the closing tick adds nothing. If the callee comes
  // back with another R[15], the pushed return is cancelled and the function returns, leaving that
  // address to its caller.
  append(w, {"    _cyc_0300226A = 3u;", "    uint32_t _blt_0300226A = (g_cpu.R[14] + 0x00000634u) & ~1u;",
             "    g_cpu.R[14] = 0x0300226Du;", "    g_cpu.R[15] = _blt_0300226A;",
             "    runtime_call_push_return(0x0300226Cu);", "    runtime_tick(_cyc_0300226A);",
             "    _cyc_0300226A = 0u;", "    runtime_dispatch(_blt_0300226A);",
             "    if (g_cpu.R[15] != 0x0300226Cu) { runtime_call_cancel_return(0x0300226Cu); return; }",
             "    g_cpu.R[15] = 0x0300226Cu;", "    runtime_tick(_cyc_0300226A);", "    }",
             "L_0300226C:", tcomment(0x0300226C, h2), "    {"});
  append(w, frame(0x0300226C));
  // Target: 0x0300226C + 4 + 0x142 * 2 = 0x030024F4, which is in the name table, so the branch
  // becomes a direct tail call. The lines after it belong to the common end of an instruction, and
  // the tail then hands the end address to the dispatcher.
  append(w, {"    _cyc_0300226C = 3u;", "    g_cpu.R[15] = 0x030024F4u;", "    runtime_tick(_cyc_0300226C);",
             "    GBAKILN_TAIL_CALL(gf_tfunc_030024F4);", "    g_cpu.R[15] = 0x0300226Eu;",
             "    runtime_tick(_cyc_0300226C);", "    }", "    /* fall-through to 0x0300226E */",
             "    g_cpu.R[15] = 0x0300226Eu;", "    runtime_dispatch(0x0300226Eu);", "    return;"});
  // Guards the expected list itself, so that a line lost while editing it is noticed apart from a
  // change in the emitter.
  ASSERT_EQ(w.size(), 57u);
  expect_lines(w, body);
}

// The ARM counterpart without resume points: no switch, no labels and no braces around the
// instruction.
TEST(BodyText, ArmWorkedExampleIsByteForByte) {
  // The offset field 0xFD4F41 is negative: times 4 it is -0xAC2FC, and 0x080C37A0 + 8 - 0xAC2FC =
  // 0x080174AC.
  const uint32_t b = 0xEAFD4F41;  // B 0x080174AC from 0x080C37A0
  const auto img = arm_image({b});
  auto fn = make_fn(0x080C37A0, 0x080C37A4, kModeArm);
  // An ARM key is address * 2 with the low bit clear.
  std::unordered_map<uint64_t, std::string> names{{0x080174ACull * 2, "gf_afunc_080174AC"}};
  const std::string body =
      gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x080C37A0, names, nullptr, nullptr);
  std::vector<std::string> w = {"    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x080C37A0u);",
                                acomment(0x080C37A0, b)};
  append(w, frame(0x080C37A0));
  append(w, {"    _cyc_080C37A0 = 3u;", "    g_cpu.R[15] = 0x080174ACu;", "    runtime_tick(_cyc_080C37A0);",
             "    GBAKILN_TAIL_CALL(gf_afunc_080174AC);", "    g_cpu.R[15] = 0x080C37A4u;",
             "    runtime_tick(_cyc_080C37A0);", "    /* fall-through to 0x080C37A4 */",
             "    g_cpu.R[15] = 0x080C37A4u;", "    runtime_dispatch(0x080C37A4u);", "    return;"});
  expect_lines(w, body);
}

TEST(BodyText, IdlePollingLoopWorkedExample) {
  // ADDS r0,#1; LSLS r1,r0,#2; CMP r0,r2; BGT back to the ADD.
  const uint16_t bgt = 0xDCFB;
  // The offset byte 0xFB is -5 halfwords, so the branch goes to 0x080C1424 + 4 - 10 = 0x080C141E,
  // the start of the function.
  const auto img = thumb_image({0x3001, 0x0081, 0x4290, bgt});
  auto fn = make_fn(0x080C141E, 0x080C1426, kModeThumb);
  const std::string body =
      gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x080C141E, {}, nullptr, nullptr);
  const auto ls = lines_of(body);
  EXPECT_EQ(find_line(ls, "L_080C141E:"), 1) << body;
  const int c = find_line(ls, tcomment(0x080C1424, bgt));
  ASSERT_GE(c, 0) << body;
  // The taken path sets its cost to 3 and charges it before the idle call and the goto, since the
  // goto skips the tick at the end. The path not taken keeps the initial cost of 1 and reaches
  // that last tick.
  const std::vector<std::string> w = {"    if (arm_cond_passes(0xcu)) {",
                                      "        _cyc_080C1424 = 3u;",
                                      "        g_cpu.R[15] = 0x080C141Eu;",
                                      "        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, "
                                      "0x080C1424u, 0x080C141Eu, 0u, 0u);",
                                      "        runtime_tick(_cyc_080C1424);",
                                      "        runtime_idle_backedge(0x080C141Eu);",
                                      "        goto L_080C141E;",
                                      "    }",
                                      "    g_cpu.R[15] = 0x080C1426u;",
                                      "    runtime_tick(_cyc_080C1424);"};
  // The comment line is at c, the four frame lines at c + 1 to c + 4 and the branch body from c +
  // 5. The size check keeps both loops in range.
  ASSERT_GE(ls.size(), static_cast<size_t>(c + 5 + w.size()));
  const auto f = frame(0x080C1424);
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(ls[c + 1 + i], f[i]);
  for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(ls[c + 5 + i], w[i]) << i;
}

// A BX counts as a return when its register was loaded by the POP before it. The pre-pass looks at
// the image rather than only at the function, so starting at the BX, 0x030024F8, gives the same
// return check as starting at the POP, 0x030024F6.
TEST(BodyText, PopThenBxReturnsEvenWhenThePopPrecedesTheStart) {
  const auto img = thumb_image({0xBC01, 0x4700});  // POP {r0}; BX r0
  const std::vector<std::string> w = {
      "    uint32_t _bxt_030024F8 = g_cpu.R[0];",
      "    g_cpu.R[15] = _bxt_030024F8 & ~1u;",
      "    if (_bxt_030024F8 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;",
      "    runtime_tick(_cyc_030024F8);",
      "    if (runtime_call_should_return(g_cpu.R[15])) return;",
      "    GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_030024F8);"};
  for (uint32_t start : {0x030024F6u, 0x030024F8u}) {
    SCOPED_TRACE(start);
    auto fn = make_fn(start, 0x030024FA, kModeThumb);
    // The source is the address the code bytes are read from, relative to the image base given to
    // the emitter. It has to move with the start, or the second round would decode the POP at the
    // address of the BX.
    fn.source = start;
    const std::string body =
        gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x030024F6, {}, nullptr, nullptr);
    const auto ls = lines_of(body);
    const int c = find_line(ls, "    _cyc_030024F8 = 3u;");
    ASSERT_GE(c, 0) << body;
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(ls[c + 1 + i], w[i]);
  }
  // Without the POP in front (image starts at the BX) BX r0 is no return.
  const auto only_bx = thumb_image({0x4700});
  auto fn = make_fn(0x030024F8, 0x030024FA, kModeThumb);
  const std::string body =
      gbakiln::emit_function_body_str(fn, only_bx.data(), only_bx.size(), 0x030024F8, {}, nullptr, nullptr);
  EXPECT_EQ(body.find("runtime_call_should_return"), std::string::npos) << body;
}

// BX through a register is a return only if that register surely holds LR unchanged. A conditional
// move may not have run, a shifted one alters the value, and r3 was never known to hold LR, so
// those three get no check.
TEST(BodyText, ReturnAddressTrackingThroughMoves) {
  struct Case {
    const char* name;
    uint32_t mov;  // ARM instruction before BX r12
    bool is_return;
  } cases[] = {
      {"mov r12, lr", 0xE1A0C00E, true},
      {"movne r12, lr", 0x11A0C00E, false},
      {"mov r12, lr, lsl #1", 0xE1A0C08E, false},
      {"mov r12, r3", 0xE1A0C003, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The write to r0 in between shows that an instruction with another destination does not end
    // the tracking of r12.
    const auto img = arm_image({c.mov, 0xE3A00001 /* mov r0,#1 */, 0xE12FFF1C /* bx r12 */});
    auto fn = make_fn(0x08000100, 0x0800010C, kModeArm);
    const std::string body =
        gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x08000100, {}, nullptr, nullptr);
    EXPECT_EQ(body.find("if (runtime_call_should_return(g_cpu.R[15])) return;") != std::string::npos, c.is_return)
        << body;
  }
}

// The idle call is emitted for a backward branch only if nothing in the loop can act outside it: a
// store, a call, a SWI or a write to PC rules it out, while loads and ALU operations do not.
TEST(BodyText, IdleBackEdgesNeedABarrierFreeLoop) {
  struct Case {
    const char* name;
    uint32_t body;  // ARM instruction inside the loop, before the compare
    bool idle;
  } cases[] = {
      {"load", 0xE5910000 /* ldr r0,[r1] */, true},
      {"alu", 0xE2800001 /* add r0,r0,#1 */, true},
      {"store", 0xE5810000 /* str r0,[r1] */, false},
      {"call", 0xEB000010 /* bl forward */, false},
      {"swi", 0xEF000005, false},
      {"write to pc", 0xE1A0F000 /* mov pc, r0 */, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // loop: <body>; cmp r0, #0; beq loop
    const auto img = arm_image({c.body, 0xE3500000, 0x0AFFFFFC});
    auto fn = make_fn(0x08000200, 0x0800020C, kModeArm);
    const std::string body =
        gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x08000200, {}, nullptr, nullptr);
    // The goto must be there in every case. A barrier takes away the idle call, not the loop,
    // which starts at 0x08000208 + 8 - 16 = 0x08000200.
    EXPECT_NE(body.find("goto L_08000200;"), std::string::npos) << body;
    EXPECT_EQ(body.find("runtime_idle_backedge(0x08000200u);") != std::string::npos, c.idle) << body;
  }
  // A branch to its own address is not backward: no label, no idle call.
  const auto self = arm_image({0xE3A00000, 0xEAFFFFFE});
  auto fn = make_fn(0x08000300, 0x08000308, kModeArm);
  const std::string body =
      gbakiln::emit_function_body_str(fn, self.data(), self.size(), 0x08000300, {}, nullptr, nullptr);
  EXPECT_EQ(body.find("L_08000304:"), std::string::npos);
  EXPECT_EQ(body.find("runtime_idle_backedge"), std::string::npos);
  // The self-branch leaves through the dispatcher instead, with its own address as the target.
  EXPECT_NE(body.find("GBAKILN_TAIL_DISPATCH(0x08000304u);"), std::string::npos) << body;

  // A function that is nothing but a branch to itself (taken or conditional)
  // runs the idle rule after its charge and before it returns to the
  // dispatcher.
  for (const uint32_t word : {0xEAFFFFFEu, 0x0AFFFFFEu}) {
    // Unlike the case above, the branch is here the first and only instruction, so its target is
    // the function's own start. The second word is the same branch under the EQ condition.
    SCOPED_TRACE(testing::Message() << std::hex << word);
    const auto own = arm_image({word});
    auto one = make_fn(0x08000400, 0x08000404, kModeArm);
    const std::string text =
        gbakiln::emit_function_body_str(one, own.data(), own.size(), 0x08000400, {}, nullptr, nullptr);
    const auto ls = lines_of(text);
    // Searches by substring because the conditional form indents its lines deeper. The first hit
    // is the tick of the taken path, which comes before the one that ends the instruction.
    const auto tick = std::find_if(ls.begin(), ls.end(), [](const std::string& l) {
      return l.find("runtime_tick(_cyc_08000400);") != std::string::npos;
    });
    ASSERT_NE(tick, ls.end()) << text;
    // Both lines read after the tick must exist before tick[1] and tick[2] are used.
    ASSERT_LT(tick + 2, ls.end()) << text;
    EXPECT_NE(tick[1].find("runtime_idle_backedge(0x08000400u);"), std::string::npos) << text;
    EXPECT_NE(tick[2].find("return;"), std::string::npos) << text;
    EXPECT_EQ(text.find("L_08000400:"), std::string::npos) << text;
  }
}

TEST(BodyText, HooksZeroLengthAndImageBounds) {
  const auto img = arm_image({0xE3A00001, 0xE3A01002});
  // The mod hook set uses the same key form as the name table: address * 2, plus 1 for Thumb.
  std::unordered_set<uint64_t> keys{0x08000000ull * 2};
  // Mod hook only for a listed key, and before the entry hook.
  auto fn = make_fn(0x08000000, 0x08000008, kModeArm);
  std::string body = gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x08000000, {}, nullptr, &keys);
  auto ls = lines_of(body);
  ASSERT_GE(ls.size(), 2u);
  // The mod hook can replace the whole function: when it returns nonzero, the entry hook and the
  // body are skipped.
  EXPECT_EQ(ls[0], "    if (gba_mod_function_entry(0x08000000u, 0u, &g_cpu)) return;");
  EXPECT_EQ(ls[1], "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);");
  // With the mode changed the key becomes 0x10000001, which is not in the set although the address
  // is the same.
  fn.mode = kModeThumb;  // other key: no mod hook
  body = gbakiln::emit_function_body_str(fn, img.data(), img.size(), 0x08000000, {}, nullptr, &keys);
  EXPECT_EQ(body.find("gba_mod_function_entry"), std::string::npos);

  // Zero length: entry hook and the tail to the start.
  auto empty = make_fn(0x08000004, 0x08000004, kModeArm);
  body = gbakiln::emit_function_body_str(empty, img.data(), img.size(), 0x08000000, {}, nullptr, nullptr);
  EXPECT_EQ(body,
            "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000004u);\n"
            "    /* fall-through to 0x08000004 */\n    g_cpu.R[15] = 0x08000004u;\n"
            "    runtime_dispatch(0x08000004u);\n    return;\n");

  // The end lies past the image: the loop stops at the last whole
  // instruction, the tail still names the end.
  auto past = make_fn(0x08000000, 0x08000010, kModeArm);
  // Six bytes hold one ARM word and half of the next. The half word must not be decoded, since
  // reading it would run past the image.
  const auto short_img = std::vector<uint8_t>(img.begin(), img.begin() + 6);
  body = gbakiln::emit_function_body_str(past, short_img.data(), short_img.size(), 0x08000000, {}, nullptr, nullptr);
  EXPECT_NE(body.find("/* 08000000 "), std::string::npos);
  EXPECT_EQ(body.find("/* 08000004 "), std::string::npos);
  EXPECT_NE(body.find("runtime_dispatch(0x08000010u);"), std::string::npos);
  // A source below the image base reads nothing.
  past.source = 0x07FFFFF0;
  body = gbakiln::emit_function_body_str(past, img.data(), img.size(), 0x08000000, {}, nullptr, nullptr);
  // The pattern matches instruction comments, which begin with the address, but not the
  // fall-through comment of the tail, which begins with words.
  EXPECT_EQ(body.find("/* 080000"), std::string::npos) << body;
  // A function whose bytes come from a copy's source address.
  auto copy = make_fn(0x03000000, 0x03000004, kModeArm);
  // The code runs at 0x03000000 but its bytes lie at 0x08000004, the second word, mov r1,#2. The
  // local is named after the run address, and the destination R[1] proves which word was read.
  copy.source = 0x08000004;
  body = gbakiln::emit_function_body_str(copy, img.data(), img.size(), 0x08000000, {}, nullptr, nullptr);
  EXPECT_NE(body.find("g_cpu.R[1] = _r_03000000;"), std::string::npos) << body;
}

// Frame and exit forms of single instructions.
TEST(InstrText, FrameFormsAndExits) {
  // No name table is set in this context, so branches and calls appear in their dispatcher form.
  armv4t::CodegenCtx ctx;
  ctx.start = 0x08000000;
  ctx.end = 0x08001000;
  // Each case checks chosen lines rather than the full text, so a case fails only for the property
  // in its name. The order of the lines is not checked here; the worked examples above do that.
  struct Case {
    const char* name;
    // Operands and targets are worked out at emit time. PC reads as address + 8, but as address +
    // 12 with a register shift: 0x08000010 gives 0x08000018 or 0x0800001C. BL with offset field
    // 0x10 goes to 0x08000010 + 8 + 0x40 = 0x08000058. With field 0xFFFFFF it goes to the next
    // instruction, 0x08000014, and then only LR and R[15] are set, with no call.
    uint32_t word;
    uint32_t addr;
    std::vector<std::string> must;      // lines that must appear
    // Being substrings, these can hit more than intended. The SWI case therefore starts its
    // pattern with a newline and the indentation, so that it finds an assignment to the cycle
    // counter but not the declaration in the frame.
    std::vector<std::string> must_not;  // substrings that must not appear
    // False throughout this table, even for the undefined instruction: that one has a defined
    // translation, a runtime report and a return.
    bool unimplemented;
  } cases[] = {
      {"undefined",
       0xE7F000F0,
       0x08000010,
       {"    /* undefined instruction at 0x8000010 */", "    runtime_unimplemented_op(\"undefined\", 0x08000010u);",
        "    return;"},
       {"runtime_should_yield", "runtime_tick"},
       false},
      {"nv",
       0xF3A00001,
       0x08000010,
       {"    /* cond NV: never executes */", "    g_cpu.R[15] = 0x08000010u;", "    g_cpu.R[15] = 0x08000014u;",
        "    runtime_tick(1u);"},
       {"runtime_should_yield", "arm_cond_passes"},
       false},
      {"movne r0,#1",
       0x13A00001,
       0x08000010,
       {"    if (arm_cond_passes(0x1u)) {", "        _cyc_08000010 = 1u;", "        g_cpu.R[0] = _r_08000010;",
        "    }"},
       {},
       false},
      {"mov pc, lr costs 3 and checks the return",
       0xE1A0F00E,
       0x08000010,
       {"    _cyc_08000010 = 3u;", "    uint32_t _pc_08000010 = _r_08000010 & ~3u;",
        "    if (runtime_call_should_return(_pc_08000010)) return;", "    GBAKILN_TAIL_DISPATCH(_pc_08000010);"},
       {},
       false},
      {"add pc, lr, #0 has no return check",
       0xE28EF000,
       0x08000010,
       {"    GBAKILN_TAIL_DISPATCH(_pc_08000010);"},
       {"runtime_call_should_return"},
       false},
      {"add r0,r1,r2,lsl r3 costs 2", 0xE0810312, 0x08000010, {"    _cyc_08000010 = 2u;"}, {}, false},
      {"add r0,pc,r1,lsl r2 reads pc+12",
       0xE08F0211,
       0x08000010,
       {"    uint32_t _rn_08000010 = 0x0800001Cu;"},
       {},
       false},
      {"add r0,pc,r1 reads pc+8", 0xE08F0001, 0x08000010, {"    uint32_t _rn_08000010 = 0x08000018u;"}, {}, false},
      {"ldmfd sp!,{r4,pc} costs 4 + memory, returns",
       0xE8BD8010,
       0x08000010,
       {"    _cyc_08000010 = 4u;", "    _cyc_08000010 += runtime_mem_cycles(_a_08000010 & ~3u, 4u, 0u);",
        "    _cyc_08000010 += runtime_mem_cycles(_a_08000010 & ~3u, 4u, 1u);", "    g_cpu.R[13] = _fb_08000010;",
        "    if (runtime_call_should_return(g_cpu.R[15])) return;", "    GBAKILN_TAIL_DISPATCH(g_cpu.R[15]);"},
       {},
       false},
      {"ldm r0,{} counts as a pc load",
       0xE8900000,
       0x08000010,
       {"    _cyc_08000010 = 4u;", "    uint32_t _fb_08000010 = _b_08000010 + 0x40u;"},
       {},
       false},
      {"mrs spsr", 0xE14F0000, 0x08000010, {"    g_cpu.R[0] = runtime_mrs_spsr();"}, {}, false},
      {"msr cpsr_fc, r0",
       0xE129F000,
       0x08000010,
       {"    _msrv_08000010 = g_cpu.R[0];", "    runtime_msr_cpsr(_msrv_08000010, 9u);"},
       {},
       false},
      {"msr spsr_f, #0xF0000000",
       0xE368F20F,
       0x08000010,
       {"    _msrv_08000010 = 0xF0000000u;", "    runtime_msr_spsr(_msrv_08000010, 8u);"},
       {},
       false},
      {"swi 0x050000",
       0xEF050000,
       0x08000010,
       {"    g_cpu.R[15] = 0x08000014u;", "    GBAKILN_TAIL_SWI(0x00050000u);"},
       {"\n    _cyc_08000010 = "},
       false},
      {"bl to next instruction",
       0xEBFFFFFF,
       0x08000010,
       {"    g_cpu.R[14] = 0x08000014u;", "    g_cpu.R[15] = 0x08000014u;"},
       {"runtime_call_push_return", "runtime_dispatch", "_cyc_08000010 = 0u"},
       false},
      {"bl dispatches without a name",
       0xEB000010,
       0x08000010,
       {"    runtime_call_push_return(0x08000014u);", "    _cyc_08000010 = 0u;", "    runtime_dispatch(0x08000058u);",
        "    if (g_cpu.R[15] != 0x08000014u) { runtime_call_cancel_return(0x08000014u); return; }"},
       {},
       false},
      {"bx lr checks the return",
       0xE12FFF1E,
       0x08000010,
       {"    if (runtime_call_should_return(g_cpu.R[15])) return;"},
       {},
       false},
      {"bx r3 does not",
       0xE12FFF13,
       0x08000010,
       {"    GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000010);"},
       {"runtime_call_should_return"},
       false},
      {"swp",
       0xE1020091,
       0x08000010,
       {"    _cyc_08000010 = 3u;", "    uint32_t _o_08000010 = bus_read_u32(_a_08000010 & ~3u);",
        "    { uint32_t _rot = (_a_08000010 & 3u) * 8u; if (_rot) _o_08000010 = (_o_08000010 >> _rot) | (_o_08000010 "
        "<< (32u - _rot)); }",
        "    bus_write_u32(_a_08000010 & ~3u, g_cpu.R[1]);", "    g_cpu.R[0] = _o_08000010;"},
       {},
       false},
      {"str pc stores address + 12",
       0xE580F000,
       0x08000010,
       {"    bus_write_u32(_ea_08000010 & ~3u, 0x0800001Cu);"},
       {},
       false},
      {"ldr pc,[sp],#4 dispatches without the return check",
       0xE49DF004,
       0x08000010,
       {"    _cyc_08000010 = 4u;", "    if (13u != 15u) g_cpu.R[13] = _post_08000010;",
        "    GBAKILN_TAIL_DISPATCH(_v_08000010 & ~1u);"},
       {"runtime_call_should_return"},
       false},
      {"muls charges by rs",
       0xE0100291,
       0x08000010,
       {"    _cyc_08000010 += runtime_mul_cycles(g_cpu.R[2], 1u, 0u);", "    arm_set_nz(_r_08000010);"},
       {},
       false},
      {"umlals",
       0xE0B10392,
       0x08000010,
       {"    _cyc_08000010 += runtime_mul_cycles(g_cpu.R[3], 0u, 2u);",
        "    { uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (_sum_08000010 >> 63) _c |= CPSR_N_BIT; if "
        "(_sum_08000010 == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }"},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const armv4t::Instr in = armv4t::ArmDecoder::decode(c.word, c.addr);
    // Starts as true so that the check proves the emitter writes the flag also when it succeeds.
    bool unimpl = true;
    const std::string text = armv4t::ArmCodegen::emit_instr(in, ctx, &unimpl);
    EXPECT_EQ(unimpl, c.unimplemented);
    const auto ls = lines_of(text);
    for (const auto& m : c.must) EXPECT_GE(find_line(ls, m), 0) << "missing: " << m << "\n" << text;
    for (const auto& m : c.must_not) EXPECT_EQ(text.find(m), std::string::npos) << "unexpected: " << m << "\n" << text;
  }
}

TEST(InstrText, UntranslatableAndThumbForms) {
  armv4t::CodegenCtx ctx;
  // ARMv4T has no BLX, so the instruction is filled in by hand instead of decoded. It stands for
  // an operation the emitter knows but cannot translate: the flag is set, and the text still
  // reports the operation at run time and returns.
  armv4t::Instr blx{};
  blx.addr = 0x08000020;
  blx.cond = armv4t::Cond::al;
  blx.op = armv4t::IrOp::BLX;
  bool unimpl = false;
  std::string text = armv4t::ArmCodegen::emit_instr(blx, ctx, &unimpl);
  EXPECT_TRUE(unimpl);
  EXPECT_NE(text.find("    runtime_unimplemented_op(\"blx\", 0x08000020u);\n    return;\n"), std::string::npos) << text;

  // The flag applies to all the cases below and changes the PC rules: PC reads as address + 4, and
  // a write to it clears bit 0 instead of bits 0 and 1.
  ctx.thumb = true;
  struct Case {
    const char* name;
    uint16_t h;
    // The address is deliberately not a multiple of 4, so that alignment shows: PC is 0x08000106,
    // and the ADD and LDR forms must round it down to 0x08000104, while BX PC uses it as it is.
    // Bit 0 of that value is clear, which selects ARM state.
    uint32_t addr;
    std::string must;
  } cases[] = {
      {"bx pc switches to ARM at addr+4", 0x4778, 0x08000102, "    uint32_t _bxt_08000102 = 0x08000106u;"},
      {"add r0, pc, #4 aligns", 0xA001, 0x08000102, "    uint32_t _rn_08000102 = 0x08000106u & ~3u;"},
      {"ldr r0, [pc, #4] aligns", 0x4801, 0x08000102, "    uint32_t _base_08000102 = 0x08000106u & ~3u;"},
      {"mov pc, lr clears bit 0 only", 0x46F7, 0x08000102, "    uint32_t _pc_08000102 = _r_08000102 & ~1u;"},
      {"muls r0, r1 times by r0", 0x4348, 0x08000102, "    _cyc_08000102 += runtime_mul_cycles(g_cpu.R[0], 1u, 0u);"},
      {"push {r4, lr}", 0xB510, 0x08000102, "    uint32_t _a_08000102 = _b_08000102 - 8u;"},
      {"swi 7", 0xDF07, 0x08000102, "    GBAKILN_TAIL_SWI(0x00000007u);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag pointer is optional; null is passed when the result is not wanted.
    text = armv4t::ArmCodegen::emit_instr(armv4t::ThumbDecoder::decode(c.h, c.addr), ctx, nullptr);
    EXPECT_GE(find_line(lines_of(text), c.must), 0) << text;
  }
}

TEST(InstrText, AluImmediateOverride) {
  armv4t::CodegenCtx ctx;
  ctx.thumb = true;
  std::unordered_set<uint32_t> ov{0x08000100};
  // The context holds a pointer to the set, so the set must outlive every emit call made with this
  // context.
  ctx.alu_imm_overrides = &ov;
  const auto in = armv4t::ThumbDecoder::decode(0x3005 /* adds r0,#5 */, 0x08000100);
  std::string text = armv4t::ArmCodegen::emit_instr(in, ctx, nullptr);
  // For a listed address the immediate is fetched at run time. The call gets the address and the
  // encoded value, 5, and the sum must use the local instead of the literal.
  EXPECT_NE(text.find("    uint32_t _imm_08000100 = runtime_thumb_alu_immediate(0x08000100u, 0x00000005u);\n"),
            std::string::npos);
  EXPECT_NE(text.find("_r_08000100 = _rn_08000100 + _imm_08000100;"), std::string::npos) << text;
  // The same opcode two bytes further on is not listed and keeps its literal, so the override goes
  // by address and not by encoding.
  const auto other = armv4t::ThumbDecoder::decode(0x3005, 0x08000102);
  text = armv4t::ArmCodegen::emit_instr(other, ctx, nullptr);
  EXPECT_EQ(text.find("runtime_thumb_alu_immediate"), std::string::npos);
  EXPECT_NE(text.find("_r_08000102 = _rn_08000102 + 0x00000005u;"), std::string::npos) << text;
}

// A block is the plain joining of its instructions' texts, with no prologue, labels or separators
// between them, and count is the number of instructions.
TEST(InstrText, EmitBlockConcatenates) {
  armv4t::CodegenCtx ctx;
  std::vector<armv4t::Instr> v = {armv4t::ArmDecoder::decode(0xE3A00001, 0x08000000),
                                  armv4t::ArmDecoder::decode(0xE7F000F0, 0x08000004)};
  armv4t::EmittedBlock b = armv4t::ArmCodegen::emit_block(v, ctx);
  EXPECT_EQ(b.count, 2u);
  EXPECT_FALSE(b.unimplemented);  // undefined is not "untranslatable"
  EXPECT_EQ(b.text,
            armv4t::ArmCodegen::emit_instr(v[0], ctx, nullptr) + armv4t::ArmCodegen::emit_instr(v[1], ctx, nullptr));
  armv4t::Instr blx{};
  blx.cond = armv4t::Cond::al;
  blx.op = armv4t::IrOp::BLX;
  v.push_back(blx);
  // One untranslatable instruction marks the whole block, even when those before it were
  // translated.
  EXPECT_TRUE(armv4t::ArmCodegen::emit_block(v, ctx).unimplemented);
}
