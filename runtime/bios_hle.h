// High-level emulation of the console BIOS's software-interrupt services.
//
// In the high-level mode every SWI is first offered to the dispatcher behind
// g_bios_hle_hook (runtime_arm.h): the arithmetic, copy, affine,
// unpacking, decompression and sound-register services run natively on the
// guest registers (g_cpu) and guest memory (the bus_* C interface) and charge
// a modelled cycle count through runtime_tick. Every other service (reset,
// halt, the interrupt waits, the sound driver, multiboot) falls through to the
// translated BIOS.
#pragma once

#include <cstdint>

namespace gba {

// 0: every SWI enters the translated BIOS. 1: SWIs are offered to the
// high-level calls first, with the translated BIOS as fallback.
enum BiosHleMode : uint32_t {
  kBiosHleLow = 0,
  kBiosHleHigh = 1,
};

// Selects the mode and installs (mode 1) or removes the SWI hook.
void bios_hle_set_mode(BiosHleMode mode);
BiosHleMode bios_hle_mode();
// "LLE (recompiled BIOS)", "HLE (with LLE fallback)" or "unknown".
const char* bios_hle_mode_name(BiosHleMode mode);

// Leaves the processor as the BIOS intro would before jumping to `entry`
// (System mode, ARM state, the usual stacks, no user interrupt handler).
void bios_hle_boot_skip(uint32_t entry);

}  // namespace gba
