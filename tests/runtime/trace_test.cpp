// Diagnostic rings: trace ring, abort triggers, fingerprints, IRQ and SWI logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime_arm.h"
#include "tests/support/switch_env.h"

namespace {

// An unset or empty TMPDIR falls back to /tmp. The process id keeps test processes running side by
// side from using the same file.
std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/gk_runtime_" + std::to_string(::getpid()) + "_" + name;
}

// Binary mode keeps the bytes as written, which the fingerprint file needs. A file that cannot be
// opened gives an empty string, so the size checks of the callers catch it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A newline at the end of the text adds no empty last element, so callers can compare the size
// with the exact number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// The fixture unsets these before and after each test. Further switches, such as the dump depth,
// are set only inside death-test children and vanish with them.
const char* const kTraceSwitches[] = {
    "GBAKILN_RUNTIME_TRACE",          "GBAKILN_TRACE_ON_DISPATCH_MISS",
    "GBAKILN_ABORT_ON_BIOS_WRITE",    "GBAKILN_ABORT_ON_MEM_WRITE_ADDR",
    "GBAKILN_ABORT_ON_MEM_READ_HIGH", "GBAKILN_ABORT_AFTER_BRANCHES",
    "GBAKILN_ABORT_ON_BRANCH_PC",     "GBAKILN_INSN_TRACE",
};

class Trace : public ::testing::Test {
 protected:
  // The order matters: runtime_trace_reset sets the trace flags from the environment, so the
  // switches must be unset before it and tracing turned on after it. The other way round, tests
  // would start with recording off.
  void SetUp() override {
    for (const char* s : kTraceSwitches) gktest::unset_env(s);
    g_cpu = {};
    runtime_trace_reset();
    g_runtime_trace_enabled = 1;
  }
  void TearDown() override {
    for (const char* s : kTraceSwitches) gktest::unset_env(s);
    g_runtime_trace_enabled = 0;
    g_runtime_insn_trace = 0;
  }
};

