// Mod catalog reader: arbitrary MODS payloads against a registry of two
// providers. Preflight never changes mod state; an accepted payload restores
// and serializes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/mod_state.h"
#include "base/snapshot_stream.h"

namespace {

struct Mod {
  std::vector<uint8_t> state;
  static bool save(void* u, std::vector<uint8_t>& out, std::string*) {
    out = static_cast<Mod*>(u)->state;
    return true;
  }
  // Accepts payloads of at most 64 bytes whose first byte, if any, is even.
  static bool validate(void*, gbakiln::debug::SnapshotReader& r, std::string*) {
    if (r.remaining() > 64) return false;
    std::vector<uint8_t> tmp(r.remaining());
    r.bytes(tmp.data(), tmp.size());
    return tmp.empty() || (tmp[0] & 1) == 0;
  }
  static void load(void* u, gbakiln::debug::SnapshotReader& r) {
    auto* m = static_cast<Mod*>(u);
    m->state.assign(r.remaining(), 0);
    r.bytes(m->state.data(), m->state.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Mod a, b;
  a.state = {2, 4};
  b.state = {};
  gbakiln::debug::ModStateRegistry reg;
  reg.register_provider({"a", 1, &a, &Mod::save, &Mod::validate, &Mod::load}, nullptr);
  reg.register_provider({"b.x", 7, &b, &Mod::save, &Mod::validate, &Mod::load}, nullptr);

  // Half the inputs are a valid catalog with input bytes as the payload of "a".
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 0 && (data[0] & 1)) {
    a.state.assign(data + 1, data + size);
    gbakiln::debug::SnapshotWriter w;
    if (!reg.serialize(w, nullptr)) __builtin_trap();
    bytes = w.data();
    a.state = {2, 4};
  }

  std::string err;
  gbakiln::debug::SnapshotReader r(bytes.data(), bytes.size());
  const bool ok = reg.preflight(r, &err);
  if (a.state != std::vector<uint8_t>{2, 4} || !b.state.empty()) __builtin_trap();
  if (!ok) {
    if (err.empty()) __builtin_trap();
    return 0;
  }
  gbakiln::debug::SnapshotReader r2(bytes.data(), bytes.size());
  if (!reg.restore(r2, &err)) __builtin_trap();
  gbakiln::debug::SnapshotWriter w;
  if (!reg.serialize(w, nullptr) || w.data() != bytes) __builtin_trap();
  return 0;
}
