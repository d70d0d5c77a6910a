/*
 * Drives the I/O register block through its 8-, 16- and 32-bit accesses and checks the side
 * effects of each width, since the same register can act differently when written by byte. Some
 * tests use a bare block, whose display, sound and serial registers then follow fallback rules.
 * Others take the block out of a complete machine, or attach a sound unit or serial device, to see
 * accesses forwarded. Interrupt requests from keypad, serial port and direct calls meet in one
 * flag register, which the tests read back and acknowledge.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "gba/audio.h"
#include "gba/io.h"
#include "gba/machine.h"
#include "gba/ppu.h"

using gba::GbaIo;

namespace {

TEST(Io, ConstructionDefaults) {
  GbaIo io;
  // Key bits are active-low, so 0x3FF means that none of the ten keys is held.
  EXPECT_EQ(io.read16(0x130), 0x03FFu);
  EXPECT_EQ(io.read16(0x088), 0x0200u);
  EXPECT_EQ(io.host_keys, 0x3FFu);
  EXPECT_EQ(io.synth_keys, 0x3FFu);
  EXPECT_EQ(io.ie(), 0u);
  EXPECT_FALSE(io.irq_pending());
}

// A one bit written to the flag register clears that flag: 0x1F0F with 0x0101 written becomes
// 0x1E0E. A byte write reaches only its own half, so 0x02 at 0x203 clears bit 9 and gives 0x1C0E.
TEST(Io, InterruptFlagsAcknowledgeByWritingOnes) {
  GbaIo io;
  io.request_irq(0x1F0F);
  EXPECT_EQ(io.if_reg(), 0x1F0Fu);
  io.write16(0x202, 0x0101);
  EXPECT_EQ(io.if_reg(), 0x1E0Eu);
  io.write8(0x203, 0x02);
  EXPECT_EQ(io.if_reg(), 0x1C0Eu);
  io.write8(0x202, 0x00);
  EXPECT_EQ(io.if_reg(), 0x1C0Eu) << "writing zeros acknowledges nothing";
  // A 32-bit write at IE sets IE from the low half and acknowledges with the high half.
  io.write32(0x200, 0x000C0005);
  EXPECT_EQ(io.ie(), 0x0005u);
  // The high half 0x000C clears bits 2 and 3 of 0x1C0E, of which both were set, leaving 0x1C02.
  EXPECT_EQ(io.if_reg(), 0x1C02u);
  EXPECT_EQ(io.read32(0x200), 0x1C020005u);
}

// An interrupt is pending when IE and IF share a bit and bit 0 of IME is set. The IME values 3 and
// 2 show that its other bits do not count.
TEST(Io, IrqPendingNeedsIeIfAndIme) {
  struct Case {
    uint16_t ie, iflag, ime;
    bool pending;
  } cases[] = {
      {0x0001, 0x0001, 1, true}, {0x0001, 0x0001, 0, false}, {0x0001, 0x0002, 1, false},
      {0x2000, 0x2000, 1, true}, {0xFFFF, 0x0100, 3, true},  {0xFFFF, 0x0100, 2, false},
  };
  for (const Case& c : cases) {
    GbaIo io;
    io.write16(0x200, c.ie);
    io.request_irq(c.iflag);
    io.write16(0x208, c.ime);
    EXPECT_EQ(io.irq_pending(), c.pending) << c.ie << " " << c.iflag << " " << c.ime;
    EXPECT_EQ(io.ime(), (c.ime & 1) != 0);
  }
}

// KEYCNT selects keys in its low bits, enables the interrupt with bit 14 and asks for all selected
// keys, rather than any one, with bit 15. The condition is evaluated both when KEYCNT is written
// and when the key state is set.
TEST(Io, KeypadInterrupt) {
  constexpr uint16_t kA = 1u << 0, kB = 1u << 1;
  struct Case {
    uint16_t keycnt;
    uint16_t held;  // active-high here
    bool raised;
  } cases[] = {
      {0x4000, 0, false},   // no keys selected
      {0x4001, 0, false},   // A selected, nothing held
      {0x4001, kA, true},   // OR mode
      {0x0001, kA, false},  // interrupt disabled
      {0x4003, kB, true},   // OR: any one
      {0xC003, kB, false},  // AND: needs both
      {0xC003, kA | kB, true}, {0xC001, kA, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.keycnt << " " << c.held);
    GbaIo io;
    // The table lists held keys as ones, while the register wants zeros for them.
    io.set_keyinput(static_cast<uint16_t>(0x3FF & ~c.held));
    EXPECT_EQ(io.if_reg(), 0u) << "no condition before KEYCNT";
    io.write16(0x132, c.keycnt);
    EXPECT_EQ((io.if_reg() & 0x1000) != 0, c.raised);
  }
  // Level-based: raised again after acknowledge on each evaluation while held.
  GbaIo io;
  io.write16(0x132, 0xC001);
  io.set_keyinput(0x3FE);
  EXPECT_EQ(io.if_reg(), 0x1000u);
  io.write16(0x202, 0x1000);
  io.set_keyinput(0x3FE);
  EXPECT_EQ(io.if_reg(), 0x1000u);
  // Host and synthesised keys combine by AND (a key held in either counts).
  io.set_keyinput(0x3FF);
  // The host key was released just before; while it was held, KEYINPUT would read 0x3FE without
  // any help from the synthesised keys.
  io.write16(0x202, 0x1000);
  // Bits above the ten keys are masked off, so 0xFFFE is kept as 0x3FE.
  io.set_synthesized_keyinput(0xFFFE);
  EXPECT_EQ(io.read16(0x130), 0x3FEu);
  EXPECT_EQ(io.synth_keys, 0x3FEu);
  EXPECT_EQ(io.if_reg(), 0x1000u);
  // KEYINPUT is read-only.
  io.write16(0x130, 0);
  io.write8(0x130, 0);
  io.write32(0x130, 0);
  EXPECT_EQ(io.read16(0x130), 0x3FEu);
}

// Any write that covers byte 0x301 halts, whatever its value and width. Byte 0x300 alone and the
// halfword at 0x302 miss it.
TEST(Io, HaltAndPostFlag) {
  struct Case {
    int width;
    uint32_t offset;
    uint32_t value;
    bool halts;
  } cases[] = {
      {1, 0x301, 0x80, true},       {1, 0x301, 0x00, true},  {2, 0x300, 0x0000, true},  {2, 0x300, 0x8001, true},
      {4, 0x300, 0x00008000, true}, {1, 0x300, 0xFF, false}, {2, 0x302, 0x0000, false},
  };
  for (const Case& c : cases) {
    GbaIo io;
    if (c.width == 1) io.write8(c.offset, uint8_t(c.value));
    if (c.width == 2) io.write16(c.offset, uint16_t(c.value));
    if (c.width == 4) io.write32(c.offset, c.value);
    EXPECT_EQ(io.halted != 0, c.halts) << c.width << " " << c.offset << " " << c.value;
  }
  GbaIo io;
  io.write8(0x300, 0xFF);
  EXPECT_EQ(io.read8(0x300), 1u);
  io.write16(0x300, 0x00FE);
  EXPECT_TRUE(io.halted) << "the halfword's high byte is HALTCNT";
  // Bit 0 of the stored 0xFE is clear. The halfword read below returns the stored value
  // unfiltered.
  EXPECT_EQ(io.read8(0x300), 0u) << "byte reads show bit 0 only";
  EXPECT_EQ(io.read16(0x300), 0x00FEu);
}

// With no picture unit, halfword writes protect the status bits and the line counter, whereas byte
// writes go straight to storage. A halfword read at 0x006 still gives 0 after a byte was stored
// there.
TEST(Io, DisplayRegistersWithoutPictureUnit) {
  GbaIo io;
  io.write16(0x004, 0xFF3F);
  EXPECT_EQ(io.dispstat(), 0xFF38u) << "status bits 0-2 stay";
  io.write8(0x004, 0x07);
  EXPECT_EQ(io.read8(0x004), 0x07u) << "byte writes store";
  io.write16(0x006, 0x1234);
  EXPECT_EQ(io.read16(0x006), 0u);
  io.write8(0x006, 0x55);
  EXPECT_EQ(io.read8(0x006), 0x55u);
  EXPECT_EQ(io.read16(0x006), 0u);
}

TEST(Io, LiveDisplayStatusFromPictureUnit) {
  auto machine = std::make_unique<gba::Machine>();
  GbaIo& io = machine->bus.io;
  gba::GbaPpu* ppu = &machine->ppu;
  io.write16(0x004, 0x2A3F);  // VCount setting 42, enable bits 3-5
  struct Case {
    uint32_t line, dot;
    uint16_t flags;
  } cases[] = {
      {10, 0, 0}, {159, 251, 0}, {160, 0, 1}, {227, 0, 1}, {10, 252, 2}, {42, 0, 4}, {200, 307, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " " << c.dot);
    // Moves the picture position by hand, so no cycles have to be run to reach it.
    ppu->line = c.line;
    ppu->dot = c.dot;
    ppu->vcount = static_cast<uint16_t>(c.line);
    EXPECT_EQ(io.read16(0x004), 0x2A38u | c.flags);
    EXPECT_EQ(io.read8(0x004), 0x38u | c.flags);
    EXPECT_EQ(io.read16(0x006), c.line);
    EXPECT_EQ(io.read8(0x006), c.line & 0xFF);
    // A word read joins both registers, with the line counter in the upper half.
    EXPECT_EQ(io.read32(0x004), (0x2A38u | c.flags) | (c.line << 16));
  }
  EXPECT_EQ(io.dispstat(), 0x2A38u) << "status bits are computed only on reads";
}

// Writing any part of a reference point, down to its top byte at 0x02F, marks that one coordinate
// as rewritten. The other coordinate and the other background must stay unmarked.
TEST(Io, AffineReferenceWritesReachThePictureUnit) {
  struct Case {
    int width;
    uint32_t offset;
    int bg;
    bool y;
  } cases[] = {
      {2, 0x028, 2, false}, {2, 0x02A, 2, false}, {2, 0x02C, 2, true}, {1, 0x02F, 2, true},
      {4, 0x038, 3, false}, {1, 0x03C, 3, true},  {4, 0x03C, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << std::hex << c.offset);
    auto machine = std::make_unique<gba::Machine>();
    GbaIo& io = machine->bus.io;
    gba::GbaPpu* ppu = &machine->ppu;
    if (c.width == 1) io.write8(c.offset, 1);
    if (c.width == 2) io.write16(c.offset, 1);
    if (c.width == 4) io.write32(c.offset, 1);
    const gba::PpuAffineLatch& hit = c.bg == 2 ? ppu->bg2_affine : ppu->bg3_affine;
    const gba::PpuAffineLatch& other = c.bg == 2 ? ppu->bg3_affine : ppu->bg2_affine;
    EXPECT_EQ(hit.y_rewritten, c.y);
    EXPECT_EQ(hit.x_rewritten, !c.y);
    EXPECT_FALSE(other.x_rewritten || other.y_rewritten);
    // The value is also stored; being little-endian, the 1 lands in the first byte at each width.
    EXPECT_EQ(io.regs[c.offset], 1u);
  }
  auto machine = std::make_unique<gba::Machine>();
  GbaIo& io = machine->bus.io;
  gba::GbaPpu* ppu = &machine->ppu;
  // The nearest registers outside the reference points: 0x027 ends just before 0x028, and 0x030
  // follows the last byte at 0x02F.
  io.write16(0x030, 1);
  io.write8(0x027, 1);
  EXPECT_FALSE(ppu->bg2_affine.x_rewritten || ppu->bg2_affine.y_rewritten || ppu->bg3_affine.x_rewritten);
}

// Without a device a transfer still takes its time and then receives ones. At 64 cycles a bit, 8
// bits take 512 cycles and 32 bits (bit 12) take 2048; bit 1 selects 8 cycles a bit, giving 64 and
// 256. With bit 0 clear nothing starts, even if bit 7 is set.
TEST(Io, SerialPortWithoutPartner) {
  struct Case {
    uint16_t cnt;
    uint32_t cycles;  // 0 when nothing starts
  } cases[] = {
      {0x4081, 512}, {0x4083, 64}, {0x5081, 2048}, {0x1083, 256}, {0x4080, 0}, {0x0001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cnt);
    GbaIo io;
    io.write16(0x128, c.cnt);
    if (c.cycles == 0) {
      EXPECT_EQ(io.cycles_until_next_sio_event(), 0xFFFFFFFFu);
      io.tick_sio(100000);
      EXPECT_EQ(io.read16(0x128), c.cnt);
      EXPECT_EQ(io.read32(0x120), 0u);
      continue;
    }
    EXPECT_EQ(io.cycles_until_next_sio_event(), c.cycles);
    // Stops one cycle early to show that neither the data nor the interrupt comes before the last
    // cycle.
    io.tick_sio(c.cycles - 1);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 1u);
    EXPECT_EQ(io.if_reg() & 0x80, 0u);
    io.tick_sio(1);
    EXPECT_EQ(io.read32(0x120), 0xFFFFFFFFu);
    EXPECT_EQ(io.read16(0x128), uint16_t(c.cnt & ~0x80));
    EXPECT_EQ((io.if_reg() & 0x80) != 0, (c.cnt & 0x4000) != 0);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 0xFFFFFFFFu);
  }
  // Start needs a 0->1 edge of bit 7; a byte write starts nothing.
  GbaIo io;
  // Stores bit 7 without starting, so the halfword write that follows sees no edge.
  io.write8(0x128, 0x81);
  EXPECT_EQ(io.sio_busy, 0u);
  io.write16(0x128, 0x0081);
  EXPECT_EQ(io.sio_busy, 0u) << "bit 7 was already set";
}

// Records what the register block forwards and answers reads with a value made from the offset, so
// a test can tell which offset was asked for.
class FakeLink : public gba::GbaSerialDevice {
 public:
  ~FakeLink() override = default;
  uint16_t read16(uint32_t offset) override { return static_cast<uint16_t>(0xAB00 | offset); }
  void write16(uint32_t offset, uint16_t value, uint16_t mask) override {
    last_offset = offset;
    last_value = value;
    last_mask = mask;
  }
  void tick(uint32_t cycles) override { ticked += cycles; }
  uint32_t cycles_until_next_event() override { return 77; }
  void connection_changed() override { ++changes; }
  void reset() override {}
  uint32_t last_offset = 0, ticked = 0;
  uint16_t last_value = 0, last_mask = 0;
  int changes = 0;
};

TEST(Io, SerialDeviceConnection) {
  GbaIo io;
  auto link = std::make_unique<FakeLink>();
  io.write16(0x128, 0x4081);
  io.set_serial_device(link.get());
  // The write of 0x4081 above had started a transfer.
  EXPECT_EQ(io.sio_busy, 0u) << "connecting cancels a transfer without device";
  EXPECT_EQ(link->changes, 1);
  EXPECT_EQ(link->io, &io);
  EXPECT_EQ(io.read16(0x12A), 0xAB2Au);
  // Byte reads are cut from the halfword: offset 0x134 answers 0xAB34, and the odd address takes
  // its high byte.
  EXPECT_EQ(io.read8(0x135), 0xABu);
  io.write8(0x121, 0x5A);
  EXPECT_EQ(link->last_offset, 0x120u);
  // The byte is moved to its place in the halfword at 0x120, and the mask tells the device that
  // only the high half was written.
  EXPECT_EQ(link->last_value, 0x5A00u);
  EXPECT_EQ(link->last_mask, 0xFF00u);
  EXPECT_EQ(io.regs[0x121], 0u) << "device registers are not stored";
  io.tick_sio(10);
  EXPECT_EQ(link->ticked, 10u);
  EXPECT_EQ(io.cycles_until_next_sio_event(), 77u);
  link->request_irq();
  EXPECT_EQ(io.if_reg(), 0x80u);

  GbaIo other;
  // A device belongs to one block at a time and has to be detached before another can take it.
  EXPECT_THROW(other.set_serial_device(link.get()), std::logic_error);
  io.set_serial_device(nullptr);
  EXPECT_EQ(link->io, nullptr);
  EXPECT_EQ(link->changes, 2);
  other.set_serial_device(link.get());
  link.reset();  // the device takes itself off its owner
  EXPECT_EQ(other.serial_device, nullptr);
}

// Halfword and word writes to 0x082 drop bits 11 and 15: 0x8B0E & 0x77FF = 0x030E. Byte writes
// skip that mask, so 0x88 stays readable.
TEST(Io, SoundRegistersAreForwardedAndStored) {
  gba::GbaAudio audio;
  GbaIo io;
  io.audio = &audio;
  io.write16(0x082, 0x8B0E);
  EXPECT_EQ(io.read16(0x082), 0x030Eu);
  io.write8(0x083, 0x88);
  EXPECT_EQ(io.read8(0x083), 0x88u) << "byte writes store the byte";
  io.write32(0x080, 0xFFFF1177);
  EXPECT_EQ(io.read32(0x080), 0x77FF1177u);
  io.write16(0x062, 0xF0A5);
  EXPECT_EQ(io.read16(0x062), 0xF0A5u);
  // Without a sound unit SOUNDCNT_H is still masked.
  GbaIo bare;
  bare.write16(0x082, 0x8B0E);
  EXPECT_EQ(bare.read16(0x082), 0x030Eu);
  bare.write32(0x080, 0xFFFF0000);
  EXPECT_EQ(bare.read16(0x082), 0x77FFu);
}

// An access has to fit completely below 0x400, so a word at 0x3FD is counted although its first
// bytes lie inside. The last case would wrap to a small number if offset and width were added in
// 32 bits.
TEST(Io, AccessesPastTheAreaAreCountedAndReadZero) {
  GbaIo io;
  struct Case {
    int width;
    uint32_t offset;
    bool counted;
  } cases[] = {
      {1, 0x3FF, false}, {1, 0x400, true}, {2, 0x3FE, false},   {2, 0x3FF, true},
      {4, 0x3FC, false}, {4, 0x3FD, true}, {4, 0xFFFFFC, true}, {2, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << std::hex << c.offset);
    const uint64_t before = io.io_unhandled;
    // Starts nonzero so that a read of 0 is distinguishable from no read at all.
    uint32_t v = 1;
    if (c.width == 1) v = io.read8(c.offset);
    if (c.width == 2) v = io.read16(c.offset);
    if (c.width == 4) v = io.read32(c.offset);
    EXPECT_EQ(io.io_unhandled - before, c.counted ? 1u : 0u);
    if (c.counted) {
      EXPECT_EQ(v, 0u);
    }
    if (c.width == 1) io.write8(c.offset, 0xEE);
    if (c.width == 2) io.write16(c.offset, 0xEEEE);
    if (c.width == 4) io.write32(c.offset, 0xEEEEEEEE);
    EXPECT_EQ(io.io_unhandled - before, c.counted ? 2u : 0u);
  }
  const uint64_t before = io.io_unhandled;
  io.write8(0x410, 1);
  EXPECT_EQ(io.io_unhandled, before) << "0x410 byte writes are ignored without a count";
}

TEST(Io, CosimDumpStaysInsideItsBuffer) {
  GbaIo io;
  io.write16(0x200, 0x1234);
  char full[1024];
  const int n = io.cosim_dump(full, sizeof full);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int(sizeof full));
  EXPECT_EQ(int(std::strlen(full)), n);
  EXPECT_EQ(std::strncmp(full, "ie 1234 if 0000 ime 0", 21), 0);
  EXPECT_EQ(full[n - 1], '\n');
  for (int size : {1, 10, 70, 200}) {
    // Eight marker bytes after the stated size reveal a write past it.
    std::vector<char> buf(size_t(size) + 8, '#');
    io.cosim_dump(buf.data(), size);
    for (int i = size; i < size + 8; ++i) ASSERT_EQ(buf[size_t(i)], '#') << "size " << size;
    // One character less than the size, because the terminator takes the last place.
    EXPECT_EQ(std::strncmp(buf.data(), full, size_t(size - 1)), 0);
  }
  // The hash covers the register image and timer state.
  const uint64_t h = io.cosim_hash();
  io.write16(0x100, 5);
  EXPECT_NE(io.cosim_hash(), h);
}

}  // namespace
