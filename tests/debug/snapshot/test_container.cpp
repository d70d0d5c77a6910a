// The "GBAS" container: layout as written, every load check with its message,
// nothing changed by a refused load, version 1 and 2 images, the mod catalog
// inside an image, and the file helpers.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "debug/mod_state.h"
#include "mod_fixture.h"
#include "snapshot_fixture.h"

namespace {

using gbakiln::debug::load_state_bytes;
using gbakiln::debug::ModStateRegistry;
using gbakiln::debug::save_state_bytes;
using snaptest::Image;
using snaptest::kShaA;
using snaptest::kShaB;
using snaptest::Machine;

// Checks snapshot images by saving a machine in a seeded state, editing or keeping the bytes,
// moving the machine to another seed and loading. Fingerprints taken before and after show whether
// a load restored the state or left it alone. The processor block and the call-return stack are
// reached through globals that all Machine objects share, and constructing a Machine resets g_cpu,
// so a state must be saved before the next Machine is made. Mods stand outside the fingerprint and
// are compared by their own values and call counts.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A failed save is reported but does not stop the caller, which then gets an empty vector. Passing
// a registry also closes it, so providers have to be registered before this is called.
std::vector<uint8_t> save(Machine& m, const char* sha = kShaA, ModStateRegistry* mods = nullptr) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(save_state_bytes(&out, m.ctx(sha, mods), &err)) << err;
  return out;
}

// A reader for a section the image does not have: every read fails.
TEST(SnapshotReaderMissingSection, ReadsZeroAndClearsOk) {
  gbakiln::debug::SnapshotReader r(nullptr, 0);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u8(), 0u);
  EXPECT_FALSE(r.ok());
  // Filled with nonzero bytes so that the check below proves the failed read wrote zeros rather
  // than leaving the buffer as it was.
  uint8_t buf[4] = {1, 2, 3, 4};
  r.bytes(buf, sizeof buf);
  EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
  EXPECT_EQ(r.u64(), 0u);
  EXPECT_EQ(r.remaining(), 0u);
}

// The whole-machine round trip (save on a running cartridge, run on, load,
// run again to the same frame) belongs with the game session's tests: it
// needs the frame loop, which this library does not have.

