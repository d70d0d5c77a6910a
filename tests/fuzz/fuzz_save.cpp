// Save chip: snapshot sections (raw and patched) and guest access scripts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gba/save.h"

namespace {

std::vector<uint8_t> bytes_of(const gba::GbaSave& s) {
  gbakiln::debug::SnapshotWriter w;
  s.serialize(w);
  return w.data();
}

// The remainder picks the chip, so 7 gives case 2, the 8192-byte EEPROM.
void configure(gba::GbaSave& s, uint8_t sel) {
  switch (sel % 5) {
    case 0: s.configure_sram(sel & 0x80 ? 65536 : 32768); break;
    case 1: s.configure_eeprom(512); break;
    case 2: s.configure_eeprom(8192); break;
    case 3: s.configure_flash(65536); break;
    default: s.configure_flash(131072); break;
  }
}

// A section must either load and reproduce itself, or be refused without
// changing the chip.
void load_section(const uint8_t* data, size_t size) {
  gba::GbaSave dev;
  // Configured first, so that a refused section is compared against a chip that already has a type
  // and contents.
  dev.configure_flash(65536);
  const std::vector<uint8_t> before = bytes_of(dev);
  gbakiln::debug::SnapshotReader r(data, size);
  if (dev.deserialize(r)) {
    std::vector<uint8_t> once = bytes_of(dev);
    // The copy is left unconfigured, so whatever it reproduces must have come from the section
    // itself.
    gba::GbaSave copy;
    gbakiln::debug::SnapshotReader r2(once);
    if (!copy.deserialize(r2) || bytes_of(copy) != once) std::abort();
    // All three interfaces are driven whichever chip the section described, with offsets that run
    // far: the last SRAM write goes to 63 * 0x1001 = 0x3F03F. The values read are dropped, as this
    // part only looks for crashes.
    for (uint32_t i = 0; i < 64; ++i) {
      dev.eeprom_write_bit(static_cast<uint16_t>(i * 7));
      dev.eeprom_read_bit();
      dev.flash_write(i * 0x111, static_cast<uint8_t>(i));
      dev.sram_write(i * 0x1001, static_cast<uint8_t>(i));
      dev.flash_read(i * 0x333);
      dev.sram_read(i * 0x777);
    }
  } else if (bytes_of(dev) != before) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // One byte makes both choices: mode 5 gives 5 % 3 = 2, the access script, and 5 >> 2 = 1, the
  // 512-byte EEPROM.
  const uint8_t mode = data[0];
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  switch (mode % 3) {
    case 0: load_section(in, n); break;
    case 1: {
      // Patch a well-formed section: (16-bit position, value) pairs, then an
      // optional cut.
      gba::GbaSave src;
      configure(src, mode >> 2);
      // Configures the same object a second time as the next kind, so the section comes from a
      // chip that has changed type: mode 1 goes from SRAM to EEPROM.
      configure(src, static_cast<uint8_t>((mode >> 2) + 1));
      std::vector<uint8_t> p = bytes_of(src);
      size_t i = 0;
      for (; i + 3 <= n; i += 3) {
        // Positions fold into 0 to 8299, and those past the end of the section are dropped.
        size_t at = (size_t(in[i]) | size_t(in[i + 1]) << 8) % 8300;
        if (at < p.size()) p[at] = in[i + 2];
      }
      // A leftover odd byte scales the length by its value over 256, so 0x81 keeps about half and
      // the section can never grow.
      if (i < n && (in[i] & 1)) p.resize(p.size() * in[i] / 256);
      load_section(p.data(), p.size());
      break;
    }
    default: {
      // Guest access script: 4-byte operations.
      if (n > 65536) n = 65536;
      gba::GbaSave s;
      configure(s, mode >> 2);
      // Byte 0 holds the operation in its low three bits, bytes 1 and 2 the offset, low byte
      // first, and byte 3 the value. An incomplete last operation is ignored.
      for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t off = uint32_t(in[i + 1]) | uint32_t(in[i + 2]) << 8;
        if (in[i] & 0x80) off = (in[i] & 1) ? 0x5555 : 0x2AAA;
        uint8_t v = in[i + 3];
        switch (in[i] & 7) {
          case 0: s.sram_write(off, v); break;
          case 1: s.sram_read(off); break;
          case 2: s.flash_write(off, v); break;
          case 3: s.flash_read(off); break;
          case 4: s.eeprom_write_bit(v); break;
          case 5: s.eeprom_read_bit(); break;
          case 6: s.finish_eeprom_write(); break;
          default: s.finish_eeprom_read(); break;
        }
      }
      // The script may stop in the middle of a command or a bit transfer, and that state too must
      // survive a save and a load into an unconfigured chip.
      std::vector<uint8_t> snap = bytes_of(s);
      gba::GbaSave copy;
      gbakiln::debug::SnapshotReader r(snap);
      if (!copy.deserialize(r) || bytes_of(copy) != snap) std::abort();
      break;
    }
  }
  return 0;
}
