// Save states taken from a busy cartridge while it runs (after a slice in
// the middle of a frame, inside its interrupt handler, right after a
// save-chip write): loading one into the same process and running on must
// give exactly the run that was never interrupted. Failed loads must leave
// the running machine as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "debug/mod_state.h"
#include "debug/snapshot.h"
#include "gba/mod_audio.h"
#include "base/sha1.h"
#include "machine_harness.h"
#include "runtime/guest_fault.h"

namespace {

using gbakiln::debug::ModStateProvider;
using gbakiln::debug::ModStateRegistry;
using gbakiln::debug::SnapshotContext;
using gbakiln::debug::SnapshotReader;

constexpr uint64_t kWarmupFrames = 5;
constexpr uint64_t kRunFrames = 12;

// The cartridge clock follows the host's clock; a fixed one keeps images of
// one machine state identical however long the test takes.
bool fixed_local_time(std::tm& out) {
  out = std::tm{};
  out.tm_year = 126;
  out.tm_mon = 11;
  out.tm_mday = 19;
  out.tm_hour = 5;
  return true;
}
uint64_t fixed_monotonic_ns() { return 1'000'000'000ull; }

// A mod's own state: a counter the host advances every frame.
struct ModCounter {
  uint64_t value = 0;
};

bool mod_save(void* user, std::vector<uint8_t>& payload, std::string*) {
  const uint64_t v = static_cast<ModCounter*>(user)->value;
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return true;
}
bool mod_validate(void*, SnapshotReader& in, std::string* err) {
  in.u64();
  if (!in.ok() && err) *err = "counter payload too short";
  return in.ok();
}
void mod_load(void* user, SnapshotReader& in) { static_cast<ModCounter*>(user)->value = in.u64(); }

// What one frame of the run leaves behind.
struct FrameRecord {
  std::array<uint32_t, 45> regs{};
  uint64_t ram = 0, vram = 0, oam = 0, palette = 0, io = 0, frame = 0, audio = 0, sram = 0, mod = 0;
  uint64_t ppu_frame = 0;
  bool operator==(const FrameRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FrameRecord& r) {
  os << std::hex << "{pc " << r.regs[15] << " cpsr " << r.regs[16] << " ram " << r.ram << " vram " << r.vram << " oam "
     << r.oam << " pal " << r.palette << " io " << r.io << " frame " << r.frame << " audio " << r.audio << " sram "
     << r.sram << " mod " << r.mod << std::dec << " ppu frame " << r.ppu_frame << "}";
  return os;
}

// The tag of the section holding byte `at` of an image, with the offset in it.
std::string section_at(const std::vector<uint8_t>& image, size_t at) {
  auto u32 = [&](size_t o) {
    return o + 4 <= image.size() ? uint32_t{image[o]} | uint32_t{image[o + 1]} << 8 | uint32_t{image[o + 2]} << 16 |
                                       uint32_t{image[o + 3]} << 24
                                 : 0u;
  };
  size_t o = 52;
  while (o + 8 <= image.size()) {
    const size_t len = u32(o + 4);
    if (at < o + 8 + len)
      return std::string(image.begin() + o, image.begin() + o + 4) + " +" + std::to_string(at - o - 8);
    o += 8 + len;
  }
  return "(none)";
}

enum class SavePoint { kMidFrameSlice, kHaltedInBios, kInIrqHandler, kAfterSaveWrite };

class SnapshotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
    ASSERT_TRUE(m.load_bios_file(GK_BIOS_STANDIN, &err)) << err;
    ASSERT_GT(kBiosDispatchTableLen, 0u) << "the BIOS was not translated into this program";
    irq_handler = e2e::nm_symbol(KILN_SYMS, "irq_handler") & ~1u;
    sram_written = e2e::nm_symbol(KILN_SYMS, "sram_written") & ~1u;
    ASSERT_NE(irq_handler, 0u);
    ASSERT_NE(sram_written, 0u);
    sha1 = gba::sha1(m.rom.data(), m.rom.size()).hex();
    m.bus->rtc.set_host_clock(fixed_local_time, fixed_monotonic_ns);
    m.bus->save.configure_sram(32768);
    m.publish();
    m.boot_reset();
  }

  void add_mod() {
    ModStateProvider p;
    p.id = "test.counter";
    p.schema = 3;
    p.user = &mod;
    p.save = mod_save;
    p.validate = mod_validate;
    p.load = mod_load;
    std::string err;
    ASSERT_TRUE(mods.register_provider(p, &err)) << err;
    with_mods = true;
  }

  SnapshotContext context(const char* rom_sha1) {
    SnapshotContext ctx;
    ctx.machine = m.machine.get();
    ctx.rom_sha1 = rom_sha1;
    for (int i = 0; i < 3; ++i) ctx.meta[i] = &counters[i];
    ctx.mods = with_mods ? &mods : nullptr;
    return ctx;
  }

  std::vector<uint8_t> save() {
    std::vector<uint8_t> image;
    std::string err;
    EXPECT_TRUE(gbakiln::debug::save_state_bytes(&image, context(sha1.c_str()), &err)) << err;
    return image;
  }

  // A load as the game session does it: the container, then what lies outside the image.
  bool load(const std::vector<uint8_t>& image, const char* rom_sha1, std::string* err) {
    if (!gbakiln::debug::load_state_bytes(image.data(), image.size(), context(rom_sha1), err)) return false;
    gba_mod_audio_on_savestate_load();
    g_runtime_cycles = 0;
    runtime_fp_reset();
    ++g_runtime_state_epoch;
    return true;
  }

  // Runs to the save point; false when the cartridge never got there.
  bool run_to(SavePoint at) {
    m.run_frames(kWarmupFrames);
    if (at == SavePoint::kMidFrameSlice) {
      // Into the middle of the next frame's drawing: some slices past its start.
      m.run_frames(1);
      for (int i = 0; i < 37; ++i) m.slice();
      return m.bus->io.halted == 0 || m.bus->read16(0x04000006) < 160;
    }
    if (at == SavePoint::kHaltedInBios) {
      // Waiting for VBlank in the BIOS, halted, while the frame is being drawn.
      for (int i = 0; i < 100000; ++i) {
        m.slice();
        if (m.bus->io.halted != 0 && m.ppu->vcount > 20 && m.ppu->vcount < 150) return true;
      }
      return false;
    }
    g_runtime_break_pc = at == SavePoint::kInIrqHandler ? irq_handler : sram_written;
    const auto stop = m.run_until_pc(g_runtime_break_pc, 2'000'000);
    g_runtime_break_pc = 0;
    return stop.reached;
  }

  FrameRecord record() {
    FrameRecord r;
    std::memcpy(r.regs.data(), &g_cpu, sizeof r.regs);
    r.ram = m.ram_hash();
    r.vram = e2e::fnv1a(m.bus->vram, sizeof m.bus->vram);
    r.oam = e2e::fnv1a(m.bus->oam, sizeof m.bus->oam);
    r.palette = e2e::fnv1a(m.bus->palette, sizeof m.bus->palette);
    uint8_t io[0x400];
    for (uint32_t i = 0; i < sizeof io; i += 2) {
      const uint16_t v = m.bus->io.read16(0x04000000 + i);
      io[i] = static_cast<uint8_t>(v);
      io[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    r.io = e2e::fnv1a(io, sizeof io);
    r.frame = e2e::fnv1a(m.ppu->latched_framebuffer.get(), gba::GbaPpu::kFramebufferBytes);
    std::vector<int16_t> samples(65536);
    const uint64_t n = m.bus->audio.drain_samples(samples.data(), samples.size());
    r.audio = e2e::fnv1a(reinterpret_cast<const uint8_t*>(samples.data()), n * sizeof(int16_t), n);
    const std::vector<uint8_t> sram = m.bus->save.sram_bytes();
    r.sram = e2e::fnv1a(sram.data(), sram.size());
    r.mod = mod.value;
    r.ppu_frame = m.ppu->frame;
    return r;
  }

  std::vector<FrameRecord> run_on() {
    std::vector<FrameRecord> out;
    for (uint64_t f = 0; f < kRunFrames; ++f) {
      m.run_frames(1);
      if (with_mods) mod.value = mod.value * 31 + m.ppu->frame;
      ++counters[0];
      counters[1] += 7;
      out.push_back(record());
      if (f == 0) first_frame.assign(m.ppu->latched_framebuffer.get(), m.ppu->latched_framebuffer.get() + kFrameBytes);
    }
    return out;
  }

  static constexpr size_t kFrameBytes = 240 * 160 * 3;
  static constexpr size_t kRowBytes = 240 * 3;

  e2e::Machine m;
  std::vector<uint8_t> first_frame;  // the first frame latched by run_on
  std::string sha1;
  uint32_t irq_handler = 0, sram_written = 0;
  ModStateRegistry mods;
  ModCounter mod;
  bool with_mods = false;
  uint64_t counters[3] = {11, 22, 33};
};

struct RoundTripCase {
  const char* name;
  SavePoint at;
  bool with_mod;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class SnapshotRoundTrip : public SnapshotRun, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(SnapshotRoundTrip, ContinuedRunEqualsUninterruptedRun) {
  const RoundTripCase& c = GetParam();
  if (c.with_mod) add_mod();
  ASSERT_TRUE(run_to(c.at)) << "save point not reached, pc 0x" << std::hex << g_cpu.R[15];
  if (c.at == SavePoint::kInIrqHandler) {
    EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x12u) << "not in IRQ mode";
  }
  const std::vector<uint8_t> image = save();
  ASSERT_FALSE(image.empty());
  // A state carries the last complete frame, not the rows of the frame being
  // drawn; those come back from it. Drawing in progress at the save: which line.
  const bool drawing = m.ppu->vcount < 160;
  const uint32_t save_line = m.ppu->vcount;
  const std::vector<uint8_t> latched_at_save(m.ppu->latched_framebuffer.get(),
                                             m.ppu->latched_framebuffer.get() + kFrameBytes);
  const uint64_t saved_counters[3] = {counters[0], counters[1], counters[2]};
  const uint64_t saved_mod = mod.value;

  const std::vector<FrameRecord> uninterrupted = run_on();
  const std::vector<uint8_t> uninterrupted_first = first_frame;
  // The run must actually move on, or the comparison below proves nothing.
  ASSERT_NE(uninterrupted.front().frame, uninterrupted.back().frame);
  ASSERT_NE(uninterrupted.front().sram, uninterrupted.back().sram);
  ASSERT_NE(uninterrupted.front().ram, uninterrupted.back().ram);
  ASSERT_NE(uninterrupted.front().audio, uninterrupted.back().audio);

  std::string err;
  ASSERT_TRUE(load(image, sha1.c_str(), &err)) << err;
  EXPECT_EQ(counters[0], saved_counters[0]);
  EXPECT_EQ(counters[1], saved_counters[1]);
  EXPECT_EQ(counters[2], saved_counters[2]);
  EXPECT_EQ(mod.value, saved_mod);
  // The machine as loaded saves to the very same image.
  const std::vector<uint8_t> again = save();
  ASSERT_EQ(again.size(), image.size());
  size_t first_diff = image.size();
  for (size_t i = 0; i < image.size() && first_diff == image.size(); ++i)
    if (again[i] != image[i]) first_diff = i;
  EXPECT_EQ(first_diff, image.size()) << "the loaded machine saves another image from byte " << first_diff
                                      << " on, in section " << section_at(image, first_diff);

  const std::vector<FrameRecord> resumed = run_on();
  ASSERT_EQ(resumed.size(), uninterrupted.size());
  size_t from = 0;
  if (drawing) {
    // First frame: rows below the save line as drawn without the break, rows
    // above it from the frame latched at the save; the row of the save line
    // itself is one or the other, depending on whether its HBlank had passed.
    auto row = [](const std::vector<uint8_t>& f, uint32_t y) {
      return std::vector<uint8_t>(f.begin() + y * kRowBytes, f.begin() + (y + 1) * kRowBytes);
    };
    size_t wrong_rows = 0;
    for (uint32_t y = 0; y < 160; ++y) {
      const auto got = row(first_frame, y);
      const bool as_run = got == row(uninterrupted_first, y);
      const bool as_saved = got == row(latched_at_save, y);
      if (y > save_line ? !as_run : y < save_line ? !as_saved : !(as_run || as_saved)) {
        ++wrong_rows;
        ADD_FAILURE() << "row " << y << " as_run " << as_run << " as_saved " << as_saved;
      }
    }
    EXPECT_EQ(wrong_rows, 0u) << "save line " << save_line;
    FrameRecord a = resumed[0], b = uninterrupted[0];
    a.frame = b.frame = 0;
    EXPECT_EQ(a, b) << "frame 0";
    from = 1;
  }
  for (size_t i = from; i < resumed.size(); ++i) EXPECT_EQ(resumed[i], uninterrupted[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(SavePoints, SnapshotRoundTrip,
                         ::testing::Values(RoundTripCase{"MidFrameSlice", SavePoint::kMidFrameSlice, false},
                                           RoundTripCase{"MidFrameSliceWithMod", SavePoint::kMidFrameSlice, true},
                                           RoundTripCase{"HaltedInBios", SavePoint::kHaltedInBios, true},
                                           RoundTripCase{"InIrqHandler", SavePoint::kInIrqHandler, false},
                                           RoundTripCase{"InIrqHandlerWithMod", SavePoint::kInIrqHandler, true},
                                           RoundTripCase{"AfterSaveChipWrite", SavePoint::kAfterSaveWrite, true}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

// Loads that must be refused, each tried on a machine that has run on since
// the state was taken: the refusal names the fault and the machine, the
// caller's counters and the mod's state stay exactly as they were.
TEST_F(SnapshotRun, FailedLoadLeavesRunningMachineUnchanged) {
  ASSERT_TRUE(run_to(SavePoint::kInIrqHandler));
  const std::vector<uint8_t> plain = save();  // no mod registered yet: no mod section
  add_mod();
  mod.value = 0x1234;
  ASSERT_TRUE(run_to(SavePoint::kAfterSaveWrite));
  const std::vector<uint8_t> image = save();
  run_on();

  std::vector<uint8_t> other_rom;
  std::string err;
  ASSERT_TRUE(e2e::read_file(OTHER_IMAGE, &other_rom, &err)) << err;
  const std::string other_sha1 = gba::sha1(other_rom.data(), other_rom.size()).hex();
  ASSERT_NE(other_sha1, sha1);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const std::string* rom_sha1;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"saved from another cartridge", image, &other_sha1,
                   "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"});
  cases.push_back({"one byte short", {image.begin(), image.end() - 1}, &sha1, "snapshot: section overruns file"});
  cases.push_back({"one byte over", image, &sha1, "snapshot: trailing container data"});
  cases.back().bytes.push_back(0);
  cases.push_back({"bad magic", image, &sha1, "snapshot: bad magic (not a GBAS file)"});
  cases.back().bytes[0] = 'X';
  cases.push_back({"newer version", image, &sha1, "snapshot: version mismatch (file v3, runtime v2)"});
  cases.back().bytes[4] = 3;
  cases.push_back({"no mod section while a mod is registered", plain, &sha1,
                   "snapshot: missing MODS section for active mod catalog"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t mod_before = mod.value;
    const uint64_t counters_before[3] = {counters[0], counters[1], counters[2]};
    const std::vector<uint8_t> before = save();
    const uint64_t epoch = g_runtime_state_epoch;
    std::string why;
    EXPECT_FALSE(load(c.bytes, c.rom_sha1->c_str(), &why));
    EXPECT_EQ(why, c.message);
    EXPECT_EQ(g_runtime_state_epoch, epoch);
    EXPECT_EQ(mod.value, mod_before);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(counters[i], counters_before[i]);
    const std::vector<uint8_t> after = save();
    ASSERT_EQ(after.size(), before.size());
    size_t first_diff = before.size();
    for (size_t i = 0; i < before.size() && first_diff == before.size(); ++i)
      if (after[i] != before[i]) first_diff = i;
    EXPECT_EQ(first_diff, before.size()) << "changed from byte " << first_diff << ", in section "
                                         << section_at(before, first_diff);
  }

  // The same image under its own cartridge's binding loads.
  std::string why;
  EXPECT_TRUE(load(image, sha1.c_str(), &why)) << why;
  EXPECT_EQ(save(), image);
  EXPECT_EQ(mod.value, 0x1234u);
}

// A state that passes every load check yet makes interrupts nest without
// end: the interrupt handler the BIOS calls is code in work RAM that clears
// the I bit and spins, with VBlank requested and never acknowledged. Loaded
// from its file and run, it stops the run at the nesting limit, with the
// limit's message and the newest trace events, instead of overflowing the
// host stack; the battery save is left as the state brought it.
TEST_F(SnapshotRun, StateThatNestsInterruptsWithoutEndStopsTheRun) {
  ASSERT_TRUE(run_to(SavePoint::kMidFrameSlice));
  const std::vector<uint8_t> sound = save();
  constexpr uint32_t kStormCode = 0x02000000;
  const uint32_t code[2] = {0xE321F012u, 0xEAFFFFFEu};  // msr cpsr_c, #0x12; b .
  std::memcpy(m.bus->ewram, code, sizeof code);
  const uint32_t handler = kStormCode;
  std::memcpy(&m.bus->iwram[0x7FFC], &handler, 4);
  bus_write_u16(0x04000200, 0x0001);  // IE: VBlank
  bus_write_u16(0x04000208, 1);       // IME
  m.bus->io.request_irq(0x0001);
  const std::string path = ::testing::TempDir() + "gk_irq_storm.state";
  std::string err;
  ASSERT_TRUE(gbakiln::debug::save_state(path.c_str(), context(sha1.c_str()), &err)) << err;

  // The sound state runs on; then the crafted one is loaded from its file.
  ASSERT_TRUE(load(sound, sha1.c_str(), &err)) << err;
  m.run_frames(2);
  ASSERT_TRUE(gbakiln::debug::load_state(path.c_str(), context(sha1.c_str()), &err)) << err;
  const std::vector<uint8_t> sram = m.bus->save.sram_bytes();
  const bool dirty = m.bus->save.dirty;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000 && !gbakiln::guest_faulted(); ++i) m.slice();
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(gbakiln::guest_faulted()) << out.substr(0, 2000);
  const size_t at = out.find("runtime_irq: nesting depth ");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("runtime_trace: last ", at), std::string::npos);
  EXPECT_NE(out.find("guest stopped: interrupts nested ", at), std::string::npos);
  EXPECT_GT(g_runtime_irq_max_depth, 8u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(m.bus->save.sram_bytes(), sram);
  EXPECT_EQ(m.bus->save.dirty, dirty);
  gbakiln::clear_guest_fault();
  std::remove(path.c_str());
}

}  // namespace
