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

namespace fs = std::filesystem;

namespace {

struct Result {
  int rc;
  std::string err;
};

class KilnDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(KILN_TEST_TMP) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string path(const std::string& n) const { return (dir / n).string(); }
  std::string write(const std::string& n, const std::string& text) const {
    std::ofstream(path(n), std::ios::binary) << text;
    return path(n);
  }
  Result kiln(const std::string& args) const {
    const std::string err = path("stderr.txt");
    int rc = std::system((std::string(GBA_KILN_EXE) + " " + args + " 2> " + err).c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(err)};
  }
  std::string rom_args() const { return std::string("--rom ") + FINDER_CART_IMAGE; }
  fs::path dir;
};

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
    std::string args = c.args.empty() ? rom_args() : c.args;
    if (!c.config.empty())
      args += " --config " + write("cfg.toml", c.config);
    else if (c.args.rfind("--config", 0) == 0)
      args = rom_args() + " " + c.args;
    Result r = kiln(args + " --out " + path("out"));
    EXPECT_EQ(r.rc, 1) << c.what;
    EXPECT_EQ(r.err.rfind("gba_kiln: ", 0), 0u) << c.what << ": " << r.err;
    size_t at = 0;
    std::stringstream pieces(c.expect);
    for (std::string piece; std::getline(pieces, piece, '|');) {
      at = r.err.find(piece, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": no '" << piece << "' in " << r.err;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("out"))) << c.what;
  }
  Result r = kiln(rom_args());
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("--out is required"), std::string::npos);
}

TEST_F(KilnDriver, WritesTheFixedSetWithSortedTablesAndDigests) {
  ASSERT_EQ(kiln(rom_args() + " --units 4 --out " + path("out")).rc, 0);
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
  const size_t bios_at = disp.find("kBiosDispatchTable[]");
  ASSERT_NE(bios_at, std::string::npos);
  std::vector<std::tuple<uint32_t, int, int>> rows;
  std::map<std::string, int> entry_rows;
  {
    std::istringstream in(disp.substr(0, bios_at));
    for (std::string line; std::getline(in, line);) {
      unsigned pc = 0, thumb = 0, resume = 0;
      char fn[128] = {0};
      if (std::sscanf(line.c_str(), "  {0x%8Xu, %u, %u, 0, %127[A-Za-z0-9_]}", &pc, &thumb, &resume, fn) != 4) continue;
      rows.emplace_back(pc, int(thumb), int(resume));
      if (resume == 0) ++entry_rows[fn];
    }
  }
  ASSERT_GT(rows.size(), 50u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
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
  EXPECT_EQ(addrs.size(), entry_rows.size());
  EXPECT_TRUE(std::is_sorted(addrs.begin(), addrs.end()));
  EXPECT_NE(sy.find("gba_symbol_register_cart(kGbaSymbolMap"), std::string::npos);
}

TEST_F(KilnDriver, OutputIsDeterministicAndUnchangedFilesAreKept) {
  ASSERT_EQ(kiln(rom_args() + " --out " + path("a")).rc, 0);
  ASSERT_EQ(kiln(rom_args() + " --out " + path("b")).rc, 0);
  ASSERT_EQ(listing(dir / "a"), listing(dir / "b"));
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
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, int(inodes.size()));
  EXPECT_EQ(read_text(path("a/symbols.c")).find("gf_cart_reset_stub"), std::string::npos);
}

