// A machine to save and load (bus with its devices, picture unit, CPU block,
// call-return stack, three caller counters) and helpers to take "GBAS"
// images apart and put edited ones together.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/snapshot.h"
#include "base/snapshot_stream.h"
#include "gba/machine.h"
#include "runtime/runtime_arm.h"

namespace snaptest {

inline const char kShaA[] = "0123456789abcdef0123456789abcdef01234567";
inline const char kShaB[] = "fedcba9876543210fedcba9876543210fedcba98";

struct Section {
  std::string tag;
  std::vector<uint8_t> payload;
};

struct Image {
  uint32_t version = 2;
  std::string sha;  // up to 40 bytes; NUL padded
  std::vector<Section> sections;
  int count_adjust = 0;  // added to the section count written in the header

  Section* find(const std::string& tag) {
    for (Section& s : sections)
      if (s.tag == tag) return &s;
    return nullptr;
  }
  void drop(const std::string& tag) {
    for (size_t i = 0; i < sections.size(); ++i)
      if (sections[i].tag == tag) sections.erase(sections.begin() + static_cast<long>(i));
  }
};

inline uint32_t rd32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Splits a well-formed image (as written by save_state_bytes).
inline Image parse(const std::vector<uint8_t>& b) {
  Image img;
  img.version = rd32(&b[4]);
  img.sha.assign(reinterpret_cast<const char*>(&b[8]), 40);
  img.sha.resize(std::strlen(img.sha.c_str()));
  const uint32_t count = rd32(&b[48]);
  size_t pos = 52;
  for (uint32_t i = 0; i < count; ++i) {
    Section s;
    s.tag.assign(reinterpret_cast<const char*>(&b[pos]), 4);
    const uint32_t len = rd32(&b[pos + 4]);
    s.payload.assign(b.begin() + static_cast<long>(pos + 8), b.begin() + static_cast<long>(pos + 8 + len));
    img.sections.push_back(std::move(s));
    pos += 8 + len;
  }
  EXPECT_EQ(pos, b.size());
  return img;
}

inline std::vector<uint8_t> build(const Image& img) {
  gbakiln::debug::SnapshotWriter w;
  w.bytes("GBAS", 4);
  w.u32(img.version);
  char sha[40] = {};
  std::memcpy(sha, img.sha.data(), std::min<size_t>(40, img.sha.size()));
  w.bytes(sha, 40);
  w.u32(static_cast<uint32_t>(static_cast<int>(img.sections.size()) + img.count_adjust));
  for (const Section& s : img.sections) {
    w.bytes(s.tag.data(), 4);
    w.u32(static_cast<uint32_t>(s.payload.size()));
    w.bytes(s.payload.data(), s.payload.size());
  }
  return w.data();
}

// Tags of the sections whose payloads differ between two images.
inline std::string differing_sections(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Image ia = parse(a), ib = parse(b);
  std::string out;
  for (Section& s : ia.sections) {
    Section* t = ib.find(s.tag);
    if (t == nullptr) {
      out += s.tag + "(missing) ";
    } else if (t->payload != s.payload) {
      size_t i = 0;
      while (i < s.payload.size() && i < t->payload.size() && s.payload[i] == t->payload[i]) ++i;
      out += s.tag + "@" + std::to_string(i) + " ";
    }
  }
  return out;
}

inline bool fixed_local_time(std::tm& out) {
  out = std::tm{};
  out.tm_year = 126;
  out.tm_mon = 5;
  out.tm_mday = 1;
  out.tm_hour = 12;
  return true;
}
inline uint64_t fixed_monotonic_ns() { return 5000000000ull; }

// The machine and the counters a snapshot covers. The cartridge clock reads a
// fixed host time so that two saves of one state are byte for byte equal.
struct Machine {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  uint64_t counters[3] = {};

  Machine() {
    bus->rtc.set_host_clock(fixed_local_time, fixed_monotonic_ns);
    bus->matrix.configure(nullptr, 0);  // as the session does: no mapper, registers at rest
    // The processor as it comes out of reset: supervisor mode at the reset
    // vector, the one resumable state an untouched machine has.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3u;
  }

  gbakiln::debug::SnapshotContext ctx(const char* sha = kShaA, gbakiln::debug::ModStateRegistry* mods = nullptr) {
    gbakiln::debug::SnapshotContext c;
    c.machine = machine.get();
    c.rom_sha1 = sha;
    for (int i = 0; i < 3; ++i) c.meta[i] = &counters[i];
    c.mods = mods;
    return c;
  }

  // Puts the whole machine into a state derived from seed.
  void scramble(uint32_t seed) {
    for (uint32_t i = 0; i < 15; ++i) g_cpu.R[i] = seed * 0x01010101u + i;
    g_cpu.R[15] = 0x08000000u + seed * 0x100u;  // a place code can resume from
    g_cpu.cpsr = 0x1Fu | ((seed & 1) << 5);
    for (uint32_t i = 0; i < 6; ++i) {
      g_cpu.r13_bank[i] = 0x03007F00u + seed + i;
      g_cpu.r14_bank[i] = 0x08000100u + seed + i;
      g_cpu.spsr_bank[i] = 0x10u + i;
    }
    for (uint32_t i = 0; i < 5; ++i) {
      g_cpu.r8_r12_usr[i] = seed + 100 + i;
      g_cpu.r8_r12_fiq[i] = seed + 200 + i;
    }
    std::vector<uint32_t> stack;
    for (uint32_t i = 0; i < 3 + seed % 5; ++i) stack.push_back(0x08000000u + seed * 16 + i * 4);
    runtime_call_stack_restore(stack.data(), static_cast<uint32_t>(stack.size()));
    for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; i += 97) bus->ewram[i] = static_cast<uint8_t>(seed + i);
    for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; i += 31) bus->iwram[i] = static_cast<uint8_t>(seed ^ i);
    bus->vram[seed % gba::GbaBus::kVramSize] = static_cast<uint8_t>(seed | 1);
    bus->palette[seed % 1024] = static_cast<uint8_t>(seed + 3);
    bus->io.regs[0x200] = static_cast<uint8_t>(seed);  // IE low byte
    bus->io.regs[0x008] = static_cast<uint8_t>(seed * 3);
    ppu->line = seed % 228;
    ppu->dot = (seed * 7) % 308;
    ppu->vcount = static_cast<uint16_t>(ppu->line);
    ppu->frame = 1000 + seed;
    for (int i = 0; i < 3; ++i) counters[i] = seed * 10 + static_cast<uint64_t>(i);
  }

  // Everything a snapshot covers, as bytes: compared before and after a load.
  std::vector<uint8_t> fingerprint() {
    std::vector<uint8_t> out;
    std::string err;
    auto c = ctx(nullptr);
    EXPECT_TRUE(gbakiln::debug::save_state_bytes(&out, c, &err)) << err;
    return out;
  }
};

}  // namespace snaptest
