// A self-checking CPU cartridge translated ahead of time and run on the whole
// machine must end exactly where the reference interpreter ends over the same
// memory map: registers, status word, work RAM, cycle count and the state
// before every instruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine_harness.h"
#include "src/armv4t/decoder.h"
#include "src/armv4t/interpreter.h"

namespace {

using e2e::Machine;

uint32_t halt_address() {
  for (const char* name : {"cart_halt", "_exit_loop"}) {
    if (const uint32_t a = e2e::nm_symbol(KILN_SYMS, name)) return a;
  }
  return 0;
}

struct EndState {
  ArmCpuState cpu{};
  uint64_t cycles = 0;
  uint64_t ram_hash = 0;
  uint32_t result = 0;
  std::vector<RuntimeFingerprint> fps;
  std::string error;
};

// The interpreter over a memory map of its own, from the state the machine
// boots the cartridge with, one instruction at a time.
class Reference {
 public:
  Reference(const std::vector<uint8_t>& rom, const gba::GbaBios& bios, const ArmCpuState& start)
      : machine_(std::make_unique<gba::Machine>()), bus_(machine_->bus) {
    using namespace armv4t;
    machine_->install_bios(bios);
    machine_->insert_cartridge(rom.data(), rom.size());
    bus_.matrix.configure(rom.data(), rom.size());
    std::memcpy(s_.r, start.R, sizeof s_.r);
    cpsr_unpack(s_.cpsr, start.cpsr);
    std::memcpy(s_.r13_bank, start.r13_bank, sizeof s_.r13_bank);
    std::memcpy(s_.r14_bank, start.r14_bank, sizeof s_.r14_bank);
    std::memcpy(s_.spsr_bank, start.spsr_bank, sizeof s_.spsr_bank);
    std::memcpy(s_.r8_r12_usr, start.r8_r12_usr, sizeof s_.r8_r12_usr);
    std::memcpy(s_.r8_r12_fiq, start.r8_r12_fiq, sizeof s_.r8_r12_fiq);
    s_.thumb = (start.cpsr & CPSR_T_BIT) != 0;
  }

  uint32_t pc() const { return s_.r[15]; }
  uint64_t cycles() const { return cycles_; }

  // The state before the next instruction.
  RuntimeFingerprint fingerprint() const {
    RuntimeFingerprint fp{};
    fp.cycles = cycles_;
    fp.pc = s_.r[15];
    fp.cpsr = armv4t::cpsr_pack(s_.cpsr);
    std::memcpy(fp.r, s_.r, sizeof fp.r);
    return fp;
  }

  // Executes one instruction; false (with *error set) when the interpreter
  // cannot go on.
  bool step(std::string* error) {
    using namespace armv4t;
    const u32 pc = s_.r[15];
    // The BIOS can be read only while it runs, as on the handheld.
    bus_.last_pc = pc;
    bus_.last_thumb = s_.thumb;
    bus_.bios_readable = pc <= 0x3FFFu;
    const Instr in = s_.thumb ? ThumbDecoder::decode(bus_.read16(pc), pc) : ArmDecoder::decode(bus_.read32(pc), pc);
    u32 c = 0;
    const StepResult r = Interpreter::step(s_, bus_, in, &c);
    if (r == StepResult::Swi || r == StepResult::Undefined || r == StepResult::NotImplemented) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "reference stopped at 0x%08X (result %d)", pc, static_cast<int>(r));
      *error = msg;
      return false;
    }
    cycles_ += c;
    return true;
  }

  ArmCpuState cpu() const {
    ArmCpuState c{};
    std::memcpy(c.R, s_.r, sizeof s_.r);
    c.cpsr = armv4t::cpsr_pack(s_.cpsr);
    std::memcpy(c.r13_bank, s_.r13_bank, sizeof s_.r13_bank);
    std::memcpy(c.r14_bank, s_.r14_bank, sizeof s_.r14_bank);
    std::memcpy(c.spsr_bank, s_.spsr_bank, sizeof s_.spsr_bank);
    std::memcpy(c.r8_r12_usr, s_.r8_r12_usr, sizeof s_.r8_r12_usr);
    std::memcpy(c.r8_r12_fiq, s_.r8_r12_fiq, sizeof s_.r8_r12_fiq);
    return c;
  }

  uint64_t ram_hash() const {
    const uint64_t h = e2e::fnv1a(bus_.ewram, sizeof bus_.ewram);
    return e2e::fnv1a(bus_.iwram, sizeof bus_.iwram, h);
  }

  uint32_t result() { return bus_.read32(e2e::kResultAddr); }

 private:
  std::unique_ptr<gba::Machine> machine_;
  gba::GbaBus& bus_;
  armv4t::CPUState s_{};
  uint64_t cycles_ = 0;
};

