// Random, mutated and truncated snapshot sections must never crash or leave
// a device half-loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gba/rtc.h"
#include "gba/save.h"

namespace {

template <typename T>
std::vector<uint8_t> bytes_of(const T& dev) {
  gbakiln::debug::SnapshotWriter w;
  dev.serialize(w);
  return w.data();
}

// Exercises a loaded save chip through all of its entry points.
void poke(gba::GbaSave& s, std::mt19937& rng) {
  for (int i = 0; i < 200; ++i) {
    uint32_t off = rng();
    s.sram_write(off, static_cast<uint8_t>(off >> 8));
    s.sram_read(off);
    // Odd offsets all go to 0x5555, an address flash chips take commands on, so the command state
    // gets exercised as well as plain addresses.
    s.flash_write(off & 1 ? 0x5555 : off, static_cast<uint8_t>(rng()));
    s.flash_read(off);
    s.eeprom_write_bit(static_cast<uint16_t>(rng()));
    s.eeprom_read_bit();
  }
  s.sram_bytes();
  s.eeprom_bytes();
  s.flash_bytes();
}

// The chip is poked before it is saved, so the payload carries used state; the random sizes vary
// with the seed of the caller.
std::vector<uint8_t> valid_save_payload(std::mt19937& rng) {
  gba::GbaSave s;
  s.configure_eeprom(rng() % 2 ? 512 : 8192);
  s.configure_flash(rng() % 2 ? 65536 : 131072);
  s.configure_sram(32768);
  poke(s, rng);
  return bytes_of(s);
}

TEST(SnapshotRobustness, SaveSectionNeverCrashes) {
  // The fixed seed makes a failing iteration, printed by the asserts, repeatable.
  std::mt19937 rng(20261219);
  const std::vector<uint8_t> base = valid_save_payload(rng);
  for (int iter = 0; iter < 400; ++iter) {
    std::vector<uint8_t> p;
    // Remainders 2 and 3 both reach the default case, so 200 of the 400 rounds flip bytes, 100 are
    // noise and 100 are truncated.
    switch (iter % 4) {
      case 0:  // pure noise of random length
        p.resize(rng() % 9000);
        for (auto& b : p) b = static_cast<uint8_t>(rng());
        break;
      case 1:  // truncated valid payload
        // The remainder is below the full size, so at least one byte is missing and the payload
        // may be empty.
        p.assign(base.begin(), base.begin() + rng() % base.size());
        break;
      default: {  // a few bytes flipped in the header fields
        p = base;
        int flips = 1 + rng() % 4;
        for (int f = 0; f < flips; ++f) {
          // Half the flips aim at bytes 0 to 19, the rest at 8210 to 8269; the modulo below keeps
          // them inside a shorter payload.
          size_t at = rng() % 2 ? rng() % 20 : 8210 + rng() % 60;
          p[at % p.size()] = static_cast<uint8_t>(rng());
        }
        break;
      }
    }
    gba::GbaSave dev;
    dev.configure_flash(65536);
    const std::vector<uint8_t> before = bytes_of(dev);
    gbakiln::debug::SnapshotReader r(p);
    // Either outcome is allowed, since a flip may write the value already there; what matters is
    // that a refused section leaves the state untouched.
    if (dev.deserialize(r)) {
      // An accepted section reproduces itself and the chip stays usable.
      std::vector<uint8_t> once = bytes_of(dev);
      gba::GbaSave copy;
      gbakiln::debug::SnapshotReader r2(once);
      ASSERT_TRUE(copy.deserialize(r2)) << iter;
      // This comes after the bytes were captured, because poking changes the chip.
      poke(dev, rng);
    } else {
      ASSERT_EQ(bytes_of(dev), before) << iter;
    }
  }
}

TEST(SnapshotRobustness, ClockSectionNeverCrashes) {
  std::mt19937 rng(77);
  gba::GbaRtc src;
  std::vector<uint8_t> rom(64, 0);
  std::memcpy(rom.data() + 4, "SIIRTC_V", 8);
  src.configure(rom.data(), rom.size());
  const std::vector<uint8_t> base = bytes_of(src);
  for (int iter = 0; iter < 2000; ++iter) {
    std::vector<uint8_t> p = base;
    // Remainder 0 is noise of 0 to 59 bytes, 1 only flips bytes, and 2 flips and then truncates.
    if (iter % 3 == 0) {
      p.resize(rng() % 60);
      for (auto& b : p) b = static_cast<uint8_t>(rng());
    } else {
      int flips = 1 + rng() % 3;
      for (int f = 0; f < flips; ++f) p[rng() % p.size()] = static_cast<uint8_t>(rng());
      if (iter % 3 == 2) p.resize(rng() % p.size());
    }
    gba::GbaRtc dev;
    // A status set by hand lets the comparison notice a refused load that resets the field.
    dev.status = 0x40;
    const std::vector<uint8_t> before = bytes_of(dev);
    gbakiln::debug::SnapshotReader r(p);
    if (dev.deserialize(r)) {
      for (int i = 0; i < 300; ++i) {
        // Set again each round so that neither the loaded section nor an earlier write can leave
        // the clock disabled.
        dev.enabled = true;
        dev.gpio_write(static_cast<uint8_t>(rng() & 7));
        dev.gpio_drive(1);
      }
      dev.now();
    } else {
      // The saved seconds follow the host clock; compare the fields only.
      std::vector<uint8_t> after = bytes_of(dev);
      ASSERT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 33),
                std::vector<uint8_t>(before.begin(), before.begin() + 33))
          << iter;
    }
  }
}

}  // namespace
