// Guest functions written by hand in the form the code generator emits:
// every instruction stores its address in R15, polls the yield rules, runs
// and charges its cycles; later instructions are resume points. The BIOS
// table holds the SWI vector (0x08) and an interrupt handler at 0x18; the
// cartridge table holds the polling loops of the idle-elision tests and a
// branch to itself.
#include <vector>

#include "machine_fixture.h"

namespace machine_test {

HandlerConfig g_handler;
std::vector<HandlerEntry> g_handler_log;
std::vector<SwiEntry> g_swi_log;
uint64_t g_handler_spins = 0;
bool g_poll_loop_stores = false;

namespace {
std::vector<std::pair<uint32_t, uint32_t>> g_saved_lr_spsr;  // the handler's "stack"
}

void reset_guest_code() {
  g_handler = HandlerConfig{};
  g_handler_log.clear();
  g_swi_log.clear();
  g_saved_lr_spsr.clear();
  g_handler_spins = 0;
  g_poll_loop_stores = false;
}

}  // namespace machine_test

using namespace machine_test;

#define INSN(addr)      \
  g_cpu.R[15] = (addr); \
  if (runtime_should_yield()) return;

namespace {

// SWI vector: record the entry state, then MOVS pc, lr.
void bios_swi_vector() {
  INSN(0x08u);
  g_swi_log.push_back({g_cpu.cpsr, g_cpu.R[14], g_cpu.R[13], g_cpu.spsr_bank[ARM_BANK_SVC]});
  runtime_tick(3);
  runtime_exception_return(g_cpu.R[14]);
}

// Interrupt handler: push lr and spsr, clobber the scratch registers,
// acknowledge the lowest pending source, act on the test's knobs, pop and
// SUBS pc, lr, #4.
void bios_irq_handler() {
  const uint32_t rp = g_runtime_resume_pc;
  if (rp != 0) {
    g_runtime_resume_pc = 0;
    switch (rp) {
      case 0x1Cu: goto L1C;
      case 0x20u: goto L20;
      case 0x24u: goto L24;
      case 0x28u: goto L28;
      default: break;
    }
  }
  INSN(0x18u);
  g_handler_log.push_back(
      {g_irq_nest_depth, g_cpu.R[14], g_cpu.cpsr, g_cpu.R[13], g_cpu.spsr_bank[ARM_BANK_IRQ], 0, g_runtime_cycles});
  g_saved_lr_spsr.emplace_back(g_cpu.R[14], g_cpu.spsr_bank[ARM_BANK_IRQ]);
  g_cpu.R[0] = 0xDEAD0000u;
  g_cpu.R[1] = 0xDEAD0001u;
  g_cpu.R[2] = 0xDEAD0002u;
  g_cpu.R[3] = 0xDEAD0003u;
  g_cpu.R[12] = 0xDEAD000Cu;
  runtime_tick(1);
L1C:
  INSN(0x1Cu);
  {
    const uint32_t pending = bus_read_u16(kIe) & bus_read_u16(kIf);
    const uint32_t bit = pending & (0u - pending);
    bus_write_u16(kIf, bit);
    if (!g_handler_log.empty()) g_handler_log.back().acked = bit;
  }
  runtime_tick(1);
L20:
  INSN(0x20u);
  if (g_handler.count_flag) bus_write_u32(kIwramFlag, bus_read_u32(kIwramFlag) + 1);
  if (g_handler.halt_once) {
    g_handler.halt_once = false;
    if (g_handler.clear_ie) bus_write_u16(kIe, 0);
    bus_write_u8(kHaltcnt, 0);
  }
  if (g_handler.quit) g_frame_present_quit = true;
  if (g_handler.reenable && g_irq_nest_depth == 1) runtime_msr_cpsr(g_cpu.cpsr & ~CPSR_I_BIT, 1);
  if (g_handler.storm) {
    gbakiln::active_bus()->io.request_irq(gba::kIrqVBlank);
    runtime_msr_cpsr(g_cpu.cpsr & ~CPSR_I_BIT, 1);
  }
  g_cpu.R[15] = 0x24u;  // the next instruction, as an interrupt taken here returns to it
  runtime_tick(1);
L24:
  INSN(0x24u);
  if (g_handler.spin_forever) {
    ++g_handler_spins;
    runtime_tick(1);
    return;  // as a function that branched away and came back to 0x24
  }
  runtime_tick(1);
L28:
  INSN(0x28u);
  runtime_msr_cpsr(g_cpu.cpsr | CPSR_I_BIT, 1);
  if (!g_saved_lr_spsr.empty()) {
    g_cpu.R[14] = g_saved_lr_spsr.back().first;
    g_cpu.spsr_bank[ARM_BANK_IRQ] = g_saved_lr_spsr.back().second;
    g_saved_lr_spsr.pop_back();
  }
  runtime_tick(3);
  runtime_exception_return(g_cpu.R[14] - 4);
}

// ARM: 100 ldr r1,[r0] / 104 cmp r1,#0 (and str r1,[r3] when asked) /
// 108 beq 100 / 10C exit.
void cart_poll_loop() {
  const uint32_t rp = g_runtime_resume_pc;
  if (rp != 0) {
    g_runtime_resume_pc = 0;
    switch (rp) {
      case 0x08000104u: goto L104;
      case 0x08000108u: goto L108;
      case 0x0800010Cu: goto L10C;
      default: break;
    }
  }
L100:
  INSN(0x08000100u);
  g_cpu.R[1] = bus_read_u32(g_cpu.R[0]);
  runtime_tick(1 + runtime_mem_cycles(g_cpu.R[0], 4, 0));
L104:
  INSN(0x08000104u);
  arm_set_nzcv_sub(g_cpu.R[1], 0, g_cpu.R[1]);
  if (g_poll_loop_stores) bus_write_u32(g_cpu.R[3], g_cpu.R[1]);
  runtime_tick(1);
L108:
  INSN(0x08000108u);
  if (arm_cond_passes(0x0)) {
    g_cpu.R[15] = 0x08000100u;
    runtime_tick(3);
    runtime_idle_backedge(0x08000100u);
    goto L100;
  }
  runtime_tick(1);
L10C:
  INSN(0x0800010Cu);
}

// Thumb: 200 ldrh r1,[r0] / 202 cmp r1,r2 / 204 bne 200 / 206 exit.
void cart_vcount_spin() {
  const uint32_t rp = g_runtime_resume_pc;
  if (rp != 0) {
    g_runtime_resume_pc = 0;
    switch (rp) {
      case 0x08000202u: goto L202;
      case 0x08000204u: goto L204;
      case 0x08000206u: goto L206;
      default: break;
    }
  }
L200:
  INSN(0x08000200u);
  g_cpu.R[1] = bus_read_u16(g_cpu.R[0]);
  runtime_tick(1 + runtime_mem_cycles(g_cpu.R[0], 2, 0));
L202:
  INSN(0x08000202u);
  arm_set_nzcv_sub(g_cpu.R[1], g_cpu.R[2], g_cpu.R[1] - g_cpu.R[2]);
  runtime_tick(1);
L204:
  INSN(0x08000204u);
  if (arm_cond_passes(0x1)) {
    g_cpu.R[15] = 0x08000200u;
    runtime_tick(3);
    runtime_idle_backedge(0x08000200u);
    goto L200;
  }
  runtime_tick(1);
L206:
  INSN(0x08000206u);
}

// Thumb: 300 mov r3,r3 / 302 ldrh r1,[r0] / 304 cmp r1,r2 / 306 bne 300 / 308 exit.
void cart_vcount_late() {
  const uint32_t rp = g_runtime_resume_pc;
  if (rp != 0) {
    g_runtime_resume_pc = 0;
    switch (rp) {
      case 0x08000302u: goto L302;
      case 0x08000304u: goto L304;
      case 0x08000306u: goto L306;
      case 0x08000308u: goto L308;
      default: break;
    }
  }
L300:
  INSN(0x08000300u);
  runtime_tick(1);
L302:
  INSN(0x08000302u);
  g_cpu.R[1] = bus_read_u16(g_cpu.R[0]);
  runtime_tick(1 + runtime_mem_cycles(g_cpu.R[0], 2, 0));
L304:
  INSN(0x08000304u);
  arm_set_nzcv_sub(g_cpu.R[1], g_cpu.R[2], g_cpu.R[1] - g_cpu.R[2]);
  runtime_tick(1);
L306:
  INSN(0x08000306u);
  if (arm_cond_passes(0x1)) {
    g_cpu.R[15] = 0x08000300u;
    runtime_tick(3);
    runtime_idle_backedge(0x08000300u);
    goto L300;
  }
  runtime_tick(1);
L308:
  INSN(0x08000308u);
}

// Thumb: 400 b 400, a function that is one branch to itself.
void cart_self_branch() {
  INSN(0x08000400u);
  g_cpu.R[15] = 0x08000400u;
  runtime_tick(3);
  runtime_idle_backedge(0x08000400u);
}

// Thumb: 500 ldrh r1,[r0] / 502 tst r1,r2 / 504 beq 500 / 506 exit.
void cart_bit_poll() {
  const uint32_t rp = g_runtime_resume_pc;
  if (rp != 0) {
    g_runtime_resume_pc = 0;
    switch (rp) {
      case 0x08000502u: goto L502;
      case 0x08000504u: goto L504;
      case 0x08000506u: goto L506;
      default: break;
    }
  }
L500:
  INSN(0x08000500u);
  g_cpu.R[1] = bus_read_u16(g_cpu.R[0]);
  runtime_tick(1 + runtime_mem_cycles(g_cpu.R[0], 2, 0));
L502:
  INSN(0x08000502u);
  arm_set_nz(g_cpu.R[1] & g_cpu.R[2]);
  runtime_tick(1);
L504:
  INSN(0x08000504u);
  if (arm_cond_passes(0x0)) {
    g_cpu.R[15] = 0x08000500u;
    runtime_tick(3);
    runtime_idle_backedge(0x08000500u);
    goto L500;
  }
  runtime_tick(1);
L506:
  INSN(0x08000506u);
}

}  // namespace