TEST(SnapshotSave, SectionsInOrderWithHeaderAndPayloads) {
  Machine m;
  // Seed 3 gives a call-return stack of 3 + 3 % 5 = 6 entries, so CPU0 comes to 180 + 4 + 24 = 208
  // bytes.
  m.scramble(3);
  const std::vector<uint8_t> b = save(m);
  // 52 is the fixed header: 4 bytes of magic, 4 of version, 40 of SHA and 4 of section count. The
  // reads below index into it, hence an assertion that ends the test.
  ASSERT_GE(b.size(), 52u);
  EXPECT_EQ(0, std::memcmp(b.data(), "GBAS", 4));
  EXPECT_EQ(snaptest::rd32(&b[4]), 2u);
  EXPECT_EQ(0, std::memcmp(&b[8], kShaA, 40));
  EXPECT_EQ(snaptest::rd32(&b[48]), 7u);
  Image img = snaptest::parse(b);
  const char* order[] = {"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0", "META"};
  ASSERT_EQ(img.sections.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(img.sections[i].tag, order[i]);

  // CPU0: the 45 words in register-file order, the depth and the entries.
  const std::vector<uint8_t>& cpu = img.sections[0].payload;
  const uint32_t depth = runtime_call_stack_depth();
  ASSERT_EQ(cpu.size(), 180u + 4u + 4u * depth);
  EXPECT_EQ(snaptest::rd32(&cpu[0]), g_cpu.R[0]);
  EXPECT_EQ(snaptest::rd32(&cpu[60]), g_cpu.R[15]);
  EXPECT_EQ(snaptest::rd32(&cpu[64]), g_cpu.cpsr);
  EXPECT_EQ(snaptest::rd32(&cpu[68]), g_cpu.r13_bank[0]);
  // The banks follow the status word: r13 at 68, r14 at 92 and spsr at 116, six words each, so
  // spsr_bank[5] lies at 136. Two sets of five words for r8 to r12 follow, and the last word ends
  // at 180.
  EXPECT_EQ(snaptest::rd32(&cpu[116 + 20]), g_cpu.spsr_bank[5]);
  EXPECT_EQ(snaptest::rd32(&cpu[176]), g_cpu.r8_r12_fiq[4]);
  EXPECT_EQ(snaptest::rd32(&cpu[180]), depth);
  for (uint32_t i = 0; i < depth; ++i) EXPECT_EQ(snaptest::rd32(&cpu[184 + 4 * i]), runtime_call_stack_data()[i]);

  // Component payloads are exactly what the components write.
  gbakiln::debug::SnapshotWriter bus, ppu;
  // Serializing again gives the same bytes only while the machine is unchanged since the save, so
  // nothing may touch it in between.
  m.bus->serialize(bus);
  m.ppu->serialize(ppu);
  EXPECT_EQ(img.sections[1].payload, bus.data());
  EXPECT_EQ(img.sections[5].payload, ppu.data());

  // META: the three counters; a null pointer is saved as 0.
  auto c = m.ctx();
  // The null sits in the middle on purpose: its zero must still take eight bytes, or the third
  // counter would be read from the wrong offset.
  c.meta[1] = nullptr;
  std::vector<uint8_t> b2;
  ASSERT_TRUE(save_state_bytes(&b2, c, nullptr));
  const std::vector<uint8_t> meta = snaptest::parse(b2).find("META")->payload;
  ASSERT_EQ(meta.size(), 24u);
  gbakiln::debug::SnapshotReader r(meta);
  EXPECT_EQ(r.u64(), m.counters[0]);
  EXPECT_EQ(r.u64(), 0u);
  EXPECT_EQ(r.u64(), m.counters[2]);
}

TEST(SnapshotSave, ShaFieldTakesFortyCharactersAndPadsWithNul) {
  Machine m;
  // 44 characters, four more than the field holds. The excess must be dropped, because the section
  // count starts right behind the field at offset 48.
  const std::string longer = std::string(kShaA) + "ffff";
  std::vector<uint8_t> b = save(m, longer.c_str());
  EXPECT_EQ(0, std::memcmp(&b[8], kShaA, 40));
  b = save(m, "abc");
  // memcmp over six bytes looks past the first NUL and so sees the padding, which a string
  // comparison would not.
  EXPECT_EQ(0, std::memcmp(&b[8], "abc\0\0\0", 6));
  b = save(m, nullptr);
  for (int i = 8; i < 48; ++i) EXPECT_EQ(b[static_cast<size_t>(i)], 0) << i;
}

TEST(SnapshotSave, Errors) {
  Machine m;
  std::string err = "untouched";
  // Recognizable old contents: a refused save must hand them back as they were.
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(save_state_bytes(nullptr, m.ctx(), &err));
  EXPECT_EQ(err, "snapshot: output buffer not provided");
  auto c = m.ctx();
  c.machine = nullptr;
  EXPECT_FALSE(save_state_bytes(&out, c, &err));
  EXPECT_EQ(err, "snapshot: bus/ppu not wired");
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(save_state_bytes(&out, c, nullptr));
  err = "untouched";
  // A successful save leaves the error string alone, so callers have to go by the return value and
  // not by whether the string is empty.
  EXPECT_TRUE(save_state_bytes(&out, m.ctx(), &err));
  EXPECT_EQ(err, "untouched");
}

TEST(SnapshotLoad, RestoresEveryComponentCountersAndStack) {
  Machine m;
  m.scramble(1);
  const std::vector<uint8_t> a = save(m);
  const std::vector<uint8_t> fa = m.fingerprint();
  // g_cpu is a global that the next scramble overwrites, so the expected registers have to be
  // copied out here.
  const ArmCpuState cpu_a = g_cpu;
  m.scramble(2);
  // Guards the test itself: if both seeds gave the same bytes, the comparison after the load would
  // pass even when the load did nothing.
  ASSERT_NE(m.fingerprint(), fa);
  std::string err = "untouched";
  ASSERT_TRUE(load_state_bytes(a.data(), a.size(), m.ctx(), &err)) << err;
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(snaptest::differing_sections(m.fingerprint(), fa), "");
  EXPECT_EQ(0, std::memcmp(&g_cpu, &cpu_a, sizeof cpu_a));
  // Seed 1 gives four entries where the live stack of seed 2 had five, so the depth has to shrink
  // as well as the contents change.
  EXPECT_EQ(runtime_call_stack_depth(), 3u + 1u % 5u);
  // Seed 1 sets the counters to 10, 11 and 12, while seed 2 had left 20, 21 and 22.
  EXPECT_EQ(m.counters[0], 10u);
  EXPECT_EQ(m.counters[2], 12u);
  EXPECT_EQ(m.bus->ewram[97], static_cast<uint8_t>(1 + 97));
  EXPECT_EQ(m.ppu->frame, 1001u);
}

TEST(SnapshotLoad, NullMetaPointersAreSkipped) {
  Machine m;
  m.scramble(4);
  const std::vector<uint8_t> a = save(m);
  m.scramble(5);
  auto c = m.ctx();
  c.meta[0] = nullptr;
  ASSERT_TRUE(load_state_bytes(a.data(), a.size(), c, nullptr));
  // The image holds 40, 41 and 42 and the live counters are 50, 51 and 52. The first keeps its 50,
  // and the second gets 41, not 40, so the skipped value is still consumed from the section.
  EXPECT_EQ(m.counters[0], 50u);
  EXPECT_EQ(m.counters[1], 41u);
}

TEST(SnapshotLoad, FullCallStackRoundTrips) {
  Machine m;
  // A stack of 1024 entries makes a CPU0 payload of 184 + 4096 = 4280 bytes. Seed 1 then cuts the
  // live stack to four entries, so the load has to grow it back.
  std::vector<uint32_t> stack(1024);
  for (uint32_t i = 0; i < 1024; ++i) stack[i] = 0x08000000u + 4 * i;
  runtime_call_stack_restore(stack.data(), 1024);
  const std::vector<uint8_t> a = save(m);
  m.scramble(1);
  ASSERT_TRUE(load_state_bytes(a.data(), a.size(), m.ctx(), nullptr));
  ASSERT_EQ(runtime_call_stack_depth(), 1024u);
  EXPECT_EQ(runtime_call_stack_data()[1023], 0x08000000u + 4 * 1023);
}

// One refused image: what to do to a saved image and the message expected.
struct BadCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> edit;
  // SHA given by the loading context. Null or an empty string turns the ROM check off, which lets
  // a cut header reach the checks behind it.
  const char* ctx_sha;
  const char* message;
  // Decides whether the image gets a MODS section, separately from whether the loader has a
  // provider, so that the two sides can disagree.
  bool mods_on_save = false;
  bool mods_on_load = false;
};

