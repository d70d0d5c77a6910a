// Every CPU cartridge runs to its pass word on the reference interpreter; the
// runner itself reports failing cases, step limits and refused instructions;
// the flat test bus stays inside its arrays.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/rom_header.h"
#include "gk_carts.h"
#include "tests/support/cart_runner.h"

namespace {

// GK_CPU_CART_LIST fills this by position, so the order of the two fields matters.
struct Cart {
  const char* name;
  const char* path;
};
const Cart kCarts[] = {GK_CPU_CART_LIST};

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture holds no state; it only carries the cartridge as the test parameter.
class CpuCart : public ::testing::TestWithParam<Cart> {};

TEST_P(CpuCart, PassesOnInterpreter) {
  // The step limit ends a cartridge that never reaches its final self-branch; halted is then
  // false.
  gktest::CartRun run = gktest::run_cart_file(GetParam().path, 1'000'000);
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(run.halted);
  // The result word is either the pass word or the number of the first failing case, so a mismatch
  // already names the case to look at.
  EXPECT_EQ(run.result, gktest::kCartPassWord)
      << GetParam().name << ": first failing case " << run.result << " (halt at 0x" << std::hex << run.pc << ")";
}

TEST_P(CpuCart, HeaderIsValid) {
  std::vector<uint8_t> img = read_file(GetParam().path);
  // This has to abort the test, because the checks below need a complete header.
  ASSERT_GE(img.size(), 0xC0u);
  gba::RomHeader h = gba::parse_rom(img.data(), img.size());
  EXPECT_TRUE(h.valid) << h.error;
  EXPECT_TRUE(h.checksum_ok);
  EXPECT_EQ(h.entry_address, 0x080000C0u);
  EXPECT_EQ(h.game_code, "KCPU");
  EXPECT_EQ(h.maker_code, "GK");
  // The title is the cartridge name in upper case, so a name can't be longer than the 12 bytes of
  // the title field. The cast to unsigned char keeps toupper within its defined range.
  std::string upper = GetParam().name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(h.title, upper);
}

// The cartridge name becomes part of the test name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, CpuCart, ::testing::ValuesIn(kCarts),
                         [](const ::testing::TestParamInfo<Cart>& i) { return std::string(i.param.name); });

// Little-endian image from ARM words, placed at the cartridge start.
std::vector<uint8_t> image_of(const std::vector<uint32_t>& words) {
  // The lowest byte goes first: 0xE3A00003 becomes 03 00 A0 E3.
  std::vector<uint8_t> img;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) img.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return img;
}

// The three address steps add up to 0x03007FF0, the word the runner reads as the result. The
// sequence overwrites r1 and leaves r0 as it was.
constexpr uint32_t kStoreR0Result[] = {
    0xE3A01403,  // mov r1, #0x03000000
    0xE2811C7F,  // add r1, r1, #0x7F00
    0xE28110F0,  // add r1, r1, #0xF0
    0xE5810000,  // str r0, [r1]
};

// error_prefix is compared with the start of the message only, so details that follow it may vary.
struct RunnerCase {
  const char* name;
  std::vector<uint32_t> words;
  bool halted;
  uint32_t result;
  const char* error_prefix;
};

