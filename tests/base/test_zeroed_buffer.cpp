#include "base/zeroed_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Rec {
  int16_t a = 0;
  int16_t b = 0;
  int32_t c = 0;
};

using Buffer = gbakiln::ZeroedBuffer<Rec>;

bool all_zero(const Buffer& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].a != 0 || v[i].b != 0 || v[i].c != 0) return false;
  return true;
}

// Records start at their initial value, and copies and moves carry the
// written ones without sharing storage.
TEST(ZeroedBuffer, StartsZeroAndCopiesAreIndependent) {
  Buffer v(1 << 20);  // large enough to come from fresh pages
  ASSERT_EQ(v.size(), 1u << 20);
  EXPECT_TRUE(all_zero(v));
  for (size_t i = 0; i < v.size(); i += 4096) v[i] = Rec{1, static_cast<int16_t>(i), static_cast<int32_t>(i)};

  Buffer copy = v;
  v[0].a = 9;
  EXPECT_EQ(copy[0].a, 1);
  for (size_t i = 4096; i < copy.size(); i += 4096) EXPECT_EQ(copy[i].c, static_cast<int32_t>(i));

  Buffer moved = std::move(copy);
  EXPECT_EQ(moved[4096].b, 4096);
  EXPECT_EQ(copy.size(), 0u);

  Buffer other(4);
  other = moved;
  EXPECT_EQ(other.size(), moved.size());
  EXPECT_EQ(other[8192].c, 8192);
  other[8192].c = 0;
  EXPECT_EQ(moved[8192].c, 8192);
}

}  // namespace