// build() recomputes the section lengths and the count, so an edit made here passes the framing
// checks and meets the check on contents it is aimed at. The input must still be well formed,
// because parse() follows its length fields.
void edit_image(std::vector<uint8_t>& b, const std::function<void(Image&)>& f) {
  Image img = snaptest::parse(b);
  f(img);
  b = snaptest::build(img);
}

std::function<void(std::vector<uint8_t>&)> on_image(std::function<void(Image&)> f) {
  // The edit is captured by value because the returned function runs long after this call has
  // ended.
  return [f](std::vector<uint8_t>& b) { edit_image(b, f); };
}

std::function<void(std::vector<uint8_t>&)> cut_section(const char* tag, size_t keep) {
  // The section must be present in the image, as the result of find is used directly. The tag
  // pointer is kept until the edit runs, so it has to be a string literal or live as long.
  return on_image([tag, keep](Image& img) { img.find(tag)->payload.resize(keep); });
}

// Sets word `index` of the CPU block (and, when given, the status word).
std::function<void(std::vector<uint8_t>&)> cpu_word(size_t index, uint32_t value, int64_t cpsr = -1) {
  return on_image([index, value, cpsr](Image& img) {
    std::vector<uint8_t>& p = img.find("CPU0")->payload;
    // Words are four bytes each, so index 15, the pc, lands at byte 60 and index 16, the status
    // word, at byte 64.
    put32(p, index * 4, value);
    // The refusal test saves seed 1, whose status word is 0x3F, Thumb state. Cases about ARM
    // alignment therefore have to pass 0x1F too. The 64-bit default of -1 cannot collide with a
    // real 32-bit status word.
    if (cpsr >= 0) put32(p, 16 * 4, static_cast<uint32_t>(cpsr));
  });
}

