// The one shape in which the machine's devices show themselves to the
// scheduler and to the snapshot code: the cycles to their next event, a step
// over some cycles, and their snapshot section.
#pragma once

#include <cstdint>

namespace gbakiln::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace gbakiln::debug

namespace gba {

class Device {
 public:
  // A device without timed behaviour is never due.
  static constexpr uint32_t kNever = 0xFFFFFFFFu;

  virtual ~Device() = default;

  // Cycles until the device next needs a step (0 counts as 1).
  virtual uint32_t cycles_until_next_event() const { return kNever; }
  // Advances the device by cycles, which never pass its next event.
  virtual void tick(uint32_t cycles) { (void)cycles; }

  // The 4-character tag of the device's snapshot section, or null when the
  // device is saved as part of another one.
  virtual const char* snapshot_tag() const { return nullptr; }
  virtual void serialize(gbakiln::debug::SnapshotWriter& w) const { (void)w; }
  // False (and the device unchanged) for a payload it refuses.
  virtual bool deserialize(gbakiln::debug::SnapshotReader& r) {
    (void)r;
    return true;
  }
  // Whether a fresh machine may take the section first, to check it before
  // the live machine is touched. A device whose load reaches process-wide
  // state, or whose payload must agree with the live device, says no: it checks the whole payload itself, changes
  // nothing when it refuses it, and is loaded before the others.
  virtual bool decodes_apart() const { return true; }
  // Why the last deserialize refused its payload, when the device can say
  // more than that it did; null otherwise.
  virtual const char* refusal() const { return nullptr; }
};

}  // namespace gba