TEST_F(KilnDriver, FailedRunLeavesThePreviousSet) {
  ASSERT_EQ(kiln(rom_args() + " --out " + path("out")).rc, 0);
  std::map<std::string, std::string> before;
  for (const std::string& n : listing(dir / "out")) before[n] = read_text(path("out/" + n));
  const std::string bad = write("bad.toml", "[[jump_table]]\naddr = 0x08000000\ncount = 0\n");
  EXPECT_EQ(kiln(rom_args() + " --config " + bad + " --out " + path("out")).rc, 1);
  for (const std::string& n : listing(dir / "out")) EXPECT_EQ(read_text(path("out/" + n)), before[n]) << n;
  EXPECT_EQ(listing(dir / "out").size(), before.size());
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
  const uint32_t start = syms.at("__iwram_start"), end = syms.at("__iwram_end"), load = syms.at("__iwram_load");
  const uint32_t iw = syms.at("iwram_mix") & ~1u;
  char cfg[1024];
  std::snprintf(cfg, sizeof cfg,
                "[[code_copy]]\nrom_offset = 0x%X\ndest = 0x%X\nlength = 0x%X\nname = \"iwram\"\n\n"
                "[[extra_func]]\naddr = 0x%08X\nmode = \"thumb\"\n"
                "note = \"proposed from self-heal miss-log; bridged x3\"\n\n"
                "[[seed]]\naddr = 0x%08X\nmode = \"thumb\"\nname = \"gf_resume_%08X\"\n",
                load - 0x08000000u, start, end - start, iw, syms.at("thumb_leaf") & ~1u, syms.at("thumb_leaf") & ~1u);
  ASSERT_EQ(kiln(rom_args() + " --config " + write("game.toml", cfg) + " --out " + path("out")).rc, 0);
  const std::string sy = read_text(path("out/symbols.c"));
  char want[64];
  std::snprintf(want, sizeof want, "\"gf_iwram_func_%04X\"", iw - 0x03000000u);
  EXPECT_NE(sy.find(want), std::string::npos) << want;
  std::snprintf(want, sizeof want, "\"gf_resume_%08X\"", syms.at("thumb_leaf") & ~1u);
  EXPECT_NE(sy.find(want), std::string::npos) << want;
  EXPECT_NE(sy.find("\"gf_autojt_"), std::string::npos);
  EXPECT_NE(sy.find("\"gf_start_vector\""), std::string::npos);

  // The same configuration with only a BIOS image: the cartridge entries do
  // not apply and the BIOS vectors are found.
  std::string bios(16384, '\0');
  for (int i = 0; i < 0x20; i += 4) bios.replace(i, 4, "\xFE\xFF\xFF\xEA", 4);  // b .
  ASSERT_EQ(kiln("--bios " + write("bios.bin", bios) + " --config " + path("game.toml") + " --out " + path("bout")).rc,
            0);
  const std::string d = read_text(path("bout/dispatch.c"));
  EXPECT_NE(d.find("{0x00000000u, 0, 0, 0, bios_reset_vector}"), std::string::npos);
  EXPECT_NE(d.find("{0x00000018u, 0, 0, 0, bios_irq_vector}"), std::string::npos);
  EXPECT_NE(d.find("const uint32_t kDispatchTableLen = 0u;"), std::string::npos);
}

TEST_F(KilnDriver, JumpTableSwitchesCountAsSetWhateverTheirValue) {
  // GBAKILN_JT_REPORT set to "0" still reports; GBAKILN_NO_JT set to an
  // empty value still switches recognition off.
  const std::string exe = GBA_KILN_EXE;
  const std::string err = path("jt.txt");
  ASSERT_EQ(
      std::system(("GBAKILN_JT_REPORT=0 " + exe + " " + rom_args() + " --out " + path("rep") + " 2> " + err).c_str()),
      0);
  const std::string rep = read_text(err);
  EXPECT_NE(rep.find("MOVpc  bound=yes  want=7 got=7 -> EMIT\n"), std::string::npos) << rep;
  EXPECT_EQ(rep.rfind("[jt] base=0x", 0), 0u) << rep;
  EXPECT_NE(read_text(path("rep/symbols.c")).find("gf_autojt_"), std::string::npos);

  ASSERT_EQ(std::system(("GBAKILN_NO_JT= " + exe + " " + rom_args() + " --out " + path("nojt") + " 2> " + err).c_str()),
            0);
  EXPECT_EQ(read_text(path("nojt/symbols.c")).find("gf_autojt_"), std::string::npos);
}
