// The yield rules that decide when generated code returns to the frame loop,
// and the readings of their switches.
#include <optional>
#include <string>

#include "machine_fixture.h"

namespace machine_test {
namespace {

using Yield = MachineTest;

// Sets the globals that runtime_should_yield reads, polls it, and checks the answer together with
// the state it leaves behind. The rules table takes one poll per row on a fresh machine; the tests
// after it follow a VBlank through several polls, where the number of the last VBlank dealt with
// decides whether the turn is still due. One test goes through runtime_dispatch to see generated
// code stop at a break address, and the last reads switch values from plain text without a
// machine. The hook here asks for a forced step at whatever address it is given.
int force_all(uint32_t, int) { return 1; }

// None installs no present hook; Continue installs one that returns false, Quit one that returns
// true.
enum class Present { None, Continue, Quit };

TEST_F(Yield, RulesTable) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t nest;
    bool new_vblank;
    Present hook;
    // Return addresses on the call stack. Presenting in place carries on below the limit of 512:
    // at 511 the poll answers false, at 600 it presents too but answers true so that the stack
    // unwinds.
    uint32_t call_depth;
    bool halted;
    uint32_t break_pc;  // 0: none; R15 is 0x08000400
    bool quit;
    bool force_hook;
    bool force_step_active;
    bool expect;
    // The quit flag after the poll: a present hook that returns true sets it, and one set
    // beforehand stays set.
    bool expect_quit_after;
  };
  const Case cases[] = {
      {"nothing to do", ARM_MODE_SYS, 0, false, Present::None, 0, false, 0, false, false, false, false, false},
      {"new vblank, system", ARM_MODE_SYS, 0, true, Present::None, 0, false, 0, false, false, false, true, false},
      {"new vblank, user", ARM_MODE_USR, 0, true, Present::None, 0, false, 0, false, false, false, true, false},
      {"new vblank, irq mode", ARM_MODE_IRQ, 0, true, Present::None, 0, false, 0, false, false, false, false, false},
      {"new vblank, supervisor", ARM_MODE_SVC, 0, true, Present::None, 0, false, 0, false, false, false, false, false},
      {"new vblank, inside a handler", ARM_MODE_SYS, 1, true, Present::None, 0, false, 0, false, false, false, false,
       false},
      {"halted", ARM_MODE_SYS, 0, false, Present::None, 0, true, 0, false, false, false, true, false},
      {"halted inside a handler", ARM_MODE_IRQ, 1, false, Present::None, 0, true, 0, false, false, false, true, false},
      {"break here", ARM_MODE_SYS, 0, false, Present::None, 0, false, 0x08000400, false, false, false, true, false},
      {"break elsewhere", ARM_MODE_SYS, 0, false, Present::None, 0, false, 0x08000404, false, false, false, false,
       false},
      {"quit", ARM_MODE_IRQ, 1, false, Present::None, 0, false, 0, true, false, false, true, true},
      {"force hook", ARM_MODE_SYS, 0, false, Present::None, 0, false, 0, false, true, false, true, false},
      {"force hook during a forced step", ARM_MODE_SYS, 0, false, Present::None, 0, false, 0, false, true, true, false,
       false},
      {"present in place", ARM_MODE_SYS, 0, true, Present::Continue, 0, false, 0, false, false, false, false, false},
      {"present in place, deep", ARM_MODE_SYS, 0, true, Present::Continue, 600, false, 0, false, false, false, true,
       false},
      {"present in place, depth 511", ARM_MODE_SYS, 0, true, Present::Continue, 511, false, 0, false, false, false,
       false, false},
      {"present hook quits", ARM_MODE_SYS, 0, true, Present::Quit, 0, false, 0, false, false, false, true, true},
      {"present hook not called in a handler", ARM_MODE_SYS, 1, true, Present::Quit, 0, false, 0, false, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The poll changes globals such as the yielded VBlank number, so each row needs a fresh start.
    TearDown();
    SetUp();
    g_cpu.cpsr = c.mode;
    g_cpu.R[15] = 0x08000400;
    g_irq_nest_depth = c.nest;
    // One ahead of the yielded number, which starts at 0; that difference makes the VBlank new.
    if (c.new_vblank) g_runtime_vblank_starts = 1;
    int presents = 0;
    if (c.hook != Present::None) {
      const bool quits = c.hook == Present::Quit;
      runtime_set_frame_present_hook([&presents, quits] {
        ++presents;
        return quits;
      });
    }
    std::vector<uint32_t> stack(c.call_depth, 0x08001000u);
    runtime_call_stack_restore(stack.data(), c.call_depth);
    io().halted = c.halted ? 1 : 0;
    g_runtime_break_pc = c.break_pc;
    g_frame_present_quit = c.quit;
    g_runtime_force_interp_hook = c.force_hook ? force_all : nullptr;
    g_runtime_force_interp_step_active = c.force_step_active ? 1 : 0;
    // The deep row reports its unwind on stderr; captured to keep it out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(runtime_should_yield(), c.expect);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_frame_present_quit, c.expect_quit_after);
    // Worked out from the inputs, not from the expected answer, because the two can differ:
    // "present in place" answers false, yet it presents once and marks VBlank 1 as dealt with. In
    // a handler or in supervisor mode the VBlank stays unmarked and the hook is not called.
    const bool vblank_rule_applies =
        c.new_vblank && c.nest == 0 && !c.quit && !c.force_hook && (c.mode == ARM_MODE_SYS || c.mode == ARM_MODE_USR);
    EXPECT_EQ(presents, vblank_rule_applies && c.hook != Present::None ? 1 : 0);
    EXPECT_EQ(g_runtime_yielded_vblank_start, vblank_rule_applies ? 1u : 0u);
    // Leaves no open handler and no 600-deep call stack for the tear-down that follows.
    g_irq_nest_depth = 0;
    runtime_call_stack_restore(nullptr, 0);
  }
}

// The count stays at 5 until the turn is given, so it is the return to system mode that releases
// it. The refused polls do not use the VBlank up; the granted one does, and the next turn needs
// count 6.
TEST_F(Yield, VBlankYieldWaitsForTheHandlerToReturnAndHappensOnce) {
  g_runtime_vblank_starts = 5;
  g_cpu.cpsr = ARM_MODE_IRQ;
  g_irq_nest_depth = 1;
  EXPECT_FALSE(runtime_should_yield());
  g_irq_nest_depth = 0;
  EXPECT_FALSE(runtime_should_yield());  // returned, but still in IRQ mode
  g_cpu.cpsr = ARM_MODE_SYS;
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield());
  g_runtime_vblank_starts = 6;
  EXPECT_TRUE(runtime_should_yield());
}