// The loader stops at its first complaint, so each edit has to satisfy the checks that run before
// the one it targets. Messages are compared whole, including the numbers in them.
std::vector<BadCase> bad_cases() {
  const char* sha = kShaA;
  return {
      {"empty", [](auto& b) { b.clear(); }, sha, "snapshot: empty/unreadable memory state"},
      {"three bytes", [](auto& b) { b.resize(3); }, sha, "snapshot: bad magic (not a GBAS file)"},
      {"wrong magic", [](auto& b) { b[3] = 'X'; }, sha, "snapshot: bad magic (not a GBAS file)"},
      {"version 3", [](auto& b) { put32(b, 4, 3); }, sha, "snapshot: version mismatch (file v3, runtime v2)"},
      {"version 0", [](auto& b) { put32(b, 4, 0); }, sha, "snapshot: version mismatch (file v0, runtime v2)"},
      {"version cut short",
       [](auto& b) {
         // Only the low byte of the version is there. The absent bytes count as zero, giving
         // version 3, and the version check speaks before the header is found to be short.
         b = {'G', 'B', 'A', 'S', 3};
       },
       nullptr, "snapshot: version mismatch (file v3, runtime v2)"},
      {"other ROM", [](auto& b) { b[20] ^= 1; }, sha,
       "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
      {"six bytes with a SHA", [](auto& b) { b.resize(6); }, sha,
       "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
      {"six bytes without a SHA", [](auto& b) { b.resize(6); }, nullptr, "snapshot: truncated header"},
      {"header cut in the count", [](auto& b) { b.resize(50); }, "", "snapshot: truncated header"},
      {"impossible count", [](auto& b) { put32(b, 48, 0xFFFFFFFFu); }, sha, "snapshot: impossible section count"},
      {"section header cut",
       [](auto& b) {
         // The count is raised from seven to eight and four bytes are added, enough for a tag but
         // not for the length that must follow it.
         put32(b, 48, 8);
         b.insert(b.end(), {'X', 'X', 'X', 'X'});
       },
       sha, "snapshot: truncated section header"},
      {"one byte removed", [](auto& b) { b.pop_back(); }, sha, "snapshot: section overruns file"},
      {"one byte appended", [](auto& b) { b.push_back(0); }, sha, "snapshot: trailing container data"},
      {"duplicate section", on_image([](Image& img) { img.sections.push_back(*img.find("META")); }), sha,
       "snapshot: duplicate section"},
      {"no AUD0", on_image([](Image& img) { img.drop("AUD0"); }), sha, "snapshot: missing required section"},
      {"no CPU0", on_image([](Image& img) { img.drop("CPU0"); }), sha, "snapshot: missing required section"},
      {"v1 with an eighth section", on_image([](Image& img) {
         img.version = 1;
         // Version 2 skips a tag it does not know, whereas version 1 accepts just the seven known
         // sections.
         img.sections.push_back({"XTRA", {1, 2}});
       }),
       sha, "snapshot: unsupported legacy v1 section catalog"},
      {"v1 with another tag for META", on_image([](Image& img) {
         img.version = 1;
         // The count stays at seven here, so comparing the number of sections would not be enough
         // to refuse this image.
         img.find("META")->tag = "XTRA";
       }),
       sha, "snapshot: unsupported legacy v1 section catalog"},
      {"v1 with MODS", on_image([](Image& img) {
         img.version = 1;
         // The payload is a valid empty catalog, format 1 and count 0, so it is the version alone
         // that makes this section unacceptable.
         img.sections.push_back({"MODS", {1, 0, 0, 0, 0, 0, 0, 0}});
       }),
       sha, "snapshot: unsupported legacy v1 section catalog"},
      {"MODS counts a provider nobody registered", on_image([](Image& img) {
         img.sections.push_back({"MODS", {1, 0, 0, 0, 1, 0, 0, 0}});
       }),
       sha, "mod state: catalog format or provider count mismatch"},
      {"MODS of the empty catalog with a byte more", on_image([](Image& img) {
         img.sections.push_back({"MODS", {1, 0, 0, 0, 0, 0, 0, 0, 9}});
       }),
       sha, "mod state: trailing data in MODS section"},
      {"CPU0 of 100 bytes", cut_section("CPU0", 100), sha, "snapshot: malformed CPU0 section"},
      {"CPU0 without its stack entries", cut_section("CPU0", 186), sha, "snapshot: malformed CPU0 section"},
      {"CPU0 depth above the stack size", on_image([](Image& img) {
         std::vector<uint8_t>& p = img.find("CPU0")->payload;
         // The payload grows to 8184 bytes to agree with a depth of 2000. The length check is thus
         // satisfied, and only the limit on the depth can refuse the image.
         p.resize(184 + 4 * 2000);
         put32(p, 180, 2000);
       }),
       sha, "snapshot: malformed CPU0 section"},
      // A CPU block the machine cannot resume from: word 15 is the pc, 16 the
      // status word, 45 the call-return depth.
      {"CPU0 mode 0", cpu_word(16, 0x00000000u), sha, "snapshot: CPU0 mode 0x00 is not a processor mode"},
      {"CPU0 mode 0x14", cpu_word(16, 0x00000014u), sha, "snapshot: CPU0 mode 0x14 is not a processor mode"},
      {"CPU0 ARM pc off by two", cpu_word(15, 0x08000102u, 0x1Fu), sha,
       "snapshot: CPU0 pc 0x08000102 is not aligned for ARM state"},
      {"CPU0 Thumb pc odd", cpu_word(15, 0x08000101u, 0x3Fu), sha,
       "snapshot: CPU0 pc 0x08000101 is not aligned for Thumb state"},
      {"CPU0 pc with bit 28 flipped", cpu_word(15, 0x18000100u, 0x1Fu), sha,
       "snapshot: CPU0 pc 0x18000100 is outside executable memory"},
      {"CPU0 pc in the I/O registers", cpu_word(15, 0x04000000u, 0x1Fu), sha,
       "snapshot: CPU0 pc 0x04000000 is outside executable memory"},
      {"CPU0 pc past the BIOS", cpu_word(15, 0x00004000u, 0x1Fu), sha,
       "snapshot: CPU0 pc 0x00004000 is outside executable memory"},
      {"CPU0 return entry in palette memory", on_image([](Image& img) {
         std::vector<uint8_t>& p = img.find("CPU0")->payload;
         // Entries start at byte 184, so this is entry 1. Seed 1 has four entries, which means the
         // length and the depth stay valid.
         put32(p, 184 + 4, 0x05000010u);
       }),
       sha, "snapshot: CPU0 call-return entry 1 (0x05000010) is outside executable memory"},
      {"BUS0 cut short", cut_section("BUS0", 1000), sha, "snapshot: BUS0 section rejected"},
      {"IO_0 cut short", cut_section("IO_0", 100), sha, "snapshot: IO_0 section rejected"},
      {"AUD0 cut short", cut_section("AUD0", 100), sha, "snapshot: AUD0 section rejected"},
      {"SAV0 cut short", cut_section("SAV0", 3), sha, "snapshot: SAV0 section rejected"},
      {"PPU0 cut short", cut_section("PPU0", 23), sha, "snapshot: PPU0 section rejected"},
      {"PPU0 line out of range", on_image([](Image& img) { put32(img.find("PPU0")->payload, 0, 300); }), sha,
       "snapshot: PPU0 section rejected"},
      {"META cut short", cut_section("META", 10), sha, "snapshot: META section rejected"},
      // With a provider registered.
      {"active catalog, no MODS", on_image([](Image& img) { img.drop("MODS"); }), sha,
       "snapshot: missing MODS section for active mod catalog", true, true},
      {"active catalog, legacy image", on_image([](Image& img) { img.version = 1; }), sha,
       "snapshot: legacy v1 has no MODS migration for active mod catalog", false, true},
      {"active catalog, other schema", on_image([](Image& img) {
         std::vector<uint8_t>& p = img.find("MODS")->payload;
         // Offset 13 is the low byte of the schema, and flipping its lowest bit turns schema 1
         // into 0 while id and count still match.
         p[8 + 2 + 3] ^= 1;  // format, count, id length, "mod", schema
       }),
       sha, "mod state: provider catalog/schema mismatch", true, true},
  };
}

TEST(SnapshotLoad, RefusedImagesGiveTheirMessageAndChangeNothing) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.name);
    Machine m;
    snaptest::CounterMod mod;
    // Two registries hold the same mod, so a case can put a catalog in the image, in the loading
    // context, in both or in neither.
    ModStateRegistry saving, loading;
    mod.value = 7;
    ASSERT_TRUE(saving.register_provider(mod.provider("mod"), nullptr));
    ASSERT_TRUE(loading.register_provider(mod.provider("mod"), nullptr));
    m.scramble(1);
    std::vector<uint8_t> b = save(m, kShaA, c.mods_on_save ? &saving : nullptr);
    c.edit(b);
    m.scramble(2);
    // The image holds 7 when it carries the mod at all, so a payload applied by mistake would show
    // as a change from 99.
    mod.value = 99;
    m.ppu->bg2_affine.ref_x = 0x1234;  // outside the image: a load resets it
    // Has to come after the last change to the live machine, or the comparison below would blame
    // the load for the test's own edits.
    const std::vector<uint8_t> before = m.fingerprint();
    // Old text in the string must be replaced by the message, not kept or added to.
    std::string err = "stale";
    // data() of an empty vector may or may not be null, so the null is passed explicitly to make
    // the case the same everywhere.
    const uint8_t* data = b.empty() ? nullptr : b.data();
    EXPECT_FALSE(load_state_bytes(data, b.size(), m.ctx(c.ctx_sha, c.mods_on_load ? &loading : nullptr), &err));
    EXPECT_EQ(err, c.message);
    // Compared through the tags, so that a failure names the changed section and the offset of its
    // first differing byte.
    EXPECT_EQ(snaptest::differing_sections(m.fingerprint(), before), "");
    EXPECT_EQ(mod.value, 99u);
    // Zero calls is stricter than an unchanged value: it rules out a load that was applied and
    // then undone.
    EXPECT_EQ(mod.loads, 0);
    EXPECT_EQ(m.ppu->bg2_affine.ref_x, 0x1234);
    // A null error pointer gives the same verdict.
    EXPECT_FALSE(load_state_bytes(data, b.size(), m.ctx(c.ctx_sha, c.mods_on_load ? &loading : nullptr), nullptr));
  }
}

