// gba_kiln as the build runs it: error paths, the written set, its tables,
// determinism, incremental rewrites and the failed-run property.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "finder_test_util.h"
#include "base/sha1.h"
#include "codegen/kiln_driver.h"

namespace fs = std::filesystem;

namespace {

// Runs the generator as a child process through the shell and judges it by its exit code, its text
// on stderr and the files it leaves. Each fixture test works in a scratch folder of its own, where
// inputs are written, the tool is run and the output is read back as text. Where a test asks which
// files were rewritten, it compares inode numbers before and after a second run into the same
// folder. The unit-splitting tests need no process and call the library functions directly.
struct Result {
  int rc;
  std::string err;
};

class KilnDriver : public ::testing::Test {
 protected:
  // The folder is named after the running test and emptied first, so files of an earlier run
  // cannot satisfy a check. Nothing removes it afterwards, which leaves the output of a failed
  // test to look at.
  void SetUp() override {
    dir = fs::path(KILN_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string path(const std::string& n) const { return (dir / n).string(); }
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path goes to a child process. The parent folder must already exist.
  std::string write(const std::string& n, const std::string& text) const {
    std::ofstream(path(n), std::ios::binary) << text;
    return path(n);
  }
  // The arguments go into the shell command unquoted, so paths must hold no spaces or shell
  // characters. Each call overwrites stderr.txt; the returned Result keeps its own copy of the
  // text.
  Result kiln(const std::string& args) const {
    const std::string err = path("stderr.txt");
    int rc = std::system((std::string(GBA_KILN_EXE) + " " + args + " 2> " + err).c_str());
    // std::system gives a wait status, not the exit code itself. A run ended by a signal becomes
    // -1, so a crash is never taken for the expected 0 or 1.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(err)};
  }
  std::string rom_args() const { return std::string("--rom ") + FINDER_CART_IMAGE; }
  fs::path dir;
};

// Directory iteration has no defined order, so the names are sorted to let two listings be
// compared directly.
std::vector<std::string> listing(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(KilnDriver, BadInputsGiveOneMessageNamingTheFile) {
  const std::string tiny = write("tiny.gba", std::string(10, 'x'));
  const std::string bios = write("short.bin", std::string(100, '\0'));
  struct Case {
    const char* what;
    std::string config;  // written to cfg.toml when not empty
    std::string args;
    std::string expect;  // pieces the message must hold, in order, split by |
  } cases[] = {
      {"syntax", "[[extra_func]]\naddr = 0x08000100\nmode = = \"thumb\"\n", "", "cfg.toml:3:"},
      {"unknown entry", "# c\n[[extra_fnuc]]\naddr = 1\n", "", "cfg.toml:2: unknown entry 'extra_fnuc'"},
      {"unknown key", "[[seed]]\naddr = 0x08000100\nmode = \"arm\"\nnmae = \"x\"\n", "", "cfg.toml:4: unknown key"},
      {"type", "[[seed]]\naddr = \"0x08000100\"\nmode = \"arm\"\n", "", "cfg.toml:2: 'addr' must be an integer"},
      {"mode", "[[seed]]\naddr = 0x08000100\nmode = \"both\"\n", "", "cfg.toml:3: 'mode'"},
      {"misaligned", "[[extra_func]]\naddr = 0x08000101\nmode = \"arm\"\n", "", "cfg.toml:1: |not aligned"},
      {"no image", "[[seed]]\naddr = 0x09F00000\nmode = \"arm\"\n", "", "cfg.toml:1: |no image"},
      {"table outside", "[[jump_table]]\naddr = 0x09FFFFF0\nstride = 4\ncount = 8\n", "", "cfg.toml:1: jump_table"},
      {"bad name", "[[seed]]\naddr = 0x08000100\nmode = \"arm\"\nname = \"a b\"\n", "", "cfg.toml:1: name"},
      {"missing rom", "", "--rom " + path("nope.gba"), "cannot read ROM image |nope.gba"},
      {"bad rom", "", "--rom " + tiny, "bad ROM image |tiny.gba"},
      {"bad bios", "", "--bios " + bios, "bad BIOS image |short.bin"},
      {"missing config", "", "--config " + path("none.toml"), "cannot read configuration |none.toml"},
  };
  for (const Case& c : cases) {
    // A row keeps everything valid except what it tests. Empty args mean the good cartridge, a
    // configuration text is added to that, and a row that names only --config gets the cartridge
    // put in front. The --rom and --bios rows run just as written.
    std::string args = c.args.empty() ? rom_args() : c.args;
    if (!c.config.empty())
      args += " --config " + write("cfg.toml", c.config);
    else if (c.args.rfind("--config", 0) == 0)
      args = rom_args() + " " + c.args;
    Result r = kiln(args + " --out " + path("out"));
    EXPECT_EQ(r.rc, 1) << c.what;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("gba_kiln: ", 0), 0u) << c.what << ": " << r.err;
    size_t at = 0;
    std::stringstream pieces(c.expect);
    for (std::string piece; std::getline(pieces, piece, '|');) {
      // The search goes on from the previous hit, which enforces the order of the pieces. For
      // "cfg.toml:1: |not aligned", the text between the position and the reason may be anything.
      at = r.err.find(piece, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": no '" << piece << "' in " << r.err;
      if (at == std::string::npos) break;
    }
    // Exactly one newline means one message, with no follow-up errors after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    // The cases share this output path, so a folder created by one failing run would also fail the
    // cases after it.
    EXPECT_FALSE(fs::exists(path("out"))) << c.what;
  }
  Result r = kiln(rom_args());
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("--out is required"), std::string::npos);
}

TEST_F(KilnDriver, PaddingAfterACallThatNeverReturnsIsNotTranslated) {
  // An 8 MiB image whose code is a few hundred bytes: the walks stop where
  // the 0xFF filler starts, and the generator says what it left out.
  const Result r = kiln(std::string("--rom ") + FINDER_NORETURN_IMAGE + " --out " + path("out"));
  ASSERT_EQ(r.rc, 0) << r.err;
  // Only the leading digits are fixed: an eight-digit address starting 0x080 lies in the first MiB
  // of the cartridge space, and the exact end may move when the test image is rebuilt.
  EXPECT_NE(r.err.find("gba_kiln: ROM code ends at 0x080"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" bytes of padding of 0xFF not translated"), std::string::npos) << r.err;
  uint64_t total = 0;
  // The total over all output files is what matters here, since translated filler could land in
  // any unit. C text for 8 MiB of filler would go far beyond the 1 MiB limit.
  for (const auto& e : fs::directory_iterator(path("out"))) total += fs::file_size(e.path());
  EXPECT_LT(total, 1u << 20) << "the filler was translated";
  const std::string manifest = read_text(path("out") + "/manifest.toml");
  const size_t at = manifest.find("game_functions = ");
  ASSERT_NE(at, std::string::npos) << manifest;
  // The key itself holds no digit, so the first digit found from its position on begins the value.
  const unsigned long long functions =
      std::strtoull(manifest.c_str() + manifest.find_first_of("0123456789", at), nullptr, 10);
  EXPECT_GT(functions, 0u);
  EXPECT_LT(functions, 40u) << manifest;
}

TEST_F(KilnDriver, WritesTheFixedSetWithSortedTablesAndDigests) {
  ASSERT_EQ(kiln(rom_args() + " --units 4 --out " + path("out")).rc, 0);
  // The whole listing is compared, so a stray extra file fails as much as a missing one. Four
  // units give unit_00 to unit_03, whether or not each holds code.
  EXPECT_EQ(listing(dir / "out"),
            (std::vector<std::string>{"dispatch.c", "kiln_functions.h", "kiln_identity.h", "manifest.toml", "symbols.c",
                                      "unit_00.c", "unit_01.c", "unit_02.c", "unit_03.c"}));
  const std::vector<uint8_t> rom = read_bytes(FINDER_CART_IMAGE);
  const std::string sha = gba::sha1(rom.data(), rom.size()).hex();
  EXPECT_NE(read_text(path("out/manifest.toml")).find("rom_sha1 = \"" + sha + "\""), std::string::npos);
  EXPECT_NE(read_text(path("out/kiln_identity.h")).find("#define GBAKILN_BUILT_ROM_SHA1 \"" + sha + "\""),
            std::string::npos);

  // Every row of the game table, in order.
  const std::string disp = read_text(path("out/dispatch.c"));
  // The game table stands before the BIOS table in the file. Cutting the text here keeps BIOS rows
  // out of the count below.
  const size_t bios_at = disp.find("kBiosDispatchTable[]");
  ASSERT_NE(bios_at, std::string::npos);
  std::vector<std::tuple<uint32_t, int, int>> rows;
  std::map<std::string, int> entry_rows;
  {
    std::istringstream in(disp.substr(0, bios_at));
    for (std::string line; std::getline(in, line);) {
      unsigned pc = 0, thumb = 0, resume = 0;
      char fn[128] = {0};
      // Only lines that fill all four conversions count as rows. "  {0x08000000u, 0, 0, 0, name}"
      // gives pc 0x08000000, thumb 0, resume 0 and the name; the fourth field must be a literal 0.
      // The width 127 leaves room for the terminator in fn.
      if (std::sscanf(line.c_str(), "  {0x%8Xu, %u, %u, 0, %127[A-Za-z0-9_]}", &pc, &thumb, &resume, fn) != 4) continue;
      rows.emplace_back(pc, int(thumb), int(resume));
      // A row with resume 0 is the entry of a function; the other rows lead into the middle of one
      // and are not counted here.
      if (resume == 0) ++entry_rows[fn];
    }
  }
  ASSERT_GT(rows.size(), 50u);
  // Tuples compare by address first, then by the thumb and resume values. Once the rows are
  // sorted, equal ones would be neighbours, so the adjacent check finds every duplicate.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
  // The declared length must equal the number of rows parsed, which also shows that the pattern
  // above missed no row.
  EXPECT_NE(disp.find("const uint32_t kDispatchTableLen = " + std::to_string(rows.size()) + "u;"), std::string::npos);
  EXPECT_NE(disp.find("const uint32_t kBiosDispatchTableLen = 0u;"), std::string::npos);
  EXPECT_EQ(std::get<0>(rows.front()), 0x08000000u);
  // One entry row per function, and each function is defined in one unit.
  std::string units;
  for (int i = 0; i < 4; ++i) units += read_text(path("out/unit_0" + std::to_string(i) + ".c"));
  for (const auto& [name, n] : entry_rows) {
    EXPECT_EQ(n, 1) << name;
    EXPECT_NE(units.find("void " + name + "(void) {"), std::string::npos) << name;
  }
  // The symbol table is sorted by address.
  const std::string sy = read_text(path("out/symbols.c"));
  std::vector<uint32_t> addrs;
  {
    std::istringstream in(sy);
    for (std::string line; std::getline(in, line);) {
      unsigned a = 0;
      char fn[128] = {0};
      if (std::sscanf(line.c_str(), "  {0x%8Xu, 0u, \"%127[A-Za-z0-9_]\"}", &a, fn) == 2) addrs.push_back(a);
    }
  }
  // One symbol for each function entry: resume rows get none.
  EXPECT_EQ(addrs.size(), entry_rows.size());
  EXPECT_TRUE(std::is_sorted(addrs.begin(), addrs.end()));
  EXPECT_NE(sy.find("gba_symbol_register_cart(kGbaSymbolMap"), std::string::npos);
}

TEST_F(KilnDriver, OutputIsDeterministicAndUnchangedFilesAreKept) {
  ASSERT_EQ(kiln(rom_args() + " --out " + path("a")).rc, 0);
  ASSERT_EQ(kiln(rom_args() + " --out " + path("b")).rc, 0);
  ASSERT_EQ(listing(dir / "a"), listing(dir / "b"));
  // An unchanged inode stands for a file that was left alone. This works because a rewritten file
  // is expected to be a new file put in place of the old one, not the old one overwritten.
  std::map<std::string, ino_t> inodes;
  for (const std::string& n : listing(dir / "a")) {
    EXPECT_EQ(read_text(path("a/" + n)), read_text(path("b/" + n))) << n;
    struct stat st {};
    ASSERT_EQ(stat(path("a/" + n).c_str(), &st), 0);
    inodes[n] = st.st_ino;
  }
  // A second run over the same inputs rewrites nothing; a changed
  // configuration rewrites only what it changes.
  ASSERT_EQ(kiln(rom_args() + " --out " + path("a")).rc, 0);
  // Excluding the function at the cartridge start is a small change that must reach some files and
  // leave others as they were.
  const std::string cfg = write("cfg.toml", "[[exclude]]\naddr = 0x08000000\nreason = \"test\"\n");
  for (const std::string& n : listing(dir / "a")) {
    struct stat st {};
    ASSERT_EQ(stat(path("a/" + n).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inodes[n]) << n;
  }
  ASSERT_EQ(kiln(rom_args() + " --config " + cfg + " --out " + path("a")).rc, 0);
  int changed = 0;
  for (const std::string& n : listing(dir / "a")) {
    struct stat st {};
    ASSERT_EQ(stat(path("a/" + n).c_str(), &st), 0);
    changed += st.st_ino != inodes[n];
  }
  // At least one file must change, but not all of them: a generator that rewrote the full set each
  // time would fail the upper bound.
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, int(inodes.size()));
  EXPECT_EQ(read_text(path("a/symbols.c")).find("gf_cart_reset_stub"), std::string::npos);
}

TEST_F(KilnDriver, FailedRunLeavesThePreviousSet) {
  ASSERT_EQ(kiln(rom_args() + " --out " + path("out")).rc, 0);
  std::map<std::string, std::string> before;
  for (const std::string& n : listing(dir / "out")) before[n] = read_text(path("out/" + n));
  // A jump table with count 0 is refused, which makes the second run fail after a good set already
  // exists.
  const std::string bad = write("bad.toml", "[[jump_table]]\naddr = 0x08000000\ncount = 0\n");
  EXPECT_EQ(kiln(rom_args() + " --config " + bad + " --out " + path("out")).rc, 1);
  // This loop sees only files that are there now. A file that had vanished would go unnoticed, so
  // the count is compared as well.
  for (const std::string& n : listing(dir / "out")) EXPECT_EQ(read_text(path("out/" + n)), before[n]) << n;
  EXPECT_EQ(listing(dir / "out").size(), before.size());
  // The parent folder is searched, not the output folder, since a leftover temporary would lie
  // beside "out".
  for (const std::string& n : listing(dir)) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;

  // A folder that gba_kiln did not write is never replaced.
  fs::create_directories(dir / "mine");
  write("mine/notes.txt", "keep");
  Result r = kiln(rom_args() + " --out " + path("mine"));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("refusing"), std::string::npos);
  EXPECT_EQ(read_text(path("mine/notes.txt")), "keep");
}

TEST_F(KilnDriver, ConfigurationEntriesShapeTheOutput) {
  const auto syms = read_nm(FINDER_CART_SYMS);
  // at() throws when the symbol is missing, so a cartridge built without these symbols fails here
  // and not with a misleading configuration.
  const uint32_t start = syms.at("__iwram_start"), end = syms.at("__iwram_end"), load = syms.at("__iwram_load");
  // Bit 0 of a Thumb function's address can mark the instruction set. Clearing it gives the real
  // address, as 0x03000041 becomes 0x03000040, and leaves an even address as it is.
  const uint32_t iw = syms.at("iwram_mix") & ~1u;
  char cfg[1024];
  // rom_offset counts from the start of the image, so the cartridge base is subtracted: a load
  // address of 0x08001200 becomes 0x1200. dest and the addr values stay full addresses.
  std::snprintf(cfg, sizeof cfg,
                "[[code_copy]]\nrom_offset = 0x%X\ndest = 0x%X\nlength = 0x%X\nname = \"iwram\"\n\n"
                "[[extra_func]]\naddr = 0x%08X\nmode = \"thumb\"\n"
                "note = \"proposed from self-heal miss-log; bridged x3\"\n\n"
                "[[seed]]\naddr = 0x%08X\nmode = \"thumb\"\nname = \"gf_resume_%08X\"\n",
                load - 0x08000000u, start, end - start, iw, syms.at("thumb_leaf") & ~1u, syms.at("thumb_leaf") & ~1u);
  ASSERT_EQ(kiln(rom_args() + " --config " + write("game.toml", cfg) + " --out " + path("out")).rc, 0);
  const std::string sy = read_text(path("out/symbols.c"));
  char want[64];
  // The expected name carries the offset into IWRAM in four hex digits, so 0x03000040 gives
  // gf_iwram_func_0040.
  std::snprintf(want, sizeof want, "\"gf_iwram_func_%04X\"", iw - 0x03000000u);
  EXPECT_NE(sy.find(want), std::string::npos) << want;
  std::snprintf(want, sizeof want, "\"gf_resume_%08X\"", syms.at("thumb_leaf") & ~1u);
  EXPECT_NE(sy.find(want), std::string::npos) << want;
  // No entry of the configuration asks for a jump table, so a name with this prefix comes from the
  // generator's own recognition.
  EXPECT_NE(sy.find("\"gf_autojt_"), std::string::npos);
  EXPECT_NE(sy.find("\"gf_start_vector\""), std::string::npos);

  // The same configuration with only a BIOS image: the cartridge entries do
  // not apply and the BIOS vectors are found.
  std::string bios(16384, '\0');
  // The eight vector words from 0x00 to 0x1C each get 0xEAFFFFFE in little-endian order, an ARM
  // branch to itself. Every vector is then valid code that leads nowhere else. Replacing four
  // bytes by four keeps the image at 16384 bytes.
  for (int i = 0; i < 0x20; i += 4) bios.replace(i, 4, "\xFE\xFF\xFF\xEA", 4);  // b .
  ASSERT_EQ(kiln("--bios " + write("bios.bin", bios) + " --config " + path("game.toml") + " --out " + path("bout")).rc,
            0);
  const std::string d = read_text(path("bout/dispatch.c"));
  EXPECT_NE(d.find("{0x00000000u, 0, 0, 0, bios_reset_vector}"), std::string::npos);
  EXPECT_NE(d.find("{0x00000018u, 0, 0, 0, bios_irq_vector}"), std::string::npos);
  // No cartridge is given, so the game table must be empty although the configuration still lists
  // cartridge addresses.
  EXPECT_NE(d.find("const uint32_t kDispatchTableLen = 0u;"), std::string::npos);
}

TEST_F(KilnDriver, JumpTableSwitchesCountAsSetWhateverTheirValue) {
  // GBAKILN_JT_REPORT set to "0" still reports; GBAKILN_NO_JT set to an
  // empty value still switches recognition off.
  const std::string exe = GBA_KILN_EXE;
  const std::string err = path("jt.txt");
  // The variable assignment has to stand before the program name in the shell command, which
  // kiln() cannot do, so the command is built by hand.
  ASSERT_EQ(
      std::system(("GBAKILN_JT_REPORT=0 " + exe + " " + rom_args() + " --out " + path("rep") + " 2> " + err).c_str()),
      0);
  const std::string rep = read_text(err);
  EXPECT_NE(rep.find("MOVpc  bound=yes  want=7 got=7 -> EMIT\n"), std::string::npos) << rep;
  // Nothing may come before the report: its first line has to open stderr.
  EXPECT_EQ(rep.rfind("[jt] base=0x", 0), 0u) << rep;
  EXPECT_NE(read_text(path("rep/symbols.c")).find("gf_autojt_"), std::string::npos);

  // "NAME=" with nothing after it sets the variable to an empty string, which is different from
  // leaving it unset.
  ASSERT_EQ(std::system(("GBAKILN_NO_JT= " + exe + " " + rom_args() + " --out " + path("nojt") + " 2> " + err).c_str()),
            0);
  EXPECT_EQ(read_text(path("nojt/symbols.c")).find("gf_autojt_"), std::string::npos);
}

TEST(KilnUnits, NumberOfFilledUnitsFollowsTheAmountOfCode) {
  using gbakiln::kiln::filled_units;
  using gbakiln::kiln::kUnitInstructions;
  // The expected count is the instructions divided by kUnitInstructions, rounded up, raised to at
  // least 16 and last of all capped at the slots. So 200 full units in 128 slots give 128, and 100
  // instructions in 4 slots give 4, because the cap wins over the minimum.
  struct Case {
    uint64_t instructions;
    unsigned slots;
    unsigned want;
  } cases[] = {
      {0, 16, 16},                            // never fewer than the cores of a build machine can use
      {7649, 128, 16},                        // the demo: the minimum
      {16 * kUnitInstructions, 128, 16},      // exactly full
      {16 * kUnitInstructions + 1, 128, 17},  // one instruction more opens a unit
      {432721, 128, 109},                     // a full-size game
      {200 * kUnitInstructions, 128, 128},    // more code than slots: every slot, larger units
      {100, 4, 4},                            // fewer slots than the minimum
  };
  for (const Case& c : cases)
    EXPECT_EQ(filled_units(c.instructions, c.slots), c.want) << c.instructions << " in " << c.slots;
}

TEST(KilnUnits, FunctionsSplitIntoBalancedRunsOfConsecutiveFunctions) {
  using gbakiln::kiln::assign_units;
  struct Case {
    const char* what;
    std::vector<uint64_t> weights;
    unsigned units;
  } cases[] = {
      {"equal weights", std::vector<uint64_t>(64, 10), 16},
      {"fewer functions than units", {5, 7, 9}, 16},
      {"one unit", {1, 2, 3, 4}, 1},
      {"one huge function among small ones", {3, 3, 3, 500, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 4},
      {"huge functions at both ends", {400, 1, 1, 1, 1, 1, 1, 1, 1, 400}, 4},
      {"growing weights", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 6},
      {"no functions", {}, 8},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned> u = assign_units(c.weights, c.units);
    ASSERT_EQ(u.size(), c.weights.size()) << c.what;
    // front() and back() below need at least one element; for no functions the size check above is
    // the whole test.
    if (u.empty()) continue;
    uint64_t total = 0, heaviest = 0;
    for (uint64_t w : c.weights) total += w, heaviest = std::max(heaviest, w);
    std::vector<uint64_t> load(c.units, 0);
    EXPECT_EQ(u.front(), 0u) << c.what;
    for (size_t i = 0; i < u.size(); ++i) {
      ASSERT_LT(u[i], c.units) << c.what;
      if (i) {
        // Starting at unit 0 and going up by at most one keeps the functions in order and skips no
        // unit, which is why the last index plus one is the number of units used.
        EXPECT_TRUE(u[i] == u[i - 1] || u[i] == u[i - 1] + 1) << c.what << ": function " << i;
      }
      load[u[i]] += c.weights[i];
    }
    // No unit holds much more than its share; while no function outweighs
    // a share, every unit is used that there are functions for.
    const size_t used = u.back() + 1;
    // With the growing weights, 210 in 6 units is a share of 35 and the heaviest is 20, so all 6
    // units must be used. The weights 5, 7 and 9 in 16 units have a share of 1, so the check does
    // not apply.
    if (heaviest <= total / c.units) {
      EXPECT_EQ(used, std::min<size_t>(c.units, c.weights.size())) << c.what;
    }
    for (unsigned k = 0; k < c.units; ++k) {
      // The share is taken over the units really used. For the growing weights in 6 units the
      // limit is max(20, 35) + 20 = 55: a unit may pass its share by no more than one heaviest
      // function.
      EXPECT_LE(load[k], std::max(heaviest, total / used) + heaviest) << c.what << ": unit " << k;
    }
  }
}

TEST_F(KilnDriver, ChangedInstructionOfOneFunctionRewritesOnlyItsUnit) {
  // The first Thumb "movs rd, #imm8" of a Thumb function of the cartridge
  // gets another constant: the same extent, a text of another length.
  ASSERT_EQ(kiln(rom_args() + " --units 8 --out " + path("out")).rc, 0);
  std::vector<uint8_t> rom = read_bytes(FINDER_CART_IMAGE);
  uint32_t patched = 0;
  for (int k = 0; k < 8 && !patched; ++k) {
    const std::string unit = read_text(path("out/unit_0" + std::to_string(k) + ".c"));
    for (size_t at = unit.find("\n/* thumb "); at != std::string::npos && !patched;
         at = unit.find("\n/* thumb ", at + 1)) {
      unsigned a = 0, b = 0;
      // The comment in front of each Thumb function gives its address range. Functions below
      // 0x08000000 run from RAM, and their addresses cannot be turned into image offsets by
      // subtracting the cartridge base.
      if (std::sscanf(unit.c_str() + at, "\n/* thumb %8X-%8X */", &a, &b) != 2 || a < 0x08000000u) continue;
      // The end address is exclusive, and the second condition keeps both bytes of the halfword
      // inside the image.
      for (uint32_t pc = a; pc + 2 <= b && pc - 0x08000000u + 2 <= rom.size(); pc += 2) {
        const uint32_t off = pc - 0x08000000u;
        // Thumb code is little-endian, so the opcode is in the second byte: 0x20 to 0x27 all give
        // 4 after the shift, with the register in the low three bits. The bytes 05 20 are movs r0,
        // #5, and the first byte is the constant.
        if ((rom[off + 1] >> 3) == 0x04) {      // movs rd, #imm8
          // 5 becomes 200 and 150 becomes 7, so the value always changes and so does its length in
          // the generated text.
          rom[off] = rom[off] < 100 ? 200 : 7;  // another number of digits
          patched = pc;
          break;
        }
      }
    }
  }
  ASSERT_NE(patched, 0u) << "no movs rd, #imm8 in any Thumb function";
  // The patched image goes to a new file, because other tests read the shared cartridge image.
  const std::string changed = path("changed.gba");
  std::ofstream(changed, std::ios::binary)
      .write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));

