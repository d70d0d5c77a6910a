// The header tool: the fields it writes, padding, and refusal of bad input
// with the image left untouched.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/rom_header.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty vector, so the size and content comparisons in the
// tests fail rather than pass by accident.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs the tool with arguments already quoted for the shell; returns the
// exit status.
int run_tool(const std::string& args) {
  // The tool's path is quoted here, while the caller quotes the arguments. Messages on stderr are
  // dropped because the tests judge the exit status and the file alone.
  std::string cmd = std::string("'") + GK_CART_HEADER_TOOL + "' " + args + " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  // A run that doesn't exit normally gives -1, which matches neither the 0 of success nor the 1 of
  // a refusal.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class CartHeaderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test works in a directory named after itself, so tests running side by side don't
    // overwrite each other's image.
    dir_ = fs::path(GK_CART_TMP_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    image_ = dir_ / "image.gba";
    original_.assign(0x200, 0);
    // The factor 7 is odd, so any 256 consecutive bytes all differ and a shifted or overwritten
    // range shows up. The pattern puts 0xDF at 0xB2 and 0xE6 at 0xB3, so the fixed values expected
    // there can't be left over from the input.
    for (size_t i = 0; i < original_.size(); ++i) original_[i] = static_cast<uint8_t>(i * 7 + 1);
    write_file(image_, original_);
  }
  std::string img() const { return "'" + image_.string() + "'"; }

  fs::path dir_;
  fs::path image_;
  std::vector<uint8_t> original_;
};

TEST_F(CartHeaderTool, WritesTheHeaderFields) {
  ASSERT_EQ(run_tool(img() + " --title 'HELLO WORLD' --game-code ABCD --maker 01"), 0);
  std::vector<uint8_t> out = read_file(image_);
  ASSERT_EQ(out.size(), original_.size());
  // entry branch B 0x080000C0
  EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24, 0xEA00002Eu);
  EXPECT_EQ(std::string(out.begin() + 0xA0, out.begin() + 0xAB), "HELLO WORLD");
  EXPECT_EQ(out[0xAB], 0);  // title zero-filled to 12 bytes
  EXPECT_EQ(std::string(out.begin() + 0xAC, out.begin() + 0xB0), "ABCD");
  EXPECT_EQ(std::string(out.begin() + 0xB0, out.begin() + 0xB2), "01");
  EXPECT_EQ(out[0xB2], 0x96);
  EXPECT_EQ(out[0xB3], 0x00);
  // 0xA0..0xBD plus 0x19 sums to zero modulo 256
  unsigned sum = 0x19;
  // The range includes the checksum byte at 0xBD itself, which is why the total comes to zero
  // instead of to the checksum.
  for (int i = 0xA0; i <= 0xBD; ++i) sum += out[i];
  EXPECT_EQ(sum & 0xFF, 0u);
  // logo area and everything past the header untouched
  EXPECT_TRUE(std::equal(out.begin() + 4, out.begin() + 0xA0, original_.begin() + 4));
  EXPECT_TRUE(std::equal(out.begin() + 0xC0, out.end(), original_.begin() + 0xC0));

  // The image also goes through the ROM parser, so the tool and the parser have to agree on the
  // layout.
  gba::RomHeader h = gba::parse_rom(out.data(), out.size());
  EXPECT_TRUE(h.valid) << h.error;
  EXPECT_TRUE(h.checksum_ok);
  EXPECT_EQ(h.title, "HELLO WORLD");
}

TEST_F(CartHeaderTool, PadsWithFFAndMovesTheEntry) {
  ASSERT_EQ(run_tool(img() + " --pad-to 0x400 --entry 0x100"), 0);
  std::vector<uint8_t> out = read_file(image_);
  ASSERT_EQ(out.size(), 0x400u);
  for (size_t i = original_.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xFF) << i;
  gba::RomHeader h = gba::parse_rom(out.data(), out.size());
  // The option takes an offset into the image and the parser reports a bus address: 0x08000000 +
  // 0x100.
  EXPECT_EQ(h.entry_address, 0x08000100u);
  // Neither field was given on the command line, so these are the tool's defaults.
  EXPECT_EQ(h.game_code, "0000");
  EXPECT_EQ(h.title, "");
}

TEST_F(CartHeaderTool, RefusesBadInputAndLeavesTheImage) {
  struct Case {
    const char* name;
    std::string args;
  };
  // Several values sit right at a limit: 0x2000001 is one byte above 32 MiB, 0xC2 is past the
  // header but not a multiple of 4, and 0x200 is the first offset behind the 0x200-byte image.
  const Case cases[] = {
      {"no image", ""},
      {"missing file", "'" + (dir_ / "missing.gba").string() + "'"},
      {"title of 13 characters", img() + " --title ABCDEFGHIJKLM"},
      {"title not printable", img() + " --title 'A\tB'"},
      {"game code too short", img() + " --game-code ABC"},
      {"game code lower case", img() + " --game-code abcd"},
      {"maker code too long", img() + " --maker 012"},
      {"pad below the image size", img() + " --pad-to 0x100"},
      {"pad not a number", img() + " --pad-to lots"},
      {"pad above 32 MiB", img() + " --pad-to 0x2000001"},
      {"entry inside the header", img() + " --entry 0x80"},
      {"entry not aligned", img() + " --entry 0xC2"},
      {"entry past the image", img() + " --entry 0x200"},
      {"option without value", img() + " --title"},
      {"unknown option", img() + " --frobnicate"},
      {"two images", img() + " " + img()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is restored for each case, so one that wrongly changes it can't affect the cases
    // after it.
    write_file(image_, original_);
    EXPECT_EQ(run_tool(c.args), 1);
    EXPECT_EQ(read_file(image_), original_);
  }
}

TEST_F(CartHeaderTool, RefusesAnImageSmallerThanTheHeader) {
  // One byte short of the 0xC0-byte header.
  std::vector<uint8_t> small(0xBF, 0);
  write_file(image_, small);
  EXPECT_EQ(run_tool(img()), 1);
  EXPECT_EQ(read_file(image_), small);
}

}  // namespace
