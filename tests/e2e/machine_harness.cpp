/*
 * Wraps one emulated GBA machine for tests and drives it in slices. The CPU state and the
 * runtime's settings are process-wide globals, so publishing a second Machine takes the runtime
 * away from the first, and destroying either one detaches whichever is active. The tests load the
 * images, publish, boot, and then step; both run loops go through slice() and stop at a condition
 * or a slice budget.
 */
#include "machine_harness.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/idle.h"
#include "runtime/machine_internal.h"

namespace e2e {

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "cannot open " + path;
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (err) *err = "cannot read " + path;
    return false;
  }
  return true;
}

// The first line with three fields and a matching name wins. Lines with fewer fields, such as
// undefined symbols without an address, fail the extraction and are skipped. A symbol located at
// address 0 looks the same as an absent one.
uint32_t nm_symbol(const std::string& listing_path, const std::string& name) {
  std::ifstream in(listing_path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string addr, kind, sym;
    if (ls >> addr >> kind >> sym && sym == name) return static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  }
  return 0;
}

// Passing an earlier result as h continues that hash, so separate buffers can be hashed as one
// stream; n = 0 returns h unchanged.
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

void reset_runtime_globals() {
  gbakiln::runtime_reset_process_state();
  g_idle_elision_on = false;
  g_vcount_spin_elision = 0;
  runtime_fp_reset();
}

Machine::Machine()
    : machine(std::make_unique<gba::Machine>()), bios(machine->bios), bus(&machine->bus), ppu(&machine->ppu) {
  machine->install_bios(bios);  // read from the machine's own image, loaded or not
  publish();
}

Machine::~Machine() {
  // Detach while the machine still exists: the unique_ptr member is destroyed after this body.
  gbakiln::set_active_machine(nullptr);
  reset_runtime_globals();
}

bool Machine::load_rom_file(const std::string& path, std::string* err) {
  std::vector<uint8_t> image;
  if (!read_file(path, &image, err)) return false;
  if (image.empty() || image.size() > 32u * 1024 * 1024) {
    if (err) *err = "bad cartridge size: " + path;
    return false;
  }
  rom = std::move(image);
  machine->insert_cartridge(rom.data(), rom.size());
  bus->matrix.configure(rom.data(), rom.size());
  return true;
}

bool Machine::load_bios_file(const std::string& path, std::string* err) {
  std::vector<uint8_t> image;
  if (!read_file(path, &image, err)) return false;
  if (image.size() > gba::GbaBios::kSize) {
    if (err) *err = "BIOS image larger than 16 KiB: " + path;
    return false;
  }
  // Clearing first keeps the tail of a longer, previously loaded image from surviving behind a
  // shorter one.
  bios.data.fill(0);
  std::copy(image.begin(), image.end(), bios.data.begin());
  bios.loaded = true;
  return true;
}

void Machine::publish() {
  reset_runtime_globals();
  gbakiln::set_active_machine(machine.get());
  runtime_init(bus);
  runtime_resync_horizon();
}

void Machine::boot_cart(uint32_t entry) {
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = ARM_MODE_SYS;
  // System mode uses the live R13, while the IRQ and SVC stacks wait in their banks.
  g_cpu.R[13] = kSysStack;
  g_cpu.r13_bank[ARM_BANK_IRQ] = kIrqStack;
  g_cpu.r13_bank[ARM_BANK_SVC] = kSvcStack;
  g_cpu.R[15] = entry;
}

void Machine::boot_reset() {
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = ARM_MODE_SVC | CPSR_I_BIT | CPSR_F_BIT;
  g_cpu.R[15] = 0;
}

uint64_t Machine::slice() {
  if (bus->io.halted != 0) {
    ++halted_slices;
    // The game session's halted turn: from one device event to the next
    // until an interrupt ends the halt or a frame's worth of cycles passed.
    const uint64_t used = gbakiln::idle_run_halted(*bus, *ppu, kFrameCycles);
    halted_cycles += used;
    return used;
  }
  if (interpret) {
    runtime_force_interp_step();
  } else {
    runtime_dispatch(g_cpu.R[15]);
  }
  return 0;
}

Machine::RunStop Machine::run_until_pc(uint32_t stop_pc, uint64_t max_slices) {
  RunStop r;
  while (r.slices < max_slices) {
    slice();
    ++r.slices;
    // Tested after the slice, so at least one runs even if R15 already equals stop_pc; a halted
    // CPU resting there does not count.
    if (bus->io.halted == 0 && g_cpu.R[15] == stop_pc) {
      r.reached = true;
      break;
    }
  }
  return r;
}

uint64_t Machine::run_frames(uint64_t frames, uint64_t max_slices) {
  const uint64_t start = ppu->frame;
  uint64_t n = 0;
  while (ppu->frame - start < frames && n < max_slices) {
    // This slice costs one itself: with max_slices 10 and n 3, six skips may be added, bringing n
    // to 10 at most.
    gbakiln::idle_allow_turn_skips(max_slices - n - 1);
    slice();
    n += 1 + gbakiln::idle_take_skipped_turns();
  }
  // Withdraw the allowance so later direct slices, which callers count one by one, do not inherit
  // it.
  gbakiln::idle_allow_turn_skips(0);
  return n;
}

uint64_t Machine::ram_hash() const {
  uint64_t h = fnv1a(bus->ewram, sizeof bus->ewram);
  return fnv1a(bus->iwram, sizeof bus->iwram, h);
}

}  // namespace e2e
