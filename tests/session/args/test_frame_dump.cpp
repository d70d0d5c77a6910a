// Frame dump writers: the files decode back to the same pixels, and their
// layout (stored deflate blocks, BMP padding) is what readers rely on.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include "session/frame_dump.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

// Three bytes per pixel, rows packed without padding. The cast makes the product size_t from the
// start. Mixing in i >> 7 breaks the 256-byte cycle that i * 37 alone would have, so misplaced
// rows are easier to catch.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
  return p;
}

// PNG stores its numbers with the high byte first, BMP with the low byte first, hence the two
// readers. The casts come before the shifts because a byte would otherwise be promoted to signed
// int and could be shifted into the sign bit.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// A failed read is recorded but does not stop the test, so callers must check the size before they
// index the result.
std::vector<uint8_t> slurp(const std::string& path) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(gbakiln::read_file(path, out, err)) << err;
  return out;
}

}  // namespace

TEST(FrameDump, RoundTripThroughDecoder) {
  struct Size {
    uint32_t w, h;
  };
  // Widths 1, 2 and 241 need 1, 2 and 1 bytes of BMP row padding, and 240 and 300 need none.
  // 300x250 makes 250 * 901 = 225250 raw PNG bytes, enough for four stored blocks.
  const Size sizes[] = {{1, 1}, {2, 3}, {241, 2}, {240, 160}, {300, 250}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    TempDir dir;
    const auto pic = picture(s.w, s.h);
    const auto before = pic;
    for (const char* name : {"f.png", "f.bmp"}) {
      SCOPED_TRACE(name);
      const std::string path = dir.str(name);
      bool ok = std::string(name) == "f.png" ? gbakiln::write_png(path, pic.data(), s.w, s.h)
                                             : gbakiln::write_bmp(path, pic.data(), s.w, s.h);
      ASSERT_TRUE(ok);
      int w = 0, h = 0, n = 0;
      // The final 3 forces three channels in the output, while n reports what the file really
      // holds, so it is checked separately.
      unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
      ASSERT_NE(px, nullptr) << stbi_failure_reason();
      EXPECT_EQ(w, static_cast<int>(s.w));
      EXPECT_EQ(h, static_cast<int>(s.h));
      EXPECT_EQ(n, 3);
      EXPECT_TRUE(std::equal(pic.begin(), pic.end(), px));
      stbi_image_free(px);
    }
    EXPECT_EQ(pic, before);  // the picture is never changed
  }
}

TEST(FrameDump, PngStoredBlocks) {
  struct Row {
    uint32_t w, h;
    // Expected length of each stored block, at most 65535 because the length field has 16 bits.
    // 240x160 gives 160 * 721 = 115360 raw bytes, split into 65535 and 49825.
    std::vector<uint32_t> blocks;
  };
  const Row rows[] = {{1, 1, {4}}, {240, 160, {65535, 49825}}};
  for (const Row& r : rows) {
    const auto pic = picture(r.w, r.h);
    const auto png = gbakiln::encode_png(pic.data(), r.w, r.h);
    ASSERT_GT(png.size(), 33u + 12u);
    EXPECT_EQ(be32(png, 16), r.w);
    EXPECT_EQ(be32(png, 20), r.h);
    // The signature is 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4. Width and
    // height therefore sit at offsets 16 and 20.
    const size_t idat = 33;  // signature + IHDR chunk
    EXPECT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
    size_t at = idat + 8 + 2;  // past the zlib header
    EXPECT_EQ(png[idat + 8], 0x78);
    EXPECT_EQ(png[idat + 9], 0x01);
    for (size_t i = 0; i < r.blocks.size(); ++i) {
      const bool last = i + 1 == r.blocks.size();
      // The lowest bit marks the final block, and the two type bits above it are 0 for stored
      // data.
      EXPECT_EQ(png[at], last ? 1 : 0);
      const uint32_t len = png[at + 1] | (png[at + 2] << 8);
      const uint32_t nlen = png[at + 3] | (png[at + 4] << 8);
      EXPECT_EQ(len, r.blocks[i]);
      // Deflate repeats the length as its one's complement, and decoders reject a block where the
      // two disagree.
      EXPECT_EQ(nlen, (~len) & 0xFFFFu);
      at += 5 + len;
    }
    // Each row has one filter byte in front of its pixels.
    uint64_t raw = uint64_t(r.h) * (3 * r.w + 1);
    // Two bytes of zlib header, the raw rows, five header bytes per block and the four-byte
    // Adler-32: 2 + 115360 + 10 + 4 = 115376 for 240x160.
    EXPECT_EQ(be32(png, idat), 2 + raw + 5 * r.blocks.size() + 4);  // IDAT length
    // Signature, IHDR, the 12 bytes around the IDAT data, the data itself, and an empty IEND
    // chunk.
    EXPECT_EQ(png.size(), 8 + 25 + 12 + be32(png, idat) + 12);
  }
}