  std::map<std::string, ino_t> inodes;
  for (const std::string& n : listing(dir / "out")) {
    struct stat st {};
    ASSERT_EQ(stat(path("out/" + n).c_str(), &st), 0);
    inodes[n] = st.st_ino;
  }
  ASSERT_EQ(kiln("--rom " + changed + " --units 8 --out " + path("out")).rc, 0);
  std::vector<std::string> rewritten;
  for (const std::string& n : listing(dir / "out")) {
    struct stat st {};
    ASSERT_EQ(stat(path("out/" + n).c_str(), &st), 0);
    // Only unit files are counted: the manifest and the identity header carry the SHA-1 of the
    // ROM, so they change with any byte of it.
    if (st.st_ino != inodes[n] && n.rfind("unit_", 0) == 0) rewritten.push_back(n);
  }
  EXPECT_EQ(rewritten.size(), 1u) << "instruction at " << std::hex << patched;
}

TEST_F(KilnDriver, ProgressLinesOnlyWhenAskedForAndTheSummaryAddsUp) {
  Result quiet = kiln(rom_args() + " --out " + path("q"));
  ASSERT_EQ(quiet.rc, 0);
  EXPECT_EQ(quiet.err, "");

  Result r = kiln(rom_args() + " --units 32 --progress --out " + path("p"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("gba_kiln: finding the functions of the cartridge image"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gba_kiln: emitting instructions "), std::string::npos) << r.err;
  const std::string manifest = read_text(path("p/manifest.toml"));
  unsigned rows = 0;
  ASSERT_EQ(std::sscanf(manifest.c_str() + manifest.find("game_dispatch_rows = "), "game_dispatch_rows = %u", &rows),
            1);
  const size_t at = r.err.find("gba_kiln: translated ");
  ASSERT_NE(at, std::string::npos) << r.err;
  unsigned instructions = 0, game = 0, bios = 0, units = 0, empty = 0;
  // %*f reads the size without storing or counting it, so five conversions are expected, not six.
  ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                        "gba_kiln: translated %u instructions (%u game and %u BIOS dispatch rows) into %*f MB of C in "
                        "%u units (%u of them empty)",
                        &instructions, &game, &bios, &units, &empty),
            5)
      << r.err;
  EXPECT_EQ(game, rows);
  // Every translated instruction has one dispatch row, either game or BIOS. The game count is
  // checked against the manifest first, so the sum does not rest on the summary line alone.
  EXPECT_EQ(instructions, rows + bios);
  EXPECT_EQ(units, 32u);
  // The small cartridge fills the minimum of 16 units; the rest hold no
  // functions and include nothing.
  EXPECT_EQ(empty, 16u);
  // Units are filled from the front, so the last slot is an empty one and unit_00 always holds
  // code.
  EXPECT_EQ(read_text(path("p/unit_31.c")).find("#include"), std::string::npos);
  EXPECT_NE(read_text(path("p/unit_00.c")).find("#include \"runtime/static_unit.h\""), std::string::npos);
}