// With 5000 events in a ring of 4096, the oldest one left has seq 5000 - 4096 + 1 = 905. pc is set
// to the same number as seq, which shows that the payload moves together with its sequence number.
TEST_F(Trace, RingKeepsTheNewest4096) {
  for (uint32_t i = 1; i <= 5000; ++i) runtime_trace_event(RUNTIME_TRACE_DISPATCH, i, i, 0, 0);
  // The buffer has room for ten more entries than the ring, so the returned count shows the ring's
  // limit and not the caller's.
  static RuntimeTraceEntry out[RUNTIME_TRACE_RING_SIZE + 10];
  ASSERT_EQ(runtime_trace_copy_recent(out, RUNTIME_TRACE_RING_SIZE + 10), 4096u);
  EXPECT_EQ(out[0].seq, 905u);
  EXPECT_EQ(out[0].pc, 905u);
  EXPECT_EQ(out[4095].seq, 5000u);
  for (uint32_t i = 1; i < 4096; ++i) ASSERT_EQ(out[i].seq, out[i - 1].seq + 1);
  // A smaller request gets the newest entries, still oldest first: 4998, 4999, 5000.
  ASSERT_EQ(runtime_trace_copy_recent(out, 3), 3u);
  EXPECT_EQ(out[0].seq, 4998u);
  EXPECT_EQ(out[2].seq, 5000u);

  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(10000);
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  // The request for 10000 is cut to the 4096 events held, and the heading makes it 4097 lines.
  ASSERT_EQ(lines.size(), 4097u);
  EXPECT_EQ(lines[0], "runtime_trace: last 4096 event(s)");
  EXPECT_EQ(lines[1].rfind("  #905 dispatch ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[4096].rfind("  #5000 dispatch ", 0), 0u) << lines[4096];
}

TEST_F(Trace, RecordTakesStateAtTheMoment) {
  for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x10u * i;
  g_cpu.cpsr = 0x6000003Fu;
  g_runtime_cycles = 12345;
  runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010u, 0x03000000u, 0xAB, 1);
  // Changing R0 after the event shows that the entry holds a copy: r0 must still read 0x00 below.
  g_cpu.R[0] = 0xFFFFu;
  RuntimeTraceEntry e{};
  ASSERT_EQ(runtime_trace_copy_recent(&e, 1), 1u);
  EXPECT_EQ(e.seq, 1u);
  EXPECT_EQ(e.cycles, 12345u);
  EXPECT_EQ(e.kind, 4u);
  EXPECT_EQ(e.pc, 0x08000010u);
  EXPECT_EQ(e.cpsr, 0x6000003Fu);
  EXPECT_EQ(e.addr, 0x03000000u);
  EXPECT_EQ(e.value, 0xABu);
  EXPECT_EQ(e.aux, 1u);
  // An entry keeps only r0 to r5 and r12 to r14. Each register was set to 16 times its index, so a
  // swapped or shifted field gives a wrong number.
  const uint32_t regs[9] = {e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.r13, e.r14};
  const uint32_t want[9] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0xC0, 0xD0, 0xE0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(regs[i], want[i]) << i;
  // This reads the live register file, not the ring: R[15] was set to 15 * 0x10 = 0xF0.
  EXPECT_EQ(runtime_current_pc(), 0xF0u);
}

TEST_F(Trace, NothingRecordedOrCopiedWhileOff) {
  runtime_trace_event(RUNTIME_TRACE_DISPATCH, 1, 1, 0, 0);
  g_runtime_trace_enabled = 0;
  runtime_trace_event(RUNTIME_TRACE_DISPATCH, 2, 2, 0, 0);
  RuntimeTraceEntry out[4];
  // While tracing is off, copying returns nothing even though one event is stored. Turning it on
  // again makes that event visible.
  EXPECT_EQ(runtime_trace_copy_recent(out, 4), 0u);
  g_runtime_trace_enabled = 1;
  EXPECT_EQ(runtime_trace_copy_recent(out, 4), 1u);  // the event made while off was dropped
  EXPECT_EQ(runtime_trace_copy_recent(nullptr, 4), 0u);
  EXPECT_EQ(runtime_trace_copy_recent(out, 0), 0u);
  runtime_trace_reset();
  // The reset has just set the flag from the switches, which are unset. It is turned on again so
  // that the 0 below proves an empty ring and not merely a disabled one.
  g_runtime_trace_enabled = 1;
  EXPECT_EQ(runtime_trace_copy_recent(out, 4), 0u);
}

// The first event lies inside known symbols: 0x08000024 is 0x24 past the stub, and 0x03000014 is 4
// into the 8-byte counter. The second matches no symbol, so its angle brackets are left out, and
// kind 99 has no label.
TEST_F(Trace, DumpLineFormatWithSymbols) {
  static const GbaCodeSymbol code[] = {{0x08000000u, 0, "gf_cart_reset_stub"}};
  static const GbaDataSymbol data[] = {{0x03000010u, 8, "g_counter"}};
  gba_symbol_register_cart(code, 1);
  gba_data_symbol_register_cart(data, 1);
  for (int i = 0; i < 16; ++i) g_cpu.R[i] = 0x100u + i;
  g_cpu.cpsr = 0x1F;
  runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000024u, 0x03000014u, 0x7F, 2);
  runtime_trace_event(99, 0x00000010u, 0x04000000u, 1, 0xABC);
  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(2);
  const std::string text = testing::internal::GetCapturedStderr();
  // The symbol tables are process-wide, so they are withdrawn before the next test can dump a
  // trace.
  gba_symbol_register_cart(nullptr, 0);
  gba_data_symbol_register_cart(nullptr, 0);
  EXPECT_EQ(text,
            "runtime_trace: last 2 event(s)\n"
            "  #1 mem_w    pc=0x08000024 <gf_cart_reset_stub+0x24> cpsr=0x0000001F addr=0x03000014 <g_counter+0x4> "
            "value=0x0000007F aux=0x2 r0=0x00000100 r1=0x00000101 r2=0x00000102 r3=0x00000103 r4=0x00000104 "
            "r5=0x00000105 r12=0x0000010C sp=0x0000010D lr=0x0000010E\n"
            "  #2 unknown  pc=0x00000010 cpsr=0x0000001F addr=0x04000000 value=0x00000001 aux=0xABC r0=0x00000100 "
            "r1=0x00000101 r2=0x00000102 r3=0x00000103 r4=0x00000104 r5=0x00000105 r12=0x0000010C sp=0x0000010D "
            "lr=0x0000010E\n");
}