TEST(SnapshotLoad, UnwiredContextAndNullData) {
  Machine m;
  const std::vector<uint8_t> b = save(m);
  std::string err;
  auto c = m.ctx();
  c.machine = nullptr;
  EXPECT_FALSE(load_state_bytes(b.data(), b.size(), c, &err));
  EXPECT_EQ(err, "snapshot: bus/ppu not wired");
  // The size claims 100 bytes, so the null pointer itself has to be caught before anything is
  // read.
  EXPECT_FALSE(load_state_bytes(nullptr, 100, m.ctx(), &err));
  EXPECT_EQ(err, "snapshot: empty/unreadable memory state");
}

TEST(SnapshotLoad, VersionOneImageWithTheSevenSections) {
  Machine m;
  m.scramble(6);
  std::vector<uint8_t> b = save(m);
  const std::vector<uint8_t> fa = m.fingerprint();
  edit_image(b, [](Image& img) {
    img.version = 1;
    // CPU0 and META change places, so the loader has to find sections by tag and not by position.
    std::swap(img.sections[0], img.sections[6]);  // any order
  });
  m.scramble(7);
  std::string err;
  ASSERT_TRUE(load_state_bytes(b.data(), b.size(), m.ctx(), &err)) << err;
  // Only section payloads are compared, so it does not matter that the fingerprint is a version 2
  // image without a SHA.
  EXPECT_EQ(snaptest::differing_sections(m.fingerprint(), fa), "");
}

TEST(SnapshotLoad, VersionTwoIgnoresUnknownTagsAndMayLackMeta) {
  Machine m;
  m.scramble(8);
  std::vector<uint8_t> b = save(m);
  edit_image(b, [](Image& img) {
    // Placed between BUS0 and IO_0, the unknown section has to be stepped over by its length for
    // the rest to be found.
    img.sections.insert(img.sections.begin() + 2, {"ZZZ9", {1, 2, 3}});
    img.drop("META");
  });
  m.scramble(9);
  // With no META in the image there is nothing to restore, so the counters must stay at seed 9's
  // 90, 91 and 92 instead of going to 80, 81 and 82.
  const uint64_t kept[3] = {m.counters[0], m.counters[1], m.counters[2]};
  std::string err;
  ASSERT_TRUE(load_state_bytes(b.data(), b.size(), m.ctx(), &err)) << err;
  // Shows that the load really applied seed 8, without which the kept counters would prove
  // nothing.
  EXPECT_EQ(g_cpu.R[0], 8u * 0x01010101u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.counters[i], kept[i]);
}

TEST(SnapshotLoad, RomBinding) {
  Machine m;
  const std::vector<uint8_t> bound = save(m, kShaA);
  const std::vector<uint8_t> unbound = save(m, nullptr);
  // The check depends on the context: given a SHA, it refuses both a different one and an image
  // that carries none. With a null or empty SHA, any of these images loads, bound or not.
  struct Case {
    const std::vector<uint8_t>* image;
    const char* ctx_sha;
    bool loads;
  } cases[] = {
      {&bound, kShaA, true},    {&bound, kShaB, false}, {&bound, "", true},        {&bound, nullptr, true},
      {&unbound, kShaA, false}, {&unbound, "", true},   {&unbound, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctx_sha ? c.ctx_sha : "(null)");
    EXPECT_EQ(load_state_bytes(c.image->data(), c.image->size(), m.ctx(c.ctx_sha), nullptr), c.loads);
  }
}