TEST(CartRunner, StopsAndReports) {
  // Puts the instruction that sets r0 at word 0, the store sequence at words 1 to 4 and the tail
  // from word 5. Branches and literals in a tail depend on these positions.
  auto with_result = [](uint32_t mov_r0, std::vector<uint32_t> tail) {
    std::vector<uint32_t> w{mov_r0};
    w.insert(w.end(), std::begin(kStoreR0Result), std::end(kStoreR0Result));
    w.insert(w.end(), tail.begin(), tail.end());
    return w;
  };
  // In the pass word case the ldr at word 0 reads pc + 0x14, which is offset 8 + 0x14 = 0x1C or
  // word 7, where the tail puts 0x600DC0DE. In the two-instruction loop word 5 branches to word 6
  // and word 6 back to word 5; neither branches to itself, so this doesn't count as a halt. The
  // result is stored before the tail runs, so it's there even when the run ends in an error.
  const RunnerCase cases[] = {
      {"failing case 3", with_result(0xE3A00003, {0xEAFFFFFE}), true, 3, ""},
      {"pass word", with_result(0xE59F0014, {0xEAFFFFFE, 0, 0x600DC0DE}), true, 0x600DC0DE, ""},
      {"conditional self-branch not taken runs on", with_result(0xE3A00007, {0x0AFFFFFE, 0xEAFFFFFE}), true, 7, ""},
      {"two-instruction loop hits the limit", with_result(0xE3A00001, {0xEAFFFFFF, 0xEAFFFFFD}), false, 1,
       "step limit"},
      {"undefined instruction", with_result(0xE3A00002, {0xE7F000F0}), false, 2, "Undefined"},
      {"software interrupt", with_result(0xE3A00002, {0xEF000000}), false, 2, "unexpected SWI"},
  };
  for (const RunnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus per case keeps the result word of one program from being seen by the next.
    gktest::FlatBus bus;
    ASSERT_TRUE(bus.load_rom(image_of(c.words)));
    gktest::CartRun run = gktest::run_cart(bus, 1000);
    EXPECT_EQ(run.halted, c.halted);
    EXPECT_EQ(run.result, c.result);
    // Searching backwards from position 0 can only match at the very start of the message.
    EXPECT_EQ(run.error.rfind(c.error_prefix, 0), 0u) << run.error;
    EXPECT_EQ(run.passed(), c.halted && c.result == gktest::kCartPassWord);
  }
}

TEST(CartRunner, MissingImageIsAnError) {
  gktest::CartRun run = gktest::run_cart_file("/nonexistent/cart.gba");
  EXPECT_FALSE(run.passed());
  EXPECT_NE(run.error, "");
}

TEST(FlatBus, RegionsAndMirrors) {
  gktest::FlatBus bus;
  ASSERT_TRUE(bus.load_rom(image_of({0x11223344, 0x55667788})));
  struct Case {
    // expect equals value where the write reaches memory; elsewhere it's what the address read
    // before.
    uint32_t write_addr, read_addr, value, expect;
  };
  // A mirror is the address modulo the region size: 0x03FFFFFC modulo 0x8000 is 0x7FFC. VRAM has
  // 96 KiB in a 128 KiB window, so the last 32 KiB of the window show the block at 0x06010000
  // again.
  const Case cases[] = {
      {0x03000010, 0x03008010, 0xCAFEBABE, 0xCAFEBABE},  // IWRAM mirrors every 32 KiB
      {0x03FFFFFC, 0x03007FFC, 0x01020304, 0x01020304},
      {0x02000020, 0x02040020, 0xDEADBEEF, 0xDEADBEEF},  // EWRAM every 256 KiB
      {0x05000000, 0x05000400, 0x7FFF001F, 0x7FFF001F},  // palette every 1 KiB
      {0x07000008, 0x07000408, 0x00010002, 0x00010002},  // OAM
      {0x06010000, 0x06018000, 0x0A0B0C0D, 0x0A0B0C0D},  // VRAM upper 32 KiB mirrored
      {0x06000000, 0x06020000, 0x12345678, 0x12345678},  // VRAM every 128 KiB
      {0x04000000, 0x04000000, 0x00000403, 0x00000403},  // I/O stub keeps values
      {0x04000800, 0x04000800, 0xFFFFFFFF, 0},           // beyond the I/O stub
      {0x08000000, 0x08000000, 0xFFFFFFFF, 0x11223344},  // ROM is read-only
      {0x00000000, 0x00000000, 0xFFFFFFFF, 0},           // BIOS is read-only
      {0x10000000, 0x10000000, 0xFFFFFFFF, 0},           // unmapped
      {0xFFFFFFFC, 0xFFFFFFFC, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.write_addr << " -> " << c.read_addr);
    bus.write32(c.write_addr, c.value);
    EXPECT_EQ(bus.read32(c.read_addr), c.expect);
  }
}

TEST(FlatBus, RomMirrorsAndOpenBusPastTheEnd) {
  gktest::FlatBus bus;
  ASSERT_TRUE(bus.load_rom(image_of({0x11223344, 0x55667788})));
  EXPECT_EQ(bus.read32(0x0A000004), 0x55667788u);  // wait-state mirrors
  EXPECT_EQ(bus.read32(0x0C000000), 0x11223344u);
  EXPECT_EQ(bus.read16(0x08000010), 0x0008u);  // halfword address past the end
  // Past the end each halfword reads as its own address divided by two, cut to 16 bits. 0x08000010
  // gives 0x0008 and 0x08000012 gives 0x0009, and the second forms the upper half.
  EXPECT_EQ(bus.read32(0x08000010), 0x00090008u);
  // The halfword at 0x09FFFFFE would read 0xFFFF, and the odd address selects its high byte.
  EXPECT_EQ(bus.read8(0x09FFFFFF), 0xFFu);
}

