/*
 * Copies a run of raw bytes out of a snapshot payload, all or nothing.
 */
#include "base/snapshot_stream.h"

#include <cstring>

namespace gbakiln::debug {

void SnapshotReader::bytes(void* p, size_t n) {
  if (remaining() >= n) {
    if (n) std::memcpy(p, cur_, n);
    cur_ += n;
    return;
  }
  // A short read leaves cur_ where it was, so smaller reads can still succeed afterwards.
  if (n) std::memset(p, 0, n);
  ok_ = false;
}

}  // namespace gbakiln::debug