TEST(FrameDump, BmpLayout) {
  struct Row {
    uint32_t w, h, stride, file_size;
  };
  // The stride is the row size rounded up to a multiple of 4, so 241 pixels take 723 bytes and are
  // stored as 724. The file adds 54 header bytes: 720 * 160 + 54 = 115254.
  const Row rows[] = {{1, 1, 4, 58}, {240, 160, 720, 115254}, {241, 1, 724, 54 + 724}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.w);
    TempDir dir;
    const auto pic = picture(r.w, r.h);
    ASSERT_TRUE(gbakiln::write_bmp(dir.str("a.bmp"), pic.data(), r.w, r.h));
    const auto b = slurp(dir.str("a.bmp"));
    ASSERT_EQ(b.size(), r.file_size);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), r.file_size);
    // Pixels start after the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 34), r.stride * r.h);
    EXPECT_EQ(le32(b, 38), 2835u);
    // Bottom row first, blue-green-red, zero padding.
    const size_t last_row = static_cast<size_t>(r.h - 1) * r.w * 3;
    EXPECT_EQ(b[54], pic[last_row + 2]);
    EXPECT_EQ(b[56], pic[last_row + 0]);
    for (uint32_t i = r.w * 3; i < r.stride; ++i) EXPECT_EQ(b[54 + i], 0) << i;
  }
}

// A failed write must leave nothing behind, neither folders nor an empty file. The 0x10000 square
// would need about 12.9 billion raw bytes, far over the PNG chunk limit, and pic holds only 12
// bytes, so it has to be refused before any pixel is read.
TEST(FrameDump, FailuresAndReader) {
  TempDir dir;
  const auto pic = picture(2, 2);
  const std::string nowhere = dir.str("no/such/dir/f");
  EXPECT_FALSE(gbakiln::write_png(nowhere + ".png", pic.data(), 2, 2));
  EXPECT_FALSE(gbakiln::write_bmp(nowhere + ".bmp", pic.data(), 2, 2));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
  EXPECT_FALSE(gbakiln::write_png(dir.str("z.png"), pic.data(), 0, 2));
  // Too big for one image-data chunk: refused before any buffer is built.
  EXPECT_TRUE(gbakiln::encode_png(pic.data(), 0x10000, 0x10000).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "z.png"));

  // Filled beforehand so that reading the empty file shows that old content is cleared.
  std::vector<uint8_t> out{1, 2, 3};
  std::string err;
  testsupport::write_bytes(dir.path() / "empty", {});
  EXPECT_TRUE(gbakiln::read_file(dir.str("empty"), out, err));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(gbakiln::read_file(dir.str("missing"), out, err));
  EXPECT_EQ(err, "could not open " + dir.str("missing") + ": No such file or directory");
  EXPECT_FALSE(gbakiln::read_file(dir.str(), out, err));
  EXPECT_EQ(err, "could not open " + dir.str() + ": is a folder, not a file");
  testsupport::write_bytes(dir.path() / "ten", std::vector<uint8_t>(10, 7));
  // The limit is inclusive: 9 refuses the ten-byte file, while 10 below accepts it.
  EXPECT_FALSE(gbakiln::read_file(dir.str("ten"), out, err, 9));
  EXPECT_EQ(err, "file too large: " + dir.str("ten") + ": 10 bytes, more than the 9 allowed");
  EXPECT_TRUE(gbakiln::read_file(dir.str("ten"), out, err, 10));
  EXPECT_EQ(out, std::vector<uint8_t>(10, 7));
}
