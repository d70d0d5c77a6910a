// The in-line forms that generated code uses for the yield poll, the cycle
// charge and plain memory accesses: they must do exactly what the runtime
// functions do, and the attention word must be raised whenever one of the
// conditions they skip can hold.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "machine_fixture.h"
#include "runtime/runtime_inline.h"

namespace machine_test {
namespace {

constexpr uint32_t kCartPc = 0x08000100;

gba::BusWriteObserver* observer_for_tests() {
  struct Passive : gba::BusWriteObserver {
    bool on_bus_write(uint8_t, uint64_t, uint32_t, uint8_t, uint32_t, uint32_t) override { return false; }
  };
  static Passive observer;
  return &observer;
}

class FastPaths : public MachineTest {
 public:
  void SetUp() override {
    MachineTest::SetUp();
    g_cpu.R[15] = kCartPc;
    gbakiln::refresh_attention();
  }
};

struct Timing {
  uint64_t cycles, pending, vblanks;
  int64_t budget;
  uint32_t line, attention;
  bool operator==(const Timing&) const = default;
};

Timing timing(const gba::GbaPpu& ppu) {
  return {g_runtime_cycles, gbakiln::pending_cycles(), g_runtime_vblank_starts, g_event_budget,
          ppu.line,         g_runtime_fast.attention};
}

// A quiet machine (nothing enabled, nothing hooked) needs no full path.
TEST_F(FastPaths, QuietMachineNeedsNoAttention) {
  EXPECT_EQ(g_runtime_fast.attention, 0u);
  EXPECT_FALSE(rt_fast_should_yield());
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(g_runtime_fast.attention, 0u);
}

// Two frames of charges and polls in line and through the runtime functions,
// from the same power-on state, leave the same clock, budget, pending count,
// picture position and attention after every step, and yield at the same
// polls.
TEST_F(FastPaths, InLineChargeAndPollMatchTheRuntime) {
  const std::vector<uint32_t> pattern = {1, 3, 2, 5, 1, 8, 4, 1, 6, 2};
  auto run = [&](bool in_line) {
    SetUp();
    std::vector<std::pair<Timing, bool>> out;
    for (size_t i = 0; g_runtime_cycles < 2 * 280896ull; ++i) {
      const uint32_t c = pattern[i % pattern.size()];
      if (in_line)
        rt_fast_tick(c);
      else
        runtime_tick(c);
      const bool yield = in_line ? rt_fast_should_yield() : runtime_should_yield();
      out.emplace_back(timing(*m.ppu), yield);
    }
    return out;
  };
  const auto full = run(false);
  const auto fast = run(true);
  ASSERT_EQ(full.size(), fast.size());
  size_t yields = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    ASSERT_TRUE(full[i].first == fast[i].first) << "step " << i;
    ASSERT_EQ(full[i].second, fast[i].second) << "step " << i;
    yields += full[i].second ? 1 : 0;
  }
  EXPECT_EQ(full.back().first.vblanks, 2u);
  EXPECT_EQ(yields, 2u);
}

// Every condition the attention word summarises raises it on its own, and
// clearing it lowers the word again.
TEST_F(FastPaths, EachWatchedConditionRaisesAttention) {
  struct Case {
    const char* name;
    void (*set)(gba::GbaBus&);
    void (*clear)(gba::GbaBus&);
  };
  static int (*const kHook)(uint32_t, int) = [](uint32_t, int) { return 0; };
  static gba::GbaPpu* ppu;
  ppu = m.ppu;
  const std::vector<Case> cases = {
      {"halt", [](gba::GbaBus& b) { b.io.halted = 1; }, [](gba::GbaBus& b) { b.io.halted = 0; }},
      {"dma cycles", [](gba::GbaBus& b) { b.io.dma_pending_cycles = 4; },
       [](gba::GbaBus& b) { b.io.dma_pending_cycles = 0; }},
      {"interrupt line",
       [](gba::GbaBus& b) {
         b.io.regs[0x200] = 0x01;
         b.io.regs[0x202] = 0x01;
         b.io.regs[0x208] = 0x01;
       },
       [](gba::GbaBus& b) { b.io.regs[0x202] = 0x00; }},
      {"interrupt line, high byte",
       [](gba::GbaBus& b) {
         b.io.regs[0x201] = 0x20;
         b.io.regs[0x203] = 0x20;
         b.io.regs[0x208] = 0x01;
       },
       [](gba::GbaBus& b) { b.io.regs[0x208] = 0x00; }},
      {"vblank to yield at", [](gba::GbaBus&) { ++g_runtime_vblank_starts; },
       [](gba::GbaBus&) { g_runtime_yielded_vblank_start = g_runtime_vblank_starts; }},
      {"handler left early", [](gba::GbaBus&) { g_irq_unwind_pending = true; },
       [](gba::GbaBus&) { g_irq_unwind_pending = false; }},
      {"quit", [](gba::GbaBus&) { g_frame_present_quit = true; }, [](gba::GbaBus&) { g_frame_present_quit = false; }},
      {"forced interpretation hook", [](gba::GbaBus&) { g_runtime_force_interp_hook = kHook; },
       [](gba::GbaBus&) { g_runtime_force_interp_hook = nullptr; }},
      {"fingerprints", [](gba::GbaBus&) { g_runtime_insn_trace = 1; }, [](gba::GbaBus&) { g_runtime_insn_trace = 0; }},
      {"trace ring", [](gba::GbaBus&) { g_runtime_trace_enabled = 1; },
       [](gba::GbaBus&) { g_runtime_trace_enabled = 0; }},
      {"bus read override",
       [](gba::GbaBus&) {
         g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; };
       },
       [](gba::GbaBus&) { g_runtime_bus_read_override = nullptr; }},
      {"cartridge read hook",
       [](gba::GbaBus&) { gba::g_rom_read16_override = [](uint32_t, uint16_t, uint16_t*) { return 0; }; },
       [](gba::GbaBus&) { gba::g_rom_read16_override = nullptr; }},
      {"write observer", [](gba::GbaBus& b) { b.observer = observer_for_tests(); },
       [](gba::GbaBus& b) { b.observer = nullptr; }},
      {"shadow charge", [](gba::GbaBus&) { g_runtime_shadow_tick = 1; },
       [](gba::GbaBus&) { g_runtime_shadow_tick = 0; }},
      {"session execution", [](gba::GbaBus&) { gbakiln::runtime_session_execution(true); },
       [](gba::GbaBus&) { gbakiln::runtime_session_execution(false); }},
      {"no picture unit", [](gba::GbaBus&) { gbakiln::set_active_ppu(nullptr); },
       [](gba::GbaBus&) { gbakiln::set_active_ppu(ppu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(g_runtime_fast.attention, 0u);
    c.set(*m.bus);
    gbakiln::refresh_attention();
    EXPECT_NE(g_runtime_fast.attention, 0u);
    c.clear(*m.bus);
    gbakiln::refresh_attention();
    EXPECT_EQ(g_runtime_fast.attention, 0u);
  }
}

// The runtime raises the word itself where the conditions arise: an I/O
// write that halts, a charge that reaches VBlank, an interrupt line raised
// while I is set, and every entry into guest code.
TEST_F(FastPaths, RuntimeRaisesAttentionWhereConditionsArise) {
  bus_write_u8(kHaltcnt, 0);
  EXPECT_NE(g_runtime_fast.attention, 0u);
  EXPECT_TRUE(rt_fast_should_yield());
  io().halted = 0;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(g_runtime_fast.attention, 0u);

  // In-line charges up to the first VBlank: the poll before it stays quiet,
  // the poll after it yields once.
  while (g_runtime_vblank_starts == 0) {
    EXPECT_FALSE(rt_fast_should_yield());
    rt_fast_tick(4);
  }
  EXPECT_NE(g_runtime_fast.attention, 0u);
  EXPECT_TRUE(rt_fast_should_yield());
  EXPECT_FALSE(rt_fast_should_yield());
  EXPECT_EQ(g_runtime_fast.attention, 0u);

  g_cpu.cpsr |= CPSR_I_BIT;
  bus_write_u16(kDispstat, 0x0008);
  enable_irqs(1);
  EXPECT_EQ(g_runtime_fast.attention, 0u);
  while (g_runtime_vblank_starts == 1) rt_fast_tick(4);
  EXPECT_NE(g_runtime_fast.attention, 0u);
  EXPECT_TRUE(rt_fast_should_yield());  // the VBlank
  EXPECT_NE(g_runtime_fast.attention, 0u) << "IF & IE stays raised while I is set";
  bus_write_u16(kIf, 1);  // acknowledged
  EXPECT_EQ(g_runtime_fast.attention, 0u);
}

// A break at the polled address yields through the in-line poll.
TEST_F(FastPaths, BreakAddressYields) {
  g_runtime_break_pc = kCartPc + 2;
  EXPECT_FALSE(rt_fast_should_yield());
  g_cpu.R[15] = kCartPc + 2;
  EXPECT_TRUE(rt_fast_should_yield());
}

// In-line reads and writes against the full bus functions over the edges of
// every region they serve and the cases they must leave to the bus.
TEST_F(FastPaths, MemoryAccessesMatchTheBus) {
  std::vector<uint8_t> rom(0x400);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 9) * 0x55);
  m.bus->rom_data = rom.data();
  m.bus->rom_size = rom.size();
  m.bus->matrix.configure(rom.data(), rom.size());
  for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; i += 97) m.bus->ewram[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; i += 13) m.bus->iwram[i] = static_cast<uint8_t>(i >> 3);
  m.bus->ewram[gba::GbaBus::kEwramSize - 1] = 0xA5;
  m.bus->ewram[0] = 0x5A;
  m.bus->iwram[gba::GbaBus::kIwramSize - 1] = 0xC3;
  ASSERT_EQ(g_runtime_fast.attention, 0u) << "the in-line paths are what this test compares";

