// The BIOS stand-in image on the reference interpreter: its size, start-up,
// interrupt trampoline and the waits the high-level calls leave to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bios/bios_harness.h"
#include "tests/bios/stream_builders.h"

namespace biostest {
namespace {

TEST(StandinImage, IsSixteenKibibytesWithVectors) {
  const std::vector<u8>& img = standin_image();
  ASSERT_EQ(img.size(), 16384u);
  // Reset, SWI and IRQ vectors hold code: a branch at 0 and 8, and the
  // trampoline's register save at 0x18.
  auto word = [&](u32 a) { return img[a] | img[a + 1] << 8 | img[a + 2] << 16 | static_cast<u32>(img[a + 3]) << 24; };
  EXPECT_EQ(word(0x00) & 0x0F000000u, 0x0A000000u);
  EXPECT_EQ(word(0x08) & 0x0F000000u, 0x0A000000u);
  EXPECT_EQ(word(0x18), 0xE92D500Fu);  // stmfd sp!, {r0-r3, r12, lr}
}

TEST(StandinBoot, ResetLeavesTheBootSkipState) {
  gktest::FlatBus bus;
  bus.load_bios(standin_image());
  mark(bus, 0x03007E00, 0x200, 0xA5);
  armv4t::CPUState s{};
  for (u32& r : s.r) r = 0x5A5A5A5A;
  s.r[15] = 0;
  armv4t::cpsr_unpack(s.cpsr, 0xD3);
  Outcome out;
  ASSERT_TRUE(run_until(s, bus, 0x08000000, 10000, out)) << out.error;

  // The high-level boot skip on a fresh register file.
  gktest::FlatBus hle_bus;
  gktest::flat_runtime_attach(&hle_bus);
  g_cpu = ArmCpuState{};
  gba::bios_hle_boot_skip(0x08000000);
  gktest::flat_runtime_attach(nullptr);

  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.r[i], g_cpu.R[i]) << "r" << i;
  EXPECT_EQ(armv4t::cpsr_pack(s.cpsr), g_cpu.cpsr);
  EXPECT_FALSE(s.thumb);
  for (int b : {2, 3}) {
    EXPECT_EQ(s.r13_bank[b], g_cpu.r13_bank[b]) << "bank " << b;
    EXPECT_EQ(s.r14_bank[b], g_cpu.r14_bank[b]) << "bank " << b;
  }
  for (u32 a = 0x03007E00; a < 0x03008000; a += 4) ASSERT_EQ(bus.read32(a), 0u) << std::hex << a;
}

TEST(StandinBoot, SoftResetRestartsWhereTheFlagSays) {
  for (u8 flag : {u8{0}, u8{1}}) {
    const u32 r[4] = {0, 0, 0, 0};
    const u32 entry = flag ? 0x02000000u : 0x08000000u;
    gktest::FlatBus bus;
    bus.load_bios(standin_image());
    bus.write8(0x03007FFA, flag);
    bus.write32(kCallerPc, 0xEF000000u);
    armv4t::CPUState s = caller_state(r, false, kCallerPc);
    armv4t::Interpreter::enter_swi(s, kCallerPc + 4, false);
    Outcome out;
    ASSERT_TRUE(run_until(s, bus, entry, 10000, out)) << out.error;
    EXPECT_EQ(s.r[13], kSysStack);
    EXPECT_EQ(bus.read8(0x03007FFA), 0u);
  }
}

// Handler bodies: store r0 (must be the I/O base) at 0x03000040 and clobber
// r1 and r2, which the trampoline must give back.
const u32 kArmHandler[] = {0xE3A01403u /* mov r1, #0x03000000 */, 0xE5810040u /* str r0, [r1, #0x40] */,
                           0xE3A02055u /* mov r2, #0x55 */, 0xE12FFF1Eu /* bx lr */};
const u16 kThumbHandler[] = {0x2103 /* movs r1, #3 */, 0x0609 /* lsls r1, r1, #24 */, 0x6408 /* str r0, [r1, #0x40] */,
                             0x4770 /* bx lr */};

TEST(StandinIrq, TrampolineCallsArmAndThumbHandlersAndRestores) {
  for (bool thumb_handler : {false, true}) {
    for (bool thumb_caller : {false, true}) {
      SCOPED_TRACE(std::string(thumb_handler ? "thumb handler" : "arm handler") +
                   (thumb_caller ? ", thumb caller" : ", arm caller"));
      gktest::FlatBus bus;
      bus.load_bios(standin_image());
      const u32 handler = 0x03001000;
      if (thumb_handler) {
        for (u32 i = 0; i < 4; ++i) bus.write16(handler + 2 * i, kThumbHandler[i]);
        bus.write32(0x03007FFC, handler | 1);
      } else {
        for (u32 i = 0; i < 4; ++i) bus.write32(handler + 4 * i, kArmHandler[i]);
        bus.write32(0x03007FFC, handler);
      }
      const u32 regs[4] = {0x11, 0x22, 0x33, 0x44};
      const u32 ret = kCallerPc + 8;
      armv4t::CPUState s = caller_state(regs, thumb_caller, ret);
      armv4t::Interpreter::enter_irq(s, ret);
      Outcome out;
      ASSERT_TRUE(run_until(s, bus, ret, 1000, out)) << out.error;
      EXPECT_EQ(bus.read32(0x03000040), 0x04000000u);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(s.r[i], regs[i]) << "r" << i;
      for (int i = 4; i <= 12; ++i) EXPECT_EQ(s.r[i], caller_reg(i)) << "r" << i;
      EXPECT_EQ(s.r[13], kSysStack);
      EXPECT_EQ(s.r[14], kCallerLr);
      EXPECT_EQ(s.thumb, thumb_caller);
      EXPECT_EQ(armv4t::cpsr_pack(s.cpsr), packed_caller_cpsr(thumb_caller));
      EXPECT_EQ(s.r13_bank[2], kIrqStack);  // the IRQ stack is balanced
    }
  }
}

TEST(StandinWaits, HaltAndStopWriteTheHaltRegister) {
  for (auto [swi, value] : {std::pair<u32, u32>{0x02, 0x00}, {0x03, 0x80}}) {
    const u32 r[4] = {1, 2, 3, 4};
    Outcome o = run_standin(
        swi, r, [](gktest::FlatBus& b) { b.write8(0x04000301, 0x7F); }, false);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.memory[0x20000 + 0x7000 + 0x301], value);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.r[i], r[i]);
  }
}

