// Guest RAM and cartridge image in host vectors, for the sound-driver tests:
// writes at guest addresses, a MemView over the arrays and the bus-style
// read8/read16/read32 that the live report uses.
#pragma once

#include <cstdint>
#include <vector>

#include "gba/mp2k.h"

namespace audiotest {

// Backs three guest memory regions with zeroed vectors, through which tests lay out sound-driver
// data. Writes and reads go byte by byte through at(), which picks the vector from the address's
// top byte; unmapped addresses swallow writes and read as 0. sound_info, record and wave place the
// driver's structures with those writes, and view() exposes the same vectors by pointer and
// length, so it must not outlive the object or a resize.
struct FakeGuest {
  std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000, 0);
  std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000, 0);
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0);

  // The RAM masks mirror each region over its 16 MB window: 0x03008000 lands on iwram[0]. ROM is
  // not mirrored, so offsets from 0x10000 up give null.
  uint8_t* at(uint32_t a) {
    switch (a >> 24) {
      case 2: return &ewram[a & 0x3FFFF];
      case 3: return &iwram[a & 0x7FFF];
      case 8: return (a & 0x1FFFFFF) < rom.size() ? &rom[a & 0x1FFFFFF] : nullptr;
      default: return nullptr;
    }
  }
  void w8(uint32_t a, uint8_t v) {
    if (uint8_t* p = at(a)) *p = v;
  }
  // Low byte first, each byte mapped on its own, so a write at 0x03007FFF puts its high byte at
  // iwram[0].
  void w16(uint32_t a, uint16_t v) {
    w8(a, static_cast<uint8_t>(v));
    w8(a + 1, static_cast<uint8_t>(v >> 8));
  }
  void w32(uint32_t a, uint32_t v) {
    w16(a, static_cast<uint16_t>(v));
    w16(a + 2, static_cast<uint16_t>(v >> 16));
  }
  uint8_t read8(uint32_t a) {
    uint8_t* p = at(a);
    return p ? *p : 0;
  }
  uint16_t read16(uint32_t a) { return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8)); }
  uint32_t read32(uint32_t a) { return read16(a) | (static_cast<uint32_t>(read16(a + 2)) << 16); }

  gba::MemView view() const {
    gba::MemView v;
    v.rom = {rom.data(), rom.size()};
    v.ewram = {ewram.data(), ewram.size()};
    v.iwram = {iwram.data(), iwram.size()};
    return v;
  }

  // Driver layout used by the tests: SoundInfo in IWRAM at 0x03001000.
  static constexpr uint32_t kInfo = 0x03001000;
  // Records start 0x50 bytes into the block and are 0x40 apart: channel 2 is at 0x030010D0.
  static uint32_t channel(int i) { return kInfo + 0x50 + 0x40 * i; }

  void sound_info(uint8_t chans, uint8_t master, uint32_t rate = 13379, uint8_t reverb = 0, uint8_t echo = 0) {
    w32(0x03007FF0, kInfo);
    w32(kInfo, 0x68736D54);
    w8(kInfo + 5, reverb);
    w8(kInfo + 6, chans);
    w8(kInfo + 7, master);
    w8(kInfo + 0x0B, echo);
    w32(kInfo + 0x10, 224);
    w32(kInfo + 0x14, rate);
  }

  // Wave header at `addr` followed by `data`.
  void wave(uint32_t addr, const std::vector<uint8_t>& data, uint32_t count, uint32_t loop_start, bool loops) {
    // The header takes 16 bytes before the data. `count` is stored as given and never checked
    // against data.size().
    w16(addr + 2, loops ? 0x4000 : 0);
    w32(addr + 8, loop_start);
    w32(addr + 12, count);
    for (size_t i = 0; i < data.size(); ++i) w8(addr + 16 + static_cast<uint32_t>(i), data[i]);
  }

  struct Rec {
    uint8_t status = 0x80, type = 0, vol_r = 255, vol_l = 255;
    uint8_t atk = 255, dec = 0, sus = 0, rel = 0, env = 0, echo = 0, echo_len = 0;
    uint32_t count = 0, freq = 65536, wav = 0;
  };
  // Offsets not written here, such as 8 and 0x28 to 0x3F, keep what an earlier record left.
  void record(int i, const Rec& r) {
    uint32_t c = channel(i);
    w8(c + 0, r.status);
    w8(c + 1, r.type);
    w8(c + 2, r.vol_r);
    w8(c + 3, r.vol_l);
    w8(c + 4, r.atk);
    w8(c + 5, r.dec);
    w8(c + 6, r.sus);
    w8(c + 7, r.rel);
    w8(c + 9, r.env);
    w8(c + 0x0C, r.echo);
    w8(c + 0x0D, r.echo_len);
    w32(c + 0x18, r.count);
    w32(c + 0x20, r.freq);
    w32(c + 0x24, r.wav);
  }
};

}  // namespace audiotest
