// The live driver report, written against any memory reader that offers
// read8, read16 and read32 of guest addresses (the bus, or a test double).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gba::mp2k_detail {

// Builds a JSON object describing the sound driver's state by following a pointer in guest memory
// to its main block and then to the channel records and their wave headers. Text goes onto the
// caller's string piece by piece, so what was there stays. Wave pointers pass the region test here
// before their headers are read, and one damaged channel marks the whole report.
inline bool mapped_top(uint32_t v) {
  uint32_t top = v >> 24;
  return top == 2 || top == 3 || (top >= 8 && top <= 13);
}

template <typename Mem>
void dump_live(Mem& mem, std::string& out) {
  char piece[256];
  const uint32_t p = mem.read32(0x03007FF0u);
  const uint32_t ptop = p >> 24;
  // Nothing beyond the pointer is read when it lies outside 0x02000000-0x03FFFFFF; the early
  // report is already a complete JSON object.
  if (ptop != 2 && ptop != 3) {
    std::snprintf(piece, sizeof piece,
                  "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}",
                  static_cast<unsigned>(p), static_cast<unsigned>(p));
    out += piece;
    return;
  }
  const uint32_t ident = mem.read32(p);
  unsigned chans = static_cast<uint8_t>(mem.read8(p + 6));
  // The clamped count, 1 to 12, is only reported; the loop below still walks twelve records.
  if (chans == 0) chans = 1;
  if (chans > 12) chans = 12;
  std::snprintf(piece, sizeof piece,
                "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,\"reverb\":%u,"
                "\"max_chans\":%u,\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
                static_cast<unsigned>(p), static_cast<unsigned>(ident), ident == 0x68736D54u ? "true" : "false",
                static_cast<unsigned>(mem.read8(p + 7) & 0x0F), static_cast<unsigned>(mem.read8(p + 5) & 0x7F), chans,
                static_cast<unsigned>(mem.read32(p + 0x14)), static_cast<unsigned>(mem.read32(p + 0x10)));
  out += piece;
  bool any_corrupt = false;
  // A mismatched ident does not stop this walk, so entries may hold meaningless bytes while "live"
  // is false.
  for (int i = 0; i < 12; ++i) {
    const uint32_t c = p + 0x50u + 0x40u * static_cast<uint32_t>(i);
    const unsigned status = static_cast<uint8_t>(mem.read8(c));
    const unsigned type = static_cast<uint8_t>(mem.read8(c + 1));
    const unsigned vol_r = static_cast<uint8_t>(mem.read8(c + 2));
    const unsigned vol_l = static_cast<uint8_t>(mem.read8(c + 3));
    const unsigned env = static_cast<uint8_t>(mem.read8(c + 9));
    const uint32_t count = mem.read32(c + 0x18);
    const uint32_t freq = mem.read32(c + 0x20);
    const uint32_t wav = mem.read32(c + 0x24);
    const bool active = (status & 0xC7) != 0;
    const bool region_ok = mapped_top(wav);
    uint32_t wav_size = 0, wav_loop = 0;
    bool loop = false;
    if (region_ok) {
      loop = static_cast<uint16_t>(mem.read16(wav + 2)) > 0x3FFF;
      wav_loop = mem.read32(wav + 8);
      wav_size = mem.read32(wav + 12);
    }
    // An unmapped wave leaves the size at 0 and so fails here too.
    const bool hdr_ok = wav_size >= 1 && wav_size <= 0x1000000u && wav_size >= wav_loop;
    // Only active channels with the low three type bits clear are judged. The end address must be
    // mapped as well: 0x0DFFFFF0 plus a count of 0x20 gives 0x0E000010, which counts as corrupt.
    const bool corrupt = active && (type & 7) == 0 && (!region_ok || !hdr_ok || !mapped_top(wav + count));
    any_corrupt = any_corrupt || corrupt;
    // An entry can take up to 251 characters of the 256-byte buffer, so a new field needs a larger
    // one or the JSON is cut short.
    std::snprintf(piece, sizeof piece,
                  "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,\"env\":%u,"
                  "\"count\":%u,\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,\"wav_hdr_ok\":%s,\"wav_size\":%u,"
                  "\"wav_loop\":%u,\"loop\":%s,\"corrupt\":%s}",
                  i == 0 ? "" : ",", i, active ? "true" : "false", status, type, vol_r, vol_l, env,
                  static_cast<unsigned>(count), static_cast<unsigned>(freq), static_cast<unsigned>(wav),
                  region_ok ? "true" : "false", hdr_ok ? "true" : "false", static_cast<unsigned>(wav_size),
                  static_cast<unsigned>(wav_loop), loop ? "true" : "false", corrupt ? "true" : "false");
    out += piece;
  }
  std::snprintf(piece, sizeof piece, "],\"any_corrupt\":%s}", any_corrupt ? "true" : "false");
  out += piece;
}

}  // namespace gba::mp2k_detail
