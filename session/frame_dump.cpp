/*
 * Turns a top-down RGB picture into a PNG or BMP file without a compression library, and words the
 * platform reader's failures for the session. encode_png builds the complete file in memory: rows
 * with filter bytes, wrapped in stored deflate blocks, wrapped in checksummed chunks; write_png
 * then writes that out. write_bmp instead streams one padded row at a time. Both writers truncate
 * the target first, so a failure partway leaves an incomplete file behind.
 */
#include "session/frame_dump.h"

#include "platform/file_read.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fstream>

namespace gbakiln {

namespace {

// PNG/zlib CRC-32, bit by bit.
uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  // The caller supplies the all-ones start value and the final inversion, as put_chunk does.
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length field, because a chunk's CRC covers its type and data but not its
  // length.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = crc_update(0xFFFFFFFFu, out.data() + start, out.size() - start) ^ 0xFFFFFFFFu;
  put_be32(out, crc);
}

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> encode_png(const uint8_t* rgb, uint32_t width, uint32_t height) {
  const size_t row = static_cast<size_t>(width) * 3;
  // A PNG chunk holds at most 2^31 - 1 bytes; a bigger picture has no
  // single-IDAT encoding.
  const uint64_t raw_size = (static_cast<uint64_t>(row) + 1) * height;
  // Allows 5 bytes of header per stored block, and 16 more for the last partial block's header,
  // the zlib header and the Adler-32. A 240x160 picture has 721 * 160 = 115360 raw bytes and is
  // tested as 115381.
  if (!rgb || width == 0 || height == 0 || raw_size + raw_size / 65535 * 5 + 16 > 0x7FFFFFFFull) return {};
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    // Each row starts with filter type 0, meaning that its bytes follow unchanged.
    raw.push_back(0);
    const uint8_t* src = rgb + row * y;
    raw.insert(raw.end(), src, src + row);
  }

  std::vector<uint8_t> z;
  z.reserve(raw.size() + raw.size() / 65535 * 5 + 16);
  // The zlib header: deflate with a 32 KiB window. Read as a big-endian number, the two bytes must
  // be a multiple of 31, and 0x7801 is 31 * 991.
  z.push_back(0x78);
  z.push_back(0x01);
  size_t pos = 0;
  // Stored blocks hold at most 65535 bytes, so 115360 bytes split into 65535 and 49825. Each block
  // has a final-block flag, then its length and the length's complement, both little-endian.
  do {
    size_t n = raw.size() - pos;
    if (n > 65535) n = 65535;
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the raw bytes, not of the stored blocks; it is appended big-endian, unlike the
  // block lengths.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  put_be32(z, (b << 16) | a);

  std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // 8 bits per channel, colour type 2 (RGB), then the standard compression and filter methods and
  // no interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", {});
  return out;
}

bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  if (!rgb || width == 0 || height == 0) return false;
  std::vector<uint8_t> data = encode_png(rgb, width, height);
  if (data.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.flush();
  return static_cast<bool>(out);
}

bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
  if (!rgb || width == 0 || height == 0) return false;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a
  // stride of 16.
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  const uint64_t image = stride * height;
  // The header's size fields are 32-bit.
  if (54 + image > 0xFFFFFFFFull) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  uint8_t h[54] = {};
  h[0] = 'B';
  h[1] = 'M';
  put_le(h + 2, static_cast<uint32_t>(54 + image), 4);
  // The pixels start right after the 14-byte file header and the 40-byte info header.
  put_le(h + 10, 54, 4);
  put_le(h + 14, 40, 4);
  put_le(h + 18, width, 4);
  // A positive height declares the rows bottom-up, which is why the loop below starts with the
  // last one.
  put_le(h + 22, height, 4);
  put_le(h + 26, 1, 2);
  put_le(h + 28, 24, 2);
  put_le(h + 34, static_cast<uint32_t>(image), 4);
  put_le(h + 38, 2835, 4);
  put_le(h + 42, 2835, 4);
  out.write(reinterpret_cast<const char*>(h), sizeof h);
  std::vector<uint8_t> line(stride, 0);
  for (uint32_t y = height; y-- > 0;) {
    const uint8_t* src = rgb + static_cast<size_t>(width) * 3 * y;
    for (uint32_t x = 0; x < width; ++x) {
      // BMP stores blue first, so red and blue swap. The padding after the last pixel keeps the
      // zeros the line was created with.
      line[x * 3 + 0] = src[x * 3 + 2];
      line[x * 3 + 1] = src[x * 3 + 1];
      line[x * 3 + 2] = src[x * 3 + 0];
    }
    out.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(stride));
  }
  // Flushed before the stream is tested, so that an error in writing out buffered data still turns
  // the result false.
  out.flush();
  return static_cast<bool>(out);
}

// error is written only on failure; a text left from an earlier call survives a success.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error, uint64_t max_size) {
  platform::ReadError why;
  if (platform::read_regular_file(path, max_size, out, &why)) return true;
  switch (why.kind) {
    case platform::ReadFailure::TooLarge: error = "file too large: " + why.message; break;
    case platform::ReadFailure::Read: error = "could not read " + why.message; break;
    default: error = "could not open " + why.message; break;
  }
  return false;
}

}  // namespace gbakiln
