// Final-frame and per-frame picture dumps (24-bit BMP, uncompressed PNG) and
// the session's whole-file reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gbakiln {

// rgb: width*height pixels of R,G,B bytes, rows top to bottom, no padding.
// True when the file was opened and the whole image written.
bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);
bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

// The bytes a PNG file of this picture consists of (what write_png writes);
// empty when the picture is empty or too large for one image-data chunk.
std::vector<uint8_t> encode_png(const uint8_t* rgb, uint32_t width, uint32_t height);

// Reads a whole file: true with out holding exactly its bytes; false with
// error "could not open|stat|read <path>". A file larger than max_size is
// refused before it is read ("file too large: <path>").
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error, uint64_t max_size = UINT64_MAX);

}  // namespace gbakiln