TEST(SnapshotMods, SavedLastAndRestoredThroughTheCatalog) {
  Machine m;
  snaptest::CounterMod a, b;
  ModStateRegistry reg;
  ASSERT_TRUE(reg.register_provider(a.provider("a"), nullptr));
  ASSERT_TRUE(reg.register_provider(b.provider("b", 5), nullptr));
  a.value = 11;
  b.value = 22;
  const std::vector<uint8_t> img = save(m, kShaA, &reg);
  // The first save fixes the catalog, so that the set of providers cannot change between an image
  // and its load.
  EXPECT_TRUE(reg.is_closed());
  EXPECT_EQ(snaptest::rd32(&img[48]), 8u);
  Image parsed = snaptest::parse(img);
  ASSERT_EQ(parsed.sections.size(), 8u);
  EXPECT_EQ(parsed.sections[7].tag, "MODS");
  // The expected bytes come from the registry itself, which asks the mods again. They must still
  // hold 11 and 22 at this point, so they are zeroed only afterwards.
  gbakiln::debug::SnapshotWriter expect;
  ASSERT_TRUE(reg.serialize(expect, nullptr));
  EXPECT_EQ(parsed.sections[7].payload, expect.data());

  a.value = 0;
  b.value = 0;
  std::string err;
  ASSERT_TRUE(load_state_bytes(img.data(), img.size(), m.ctx(kShaA, &reg), &err)) << err;
  EXPECT_EQ(a.value, 11u);
  EXPECT_EQ(b.value, 22u);
  // One validation and one load: the payload is checked before it is applied, and neither step is
  // repeated.
  EXPECT_EQ(a.validates, 1);
  EXPECT_EQ(a.loads, 1);
}

TEST(SnapshotMods, RefusalsOfTheProviderChangeNothing) {
  Machine m;
  snaptest::CounterMod a;
  ModStateRegistry reg;
  ASSERT_TRUE(reg.register_provider(a.provider("a"), nullptr));
  a.value = 1;
  const std::vector<uint8_t> img = save(m, kShaA, &reg);
  m.scramble(3);
  const std::vector<uint8_t> before = m.fingerprint();
  a.value = 2;
  a.refuse = true;
  std::string err = "stale";
  EXPECT_FALSE(load_state_bytes(img.data(), img.size(), m.ctx(kShaA, &reg), &err));
  // The mod gave no reason of its own, so the general message takes the place of the stale text.
  EXPECT_EQ(err, "mod state: provider payload rejected");
  a.refuse_message = "a: wrong level";
  EXPECT_FALSE(load_state_bytes(img.data(), img.size(), m.ctx(kShaA, &reg), &err));
  // A reason written by the mod reaches the caller unchanged, with no prefix added.
  EXPECT_EQ(err, "a: wrong level");
  EXPECT_EQ(snaptest::differing_sections(m.fingerprint(), before), "");
  EXPECT_EQ(a.value, 2u);
  EXPECT_EQ(a.loads, 0);
}

TEST(SnapshotMods, FailedProviderSaveFailsTheSaveAndKeepsTheOutput) {
  Machine m;
  snaptest::CounterMod a;
  ModStateRegistry reg;
  ASSERT_TRUE(reg.register_provider(a.provider("a"), nullptr));
  a.fail_save = true;
  std::vector<uint8_t> out = {5};
  std::string err;
  EXPECT_FALSE(save_state_bytes(&out, m.ctx(kShaA, &reg), &err));
  // The provider's own text comes through, and the old output survives because a failed save does
  // not hand over a partial image.
  EXPECT_EQ(err, "counter: cannot save");
  EXPECT_EQ(out, std::vector<uint8_t>{5});
}

// "a" takes its payload, then "b" cannot take its own: the load fails, names
// "b", and leaves the machine, the counters and both mods as they were.
TEST(SnapshotMods, ModThatCannotRestoreFailsTheLoadAndChangesNothing) {
  Machine m;
  snaptest::CounterMod a, b;
  ModStateRegistry reg;
  ASSERT_TRUE(reg.register_provider(a.provider("a"), nullptr));
  ASSERT_TRUE(reg.register_provider(b.provider("b"), nullptr));
  m.scramble(1);
  a.value = 3;
  b.value = 4;
  b.extra_bytes = 2;  // b's payload holds more than its load reads
  const std::vector<uint8_t> img = save(m, kShaA, &reg);
  m.scramble(2);
  const std::vector<uint8_t> before = m.fingerprint();
  const uint64_t counters[3] = {m.counters[0], m.counters[1], m.counters[2]};
  a.value = 30;
  b.value = 40;
  // Makes b's present state four bytes long. Its load reads all of that even with the switch below
  // on, so its old value can be put back.
  b.extra_bytes = 0;
  // b's saved payload is six bytes: validate reads them all and agrees, then load stops with one
  // left. The failure thus comes after a has already been changed.
  b.load_leaves_byte = true;
  std::string err;
  EXPECT_FALSE(load_state_bytes(img.data(), img.size(), m.ctx(kShaA, &reg), &err));
  EXPECT_EQ(err, "mod state: provider payload rejected: \"b\" could not restore its state");
  EXPECT_EQ(snaptest::differing_sections(m.fingerprint(), before), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.counters[i], counters[i]) << i;
  EXPECT_EQ(a.value, 30u);
  EXPECT_EQ(a.loads, 2);  // its payload, then its own state back
  // b's load had already set the value to 4 before it stopped short, so 40 means the failing mod
  // is put back too, not just those before it.
  EXPECT_EQ(b.value, 40u);
}

