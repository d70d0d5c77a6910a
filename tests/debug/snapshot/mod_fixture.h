// A mod state provider over one counter, with switches that make its
// callbacks misbehave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/mod_state.h"

namespace snaptest {

// Keeps one counter and offers a registry three callbacks that write it to a snapshot, check a
// payload and read one back. provider() passes the object's own address as the user pointer, so
// the object must outlive the use of that provider. The callbacks cast the pointer back and obey
// the switches, which a test can flip between calls. validate and load count their runs, which
// shows how far a load got.
struct CounterMod {
  uint32_t value = 0;
  uint32_t extra_bytes = 0;    // written after the value by save
  bool refuse = false;         // validate returns false
  std::string refuse_message;  // written by validate when refusing
  bool validate_leaves_byte = false;
  bool load_leaves_byte = false;
  bool fail_save = false;
  int validates = 0;
  int loads = 0;

  static bool save(void* u, std::vector<uint8_t>& out, std::string* err) {
    auto* m = static_cast<CounterMod*>(u);
    if (m->fail_save) {
      if (err) *err = "counter: cannot save";
      return false;
    }
    gbakiln::debug::SnapshotWriter w;
    w.u32(m->value);
    for (uint32_t i = 0; i < m->extra_bytes; ++i) w.u8(static_cast<uint8_t>(i));
    out = w.data();
    return true;
  }
  static bool validate(void* u, gbakiln::debug::SnapshotReader& r, std::string* err) {
    auto* m = static_cast<CounterMod*>(u);
    ++m->validates;
    if (m->refuse) {
      if (err && !m->refuse_message.empty()) *err = m->refuse_message;
      return false;
    }
    const size_t keep = m->validate_leaves_byte ? 1 : 0;
    while (r.remaining() > keep) r.u8();
    return true;
  }
  static void load(void* u, gbakiln::debug::SnapshotReader& r) {
    auto* m = static_cast<CounterMod*>(u);
    ++m->loads;
    if (r.remaining() == 0) return;
    m->value = r.u32();
    // With the switch on, a six byte payload leaves one byte unread, but a bare four byte value is
    // still used up.
    const size_t keep = m->load_leaves_byte ? 1 : 0;
    while (r.remaining() > keep) r.u8();
  }

  gbakiln::debug::ModStateProvider provider(const char* id, uint32_t schema = 1) {
    gbakiln::debug::ModStateProvider p;
    p.id = id;
    p.schema = schema;
    p.user = this;
    p.save = &CounterMod::save;
    p.validate = &CounterMod::validate;
    p.load = &CounterMod::load;
    return p;
  }
};

}  // namespace snaptest