TEST(StandinWaits, IntrWaitReturnsOnceAWantedFlagIsSetAndClearsIt) {
  // The flags already hold the wanted VBlank bit and an unrelated timer bit;
  // r0 = 0 keeps them, so the wait ends at once and clears only VBlank.
  const u32 r[4] = {0, 0x0001, 3, 4};
  gktest::FlatBus bus;
  bus.load_bios(standin_image());
  bus.write16(0x03007FF8, 0x0009);
  bus.write32(kCallerPc, 0xEF040000u);
  armv4t::CPUState s = caller_state(r, false, kCallerPc);
  armv4t::Interpreter::enter_swi(s, kCallerPc + 4, false);
  Outcome out;
  ASSERT_TRUE(run_until(s, bus, kCallerPc + 4, 10000, out)) << out.error;
  EXPECT_EQ(bus.read16(0x03007FF8), 0x0008u);
  EXPECT_EQ(bus.read8(0x04000208), 1u);  // master enable switched on
}

TEST(StandinWaits, WaitsHaltWhileTheFlagIsMissing) {
  // IntrWait with r0 = 1, and VBlankIntrWait (which always waits afresh for
  // VBlank), first discard the VBlank flag; with no interrupt ever arriving
  // they keep halting inside the BIOS.
  for (u32 swi : {0x04u, 0x05u}) {
    SCOPED_TRACE("swi " + std::to_string(swi));
    const u32 r[4] = {1, 0x0001, 3, 4};
    gktest::FlatBus bus;
    bus.load_bios(standin_image());
    bus.write16(0x03007FF8, 0x0003);
    bus.write8(0x04000301, 0x7F);
    bus.write32(kCallerPc, 0xEF000000u | (swi << 16));
    armv4t::CPUState s = caller_state(r, false, kCallerPc);
    armv4t::Interpreter::enter_swi(s, kCallerPc + 4, false);
    Outcome out;
    EXPECT_FALSE(run_until(s, bus, kCallerPc + 4, 2000, out));
    EXPECT_EQ(out.error.rfind("step limit", 0), 0u) << out.error;
    EXPECT_LT(s.r[15], 0x4000u);
    EXPECT_EQ(bus.read8(0x04000301), 0u);
    EXPECT_EQ(bus.read16(0x03007FF8), 0x0002u);  // only VBlank was discarded
  }
}

TEST(StandinRamReset, ClearsOnlyTheSelectedAreas) {
  const u32 r[4] = {0x01 | 0x08, 0, 0, 0};  // EWRAM and VRAM
  Outcome o = run_standin(
      0x01, r,
      [](gktest::FlatBus& b) {
        mark(b, 0x02000000, 0x40);
        mark(b, 0x0203FFC0, 0x40);
        mark(b, 0x03000000, 0x40);
        mark(b, 0x05000000, 0x40);
        mark(b, 0x06000000, 0x40);
      },
      false);
  ASSERT_TRUE(o.ok) << o.error;
  const size_t iw = 0x20000, pal = 0x20000 + 0x7000 + 0x400, vr = pal + 0x400;
  EXPECT_EQ(o.memory[0], 0u);
  EXPECT_EQ(o.memory[0x3F], 0u);
  EXPECT_EQ(o.memory[iw], 0xEE);
  EXPECT_EQ(o.memory[pal], 0xEE);
  EXPECT_EQ(o.memory[vr], 0u);
  EXPECT_EQ(o.r[0], r[0]);
}

}  // namespace
}  // namespace biostest