extern "C" {

const DispatchEntry kBiosDispatchTable[] = {
    {0x08u, 0, 0, 0, bios_swi_vector},  {0x18u, 0, 0, 0, bios_irq_handler}, {0x1Cu, 0, 1, 0, bios_irq_handler},
    {0x20u, 0, 1, 0, bios_irq_handler}, {0x24u, 0, 1, 0, bios_irq_handler}, {0x28u, 0, 1, 0, bios_irq_handler},
};
const uint32_t kBiosDispatchTableLen = sizeof kBiosDispatchTable / sizeof kBiosDispatchTable[0];

const DispatchEntry kDispatchTable[] = {
    {0x08000100u, 0, 0, 0, cart_poll_loop},   {0x08000104u, 0, 1, 0, cart_poll_loop},
    {0x08000108u, 0, 1, 0, cart_poll_loop},   {0x0800010Cu, 0, 1, 0, cart_poll_loop},
    {0x08000200u, 1, 0, 0, cart_vcount_spin}, {0x08000202u, 1, 1, 0, cart_vcount_spin},
    {0x08000204u, 1, 1, 0, cart_vcount_spin}, {0x08000206u, 1, 1, 0, cart_vcount_spin},
    {0x08000300u, 1, 0, 0, cart_vcount_late}, {0x08000302u, 1, 1, 0, cart_vcount_late},
    {0x08000304u, 1, 1, 0, cart_vcount_late}, {0x08000306u, 1, 1, 0, cart_vcount_late},
    {0x08000308u, 1, 1, 0, cart_vcount_late}, {0x08000400u, 1, 0, 0, cart_self_branch},
    {0x08000500u, 1, 0, 0, cart_bit_poll},    {0x08000502u, 1, 1, 0, cart_bit_poll},
    {0x08000504u, 1, 1, 0, cart_bit_poll},    {0x08000506u, 1, 1, 0, cart_bit_poll},
};
const uint32_t kDispatchTableLen = sizeof kDispatchTable / sizeof kDispatchTable[0];

}  // extern "C"