// Reference: the interpreter's run until the first execution of halt_pc.
EndState run_reference(const std::vector<uint8_t>& rom, const gba::GbaBios& bios, const ArmCpuState& start,
                       uint32_t halt_pc, uint64_t max_steps) {
  EndState end;
  Reference ref(rom, bios, start);
  for (uint64_t n = 0;; ++n) {
    if (ref.pc() == halt_pc) break;
    if (n == max_steps) {
      end.error = "reference step limit reached";
      break;
    }
    end.fps.push_back(ref.fingerprint());
    if (!ref.step(&end.error)) break;
  }
  end.cpu = ref.cpu();
  end.cycles = ref.cycles();
  end.ram_hash = ref.ram_hash();
  end.result = ref.result();
  return end;
}

// Reads the fingerprint records the runtime saved ("GFP1" file).
std::vector<RuntimeFingerprint> read_fingerprints(const std::string& path) {
  std::vector<RuntimeFingerprint> out;
  std::vector<uint8_t> bytes;
  std::string err;
  if (!e2e::read_file(path, &bytes, &err) || bytes.size() < 16 || std::memcmp(bytes.data(), "GFP1", 4) != 0) return out;
  auto u32at = [&](size_t o) {
    return static_cast<uint32_t>(bytes[o]) | static_cast<uint32_t>(bytes[o + 1]) << 8 |
           static_cast<uint32_t>(bytes[o + 2]) << 16 | static_cast<uint32_t>(bytes[o + 3]) << 24;
  };
  const uint64_t count = u32at(8) | static_cast<uint64_t>(u32at(12)) << 32;
  if (u32at(4) != 80 || bytes.size() != 16 + count * 80) return out;
  out.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t o = 16 + i * 80;
    out[i].cycles = u32at(o) | static_cast<uint64_t>(u32at(o + 4)) << 32;
    out[i].pc = u32at(o + 8);
    out[i].cpsr = u32at(o + 12);
    for (int k = 0; k < 16; ++k) out[i].r[k] = u32at(o + 16 + 4 * k);
  }
  return out;
}

// How a run of the generated code yields back to the harness.
enum class Slicing {
  Frames,           // only where the frame loop would see a yield
  EveryInstruction  // a break at each next instruction, resumed through the resume rows
};

// Where a run starts: at the cartridge entry as the BIOS leaves it, or at
// the reset vector of the translated BIOS, which then starts the cartridge.
enum class Boot { Cartridge, Bios };

void boot(Machine& m, Boot b) {
  m.publish();
  if (b == Boot::Cartridge)
    m.boot_cart();
  else
    m.boot_reset();
}

EndState run_generated(Machine& m, Boot b, uint32_t halt_pc, Slicing slicing,
                       const std::vector<RuntimeFingerprint>& path, uint64_t* slices_out) {
  EndState end;
  boot(m, b);
  runtime_fp_reset();
  g_runtime_insn_trace = 1;
  uint64_t slices = 0;
  if (slicing == Slicing::Frames) {
    g_runtime_break_pc = halt_pc;
    const auto stop = m.run_until_pc(halt_pc, 1'000'000);
    slices = stop.slices;
    if (!stop.reached) end.error = "generated run did not reach the final loop";
  } else {
    // Break at the address of the instruction after the one resumed, as the
    // reference run went; every slice must then end exactly there. Code
    // without generated functions (copied into RAM) is interpreted up to the
    // next generated code, so a slice may run such a stretch in one go.
    auto pc_at = [&](size_t k) { return k < path.size() ? path[k].pc : halt_pc; };
    auto interpreted = [&](size_t k) {
      return runtime_has_static_entry(path[k].pc, (path[k].cpsr & CPSR_T_BIT) ? 1 : 0) == 0;
    };
    size_t i = 0;
    while (i < path.size()) {
      g_runtime_break_pc = pc_at(i + 1);
      // A slice may also end at a VBlank before reaching the break.
      int guard = 0;
      do {
        m.slice();
        ++slices;
      } while (runtime_fp_count() == i && ++guard < 4);
      const size_t done = runtime_fp_count();
      bool ok = done > i && g_cpu.R[15] == pc_at(done);
      for (size_t k = i + 1; ok && k < done; ++k) ok = interpreted(k);
      if (!ok) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "slice %zu from 0x%08X ended at 0x%08X after %zu instructions", i, path[i].pc,
                      g_cpu.R[15], done);
        end.error = msg;
        break;
      }
      i = done;
    }
  }
  g_runtime_insn_trace = 0;
  g_runtime_break_pc = 0;
  end.cpu = g_cpu;
  end.cycles = g_runtime_cycles;
  end.ram_hash = m.ram_hash();
  end.result = m.result_word();
  // Tests of one program may run side by side: one file per test and process.
  const std::string fp_path = std::string(E2E_TMP_DIR) + "/" + KILN_CASE_NAME + "_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                              std::to_string(getpid()) + ".gfp";
  if (runtime_fp_count() != 0 && runtime_fp_save_file(fp_path.c_str()) == runtime_fp_count())
    end.fps = read_fingerprints(fp_path);
  std::remove(fp_path.c_str());
  if (slices_out) *slices_out = slices;
  return end;
}