// The array index is the event kind. Kinds 0 and 9 lie just outside the named range and check both
// ends of the lookup.
TEST_F(Trace, LabelsOfEveryKind) {
  const char* labels[] = {"unknown", "dispatch", "exchange", "swi",   "mem_w",
                          "branch",  "irq",      "call",     "mem_r", "unknown"};
  for (uint32_t k = 0; k <= 9; ++k) runtime_trace_event(k, 0, 0, 0, 0);
  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(10);
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 11u);
  for (uint32_t k = 0; k <= 9; ++k) {
    char want[32];
    // Labels are padded to eight columns, so "irq" is followed by five spaces before the
    // separator. Sequence numbers start at 1 after the fixture's reset, so kind k has number k +
    // 1.
    std::snprintf(want, sizeof want, "  #%u %-8s pc=", k + 1, labels[k]);
    EXPECT_EQ(lines[k + 1].rfind(want, 0), 0u) << lines[k + 1];
  }
}

TEST_F(Trace, SwitchesDecideTracing) {
  struct Case {
    const char* var;
    const char* value;
    int trace;
    int insn;
  };
  // The plain trace switch looks at its value, and "00" counts as off just like "0". The abort and
  // dump switches need recorded events to work with, so setting one turns tracing on even with the
  // value "0". The instruction trace has a flag of its own and leaves the event trace off.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},
      {"GBAKILN_RUNTIME_TRACE", "0", 0, 0},
      {"GBAKILN_RUNTIME_TRACE", "00", 0, 0},
      {"GBAKILN_RUNTIME_TRACE", "", 0, 0},
      {"GBAKILN_RUNTIME_TRACE", "1", 1, 0},
      {"GBAKILN_RUNTIME_TRACE", "yes", 1, 0},
      {"GBAKILN_ABORT_ON_BRANCH_PC", "", 1, 0},  // set at all is enough
      {"GBAKILN_ABORT_ON_BRANCH_PC", "0", 1, 0},
      {"GBAKILN_TRACE_ON_DISPATCH_MISS", "0", 1, 0},
      {"GBAKILN_ABORT_AFTER_BRANCHES", "5", 1, 0},
      {"GBAKILN_INSN_TRACE", "1", 0, 1},
      {"GBAKILN_INSN_TRACE", "0", 0, 0},
      {"GBAKILN_INSN_TRACE", "", 0, 0},
  };
  for (const Case& c : cases) {
    for (const char* s : kTraceSwitches) gktest::unset_env(s);
    if (c.var) gktest::set_env(c.var, c.value);
    // 7 is a value that no case expects, so a flag that the reset fails to write shows up as an
    // error. The switch must be set before the reset, which reads it.
    g_runtime_trace_enabled = 7;
    g_runtime_insn_trace = 7;
    runtime_trace_reset();
    EXPECT_EQ(g_runtime_trace_enabled, c.trace) << (c.var ? c.var : "none") << "=" << (c.value ? c.value : "");
    EXPECT_EQ(g_runtime_insn_trace, c.insn) << (c.var ? c.var : "none") << "=" << (c.value ? c.value : "");
  }
}

TEST_F(Trace, ResetClearsCountersAndRings) {
  g_runtime_cycles = 999;
  runtime_trace_event(RUNTIME_TRACE_DISPATCH, 1, 1, 0, 0);
  runtime_insn_fp();
  // Without this check the later count of 0 would prove nothing, as the fingerprint might not have
  // been stored at all.
  ASSERT_EQ(runtime_fp_count(), 1u);
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
  EXPECT_EQ(g_runtime_cycles, 0u);
  EXPECT_EQ(runtime_fp_count(), 0u);
  runtime_trace_event(RUNTIME_TRACE_DISPATCH, 2, 2, 0, 0);
  RuntimeTraceEntry e{};
  ASSERT_EQ(runtime_trace_copy_recent(&e, 4), 1u);
  // Numbering starts over at 1, and pc 2 shows that the entry is the new event and not the one
  // made before the reset.
  EXPECT_EQ(e.seq, 1u);
  EXPECT_EQ(e.pc, 2u);
}

// ---- Abort triggers ----------------------------------------------------------
// Each switch is read once per process at its first use, so every case runs in
// a freshly started child that sets its switches before the first event.

