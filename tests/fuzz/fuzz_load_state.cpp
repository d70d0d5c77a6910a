// Save-state loader: raw inputs, and valid images (with and without a mod
// catalog) damaged at input-chosen places. A refused image must leave the
// machine exactly as it was; an accepted one must save and load again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "debug/mod_state.h"
#include "debug/snapshot.h"
#include "base/snapshot_stream.h"
#include "gba/machine.h"
#include "runtime/runtime_arm.h"
#include "tests/support/fixed_clock.h"

namespace {

using gbakiln::debug::SnapshotContext;

struct Mod {
  uint32_t value = 0;
  static bool save(void* u, std::vector<uint8_t>& out, std::string*) {
    gbakiln::debug::SnapshotWriter w;
    w.u32(static_cast<Mod*>(u)->value);
    out = w.data();
    return true;
  }
  static bool validate(void*, gbakiln::debug::SnapshotReader& r, std::string*) {
    r.u32();
    return true;
  }
  static void load(void* u, gbakiln::debug::SnapshotReader& r) { static_cast<Mod*>(u)->value = r.u32(); }
};

struct World {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  uint64_t counters[3] = {1, 2, 3};
  Mod mod;
  gbakiln::debug::ModStateRegistry mods;
  std::vector<uint8_t> plain, with_mods;

  World() {
    bus->rtc.set_host_clock(test_clock::fixed_local_time,
                            test_clock::fixed_monotonic_ns);  // saves of one state are equal
    bus->matrix.configure(nullptr, 0);
    gbakiln::debug::ModStateProvider p{"fuzz", 1, &mod, &Mod::save, &Mod::validate, &Mod::load};
    mods.register_provider(p, nullptr);
    for (uint32_t i = 0; i < 4096; ++i) bus->ewram[i * 13] = static_cast<uint8_t>(i);
    ppu->line = 77;
    mod.value = 5;
    // The processor as reset leaves it, a state that can be resumed: the
    // loader refuses a CPU block in no processor mode.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3u;
    if (!gbakiln::debug::save_state_bytes(&plain, ctx(false), nullptr)) __builtin_trap();
    if (!gbakiln::debug::save_state_bytes(&with_mods, ctx(true), nullptr)) __builtin_trap();
  }
  SnapshotContext ctx(bool active) {
    SnapshotContext c;
    c.machine = machine.get();
    c.rom_sha1 = "00112233445566778899aabbccddeeff00112233";
    for (int i = 0; i < 3; ++i) c.meta[i] = &counters[i];
    c.mods = active ? &mods : nullptr;
    return c;
  }
  std::vector<uint8_t> fingerprint() {
    std::vector<uint8_t> out;
    SnapshotContext c = ctx(false);
    c.rom_sha1 = nullptr;
    if (!gbakiln::debug::save_state_bytes(&out, c, nullptr)) __builtin_trap();
    out.push_back(static_cast<uint8_t>(mod.value));
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool active = (mode & 2) != 0;
  std::vector<uint8_t> image;
  if ((mode & 1) == 0) {
    image.assign(data + 1, data + size);
  } else {
    // Damage a valid image: pairs of (24-bit offset, xor value), then an
    // optional cut taken from the mode's high bits.
    image = active ? w.with_mods : w.plain;
    size_t i = 1;
    for (; i + 4 <= size; i += 4) {
      const size_t off = (size_t{data[i]} | (size_t{data[i + 1]} << 8) | (size_t{data[i + 2]} << 16)) % image.size();
      image[off] ^= data[i + 3];
    }
    if (mode & 0x80) image.resize(image.size() - (static_cast<size_t>(mode & 0x3C) << 2) % image.size());
  }
  const std::vector<uint8_t> before = w.fingerprint();
  std::string err;
  const bool ok = gbakiln::debug::load_state_bytes(image.data(), image.size(), w.ctx(active), &err);
  if (!ok) {
    if (err.empty()) __builtin_trap();
    if (w.fingerprint() != before) __builtin_trap();
    return 0;
  }
  // Whatever was accepted is a machine that saves and loads again unchanged.
  std::vector<uint8_t> again;
  if (!gbakiln::debug::save_state_bytes(&again, w.ctx(active), &err)) __builtin_trap();
  const std::vector<uint8_t> state = w.fingerprint();
  if (!gbakiln::debug::load_state_bytes(again.data(), again.size(), w.ctx(active), &err)) __builtin_trap();
  if (w.fingerprint() != state) __builtin_trap();
  return 0;
}