TEST(FlatBus, WidthsAreAlignedDownAndLittleEndian) {
  gktest::FlatBus bus;
  bus.write32(0x03000003, 0x44332211);  // lands at 0x03000000
  EXPECT_EQ(bus.read32(0x03000000), 0x44332211u);
  EXPECT_EQ(bus.read32(0x03000002), 0x44332211u);
  // Address 3 is aligned down to 2, which selects the upper half of the word.
  EXPECT_EQ(bus.read16(0x03000003), 0x4433u);
  EXPECT_EQ(bus.read8(0x03000001), 0x22u);
  // Lands at 0x03000000 and replaces only 0x2211. The byte write further down isn't aligned at all
  // and replaces the top byte.
  bus.write16(0x03000001, 0xBBAA);
  EXPECT_EQ(bus.read32(0x03000000), 0x4433BBAAu);
  bus.write8(0x03000003, 0xEE);
  EXPECT_EQ(bus.read32(0x03000000), 0xEE33BBAAu);
}

TEST(FlatBus, LoadLimits) {
  gktest::FlatBus bus;
  std::string err;
  EXPECT_FALSE(bus.load_rom({}, &err));
  EXPECT_NE(err, "");
  // One byte above the limit, for the ROM here and for the BIOS on the next check.
  EXPECT_FALSE(bus.load_rom(std::vector<uint8_t>(gktest::FlatBus::kMaxRomSize + 1), &err));
  EXPECT_FALSE(bus.load_bios(std::vector<uint8_t>(gktest::FlatBus::kBiosSize + 1), &err));
  ASSERT_TRUE(bus.load_bios({0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(bus.read32(0), 0x12345678u);
  EXPECT_EQ(bus.read32(0x4000), 0u);  // past the 16 KiB BIOS
  EXPECT_FALSE(bus.load_rom_file("/nonexistent/x.gba", &err));
}

struct ToolOutput {
  int status;
  std::string out;
};

// Runs gk_cart_run with arguments already quoted for the shell.
ToolOutput run_tool(const std::string& args) {
  std::string cmd = std::string("'") + GK_CART_RUN_TOOL + "' " + args + " 2>/dev/null";
  // The status stays -1 if the pipe can't be opened, which no case expects.
  ToolOutput r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  // The loop has read to the end of the output by now, so the tool isn't stopped by a closed pipe
  // while still writing. pclose then waits for it and returns its status.
  int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

TEST(CartRunTool, ExitStatusAndResultLine) {
  std::string failing = std::string(GK_CART_TMP_DIR) + "/failing.gba";
  {
    std::vector<uint32_t> w{0xE3A00005};  // mov r0, #5, then store it and halt
    w.insert(w.end(), std::begin(kStoreR0Result), std::end(kStoreR0Result));
    // A branch to itself, which the runner takes as the halt.
    w.push_back(0xEAFFFFFE);
    std::vector<uint8_t> img = image_of(w);
    std::filesystem::create_directories(GK_CART_TMP_DIR);
    FILE* f = std::fopen(failing.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(img.data(), 1, img.size(), f);
    // Closing flushes the image to disk before the tool opens it.
    std::fclose(f);
  }
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string out;
  };
  // Once the arguments are accepted a result line is printed even if the image is missing; the
  // result is then zero. A bad command line prints nothing on stdout. With 10 steps the cartridge
  // hasn't stored a result yet, so the word is still zero.
  const Case cases[] = {
      {"passing cartridge", std::string("'") + GK_CART_ALU_ARM + "'", 0, "result=0x600DC0DE\n"},
      {"failing case 5", "'" + failing + "'", 1, "result=0x00000005\n"},
      {"step limit", std::string("'") + GK_CART_ALU_ARM + "' --max-steps 10", 1, "result=0x00000000\n"},
      {"missing image", "/nonexistent/cart.gba", 1, "result=0x00000000\n"},
      {"bad step count", std::string("'") + GK_CART_ALU_ARM + "' --max-steps ten", 1, ""},
      {"no image", "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolOutput r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