class TraceTrigger : public Trace {
 protected:
  // The threadsafe style starts the test program anew for each death statement. A plain fork would
  // inherit switch values that this process had already read and kept.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Trace::SetUp();
  }
};

// Call this inside the death statement, so that the setting reaches only the child. Events are
// dropped while tracing is off, and a dropped event could not set off a trigger.
void arm(const char* var, const char* value) {
  gktest::set_env(var, value);
  g_runtime_trace_enabled = 1;
}

// The first write covers 0x03000FFC to 0x03000FFF and ends just below the watched address, so it
// must pass. The dump lists two events because the triggering write is recorded before the abort.
TEST_F(TraceTrigger, WriteAddressAnyValue) {
  EXPECT_DEATH(
      {
        arm("GBAKILN_ABORT_ON_MEM_WRITE_ADDR", "0x03001000");
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010u, 0x03000FFCu, 0x1, 4);
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000014u, 0x03001000u, 0x1234, 4);
      },
      "runtime_trace: mem-write-addr abort pc=0x08000014 addr=0x03001000 value=0x00001234 width=4 \\(vblanks=0\\)\n"
      "runtime_trace: last 2 event\\(s\\)");
}

// The conditions must hold together. The first write has the right value but comes at vblank 1 of
// the required 2, the second has another value, and only the third meets both. A dump depth of 1
// then lists just event 3. The width is not compared.
TEST_F(TraceTrigger, WriteAddressValueFrameAndDepth) {
  EXPECT_DEATH(
      {
        arm("GBAKILN_ABORT_ON_MEM_WRITE_ADDR", "50335744");                  // 0x03001000 in decimal
        gktest::set_env("GBAKILN_ABORT_ON_MEM_WRITE_VALUE", "0x1FFFFFF55");  // low 32 bits count
        gktest::set_env("GBAKILN_ABORT_ON_MEM_WRITE_MIN_FRAME", "2");
        gktest::set_env("GBAKILN_TRACE_DUMP_DEPTH", "1");
        g_runtime_vblank_starts = 1;
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010u, 0x03001000u, 0xFFFFFF55u, 4);  // too early
        g_runtime_vblank_starts = 2;
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000014u, 0x03001000u, 0x1234, 4);  // other value
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000018u, 0x03001000u, 0xFFFFFF55u, 2);
      },
      "mem-write-addr abort pc=0x08000018 addr=0x03001000 value=0xFFFFFF55 width=2 \\(vblanks=2\\)\n"
      "runtime_trace: last 1 event\\(s\\)\n  #3 mem_w");
}

// The region ends at 0x00003FFF: the write to 0x00004000 must pass and the one a byte lower must
// abort. The pc in the message tells which of the two did it.
TEST_F(TraceTrigger, BiosRegionWrite) {
  EXPECT_DEATH(
      {
        arm("GBAKILN_ABORT_ON_BIOS_WRITE", "");
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010u, 0x00004000u, 0x1, 4);
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000020u, 0x00003FFFu, 0x9, 1);
      },
      "runtime_trace: generated BIOS-region write pc=0x08000020 addr=0x00003FFF value=0x00000009 width=1\n");
}

// The limit 0x0E000000 is itself included, while the read one byte below it passes.
TEST_F(TraceTrigger, HighRead) {
  EXPECT_DEATH(
      {
        arm("GBAKILN_ABORT_ON_MEM_READ_HIGH", "1");
        runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000010u, 0x0DFFFFFFu, 0x1, 1);
        runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000030u, 0x0E000000u, 0xAA, 1);
      },
      "runtime_trace: high mem-read abort pc=0x08000030 addr=0x0E000000 value=0x000000AA width=1\n");
}

TEST_F(TraceTrigger, AfterBranches) {
  struct Case {
    const char* n;
    uint32_t abort_at;
  };
  // The value is the number of branches let through, so the abort comes on the next one. With "3"
  // the fourth branch aborts, at pc 0x08000104 with target 0x08000004, and "0" stops at the first.
  const Case cases[] = {{"0", 1}, {"3", 4}};
  for (const Case& c : cases) {
    char want[96];
    std::snprintf(want, sizeof want, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n",
                  0x08000100u + c.abort_at, 0x08000000u + c.abort_at);
    // Each case gets its own child, so the branch count starts from zero and the other value of
    // the switch is read afresh.
    EXPECT_DEATH(
        {
          arm("GBAKILN_ABORT_AFTER_BRANCHES", c.n);
          for (uint32_t i = 1; i <= 10; ++i)
            runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000100u + i, 0x08000000u + i, 0, 0);
        },
        want)
        << c.n;
  }
}

