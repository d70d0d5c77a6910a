// Real-time clock: snapshot state and arbitrary pin sequences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gba/rtc.h"

namespace {

// The clock callbacks take no context, so the host time they report lives in these globals. Only
// the input moves g_mono, which makes a run repeatable.
uint64_t g_mono = 0;
std::tm g_tm{};
bool fixed_local(std::tm& out) {
  out = g_tm;
  return true;
}
uint64_t fixed_mono() { return g_mono; }

std::vector<uint8_t> bytes_of(const gba::GbaRtc& r) {
  gbakiln::debug::SnapshotWriter w;
  r.serialize(w);
  return w.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Set again for each input, since the globals keep what the previous one left. tm_mon counts
  // from 0, so 11 is the twelfth month.
  g_mono = 1000000000ull * 1000;
  g_tm = std::tm{};
  g_tm.tm_year = 126;
  g_tm.tm_mon = 11;
  g_tm.tm_mday = 17;

  gba::GbaRtc rtc;
  rtc.set_host_clock(&fixed_local, &fixed_mono);
  static const char kRom[] = "....SIIRTC_V....";
  rtc.configure(reinterpret_cast<const uint8_t*>(kRom), sizeof kRom - 1);

  const uint8_t* in = data + 1;
  size_t n = size - 1;
  if (data[0] & 1) {
    // Snapshot state, then the protocol on whatever was accepted.
    const std::vector<uint8_t> before = bytes_of(rtc);
    gbakiln::debug::SnapshotReader r(in, n);
    bool ok = rtc.deserialize(r);
    if (!ok && bytes_of(rtc) != before) std::abort();
    // The snapshot's bytes are skipped whether or not it was accepted; what follows them is the
    // pin sequence.
    size_t used = n < gba::GbaRtc::kSnapshotBytes ? n : gba::GbaRtc::kSnapshotBytes;
    in += used;
    n -= used;
  }
  if (n > 16384) n = 16384;  // keep one input quick
  for (size_t i = 0; i < n; ++i) {
    uint8_t op = in[i];
    // A high nibble of F is a time step, so 0xF3 adds three seconds; other bytes put their low
    // four bits on the pins.
    if ((op & 0xF0) == 0xF0) {
      g_mono += 1000000000ull * (op & 0x0F);  // let host time pass
      continue;
    }
    rtc.gpio_write(op & 0x0F);
    int level = rtc.gpio_drive(1);
    if (level < 0 || level > 1) std::abort();
    // byte_index may equal length, but not pass it.
    if (rtc.byte_index > rtc.length || rtc.length > 7 || rtc.bit_index > 7) std::abort();
  }
  gba::GbaRtc::Civil c = rtc.now();
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 59)
    std::abort();
  return 0;
}
