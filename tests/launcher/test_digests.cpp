// The digests against the standards' published values, including the
// lengths where the final block splits in two.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher.h"

namespace {

// Checks SHA-256, SHA-1 and CRC-32 against known results. Each input goes through both hash
// functions, and a local helper turns the raw bytes into lower-case hex, high half of the byte
// first. The SHA-1 bytes also go through kilnui_sha1_hex, so that formatter is checked apart from
// the digest itself.
std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

struct Vector {
  std::string input;
  const char* sha256;
  const char* sha1;
};

// Padding adds one marker byte and an 8-byte length to 64-byte blocks. 55 bytes just fit (55 + 1 +
// 8 = 64), 56 and 63 spill into a second block, and 64 leaves a final block of padding alone.
TEST(Digests, StandardVectors) {
  const Vector rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
       "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
       "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
       "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
       "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3",
       "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
  };
  for (const Vector& v : rows) {
    SCOPED_TRACE(v.input.size());
    uint8_t d256[32], d1[20];
    // 40 hex digits for 20 bytes, plus the terminator.
    char text[41];
    kilnui_sha256_compute(v.input.data(), v.input.size(), d256);
    kilnui_sha1_compute(v.input.data(), v.input.size(), d1);
    kilnui_sha1_hex(d1, text);
    EXPECT_EQ(hex(d256, 32), v.sha256);
    EXPECT_EQ(hex(d1, 20), v.sha1);
    EXPECT_STREQ(text, v.sha1);  // lower case, byte order
  }
}

TEST(Digests, Crc32CheckValueAndEmpty) {
  EXPECT_EQ(kilnui_crc32_compute("123456789", 9), 0xCBF43926u);
  // No input gives 0 because the initial and final inversions cancel out.
  EXPECT_EQ(kilnui_crc32_compute("", 0), 0u);
}

}  // namespace