  const std::vector<uint32_t> addrs = {
      0x02000000, 0x02000061, 0x0203FFFC, 0x0203FFFE, 0x0203FFFF, 0x02FFFFFD, 0x03000000,
      0x03007FFD, 0x03007FFF, 0x03FFFFFE, 0x08000000, 0x080000BE, 0x080000C0, 0x080000C4,
      0x080000CB, 0x080000CC, 0x080003FC, 0x080003FE, 0x08000400, 0x09000000, 0x0A000010,
      0x0D000010, 0x0E000000, 0x00000010, 0x04000004, 0x05000000, 0x06000000, 0x10000000,
  };
  for (const uint32_t a : addrs) {
    SCOPED_TRACE(std::to_string(a));
    EXPECT_EQ(rt_fast_read_u8(a), bus_read_u8(a));
    EXPECT_EQ(rt_fast_read_u16(a & ~1u), bus_read_u16(a & ~1u));
    EXPECT_EQ(rt_fast_read_u32(a & ~3u), bus_read_u32(a & ~3u));
    EXPECT_EQ(rt_fast_read_u32(a), bus_read_u32(a)) << "unaligned";
  }

  // A read hook on the cartridge still sees in-line reads.
  // With the cartridge mapper's page window on, cartridge reads in the
  // window go through it.
  m.bus->matrix.enabled = true;
  for (uint32_t k = 0; k < gba::GbaMatrixMemory::kPages; ++k) m.bus->matrix.pages[k] = 0x200;
  ASSERT_EQ(g_runtime_fast.attention, 0u);
  EXPECT_EQ(rt_fast_read_u32(0x08000010), bus_read_u32(0x08000010));
  EXPECT_EQ(rt_fast_read_u32(0x08000010), rt_load_le(rom.data() + 0x210, 4));
  m.bus->matrix.enabled = false;