TEST(SnapshotMods, ModsSectionWithoutProvidersIsCheckedButNotRestored) {
  Machine m;
  snaptest::CounterMod a;
  ModStateRegistry saving;
  ASSERT_TRUE(saving.register_provider(a.provider("a"), nullptr));
  const std::vector<uint8_t> with_provider = save(m, kShaA, &saving);
  std::vector<uint8_t> empty_catalog = save(m);
  // Eight bytes: catalog format 1 and a provider count of 0.
  edit_image(empty_catalog, [](Image& img) { img.sections.push_back({"MODS", {1, 0, 0, 0, 0, 0, 0, 0}}); });

  ModStateRegistry none;
  EXPECT_TRUE(load_state_bytes(empty_catalog.data(), empty_catalog.size(), m.ctx(kShaA, &none), nullptr));
  // Loading closes a registry just as saving does, even one that has no providers.
  EXPECT_TRUE(none.is_closed());
  std::string err;
  EXPECT_FALSE(load_state_bytes(with_provider.data(), with_provider.size(), m.ctx(kShaA, &none), &err));
  EXPECT_EQ(err, "mod state: catalog format or provider count mismatch");
  // A null registry is treated like an empty one: the section is still checked, and its provider
  // count of 1 is refused.
  EXPECT_FALSE(load_state_bytes(with_provider.data(), with_provider.size(), m.ctx(kShaA, nullptr), &err));
  EXPECT_EQ(err, "mod state: catalog format or provider count mismatch");
  EXPECT_EQ(a.loads, 0);
}

class SnapshotFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir = std::filesystem::temp_directory_path() / ("gk_snapshot_files_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a directory of
    // this very name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(SnapshotFiles, SaveThenLoad) {
  Machine m;
  m.scramble(2);
  const std::vector<uint8_t> fa = m.fingerprint();
  const std::string path = (dir / "twk.state1").string();
  std::string err;
  ASSERT_TRUE(gbakiln::debug::save_state(path.c_str(), m.ctx(), &err)) << err;
  // The save goes through a temporary file next to the target, and a finished save must not leave
  // it behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The file holds the same number of bytes as the image made in memory, with nothing wrapped
  // around it.
  EXPECT_EQ(std::filesystem::file_size(path), save(m).size());
  m.scramble(3);
  ASSERT_TRUE(gbakiln::debug::load_state(path.c_str(), m.ctx(), &err)) << err;
  EXPECT_EQ(snaptest::differing_sections(m.fingerprint(), fa), "");
}

// A state of another save chip than the cartridge's would have its chip
// written over the player's battery save at the next flush: it is refused
// and nothing changes, above all not the chip's bytes and changed flag.
TEST_F(SnapshotFiles, StateOfAnotherSaveChipIsRefused) {
  using Configure = std::function<void(gba::GbaSave&)>;
  const Configure sram32 = [](gba::GbaSave& s) { s.configure_sram(32768); };
  const Configure flash64 = [](gba::GbaSave& s) { s.configure_flash(65536); };
  struct Case {
    const char* name;
    Configure state_chip, live_chip;
    const char* message;  // null: the state loads
  };
  const Case cases[] = {
      {"same chip", sram32, sram32, nullptr},
      {"Flash over SRAM", [](gba::GbaSave& s) { s.configure_flash(131072); }, sram32,
       "snapshot: SAV0 section rejected: the state's save chip (Flash of 131072 bytes, ID C2/09) is not the "
       "cartridge's (SRAM of 32768 bytes)"},
      {"EEPROM over SRAM", [](gba::GbaSave& s) { s.configure_eeprom(8192); }, sram32,
       "snapshot: SAV0 section rejected: the state's save chip (EEPROM of 8192 bytes) is not the cartridge's (SRAM "
       "of 32768 bytes)"},
      {"SRAM of 64 KiB over 32 KiB", [](gba::GbaSave& s) { s.configure_sram(65536); }, sram32,
       "snapshot: SAV0 section rejected: the state's save chip (SRAM of 65536 bytes) is not the cartridge's (SRAM of "
       "32768 bytes)"},
      {"EEPROM of 8 KiB over 512 bytes", [](gba::GbaSave& s) { s.configure_eeprom(8192); },
       [](gba::GbaSave& s) { s.configure_eeprom(512); },
       "snapshot: SAV0 section rejected: the state's save chip (EEPROM of 8192 bytes) is not the cartridge's (EEPROM "
       "of 512 bytes)"},
      {"Flash with another ID",
       [](gba::GbaSave& s) {
         s.configure_flash(65536);
         // Type and size stay equal to the live chip's, which reports C2/1C, so only the ID can
         // cause the refusal.
         s.flash_manufacturer = 0xBF;
         s.flash_device = 0xD4;
       },
       flash64,
       "snapshot: SAV0 section rejected: the state's save chip (Flash of 65536 bytes, ID BF/D4) is not the "
       "cartridge's (Flash of 65536 bytes, ID C2/1C)"},
      {"no chip over SRAM", [](gba::GbaSave&) {}, sram32,
       "snapshot: SAV0 section rejected: the state's save chip (no save chip) is not the cartridge's (SRAM of 32768 "
       "bytes)"},
  };
  const std::string path = (dir / "chip.state").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> state_bytes;
    {
      // The source lives in its own scope and is written to the file first, since constructing the
      // live machine resets the processor state they share.
      Machine src;
      src.scramble(6);
      c.state_chip(src.bus->save);
      for (uint32_t i = 0; i < 64; ++i) {
        // 0xA0 differs from the player's 0x5A, so even a partly copied chip would show. The flash
        // array is empty on chips of other types, hence the test before writing to it.
        src.bus->save.sram_write(i, 0xA0);
        if (!src.bus->save.flash.empty()) src.bus->save.flash[i] = 0xA0;
      }
      // Set in the state but clear on the live machine, so the flag tells afterwards whether the
      // chip was taken over.
      src.bus->save.dirty = true;
      state_bytes = src.bus->save.sram_bytes();
      std::string err;
      ASSERT_TRUE(gbakiln::debug::save_state(path.c_str(), src.ctx(), &err)) << err;
    }
    Machine live;
    live.scramble(7);
    c.live_chip(live.bus->save);
    // Empty when the live chip is not SRAM. The last check then expects sram_bytes() to be empty
    // as well.
    std::vector<uint8_t> player(live.bus->save.sram_enabled ? 32768 : 0, 0x5A);
    if (!player.empty()) {
      ASSERT_TRUE(live.bus->save.load_sram_bytes(player.data(), player.size()));
    }
    const std::vector<uint8_t> before = live.fingerprint();
    std::string err;
    const bool loaded = gbakiln::debug::load_state(path.c_str(), live.ctx(), &err);
    if (c.message == nullptr) {
      EXPECT_TRUE(loaded) << err;
      // The restored bytes differ from the player's file, so the flag has to come along for the
      // next flush to write them.
      EXPECT_TRUE(live.bus->save.dirty);
      EXPECT_EQ(live.bus->save.sram_bytes(), state_bytes);
      continue;
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(snaptest::differing_sections(live.fingerprint(), before), "");
    EXPECT_FALSE(live.bus->save.dirty);
    EXPECT_EQ(live.bus->save.sram_bytes(), player);
  }
}

