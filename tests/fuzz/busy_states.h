// Save states of a busy cartridge (translated with the BIOS stand-in) for
// the fuzz targets that load states and run them: a few real states as
// seeds, damaged at input-chosen places, and the load a new run of the
// session starts with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/machine.h"
#include "machine_harness.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"
#include "tests/support/fixed_clock.h"

namespace fuzz_states {

struct BusyStates {
  e2e::Machine m;
  uint64_t counters[3] = {};
  std::vector<std::vector<uint8_t>> seeds;

  BusyStates() {
    std::string err;
    if (!m.load_rom_file(KILN_IMAGE, &err) || !m.load_bios_file(GK_BIOS_STANDIN, &err)) {
      std::fprintf(stderr, "busy states: %s\n", err.c_str());
      __builtin_trap();
    }
    m.bus->rtc.set_host_clock(test_clock::fixed_local_time, test_clock::fixed_monotonic_ns);
    m.bus->save.configure_sram(32768);
    m.publish();
    m.boot_reset();
    // States a few frames apart, one of them between two slices of a frame.
    for (int i = 0; i < 3; ++i) {
      m.run_frames(i == 0 ? 4 : 1);
      for (int k = 0; k < 17 * i; ++k) m.slice();
      std::vector<uint8_t> image;
      if (!gbakiln::debug::save_state_bytes(&image, ctx(), nullptr)) __builtin_trap();
      seeds.push_back(std::move(image));
    }
  }

  gbakiln::debug::SnapshotContext ctx() {
    gbakiln::debug::SnapshotContext c;
    c.machine = m.machine.get();
    for (int i = 0; i < 3; ++i) c.meta[i] = &counters[i];
    return c;
  }

  // The seed data[0] picks, damaged by the (24-bit offset, xor value) pairs
  // that follow from data[first].
  std::vector<uint8_t> damaged(const uint8_t* data, size_t size, size_t first) const {
    std::vector<uint8_t> image = seeds[data[0] % seeds.size()];
    for (size_t i = first; i + 4 <= size; i += 4) {
      const size_t off = (size_t{data[i]} | (size_t{data[i + 1]} << 8) | (size_t{data[i + 2]} << 16)) % image.size();
      image[off] ^= data[i + 3];
    }
    return image;
  }

  // Loads the image with a clean slate for the runtime, as a new run of the
  // session has; false when the loader refused it (with its message).
  bool load(const std::vector<uint8_t>& image) {
    gbakiln::clear_guest_fault();
    m.publish();
    std::string err;
    if (!gbakiln::debug::load_state_bytes(image.data(), image.size(), ctx(), &err)) {
      if (err.empty()) __builtin_trap();
      return false;
    }
    g_runtime_cycles = 0;
    runtime_fp_reset();
    return true;
  }
};

}  // namespace fuzz_states