  // Read hooks installed (and seen at the next entry into guest code) still
  // see in-line reads.
  gba::g_rom_read32_override = [](uint32_t, uint32_t, uint32_t* out) {
    *out = 0x12345678u;
    return 1;
  };
  gbakiln::refresh_attention();
  EXPECT_EQ(rt_fast_read_u32(0x08000010), 0x12345678u);
  gba::g_rom_read32_override = nullptr;
  g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* result) {
    *result = 0x77u;
    return 1;
  };
  gbakiln::refresh_attention();
  EXPECT_EQ(rt_fast_read_u8(0x02000000), 0x77u);
  g_runtime_bus_read_override = nullptr;
  gbakiln::refresh_attention();

  // Writes: the same work RAM and the same disturb epoch as the bus writes,
  // including the stores that wrap at the end of a work RAM.
  struct Write {
    uint32_t addr;
    unsigned width;
  };
  const std::vector<Write> writes = {
      {0x02000000, 4}, {0x0203FFFE, 4}, {0x0203FFFF, 2}, {0x02FFFFFD, 1}, {0x03007FFC, 4},
      {0x03007FFE, 4}, {0x03FFFFFF, 2}, {0x03000001, 2}, {0x05000000, 4}, {0x04000000, 2},
  };
  const std::vector<uint8_t> ewram0(m.bus->ewram, m.bus->ewram + gba::GbaBus::kEwramSize);
  const std::vector<uint8_t> iwram0(m.bus->iwram, m.bus->iwram + gba::GbaBus::kIwramSize);
  auto memory = [&] {
    std::vector<uint8_t> all(m.bus->ewram, m.bus->ewram + gba::GbaBus::kEwramSize);
    all.insert(all.end(), m.bus->iwram, m.bus->iwram + gba::GbaBus::kIwramSize);
    all.insert(all.end(), m.bus->palette, m.bus->palette + gba::GbaBus::kPaletteSize);
    return all;
  };
  auto restore = [&] {
    std::copy(ewram0.begin(), ewram0.end(), m.bus->ewram);
    std::copy(iwram0.begin(), iwram0.end(), m.bus->iwram);
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(std::to_string(w.addr) + "/" + std::to_string(w.width));
    const uint32_t value = 0xDEADBEEFu;
    restore();
    uint64_t e0 = g_idle_disturb_epoch;
    if (w.width == 1) rt_fast_write_u8(w.addr, value);
    if (w.width == 2) rt_fast_write_u16(w.addr, value);
    if (w.width == 4) rt_fast_write_u32(w.addr, value);
    const uint64_t fast_bumps = g_idle_disturb_epoch - e0;
    const std::vector<uint8_t> fast = memory();
    restore();
    e0 = g_idle_disturb_epoch;
    if (w.width == 1) bus_write_u8(w.addr, value);
    if (w.width == 2) bus_write_u16(w.addr, value);
    if (w.width == 4) bus_write_u32(w.addr, value);
    EXPECT_EQ(fast_bumps, g_idle_disturb_epoch - e0);
    EXPECT_TRUE(fast == memory());
  }
}