std::string describe(const RuntimeFingerprint& f) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "pc=0x%08X cpsr=0x%08X cycles=%llu", f.pc, f.cpsr,
                        static_cast<unsigned long long>(f.cycles));
  for (int k = 0; k < 16 && n > 0 && n < static_cast<int>(sizeof buf) - 16; ++k)
    n += std::snprintf(buf + n, sizeof buf - n, " r%d=%08X", k, f.r[k]);
  return buf;
}

bool same(const RuntimeFingerprint& a, const RuntimeFingerprint& b) {
  return a.cycles == b.cycles && a.pc == b.pc && a.cpsr == b.cpsr && std::memcmp(a.r, b.r, sizeof a.r) == 0;
}

// Compares everything; reports the first differing instruction with the
// state before it on both sides.
void expect_same_end(const EndState& ref, const EndState& gen) {
  ASSERT_EQ(gen.error, "");
  EXPECT_EQ(gen.result, e2e::kPassWord) << "generated run failed case " << gen.result;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(gen.cpu.R[k], ref.cpu.R[k]) << "r" << k;
  EXPECT_EQ(gen.cpu.cpsr, ref.cpu.cpsr);
  EXPECT_EQ(std::memcmp(gen.cpu.r13_bank, ref.cpu.r13_bank, sizeof ref.cpu.r13_bank), 0);
  EXPECT_EQ(std::memcmp(gen.cpu.r14_bank, ref.cpu.r14_bank, sizeof ref.cpu.r14_bank), 0);
  EXPECT_EQ(std::memcmp(gen.cpu.spsr_bank, ref.cpu.spsr_bank, sizeof ref.cpu.spsr_bank), 0);
  EXPECT_EQ(gen.ram_hash, ref.ram_hash);
  EXPECT_EQ(gen.cycles, ref.cycles);
  ASSERT_EQ(gen.fps.size(), ref.fps.size()) << "instructions executed";
  for (size_t i = 0; i < ref.fps.size(); ++i) {
    if (!same(gen.fps[i], ref.fps[i])) {
      ADD_FAILURE() << "first difference before instruction " << i << "\n  generated:   " << describe(gen.fps[i])
                    << "\n  interpreter: " << describe(ref.fps[i]) << (i > 0 ? "\n  previous instruction at pc=0x" : "")
                    << std::hex << (i > 0 ? ref.fps[i - 1].pc : 0u);
      break;
    }
  }
}

class CpuCartridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(m.load_rom_file(KILN_IMAGE, &err)) << err;
    ASSERT_TRUE(m.load_bios_file(GK_BIOS_STANDIN, &err)) << err;
    ASSERT_GT(kBiosDispatchTableLen, 0u) << "the BIOS was not translated into this program";
    halt = halt_address();
    ASSERT_NE(halt, 0u) << "no final loop symbol in " << KILN_SYMS;
  }
  // The interpreter's run from the state the machine boots with.
  void reference(Boot b) {
    boot(m, b);
    const ArmCpuState start = g_cpu;
    ref = run_reference(m.rom, m.bios, start, halt, 5'000'000);
    ASSERT_EQ(ref.error, "");
    ASSERT_EQ(ref.result, e2e::kPassWord) << "the interpreter fails case " << ref.result;
  }
  Machine m;
  uint32_t halt = 0;
  EndState ref;
};