// The address is compared with the branch's own pc, not its target, and only for branch events.
// The memory write from the same pc therefore passes.
TEST_F(TraceTrigger, BranchPc) {
  EXPECT_DEATH(
      {
        arm("GBAKILN_ABORT_ON_BRANCH_PC", "0x08000044");
        runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000040u, 0x08000000u, 0, 0);
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000044u, 0x03000000u, 0, 4);  // not a branch
        runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000044u, 0x08000010u, 0, 0);
      },
      "runtime_trace: branch-pc abort at pc=0x08000044 target=0x08000010\n");
}

TEST_F(TraceTrigger, NoTriggerNoAbort) {
  // Switches unset: writes, reads and branches anywhere are only recorded.
  runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010u, 0x00000000u, 0, 4);
  runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000010u, 0x0E000000u, 0, 1);
  runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000010u, 0x08000000u, 0, 0);
  RuntimeTraceEntry out[4];
  // All three addresses would meet one of the triggers tested above, so finding all three in the
  // ring shows that unset switches leave recording untouched.
  EXPECT_EQ(runtime_trace_copy_recent(out, 4), 3u);
}

// ---- Fingerprints ------------------------------------------------------------

void fp_at(uint32_t pc, uint64_t cycles) {
  // Each register gets its own value derived from pc, so a misplaced column shows. Bit 5 of pc is
  // copied into the T bit of CPSR: 0x08000024 gives 0x3F and 0x08000000 gives 0x1F.
  g_cpu.R[15] = pc;
  for (int i = 0; i < 15; ++i) g_cpu.R[i] = pc + i;
  g_cpu.cpsr = 0x1F | (pc & 0x20);
  g_runtime_cycles = cycles;
  runtime_insn_fp();
}

// Reads four little-endian bytes from the highest down. The cast to unsigned char is needed where
// char is signed, as a byte of 0x80 or more would otherwise spread ones over the upper bits.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint64_t le64(const std::string& s, size_t at) { return le32(s, at) | (static_cast<uint64_t>(le32(s, at + 4)) << 32); }

TEST_F(Trace, FingerprintFile) {
  const std::string path = temp_path("fp.bin");
  runtime_fp_reset();
  EXPECT_EQ(runtime_fp_save_file(path.c_str()), 0u);  // empty ring: nothing written
  EXPECT_FALSE(std::ifstream(path).good());
  fp_at(0x08000000u, 10);
  fp_at(0x08000024u, 11);
  fp_at(0x08000000u, 12);
  EXPECT_EQ(runtime_fp_count(), 3u);
  ASSERT_EQ(runtime_fp_save_file(path.c_str()), 3u);
  const std::string bytes = read_file(path);
  std::remove(path.c_str());
  // A 16-byte header is followed by three records of 80 bytes. The header holds the tag, the
  // record size and the record count, checked next.
  ASSERT_EQ(bytes.size(), 16u + 240u);
  EXPECT_EQ(bytes.substr(0, 4), "GFP1");
  EXPECT_EQ(le32(bytes, 4), 80u);
  EXPECT_EQ(le64(bytes, 8), 3u);
  const uint32_t pcs[3] = {0x08000000u, 0x08000024u, 0x08000000u};
  for (int r = 0; r < 3; ++r) {
    // Within a record, cycles take 8 bytes, pc and cpsr 4 each, and the sixteen registers follow
    // from offset 16. R15 therefore sits at 16 + 60 and ends the 80 bytes.
    const size_t at = 16 + 80 * r;
    EXPECT_EQ(le64(bytes, at), 10u + r);
    EXPECT_EQ(le32(bytes, at + 8), pcs[r]);
    EXPECT_EQ(le32(bytes, at + 12), 0x1Fu | (pcs[r] & 0x20));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(le32(bytes, at + 16 + 4 * i), pcs[r] + i);
    EXPECT_EQ(le32(bytes, at + 16 + 60), pcs[r]);
  }
  EXPECT_EQ(runtime_fp_save_file(nullptr), 0u);
  EXPECT_EQ(runtime_fp_save_file("/nonexistent-dir/x/fp.bin"), 0u);
}

