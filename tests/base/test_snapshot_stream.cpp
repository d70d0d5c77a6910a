/*
 * Checks that values written by SnapshotWriter come back from SnapshotReader in the order they
 * were written, and how a reader behaves when its data runs out.
 */
#include "base/snapshot_stream.h"

#include <gtest/gtest.h>

using gbakiln::debug::SnapshotReader;
using gbakiln::debug::SnapshotWriter;

TEST(SnapshotStream, LittleEndianRoundTrip) {
  SnapshotWriter w;
  w.u8(0x12);
  w.u16(0x3456);
  w.u32(0x789ABCDE);
  w.u64(0x0102030405060708ull);
  w.bytes("xyz", 3);
  const std::vector<uint8_t> expect_head = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78};
  // Guards std::equal below, which would otherwise run past the end of a shorter buffer.
  ASSERT_GE(w.size(), expect_head.size());
  EXPECT_TRUE(std::equal(expect_head.begin(), expect_head.end(), w.data().begin()));

  SnapshotReader r(w.data());
  EXPECT_EQ(r.u8(), 0x12);
  EXPECT_EQ(r.u16(), 0x3456);
  EXPECT_EQ(r.u32(), 0x789ABCDEu);
  EXPECT_EQ(r.u64(), 0x0102030405060708ull);
  char buf[3];
  r.bytes(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "xyz");
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(r.ok());
}

TEST(SnapshotStream, ShortReadsKeepLowBytesAndClearOk) {
  const uint8_t data[] = {0xAA, 0xBB, 0xCC};
  SnapshotReader r(data, sizeof data);
  // A short integer read uses up what is left: AA BB CC fill the low three bytes and the top one
  // is zero.
  EXPECT_EQ(r.u32(), 0x00CCBBAAu);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  SnapshotReader r2(data, sizeof data);
  uint8_t out[4] = {1, 2, 3, 4};
  r2.bytes(out, 4);  // not enough: zeros, no advance
  EXPECT_FALSE(r2.ok());
  EXPECT_EQ(r2.remaining(), 3u);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  EXPECT_EQ(r2.u8(), 0xAA);  // ok stays cleared even after good reads
  EXPECT_FALSE(r2.ok());
}