TEST_F(SnapshotFiles, Errors) {
  Machine m;
  std::string err;
  const std::string missing = (dir / "none.state").string();
  EXPECT_FALSE(gbakiln::debug::load_state(missing.c_str(), m.ctx(), &err));
  // The end of the message is the system's own text for the error, as Linux words it.
  EXPECT_EQ(err, "snapshot: cannot open for read: " + missing + ": No such file or directory");

  const std::string empty = (dir / "empty.state").string();
  std::ofstream(empty, std::ios::binary).close();
  EXPECT_FALSE(gbakiln::debug::load_state(empty.c_str(), m.ctx(), &err));
  // Unlike the error for an empty memory image, this one names the file.
  EXPECT_EQ(err, "snapshot: empty/unreadable: " + empty);

  const std::string junk = (dir / "junk.state").string();
  std::ofstream(junk, std::ios::binary) << "not a state";
  EXPECT_FALSE(gbakiln::debug::load_state(junk.c_str(), m.ctx(), &err));
  // Once the file has been read, the checks on the image take over, and their messages carry no
  // path.
  EXPECT_EQ(err, "snapshot: bad magic (not a GBAS file)");

  // The parent directory is missing, and a save reports that rather than creating it.
  const std::string nowhere = (dir / "no_such_dir" / "x.state").string();
  EXPECT_FALSE(gbakiln::debug::save_state(nowhere.c_str(), m.ctx(), &err));
  EXPECT_EQ(err, "snapshot: cannot open for write: " + nowhere);

  auto c = m.ctx();
  c.machine = nullptr;
  EXPECT_FALSE(gbakiln::debug::save_state((dir / "y.state").string().c_str(), c, &err));
  EXPECT_EQ(err, "snapshot: bus/ppu not wired");
  // The context is checked before the file is opened, so a refused save does not leave an empty
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "y.state"));
}

TEST_F(SnapshotFiles, FailedWriteKeepsThePreviousState) {
  Machine m;
  m.scramble(4);
  const std::string path = (dir / "slot.state1").string();
  ASSERT_TRUE(gbakiln::debug::save_state(path.c_str(), m.ctx(), nullptr));
  // The size can tell the states apart: seed 4 has seven stack entries and seed 5 only three, so
  // CPU0 of the newer state would be 16 bytes shorter.
  const auto size = std::filesystem::file_size(path);
  // The temporary name is taken by a directory that cannot be cleared
  // away: the write cannot happen.
  std::filesystem::create_directories(std::filesystem::path(path + ".tmp") / "x");
  m.scramble(5);
  std::string err;
  EXPECT_FALSE(gbakiln::debug::save_state(path.c_str(), m.ctx(), &err));
  EXPECT_EQ(err, "snapshot: cannot open for write: " + path);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  // A third seed, so that the value checked at the end can only have come from the file.
  m.scramble(6);
  ASSERT_TRUE(gbakiln::debug::load_state(path.c_str(), m.ctx(), &err)) << err;
  EXPECT_EQ(g_cpu.R[0], 4u * 0x01010101u);
}

}  // namespace