TEST_F(Trace, FingerprintQuery) {
  runtime_fp_reset();
  fp_at(0x08000000u, 10);
  fp_at(0x08000024u, 11);
  fp_at(0x08000000u, 12);
  fp_at(0x08000000u, 13);
  uint64_t out[8] = {};
  // The results are the cycle stamps of the matching records, oldest first. The record for
  // 0x08000024 at cycle 11 is skipped.
  EXPECT_EQ(runtime_fp_query_pc(0x08000000u, 8, out), 3u);
  EXPECT_EQ(out[0], 10u);
  EXPECT_EQ(out[1], 12u);
  EXPECT_EQ(out[2], 13u);
  // The limit caps the result at two although three records match. A limit of zero or a null
  // buffer gives 0.
  EXPECT_EQ(runtime_fp_query_pc(0x08000000u, 2, out), 2u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000004u, 8, out), 0u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000000u, 0, out), 0u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000000u, 8, nullptr), 0u);
  runtime_fp_reset();
  EXPECT_EQ(runtime_fp_query_pc(0x08000000u, 8, out), 0u);
}

TEST_F(Trace, FingerprintTailCsv) {
  const std::string path = temp_path("fp.csv");
  runtime_fp_reset();
  for (uint32_t i = 0; i < 100; ++i) fp_at(0x08000000u + 4 * i, 1000 + i);
  struct Case {
    uint32_t limit;
    uint32_t rows;
    uint32_t first_pc;
  };
  // A limit of 0 means no limit, and one above the record count writes what there is. With 10 of
  // 100 records the output starts at record 90, which has pc 0x08000168 and cycle 1090.
  const Case cases[] = {{16384, 100, 0x08000000u}, {0, 100, 0x08000000u}, {10, 10, 0x08000000u + 4 * 90}};
  for (const Case& c : cases) {
    ASSERT_EQ(runtime_fp_save_tail_csv(path.c_str(), c.limit), c.rows) << c.limit;
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), c.rows + 1) << c.limit;
    EXPECT_EQ(lines[0], "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15");
    // The idx column counts rows of the file from 0, not positions in the ring, so even the
    // limited output begins with 0.
    for (uint32_t r = 0; r < c.rows; ++r) EXPECT_EQ(lines[r + 1].rfind(std::to_string(r) + ",", 0), 0u);
    const uint32_t pc = c.first_pc;
    std::string want = std::to_string(0) + "," + std::to_string(1000 + (pc - 0x08000000u) / 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, ",0x%08X,0x%08X", pc, 0x1Fu | (pc & 0x20));
    want += buf;
    for (int i = 0; i < 16; ++i) {
      std::snprintf(buf, sizeof buf, ",0x%08X", i < 15 ? pc + i : pc);
      want += buf;
    }
    EXPECT_EQ(lines[1], want) << c.limit;
  }
  std::remove(path.c_str());
}

// ---- IRQ and SWI logs ----------------------------------------------------------
// The logs grow for the whole process; the checks look at the newest records.

