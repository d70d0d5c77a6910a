// I/O block snapshot loader: arbitrary "IO_0" payloads, then register
// traffic, timers and DMA driven by the rest of the input. A refused payload
// must leave the block as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/snapshot_stream.h"
#include "gba/bus.h"
#include "gba/machine.h"

namespace {

std::vector<uint8_t> save(const gba::GbaIo& io) {
  gbakiln::debug::SnapshotWriter w;
  io.serialize(w);
  return w.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  auto machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaIo& io = bus->io;

  // The first two bytes give the payload length; the rest after the payload
  // is a stream of register operations.
  const size_t want = size_t(data[0]) | (size_t(data[1]) << 8);
  const size_t len = want < size - 2 ? want : size - 2;
  const uint8_t* p = data + 2;
  const std::vector<uint8_t> before = save(io);
  gbakiln::debug::SnapshotReader r(p, len);
  if (!io.deserialize(r)) {
    if (save(io) != before) std::abort();
  }
  const uint8_t* op = p + len;
  const uint8_t* end = data + size;
  // At most 64 operations: one may start a DMA of 65,536 units.
  for (int n = 0; n < 64 && end - op >= 4; ++n) {
    const uint32_t offset = uint32_t(op[1] | ((op[2] & 0x07) << 8));
    const uint16_t value = uint16_t(op[3] | (op[2] << 8));
    switch (op[0] & 7) {
      case 0: io.write16(offset & ~1u, value); break;
      case 1: io.write8(offset, uint8_t(value)); break;
      case 2: io.write32(offset & ~3u, uint32_t(value) * 0x00010001u); break;
      case 3: (void)io.read16(offset & ~1u); break;
      case 4: io.tick_timers(uint32_t(op[3]) << ((op[0] >> 4) & 7)); break;  // bounded, as the scheduler hands it
      case 5: io.run_timed_dma(1 + (op[0] >> 7)); break;
      case 6: io.tick_sio(value); break;
      default: (void)io.cycles_until_next_timer_event(); break;
    }
    io.dma_pending_cycles = 0;
    op += 4;
  }
  char buf[64];
  io.cosim_dump(buf, sizeof buf);
  return 0;
}
