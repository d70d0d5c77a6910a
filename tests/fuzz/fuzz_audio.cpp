// Fuzz target for the sound unit: snapshot payloads (raw and patched from a
// valid one), register/timer scripts, and the sound-driver shadow reading
// guest RAM made of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/snapshot_stream.h"
#include "gba/audio.h"
#include "gba/mp2k.h"

namespace {

// Reads the input as three-byte steps of operation, address or count, and value, at most 512 of
// them. A trailing partial step is ignored, and the closing tick, drain and capture query run even
// for an empty script.
void exercise(gba::GbaAudio& a, const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 <= n && i < 3 * 512; i += 3) {
    uint8_t op = p[i];
    uint32_t off = 0x60 + (p[i + 1] % 0x50);
    switch (op & 3) {
      case 0: a.write_io8(off, p[i + 2]); break;
      // The multiplication copies the value into all four bytes, so 0x12 is written as 0x12121212.
      case 1: a.write_io32((op & 4) ? 0xA4 : 0xA0, 0x01010101u * p[i + 2]); break;
      case 2: a.timer_overflow(p[i + 2] & 3); break;
      default: a.tick(static_cast<uint32_t>(p[i + 1]) * p[i + 2] * 4); break;
    }
  }
  a.tick(4096);
  int16_t out[2048];
  a.drain_samples(out, 2048);
  gba::GbaAudio::CapSample cap[64];
  uint64_t first = 0;
  a.query_capture(n, 64, cap, first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] & 3;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  gba::GbaAudio a;
  if (mode == 0) {
    gbakiln::debug::SnapshotReader r(p, n);
    if (a.deserialize(r)) exercise(a, p, n);
  } else if (mode == 1) {
    gba::GbaAudio src;
    // The first half of the input drives the source unit into some state; the second half supplies
    // the patches to its saved bytes.
    exercise(src, p, n / 2);
    gbakiln::debug::SnapshotWriter w;
    src.serialize(w);
    std::vector<uint8_t> bytes = w.data();
    for (size_t i = n / 2; i + 3 <= n; i += 3) {
      size_t off = (static_cast<size_t>(p[i]) | (static_cast<size_t>(p[i + 1]) << 8)) % bytes.size();
      // Patches aimed at the middle are folded into the last 60 bytes, so only the first 300 and
      // the tail change. With 1000 bytes, offset 500 becomes 940 + 20 = 960.
      if (off >= 300 && off < bytes.size() - 60) off = bytes.size() - 60 + off % 60;
      bytes[off] = p[i + 2];
    }
    gbakiln::debug::SnapshotReader r(bytes);
    if (a.deserialize(r)) exercise(a, p, n);
  } else if (mode == 2) {
    exercise(a, p, n);
  } else {
    // Guest RAM from the input; the shadow must never read outside it.
    std::vector<uint8_t> iwram(0x8000, 0), ewram(0x40000, 0), rom(p, p + n);
    for (size_t i = 0; i < n; ++i) {
      iwram[(i * 131) & 0x7FFF] = p[i];
      ewram[(i * 977) & 0x3FFFF] = p[i];
    }
    // Plants a little-endian pointer at 0x7FF0 in IWRAM and four fixed bytes where it points,
    // after the scatter so input cannot overwrite them. With p[0] = 0x35 and p[1] = 1 the pointer
    // is 0x03003000.
    if (n >= 8) {
      iwram[0x7FF0] = 0x00;
      iwram[0x7FF1] = p[0] & 0x70;
      iwram[0x7FF2] = 0x00;
      iwram[0x7FF3] = (p[1] & 1) ? 3 : 2;
      uint32_t info = (p[0] & 0x70) << 8;
      uint8_t* base = (p[1] & 1) ? &iwram[info & 0x7FFF] : &ewram[info];
      base[0] = 0x54, base[1] = 0x6D, base[2] = 0x73, base[3] = 0x68;
    }
    std::vector<gba::Mp2kSig> sigs = gba::mp2k_detect(rom.data(), rom.size());
    // Keeps the list from being empty when detection finds nothing; its address matches the one
    // given to frame_hook below.
    sigs.push_back(gba::Mp2kSig{0, 0x03000001});
    gba::MemView view;
    view.rom = {rom.data(), rom.size()};
    view.ewram = {ewram.data(), ewram.size()};
    view.iwram = {iwram.data(), iwram.size()};
    gba::Mp2kShadow s;
    s.init(sigs);
    std::string msg;
    for (int frame = 0; frame < 4; ++frame) {
      // The second argument advances by 300 per frame, the number of render calls made between
      // hooks.
      s.frame_hook(view, 300ull * frame, 0x03000001);
      for (int k = 0; k < 300; ++k) {
        float l = 0, r = 0;
        s.render(view, static_cast<int8_t>(k), 0, l, r, msg);
      }
    }
  }
  return 0;
}