TEST_F(Trace, IrqLog) {
  const std::string path = temp_path("irq.csv");
  g_runtime_cycles = 777;
  g_runtime_irq_from_halt = 1;
  // Earlier records stay in the log, so counts and file rows are checked relative to this number.
  const uint32_t before = runtime_irq_log_count();
  // Recording returns the new count. The cycle stamp and the halt flag are not arguments but are
  // taken from the globals set just before.
  EXPECT_EQ(runtime_irq_log_record(0x0001, 0x08000124u, 0x6000001Fu), before + 1);
  g_runtime_irq_from_halt = 0;
  g_runtime_cycles = 778;
  EXPECT_EQ(runtime_irq_log_record(0x2008, 0x03000010u, 0x3Fu), before + 2);
  RuntimeIrqLogEntry out[4] = {};
  ASSERT_EQ(runtime_irq_log_copy_recent(out, 2), 2u);
  EXPECT_EQ(out[0].cycles, 777u);
  EXPECT_EQ(out[0].src, 1u);
  EXPECT_EQ(out[0].ret, 0x08000124u);
  EXPECT_EQ(out[0].cpsr, 0x6000001Fu);
  EXPECT_EQ(out[0].from_halt, 1u);
  EXPECT_EQ(out[1].src, 0x2008u);
  EXPECT_EQ(out[1].from_halt, 0u);
  EXPECT_EQ(runtime_irq_log_copy_recent(nullptr, 2), 0u);
  EXPECT_EQ(runtime_irq_log_copy_recent(out, 0), 0u);

  ASSERT_EQ(runtime_irq_log_save_file(path.c_str()), before + 2);
  std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), before + 3);
  EXPECT_EQ(lines[0], "seq,cycles,src,ret,cpsr,from_halt");
  EXPECT_EQ(lines[before + 1], std::to_string(before) + ",777,0x0001,0x08000124,0x6000001f,1");
  EXPECT_EQ(lines[before + 2], std::to_string(before + 1) + ",778,0x2008,0x03000010,0x0000003f,0");

  // Past capacity the oldest records go; the count stays at 131,072.
  for (uint32_t i = 0; i < RUNTIME_IRQ_LOG_SIZE; ++i) runtime_irq_log_record(0x10, i, 0);
  // The loop filled the log with ret values 0 to 131071. This extra record pushes out ret 0 and
  // leaves the count at capacity.
  EXPECT_EQ(runtime_irq_log_record(0x20, 0xAAAAu, 0), RUNTIME_IRQ_LOG_SIZE);
  EXPECT_EQ(runtime_irq_log_count(), RUNTIME_IRQ_LOG_SIZE);
  ASSERT_EQ(runtime_irq_log_copy_recent(out, 2), 2u);
  EXPECT_EQ(out[0].ret, RUNTIME_IRQ_LOG_SIZE - 1);
  EXPECT_EQ(out[1].ret, 0xAAAAu);
  ASSERT_EQ(runtime_irq_log_save_file(path.c_str()), RUNTIME_IRQ_LOG_SIZE);
  lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), RUNTIME_IRQ_LOG_SIZE + 1);
  // Saved numbers start at 0 from the oldest record still held, so after the log has wrapped, seq
  // no longer tells how many records came before.
  EXPECT_EQ(lines[1], "0,778,0x0010,0x00000001,0x00000000,0");  // oldest kept: ret 1
  EXPECT_EQ(lines.back(), "131071,778,0x0020,0x0000aaaa,0x00000000,0");
  std::remove(path.c_str());
  EXPECT_EQ(runtime_irq_log_save_file(nullptr), 0u);
  EXPECT_EQ(runtime_irq_log_save_file("/nonexistent-dir/x/irq.csv"), 0u);
}

TEST_F(Trace, SwiLog) {
  // Logging is decided at the first SWI of the process.
  gktest::set_env("GBAKILN_SWI_LOG", "");
  const std::string path = temp_path("swi.csv");
  g_runtime_cycles = 55;
  // The return value is the count including this record, so its row is number n after the heading
  // and its seq is n - 1. A return of 0 would mean that logging is off.
  const uint32_t n = runtime_swi_log_record(0x0B, 0x08000200u, 1, 2, 3, 0x08000201u, 0x0001);
  ASSERT_GE(n, 1u);
  ASSERT_EQ(runtime_swi_log_save_file(path.c_str()), n);
  const std::vector<std::string> lines = lines_of(read_file(path));
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), n + 1);
  EXPECT_EQ(lines[0], "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags");
  // The imm column is decimal, so 0x0B appears as 11, while ret, the registers and the flags are
  // eight-digit hex.
  EXPECT_EQ(lines[n],
            std::to_string(n - 1) + ",55,11,0x08000200,0x00000001,0x00000002,0x00000003,0x08000201,0x00000001");
  gktest::unset_env("GBAKILN_SWI_LOG");
}

TEST(TraceSwiOff, NoLogWithoutTheSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process is needed, since another test in this one may already have switched logging on
  // for good. Code 42 is returned only if both calls give 0, so an ordinary exit cannot pass for
  // success. _Exit ends the child without running exit handlers.
  EXPECT_EXIT(
      {
        gktest::unset_env("GBAKILN_SWI_LOG");
        const uint32_t n = runtime_swi_log_record(1, 2, 3, 4, 5, 6, 7);
        const uint32_t saved = runtime_swi_log_save_file("/tmp/gk_runtime_swi_never.csv");
        std::_Exit(n == 0 && saved == 0 ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