// The address map walked edge by edge: the first and last bytes of every
// 16 MiB area, the end of every memory and of its first mirror, the BIOS
// end, the GPIO registers and the bytes around them, the cartridge image's
// end and the EEPROM mirror, each reached by accesses of every width that
// end on, start on or straddle the edge. The in-line reads, the bus
// interface and the bus itself answer alike (and a fast stretch's view finds
// the same bytes in place), the in-line writes leave the
// memories and the disturb epoch as the bus interface does, and the in-line
// access cost is the bus's.
TEST_F(FastPaths, EveryRegionEdgeAgreesWithTheBus) {
  static struct Pins final : gba::GpioDevice {  // a connected device whose pins read 1010
    bool gpio_active() const override { return true; }
    void gpio_write(uint8_t) override {}
    int gpio_drive(uint8_t pin) const override { return (pin & 1) ? 1 : 0; }
  } pins;
  const uint32_t rom_size = 0x1000;
  std::vector<uint8_t> rom(rom_size);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + 5);
  m.machine->insert_cartridge(rom.data(), rom.size());
  m.bus->matrix.configure(rom.data(), rom.size());
  m.bus->gpio.attach(&pins);
  m.bus->gpio.readable = 1;
  for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; ++i) m.bus->ewram[i] = static_cast<uint8_t>(i * 3 + (i >> 8));
  for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; ++i) m.bus->iwram[i] = static_cast<uint8_t>(i * 5 + (i >> 8));
  gbakiln::refresh_attention();
  ASSERT_EQ(g_runtime_fast.attention, 0u) << "the in-line paths are what this test compares";

  std::vector<uint32_t> edges = {GK_MAP_BIOS_LAST + 1};
  for (uint32_t top = 0; top <= 0x10; ++top) edges.push_back(top << 24);
  edges.push_back(0xFFFFFFFFu);
  const uint32_t memories[][2] = {
      {GK_MAP_TOP_EWRAM, GK_MAP_EWRAM_SIZE},     {GK_MAP_TOP_IWRAM, GK_MAP_IWRAM_SIZE},
      {GK_MAP_TOP_PALETTE, GK_MAP_PALETTE_SIZE}, {GK_MAP_TOP_VRAM, GK_MAP_VRAM_SIZE},
      {GK_MAP_TOP_VRAM, GK_MAP_VRAM_MIRROR},     {GK_MAP_TOP_OAM, GK_MAP_OAM_SIZE},
  };
  for (const auto& mem : memories) {
    edges.push_back((mem[0] << 24) + mem[1]);
    edges.push_back((mem[0] << 24) + 2 * mem[1]);
  }
  for (uint32_t top = GK_MAP_TOP_ROM_FIRST; top <= GK_MAP_TOP_ROM_LAST; ++top) {
    const uint32_t base = top << 24;
    for (uint32_t off : {GK_MAP_GPIO_VOLATILE_FIRST, GK_MAP_GPIO_PORT_FIRST, GK_MAP_GPIO_PORT_LAST + 1,
                         GK_MAP_GPIO_VOLATILE_LAST + 1, rom_size, GK_MAP_ROM_MASK + 1})
      edges.push_back(base + off);
  }

  const std::vector<uint8_t> ewram0(m.bus->ewram, m.bus->ewram + gba::GbaBus::kEwramSize);
  const std::vector<uint8_t> iwram0(m.bus->iwram, m.bus->iwram + gba::GbaBus::kIwramSize);
  auto memory = [&] {
    std::vector<uint8_t> all(m.bus->ewram, m.bus->ewram + gba::GbaBus::kEwramSize);
    all.insert(all.end(), m.bus->iwram, m.bus->iwram + gba::GbaBus::kIwramSize);
    return all;
  };
  auto restore = [&] {
    std::copy(ewram0.begin(), ewram0.end(), m.bus->ewram);
    std::copy(iwram0.begin(), iwram0.end(), m.bus->iwram);
  };
  using Read = uint32_t (*)(uint32_t);
  using Write = void (*)(uint32_t, uint32_t);
  struct Width {
    unsigned bytes;
    Read fast_read, full_read;
    Write fast_write, full_write;
  };
  const Width widths[] = {
      {1, rt_fast_read_u8, bus_read_u8, rt_fast_write_u8, bus_write_u8},
      {2, rt_fast_read_u16, bus_read_u16, rt_fast_write_u16, bus_write_u16},
      {4, rt_fast_read_u32, bus_read_u32, rt_fast_write_u32, bus_write_u32},
  };
  size_t walked = 0;
  for (const uint32_t edge : edges) {
    for (const Width& w : widths) {
      // Accesses that end just before the edge, start on it, and (wider
      // than a byte) straddle it.
      for (uint32_t back = 0; back <= w.bytes; ++back) {
        const uint32_t a = edge - back;
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << a << " width " << w.bytes);
        gbakiln::sync_bios_access();  // the step every bus-interface read takes first
        uint32_t own = 0;
        if (w.bytes == 1) own = m.bus->read8(a);
        if (w.bytes == 2) own = m.bus->read16(a);
        if (w.bytes == 4) own = m.bus->read32(a);
        EXPECT_EQ(w.fast_read(a), w.full_read(a));
        EXPECT_EQ(w.fast_read(a), own);
        // A fast stretch's view serves exactly what the in-line paths serve.
        const RtStretchView sv = rt_stretch_view();
        EXPECT_EQ(rt_stretch_read_ptr(&sv, a, w.bytes), rt_fast_read_ptr(a, w.bytes));
        EXPECT_EQ(rt_stretch_write_ptr(&sv, a, w.bytes), rt_fast_write_ptr(a, w.bytes));
        if (w.bytes == 4 && (a & 3u) == 0)
          for (const uint32_t bytes : {4u, 8u, 64u}) {
            EXPECT_EQ(rt_stretch_span(&sv, a, bytes), rt_fast_read_span(a, bytes)) << bytes << " bytes";
            EXPECT_EQ(rt_stretch_span(&sv, a, bytes), rt_fast_write_span(a, bytes)) << bytes << " bytes";
          }
        for (const uint32_t seq : {0u, 1u})
          EXPECT_EQ(rt_fast_mem_cycles(a, w.bytes, seq), m.bus->access_cycles(a, uint8_t(w.bytes), seq != 0));
        if (gba::classify(a) == gba::Region::Ewram || gba::classify(a) == gba::Region::Iwram) {
          restore();
          uint64_t e0 = g_idle_disturb_epoch;
          w.fast_write(a, 0xC0FFEE42u);
          const uint64_t fast_bumps = g_idle_disturb_epoch - e0;
          const std::vector<uint8_t> fast = memory();
          restore();
          e0 = g_idle_disturb_epoch;
          w.full_write(a, 0xC0FFEE42u);
          EXPECT_EQ(fast_bumps, g_idle_disturb_epoch - e0);
          EXPECT_TRUE(fast == memory());
        }
        ASSERT_EQ(g_runtime_fast.attention, 0u);
        ++walked;
      }
    }
  }
  restore();
  EXPECT_GT(walked, 500u);
}

// Writes that someone watches go through the bus and reach the observer.
TEST_F(FastPaths, ObservedWritesTakeTheBus) {
  struct Observer : gba::BusWriteObserver {
    int writes = 0;
    bool on_bus_write(uint8_t, uint64_t, uint32_t, uint8_t, uint32_t, uint32_t) override {
      ++writes;
      return true;  // suppressed
    }
  } obs;
  m.bus->observer = &obs;
  gbakiln::refresh_attention();  // as the next entry into guest code does
  rt_fast_write_u32(0x02000100, 0xFFFFFFFFu);
  rt_fast_write_u8(0x03000100, 0xFF);
  m.bus->observer = nullptr;
  EXPECT_EQ(obs.writes, 2);
  EXPECT_EQ(bus_read_u32(0x02000100), 0u);
  EXPECT_EQ(bus_read_u8(0x03000100), 0u);
}

}  // namespace
}  // namespace machine_test
