/*
 * Loads BIOS images from disk and checks what the loader reports and what the read functions
 * return afterwards. The fixture gives each test a temporary folder; write_file() puts bytes there
 * and hands back the path for load_from_file(). An accepted image has to be 16384 bytes long and,
 * when a digest is passed, match its SHA-1. Reads return data only while loaded is true, so the
 * failure tests check that flag together with a read of zero.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "gba/bios.h"
#include "base/sha1.h"

namespace {

namespace fs = std::filesystem;

class BiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from deleting each other's
    // files in TearDown().
    dir_ = fs::temp_directory_path() / ("gba_cart_bios_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_file(const char* name, const std::vector<uint8_t>& bytes) {
    fs::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  // The seed is constant, so equal sizes give equal bytes from one run to the next.
  static std::vector<uint8_t> image(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1234);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }

  fs::path dir_;
};

TEST_F(BiosTest, LoadsAnyImageWithoutExpectedDigest) {
  auto img = image(16384);
  std::string path = write_file("bios.bin", img);
  gba::GbaBios bios;
  std::string error = "untouched";
  ASSERT_TRUE(bios.load_from_file(path, "", &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(bios.loaded);
  EXPECT_EQ(bios.sha1_hex, gba::sha1(img.data(), img.size()).hex());
  EXPECT_EQ(bios.read8(0x3FFF), img[0x3FFF]);
  EXPECT_EQ(bios.read16(0x3FFE), img[0x3FFE] | (img[0x3FFF] << 8));
  EXPECT_EQ(bios.read32(0x3FFC), uint32_t(img[0x3FFC]) | uint32_t(img[0x3FFD]) << 8 | uint32_t(img[0x3FFE]) << 16 |
                                     uint32_t(img[0x3FFF]) << 24);
  // 0x3FFE + 4 passes the end at 0x4000, and such a read gives 0 as a whole, not the two bytes
  // that exist.
  EXPECT_EQ(bios.read32(0x3FFE), 0u);
  EXPECT_EQ(bios.read16(0x3FFF), 0u);
  EXPECT_EQ(bios.read8(0x4000), 0u);
  // 0xFFFFFFFF + 4 wraps to 3 in 32 bits, so a bounds check that adds first would let this address
  // through.
  EXPECT_EQ(bios.read32(0xFFFFFFFF), 0u);

  // Matching the expected digest exactly.
  gba::GbaBios again;
  EXPECT_TRUE(again.load_from_file(path, bios.sha1_hex, nullptr));
}

TEST_F(BiosTest, Failures) {
  auto img = image(16384);
  std::string good = write_file("good.bin", img);
  std::string big = write_file("big.bin", image(16385));
  std::string small = write_file("small.bin", image(100));
  std::string digest = gba::sha1(img.data(), img.size()).hex();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string missing = (dir_ / "missing.bin").string();

  // The digest is compared as exact text: upper-case hex fails, and so does a 39-character prefix
  // of the right one.
  const struct {
    std::string path;
    std::string expected;
    std::string error;
  } cases[] = {
      {missing, "", "open failed: " + missing + ": No such file or directory"},
      {dir_.string(), "", "open failed: " + dir_.string() + ": is a folder, not a file"},
      {big, "", "BIOS size mismatch: expected 16384 bytes, got 16385"},
      {small, "", "BIOS size mismatch: expected 16384 bytes, got 100"},
      {good, upper, "BIOS SHA-1 mismatch: got " + digest + " expected " + upper},
      {good, digest.substr(0, 39), "BIOS SHA-1 mismatch: got " + digest + " expected " + digest.substr(0, 39)},
  };
  for (const auto& c : cases) {
    gba::GbaBios bios;
    std::string error;
    EXPECT_FALSE(bios.load_from_file(c.path, c.expected, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(bios.loaded);
    // Reads obey the loaded flag and not the buffer: after a digest mismatch the image is still in
    // data, yet this gives 0.
    EXPECT_EQ(bios.read32(0), 0u);
    EXPECT_FALSE(bios.load_from_file(c.path, c.expected, nullptr));
  }
  // A digest mismatch keeps the image and its digest for the report.
  gba::GbaBios bios;
  bios.load_from_file(good, upper, nullptr);
  EXPECT_EQ(bios.sha1_hex, digest);
  EXPECT_EQ(bios.data[5], img[5]);
}

TEST_F(BiosTest, FailedReloadClearsPreviousImageFlag) {
  std::string good = write_file("good.bin", image(16384));
  std::string big = write_file("big.bin", image(20000));
  gba::GbaBios bios;
  ASSERT_TRUE(bios.load_from_file(good, "", nullptr));
  EXPECT_FALSE(bios.load_from_file(big, "", nullptr));
  EXPECT_FALSE(bios.loaded);
  EXPECT_EQ(bios.sha1_hex, "");
  EXPECT_EQ(bios.read8(0), 0u);
}

}  // namespace
