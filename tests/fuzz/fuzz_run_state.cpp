// Save states that pass the loader, run: valid images of a busy cartridge
// (translated with the BIOS stand-in) damaged at input-chosen places, loaded
// and then run for a frame. A state that passes every load check can still
// drive the machine somewhere no check looks (interrupts nested without
// end, code in damaged work RAM, a handler that never returns); whatever it
// does, the run must end in a frame or in a clean stop, never in a crash.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/machine.h"
#include "machine_harness.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"
#include "tests/support/fixed_clock.h"

namespace {

constexpr uint64_t kMaxSlices = 4000;  // a frame is a few hundred slices at most

struct World {
  e2e::Machine m;
  uint64_t counters[3] = {};
  std::vector<std::vector<uint8_t>> seeds;

  World() {
    std::string err;
    if (!m.load_rom_file(KILN_IMAGE, &err) || !m.load_bios_file(GK_BIOS_STANDIN, &err)) {
      std::fprintf(stderr, "fuzz_run_state: %s\n", err.c_str());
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

  // One frame of the loaded state, or less when the run stops.
  void run_a_frame() {
    const uint64_t frame = m.ppu->frame;
    for (uint64_t n = 0; n < kMaxSlices && m.ppu->frame == frame; ++n) {
      m.slice();
      if (gbakiln::guest_faulted()) break;
    }
    if (g_irq_nest_depth != 0) __builtin_trap();  // every interrupt level has unwound
    if (gbakiln::guest_faulted() && gbakiln::guest_fault_message().empty()) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  if (size < 1) return 0;
  // The mode picks the seed; then pairs of (24-bit offset, xor value).
  std::vector<uint8_t> image = w.seeds[data[0] % w.seeds.size()];
  for (size_t i = 1; i + 4 <= size; i += 4) {
    const size_t off = (size_t{data[i]} | (size_t{data[i + 1]} << 8) | (size_t{data[i + 2]} << 16)) % image.size();
    image[off] ^= data[i + 3];
  }
  // A clean slate for the runtime, as a new run of the session has.
  gbakiln::clear_guest_fault();
  w.m.publish();
  std::string err;
  if (!gbakiln::debug::load_state_bytes(image.data(), image.size(), w.ctx(), &err)) {
    if (err.empty()) __builtin_trap();
    return 0;
  }
  g_runtime_cycles = 0;
  runtime_fp_reset();
  w.run_a_frame();
  return 0;
}