TEST_F(Yield, GuestStuckInAnExceptionModeGetsItsTurnAFrameLater) {
  // A BIOS loop in supervisor mode that nothing ends: the frame loop's turn
  // is put off at the first VBlank and given at the next one, so frame
  // limits and quit still work.
  g_cpu.cpsr = ARM_MODE_SVC | CPSR_I_BIT;
  g_runtime_vblank_starts = 5;
  // Asked twice at the same count: repeated polls must not pass for a frame gone by. The turn
  // comes when the count reaches 6, and is then used up.
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield());
  g_runtime_vblank_starts = 6;
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield());
  // Inside an interrupt handler the turn still waits for the handler.
  g_irq_nest_depth = 1;
  // Two further VBlanks, still in supervisor mode: by 9 the one-frame delay would have run out, so
  // the refusal there comes from the nesting depth.
  g_runtime_vblank_starts = 8;
  EXPECT_FALSE(runtime_should_yield());
  g_runtime_vblank_starts = 9;
  EXPECT_FALSE(runtime_should_yield());
  g_irq_nest_depth = 0;
}

TEST_F(Yield, DeepPresentInPlaceUnwindsAreReportedAtPowersOfTwo) {
  runtime_set_frame_present_hook([] { return false; });
  std::vector<uint32_t> stack(600, 0x08001000u);
  runtime_call_stack_restore(stack.data(), 600);
  g_cpu.R[15] = 0x08000400;
  testing::internal::CaptureStderr();
  // A new VBlank on each pass. The hook wants to go on, but 600 is over the limit, so all nine
  // polls unwind.
  for (uint64_t v = 1; v <= 9; ++v) {
    g_runtime_vblank_starts = v;
    EXPECT_TRUE(runtime_should_yield());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  runtime_call_stack_restore(nullptr, 0);
  size_t lines = 0;
  for (size_t p = err.find("present-in-place"); p != std::string::npos; p = err.find("present-in-place", p + 1))
    ++lines;
  EXPECT_EQ(lines, 4u);  // counts 1, 2, 4 and 8
  EXPECT_NE(err.find("runtime: present-in-place call-depth unwind depth=600 limit=512 count=8 pc=0x08000400\n"),
            std::string::npos)
      << err;
  // Counts the unwinds that were not reported as well: nine in all against four lines.
  EXPECT_EQ(g_present_in_place_unwinds, 9u);
}

TEST_F(Yield, BreakAddressStopsGeneratedCodeBeforeTheInstruction) {
  g_cpu.R[0] = 0x03000000;
  bus_write_u32(0x03000000, 0);
  g_runtime_break_pc = 0x08000108;
  runtime_dispatch(kPollLoop);
  // R15 still points at the break address, so the instruction there has not run, and no call is
  // left open.
  EXPECT_EQ(g_cpu.R[15], 0x08000108u);
  EXPECT_EQ(g_call_return_depth, 0u);
}

// No fixture: these functions take the switch's text as an argument, so neither a machine nor the
// environment is involved.
TEST(YieldSwitches, Readings) {
  using gbakiln::present_in_place_limit_from;
  using gbakiln::yield_on_vblank_from;
  const std::optional<std::string> unset;
  EXPECT_TRUE(yield_on_vblank_from(unset));
  EXPECT_TRUE(yield_on_vblank_from(std::string("")));
  // The text is compared, not its number: "0" turns the yield off, "00" does not.
  EXPECT_TRUE(yield_on_vblank_from(std::string("00")));
  EXPECT_TRUE(yield_on_vblank_from(std::string("1")));
  EXPECT_FALSE(yield_on_vblank_from(std::string("0")));

  struct Case {
    std::optional<std::string> value;
    unsigned limit;
  };
  // Accepted values run from 1 to 1023. A number outside falls back to 512 instead of being
  // clamped, as 1024 and 2000 show, and so does text that is no number or one too big for 64 bits.
  // The prefix picks the base: "0x40" is 4 * 16 = 64 and "010" is octal 8.
  const Case cases[] = {{unset, 512},
                        {std::string(""), 512},
                        {std::string("0x40"), 64},
                        {std::string("2000"), 512},
                        {std::string("1023"), 1023},
                        {std::string("1024"), 512},
                        {std::string("1"), 1},
                        {std::string("0"), 512},
                        {std::string("010"), 8},
                        {std::string("-5"), 512},
                        {std::string("abc"), 512},
                        {std::string("99999999999999999999"), 512}};
  for (const Case& c : cases) EXPECT_EQ(present_in_place_limit_from(c.value), c.limit) << c.value.value_or("<unset>");

  EXPECT_EQ(gbakiln::hang_seconds_from(unset), 4);
  // Zero and negative values give the default of 4 seconds, not a watchdog that trips at once.
  EXPECT_EQ(gbakiln::hang_seconds_from(std::string("0")), 4);
  EXPECT_EQ(gbakiln::hang_seconds_from(std::string("-2")), 4);
  EXPECT_EQ(gbakiln::hang_seconds_from(std::string("9")), 9);
  EXPECT_TRUE(gbakiln::phase_prof_from(std::string("")));
  EXPECT_TRUE(gbakiln::phase_prof_from(std::string("00")));
  EXPECT_FALSE(gbakiln::phase_prof_from(std::string("0")));
  // Off when unset, the reverse of yield_on_vblank_from; the readings of set values are the same.
  EXPECT_FALSE(gbakiln::phase_prof_from(unset));
}

}  // namespace
}  // namespace machine_test
