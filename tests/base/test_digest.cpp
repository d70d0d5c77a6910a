/*
 * Checks the SHA-1 and CRC-32 functions against known answers, and the SHA-1 forms against one
 * another. The one-call gba::sha1 is the yardstick for gba::sha1_portable and for Sha1Stream,
 * which takes a message through update calls and gives its digest at finish. Pseudo-random buffers
 * come from a fixed seed, so a failure repeats with the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/sha1.h"

namespace {

struct Sha1Case {
  // Kept as std::string so that the length travels with the text: the empty message and the one of
  // a million bytes go through the same loop.
  std::string message;
  const char* digest;
};

TEST(Sha1, PublishedVectors) {
  const Sha1Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Sha1Case& c : cases) {
    EXPECT_EQ(gba::sha1(c.message.data(), c.message.size()).hex(), c.digest) << "length " << c.message.size();
    EXPECT_EQ(gba::sha1_portable(c.message.data(), c.message.size()).hex(), c.digest)
        << "portable, length " << c.message.size();
  }
}

// Where the processor's SHA extensions are used, they agree with the
// portable form on every tail length and on unaligned buffers.
TEST(Sha1, BothBlockFunctionsAgree) {
  if (!gba::sha1_uses_processor_extensions()) GTEST_SKIP() << "no SHA extensions on this processor";
  // 262 bytes: lengths run from 0 up to 262 less the offset, so each tail length from 0 to 63
  // occurs behind zero, one, two and three full blocks.
  std::vector<uint8_t> buf(3 * 64 + 70);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : buf) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    b = static_cast<uint8_t>(x >> 24);
  }
  for (size_t offset : {size_t(0), size_t(1), size_t(3)}) {
    for (size_t len = 0; offset + len <= buf.size(); ++len) {
      ASSERT_EQ(gba::sha1(buf.data() + offset, len).hex(), gba::sha1_portable(buf.data() + offset, len).hex())
          << "offset " << offset << " length " << len;
    }
  }
}

// A multi-megabyte image, as whole cartridges are hashed: both forms give
// the digest computed independently for it.
TEST(Sha1, MultiMegabyteImage) {
  std::vector<uint8_t> buf(5 * 1024 * 1024 + 37);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(((i * 131 + 7) >> 3) & 0xFF);
  EXPECT_EQ(gba::sha1(buf.data(), buf.size()).hex(), "c993428c3ee53108d10475af058dc16acfd1e8a0");
  EXPECT_EQ(gba::sha1_portable(buf.data(), buf.size()).hex(), "c993428c3ee53108d10475af058dc16acfd1e8a0");
  gba::Sha1Stream s;
  // A piece is 524291 bytes, three more than 8192 blocks, so the block boundary shifts by three
  // bytes with each call. Ten pieces cover 5242910 bytes and std::min cuts the eleventh to the
  // last 7.
  for (size_t at = 0; at < buf.size(); at += 512 * 1024 + 3)
    s.update(buf.data() + at, std::min<size_t>(512 * 1024 + 3, buf.size() - at));
  EXPECT_EQ(s.finish().hex(), "c993428c3ee53108d10475af058dc16acfd1e8a0");
}

// Hashed in parts, the message gives the digest of the whole: every length
// around the block boundaries, cut once anywhere, and fed in pieces of
// several sizes (one byte, less than a block, a block and more).
TEST(Sha1, PartsGiveTheDigestOfTheWhole) {
  std::vector<uint8_t> buf(200);
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& b : buf) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // Up to 130 passes the lengths where the padding changes: 55 bytes still fit one block with the
  // 0x80 byte and the 8-byte bit count, 56 need a second.
  for (size_t len = 0; len <= 130; ++len) {
    const std::string whole = gba::sha1(buf.data(), len).hex();
    // Cuts at 0 and at len make one of the two updates empty, which must leave the digest
    // unchanged.
    for (size_t cut = 0; cut <= len; ++cut) {
      gba::Sha1Stream s;
      s.update(buf.data(), cut);
      s.update(buf.data() + cut, len - cut);
      ASSERT_EQ(s.finish().hex(), whole) << "length " << len << " cut at " << cut;
    }
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(65)}) {
      gba::Sha1Stream s;
      // With len 0 the loop makes no call, so finish runs on an untouched stream.
      for (size_t at = 0; at < len; at += piece) s.update(buf.data() + at, std::min(piece, len - at));
      ASSERT_EQ(s.finish().hex(), whole) << "length " << len << " in pieces of " << piece;
    }
  }
  gba::Sha1Stream none;
  none.update(nullptr, 0);
  EXPECT_EQ(none.finish().hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, DigestBytesAreBigEndianWords) {
  gba::Sha1Digest d = gba::sha1("abc", 3);
  EXPECT_EQ(d.bytes[0], 0xa9);
  EXPECT_EQ(d.bytes[1], 0x99);
  EXPECT_EQ(d.bytes[19], 0x9d);
}

TEST(Sha1, NullBufferIsTheEmptyMessage) {
  EXPECT_EQ(gba::sha1(nullptr, 0).hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Crc32, PublishedVectors) {
  const struct {
    std::string message;
    uint32_t crc;
  } cases[] = {
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(gba::crc32(c.message.data(), c.message.size()), c.crc) << c.message;
  EXPECT_EQ(gba::crc32(nullptr, 0), 0u);
}

TEST(Crc32, SensitiveToEveryByte) {
  std::vector<uint8_t> buf(4096, 0x5A);
  uint32_t base = gba::crc32(buf.data(), buf.size());
  for (size_t i : {size_t(0), size_t(1), size_t(2047), size_t(4095)}) {
    buf[i] ^= 1;
    EXPECT_NE(gba::crc32(buf.data(), buf.size()), base) << i;
    // Flipping the bit back restores the buffer, so each check differs from base in one bit only.
    buf[i] ^= 1;
  }
}

}  // namespace
