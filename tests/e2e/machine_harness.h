// A small whole machine for end-to-end tests: BIOS image, memory map and
// picture unit published to the runtime, and guest slices run the way the
// frame loop runs them (generated code dispatched at R15 until it yields; a
// halted CPU advanced by device ticks up to one frame's worth of cycles).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/machine.h"
#include "runtime/runtime_arm.h"

namespace e2e {

inline constexpr uint32_t kResultAddr = 0x03007FF0;
inline constexpr uint32_t kPassWord = 0x600DC0DE;
inline constexpr uint32_t kCartEntry = 0x08000000;
inline constexpr uint32_t kFrameCycles = 280896;  // 228 lines of 1,232 cycles
inline constexpr uint32_t kSysStack = 0x03007F00;
inline constexpr uint32_t kIrqStack = 0x03007FA0;
inline constexpr uint32_t kSvcStack = 0x03007FE0;

// Reads a whole file; false (and *err) when it cannot be read.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* err);

// Address of `name` in an arm-none-eabi-nm listing; 0 when it is absent.
uint32_t nm_symbol(const std::string& listing_path, const std::string& name);

// Resets every runtime global the scheduler, dispatch and interrupt entry
// keep between runs.
void reset_runtime_globals();

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool load_rom_file(const std::string& path, std::string* err);
  // Copies a BIOS image (at most 16 KiB) into the BIOS; the rest stays 0.
  bool load_bios_file(const std::string& path, std::string* err);

  // Publishes the devices, initialises the runtime and resets its state.
  // Runs in the constructor; call again after changing the save chip.
  void publish();

  // CPU as the BIOS leaves it for the cartridge: System mode, ARM state,
  // the three stacks, R15 at the cartridge entry.
  void boot_cart(uint32_t entry = kCartEntry);
  // CPU as at power-on: Supervisor mode, interrupts masked, R15 = 0.
  void boot_reset();

  // One guest slice; returns the cycles ticked for a halted CPU (0 when
  // guest code ran). With `interpret` set a slice is one instruction of the
  // reference interpreter instead of generated code.
  uint64_t slice();
  bool interpret = false;

  struct RunStop {
    bool reached = false;  // R15 == stop_pc at a slice boundary
    uint64_t slices = 0;
  };
  // Slices until R15 equals stop_pc after a slice, or max_slices.
  RunStop run_until_pc(uint32_t stop_pc, uint64_t max_slices);
  // Slices until the picture unit has begun `frames` more frames.
  uint64_t run_frames(uint64_t frames, uint64_t max_slices = 50'000'000);

  uint32_t result_word() { return bus->read32(kResultAddr); }

  // FNV-1a over EWRAM then IWRAM.
  uint64_t ram_hash() const;

  std::unique_ptr<gba::Machine> machine;
  gba::GbaBios& bios;
  gba::GbaBus* bus;
  gba::GbaPpu* ppu;
  std::vector<uint8_t> rom;
  uint64_t halted_slices = 0;
  uint64_t halted_cycles = 0;
};

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull);

}  // namespace e2e