struct BootCase {
  const char* name;
  Boot boot;
};
const BootCase kBoots[] = {{"from the cartridge entry", Boot::Cartridge}, {"through the BIOS", Boot::Bios}};

// One suite per cartridge, so that every program's tests have their own names.
#define E2E_CAT2(a, b) a##b
#define E2E_CAT(a, b) E2E_CAT2(a, b)
#define E2E_SUITE E2E_CAT(E2eCpu_, KILN_CASE)
class E2E_SUITE : public CpuCartridge {};

TEST_F(E2E_SUITE, GeneratedMatchesInterpreter) {
  for (const BootCase& c : kBoots) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reference(c.boot));
    const EndState gen = run_generated(m, c.boot, halt, Slicing::Frames, ref.fps, nullptr);
    expect_same_end(ref, gen);
  }
}

TEST_F(E2E_SUITE, YieldAtEveryInstructionAndResume) {
  for (const BootCase& c : kBoots) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reference(c.boot));
    const EndState gen = run_generated(m, c.boot, halt, Slicing::EveryInstruction, ref.fps, nullptr);
    expect_same_end(ref, gen);
  }
}

// Without fingerprints or traces the generated code runs its fast stretches
// wherever their entry check lets it. Breaks placed along the interpreter's
// path cut the run into slices (a VBlank cuts one too); after every slice the
// machine must stand exactly where the interpreter stands after the same
// number of cycles: registers, banks, status word and work RAM.
TEST_F(E2E_SUITE, FastStretchesMatchInterpreterAtEverySlice) {
  constexpr size_t kStride = 61;  // instructions of the path between two breaks
  for (const BootCase& c : kBoots) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reference(c.boot));
    // Work RAM as the interpreter's fresh machine has it (the previous run
    // left its own).
    std::memset(m.bus->ewram, 0, sizeof m.bus->ewram);
    std::memset(m.bus->iwram, 0, sizeof m.bus->iwram);
    boot(m, c.boot);
    Reference lock(m.rom, m.bios, g_cpu);
    ASSERT_EQ(m.ram_hash(), lock.ram_hash());
    std::string err;
    size_t at = 0;  // the path's instruction the last slice ended before
    uint64_t slices = 0;
    while (!(g_cpu.R[15] == halt && slices > 0)) {
      ASSERT_LT(slices, 4 * ref.fps.size() / kStride + 1000) << "the run makes no progress";
      size_t k = at + kStride;
      while (k < ref.fps.size() && ref.fps[k].pc == g_cpu.R[15]) ++k;
      g_runtime_break_pc = k < ref.fps.size() ? ref.fps[k].pc : halt;
      m.slice();
      ++slices;
      while (lock.cycles() < g_runtime_cycles && lock.pc() != halt && lock.step(&err)) {
      }
      ASSERT_EQ(err, "");
      ASSERT_EQ(lock.cycles(), g_runtime_cycles) << "slice " << slices << " ended inside an instruction of the path";
      const ArmCpuState want = lock.cpu();
      for (int r = 0; r < 16; ++r) ASSERT_EQ(g_cpu.R[r], want.R[r]) << "r" << r << " after slice " << slices;
      ASSERT_EQ(g_cpu.cpsr, want.cpsr) << "after slice " << slices;
      ASSERT_EQ(std::memcmp(g_cpu.r13_bank, want.r13_bank, sizeof want.r13_bank), 0) << "after slice " << slices;
      ASSERT_EQ(std::memcmp(g_cpu.r14_bank, want.r14_bank, sizeof want.r14_bank), 0) << "after slice " << slices;
      ASSERT_EQ(std::memcmp(g_cpu.spsr_bank, want.spsr_bank, sizeof want.spsr_bank), 0) << "after slice " << slices;
      ASSERT_EQ(m.ram_hash(), lock.ram_hash()) << "work RAM after slice " << slices;
      while (at < ref.fps.size() && ref.fps[at].cycles < g_runtime_cycles) ++at;
    }
    g_runtime_break_pc = 0;
    EXPECT_EQ(m.result_word(), e2e::kPassWord);
    EXPECT_EQ(g_runtime_cycles, ref.cycles);
    EXPECT_GT(slices, ref.fps.size() / (2 * kStride)) << "too few slices to compare along the way";
  }
}

}  // namespace
